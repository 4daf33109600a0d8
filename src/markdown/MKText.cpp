#include "markdown/MKText.h"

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

void AppendUTF8(std::string& out, std::u32string_view s)
{
    // At most four bytes per code point: write in place, trim at the end.
    const std::size_t base = out.size();
    out.resize(base + s.size() * 4);
    char* o = out.data() + base;
    for (const char32_t c : s) {
        if (c < 0x80) {
            *o++ = static_cast<char>(c);
        } else if (c < 0x800) {
            *o++ = static_cast<char>(0xC0 | (c >> 6));
            *o++ = static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            *o++ = static_cast<char>(0xE0 | (c >> 12));
            *o++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            *o++ = static_cast<char>(0x80 | (c & 0x3F));
        } else {
            *o++ = static_cast<char>(0xF0 | (c >> 18));
            *o++ = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            *o++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            *o++ = static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    out.resize(static_cast<std::size_t>(o - out.data()));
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
    // Runs without a character to escape go out in one piece.
    std::size_t from = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
        const char32_t c = s[i];
        const char* entity;
        switch (c) {
        case '&': entity = "&amp;"; break;
        case '<': entity = "&lt;"; break;
        case '>': entity = "&gt;"; break;
        case '"': entity = "&quot;"; break;
        default: continue;
        }
        AppendUTF8(out, s.substr(from, i - from));
        out += entity;
        from = i + 1;
    }
    AppendUTF8(out, s.substr(from));
}

void AppendEscapedURL(std::string& out, std::u32string_view s)
{
    static const char* const kHex = "0123456789ABCDEF";
    auto safe = [](char32_t c) {
        if (IsASCIILetterOrDigit(c))
            return true;
        switch (c) {
        case ';': case '/': case '?': case ':': case '@': case '&': case '=': case '+': case '$':
        case ',': case '-': case '_': case '.': case '!': case '~': case '*': case '\'':
        case '(': case ')': case '#':
            return true;
        default:
            return false;
        }
    };
    std::string bytes;
    for (std::size_t i = 0; i < s.size(); ++i) {
        const char32_t c = s[i];
        if (c == '%' && i + 2 < s.size() && IsHexDigit(s[i + 1]) && IsHexDigit(s[i + 2])) {
            out.push_back('%');
            continue;
        }
        if (c == '&') {
            out += "&amp;";
        } else if (c < 0x80 && safe(c)) {
            out.push_back(static_cast<char>(c));
        } else {
            bytes.clear();
            AppendUTF8(bytes, c);
            for (unsigned char b : bytes) {
                out.push_back('%');
                out.push_back(kHex[b >> 4]);
                out.push_back(kHex[b & 15]);
            }
        }
    }
}

} // namespace VuzerireVar
