// The node classes on their own: adding lines, the tree links, closing
// blocks (definitions, paragraphs, code, lists), the inline nodes' own
// Finalise, and the visitor dispatch.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "ParserProbe.h"
#include "TreeDump.h"
#include "markdown/MKInlineScanner.h"
#include "markdown/MKParser.h"
#include "markdown/MKRenderer.h"
#include "markdown/MKText.h"
#include "markdown/VuzerireVar.h"

namespace {

using T = MKBlockTypes;

// Makes a line owned by the document, holding the given text, its line number and the absolute
// offset where it starts; each character's absolute position is later that offset plus its local
// index.
TextLine& newLine(MKDocument& doc, std::string_view text, int64_t number = 1, int64_t start = 0)
{
    TextLine& line = doc.NewLine();
    line.Value(text);
    line.Number = number;
    line.Start = start;
    return line;
}

// Makes a node and appends it to its parent's children. The document's New alone does not place a
// node (the text-block and text-run tests check this), so this is what gives nodes their sibling
// links.
template <class Node> Node* child(MKDocument& doc, MKBlock* parent, int64_t start = 0)
{
    Node* node = doc.New<Node>(parent, start);
    parent->Children().Append(node);
    return node;
}

// The protected helpers of the node base.
struct NodeProbe : MKBlock {
    using MKBlock::AdvanceToNextLineStart;
    using MKBlock::MatchWhitespaceCharactersInArray;
};

// ---------------------------------------------------------------------------
// Adding lines.

TEST(MarkdownNodes, AddLineToAnInlineContainerDropsLeadingWhitespaceOnly)
{
    // One AddLine call: the line's text, the index it is read from, the characters expected in the
    // paragraph afterwards (with the line ending written "\n"), and the local positions expected
    // for the first of them.
    struct Case {
        const char* line;
        int64_t startPos;
        const char* characters;       // "\n" for the line ending
        std::vector<int> locals;      // of the first characters
    };
    // Only whitespace before the first text is dropped. "   abc" from 0 keeps "abc\n" at locals 3,
    // 4, 5. "x \t y" from 1 skips " \t " and keeps 'y' at local 4. A line of only whitespace
    // leaves just its line ending. Reading from the end of "abc" adds not even the line ending.
    const Case cases[] = {
        {"   abc", 0, "abc\n", {3, 4, 5}},
        {"abc  ", 0, "abc  \n", {0, 1, 2, 3, 4}},
        {"a  b", 0, "a  b\n", {0, 1, 2, 3}},
        {"x \t y", 1, "y\n", {4}},
        {" \t ", 0, "\n", {}},
        {"\xC2\xA0x", 0, "\xC2\xA0x\n", {0, 1}},   // a no-break space is text
        {"abc", 3, "", {}},                        // nothing at all from the end on
    };
    // Each case gets a fresh document. The line is numbered 3 and starts at absolute offset 20, so
    // every kept character should report absolute 20 plus its local index.
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.line) + " from " + std::to_string(c.startPos));
        MKDocument doc;
        auto* paragraph = child<MKParagraphBlock>(doc, &doc);
        const TextLine& line = newLine(doc, c.line, 3, 20);
        paragraph->AddLine(line, c.startPos, 0);
        EXPECT_EQ(utf8(paragraph->Characters().Values()), c.characters);
        for (std::size_t i = 0; i < c.locals.size(); ++i) {
            const MKCharacter p = paragraph->Characters()[static_cast<int64_t>(i)];
            EXPECT_EQ(p.LocalPosition, c.locals[i]);
            // For "   abc", 'a' has local 3 and so absolute 23. Each character also points back at
            // the line it came from.
            EXPECT_EQ(p.AbsolutePosition(), 20 + c.locals[i]);
            EXPECT_EQ(p.Line->Number, 3);
        }
    }
}

TEST(MarkdownNodes, AddLineToACodeBlockAppendsAClosedTextBlock)
{
    // A code block does not keep characters as a paragraph does. Each added line becomes a closed
    // text-block child instead.
    MKDocument doc;
    auto* code = child<MKFencedCodeBlock>(doc, &doc);
    const TextLine& line = newLine(doc, "ab", 4, 40);
    // The line is read from index 2 with one phantom space. The text block's Start is 40 + 2 = 42
    // and its LocalStart is 2. "ab" has nothing from index 2 on, so its contents are empty.
    code->AddLine(line, 2, 1);
    ASSERT_EQ(code->Children().Count(), 1);
    const auto& text = static_cast<const MKTextBlock&>(*code->FirstChild());
    EXPECT_EQ(text.Type, T::TextBlock);
    EXPECT_FALSE(text.IsOpen);
    EXPECT_EQ(text.Start(), 42);
    EXPECT_EQ(text.LocalStart, 2);
    EXPECT_EQ(text.LineNumber(), 4);
    EXPECT_TRUE(text.Contents().empty());
    EXPECT_EQ(text.PhantomSpaces(), 1);
    EXPECT_EQ(text.Line(), &line);
    EXPECT_TRUE(text.IsBlank());   // empty, whatever its phantom spaces
    // A text block made directly with New holds the contents it is given, here one space. So it is
    // not blank, even though no line was added for it.
    const MKTextBlock& space = *doc.New<MKTextBlock>(code, 0, 0, U" ", 0, line);
    EXPECT_FALSE(space.IsBlank());
    EXPECT_EQ(code->Children().Count(), 1);   // a text block is placed by its creator
}

TEST(MarkdownNodes, AddLineToAClosedNodeThrows)
{
    // Adding a line to a closed node throws MKException with error number 0. The message names the
    // line's number and the container's display name.
    MKDocument doc;
    const TextLine& line = newLine(doc, "x", 7);
    auto* paragraph = child<MKParagraphBlock>(doc, &doc);
    paragraph->IsOpen = false;
    auto* code = child<MKIndentedCodeBlock>(doc, &doc);
    // This gives the code block a text-block child, which is closed from creation, to use as the
    // second case.
    code->AddLine(line, 0, 0);
    // A text block has no display name of its own, so its message uses the fallback "Unknown block
    // type".
    const std::pair<MKBlock*, const char*> cases[] = {
        {paragraph, "Attempted to add line 7 to closed container Paragraph."},
        {code->FirstChild(), "Attempted to add line 7 to closed container Unknown block type."},
    };
    for (const auto& [node, message] : cases) {
        try {
            node->AddLine(line, 0, 0);
            ADD_FAILURE() << "no exception";
        } catch (const MKException& e) {
            EXPECT_STREQ(e.what(), message);
            EXPECT_EQ(e.ErrorNumber, 0);
        }
    }
    // A failed add leaves the node as it was: the paragraph gained no characters and the code
    // block still has its one child.
    EXPECT_TRUE(paragraph->Characters().IsEmpty());
    EXPECT_EQ(code->Children().Count(), 1);
}

// ---------------------------------------------------------------------------
// The tree links.

TEST(MarkdownNodes, SiblingsParentsAndDocument)
{
    // The document reports itself as its own document.
    MKDocument doc;
    EXPECT_EQ(doc.Document(), &doc);
    auto* quote = child<MKBlockQuote>(doc, &doc);
    auto* first = child<MKParagraphBlock>(doc, quote);
    auto* last = child<MKThematicBreak>(doc, quote);
    // This node is given a parent but never appended. Document() still finds the root by climbing
    // through the parents.
    auto* deep = doc.New<MKInlineText>(first);   // under any node: the root's document
    EXPECT_EQ(deep->Document(), &doc);
    EXPECT_EQ(first->NextSibling(), last);
    EXPECT_EQ(last->PreviousSibling(), first);
    EXPECT_EQ(last->NextSibling(), nullptr);
    EXPECT_EQ(first->PreviousSibling(), nullptr);
    EXPECT_TRUE(first->IsFirstChild());
    EXPECT_FALSE(first->IsLastChild());
    EXPECT_TRUE(last->IsLastChild());

    // Made with a parent but never placed: no siblings, neither first nor
    // last; without a parent: both, and no document.
    EXPECT_EQ(deep->NextSibling(), nullptr);
    EXPECT_EQ(deep->PreviousSibling(), nullptr);
    EXPECT_FALSE(deep->IsFirstChild());
    EXPECT_FALSE(deep->IsLastChild());
    MKDocument other;
    // With no parent there are no siblings to compare against, so the node counts as both first
    // and last child, and Document() is null.
    auto* orphan = other.New<MKParagraphBlock>(nullptr, 0);
    EXPECT_TRUE(orphan->IsFirstChild());
    EXPECT_TRUE(orphan->IsLastChild());
    EXPECT_EQ(orphan->NextSibling(), nullptr);
    EXPECT_EQ(orphan->Document(), nullptr);

    // Removing a node that is no child changes nothing.
    quote->RemoveChild(deep);
    quote->RemoveChild(orphan);
    EXPECT_EQ(quote->Children().Count(), 2);
    // Removing the first child leaves the thematic break as the only child, but the removed node's
    // Parent link is not cleared.
    quote->RemoveChild(first);
    EXPECT_EQ(quote->Children().Count(), 1);
    EXPECT_EQ(quote->FirstChild(), last);
    EXPECT_EQ(first->Parent(), quote);   // it still knows where it was
}

TEST(MarkdownNodes, PropertiesReadBackAsTheyWereSet)
{
    // The small nodes derive most of their properties from what they keep;
    // values that no parse gives them read back all the same, on every
    // kind of node, and a node made in a released node's room starts with
    // the initial values.
    MKDocument doc;
    // The paragraph starts at 10, and its line "abc `d`" starts at absolute 10.
    auto* paragraph = child<MKParagraphBlock>(doc, &doc, 10);
    const TextLine& line = newLine(doc, "abc `d`", 1, 10);
    paragraph->AddLine(line, 0, 0);
    // This character claims a backtick at local 1 of the line, where the line really holds 'b'.
    // The code span below keeps what it is handed and does not look the line up.
    const MKCharacter elsewhere(U'`', &line, 1);   // no backtick is there
    // One node of each small kind, plus a plain MKBlock, so the setters and getters are checked on
    // every kind.
    std::vector<MKBlock*> nodes = {
        doc.New<MKInlineText>(paragraph),
        doc.New<MKSoftBreak>(paragraph, 0),
        doc.New<MKEmphasis>(paragraph, 0),
        doc.New<MKStrongEmphasis>(paragraph, 0),
        doc.New<MKTextBlock>(paragraph, 3, 0, U"not the line's", 100, line),
        doc.New<MKCodeSpan>(paragraph, 14, 4, 1, 1, 6, elsewhere, elsewhere),
        doc.New<MKThematicBreak>(&doc, 0),
        doc.New<MKListItemBlock>(&doc, 0),
        doc.New<MKBlock>(MKBlockTypes::Block, &doc, 5),
    };
    for (MKBlock* node : nodes) {
        SCOPED_TRACE(static_cast<int>(node->Type));
        node->IsOpen = false;   // (a text run's characters read empty while it is open)
        node->SetStart(12345);
        node->SetLineNumber(77);
        node->SetEndPosition(999);
        node->SetEndLineNumber(88);
        // Slice(1, 2) takes two characters from index 1 of "abc `d`\n", which gives "bc".
        node->SetCharacters(paragraph->Characters().Slice(1, 2));
        // Every kind, including ones a parse leaves childless, accepts a child and links it both
        // ways.
        auto* soft = doc.New<MKSoftBreak>(node, 0);
        node->Children().Append(soft);
        EXPECT_EQ(node->Start(), 12345);
        EXPECT_EQ(node->LineNumber(), 77);
        EXPECT_EQ(node->EndPosition(), 999);
        EXPECT_EQ(node->EndLineNumber(), 88);
        EXPECT_EQ(utf8(node->Characters().Values()), "bc");
        EXPECT_EQ(node->FirstChild(), soft);
        EXPECT_EQ(node->LastChild(), soft);
        EXPECT_EQ(soft->Parent(), node);
        EXPECT_EQ(node->Document(), &doc);
    }
    // Setters specific to a text run, to emphasis, and the values the text block and code span
    // were made with. Any value reads back unchanged, including a delimiter length of 300 and a
    // negative local start.
    auto* text = static_cast<MKInlineText*>(nodes[0]);
    text->SetParentStart(40);
    text->SetLocalStart(41);
    EXPECT_EQ(text->ParentStart(), 40);
    EXPECT_EQ(text->LocalStart(), 41);
    auto* emphasis = static_cast<MKEmphasis*>(nodes[2]);
    emphasis->SetDelimiter(U'~');
    emphasis->SetDelimiterLength(300);
    emphasis->SetOpeningDelimiterLineNumber(5);
    emphasis->SetClosingDelimiterLocalStart(-7);
    EXPECT_EQ(emphasis->Delimiter(), U'~');
    EXPECT_EQ(emphasis->DelimiterLength(), 300);
    EXPECT_EQ(emphasis->OpeningDelimiterLineNumber(), 5);
    EXPECT_EQ(emphasis->ClosingDelimiterLocalStart(), -7);
    const auto* block = static_cast<const MKTextBlock*>(nodes[4]);
    EXPECT_EQ(utf8(block->Contents()), "not the line's");
    EXPECT_EQ(block->PhantomSpaces(), 100);
    const auto* span = static_cast<const MKCodeSpan*>(nodes[5]);
    EXPECT_EQ(span->OpeningBacktickChar().LocalPosition, 1);
    EXPECT_EQ(span->FirstClosingBacktickChar().Value, U'`');

    // Released with all it held; a new node in its room.
    doc.ReleaseSubtree(text);
    auto* fresh = doc.New<MKInlineText>(paragraph);
    EXPECT_EQ(static_cast<MKBlock*>(fresh), static_cast<MKBlock*>(text));
    fresh->SetEndLineNumber(3);   // a value of its own kept beside it
    EXPECT_EQ(fresh->EndLineNumber(), 3);
    EXPECT_EQ(fresh->Start(), 0);
    EXPECT_EQ(fresh->LineNumber(), 1);
    EXPECT_EQ(fresh->EndPosition(), -1);
    EXPECT_EQ(fresh->ParentStart(), 0);
    EXPECT_TRUE(fresh->Characters().IsEmpty());
    EXPECT_EQ(fresh->FirstChild(), nullptr);
}

TEST(MarkdownNodes, EndsWithBlankLineLooksThroughListsAndItems)
{
    // A snippet and whether the first block of its parsed document ends with a blank line.
    struct Case {
        const char* markdown;
        bool ends;
    };
    // The answer for the document's first block once parsed.
    const Case cases[] = {
        {"- a\n\n  b\n", false},      // a paragraph ends the item; no blank line after it
        {"- a\n- b\n\nc", true},       // the last item's paragraph had a blank line after it
        {"- a\n  - b\n\n", true},      // through the nested list
        {"> a\n\nb", true},            // a quote's own flag
    };
    for (const Case& c : cases) {
        MKParser parser;
        const auto doc = MKParserProbe::Blocks(c.markdown);
        EXPECT_EQ(doc->FirstChild()->EndsWithBlankLine(), c.ends) << c.markdown;
    }
    // A list whose last item has no children and no flag.
    MKDocument doc;
    auto* list = child<MKListBlock>(doc, &doc);
    child<MKListItemBlock>(doc, list);
    EXPECT_FALSE(list->EndsWithBlankLine());
    // A quote whose flag is clear, even with its last child's set.
    auto* quote = child<MKBlockQuote>(doc, &doc);
    child<MKParagraphBlock>(doc, quote)->IsLastLineBlank = true;
    EXPECT_FALSE(quote->EndsWithBlankLine());
}

TEST(MarkdownNodes, DisplayNamesOfEveryType)
{
    // Types -1 through 22 are tried. Only 0, 2, 4, 6–8, 13–17 and 21 have display names; every
    // other value, including the out-of-range -1 and 22, gives "Unknown block type".
    for (int t = -1; t <= 22; ++t) {
        const std::string name = VuzerireVar::ToString(static_cast<MKBlockTypes>(t));
        const bool named = t == 0 || t == 2 || t == 4 || (t >= 6 && t <= 8) || (t >= 13 && t <= 17) || t == 21;
        EXPECT_EQ(name == "Unknown block type", !named) << t << " " << name;
    }
}

TEST(MarkdownNodes, WhitespaceRunsInCharacters)
{
    MKDocument doc;
    auto* paragraph = child<MKParagraphBlock>(doc, &doc);
    // The characters are indexed a0, space1, tab2, b3, nbsp4, space5, x6, line ending 7. That is
    // eight in all, so 9 lies past the end.
    paragraph->AddLine(newLine(doc, "a \tb\xC2\xA0 x"), 0, 0);   // a, space, tab, b, nbsp, space, x, line ending
    const MKCharacterArray chars = paragraph->Characters();
    // This counts the whitespace run that starts at the given index. From 1, the space and the tab
    // give 2; a non-whitespace start gives 0, and so does an index past the end.
    EXPECT_EQ(NodeProbe::MatchWhitespaceCharactersInArray(chars, 1), 2);
    EXPECT_EQ(NodeProbe::MatchWhitespaceCharactersInArray(chars, 3), 0);
    EXPECT_EQ(NodeProbe::MatchWhitespaceCharactersInArray(chars, 4), 0);   // the no-break space is no whitespace
    EXPECT_EQ(NodeProbe::MatchWhitespaceCharactersInArray(chars, 5), 1);
    EXPECT_EQ(NodeProbe::MatchWhitespaceCharactersInArray(chars, 7), 0);   // the line ending does not
    EXPECT_EQ(NodeProbe::MatchWhitespaceCharactersInArray(chars, 9), 0);
}

TEST(MarkdownNodes, AdvanceToNextLineStart)
{
    MKDocument doc;
    auto* paragraph = child<MKParagraphBlock>(doc, &doc);
    paragraph->AddLine(newLine(doc, "ab", 1, 0), 0, 0);
    // Absolute starts 0 and 3 make the indices a0, b1, LE2, c3, d4, LE5.
    paragraph->AddLine(newLine(doc, "cd", 2, 3), 0, 0);   // a b LE c d LE
    // The member pointer reaches the protected helper through the probe. Each call moves the
    // position in place.
    const auto advance = &NodeProbe::AdvanceToNextLineStart;
    struct Case {
        // Each case keeps the first count characters, moves from the start index, and expects the
        // given end index.
        int64_t count;   // characters kept from the front; -1: all
        int64_t from;
        int64_t to;
    };
    // The position moves to just past the next line ending. From 3 in the full array that is past
    // LE5, which gives 6. With four characters (a b LE c) and none left from 3, it stops at the
    // last index, 3. A position already past the end, and an empty array, leave it unchanged.
    const Case cases[] = {
        {-1, 0, 3},   // past the first line ending
        {-1, 2, 3},   // from the line ending itself
        {-1, 3, 6},   // past the last one: one beyond the last index
        {-1, 6, 6},   // beyond the last index: left as it was
        {4, 3, 3},    // no line ending left: the last index
        {4, 0, 3},
        {4, 9, 9},
        {0, 0, 0},    // no characters
    };
    const MKCharacterArray all = paragraph->Characters();
    for (const Case& c : cases) {
        // SetCharacters swaps in the trimmed array, so every case runs on the same paragraph.
        paragraph->SetCharacters(c.count < 0 ? all : all.Slice(0, c.count));
        int64_t pos = c.from;
        (paragraph->*advance)(pos);
        EXPECT_EQ(pos, c.to) << c.count << " " << c.from;
    }
}

// ---------------------------------------------------------------------------
// Closing blocks.

TEST(MarkdownNodes, ClosingTwiceChangesNothing)
{
    MKParser parser;
    // The block quote, the first list item and the list (the document's last child) are each
    // closed a second time after the parse.
    const auto doc = MKParserProbe::Blocks("> a\n\n- b\n- c\n");
    for (const MKBlock* block : {static_cast<const MKBlock*>(doc->FirstChild()), find(*doc, T::ListItem),
                                 static_cast<const MKBlock*>(doc->LastChild())}) {
        auto* node = const_cast<MKBlock*>(block);
        const std::string before = TreeDump(*doc);
        // Closing again, with a null argument, leaves the dump of the whole tree the same and the
        // node closed.
        node->Finalise(nullptr);
        EXPECT_EQ(TreeDump(*doc), before) << VuzerireVar::ToString(node->Type);
        EXPECT_FALSE(node->IsOpen);
    }
}

TEST(MarkdownNodes, ClosingAListItemMarksItsOwnChildren)
{
    MKParser parser;
    // The item holds a block quote, with "b" presumably continuing its paragraph, and after the
    // blank line a paragraph "c".
    const auto doc = MKParserProbe::Blocks("- > a\n  b\n\n  c\n");
    const MKBlock* item = find(*doc, T::ListItem);
    // Every node in the item's subtree is checked. Only the item's direct children carry
    // IsChildOfListItem; deeper ones, such as the paragraph inside the quote, and the item itself
    // do not.
    for (const MKBlock* n : preOrder(*item))
        EXPECT_EQ(n->IsChildOfListItem, n->Parent() == item) << VuzerireVar::ToString(n->Type);
}

TEST(MarkdownNodes, ListTightness)
{
    struct Case {
        const char* markdown;
        bool tight;
    };
    // A blank line between items, or between blocks inside one item, makes the list loose. This
    // also holds inside a nested list or at the end of an item's last child. A blank line only
    // after the last item keeps it tight.
    const Case cases[] = {
        {"- a\n- b\n- c", true},
        {"- a\n\n- b", false},            // a blank line between items
        {"- a\n- b\n\n", true},           // only after the last
        {"- a\n\n  b", false},            // two paragraphs in one item
        {"- a\n\n", true},                // one item ending with a blank line
        {"- a\n  - b\n\n- c", false},     // through a nested list
        {"- a\n  > b\n\n- c", false},     // an item's last child ending with a blank line
        {"1. a\n2. b", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.markdown);
        MKParser parser;
        const auto doc = MKParserProbe::Blocks(c.markdown);
        const auto& list = static_cast<const MKListBlock&>(*doc->FirstChild());
        EXPECT_EQ(list.ListData->IsTight, c.tight);
        // The list's tightness is copied onto each of its items.
        for (const MKBlock* item : list.Children())
            EXPECT_EQ(item->IsChildOfTightList, c.tight);
        // The list and its first item share their marker's record.
        EXPECT_EQ(static_cast<const MKListItemBlock*>(list.FirstChild())->ListData, list.ListData);
    }
    // A list without items.
    MKDocument doc;
    // A list with no items, closed by hand, counts as tight. Its list data is given explicitly
    // first, since the finaliser reads it.
    auto* empty = child<MKListBlock>(doc, &doc);
    empty->ListData = doc.NewRecord<MKListData>();
    empty->Finalise(nullptr);
    EXPECT_TRUE(empty->ListData->IsTight);
}

TEST(MarkdownNodes, ParagraphsAndSetextHeadingsClose)
{
    struct Case {
        const char* markdown;
        // The dump gives the block type, the first-last line range, and the content in quotes,
        // with escapes for line endings.
        const char* dump;   // the blocks once closed
    };
    // Only spaces at the end of the last line are trimmed. A paragraph of definitions alone is
    // removed. Once definitions are taken off, a following "===" or "---" has no paragraph text
    // above it and stays paragraph text. "b" followed by "===" becomes a level 1 setext heading.
    const Case cases[] = {
        {"a  ", "Paragraph 1-1 \"a\"\n"},                       // trailing spaces go
        {"a\t", "Paragraph 1-1 \"a\t\"\n"},                     // a tab stays
        {"a  \nb  ", "Paragraph 1-2 \"a  \\nb\"\n"},            // only the end of the last line
        {"\xC2\xA0", "Paragraph 1-1 \"\xC2\xA0\"\n"},           // a no-break space is text
        {"[a]: /u", ""},                                        // definitions only: gone
        {"> [a]: /u", "Blockquote 1-1\n"},
        {"> [a]: /u\n> ***", "Blockquote 1-2\n  Thematic Break 2-2\n"},
        {"[a]: /u\nb\n===", "Setext Heading 1-3 h1 \"b\\n\"\n"},
        {"[a]: /u\n===", "Paragraph 1-2 \"===\"\n"},
        {"[a]: /u\n===\nb", "Paragraph 1-3 \"===\\nb\"\n"},
        {"[a]: /u\n---", "Paragraph 1-2 \"---\"\n"},
    };
    for (const Case& c : cases) {
        MKParser parser;
        EXPECT_EQ(TreeDump(*MKParserProbe::Blocks(c.markdown)), c.dump) << c.markdown;
    }
    // A paragraph that left its parent still knows it.
    MKDocument doc;
    // The paragraph holds only whitespace, so closing it removes it from the quote. The
    // paragraph's Parent still points to the quote, and its characters are empty.
    auto* quote = child<MKBlockQuote>(doc, &doc);
    auto* paragraph = child<MKParagraphBlock>(doc, quote);
    paragraph->AddLine(newLine(doc, " \t "), 0, 0);
    paragraph->Finalise(nullptr);
    EXPECT_TRUE(quote->Children().IsEmpty());
    EXPECT_EQ(paragraph->Parent(), quote);
    EXPECT_TRUE(paragraph->Characters().IsEmpty());

    // The paragraph under definitions starts where its text does.
    MKParser parser;
    // After "[a]: /u\n" (8 characters) is taken off, the remaining paragraph "===" starts at
    // absolute offset 8.
    const auto under = MKParserProbe::Blocks("[a]: /u\n===");
    EXPECT_EQ(under->FirstChild()->Start(), 8);
}

TEST(MarkdownNodes, LinkReferenceDefinitionsAreTakenOffTheFront)
{
    struct Case {
        std::string markdown;
        // rest is compared only as a prefix of the paragraph's text, so the trailing line ending
        // need not be written.
        const char* rest;                 // the paragraph's text afterwards; nullptr: no paragraph
        std::vector<std::string> labels;  // filed
    };
    // Labels are matched without case and with inner whitespace collapsed, and the first of
    // duplicates is kept. An empty or whitespace-only label, or one with an unescaped '[', is
    // rejected. 999 characters are accepted and 1000 are not. A title needs whitespace before it
    // and nothing after it on its line. A failed title on the next line leaves the definition
    // ending at the destination.
    const Case cases[] = {
        {"[foo]: /u", nullptr, {"foo"}},
        {"[a]: /1\n[b]: /2 't'\n[c]: </3>", nullptr, {"a", "b", "c"}},
        {"[a]: /1\n[b]: /2\ntext", "text", {"a", "b"}},
        {"text\n[a]: /1", "text\n[a]: /1", {}},
        {"[Foo]: /1\n[foo]: /2\n\n[FOO  ]: /3", nullptr, {"foo"}},
        {"[a  b]: /1\n\n[A\tB]: /2", nullptr, {"a b"}},
        {"[]: /u", "[]: /u", {}},
        {"[ \t]: /u", "[ \t]: /u", {}},
        {"[a[b]: /u", "[a[b]: /u", {}},
        {"[a\\]b]: /u", nullptr, {"a\\]b"}},
        {"[a\nb]: /u", nullptr, {"a b"}},
        {"[" + std::string(999, 'x') + "]: /u", nullptr, {std::string(999, 'x')}},
        {"[" + std::string(1000, 'x') + "]: /u", "[xxxxx", {}},
        {"[a] : /u", "[a] : /u", {}},
        {"[a]:", "[a]:", {}},
        {"[a]:\n/u", nullptr, {"a"}},
        {"[a]: <>", nullptr, {"a"}},
        {"[a]: <b>\"t\"", "[a]: <b>\"t\"", {}},
        {"[a]: /u 't'  \n[b]: /v", nullptr, {"a", "b"}},
        {"[a]: /u 't' x", "[a]: /u 't' x", {}},
        {"[a]: /u 't", "[a]: /u 't", {}},
        {"[a]: /u\n't' x", "'t' x", {"a"}},
        {"[a]: /u\n't", "'t", {"a"}},
        {"[a]: /u x", "[a]: /u x", {}},
        {"[a]: /u\n[b]: /v x", "[b]: /v x", {"a"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.markdown.substr(0, 40));
        MKParser parser;
        const auto doc = MKParserProbe::Blocks(c.markdown);
        const MKBlock* paragraph = find(*doc, T::Paragraph);
        if (!c.rest) {
            EXPECT_EQ(paragraph, nullptr);
        } else {
            ASSERT_TRUE(paragraph);
            // Only the first strlen(rest) characters are compared. In the 1000-character case that
            // is just "[xxxxx".
            EXPECT_EQ(utf8(paragraph->Characters().Values()).substr(0, std::strlen(c.rest)), c.rest);
        }
        // The count checks that rejected and duplicate definitions added nothing.
        EXPECT_EQ(doc->References.Count(), c.labels.size());
        for (const std::string& label : c.labels)
            EXPECT_TRUE(doc->References.HasKey(std::string_view(label))) << label;
    }
    // The first definition of a label stays; its key is normalised.
    MKParser parser;
    // The second definition of "Foo" differs only in case, so the first one, with destination
    // "/1", stays under the normalised key "foo".
    const auto doc = MKParserProbe::Blocks("[Foo]: /1\n[foo]: /2");
    EXPECT_EQ(utf8(doc->References.Value("foo").LinkDestination->Value), "/1");
    EXPECT_EQ(utf8(doc->References.Value("foo").LinkLabel), "foo");
    // An empty destination in angle brackets, an empty title.
    const auto empty = MKParserProbe::Blocks("[a]: <> \"\"");
    const MKLinkReferenceDefinition& ref = empty->References.Value("a");
    EXPECT_TRUE(ref.LinkDestination->Value.empty());
    EXPECT_FALSE(ref.HasDestination());
    EXPECT_TRUE(ref.LinkTitle->Value.empty());
    EXPECT_EQ(ref.LinkTitle->Length, 2);
    EXPECT_TRUE(ref.LinkTitle->ValueBlocks.empty());
}

TEST(MarkdownNodes, DefinitionsResolveEscapesAndReferences)
{
    struct Case {
        const char* definition;
        const char* destination;
        const char* title;
    };
    // Entity references in the destination and title are resolved. A backslash that comes from a
    // resolved reference escapes nothing, and an escaped ampersand starts no reference.
    // Backslashes before characters that are not punctuation stay.
    const Case cases[] = {
        {"[a]: &lt;b&gt;", "<b>", nullptr},
        {"[a]: /u '&quot;q&quot;'", "/u", "\"q\""},
        {"[a]: /u '&#92;*'", "/u", "\\*"},        // a reference's backslash escapes nothing
        {"[a]: /u '\\&amp;'", "/u", "&amp;"},     // an escaped ampersand starts no reference
        {"[a]: a\\_b", "a_b", nullptr},
        {"[a]: a\\b\\1", "a\\b\\1", nullptr},     // only punctuation is escaped
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.definition);
        MKParser parser;
        const auto doc = MKParserProbe::Blocks(c.definition);
        const MKLinkReferenceDefinition& ref = doc->References.Value("a");
        EXPECT_EQ(utf8(ref.LinkDestination->Value), c.destination);
        EXPECT_EQ(ref.HasTitle(), c.title != nullptr);
        if (c.title)
            EXPECT_EQ(utf8(ref.LinkTitle->Value), c.title);
    }
}

TEST(MarkdownNodes, CodeBlocksClose)
{
    struct Case {
        const char* markdown;
        const char* dump;
    };
    // Blank lines at the end of an indented code block are dropped from its text but still count
    // in its line range, for example 1-3. Blank lines between code lines are kept.
    const Case cases[] = {
        {"    a\n\nb", "Indented Code 1-2 \"a\\n\"\nParagraph 3-3 \"b\"\n"},
        {"    a\n\n\nb", "Indented Code 1-3 \"a\\n\"\nParagraph 4-4 \"b\"\n"},
        {"    a\n      \nb", "Indented Code 1-2 \"a\\n\"\nParagraph 3-3 \"b\"\n"},
        {"    a\n\n    b", "Indented Code 1-3 \"a\\n\\nb\\n\"\n"},
        {"```\n```", "Fenced Code 1-2\n"},
    };
    for (const Case& c : cases) {
        MKParser parser;
        EXPECT_EQ(TreeDump(*MKParserProbe::Blocks(c.markdown)), c.dump) << c.markdown;
    }
    // The info string is the rest of the opening line as written.
    const std::tuple<const char*, const char*, int64_t> infos[] = {
        {"```", "", 0}, {"``` rb  ", " rb  ", 5}, {"```   ", "   ", 3}, {"~~~ a ~~~", " a ~~~", 6},
    };
    for (const auto& [fence, info, length] : infos) {
        MKParser parser;
        const auto doc = MKParserProbe::Blocks(fence);
        const auto& code = static_cast<const MKFencedCodeBlock&>(*doc->FirstChild());
        EXPECT_EQ(utf8(code.InfoString), info) << fence;
        EXPECT_EQ(code.InfoStringLength, length) << fence;
        EXPECT_EQ(code.HasInfoString(), length > 0) << fence;
        EXPECT_EQ(code.InfoStringLocalStart, 3) << fence;
        EXPECT_TRUE(code.Children().IsEmpty()) << fence;   // the opening line's rest is no code line
    }
    // A fenced block that never got a line.
    MKDocument doc;
    // A fenced block closed without any line gets -1 for both info-string starts and an empty info
    // string.
    auto* code = child<MKFencedCodeBlock>(doc, &doc);
    code->Finalise(nullptr);
    EXPECT_EQ(code->InfoStringStart, -1);
    EXPECT_EQ(code->InfoStringLocalStart, -1);
    EXPECT_TRUE(code->InfoString.empty());
    // A freshly made HTML block does not count as type 6 or 7.
    EXPECT_FALSE(child<MKHTMLBlock>(doc, &doc)->IsType6Or7());
}

// ---------------------------------------------------------------------------
// Inline nodes.

TEST(MarkdownNodes, TextRunsTakeTheirContainersCharacters)
{
    MKDocument doc;
    // The paragraph and its line "abcdefg" both start at absolute 10, so index i has absolute 10 +
    // i.
    auto* paragraph = child<MKParagraphBlock>(doc, &doc, 10);
    paragraph->AddLine(newLine(doc, "abcdefg", 1, 10), 0, 0);
    struct Case {
        int64_t parentStart, endPosition;
        const char* text;
    };
    // A run takes characters from its parent start index up to its absolute end position, with the
    // end included. For example, {3, 15} covers indices 3 to 5 and reads "def". An end before the
    // start gives an empty run.
    const Case cases[] = {{3, 15, "def"}, {0, 10, "a"}, {3, 12, ""}, {6, 16, "g"}};
    for (const Case& c : cases) {
        auto* text = doc.New<MKInlineText>(paragraph);
        text->SetParentStart(c.parentStart);
        text->SetEndPosition(c.endPosition);
        text->Finalise(nullptr);
        EXPECT_EQ(utf8(text->Characters().Values()), c.text) << c.parentStart;
        if (*c.text)
            // the same characters, not a copy
            EXPECT_EQ(text->Characters().Values().data(), paragraph->Characters().Values().data() + c.parentStart);
        EXPECT_EQ(text->Parent(), paragraph);
        EXPECT_TRUE(paragraph->Children().IsEmpty());   // placed by its creator
    }
    // Soft breaks and emphasis made with New are not placed either. They start with no characters,
    // delimiter line numbers of 1, and zero for every delimiter start, length and character.
    auto* soft = doc.New<MKSoftBreak>(paragraph, 3);
    auto* emphasis = doc.New<MKEmphasis>(paragraph, 0);
    EXPECT_TRUE(paragraph->Children().IsEmpty());
    EXPECT_TRUE(soft->Characters().IsEmpty());
    EXPECT_TRUE(emphasis->Characters().IsEmpty());
    EXPECT_EQ(emphasis->OpeningDelimiterLineNumber(), 1);
    EXPECT_EQ(emphasis->ClosingDelimiterLineNumber(), 1);
    EXPECT_EQ(emphasis->OpeningDelimiterAbsoluteStart, 0);
    EXPECT_EQ(emphasis->ClosingDelimiterLocalStart(), 0);
    EXPECT_EQ(emphasis->DelimiterLength(), 0);
    EXPECT_EQ(emphasis->Delimiter(), 0u);
}

TEST(MarkdownNodes, CodeSpansAreLinesAndBreaks)
{
    struct Case {
        const char* markdown;
        const char* children;   // text blocks quoted, "/" a soft break
    };
    // Each line of the span becomes a text block, and each line ending becomes a soft break,
    // including line endings at the span's ends. Trailing spaces inside a line stay. Backslash
    // escapes and entity references are not processed inside a span.
    const Case cases[] = {
        {"`foo`", "'foo'"},
        {"`foo\nbar`", "'foo' / 'bar'"},
        {"`foo  \nbar`", "'foo  ' / 'bar'"},
        {"``\nfoo\n``", "/ 'foo' /"},     // line endings at its ends are spaces too
        {"`\n`", "/"},
        {"` `", "' '"},
        {"` a `", "' a '"},
        {"`\\*&amp;`", "'\\*&amp;'"},
    };
    for (const Case& c : cases) {
        MKParser parser;
        // These parse fully, inlines included, unlike the block-only probe used above.
        const auto doc = parser.ParseSource(c.markdown);
        const MKBlock* span = find(*doc, T::CodeSpan);
        ASSERT_TRUE(span) << c.markdown;
        std::string children;
        for (const MKBlock* n : span->Children()) {
            children += children.empty() ? "" : " ";
            if (n->Type == T::SoftBreak)
                children += "/";
            else
                children += "'" + utf8(static_cast<const MKTextBlock*>(n)->Contents()) + "'";
            EXPECT_EQ(n->Parent(), span);
        }
        EXPECT_EQ(children, c.children) << c.markdown;
    }
    MKParser parser;
    const auto doc = parser.ParseSource("x `foo`");
    // In "x `foo`" the text "foo" follows "x `" and so starts at absolute 3.
    EXPECT_EQ(find(*doc, T::CodeSpan)->FirstChild()->Start(), 3);
}

TEST(MarkdownNodes, InlineHtmlIsItsLines)
{
    MKParser parser;
    // The first line "x <span a\n" is 10 characters long. The second line's two leading spaces are
    // dropped, so its text begins at 12.
    const auto doc = parser.ParseSource("x <span a\n  b=\"c\">  \ny <http://a>");
    const auto* html = static_cast<const MKInlineHTML*>(find(*doc, T::InlineHTML));
    ASSERT_TRUE(html);
    EXPECT_FALSE(html->IsAutoLink);
    EXPECT_EQ(html->Start(), 2);
    EXPECT_EQ(html->ParentLocalStart, 2);
    EXPECT_EQ(html->LocalStart, 2);
    ASSERT_EQ(html->Children().Count(), 2);
    const auto* first = static_cast<const MKTextBlock*>(html->FirstChild());
    const auto* second = static_cast<const MKTextBlock*>(html->LastChild());
    EXPECT_EQ(utf8(first->Contents()), "<span a");
    EXPECT_EQ(first->Start(), 2);
    EXPECT_EQ(first->LocalStart, 2);
    EXPECT_EQ(first->PhantomSpaces(), 0);
    // The second line's text block holds "b=\"c\">" from 12 to 17. That is why the inline HTML's
    // end position is 17.
    EXPECT_EQ(utf8(second->Contents()), "b=\"c\">");   // as the paragraph holds the line
    EXPECT_EQ(second->Start(), 12);
    EXPECT_EQ(second->Parent(), html);
    EXPECT_EQ(html->EndPosition(), 17);

    // The second inline HTML node is the autolink. Its destination and label are the bracketed
    // text, its title is empty, and it has a single child.
    const auto* autolink = static_cast<const MKInlineHTML*>(find(*doc, T::InlineHTML, 1));
    ASSERT_TRUE(autolink);
    EXPECT_TRUE(autolink->IsAutoLink);
    EXPECT_TRUE(autolink->Title.empty());
    EXPECT_EQ(utf8(autolink->Destination), "http://a");
    EXPECT_EQ(utf8(autolink->Label), "http://a");
    EXPECT_EQ(autolink->Children().Count(), 1);
}

TEST(MarkdownNodes, LinksAndImagesShareTheirData)
{
    MKParser parser;
    const auto doc = parser.ParseSource("[abc][ref] ![abc][ref]\n\n[ref]: /u 't'");
    const auto* link = static_cast<const MKInlineLink*>(find(*doc, T::InlineLink));
    const auto* image = static_cast<const MKInlineImage*>(find(*doc, T::InlineImage));
    ASSERT_TRUE(link && image);
    EXPECT_EQ(link->LinkType, MKLinkTypes::FullReference);
    EXPECT_EQ(link->FullReferenceLabelLength, 4);
    expectPosition(link->FullReferenceDestinationOpener, 1, 5, 5, "label opener");
    expectPosition(link->FullReferenceDestinationCloser, 1, 9, 9, "label closer");
    // The link and the image use the same reference, so both resolve to the same destination and
    // title.
    EXPECT_EQ(link->Destination, image->Destination);
    EXPECT_EQ(link->Title, image->Title);
    EXPECT_EQ(utf8(link->Characters().Values()), "abc");
    // The link's characters are the label's characters, "abc", which excludes the brackets.
    EXPECT_EQ(link->Characters().Range(), link->Label.Characters.Range());

    // The same data makes a link and an image that differ only in type.
    MKDocument scratch;
    auto* paragraph = child<MKParagraphBlock>(scratch, &scratch);
    paragraph->AddLine(newLine(scratch, "[abc]"), 0, 0);
    MKInlineLinkData data(false, MKLinkTypes::ShortcutReference);
    // Slice(1, 3) of "[abc]" is "abc", used as both the characters and the label.
    data.Characters = paragraph->Characters().Slice(1, 3);
    data.Label.Characters = data.Characters;
    MKLinkTitle empty;
    // The title has no characters, so the nodes made from this data report no title.
    data.Title = &empty;
    // One data record gives both a link and an image. Only their types differ.
    const MKInlineLink& a = *scratch.New<MKInlineLink>(paragraph, 0, data);
    const MKInlineImage& b = *scratch.New<MKInlineImage>(paragraph, 0, data);
    EXPECT_EQ(a.Type, T::InlineLink);
    EXPECT_EQ(b.Type, T::InlineImage);
    EXPECT_EQ(a.Characters().Range(), data.Characters.Range());
    EXPECT_EQ(a.Characters().Range(), b.Characters().Range());
    EXPECT_FALSE(a.HasTitle());           // a title of no characters is none
    EXPECT_FALSE(a.HasDestination());
    EXPECT_EQ(a.FullReferenceLabelLength, 0);
    EXPECT_EQ(a.FullReferenceDestinationOpener.Line, nullptr);
    EXPECT_EQ(a.EndPosition(), -1);
    EXPECT_EQ(a.LocalStart, 0);
    EXPECT_EQ(a.LineNumber(), 1);
    // The node reads the title's length through its pointer at call time, so a later change to the
    // title is seen and HasTitle becomes true.
    empty.Length = 1;
    EXPECT_TRUE(a.HasTitle());
}

// ---------------------------------------------------------------------------
// Visiting.

class Recorder : public MKRenderer {
public:
    // The overrides record each visit they receive. VisitBlock also returns a string so the test
    // can check that Accept returns what the visit returned.
    std::string Seen;
    Variant VisitBlock(MKBlock&) override
    {
        Seen += "block ";
        return std::string("from block");
    }
    Variant VisitSetextHeading(MKSetextHeadingBlock&) override
    {
        Seen += "setext ";
        return {};
    }
    Variant VisitThematicBreak(MKThematicBreak&) override
    {
        Seen += "break ";
        return {};
    }
};

TEST(MarkdownNodes, AcceptCallsTheVisitOfTheNodesClass)
{
    MKDocument doc;
    Recorder recorder;
    // A plain block of type Block goes to VisitBlock. Accept passes that visit's result back
    // unchanged.
    EXPECT_EQ(doc.New<MKBlock>(T::Block, &doc, 0)->Accept(recorder), Variant("from block"));
    EXPECT_EQ(doc.New<MKSetextHeadingBlock>(&doc, 0)->Accept(recorder), Variant());
    EXPECT_EQ(doc.New<MKThematicBreak>(&doc, 0)->Accept(recorder), Variant());
    EXPECT_EQ(recorder.Seen, "block setext break ");
    // A plain block whose type is 16, 22 or -1 throws MKException with the message "Unknown block
    // type." rather than reaching VisitBlock.
    for (const int type : {16, 22, -1}) {
        try {
            doc.New<MKBlock>(static_cast<T>(type), &doc, 0)->Accept(recorder);
            ADD_FAILURE() << type;
        } catch (const MKException& e) {
            EXPECT_STREQ(e.what(), "Unknown block type.");
        }
    }
}

} // namespace
