// Fixed tables and text primitives: character references, escapable
// characters, HTML block tag names, Unicode classes, UTF-8 and the keys of
// link labels.
#include <gtest/gtest.h>

#include <cstring>

#include "markdown/MKNodes.h"
#include "markdown/MKTables.h"
#include "markdown/MKText.h"

namespace {

using namespace VuzerireVar;

TEST(MarkdownTables, UnicodeClasses)
{
    for (char32_t c : {U'!', U'_', U'\xA1', U'\x2014', U'\x201C', U'\x3001', U'\xBF'})
        EXPECT_TRUE(IsUnicodePunctuation(c)) << static_cast<int>(c);
    for (char32_t c : {U'a', U'\xA3', U'\xE9', U' '})
        EXPECT_FALSE(IsUnicodePunctuation(c)) << static_cast<int>(c);
    for (char32_t c : {U' ', U'\t', U'\n', U'\f', U'\r', U'\xA0', U'\x2003', U'\x3000'})
        EXPECT_TRUE(IsUnicodeWhitespace(c)) << static_cast<int>(c);
    for (char32_t c : {U'a', U'\x200B', U'\v'})
        EXPECT_FALSE(IsUnicodeWhitespace(c)) << static_cast<int>(c);
}

TEST(MarkdownText, Utf8DecodingReplacesInvalidInput)
{
    struct Case {
        std::string in;
        std::u32string out;
    };
    const Case cases[] = {
        {"a\xC3\xA9", U"a\xE9"},
        {std::string("a\0b", 3), U"a\xFFFD" "b"},
        {"\xFF", U"\xFFFD"},
        {"\xC3", U"\xFFFD"},                    // truncated
        {"\xE2\x82x", U"\xFFFDx"},              // broken sequence, next byte kept
        {"\xED\xA0\x80", U"\xFFFD"},            // encoded surrogate
        {"\xC0\xAF", U"\xFFFD\xFFFD"},          // overlong
        {"\xF0\x9F\x98\x80", U"\x1F600"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(StringKit::CharacterArray(c.in), c.out) << c.in;
    EXPECT_EQ(StringKit::EncodeUTF8(U"a\xE9\x1F600"), "a\xC3\xA9\xF0\x9F\x98\x80");
}

TEST(MarkdownText, CharacterReferences)
{
    struct Case {
        const char32_t* in;
        const char32_t* out;   // nullptr: not a reference
    };
    const Case cases[] = {
        {U"&amp;", U"&"},           {U"&ngE;", U"\x2267\x338"},   {U"&#35;", U"#"},
        {U"&#X22;", U"\""},         {U"&#0;", U"\xFFFD"},         {U"&#xD800;", U"\xFFFD"},
        {U"&#x110000;", U"\xFFFD"}, {U"&#9999999;", U"\xFFFD"},   {U"&#12345678;", nullptr},
        {U"&#x1234567;", nullptr},  {U"&#;", nullptr},            {U"&amp", nullptr},
        {U"&Amp;", nullptr},        {U"&x;", nullptr},
    };
    for (const Case& c : cases) {
        // One reference alone, and the same between other text.
        std::u32string alone = c.in;
        ReplaceEntities(alone);
        std::u32string between = U"x" + std::u32string(c.in) + U"y";
        ReplaceEntities(between);
        const std::u32string expected = c.out ? c.out : c.in;
        EXPECT_EQ(alone, expected) << StringKit::EncodeUTF8(c.in);
        EXPECT_EQ(between, U"x" + expected + U"y") << StringKit::EncodeUTF8(c.in);
    }
}

TEST(MarkdownText, LinkLabelKeys)
{
    // Labels that differ in case or in their whitespace share a key; other
    // characters keep theirs.
    const std::pair<const char32_t*, const char32_t*> same[] = {
        {U"  Foo \t\n BAR  ", U"foo bar"},
        {U" a ", U"a"},
        {U"\x1E9E", U"SS"},                       // capital sharp s folds to "ss"
        {U"\x391\x393\x3A9", U"\x3B1\x3B3\x3C9"},
        {U"a\r\nb", U"A B"},
    };
    for (const auto& [a, b] : same)
        EXPECT_EQ(MKDocument::ReferenceTable::Key(a), MKDocument::ReferenceTable::Key(b)) << StringKit::EncodeUTF8(a);
    EXPECT_EQ(MKDocument::ReferenceTable::Key(U"  Foo \t\n BAR  "), U"foo bar");
    const std::pair<const char32_t*, const char32_t*> apart[] = {
        {U"a\xA0b", U"a b"},                       // a no-break space is no whitespace here
        {U"ab", U"a b"},
        {U"\\*", U"*"},                           // escapes as written
        {U"&amp;", U"&"},                          // references as written
    };
    for (const auto& [a, b] : apart)
        EXPECT_NE(MKDocument::ReferenceTable::Key(a), MKDocument::ReferenceTable::Key(b)) << StringKit::EncodeUTF8(a);
}

} // namespace
