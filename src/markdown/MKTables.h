// Fixed lookup tables of the Markdown converter: named character references,
// escapable characters, HTML block tag names and the Unicode data the inline
// parser needs (punctuation, space separators, case folding).
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "markdown/BetterDictionary.h"

namespace VuzerireVar {

// The named character references of the HTML standard, in its order.
struct MKEntity {
    const char* Name;     // without "&" and ";"
    char32_t First;       // first code point
    char32_t Second;      // second code point, 0 when the reference stands for one
};

struct MKRange {
    char32_t From;
    char32_t To;
};

struct MKCaseFold {
    char32_t From;
    char32_t To[3];       // 0-padded
};

extern const MKEntity kEntities[];
extern const std::size_t kEntityCount;
extern const MKRange kPunctuationRanges[];
extern const std::size_t kPunctuationRangeCount;
extern const MKRange kSpaceSeparatorRanges[];
extern const std::size_t kSpaceSeparatorRangeCount;
extern const MKCaseFold kCaseFolds[];
extern const std::size_t kCaseFoldCount;

// The table of named character references: the name as a String key,
// letter case counting ("amp" and "AMP" are two keys, "Amp" none); the
// value the code point as an Int64, or, for the names that stand for two
// code points ("ngE" is U+2267 U+0338, "fjlig" is "fj"), the two as a Text.
// Made on first use from kEntities (safe when two conversions ask at once)
// and shared; nothing changes it.
const BetterDictionary& CharacterReferences();

// A fixed set of ASCII keys whose lookups ignore the case of ASCII letters
// (a lookup of div, Div or DIV finds the key "DIV"): the converter's
// escapable characters and HTML block tag names.
class MKKeySet {
public:
    explicit MKKeySet(std::initializer_list<std::string_view> keys);
    MKKeySet(const MKKeySet&) = delete;
    MKKeySet& operator=(const MKKeySet&) = delete;

    // Whether the key, a String or the characters of one, is in the set.
    bool HasKey(std::string_view key) const;
    bool HasKey(std::u32string_view key) const;
    int64_t Count() const { return static_cast<int64_t>(mKeys.size()); }

private:
    template <class Char> bool hasKey(std::basic_string_view<Char> key) const;
    std::vector<std::string> mKeys;   // upper case, sorted
    std::size_t mLongest = 0;
    uint64_t mSingle[2] = {0, 0};     // the keys of one character
};

// The 32 characters that a backslash escapes: the ASCII punctuation.
// Made on first use and shared.
const MKKeySet& EscapableCharacters();

// The 62 tag names that open an HTML block of kind 6 ("ADDRESS" to "UL").
// Made on first use and shared.
const MKKeySet& HTMLTagNames();

bool IsUnicodePunctuation(char32_t c);   // ASCII punctuation or Pc/Pd/Pe/Pf/Pi/Po/Ps
bool IsUnicodeWhitespace(char32_t c);    // Zs, tab, LF, FF, CR

// Appends the full case folding of c to out.
template <class Out>
void AppendCaseFold(char32_t c, Out& out);

const MKCaseFold* FindCaseFold(char32_t c);

template <class Out>
void AppendCaseFold(char32_t c, Out& out)
{
    if (c < 0x80) {
        out.push_back((c >= 'A' && c <= 'Z') ? c + 32 : c);
        return;
    }
    if (const MKCaseFold* f = FindCaseFold(c)) {
        for (char32_t t : f->To)
            if (t) out.push_back(t);
        return;
    }
    out.push_back(c);
}

} // namespace VuzerireVar
