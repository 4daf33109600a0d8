#include "markdown/StringKit.h"

#include <bit>
#include <cstring>

#include "markdown/MKException.h"

namespace StringKit {

namespace {

// The character that begins at p[i] (i < n): stores it in cp and returns
// how many bytes it takes. An invalid sequence (its longest invalid prefix)
// and U+0000 give U+FFFD.
inline std::size_t decodeOne(const unsigned char* p, std::size_t n, std::size_t i, char32_t& cp)
{
    const unsigned char b = p[i];
    if (b < 0x80) {
        cp = b ? b : 0xFFFD;
        return 1;
    }
    int len = 0;
    char32_t min = 0;
    cp = 0;
    if (b >= 0xC2 && b <= 0xDF) { len = 2; cp = b & 0x1F; min = 0x80; }
    else if (b >= 0xE0 && b <= 0xEF) { len = 3; cp = b & 0x0F; min = 0x800; }
    else if (b >= 0xF0 && b <= 0xF4) { len = 4; cp = b & 0x07; min = 0x10000; }
    if (len == 0) {
        cp = 0xFFFD;
        return 1;
    }
    int k = 1;
    for (; k < len && i + k < n; ++k) {
        const unsigned char c = p[i + k];
        if ((c & 0xC0) != 0x80)
            break;
        cp = (cp << 6) | (c & 0x3F);
    }
    if (k < len || cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        cp = 0xFFFD;
        return static_cast<std::size_t>(k > 1 ? k : 1);
    }
    return static_cast<std::size_t>(len);
}

// The first character of s, and whether it is the only one. The empty
// String gives U'\0'.
struct FirstCharacter {
    char32_t Code = 0;
    bool Alone = false;
};

FirstCharacter firstCharacter(std::string_view s)
{
    FirstCharacter first;
    if (s.empty())
        return first;
    const std::size_t len = decodeOne(reinterpret_cast<const unsigned char*>(s.data()), s.size(), 0, first.Code);
    first.Alone = len == s.size();
    return first;
}

// Byte offset of the character with index count, or s.size() when s holds
// fewer characters.
std::size_t skipCharacters(std::string_view s, int64_t count)
{
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    std::size_t i = 0;
    char32_t cp;
    while (count > 0 && i < s.size()) {
        // ASCII (U+0000 included, which becomes one U+FFFD) is one byte.
        i += p[i] < 0x80 ? 1 : decodeOne(p, s.size(), i, cp);
        --count;
    }
    return i;
}

} // namespace

void AppendCharacters(std::string_view in, std::u32string& out)
{
    // At most one character per byte: write in place, trim at the end.
    const std::size_t base = out.size();
    out.resize(base + in.size());
    out.resize(base + DecodeCharacters(in, out.data() + base));
}

std::size_t DecodeCharacters(std::string_view in, char32_t* out)
{
    const auto* p = reinterpret_cast<const unsigned char*>(in.data());
    const std::size_t n = in.size();
    char32_t* o = out;
    std::size_t i = 0;
    while (i < n) {
#if QUORIX_MARKDOWN_SSE2
        // Sixteen bytes at a time, widened and stored whole (there is room:
        // at most one character per byte); the ASCII ones without U+0000
        // before the first other count.
        const __m128i zero = _mm_setzero_si128();
        while (i + 16 <= n) {
            const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
            const __m128i low = _mm_unpacklo_epi8(bytes, zero);
            const __m128i high = _mm_unpackhi_epi8(bytes, zero);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(o), _mm_unpacklo_epi16(low, zero));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(o + 4), _mm_unpackhi_epi16(low, zero));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(o + 8), _mm_unpacklo_epi16(high, zero));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(o + 12), _mm_unpackhi_epi16(high, zero));
            const unsigned other = static_cast<unsigned>(_mm_movemask_epi8(bytes))
                | static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, zero)));
            if (other != 0) {
                const int plain = std::countr_zero(other);
                o += plain;
                i += static_cast<std::size_t>(plain);
                break;
            }
            o += 16;
            i += 16;
        }
#endif
        // Eight ASCII bytes without U+0000 at a time.
        while (i + 8 <= n) {
            uint64_t word;
            std::memcpy(&word, p + i, 8);
            const bool ascii = (word & 0x8080808080808080ull) == 0;
            const bool zero = ((word - 0x0101010101010101ull) & ~word & 0x8080808080808080ull) != 0;
            if (!ascii || zero)
                break;
            for (int k = 0; k < 8; ++k)
                o[k] = p[i + k];
            o += 8;
            i += 8;
        }
        if (i >= n)
            break;
        if (p[i] < 0x80 && p[i] != 0) {
            *o++ = p[i++];
            continue;
        }
        i += decodeOne(p, n, i, *o++);
    }
    return static_cast<std::size_t>(o - out);
}

std::u32string CharacterArray(std::string_view s)
{
    std::u32string out;
    out.reserve(s.size());
    AppendCharacters(s, out);
    return out;
}

std::string MiddleCharacters(std::string_view s, int64_t start, int64_t length)
{
    if (start < 0 || length < 0)
        throw OutOfBoundsException("MiddleCharacters: start " + std::to_string(start) + " and length "
                                   + std::to_string(length) + " must not be negative.");
    const std::size_t from = skipCharacters(s, start);
    const std::string_view rest = s.substr(from);
    const std::size_t to = skipCharacters(rest, length);
    // Taken as CharacterArray splits it: what it would replace is replaced.
    std::string out;
    out.reserve(to);
    AppendUTF8(out, CharacterArray(rest.substr(0, to)));
    return out;
}

std::string MiddleCharacters(std::string_view s, int64_t start)
{
    if (start < 0)
        throw OutOfBoundsException("MiddleCharacters: start " + std::to_string(start) + " must not be negative.");
    std::string out;
    AppendUTF8(out, CharacterArray(s.substr(skipCharacters(s, start))));
    return out;
}

std::u32string_view MiddleCharacters(std::u32string_view s, int64_t start, int64_t length)
{
    if (start < 0 || length < 0)
        throw OutOfBoundsException("MiddleCharacters: start " + std::to_string(start) + " and length "
                                   + std::to_string(length) + " must not be negative.");
    if (static_cast<uint64_t>(start) >= s.size())
        return {};
    return s.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(length));
}

std::u32string_view MiddleCharacters(std::u32string_view s, int64_t start)
{
    if (start < 0)
        throw OutOfBoundsException("MiddleCharacters: start " + std::to_string(start) + " must not be negative.");
    if (static_cast<uint64_t>(start) >= s.size())
        return {};
    return s.substr(static_cast<std::size_t>(start));
}

bool IsExactly(std::string_view s, std::initializer_list<std::string_view> options)
{
    for (const std::string_view option : options)
        if (s == option)
            return true;
    return false;
}

namespace {

// Whether s is one character that passes test.
template <class Test> bool oneCharacter(std::string_view s, Test test)
{
    const FirstCharacter f = firstCharacter(s);
    return f.Alone && test(f.Code);
}

} // namespace

bool IsDigit(std::string_view s) { return oneCharacter(s, [](char32_t c) { return IsDigit(c); }); }
bool IsHexDigit(std::string_view s) { return oneCharacter(s, [](char32_t c) { return IsHexDigit(c); }); }
bool IsASCII(std::string_view s) { return IsASCII(firstCharacter(s).Code); }
bool IsUppercaseASCIICharacter(std::string_view s)
{
    // At most one character, an ASCII one (the empty String answers as
    // U'\0' does: no ASCII character), that upper-casing leaves as it is.
    if (!s.empty() && !firstCharacter(s).Alone)
        return false;
    if (!IsASCII(s))
        return false;
    const char c = s[0];
    return !(c >= 'a' && c <= 'z');
}
bool IsASCIILetter(std::string_view s) { return oneCharacter(s, [](char32_t c) { return IsASCIILetter(c); }); }
bool IsASCIILetterOrDigit(std::string_view s)
{
    return oneCharacter(s, [](char32_t c) { return IsASCIILetterOrDigit(c); });
}
bool IsASCIILetterOrDigitOrHyphen(std::string_view s)
{
    return oneCharacter(s, [](char32_t c) { return IsASCIILetterOrDigitOrHyphen(c); });
}
bool IsUppercaseASCIILetter(std::string_view s)
{
    // At most one character, an ASCII letter, that upper-casing leaves as
    // it is.
    return IsASCIILetter(s) && !(s[0] >= 'a' && s[0] <= 'z');
}

void AppendUTF8(std::string& out, char32_t c)
{
    char bytes[4];
    out.append(bytes, PutUTF8(bytes, c));
}

void AppendUTF8(std::string& out, std::u32string_view s)
{
    BufferedWriter w(out);
    for (const char32_t c : s) {
        if (c < 0x80)
            w.Put(static_cast<char>(c));
        else
            w.PutUTF8(c);
    }
}

std::string EncodeUTF8(std::u32string_view s)
{
    std::string out;
    out.reserve(s.size());
    AppendUTF8(out, s);
    return out;
}

} // namespace StringKit
