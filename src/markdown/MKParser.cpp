/*
 * Turns Markdown text into a tree of blocks, then runs an inline pass over the blocks that hold
 * inline content. ParseSource and the span overload of ParseLines build an MKDocument of lines.
 * ParseLines(document) then calls Reset, ParseBlockStructure and ParseInlines, in that order.
 * ParseBlockStructure hands each line to ProcessLine, which continues the open blocks
 * (TryOpenBlocks), opens new ones (TryNewBlocks), then adds the rest of the line or closes what it
 * did not continue (ProcessRemainderOfLine). All these steps share one line cursor
 * (mCurrentOffset, mCurrentColumn, mRemainingSpaces, mNextNWS) and the chain mContainer,
 * mLastMatchedContainer and mCurrentBlock. The MKHTMLBlockScanner helpers decide where HTML blocks
 * start and end.
 */
#include "markdown/MKParser.h"

#include <bit>
#include <cstring>
#include <optional>
#include <string>
#include <unordered_set>

#include "markdown/MKInlineScanner.h"
#include "markdown/MKTables.h"

using namespace StringKit;

namespace {

// Columns of indentation that make a line indented code; TryOpenBlocks and TryNewBlocks also strip
// exactly this many columns from each such line.
constexpr int64_t kCodeIndent = 4;

// Compares word with s from pos, folding only A to Z in s, so word must be given in lower case. It
// returns false when s ends first, and true for an empty word; e.g. s "</SCRIPT>", pos 2, word
// "script>" gives true.
bool asciiEqualsIgnoringCase(std::u32string_view s, std::size_t pos, const char* word)
{
    for (std::size_t i = 0; word[i]; ++i) {
        if (pos + i >= s.size())
            return false;
        char32_t c = s[pos + i];
        // Upper-case ASCII letter to its lower-case form; other code points are compared as they
        // are.
        if (c >= 'A' && c <= 'Z')
            c += 32;
        // The cast keeps the char of word from turning negative before it is compared with a code
        // point.
        if (c != static_cast<unsigned char>(word[i]))
            return false;
    }
    return true;
}

// Exact length and case-insensitive match, so "PRE" and "Style" match while "prefix" does not,
// because the lengths differ.
bool isType1Name(std::u32string_view name)
{
    for (const char* type1 : {"pre", "script", "style"})
        if (name.size() == std::char_traits<char>::length(type1) && asciiEqualsIgnoringCase(name, 0, type1))
            return true;
    return false;
}

// A closed paragraph in a list item that held link reference definitions
// only (see MKParagraphBlock::Finalise).
bool isDefinitionsOnly(const MKBlock& block)
{
    return block.Type == MKBlockTypes::Paragraph && !block.IsOpen && block.characterRange().Length == 0;
}

// A text without the byte-order mark it may begin with.
std::string_view withoutByteOrderMark(std::string_view markdown)
{
    if (markdown.starts_with("\xEF\xBB\xBF"))
        markdown.remove_prefix(3);
    return markdown;
}

} // namespace

// ---------------------------------------------------------------------------
// MKHTMLBlockScanner

int64_t MKHTMLBlockScanner::FindOpenTag(const TextLine& line, int64_t pos, std::u32string& tagName, bool excludeType1Tags)
{
    // An end of 0 means no tag was found. IsHtmlBlockType7Start relies on this: with
    // excludeType1Tags, a well-formed pre, script or style tag also gives 0.
    const int64_t end = MKTagScanner::FindOpenTag(line.Characters, pos, tagName);
    if (excludeType1Tags && isType1Name(tagName))
        return 0;
    return end;
}

int64_t MKHTMLBlockScanner::FindClosingTag(const TextLine& line, int64_t pos, std::u32string& tagName)
{
    return MKTagScanner::FindClosingTag(line.Characters, pos, tagName);
}

namespace {

// A view into line.Characters from pos. A negative or past-the-end pos gives an empty view, so
// every end check below then returns false instead of reading out of range.
std::u32string_view lineFrom(const TextLine& line, int64_t pos)
{
    const std::u32string_view s(line.Characters);
    return pos < 0 || static_cast<std::size_t>(pos) >= s.size() ? std::u32string_view() : s.substr(static_cast<std::size_t>(pos));
}

} // namespace

bool MKHTMLBlockScanner::IsHtmlBlockType1End(const TextLine& line, int64_t pos)
{
    // Type 1 ends on the first "</pre>", "</script>" or "</style>" anywhere from pos, with the
    // name in any case: "</Pre>" matches. The text before it on the line does not matter.
    const std::u32string_view s = lineFrom(line, pos);
    // Stops one short of the end because the loop reads s[i + 1]; asciiEqualsIgnoringCase checks
    // the rest against the line's length itself.
    for (std::size_t i = 0; i + 1 < s.size(); ++i) {
        if (s[i] == '<' && s[i + 1] == '/') {
            for (const char* name : {"script>", "pre>", "style>"})
                if (asciiEqualsIgnoringCase(s, i + 2, name))
                    return true;
        }
    }
    return false;
}

// Types 2 to 5 end on the first line that holds their end string anywhere from pos.
// ProcessRemainderOfLine checks the line that opened the block too, so "<!-- x -->" opens and
// closes on one line.
bool MKHTMLBlockScanner::IsHtmlBlockType2End(const TextLine& line, int64_t pos)
{
    return lineFrom(line, pos).find(U"-->") != std::u32string_view::npos;
}

bool MKHTMLBlockScanner::IsHtmlBlockType3End(const TextLine& line, int64_t pos)
{
    return lineFrom(line, pos).find(U"?>") != std::u32string_view::npos;
}

bool MKHTMLBlockScanner::IsHtmlBlockType4End(const TextLine& line, int64_t pos)
{
    // A declaration (type 4) ends at any single ">".
    return lineFrom(line, pos).find(U'>') != std::u32string_view::npos;
}

bool MKHTMLBlockScanner::IsHtmlBlockType5End(const TextLine& line, int64_t pos)
{
    return lineFrom(line, pos).find(U"]]>") != std::u32string_view::npos;
}

// ---------------------------------------------------------------------------
// Entry points

std::unique_ptr<MKDocument> MKParser::ParseSource(std::string_view markdown)
{
    // The mark is removed before the size check, so it does not count against kMaxInputBytes.
    markdown = withoutByteOrderMark(markdown);
    // Text over the limit is refused whole with an MKException; no partial document is returned.
    if (markdown.size() > kMaxInputBytes)
        throw MKException("Markdown text too large.");
    auto document = std::make_unique<MKDocument>();
    document->SplitLines(markdown);
    // Block content takes about one code point per input byte; reserving it
    // avoids the doubled peak of growing the pool by copying. Untouched
    // reserved pages cost no memory.
    document->ValuePool.reserve(markdown.size() + markdown.size() / 8 + 64);
    // Both entry points meet in ParseLines(document), which does the actual parsing.
    return ParseLines(std::move(document));
}

std::unique_ptr<MKDocument> MKParser::ParseLines(std::span<const TextLine> lines)
{
    std::size_t characters = 0;
    // One extra character per line stands for its line ending. E.g. lines "ab" and "c" count 3 + 2
    // = 5. The count is in code points, compared with a limit the other entry point applies to
    // bytes.
    for (const TextLine& line : lines)
        characters += line.Characters.size() + 1;
    if (characters > kMaxInputBytes)
        throw MKException("Markdown text too large.");
    auto document = std::make_unique<MKDocument>();
    document->mLines.reserve(lines.size());
    for (const TextLine& line : lines)
        document->NewLine(line);
    document->checkLinesInOrder();
    // The same reservation as ParseSource: the size plus an eighth plus 64, e.g. 800 characters
    // reserve 964.
    document->ValuePool.reserve(characters + characters / 8 + 64);
    return ParseLines(std::move(document));
}

std::unique_ptr<MKDocument> MKParser::ParseLines(std::unique_ptr<MKDocument> document)
{
    // Reset must come first: it installs mDoc and mLines, which both passes read. The inline pass
    // needs the block tree finished, because it walks every finalised block. The returned document
    // leaves the parser without one.
    Reset(std::move(document));
    ParseBlockStructure();
    ParseInlines();
    return std::move(mDoc);
}

void MKParser::Reset(std::unique_ptr<MKDocument> document)
{
    // mContainer starts at the root. mCurrentBlock stays null until ParseBlockStructure sets it,
    // and ResetLine(nullptr) clears the cursor without touching mCharsLastIndex.
    mDoc = std::move(document);
    mLines = &mDoc->Lines();
    mContainer = mDoc.get();
    mLastMatchedContainer = nullptr;
    mCurrentBlock = nullptr;
    ResetLine(nullptr);
}

void MKParser::ResetLine(TextLine* line)
{
    mCurrentLine = line;
    mCurrentChar = 0;
    mCurrentColumn = mCurrentIndent = mCurrentOffset = mNextNWS = mNextNWSColumn = mRemainingSpaces = 0;
    mAllMatched = true;
    mMaybeLazy = false;
    // For an empty line mCharsLastIndex is -1, so every "offset > mCharsLastIndex" test reads the
    // line as already used up.
    if (line)
        mCharsLastIndex = line->Length() - 1;
    mDepth = 0;
    mRestConsumed = false;
    mBreakFailChar = 0;
    // -1 empties the FindNextNonWhitespace cache, since the cursor offset is never negative. A
    // zero mBreakFailChar empties the IsThematicBreak cache, since that cache is only read for
    // "*", "-" or "_".
    mFoundOffset = -1;
}

int64_t MKParser::FirstNonBlankIndex() const
{
    const MKDocument::LineStore& lines = *mLines;
    // Returns -1 for a store with no lines or only blank ones, which ParseBlockStructure takes as
    // "nothing to parse".
    for (std::size_t i = 0; i < lines.size(); ++i)
        if (!lines[i].IsBlank())
            return static_cast<int64_t>(i);
    return -1;
}

int64_t MKParser::LastNonBlankIndex(int64_t firstNonBlank) const
{
    const MKDocument::LineStore& lines = *mLines;
    const int64_t last = static_cast<int64_t>(lines.size()) - 1;
    if (firstNonBlank == last)
        return last;
    if (firstNonBlank > last)
        throw OutOfBoundsException("`firstNonBlank` cannot be greater than `mLines.LastIndex`.");
    // Scans back to firstNonBlank, which the caller found not blank, so that line ends the search.
    // E.g. lines [blank, "a", blank] with firstNonBlank 1 give 1.
    for (int64_t i = last; i >= firstNonBlank; --i)
        if (!lines[static_cast<std::size_t>(i)].IsBlank())
            return i;
    return -1;
}

void MKParser::ParseBlockStructure()
{
    // A text of blank lines leaves the document as it was made.
    const int64_t first = FirstNonBlankIndex();
    if (first < 0)
        return;
    const int64_t last = LastNonBlankIndex(first);
    MKDocument::LineStore& lines = mDoc->mLines;
    // The root is the block the first line continues from; CloseUnmatchedBlocks and the lazy check
    // walk up from mCurrentBlock.
    mCurrentBlock = mDoc.get();
    for (int64_t i = first; i <= last; ++i)
        ProcessLine(lines[static_cast<std::size_t>(i)]);
    // The blank lines after the last line that is not blank belong to a
    // code fence or an HTML block that is still open (an unclosed fence
    // keeps them as its last lines): they are processed too, all but the
    // empty line after a line ending that ends the text.
    int64_t through = static_cast<int64_t>(lines.size()) - 1;
    if (through > last && lines.back().IsEmpty())
        --through;
    for (int64_t i = last + 1; i <= through; ++i)
        ProcessLine(lines[static_cast<std::size_t>(i)]);
    // Every block still open closes with the text's last line, the
    // innermost first; each ends on the last line that was processed.
    const TextLine* end = &lines.back();
    // At least one line was processed (first >= 0), so mCurrentLine is set. Blocks end on that
    // line's number even when the store's last line was skipped, while end still points at that
    // last line.
    const int64_t endLineNumber = mCurrentLine->Number;
    // The walk goes up through Parent until it is null, so the root is finalised last.
    while (mCurrentBlock) {
        MKBlock* parent = mCurrentBlock->Parent();
        finalise(mCurrentBlock, end, endLineNumber);
        mCurrentBlock = parent;
    }
}

// ---------------------------------------------------------------------------
// One line

void MKParser::ProcessLine(TextLine& line)
{
    ResetLine(&line);
    mContainer = mDoc.get();
    // TryOpenBlocks leaves mContainer at the deepest open block this line continues. That block is
    // saved as mLastMatchedContainer before any new block opens, because CloseUnmatchedBlocks and
    // the lazy check compare against it.
    TryOpenBlocks();
    mLastMatchedContainer = mContainer;
    // An open paragraph makes an indented line paragraph text rather than indented code, unless a
    // quote or item opens first and clears the flag.
    mMaybeLazy = mCurrentBlock && mCurrentBlock->Type == MKBlockTypes::Paragraph;
    TryNewBlocks();
    ProcessRemainderOfLine();
}

// ---------------------------------------------------------------------------
// The line cursor

void MKParser::AdvanceOffset(int64_t count, bool columns)
{
    // In column mode the columns left from a partly used tab (mRemainingSpaces) are taken first. A
    // tab wider than what is left of count keeps its surplus there: at column 2, advancing 1
    // column over a tab takes the column to 4 and leaves 1 remaining. In character mode each
    // character counts 1 and any leftover is dropped.
    if (columns) {
        if (count < mRemainingSpaces) {
            mRemainingSpaces -= count;
            count = 0;
        } else {
            count -= mRemainingSpaces;
            mRemainingSpaces = 0;
        }
    } else {
        mRemainingSpaces = 0;
    }
    const std::u32string_view s(mCurrentLine->Characters);
    while (count > 0) {
        if (mCurrentOffset >= static_cast<int64_t>(s.size())) {
            // The end of the line stops the advance early, with mCurrentChar 0 as the sign that
            // nothing follows.
            mCurrentChar = 0;
            return;
        }
        // mCurrentChar ends up as the last character passed over, not the one under the cursor;
        // callers call FindNextNonWhitespace again before reading it.
        mCurrentChar = s[static_cast<std::size_t>(mCurrentOffset)];
        if (mCurrentChar == '\t') {
            // Columns to the next tab stop at a multiple of 4: from column 1 a tab is 3 wide, from
            // column 4 it is 4 wide.
            const int64_t w = 4 - (mCurrentColumn % 4);
            mCurrentColumn += w;
            ++mCurrentOffset;
            count -= columns ? w : 1;
            if (count < 0)
                mRemainingSpaces = -count;
        } else {
            ++mCurrentOffset;
            ++mCurrentColumn;
            --count;
        }
    }
}

bool MKParser::AdvanceOptionalSpace()
{
    // Takes one column: first from a partly used tab, else from a space or a whole tab. A tab
    // keeps w - 1 columns for later: at column 1, w is 3 and 2 remain. It returns false at the end
    // of the line or before any other character.
    if (mRemainingSpaces >= 1) {
        --mRemainingSpaces;
        return true;
    }
    if (mCurrentOffset > mCharsLastIndex)
        return false;
    const std::u32string_view s(mCurrentLine->Characters);
    const char32_t c = s[static_cast<std::size_t>(mCurrentOffset)];
    if (c == ' ') {
        ++mCurrentOffset;
        ++mCurrentColumn;
    } else if (c == '\t') {
        const int64_t w = 4 - (mCurrentColumn % 4);
        ++mCurrentOffset;
        mCurrentColumn += w;
        mRemainingSpaces = w - 1;
    } else {
        return false;
    }
    // Unlike AdvanceOffset, this leaves mCurrentChar on the character now under the cursor, or 0
    // at the end of the line.
    mCurrentChar = mCurrentOffset > mCharsLastIndex ? 0 : s[static_cast<std::size_t>(mCurrentOffset)];
    return true;
}

void MKParser::FindNextNonWhitespace()
{
    const std::u32string_view s(mCurrentLine->Characters);
    // The cursor has not moved since the last look: the same answer.
    if (mFoundOffset == mCurrentOffset && mFoundColumn == mCurrentColumn && mFoundRemaining == mRemainingSpaces) {
        mCurrentChar = static_cast<std::size_t>(mNextNWS) < s.size() ? s[static_cast<std::size_t>(mNextNWS)] : 0;
        return;
    }
    mFoundOffset = mCurrentOffset;
    mFoundColumn = mCurrentColumn;
    mFoundRemaining = mRemainingSpaces;
    // The cursor does not move. Only mNextNWS, mNextNWSColumn, mCurrentChar and mCurrentIndent
    // change, and mCurrentChar becomes 0 when only spaces and tabs are left.
    std::size_t i = static_cast<std::size_t>(mCurrentOffset);
    int64_t column = mCurrentColumn;
    char32_t c = 0;
    while (i < s.size()) {
        c = s[i];
        if (c == ' ') {
            ++i;
            ++column;
        } else if (c == '\t') {
            ++i;
            column += 4 - (column % 4);
        } else {
            break;
        }
    }
    mCurrentChar = i < s.size() ? s[i] : 0;
    mNextNWS = static_cast<int64_t>(i);
    mNextNWSColumn = column;
    // mCurrentColumn already counts the whole width of a partly used tab, so its unused columns
    // are added back. E.g. from offset 0 in "  \tx": mNextNWS is 3, the column goes 2 to 4, and
    // the indent is 4.
    mCurrentIndent = mNextNWSColumn - mCurrentColumn + mRemainingSpaces;
}

int64_t MKParser::MatchWhitespaceCharacters(const TextLine& line, int64_t start)
{
    const std::u32string_view s(line.Characters);
    // Counts the spaces and tabs from start. An out-of-range start gives 0, which ParseListMarker
    // reads as "nothing but whitespace follows" when start equals the line's length.
    if (start < 0 || static_cast<std::size_t>(start) >= s.size())
        return 0;
    std::size_t i = static_cast<std::size_t>(start);
    while (i < s.size() && IsSpaceOrTab(s[i]))
        ++i;
    return static_cast<int64_t>(i) - start;
}

// ---------------------------------------------------------------------------
// Block containment and creation

bool MKParser::CanContain(MKBlockTypes parent, MKBlockTypes child)
{
    // Only the root, quotes and items hold any block, and lists hold only items. CreateChildBlock
    // closes parents until one of these can hold the new block.
    switch (parent) {
    case MKBlockTypes::Document:
    case MKBlockTypes::BlockQuote:
    case MKBlockTypes::ListItem:
        return true;
    case MKBlockTypes::List:
        return child == MKBlockTypes::ListItem;
    default:
        return false;
    }
}

bool MKParser::AcceptsLines(const MKBlock& block)
{
    // Blocks whose text is the rest of each line. HTML blocks take lines too, but
    // ProcessRemainderOfLine handles them before this test.
    switch (block.Type) {
    case MKBlockTypes::ATXHeading:
    case MKBlockTypes::FencedCode:
    case MKBlockTypes::IndentedCode:
    case MKBlockTypes::Paragraph:
        return true;
    default:
        return false;
    }
}

void MKParser::finalise(MKBlock* block, const TextLine* line, int64_t endLineNumber)
{
    // Only an open block gets an end line number; a block closed earlier keeps its own, yet
    // Finalise is still called.
    if (block->IsOpen)
        block->SetEndLineNumber(endLineNumber);
    block->Finalise(line);
}

MKBlock* MKParser::CreateChildBlock(MKBlock* parent, TextLine& line, MKBlockTypes type, int64_t offset)
{
    // The blocks the line did not continue close first.
    CloseUnmatchedBlocks();
    // Parents that cannot hold the type close, each ending on the previous line. E.g. a paragraph
    // due in a List closes that list and goes into the list's parent.
    while (!CanContain(parent->Type, type)) {
        MKBlock* above = parent->Parent();
        finalise(parent, &line, line.Number - 1);
        parent = above;
    }
    MKDocument& d = *mDoc;
    MKBlock* block;
    // Each type gets its own block class; any other type becomes a plain MKBlock carrying the
    // type.
    switch (type) {
    case MKBlockTypes::ATXHeading: block = d.New<MKATXHeadingBlock>(parent, offset); break;
    case MKBlockTypes::BlockQuote: block = d.New<MKBlockQuote>(parent, offset); break;
    case MKBlockTypes::FencedCode: block = d.New<MKFencedCodeBlock>(parent, offset); break;
    case MKBlockTypes::HTMLBlock: block = d.New<MKHTMLBlock>(parent, offset); break;
    case MKBlockTypes::IndentedCode: block = d.New<MKIndentedCodeBlock>(parent, offset); break;
    case MKBlockTypes::List: block = d.New<MKListBlock>(parent, offset); break;
    case MKBlockTypes::ListItem: block = d.New<MKListItemBlock>(parent, offset); break;
    case MKBlockTypes::Paragraph: block = d.New<MKParagraphBlock>(parent, offset); break;
    case MKBlockTypes::SetextHeading: block = d.New<MKSetextHeadingBlock>(parent, offset); break;
    case MKBlockTypes::ThematicBreak: block = d.New<MKThematicBreak>(parent, offset); break;
    default: block = d.New<MKBlock>(type, parent, offset); break;
    }
    block->SetLineNumber(line.Number);
    // offset is relative to the cursor and is negative where the cursor has already passed the
    // marker: for "- a" the cursor is at 2 and offset is -2, so the item starts at "-".
    block->SetStart(line.Start + mCurrentOffset + offset);
    // Appended as the last child: TryOpenBlocks follows only last children, so the new block is
    // the one later lines can continue.
    parent->Children().Append(block);
    return block;
}

void MKParser::skipBlockQuoteMarker()
{
    // Needs mNextNWS on the ">", so FindNextNonWhitespace must run first. It then takes one
    // optional space, which may be one column of a tab.
    AdvanceOffset(mNextNWS + 1 - mCurrentOffset, false);
    AdvanceOptionalSpace();
}

// ---------------------------------------------------------------------------
// Continuing open blocks

void MKParser::TryOpenBlocks()
{
    mAllMatched = true;
    const TextLine& line = *mCurrentLine;
    MKBlock* last;
    // Goes down one level per step through the last child while it is open. At the first block
    // that fails, mContainer steps back to that block's parent, which is the deepest block this
    // line continued.
    while ((last = mContainer->LastChild()) != nullptr && last->IsOpen) {
        mContainer = last;
        FindNextNonWhitespace();
        // mCurrentChar is 0 only when nothing but spaces and tabs is left on the line.
        const bool blank = mCurrentChar == 0;
        bool matched = true;
        switch (mContainer->Type) {
        case MKBlockTypes::BlockQuote:
            // A quote continues only when its ">" has at most 3 columns of indentation; otherwise
            // the line may still continue the quote's paragraph lazily.
            if (mCurrentIndent <= 3 && mCurrentChar == '>') {
                static_cast<MKBlockQuote*>(mContainer)->AddOpeningDelimiter(
                    MKCharacter('>', &line, mNextNWS));
                skipBlockQuoteMarker();
            } else {
                matched = false;
            }
            break;
        case MKBlockTypes::ListItem: {
            const MKListData& data = *static_cast<MKListItemBlock*>(mContainer)->ListData;
            // The columns content must be indented to stay in the item. E.g. marker offset 1 and
            // width 2 make 3, so " - a" needs 3 columns on the next line.
            const int64_t width = data.MarkerOffset + data.MarkerWidth;
            if (blank) {
                // An empty item begins with at most one blank line;
                // definitions are no content here.
                const MKBlock* first = mContainer->FirstChild();
                if (!first || (first == mContainer->LastChild() && isDefinitionsOnly(*first)))
                    matched = false;
                else if (mCurrentIndent >= width)
                    AdvanceOffset(width, true);   // what lies beyond the item's indentation stays
                else
                    AdvanceOffset(mNextNWS - mCurrentOffset, false);
            } else if (mCurrentIndent >= width) {
                AdvanceOffset(width, true);
            } else {
                matched = false;
            }
            break;
        }
        case MKBlockTypes::IndentedCode:
            // Exactly 4 columns are stripped, so deeper indentation stays in the code. A blank
            // line continues the block even when shorter.
            if (mCurrentIndent >= kCodeIndent)
                AdvanceOffset(kCodeIndent, true);
            else if (blank)
                AdvanceOffset(mNextNWS - mCurrentOffset, false);
            else
                matched = false;
            break;
        case MKBlockTypes::ATXHeading:
        case MKBlockTypes::SetextHeading:
        case MKBlockTypes::ThematicBreak:
            // These blocks hold one line, so no later line continues them. A blank line only marks
            // them for list tightness.
            matched = false;
            if (blank)
                mContainer->IsLastLineBlank = true;
            break;
        case MKBlockTypes::FencedCode: {
            MKFencedCodeBlock& code = static_cast<MKFencedCodeBlock&>(*mContainer);
            // A fence already closed by its closing line takes no more lines.
            if (code.ShouldClose) {
                matched = false;
                if (blank)
                    code.IsLastLineBlank = true;
                break;
            }
            // The indentation a closing fence may have is measured before
            // the fence's own is taken off.
            mFenceIndent = mCurrentIndent;
            // Removes up to FenceOffset columns of the opening fence's indentation and stops at
            // the first other character. E.g. with a fence indented 2, "    x" becomes "  x".
            for (int64_t i = code.FenceOffset;
                 i > 0
                 && (mRemainingSpaces > 0
                     || (mCurrentOffset <= mCharsLastIndex && IsSpaceOrTab(line.Characters[static_cast<std::size_t>(mCurrentOffset)])));
                 --i)
                AdvanceOffset(1, true);
            break;
        }
        case MKBlockTypes::HTMLBlock:
            // Types 6 and 7 end at a blank line, which is not added to them. The other types keep
            // their blank lines.
            if (blank && static_cast<MKHTMLBlock*>(mContainer)->IsType6Or7()) {
                matched = false;
                mContainer->IsLastLineBlank = true;
            }
            break;
        case MKBlockTypes::Paragraph:
            if (blank) {
                matched = false;
                mContainer->IsLastLineBlank = true;
            }
            break;
        default:
            break;
        }
        // Stopping here leaves all blocks below this one unmatched; CloseUnmatchedBlocks closes
        // them unless the line turns out to be lazy.
        if (!matched) {
            mAllMatched = false;
            mContainer = mContainer->Parent();
            break;
        }
        // mDepth counts the quote and item levels, and TryNewBlocks compares it with
        // kMaxContainerDepth before opening more.
        if (mContainer->Type == MKBlockTypes::BlockQuote || mContainer->Type == MKBlockTypes::ListItem)
            ++mDepth;
    }
}

// ---------------------------------------------------------------------------
// Opening new blocks

void MKParser::TryNewBlocks()
{
    TextLine& line = *mCurrentLine;
    // An MKCharacter for a local index of this line, used to record a quote's ">".
    auto position = [&line](int64_t local) {
        return MKCharacter(line.Characters[static_cast<std::size_t>(local)], &line, local);
    };
    // A new quote or item continues the loop so that more blocks may open inside it on the same
    // line, as in "> - a". Any other outcome ends the line's block opening.
    for (;;) {
        const MKBlockTypes containerType = mContainer->Type;
        // Nothing opens inside a block that takes its lines itself, but a
        // paragraph may be interrupted; nor inside an HTML block.
        if ((AcceptsLines(*mContainer) && containerType != MKBlockTypes::Paragraph)
            || containerType == MKBlockTypes::HTMLBlock)
            return;
        FindNextNonWhitespace();
        const bool indented = mCurrentIndent >= kCodeIndent;
        const bool blank = mCurrentChar == 0;
        const char32_t c = mCurrentChar;
        // Most lines begin with text: no start to try.
        const bool maybeSpecial = c == '#' || c == '`' || c == '~' || c == '*' || c == '+' || c == '_'
            || c == '=' || c == '<' || c == '>' || c == '-' || c == 0x2022 || IsDigit(c);
        // An indented line may still open indented code, so only an unindented plain line returns
        // here.
        if (!indented && !maybeSpecial)
            return;
        // At the depth limit no quote or item opens, and their markers become text.
        const bool deepEnough = mDepth >= kMaxContainerDepth;
        const bool inParagraph = containerType == MKBlockTypes::Paragraph;

        // Block quote.
        if (!indented && c == '>' && !deepEnough) {
            // The marker's index is kept before skipping. E.g. in "> a" the cursor moves to 2, so
            // the block's offset is 0 - 2 and it starts at ">".
            const int64_t marker = mNextNWS;
            skipBlockQuoteMarker();
            // The quote begins at its ">".
            auto* quote = static_cast<MKBlockQuote*>(
                CreateChildBlock(mContainer, line, MKBlockTypes::BlockQuote, marker - mCurrentOffset));
            quote->AbsoluteOpenerStart = line.Start + marker;
            quote->LocalOpenerStart = marker;
            quote->AddOpeningDelimiter(position(marker));
            mContainer = quote;
            ++mDepth;
            // Inside the new quote an indented line opens code rather than continuing a paragraph.
            mMaybeLazy = false;
            continue;
        }
        // ATX heading.
        ATXHeader atx;
        if (!indented && c == '#' && IsATXHeader(atx)) {
            const int64_t opening = mNextNWS;
            // atx.Length includes the whitespace after the "#" run, so the cursor lands on the
            // heading's text, and -atx.Length puts the block's start back on the first "#".
            AdvanceOffset(atx.Length + mNextNWS - mCurrentOffset, false);
            auto* heading = static_cast<MKATXHeadingBlock*>(
                CreateChildBlock(mContainer, line, MKBlockTypes::ATXHeading, -atx.Length));
            heading->OpeningSequenceLocalStart = opening;
            heading->OpeningSequenceAbsoluteStart = line.Start + opening;
            heading->Level = atx.Level;
            heading->OpeningSequenceLength = atx.Length;
            heading->ClosingSequenceCount = atx.ClosingSequenceCount;
            heading->ClosingSequenceAbsoluteStart = atx.ClosingSequenceStart >= 0 ? line.Start + atx.ClosingSequenceStart : -1;
            heading->ClosingSequenceLocalStart = atx.ClosingSequenceStart >= 0 ? atx.ClosingSequenceStart : -1;
            mContainer = heading;
            // The line is then not blank for ProcessRemainderOfLine even when nothing follows, as
            // with a lone "#".
            mRestConsumed = true;
            return;
        }
        // Code fence.
        CodeFence fence;
        if (!indented && (c == '`' || c == '~') && IsCodeFenceOpening(c, fence)) {
            auto* code = static_cast<MKFencedCodeBlock*>(CreateChildBlock(mContainer, line, MKBlockTypes::FencedCode, 0));
            code->OpeningFenceLocalStart = mNextNWS;
            code->FenceChar = fence.FenceChar;
            code->FenceLength = fence.FenceLength;
            // The fence's indentation in columns: a tab partly used by a
            // container marker counts with what is left of it.
            code->FenceOffset = mCurrentIndent;
            // Only the fence characters are passed. The rest of the line reaches AddLine in
            // ProcessRemainderOfLine, and the closing check there is skipped because the new fence
            // is not mLastMatchedContainer.
            AdvanceOffset(fence.FenceLength + mNextNWS - mCurrentOffset, false);
            mContainer = code;
            return;
        }
        // HTML block. A block of type 7 interrupts no paragraph, also none
        // that the line would continue lazily.
        HtmlBlockStart html;
        if (!indented && c == '<') {
            // True when the line continues no open block fully but would continue the open
            // paragraph lazily.
            const bool lazy = !mAllMatched && mContainer == mLastMatchedContainer && !blank && mCurrentBlock
                && mCurrentBlock->Type == MKBlockTypes::Paragraph;
            // Starts of types 1 to 6 may interrupt a paragraph; type 7 is tried only outside one.
            if (IsHtmlBlockStart(mNextNWS, html) || (!inParagraph && !lazy && IsHtmlBlockType7Start(mNextNWS, html))) {
                auto* block = static_cast<MKHTMLBlock*>(CreateChildBlock(mContainer, line, MKBlockTypes::HTMLBlock, 0));
                block->HTMLBlockType = html.Type;
                mContainer = block;
                return;
            }
        }
        // Setext heading underline.
        SetextHeadingLine underline;
        // Tried before the thematic break, so "---" under a paragraph becomes a level 2 heading's
        // underline and not a break.
        if (!indented && inParagraph && (c == '=' || c == '-') && IsSetextHeadingLine(underline)) {
            try {
                MKSetextHeadingBlock* heading = ConvertParagraphBlockToSetextHeading(mContainer, line);
                heading->Level = underline.Level;
                heading->UnderlineStart = line.Start + mCurrentOffset;
                // UnderlineStart and UnderlineLength count from the cursor, so they include
                // indentation before the underline; UnderlineLocalStart is the underline's first
                // character.
                heading->UnderlineLength = line.Length() - mCurrentOffset;
                heading->UnderlineLocalStart = mNextNWS;
                heading->UnderlineLineNumber = line.Number;
                mContainer = heading;
            } catch (const MKEdgeCase&) {
                // The paragraph held definitions only: the underline is its
                // text (given to it already), neither a heading's nor a
                // thematic break.
            }
            // The underline is no paragraph text, so the whole line is consumed here, also after
            // an MKEdgeCase.
            AdvanceOffset(line.Length() - mCurrentOffset, false);
            mRestConsumed = true;
            return;
        }
        // Thematic break.
        if (!indented && !(inParagraph && !mAllMatched) && IsThematicBreak(line.Characters, mNextNWS)) {
            auto* rule = static_cast<MKThematicBreak*>(CreateChildBlock(mContainer, line, MKBlockTypes::ThematicBreak, 0));
            rule->LocalStart = mNextNWS;
            // A break holds one line, so it is closed at once. Its Length then spans to the line's
            // end: "  ***  " has LocalStart 2 and offset 7, so Length is 5.
            finalise(rule, &line, line.Number);
            AdvanceOffset(line.Length() - mCurrentOffset, false);
            rule->Length = mCurrentOffset - rule->LocalStart;
            // The container goes back to the parent, so ProcessRemainderOfLine adds no paragraph
            // for this line.
            mContainer = rule->Parent();
            mRestConsumed = true;
            return;
        }
        // List item.
        MKListData* data = nullptr;
        // ParseListMarker also checks the line's length, the digits and the text after the marker;
        // the code point 0x2022 counts as a bullet too.
        if ((!indented || containerType == MKBlockTypes::List) && !deepEnough
            && (c == '*' || c == '+' || c == '-' || c == 0x2022 || IsDigit(c))
            && ParseListMarker(indented, line, mNextNWS, inParagraph, data)) {
            // Moves past the marker only; the whitespace after it is measured next.
            AdvanceOffset(data->Length + mNextNWS - mCurrentOffset, false);
            // The marker's width: the whitespace after it, unless that is
            // nothing, all of the rest of the line, or 5 columns or more
            // (then the item's content is indented code one column on).
            const int64_t keptOffset = mCurrentOffset, keptColumn = mCurrentColumn, keptRemaining = mRemainingSpaces;
            // Takes at most 5 columns. Examples: "-   x" gives w 3 and MarkerWidth 4; "-      x"
            // reaches 5, goes back and takes one space, MarkerWidth 2; a lone "-" gives w 0 and
            // MarkerWidth 2.
            while (mCurrentColumn - keptColumn <= 4 && AdvanceOptionalSpace()) {
            }
            const int64_t w = mCurrentColumn - keptColumn;
            // True when only whitespace followed the marker; then the item's width is that of the
            // marker plus one column.
            const bool onlyWhitespace = mCurrentOffset > mCharsLastIndex;
            if (w == 0) {
                data->MarkerWidth = data->Length + 1;
            } else if (w > 4 || onlyWhitespace) {
                data->MarkerWidth = data->Length + 1;
                mCurrentOffset = keptOffset;
                mCurrentColumn = keptColumn;
                mRemainingSpaces = keptRemaining;
                AdvanceOptionalSpace();
            } else {
                data->MarkerWidth = data->Length + w;
            }
            // mCurrentIndent still holds the indentation before the marker, as
            // FindNextNonWhitespace last measured it. TryOpenBlocks adds MarkerWidth to it for the
            // indentation later lines need.
            data->MarkerOffset = mCurrentIndent;
            const auto* list = containerType == MKBlockTypes::List ? static_cast<MKListBlock*>(mContainer) : nullptr;
            // A new list opens unless the container is a list whose data Operator_Compare finds
            // equal. A List cannot hold a List, so CreateChildBlock closes the old list first.
            if (!list || !list->ListData || list->ListData->Operator_Compare(*data) != 0) {
                auto* newList = static_cast<MKListBlock*>(CreateChildBlock(mContainer, line, MKBlockTypes::List, 0));
                newList->ListData = data;
                mContainer = newList;
            }
            auto* item = static_cast<MKListItemBlock*>(
                CreateChildBlock(mContainer, line, MKBlockTypes::ListItem, -data->MarkerWidth));
            item->ListData = data;
            mContainer = item;
            ++mDepth;
            mMaybeLazy = false;
            continue;
        }
        // Indented code.
        if (indented && !mMaybeLazy && !blank) {
            AdvanceOffset(kCodeIndent, true);
            mContainer = CreateChildBlock(mContainer, line, MKBlockTypes::IndentedCode, 0);
            return;
        }
        return;
    }
}

// ---------------------------------------------------------------------------
// Finishing a line

void MKParser::CloseUnmatchedBlocks()
{
    // Closes each block from the deepest open one up to the last matched container, each ending on
    // the previous line. Afterwards mCurrentBlock equals mLastMatchedContainer, so a second call
    // does nothing. Reaching the root's null parent first raises an MKException.
    while (mCurrentBlock != mLastMatchedContainer) {
        MKBlock* parent = mCurrentBlock->Parent();
        finalise(mCurrentBlock, mCurrentLine, mCurrentLine->Number - 1);
        mCurrentBlock = parent;
        if (!mCurrentBlock)
            throw MKException("Cannot finalise container block. Last matched container type = "
                              + VuzerireVar::ToString(mLastMatchedContainer->Type) + ".");
    }
}

void MKParser::ProcessRemainderOfLine()
{
    TextLine& line = *mCurrentLine;
    FindNextNonWhitespace();
    const bool restBlank = mCurrentChar == 0;
    // A line whose rest a heading or thematic break took is no blank line.
    const bool blank = restBlank && !mRestConsumed;

    // Lazy continuation of a paragraph.
    if (mCurrentBlock != mLastMatchedContainer && mContainer == mLastMatchedContainer && !restBlank
        && mCurrentBlock->Type == MKBlockTypes::Paragraph) {
        // Lazy continuation: the line did not continue every block down to the open paragraph,
        // opened nothing new and is not blank. E.g. "> a" then "b" adds "b" to the quote's
        // paragraph, and no block closes.
        mCurrentBlock->AddLine(*mCurrentLine, mCurrentOffset, mRemainingSpaces);
        return;
    }
    // Every other line closes what it did not continue before its content is placed.
    CloseUnmatchedBlocks();

    // Blank-line flags, read when lists decide whether they are tight: the
    // container's goes to every block around it.
    if (blank && mContainer->LastChild())
        mContainer->LastChild()->IsLastLineBlank = true;
    const MKBlockTypes t = mContainer->Type;
    // Quotes and fenced code never count a blank last line. Neither does an item whose blank line
    // is the one it opened on, so an empty "-" item does not loosen its list.
    const bool lastLineBlank = blank
        && !(t == MKBlockTypes::BlockQuote || t == MKBlockTypes::FencedCode
             || (t == MKBlockTypes::ListItem && !mContainer->FirstChild() && mContainer->LineNumber() == line.Number));
    // Sets the flag on the container and every ancestor up to the root, to false as well, so a
    // non-blank line clears what an earlier blank line set.
    for (MKBlock* b = mContainer; b; b = b->Parent())
        b->IsLastLineBlank = lastLineBlank;

    if (t == MKBlockTypes::HTMLBlock) {
        // An HTML block takes its lines by its own rules.
        auto& html = static_cast<MKHTMLBlock&>(*mContainer);
        // The line is added before the end check, so the line holding the end string belongs to
        // the block.
        mContainer->AddLine(*mCurrentLine, mCurrentOffset, mRemainingSpaces);
        if (IsCorrectHtmlBlockEnd(html.HTMLBlockType, line, mNextNWS)) {
            finalise(&html, &line, line.Number);
            mContainer = html.Parent();
        }
    } else if (AcceptsLines(*mContainer)) {
        switch (t) {
        case MKBlockTypes::FencedCode: {
            auto& code = static_cast<MKFencedCodeBlock&>(*mContainer);
            // Closing needs a fence this line continued, the indentation measured before
            // FenceOffset was stripped at most 3, the opening's fence character and
            // IsClosingCodeFence. E.g. under a "````" fence a "```" line stays code.
            if (mContainer == mLastMatchedContainer && mFenceIndent <= 3 && mCurrentChar == code.FenceChar
                && IsClosingCodeFence(code.FenceLength)) {
                code.ShouldClose = true;
                code.ClosingFenceStart = line.Start + mNextNWS;
                code.ClosingFenceLocalStart = mNextNWS;
                code.ClosingFenceLineNumber = line.Number;
                finalise(&code, &line, line.Number);
                mContainer = code.Parent();
            } else {
                mContainer->AddLine(*mCurrentLine, mCurrentOffset, mRemainingSpaces);
            }
            break;
        }
        case MKBlockTypes::ATXHeading:
            // Its text was added when it opened; it ends with its line.
            finalise(mContainer, &line, line.Number);
            mContainer = mContainer->Parent();
            break;
        case MKBlockTypes::Paragraph:
            // A paragraph takes text from the first non-whitespace character, which drops its
            // indentation; indented code (below) takes it from the cursor and keeps indentation
            // beyond the 4 stripped columns.
            mContainer->AddLine(*mCurrentLine, mNextNWS, mRemainingSpaces);
            break;
        default:   // indented code
            mContainer->AddLine(*mCurrentLine, mCurrentOffset, mRemainingSpaces);
            break;
        }
    } else if (!restBlank && t != MKBlockTypes::ThematicBreak && t != MKBlockTypes::SetextHeading) {
        mContainer = CreateChildBlock(mContainer, line, MKBlockTypes::Paragraph, 0);
        mContainer->AddLine(*mCurrentLine, mNextNWS, mRemainingSpaces);
    }
    // The deepest block after this line; the next line's lazy check and CloseUnmatchedBlocks start
    // from it.
    mCurrentBlock = mContainer;
}

// ---------------------------------------------------------------------------
// Setext headings

bool MKParser::IsSetextHeadingLine(SetextHeadingLine& result) const
{
    // An underline is one run of "=" or "-", of any length, then only spaces and tabs. E.g. "=== "
    // gives level 1; "= =" fails at the second "=". The caller has already checked that the line
    // is not indented.
    result = SetextHeadingLine{};
    const std::u32string_view s(mCurrentLine->Characters);
    if (mNextNWS > mCharsLastIndex)
        return false;
    const char32_t u = s[static_cast<std::size_t>(mNextNWS)];
    if (u != '=' && u != '-')
        return false;
    std::size_t i = static_cast<std::size_t>(mNextNWS);
    while (i < s.size() && s[i] == u)
        ++i;
    while (i < s.size() && IsSpaceOrTab(s[i]))
        ++i;
    if (i < s.size())
        return false;
    result.Level = u == '=' ? 1 : 2;
    return true;
}

MKSetextHeadingBlock* MKParser::ConvertParagraphBlockToSetextHeading(MKBlock*& paragraph, TextLine& line)
{
    // Only the open paragraph, its parent's last child, can be converted; anything else throws
    // MKException.
    MKBlock* parent = paragraph->Parent();
    // The open paragraph is its parent's last child.
    if (!parent || parent->LastChild() != paragraph)
        throw MKException("Unable to convert paragraph block to setext heading.");
    auto* heading = mDoc->New<MKSetextHeadingBlock>(parent, 0);
    // The heading takes the paragraph's characters and their lines.
    heading->SetCharacters(paragraph->Characters());
    heading->SetStart(paragraph->Start());
    heading->SetLineNumber(paragraph->LineNumber());
    heading->SetEndLineNumber(line.Number);
    // Finalising the heading works on the paragraph's text; the branch below reads empty
    // characters as "link reference definitions only".
    heading->Finalise(&line);
    if (heading->Characters().IsEmpty()) {
        // Link reference definitions only: they are filed, and the
        // paragraph goes on without them, the underline its text.
        paragraph->SetCharacters(heading->Characters());
        paragraph->SetStart(line.Start + mCurrentOffset);
        // The unused heading is released from the document and never joins the tree.
        mDoc->ReleaseNode(heading);
        paragraph->AddLine(*mCurrentLine, mNextNWS, mRemainingSpaces);
        // TryNewBlocks catches this, still consumes the line and opens no heading.
        throw MKEdgeCase();
    }
    // The heading takes the paragraph's place among its siblings, so order and LastChild stay as
    // they were.
    parent->Children().InsertAfter(paragraph, heading);
    parent->Children().Remove(paragraph);
    // These pointers must not keep the removed paragraph, or CloseUnmatchedBlocks and the lazy
    // check would reach a block outside the tree.
    if (mCurrentBlock == paragraph)
        mCurrentBlock = heading;
    if (mLastMatchedContainer == paragraph)
        mLastMatchedContainer = heading;
    // The caller's pointer, passed by reference, no longer names the removed paragraph.
    paragraph = nullptr;
    return heading;
}

// ---------------------------------------------------------------------------
// ATX headings and thematic breaks

bool MKParser::IsATXHeader(ATXHeader& result) const
{
    result = ATXHeader{};
    const std::u32string_view s(mCurrentLine->Characters);
    const std::size_t p = static_cast<std::size_t>(mNextNWS);
    std::size_t q = p;
    // At most 7 "#" are counted, so a run of 7 or more fails as level 7 without a scan to its end.
    while (q < s.size() && s[q] == '#' && q - p < 7)
        ++q;
    const std::size_t level = q - p;
    // The run must be followed by a space, a tab or the line's end: "#5" is no heading, "#" alone
    // is level 1 with no text.
    if (level == 0 || level > 6 || (q < s.size() && !IsSpaceOrTab(s[q])))
        return false;
    // The text: what follows the whitespace after the "#" run, without a
    // closing sequence (a run of "#" at the end, after a space or tab or
    // making up all of the text) and the whitespace around it.
    std::size_t b = q;
    while (b < s.size() && IsSpaceOrTab(s[b]))
        ++b;
    std::size_t e = s.size();
    while (e > b && IsSpaceOrTab(s[e - 1]))
        --e;
    std::size_t h = e;
    while (h > b && s[h - 1] == '#')
        --h;
    result.Level = static_cast<int64_t>(level);
    // Length covers the "#" run and the whitespace after it. E.g. "## Title ##" gives level 2,
    // Length 3, closing start 9 and count 2.
    result.Length = static_cast<int64_t>(b - p);
    // A closing run counts only after a space or tab, or when it is all of the text: "# foo#"
    // keeps "foo#" as text, while "# #" has a closing run and empty text.
    if (h < e && (h == b || IsSpaceOrTab(s[h - 1]))) {
        result.ClosingSequenceStart = static_cast<int64_t>(h);
        result.ClosingSequenceCount = static_cast<int64_t>(e - h);
    }
    return true;
}

bool MKParser::IsThematicBreak(std::u32string_view chars, int64_t start)
{
    // A break is 3 or more of one of "*", "-" or "_" from start, with only spaces and tabs between
    // them and after them.
    const std::size_t pos = static_cast<std::size_t>(start);
    const char32_t c = pos < chars.size() ? chars[pos] : 0;
    if (c != '*' && c != '-' && c != '_')
        return false;
    // Any start between a failed start and the character it failed at meets the same character, so
    // the answer is known at once. E.g. "* * x" fails at 4, and a later call from 2 returns false
    // with no scan. ResetLine clears this cache per line.
    if (c == mBreakFailChar && start >= mBreakFailFrom && start < mBreakFailAt)
        return false;
    int count = 0;
    std::size_t i = pos;
    for (; i < chars.size(); ++i) {
        const char32_t d = chars[i];
        if (d == c)
            ++count;
        else if (!IsSpaceOrTab(d))
            break;
    }
    // Only a failure on a foreign character is cached; too few marks with nothing else after them
    // are not.
    if (i < chars.size()) {
        mBreakFailChar = c;
        mBreakFailFrom = start;
        mBreakFailAt = static_cast<int64_t>(i);
        return false;
    }
    return count >= 3;
}

// ---------------------------------------------------------------------------
// Code fences

bool MKParser::IsCodeFenceOpening(char32_t fenceChar, CodeFence& result) const
{
    // A fence is 3 or more of the character given, starting at mNextNWS.
    result = CodeFence{};
    const std::u32string_view s(mCurrentLine->Characters);
    const std::size_t p = static_cast<std::size_t>(mNextNWS);
    std::size_t q = p;
    while (q < s.size() && s[q] == fenceChar)
        ++q;
    if (q - p < 3)
        return false;
    // A backtick fence may have no backtick in the text after it: "```js" opens, "``` a`b" does
    // not. Tilde fences have no such rule.
    if (fenceChar == '`' && s.find(U'`', q) != std::u32string_view::npos)
        return false;
    result.FenceChar = fenceChar;
    result.FenceLength = static_cast<int64_t>(q - p);
    return true;
}

bool MKParser::IsClosingCodeFence(int64_t fenceLength) const
{
    const std::u32string_view s(mCurrentLine->Characters);
    const std::size_t p = static_cast<std::size_t>(mNextNWS);
    // Either fence character is accepted here; ProcessRemainderOfLine has already checked that it
    // matches the opening one.
    if (p >= s.size() || (s[p] != '`' && s[p] != '~'))
        return false;
    std::size_t q = p;
    while (q < s.size() && s[q] == s[p])
        ++q;
    // Spaces and tabs may follow the fence.
    std::size_t r = q;
    while (r < s.size() && IsSpaceOrTab(s[r]))
        ++r;
    // The run must be at least as long as the opening and have only spaces and tabs after it;
    // under a 4-character fence "```" fails.
    return static_cast<int64_t>(q - p) >= fenceLength && r >= s.size();
}

// ---------------------------------------------------------------------------
// HTML blocks

bool MKParser::IsHtmlBlockStart(int64_t pos, HtmlBlockStart& result) const
{
    // Recognises the starts of types 1 to 6; type 7 is tried separately in IsHtmlBlockType7Start.
    // At least one character must follow the "<".
    result = HtmlBlockStart{};
    const TextLine& line = *mCurrentLine;
    const std::u32string_view chars(line.Characters);
    const int64_t last = static_cast<int64_t>(chars.size()) - 1;
    auto c = [&](int64_t i) { return chars[static_cast<std::size_t>(i)]; };
    if (pos < 0 || last < pos + 1 || c(pos) != '<')
        return false;
    // What ends a name: whitespace (a form feed and a line tabulation too,
    // as CommonMark has it), the end of the line or ">".
    auto endsName = [&](int64_t i) { return i > last || IsASCIIWhitespace(c(i)) || c(i) == '>'; };
    MKHTMLBlockTypes type = MKHTMLBlockTypes::None;
    // "<!" leads to a comment ("<!--"), CDATA ("<![CDATA[") or a declaration ("<!" and a letter).
    if (c(pos + 1) == '!') {
        if (last < pos + 2)
            return false;
        const char32_t d = c(pos + 2);
        if (d == '-') {
            if (last < pos + 3 || c(pos + 3) != '-')
                return false;
            type = MKHTMLBlockTypes::Comment;
        } else if (d == '[') {
            // Needs the 9 characters from pos and compares the 7 from pos + 2 exactly, in upper
            // case.
            if (last < pos + 8 || !IsExactly(MiddleCharacters(line.Value(), pos + 2, 7), {"[CDATA["}))
                return false;
            type = MKHTMLBlockTypes::CData;
        } else {
            // A declaration begins with a character that upper-casing leaves
            // as it is and that is a letter (CommonMark: a capital).
            const CharacterString first(d);
            if (!IsUppercaseASCIICharacter(first) || !IsASCIILetter(first))
                return false;
            type = MKHTMLBlockTypes::Declaration;
        }
    } else if (c(pos + 1) == '?') {
        // "<?" starts a processing instruction whatever follows.
        type = MKHTMLBlockTypes::ProcessingInstruction;
    } else {
        // A tag name after "<" or "</": ASCII letters and the digits 1 to 6,
        // at most 11 of them (no name of a block tag is longer than 10).
        const bool closing = c(pos + 1) == '/';
        if (closing && last < pos + 2)
            return false;
        int64_t i = closing ? pos + 2 : pos + 1;
        const int64_t nameStart = i;
        // The scan stops at 11 characters, so a longer name is cut and then fails the checks
        // below.
        while (i <= last && i - nameStart < 11 && (IsASCIILetter(CharacterString(c(i))) || (c(i) >= '1' && c(i) <= '6')))
            ++i;
        const std::u32string_view name = chars.substr(static_cast<std::size_t>(nameStart), static_cast<std::size_t>(i - nameStart));
        // Only an opening pre, script or style tag is type 1. "</pre>" is neither type 1 nor type
        // 6, since the next branch leaves these names out.
        if (!closing && isType1Name(name)) {
            if (!endsName(i))
                return false;
            type = MKHTMLBlockTypes::PreScriptStyle;
        } else if (!isType1Name(name) && VuzerireVar::HTMLTagNames().HasKey(name)) {
            // A block tag name must end at whitespace, the line's end, ">" or "/>": "<div
            // class=x>" and "<hr/>" qualify.
            if (!endsName(i) && !(c(i) == '/' && i + 1 <= last && c(i + 1) == '>'))
                return false;
            type = MKHTMLBlockTypes::BlockTag;
        } else {
            return false;
        }
    }
    result.Type = type;
    return true;
}

bool MKParser::IsHtmlBlockType7Start(int64_t pos, HtmlBlockStart& result) const
{
    result = HtmlBlockStart{};
    const TextLine& line = *mCurrentLine;
    const std::u32string_view s(line.Characters);
    const std::size_t p = static_cast<std::size_t>(pos);
    // At least three characters are needed: "<", a name character and a closing ">".
    if (pos < 0 || p + 2 >= s.size() || s[p] != '<')
        return false;
    std::u32string tagName;
    // An open tag named like a type-1 block (pre, script, style) opens no
    // block of type 7, even where it is no type-1 start ("<pre/>").
    const int64_t end = s[p + 1] == '/' ? MKHTMLBlockScanner::FindClosingTag(line, pos + 2, tagName)
                                        : MKHTMLBlockScanner::FindOpenTag(line, pos + 1, tagName, true);
    // No complete open or closing tag at this point, or an open tag named pre, script or style.
    if (end == 0)
        return false;
    // Nothing but whitespace may follow the tag: "<a href=\"x\">  " opens a block, "<a> text" does
    // not.
    for (std::size_t i = static_cast<std::size_t>(end); i < s.size(); ++i)
        if (!IsASCIIWhitespace(s[i]))
            return false;
    result.Type = MKHTMLBlockTypes::CompleteTag;
    return true;
}

bool MKParser::IsCorrectHtmlBlockEnd(MKHTMLBlockTypes type, const TextLine& line, int64_t pos)
{
    // Block tags (type 6) and complete tags (type 7) fall to the default; they end only when
    // TryOpenBlocks finds a blank line.
    switch (type) {
    case MKHTMLBlockTypes::PreScriptStyle: return MKHTMLBlockScanner::IsHtmlBlockType1End(line, pos);
    case MKHTMLBlockTypes::Comment: return MKHTMLBlockScanner::IsHtmlBlockType2End(line, pos);
    case MKHTMLBlockTypes::ProcessingInstruction: return MKHTMLBlockScanner::IsHtmlBlockType3End(line, pos);
    case MKHTMLBlockTypes::Declaration: return MKHTMLBlockScanner::IsHtmlBlockType4End(line, pos);
    case MKHTMLBlockTypes::CData: return MKHTMLBlockScanner::IsHtmlBlockType5End(line, pos);
    default: return false;
    }
}

// ---------------------------------------------------------------------------
// List markers

bool MKParser::ParseListMarker(bool indented, const TextLine& line, int64_t pos, bool interruptsParagraph,
                               MKListData*& data)
{
    data = nullptr;
    const std::u32string_view s(line.Characters);
    // An indented marker is never parsed, so data stays null and no list opens.
    if (pos < 0 || static_cast<std::size_t>(pos) >= s.size() || indented)
        return false;
    const std::size_t p = static_cast<std::size_t>(pos);
    const char32_t c = s[p];
    MKListData marker;
    std::size_t markerLength = 0;
    // A "*" or "-" line that forms a thematic break holds no marker.
    if (c == '+' || c == 0x2022 || ((c == '*' || c == '-') && !IsThematicBreak(s, pos))) {
        marker.ListType = MKListTypes::Bullet;
        marker.BulletCharacter = c;
        marker.StartNumber = 1;
        markerLength = 1;
    } else if (IsDigit(c)) {
        std::size_t q = p;
        int64_t value = 0;
        // At most 9 digits, so the value stays under 10^9. A tenth digit leaves a digit where "."
        // or ")" must be, so "1234567890." is no marker.
        while (q < s.size() && q - p < 9 && IsDigit(s[q])) {
            value = value * 10 + (s[q] - '0');
            ++q;
        }
        const char32_t d = q < s.size() ? s[q] : 0;
        if (d != '.' && d != ')')
            return false;
        // An ordered item interrupting a paragraph must start at 1.
        if (interruptsParagraph && value != 1)
            return false;
        marker.ListType = MKListTypes::Ordered;
        marker.StartNumber = value;
        marker.ListDelimiter = d == '.' ? MKListDelimiters::Period : MKListDelimiters::Parenthesis;
        // The length counts the digits and the delimiter: "12)" is 3.
        markerLength = q - p + 1;
    } else {
        return false;
    }
    const std::size_t next = p + markerLength;
    // The marker needs a space, a tab or the line's end after it. An item interrupting a paragraph
    // also needs content: when next equals the line's length, MatchWhitespaceCharacters gives 0,
    // equal to the 0 left, so the marker is refused.
    if (next < s.size() && !IsSpaceOrTab(s[next]))
        return false;
    // An item interrupting a paragraph must hold something.
    if (interruptsParagraph
        && MatchWhitespaceCharacters(line, static_cast<int64_t>(next)) == static_cast<int64_t>(s.size()) - static_cast<int64_t>(next))
        return false;
    marker.Length = static_cast<int64_t>(markerLength);
    marker.ListMarkerLocalPosition = pos;
    marker.ListMarkerAbsolutionPosition = line.Start + pos;
    // The data is kept as a record in the document; the list and its items both point to this one
    // record.
    data = mDoc->NewRecord<MKListData>(marker);
    return true;
}

// ---------------------------------------------------------------------------
// The inline pass

void MKParser::ParseInlines()
{
    // Pre-order without recursion: a node, its children in order, then its
    // next sibling; the siblings still to visit wait on a stack. The
    // inlines a container gets are visited too (none is a container).
    MKDelimiterStack delimiterStack;
    // Next siblings wait here while a node's children are visited, so deep trees need no
    // recursion.
    std::vector<MKBlock*> pending;
    MKBlock* node = mDoc.get();
    while (node) {
        // The same delimiter stack is passed to every container's inline parse.
        if (node->IsInlineContainer())
            MKInlineScanner::ParseInlines(*node, delimiterStack);
        // The root's siblings are never followed, so the walk ends once the root's subtree is
        // done.
        MKBlock* next = node == mDoc.get() ? nullptr : node->NextSibling();
        if (MKBlock* first = node->FirstChild()) {
            if (next)
                pending.push_back(next);
            node = first;
        } else if (next) {
            node = next;
        } else if (!pending.empty()) {
            node = pending.back();
            pending.pop_back();
        } else {
            node = nullptr;
        }
    }
}
