// Fixed tables and text primitives: character references, escapable
// characters, HTML block tag names, Unicode classes, UTF-8, label
// normalisation and URL / HTML escaping.
#include <gtest/gtest.h>

#include <cstring>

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
        std::u32string out;
        const std::size_t len = ReadCharacterReference(c.in, 0, out);
        const std::string name = StringKit::EncodeUTF8(c.in);
        if (!c.out) {
            EXPECT_EQ(len, 0u) << name;
        } else {
            EXPECT_EQ(len, std::char_traits<char32_t>::length(c.in)) << name;
            EXPECT_EQ(out, c.out) << name;
        }
    }
}

TEST(MarkdownText, UnescapeAndLabels)
{
    EXPECT_EQ(ReplaceEntitiesAndUnescape(U"a\\*b\\q&amp;&copy&#65;"), U"a*b\\q&&copyA");
    EXPECT_EQ(NormaliseLinkLabel(U"  Foo \t\n BAR  "), U"foo bar");
    EXPECT_EQ(NormaliseLinkLabel(U"a\xA0b"), U"a\xA0b");   // no-break space is not collapsed
    EXPECT_EQ(NormaliseLinkLabel(U"\x1E9E"), NormaliseLinkLabel(U"SS"));   // capital sharp s folds to "ss"
    EXPECT_EQ(NormaliseLinkLabel(U"\x391\x393\x3A9"), NormaliseLinkLabel(U"\x3B1\x3B3\x3C9"));
}

TEST(MarkdownText, UrlAndHtmlEscaping)
{
    struct Case {
        const char32_t* in;
        const char* out;
    };
    const Case urls[] = {
        {U"/a b", "/a%20b"},
        {U"f\xE4", "f%C3%A4"},
        {U"%20%zz%4%", "%20%zz%4%"},   // every "%" as written
        {U"a&b", "a&amp;b"},
        {U"\"<>\\[]`{|}^", "%22%3C%3E%5C%5B%5D%60%7B%7C%7D%5E"},
        {U"http://x/?a=1;b=(2)#c*~!$,'", "http://x/?a=1;b=(2)#c*~!$,'"},
    };
    for (const Case& c : urls) {
        std::string out;
        AppendEscapedURL(out, c.in);
        EXPECT_EQ(out, c.out);
    }
    std::string html;
    AppendEscapedHTML(html, U"<a href=\"x\">&'");
    EXPECT_EQ(html, "&lt;a href=&quot;x&quot;&gt;&amp;'");
}

} // namespace
