#include "markdown/MKText.h"

#include <algorithm>
#include <type_traits>

#include "markdown/MKException.h"
#include "markdown/MKTables.h"

MKCharacter MKLineCharacterArray::operator[](int64_t i) const
{
    if (i < 0 || i >= Count())
        throw OutOfBoundsException("Character index " + std::to_string(i) + " is out of bounds.");
    return MKCharacter(Values[static_cast<std::size_t>(i)], Line, Start + i);
}

MKLineCharacterArray MKLineCharacterArray::Slice(int64_t first) const
{
    first = std::clamp<int64_t>(first, 0, Count());
    return MKLineCharacterArray{Line, Start + first, Values.substr(static_cast<std::size_t>(first))};
}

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
    const std::u32string characters = CharacterArray(text);
    std::vector<MKCharacter> out;
    out.reserve(characters.size());
    for (std::size_t i = 0; i < characters.size(); ++i)
        out.push_back(MKCharacter(characters[i], line, start + static_cast<int64_t>(i)));
    return out;
}

MKLineCharacterArray MKCharacters(std::u32string_view characters, const TextLine* line, int64_t start)
{
    return MKLineCharacterArray{line, start, characters};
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

Slice ToStringSlice(std::size_t count, int64_t start, int64_t length)
{
    const int64_t last = static_cast<int64_t>(count) - 1;
    int64_t end;
    if (length == -1 || (length > 0 && start > last - length + 1))
        end = last;
    else if (length < 0)
        return {};
    else
        end = start + length - 1;
    if (start > end)
        return {};
    if (start < 0)
        throw OutOfBoundsException("ToString: start " + std::to_string(start) + " is before the first character.");
    return {static_cast<std::size_t>(start), static_cast<std::size_t>(end - start + 1)};
}

std::string ToString(std::span<const MKCharacter> chars, int64_t start, int64_t length)
{
    const Slice slice = ToStringSlice(chars.size(), start, length);
    std::string out;
    out.reserve(slice.Size);
    appendCharacters(out, chars.subspan(slice.First, slice.Size));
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

namespace {

// Unescape on either kind of text. The escapable characters are ASCII, and
// no byte of a UTF-8 character outside ASCII is: the bytes of a String can
// be read as its characters.
template <class Text>
void unescapeText(Text& s)
{
    using Unit = std::make_unsigned_t<typename Text::value_type>;
    std::size_t i = s.find(typename Text::value_type('\\'));
    if (i == Text::npos)
        return;
    std::size_t o = i;
    while (i < s.size()) {
        const auto c = s[i];
        if (c == '\\' && i + 1 < s.size() && IsEscapable(static_cast<char32_t>(static_cast<Unit>(s[i + 1])))) {
            s[o++] = s[i + 1];
            i += 2;
        } else {
            s[o++] = c;
            ++i;
        }
    }
    s.resize(o);
}

} // namespace

void Unescape(std::string& s)
{
    unescapeText(s);
}

void Unescape(std::u32string& s)
{
    unescapeText(s);
}

namespace {

// Reads the character reference at s[pos] (an "&"): on success appends
// its characters to out and returns its length, else 0.
std::size_t readCharacterReference(std::u32string_view s, std::size_t pos, std::u32string& out)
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
        while (i < n && i - digitsStart < maxDigits
               && (hex ? IsHexDigit(CharacterString(s[i])) : IsDigit(CharacterString(s[i])))) {
            const char32_t c = s[i];
            const uint32_t d = c <= '9' ? c - '0' : ((c | 0x20) - 'a' + 10);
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
    while (i < n && i - nameStart < 31 && IsASCIILetterOrDigit(CharacterString(s[i])))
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

} // namespace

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
        const std::size_t length = readCharacterReference(chars, r, decoded);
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

} // namespace VuzerireVar
