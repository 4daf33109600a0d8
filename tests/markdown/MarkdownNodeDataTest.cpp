// What the parsed tree tells callers besides the HTML: every node's place in
// the source, the markers of headings, fences, quotes and breaks, emphasis
// delimiters, code-span backticks, link kinds and reference definitions.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "markdown/MKInlineScanner.h"
#include "markdown/MKParser.h"
#include "ParserProbe.h"
#include "TreeDump.h"
#include "markdown/MKRenderer.h"
#include "markdown/MKText.h"
#include "markdown/VuzerireVar.h"

namespace {

// ---------------------------------------------------------------------------
// Positions: one document holding every kind of block and inline node.

const char* const kAllKinds =
    "# Head *em* ##\n"
    "> quote `code`\n"
    "> more\n"
    "lazy\n"
    "\n"
    "- item [link](/u \"t\")\n"
    "- ![img][ref] and [ref][]\n"
    "\n"
    "[ref]: /dest\n"
    "\n"
    "    indented\n"
    "\n"
    "```c\n"
    "fenced\n"
    "```\n"
    "<div>\n"
    "html\n"
    "</div>\n"
    "\n"
    "Setext **strong**\n"
    "---\n"
    "***\n"
    "Gr\xC3\xBC\xC3\x9F" "e <span> <http://a.b> &amp; \\* [ref]  \r\n"
    "hard\n";

// One expected node of kAllKinds, in pre-order: its depth below the document, its type, its
// 1-based line in the source, and the source text at its first character and, when atEnd is set,
// up to and including its last character.
struct PositionRow {
    int depth;
    MKBlockTypes type;
    int line;
    const char* atStart;   // the source from the node's first character on begins with this
    const char* atEnd;     // the source up to its last character ends with this; nullptr: none recorded
};

// Where a node's first character stands in the source: its Start, which
// code spans and raw HTML count in their container's characters.
int64_t sourceStart(const MKBlock& n)
{
    // Code spans and raw HTML count their places in their parent's characters, so Start() is not a
    // source index for them. The opening backtick and the parent's character at ParentLocalStart
    // each carry an AbsolutePosition, and that is a source index.
    if (n.Type == MKBlockTypes::CodeSpan)
        return static_cast<const MKCodeSpan&>(n).OpeningBacktickChar().AbsolutePosition();
    if (n.Type == MKBlockTypes::InlineHTML) {
        const auto& html = static_cast<const MKInlineHTML&>(n);
        return html.Parent()->Characters()[html.ParentLocalStart].AbsolutePosition();
    }
    return n.Start();
}

// Where its last character stands: a text run's last character, the
// EndPosition of a code span or raw HTML; -1 for other nodes.
int64_t sourceEnd(const MKBlock& n)
{
    // A text run's EndPosition counts in its container's characters (the last check of the
    // positions test shows this), so the source index is taken from its last character instead.
    // The run must not be empty.
    if (n.Type == MKBlockTypes::InlineText)
        return n.Characters()[n.Characters().LastIndex()].AbsolutePosition();
    return n.EndPosition();
}

// Parses kAllKinds once, walks its tree in pre-order without text blocks, and checks each node
// against the row of the same index: depth, type, line, and the source text at its start and end.
// Adding or dropping one node shifts every later row, so the size assertion fails before any row
// is compared.
TEST(MarkdownPositions, EveryNodeStartsLinesAndEndsWhereItsSourceIs)
{
    using T = MKBlockTypes;
    // Rows are in pre-order. A nullptr atEnd means the node's EndPosition must be -1. Soft breaks
    // start at the line feed they replace, so their atStart begins with "\n" followed by the next
    // line.
    const PositionRow rows[] = {
        {0, T::ATXHeading, 1, "# Head", nullptr},
        {1, T::InlineText, 1, "Head ", "Head "},
        {1, T::Emphasis, 1, "*em*", nullptr},
        {2, T::InlineText, 1, "em", "em"},
        {0, T::BlockQuote, 2, "> quote", nullptr},
        {1, T::Paragraph, 2, "quote", nullptr},
        {2, T::InlineText, 2, "quote ", "quote "},
        {2, T::CodeSpan, 2, "`code`", "`code`"},
        {2, T::SoftBreak, 2, "\n> more", nullptr},
        {2, T::InlineText, 3, "more", "more"},
        {2, T::SoftBreak, 3, "\nlazy", nullptr},
        {2, T::InlineText, 4, "lazy", "lazy"},
        {0, T::List, 6, "item", nullptr},   // after the first item's marker
        {1, T::ListItem, 6, "- item", nullptr},
        {2, T::Paragraph, 6, "item [", nullptr},
        {3, T::InlineText, 6, "item ", "item "},
        {3, T::InlineLink, 6, "[link](/u", nullptr},
        {4, T::InlineText, 6, "link", "link"},
        {1, T::ListItem, 7, "- ![img]", nullptr},
        {2, T::Paragraph, 7, "![img]", nullptr},
        {3, T::InlineImage, 7, "![img][ref]", nullptr},
        {4, T::InlineText, 7, "img", "img"},
        {3, T::InlineText, 7, " and ", " and "},
        {3, T::InlineLink, 7, "[ref][]", nullptr},
        {4, T::InlineText, 7, "ref", "ref"},
        {0, T::IndentedCode, 11, "indented", nullptr},
        {0, T::FencedCode, 13, "```c", nullptr},
        {0, T::HTMLBlock, 16, "<div>", nullptr},
        {0, T::SetextHeading, 20, "Setext", nullptr},
        {1, T::InlineText, 20, "Setext ", "Setext "},
        {1, T::StrongEmphasis, 20, "**strong**", nullptr},
        {2, T::InlineText, 20, "strong", "strong"},
        {0, T::ThematicBreak, 22, "***", nullptr},
        {0, T::Paragraph, 23, "Gr\xC3\xBC", nullptr},
        {1, T::InlineText, 23, "Gr\xC3\xBC\xC3\x9F" "e ", "Gr\xC3\xBC\xC3\x9F" "e "},
        {1, T::InlineHTML, 23, "<span>", "<span>"},
        {1, T::InlineText, 23, " <http", " "},
        {1, T::InlineHTML, 23, "<http://a.b>", "<http://a.b>"},
        {1, T::InlineText, 23, " &amp; \\* [", " &amp; \\* "},
        {1, T::InlineLink, 23, "[ref]", nullptr},
        {2, T::InlineText, 23, "ref", "ref"},
        {1, T::SoftBreak, 23, "\nhard", nullptr},
        {1, T::InlineText, 24, "hard", "hard"},
    };

    MKParser parser;
    const auto doc = parser.ParseSource(kAllKinds);
    // The source as the positions count it: code points, CR LF folded to LF.
    std::u32string source = StringKit::CharacterArray(kAllKinds);
    // Only the first CR is removed, and find must succeed: kAllKinds holds exactly one "\r", and
    // erasing at npos would throw std::out_of_range. Positions count CR LF as one character, so
    // the copy has to lose it to line up with them.
    source.erase(source.find(U'\r'), 1);

    std::vector<int> depths;
    const std::vector<MKBlock*> nodes = preOrder(*doc, &depths);
    std::vector<std::pair<const MKBlock*, int>> shown;   // text blocks are their code or HTML block's lines
    // depths[i] belongs to nodes[i], as preOrder fills both in the same order.
    for (std::size_t i = 0; i < nodes.size(); ++i)
        if (nodes[i]->Type != T::TextBlock)
            shown.emplace_back(nodes[i], depths[i]);
    // Stops before the loop, so a missing or extra node is reported once rather than as a mismatch
    // on every later row.
    ASSERT_EQ(shown.size(), std::size(rows));
    for (std::size_t i = 0; i < shown.size(); ++i) {
        const MKBlock& n = *shown[i].first;
        const PositionRow& row = rows[i];
        SCOPED_TRACE("row " + std::to_string(i) + " (" + row.atStart + ")");
        EXPECT_EQ(shown[i].second, row.depth);
        EXPECT_EQ(n.Type, row.type);
        EXPECT_EQ(n.LineNumber(), row.line);
        // start indexes code points. begins.size() counts the code points of the row text, so rows
        // holding multi-byte UTF-8 compare over the right length once utf8 turns the slice back
        // into bytes.
        const int64_t start = sourceStart(n);
        ASSERT_GE(start, 0);
        const std::u32string begins = StringKit::CharacterArray(row.atStart);
        EXPECT_EQ(utf8(source.substr(static_cast<std::size_t>(start), begins.size())), row.atStart);
        if (row.atEnd) {
            const std::u32string ends = StringKit::CharacterArray(row.atEnd);
            const int64_t end = sourceEnd(n);
            // Keeps end + 1 - ends.size() from going negative before the cast to size_t. For the
            // row "em", end is the index of "m", and end + 1 - 2 is the index of "e".
            ASSERT_GE(end + 1, static_cast<int64_t>(ends.size()));
            EXPECT_EQ(utf8(source.substr(static_cast<std::size_t>(end) + 1 - ends.size(), ends.size())), row.atEnd);
        } else {
            EXPECT_EQ(n.EndPosition(), -1);
        }
    }
    // Blocks know the line on which they end.
    EXPECT_EQ(find(*doc, T::BlockQuote)->EndLineNumber(), 4);
    EXPECT_EQ(find(*doc, T::FencedCode)->EndLineNumber(), 15);
    EXPECT_EQ(find(*doc, T::SetextHeading)->EndLineNumber(), 21);
    // A text run's EndPosition counts in its container's characters.
    const MKBlock* more = find(*doc, T::InlineText, 3);
    // Parent() is the quote's paragraph, whose Start is the "q" of "quote". Subtracting it turns
    // the run's EndPosition into an index within that paragraph's characters.
    EXPECT_EQ(more->EndPosition() - more->Parent()->Start(), 16);   // "quote `code`\nmore": its "e" at index 16
}

// ---------------------------------------------------------------------------
// Node data of blocks.

// A heading's text as the inline parser reads it: its characters without
// the whitespace at their ends.
std::string headingText(const MKBlock& h)
{
    // Trims only spaces, tabs and line feeds, and only at the two ends, so inner text such as the
    // hashes in "a ### b" stays.
    std::u32string_view s = h.Characters().Values();
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\n'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\n'))
        s.remove_suffix(1);
    return utf8(s);
}

// Each line is parsed after "x\n\n", so the heading's line starts at absolute 3 and every absolute
// start is its local start plus 3. The opening length counts the hashes and the whitespace after
// them: "#   foo   " gives 1 + 3 = 4, and "  ## foo ##" gives 3 at local 2, absolute 5.
TEST(MarkdownNodeData, AtxHeadingSequences)
{
    struct Case {
        const char* line;
        int level, openingLocal, openingLength, closingLocal, closingCount;
        const char* text;
    };
    // "# foo ##" has its closing run at local 6 with 2 hashes. "# foo#" and "### a ### b" have
    // none: in the first the hash is not preceded by a space, and in the second the hashes are
    // followed by text. In "# #" the lone second hash closes and the text is empty. A bare "#" has
    // an opening of length 1.
    const Case cases[] = {
        {"# foo", 1, 0, 2, -1, 0, "foo"},
        {"# foo ##", 1, 0, 2, 6, 2, "foo"},
        {"  ## foo ##", 2, 2, 3, 9, 2, "foo"},
        {"#\tfoo", 1, 0, 2, -1, 0, "foo"},
        {"#   foo   ", 1, 0, 4, -1, 0, "foo"},
        {"# #", 1, 0, 2, 2, 1, ""},
        {"#", 1, 0, 1, -1, 0, ""},
        {"# foo#", 1, 0, 2, -1, 0, "foo#"},
        {"### a ### b", 3, 0, 4, -1, 0, "a ### b"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        MKParser parser;
        const auto doc = MKParserProbe::Blocks(std::string("x\n\n") + c.line);   // the heading's line starts at 3
        const auto* h = static_cast<const MKATXHeadingBlock*>(find(*doc, MKBlockTypes::ATXHeading));
        ASSERT_TRUE(h);
        EXPECT_EQ(h->Level, c.level);
        EXPECT_EQ(headingText(*h), c.text);
        EXPECT_EQ(h->OpeningSequenceLocalStart, c.openingLocal);
        EXPECT_EQ(h->OpeningSequenceAbsoluteStart, 3 + c.openingLocal);
        // Start is the first hash, not the line start, so indentation before the hashes is outside
        // the node.
        EXPECT_EQ(h->Start(), h->OpeningSequenceAbsoluteStart);
        EXPECT_EQ(h->OpeningSequenceLength, c.openingLength);
        EXPECT_EQ(h->HasClosingSequence(), c.closingCount > 0);
        EXPECT_EQ(h->ClosingSequenceCount, c.closingCount);
        EXPECT_EQ(h->ClosingSequenceLocalStart, c.closingLocal);
        EXPECT_EQ(h->ClosingSequenceAbsoluteStart, c.closingLocal < 0 ? -1 : 3 + c.closingLocal);
        // Its characters end with one line ending.
        ASSERT_FALSE(h->Characters().IsEmpty());
        // The last character is the line ending even though the source line has none of its own.
        EXPECT_EQ(h->Characters().Values().back(), U'\n');
    }
}

TEST(MarkdownNodeData, ThematicBreakAndSetextUnderline)
{
    MKParser parser;
    // In "  - - -  ", LocalStart 2 is the first "-". Length 7 counts "- - -  " from there to the
    // line's end, while Start 0 is the cursor before the two spaces of indentation.
    auto doc = MKParserProbe::Blocks("  - - -  ");
    const auto* rule = static_cast<const MKThematicBreak*>(find(*doc, MKBlockTypes::ThematicBreak));
    ASSERT_TRUE(rule);
    EXPECT_EQ(rule->LocalStart, 2);
    EXPECT_EQ(rule->Start(), 0);   // the cursor before the indentation
    EXPECT_EQ(rule->Length, 7);

    // The underline's start is the cursor before its indentation; its
    // local start the first "=".
    doc = MKParserProbe::Blocks("Foo\n  ===  ");
    const auto* h = static_cast<const MKSetextHeadingBlock*>(find(*doc, MKBlockTypes::SetextHeading));
    ASSERT_TRUE(h);
    EXPECT_EQ(h->Level, 1);
    // "Foo\n  ===  ": the underline's line starts at 4, and its first "=" is 2 characters into
    // that line. UnderlineLength 7 is the whole line "  ===  ", indentation included.
    EXPECT_EQ(h->UnderlineStart, 4);
    EXPECT_EQ(h->UnderlineLineNumber, 2);
    EXPECT_EQ(h->UnderlineLocalStart, 2);
    EXPECT_EQ(h->UnderlineLength, 7);

    doc = MKParserProbe::Blocks("> Foo\n> ---");
    h = static_cast<const MKSetextHeadingBlock*>(find(*doc, MKBlockTypes::SetextHeading));
    ASSERT_TRUE(h);
    EXPECT_EQ(h->Level, 2);
    EXPECT_EQ(h->UnderlineStart, 8);
    EXPECT_EQ(h->UnderlineLineNumber, 2);
    EXPECT_EQ(h->UnderlineLocalStart, 2);
    EXPECT_EQ(h->UnderlineLength, 3);
}

TEST(MarkdownNodeData, FencedCodeFencesAndInfoString)
{
    MKParser parser;
    auto doc = MKParserProbe::Blocks("x\n\n  ```` c++ &amp;x  \ncode\n   `````\nafter");
    const auto* code = static_cast<const MKFencedCodeBlock*>(find(*doc, MKBlockTypes::FencedCode));
    ASSERT_TRUE(code);
    EXPECT_EQ(code->FenceChar, U'`');
    EXPECT_EQ(code->FenceLength, 4);
    EXPECT_EQ(code->FenceOffset, 2);
    EXPECT_EQ(code->OpeningFenceLocalStart, 2);
    EXPECT_EQ(code->Start(), 3);   // the start of the container's content on the fence's line
    EXPECT_EQ(utf8(code->InfoString), " c++ &amp;x  ");   // as written
    EXPECT_TRUE(code->HasInfoString());
    EXPECT_EQ(code->InfoStringLength, 13);
    EXPECT_EQ(code->InfoStringStart, 9);
    EXPECT_EQ(code->InfoStringLocalStart, 6);
    EXPECT_TRUE(code->ShouldClose);
    EXPECT_EQ(code->ClosingFenceStart, 31);
    EXPECT_EQ(code->ClosingFenceLocalStart, 3);
    EXPECT_EQ(code->ClosingFenceLineNumber, 5);
    EXPECT_EQ(utf8(NodeText(*code)), "code\n");
    // The class takes only the info string's first word, so neither the spaces nor "&amp;x" reach
    // the HTML.
    EXPECT_EQ(VuzerireVar::ToHTML("```` c++ &amp;x  \ncode\n````"),
              "<pre><code class=\"language-c++\">code\n</code></pre>\n");

    // No info string; no closing fence before the end.
    doc = MKParserProbe::Blocks("~~~\na");
    code = static_cast<const MKFencedCodeBlock*>(find(*doc, MKBlockTypes::FencedCode));
    ASSERT_TRUE(code);
    EXPECT_FALSE(code->HasInfoString());
    EXPECT_EQ(code->InfoStringStart, 3);   // just after the fence
    EXPECT_EQ(code->InfoStringLocalStart, 3);
    EXPECT_FALSE(code->ShouldClose);
    EXPECT_EQ(code->ClosingFenceLineNumber, -1);
    EXPECT_EQ(code->FenceChar, U'~');
}

TEST(MarkdownNodeData, BlockQuoteMarkers)
{
    MKParser parser;
    const auto doc = MKParserProbe::Blocks("x\n\n> a\n>b\nlazy\n  > c\n");
    const auto* quote = static_cast<const MKBlockQuote*>(find(*doc, MKBlockTypes::BlockQuote));
    ASSERT_TRUE(quote);
    EXPECT_EQ(quote->AbsoluteOpenerStart, 3);
    EXPECT_EQ(quote->LocalOpenerStart, 0);
    const std::vector<MKCharacter> markers = quote->OpeningDelimiters();
    ASSERT_EQ(markers.size(), 3u);   // the lazy line has none
    expectPosition(markers[0], 3, 0, 3, "line 3");
    expectPosition(markers[1], 4, 0, 7, "line 4");
    expectPosition(markers[2], 6, 2, 17, "line 6");
}

TEST(MarkdownNodeData, PositionsInBlocksOfManyLines)
{
    // A block quote of 600 lines "> *a*", each six characters with its line
    // feed: the markers and the emphasis of every line keep their lines.
    constexpr int kLines = 600;
    std::string source;
    for (int i = 0; i < kLines; ++i)
        source += "> *a*\n";
    MKParser parser;
    const auto doc = parser.ParseSource(source);
    const auto* quote = static_cast<const MKBlockQuote*>(find(*doc, MKBlockTypes::BlockQuote));
    ASSERT_TRUE(quote);
    const std::vector<MKCharacter> markers = quote->OpeningDelimiters();
    ASSERT_EQ(markers.size(), std::size_t(kLines));
    std::vector<const MKAbstractEmphasis*> emphasis;
    for (const MKBlock* n : preOrder(*doc))
        if (n->Type == MKBlockTypes::Emphasis)
            emphasis.push_back(static_cast<const MKAbstractEmphasis*>(n));
    ASSERT_EQ(emphasis.size(), std::size_t(kLines));
    for (int i = 0; i < kLines; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(markers[i].Value, U'>');
        expectPosition(markers[i], i + 1, 0, 6 * i, "marker");
        EXPECT_EQ(emphasis[i]->OpeningDelimiterLineNumber(), i + 1);
        EXPECT_EQ(emphasis[i]->OpeningDelimiterAbsoluteStart, 6 * i + 2);
        EXPECT_EQ(emphasis[i]->ClosingDelimiterLineNumber(), i + 1);
        EXPECT_EQ(emphasis[i]->ClosingDelimiterLocalStart(), 4);
        EXPECT_EQ(emphasis[i]->ClosingDelimiterAbsoluteStart, 6 * i + 4);
    }
}

// ---------------------------------------------------------------------------
// Node data of inlines.

TEST(MarkdownNodeData, EmphasisDelimiters)
{
    struct Expected {
        MKBlockTypes type;
        char32_t delimiter;
        int length, openingLocal, closingLocal;
    };
    struct Case {
        const char* line;
        std::vector<Expected> emphasis;   // in document order
    };
    using T = MKBlockTypes;
    // Every case follows "line one\n", 9 characters, so absolute starts are 9 plus the local
    // start. The cases show DelimiterLength as the opening run's length when the match is made. In
    // "***a***" the strong matches first with 3 and the emphasis takes the remaining 1. In "**a*"
    // the emphasis matches the two-star run, gets 2, and opens at its inner star, local 1.
    const Case cases[] = {
        {"*a*", {{T::Emphasis, '*', 1, 0, 2}}},
        {"__a__", {{T::StrongEmphasis, '_', 2, 0, 3}}},
        // strong first takes the inner two, then emphasis the outer one
        {"***a***", {{T::Emphasis, '*', 1, 0, 6}, {T::StrongEmphasis, '*', 3, 1, 4}}},
        {"*a **b** c*", {{T::Emphasis, '*', 1, 0, 10}, {T::StrongEmphasis, '*', 2, 3, 6}}},
        {"**a*", {{T::Emphasis, '*', 2, 1, 3}}},
        {"x [*a* __b__](/u)", {{T::Emphasis, '*', 1, 3, 5}, {T::StrongEmphasis, '_', 2, 7, 10}}},   // inside a link
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        MKParser parser;
        const auto doc = parser.ParseSource(std::string("line one\n") + c.line);   // line 2 starts at 9
        std::vector<const MKAbstractEmphasis*> found;
        for (const MKBlock* n : preOrder(*doc))
            if (n->Type == T::Emphasis || n->Type == T::StrongEmphasis)
                found.push_back(static_cast<const MKAbstractEmphasis*>(n));
        ASSERT_EQ(found.size(), c.emphasis.size());
        for (std::size_t i = 0; i < found.size(); ++i) {
            const Expected& e = c.emphasis[i];
            const MKAbstractEmphasis& x = *found[i];
            EXPECT_EQ(x.Type, e.type);
            EXPECT_EQ(x.Delimiter(), e.delimiter);
            EXPECT_EQ(x.DelimiterLength(), e.length);
            EXPECT_EQ(x.OpeningDelimiterLineNumber(), 2);
            EXPECT_EQ(x.OpeningDelimiterLocalStart(), e.openingLocal);
            EXPECT_EQ(x.OpeningDelimiterAbsoluteStart, 9 + e.openingLocal);
            EXPECT_EQ(x.ClosingDelimiterLineNumber(), 2);
            EXPECT_EQ(x.ClosingDelimiterLocalStart(), e.closingLocal);
            EXPECT_EQ(x.ClosingDelimiterAbsoluteStart, 9 + e.closingLocal);
            EXPECT_EQ(x.LineNumber(), 2);
        }
    }
}

// The three texts are one paragraph, one indented code line and one paragraph of stars. The
// closing "*" takes one star of the 300-star run, its last. The 299 before it stay a text node.
TEST(MarkdownNodeData, LongTextsKeepTheirLengthsAndPlaces)
{
    // Runs, lines and delimiter runs longer than the small fields that
    // hold the usual ones.
    const std::string run(70000, 'a'), code(9000, 'c'), stars(300, '*');
    MKParser parser;
    const auto doc = parser.ParseSource(run + "\n\n    " + code + "\n\n" + stars + "b*");
    const auto* text = static_cast<const MKInlineText*>(find(*doc, MKBlockTypes::InlineText));
    ASSERT_TRUE(text);
    // The first paragraph is a single text run of 70000 characters. Since the document starts at
    // 0, its last character is at 69999.
    EXPECT_EQ(text->Characters().Count(), 70000);
    EXPECT_EQ(text->EndPosition(), 69999);
    const auto* line = static_cast<const MKTextBlock*>(find(*doc, MKBlockTypes::TextBlock));
    ASSERT_TRUE(line);
    EXPECT_EQ(line->Contents().size(), 9000u);
    // The code line starts at 70006 = 70000 + 2 line feeds + 4 spaces of indentation, and its
    // Contents leave the indentation out, hence 9000.
    EXPECT_EQ(line->Start(), 70006);
    // The run of 300 stars gives one to the emphasis and keeps 299, its
    // EndPosition still that of its last star.
    const int64_t stars_start = 70000 + 2 + 4 + 9000 + 2;
    const MKBlock* paragraph = doc->LastChild();
    const auto* left = static_cast<const MKInlineText*>(paragraph->FirstChild());
    ASSERT_EQ(left->Type, MKBlockTypes::InlineText);
    EXPECT_EQ(left->Characters().Count(), 299);
    EXPECT_EQ(left->Start(), stars_start);
    EXPECT_EQ(left->EndPosition(), stars_start + 299);
    const auto* emphasis = static_cast<const MKAbstractEmphasis*>(left->NextSibling());
    ASSERT_EQ(emphasis->Type, MKBlockTypes::Emphasis);
    EXPECT_EQ(emphasis->DelimiterLength(), 300);
    EXPECT_EQ(emphasis->Start(), stars_start);   // where the opening run begins
    // The emphasis opens at the run's last star, stars_start + 299, while its Start stays where
    // the run began.
    EXPECT_EQ(emphasis->OpeningDelimiterAbsoluteStart, stars_start + 299);
    const std::string html = VuzerireVar::ToHTML(run + "\n\n    " + code + "\n\n" + stars + "b*");
    // The HTML shows the same split: 299 literal stars, then the emphasis around "b".
    EXPECT_EQ(html, "<p>" + run + "</p>\n<pre><code>" + code + "\n</code></pre>\n<p>" + std::string(299, '*') + "<em>b</em></p>\n");
}

TEST(MarkdownNodeData, CodeSpanBackticks)
{
    MKParser parser;
    const auto doc = parser.ParseSource("a ``b\nc`` d");
    const auto* code = static_cast<const MKCodeSpan*>(find(*doc, MKBlockTypes::CodeSpan));
    ASSERT_TRUE(code);
    EXPECT_EQ(code->BacktickStringLength, 2);
    expectPosition(code->OpeningBacktickChar(), 1, 2, 2, "opening");
    expectPosition(code->FirstClosingBacktickChar(), 2, 1, 7, "closing");
    EXPECT_EQ(code->LocalStart, 2);
    EXPECT_EQ(code->ParentClosingBacktickStringStart, 7);
    EXPECT_EQ(code->Start(), 2);
    EXPECT_EQ(code->EndPosition(), 8);
    EXPECT_EQ(utf8(NodeText(*code)), "b c");
}

// Images and links both expose MKLinkParts, and the cast follows Type. Every type other than
// InlineImage is cast as a link.
const MKLinkParts& partsOf(const MKBlock& link)
{
    if (link.Type == MKBlockTypes::InlineImage)
        return static_cast<const MKInlineImage&>(link);
    return static_cast<const MKInlineLink&>(link);
}

TEST(MarkdownNodeData, LinkKindsLabelsAndBrackets)
{
    MKParser parser;
    const auto doc = parser.ParseSource(
        "[in](/u 't') [full][Ref] [Ref][] [ref] ![pic](<>)\n"
        "\n"
        "[ref]: /d \"T\"\n");
    struct Expected {
        MKBlockTypes type;
        MKLinkTypes kind;
        const char* label;
        int opener, closer;          // local positions on line 1
        int fullOpener, fullCloser;  // -1: no full reference
        const char* destination;
        bool hasDestination;
        const char* title;
    };
    using T = MKBlockTypes;
    using L = MKLinkTypes;
    // The image "<>" still has a Destination record, with an empty value, but HasDestination is
    // false; it has no title.
    const Expected expected[] = {
        {T::InlineLink, L::Inline, "in", 0, 3, -1, -1, "/u", true, "t"},
        {T::InlineLink, L::FullReference, "full", 13, 18, 19, 23, "/d", true, "T"},
        {T::InlineLink, L::CollapsedReference, "Ref", 25, 29, -1, -1, "/d", true, "T"},
        {T::InlineLink, L::ShortcutReference, "ref", 33, 37, -1, -1, "/d", true, "T"},
        {T::InlineImage, L::Inline, "pic", 39, 44, -1, -1, "", false, nullptr},
    };
    std::vector<const MKBlock*> links;
    for (const MKBlock* n : preOrder(*doc))
        if (n->Type == T::InlineLink || n->Type == T::InlineImage)
            links.push_back(n);
    ASSERT_EQ(links.size(), std::size(expected));
    for (std::size_t i = 0; i < links.size(); ++i) {
        const Expected& e = expected[i];
        const MKBlock& link = *links[i];
        const MKLinkParts& x = partsOf(link);
        SCOPED_TRACE(e.label);
        EXPECT_EQ(link.Type, e.type);
        EXPECT_EQ(x.LinkType, e.kind);
        EXPECT_EQ(utf8(x.Label.Characters.Values()), e.label);
        // A link's own characters are its label text.
        EXPECT_EQ(utf8(link.Characters().Values()), e.label);
        expectPosition(x.OpenerCharacter, 1, e.opener, e.opener, "opener");
        expectPosition(x.CloserCharacter, 1, e.closer, e.closer, "closer");
        EXPECT_EQ(link.Start(), e.opener);
        if (e.fullOpener >= 0) {
            expectPosition(x.FullReferenceDestinationOpener, 1, e.fullOpener, e.fullOpener, "label opener");
            expectPosition(x.FullReferenceDestinationCloser, 1, e.fullCloser, e.fullCloser, "label closer");
            // FullReferenceLabelLength is the distance between the second pair's brackets, 23 - 19
            // = 4 for "[Ref]".
            EXPECT_EQ(x.FullReferenceLabelLength, e.fullCloser - e.fullOpener);
        } else {
            // Without a full reference the opener character is unset, its Line null.
            EXPECT_EQ(x.FullReferenceDestinationOpener.Line, nullptr);
            EXPECT_EQ(x.FullReferenceLabelLength, 0);
        }
        ASSERT_TRUE(x.Destination);
        EXPECT_EQ(utf8(x.Destination->Value), e.destination);
        EXPECT_EQ(x.HasDestination(), e.hasDestination);
        EXPECT_EQ(x.HasTitle(), e.title != nullptr);
        if (e.title)
            EXPECT_EQ(utf8(x.Title->Value), e.title);
    }
}

TEST(MarkdownNodeData, InlineLinkDestinationAndTitlePositions)
{
    MKParser parser;
    const auto doc = parser.ParseSource(
        "line one\n"               // line 1 starts at 0
        "[a](<b c> \"ti\n"          // 9
        "tle\") ![i](/d 'x')\n"     // 23
        "[e](\n"                    // 42
        "/f\n"                      // 47
        "(g))\n"                    // 50
        "[h]()\n"                   // 55
        "[k](<>) [r]\n"             // 61
        "\n"                        // 73
        "[r]: /u\n"                 // 74
        "  'q'\n");                 // 82
    struct Block {
        int absolute, local, length, line;
    };
    struct Expected {
        MKBlockTypes type;
        int startLine, startLocal;               // the "(" of the tail (a reference: its definition's destination)
        int endLine, endLocal;                   // the ")" that closes it (-1: unset)
        int firstLine, firstLocal;               // the destination's own first character
        int openingLine, openingLocal;           // -1: no title
        int closingLine, closingLocal;
        // One block per source line of the title's value, giving its absolute start, local start,
        // length and line.
        std::vector<Block> blocks;
    };
    using T = MKBlockTypes;
    const int lineStart[] = {0, 0, 9, 23, 42, 47, 50, 55, 61, 73, 74, 82};
    const Expected expected[] = {
        {T::InlineLink, 2, 3, 3, 4, 2, 5, 2, 10, 3, 3, {{20, 11, 2, 2}, {23, 0, 3, 3}}},
        {T::InlineImage, 3, 10, 3, 17, 3, 11, 3, 14, 3, 16, {{38, 15, 1, 3}}},
        {T::InlineLink, 4, 3, 6, 3, 5, 0, 6, 0, 6, 2, {{51, 1, 1, 6}}},
        {T::InlineLink, 7, 3, 7, 4, 7, 4, -1, -1, -1, -1, {}},   // "()": the ")" is the first character
        {T::InlineLink, 8, 3, 8, 6, 8, 4, -1, -1, -1, -1, {}},   // "<>": the "<"
        {T::InlineLink, 10, 5, -1, -1, 10, 5, 11, 2, 11, 4, {{85, 3, 1, 11}}},   // a reference link
    };
    std::vector<const MKBlock*> links;
    for (const MKBlock* n : preOrder(*doc))
        if (n->Type == T::InlineLink || n->Type == T::InlineImage)
            links.push_back(n);
    ASSERT_EQ(links.size(), std::size(expected));
    // A negative line means the character must be unset (Line null). Otherwise the absolute
    // position is the line's start plus the local start.
    auto expectAt = [&](const MKCharacter& p, int line, int local, const char* what) {
        if (line < 0) {
            EXPECT_EQ(p.Line, nullptr) << what;
            return;
        }
        expectPosition(p, line, local, lineStart[line] + local, what);
    };
    for (std::size_t i = 0; i < links.size(); ++i) {
        SCOPED_TRACE("link " + std::to_string(i));
        const Expected& e = expected[i];
        const MKLinkParts& x = partsOf(*links[i]);
        EXPECT_EQ(links[i]->Type, e.type);
        ASSERT_TRUE(x.Destination);
        // A link without a title has no title record.
        EXPECT_EQ(x.Title != nullptr, e.openingLine >= 0);
        const MKLinkTitle noTitle;
        // Without a record a default MKLinkTitle is checked instead, so these expectations need
        // its delimiters unset and its value blocks empty.
        const MKLinkTitle& title = x.Title ? *x.Title : noTitle;
        EXPECT_EQ(x.HasTitle(), e.openingLine >= 0);
        expectAt(x.Destination->StartCharacter, e.startLine, e.startLocal, "destination start");
        expectAt(x.Destination->EndCharacter, e.endLine, e.endLocal, "destination end");
        expectAt(x.Destination->FirstCharacter(), e.firstLine, e.firstLocal, "first character");
        expectAt(title.OpeningDelimiter, e.openingLine, e.openingLocal, "title opener");
        expectAt(title.ClosingDelimiter, e.closingLine, e.closingLocal, "title closer");
        const std::span<const MKLinkTitleBlock> blocks = title.ValueBlocks;
        ASSERT_EQ(blocks.size(), e.blocks.size());
        for (std::size_t k = 0; k < blocks.size(); ++k) {
            EXPECT_EQ(blocks[k].AbsoluteStart, e.blocks[k].absolute);
            EXPECT_EQ(blocks[k].LocalStart, e.blocks[k].local);
            EXPECT_EQ(blocks[k].Length, e.blocks[k].length);
            EXPECT_EQ(blocks[k].LineNumber, e.blocks[k].line);
        }
    }
    EXPECT_EQ(utf8(partsOf(*links[0]).Title->Value), "ti\ntle");
    // An inline title's Length counts "ti\ntle" without the quotes.
    EXPECT_EQ(partsOf(*links[0]).Title->Length, 6);   // between the quotes, the line ending counted
    EXPECT_EQ(utf8(partsOf(*links[2]).Destination->Value), "/f");
    // Destination lengths as written: "<b c>" with its brackets, "/d", "/f",
    // none for "()" and "<>", the definition's "/u".
    const int lengths[] = {5, 2, 2, 0, 0, 2};
    for (std::size_t i = 0; i < links.size(); ++i)
        EXPECT_EQ(partsOf(*links[i]).Destination->Length, lengths[i]) << "link " << i;
    // The definition's title 'q' sits on its continuation line.
    EXPECT_EQ(utf8(partsOf(*links[5]).Title->Value), "q");
    // The definition's label: "[", the character after it, "]".
    const MKLinkReferenceDefinition& ref = doc->References.Value("r");
    expectPosition(ref.LinkLabelOpener, 10, 0, 74, "label opener");
    expectPosition(ref.LinkLabelStartChar, 10, 1, 75, "label start");
    expectPosition(ref.LinkLabelCloser, 10, 2, 76, "label closer");
}

TEST(MarkdownNodeData, InlineLinkWithoutTitleHasNoTitleRecord)
{
    // Only a title of at least one character makes a title record; every
    // reader takes a missing one for no title.
    MKParser parser;
    // The empty titles "" and '' make no record and no title attribute, while "(t)" makes a record
    // with one value block.
    const auto doc = parser.ParseSource("[a](/u) [b](/v \"\") ![c](/w '') [d](/x (t))");
    std::vector<const MKBlock*> links;
    for (const MKBlock* n : preOrder(*doc))
        if (n->Type == MKBlockTypes::InlineLink || n->Type == MKBlockTypes::InlineImage)
            links.push_back(n);
    ASSERT_EQ(links.size(), 4u);
    for (std::size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE("link " + std::to_string(i));
        EXPECT_EQ(partsOf(*links[i]).Title, nullptr);
        EXPECT_FALSE(partsOf(*links[i]).HasTitle());
        EXPECT_TRUE(partsOf(*links[i]).HasDestination());
    }
    ASSERT_TRUE(partsOf(*links[3]).Title);
    EXPECT_TRUE(partsOf(*links[3]).HasTitle());
    EXPECT_EQ(utf8(partsOf(*links[3]).Title->Value), "t");
    EXPECT_EQ(partsOf(*links[3]).Title->ValueBlocks.size(), 1u);
    EXPECT_EQ(MKHTMLRenderer().VisitDocument(*doc).StringValue(),
              "<p><a href=\"/u\">a</a> <a href=\"/v\">b</a> <img src=\"/w\" alt=\"c\" /> "
              "<a href=\"/x\" title=\"t\">d</a></p>\n");
}

TEST(MarkdownNodeData, ReferenceLinksShareTheirDefinitionsRecords)
{
    // Every link that uses a definition reads the definition's own
    // destination and title, also when the definition comes after the use.
    std::string markdown;
    for (int i = 0; i < 200; ++i)
        markdown += "[Two] and ![two][] and [x][two]\n\n";
    const int definition = static_cast<int>(markdown.size());   // line 401
    markdown += "[two]: <d e> \"first\nsecond\"\n";
    MKParser parser;
    const std::unique_ptr<MKDocument> doc = parser.ParseSource(markdown);
    const MKLinkReferenceDefinition& ref = doc->References.Value("two");
    int links = 0;
    for (const MKBlock* n : preOrder(*doc)) {
        if (n->Type != MKBlockTypes::InlineLink && n->Type != MKBlockTypes::InlineImage)
            continue;
        ++links;
        const MKLinkParts& x = partsOf(*n);
        // The links hold the definition's own destination and title records, compared as pointers,
        // not equal copies.
        EXPECT_EQ(x.Destination, ref.LinkDestination);
        EXPECT_EQ(x.Title, ref.LinkTitle);
        EXPECT_TRUE(x.HasDestination());
        EXPECT_TRUE(x.HasTitle());
        EXPECT_EQ(utf8(x.Destination->Value), "d e");
        EXPECT_EQ(utf8(x.Title->Value), "first\nsecond");
        EXPECT_EQ(x.Title->ValueBlocks.size(), 2u);
        // In "[two]: <d e>", "<" is at local 7 and "d" at 8.
        expectPosition(x.Destination->FirstCharacter(), 401, 8, definition + 8, "first character");
    }
    EXPECT_EQ(links, 600);
    expectPosition(ref.LinkDestination->StartCharacter, 401, 7, definition + 7, "definition's destination");
    // 12 characters of "first\nsecond" plus the two quotes give 14. Two value blocks, one per
    // line.
    EXPECT_EQ(ref.LinkTitle->Length, 14);   // the delimiters counted
}

TEST(MarkdownParser, OpenersThatMakeNoLinkLeaveNoNodesBehind)
{
    // A link opener is kept apart only while it may become a link: a long
    // run of them takes no node (nor anything else of a node's size) each,
    // and one that does become a link leaves the text around it whole.
    struct Case {
        std::string markdown;
        std::vector<std::string> texts;   // the paragraph's text nodes
    };
    // 100000 "[" stay one text node, as does "![" followed by 5000 "[" and "a". In "x[[a](/u)]y"
    // the inner "[" opens the link, and the outer "[" and "]" merge into "x[" and "]y". In the
    // last case the image's text nodes come from its label, and the trailing " [" stays one node.
    const Case cases[] = {
        {std::string(100000, '['), {std::string(100000, '[')}},
        {"![" + std::string(5000, '[') + "a", {"![" + std::string(5000, '[') + "a"}},
        {"a [b](/u) c", {"a ", "b", " c"}},
        {"x[[a](/u)]y", {"x[", "a", "]y"}},
        {"![a [b](/u) c](/i) [", {"a ", "b", " c", " ["}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.markdown.substr(0, 40));
        MKParser parser;
        const auto doc = parser.ParseSource(c.markdown);
        std::vector<std::string> texts;
        std::size_t nodes = 0;
        for (const MKBlock* n : preOrder(*doc)) {
            ++nodes;
            if (n->Type == MKBlockTypes::InlineText)
                texts.push_back(utf8(n->Characters().Values()));
        }
        EXPECT_EQ(texts, c.texts);
        // Counts every node preOrder yields, so each unmatched opener must not leave a node
        // behind, whatever the input length.
        EXPECT_LE(nodes, 10u);
    }
}

TEST(MarkdownNodeData, LinkLabelLeavesOutUnescapedBrackets)
{
    MKParser parser;
    // Offsets: "!" 0, "[" 1, "a" 2, inner "[" 4 and "]" 6, "\\" 8, escaped "[" 9, "c" 10, "\\" 11,
    // escaped "]" 12, closer 13.
    const auto doc = parser.ParseSource("![a [b] \\[c\\]](/u)");
    const MKBlock* image = find(*doc, MKBlockTypes::InlineImage);
    ASSERT_TRUE(image);
    const MKLinkParts& x = partsOf(*image);
    // Characters keep the label as written. Value drops the unescaped "[" and "]" but keeps the
    // escaped ones, and Length 9 counts Value.
    EXPECT_EQ(utf8(x.Label.Characters.Values()), "a [b] \\[c\\]");
    EXPECT_EQ(utf8(x.Label.Value()), "a b \\[c\\]");
    EXPECT_EQ(x.Label.Length(), 9);
    expectPosition(x.CloserCharacter, 1, 13, 13, "closer");
}

TEST(MarkdownNodeData, ReferenceDefinitionPositions)
{
    MKParser parser;
    const auto doc = parser.ParseSource("[Foo  Bar]: <http://x> 'ti\ntle'\n[foo bar]: /second\n\ntext");
    ASSERT_EQ(doc->References.Count(), 1u);   // the first definition of a label wins
    const MKLinkReferenceDefinition& ref = doc->References.Value("foo bar");
    EXPECT_EQ(utf8(ref.LinkLabel), "foo bar");
    expectPosition(ref.LinkLabelOpener, 1, 0, 0, "label opener");
    expectPosition(ref.LinkLabelCloser, 1, 9, 9, "label closer");
    // LinkLabelLength spans from "[" at 0 through "]" at 9.
    EXPECT_EQ(ref.LinkLabelLength, 10);   // the trimmed label and its brackets
    EXPECT_EQ(ref.LinkLabelStart, 0);
    expectPosition(ref.Colon, 1, 10, 10, "colon");
    expectPosition(ref.LinkDestination->StartCharacter, 1, 12, 12, "destination");
    expectPosition(ref.LinkDestination->FirstCharacter(), 1, 13, 13, "destination's first character");
    // A definition's destination records no end character.
    EXPECT_EQ(ref.LinkDestination->EndCharacter.Line, nullptr);
    EXPECT_EQ(ref.LinkDestination->Length, 8);
    EXPECT_TRUE(ref.HasDestination());
    EXPECT_EQ(utf8(ref.LinkDestination->Value), "http://x");
    EXPECT_TRUE(ref.HasTitle());
    EXPECT_EQ(utf8(ref.LinkTitle->Value), "ti\ntle");
    expectPosition(ref.LinkTitle->OpeningDelimiter, 1, 23, 23, "title opener");
    expectPosition(ref.LinkTitle->ClosingDelimiter, 2, 3, 30, "title closer");
    const std::span<const MKLinkTitleBlock> blocks = ref.LinkTitle->ValueBlocks;
    ASSERT_EQ(blocks.size(), 2u);
    EXPECT_EQ(blocks[0].LineNumber, 1);
    EXPECT_EQ(blocks[0].LocalStart, 24);
    EXPECT_EQ(blocks[0].AbsoluteStart, 24);
    EXPECT_EQ(blocks[0].Length, 2);
    EXPECT_EQ(blocks[1].LineNumber, 2);
    EXPECT_EQ(blocks[1].LocalStart, 0);
    EXPECT_EQ(blocks[1].AbsoluteStart, 27);
    EXPECT_EQ(blocks[1].Length, 3);
    EXPECT_EQ(ref.Start, 0);
    EXPECT_EQ(ref.EndPosition, 30);   // the closing quote's index in the paragraph's characters

    // An empty title is a title: the definition says so as every link
    // that uses it does.
    const auto empty = parser.ParseSource("[a]: /u \"\"\n\n[a]");
    const MKLinkReferenceDefinition& emptyRef = empty->References.Value("a");
    EXPECT_EQ(emptyRef.LinkTitle->Length, 2);   // the delimiters counted
    EXPECT_TRUE(emptyRef.LinkTitle->Value.empty());
    EXPECT_TRUE(emptyRef.HasTitle());
    expectPosition(emptyRef.LinkTitle->OpeningDelimiter, 1, 8, 8, "empty title opener");
    expectPosition(emptyRef.LinkTitle->ClosingDelimiter, 1, 9, 9, "empty title closer");
    EXPECT_TRUE(emptyRef.LinkTitle->ValueBlocks.empty());
    EXPECT_EQ(emptyRef.EndPosition, 9);
    const MKBlock* link = find(*empty, MKBlockTypes::InlineLink);
    ASSERT_TRUE(link);
    // The link shares the definition's title record, so both report a title.
    EXPECT_EQ(partsOf(*link).Title, emptyRef.LinkTitle);
    EXPECT_TRUE(partsOf(*link).HasTitle());
    EXPECT_EQ(partsOf(*link).HasTitle(), emptyRef.HasTitle());
}

// ---------------------------------------------------------------------------
// Every node is of its type's class.

// Records the class each visit operation was handed.
class ClassRecorder : public MKRenderer {
public:
    // One entry per visited node: its Type, and whether the visit got an object of that type's own
    // class.
    std::vector<std::pair<MKBlockTypes, bool>> Seen;   // type, handed as its own class

// Each override records the node's Type and checks two things: that Type names this visit's own
// enumerator, and that dynamic_cast to the class returns the same address. It returns an empty
// Variant, so nothing is rendered.
#define QUORIX_RECORD(Visit, Class, TypeName)                                                   \
    Variant Visit(Class& node) override                                                   \
    {                                                                                       \
        Seen.emplace_back(node.Type, node.Type == MKBlockTypes::TypeName && dynamic_cast<Class*>(&node) == &node); \
        return {};                                                                          \
    }
    QUORIX_RECORD(VisitATXHeading, MKATXHeadingBlock, ATXHeading)
    QUORIX_RECORD(VisitBlockQuote, MKBlockQuote, BlockQuote)
    QUORIX_RECORD(VisitCodeSpan, MKCodeSpan, CodeSpan)
    QUORIX_RECORD(VisitEmphasis, MKEmphasis, Emphasis)
    QUORIX_RECORD(VisitFencedCode, MKFencedCodeBlock, FencedCode)
    QUORIX_RECORD(VisitHTMLBlock, MKHTMLBlock, HTMLBlock)
    QUORIX_RECORD(VisitIndentedCode, MKIndentedCodeBlock, IndentedCode)
    QUORIX_RECORD(VisitInlineHTML, MKInlineHTML, InlineHTML)
    QUORIX_RECORD(VisitInlineImage, MKInlineImage, InlineImage)
    QUORIX_RECORD(VisitInlineLink, MKInlineLink, InlineLink)
    QUORIX_RECORD(VisitInlineText, MKInlineText, InlineText)
    QUORIX_RECORD(VisitList, MKListBlock, List)
    QUORIX_RECORD(VisitListItem, MKListItemBlock, ListItem)
    QUORIX_RECORD(VisitParagraph, MKParagraphBlock, Paragraph)
    QUORIX_RECORD(VisitSetextHeading, MKSetextHeadingBlock, SetextHeading)
    QUORIX_RECORD(VisitSoftBreak, MKSoftBreak, SoftBreak)
    QUORIX_RECORD(VisitStrongEmphasis, MKStrongEmphasis, StrongEmphasis)
    QUORIX_RECORD(VisitTextBlock, MKTextBlock, TextBlock)
    QUORIX_RECORD(VisitThematicBreak, MKThematicBreak, ThematicBreak)
#undef QUORIX_RECORD
};

// Nineteen distinct types must be seen, one per override, so kAllKinds has to hold at least one
// node of each type and Walk has to reach nested ones. Every recorded visit must report its own
// class.
TEST(MarkdownNodeData, EveryNodeIsHandedToItsVisitAsItsOwnClass)
{
    MKParser parser;
    const auto doc = parser.ParseSource(kAllKinds);
    ClassRecorder recorder;
    for (MKBlock* child : doc->Children())
        recorder.Walk(*child);
    std::set<MKBlockTypes> types;
    for (const auto& [type, ownClass] : recorder.Seen) {
        EXPECT_TRUE(ownClass) << VuzerireVar::ToString(type) << " " << static_cast<int>(type);
        types.insert(type);
    }
    EXPECT_EQ(types.size(), 19u);   // every type but Block, Document and ReferenceDefinition
}

// ---------------------------------------------------------------------------
// Entry points and helpers.

TEST(MarkdownParser, HtmlBlockStartsOfTypeOneNamesAndTypeSeven)
{
    struct Case {
        const char* line;
        int htmlBlockType;   // 0: no HTML block, a paragraph
    };
    // A type 1 start needs the name to be followed by whitespace, ">" or the line's end, so
    // "<pre/>", "<script/>" and "<Style/>" fail it. Those names are also excluded from type 7, so
    // the three lines become paragraphs. Names match case-insensitively ("<Script", "<STYLE />").
    // The closing tags "</pre>" and "</script>" are type 7, and "<pre-x/>" has a different name.
    const Case cases[] = {
        {"<pre/>", 0},
        {"<script/>", 0},
        {"<Style/>", 0},
        {"<script src=\"a.js\"/>", 1},   // whitespace after the name: type 1
        {"<STYLE />", 1},
        {"<pre-x/>", 7},
        {"</pre>", 7},
        {"</script>  ", 7},
        {"<span class=\"x\">", 7},
        {"<pre>", 1},
        {"<Script", 1},
        {"<div/>", 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        MKParser parser;
        const auto doc = MKParserProbe::Blocks(c.line);
        const MKBlock* first = doc->FirstChild();
        ASSERT_TRUE(first);
        if (c.htmlBlockType == 0) {
            EXPECT_EQ(first->Type, MKBlockTypes::Paragraph);
        } else {
            ASSERT_EQ(first->Type, MKBlockTypes::HTMLBlock);
            const auto& html = static_cast<const MKHTMLBlock&>(*first);
            EXPECT_EQ(static_cast<int>(html.HTMLBlockType), c.htmlBlockType);
            // IsType6Or7 must agree with the recorded type, true only for 6 and 7.
            EXPECT_EQ(html.IsType6Or7(), c.htmlBlockType >= 6);
        }
    }
}

TEST(MarkdownParser, CanContain)
{
    using T = MKBlockTypes;
    EXPECT_TRUE(MKParser::CanContain(T::Document, T::ListItem));
    EXPECT_TRUE(MKParser::CanContain(T::BlockQuote, T::BlockQuote));
    EXPECT_TRUE(MKParser::CanContain(T::ListItem, T::List));
    EXPECT_TRUE(MKParser::CanContain(T::List, T::ListItem));
    // A list holds only list items, and paragraphs, headings and thematic breaks hold no blocks.
    EXPECT_FALSE(MKParser::CanContain(T::List, T::Paragraph));
    EXPECT_FALSE(MKParser::CanContain(T::Paragraph, T::Paragraph));
    EXPECT_FALSE(MKParser::CanContain(T::ATXHeading, T::Paragraph));
    EXPECT_FALSE(MKParser::CanContain(T::ThematicBreak, T::ListItem));
}

TEST(MarkdownParser, ParseLinesTakesTheCallersLines)
{
    // Lines 10 and 11 of some larger text whose line 10 starts at 200.
    std::vector<TextLine> lines(2);
    // Each TextLine carries the caller's line number and absolute start. "> *quoted*" is 10
    // characters, so with its line ending the next line starts at 211. The emphasis after "> " is
    // at 202, and "text" at 213.
    lines[0] = TextLine{10, 200, "> *quoted*"};
    lines[1] = TextLine{11, 211, "> text"};
    MKParser parser;
    const auto doc = parser.ParseLines(lines);
    EXPECT_EQ(MKHTMLRenderer().VisitDocument(*doc).StringValue(), "<blockquote>\n<p><em>quoted</em>\ntext</p>\n</blockquote>\n");
    const MKBlock* emphasis = find(*doc, MKBlockTypes::Emphasis);
    ASSERT_TRUE(emphasis);
    EXPECT_EQ(emphasis->Start(), 202);
    EXPECT_EQ(emphasis->LineNumber(), 10);
    // The second inline text, index 1, after "quoted".
    const MKBlock* text = find(*doc, MKBlockTypes::InlineText, 1);
    ASSERT_TRUE(text);
    EXPECT_EQ(text->Start(), 213);
    EXPECT_EQ(text->LineNumber(), 11);
}

// A renderer that is not HTML: an outline of the headings and the link
// targets, overriding only what it needs.
class OutlineRenderer : public MKRenderer {
public:
    // The outline: one line per heading and one per link.
    std::string Out;

    // Both heading kinds write as many "#" as their level and turn on the text capture through
    // heading().
    Variant VisitATXHeading(MKATXHeadingBlock& node) override { return heading(node.Level); }
    Variant VisitSetextHeading(MKSetextHeadingBlock& node) override { return heading(node.Level); }
    Variant VisitInlineText(MKInlineText& node) override
    {
        // Only text inside a heading is kept, including text nested in emphasis, so the first
        // heading reads "Intro now".
        if (mInHeading)
            Out += utf8(node.Characters().Values());
        return {};
    }
    Variant VisitInlineLink(MKInlineLink& node) override
    {
        // A reference link's Destination is its definition's, so "[more][m]" prints "/more". The
        // line is the link's own, 7.
        Out += "link " + utf8(node.Destination->Value) + " line " + std::to_string(node.LineNumber()) + "\n";
        return {};
    }

protected:
    // Runs once a heading's text has been visited, as the expected output shows: capture stops and
    // the heading's line ends.
    void Leave(MKBlock& node) override
    {
        if (node.Type == MKBlockTypes::ATXHeading || node.Type == MKBlockTypes::SetextHeading) {
            mInHeading = false;
            Out += "\n";
        }
    }

private:
    // The level is the number of "#" written; the empty Variant leaves rendering of the children
    // to the walk.
    Variant heading(int64_t level)
    {
        mInHeading = true;
        Out += std::string(static_cast<std::size_t>(level), '#') + " ";
        return {};
    }
    bool mInHeading = false;
};

// Paragraph text, code spans and link labels outside headings produce nothing, since no override
// writes them.
TEST(MarkdownRenderer, CustomRendererOverridesOnlyWhatItNeeds)
{
    MKParser parser;
    const auto doc = parser.ParseSource(
        "# Intro *now*\n"
        "\n"
        "See [the docs](/docs) and `code`.\n"
        "\n"
        "Details\n"
        "-------\n"
        "> [more][m]\n"
        "\n"
        "[m]: /more\n");
    OutlineRenderer outline;
    for (MKBlock* child : doc->Children())
        outline.Walk(*child);
    EXPECT_EQ(outline.Out, "# Intro now\nlink /docs line 3\n## Details\nlink /more line 7\n");
}

// Renders through MKParser and MKHTMLRenderer directly, to compare with VuzerireVar::ToHTML.
std::string renderWhole(const std::string& markdown)
{
    MKParser parser;
    const auto document = parser.ParseSource(markdown);
    return MKHTMLRenderer().VisitDocument(*document).StringValue();
}

TEST(MarkdownRenderer, DefinitionsServeUsesBeforeAndAfterThem)
{
    // A definition serves the uses before it as well as those after it,
    // wherever it stands (in a quote, a list, after code); the first of a
    // label wins.
    struct Case {
        const char* markdown;
        const char* mustHold;
    };
    // The label continues over a quote line with or without its marker, an indented line and a
    // lazy line. Text inside a fence is no definition. Between two definitions the first wins. A
    // definition works inside a list item and with an escaped bracket. A label matches after case
    // folding. A blank label "[ ]" defines nothing. An undefined label stays literal.
    const Case cases[] = {
        {"[foo bar]\n\n> [Foo\n> bar]: /quoted\n", "href=\"/quoted\""},
        {"[foo bar]\n\n> [foo\n> bar\n>]: /marker-only\n", "href=\"/marker-only\""},
        {"[foo >bar]\n\n[foo\n    >bar]: /indented\n", "href=\"/indented\""},
        {"[foo bar]\n\n> [foo\nbar]: /lazy\n", "href=\"/lazy\""},
        {"[foo]\n\n```\n[foo]: /code\n```\n", "<p>[foo]</p>"},
        {"[foo]\n\n```\n[foo]: /code\n```\n\n[foo]: /after-code\n", "href=\"/after-code\""},
        {"[a]\n\n[a]: /one\n\n[a]: /two\n", "href=\"/one\""},
        {"[a]: /one\n\n[a]\n\n[a]: /two\n", "href=\"/one\""},
        {"[x]\n\n- item\n\n  [x]: /in-list\n", "href=\"/in-list\""},
        {"[foo\\]]\n\n[foo\\]]: /escaped\n", "href=\"/escaped\""},
        {"[STRASSE]\n\n[stra\xc3\x9f" "e]: /folded\n", "href=\"/folded\""},
        {"[ ]\n\n[ ]: /empty\n", "<p>[ ]</p>"},
        {"[late] and [never]\n\n[other]: /o\n\n[late]: /late\n", "<a href=\"/late\">late</a> and [never]"},
    };
    for (const Case& c : cases) {
        const std::string html = VuzerireVar::ToHTML(c.markdown);
        EXPECT_NE(html.find(c.mustHold), std::string::npos) << c.markdown << html;
        // Both entry points must give the same HTML for every case.
        EXPECT_EQ(renderWhole(c.markdown), html) << c.markdown;
    }
}

} // namespace
