#include "markdown/Dictionary.h"

#include <functional>

#include "markdown/MKException.h"

namespace {

constexpr char32_t lowerASCII(char32_t c) { return (c >= 'A' && c <= 'Z') ? c + 32 : c; }

template <class Text> std::size_t hashIgnoringCase(const Text& s, std::size_t seed)
{
    // FNV-1a over the characters, ASCII letters folded to lower case.
    std::size_t h = seed ^ 1469598103934665603ull;
    for (const auto c : s) {
        h ^= lowerASCII(static_cast<std::make_unsigned_t<typename Text::value_type>>(c));
        h *= 1099511628211ull;
    }
    return h;
}

template <class Text> bool equalIgnoringCase(const Text& a, const Text& b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        using U = std::make_unsigned_t<typename Text::value_type>;
        if (lowerASCII(static_cast<U>(a[i])) != lowerASCII(static_cast<U>(b[i])))
            return false;
    }
    return true;
}

} // namespace

std::size_t Dictionary::KeyHash::operator()(const Variant& key) const
{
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
    if (a.Kind() != b.Kind())
        return false;
    if (a.Kind() == Variant::Kinds::String)
        return equalIgnoringCase(a.StringValue(), b.StringValue());
    if (a.Kind() == Variant::Kinds::Text)
        return equalIgnoringCase(a.TextValue(), b.TextValue());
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
    if (it == mIndex.end())
        throw KeyNotFoundException("The dictionary has no entry with this key.");
    const std::size_t index = it->second;
    mIndex.erase(it);
    mEntries.erase(mEntries.begin() + static_cast<std::ptrdiff_t>(index));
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
