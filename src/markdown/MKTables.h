// Fixed lookup tables of the Markdown converter: named character references,
// escapable characters, HTML block tag names and the Unicode data the inline
// parser needs (punctuation, space separators, case folding).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace VuzerireVar {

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

// Looks a reference name up (case-sensitive, without "&" and ";").
// Returns nullptr when the name is unknown.
//
// This sorted, read-only table with a case-sensitive binary search stands
// in for a case-sensitive dictionary of the names: "amp" and "AMP",
// "Alpha" and "alpha" are separate entries, the table is built at compile
// time (no first-use construction, nothing to lock) and is the only
// lookup of the converter whose keys keep their letter case. No general
// case-sensitive dictionary class exists besides it.
const MKEntity* CharacterReference(std::u32string_view name);

// The 32 ASCII punctuation characters that a backslash escapes.
bool IsEscapable(char32_t c);

// Tag names (any ASCII case) that open an HTML block of kind 6.
bool IsHTMLBlockTagName(std::u32string_view name);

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
