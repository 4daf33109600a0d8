#include "app/BoundedJson.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <functional>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace BoundedJson {

using Json = nlohmann::ordered_json;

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
// The lexer keeps the token it reads twice: its text as read, in a list of
// characters that doubles from one, and as decoded, in a string that doubles
// from its own room of 15 characters; each keeps its room for the rest of the
// text, and while one grows its old storage is held beside the new.
constexpr std::size_t readHeap(std::size_t room) { return room == 0 ? 0 : block(room); }
constexpr std::size_t decodedHeap(std::size_t room) { return room > 15 ? block(room + 1) : 0; }
constexpr std::size_t decodedRoom(std::size_t length)
{
    std::size_t room = 15;
    while (room < length) room *= 2;
    return room;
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

// What the values of a text take once built, counted from the text alone,
// value by value as the Builder below would build them: what the values
// keep, the storage of the lists that hold them as it grows, and the index
// of each object open. The count goes up and down as the build would (an
// object's index is given back at its end); `peak` is its most.
class Count {
public:
    Count(std::size_t bound, int maxDepth) : m_bound(bound), m_maxDepth(maxDepth) {}

    std::size_t peak() const { return m_peak; }
    bool tooDeep() const { return m_tooDeep; }
    bool inObject() const { return !m_levels.empty() && m_levels.back().object; }

    // A value that starts now, holding `own` bytes of its own; `name` is the
    // length of its name, as a member of an object. False once past the bound.
    bool value(std::size_t own, std::size_t name)
    {
        if (m_levels.empty()) return add(std::ptrdiff_t(kItem + own));
        Level& level = m_levels.back();
        // Its slot in the storage of what holds it: grown when full, the new
        // storage taking the slots (and the names of an object's members
        // anew) before the old one is given back.
        const std::size_t slot = level.object ? kMember : kItem;
        const std::size_t before = storage(level.count, slot), after = storage(level.count + 1, slot);
        std::ptrdiff_t bytes = std::ptrdiff_t(own);
        if (level.object) {
            bytes += std::ptrdiff_t(textOf(name) + indexOf(level.count + 1) - indexOf(level.count));
            if (after != before) {
                if (!add(std::ptrdiff_t(level.names))) return false;
                bytes -= std::ptrdiff_t(level.names);
            }
            level.names += textOf(name);
        }
        if (after != before) {
            if (!add(std::ptrdiff_t(after))) return false;
            bytes -= std::ptrdiff_t(before);
        }
        ++level.count;
        return add(bytes);
    }

    // A token (a string, a number, a literal) of `read` characters as the
    // lexer reads it and `decoded` bytes once decoded, before its value.
    bool token(std::size_t read, std::size_t decoded)
    {
        const std::size_t readRoom = std::max(m_readRoom, std::bit_ceil(read));
        const std::size_t room = std::max(m_decodedRoom, decodedRoom(decoded));
        if (readRoom == m_readRoom && room == m_decodedRoom) return true;
        const std::size_t before = readHeap(m_readRoom) + decodedHeap(m_decodedRoom);
        std::size_t most = readHeap(readRoom) + decodedHeap(room);
        // Each buffer's last doubling, the other one as far as it has come by then.
        const auto share = [](std::size_t part, std::size_t of, std::size_t whole) {
            return std::size_t(std::uint64_t(part) * of / whole);
        };
        if (readRoom > m_readRoom && readRoom > 1)
            most = std::max(most, readHeap(readRoom / 2) + readHeap(readRoom) +
                                      decodedHeap(std::max(m_decodedRoom, decodedRoom(share(decoded, readRoom / 2, read)))));
        if (room > m_decodedRoom && room > 15)
            most = std::max(most, decodedHeap(room / 2) + decodedHeap(room) +
                                      readHeap(std::max(m_readRoom, std::bit_ceil(share(read, room / 2, decoded)))));
        const std::size_t after = readHeap(readRoom) + decodedHeap(room);
        m_readRoom = readRoom;
        m_decodedRoom = room;
        if (!add(std::ptrdiff_t(most - before))) return false;
        return add(std::ptrdiff_t(after) - std::ptrdiff_t(most));
    }

    // A member's name: the builder keeps a copy of the latest one while it
    // builds the member's value (a room that serves every shorter one after).
    bool name(std::size_t length)
    {
        const std::size_t room = textOf(length);
        if (room <= m_nameRoom) return true;
        const std::size_t grown = room - m_nameRoom;
        m_nameRoom = room;
        return add(std::ptrdiff_t(grown));
    }

    bool open(bool object, std::size_t name)
    {
        if (int(m_levels.size()) >= m_maxDepth) {
            m_tooDeep = true;
            return false;
        }
        if (!value(object ? kObject : kArray, name)) return false;
        m_levels.push_back({object});
        return true;
    }

    void close()
    {
        if (m_levels.empty()) return;
        if (m_levels.back().object) m_held -= indexOf(m_levels.back().count); // given back with its end
        m_levels.pop_back();
    }

private:
    struct Level {
        bool object;
        std::size_t count = 0; // its values so far
        std::size_t names = 0; // the texts of its members' names
    };

    bool add(std::ptrdiff_t bytes)
    {
        m_held = std::size_t(std::ptrdiff_t(m_held) + bytes);
        m_peak = std::max(m_peak, m_held);
        return m_held <= m_bound;
    }

    const std::size_t m_bound;
    const int m_maxDepth;
    std::vector<Level> m_levels;
    std::size_t m_held = 0;
    std::size_t m_peak = 0;
    std::size_t m_readRoom = 0, m_decodedRoom = 0, m_nameRoom = 0; // the lexer's and the builder's
    bool m_tooDeep = false;
};

// Whether the character ends a number or a literal.
bool separates(char c)
{
    switch (c) {
    case ',': case ':': case '[': case ']': case '{': case '}': case '"': case ' ': case '\t': case '\r': case '\n':
        return true;
    default:
        return false;
    }
}

int hexDigit(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return 0;
}

// The length of the string that starts at `at` (its opening quote) once its
// escapes are read, in UTF-8; `at` goes past its closing quote.
std::size_t stringLength(const char* data, std::size_t size, std::size_t& at)
{
    std::size_t length = 0;
    for (++at; at < size && data[at] != '"';) {
        if (data[at] != '\\') {
            ++length;
            ++at;
        } else if (at + 5 < size && data[at + 1] == 'u') {
            int code = 0;
            for (int k = 2; k < 6; ++k) code = code * 16 + hexDigit(data[at + k]);
            // (a pair of surrogates is four bytes, counted at the first)
            length += code < 0x80 ? 1 : code < 0x800 ? 2 : code < 0xd800 || code >= 0xe000 ? 3 : code < 0xdc00 ? 4 : 0;
            at += 6;
        } else {
            ++length;
            at += 2;
        }
    }
    ++at;
    return length;
}

// Counts the values of the text (Count) in one pass that does not check that
// it is JSON (the parse does): strings are read to their end, a name is the
// string before a member's value, and a number or a literal runs to the next
// separator. Stops at the first value past `bound` or nested deeper than
// `maxDepth`.
Count counted(const char* data, std::size_t size, std::size_t bound, int maxDepth)
{
    Count count(bound, maxDepth);
    std::size_t name = 0; // the length of the last member's name
    bool naming = false;  // the next string names a member
    for (std::size_t at = 0; at < size;) {
        switch (data[at]) {
        case '"': {
            const std::size_t start = at;
            const std::size_t length = stringLength(data, size, at);
            if (!count.token(std::min(at, size) - start, length)) return count;
            if (naming) {
                name = length;
                naming = false;
                if (!count.name(length)) return count;
            } else if (!count.value(kString + textOf(length), name)) {
                return count;
            }
            break;
        }
        case '{':
        case '[':
            if (!count.open(data[at] == '{', name)) return count;
            naming = data[at] == '{';
            ++at;
            break;
        case '}':
        case ']':
            count.close();
            ++at;
            break;
        case ',':
            naming = count.inObject();
            ++at;
            break;
        case ':':
        case ' ':
        case '\t':
        case '\r':
        case '\n':
            ++at;
            break;
        default: { // a number or a literal (the lexer reads the character after it too)
            const std::size_t start = at;
            do ++at;
            while (at < size && !separates(data[at]));
            if (!count.token(at - start + 1, at - start) || !count.value(0, name)) return count;
            break;
        }
        }
    }
    return count;
}

// Builds the document from the parser's events. A member whose name comes
// again replaces the first one's value in its place. A value that is not
// kept (see `members`) is not built.
class Builder {
public:
    Builder(Json& root, const std::set<std::string>* members) : m_root(root), m_members(members) {}

    bool null() { return scalar(nullptr); }
    bool boolean(bool value) { return scalar(value); }
    bool number_integer(Json::number_integer_t value) { return scalar(value); }
    bool number_unsigned(Json::number_unsigned_t value) { return scalar(value); }
    bool number_float(Json::number_float_t value, const Json::string_t&) { return scalar(value); }
    // (copied: the copy takes the string's length, and the parser keeps its text for its next string)
    bool string(Json::string_t& value) { return scalar(value); }
    bool binary(Json::binary_t& value) { return scalar(Json::binary(value)); }
    bool start_object(std::size_t) { return open(Json::object()); }
    bool start_array(std::size_t) { return open(Json::array()); }
    bool end_object() { return close(); }
    bool end_array() { return close(); }
    bool key(Json::string_t& key)
    {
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

    // Whether the value that starts now is left out: inside a value left out,
    // or a member of the outermost value that the reader does not keep.
    bool leftOut() const
    {
        if (m_skipDepth > 0) return true;
        if (!m_members || m_open.size() != 1) return false;
        const Open& top = m_open.back();
        return !top.value->is_object() || m_members->count(top.key) == 0;
    }

    template <class Value> bool scalar(const Value& value)
    {
        if (!leftOut()) put(Json(value));
        return true;
    }

    bool open(Json&& container)
    {
        if (leftOut()) ++m_skipDepth;
        else m_open.push_back({put(std::move(container)), {}, {}});
        return true;
    }

    bool close()
    {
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
    const std::set<std::string>* m_members;
    std::vector<Open> m_open;
    int m_skipDepth = 0;
};

} // namespace

Json parseOrThrow(const char* data, std::size_t size, const std::set<std::string>* members, int maxDepth,
                  std::size_t* held)
{
    const Count count = counted(data, size, maxHeld(size), maxDepth);
    if (held) *held = count.peak();
    if (count.tooDeep()) throw Json::parse_error::create(101, 0, kTooDeep, nullptr);
    if (count.peak() > maxHeld(size)) throw Json::parse_error::create(101, 0, kTooMany, nullptr);
    Json doc;
    Builder builder(doc, members);
    Json::sax_parse(data, data + size, &builder);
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
