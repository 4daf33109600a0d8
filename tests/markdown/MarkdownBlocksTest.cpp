// Block structure: each Markdown source is parsed without the inline pass and
// compared with a dump of the block tree (type, lines, level, tightness, raw text).
#include <gtest/gtest.h>

#include "ParserProbe.h"
#include "TreeDump.h"
#include "markdown/MKParser.h"
#include "markdown/MKRenderer.h"
#include "markdown/VuzerireVar.h"

namespace {

std::string blocks(const std::string& markdown)
{
    MKParser parser;
    return TreeDump(*MKParserProbe::Blocks(markdown));
}

struct BlockCase {
    const char* name;
    const char* markdown;
    const char* dump;
};

void PrintTo(const BlockCase& c, std::ostream* os) { *os << c.name; }

class BlockTree : public ::testing::TestWithParam<BlockCase> {};

TEST_P(BlockTree, MatchesDump)
{
    EXPECT_EQ(blocks(GetParam().markdown), GetParam().dump) << GetParam().markdown;
}

const BlockCase kBlockCases[] = {
    {"Empty", "", ""},
    {"BlankLinesOnly", "  \n\t\n\n", ""},
    {"LineEndingsFolded", "a\r\nb\rc\n", "Paragraph 1-3 \"a\\nb\\nc\"\n"},
    {"BlankLineSeparatesParagraphs", "a\n\nb\n", "Paragraph 1-1 \"a\"\nParagraph 3-3 \"b\"\n"},
    {"LeadingBlankLinesKeepNumbers", "\n\n  \nfoo", "Paragraph 4-4 \"foo\"\n"},
    // ATX headings and their closing sequences
    {"AtxSimple", "# foo", "ATX Heading 1-1 h1 \"foo\\n\"\n"},
    {"AtxClosing", "## foo ##   ", "ATX Heading 1-1 h2 \"foo \\n\"\n"},
    {"AtxClosingIndented", "  ## foo ##", "ATX Heading 1-1 h2 \"foo \\n\"\n"},
    {"AtxHashAfterLetterStays", "# foo#", "ATX Heading 1-1 h1 \"foo#\\n\"\n"},
    {"AtxTabBeforeClosing", "# foo\t#", "ATX Heading 1-1 h1 \"foo\t\\n\"\n"},
    {"AtxLongerClosingRun", "# foo ########", "ATX Heading 1-1 h1 \"foo \\n\"\n"},
    {"AtxClosingNotAtEnd", "# foo # bar", "ATX Heading 1-1 h1 \"foo # bar\\n\"\n"},
    {"AtxOnlyClosing", "# #", "ATX Heading 1-1 h1 \"\\n\"\n"},
    {"AtxEscapedHash", "# foo \\#", "ATX Heading 1-1 h1 \"foo \\#\\n\"\n"},
    {"AtxEmpty", "#", "ATX Heading 1-1 h1 \"\\n\"\n"},
    {"AtxSevenIsText", "####### foo", "Paragraph 1-1 \"####### foo\"\n"},
    {"AtxNoSpaceIsText", "#hashtag", "Paragraph 1-1 \"#hashtag\"\n"},
    // thematic breaks
    {"BreakSpaced", "  - - -  ", "Thematic Break 1-1\n"},
    {"BreakTabs", "_\t_\t_", "Thematic Break 1-1\n"},
    {"BreakMixedIsNot", "-*-", "Paragraph 1-1 \"-*-\"\n"},
    // setext headings
    {"SetextLevel1", "Foo\n===", "Setext Heading 1-2 h1 \"Foo\\n\"\n"},
    {"SetextTwoLines", "a\nb\n---", "Setext Heading 1-3 h2 \"a\\nb\\n\"\n"},
    {"SetextSingleDash", "Foo\n-", "Setext Heading 1-2 h2 \"Foo\\n\"\n"},
    {"SetextInQuote", "> Foo\n> ---", "Blockquote 1-2\n  Setext Heading 1-2 h2 \"Foo\\n\"\n"},
    {"SetextBrokenUnderline", "Foo\n= =", "Paragraph 1-2 \"Foo\\n= =\"\n"},
    {"ReferenceThenEquals", "[foo]: /url\n===", "Paragraph 1-2 \"===\"\n"},
    {"ReferenceThenDashes", "[foo]: /url\n---", "Paragraph 1-2 \"---\"\n"},
    {"ReferenceThenTextHeading", "[foo]: /url\nbar\n===", "Setext Heading 1-3 h1 \"bar\\n\"\n"},
    // fenced code
    {"FenceClosingWithSpacesAndTabs", "```\ncode\n```  \t\nafter",
     "Fenced Code 1-3 \"code\\n\"\nParagraph 4-4 \"after\"\n"},
    {"FenceClosingIndentedThree", "```\ncode\n   ```\nafter",
     "Fenced Code 1-3 \"code\\n\"\nParagraph 4-4 \"after\"\n"},
    {"FenceClosingIndentedFourIsCode", "```\ncode\n    ```", "Fenced Code 1-3 \"code\\n    ```\\n\"\n"},
    {"FenceClosingShorterIsCode", "````\na\n```", "Fenced Code 1-3 \"a\\n```\\n\"\n"},
    {"FenceOtherCharIsCode", "```\na\n~~~", "Fenced Code 1-3 \"a\\n~~~\\n\"\n"},
    {"FenceClosingWithTextIsCode", "```\na\n``` x", "Fenced Code 1-3 \"a\\n``` x\\n\"\n"},
    {"TildeFenceWithTildesInInfo", "~~~ a ~~~\nb\n~~~", "Fenced Code 1-3 \"b\\n\" info=\" a ~~~\"\n"},
    {"BacktickInBacktickInfoIsNoFence", "``` a`b\nc", "Paragraph 1-2 \"``` a`b\\nc\"\n"},
    {"FenceOffsetRemoved", "  ```\n   a\n  b\n```", "Fenced Code 1-4 \" a\\nb\\n\"\n"},
    {"FenceInfoUnescaped", "``` f\\*&amp;\n```", "Fenced Code 1-2 info=\" f\\*&amp;\"\n"},
    {"FenceUnclosedRunsToEnd", "```\na\n\n", "Fenced Code 1-3 \"a\\n\\n\"\n"},
    // indented code
    {"IndentedTrailingBlankLinesDropped", "    a\n      \n\nb",
     "Indented Code 1-3 \"a\\n\"\nParagraph 4-4 \"b\"\n"},
    {"IndentedKeepsExtraSpaces", "      a\n    b", "Indented Code 1-2 \"  a\\nb\\n\"\n"},
    {"IndentedCannotInterruptParagraph", "a\n    b", "Paragraph 1-2 \"a\\nb\"\n"},
    {"TabIndent", "\tfoo", "Indented Code 1-1 \"foo\\n\"\n"},
    // HTML blocks
    {"HtmlType2EndsOnStartLine", "<!-- x -->\nfoo", "HTML 1-1 \"<!-- x -->\\n\"\nParagraph 2-2 \"foo\"\n"},
    {"HtmlType6EndsAtBlankLine", "<div>\n>x\n\nfoo",
     "HTML 1-2 \"<div>\\n>x\\n\"\nParagraph 4-4 \"foo\"\n"},
    {"HtmlType6AnyCase", "<DiV class=\"a\">", "HTML 1-1 \"<DiV class=\"a\">\\n\"\n"},
    {"HtmlType7AloneOnLine", "<span class=\"a\">\nx", "HTML 1-2 \"<span class=\"a\">\\nx\\n\"\n"},
    {"HtmlType7WithTextIsParagraph", "<span>x", "Paragraph 1-1 \"<span>x\"\n"},
    {"HtmlType7CannotInterruptParagraph", "a\n<span>", "Paragraph 1-2 \"a\\n<span>\"\n"},
    {"HtmlType7CannotInterruptLazyParagraph", "> a\n<span>",
     "Blockquote 1-2\n  Paragraph 1-2 \"a\\n<span>\"\n"},
    {"HtmlType1", "<pre x>\n\nb</pre>\nc", "HTML 1-3 \"<pre x>\\n\\nb</pre>\\n\"\nParagraph 4-4 \"c\"\n"},
    {"HtmlH10IsTypeSeven", "<h10>\n\nx", "HTML 1-1 \"<h10>\\n\"\nParagraph 3-3 \"x\"\n"},
    // block quotes
    {"QuoteLazyContinuation", "> a\nb", "Blockquote 1-2\n  Paragraph 1-2 \"a\\nb\"\n"},
    {"QuoteEndsAtBlankLine", "> a\n\nb", "Blockquote 1-1\n  Paragraph 1-1 \"a\"\nParagraph 3-3 \"b\"\n"},
    {"QuoteNested", "> > a", "Blockquote 1-1\n  Blockquote 1-1\n    Paragraph 1-1 \"a\"\n"},
    {"QuoteTabAfterMarker", ">\t\tfoo", "Blockquote 1-1\n  Indented Code 1-1 \"  foo\\n\"\n"},
    {"QuoteOfReferenceOnly", "> [a]: /b", "Blockquote 1-1\n"},
    // lists
    {"ListTight", "- a\n- b", "List 1-2 tight\n  List Item 1-1\n    Paragraph 1-1 \"a\"\n"
                                 "  List Item 2-2\n    Paragraph 2-2 \"b\"\n"},
    {"ListLooseByBlankBetween", "- a\n\n- b", "List 1-3 loose\n  List Item 1-2\n    Paragraph 1-1 \"a\"\n"
                                             "  List Item 3-3\n    Paragraph 3-3 \"b\"\n"},
    {"ListBlankAfterLastStaysTight", "- a\n- b\n\nc",
     "List 1-3 tight\n  List Item 1-1\n    Paragraph 1-1 \"a\"\n  List Item 2-3\n    Paragraph 2-2 \"b\"\n"
     "Paragraph 4-4 \"c\"\n"},
    {"ListItemTwoParagraphsLoose", "- a\n\n  b",
     "List 1-3 loose\n  List Item 1-3\n    Paragraph 1-1 \"a\"\n    Paragraph 3-3 \"b\"\n"},
    {"ListItemOnlyBreakStaysTight", "- a\n- ***\n- b",
     "List 1-3 tight\n  List Item 1-1\n    Paragraph 1-1 \"a\"\n  List Item 2-2\n    Thematic Break 2-2\n"
     "  List Item 3-3\n    Paragraph 3-3 \"b\"\n"},
    {"ListItemOnlyEmptyHeadingStaysTight", "- a\n- #\n- b",
     "List 1-3 tight\n  List Item 1-1\n    Paragraph 1-1 \"a\"\n  List Item 2-2\n    ATX Heading 2-2 h1 \"\\n\"\n"
     "  List Item 3-3\n    Paragraph 3-3 \"b\"\n"},
    {"ListNestedLooseMakesOuterLoose", "- a\n  - b\n\n- c",
     "List 1-4 loose\n  List Item 1-3\n    Paragraph 1-1 \"a\"\n    List 2-3 tight\n      List Item 2-3\n"
     "        Paragraph 2-2 \"b\"\n  List Item 4-4\n    Paragraph 4-4 \"c\"\n"},
    {"ListOtherBulletStartsNewList", "- a\n* b",
     "List 1-1 tight\n  List Item 1-1\n    Paragraph 1-1 \"a\"\nList 2-2 tight\n  List Item 2-2\n"
     "    Paragraph 2-2 \"b\"\n"},
    {"ListOrderedStartNumber", "007. a", "List 1-1 tight\n  List Item 1-1\n    Paragraph 1-1 \"a\"\n"},
    {"ListTenDigitsIsText", "1234567890. a", "Paragraph 1-1 \"1234567890. a\"\n"},
    {"ListOrderedNotOneCannotInterrupt", "a\n2. b", "Paragraph 1-2 \"a\\n2. b\"\n"},
    {"ListEmptyItemCannotInterrupt", "a\n-", "Setext Heading 1-2 h2 \"a\\n\"\n"},
    {"ListEmptyItemAtMostOneBlankLine", "-\n\n  foo",
     "List 1-2 tight\n  List Item 1-1\nParagraph 3-3 \"foo\"\n"},
    {"ListEmptyItemThenContent", "-\n  foo", "List 1-2 tight\n  List Item 1-2\n    Paragraph 2-2 \"foo\"\n"},
    {"ListFiveSpacesIsCodeInItem", "-     code",
     "List 1-1 tight\n  List Item 1-1\n    Indented Code 1-1 \"code\\n\"\n"},
    {"ListBulletDot", "\xE2\x80\xA2 a", "List 1-1 tight\n  List Item 1-1\n    Paragraph 1-1 \"a\"\n"},
    {"ListMarkerThatIsBreak", "* * *", "Thematic Break 1-1\n"},
};

INSTANTIATE_TEST_SUITE_P(Markdown, BlockTree, ::testing::ValuesIn(kBlockCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Inline trees below a paragraph: emphasis nesting, links and breaks.
TEST(MarkdownBlocks, InlineTrees)
{
    const std::pair<const char*, const char*> cases[] = {
        {"***a***", "Paragraph 1-1 \"***a***\"\n  Emphasis\n    Strong\n      Text \"a\"\n"},
        {"*a **b** c*",
         "Paragraph 1-1 \"*a **b** c*\"\n  Emphasis\n    Text \"a \"\n    Strong\n      Text \"b\"\n"
         "    Text \" c\"\n"},
        {"a  \nb\nc", "Paragraph 1-3 \"a  \\nb\\nc\"\n  Text \"a\"\n  Break hard\n  Text \"b\"\n  Break\n"
                      "  Text \"c\"\n"},
        {"[*x*](/u) `c`", "Paragraph 1-1 \"[*x*](/u) `c`\"\n  Link \"*x*\"\n    Emphasis\n      Text \"x\"\n  Text \" \"\n"
                          "  CodeSpan \"c\"\n"},
        {"a &amp; b", "Paragraph 1-1 \"a &amp; b\"\n  Text \"a &amp; b\"\n"},
    };
    for (const auto& [md, dump] : cases) {
        MKParser parser;
        EXPECT_EQ(TreeDump(*parser.ParseSource(md)), dump) << md;
    }
}

TEST(MarkdownBlocks, NestingIsCappedAndDeeperMarkersAreText)
{
    const int depth = MKParser::kMaxContainerDepth;
    std::string md;
    for (int i = 0; i < depth + 5; ++i)
        md += "> ";
    md += "x";
    MKParser parser;
    auto doc = MKParserProbe::Blocks(md);
    int quotes = 0;
    const MKBlock* node = doc->FirstChild();
    while (node && node->Type == MKBlockTypes::BlockQuote) {
        ++quotes;
        node = node->FirstChild();
    }
    EXPECT_EQ(quotes, depth);
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->Type, MKBlockTypes::Paragraph);
    // The five markers past the cap stay in the paragraph's text.
    EXPECT_EQ(node->Characters.Values(), U"> > > > > x");
}

TEST(MarkdownBlocks, DeepInputsConvertWithoutRecursion)
{
    // Lists, quotes, brackets and emphasis nested far beyond any stack limit.
    std::string lists;
    for (int i = 0; i < 5000; ++i)
        lists += std::string(static_cast<std::size_t>(i % 60) * 2, ' ') + "- x\n";
    std::string brackets(200000, '[');
    std::string images;
    for (int i = 0; i < 50000; ++i)
        images += "![";
    images += "a";
    for (int i = 0; i < 50000; ++i)
        images += "](u)";
    std::string emphasis;
    for (int i = 0; i < 50000; ++i)
        emphasis += "*a **b ";
    for (const std::string* md : {&lists, &brackets, &images, &emphasis})
        EXPECT_NO_THROW(VuzerireVar::ToHTML(*md));
    EXPECT_EQ(VuzerireVar::ToHTML(brackets), "<p>" + brackets + "</p>\n");
    // Every list line is an item; nested images flatten into one alt text.
    const std::string listHtml = VuzerireVar::ToHTML(lists);
    std::size_t items = 0;
    for (std::size_t p = listHtml.find("<li>"); p != std::string::npos; p = listHtml.find("<li>", p + 1))
        ++items;
    EXPECT_EQ(items, 5000u);
    EXPECT_EQ(VuzerireVar::ToHTML(images), "<p><img src=\"u\" alt=\"a\" /></p>\n");
}

TEST(MarkdownBlocks, TextPoolCopiesFromItselfWhileItGrows)
{
    // A block's content is copied to the end of the pool when something
    // else was added after it; the copy must survive the pool moving.
    MKBuffer<char32_t> pool;
    pool.append(std::u32string_view(U"abc"));
    for (int round = 0; round < 12; ++round) {
        const std::size_t before = pool.size();
        pool.append(pool.data(), pool.size());   // soon more than the room left
        ASSERT_EQ(pool.size(), 2 * before);
        ASSERT_EQ(pool.view().substr(before), pool.view().substr(0, before));
    }
    EXPECT_EQ(pool.size(), 3u << 12);
    EXPECT_EQ(pool.view().substr(pool.size() - 3), U"abc");
}

TEST(MarkdownBlocks, AddLineToClosedBlockThrows)
{
    MKDocument doc;
    MKBlock* paragraph = doc.New<MKParagraphBlock>(&doc, 0);
    TextLine line;
    line.Number = 7;
    line.Value("abc");
    paragraph->AddLine(line, 1, 2);
    EXPECT_EQ(paragraph->Characters.Values(), U"bc\n");
    paragraph->IsOpen = false;
    try {
        paragraph->AddLine(line, 0, 0);
        FAIL() << "no exception";
    } catch (const MKException& e) {
        EXPECT_STREQ(e.what(), "Attempted to add line 7 to closed container Paragraph.");
        EXPECT_EQ(e.ErrorNumber, 0);
    }
    EXPECT_EQ(paragraph->Characters.Values(), U"bc\n");
}

TEST(MarkdownBlocks, AcceptRejectsNodesWithoutVisit)
{
    MKDocument doc;
    MKBlock* node = doc.New<MKBlock>(MKBlockTypes::ReferenceDefinition, &doc, 0);
    MKHTMLRenderer renderer;
    try {
        node->Accept(renderer);
        FAIL() << "no exception";
    } catch (const MKException& e) {
        EXPECT_STREQ(e.what(), "Unknown block type.");
    }
}

TEST(MarkdownBlocks, DisplayNames)
{
    const std::pair<int, const char*> names[] = {
        {0, "ATX Heading"}, {1, "Unknown block type"}, {2, "Blockquote"}, {4, "Document"},
        {6, "Fenced Code"}, {7, "HTML"}, {8, "Indented Code"}, {13, "List"}, {14, "List Item"},
        {15, "Paragraph"}, {16, "Reference Definition"}, {17, "Setext Heading"},
        {20, "Unknown block type"}, {21, "Thematic Break"}, {-1, "Unknown block type"},
        {22, "Unknown block type"}};
    for (const auto& [value, name] : names)
        EXPECT_EQ(VuzerireVar::ToString(static_cast<MKBlockTypes>(value)), name) << value;
}

TEST(MarkdownBlocks, ListDataCompare)
{
    MKListData dash, star, ordered1, ordered7, paren;
    dash.BulletCharacter = '-';
    star.BulletCharacter = '*';
    ordered1.ListType = ordered7.ListType = paren.ListType = MKListTypes::Ordered;
    ordered7.StartNumber = 7;
    paren.ListDelimiter = MKListDelimiters::Parenthesis;
    EXPECT_EQ(dash.Operator_Compare(dash), 0);
    EXPECT_EQ(dash.Operator_Compare(star), -1);
    EXPECT_EQ(ordered1.Operator_Compare(ordered7), 0);
    EXPECT_EQ(ordered1.Operator_Compare(paren), -1);
    EXPECT_EQ(dash.Operator_Compare(ordered1), -1);
}

} // namespace
