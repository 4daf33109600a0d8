#include "app/BoundedJson.h"

#include <unordered_map>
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

// What a text of a string takes beyond the value that holds it: nothing
// while it fits the string's own room.
std::size_t heapOf(std::size_t length) { return length > 15 ? length + 1 : 0; }

// Builds the document from the parser's events. Each member is appended
// without searching the members before it (a name's place is kept in a hash
// table while its object is open). The memory each value takes once built
// is counted as it comes, and the parse stops at the first value past the
// bound. A value that is not kept (see `members`) is counted all the same,
// but nothing of it is built.
class Builder {
public:
    Builder(Json& root, std::size_t maxHeld, const std::set<std::string>* members)
        : m_root(root), m_maxHeld(maxHeld), m_members(members)
    {
    }

    bool tooMany() const { return m_tooMany; }

    bool null() { return scalar(nullptr); }
    bool boolean(bool value) { return scalar(value); }
    bool number_integer(Json::number_integer_t value) { return scalar(value); }
    bool number_unsigned(Json::number_unsigned_t value) { return scalar(value); }
    bool number_float(Json::number_float_t value, const Json::string_t&) { return scalar(value); }
    bool string(Json::string_t& value) { return scalar(std::move(value), heapOf(value.size())); }
    bool binary(Json::binary_t& value) { return scalar(Json::binary(std::move(value))); }
    bool start_object(std::size_t) { return open(Json::object()); }
    bool start_array(std::size_t) { return open(Json::array()); }
    bool end_object() { return close(); }
    bool end_array() { return close(); }
    bool key(Json::string_t& key)
    {
        m_keyLength = key.size();
        if (m_skipDepth == 0) m_open.back().key = std::move(key);
        return true;
    }
    template <class Exception> bool parse_error(std::size_t, const std::string&, const Exception& error)
    {
        throw error;
    }

private:
    struct Open {
        Json* value; // stays in place while it is open: nothing is added to its parent meanwhile
        std::string key;
        std::unordered_map<std::string, std::size_t> places; // name -> its member's place
    };

    // Counts a value that starts now, taking `own` bytes beside its place
    // in its array or object.
    bool counted(std::size_t own)
    {
        std::size_t place = 16; // the value itself
        if (!m_inObject.empty() && m_inObject.back()) place = 48 + heapOf(m_keyLength); // with its name
        m_held += place + own;
        if (m_held <= m_maxHeld) return true;
        m_tooMany = true;
        return false; // ends the parse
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

    template <class Value> bool scalar(Value&& value, std::size_t own = 0)
    {
        if (!counted(own)) return false;
        if (!leftOut()) put(Json(std::forward<Value>(value)));
        return true;
    }

    bool open(Json&& container)
    {
        if (!counted(32)) return false; // its list of members or items
        const bool object = container.is_object();
        if (leftOut()) ++m_skipDepth;
        else m_open.push_back({put(std::move(container)), {}, {}});
        m_inObject.push_back(object);
        return true;
    }

    bool close()
    {
        m_inObject.pop_back();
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
        const auto [place, fresh] = top.places.try_emplace(top.key, members.size());
        if (!fresh) {
            auto member = members.begin() + std::ptrdiff_t(place->second);
            member->second = std::move(value);
            return &member->second;
        }
        members.emplace_back(std::move(top.key), std::move(value));
        return &members.back().second;
    }

    Json& m_root;
    const std::size_t m_maxHeld;
    const std::set<std::string>* m_members;
    std::vector<Open> m_open;
    std::vector<bool> m_inObject; // of every open value, kept or not: whether it is an object
    std::size_t m_keyLength = 0;  // of the last member name
    std::size_t m_held = 0;
    int m_skipDepth = 0;
    bool m_tooMany = false;
};

} // namespace

Json parseOrThrow(const char* data, std::size_t size, const std::set<std::string>* members, int maxDepth)
{
    if (!nestingWithin(data, size, maxDepth)) throw Json::parse_error::create(101, 0, kTooDeep, nullptr);
    Json doc;
    Builder builder(doc, maxHeld(size), members);
    if (!Json::sax_parse(data, data + size, &builder) && builder.tooMany())
        throw Json::parse_error::create(101, 0, kTooMany, nullptr);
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
