/*
 * Keeps entries in a vector in insertion order and indexes them by key through an unordered_map
 * from each key to its entry's place in that vector. KeyHash and KeyEqual make String and Text
 * keys match regardless of ASCII letter case, while other kinds compare by value. Both hash
 * functions lower letters before mixing, so keys that KeyEqual calls equal hash alike. Every
 * change to the vector has to be mirrored in the map's indexes.
 */
#include "markdown/Dictionary.h"

#include <cstring>
#include <functional>
#include <string_view>
#include <type_traits>

#include "markdown/MKException.h"

namespace {

constexpr char32_t lowerASCII(char32_t c) { return (c >= 'A' && c <= 'Z') ? c + 32 : c; }

// Eight bytes with "A" to "Z" turned into "a" to "z".
inline uint64_t lowerASCIIBytes(uint64_t word)
{
    constexpr uint64_t high = 0x8080808080808080ull;
    // Clearing each high bit first keeps every per-byte sum below 0x100 (at most 0x7F + 0x3F), so
    // no carry crosses into the next byte.
    const uint64_t seven = word & ~high;
    const uint64_t atLeastA = seven + 0x3f3f3f3f3f3f3f3full;   // high bit set from 'A' (0x41) on
    const uint64_t pastZ = seven + 0x2525252525252525ull;      // high bit set from '[' (0x5B) on
    // A byte counts as a capital when its low seven bits reach 'A' but not '[' and its own high
    // bit is clear, so UTF-8 bytes from 0x80 up never change.
    const uint64_t upper = atLeastA & ~pastZ & ~word & high;
    // Each marked 0x80 bit shifted right by two becomes 0x20, the bit that separates 'A' (0x41)
    // from 'a' (0x61).
    return word | (upper >> 2);
}

inline uint64_t mix(uint64_t h, uint64_t word)
{
    h = (h ^ word) * 0x9E3779B97F4A7C15ull;
    return h ^ (h >> 29);
}

// A hash of a String that letter case does not change, eight bytes at a
// time.
std::size_t hashIgnoringCase(std::string_view s, std::size_t seed)
{
    // The length enters the start value, so the zero padding of the last word cannot make texts of
    // different lengths start alike.
    uint64_t h = seed * 0x100000001B3ull + s.size();
    std::size_t i = 0;
    for (; i + 8 <= s.size(); i += 8) {
        uint64_t word;
        std::memcpy(&word, s.data() + i, 8);
        h = mix(h, lowerASCIIBytes(word));
    }
    if (i < s.size()) {
        uint64_t word = 0;
        std::memcpy(&word, s.data() + i, s.size() - i);
        h = mix(h, lowerASCIIBytes(word));
    }
    return static_cast<std::size_t>(h);
}

std::size_t hashIgnoringCase(std::u32string_view s, std::size_t seed)
{
    uint64_t h = seed * 0x100000001B3ull + s.size();
    for (const char32_t c : s)
        h = mix(h, lowerASCII(c));
    return static_cast<std::size_t>(h);
}

// Identical views return before the loop. Each unit is widened through its unsigned type, so bytes
// above 0x7F stay in 0 to 255 and pass lowerASCII unchanged.
template <class Char> bool equalIgnoringCase(std::basic_string_view<Char> a, std::basic_string_view<Char> b)
{
    if (a.size() != b.size())
        return false;
    if (a == b)
        return true;
    for (std::size_t i = 0; i < a.size(); ++i) {
        using U = std::make_unsigned_t<Char>;
        if (lowerASCII(static_cast<U>(a[i])) != lowerASCII(static_cast<U>(b[i])))
            return false;
    }
    return true;
}

} // namespace

std::size_t Dictionary::KeyHash::operator()(const Variant& key) const
{
    // Every hash starts from the kind, so a String and a Text of the same letters begin from
    // different seeds.
    const auto kind = static_cast<std::size_t>(key.Kind());
    switch (key.Kind()) {
    case Variant::Kinds::Nil:
        return kind;
    case Variant::Kinds::Boolean:
        return kind * 31 + (key.BooleanValue() ? 1 : 0);
    case Variant::Kinds::Int64:
        return kind * 31 + std::hash<int64_t>()(key.Int64Value());
    case Variant::Kinds::Double:
        return kind * 31 + std::hash<double>()(key.DoubleValue());
    case Variant::Kinds::String:
        return hashIgnoringCase(key.StringValue(), kind);
    case Variant::Kinds::Text:
        return hashIgnoringCase(key.TextValue(), kind);
    case Variant::Kinds::Object:
        return kind * 31 + std::hash<void*>()(key.ObjectValue().get());
    }
    return kind;
}

bool Dictionary::KeyEqual::operator()(const Variant& a, const Variant& b) const
{
    // A String key never equals a Text key, even when both hold the same characters.
    if (a.Kind() != b.Kind())
        return false;
    if (a.Kind() == Variant::Kinds::String)
        return equalIgnoringCase<char>(a.StringValue(), b.StringValue());
    if (a.Kind() == Variant::Kinds::Text)
        return equalIgnoringCase<char32_t>(a.TextValue(), b.TextValue());
    return a == b;
}

void Dictionary::Clear()
{
    mEntries.clear();
    mIndex.clear();
}

const DictionaryEntry* Dictionary::find(const Variant& key) const
{
    const auto it = mIndex.find(key);
    // The map holds indexes rather than pointers, so growing mEntries leaves it valid. The
    // returned pointer, however, lasts only until mEntries next changes.
    return it == mIndex.end() ? nullptr : &mEntries[it->second];
}

bool Dictionary::HasKey(const Variant& key) const
{
    return find(key) != nullptr;
}

Variant Dictionary::Key(int64_t index) const
{
    if (index < 0 || index >= Count())
        throw OutOfBoundsException("Key: index " + std::to_string(index) + " is outside the "
                                   + std::to_string(Count()) + " entries.");
    return mEntries[static_cast<std::size_t>(index)].Key;
}

std::vector<Variant> Dictionary::Keys() const
{
    std::vector<Variant> keys;
    keys.reserve(mEntries.size());
    for (const DictionaryEntry& e : mEntries)
        keys.push_back(e.Key);
    return keys;
}

std::vector<Variant> Dictionary::Values() const
{
    std::vector<Variant> values;
    values.reserve(mEntries.size());
    for (const DictionaryEntry& e : mEntries)
        values.push_back(e.Value);
    return values;
}

Variant Dictionary::Lookup(const Variant& key, const Variant& defaultValue) const
{
    const DictionaryEntry* e = find(key);
    return e ? e->Value : defaultValue;
}

void Dictionary::Remove(const Variant& key)
{
    const auto it = mIndex.find(key);
    // Throws before any change, so a missing key leaves the dictionary untouched.
    if (it == mIndex.end())
        throw KeyNotFoundException("The dictionary has no entry with this key.");
    const std::size_t index = it->second;
    mIndex.erase(it);
    mEntries.erase(mEntries.begin() + static_cast<std::ptrdiff_t>(index));
    // Entries after the removed one move down a place, so their stored indexes drop by one:
    // removing index 1 of [a, b, c] turns c's 2 into 1. This walk makes Remove linear in Count().
    for (auto& slot : mIndex)
        if (slot.second > index)
            --slot.second;
}

Variant Dictionary::Value(const Variant& key) const
{
    const DictionaryEntry* e = find(key);
    if (!e)
        throw KeyNotFoundException("The dictionary has no entry with this key.");
    return e->Value;
}

void Dictionary::Value(const Variant& key, const Variant& value)
{
    // The new entry's index, mEntries.size(), is stored before the push. For a key already
    // present, try_emplace keeps the old index and only the value is replaced, so the entry keeps
    // its place in the order.
    const auto [it, added] = mIndex.try_emplace(key, mEntries.size());
    if (!added) {
        mEntries[it->second].Value = value;
        return;
    }
    try {
        mEntries.push_back(DictionaryEntry{key, value});
    } catch (...) {
        mIndex.erase(it);   // a failed store leaves the dictionary as it was
        throw;
    }
}
