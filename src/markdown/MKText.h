// Text primitives of the Markdown converter: the character tests and escapes
// that every stage asks, the turning of text into MKCharacter arrays and
// back, whitespace collapsing, unescaping and the replacing of character
// references.
//
// Strings are UTF-8 (std::string); a character is a char32_t, U'\0' the
// empty String; an array of one-character Strings is a std::u32string (see
// StringKit.h).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "markdown/StringKit.h"
#include "markdown/TextLine.h"

// The MKCharacters of a stretch of one line: element i is the character
// Values[i] with Line line and LocalPosition Start + i, made on request,
// so that the characters of a line take no room of their own on their way
// into a node.
struct MKLineCharacterArray {
    const TextLine* Line = nullptr;
    int64_t Start = 0;
    std::u32string_view Values;
    int64_t Count() const { return static_cast<int64_t>(Values.size()); }
    bool IsEmpty() const { return Values.empty(); }
    // OutOfBoundsException for an index outside the array.
    MKCharacter operator[](int64_t i) const;
    // The characters from index first on.
    MKLineCharacterArray Slice(int64_t first) const;
};

namespace VuzerireVar {

// Whether a backslash escapes the String: it is one of the 32 ASCII
// punctuation characters (a key of EscapableCharacters()).
bool IsEscapable(std::string_view s);
bool IsEscapable(char32_t c);   // one character; U'\0' is the empty String

// Whether an odd run of backslashes stands right before position pos (the
// character at pos plays no part; a line-ending character ends the run).
// False for pos < 1. pos may be the array's count, which asks whether the
// array ends in an odd run; beyond it, OutOfBoundsException.
bool IsEscaped(std::span<const MKCharacter> chars, int64_t pos);
// The same test, false for pos 0 and for every pos past the last index.
bool IsMarkdownEscaped(std::span<const MKCharacter> chars, int64_t pos);
bool IsMarkdownEscaped(std::u32string_view chars, int64_t pos);

// Space, tab or no-break space; the line-ending character only when
// lineEndingCounts.
bool IsMarkdownWhitespace(const MKCharacter& c, bool lineEndingCounts);
// Space, tab or the empty String (U'\0', the value of a line ending); not
// the no-break space.
constexpr bool IsMarkdownWhitespace(char32_t s) { return s == U' ' || s == U'\t' || s == U'\0'; }

// One of the 32 ASCII punctuation characters (not the line-ending
// character, nothing outside ASCII).
inline bool IsPunctuation(const MKCharacter& c) { return StringKit::IsASCIIPunctuation(c.Value); }

// One new MKCharacter per character of text, in order: Line line,
// LocalPosition start + its index. No line-ending character is added.
std::vector<MKCharacter> MKCharacters(std::string_view text, const TextLine* line, int64_t start);
// The same for a text split into characters already (a part of a line's
// Characters): an array that makes them on request.
MKLineCharacterArray MKCharacters(std::u32string_view characters, const TextLine* line, int64_t start);

// The characters joined into a String, a line-ending character as a line
// feed.
std::string ToString(std::span<const MKCharacter> chars);
// Those from start to start + length - 1, or to the end when length is -1
// or runs past it. Empty for a start past the end, a length of 0 and any
// other negative length; a negative start that would be read raises
// OutOfBoundsException.
std::string ToString(std::span<const MKCharacter> chars, int64_t start, int64_t length);
// The part of an array of count characters that the slice form of ToString
// joins: [first, first + size). A negative start that would be read raises
// OutOfBoundsException.
struct Slice {
    std::size_t First = 0;
    std::size_t Size = 0;
};
Slice ToStringSlice(std::size_t count, int64_t start, int64_t length);

// Drops the whitespace before the first and after the last other character
// and turns each run of whitespace between them into one space. A String
// without whitespace, of whitespace only, or with one other character
// alone comes back unchanged. Whitespace: space, tab, line feed, and the
// other ASCII whitespace of CommonMark (form feed, vertical tab, carriage
// return).
std::string CollapseInternalWhitespace(std::string_view s);

// Removes each backslash that escapes an escapable character; the escaped
// character stays and escapes nothing itself. Other backslashes stay. The
// same on a text split into characters.
void Unescape(std::string& s);
void Unescape(std::u32string& s);

// Replaces the character references of a text by the characters they
// stand for, left to right, in place: named ("&amp;", letter case
// counting), decimal ("&#35;", 1 to 7 digits) and hexadecimal ("&#x41;",
// 1 to 6 digits). 0, surrogates and values past U+10FFFF give U+FFFD. An
// "&" escaped by a backslash starts no reference, and a character that a
// reference gave starts none either. The text still holds its backslash
// escapes, and Unescape must follow: a reference that stands for a
// backslash is written as an escaped backslash, so that it stays one
// backslash and escapes nothing.
void ReplaceEntities(std::u32string& chars);
// The same on a String; it comes back as it is when it holds no "&" or no
// ";".
std::string ReplaceEntities(std::string_view s);

} // namespace VuzerireVar
