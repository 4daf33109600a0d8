// Dictionary: the general dictionary of Variant keys and values that the
// converter's case-sensitive BetterDictionary extends. Its String keys
// compare without regard to the case of ASCII letters ("amp" and "AMP" are
// one key), and so do its Text keys; a String key and a Text key are never
// the same key; keys of the other kinds compare by value, objects by
// identity. Entries stay in the order in which their keys were added, and
// Key, Keys and Values share that order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "markdown/Variant.h"

// One entry of a dictionary, as a walk over it hands it out.
struct DictionaryEntry {
    Variant Key;
    Variant Value;
};

class Dictionary {
public:
    Dictionary() = default;
    Dictionary(const Dictionary&) = default;
    Dictionary(Dictionary&&) = default;
    Dictionary& operator=(const Dictionary&) = default;
    Dictionary& operator=(Dictionary&&) = default;
    virtual ~Dictionary() = default;

    int64_t Count() const { return static_cast<int64_t>(mEntries.size()); }
    // Removes every entry.
    void Clear();
    void RemoveAll() { Clear(); }

    virtual bool HasKey(const Variant& key) const;
    // The key of the entry at index (0 to Count() - 1); OutOfBoundsException
    // for any other index.
    virtual Variant Key(int64_t index) const;
    // Every key, in the entries' order.
    virtual std::vector<Variant> Keys() const;
    // The value stored under key, or defaultValue when there is none.
    virtual Variant Lookup(const Variant& key, const Variant& defaultValue) const;
    // Removes the entry of key; KeyNotFoundException when there is none.
    virtual void Remove(const Variant& key);
    // The value stored under key; KeyNotFoundException when there is none.
    virtual Variant Value(const Variant& key) const;
    // Stores value under key: a new entry at the end, or a new value for
    // the entry that has the key.
    virtual void Value(const Variant& key, const Variant& value);
    // Every value, in the entries' order.
    std::vector<Variant> Values() const;

private:
    struct KeyHash {
        std::size_t operator()(const Variant& key) const;
    };
    struct KeyEqual {
        bool operator()(const Variant& a, const Variant& b) const;
    };
    // The entry of key, or nullptr.
    const DictionaryEntry* find(const Variant& key) const;
    std::vector<DictionaryEntry> mEntries;
    std::unordered_map<Variant, std::size_t, KeyHash, KeyEqual> mIndex;   // key -> index in mEntries
};
