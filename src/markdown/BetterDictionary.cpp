/*
 * Wraps the base Dictionary so that each keyed call first turns the caller's key into its stored
 * form, and each call that hands keys out turns stored keys back. In case-sensitive mode, String
 * and Text keys are stored as lowercase hexadecimal of their UTF-8 bytes and decoded back to byte
 * Strings; otherwise String keys are stored as Text. BetterDictionaryIterator walks a snapshot of
 * the handed-out keys and reads each value through the owner.
 */
#include "markdown/BetterDictionary.h"

#include <array>
#include <cstring>

#include "markdown/MKException.h"
#include "markdown/StringKit.h"

namespace {

std::string hexOf(std::string_view bytes)
{
    // Built once at compile time: entry b holds b's two digits, high nibble first, so byte 97
    // gives '6' (97 >> 4) and '1' (97 & 15).
    static constexpr auto kPairs = [] {
        std::array<std::array<char, 2>, 256> pairs{};
        const char* const digits = "0123456789abcdef";
        for (int b = 0; b < 256; ++b)
            pairs[static_cast<std::size_t>(b)] = {digits[b >> 4], digits[b & 15]};
        return pairs;
    }();
    std::string out(bytes.size() * 2, '\0');
    char* o = out.data();
    for (const char c : bytes) {
        // The cast keeps bytes above 127 from becoming negative indexes.
        std::memcpy(o, kPairs[static_cast<unsigned char>(c)].data(), 2);
        o += 2;
    }
    return out;
}

// Accepts both letter cases, though hexOf writes only lowercase; -1 marks a non-digit for bytesOf.
int hexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

std::string bytesOf(std::string_view hex)
{
    // Two digits make one byte, so an odd count cannot be a stored key.
    if (hex.size() % 2 != 0)
        throw TypeMismatchException("A stored key is not an even number of hexadecimal digits.");
    std::string out(hex.size() / 2, '\0');
    for (std::size_t i = 0; i < out.size(); ++i) {
        const int high = hexDigit(hex[2 * i]), low = hexDigit(hex[2 * i + 1]);
        if (high < 0 || low < 0)
            throw TypeMismatchException("A stored key holds a character that is no hexadecimal digit.");
        // For example, "6a" gives 6 * 16 + 10 = 106.
        out[i] = static_cast<char>(high * 16 + low);
    }
    return out;
}

} // namespace

BetterDictionary::BetterDictionary(bool caseSensitive, std::span<const Pair> entries)
    : mCaseSensitive(caseSensitive)
{
    // Goes through the overriding Value, so each key is stored in this dictionary's mode.
    for (const Pair& pair : entries)
        Value(pair.Left, pair.Right);
}

BetterDictionary::BetterDictionary(bool caseSensitive, std::initializer_list<Pair> entries)
    : BetterDictionary(caseSensitive, std::span<const Pair>(entries.begin(), entries.size()))
{
}

std::u32string BetterDictionary::AsText(std::string_view s) const
{
    return StringKit::CharacterArray(s);
}

Variant BetterDictionary::EncodeKey(const Variant& key) const
{
    // "amp" becomes "616d70" and "AMP" becomes "414d50", so the two stay distinct keys, while a
    // Text "amp" encodes to the same "616d70" as the String.
    if (mCaseSensitive) {
        if (key.Kind() == Variant::Kinds::String)
            return Variant(hexOf(key.StringValue()));
        if (key.Kind() == Variant::Kinds::Text)
            return Variant(hexOf(StringKit::EncodeUTF8(key.TextValue())));
        return key;
    }
    if (key.Kind() == Variant::Kinds::String)
        return Variant(AsText(key.StringValue()));
    return key;
}

Variant BetterDictionary::DecodeKey(const Variant& storedKey) const
{
    // Only Strings were hex-encoded, so numbers and other stored keys pass through unchanged.
    if (mCaseSensitive && storedKey.Kind() == Variant::Kinds::String)
        return Variant(bytesOf(storedKey.StringValue()));
    return storedKey;
}

// EncodeKey is reached only in case-sensitive mode, so an override of it changes nothing when the
// mode is false.
Variant BetterDictionary::storedKey(const Variant& key) const
{
    if (mCaseSensitive)
        return EncodeKey(key);
    if (key.Kind() == Variant::Kinds::String)
        return Variant(AsText(key.StringValue()));
    return key;
}

bool BetterDictionary::HasKey(const Variant& key) const
{
    return Dictionary::HasKey(storedKey(key));
}

BetterDictionaryIterator BetterDictionary::Iterator() const
{
    return BetterDictionaryIterator(*this);
}

Variant BetterDictionary::Key(int64_t index) const
{
    return DecodeKey(Dictionary::Key(index));
}

std::vector<Variant> BetterDictionary::Keys() const
{
    std::vector<Variant> keys = Dictionary::Keys();
    // Keys stored in case-insensitive mode need no decoding.
    if (mCaseSensitive)
        for (Variant& key : keys)
            key = DecodeKey(key);
    return keys;
}

Variant BetterDictionary::Lookup(const Variant& key, const Variant& defaultValue) const
{
    return Dictionary::Lookup(storedKey(key), defaultValue);
}

void BetterDictionary::Remove(const Variant& key)
{
    Dictionary::Remove(storedKey(key));
}

Variant BetterDictionary::Value(const Variant& key) const
{
    return Dictionary::Value(storedKey(key));
}

void BetterDictionary::Value(const Variant& key, const Variant& value)
{
    Dictionary::Value(storedKey(key), value);
}

std::u32string BetterDictionary::TextValue(const Variant& key) const
{
    const Variant value = Dictionary::Value(storedKey(key));
    if (value.Kind() == Variant::Kinds::Text)
        return value.TextValue();
    return AsText(value.ToString());
}

BetterDictionary BetterDictionary::Clone() const
{
    BetterDictionary copy(mCaseSensitive);
    // The walk hands out decoded keys, and copy.Value encodes them again in the copy's own mode.
    BetterDictionaryIterator walk = Iterator();
    while (walk.MoveNext()) {
        const DictionaryEntry entry = walk.Value();
        copy.Value(entry.Key, entry.Value);
    }
    return copy;
}

bool BetterDictionary::EquivalentTo(const BetterDictionary* other) const
{
    // Different counts or modes settle the answer before any entry is read.
    if (!other || other->Count() != Count() || other->CaseSensitive() != CaseSensitive())
        return false;
    BetterDictionaryIterator walk = Iterator();
    while (walk.MoveNext()) {
        const DictionaryEntry entry = walk.Value();
        // other->HasKey and other->Value encode the handed-out key in other's mode, which equals
        // this mode at this point.
        if (!other->HasKey(entry.Key) || !(entry.Value == other->Value(entry.Key)))
            return false;
    }
    return true;
}

BetterDictionaryIterator::BetterDictionaryIterator(const Dictionary& owner)
    : mKeys(owner.Keys()), mOwner(&owner)
{
    // For an empty key list this gives -1, so MoveNext is false from the start.
    mKeysLastIndex = static_cast<int64_t>(mKeys.size()) - 1;
}

DictionaryEntry BetterDictionaryIterator::Value()
{
    // The index moves forward before the bounds check, which is why a call past the end still
    // advances the walk.
    ++mCurrent;
    if (mCurrent - 1 > mKeysLastIndex)
        throw OutOfBoundsException("The walk over the dictionary is past its last entry.");
    const Variant& key = mKeys[static_cast<std::size_t>(mCurrent - 1)];
    return DictionaryEntry{key, mOwner->Value(key)};
}
