// Whole conversions: inline parsing and HTML output, including the cases where
// plain CommonMark behaviour and safe attribute output matter most.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "markdown/VuzerireVar.h"

namespace {

struct ConvertCase {
    const char* name;
    const char* markdown;
    const char* html;
};

void PrintTo(const ConvertCase& c, std::ostream* os) { *os << c.name; }

class Convert : public ::testing::TestWithParam<ConvertCase> {};

TEST_P(Convert, GivesHtml)
{
    EXPECT_EQ(VuzerireVar::ToHTML(GetParam().markdown), GetParam().html) << GetParam().markdown;
}

const ConvertCase kCases[] = {
    {"Empty", "", ""},
    {"BlankOnly", "\n  \n", ""},
    // character references are decoded in all inline text except code
    {"EntityInEmphasis", "*&copy;* **&amp;**", "<p><em>\xC2\xA9</em> <strong>&amp;</strong></p>\n"},
    {"EntityInLinkText", "[&auml;](/u)", "<p><a href=\"/u\">\xC3\xA4</a></p>\n"},
    {"EntityInHeading", "# a &ngE;", "<h1>a \xE2\x89\xA7\xCC\xB8</h1>\n"},
    {"EntityNotInCode", "`&amp;`", "<p><code>&amp;amp;</code></p>\n"},
    {"BadNumericReference", "&#0; &#xD800; &#x110000;", "<p>\xEF\xBF\xBD \xEF\xBF\xBD \xEF\xBF\xBD</p>\n"},
    // hard line breaks only at the end of a line
    {"HardBreakSpaces", "foo  \nbar", "<p>foo<br />\nbar</p>\n"},
    {"HardBreakBackslash", "foo\\\nbar", "<p>foo<br />\nbar</p>\n"},
    {"NoHardBreakAtParagraphEnd", "foo  ", "<p>foo</p>\n"},
    {"BackslashAtParagraphEnd", "foo\\", "<p>foo\\</p>\n"},
    {"OneTrailingSpaceIsSoft", "foo \nbar", "<p>foo\nbar</p>\n"},
    {"EscapedBackslashNoBreak", "foo\\\\\nbar", "<p>foo\\\nbar</p>\n"},
    {"SpacesBeforeEmphasisEnd", "*foo  *\nbar", "<p>*foo  *\nbar</p>\n"},
    {"HardBreakInEmphasis", "*foo  \nbar*", "<p><em>foo<br />\nbar</em></p>\n"},
    {"NoBreakInsideCodeSpan", "`a  \nb`", "<p><code>a   b</code></p>\n"},
    {"HardBreakInHeadingIsText", "# a\\", "<h1>a\\</h1>\n"},
    // link labels match by case fold and collapsed whitespace
    {"LabelCaseFold", "[\xE1\xBA\x9E]\n\n[SS]: /u", "<p><a href=\"/u\">\xE1\xBA\x9E</a></p>\n"},
    {"LabelWhitespace", "[Foo\n  bar]: /u\n\n[foo bar]", "<p><a href=\"/u\">foo bar</a></p>\n"},
    {"FirstDefinitionWins", "[a]\n\n[a]: /one\n[A]: /two", "<p><a href=\"/one\">a</a></p>\n"},
    // URLs and attributes
    {"UrlPercentEncoding", "[a](/f\xC3\xA4%20x\\\\y)", "<p><a href=\"/f%C3%A4%20x%5Cy\">a</a></p>\n"},
    {"HrefAmpersand", "[a](/x?a=1&b=2 \"t&\\\"q\")",
     "<p><a href=\"/x?a=1&amp;b=2\" title=\"t&amp;&quot;q\">a</a></p>\n"},
    {"ImageAltPlainAndEscaped", "![a *b* \"c\" & [d](/e) `f`](/i.png)",
     "<p><img src=\"/i.png\" alt=\"a b &quot;c&quot; &amp; d f\" /></p>\n"},
    {"ImageAltWithRawHtml", "![<b>x</b>](/i)", "<p><img src=\"/i\" alt=\"&lt;b&gt;x&lt;/b&gt;\" /></p>\n"},
    {"InfoWordEscaped", "``` a\"b&c<d\nx\n```", "<pre><code class=\"language-a&quot;b&amp;c&lt;d\">x\n</code></pre>\n"},
    {"AutolinkEscaped", "<http://a/?b=1&c=\"2\">",
     "<p><a href=\"http://a/?b=1&amp;c=%222%22\">http://a/?b=1&amp;c=&quot;2&quot;</a></p>\n"},
    {"EmailAutolink", "<a.b@c-d.e>", "<p><a href=\"mailto:a.b@c-d.e\">a.b@c-d.e</a></p>\n"},
    // emphasis and links
    {"RuleOfThree", "*foo**bar**baz*", "<p><em>foo<strong>bar</strong>baz</em></p>\n"},
    // after a refusal by the rule of three, closers of the same character and
    // length (modulo 3) look no further back, whether or not they can open...
    {"BottomAfterRefusal", "**x*y*z*", "<p>**x<em>y</em>z*</p>\n"},
    {"BottomAfterRefusalQuotes", "**\xE2\x80\xB9*\xE2\x80\x9C" "e*s*", "<p>**\xE2\x80\xB9<em>\xE2\x80\x9C" "e</em>s*</p>\n"},
    // ...while the entry that bound them is still on the stack
    {"BottomGoneWithPairedEntry", "**_\xE2\x80\xB9\xE2\x80\x9C]*._*",
     "<p>*<em><em>\xE2\x80\xB9\xE2\x80\x9C]*.</em></em></p>\n"},
    // an opener that nothing can close ("_" here) bounds them as the entry
    // before the refused closer, until a pairing takes it off the stack,
    // also where a link or runs paired and gone stand between...
    {"BottomAtOpenerNothingCloses", "****\xE2\x80\xB9\n_**\xC2\xBB*.**",
     "<p>*<strong><em>\xE2\x80\xB9\n_**\xC2\xBB</em>.</strong></p>\n"},
    {"BottomAtOpenerNothingClosesBeforeLink", "****\xE2\x80\xB9\n_[a](/u)**\xC2\xBB*.**",
     "<p>*<strong><em>\xE2\x80\xB9\n_<a href=\"/u\">a</a>**\xC2\xBB</em>.</strong></p>\n"},
    {"BottomAtOpenerNothingClosesBeforePairedRuns", "****\xE2\x80\xB9\n_**a*****a*.**",
     "<p>*<strong><em>\xE2\x80\xB9\n_<strong>a</strong>***a</em>.</strong></p>\n"},
    // ...but not where it stood in a link's text or between two paired runs,
    // or before an entry that stands before the refused closer
    {"BottomNotAtOpenerInLinkText", "****\xE2\x80\xB9\n[a _b](/u)**\xC2\xBB*.**",
     "<p>***<em>\xE2\x80\xB9\n<a href=\"/u\">a _b</a>**\xC2\xBB</em>.**</p>\n"},
    {"BottomNotAtOpenerBetweenPairedRuns", "****\xE2\x80\xB9\n_*.**.*.**",
     "<p>**<em><em>\xE2\x80\xB9\n_</em>.**.</em>.**</p>\n"},
    {"BottomNotAtOpenerBeforeEntry", "*\xE2\x80\xB9\n_****a**a*.**",
     "<p>*\xE2\x80\xB9\n_***<em>a**a</em>.**</p>\n"},
    // an even run of backslashes escapes nothing
    {"EscapedBackslashBeforeEmphasis", "\\\\*a*", "<p>\\<em>a</em></p>\n"},
    // flanking: punctuation beyond ASCII (German quotes, guillemets) counts
    {"QuoteBeforeCloserThenLetter", "*\xE2\x80\x9EZitat\xE2\x80\x9C*x", "<p>*\xE2\x80\x9EZitat\xE2\x80\x9C*x</p>\n"},
    {"LetterBeforeRunThenQuote", "x*\xE2\x80\x9Ey\xE2\x80\x9C*", "<p>x*\xE2\x80\x9Ey\xE2\x80\x9C*</p>\n"},
    {"WordBeforeRunThenQuote", "Wort*\xE2\x80\x9EZitat\xE2\x80\x9C*", "<p>Wort*\xE2\x80\x9EZitat\xE2\x80\x9C*</p>\n"},
    {"GuillemetAfterOpenerAfterLetter", "a*\xC2\xAB" "b\xC2\xBB*c", "<p>a*\xC2\xAB" "b\xC2\xBB*c</p>\n"},
    {"QuotesInsideEmphasis", "*\xE2\x80\x9EZitat\xE2\x80\x9C*", "<p><em>\xE2\x80\x9EZitat\xE2\x80\x9C</em></p>\n"},
    {"EmphasisInsideQuotes", "\xE2\x80\x9E*Zitat*\xE2\x80\x9C", "<p>\xE2\x80\x9E<em>Zitat</em>\xE2\x80\x9C</p>\n"},
    {"NoLinksInLinks", "[a [b](/c) d](/e)", "<p>[a <a href=\"/c\">b</a> d](/e)</p>\n"},
    {"ImageInLink", "[![a](/b)](/c)", "<p><a href=\"/c\"><img src=\"/b\" alt=\"a\" /></a></p>\n"},
    {"LinkDestinationParens", "[a](b(c(d)))", "<p><a href=\"b(c(d))\">a</a></p>\n"},
    {"RawHtmlKept", "a <span x='1'>b</span> <!-- c --> <?d?>",
     "<p>a <span x='1'>b</span> <!-- c --> <?d?></p>\n"},
    // a code span after a backtick string that no string closes
    {"CodeSpansAfterUnmatchedLongerString", "Use ``` to open a fence, then `x` and `y`.",
     "<p>Use ``` to open a fence, then <code>x</code> and <code>y</code>.</p>\n"},
    {"UnclosedConstructsStayText", "x <!-- a <?b <![CDATA[c <!D e `f [g](h \"i",
     "<p>x &lt;!-- a &lt;?b &lt;![CDATA[c &lt;!D e `f [g](h &quot;i</p>\n"},
    // where the reference converters agree with the rules
    {"HtmlBlockKeepsTrailingBlankLines", "<pre\n\n", "<pre\n\n"},
    {"HtmlBlockKeepsBlankLinesWithSpaces", "> <!-- a\n>\n>   \n\nb",
     "<blockquote>\n<!-- a\n\n  \n</blockquote>\n<p>b</p>\n"},
    {"ParagraphOfFormFeeds", "\f\x0B\n\nb", "<p>\f\x0B</p>\n<p>b</p>\n"},
    {"DefinitionAfterBlankMakesListLoose", "- b\n\n  [f]: /l\n* c",
     "<ul>\n<li>\n<p>b</p>\n</li>\n</ul>\n<ul>\n<li>c</li>\n</ul>\n"},
    {"DefinitionAtEndMakesListLoose", "- b\n\n  [f]: /l", "<ul>\n<li>\n<p>b</p>\n</li>\n</ul>\n"},
    {"DefinitionBeforeBlankMakesListLoose", "- [f]: /l\n\n  c", "<ul>\n<li>\n<p>c</p>\n</li>\n</ul>\n"},
    {"DefinitionsWithBlankBetweenMakeListLoose", "- [a]: /a\n\n  [b]: /b\n- c",
     "<ul>\n<li></li>\n<li>\n<p>c</p>\n</li>\n</ul>\n"},
    {"DefinitionsWithBlankBetweenInLastItemMakeListLoose", "- c\n- [a]: /a\n\n  [b]: /b",
     "<ul>\n<li>\n<p>c</p>\n</li>\n<li></li>\n</ul>\n"},
    {"DefinitionsInLastItemStayTight", "- c\n- [a]: /a\n  [b]: /b", "<ul>\n<li>c</li>\n<li></li>\n</ul>\n"},
    {"DefinitionItemStaysTight", "- [f]: /l\n- c", "<ul>\n<li></li>\n<li>c</li>\n</ul>\n"},
    {"DefinitionItemIsNoContent", "- [f]: /l\n\n\n  c", "<ul>\n<li></li>\n</ul>\n<p>c</p>\n"},
    {"ByteOrderMarkSkipped", "\xEF\xBB\xBF# Title", "<h1>Title</h1>\n"},
    {"OnlyOneByteOrderMarkSkipped", "\xEF\xBB\xBF\xEF\xBB\xBF" "a", "<p>\xEF\xBB\xBF" "a</p>\n"},
    {"PercentKept", "[a](/u%zz%4%41%)", "<p><a href=\"/u%zz%4%41%\">a</a></p>\n"},
    {"EmptyDefinitionTitleWritten", "[b]: /v ''\n\n[b]", "<p><a href=\"/v\" title=\"\">b</a></p>\n"},
    {"EmptyInlineTitleNotWritten", "[a](/u \"\")", "<p><a href=\"/u\">a</a></p>\n"},
    {"DefinitionThenDashesIsText", "[y]: /u\n---", "<p>---</p>\n"},
    {"AltTextOnOneLine", "![a\nb  \nc\\\nd](/u)", "<p><img src=\"/u\" alt=\"a b c d\" /></p>\n"},
    {"BlankLineInItemKeepsWhatLiesBeyondIndentation", "1. <!A\n    \n   x",
     "<ol>\n<li>\n<!A\n \nx\n</li>\n</ol>\n"},
    // a line of spaces and tabs after indented code is no part of it
    {"TabLineAfterIndentedCode", "\ty\n\t\t", "<pre><code>y\n</code></pre>\n"},
    {"TabLineAfterIndentedCodeInItem", "-     y\n\t  \t", "<ul>\n<li>\n<pre><code>y\n</code></pre>\n</li>\n</ul>\n"},
    {"TabLineInsideIndentedCodeStays", "\ty\n\t\t\n\tz", "<pre><code>y\n\t\nz\n</code></pre>\n"},
    {"BulletDot", "\xE2\x80\xA2 a", "<ul>\n<li>a</li>\n</ul>\n"},
    {"LooseList", "1. a\n\n2. b", "<ol>\n<li>\n<p>a</p>\n</li>\n<li>\n<p>b</p>\n</li>\n</ol>\n"},
    {"OrderedStart", "3) a", "<ol start=\"3\">\n<li>a</li>\n</ol>\n"},
};

INSTANTIATE_TEST_SUITE_P(Markdown, Convert, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A long paragraph's emphasis is paired while the pass goes along; the
// bounds that refused closers set early on still hold at its end, as they
// do on one short line.
TEST(MarkdownConvert, BoundsHoldThroughLongParagraphs)
{
    auto join = [](const std::vector<std::string>& lines) {
        std::string out;
        for (const std::string& line : lines)
            out += (out.empty() ? "" : "\n") + line;
        return out;
    };
    const std::vector<std::string> notes = {
        "Versand frei ab 50 \xE2\x82\xAC! R\xC3\xBC" "ckgabe in 30 Tagen! Rechnung per E-Mail!",
        "Neu im Sortiment: Kaffee! Tee! Zubeh\xC3\xB6r aus fairem Handel!",
        "Bestellungen bis 14 Uhr gehen am selben Tag raus! Auch samstags! Versprochen!",
        "Express ist m\xC3\xB6glich! Abholung im Laden auch! Fragen Sie uns!",
        "Gutscheine gelten nicht f\xC3\xBCr reduzierte Artikel! Leider! Danke f\xC3\xBCr Ihr Verst\xC3\xA4ndnis!",
        "Zahlung per Rechnung! Per PayPal! Per Vorkasse!",
        "Bitte pr\xC3\xBC" "fen Sie Ihre Adresse! Vor dem Absenden! Jedes Mal!",
        "\xC3\x96" "ffnungszeiten: Mo bis Fr 9 bis 18 Uhr! Sa 10 bis 14 Uhr! So geschlossen!",
        "Wir freuen uns auf Ihren Besuch! Im Laden! Oder im Shop!",
        "Neue Gr\xC3\xB6\xC3\x9F" "en sind da! Neue Farben auch! Schauen Sie vorbei!",
        "Lieferung nach \xC3\x96sterreich! In die Schweiz! Nach Luxemburg!",
        "Alle Preise inkl. MwSt.! Zzgl. Versand! Ohne Gew\xC3\xA4hr!",
    };
    std::vector<std::string> rows;
    for (int i = 1; i <= 40; ++i)
        rows.push_back("Zeile " + std::to_string(i) + " mit etwas Text!");
    struct Case {
        std::string markdown, html;
    };
    const Case cases[] = {
        // the closing "*" after "Preis" finds the bound that the gender star
        // of "Kund*innen" set at the opening "**"
        {join({"**Neu f\xC3\xBCr Kund*innen und H\xC3\xA4ndler*innen", join(notes), "Gilt f\xC3\xBCr jeden Preis*"}),
         "<p>**Neu f\xC3\xBCr Kund<em>innen und H\xC3\xA4ndler</em>innen\n" + join(notes)
             + "\nGilt f\xC3\xBCr jeden Preis*</p>\n"},
        {join({"**x*y*z*", join(rows), " Ende*"}), "<p>**x<em>y</em>z*\n" + join(rows) + "\nEnde*</p>\n"},
        // the "_" that nothing closes is the entry before the refused "**"
        // after the runs paired early on have gone
        {join({"****\xE2\x80\xB9", "_x *a*", join(rows), ".**\xC2\xBB*.**"}),
         "<p>*<strong><em>\xE2\x80\xB9\n_x <em>a</em>\n" + join(rows) + "\n.**\xC2\xBB</em>.</strong></p>\n"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(VuzerireVar::ToHTML(c.markdown), c.html) << c.markdown;
}

TEST(MarkdownConvert, LabelsLongerThan999CharactersNeverMatch)
{
    const std::string ok(999, 'a'), tooLong(1000, 'a');
    EXPECT_EQ(VuzerireVar::ToHTML("[" + ok + "]\n\n[" + ok + "]: /u"),
              "<p><a href=\"/u\">" + ok + "</a></p>\n");
    EXPECT_EQ(VuzerireVar::ToHTML("[" + tooLong + "]\n\n[" + tooLong + "]: /u"),
              "<p>[" + tooLong + "]</p>\n<p>[" + tooLong + "]: /u</p>\n");
}

TEST(MarkdownConvert, ConversionsAreIndependentAndThreadSafe)
{
    const std::string a = "[x]\n\n[x]: /a\n", b = "[x]\n";
    EXPECT_EQ(VuzerireVar::ToHTML(a), "<p><a href=\"/a\">x</a></p>\n");
    EXPECT_EQ(VuzerireVar::ToHTML(b), "<p>[x]</p>\n");   // nothing of the first conversion remains

    std::vector<std::string> results(4);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            std::string r;
            for (int i = 0; i < 200; ++i)
                r = VuzerireVar::ToHTML(t % 2 ? a : b);
            results[static_cast<std::size_t>(t)] = r;
        });
    for (auto& th : threads)
        th.join();
    for (int t = 0; t < 4; ++t)
        EXPECT_EQ(results[static_cast<std::size_t>(t)], VuzerireVar::ToHTML(t % 2 ? a : b));
}

TEST(MarkdownConvert, AnyBytesGiveValidUtf8)
{
    const std::string md = std::string("a\xFF\xC3\0b\xED\xA0\x80", 8);
    EXPECT_EQ(VuzerireVar::ToHTML(md), "<p>a\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD" "b\xEF\xBF\xBD</p>\n");
}

} // namespace
