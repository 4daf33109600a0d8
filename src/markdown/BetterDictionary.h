// BetterDictionary: a Dictionary whose String keys can be made to compare
// with regard to letter case. Made with CaseSensitive true, it stores every
// String or Text key as the hexadecimal digits of its UTF-8 bytes, in which
// keys that differ only in the case of a letter differ, and turns that
// stored form back into the key wherever it hands keys out (Key, Keys, the
// iterator). So "amp" and "AMP" are two keys, a String and a Text with the
// same characters are one, and a key given as Text comes back as a String.
// Made with CaseSensitive false, it keeps a String key as a Text and
// compares keys as the Dictionary does. Keys of other kinds are kept as
// they are in both modes.
//
// The converter's table of named character references is one
// (VuzerireVar::CharacterReferences()).
#pragma once

#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "markdown/Dictionary.h"

class BetterDictionaryIterator;

class BetterDictionary : public Dictionary {
public:
    // Sets the mode, then stores each pair's Right under its Left, in
    // order: a later pair with an equal key replaces the earlier value.
    BetterDictionary(bool caseSensitive, std::span<const Pair> entries);
    BetterDictionary(bool caseSensitive, std::initializer_list<Pair> entries = {});
    BetterDictionary(const BetterDictionary&) = delete;   // Clone() makes a copy
    BetterDictionary& operator=(const BetterDictionary&) = delete;
    BetterDictionary(BetterDictionary&&) = default;
    BetterDictionary& operator=(BetterDictionary&&) = default;

    bool CaseSensitive() const { return mCaseSensitive; }

    // The keyed operations take the key as the caller gives it.
    bool HasKey(const Variant& key) const override;
    // A walk over the entries, in the dictionary's order. The dictionary
    // must outlive it.
    BetterDictionaryIterator Iterator() const;
    // The key at index, handed out (a String for a String or Text key).
    Variant Key(int64_t index) const override;
    std::vector<Variant> Keys() const override;
    Variant Lookup(const Variant& key, const Variant& defaultValue) const override;
    void Remove(const Variant& key) override;
    Variant Value(const Variant& key) const override;
    void Value(const Variant& key, const Variant& value) override;
    // The value as a Text: a Text as it is, any other value's String form
    // (Variant::ToString) in characters. KeyNotFoundException for an
    // absent key.
    std::u32string TextValue(const Variant& key) const;
    // A new dictionary of the same mode with the same entries, in the same
    // order (objects in values are shared).
    BetterDictionary Clone() const;
    // Same mode, same number of entries, and every key of this dictionary
    // in other with an equal value; the order plays no part. False for nil.
    bool EquivalentTo(const BetterDictionary* other) const;

protected:
    // s (a String) as a Text.
    virtual std::u32string AsText(std::string_view s) const;
    // The handed-out form of a stored key.
    virtual Variant DecodeKey(const Variant& storedKey) const;
    // The stored form of a key.
    virtual Variant EncodeKey(const Variant& key) const;

private:
    // The key as the base dictionary holds it.
    Variant storedKey(const Variant& key) const;
    bool mCaseSensitive = false;
};

// A walk over a dictionary, entry by entry: while MoveNext() is true,
// Value() hands out the next entry. The keys are taken when the iterator is
// made; each value is read when its entry is handed out.
class BetterDictionaryIterator {
public:
    // A walk over owner, which must outlive the iterator. It reads owner's
    // Keys() and Value() only, so a BetterDictionary hands out its keys.
    explicit BetterDictionaryIterator(const Dictionary& owner);

    // Whether an entry is left. Changes nothing.
    bool MoveNext() const { return mCurrent <= mKeysLastIndex; }
    // The next entry: its key and its value now. Past the last entry,
    // OutOfBoundsException (and the walk has moved on all the same).
    DictionaryEntry Value();

private:
    int64_t mCurrent = 0;
    std::vector<Variant> mKeys;
    int64_t mKeysLastIndex = -1;
    const Dictionary* mOwner = nullptr;
};
