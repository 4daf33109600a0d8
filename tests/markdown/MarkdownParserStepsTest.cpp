// The block parser's steps one at a time: the line cursor, the recognisers
// of block starts (headings, breaks, fences, HTML blocks, list markers), the
// HTML tag scanner, and the three phases of a line (continuing the open
// blocks, opening new ones, adding the rest of the line).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ParserProbe.h"
#include "TreeDump.h"
#include "markdown/MKParser.h"
#include "markdown/MKText.h"

namespace {

using T = MKBlockTypes;

// Lines for a trace: each followed by "|".
std::string joined(const std::vector<const char*>& lines)
{
    std::string out;
    for (const char* line : lines)
        out += std::string(line) + "|";
    return out;
}

TextLine lineOf(std::string_view text, int64_t number = 1, int64_t start = 0)
{
    return TextLine(number, start, text);
}

// ---------------------------------------------------------------------------
// The driver.

TEST(MarkdownParserSteps, BlankSourcesGiveAnOpenEmptyDocument)
{
    for (const char* source : {"", "\n", "  \t\n\t \n", "   "}) {
        SCOPED_TRACE(testing::PrintToString(source));
        MKParser parser;
        const auto doc = parser.ParseSource(source);
        EXPECT_TRUE(doc->Children.IsEmpty());
        EXPECT_TRUE(doc->IsOpen);
        EXPECT_EQ(doc->Start, 0);
        EXPECT_EQ(doc->Document(), doc.get());
        EXPECT_TRUE(doc->References.IsEmpty());
    }
}

TEST(MarkdownParserSteps, LinesAreNumberedAndCountedWithOneCharacterPerLineEnding)
{
    struct Case {
        const char* source;
        std::vector<std::pair<int64_t, int64_t>> texts;   // each text run: line number, start
    };
    const Case cases[] = {
        {"a\r\nb\rc\n", {{1, 0}, {2, 2}, {3, 4}}},
        {"\n\n  \nfoo", {{4, 5}}},                 // leading blank lines keep their numbers
        {"\xC3\xA9t\xC3\xA9\nx", {{1, 0}, {2, 4}}},   // characters, not bytes
        {"\xEF\xBB\xBF" "a\nb", {{1, 0}, {2, 2}}},   // a byte-order mark is no character
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.source));
        MKParser parser;
        const auto doc = parser.ParseSource(c.source);
        std::vector<std::pair<int64_t, int64_t>> texts;
        for (const MKBlock* n : preOrder(*doc))
            if (n->Type == T::InlineText)
                texts.emplace_back(n->LineNumber, n->Start);
        EXPECT_EQ(texts, c.texts);
    }
}

TEST(MarkdownParserSteps, TwoParsesOnOneParserGiveIndependentDocuments)
{
    MKParser parser;
    const auto first = parser.ParseSource("# one\n\n[a]: /x\n");
    const std::string before = TreeDump(*first);
    const auto second = parser.ParseSource("two\n\n[b]: /y\n");
    EXPECT_EQ(TreeDump(*first), before);
    EXPECT_TRUE(first->References.HasKey(U"a"));
    EXPECT_FALSE(first->References.HasKey(U"b"));
    EXPECT_FALSE(second->References.HasKey(U"a"));
    EXPECT_EQ(TreeDump(*second), "Paragraph 1-1 \"two\"\n  Text \"two\"\n");
}

TEST(MarkdownParserSteps, FirstAndLastNonBlankLines)
{
    const std::vector<TextLine> lines = {lineOf(" \t"), lineOf("a", 2, 3), lineOf("", 3, 5), lineOf("b", 4, 6),
                                         lineOf("  ", 5, 8), lineOf("\xC2\xA0", 6, 11)};
    MKParserProbe probe;
    EXPECT_EQ(probe.firstNonBlank(lines), 1);
    EXPECT_EQ(probe.lastNonBlank(lines, 1), 5);   // a no-break space is no blank
    const std::vector<TextLine> blankEnd(lines.begin(), lines.begin() + 5);
    EXPECT_EQ(probe.lastNonBlank(blankEnd, 1), 3);
    EXPECT_EQ(probe.lastNonBlank(blankEnd, 4), 4);   // the last line itself, blank or not
    EXPECT_THROW(probe.lastNonBlank(blankEnd, 5), OutOfBoundsException);
    EXPECT_EQ(probe.firstNonBlank({lineOf(""), lineOf("\t")}), -1);
}

// ---------------------------------------------------------------------------
// The line cursor.

TEST(MarkdownParserSteps, AdvanceOffsetCountsTabsAsColumns)
{
    struct Case {
        const char* line;
        int64_t startOffset;   // the cursor's offset and column before
        int64_t remainingBefore;
        int64_t count;
        bool columns;
        int64_t offset, column, remaining;
        char32_t current;      // the character last passed (0: the end)
    };
    const Case cases[] = {
        {"\tfoo", 0, 0, 1, true, 1, 4, 3, '\t'},       // the tab whole, three of its columns left
        {"\tfoo", 0, 0, 1, false, 1, 4, 0, '\t'},      // one character
        {"ab\tc", 0, 0, 3, true, 3, 4, 1, '\t'},       // the tab at column 2 spans two
        {"abc", 0, 0, 10, false, 3, 3, 0, 0},          // stops at the end
        {"abc", 0, 3, 2, true, 0, 0, 1, 0},            // columns left of a tab come first
        {"abc", 0, 3, 3, true, 0, 0, 0, 0},
        {"abc", 0, 3, 2, false, 2, 2, 0, 'b'},         // characters drop them
        {"- foo", 1, 0, 1, true, 2, 2, 0, ' '},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.line) + " by " + std::to_string(c.count));
        MKParserProbe probe;
        probe.cursorOn(c.line, c.startOffset);
        probe.setRemaining(c.remainingBefore);
        probe.advance(c.count, c.columns);
        EXPECT_EQ(probe.offset(), c.offset);
        EXPECT_EQ(probe.column(), c.column);
        EXPECT_EQ(probe.remaining(), c.remaining);
        if (c.count > c.remainingBefore || !c.columns)
            EXPECT_EQ(probe.currentChar(), c.current);
    }
}

TEST(MarkdownParserSteps, FindNextNonWhitespaceMeasuresTheIndentation)
{
    struct Case {
        const char* line;
        int64_t advanceColumns;   // first moved by this many columns
        int64_t nextNWS, nextNWSColumn, indent;
        char32_t current;
    };
    const Case cases[] = {
        {"\tfoo", 1, 1, 4, 3, 'f'},   // what is left of the tab counts
        {" \tf", 0, 2, 4, 4, 'f'},    // the tab after one space takes three columns
        {"   ", 0, 3, 3, 3, 0},       // blank: no character
        {"x", 0, 0, 0, 0, 'x'},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        MKParserProbe probe;
        probe.cursorOn(c.line);
        probe.advance(c.advanceColumns, true);
        probe.findNext();
        EXPECT_EQ(probe.nextNWS(), c.nextNWS);
        EXPECT_EQ(probe.nextNWSColumn(), c.nextNWSColumn);
        EXPECT_EQ(probe.indent(), c.indent);
        EXPECT_EQ(probe.currentChar(), c.current);
    }
    // Columns of a tab not used yet count once dropped as well.
    MKParserProbe probe;
    probe.cursorOn("\tfoo");
    probe.advance(1, false);
    probe.findNext();
    EXPECT_EQ(probe.indent(), 0);
}

TEST(MarkdownParserSteps, AdvanceOptionalSpaceTakesOneColumn)
{
    MKParserProbe probe;
    probe.cursorOn("-\tfoo", 1);   // after the dash
    EXPECT_TRUE(probe.optionalSpace());
    EXPECT_EQ(probe.offset(), 2);
    EXPECT_EQ(probe.column(), 4);
    EXPECT_EQ(probe.remaining(), 2);
    EXPECT_EQ(probe.currentChar(), U'f');
    EXPECT_TRUE(probe.optionalSpace());   // a column left of the tab
    EXPECT_EQ(probe.remaining(), 1);
    EXPECT_EQ(probe.offset(), 2);

    for (const auto& [line, offset] : {std::pair{"-x", 1}, std::pair{"-", 1}, std::pair{"ab", 2}}) {
        SCOPED_TRACE(line);
        MKParserProbe none;
        none.cursorOn(line, offset);
        EXPECT_FALSE(none.optionalSpace());
        EXPECT_EQ(none.offset(), offset);
        EXPECT_EQ(none.remaining(), 0);
    }
}

TEST(MarkdownParserSteps, MatchWhitespaceCharactersCountsSpacesAndTabs)
{
    EXPECT_EQ(MKParserProbe::matchWhitespace(lineOf("-   x"), 1), 3);
    EXPECT_EQ(MKParserProbe::matchWhitespace(lineOf("-  "), 1), 2);
    EXPECT_EQ(MKParserProbe::matchWhitespace(lineOf("-\tx"), 1), 1);
    EXPECT_EQ(MKParserProbe::matchWhitespace(lineOf("-\xC2\xA0x"), 1), 0);   // no-break space is text
    EXPECT_EQ(MKParserProbe::matchWhitespace(lineOf("- "), 5), 0);
}

// ---------------------------------------------------------------------------
// Block containment and creation.

TEST(MarkdownParserSteps, WhichBlocksHoldWhich)
{
    const std::tuple<T, T, bool> cases[] = {
        {T::Document, T::ListItem, true},     {T::BlockQuote, T::BlockQuote, true}, {T::ListItem, T::List, true},
        {T::List, T::ListItem, true},         {T::List, T::Paragraph, false},      {T::Paragraph, T::Paragraph, false},
        {T::ATXHeading, T::Paragraph, false}, {T::ThematicBreak, T::ListItem, false},
    };
    for (const auto& [parent, child, holds] : cases)
        EXPECT_EQ(MKParser::CanContain(parent, child), holds)
            << VuzerireVar::ToString(parent) << " / " << VuzerireVar::ToString(child);

    MKDocument doc;
    const std::pair<MKBlock*, bool> accepts[] = {
        {doc.New<MKATXHeadingBlock>(&doc, 0), true},   {doc.New<MKParagraphBlock>(&doc, 0), true},
        {doc.New<MKFencedCodeBlock>(&doc, 0), true},   {doc.New<MKIndentedCodeBlock>(&doc, 0), true},
        {doc.New<MKHTMLBlock>(&doc, 0), false},        {doc.New<MKSetextHeadingBlock>(&doc, 0), false},
        {doc.New<MKThematicBreak>(&doc, 0), false},    {doc.New<MKListBlock>(&doc, 0), false},
        {doc.New<MKBlockQuote>(&doc, 0), false},
    };
    for (const auto& [block, accepted] : accepts)
        EXPECT_EQ(MKParserProbe::acceptsLines(*block), accepted) << VuzerireVar::ToString(block->Type);
}

TEST(MarkdownParserSteps, CreateChildBlockClosesWhatCannotHoldTheBlock)
{
    // A thematic break where a paragraph in a quote is open: the paragraph
    // closes and the break goes to the quote.
    MKParserProbe probe;
    probe.line("> a");
    MKBlock* quote = probe.doc().FirstChild();
    MKBlock* paragraph = quote->FirstChild();
    probe.cursorOn("> ***", 2, 10);
    probe.setContainers(paragraph, paragraph);
    MKBlock* rule = probe.createChild(paragraph, T::ThematicBreak, 0);
    EXPECT_FALSE(paragraph->IsOpen);
    EXPECT_EQ(rule->Parent(), quote);
    EXPECT_EQ(quote->LastChild(), rule);
    EXPECT_EQ(rule->Start, 12);        // the line's start and the cursor
    EXPECT_EQ(rule->LineNumber, 2);

    // A paragraph where a list is open goes beside the list; an offset
    // moves its start.
    MKParserProbe lists;
    lists.line("- a");
    MKBlock* list = lists.doc().FirstChild();
    lists.cursorOn("b", 0, 10);
    lists.setContainers(list, list);
    MKBlock* after = lists.createChild(list, T::Paragraph, -2);
    EXPECT_FALSE(list->IsOpen);
    EXPECT_EQ(after->Parent(), &lists.doc());
    EXPECT_EQ(lists.doc().LastChild(), after);
    EXPECT_EQ(after->Start, 8);
}

// ---------------------------------------------------------------------------
// Continuing the open blocks.

TEST(MarkdownParserSteps, OpenBlocksContinueByTheirMarkers)
{
    struct Case {
        std::vector<const char*> before;   // lines parsed first
        const char* line;
        bool allMatched;
        T container;                       // where the descent stopped
        int64_t offset, remaining;         // the cursor afterwards
    };
    const Case cases[] = {
        {{}, "a", true, T::Document, 0, 0},
        {{"# h"}, "a", true, T::Document, 0, 0},            // the heading is closed
        {{"> > x"}, "> > a", true, T::Paragraph, 4, 0},
        {{"> x"}, "    > a", false, T::Document, 0, 0},     // four spaces: no quote marker
        {{"> x"}, ">\tcode", true, T::Paragraph, 2, 2},     // the optional space from the tab
        {{"- x"}, "  y", true, T::Paragraph, 2, 0},
        {{"- x"}, " y", false, T::List, 0, 0},
        {{"-"}, "", false, T::List, 0, 0},                  // an empty item ends at a blank line
        {{"- x"}, "", false, T::ListItem, 0, 0},            // an item with content goes on, not its paragraph
        {{"-"}, "   y", true, T::ListItem, 2, 0},
        {{"    code"}, "      x", true, T::IndentedCode, 4, 0},
        {{"    code"}, "\tx", true, T::IndentedCode, 1, 0},
        {{"    code"}, "  ", true, T::IndentedCode, 2, 0},
        {{"  ```"}, "   x", true, T::FencedCode, 2, 0},     // the fence's indentation is dropped
        {{"  ```"}, "\tx", true, T::FencedCode, 1, 2},
        {{"```", "```"}, "x", true, T::Document, 0, 0},     // closed by its fence
        {{"<pre>"}, "", true, T::HTMLBlock, 0, 0},
        {{"<div>"}, "", false, T::Document, 0, 0},
        {{"a"}, "", false, T::Document, 0, 0},
        {{"a"}, "b", true, T::Paragraph, 0, 0},
        {{"a", "==="}, "b", true, T::Document, 0, 0},       // the heading is closed
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(joined(c.before) + c.line);
        MKParserProbe probe;
        probe.lines(c.before);
        probe.openBlocks(c.line);
        EXPECT_EQ(probe.allMatched(), c.allMatched);
        EXPECT_EQ(probe.container()->Type, c.container);
        EXPECT_EQ(probe.offset(), c.offset);
        EXPECT_EQ(probe.remaining(), c.remaining);
    }
}

TEST(MarkdownParserSteps, BlankLinesMarkTheBlocksTheyEnd)
{
    struct Case {
        std::vector<const char*> before;
        T type;   // the block whose flag is read: the document's last descendant of this type
        bool lastLineBlank;
    };
    const Case cases[] = {
        {{"```", "```"}, T::FencedCode, true},   // the blank line after its closing fence
        {{"<div>"}, T::HTMLBlock, true},
        {{"a"}, T::Paragraph, true},
        {{"```", "x"}, T::FencedCode, false},    // still open: the blank line is code
    };
    for (const Case& c : cases) {
        MKParserProbe probe;
        for (const char* b : c.before)
            probe.line(b);
        probe.line("");
        const MKBlock* block = find(probe.doc(), c.type);
        ASSERT_TRUE(block);
        EXPECT_EQ(block->IsLastLineBlank, c.lastLineBlank) << c.before.back();
    }
    // Quote markers: one per quote on the line.
    MKParserProbe probe;
    probe.line("> > x");
    probe.openBlocks("> > a");
    const auto* outer = static_cast<const MKBlockQuote*>(find(probe.doc(), T::BlockQuote));
    const auto* inner = static_cast<const MKBlockQuote*>(find(probe.doc(), T::BlockQuote, 1));
    ASSERT_EQ(outer->OpeningDelimiters().size(), 2u);
    ASSERT_EQ(inner->OpeningDelimiters().size(), 2u);
    EXPECT_EQ(outer->OpeningDelimiters()[1].LocalPosition, 0);
    EXPECT_EQ(inner->OpeningDelimiters()[1].LocalPosition, 2);
    EXPECT_EQ(probe.currentChar(), U'a');
}

// ---------------------------------------------------------------------------
// Opening new blocks.

TEST(MarkdownParserSteps, NewBlocksOpenWhereTheLineSaysSo)
{
    struct Case {
        std::vector<const char*> before;
        const char* line;
        T container;          // mContainer afterwards
        int64_t offset, remaining;
        const char* tree;     // the document's block types afterwards, in order
    };
    const Case cases[] = {
        {{}, ">", T::BlockQuote, 1, 0, "Blockquote"},
        {{}, ">>> word", T::BlockQuote, 4, 0, "Blockquote Blockquote Blockquote"},
        {{}, ">\tcode", T::BlockQuote, 2, 2, "Blockquote"},
        {{}, "# word", T::ATXHeading, 2, 0, "ATX Heading"},
        {{}, "  ```", T::FencedCode, 5, 0, "Fenced Code"},
        {{"a"}, "<div>", T::HTMLBlock, 0, 0, "Paragraph HTML"},
        {{"a"}, "<span>", T::Paragraph, 0, 0, "Paragraph"},   // type 7 interrupts no paragraph
        {{"a"}, "---", T::SetextHeading, 3, 0, "Setext Heading"},
        {{"[x]: /u"}, "===", T::Paragraph, 3, 0, "Paragraph"},   // no heading of definitions
        {{"a"}, "***", T::Document, 3, 0, "Paragraph Thematic Break"},
        {{"- a"}, "* b", T::ListItem, 2, 0, "List List Item Paragraph List List Item"},
        {{"1. a"}, "2. b", T::ListItem, 3, 0, "List List Item Paragraph List Item"},
        {{}, "-     word", T::IndentedCode, 6, 0, "List List Item Indented Code"},
        {{}, "-", T::ListItem, 1, 0, "List List Item"},
        {{"a"}, "    b", T::Paragraph, 0, 0, "Paragraph"},       // no code after a paragraph line
        {{}, "    ", T::Document, 0, 0, ""},
        {{"```"}, "# x", T::FencedCode, 0, 0, "Fenced Code"},    // nothing opens in code
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(joined(c.before) + c.line);
        MKParserProbe probe;
        probe.lines(c.before);
        probe.openBlocks(c.line);
        probe.newBlocks();
        EXPECT_EQ(probe.container()->Type, c.container);
        EXPECT_EQ(probe.offset(), c.offset);
        EXPECT_EQ(probe.remaining(), c.remaining);
        std::string tree;
        for (const MKBlock* n : preOrder(probe.doc()))
            if (n->Type != T::TextBlock)
                tree += (tree.empty() ? "" : " ") + VuzerireVar::ToString(n->Type);
        EXPECT_EQ(tree, c.tree);
    }
}

TEST(MarkdownParserSteps, NewBlocksRecordTheirMarkers)
{
    MKParserProbe quotes;
    quotes.openBlocks(">>> word");
    quotes.newBlocks();
    for (int i = 0; i < 3; ++i) {
        const auto* quote = static_cast<const MKBlockQuote*>(find(quotes.doc(), T::BlockQuote, i));
        EXPECT_EQ(quote->LocalOpenerStart, i);
        EXPECT_EQ(quote->Start, i);
        ASSERT_EQ(quote->OpeningDelimiters().size(), 1u);
        EXPECT_EQ(quote->OpeningDelimiters()[0].LocalPosition, i);
    }

    MKParserProbe heading;
    heading.line("x");
    heading.line("");
    heading.openBlocks("  # word");
    heading.newBlocks();
    const auto* h = static_cast<const MKATXHeadingBlock*>(find(heading.doc(), T::ATXHeading));
    EXPECT_EQ(h->Start, 5);
    EXPECT_EQ(h->OpeningSequenceAbsoluteStart, 5);
    EXPECT_EQ(h->ClosingSequenceAbsoluteStart, -1);
    EXPECT_EQ(h->ClosingSequenceLocalStart, -1);

    MKParserProbe fence;
    fence.openBlocks("  ```");
    fence.newBlocks();
    const auto* code = static_cast<const MKFencedCodeBlock*>(find(fence.doc(), T::FencedCode));
    EXPECT_EQ(code->FenceOffset, 2);
    EXPECT_EQ(code->OpeningFenceLocalStart, 2);
    EXPECT_EQ(code->Start, 0);

    MKParserProbe item;
    item.openBlocks("-     word");
    item.newBlocks();
    EXPECT_EQ(static_cast<const MKListItemBlock*>(find(item.doc(), T::ListItem))->ListData->MarkerWidth, 2);
    MKParserProbe empty;
    empty.openBlocks("-");
    empty.newBlocks();
    EXPECT_EQ(static_cast<const MKListItemBlock*>(find(empty.doc(), T::ListItem))->ListData->MarkerWidth, 2);
}

// ---------------------------------------------------------------------------
// The rest of the line.

TEST(MarkdownParserSteps, TheRestOfTheLineGoesToItsBlock)
{
    struct Case {
        std::vector<const char*> lines;
        const char* dump;
    };
    const Case cases[] = {
        // a lazy line joins the paragraph of a quote; a blank line closes both
        {{"> a", "b"}, "Blockquote 1-0\n  Paragraph 1-0 \"a\\nb\\n\"\n"},
        {{"> a", ""}, "Blockquote 1-1\n  Paragraph 1-1 \"a\"\n"},
        // a closing fence is no code; indented four spaces it is
        {{"```", "x", "```"}, "Fenced Code 1-3 \"x\\n\"\n"},
        {{"```", "x", "    ```"}, "Fenced Code 1-0 \"\\nx\\n    ```\\n\"\n"},
        {{"````", "```", "~~~~"}, "Fenced Code 1-0 \"\\n```\\n~~~~\\n\"\n"},
        // an HTML block ends on the line that holds its end
        {{"<!-- a -->"}, "HTML 1-1 \"<!-- a -->\\n\"\n"},
        {{"<div>", "a>"}, "HTML 1-0 \"<div>\\na>\\n\"\n"},
        {{"x"}, "Paragraph 1-0 \"x\\n\"\n"},
        {{"```", ""}, "Fenced Code 1-0 \"\\n\\n\"\n"},   // the opening line's rest, then the blank line
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(joined(c.lines));
        MKParserProbe probe;
        probe.lines(c.lines);
        EXPECT_EQ(TreeDump(probe.doc()), c.dump);
    }
}

TEST(MarkdownParserSteps, BlankLineFlags)
{
    // After a paragraph at the top: the paragraph and the document.
    MKParserProbe paragraph;
    paragraph.line("a");
    paragraph.line("");
    EXPECT_TRUE(paragraph.doc().FirstChild()->IsLastLineBlank);
    EXPECT_TRUE(paragraph.doc().IsLastLineBlank);
    EXPECT_FALSE(paragraph.doc().FirstChild()->IsOpen);

    // An item empty after its marker: no flag anywhere.
    MKParserProbe item;
    item.line("-");
    const MKBlock* list = item.doc().FirstChild();
    EXPECT_FALSE(list->IsLastLineBlank);
    EXPECT_FALSE(list->FirstChild()->IsLastLineBlank);
    EXPECT_FALSE(item.doc().IsLastLineBlank);

    // A blank line in an open fence is code: the fence has no flag, its
    // last line has.
    MKParserProbe fence;
    fence.line("```");
    fence.line("x");
    fence.line("");
    const MKBlock* code = fence.doc().FirstChild();
    EXPECT_FALSE(code->IsLastLineBlank);
    EXPECT_TRUE(code->Children.At(1)->IsLastLineBlank);   // "x"; the first is the opening line's rest

    // A thematic break or heading takes the rest of its line, which is no
    // blank line then: the item stays unmarked and the list tight.
    for (const char* markdown : {"- a\n- ***\n- b", "- a\n- #\n- b"}) {
        MKParser parser;
        const auto doc = MKParserProbe::Blocks(markdown);
        const MKBlock* item = find(*doc, T::ListItem, 1);
        EXPECT_FALSE(item->IsLastLineBlank) << markdown;
        EXPECT_FALSE(item->FirstChild()->IsLastLineBlank) << markdown;
        EXPECT_TRUE(static_cast<const MKListBlock*>(doc->FirstChild())->ListData->IsTight) << markdown;
    }
}

// ---------------------------------------------------------------------------
// Recognisers of block starts.

TEST(MarkdownParserSteps, AtxHeadingLines)
{
    struct Case {
        const char* line;
        bool found;
        int64_t level, length, closingStart, closingCount;
    };
    const Case cases[] = {
        {"#", true, 1, 1, -1, 0},
        {"###### foo", true, 6, 7, -1, 0},
        {"####### foo", false, 0, 0, -1, 0},
        {"#5 bolt", false, 0, 0, -1, 0},
        {"#hashtag", false, 0, 0, -1, 0},
        {"#\tfoo", true, 1, 2, -1, 0},
        {"#   foo", true, 1, 4, -1, 0},
        {"#   ", true, 1, 4, -1, 0},
        {"  ## foo ##", true, 2, 3, 9, 2},
        {"# foo ##   ", true, 1, 2, 6, 2},
        {"# #", true, 1, 2, 2, 1},
        {"## #", true, 2, 3, 3, 1},
        {"# foo#", true, 1, 2, -1, 0},
        {"# foo\t#", true, 1, 2, 6, 1},        // a tab before the sequence serves as a space
        {"# foo #bar", true, 1, 2, -1, 0},
        {"# foo # bar #", true, 1, 2, 12, 1},  // only the last run can close
        {"# foo ## #", true, 1, 2, 9, 1},
        {"# #foo", true, 1, 2, -1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        MKParserProbe probe;
        probe.cursorOn(c.line);
        const MKParserProbe::Atx atx = probe.atx();
        EXPECT_EQ(atx.found, c.found);
        if (!c.found)
            continue;
        EXPECT_EQ(atx.level, c.level);
        EXPECT_EQ(atx.length, c.length);
        EXPECT_EQ(atx.closingStart, c.closingStart);
        EXPECT_EQ(atx.closingCount, c.closingCount);
    }
}

TEST(MarkdownParserSteps, ThematicBreakLines)
{
    for (const char* line : {"***", "---", "___", "- - -", "----------", "_\t_\t_", "* * *   ", "   ***"}) {
        MKParserProbe probe;
        probe.cursorOn(line);
        EXPECT_TRUE(probe.thematicBreak()) << line;
    }
    for (const char* line : {"**", "-*-", "--- a", "===", "+++", "", "*\xC2\xA0**"}) {
        MKParserProbe probe;
        probe.cursorOn(line);
        EXPECT_FALSE(probe.thematicBreak()) << line;
    }
}

TEST(MarkdownParserSteps, CodeFenceLines)
{
    struct Case {
        const char* line;
        char32_t fenceChar;
        int64_t length;   // 0: no fence
    };
    const Case openings[] = {
        {"```", '`', 3},      {"````` js", '`', 5}, {"``", '`', 0},           {"``~", '`', 0},
        {"``` js `x`", '`', 0}, {"``` js~", '`', 3}, {"~~~", '~', 3},         {"~~", '~', 0},
        {"~~~ a`b~~~", '~', 3}, {"   ```", '`', 3},
    };
    for (const Case& c : openings) {
        MKParserProbe probe;
        probe.cursorOn(c.line);
        EXPECT_EQ(probe.fenceOpening(c.fenceChar), c.length) << c.line;
    }
    // Inside a quote the fence is counted from the cursor's next character.
    MKParserProbe quoted;
    quoted.cursorOn("> ```", 1);
    EXPECT_EQ(quoted.fenceOpening('`'), 3);
    EXPECT_EQ(quoted.nextNWS(), 2);

    const std::tuple<const char*, int64_t, bool> closings[] = {
        {"```", 3, true},  {"`````", 3, true}, {"~~~", 3, true}, {"``", 3, false},  {"```  \t", 3, true},
        {"```x", 3, false}, {"`` `", 3, false}, {"```", 4, false}, {"", 3, false},
    };
    for (const auto& [line, length, closes] : closings) {
        MKParserProbe probe;
        probe.cursorOn(line);
        EXPECT_EQ(probe.closingFence(length), closes) << line << " for " << length;
    }
}

TEST(MarkdownParserSteps, SetextUnderlines)
{
    const std::pair<const char*, int64_t> cases[] = {
        {"===", 1}, {"---", 2}, {"=", 1},   {"-", 2},  {"===  ", 1}, {"===\t", 1},
        {"   ===", 1}, {"= =", 0}, {"==-", 0}, {"===a", 0}, {"", 0},
    };
    for (const auto& [line, level] : cases) {
        MKParserProbe probe;
        probe.cursorOn(line);
        EXPECT_EQ(probe.setextLevel(), level) << line;
    }
}

TEST(MarkdownParserSteps, HtmlBlockStarts)
{
    struct Case {
        const char* line;
        int type;       // of types 1 to 6; 0: none
        bool type7;     // a complete tag alone on its line
    };
    const Case cases[] = {
        {"<", 0, false},
        {"<!-- x", 2, false},
        {"<!-x", 0, false},
        {"<![CDATA[", 5, false},
        {"<![cdata[", 0, false},
        {"<![x", 0, false},
        {"<!DOCTYPE html>", 4, false},
        {"<!doctype html>", 0, false},
        {"<!1 x>", 0, false},           // a declaration begins with a capital letter
        {"<?php", 3, false},
        {"<div", 6, false},
        {"<DIV>", 6, true},
        {"<Div/>", 6, true},
        {"<div x=1>", 6, true},
        {"<div\tx", 6, false},
        {"</div>", 6, true},
        {"<div/x", 0, false},
        {"<div!", 0, false},
        {"<divx>", 0, true},
        {"<h10>", 0, true},
        {"<h7>", 0, true},
        {"<pre>", 1, false},
        {"<pre x", 1, false},
        {"<pre", 1, false},
        {"</pre>", 0, true},
        {"<SCRIPT>", 1, false},
        {"<pre/>", 0, false},
        {"<Style x/>", 1, false},
        {"<abcdefghijkl>", 0, true},
        {"<span class=\"a\">", 0, true},
        {"<span class=\"a\">x", 0, false},
        {"<span>  \t", 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        MKParserProbe probe;
        probe.cursorOn(c.line);
        EXPECT_EQ(probe.htmlStart(), c.type);
        EXPECT_EQ(probe.htmlType7Start(), c.type7);
    }
    const TextLine line = lineOf("</div> <p>");
    EXPECT_FALSE(MKParserProbe::htmlEnd(MKHTMLBlockTypes::BlockTag, line, 0));
    EXPECT_FALSE(MKParserProbe::htmlEnd(MKHTMLBlockTypes::CompleteTag, line, 0));
}

TEST(MarkdownParserSteps, HtmlBlockEnds)
{
    using H = MKHTMLBlockTypes;
    const std::tuple<H, const char*, int64_t, bool> cases[] = {
        {H::PreScriptStyle, "x </PRE> y", 0, true},
        {H::PreScriptStyle, "</style>", 0, true},
        {H::PreScriptStyle, "</pre> x", 2, false},   // the end tag begins before pos
        {H::PreScriptStyle, "</div>", 0, false},
        {H::Comment, "a --> b", 0, true},
        {H::Comment, "a -- >", 0, false},
        {H::ProcessingInstruction, "?>", 0, true},
        {H::Declaration, "x>", 0, true},
        {H::Declaration, "x>", 2, false},            // pos at the end
        {H::CData, "]]>", 0, true},
        {H::CData, "]>", 0, false},
    };
    for (const auto& [type, text, pos, ends] : cases)
        EXPECT_EQ(MKParserProbe::htmlEnd(type, lineOf(text), pos), ends) << text << " from " << pos;
}

// ---------------------------------------------------------------------------
// The HTML tag scanner of the block parser.

TEST(MarkdownParserSteps, TagScannerOverOneLine)
{
    struct Case {
        const char* line;   // "<" at index 0; an open tag from index 1, a closing one from 2
        int64_t end;        // 0: no tag
        const char* name;
        bool excludeType1 = false;
    };
    const Case openTags[] = {
        {"<a>", 3, "a"},
        {"<a/>", 4, "a"},
        {"<a />", 5, "a"},
        {"<a/ >", 0, "a"},
        {"<a", 0, "a"},
        {"<a b='c'", 0, "a"},
        {"<a b='c'>", 9, "a"},
        {"<a b = 'c' >", 12, "a"},
        {"<a b='c'd>", 0, "a"},
        {"<a ='c'>", 0, "a"},
        {"<a b=>", 0, "a"},
        {"<a b=''>", 8, "a"},
        {"<a b='c>", 0, "a"},
        {"<a b c>", 7, "a"},
        {"<a_>", 0, "a"},
        {"<a-1>", 5, "a-1"},
        {"<1>", 0, ""},
        {"<SCRIPT>", 0, "SCRIPT", true},
        {"<SCRIPT>", 8, "SCRIPT"},
        {"<a b=c\t>", 8, "a"},
        {"<a b=c\td=e>", 11, "a"},   // whitespace, a tab included, ends an unquoted value
        {"<a 1b>", 0, "a"},
        {"<a .b>", 0, "a"},
        {"<a -b>", 0, "a"},
        {"<a _b>", 6, "a"},
        {"<a :b>", 6, "a"},
        {"<a b=\"it's\">", 12, "a"},
    };
    for (const Case& c : openTags) {
        SCOPED_TRACE(c.line);
        std::u32string name;
        EXPECT_EQ(MKHTMLBlockScanner::FindOpenTag(lineOf(c.line), 1, name, c.excludeType1), c.end);
        EXPECT_EQ(utf8(name), c.name);
    }
    const Case closingTags[] = {
        {"</a>", 4, "a"}, {"</a >", 5, "a"}, {"</a\t>", 5, "a"}, {"</a b>", 0, "a"}, {"</a", 0, "a"}, {"</1>", 0, ""},
    };
    for (const Case& c : closingTags) {
        SCOPED_TRACE(c.line);
        std::u32string name;
        EXPECT_EQ(MKHTMLBlockScanner::FindClosingTag(lineOf(c.line), 2, name), c.end);
        EXPECT_EQ(utf8(name), c.name);
    }
    int64_t pos = 0;
    EXPECT_EQ(utf8(MKTagScanner::GetHtmlTagName(U"x-1y!", pos)), "x-1y");
    EXPECT_EQ(pos, 4);
    pos = 0;
    EXPECT_EQ(utf8(MKTagScanner::GetHtmlTagName(U"ab", pos)), "ab");
    EXPECT_EQ(pos, 2);
    pos = 0;
    EXPECT_EQ(MKTagScanner::GetHtmlTagName(U"1a", pos), U"");
    EXPECT_EQ(pos, 0);
}

// ---------------------------------------------------------------------------
// List markers.

TEST(MarkdownParserSteps, ListMarkers)
{
    struct Case {
        const char* line;
        bool interrupts;
        bool found;
        MKListTypes type = MKListTypes::Bullet;
        char32_t bullet = 0;
        int64_t start = 0, length = 0;
        MKListDelimiters delimiter = MKListDelimiters::Period;
    };
    using L = MKListTypes;
    using D = MKListDelimiters;
    const Case cases[] = {
        {"- foo", false, true, L::Bullet, '-', 1, 1},
        {"-a", false, false},
        {"+a", false, false},
        {"-", false, true, L::Bullet, '-', 1, 1},
        {"-", true, false},
        {"-   ", false, true, L::Bullet, '-', 1, 1},
        {"-   ", true, false},
        {"- a", true, true, L::Bullet, '-', 1, 1},
        {"* * *", false, false},
        {"- - -", false, false},
        {"*\tfoo", false, true, L::Bullet, '*', 1, 1},
        {"\xE2\x80\xA2 foo", false, true, L::Bullet, 0x2022, 1, 1},
        {"123456789. a", false, true, L::Ordered, 0, 123456789, 10},
        {"1234567890. a", false, false},
        {"1.a", false, false},
        {"1.", false, true, L::Ordered, 0, 1, 2},
        {"1.", true, false},
        {"12", false, false},
        {"2. a", true, false},
        {"1. a", true, true, L::Ordered, 0, 1, 2},
        {"01. a", true, true, L::Ordered, 0, 1, 3},
        {"3) a", false, true, L::Ordered, 0, 3, 2, D::Parenthesis},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.line) + (c.interrupts ? " interrupting" : ""));
        MKParserProbe probe;
        probe.cursorOn(c.line);
        MKListData* data = probe.doc().NewRecord<MKListData>();   // a result held before
        EXPECT_EQ(probe.listMarker(false, 0, c.interrupts, data), c.found);
        if (!c.found) {
            EXPECT_EQ(data, nullptr);
            continue;
        }
        ASSERT_TRUE(data);
        EXPECT_EQ(data->ListType, c.type);
        EXPECT_EQ(data->BulletCharacter, c.bullet);
        EXPECT_EQ(data->StartNumber, c.start);
        EXPECT_EQ(data->Length, c.length);
        EXPECT_EQ(data->ListDelimiter, c.delimiter);
        EXPECT_EQ(data->ListMarkerLocalPosition, 0);
    }
    MKParserProbe probe;
    probe.cursorOn("  - a", 0, 40);
    MKListData* data = nullptr;
    ASSERT_TRUE(probe.listMarker(false, 2, false, data));
    EXPECT_EQ(data->ListMarkerLocalPosition, 2);
    EXPECT_EQ(data->ListMarkerAbsolutionPosition, 42);
    EXPECT_FALSE(probe.listMarker(true, 2, false, data));   // indented as code
    EXPECT_EQ(data, nullptr);
    EXPECT_FALSE(probe.listMarker(false, 5, false, data));
}

} // namespace
