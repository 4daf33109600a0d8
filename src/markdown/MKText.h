// Text primitives of the Markdown converter: UTF-8 decoding and encoding,
// character tests, escapes, character references, link label normalisation
// and the HTML / URL escaping of the renderer. All text is held as Unicode
// code points (std::u32string); decoding and encoding happen once.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#if defined(__SSE2__) || defined(_M_X64) || defined(_M_AMD64)
#include <emmintrin.h>
#define QUORIX_MARKDOWN_SSE2 1
#endif

// One source line, without its line ending.
struct TextLine {
    int64_t Number = 0;       // counted from 1
    int64_t Start = 0;        // absolute position of the first character (line endings folded to one LF)
    std::u32string Value;
    int64_t Length() const { return static_cast<int64_t>(Value.size()); }
};

namespace StringKit {

// Decodes UTF-8; invalid sequences and U+0000 become U+FFFD.
std::u32string DecodeUTF8(std::string_view utf8);
void DecodeUTF8(std::string_view utf8, std::u32string& out);
void AppendUTF8(std::string& out, char32_t c);
void AppendUTF8(std::string& out, std::u32string_view s);
std::string EncodeUTF8(std::u32string_view s);

constexpr bool IsDigit(char32_t c) { return c >= '0' && c <= '9'; }
constexpr bool IsHexDigit(char32_t c)
{
    return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
constexpr bool IsASCIILetter(char32_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
constexpr bool IsASCIILetterOrDigit(char32_t c) { return IsASCIILetter(c) || IsDigit(c); }
constexpr bool IsSpaceOrTab(char32_t c) { return c == ' ' || c == '\t'; }
constexpr bool IsLineEndChar(char32_t c) { return c == '\n' || c == '\r'; }
// Space, tab, line feed, carriage return, form feed or vertical tab.
constexpr bool IsASCIIWhitespace(char32_t c)
{
    return IsSpaceOrTab(c) || IsLineEndChar(c) || c == '\f' || c == 0x0B;
}

#if QUORIX_MARKDOWN_SSE2
// Sixteen code points narrowed to bytes with saturation: every one from
// U+0080 on becomes a byte with its high bit set, so that none of them can
// equal an ASCII character.
inline __m128i NarrowSixteen(const char32_t* p)
{
    const auto* v = reinterpret_cast<const __m128i*>(p);
    return _mm_packus_epi16(_mm_packs_epi32(_mm_loadu_si128(v), _mm_loadu_si128(v + 1)),
                            _mm_packs_epi32(_mm_loadu_si128(v + 2), _mm_loadu_si128(v + 3)));
}
#endif

} // namespace StringKit

namespace VuzerireVar {

bool IsEscaped(std::u32string_view s, std::size_t pos);   // an odd number of backslashes precede pos

// Tries to read a character reference ("&amp;", "&#123;", "&#x1F;") at s[pos].
// On success appends the characters to out and returns the length read, else 0.
std::size_t ReadCharacterReference(std::u32string_view s, std::size_t pos, std::u32string& out);

// Backslash escapes and character references resolved (link destinations,
// titles, info strings).
std::u32string Unescape(std::u32string_view s);

// Link label normalisation: case fold, whitespace runs collapsed to one space, trimmed.
std::u32string NormaliseLinkLabel(std::u32string_view label);

// HTML text escaping ("&", "<", ">", '"').
void AppendEscapedHTML(std::string& out, std::u32string_view s);
// href/src escaping: percent-encodes what a URL may not hold (every non-ASCII
// byte included), keeps every "%" as written, then HTML-escapes.
void AppendEscapedURL(std::string& out, std::u32string_view s);

} // namespace VuzerireVar
