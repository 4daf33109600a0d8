#include "markdown/MKInlineScanner.h"

#include <algorithm>
#include <array>
#include <bit>
#include <functional>
#include <memory>
#include <vector>

#include "markdown/MKTables.h"
#include "markdown/MKText.h"

using namespace StringKit;
using VuzerireVar::IsEscapable;

namespace {

bool isTagNameStart(char32_t c) { return IsASCIILetter(c); }
bool isTagNameChar(char32_t c) { return IsASCIILetterOrDigit(c) || c == '-'; }
bool isAttributeNameStart(char32_t c) { return IsASCIILetter(c) || c == '_' || c == ':'; }
bool isAttributeNameChar(char32_t c)
{
    return IsASCIILetterOrDigit(c) || c == '_' || c == '.' || c == ':' || c == '-';
}

std::size_t skipWhitespace(std::u32string_view s, std::size_t i)
{
    while (i < s.size() && IsASCIIWhitespace(s[i]))
        ++i;
    return i;
}

// The first character of a destination that MKLinkScanner::LinkDestination
// read from subject[start] on (the "<" of an empty "<>"). at gives the
// source position of a subject index.
template <class At>
MKPosition destinationStart(std::u32string_view subject, std::size_t start, std::u32string_view raw, At at)
{
    const std::size_t i = static_cast<std::size_t>(raw.data() - subject.data());
    return at(raw.empty() && start < subject.size() && subject[start] == '<' ? start : i);
}

// The delimiters of a title that MKLinkScanner::LinkTitle read (raw is the
// text between them, a view into subject) and its blocks, one per source
// line of that text, appended to blocks.
template <class At, class Blocks>
void titlePositions(std::u32string_view subject, std::u32string_view raw, At at, MKPosition& opening,
                    MKPosition& closing, Blocks& blocks)
{
    const std::size_t first = static_cast<std::size_t>(raw.data() - subject.data());
    opening = at(first - 1);
    closing = at(first + raw.size());
    for (std::size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] == '\n')
            continue;
        if (i == 0 || raw[i - 1] == '\n') {
            const MKPosition p = at(first + i);
            blocks.push_back(MKLinkTitleBlock{p.Absolute, p.Local, 0, p.LineNumber});
        }
        ++blocks.back().Length;
    }
}

} // namespace

namespace MKInlineHTMLScanner {

std::size_t OpenTag(std::u32string_view s, std::size_t pos)
{
    std::size_t i = pos;
    if (i >= s.size() || s[i] != '<')
        return 0;
    ++i;
    if (i >= s.size() || !isTagNameStart(s[i]))
        return 0;
    while (i < s.size() && isTagNameChar(s[i]))
        ++i;
    for (;;) {
        const std::size_t beforeAttribute = i;
        std::size_t j = skipWhitespace(s, i);
        if (j == i || j >= s.size() || !isAttributeNameStart(s[j])) {
            i = beforeAttribute;
            break;
        }
        while (j < s.size() && isAttributeNameChar(s[j]))
            ++j;
        i = j;
        // optional value
        std::size_t k = skipWhitespace(s, j);
        if (k < s.size() && s[k] == '=') {
            k = skipWhitespace(s, k + 1);
            if (k >= s.size())
                break;
            const char32_t q = s[k];
            if (q == '"' || q == '\'') {
                std::size_t e = k + 1;
                while (e < s.size() && s[e] != q)
                    ++e;
                if (e >= s.size())
                    break;
                i = e + 1;
            } else {
                std::size_t e = k;
                while (e < s.size()) {
                    const char32_t c = s[e];
                    if (c <= 0x20 || c == '"' || c == '\'' || c == '=' || c == '<' || c == '>' || c == '`')
                        break;
                    ++e;
                }
                if (e == k)
                    break;
                i = e;
            }
        }
    }
    i = skipWhitespace(s, i);
    if (i < s.size() && s[i] == '/')
        ++i;
    if (i < s.size() && s[i] == '>')
        return i + 1 - pos;
    return 0;
}

std::size_t ClosingTag(std::u32string_view s, std::size_t pos)
{
    std::size_t i = pos;
    if (i + 1 >= s.size() || s[i] != '<' || s[i + 1] != '/')
        return 0;
    i += 2;
    if (i >= s.size() || !isTagNameStart(s[i]))
        return 0;
    while (i < s.size() && isTagNameChar(s[i]))
        ++i;
    i = skipWhitespace(s, i);
    if (i < s.size() && s[i] == '>')
        return i + 1 - pos;
    return 0;
}

} // namespace MKInlineHTMLScanner

// ---------------------------------------------------------------------------
// MKLinkScanner

std::size_t MKLinkScanner::LinkLabel(std::size_t pos) const
{
    const std::u32string_view s = mSubject;
    if (pos >= s.size() || s[pos] != '[')
        return 0;
    std::size_t i = pos + 1;
    std::size_t count = 0;
    while (i < s.size() && count <= 999) {
        const char32_t c = s[i];
        if (c == ']')
            return (count <= 999) ? i + 1 - pos : 0;
        if (c == '[')
            return 0;
        if (c == '\\' && i + 1 < s.size() && IsEscapable(s[i + 1])) {
            i += 2;
            count += 2;
            continue;
        }
        ++i;
        ++count;
    }
    return 0;
}

std::size_t MKLinkScanner::SkipSpaceAndOneNewline(std::size_t pos) const
{
    const std::u32string_view s = mSubject;
    while (pos < s.size() && IsSpaceOrTab(s[pos]))
        ++pos;
    if (pos < s.size() && s[pos] == '\n') {
        ++pos;
        while (pos < s.size() && IsSpaceOrTab(s[pos]))
            ++pos;
    }
    return pos;
}

bool MKLinkScanner::LinkDestination(std::size_t pos, std::size_t& end, std::u32string_view& raw, bool& empty)
{
    const std::u32string_view s = mSubject;
    empty = false;
    if (pos < s.size() && s[pos] == '<') {
        std::size_t i = pos + 1;
        while (i < s.size()) {
            const char32_t c = s[i];
            if (c == '\n' || c == '<')
                return false;
            if (c == '>') {
                raw = s.substr(pos + 1, i - pos - 1);
                end = i + 1;
                empty = raw.empty();
                return true;
            }
            if (c == '\\' && i + 1 < s.size() && s[i + 1] != '\n')
                i += 2;
            else
                ++i;
        }
        return false;
    }
    std::size_t i = pos;
    int openParens = 0;
    char32_t c = 0;
    while (i < s.size()) {
        c = s[i];
        if (c == '\\' && i + 1 < s.size() && IsEscapable(s[i + 1])) {
            i += 2;
        } else if (c == '(') {
            ++openParens;
            if (openParens > 32)
                return false;
            ++i;
        } else if (c == ')') {
            if (openParens < 1)
                break;
            --openParens;
            ++i;
        } else if (c <= 0x20) {
            break;
        } else {
            ++i;
        }
    }
    if (i == pos && (i >= s.size() || s[i] != ')'))
        return false;
    if (openParens != 0)
        return false;
    raw = s.substr(pos, i - pos);
    end = i;
    empty = raw.empty();
    return true;
}

bool MKLinkScanner::LinkTitle(std::size_t pos, std::size_t& end, std::u32string_view& raw)
{
    const std::u32string_view s = mSubject;
    if (pos >= s.size())
        return false;
    const char32_t open = s[pos];
    int kind;
    char32_t close;
    if (open == '"') { kind = 0; close = '"'; }
    else if (open == '\'') { kind = 1; close = '\''; }
    else if (open == '(') { kind = 2; close = ')'; }
    else return false;
    if (pos >= mTitleFailFrom[kind])
        return false;
    std::size_t i = pos + 1;
    while (i < s.size()) {
        const char32_t c = s[i];
        if (c == '\\' && i + 1 < s.size()) {
            i += 2;
            continue;
        }
        if (c == close) {
            raw = s.substr(pos + 1, i - pos - 1);
            end = i + 1;
            return true;
        }
        if (kind == 2 && c == '(')
            return false;
        ++i;
    }
    mTitleFailFrom[kind] = pos;   // no closer anywhere after pos
    return false;
}

std::size_t MKLinkScanner::ReferenceDefinition(std::size_t start, MKDocument& document, const MKBlock& container,
                                               std::size_t poolBase)
{
    const std::u32string_view s = mSubject;
    const std::size_t labelLength = LinkLabel(start);
    if (labelLength == 0)
        return 0;
    std::size_t pos = start + labelLength;
    if (pos >= s.size() || s[pos] != ':')
        return 0;
    const std::size_t colon = pos;
    ++pos;
    pos = SkipSpaceAndOneNewline(pos);
    const std::size_t destStart = pos;
    std::size_t destEnd = 0;
    std::u32string_view rawDest;
    bool empty = false;
    if (!LinkDestination(pos, destEnd, rawDest, empty))
        return 0;
    pos = destEnd;
    const std::size_t beforeTitle = pos;
    pos = SkipSpaceAndOneNewline(pos);
    std::u32string_view rawTitle;
    bool hasTitle = false;
    std::size_t titleStart = 0;
    if (pos != beforeTitle) {
        std::size_t titleEnd = 0;
        if (LinkTitle(pos, titleEnd, rawTitle)) {
            hasTitle = true;
            titleStart = pos;
            pos = titleEnd;
        }
    }
    if (!hasTitle)
        pos = beforeTitle;
    auto atLineEnd = [&](std::size_t p, std::size_t& after) {
        while (p < s.size() && IsSpaceOrTab(s[p]))
            ++p;
        if (p >= s.size()) {
            after = p;
            return true;
        }
        if (s[p] == '\n') {
            after = p + 1;
            return true;
        }
        return false;
    };
    std::size_t after = 0;
    if (!atLineEnd(pos, after)) {
        if (!hasTitle)
            return 0;
        hasTitle = false;
        pos = beforeTitle;
        if (!atLineEnd(pos, after))
            return 0;
    }
    const std::u32string normalised = VuzerireVar::NormaliseLinkLabel(s.substr(start + 1, labelLength - 2));
    if (normalised.empty())
        return 0;
    if (!document.References.Find(std::u32string_view(normalised))) {
        // The definition is filed in document; its positions come from the
        // document that holds the paragraph (the two differ while reading ahead).
        auto at = [&](std::size_t i) { return container.Document->PositionIn(container, poolBase + i); };
        MKLinkReferenceDefinition ref;
        ref.LinkLabel = document.AddLastingText(normalised);
        ref.LinkLabelOpener = at(start);
        ref.Start = ref.LinkLabelOpener.Absolute;
        ref.LinkLabelStartChar = at(start + 1);
        ref.LinkLabelCloser = at(start + labelLength - 1);
        ref.LinkLabelLength = static_cast<int32_t>(labelLength - 2);
        ref.Colon = at(colon);
        MKLinkDestination& destination = ref.LinkDestination;
        destination.Value = document.AddLastingText(VuzerireVar::ReplaceEntitiesAndUnescape(rawDest));
        destination.StartCharacter = destinationStart(s, destStart, rawDest, at);
        destination.Length = static_cast<int32_t>(rawDest.size());
        if (hasTitle) {
            MKLinkTitle& title = ref.LinkTitle;
            title.Value = document.AddLastingText(VuzerireVar::ReplaceEntitiesAndUnescape(rawTitle));
            title.Length = static_cast<int32_t>(rawTitle.size() + 2);
            MKBuffer<MKLinkTitleBlock>& blocks = document.LastingTitleBlocks;
            const std::size_t firstBlock = blocks.size();
            titlePositions(s, rawTitle, at, title.OpeningDelimiter, title.ClosingDelimiter, blocks);
            title.FirstBlock = static_cast<uint32_t>(firstBlock) | MKDocument::kLastingBlocks;
            title.BlockCount = static_cast<uint32_t>(blocks.size() - firstBlock);
        }
        const std::size_t lastIndex = (hasTitle ? titleStart + rawTitle.size() + 1 : destEnd - 1);
        ref.EndPosition = at(lastIndex).Absolute;
        document.References.Add(ref);
    }
    return after - start;
}

// ---------------------------------------------------------------------------
// MKInlineScanner

namespace {

struct Delimiter {
    char32_t Character = 0;
    std::size_t Position = 0;   // subject index of the run's first character
    int64_t Count = 0;          // delimiters left
    int64_t OriginalCount = 0;
    MKBlock* Node = nullptr;
    int Previous = -1;
    int Next = -1;
    bool CanOpen = false;
    bool CanClose = false;
    bool Live = true;           // still in the delimiter stack
};

// Lower bounds for the search of openers, per delimiter character, per
// "closer can also open" and per original run length modulo 3.
struct OpenersBottom {
    int Index[2][2][3];
    explicit OpenersBottom(int bottom) { reset(bottom); }
    void reset(int bottom)
    {
        for (auto& a : Index)
            for (auto& b : a)
                for (int& v : b)
                    v = bottom;
    }
};

// A stack that grows without copying what it holds once it is large: its
// first kChunk entries are a vector, the rest fixed chunks, so that it never
// holds more than one chunk beyond what it needs.
template <class T> class ChunkedStack {
public:
    bool empty() const { return mSize == 0; }
    std::size_t size() const { return mSize; }
    T& operator[](std::size_t i) { return i < kChunk ? mFirst[i] : mChunks[i / kChunk - 1][i % kChunk]; }
    T& back() { return (*this)[mSize - 1]; }
    void push(const T& value)
    {
        if (mSize < kChunk) {
            mFirst.push_back(value);
        } else {
            if (mSize == (mChunks.size() + 1) * kChunk)
                mChunks.push_back(std::make_unique_for_overwrite<T[]>(kChunk));
            (*this)[mSize] = value;
        }
        ++mSize;
    }
    void pop()
    {
        --mSize;
        if (mSize < kChunk)
            mFirst.pop_back();
        else if ((mChunks.size() + 1) * kChunk >= mSize + 2 * kChunk)
            mChunks.pop_back();
    }
    void clear()
    {
        mFirst.clear();
        mChunks.clear();
        mSize = 0;
    }

private:
    static constexpr std::size_t kChunk = 8192;
    std::vector<T> mFirst;
    std::vector<std::unique_ptr<T[]>> mChunks;
    std::size_t mSize = 0;
};

// The openers of links and images ("[" and "!["), which may still become
// one. An opener is no node of its own: its characters stay in the text
// until a link is made of it. Four bytes an opener and two bits: a text of
// nothing but "[" is held in little more than its own size.
class BracketStack {
public:
    struct Opener {
        std::size_t Index;   // position of its "[" in the subject
        bool Image;
        bool BracketAfter;   // another opener came after it
    };
    bool empty() const { return mIndex.empty(); }
    // The first character of the oldest opener ("!" of an image).
    std::size_t firstStart() { return mIndex[0] - (flag(0, kImage) ? 1 : 0); }
    Opener top()
    {
        const std::size_t i = mIndex.size() - 1;
        return Opener{mIndex.back(), flag(i, kImage), flag(i, kAfter)};
    }
    void push(std::size_t index, bool image)
    {
        const std::size_t i = mIndex.size();
        if (i > 0)
            setFlag(i - 1, kAfter);
        mIndex.push(static_cast<uint32_t>(index));
        if (i % 32 == 0)
            mFlags.push_back(0);
        mFlags[i / 32] &= ~(uint64_t(3) << (i % 32 * 2));
        if (image)
            setFlag(i, kImage);
    }
    void pop()
    {
        mIndex.pop();
        if (mIndex.size() % 32 == 0)
            mFlags.pop_back();
    }
    void clear()
    {
        mIndex.clear();
        mFlags.clear();
    }

private:
    static constexpr int kImage = 0, kAfter = 1;
    bool flag(std::size_t i, int which) const { return (mFlags[i / 32] >> (i % 32 * 2 + which)) & 1; }
    void setFlag(std::size_t i, int which) { mFlags[i / 32] |= uint64_t(1) << (i % 32 * 2 + which); }

    ChunkedStack<uint32_t> mIndex;
    std::vector<uint64_t> mFlags;   // two bits an opener
};

// What the inline parser of one container works with besides the tree; one
// set a thread, used by one container after another (cleared, not freed, in
// between), so that small paragraphs cost no allocations of their own.
struct InlineScratch {
    std::vector<Delimiter> Delimiters;
    BracketStack Brackets;
    std::vector<std::size_t> BacktickPositions;
    bool InUse = false;
    void clear()
    {
        Delimiters.clear();
        Brackets.clear();
        BacktickPositions.clear();
        // No large buffer stays behind.
        if (Delimiters.capacity() > 4096)
            std::vector<Delimiter>().swap(Delimiters);
        if (BacktickPositions.capacity() > 4096)
            std::vector<std::size_t>().swap(BacktickPositions);
    }
};

// Makes first and the siblings after it children of parent.
void moveSiblingsInto(MKBlock* parent, MKBlock* first)
{
    while (first) {
        MKBlock* next = first->NextSibling;
        parent->AppendChild(first);
        first = next;
    }
}

// Makes the siblings after `after`, up to `stop`, children of parent.
void moveSiblingsInto(MKBlock* parent, MKBlock* after, MKBlock* stop)
{
    MKBlock* tmp = after->NextSibling;
    while (tmp && tmp != stop) {
        MKBlock* next = tmp->NextSibling;
        parent->AppendChild(tmp);
        tmp = next;
    }
}

class InlineParser {
public:
    // subject: the container's content in the pool from position base on;
    // text nodes point into the pool at base + subject index.
    // onFinal, if given, gets each inline node of the container that
    // nothing later in the text can change any more, as soon as that is
    // known; the node is released right after. What is left when the parse
    // ends stays in the container.
    InlineParser(MKBlock* container, std::u32string_view subject, std::size_t base,
                 const std::function<void(MKBlock&)>* onFinal, InlineScratch& scratch)
        : mContainer(container), mDocument(*container->Document), mSubject(subject), mBase(base),
          mLinks(subject), mDelimiterList(scratch.Delimiters), mBrackets(scratch.Brackets),
          mPoolData(container->Document->Pool.data()), mOnFinal(onFinal),
          mBacktickPositions(scratch.BacktickPositions) {}

    void Run();

private:
    char32_t peek() const { return mPos < mSubject.size() ? mSubject[mPos] : 0; }
    char32_t at(std::size_t i) const { return i < mSubject.size() ? mSubject[i] : 0; }

    // The source position of the subject's character at index i.
    MKPosition sourceAt(std::size_t i) const { return mDocument.PositionIn(*mContainer, mBase + i, mLineHint); }
    // A new node that begins at the subject's character at index start.
    MKBlock* newNode(MKBlockTypes type, std::size_t start)
    {
        const MKPosition p = sourceAt(start);
        MKBlock* node = mDocument.NewNode(type, p.LineNumber, p.Absolute);
        node->LocalStart = p.Local;
        node->IsOpen = false;
        return node;
    }
    MKText slice(std::size_t start, std::size_t length) const { return MKText{mBase + start, length}; }
    // Appends text that stands for the subject's characters [sourceStart,
    // sourceEnd) of one line, joining it to the last text node when the
    // two are adjacent.
    void appendText(MKText text, std::size_t sourceStart, std::size_t sourceEnd);
    void appendSlice(std::size_t start, std::size_t length) { appendText(slice(start, length), start, start + length); }
    void appendNewText(std::u32string_view text, std::size_t sourceStart, std::size_t sourceEnd);
    MKBlock* appendFrozenSlice(std::size_t start, std::size_t length);
    MKText unescapedText(std::u32string_view raw, std::size_t rawStart);
    // The text of what the inline parser adds to the pool; the subject may
    // be the pool itself, which must not move meanwhile.
    MKText addText(std::u32string_view text);
    void appendLineBreak(bool hard, std::size_t lineEnding);
    void appendAutolink(std::size_t start, std::size_t end, MKText destination);
    // Takes the characters [index, index + length) of an opener out of the
    // text node that holds them and returns the first node after them.
    MKBlock* cutOpener(std::size_t index, std::size_t length);
    // The last delimiter before subject index i (-1: none).
    int delimiterBefore(std::size_t i) const;

    void parseNewline();
    void parseBackslash();
    void parseBackticks();
    void handleDelimiter(char32_t c);
    void parseOpenBracket();
    void parseBang();
    void parseCloseBracket();
    bool parseAutolink();
    bool parseHTMLTag();
    std::size_t lengthToEndMarker(std::size_t start, std::size_t from, std::u32string_view marker,
                                  std::size_t& noEndFrom);
    void parseEntity();
    void parseString();

    // One past the last character c in the subject that may belong to a run
    // that closes emphasis (one not after whitespace), 0 when there is none.
    std::size_t lastPossibleCloser(char32_t c);
    std::size_t mPossibleCloserEnd[2] = {SIZE_MAX, SIZE_MAX};   // '*' and '_', SIZE_MAX: not yet sought

    void processEmphasis(int stackBottom);
    // Processes closer and the delimiters after it as closers, in order.
    void processClosers(int closer, int stackBottom, OpenersBottom& bottoms);
    // Hands the nodes that are final to mOnFinal: emphasis is processed
    // for the delimiters that came since the last time when no link opener
    // is pending (the result is the one processing all at the end gives),
    // and the nodes before the first delimiter or opener that is still
    // pending go.
    void handOffFinalNodes();
    void removeDelimiter(int d);
    std::size_t scanToClosingBackticks(std::size_t openLength);
    const MKLinkReferenceDefinition* lookupReference(std::u32string_view label) const;

    MKBlock* mContainer;
    MKDocument& mDocument;
    std::u32string_view mSubject;
    std::size_t mBase;
    std::size_t mPos = 0;
    mutable uint32_t mLineHint = 0;   // the container's line that sourceAt found last
    MKLinkScanner mLinks;

    std::vector<Delimiter>& mDelimiterList;
    int mDelimiters = -1;           // top of the delimiter stack
    BracketStack& mBrackets;
    std::size_t mLinkWatermark = 0; // link openers before this position are inactive
    const char32_t* mPoolData = nullptr;   // where the pool was when the subject was taken
    const std::function<void(MKBlock&)>* mOnFinal = nullptr;
    OpenersBottom mBottoms{-1};     // the emphasis processing's, while it goes along
    std::size_t mProcessedFrom = 0; // the delimiters from here on are not processed yet
    std::size_t mFirstLive = 0;     // no delimiter before this one is live

    // Backtick memo: last start position of a run of each length (up to the
    // longest run seen), once the whole subject has been scanned.
    static constexpr std::size_t kMaxBackticks = 1000;
    std::vector<std::size_t>& mBacktickPositions;
    bool mScannedForBackticks = false;

    // Unclosed raw HTML constructs: no end marker at or after these positions.
    std::size_t mNoPIEndFrom = SIZE_MAX;
    std::size_t mNoCDATAEndFrom = SIZE_MAX;
    std::size_t mNoDeclarationEndFrom = SIZE_MAX;
};

void InlineParser::appendText(MKText text, std::size_t sourceStart, std::size_t sourceEnd)
{
    if (text.Length == 0)
        return;
    const int32_t sourceLength = static_cast<int32_t>(sourceEnd - sourceStart);
    MKBlock* last = mContainer->LastChild;
    if (last && last->Type == MKBlockTypes::InlineText && !last->mFrozen
        && last->Text.Offset + last->Text.Length == text.Offset) {
        last->Text.Length += text.Length;   // adjacent in the pool, so in the source too
        last->EndPosition += sourceLength;
        return;
    }
    MKBlock* node = newNode(MKBlockTypes::InlineText, sourceStart);
    node->Text = text;
    node->EndPosition = node->Start + sourceLength - 1;
    mContainer->AppendChild(node);
}

MKText InlineParser::addText(std::u32string_view text)
{
    const MKText t = mDocument.AddText(text);
    // The room made before the parse holds all that the parse adds (see
    // MKInlineScanner::ParseInlines); a pool that moved would leave the
    // subject behind.
    if (mDocument.Pool.data() != mPoolData)
        throw MKException("The inline parser's text moved while it was read.");
    return t;
}

void InlineParser::appendNewText(std::u32string_view text, std::size_t sourceStart, std::size_t sourceEnd)
{
    if (!text.empty())
        appendText(addText(text), sourceStart, sourceEnd);
}

MKBlock* InlineParser::appendFrozenSlice(std::size_t start, std::size_t length)
{
    MKBlock* node = newNode(MKBlockTypes::InlineText, start);
    node->mFrozen = true;
    node->Text = slice(start, length);
    node->EndPosition = node->Start + static_cast<int32_t>(length) - 1;
    mContainer->AppendChild(node);
    return node;
}

MKText InlineParser::unescapedText(std::u32string_view raw, std::size_t rawStart)
{
    if (raw.find_first_of(U"\\&") == std::u32string_view::npos)
        return slice(rawStart, raw.size());
    return addText(VuzerireVar::ReplaceEntitiesAndUnescape(raw));
}

// A line break node for the line ending at subject index lineEnding; the
// next line's leading spaces are skipped.
void InlineParser::appendLineBreak(bool hard, std::size_t lineEnding)
{
    MKBlock* br = newNode(MKBlockTypes::SoftBreak, lineEnding);
    br->IsHardBreak = hard;
    mContainer->AppendChild(br);
    while (mPos < mSubject.size() && mSubject[mPos] == ' ')
        ++mPos;
}

// An autolink whose address runs from start to the closing '>' at end.
void InlineParser::appendAutolink(std::size_t start, std::size_t end, MKText destination)
{
    MKBlock* node = newNode(MKBlockTypes::InlineHTML, start - 1);
    node->IsAutoLink = true;
    node->Text = slice(start, end - start);
    node->EndPosition = sourceAt(end).Absolute;
    MKLinkData& x = node->Link();
    MKLinkDestination* own = mDocument.NewData<MKLinkDestination>();
    own->Value = destination;
    own->Length = static_cast<int32_t>(end - start);
    x.Destination = own;
    x.Label = node->Text;
    mContainer->AppendChild(node);
    mPos = end + 1;
}

void InlineParser::Run()
{
    int steps = 0;
    while (mPos < mSubject.size()) {
        if (mOnFinal && ++steps == 64) {
            steps = 0;
            handOffFinalNodes();
        }
        const char32_t c = mSubject[mPos];
        switch (c) {
        case '\n': parseNewline(); break;
        case '\\': parseBackslash(); break;
        case '`': parseBackticks(); break;
        case '*':
        case '_': handleDelimiter(c); break;
        case '[': parseOpenBracket(); break;
        case '!': parseBang(); break;
        case ']': parseCloseBracket(); break;
        case '<':
            if (!parseAutolink() && !parseHTMLTag()) {
                appendSlice(mPos, 1);
                ++mPos;
            }
            break;
        case '&': parseEntity(); break;
        default: parseString(); break;
        }
    }
    processEmphasis(-1);
}

void InlineParser::parseString()
{
    // The characters that may begin something other than plain text.
    static constexpr std::string_view kSpecialCharacters("\n\\`*_[]!<&");
    static constexpr auto kSpecial = [] {
        std::array<bool, 128> special{};
        for (const char c : kSpecialCharacters)
            special[static_cast<unsigned char>(c)] = true;
        return special;
    }();
    const std::size_t start = mPos;
    const std::size_t n = mSubject.size();
#if QUORIX_MARKDOWN_SSE2
    // Sixteen characters at a time.
    static_assert(kSpecialCharacters.size() == 10);
    const __m128i special[10] = {
        _mm_set1_epi8(kSpecialCharacters[0]), _mm_set1_epi8(kSpecialCharacters[1]),
        _mm_set1_epi8(kSpecialCharacters[2]), _mm_set1_epi8(kSpecialCharacters[3]),
        _mm_set1_epi8(kSpecialCharacters[4]), _mm_set1_epi8(kSpecialCharacters[5]),
        _mm_set1_epi8(kSpecialCharacters[6]), _mm_set1_epi8(kSpecialCharacters[7]),
        _mm_set1_epi8(kSpecialCharacters[8]), _mm_set1_epi8(kSpecialCharacters[9]),
    };
    while (mPos + 16 <= n) {
        const __m128i bytes = NarrowSixteen(mSubject.data() + mPos);
        auto is = [&](int k) { return _mm_cmpeq_epi8(bytes, special[k]); };
        const __m128i hit = _mm_or_si128(
            _mm_or_si128(_mm_or_si128(is(0), is(1)), _mm_or_si128(is(2), is(3))),
            _mm_or_si128(_mm_or_si128(is(4), is(5)), _mm_or_si128(_mm_or_si128(is(6), is(7)), _mm_or_si128(is(8), is(9)))));
        const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(hit));
        if (mask != 0) {
            mPos += static_cast<std::size_t>(std::countr_zero(mask));
            appendSlice(start, mPos - start);
            return;
        }
        mPos += 16;
    }
#endif
    while (mPos < n && !(mSubject[mPos] < 128 && kSpecial[mSubject[mPos]]))
        ++mPos;
    appendSlice(start, mPos - start);
}

void InlineParser::parseNewline()
{
    const std::size_t lineEnding = mPos++;
    MKBlock* last = mContainer->LastChild;
    bool hard = false;
    if (last && last->Type == MKBlockTypes::InlineText && last->Text.Length > 0) {
        std::u32string_view lit = last->Literal();
        if (lit.back() == ' ') {
            hard = lit.size() >= 2 && lit[lit.size() - 2] == ' ';
            std::size_t len = lit.size();
            while (len > 0 && lit[len - 1] == ' ')
                --len;
            last->EndPosition -= static_cast<int32_t>(lit.size() - len);
            last->Text.Length = len;
            if (len == 0 && !last->mFrozen) {
                // Nothing but the spaces: no empty text node stays behind.
                last->Unlink();
                mDocument.ReleaseNode(last);
            }
        }
    }
    appendLineBreak(hard, lineEnding);
}

void InlineParser::parseBackslash()
{
    ++mPos;
    const char32_t c = peek();
    if (c == '\n') {
        ++mPos;
        appendLineBreak(true, mPos - 1);
    } else if (c && VuzerireVar::IsEscapable(c)) {
        appendText(slice(mPos, 1), mPos - 1, mPos + 1);   // the text stands for the backslash too
        ++mPos;
    } else {
        appendSlice(mPos - 1, 1);
    }
}

std::size_t InlineParser::scanToClosingBackticks(std::size_t openLength)
{
    if (openLength > kMaxBackticks)
        return 0;
    // Lengths beyond the memo's size had no run.
    if (mScannedForBackticks
        && (openLength >= mBacktickPositions.size() || mBacktickPositions[openLength] <= mPos))
        return 0;
    std::size_t i = mPos;
    for (;;) {
        while (i < mSubject.size() && mSubject[i] != '`')
            ++i;
        if (i >= mSubject.size())
            break;
        const std::size_t runStart = i;
        while (i < mSubject.size() && mSubject[i] == '`')
            ++i;
        const std::size_t n = i - runStart;
        if (n <= kMaxBackticks) {
            if (n >= mBacktickPositions.size())
                mBacktickPositions.resize(n + 1, 0);
            mBacktickPositions[n] = runStart;
        }
        if (n == openLength)
            return i;
    }
    mScannedForBackticks = true;
    return 0;
}

void InlineParser::parseBackticks()
{
    const std::size_t start = mPos;
    while (mPos < mSubject.size() && mSubject[mPos] == '`')
        ++mPos;
    const std::size_t openLength = mPos - start;
    const std::size_t afterOpen = mPos;
    const std::size_t end = scanToClosingBackticks(openLength);
    if (!end) {
        appendSlice(start, openLength);
        return;
    }
    // Line endings become spaces; one space is stripped from each end when
    // both ends have one and the content is not all spaces.
    std::size_t from = afterOpen, to = end - openLength;
    auto isSpace = [](char32_t ch) { return ch == ' ' || ch == '\n'; };
    bool allSpace = true;
    bool lineEnding = false;
    for (std::size_t i = from; i < to; ++i) {
        allSpace = allSpace && isSpace(mSubject[i]);
        lineEnding = lineEnding || mSubject[i] == '\n';
    }
    if (to - from >= 2 && isSpace(mSubject[from]) && isSpace(mSubject[to - 1]) && !allSpace) {
        ++from;
        --to;
    }
    MKBlock* code = newNode(MKBlockTypes::CodeSpan, start);
    code->EndPosition = sourceAt(end - 1).Absolute;
    MKCodeSpanData& x = code->CodeSpan();
    x.BacktickStringLength = static_cast<int32_t>(openLength);
    x.OpeningBacktick = sourceAt(start);
    x.FirstClosingBacktick = sourceAt(end - openLength);
    if (lineEnding) {
        std::u32string contents(mSubject.substr(from, to - from));
        for (char32_t& ch : contents)
            if (ch == '\n')
                ch = ' ';
        code->Text = addText(contents);
    } else {
        code->Text = slice(from, to - from);
    }
    mContainer->AppendChild(code);
    mPos = end;
}

void InlineParser::handleDelimiter(char32_t c)
{
    const std::size_t start = mPos;
    while (mPos < mSubject.size() && mSubject[mPos] == c)
        ++mPos;
    const std::size_t count = mPos - start;
    const char32_t before = start == 0 ? U'\n' : mSubject[start - 1];
    const char32_t after = mPos >= mSubject.size() ? U'\n' : mSubject[mPos];
    const bool afterIsWhitespace = VuzerireVar::IsUnicodeWhitespace(after);
    const bool afterIsPunctuation = VuzerireVar::IsUnicodePunctuation(after);
    const bool beforeIsWhitespace = VuzerireVar::IsUnicodeWhitespace(before);
    const bool beforeIsPunctuation = VuzerireVar::IsUnicodePunctuation(before);
    const bool leftFlanking = !afterIsWhitespace
        && (!afterIsPunctuation || beforeIsWhitespace || beforeIsPunctuation);
    const bool rightFlanking = !beforeIsWhitespace
        && (!beforeIsPunctuation || afterIsWhitespace || afterIsPunctuation);
    bool canOpen, canClose;
    if (c == '_') {
        canOpen = leftFlanking && (!rightFlanking || beforeIsPunctuation);
        canClose = rightFlanking && (!leftFlanking || afterIsPunctuation);
    } else {
        canOpen = leftFlanking;
        canClose = rightFlanking;
    }
    // An opener that no later run can close is text as well: it is not
    // kept as a delimiter that waits to the end of the paragraph.
    if (canOpen && !canClose && lastPossibleCloser(c) < mPos)
        canOpen = false;
    if (!canOpen && !canClose) {
        appendSlice(start, count);   // plain text, never paired
        return;
    }
    MKBlock* node = appendFrozenSlice(start, count);
    {
        Delimiter d;
        d.Character = c;
        d.Position = start;
        d.Count = static_cast<int64_t>(count);
        d.OriginalCount = d.Count;
        d.Node = node;
        d.Previous = mDelimiters;
        d.CanOpen = canOpen;
        d.CanClose = canClose;
        mDelimiterList.push_back(d);
        const int index = static_cast<int>(mDelimiterList.size() - 1);
        if (mDelimiters >= 0)
            mDelimiterList[mDelimiters].Next = index;
        mDelimiters = index;
    }
}

std::size_t InlineParser::lastPossibleCloser(char32_t c)
{
    std::size_t& end = mPossibleCloserEnd[c == '*' ? 0 : 1];
    if (end == SIZE_MAX) {
        // Sought from the end, once; a run that closes has no whitespace
        // before it (an escaped or a code character counts too: too many
        // possible closers do no harm).
        end = 0;
        for (std::size_t q = mSubject.size(); q-- > 1;) {
            if (mSubject[q] == c && !VuzerireVar::IsUnicodeWhitespace(mSubject[q - 1])) {
                end = q + 1;
                break;
            }
        }
    }
    return end;
}

void InlineParser::removeDelimiter(int d)
{
    Delimiter& del = mDelimiterList[d];
    del.Live = false;
    if (del.Previous >= 0)
        mDelimiterList[del.Previous].Next = del.Next;
    if (del.Next >= 0)
        mDelimiterList[del.Next].Previous = del.Previous;
    else
        mDelimiters = del.Previous;
    del.Previous = del.Next = -1;
}

void InlineParser::processEmphasis(int stackBottom)
{
    OpenersBottom bottoms(stackBottom);
    int closer = mDelimiters;
    while (closer >= 0 && mDelimiterList[closer].Previous > stackBottom)
        closer = mDelimiterList[closer].Previous;
    if (closer >= 0 && closer <= stackBottom)
        closer = -1;
    processClosers(closer, stackBottom, bottoms);
    // Remove the delimiters above the bottom.
    while (mDelimiters >= 0 && mDelimiters > stackBottom)
        removeDelimiter(mDelimiters);
}

void InlineParser::processClosers(int closer, int stackBottom, OpenersBottom& bottoms)
{
    auto& openersBottom = bottoms.Index;
    while (closer >= 0) {
        Delimiter& c = mDelimiterList[closer];
        if (!c.CanClose) {
            closer = c.Next;
            continue;
        }
        int& bottom = openersBottom[c.Character == '*' ? 0 : 1][c.CanOpen ? 1 : 0][c.OriginalCount % 3];
        int opener = c.Previous;
        bool found = false;
        while (opener >= 0 && opener > stackBottom && opener > bottom) {
            const Delimiter& o = mDelimiterList[opener];
            const bool oddMatch = (c.CanOpen || o.CanClose) && c.OriginalCount % 3 != 0
                && (o.OriginalCount + c.OriginalCount) % 3 == 0;
            if (o.Character == c.Character && o.CanOpen && !oddMatch) {
                found = true;
                break;
            }
            opener = o.Previous;
        }
        const int oldCloser = closer;
        if (!found) {
            bottom = c.Previous >= 0 ? c.Previous : stackBottom;
            closer = c.Next;
            if (!mDelimiterList[oldCloser].CanOpen)
                removeDelimiter(oldCloser);
            continue;
        }
        Delimiter& o = mDelimiterList[opener];
        const int64_t use = (c.Count >= 2 && o.Count >= 2) ? 2 : 1;
        MKBlock* openerNode = o.Node;
        MKBlock* closerNode = c.Node;
        // The opening characters come off the end of the opening run, the
        // closing ones off the start of the closing run.
        MKBlock* emph = mDocument.NewNode(use == 1 ? MKBlockTypes::Emphasis : MKBlockTypes::StrongEmphasis,
                                          openerNode->LineNumber, openerNode->Start);
        emph->IsOpen = false;
        emph->LocalStart = openerNode->LocalStart;
        MKEmphasisData& x = emph->Emphasis();
        x.Delimiter = o.Character;
        x.DelimiterLength = static_cast<int32_t>(o.Count);
        x.OpeningDelimiter = sourceAt(o.Position + static_cast<std::size_t>(o.Count - use));
        x.ClosingDelimiter = sourceAt(c.Position + static_cast<std::size_t>(c.OriginalCount - c.Count));
        o.Count -= use;
        c.Count -= use;
        openerNode->Text.Length -= static_cast<std::size_t>(use);
        openerNode->EndPosition -= static_cast<int32_t>(use);
        closerNode->Text.Length -= static_cast<std::size_t>(use);
        closerNode->Start += static_cast<int32_t>(use);
        closerNode->LocalStart += static_cast<int32_t>(use);
        moveSiblingsInto(emph, openerNode, closerNode);
        openerNode->InsertAfter(emph);

        // Delimiters between opener and closer are gone.
        o.Next = closer;
        c.Previous = opener;

        if (o.Count == 0) {
            openerNode->Unlink();
            mDocument.ReleaseNode(openerNode);
            removeDelimiter(opener);
        }
        if (c.Count == 0) {
            closerNode->Unlink();
            mDocument.ReleaseNode(closerNode);
            const int next = c.Next;
            removeDelimiter(closer);
            closer = next;
        }
    }
}

void InlineParser::handOffFinalNodes()
{
    if (mBrackets.empty() && mDelimiters >= 0 && static_cast<std::size_t>(mDelimiters) >= mProcessedFrom) {
        int first = mDelimiters;
        while (mDelimiterList[first].Previous >= 0
               && static_cast<std::size_t>(mDelimiterList[first].Previous) >= mProcessedFrom)
            first = mDelimiterList[first].Previous;
        mProcessedFrom = mDelimiterList.size();
        processClosers(first, -1, mBottoms);
    }
    // Everything before the first pending delimiter or opener is final.
    std::size_t boundary = mPos;
    if (!mBrackets.empty())
        boundary = std::min(boundary, mBrackets.firstStart());
    if (mDelimiters >= 0) {
        while (!mDelimiterList[mFirstLive].Live)
            ++mFirstLive;
        boundary = std::min(boundary, mDelimiterList[mFirstLive].Position);
    } else if (mBrackets.empty()) {
        // No delimiter is pending, none ever will be before here.
        mDelimiterList.clear();
        mProcessedFrom = mFirstLive = 0;
        mBottoms.reset(-1);
    }
    if (boundary >= mSubject.size())
        return;
    const int32_t limit = sourceAt(boundary).Absolute;
    // The last node stays: text to come may join it.
    for (MKBlock* node = mContainer->FirstChild;
         node && node->Start < limit && node->NextSibling && node->NextSibling->Start <= limit;
         node = mContainer->FirstChild) {
        (*mOnFinal)(*node);
        mDocument.ReleaseSubtree(node);
    }
}

void InlineParser::parseOpenBracket()
{
    const std::size_t start = mPos;
    ++mPos;
    appendSlice(start, 1);
    mBrackets.push(start, false);
}

void InlineParser::parseBang()
{
    const std::size_t start = mPos;
    ++mPos;
    if (peek() == '[') {
        ++mPos;
        appendSlice(start, 2);
        mBrackets.push(start + 1, true);
    } else {
        appendSlice(start, 1);
    }
}

int InlineParser::delimiterBefore(std::size_t i) const
{
    // The delimiters are in the order of their positions.
    const auto it = std::partition_point(mDelimiterList.begin(), mDelimiterList.end(),
                                         [i](const Delimiter& d) { return d.Position < i; });
    return static_cast<int>(it - mDelimiterList.begin()) - 1;
}

MKBlock* InlineParser::cutOpener(std::size_t index, std::size_t length)
{
    // The opener's characters are in a text node of the container (nothing
    // after an unmatched opener has been moved below another node); the
    // nodes after them are those the link takes, so the search back costs
    // no more than moving them.
    const int32_t at = sourceAt(index).Absolute;
    MKBlock* node = mContainer->LastChild;
    while (node && node->Start > at)
        node = node->PreviousSibling;
    if (!node || node->Type != MKBlockTypes::InlineText || node->Text.Offset > mBase + index
        || node->Text.Offset + node->Text.Length < mBase + index + length)
        throw MKException("Couldn't find the opener text node in the container's children.");
    const std::size_t from = node->Text.Offset - mBase;   // the node's first character in the subject
    const std::size_t to = from + node->Text.Length;
    MKBlock* after = node->NextSibling;
    if (index + length < to) {
        after = newNode(MKBlockTypes::InlineText, index + length);
        after->Text = slice(index + length, to - (index + length));
        after->EndPosition = node->EndPosition;
        node->InsertAfter(after);
    }
    if (index > from) {
        node->Text.Length = index - from;
        node->EndPosition = at - 1;   // a text node lies on one line
    } else {
        node->Unlink();
        mDocument.ReleaseNode(node);
    }
    return after;
}

const MKLinkReferenceDefinition* InlineParser::lookupReference(std::u32string_view label) const
{
    if (mDocument.References.empty() && !mDocument.ReadAheadFor)
        return nullptr;
    // Labels longer than 999 characters never match.
    if (label.size() > 1001)
        return nullptr;
    const std::u32string key = VuzerireVar::NormaliseLinkLabel(label.substr(1, label.size() - 2));
    const MKLinkReferenceDefinition* found = mDocument.References.Find(std::u32string_view(key));
    if (!found && mDocument.ReadAheadFor) {
        mDocument.ReadAheadFor(StringKit::EncodeUTF8(key));
        found = mDocument.References.Find(std::u32string_view(key));
    }
    return found;
}

void InlineParser::parseCloseBracket()
{
    ++mPos;
    const std::size_t startPos = mPos;
    if (mBrackets.empty()) {
        appendSlice(startPos - 1, 1);
        return;
    }
    const BracketStack::Opener opener = mBrackets.top();
    const bool active = opener.Image || opener.Index >= mLinkWatermark;
    if (!active) {
        appendSlice(startPos - 1, 1);
        mBrackets.pop();
        return;
    }
    const bool isImage = opener.Image;
    bool matched = false;
    MKLinkTypes linkType = MKLinkTypes::Inline;
    std::size_t labelLength = 0;   // full reference: characters of "[label]"
    const MKLinkReferenceDefinition* ref = nullptr;

    // An inline link's tail, as written: "(" at mPos, the destination, the
    // title (empty: none) and the ")" at closeIndex.
    std::u32string_view inlineDest, inlineTitle;
    std::size_t openIndex = 0, closeIndex = 0;
    std::size_t inlineDestLength = 0;   // as written, angle brackets counted; 0 when empty
    if (peek() == '(') {
        std::size_t p = mLinks.SkipSpaceAndOneNewline(mPos + 1);
        std::size_t destEnd = 0;
        std::u32string_view rawDest;
        bool empty = false;
        if (mLinks.LinkDestination(p, destEnd, rawDest, empty)) {
            inlineDestLength = rawDest.empty() ? 0 : destEnd - p;
            p = destEnd;
            const std::size_t afterDest = p;
            p = mLinks.SkipSpaceAndOneNewline(p);
            std::u32string_view rawTitle;
            bool gotTitle = false;
            if (p > afterDest) {   // a title needs whitespace before it
                std::size_t titleEnd = 0;
                if (mLinks.LinkTitle(p, titleEnd, rawTitle)) {
                    gotTitle = true;
                    p = titleEnd;
                }
            }
            p = mLinks.SkipSpaceAndOneNewline(p);
            if (at(p) == ')') {
                openIndex = mPos;
                closeIndex = p;
                mPos = p + 1;
                matched = true;
                inlineDest = rawDest;
                if (gotTitle)
                    inlineTitle = rawTitle;   // an empty inline title is none
            }
        }
    }
    if (!matched) {
        // Full reference "[...]", else collapsed "[]" or shortcut: the link text is the label.
        const std::size_t n = mLinks.LinkLabel(startPos);
        std::u32string_view label;
        if (n > 2)
            label = mSubject.substr(startPos, n);
        else if (!opener.BracketAfter)
            label = mSubject.substr(opener.Index, startPos - opener.Index);
        ref = label.empty() ? nullptr : lookupReference(label);
        if (ref) {
            matched = true;
            mPos = startPos + n;
            linkType = n > 2 ? MKLinkTypes::Full : n == 2 ? MKLinkTypes::Collapsed : MKLinkTypes::Shortcut;
            if (n > 2)
                labelLength = n;
        }
    }
    if (!matched) {
        mBrackets.pop();
        appendSlice(startPos - 1, 1);
        return;
    }
    const std::size_t openerStart = isImage ? opener.Index - 1 : opener.Index;
    MKBlock* link = newNode(isImage ? MKBlockTypes::InlineImage : MKBlockTypes::InlineLink, openerStart);
    MKLinkData& extra = link->Link();
    extra.LinkType = linkType;
    extra.Label = slice(opener.Index + 1, startPos - 1 - (opener.Index + 1));
    extra.OpenerCharacter = MKPosition{link->Start, link->LineNumber, link->LocalStart};
    extra.CloserCharacter = sourceAt(startPos - 1);
    if (ref) {
        // The definition's own records, shared by all its links.
        extra.Destination = &ref->LinkDestination;
        extra.Title = &ref->LinkTitle;
    } else {
        MKLinkDestination* destination = mDocument.NewData<MKLinkDestination>();
        destination->StartCharacter = sourceAt(openIndex);
        destination->EndCharacter = sourceAt(closeIndex);
        destination->Value = unescapedText(inlineDest, static_cast<std::size_t>(inlineDest.data() - mSubject.data()));
        destination->Length = static_cast<int32_t>(inlineDestLength);
        extra.Destination = destination;
        if (!inlineTitle.empty()) {
            // A title record only for a title: most links have none.
            MKLinkTitle* title = mDocument.NewData<MKLinkTitle>();
            title->Value = unescapedText(inlineTitle, static_cast<std::size_t>(inlineTitle.data() - mSubject.data()));
            title->Length = static_cast<int32_t>(inlineTitle.size());
            std::vector<MKLinkTitleBlock>& blocks = mDocument.LinkTitleBlocks;
            title->FirstBlock = static_cast<uint32_t>(blocks.size());
            auto at = [this](std::size_t i) { return sourceAt(i); };
            titlePositions(mSubject, inlineTitle, at, title->OpeningDelimiter, title->ClosingDelimiter, blocks);
            title->BlockCount = static_cast<uint32_t>(blocks.size() - title->FirstBlock);
            extra.Title = title;
        }
    }
    if (labelLength > 0) {
        extra.FullReferenceDestinationOpener = sourceAt(startPos);
        extra.FullReferenceDestinationCloser = sourceAt(startPos + labelLength - 1);
        extra.FullReferenceLabelLength = static_cast<int32_t>(labelLength - 1);
    }
    moveSiblingsInto(link, cutOpener(openerStart, opener.Index + 1 - openerStart));
    mContainer->AppendChild(link);
    processEmphasis(delimiterBefore(opener.Index));
    mBrackets.pop();
    if (!isImage)
        mLinkWatermark = mPos;   // no links in links: earlier link openers are dead
}

bool InlineParser::parseAutolink()
{
    const std::u32string_view s = mSubject;
    const std::size_t start = mPos;
    std::size_t i = start + 1;
    // URI autolink
    if (i < s.size() && IsASCIILetter(s[i])) {
        std::size_t j = i + 1;
        while (j < s.size() && j - i < 32 && (IsASCIILetterOrDigit(s[j]) || s[j] == '.' || s[j] == '+' || s[j] == '-'))
            ++j;
        const std::size_t schemeLength = j - i;
        if (schemeLength >= 2 && schemeLength <= 32 && j < s.size() && s[j] == ':') {
            std::size_t k = j + 1;
            while (k < s.size() && s[k] > 0x20 && s[k] != '<' && s[k] != '>')
                ++k;
            if (k < s.size() && s[k] == '>') {
                appendAutolink(i, k, slice(i, k - i));
                return true;
            }
        }
    }
    // e-mail autolink
    auto isLocal = [](char32_t c) {
        if (IsASCIILetterOrDigit(c))
            return true;
        switch (c) {
        case '.': case '!': case '#': case '$': case '%': case '&': case '\'': case '*': case '+': case '/':
        case '=': case '?': case '^': case '_': case '`': case '{': case '|': case '}': case '~': case '-':
            return true;
        default:
            return false;
        }
    };
    std::size_t j = i;
    while (j < s.size() && isLocal(s[j]))
        ++j;
    if (j == i || j >= s.size() || s[j] != '@')
        return false;
    std::size_t k = j + 1;
    for (;;) {
        const std::size_t labelStart = k;
        while (k < s.size() && k - labelStart < 63 && (IsASCIILetterOrDigit(s[k]) || s[k] == '-'))
            ++k;
        const std::size_t len = k - labelStart;
        if (len == 0 || s[labelStart] == '-' || s[k - 1] == '-')
            return false;
        if (k < s.size() && s[k] == '.') {
            ++k;
            continue;
        }
        break;
    }
    if (k >= s.size() || s[k] != '>')
        return false;
    std::u32string mail = U"mailto:";
    mail.append(s.substr(i, k - i));
    appendAutolink(i, k, addText(mail));
    return true;
}

// The length of a raw HTML construct from start through the first marker at
// or after from; 0 when there is none, which noEndFrom then remembers for
// every later start.
std::size_t InlineParser::lengthToEndMarker(std::size_t start, std::size_t from, std::u32string_view marker,
                                            std::size_t& noEndFrom)
{
    if (start >= noEndFrom)
        return 0;
    const std::size_t e = mSubject.find(marker, from);
    if (e == std::u32string_view::npos) {
        noEndFrom = start;
        return 0;
    }
    return e + marker.size() - start;
}

bool InlineParser::parseHTMLTag()
{
    const std::u32string_view s = mSubject;
    const std::size_t start = mPos;
    std::size_t len = 0;
    const char32_t c1 = at(start + 1);
    if (c1 == '!') {
        if (s.substr(start, 4) == U"<!--") {
            std::size_t i = start + 4;
            if (s.substr(start, 7) == U"<!---->") {
                len = 7;
            } else if (!(at(i) == '>' || (at(i) == '-' && at(i + 1) == '>'))) {
                const std::size_t dd = s.find(U"--", i);
                if (dd != std::u32string_view::npos && at(dd + 2) == '>')
                    len = dd + 3 - start;
            }
        } else if (s.substr(start, 9) == U"<![CDATA[") {
            len = lengthToEndMarker(start, start + 9, U"]]>", mNoCDATAEndFrom);
        } else if (at(start + 2) >= 'A' && at(start + 2) <= 'Z') {
            std::size_t i = start + 2;
            while (at(i) >= 'A' && at(i) <= 'Z')
                ++i;
            if (IsASCIIWhitespace(at(i)))
                len = lengthToEndMarker(start, i, U">", mNoDeclarationEndFrom);
        }
    } else if (c1 == '?') {
        len = lengthToEndMarker(start, start + 2, U"?>", mNoPIEndFrom);
    } else if (c1 == '/') {
        len = MKInlineHTMLScanner::ClosingTag(s, start);
    } else {
        len = MKInlineHTMLScanner::OpenTag(s, start);
    }
    if (!len)
        return false;
    MKBlock* node = newNode(MKBlockTypes::InlineHTML, start);
    node->Text = slice(start, len);
    node->EndPosition = sourceAt(start + len - 1).Absolute;
    mContainer->AppendChild(node);
    mPos = start + len;
    return true;
}

void InlineParser::parseEntity()
{
    std::u32string decoded;
    const std::size_t len = VuzerireVar::ReadCharacterReference(mSubject, mPos, decoded);
    if (len) {
        appendNewText(decoded, mPos, mPos + len);
        mPos += len;
    } else {
        appendSlice(mPos, 1);
        ++mPos;
    }
}

} // namespace

void MKInlineScanner::ParseInlines(MKBlock* container, const std::function<void(MKBlock&)>* onFinal)
{
    std::u32string_view content = container->Literal();
    std::size_t b = 0, e = content.size();
    auto ws = [](char32_t c) { return c == ' ' || c == '\t' || c == '\n'; };
    while (b < e && ws(content[b]))
        ++b;
    while (e > b && ws(content[e - 1]))
        --e;
    // The parser reads the container's content where it is, in the pool,
    // and adds to the pool what it makes (decoded references, unescaped
    // destinations, code spans without line endings, "mailto:"
    // addresses): never more than twice what it reads. Room for that is
    // made first, so that the pool does not move under the parser.
    MKBuffer<char32_t>& pool = container->Document->Pool;
    const std::size_t need = pool.size() + 2 * (e - b) + 64;
    if (pool.capacity() < need) {
        pool.reserve(std::max(need, pool.capacity() + pool.capacity() / 2));
        content = container->Literal();
    }
    thread_local InlineScratch shared;
    InlineScratch own;   // should a parse ever begin inside another one
    InlineScratch& scratch = shared.InUse ? own : shared;
    scratch.InUse = true;
    struct Done {
        InlineScratch& Scratch;
        ~Done()
        {
            Scratch.clear();
            Scratch.InUse = false;
        }
    } done{scratch};
    InlineParser parser(container, content.substr(b, e - b), container->Text.Offset + b, onFinal, scratch);
    parser.Run();
}
