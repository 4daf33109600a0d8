#include "markdown/MKTables.h"

#include <algorithm>
#include <cstring>

namespace VuzerireVar {

namespace {

int compareName(const char* stored, std::u32string_view name)
{
    std::size_t i = 0;
    for (; stored[i] && i < name.size(); ++i) {
        const char32_t a = static_cast<unsigned char>(stored[i]);
        if (a != name[i])
            return a < name[i] ? -1 : 1;
    }
    if (!stored[i] && i == name.size())
        return 0;
    return stored[i] ? 1 : -1;
}

bool inRanges(const MKRange* ranges, std::size_t count, char32_t c)
{
    const MKRange* end = ranges + count;
    const MKRange* it = std::upper_bound(ranges, end, c,
        [](char32_t v, const MKRange& r) { return v < r.From; });
    if (it == ranges)
        return false;
    --it;
    return c <= it->To;
}

} // namespace

const MKEntity* CharacterReference(std::u32string_view name)
{
    if (name.size() < 2 || name.size() > 31)
        return nullptr;
    std::size_t lo = 0, hi = kEntityCount;
    while (lo < hi) {
        const std::size_t mid = (lo + hi) / 2;
        const int cmp = compareName(kEntities[mid].Name, name);
        if (cmp == 0)
            return &kEntities[mid];
        if (cmp < 0)
            lo = mid + 1;
        else
            hi = mid;
    }
    return nullptr;
}

bool IsEscapable(char32_t c)
{
    return (c >= 0x21 && c <= 0x2F) || (c >= 0x3A && c <= 0x40) || (c >= 0x5B && c <= 0x60)
        || (c >= 0x7B && c <= 0x7E);
}

bool IsHTMLBlockTagName(std::u32string_view name)
{
    static const char* const kNames[] = {
        "ADDRESS", "ARTICLE", "ASIDE", "BASE", "BASEFONT", "BLOCKQUOTE", "BODY", "CAPTION",
        "CENTER", "COL", "COLGROUP", "DD", "DETAILS", "DIALOG", "DIR", "DIV", "DL", "DT",
        "FIELDSET", "FIGCAPTION", "FIGURE", "FOOTER", "FORM", "FRAME", "FRAMESET", "H1", "H2",
        "H3", "H4", "H5", "H6", "HEAD", "HEADER", "HR", "HTML", "IFRAME", "LEGEND", "LI", "LINK",
        "MAIN", "MENU", "MENUITEM", "NAV", "NOFRAMES", "OL", "OPTGROUP", "OPTION", "P", "PARAM",
        "SECTION", "SOURCE", "SUMMARY", "TABLE", "TBODY", "TD", "TFOOT", "TH", "THEAD", "TITLE",
        "TR", "TRACK", "UL"};
    if (name.empty() || name.size() > 10)
        return false;
    char upper[11];
    for (std::size_t i = 0; i < name.size(); ++i) {
        char32_t c = name[i];
        if (c >= 'a' && c <= 'z')
            c -= 32;
        if (c > 0x7F)
            return false;
        upper[i] = static_cast<char>(c);
    }
    upper[name.size()] = 0;
    const auto* end = std::end(kNames);
    const auto* it = std::lower_bound(std::begin(kNames), end, upper,
        [](const char* a, const char* b) { return std::strcmp(a, b) < 0; });
    return it != end && std::strcmp(*it, upper) == 0;
}

bool IsUnicodePunctuation(char32_t c)
{
    if (c < 0x80)
        return IsEscapable(c);
    return inRanges(kPunctuationRanges, kPunctuationRangeCount, c);
}

bool IsUnicodeWhitespace(char32_t c)
{
    if (c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r')
        return true;
    if (c < 0x80)
        return false;
    return inRanges(kSpaceSeparatorRanges, kSpaceSeparatorRangeCount, c);
}

const MKCaseFold* FindCaseFold(char32_t c)
{
    const MKCaseFold* end = kCaseFolds + kCaseFoldCount;
    const MKCaseFold* it = std::lower_bound(kCaseFolds, end, c,
        [](const MKCaseFold& f, char32_t v) { return f.From < v; });
    return (it != end && it->From == c) ? it : nullptr;
}

} // namespace VuzerireVar
