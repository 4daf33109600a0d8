#include "markdown/MKText.h"

#include <array>
#include <bit>
#include <cstring>

#include "markdown/MKException.h"
#include "markdown/MKTables.h"

namespace StringKit {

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

namespace {

// Whether an odd run of backslashes ends right before pos (0 < pos <= size).
template <class Array, class IsBackslash>
bool oddBackslashRunBefore(const Array& chars, std::size_t pos, IsBackslash isBackslash)
{
    std::size_t run = 0;
    while (pos > 0 && isBackslash(chars[pos - 1])) {
        --pos;
        ++run;
    }
    return (run % 2) == 1;
}

bool isBackslash(const MKCharacter& c) { return c.Value == U'\\'; }
bool isBackslashCharacter(char32_t c) { return c == U'\\'; }

} // namespace

bool IsEscapable(std::string_view s)
{
    return EscapableCharacters().HasKey(s);
}

bool IsEscapable(char32_t c)
{
    return EscapableCharacters().HasKey(std::u32string_view(&c, c ? 1 : 0));
}

bool IsEscaped(std::span<const MKCharacter> chars, int64_t pos)
{
    if (pos < 1)
        return false;
    if (static_cast<uint64_t>(pos) > chars.size())
        throw OutOfBoundsException("IsEscaped: position " + std::to_string(pos) + " is past the end of "
                                   + std::to_string(chars.size()) + " characters.");
    return oddBackslashRunBefore(chars, static_cast<std::size_t>(pos), isBackslash);
}

bool IsMarkdownEscaped(std::span<const MKCharacter> chars, int64_t pos)
{
    if (pos < 1 || static_cast<uint64_t>(pos) >= chars.size())
        return false;
    return oddBackslashRunBefore(chars, static_cast<std::size_t>(pos), isBackslash);
}

bool IsMarkdownEscaped(std::u32string_view chars, int64_t pos)
{
    if (pos < 1 || static_cast<uint64_t>(pos) >= chars.size())
        return false;
    return oddBackslashRunBefore(chars, static_cast<std::size_t>(pos), isBackslashCharacter);
}

bool IsMarkdownWhitespace(const MKCharacter& c, bool lineEndingCounts)
{
    if (c.Value == U' ' || c.Value == U'\t' || c.Value == 0xA0)
        return true;
    return lineEndingCounts && c.IsLineEnding();
}

std::vector<MKCharacter> MKCharacters(std::string_view text, const TextLine* line, int64_t start)
{
    return MKCharacters(CharacterArray(text), line, start);
}

std::vector<MKCharacter> MKCharacters(std::u32string_view characters, const TextLine* line, int64_t start)
{
    std::vector<MKCharacter> out;
    out.reserve(characters.size());
    for (std::size_t i = 0; i < characters.size(); ++i)
        out.emplace_back(characters[i], line, start + static_cast<int64_t>(i));
    return out;
}

namespace {

void appendCharacters(std::string& out, std::span<const MKCharacter> chars)
{
    for (const MKCharacter& c : chars) {
        if (c.Value < 0x80)
            out.push_back(c.Value == U'\0' ? '\n' : static_cast<char>(c.Value));
        else
            AppendUTF8(out, c.Value);
    }
}

} // namespace

std::string ToString(std::span<const MKCharacter> chars)
{
    std::string out;
    out.reserve(chars.size());
    appendCharacters(out, chars);
    return out;
}

std::string ToString(std::span<const MKCharacter> chars, int64_t start, int64_t length)
{
    const int64_t last = static_cast<int64_t>(chars.size()) - 1;
    int64_t end;
    if (length == -1 || (length > 0 && start > last - length + 1))
        end = last;
    else if (length < 0)
        return std::string();
    else
        end = start + length - 1;
    if (start > end)
        return std::string();
    if (start < 0)
        throw OutOfBoundsException("ToString: start " + std::to_string(start) + " is before the first character.");
    std::string out;
    out.reserve(static_cast<std::size_t>(end - start + 1));
    appendCharacters(out, chars.subspan(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start + 1)));
    return out;
}

std::string CollapseInternalWhitespace(std::string_view s)
{
    // Whitespace is ASCII, and no byte of a character outside ASCII is: the
    // bytes can be read as the characters.
    auto ws = [](char c) { return IsASCIIWhitespace(static_cast<unsigned char>(c)); };
    std::size_t first = 0;
    while (first < s.size() && ws(s[first]))
        ++first;
    if (first == s.size())
        return std::string(s);   // no whitespace at all, or nothing else
    std::size_t last = s.size() - 1;
    while (ws(s[last]))
        --last;
    // One character alone (of one or more bytes) keeps what surrounds it.
    std::size_t firstEnd = first + 1;
    while (firstEnd < s.size() && (static_cast<unsigned char>(s[firstEnd]) & 0xC0) == 0x80)
        ++firstEnd;
    if (firstEnd > last)
        return std::string(s);
    std::string out;
    out.reserve(last - first + 1);
    bool space = false;
    for (std::size_t i = first; i <= last; ++i) {
        if (ws(s[i])) {
            space = true;
            continue;
        }
        if (space) {
            out.push_back(' ');
            space = false;
        }
        out.push_back(s[i]);
    }
    return out;
}

void Unescape(std::string& s)
{
    std::size_t i = s.find('\\');
    if (i == std::string::npos)
        return;
    // The escapable characters are ASCII, and no byte of a character
    // outside ASCII is: the bytes can be read as the characters.
    std::size_t o = i;
    while (i < s.size()) {
        const char c = s[i];
        if (c == '\\' && i + 1 < s.size() && IsEscapable(static_cast<char32_t>(static_cast<unsigned char>(s[i + 1])))) {
            s[o++] = s[i + 1];
            i += 2;
        } else {
            s[o++] = c;
            ++i;
        }
    }
    s.resize(o);
}

std::size_t ReadCharacterReference(std::u32string_view s, std::size_t pos, std::u32string& out)
{
    const std::size_t n = s.size();
    if (pos + 1 >= n || s[pos] != '&')
        return 0;
    std::size_t i = pos + 1;
    if (s[i] == '#') {
        // Decimal: 1 to 7 digits; hexadecimal: "x" or "X" and 1 to 6 digits.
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
        // 0, surrogates and values past U+10FFFF are no characters.
        if (value == 0 || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
            value = 0xFFFD;
        out.push_back(value);
        return i + 1 - pos;
    }
    // Named: 1 to 31 ASCII letters and digits, then ";".
    const std::size_t nameStart = i;
    while (i < n && i - nameStart < 31 && IsASCIILetterOrDigit(s[i]))
        ++i;
    if (i >= n || s[i] != ';' || i == nameStart)
        return 0;
    std::string name(i - nameStart, '\0');
    for (std::size_t k = nameStart; k < i; ++k)
        name[k - nameStart] = static_cast<char>(s[k]);   // ASCII letters and digits
    const Variant key(std::move(name));
    if (!CharacterReferences().HasKey(key))
        return 0;
    const Variant value = CharacterReferences().Value(key);
    if (value.Kind() == Variant::Kinds::Text)
        out.append(value.TextValue());
    else
        out.push_back(static_cast<char32_t>(value.Int64Value()));
    return i + 1 - pos;
}

void ReplaceEntities(std::u32string& chars)
{
    std::size_t r = chars.find(U'&');
    if (r == std::u32string::npos || chars.find(U';') == std::u32string::npos)
        return;
    // One pass that writes the text back over itself: a reference is never
    // shorter than what replaces it, so the writing never overtakes the
    // reading. chars[0, w) is the text as far as it is replaced.
    std::size_t w = r;
    std::u32string decoded;
    while (r < chars.size()) {
        const char32_t c = chars[r];
        if (c != U'&' || IsMarkdownEscaped(std::u32string_view(chars.data(), w + 1), static_cast<int64_t>(w))) {
            chars[w++] = c;
            ++r;
            continue;
        }
        decoded.clear();
        const std::size_t length = ReadCharacterReference(chars, r, decoded);
        if (length == 0) {
            chars[w++] = c;
            ++r;
            continue;
        }
        r += length;
        // A reference that stands for a backslash becomes an escaped one,
        // so that the Unescape which follows keeps it and it escapes
        // nothing: CommonMark resolves escapes and references in one pass.
        if (decoded == U"\\")
            decoded = U"\\\\";
        for (const char32_t d : decoded)
            chars[w++] = d;
    }
    chars.resize(w);
}

std::string ReplaceEntities(std::string_view s)
{
    if (s.find('&') == std::string_view::npos || s.find(';') == std::string_view::npos)
        return std::string(s);
    std::u32string chars = CharacterArray(s);
    ReplaceEntities(chars);
    return EncodeUTF8(chars);
}

std::u32string ReplaceEntitiesAndUnescape(std::u32string_view s)
{
    std::string text = ReplaceEntities(EncodeUTF8(s));
    Unescape(text);
    return CharacterArray(text);
}

std::u32string NormaliseLinkLabel(std::u32string_view label)
{
    std::size_t b = 0, e = label.size();
    while (b < e && IsASCIIWhitespace(label[b]))
        ++b;
    while (e > b && IsASCIIWhitespace(label[e - 1]))
        --e;
    const std::u32string collapsed = CharacterArray(CollapseInternalWhitespace(EncodeUTF8(label.substr(b, e - b))));
    std::u32string out;
    out.reserve(collapsed.size());
    for (const char32_t c : collapsed)
        AppendCaseFold(c, out);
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
