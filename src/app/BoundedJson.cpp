#include "app/BoundedJson.h"

#include <algorithm>
#include <bit>
#include <functional>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace BoundedJson {

using Json = nlohmann::ordered_json;

bool nestingWithin(const char* data, std::size_t size, int maxDepth)
{
    int depth = 0;
    bool inString = false;
    for (std::size_t i = 0; i < size; ++i) {
        const char c = data[i];
        if (inString) {
            if (c == '\\') ++i; // the escaped character cannot end the string
            else if (c == '"') inString = false;
            continue;
        }
        switch (c) {
        case '"': inString = true; break;
        case '[':
        case '{':
            if (++depth > maxDepth) return false;
            break;
        case ']':
        case '}':
            if (depth > 0) --depth;
            break;
        default: break;
        }
    }
    return true;
}

namespace {

// What the memory of a document takes, as its values are built: the heap's
// blocks (a request and 8 bytes of the allocator's own, in steps of 16, 32
// at least, as glibc's malloc gives them; others differ by a few bytes).
constexpr std::size_t block(std::size_t bytes) { return bytes + 8 <= 32 ? 32 : (bytes + 8 + 15) / 16 * 16; }
// A string's text beyond the string itself: none while it fits the
// string's own room (15 characters).
constexpr std::size_t textOf(std::size_t length) { return length > 15 ? block(length + 1) : 0; }
// A value in an array takes its slot in the array's storage; a member of an
// object its name and its value there.
constexpr std::size_t kItem = sizeof(Json);
constexpr std::size_t kMember = sizeof(Json::object_t::value_type);
// A string value, an array and an object each hold their string, list or
// list of members in a block of their own.
constexpr std::size_t kString = block(sizeof(Json::string_t));
constexpr std::size_t kArray = block(sizeof(Json::array_t));
constexpr std::size_t kObject = block(sizeof(Json::object_t));
// The storage of a list of `count` slots, grown by doubling as it fills.
constexpr std::size_t storage(std::size_t count, std::size_t slot)
{
    return count == 0 ? 0 : block(std::bit_ceil(count) * slot);
}
// Up to this many members a name is looked for among the members before
// it; an object with more is given an index of its members while it is
// open: a node each, and a table of one to two slots a member.
constexpr std::size_t kUnindexed = 8;
constexpr std::size_t kIndexNode = block(3 * sizeof(void*));
constexpr std::size_t indexOf(std::size_t members)
{
    return members <= kUnindexed ? 0 : members * kIndexNode + block(std::bit_ceil(members) * sizeof(void*));
}

// Builds the document from the parser's events. A member whose name comes
// again replaces the first one's value in its place. The memory each value
// takes once built is counted as it comes (what the values keep, the
// storage of the lists that hold them as they grow, and the index of each
// object open), and the parse stops at the first value past the bound. A
// value that is not kept (see `members`) is counted all the same, but
// nothing of it is built.
class Builder {
public:
    Builder(Json& root, std::size_t maxHeld, const std::set<std::string>* members)
        : m_root(root), m_maxHeld(maxHeld), m_members(members)
    {
    }

    bool tooMany() const { return m_tooMany; }
    std::size_t peak() const { return m_peak; }

    bool null() { return scalar(nullptr); }
    bool boolean(bool value) { return scalar(value); }
    bool number_integer(Json::number_integer_t value) { return scalar(value); }
    bool number_unsigned(Json::number_unsigned_t value) { return scalar(value); }
    bool number_float(Json::number_float_t value, const Json::string_t&) { return scalar(value); }
    // (copied: the copy takes the string's length, and the parser keeps its text for its next string)
    bool string(Json::string_t& value) { return scalar(value, kString + textOf(value.size())); }
    bool binary(Json::binary_t& value) { return scalar(Json::binary(value)); }
    bool start_object(std::size_t) { return open(Json::object(), kObject); }
    bool start_array(std::size_t) { return open(Json::array(), kArray); }
    bool end_object() { return close(); }
    bool end_array() { return close(); }
    bool key(Json::string_t& key)
    {
        m_keyLength = key.size();
        if (m_skipDepth == 0) m_open.back().key = key;
        return true;
    }
    template <class Exception> bool parse_error(std::size_t, const std::string&, const Exception& error)
    {
        throw error;
    }

private:
    // The indices of an object's members, looked up by their names.
    struct ByName {
        const Json::object_t* members;
        const std::string& name(std::size_t i) const { return members->begin()[std::ptrdiff_t(i)].first; }
        std::size_t operator()(std::size_t i) const { return std::hash<std::string_view>{}(name(i)); }
        bool operator()(std::size_t a, std::size_t b) const { return name(a) == name(b); }
    };
    using Index = std::unordered_set<std::size_t, ByName, ByName>;

    // An array or object being built.
    struct Open {
        Json* value; // stays in place while it is open: nothing is added to its parent meanwhile
        std::string key;
        Index index; // once it has more than kUnindexed members
    };
    // An array or object being parsed, kept or not: what is counted of it.
    struct Level {
        bool object;
        std::size_t count = 0; // its values so far
        std::size_t names = 0; // the texts of its members' names
    };

    bool count(std::ptrdiff_t bytes)
    {
        m_held = std::size_t(std::ptrdiff_t(m_held) + bytes);
        m_peak = std::max(m_peak, m_held);
        if (m_held <= m_maxHeld) return true;
        m_tooMany = true;
        return false; // ends the parse
    }

    // Counts a value that starts now, holding `own` bytes of its own: its
    // slot in the storage of what holds it (grown when full: the new storage
    // takes the slots, and the names of an object's members anew, before the
    // old one is given back), its name's text, and the index of an object
    // that outgrows looking names up one by one.
    bool counted(std::size_t own)
    {
        if (m_levels.empty()) return count(std::ptrdiff_t(kItem + own));
        Level& level = m_levels.back();
        const std::size_t slot = level.object ? kMember : kItem;
        const std::size_t before = storage(level.count, slot), after = storage(level.count + 1, slot);
        std::ptrdiff_t bytes = std::ptrdiff_t(own);
        if (level.object) {
            const std::size_t name = textOf(m_keyLength);
            bytes += std::ptrdiff_t(name + indexOf(level.count + 1) - indexOf(level.count));
            if (after != before && !count(std::ptrdiff_t(level.names))) return false;
            bytes -= after != before ? std::ptrdiff_t(level.names) : 0;
            level.names += name;
        }
        if (after != before) {
            if (!count(std::ptrdiff_t(after))) return false;
            bytes -= std::ptrdiff_t(before);
        }
        ++level.count;
        return count(bytes);
    }

    // Whether the value that starts now is left out: inside a value left out,
    // or a member of the outermost value that the reader does not keep.
    bool leftOut() const
    {
        if (m_skipDepth > 0) return true;
        if (!m_members || m_open.size() != 1) return false;
        const Open& top = m_open.back();
        return !top.value->is_object() || m_members->count(top.key) == 0;
    }

    template <class Value> bool scalar(const Value& value, std::size_t own = 0)
    {
        if (!counted(own)) return false;
        if (!leftOut()) put(Json(value));
        return true;
    }

    bool open(Json&& container, std::size_t own)
    {
        if (!counted(own)) return false;
        const bool object = container.is_object();
        if (leftOut()) ++m_skipDepth;
        else m_open.push_back({put(std::move(container)), {}, {}});
        m_levels.push_back({object});
        return true;
    }

    bool close()
    {
        const Level level = m_levels.back();
        m_levels.pop_back();
        if (level.object) m_held -= indexOf(level.count); // given back with the object's end
        if (m_skipDepth > 0) --m_skipDepth;
        else m_open.pop_back();
        return true;
    }

    Json* put(Json&& value)
    {
        if (m_open.empty()) {
            m_root = std::move(value);
            return &m_root;
        }
        Open& top = m_open.back();
        if (top.value->is_array()) {
            auto& items = top.value->get_ref<Json::array_t&>();
            items.push_back(std::move(value));
            return &items.back();
        }
        auto& members = top.value->get_ref<Json::object_t&>();
        if (members.size() < kUnindexed) {
            for (auto& member : members)
                if (member.first == top.key) return &(member.second = std::move(value));
            append(members, top.key, std::move(value));
            return &members.back().second;
        }
        if (top.index.empty()) {
            top.index = Index(2 * kUnindexed, ByName{&members}, ByName{&members});
            for (std::size_t i = 0; i < members.size(); ++i) top.index.insert(i);
        }
        append(members, top.key, std::move(value));
        const auto [place, fresh] = top.index.insert(members.size() - 1);
        if (fresh) return &members.back().second;
        Json& first = members.begin()[std::ptrdiff_t(*place)].second;
        first = std::move(members.back().second);
        members.pop_back();
        return &first;
    }

    // Adds a member. A full list of members is grown here: its own growth
    // would copy every member's value, a whole document under it (a member's
    // name cannot be moved, so a member is copied where a move might throw);
    // here only the names are copied and the values moved.
    static void append(Json::object_t& members, const std::string& name, Json&& value)
    {
        if (members.size() == members.capacity()) {
            Json::object_t grown;
            grown.reserve(members.empty() ? 1 : 2 * members.size());
            for (auto& member : members) grown.emplace_back(member.first, std::move(member.second));
            members.swap(grown);
        }
        members.emplace_back(name, std::move(value));
    }

    Json& m_root;
    const std::size_t m_maxHeld;
    const std::set<std::string>* m_members;
    std::vector<Open> m_open;
    std::vector<Level> m_levels; // of every open value, kept or not
    std::size_t m_keyLength = 0; // of the last member name
    std::size_t m_held = 0;
    std::size_t m_peak = 0;
    int m_skipDepth = 0;
    bool m_tooMany = false;
};

} // namespace

Json parseOrThrow(const char* data, std::size_t size, const std::set<std::string>* members, int maxDepth,
                  std::size_t* held)
{
    if (!nestingWithin(data, size, maxDepth)) throw Json::parse_error::create(101, 0, kTooDeep, nullptr);
    Json doc;
    Builder builder(doc, maxHeld(size), members);
    const bool parsed = Json::sax_parse(data, data + size, &builder);
    if (held) *held = builder.peak();
    if (!parsed && builder.tooMany()) throw Json::parse_error::create(101, 0, kTooMany, nullptr);
    return doc;
}

std::optional<Json> parse(const QByteArray& text, int maxDepth)
{
    try {
        return parseOrThrow(text.constData(), static_cast<std::size_t>(text.size()), nullptr, maxDepth);
    } catch (const Json::exception&) {
        return std::nullopt;
    }
}

} // namespace BoundedJson
