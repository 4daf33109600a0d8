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

bool isContainerType(MKBlockTypes t)
{
    return t == MKBlockTypes::BlockQuote || t == MKBlockTypes::List || t == MKBlockTypes::ListItem;
}

bool acceptsLines(MKBlockTypes t)
{
    return t == MKBlockTypes::Paragraph || t == MKBlockTypes::IndentedCode
        || t == MKBlockTypes::FencedCode || t == MKBlockTypes::HTMLBlock;
}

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

bool onlySpaceFrom(std::u32string_view s, std::size_t pos)
{
    for (; pos < s.size(); ++pos)
        if (!IsASCIIWhitespace(s[pos]))
            return false;
    return true;
}

// Whether a closed paragraph's content holds no text: only spaces, tabs and
// line feeds (a form feed or vertical tab is text there).
bool isBlankParagraph(std::u32string_view s)
{
    for (const char32_t c : s)
        if (!IsSpaceOrTab(c) && c != '\n')
            return false;
    return true;
}

// A closed paragraph in a list item that held link reference definitions
// only (see MKParser::finaliseParagraph).
bool isDefinitionsOnly(const MKBlock& block)
{
    return block.Type == MKBlockTypes::Paragraph && !block.IsOpen && block.Text.Length == 0;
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
            const std::u32string label = VuzerireVar::NormaliseLinkLabel(CharacterArray(text.substr(i + 1, close - i - 1)));
            if (!label.empty())   // an empty label defines nothing
                Squeezed.insert(squeezedLabel(EncodeUTF8(label)));
        }
    }
    bool MayDefine(const std::string& label) const
    {
        return !label.empty() && (AnyLabel || Squeezed.count(squeezedLabel(label)) > 0);
    }
};

} // namespace

std::unique_ptr<MKDocument> MKParser::ParseSource(std::string_view markdown)
{
    parseBlockStructure(markdown);
    ParseInlines(*mDocument->Root());
    return std::move(mDocument);
}

std::unique_ptr<MKDocument> MKParser::ParseBlocks(std::string_view markdown)
{
    parseBlockStructure(markdown);
    return std::move(mDocument);
}

std::unique_ptr<MKDocument> MKParser::ParseLines(const std::vector<TextLine>& lines)
{
    std::size_t characters = 0;
    for (const TextLine& line : lines)
        characters += line.Characters.size() + 1;
    if (characters > kMaxInputBytes)
        throw MKException("Markdown text too large.");
    beginDocument();
    mDocument->Pool.reserve(characters + characters / 8 + 64);
    for (const TextLine& line : lines) {
        mLine = line;
        processLine();
    }
    endDocument();
    ParseInlines(*mDocument->Root());
    return std::move(mDocument);
}

void MKParser::beginDocument()
{
    mDocument = std::make_unique<MKDocument>();
    mTip = mDocument->Root();
    mOldTip = mTip;
    mLastMatchedContainer = mTip;
    mAllClosed = true;
    mLine = TextLine{};
    mLine.Number = 0;   // no line yet
}

void MKParser::endDocument()
{
    const int64_t last = mLine.Number;
    while (mTip) {
        MKBlock* parent = mTip->Parent;
        finalise(mTip, last);
        mTip = parent;
    }
}

void MKParser::addSegment(MKBlock* block, std::size_t poolOffset, int64_t local)
{
    block->mFirstSegment = static_cast<uint32_t>(mDocument->Segments.size());
    block->mSegmentCount = 1;
    mDocument->Segments.push_back(MKLineSegment{static_cast<uint32_t>(poolOffset), positionAt(local)});
}

void MKParser::parseBlockStructure(std::string_view markdown)
{
    markdown = withoutByteOrderMark(markdown);
    if (markdown.size() > kMaxInputBytes)
        throw MKException("Markdown text too large.");
    beginDocument();
    // Block content takes about one code point per input byte; reserving it
    // avoids the doubled peak of growing the pool by copying. Untouched
    // reserved pages cost no memory.
    mDocument->Pool.reserve(markdown.size() + markdown.size() / 8 + 64);
    processLines(markdown);
    endDocument();
}

std::unique_ptr<MKDocument> MKParser::ParseStreaming(std::string_view markdown,
                                                     const std::function<void(MKBlock&)>& onBlock,
                                                     bool parseInlines)
{
    mParseInlines = parseInlines;
    markdown = withoutByteOrderMark(markdown);
    if (markdown.size() > kMaxInputBytes)
        throw MKException("Markdown text too large.");
    beginDocument();
    mStreaming = true;
    // Room for the content of the blocks open at once, which is all of the
    // text at worst (see parseBlockStructure).
    mDocument->Pool.reserve(markdown.size() + markdown.size() / 8 + 64);
    // The reader ahead, made only for a text that may define a label.
    std::unique_ptr<MKParser> ahead;
    std::optional<DefinableLabels> definable;   // read when first needed
    LineCursor aheadCursor(markdown);
    if (findLabelEnd(markdown, 0) != std::string_view::npos) {
        ahead = std::make_unique<MKParser>();
        ahead->beginDocument();
        ahead->mStreaming = true;
        ahead->mDefinitions = mDocument.get();
        MKDocument& document = *mDocument;
        document.ReadAheadFor = [&ahead, &definable, &aheadCursor, &document, markdown](const std::string& label) {
            if (!ahead)
                return;
            if (!definable)
                definable.emplace(markdown);
            if (!definable->MayDefine(label))
                return;
            const std::u32string key = StringKit::CharacterArray(label);
            while (!document.References.Find(std::u32string_view(key))) {
                if (!ahead->processNextLine(aheadCursor)) {
                    ahead->endDocument();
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
        flushClosedBlocks();
    } catch (...) {
        mDocument->ReadAheadFor = nullptr;
        mStreaming = false;
        mOnBlock = nullptr;
        throw;
    }
    mDocument->ReadAheadFor = nullptr;
    mStreaming = false;
    mOnBlock = nullptr;
    return std::move(mDocument);
}

void MKParser::flushClosedBlocks()
{
    MKBlock* root = mDocument->Root();
    MKBlock* block;
    MKBlock* done = nullptr;   // the blocks handed on, chained through NextSibling
    while ((block = root->FirstChild) != nullptr && !block->IsOpen) {
        if (mOnBlock) {
            if (mParseInlines)
                ParseInlines(*block);
            (*mOnBlock)(*block);
        }
        block->Unlink();
        block->NextSibling = done;
        done = block;
    }
    if (!root->FirstChild) {
        // Nothing is open: all storage is free again.
        mDocument->ReleaseAllNodes();
        mDocument->ResetScratch();
        return;
    }
    while (done) {
        block = done;
        done = block->NextSibling;
        block->NextSibling = nullptr;
        mDocument->ReleaseSubtree(block);
    }
}

namespace {

// Index of the first c in text at or after pos, or the text's length.
std::size_t findByte(std::string_view text, std::size_t pos, char c)
{
    const void* hit = std::memchr(text.data() + pos, c, text.size() - pos);
    return hit ? static_cast<std::size_t>(static_cast<const char*>(hit) - text.data()) : text.size();
}

} // namespace

MKParser::LineCursor::LineCursor(std::string_view text) : Text(text) {}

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
    mLine.Value(text.substr(c.Pos, end - c.Pos));
    mLine.Number = ++c.Number;
    mLine.Start = c.LineStart;
    c.LineStart += mLine.Length() + 1;
    processLine();
    // A long line's text is in its block now (or needed no more): the
    // buffer goes, so that it is not held beside the block while its
    // inlines are parsed.
    if (mLine.Characters.capacity() > 64 * 1024)
        std::u32string().swap(mLine.Characters);
    if (mStreaming) {
        const MKBlock* first = mDocument->Root()->FirstChild;
        if (first && !first->IsOpen)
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

void MKParser::findNextNonspace()
{
    std::size_t i = static_cast<std::size_t>(mCurrentOffset);
    int64_t cols = mColumn;
    char32_t c = 0;
    while ((c = peek(i)) != 0) {
        if (c == ' ') {
            ++i;
            ++cols;
        } else if (c == '\t') {
            ++i;
            cols += 4 - (cols % 4);
        } else {
            break;
        }
    }
    mBlank = (c == 0);
    mNextNWS = static_cast<int64_t>(i);
    mNextNWSColumn = cols;
    mCurrentIndent = mNextNWSColumn - mColumn;
    mIndented = mCurrentIndent >= kCodeIndent;
}

void MKParser::advanceOffset(int64_t count, bool columns)
{
    char32_t c;
    while (count > 0 && (c = peek(static_cast<std::size_t>(mCurrentOffset))) != 0) {
        if (c == '\t') {
            const int64_t charsToTab = 4 - (mColumn % 4);
            if (columns) {
                mPartiallyConsumedTab = charsToTab > count;
                const int64_t advance = charsToTab > count ? count : charsToTab;
                mColumn += advance;
                mCurrentOffset += mPartiallyConsumedTab ? 0 : 1;
                count -= advance;
            } else {
                mPartiallyConsumedTab = false;
                mColumn += charsToTab;
                mCurrentOffset += 1;
                count -= 1;
            }
        } else {
            mPartiallyConsumedTab = false;
            mCurrentOffset += 1;
            mColumn += 1;
            count -= 1;
        }
    }
}

void MKParser::advanceNextNonspace()
{
    mCurrentOffset = mNextNWS;
    mColumn = mNextNWSColumn;
    mPartiallyConsumedTab = false;
}

void MKParser::skipBlockQuoteMarker()
{
    advanceNextNonspace();
    advanceOffset(1, false);
    if (IsSpaceOrTab(peek(static_cast<std::size_t>(mCurrentOffset))))
        advanceOffset(1, true);
}

void MKParser::addLine()
{
    int64_t phantomSpaces = 0;
    if (mPartiallyConsumedTab) {
        mCurrentOffset += 1;   // the tab itself; its remaining columns become spaces
        phantomSpaces = 4 - (mColumn % 4);
    }
    // Reading for the definitions alone, the text of code and HTML blocks
    // does not matter.
    if (mStreaming && !mOnBlock && !mTip->IsInlineContainer())
        return;
    mTip->AddLine(mLine, mCurrentOffset, phantomSpaces);
}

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

MKBlock* MKParser::addChild(MKBlockTypes type, int64_t offset)
{
    while (!CanContain(mTip->Type, type))
        finalise(mTip, mLine.Number - 1);
    MKBlock* block = mDocument->NewNode(type, mLine.Number, mLine.Start + offset);
    block->LocalStart = static_cast<int32_t>(offset);
    mTip->AppendChild(block);
    mTip = block;
    return block;
}

void MKParser::closeUnmatchedBlocks()
{
    if (mAllClosed)
        return;
    while (mOldTip != mLastMatchedContainer) {
        MKBlock* parent = mOldTip->Parent;
        finalise(mOldTip, mLine.Number - 1);
        mOldTip = parent;
        if (!mOldTip)
            throw MKException("Cannot finalise container block. Last matched container type = "
                + VuzerireVar::ToString(mLastMatchedContainer->Type) + ".");
    }
    mAllClosed = true;
}

int MKParser::continueBlock(MKBlock* container)
{
    switch (container->Type) {
    case MKBlockTypes::Document:
    case MKBlockTypes::List:
        return 0;
    case MKBlockTypes::BlockQuote:
        if (!mIndented && peek(static_cast<std::size_t>(mNextNWS)) == '>') {
            mDocument->AddOpeningDelimiter(*container, positionAt(mNextNWS));
            skipBlockQuoteMarker();
            return 0;
        }
        return 1;
    case MKBlockTypes::ListItem: {
        const MKListData& data = container->ListData();
        const int64_t width = data.MarkerOffset + data.MarkerWidth;
        if (mBlank) {
            // An empty item begins with at most one blank line; definitions
            // are no content here.
            const MKBlock* first = container->FirstChild;
            if (!first || (first == container->LastChild && isDefinitionsOnly(*first)))
                return 1;
            // What a blank line holds beyond the item's indentation stays
            // (a code or HTML block keeps it).
            if (mCurrentIndent >= width)
                advanceOffset(width, true);
            else
                advanceNextNonspace();
        } else if (mCurrentIndent >= width) {
            advanceOffset(width, true);
        } else {
            return 1;
        }
        return 0;
    }
    case MKBlockTypes::ATXHeading:
    case MKBlockTypes::SetextHeading:
    case MKBlockTypes::ThematicBreak:
        return 1;
    case MKBlockTypes::FencedCode: {
        MKFencedCodeData& x = container->FencedCode();
        const std::size_t p = static_cast<std::size_t>(mNextNWS);
        if (mCurrentIndent <= 3 && peek(p) == x.FenceCharacter) {
            std::size_t q = p;
            while (peek(q) == x.FenceCharacter)
                ++q;
            const int64_t len = static_cast<int64_t>(q - p);
            std::size_t r = q;
            while (IsSpaceOrTab(peek(r)))
                ++r;
            if (len >= x.FenceLength && r >= mLine.Characters.size()) {
                x.ClosingFence = positionAt(static_cast<int64_t>(p));
                x.ShouldClose = true;
                finalise(container, mLine.Number);
                return 2;
            }
        }
        int64_t i = x.FenceOffset;
        while (i > 0 && IsSpaceOrTab(peek(static_cast<std::size_t>(mCurrentOffset)))) {
            advanceOffset(1, true);
            --i;
        }
        return 0;
    }
    case MKBlockTypes::IndentedCode:
        if (mCurrentIndent >= kCodeIndent)
            advanceOffset(kCodeIndent, true);
        else if (mBlank)
            advanceNextNonspace();
        else
            return 1;
        return 0;
    case MKBlockTypes::HTMLBlock: {
        const int t = container->HTMLBlockType;
        return (mBlank && (t == 6 || t == 7)) ? 1 : 0;
    }
    case MKBlockTypes::Paragraph:
        return mBlank ? 1 : 0;
    default:
        return 1;
    }
}

bool MKParser::isThematicBreak(std::size_t pos)
{
    const char32_t c = peek(pos);
    if (c != '*' && c != '-' && c != '_')
        return false;
    if (c == mBreakFailChar && pos >= mBreakFailFrom && pos < mBreakFailAt)
        return false;
    int count = 0;
    std::size_t i = pos;
    for (; i < mLine.Characters.size(); ++i) {
        const char32_t d = mLine.Characters[i];
        if (d == c)
            ++count;
        else if (!IsSpaceOrTab(d))
            break;
    }
    if (i < mLine.Characters.size()) {
        mBreakFailChar = c;
        mBreakFailFrom = pos;
        mBreakFailAt = i;
        return false;
    }
    return count >= 3;
}

bool MKParser::parseListMarker(MKBlock* container, MKListData& data)
{
    if (mCurrentIndent >= kCodeIndent)
        return false;
    const std::size_t p = static_cast<std::size_t>(mNextNWS);
    const char32_t c = peek(p);
    std::size_t markerLength = 0;
    const bool interruptsParagraph = container->Type == MKBlockTypes::Paragraph;
    data = MKListData{};
    data.MarkerOffset = mCurrentIndent;
    data.ListMarkerLocalPosition = static_cast<int64_t>(p);
    data.ListMarkerAbsolutionPosition = mLine.Start + static_cast<int64_t>(p);
    if (c == '*' || c == '+' || c == '-' || c == 0x2022) {
        data.ListType = MKListTypes::Bullet;
        data.BulletCharacter = c;
        markerLength = 1;
    } else if (IsDigit(c)) {
        std::size_t q = p;
        int64_t value = 0;
        while (q < mLine.Characters.size() && q - p < 9 && IsDigit(mLine.Characters[q])) {
            value = value * 10 + (mLine.Characters[q] - '0');
            ++q;
        }
        const char32_t d = peek(q);
        if (d != '.' && d != ')')
            return false;
        if (interruptsParagraph && value != 1)
            return false;
        data.ListType = MKListTypes::Ordered;
        data.StartNumber = value;
        data.ListDelimiter = d == '.' ? MKListDelimiters::Period : MKListDelimiters::Parenthesis;
        markerLength = q - p + 1;
    } else {
        return false;
    }
    const char32_t next = peek(p + markerLength);
    if (next != 0 && next != ' ' && next != '\t')
        return false;
    if (interruptsParagraph) {
        bool nonSpace = false;
        for (std::size_t i = p + markerLength; i < mLine.Characters.size(); ++i)
            if (!IsSpaceOrTab(mLine.Characters[i])) {
                nonSpace = true;
                break;
            }
        if (!nonSpace)
            return false;
    }
    data.Length = static_cast<int64_t>(markerLength);
    advanceNextNonspace();
    advanceOffset(static_cast<int64_t>(markerLength), true);
    const int64_t spacesStartCol = mColumn;
    const int64_t spacesStartOffset = mCurrentOffset;
    do {
        advanceOffset(1, true);
    } while (mColumn - spacesStartCol < 5 && IsSpaceOrTab(peek(static_cast<std::size_t>(mCurrentOffset))));
    const bool blankItem = peek(static_cast<std::size_t>(mCurrentOffset)) == 0;
    const int64_t spacesAfterMarker = mColumn - spacesStartCol;
    if (spacesAfterMarker >= 5 || spacesAfterMarker < 1 || blankItem) {
        data.MarkerWidth = static_cast<int64_t>(markerLength) + 1;
        mColumn = spacesStartCol;
        mCurrentOffset = spacesStartOffset;
        if (IsSpaceOrTab(peek(static_cast<std::size_t>(mCurrentOffset))))
            advanceOffset(1, true);
    } else {
        data.MarkerWidth = static_cast<int64_t>(markerLength) + spacesAfterMarker;
    }
    return true;
}

int MKParser::htmlBlockStart(std::u32string_view s, bool mayBeSeven) const
{
    // s begins with "<"
    auto endOfName = [&](std::size_t i) {
        return i >= s.size() || IsASCIIWhitespace(s[i]) || s[i] == '>';
    };
    for (const char* name : {"script", "pre", "style"}) {
        const std::size_t len = std::char_traits<char>::length(name);
        if (asciiEqualsIgnoringCase(s, 1, name) && endOfName(1 + len))
            return 1;
    }
    if (s.substr(0, 4) == U"<!--")
        return 2;
    if (s.size() > 1 && s[1] == '?')
        return 3;
    if (s.size() > 2 && s[1] == '!' && s[2] >= 'A' && s[2] <= 'Z')
        return 4;
    if (s.substr(0, 9) == U"<![CDATA[")
        return 5;
    {
        std::size_t i = 1;
        if (i < s.size() && s[i] == '/')
            ++i;
        const std::size_t nameStart = i;
        while (i < s.size() && IsASCIILetterOrDigit(s[i]) && i - nameStart <= 10)
            ++i;
        if (i > nameStart && VuzerireVar::HTMLTagNames().HasKey(s.substr(nameStart, i - nameStart))) {
            if (i >= s.size() || IsASCIIWhitespace(s[i]) || s[i] == '>'
                || (s[i] == '/' && i + 1 < s.size() && s[i + 1] == '>'))
                return 6;
        }
    }
    if (mayBeSeven) {
        // An open tag named like a type-1 block (pre, script, style) opens no
        // type-7 block, even where it is no type-1 start ("<pre/>").
        if (s.size() > 1 && s[1] != '/') {
            std::size_t nameEnd = 1;
            while (nameEnd < s.size() && (IsASCIILetterOrDigit(s[nameEnd]) || s[nameEnd] == '-'))
                ++nameEnd;
            const std::u32string_view name = s.substr(1, nameEnd - 1);
            for (const char* type1 : {"pre", "script", "style"})
                if (name.size() == std::char_traits<char>::length(type1) && asciiEqualsIgnoringCase(name, 0, type1))
                    return 0;
        }
        std::size_t len = MKInlineHTMLScanner::OpenTag(s, 0);
        if (!len)
            len = MKInlineHTMLScanner::ClosingTag(s, 0);
        if (len && onlySpaceFrom(s, len))
            return 7;
    }
    return 0;
}

bool MKParser::htmlBlockEnds(int type, std::u32string_view s) const
{
    switch (type) {
    case 1:
        for (std::size_t i = 0; i + 1 < s.size(); ++i) {
            if (s[i] == '<' && s[i + 1] == '/') {
                for (const char* name : {"script>", "pre>", "style>"})
                    if (asciiEqualsIgnoringCase(s, i + 2, name))
                        return true;
            }
        }
        return false;
    case 2: return s.find(U"-->") != std::u32string_view::npos;
    case 3: return s.find(U"?>") != std::u32string_view::npos;
    case 4: return s.find(U'>') != std::u32string_view::npos;
    case 5: return s.find(U"]]>") != std::u32string_view::npos;
    default: return false;
    }
}

int MKParser::tryBlockStarts(MKBlock*& container)
{
    const std::size_t p = static_cast<std::size_t>(mNextNWS);
    const char32_t c = peek(p);
    const bool deepEnough = mDepth >= kMaxContainerDepth;

    // block quote
    if (!mIndented && c == '>' && !deepEnough) {
        const MKPosition marker = positionAt(mNextNWS);
        skipBlockQuoteMarker();
        closeUnmatchedBlocks();
        container = addChild(MKBlockTypes::BlockQuote, mNextNWS);
        container->BlockQuote().Opener = marker;
        mDocument->AddOpeningDelimiter(*container, marker);
        ++mDepth;
        return 1;
    }
    // ATX heading
    if (!mIndented && c == '#') {
        std::size_t q = p;
        while (peek(q) == '#' && q - p < 7)
            ++q;
        const std::size_t level = q - p;
        if (level <= 6 && (peek(q) == 0 || IsSpaceOrTab(peek(q)))) {
            advanceNextNonspace();
            advanceOffset(static_cast<int64_t>(level), false);
            closeUnmatchedBlocks();
            MKBlock* heading = addChild(MKBlockTypes::ATXHeading, mNextNWS);
            heading->Level = static_cast<int>(level);
            // Content: strip leading/trailing spaces and a closing sequence
            // (a run of "#" preceded by a space or tab, or making up the whole rest).
            std::u32string_view rest = std::u32string_view(mLine.Characters).substr(
                std::min<std::size_t>(static_cast<std::size_t>(mCurrentOffset), mLine.Characters.size()));
            std::size_t b = 0, e = rest.size();
            while (b < e && IsSpaceOrTab(rest[b]))
                ++b;
            while (e > b && IsSpaceOrTab(rest[e - 1]))
                --e;
            std::size_t h = e;
            while (h > b && rest[h - 1] == '#')
                --h;
            std::size_t closing = SIZE_MAX;
            const std::size_t closingEnd = e;
            if (h < e) {
                if (h == b) {
                    closing = h;
                    e = b;
                } else if (IsSpaceOrTab(rest[h - 1])) {
                    closing = h;
                    e = h;
                    while (e > b && IsSpaceOrTab(rest[e - 1]))
                        --e;
                }
            }
            const int64_t restStart = mCurrentOffset;
            MKATXHeadingData& x = heading->ATXHeading();
            x.OpeningSequence = positionAt(static_cast<int64_t>(p));
            x.OpeningSequenceLength = static_cast<int32_t>(level + b);
            if (closing != SIZE_MAX) {
                x.ClosingSequence = positionAt(restStart + static_cast<int64_t>(closing));
                x.ClosingSequenceCount = static_cast<int32_t>(closingEnd - closing);
            }
            heading->Text = mDocument->AddText(rest.substr(b, e - b));
            addSegment(heading, heading->Text.Offset, restStart + static_cast<int64_t>(b));
            advanceOffset(mLine.Length() - mCurrentOffset, false);
            container = heading;
            return 2;
        }
    }
    // fenced code
    if (!mIndented && (c == '`' || c == '~')) {
        std::size_t q = p;
        while (peek(q) == c)
            ++q;
        const std::size_t len = q - p;
        bool ok = len >= 3;
        if (ok && c == '`') {
            for (std::size_t i = q; i < mLine.Characters.size(); ++i)
                if (mLine.Characters[i] == '`') {
                    ok = false;
                    break;
                }
        }
        if (ok) {
            closeUnmatchedBlocks();
            MKBlock* code = addChild(MKBlockTypes::FencedCode, mNextNWS);
            MKFencedCodeData& x = code->FencedCode();
            x.FenceCharacter = c;
            x.FenceLength = static_cast<int32_t>(len);
            x.FenceOffset = static_cast<int32_t>(mCurrentIndent);
            x.OpeningFenceLocalStart = static_cast<int32_t>(p);
            advanceNextNonspace();
            advanceOffset(static_cast<int64_t>(len), false);
            x.InfoStringStart = positionAt(mCurrentOffset);
            container = code;
            return 2;
        }
    }
    // HTML block
    if (!mIndented && c == '<') {
        const bool maybeLazy = !mAllClosed && !mBlank && mTip->Type == MKBlockTypes::Paragraph;
        const bool mayBeSeven = container->Type != MKBlockTypes::Paragraph && !maybeLazy;
        const int type = htmlBlockStart(std::u32string_view(mLine.Characters).substr(p), mayBeSeven);
        if (type) {
            closeUnmatchedBlocks();
            MKBlock* html = addChild(MKBlockTypes::HTMLBlock, mCurrentOffset);
            html->HTMLBlockType = static_cast<int8_t>(type);
            container = html;
            return 2;
        }
    }
    // setext heading underline
    if (!mIndented && container->Type == MKBlockTypes::Paragraph && (c == '=' || c == '-')) {
        std::size_t q = p;
        while (peek(q) == c)
            ++q;
        while (IsSpaceOrTab(peek(q)))
            ++q;
        if (q >= mLine.Characters.size()) {
            closeUnmatchedBlocks();
            MKBlock* paragraph = container;
            // Leading link reference definitions are not heading text.
            stripReferenceDefinitions(paragraph);
            if (paragraph->Text.Length > 0) {
                MKBlock* heading = mDocument->NewNode(MKBlockTypes::SetextHeading, paragraph->LineNumber,
                                                      paragraph->Start);
                heading->LocalStart = paragraph->LocalStart;
                heading->Level = c == '=' ? 1 : 2;
                heading->Text = paragraph->Text;
                heading->mFirstSegment = paragraph->mFirstSegment;
                heading->mSegmentCount = paragraph->mSegmentCount;
                paragraph->Text = MKText{};
                paragraph->mSegmentCount = 0;
                MKSetextHeadingData& x = heading->SetextHeading();
                x.UnderlineStart = positionAt(mCurrentOffset);
                x.UnderlineLocalStart = static_cast<int32_t>(p);
                x.UnderlineLength = static_cast<int32_t>(mLine.Length() - mCurrentOffset);
                paragraph->InsertAfter(heading);
                paragraph->Unlink();
                if (mTip == paragraph)
                    mTip = heading;
                advanceOffset(mLine.Length() - mCurrentOffset, false);
                container = heading;
                return 2;
            }
            // The paragraph held definitions only: the underline is its
            // text, not a heading's nor a thematic break.
            return 0;
        }
    }
    // thematic break
    if (!mIndented && isThematicBreak(p)) {
        closeUnmatchedBlocks();
        container = addChild(MKBlockTypes::ThematicBreak, mNextNWS);
        container->ThematicBreak().Length = static_cast<int32_t>(mLine.Length() - mNextNWS);
        advanceOffset(mLine.Length() - mCurrentOffset, false);
        return 2;
    }
    // list item
    if ((!mIndented || container->Type == MKBlockTypes::List) && !deepEnough
        && (c == '*' || c == '+' || c == '-' || c == 0x2022 || IsDigit(c))) {
        MKListData data;
        const int64_t savedOffset = mCurrentOffset, savedColumn = mColumn;
        const bool savedTab = mPartiallyConsumedTab;
        if (parseListMarker(container, data)) {
            closeUnmatchedBlocks();
            if (mTip->Type != MKBlockTypes::List || container->Type != MKBlockTypes::List
                || container->ListData().Operator_Compare(data) != 0) {
                container = addChild(MKBlockTypes::List, mNextNWS);
                container->ListData() = data;
            }
            container = addChild(MKBlockTypes::ListItem, mNextNWS);
            container->ListData() = data;
            ++mDepth;
            return 1;
        }
        mCurrentOffset = savedOffset;
        mColumn = savedColumn;
        mPartiallyConsumedTab = savedTab;
    }
    // indented code
    if (mIndented && mTip->Type != MKBlockTypes::Paragraph && !mBlank) {
        advanceOffset(kCodeIndent, true);
        closeUnmatchedBlocks();
        container = addChild(MKBlockTypes::IndentedCode, mCurrentOffset);
        return 2;
    }
    return 0;
}

void MKParser::processLine()
{
    MKBlock* container = mDocument->Root();
    mOldTip = mTip;
    mCurrentOffset = 0;
    mColumn = 0;
    mBlank = false;
    mPartiallyConsumedTab = false;
    mBreakFailChar = 0;
    mDepth = 0;

    MKBlock* last;
    while ((last = container->LastChild) != nullptr && last->IsOpen) {
        container = last;
        findNextNonspace();
        const int r = continueBlock(container);
        if (r == 2)
            return;   // the line closed a fenced code block
        if (r == 1) {
            container = container->Parent;
            break;
        }
        if (isContainerType(container->Type) && container->Type != MKBlockTypes::List)
            ++mDepth;
    }
    mAllClosed = (container == mOldTip);
    mLastMatchedContainer = container;

    bool matchedLeaf = container->Type != MKBlockTypes::Paragraph && acceptsLines(container->Type);
    while (!matchedLeaf) {
        findNextNonspace();
        const char32_t c = peek(static_cast<std::size_t>(mNextNWS));
        const bool maybeSpecial = c == '#' || c == '`' || c == '~' || c == '*' || c == '+' || c == '_'
            || c == '=' || c == '<' || c == '>' || c == '-' || c == 0x2022 || IsDigit(c);
        if (!mIndented && !maybeSpecial) {
            advanceNextNonspace();
            break;
        }
        const int r = tryBlockStarts(container);
        if (r == 0) {
            advanceNextNonspace();
            break;
        }
        if (r == 2)
            matchedLeaf = true;
    }

    // What remains of the line is text.
    if (!mAllClosed && !mBlank && mTip->Type == MKBlockTypes::Paragraph) {
        addLine();   // lazy paragraph continuation
        return;
    }
    closeUnmatchedBlocks();
    if (mBlank && container->LastChild)
        container->LastChild->IsLastLineBlank = true;
    const MKBlockTypes t = container->Type;
    const bool lastLineBlank = mBlank
        && !(t == MKBlockTypes::BlockQuote || t == MKBlockTypes::FencedCode
             || (t == MKBlockTypes::ListItem && !container->FirstChild && container->LineNumber == mLine.Number));
    for (MKBlock* b = container; b; b = b->Parent)
        b->IsLastLineBlank = lastLineBlank;
    if (acceptsLines(t)) {
        addLine();
        if (t == MKBlockTypes::HTMLBlock) {
            const int type = container->HTMLBlockType;
            if (type >= 1 && type <= 5 && static_cast<std::size_t>(mCurrentOffset) <= mLine.Characters.size()
                && htmlBlockEnds(type, std::u32string_view(mLine.Characters).substr(static_cast<std::size_t>(mCurrentOffset))))
                finalise(container, mLine.Number);
        }
    } else if (static_cast<std::size_t>(mCurrentOffset) < mLine.Characters.size() && !mBlank) {
        addChild(MKBlockTypes::Paragraph, mNextNWS);
        advanceNextNonspace();
        addLine();
    }
}

void MKParser::stripReferenceDefinitions(MKBlock* block)
{
    if (block->Text.Length == 0 || mDocument->Pool[block->Text.Offset] != '[')
        return;
    // The scanner files definitions with their texts in the lasting pool,
    // so the block's text stays where it is while it is read.
    const std::u32string_view content = block->Literal();
    MKLinkScanner scanner(content);
    std::size_t used = 0;
    while (used < content.size() && content[used] == '[') {
        MKDocument& definitions = mDefinitions ? *mDefinitions : *mDocument;
        const std::size_t n = scanner.ReferenceDefinition(used, definitions, *block, block->Text.Offset);
        if (!n)
            break;
        used += n;
    }
    block->Text.Offset += used;
    block->Text.Length -= used;
}

void MKParser::finaliseParagraph(MKBlock* block)
{
    stripReferenceDefinitions(block);
    // Nothing left (all definitions, possibly stripped already by a setext
    // underline test): the paragraph disappears. In a list item it stays
    // empty until the list is closed: the definitions it held are a part of
    // the item, so that a blank line before or after them makes the list
    // loose.
    if (isBlankParagraph(block->Literal())) {
        block->Text.Length = 0;
        MKBlock* item = block->Parent;
        if (!item || item->Type != MKBlockTypes::ListItem) {
            block->Unlink();
        } else if (block->PreviousSibling && isDefinitionsOnly(*block->PreviousSibling)) {
            // Two such paragraphs in a row have a blank line between them,
            // which makes the list loose; one of them stands for both.
            item->ListData().IsTight = false;
            block->Unlink();
        }
    }
}

void MKParser::finalise(MKBlock* block, int64_t lineNumber)
{
    MKBlock* above = block->Parent;
    if (!block->IsOpen) {
        mTip = above;
        return;
    }
    block->IsOpen = false;
    block->EndLineNumber = lineNumber;
    switch (block->Type) {
    case MKBlockTypes::Paragraph:
        finaliseParagraph(block);
        break;
    case MKBlockTypes::FencedCode: {
        // The first line is the info string, the rest the body.
        MKFencedCodeData& x = block->FencedCode();
        const std::u32string_view content = block->Literal();
        std::size_t nl = content.find('\n');
        if (nl == std::u32string_view::npos)
            nl = content.size();
        std::size_t b = 0, e = nl;
        while (b < e && IsSpaceOrTab(content[b]))
            ++b;
        while (e > b && IsSpaceOrTab(content[e - 1]))
            --e;
        x.InfoString = MKText{block->Text.Offset, nl};
        const std::u32string info = VuzerireVar::ReplaceEntitiesAndUnescape(content.substr(b, e - b));
        if (info.size() == e - b)
            x.ProcessedInfoString = MKText{block->Text.Offset + b, e - b};   // nothing to unescape
        else
            x.ProcessedInfoString = mDocument->AddText(info);
        const std::size_t bodyStart = std::min<std::size_t>(nl + 1, block->Text.Length);
        block->Text.Offset += bodyStart;
        block->Text.Length -= bodyStart;
        break;
    }
    case MKBlockTypes::HTMLBlock:
        // Every line stays, blank ones included; the line feed of the last
        // line goes.
        if (block->Text.Length > 0)
            --block->Text.Length;
        break;
    case MKBlockTypes::IndentedCode: {
        // Trailing blank lines (line feeds followed by spaces only) are not
        // part of the block.
        const std::u32string_view content = block->Literal();
        std::size_t cut = content.size();
        for (std::size_t i = content.size();;) {
            std::size_t j = i;
            while (j > 0 && content[j - 1] == ' ')
                --j;
            if (j == 0 || content[j - 1] != '\n')
                break;
            i = j - 1;
            cut = i;
        }
        // The line feed of the last line stays.
        if (cut < content.size())
            ++cut;
        block->Text.Length = cut;
        break;
    }
    case MKBlockTypes::List: {
        MKListData& data = block->ListData();
        data.IsTight = true;
        for (MKBlock* item = block->FirstChild; item && data.IsTight; item = item->NextSibling) {
            if (!item->ListData().IsTight || (item->EndsWithBlankLine() && item->NextSibling)) {
                data.IsTight = false;
                break;
            }
            for (MKBlock* sub = item->FirstChild; sub; sub = sub->NextSibling) {
                if (sub->EndsWithBlankLine() && (item->NextSibling || sub->NextSibling)) {
                    data.IsTight = false;
                    break;
                }
            }
        }
        for (MKBlock* item = block->FirstChild; item; item = item->NextSibling) {
            item->IsChildOfTightList = data.IsTight;
            item->ListData().IsTight = data.IsTight;
            // The paragraphs that held only definitions have done their part.
            for (MKBlock* sub = item->FirstChild; sub;) {
                MKBlock* next = sub->NextSibling;
                if (isDefinitionsOnly(*sub)) {
                    sub->Unlink();
                    mDocument->ReleaseNode(sub);
                }
                sub = next;
            }
        }
        break;
    }
    case MKBlockTypes::ListItem:
        for (MKBlock* child = block->FirstChild; child; child = child->NextSibling)
            child->IsChildOfListItem = true;
        break;
    default:
        break;
    }
    mTip = above;
}

void MKParser::ParseInlines(MKBlock& subtree)
{
    // Iterative pre-order walk; inline containers are leaves of the block tree.
    MKBlock* node = &subtree;
    while (node) {
        if (node->IsInlineContainer())
            MKInlineScanner::ParseInlines(node);
        if (node->FirstChild && !node->IsInlineContainer()) {
            node = node->FirstChild;
            continue;
        }
        while (node && node != &subtree && !node->NextSibling)
            node = node->Parent;
        node = (node && node != &subtree) ? node->NextSibling : nullptr;
    }
}
