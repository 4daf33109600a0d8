// StringKit: the converter's operations on Strings, one character at a time.
//
// A String is UTF-8 text (std::string). The converter splits a String into
// its characters one way throughout, CharacterArray: one Unicode code point
// per character, held as a char32_t; every invalid byte sequence and U+0000
// become U+FFFD. An array of one-character Strings is therefore a
// std::u32string, and U'\0' stands for the empty String (the value of a
// line-ending character), which no character of a text can be.
//
// The character tests come in two forms: on a char32_t (one character, or
// U'\0' for the empty String), which is what the converter's scanners
// pass, and on a String, which may hold any number of characters. They are
// ASCII-only: no letter, digit or case outside ASCII counts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#if defined(__SSE2__) || defined(_M_X64) || defined(_M_AMD64)
#include <emmintrin.h>
#define QUORIX_MARKDOWN_SSE2 1
#endif

namespace StringKit {

// The characters of a String, in order (the empty String: an empty array).
std::u32string CharacterArray(std::string_view s);
// The same split, appended to out.
void AppendCharacters(std::string_view s, std::u32string& out);
// The same split, written at out, which has room for s.size() characters
// (a byte makes at most one); returns how many it wrote.
std::size_t DecodeCharacters(std::string_view s, char32_t* out);

// Writes c as UTF-8 at o, which has room for four bytes; returns how many
// bytes it wrote.
inline std::size_t PutUTF8(char* o, char32_t c)
{
    if (c < 0x80) {
        o[0] = static_cast<char>(c);
        return 1;
    }
    if (c < 0x800) {
        o[0] = static_cast<char>(0xC0 | (c >> 6));
        o[1] = static_cast<char>(0x80 | (c & 0x3F));
        return 2;
    }
    if (c < 0x10000) {
        o[0] = static_cast<char>(0xE0 | (c >> 12));
        o[1] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        o[2] = static_cast<char>(0x80 | (c & 0x3F));
        return 3;
    }
    o[0] = static_cast<char>(0xF0 | (c >> 18));
    o[1] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    o[2] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    o[3] = static_cast<char>(0x80 | (c & 0x3F));
    return 4;
}

// Appends to a string through a buffer on the stack, so that the string
// grows by appends of some kilobytes rather than by a character at a time
// (and is never zero-filled first). What is written goes to the string at
// the latest when the writer is destroyed.
class BufferedWriter {
public:
    explicit BufferedWriter(std::string& out) : mOut(out) {}
    ~BufferedWriter() { Flush(); }
    BufferedWriter(const BufferedWriter&) = delete;
    BufferedWriter& operator=(const BufferedWriter&) = delete;
    // Where the next bytes go; there is room for more than kRoom of them.
    char* Room()
    {
        if (mUsed >= sizeof mBuffer - kRoom)
            Flush();
        return mBuffer + mUsed;
    }
    // Bytes that fit from Room() on.
    std::size_t Space() const { return sizeof mBuffer - mUsed; }
    // Takes the n bytes written at Room().
    void Advance(std::size_t n) { mUsed += n; }
    void Put(char c) { Room()[0] = c; ++mUsed; }
    void PutUTF8(char32_t c) { mUsed += StringKit::PutUTF8(Room(), c); }
    void Flush()
    {
        mOut.append(mBuffer, mUsed);
        mUsed = 0;
    }
    static constexpr std::size_t kRoom = 64;

private:
    std::string& mOut;
    char mBuffer[8192];
    std::size_t mUsed = 0;
};

// Characters joined into a String (UTF-8).
void AppendUTF8(std::string& out, char32_t c);
void AppendUTF8(std::string& out, std::u32string_view s);
std::string EncodeUTF8(std::u32string_view s);

// At most length characters of s from the 0-based character index start;
// the empty String when start is at or past the end. A negative start or
// length raises OutOfBoundsException.
std::string MiddleCharacters(std::string_view s, int64_t start, int64_t length);
// The characters of s from start to the end.
std::string MiddleCharacters(std::string_view s, int64_t start);
// The same on a String split into its characters already (a line's
// Characters): a part of it, nothing copied.
std::u32string_view MiddleCharacters(std::u32string_view s, int64_t start, int64_t length);
std::u32string_view MiddleCharacters(std::u32string_view s, int64_t start);

// A character as a String of its own (UTF-8, on the stack), for the tests
// on a String: CharacterString(c) is the String of c, of U'\0' the empty
// String.
class CharacterString {
public:
    explicit CharacterString(char32_t c) : mSize(c == 0 ? 0 : static_cast<uint8_t>(PutUTF8(mBytes, c))) {}
    operator std::string_view() const { return std::string_view(mBytes, mSize); }

private:
    char mBytes[4] = {};
    uint8_t mSize = 0;
};

// s equals one of the options, letter case counting; false without options.
bool IsExactly(std::string_view s, std::initializer_list<std::string_view> options);

// The character tests on one character (U'\0': the empty String).
constexpr bool IsDigit(char32_t c) { return c >= '0' && c <= '9'; }
constexpr bool IsHexDigit(char32_t c)
{
    return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
// The empty String has no code, so it is no ASCII character.
constexpr bool IsASCII(char32_t c) { return c != 0 && c <= 127; }
// One ASCII character that upper-casing leaves unchanged: everything in
// ASCII but "a" to "z" (capitals, digits, punctuation, space, controls).
constexpr bool IsUppercaseASCIICharacter(char32_t c) { return IsASCII(c) && !(c >= 'a' && c <= 'z'); }
constexpr bool IsASCIILetter(char32_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
constexpr bool IsASCIILetterOrDigit(char32_t c) { return IsASCIILetter(c) || IsDigit(c); }
constexpr bool IsASCIILetterOrDigitOrHyphen(char32_t c) { return IsASCIILetterOrDigit(c) || c == '-'; }
constexpr bool IsUppercaseASCIILetter(char32_t c) { return c >= 'A' && c <= 'Z'; }

// The same tests on a String. The tests of one character are false for the
// empty String and for a String of two or more characters; IsASCII asks
// about the first character only, and IsUppercaseASCIICharacter and
// IsUppercaseASCIILetter take a String of at most one character.
bool IsDigit(std::string_view s);
bool IsHexDigit(std::string_view s);
bool IsASCII(std::string_view s);
bool IsUppercaseASCIICharacter(std::string_view s);
bool IsASCIILetter(std::string_view s);
bool IsASCIILetterOrDigit(std::string_view s);
bool IsASCIILetterOrDigitOrHyphen(std::string_view s);
bool IsUppercaseASCIILetter(std::string_view s);

// The 32 ASCII characters that are neither letter, digit, space nor
// control: U+0021-U+002F, U+003A-U+0040, U+005B-U+0060, U+007B-U+007E.
constexpr bool IsASCIIPunctuation(char32_t c)
{
    return (c >= 0x21 && c <= 0x2F) || (c >= 0x3A && c <= 0x40) || (c >= 0x5B && c <= 0x60)
        || (c >= 0x7B && c <= 0x7E);
}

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
