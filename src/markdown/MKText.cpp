#include "markdown/MKText.h"

#include <array>
#include <bit>
#include <cstring>

#include "markdown/MKTables.h"

namespace StringKit {

void DecodeUTF8(std::string_view in, std::u32string& out)
{
    const auto* p = reinterpret_cast<const unsigned char*>(in.data());
    const std::size_t n = in.size();
    // At most one code point per byte: write in place, trim at the end.
    const std::size_t base = out.size();
    out.resize(base + n);
    char32_t* o = out.data() + base;
    std::size_t i = 0;
    while (i < n) {
#if QUORIX_MARKDOWN_SSE2
        // Sixteen bytes at a time, widened and stored whole (there is room:
        // at most one code point per byte); the ASCII ones without U+0000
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
        const unsigned char b = p[i];
        if (b < 0x80) {
            *o++ = b ? b : 0xFFFD;
            ++i;
            continue;
        }
        int len = 0;
        char32_t cp = 0, min = 0;
        if (b >= 0xC2 && b <= 0xDF) { len = 2; cp = b & 0x1F; min = 0x80; }
        else if (b >= 0xE0 && b <= 0xEF) { len = 3; cp = b & 0x0F; min = 0x800; }
        else if (b >= 0xF0 && b <= 0xF4) { len = 4; cp = b & 0x07; min = 0x10000; }
        if (len == 0) {
            *o++ = 0xFFFD;
            ++i;
            continue;
        }
        int k = 1;
        for (; k < len && i + k < n; ++k) {
            const unsigned char c = p[i + k];
            if ((c & 0xC0) != 0x80)
                break;
            cp = (cp << 6) | (c & 0x3F);
        }
        if (k < len || cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
            // Replace the maximal invalid prefix by one U+FFFD.
            *o++ = 0xFFFD;
            i += (k > 1 ? k : 1);
            continue;
        }
        *o++ = cp;
        i += len;
    }
    out.resize(static_cast<std::size_t>(o - out.data()));
}

std::u32string DecodeUTF8(std::string_view utf8)
{
    std::u32string out;
    out.reserve(utf8.size());
    DecodeUTF8(utf8, out);
    return out;
}

void AppendUTF8(std::string& out, char32_t c)
{
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

namespace {

// Collects output bytes on the stack and appends them to a string in
// blocks: no per-byte growth checks, no zero-filling of the string.
class ByteWriter {
public:
    explicit ByteWriter(std::string& out) : mOut(out) {}
    ~ByteWriter() { flush(); }
    // Room for at least eight more bytes.
    char* room()
    {
        if (mUsed > sizeof mBuffer - 8)
            flush();
        return mBuffer + mUsed;
    }
    void advance(std::size_t n) { mUsed += n; }
    std::size_t space() const { return sizeof mBuffer - mUsed; }
    void put(char c) { *room() = c; ++mUsed; }
    void put(const char* s, std::size_t n)
    {
        std::memcpy(room(), s, n);   // n <= 8
        mUsed += n;
    }
    void putUTF8(char32_t c)
    {
        char* o = room();
        if (c < 0x80) {
            o[0] = static_cast<char>(c);
            mUsed += 1;
        } else if (c < 0x800) {
            o[0] = static_cast<char>(0xC0 | (c >> 6));
            o[1] = static_cast<char>(0x80 | (c & 0x3F));
            mUsed += 2;
        } else if (c < 0x10000) {
            o[0] = static_cast<char>(0xE0 | (c >> 12));
            o[1] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            o[2] = static_cast<char>(0x80 | (c & 0x3F));
            mUsed += 3;
        } else {
            o[0] = static_cast<char>(0xF0 | (c >> 18));
            o[1] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            o[2] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            o[3] = static_cast<char>(0x80 | (c & 0x3F));
            mUsed += 4;
        }
    }
    void flush()
    {
        mOut.append(mBuffer, mUsed);
        mUsed = 0;
    }

private:
    std::string& mOut;
    char mBuffer[512];
    std::size_t mUsed = 0;
};

} // namespace

void AppendUTF8(std::string& out, std::u32string_view s)
{
    ByteWriter w(out);
    for (const char32_t c : s) {
        if (c < 0x80)
            w.put(static_cast<char>(c));
        else
            w.putUTF8(c);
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

namespace VuzerireVar {

using namespace StringKit;

bool IsEscaped(std::u32string_view s, std::size_t pos)
{
    std::size_t n = 0;
    while (pos > 0 && s[pos - 1] == '\\') {
        --pos;
        ++n;
    }
    return (n % 2) == 1;
}

std::size_t ReadCharacterReference(std::u32string_view s, std::size_t pos, std::u32string& out)
{
    const std::size_t n = s.size();
    if (pos >= n || s[pos] != '&')
        return 0;
    std::size_t i = pos + 1;
    if (i < n && s[i] == '#') {
        ++i;
        const bool hex = i < n && (s[i] == 'x' || s[i] == 'X');
        if (hex)
            ++i;
        const std::size_t digitsStart = i;
        uint32_t value = 0;
        const std::size_t maxDigits = hex ? 6 : 7;
        while (i < n && i - digitsStart < maxDigits && (hex ? IsHexDigit(s[i]) : IsDigit(s[i]))) {
            const char32_t c = s[i];
            const uint32_t d = IsDigit(c) ? c - '0' : ((c | 0x20) - 'a' + 10);
            value = value * (hex ? 16 : 10) + d;
            ++i;
        }
        if (i == digitsStart || i >= n || s[i] != ';')
            return 0;
        if (value == 0 || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
            value = 0xFFFD;
        out.push_back(value);
        return i + 1 - pos;
    }
    const std::size_t nameStart = i;
    while (i < n && i - nameStart < 32 && IsASCIILetterOrDigit(s[i]))
        ++i;
    if (i >= n || s[i] != ';' || i == nameStart)
        return 0;
    const MKEntity* e = CharacterReference(s.substr(nameStart, i - nameStart));
    if (!e)
        return 0;
    out.push_back(e->First);
    if (e->Second)
        out.push_back(e->Second);
    return i + 1 - pos;
}

std::u32string Unescape(std::u32string_view s)
{
    std::u32string out;
    out.reserve(s.size());
    std::size_t i = 0;
    while (i < s.size()) {
        const char32_t c = s[i];
        if (c == '\\' && i + 1 < s.size() && IsEscapable(s[i + 1])) {
            out.push_back(s[i + 1]);
            i += 2;
        } else if (c == '&') {
            const std::size_t len = ReadCharacterReference(s, i, out);
            if (len) {
                i += len;
            } else {
                out.push_back(c);
                ++i;
            }
        } else {
            out.push_back(c);
            ++i;
        }
    }
    return out;
}

std::u32string NormaliseLinkLabel(std::u32string_view label)
{
    std::u32string out;
    out.reserve(label.size());
    bool pendingSpace = false;
    for (char32_t c : label) {
        // Only ASCII whitespace collapses; a no-break space is part of the label.
        if (IsASCIIWhitespace(c)) {
            pendingSpace = !out.empty();
            continue;
        }
        if (pendingSpace) {
            out.push_back(' ');
            pendingSpace = false;
        }
        AppendCaseFold(c, out);
    }
    return out;
}

void AppendEscapedHTML(std::string& out, std::u32string_view s)
{
    // ASCII other than the four escaped characters: copied in runs.
    static constexpr auto kPlain = [] {
        std::array<bool, 128> plain{};
        for (int c = 0; c < 128; ++c)
            plain[static_cast<std::size_t>(c)] = c != '&' && c != '<' && c != '>' && c != '"';
        return plain;
    }();
    ByteWriter w(out);
    std::size_t i = 0;
    const std::size_t n = s.size();
    while (i < n) {
        char* o = w.room();
        const std::size_t space = w.space();
        const std::size_t stop = std::min(n, i + space);
        const std::size_t from = i;
#if QUORIX_MARKDOWN_SSE2
        // Sixteen characters at a time, narrowed to bytes and stored whole;
        // only the plain ones before the first other count.
        const __m128i amp = _mm_set1_epi8('&'), lt = _mm_set1_epi8('<'), gt = _mm_set1_epi8('>'),
                      quot = _mm_set1_epi8('"');
        while (i + 16 <= stop) {
            const __m128i bytes = StringKit::NarrowSixteen(s.data() + i);
            const __m128i special = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(bytes, amp), _mm_cmpeq_epi8(bytes, lt)),
                                                 _mm_or_si128(_mm_cmpeq_epi8(bytes, gt), _mm_cmpeq_epi8(bytes, quot)));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(o + (i - from)), bytes);
            const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(special, bytes)));
            if (mask != 0) {
                i += static_cast<std::size_t>(std::countr_zero(mask));
                break;
            }
            i += 16;
        }
#endif
        while (i < stop && s[i] < 0x80 && kPlain[s[i]]) {
            o[i - from] = static_cast<char>(s[i]);
            ++i;
        }
        const std::size_t k = i - from;
        w.advance(k);
        if (i >= n || k == space)
            continue;
        switch (const char32_t c = s[i++]) {
        case '&': w.put("&amp;", 5); break;
        case '<': w.put("&lt;", 4); break;
        case '>': w.put("&gt;", 4); break;
        case '"': w.put("&quot;", 6); break;
        default: w.putUTF8(c); break;
        }
    }
}

void AppendEscapedURL(std::string& out, std::u32string_view s)
{
    static const char* const kHex = "0123456789ABCDEF";
    // ASCII kept as it is ("&" is HTML-escaped). "%" stays as written, so
    // that what is percent-encoded already is not encoded twice.
    static constexpr auto kSafe = [] {
        std::array<bool, 128> safe{};
        for (int c = 0; c < 128; ++c)
            safe[static_cast<std::size_t>(c)] = IsASCIILetterOrDigit(static_cast<char32_t>(c));
        for (const char c : std::string_view(";/?:@=+$,-_.!~*'()#%"))
            safe[static_cast<unsigned char>(c)] = true;
        return safe;
    }();
    ByteWriter w(out);
    for (std::size_t i = 0; i < s.size(); ++i) {
        const char32_t c = s[i];
        if (c < 0x80 && kSafe[c]) {
            w.put(static_cast<char>(c));
        } else if (c == '&') {
            w.put("&amp;", 5);
        } else {
            char bytes[4];
            std::size_t count = 0;
            if (c < 0x80) {
                bytes[count++] = static_cast<char>(c);
            } else if (c < 0x800) {
                bytes[count++] = static_cast<char>(0xC0 | (c >> 6));
                bytes[count++] = static_cast<char>(0x80 | (c & 0x3F));
            } else if (c < 0x10000) {
                bytes[count++] = static_cast<char>(0xE0 | (c >> 12));
                bytes[count++] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
                bytes[count++] = static_cast<char>(0x80 | (c & 0x3F));
            } else {
                bytes[count++] = static_cast<char>(0xF0 | (c >> 18));
                bytes[count++] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
                bytes[count++] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
                bytes[count++] = static_cast<char>(0x80 | (c & 0x3F));
            }
            for (std::size_t k = 0; k < count; ++k) {
                const auto b = static_cast<unsigned char>(bytes[k]);
                const char escaped[3] = {'%', kHex[b >> 4], kHex[b & 15]};
                w.put(escaped, 3);
            }
        }
    }
}

} // namespace VuzerireVar
