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

constexpr int64_t kCodeIndent = 4;

bool asciiEqualsIgnoringCase(std::u32string_view s, std::size_t pos, const char* word)
{
    for (std::size_t i = 0; word[i]; ++i) {
        if (pos + i >= s.size())
            return false;
        char32_t c = s[pos + i];
        if (c >= 'A' && c <= 'Z')
            c += 32;
        if (c != static_cast<unsigned char>(word[i]))
            return false;
    }
    return true;
}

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
    return block.Type == MKBlockTypes::Paragraph && !block.IsOpen && block.Characters.IsEmpty();
}

// A text without the byte-order mark it may begin with.
std::string_view withoutByteOrderMark(std::string_view markdown)
{
    if (markdown.starts_with("\xEF\xBB\xBF"))
        markdown.remove_prefix(3);
    return markdown;
}

// Index of the first "]:" in text at or after pos, or npos.
std::size_t findLabelEnd(std::string_view text, std::size_t pos)
{
    const std::size_t n = text.size();
#if QUORIX_MARKDOWN_SSE2
    // Sixteen places at a time: "]" at i and ":" at i + 1.
    const __m128i close = _mm_set1_epi8(']'), colon = _mm_set1_epi8(':');
    while (pos + 17 <= n) {
        const __m128i here = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + pos));
        const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + pos + 1));
        const unsigned mask = static_cast<unsigned>(
            _mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(here, close), _mm_cmpeq_epi8(next, colon))));
        if (mask != 0)
            return pos + static_cast<std::size_t>(std::countr_zero(mask));
        pos += 16;
    }
#endif
    return text.find("]:", pos);
}

// A normalised label without its spaces and ">": the part of a label that
// stays the same whatever container markers ("> ", indentation) its lines
// carry in the source.
std::string squeezedLabel(std::string_view label)
{
    std::string out;
    out.reserve(label.size());
    for (const char c : label)
        if (c != '>' && !IsASCIIWhitespace(static_cast<unsigned char>(c)))
            out.push_back(c);
    return out;
}

// The labels that a text's link reference definitions may have, read from
// the raw text: a definition's label ends with "]:" and begins at the
// nearest unescaped bracket before it, which must be "[". Between the two
// lie the label and, at the start of each further line, container markers,
// which squeezedLabel drops from both sides. A label is never longer than
// 999 characters; a bracket not found within kReach bytes makes any label
// possible.
struct DefinableLabels {
    static constexpr std::size_t kReach = 64 * 1024;
    std::unordered_set<std::string> Squeezed;
    bool AnyLabel = false;

    explicit DefinableLabels(std::string_view text)
    {
        auto escaped = [&](std::size_t i) {
            std::size_t backslashes = 0;
            while (i > backslashes && text[i - backslashes - 1] == '\\')
                ++backslashes;
            return backslashes % 2 == 1;
        };
        for (std::size_t close = findLabelEnd(text, 0); close != std::string_view::npos;
             close = findLabelEnd(text, close + 1)) {
            if (escaped(close))
                continue;
            const std::size_t limit = close > kReach ? close - kReach : 0;
            std::size_t i = close;
            char bracket = 0;
            while (i > limit) {
                const char c = text[--i];
                if ((c == '[' || c == ']') && !escaped(i)) {
                    bracket = c;
                    break;
                }
            }
            if (bracket == 0 && i > 0) {
                AnyLabel = true;
                return;
            }
            if (bracket != '[')
                continue;
            const std::u32string label = MKDocument::ReferenceTable::Key(CharacterArray(text.substr(i + 1, close - i - 1)));
            if (!label.empty())   // an empty label defines nothing
                Squeezed.insert(squeezedLabel(EncodeUTF8(label)));
        }
    }
    bool MayDefine(const std::string& label) const
    {
        return !label.empty() && (AnyLabel || Squeezed.count(squeezedLabel(label)) > 0);
    }
};

// Index of the first c in text at or after pos, or the text's length.
std::size_t findByte(std::string_view text, std::size_t pos, char c)
{
    const void* hit = std::memchr(text.data() + pos, c, text.size() - pos);
    return hit ? static_cast<std::size_t>(static_cast<const char*>(hit) - text.data()) : text.size();
}

} // namespace

// ---------------------------------------------------------------------------
// MKHTMLBlockScanner

int64_t MKHTMLBlockScanner::FindOpenTag(const TextLine& line, int64_t pos, std::u32string& tagName, bool excludeType1Tags)
{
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

std::u32string_view lineFrom(const TextLine& line, int64_t pos)
{
    const std::u32string_view s(line.Characters);
    return pos < 0 || static_cast<std::size_t>(pos) >= s.size() ? std::u32string_view() : s.substr(static_cast<std::size_t>(pos));
}

} // namespace

bool MKHTMLBlockScanner::IsHtmlBlockType1End(const TextLine& line, int64_t pos)
{
    const std::u32string_view s = lineFrom(line, pos);
    for (std::size_t i = 0; i + 1 < s.size(); ++i) {
        if (s[i] == '<' && s[i + 1] == '/') {
            for (const char* name : {"script>", "pre>", "style>"})
                if (asciiEqualsIgnoringCase(s, i + 2, name))
                    return true;
        }
    }
    return false;
}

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
    ParseBlockStructure(markdown);
    ParseInlines(*mDoc);
    return std::move(mDoc);
}

std::unique_ptr<MKDocument> MKParser::ParseBlocks(std::string_view markdown)
{
    ParseBlockStructure(markdown);
    return std::move(mDoc);
}

std::unique_ptr<MKDocument> MKParser::ParseLines(std::span<const TextLine> lines)
{
    std::size_t characters = 0;
    for (const TextLine& line : lines)
        characters += line.Characters.size() + 1;
    if (characters > kMaxInputBytes)
        throw MKException("Markdown text too large.");
    Reset();
    mLines = lines;
    mDoc->ValuePool.reserve(characters + characters / 8 + 64);
    // Blank lines before the first other one make nothing.
    const int64_t first = FirstNonBlankIndex();
    if (first >= 0) {
        mCurrentBlock = mDoc.get();
        for (std::size_t i = static_cast<std::size_t>(first); i < lines.size(); ++i)
            ProcessLine(mDoc->NewLine(lines[i]));
        endDocument();
    }
    mLines = {};
    ParseInlines(*mDoc);
    return std::move(mDoc);
}

void MKParser::Reset()
{
    mDoc = std::make_unique<MKDocument>();
    mContainer = mDoc.get();
    mLastMatchedContainer = nullptr;
    mCurrentBlock = nullptr;
    mHadText = false;
    ResetLine(nullptr);
}

void MKParser::ResetLine(TextLine* line)
{
    mCurrentLine = line;
    mCurrentChar = 0;
    mCurrentColumn = mCurrentIndent = mCurrentOffset = mNextNWS = mNextNWSColumn = mRemainingSpaces = 0;
    mAllMatched = true;
    mMaybeLazy = false;
    if (line)
        mCharsLastIndex = line->Length() - 1;
    mDepth = 0;
    mRestConsumed = false;
    mBreakFailChar = 0;
    mFoundOffset = -1;
}

int64_t MKParser::FirstNonBlankIndex() const
{
    for (std::size_t i = 0; i < mLines.size(); ++i)
        if (!mLines[i].IsBlank())
            return static_cast<int64_t>(i);
    return -1;
}

int64_t MKParser::LastNonBlankIndex(int64_t firstNonBlank) const
{
    const int64_t last = static_cast<int64_t>(mLines.size()) - 1;
    if (firstNonBlank == last)
        return last;
    if (firstNonBlank > last)
        throw OutOfBoundsException("`firstNonBlank` cannot be greater than `mLines.LastIndex`.");
    for (int64_t i = last; i >= firstNonBlank; --i)
        if (!mLines[static_cast<std::size_t>(i)].IsBlank())
            return i;
    return -1;
}

void MKParser::ParseBlockStructure(std::string_view markdown)
{
    markdown = withoutByteOrderMark(markdown);
    if (markdown.size() > kMaxInputBytes)
        throw MKException("Markdown text too large.");
    Reset();
    // Block content takes about one code point per input byte; reserving it
    // avoids the doubled peak of growing the pool by copying. Untouched
    // reserved pages cost no memory.
    mDoc->ValuePool.reserve(markdown.size() + markdown.size() / 8 + 64);
    mCurrentBlock = mDoc.get();
    processLines(markdown);
    endDocument();
}

void MKParser::endDocument()
{
    // A text of blank lines leaves the document as it was made.
    if (!mHadText)
        return;
    // Every block still open closes with the last line, the innermost first.
    const int64_t last = mCurrentLine ? mCurrentLine->Number : 0;
    while (mCurrentBlock) {
        MKBlock* parent = mCurrentBlock->Parent();
        finalise(mCurrentBlock, last);
        mCurrentBlock = parent;
    }
}

std::unique_ptr<MKDocument> MKParser::ParseStreaming(std::string_view markdown,
                                                     const std::function<void(MKBlock&)>& onBlock,
                                                     bool parseInlines)
{
    mParseInlines = parseInlines;
    markdown = withoutByteOrderMark(markdown);
    if (markdown.size() > kMaxInputBytes)
        throw MKException("Markdown text too large.");
    Reset();
    mCurrentBlock = mDoc.get();
    mStreaming = true;
    // Room for the content of the blocks open at once, which is all of the
    // text at worst (see ParseBlockStructure).
    mDoc->ValuePool.reserve(markdown.size() + markdown.size() / 8 + 64);
    // The reader ahead, made only for a text that may define a label.
    std::unique_ptr<MKParser> ahead;
    std::optional<DefinableLabels> definable;   // read when first needed
    LineCursor aheadCursor(markdown);
    if (findLabelEnd(markdown, 0) != std::string_view::npos) {
        ahead = std::make_unique<MKParser>();
        ahead->Reset();
        ahead->mCurrentBlock = ahead->mDoc.get();
        ahead->mStreaming = true;
        ahead->mDoc->SetDefinitionsDocument(*mDoc);
        MKDocument& document = *mDoc;
        document.ReadAheadFor = [&ahead, &definable, &aheadCursor, &document, markdown](std::u32string_view key) {
            if (!ahead)
                return;
            if (!definable)
                definable.emplace(markdown);
            if (!definable->MayDefine(EncodeUTF8(key)))
                return;
            while (!document.References.Find(key)) {
                if (!ahead->processNextLine(aheadCursor)) {
                    ahead->endDocument();
                    ahead->mCurrentBlock = nullptr;
                    ahead->flushClosedBlocks();
                    ahead.reset();   // every definition is known
                    return;
                }
            }
        };
    }
    try {
        mOnBlock = &onBlock;
        processLines(markdown);
        endDocument();
        mCurrentBlock = nullptr;
        flushClosedBlocks();
    } catch (...) {
        mDoc->ReadAheadFor = nullptr;
        mStreaming = false;
        mOnBlock = nullptr;
        throw;
    }
    mDoc->ReadAheadFor = nullptr;
    mStreaming = false;
    mOnBlock = nullptr;
    return std::move(mDoc);
}

void MKParser::flushClosedBlocks()
{
    MKDocument& root = *mDoc;
    MKBlock* block;
    mDone.clear();   // the blocks handed on
    // A closed block that is still the parser's current one (a setext
    // heading, on its underline's line) goes with the next line.
    while ((block = root.FirstChild()) != nullptr && !block->IsOpen && block != mCurrentBlock) {
        if (mOnBlock) {
            if (mParseInlines)
                ParseInlines(*block, &mDelimiterStack);
            (*mOnBlock)(*block);
        }
        root.Children.Remove(block);
        mDone.push_back(block);
    }
    if (!root.FirstChild()) {
        // Nothing is open: all storage is free again.
        root.ReleaseAllNodes();
        root.ResetScratch();
        return;
    }
    for (MKBlock* b : mDone)
        root.ReleaseSubtree(b);
}

bool MKParser::processNextLine(LineCursor& c)
{
    const std::string_view text = c.Text;
    const std::size_t n = text.size();
    if (c.Pos >= n)
        return false;
    if (c.NextLF < c.Pos || c.Number == 0)
        c.NextLF = findByte(text, c.Pos, '\n');
    // A carriage return ends the line only before the line feed: it is
    // looked for there alone (NextLF when there is none).
    if (c.NextCR < c.Pos || c.Number == 0)
        c.NextCR = findByte(text.substr(0, c.NextLF), c.Pos, '\r');
    std::size_t end = std::min(c.NextLF, c.NextCR);
    TextLine& line = mDoc->NewLine(text.substr(c.Pos, end - c.Pos));
    line.Number = ++c.Number;
    line.Start = c.LineStart;
    c.LineStart += line.Length() + 1;
    ProcessLine(line);
    if (mStreaming) {
        const MKBlock* first = mDoc->FirstChild();
        if (first && !first->IsOpen && first != mCurrentBlock)
            flushClosedBlocks();
    }
    if (end < n && text[end] == '\r' && end + 1 < n && text[end + 1] == '\n')
        ++end;
    c.Pos = end + 1;
    return true;
}

void MKParser::processLines(std::string_view markdown)
{
    LineCursor cursor(markdown);
    while (processNextLine(cursor)) {
    }
}

// ---------------------------------------------------------------------------
// One line

void MKParser::ProcessLine(TextLine& line)
{
    ResetLine(&line);
    mContainer = mDoc.get();
    TryOpenBlocks();
    mLastMatchedContainer = mContainer;
    mMaybeLazy = mCurrentBlock && mCurrentBlock->Type == MKBlockTypes::Paragraph;
    TryNewBlocks();
    ProcessRemainderOfLine();
}

// ---------------------------------------------------------------------------
// The line cursor

void MKParser::AdvanceOffset(int64_t count, bool columns)
{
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
            mCurrentChar = 0;
            return;
        }
        mCurrentChar = s[static_cast<std::size_t>(mCurrentOffset)];
        if (mCurrentChar == '\t') {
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
    mCurrentIndent = mNextNWSColumn - mCurrentColumn + mRemainingSpaces;
}

int64_t MKParser::MatchWhitespaceCharacters(const TextLine& line, int64_t start)
{
    const std::u32string_view s(line.Characters);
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

void MKParser::finalise(MKBlock* block, int64_t endLineNumber)
{
    if (block->IsOpen)
        block->EndLineNumber = endLineNumber;
    block->Finalise(mCurrentLine);
}

MKBlock* MKParser::CreateChildBlock(MKBlock* parent, TextLine& line, MKBlockTypes type, int64_t offset)
{
    // The blocks the line did not continue close first.
    CloseUnmatchedBlocks();
    while (!CanContain(parent->Type, type)) {
        MKBlock* above = parent->Parent();
        finalise(parent, line.Number - 1);
        parent = above;
    }
    MKDocument& d = *mDoc;
    MKBlock* block;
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
    block->LineNumber = line.Number;
    block->Start = line.Start + mCurrentOffset + offset;
    parent->Children.Append(block);
    return block;
}

void MKParser::skipBlockQuoteMarker()
{
    AdvanceOffset(mNextNWS + 1 - mCurrentOffset, false);
    AdvanceOptionalSpace();
}

void MKParser::addLine(MKBlock* block, int64_t startPos)
{
    // Reading for the definitions alone, the text of code and HTML blocks
    // does not matter.
    if (mStreaming && !mOnBlock && !block->IsInlineContainer())
        return;
    block->AddLine(*mCurrentLine, startPos, mRemainingSpaces);
}

// ---------------------------------------------------------------------------
// Continuing open blocks

void MKParser::TryOpenBlocks()
{
    mAllMatched = true;
    const TextLine& line = *mCurrentLine;
    MKBlock* last;
    while ((last = mContainer->LastChild()) != nullptr && last->IsOpen) {
        mContainer = last;
        FindNextNonWhitespace();
        const bool blank = mCurrentChar == 0;
        bool matched = true;
        switch (mContainer->Type) {
        case MKBlockTypes::BlockQuote:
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
            matched = false;
            if (blank)
                mContainer->IsLastLineBlank = true;
            break;
        case MKBlockTypes::FencedCode: {
            MKFencedCodeBlock& code = static_cast<MKFencedCodeBlock&>(*mContainer);
            if (code.ShouldClose) {
                matched = false;
                if (blank)
                    code.IsLastLineBlank = true;
                break;
            }
            // The indentation a closing fence may have is measured before
            // the fence's own is taken off.
            mFenceIndent = mCurrentIndent;
            for (int64_t i = code.FenceOffset;
                 i > 0
                 && (mRemainingSpaces > 0
                     || (mCurrentOffset <= mCharsLastIndex && IsSpaceOrTab(line.Characters[static_cast<std::size_t>(mCurrentOffset)])));
                 --i)
                AdvanceOffset(1, true);
            break;
        }
        case MKBlockTypes::HTMLBlock:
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
        if (!matched) {
            mAllMatched = false;
            mContainer = mContainer->Parent();
            break;
        }
        if (mContainer->Type == MKBlockTypes::BlockQuote || mContainer->Type == MKBlockTypes::ListItem)
            ++mDepth;
    }
}

// ---------------------------------------------------------------------------
// Opening new blocks

void MKParser::TryNewBlocks()
{
    TextLine& line = *mCurrentLine;
    auto position = [&line](int64_t local) {
        return MKCharacter(line.Characters[static_cast<std::size_t>(local)], &line, local);
    };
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
        if (!indented && !maybeSpecial)
            return;
        const bool deepEnough = mDepth >= kMaxContainerDepth;
        const bool inParagraph = containerType == MKBlockTypes::Paragraph;

        // Block quote.
        if (!indented && c == '>' && !deepEnough) {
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
            mMaybeLazy = false;
            continue;
        }
        // ATX heading.
        ATXHeader atx;
        if (!indented && c == '#' && IsATXHeader(atx)) {
            const int64_t opening = mNextNWS;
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
            AdvanceOffset(fence.FenceLength + mNextNWS - mCurrentOffset, false);
            mContainer = code;
            return;
        }
        // HTML block. A block of type 7 interrupts no paragraph, also none
        // that the line would continue lazily.
        HtmlBlockStart html;
        if (!indented && c == '<') {
            const bool lazy = !mAllMatched && mContainer == mLastMatchedContainer && !blank && mCurrentBlock
                && mCurrentBlock->Type == MKBlockTypes::Paragraph;
            if (IsHtmlBlockStart(mNextNWS, html) || (!inParagraph && !lazy && IsHtmlBlockType7Start(mNextNWS, html))) {
                auto* block = static_cast<MKHTMLBlock*>(CreateChildBlock(mContainer, line, MKBlockTypes::HTMLBlock, 0));
                block->HTMLBlockType = html.Type;
                mContainer = block;
                return;
            }
        }
        // Setext heading underline.
        SetextHeadingLine underline;
        if (!indented && inParagraph && (c == '=' || c == '-') && IsSetextHeadingLine(underline)) {
            try {
                MKSetextHeadingBlock* heading = ConvertParagraphBlockToSetextHeading(mContainer, line);
                heading->Level = underline.Level;
                heading->UnderlineStart = line.Start + mCurrentOffset;
                heading->UnderlineLength = line.Length() - mCurrentOffset;
                heading->UnderlineLocalStart = mNextNWS;
                heading->UnderlineLineNumber = line.Number;
                mContainer = heading;
            } catch (const MKEdgeCase&) {
                // The paragraph held definitions only: the underline is its
                // text (given to it already), neither a heading's nor a
                // thematic break.
            }
            AdvanceOffset(line.Length() - mCurrentOffset, false);
            mRestConsumed = true;
            return;
        }
        // Thematic break.
        if (!indented && !(inParagraph && !mAllMatched) && IsThematicBreak(line.Characters, mNextNWS)) {
            auto* rule = static_cast<MKThematicBreak*>(CreateChildBlock(mContainer, line, MKBlockTypes::ThematicBreak, 0));
            rule->LocalStart = mNextNWS;
            finalise(rule, line.Number);
            AdvanceOffset(line.Length() - mCurrentOffset, false);
            rule->Length = mCurrentOffset - rule->LocalStart;
            mContainer = rule->Parent();
            mRestConsumed = true;
            return;
        }
        // List item.
        MKListData* data = nullptr;
        if ((!indented || containerType == MKBlockTypes::List) && !deepEnough
            && (c == '*' || c == '+' || c == '-' || c == 0x2022 || IsDigit(c))
            && ParseListMarker(indented, line, mNextNWS, inParagraph, data)) {
            AdvanceOffset(data->Length + mNextNWS - mCurrentOffset, false);
            // The marker's width: the whitespace after it, unless that is
            // nothing, all of the rest of the line, or 5 columns or more
            // (then the item's content is indented code one column on).
            const int64_t keptOffset = mCurrentOffset, keptColumn = mCurrentColumn, keptRemaining = mRemainingSpaces;
            while (mCurrentColumn - keptColumn <= 4 && AdvanceOptionalSpace()) {
            }
            const int64_t w = mCurrentColumn - keptColumn;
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
            data->MarkerOffset = mCurrentIndent;
            const auto* list = containerType == MKBlockTypes::List ? static_cast<MKListBlock*>(mContainer) : nullptr;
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
    while (mCurrentBlock != mLastMatchedContainer) {
        MKBlock* parent = mCurrentBlock->Parent();
        finalise(mCurrentBlock, mCurrentLine->Number - 1);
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
        addLine(mCurrentBlock, mCurrentOffset);
        return;
    }
    CloseUnmatchedBlocks();

    // Blank-line flags, read when lists decide whether they are tight: the
    // container's goes to every block around it.
    if (blank && mContainer->LastChild())
        mContainer->LastChild()->IsLastLineBlank = true;
    const MKBlockTypes t = mContainer->Type;
    const bool lastLineBlank = blank
        && !(t == MKBlockTypes::BlockQuote || t == MKBlockTypes::FencedCode
             || (t == MKBlockTypes::ListItem && !mContainer->FirstChild() && mContainer->LineNumber == line.Number));
    for (MKBlock* b = mContainer; b; b = b->Parent())
        b->IsLastLineBlank = lastLineBlank;

    if (t == MKBlockTypes::HTMLBlock) {
        // An HTML block takes its lines by its own rules.
        auto& html = static_cast<MKHTMLBlock&>(*mContainer);
        addLine(mContainer, mCurrentOffset);
        if (IsCorrectHtmlBlockEnd(html.HTMLBlockType, line, mNextNWS)) {
            finalise(&html, line.Number);
            mContainer = html.Parent();
        }
    } else if (AcceptsLines(*mContainer)) {
        switch (t) {
        case MKBlockTypes::FencedCode: {
            auto& code = static_cast<MKFencedCodeBlock&>(*mContainer);
            if (mContainer == mLastMatchedContainer && mFenceIndent <= 3 && mCurrentChar == code.FenceChar
                && IsClosingCodeFence(code.FenceLength)) {
                code.ShouldClose = true;
                code.ClosingFenceStart = line.Start + mNextNWS;
                code.ClosingFenceLocalStart = mNextNWS;
                code.ClosingFenceLineNumber = line.Number;
                finalise(&code, line.Number);
                mContainer = code.Parent();
            } else {
                addLine(mContainer, mCurrentOffset);
            }
            break;
        }
        case MKBlockTypes::ATXHeading:
            // Its text was added when it opened; it ends with its line.
            finalise(mContainer, line.Number);
            mContainer = mContainer->Parent();
            break;
        case MKBlockTypes::Paragraph:
            addLine(mContainer, mNextNWS);
            break;
        default:   // indented code
            addLine(mContainer, mCurrentOffset);
            break;
        }
    } else if (!restBlank && t != MKBlockTypes::ThematicBreak && t != MKBlockTypes::SetextHeading) {
        mContainer = CreateChildBlock(mContainer, line, MKBlockTypes::Paragraph, 0);
        addLine(mContainer, mNextNWS);
    }
    mCurrentBlock = mContainer;
    mHadText = mHadText || !restBlank || !mDoc->Children.IsEmpty();
}

// ---------------------------------------------------------------------------
// Setext headings

bool MKParser::IsSetextHeadingLine(SetextHeadingLine& result) const
{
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
    MKBlock* parent = paragraph->Parent();
    // The open paragraph is its parent's last child.
    if (!parent || parent->LastChild() != paragraph)
        throw MKException("Unable to convert paragraph block to setext heading.");
    auto* heading = mDoc->New<MKSetextHeadingBlock>(parent, 0);
    // The heading takes the paragraph's characters and their lines.
    heading->Characters = MKCharacterArray(heading, paragraph->Characters.Range());
    heading->Start = paragraph->Start;
    heading->LineNumber = paragraph->LineNumber;
    heading->EndLineNumber = line.Number;
    heading->Finalise(&line);
    if (heading->Characters.IsEmpty()) {
        // Link reference definitions only: they are filed, and the
        // paragraph goes on without them, the underline its text.
        paragraph->Characters = MKCharacterArray(paragraph, heading->Characters.Range());
        paragraph->Start = line.Start + mCurrentOffset;
        mDoc->ReleaseNode(heading);
        addLine(paragraph, mNextNWS);
        throw MKEdgeCase();
    }
    parent->Children.InsertAfter(paragraph, heading);
    parent->Children.Remove(paragraph);
    if (mCurrentBlock == paragraph)
        mCurrentBlock = heading;
    if (mLastMatchedContainer == paragraph)
        mLastMatchedContainer = heading;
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
    while (q < s.size() && s[q] == '#' && q - p < 7)
        ++q;
    const std::size_t level = q - p;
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
    result.Length = static_cast<int64_t>(b - p);
    if (h < e && (h == b || IsSpaceOrTab(s[h - 1]))) {
        result.ClosingSequenceStart = static_cast<int64_t>(h);
        result.ClosingSequenceCount = static_cast<int64_t>(e - h);
    }
    return true;
}

bool MKParser::IsThematicBreak(std::u32string_view chars, int64_t start)
{
    const std::size_t pos = static_cast<std::size_t>(start);
    const char32_t c = pos < chars.size() ? chars[pos] : 0;
    if (c != '*' && c != '-' && c != '_')
        return false;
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
    result = CodeFence{};
    const std::u32string_view s(mCurrentLine->Characters);
    const std::size_t p = static_cast<std::size_t>(mNextNWS);
    std::size_t q = p;
    while (q < s.size() && s[q] == fenceChar)
        ++q;
    if (q - p < 3)
        return false;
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
    if (p >= s.size() || (s[p] != '`' && s[p] != '~'))
        return false;
    std::size_t q = p;
    while (q < s.size() && s[q] == s[p])
        ++q;
    // Spaces and tabs may follow the fence.
    std::size_t r = q;
    while (r < s.size() && IsSpaceOrTab(s[r]))
        ++r;
    return static_cast<int64_t>(q - p) >= fenceLength && r >= s.size();
}

// ---------------------------------------------------------------------------
// HTML blocks

bool MKParser::IsHtmlBlockStart(int64_t pos, HtmlBlockStart& result) const
{
    result = HtmlBlockStart{};
    const std::u32string_view line(mCurrentLine->Characters);
    if (pos < 0 || static_cast<std::size_t>(pos) + 1 >= line.size() || line[static_cast<std::size_t>(pos)] != '<')
        return false;
    const std::u32string_view s = line.substr(static_cast<std::size_t>(pos));
    auto endOfName = [&](std::size_t i) { return i >= s.size() || IsASCIIWhitespace(s[i]) || s[i] == '>'; };
    MKHTMLBlockTypes type = MKHTMLBlockTypes::None;
    for (const char* name : {"script", "pre", "style"}) {
        const std::size_t len = std::char_traits<char>::length(name);
        if (asciiEqualsIgnoringCase(s, 1, name) && endOfName(1 + len))
            type = MKHTMLBlockTypes::PreScriptStyle;
    }
    if (type == MKHTMLBlockTypes::None) {
        if (s.substr(0, 4) == U"<!--")
            type = MKHTMLBlockTypes::Comment;
        else if (s[1] == '?')
            type = MKHTMLBlockTypes::ProcessingInstruction;
        else if (s.size() > 2 && s[1] == '!' && s[2] >= 'A' && s[2] <= 'Z')
            type = MKHTMLBlockTypes::Declaration;
        else if (s.substr(0, 9) == U"<![CDATA[")
            type = MKHTMLBlockTypes::CData;
    }
    if (type == MKHTMLBlockTypes::None) {
        // A block tag name (at most 11 characters are read: no name is
        // longer than 10) after "<" or "</".
        std::size_t i = 1;
        if (s[i] == '/')
            ++i;
        const std::size_t nameStart = i;
        while (i < s.size() && IsASCIILetterOrDigit(s[i]) && i - nameStart <= 10)
            ++i;
        if (i > nameStart && VuzerireVar::HTMLTagNames().HasKey(s.substr(nameStart, i - nameStart))
            && (i >= s.size() || IsASCIIWhitespace(s[i]) || s[i] == '>'
                || (s[i] == '/' && i + 1 < s.size() && s[i + 1] == '>')))
            type = MKHTMLBlockTypes::BlockTag;
    }
    if (type == MKHTMLBlockTypes::None)
        return false;
    result.Type = type;
    return true;
}

bool MKParser::IsHtmlBlockType7Start(int64_t pos, HtmlBlockStart& result) const
{
    result = HtmlBlockStart{};
    const TextLine& line = *mCurrentLine;
    const std::u32string_view s(line.Characters);
    const std::size_t p = static_cast<std::size_t>(pos);
    if (pos < 0 || p + 2 >= s.size() || s[p] != '<')
        return false;
    std::u32string tagName;
    // An open tag named like a type-1 block (pre, script, style) opens no
    // block of type 7, even where it is no type-1 start ("<pre/>").
    const int64_t end = s[p + 1] == '/' ? MKHTMLBlockScanner::FindClosingTag(line, pos + 2, tagName)
                                        : MKHTMLBlockScanner::FindOpenTag(line, pos + 1, tagName, true);
    if (end == 0)
        return false;
    for (std::size_t i = static_cast<std::size_t>(end); i < s.size(); ++i)
        if (!IsASCIIWhitespace(s[i]))
            return false;
    result.Type = MKHTMLBlockTypes::CompleteTag;
    return true;
}

bool MKParser::IsCorrectHtmlBlockEnd(MKHTMLBlockTypes type, const TextLine& line, int64_t pos)
{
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
    if (pos < 0 || static_cast<std::size_t>(pos) >= s.size() || indented)
        return false;
    const std::size_t p = static_cast<std::size_t>(pos);
    const char32_t c = s[p];
    MKListData marker;
    std::size_t markerLength = 0;
    if (c == '+' || c == 0x2022 || ((c == '*' || c == '-') && !IsThematicBreak(s, pos))) {
        marker.ListType = MKListTypes::Bullet;
        marker.BulletCharacter = c;
        marker.StartNumber = 1;
        markerLength = 1;
    } else if (IsDigit(c)) {
        std::size_t q = p;
        int64_t value = 0;
        while (q < s.size() && q - p < 9 && IsDigit(s[q])) {
            value = value * 10 + (s[q] - '0');
            ++q;
        }
        const char32_t d = q < s.size() ? s[q] : 0;
        if (d != '.' && d != ')')
            return false;
        if (interruptsParagraph && value != 1)
            return false;
        marker.ListType = MKListTypes::Ordered;
        marker.StartNumber = value;
        marker.ListDelimiter = d == '.' ? MKListDelimiters::Period : MKListDelimiters::Parenthesis;
        markerLength = q - p + 1;
    } else {
        return false;
    }
    const std::size_t next = p + markerLength;
    if (next < s.size() && !IsSpaceOrTab(s[next]))
        return false;
    // An item interrupting a paragraph must hold something.
    if (interruptsParagraph
        && MatchWhitespaceCharacters(line, static_cast<int64_t>(next)) == static_cast<int64_t>(s.size()) - static_cast<int64_t>(next))
        return false;
    marker.Length = static_cast<int64_t>(markerLength);
    marker.ListMarkerLocalPosition = pos;
    marker.ListMarkerAbsolutionPosition = line.Start + pos;
    data = mDoc->NewRecord<MKListData>(marker);
    return true;
}

// ---------------------------------------------------------------------------
// The inline pass

void MKParser::ParseInlines(MKBlock& subtree, MKDelimiterStack* stack)
{
    // Pre-order without recursion; the inlines of a container need not be
    // walked.
    std::optional<MKDelimiterStack> own;
    MKDelimiterStack& delimiterStack = stack ? *stack : own.emplace();
    std::vector<MKBlock*> pending;
    MKBlock* node = &subtree;
    while (node) {
        const bool container = node->IsInlineContainer();
        if (container)
            MKInlineScanner::ParseInlines(*node, delimiterStack);
        MKBlock* next = node == &subtree ? nullptr : node->NextSibling();
        if (!container && node->FirstChild()) {
            if (next)
                pending.push_back(next);
            node = node->FirstChild();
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
