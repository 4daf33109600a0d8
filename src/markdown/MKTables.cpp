#include "markdown/MKTables.h"

#include <algorithm>
#include <cstring>
#include <type_traits>

#include "markdown/StringKit.h"

namespace VuzerireVar {

namespace {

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

const BetterDictionary& CharacterReferences()
{
    static const BetterDictionary table = [] {
        std::vector<Pair> pairs;
        pairs.reserve(kEntityCount);
        for (std::size_t i = 0; i < kEntityCount; ++i) {
            const MKEntity& e = kEntities[i];
            if (e.Second)
                pairs.push_back(Pair{Variant(e.Name), Variant(std::u32string{e.First, e.Second})});
            else
                pairs.push_back(Pair{Variant(e.Name), Variant(static_cast<int64_t>(e.First))});
        }
        return BetterDictionary(true, pairs);
    }();
    return table;
}

MKKeySet::MKKeySet(std::initializer_list<std::string_view> keys)
{
    for (const std::string_view key : keys) {
        std::string upper(key);
        for (char& c : upper)
            if (c >= 'a' && c <= 'z')
                c = static_cast<char>(c - 32);
        if (upper.size() == 1)
            mSingle[static_cast<unsigned char>(upper[0]) >> 6] |= uint64_t(1) << (upper[0] & 63);
        mLongest = std::max(mLongest, upper.size());
        mKeys.push_back(std::move(upper));
    }
    std::sort(mKeys.begin(), mKeys.end());
    mKeys.erase(std::unique(mKeys.begin(), mKeys.end()), mKeys.end());
}

template <class Char> bool MKKeySet::hasKey(std::basic_string_view<Char> key) const
{
    char upper[64];
    if (key.empty() || key.size() > mLongest || key.size() > sizeof upper)
        return false;
    for (std::size_t i = 0; i < key.size(); ++i) {
        auto c = static_cast<std::make_unsigned_t<Char>>(key[i]);
        if (c >= 0x80)
            return false;   // every key is ASCII
        if (c >= 'a' && c <= 'z')
            c -= 32;
        upper[i] = static_cast<char>(c);
    }
    if (key.size() == 1)
        return (mSingle[static_cast<unsigned char>(upper[0]) >> 6] >> (upper[0] & 63)) & 1;
    return std::binary_search(mKeys.begin(), mKeys.end(), std::string_view(upper, key.size()),
                              [](std::string_view a, std::string_view b) { return a < b; });
}

bool MKKeySet::HasKey(std::string_view key) const
{
    return hasKey(key);
}

bool MKKeySet::HasKey(std::u32string_view key) const
{
    return hasKey(key);
}

const MKKeySet& EscapableCharacters()
{
    static const MKKeySet table{"!", "\"", "#", "$", "%", "&", "'", "(", ")", "*", "+", ",", "-", ".", "/",
                                "\\", ":", ";", "<", "=", ">", "?", "@", "[", "]", "^", "_", "`", "{", "|",
                                "}", "~"};
    return table;
}

const MKKeySet& HTMLTagNames()
{
    static const MKKeySet table{
        "ADDRESS", "ARTICLE", "ASIDE", "BASE", "BASEFONT", "BLOCKQUOTE", "BODY", "CAPTION",
        "CENTER", "COL", "COLGROUP", "DD", "DETAILS", "DIALOG", "DIR", "DIV", "DL", "DT",
        "FIELDSET", "FIGCAPTION", "FIGURE", "FOOTER", "FORM", "FRAME", "FRAMESET", "H1", "H2",
        "H3", "H4", "H5", "H6", "HEAD", "HEADER", "HR", "HTML", "IFRAME", "LEGEND", "LI", "LINK",
        "MAIN", "MENU", "MENUITEM", "NAV", "NOFRAMES", "OL", "OPTGROUP", "OPTION", "P", "PARAM",
        "SECTION", "SOURCE", "SUMMARY", "TABLE", "TBODY", "TD", "TFOOT", "TH", "THEAD", "TITLE",
        "TR", "TRACK", "UL"};
    return table;
}

bool IsUnicodePunctuation(char32_t c)
{
    if (c < 0x80)
        return StringKit::IsASCIIPunctuation(c);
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
