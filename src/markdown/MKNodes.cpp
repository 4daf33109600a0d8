#include "markdown/MKNodes.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "markdown/MKInlineScanner.h"
#include "markdown/MKRenderer.h"
#include "markdown/MKText.h"
#include "markdown/StringKit.h"
#include "markdown/TextLine.h"

// ---------------------------------------------------------------------------
// MKArena

void* MKArena::allocateSlow(std::size_t size, std::size_t alignment)
{
    for (;;) {
        if (mIndex < mChunks.size()) {
            Chunk& chunk = mChunks[mIndex];
            const std::size_t at = (mUsed + alignment - 1) & ~(alignment - 1);
            if (at + size <= chunk.Size) {
                mUsed = at + size;
                return chunk.Data.get() + at;
            }
            // The next chunk, if it is large enough; a chunk too small for
            // a large request stays for later requests.
            ++mIndex;
            mUsed = 0;
            continue;
        }
        const std::size_t bytes = std::max(kChunk, size + alignment);
        mChunks.push_back(Chunk{std::make_unique_for_overwrite<std::byte[]>(bytes), bytes});
    }
}

std::u32string_view MKArena::Text(std::u32string_view text)
{
    if (text.empty())
        return {};
    auto* p = static_cast<char32_t*>(Allocate(text.size() * sizeof(char32_t), alignof(char32_t)));
    std::memcpy(p, text.data(), text.size() * sizeof(char32_t));
    return std::u32string_view(p, text.size());
}

// ---------------------------------------------------------------------------
// MKListData

int64_t MKListData::Operator_Compare(const MKListData& other) const
{
    if (ListType != other.ListType || ListDelimiter != other.ListDelimiter
        || BulletCharacter != other.BulletCharacter)
        return -1;
    return 0;
}

// ---------------------------------------------------------------------------
// MKCharacterArray, MKLinkLabel

std::u32string_view MKCharacterArray::Values() const
{
    if (!mDocument || mRange.Length == 0)
        return {};
    return mDocument->TextOf(mRange);
}

void MKCharacterArray::outOfBounds(int64_t i)
{
    throw OutOfBoundsException("Character index " + std::to_string(i) + " is out of bounds.");
}

MKCharacter MKCharacterArray::at(std::size_t poolIndex) const
{
    return mDocument->CharacterAt(poolIndex);
}

MKCharacterArray MKCharacterArray::Slice(int64_t first, int64_t count) const
{
    const int64_t n = mRange.Length;
    if (first < 0)
        first = 0;
    if (first > n)
        first = n;
    if (count < 0 || first + count > n)
        count = n - first;
    return MKCharacterArray(mDocument, MKText(mRange.Offset + static_cast<std::size_t>(first),
                                               static_cast<std::size_t>(count)));
}

std::u32string MKLinkLabel::Value() const
{
    const std::u32string_view text = Characters.Values();
    std::u32string kept;
    kept.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i)
        if ((text[i] != '[' && text[i] != ']') || VuzerireVar::IsMarkdownEscaped(text, static_cast<int64_t>(i)))
            kept.push_back(text[i]);
    return kept;
}

// ---------------------------------------------------------------------------
// MKLinkReferenceDefinition

MKLinkReferenceDefinition::MKLinkReferenceDefinition(
    int64_t start, MKCharacter linkLabelOpener, MKCharacter linkLabelCloser, std::u32string_view linkLabel,
    MKCharacter linkLabelStartChar, int64_t linkLabelStart, int64_t linkLabelLength, MKCharacter colon,
    MKLinkDestination* linkDestination, MKLinkTitle* linkTitle, int64_t endPosition, MKDocument& document)
    : Colon(colon), EndPosition(endPosition), LinkDestination(linkDestination), LinkLabel(linkLabel),
      LinkLabelCloser(linkLabelCloser), LinkLabelLength(linkLabelLength), LinkLabelOpener(linkLabelOpener),
      LinkLabelStart(linkLabelStart), LinkLabelStartChar(linkLabelStartChar), LinkTitle(linkTitle), Start(start)
{
    // Escapes and character references resolved, the texts kept with the
    // document.
    auto resolved = [&document](std::u32string_view raw) {
        if (raw.find_first_of(U"\\&") == std::u32string_view::npos)
            return document.NewText(raw);
        std::u32string text(raw);
        VuzerireVar::ReplaceEntities(text);
        VuzerireVar::Unescape(text);
        return document.NewText(text);
    };
    linkDestination->Value = resolved(linkDestination->Value);
    linkTitle->Value = resolved(linkTitle->Value);
}

// ---------------------------------------------------------------------------
// MKChildren

MKChildren::Iterator& MKChildren::Iterator::operator++()
{
    mNode = mNode->node(mNode->mNextRef);
    return *this;
}

int64_t MKChildren::Count() const
{
    int64_t n = 0;
    for (const MKBlock* c = mFirst; c; c = c->node(c->mNextRef))
        ++n;
    return n;
}

MKBlock* MKChildren::At(int64_t index) const
{
    if (index < 0)
        return nullptr;
    MKBlock* c = mFirst;
    while (c && index-- > 0)
        c = c->node(c->mNextRef);
    return c;
}

void MKChildren::Append(MKBlock* node)
{
    node->mNextRef = MKBlock::kNoNode;
    node->mPreviousRef = MKBlock::refOf(mLast);
    if (mLast)
        mLast->mNextRef = node->mSelf;
    else
        mFirst = node;
    mLast = node;
}

void MKChildren::InsertAfter(MKBlock* existing, MKBlock* node)
{
    node->mParentRef = existing->mParentRef;
    node->mPreviousRef = existing->mSelf;
    node->mNextRef = existing->mNextRef;
    if (MKBlock* next = existing->node(existing->mNextRef))
        next->mPreviousRef = node->mSelf;
    else
        mLast = node;
    existing->mNextRef = node->mSelf;
}

void MKChildren::Remove(MKBlock* node)
{
    MKBlock* previous = node->node(node->mPreviousRef);
    MKBlock* next = node->node(node->mNextRef);
    if (previous)
        previous->mNextRef = node->mNextRef;
    else
        mFirst = next;
    if (next)
        next->mPreviousRef = node->mPreviousRef;
    else
        mLast = previous;
    node->mNextRef = node->mPreviousRef = MKBlock::kNoNode;
}

void MKChildren::RemoveAll()
{
    for (MKBlock* c = mFirst; c;) {
        MKBlock* next = c->node(c->mNextRef);
        c->mNextRef = c->mPreviousRef = MKBlock::kNoNode;
        c = next;
    }
    mFirst = mLast = nullptr;
}

// ---------------------------------------------------------------------------
// MKBlock

MKBlock::MKBlock(MKBlockTypes type, MKBlock* parent, int64_t start)
    : Start(static_cast<int32_t>(start)), mParentRef(refOf(parent)), Type(type)
{
    if (parent)
        Characters.mDocument = parent->Document();   // a document sets its own
    IsOpen = type != MKBlockTypes::TextBlock;
}

void MKBlock::SetParent(MKBlock* parent)
{
    mParentRef = refOf(parent);
    if (parent && !Document())
        Characters.mDocument = parent->Document();
}

Variant MKBlock::Accept(MKRenderer& r)
{
    switch (Type) {
    case MKBlockTypes::ATXHeading: return r.VisitATXHeading(static_cast<MKATXHeadingBlock&>(*this));
    case MKBlockTypes::Block: return r.VisitBlock(*this);
    case MKBlockTypes::BlockQuote: return r.VisitBlockQuote(static_cast<MKBlockQuote&>(*this));
    case MKBlockTypes::CodeSpan: return r.VisitCodeSpan(static_cast<MKCodeSpan&>(*this));
    case MKBlockTypes::Document: return r.VisitDocument(static_cast<MKDocument&>(*this));
    case MKBlockTypes::Emphasis: return r.VisitEmphasis(static_cast<MKEmphasis&>(*this));
    case MKBlockTypes::FencedCode: return r.VisitFencedCode(static_cast<MKFencedCodeBlock&>(*this));
    case MKBlockTypes::HTMLBlock: return r.VisitHTMLBlock(static_cast<MKHTMLBlock&>(*this));
    case MKBlockTypes::IndentedCode: return r.VisitIndentedCode(static_cast<MKIndentedCodeBlock&>(*this));
    case MKBlockTypes::InlineHTML: return r.VisitInlineHTML(static_cast<MKInlineHTML&>(*this));
    case MKBlockTypes::InlineImage: return r.VisitInlineImage(static_cast<MKInlineImage&>(*this));
    case MKBlockTypes::InlineLink: return r.VisitInlineLink(static_cast<MKInlineLink&>(*this));
    case MKBlockTypes::InlineText: return r.VisitInlineText(static_cast<MKInlineText&>(*this));
    case MKBlockTypes::List: return r.VisitList(static_cast<MKListBlock&>(*this));
    case MKBlockTypes::ListItem: return r.VisitListItem(static_cast<MKListItemBlock&>(*this));
    case MKBlockTypes::Paragraph: return r.VisitParagraph(static_cast<MKParagraphBlock&>(*this));
    case MKBlockTypes::SetextHeading: return r.VisitSetextHeading(static_cast<MKSetextHeadingBlock&>(*this));
    case MKBlockTypes::SoftBreak: return r.VisitSoftBreak(static_cast<MKSoftBreak&>(*this));
    case MKBlockTypes::StrongEmphasis: return r.VisitStrongEmphasis(static_cast<MKStrongEmphasis&>(*this));
    case MKBlockTypes::TextBlock: return r.VisitTextBlock(static_cast<MKTextBlock&>(*this));
    case MKBlockTypes::ThematicBreak: return r.VisitThematicBreak(static_cast<MKThematicBreak&>(*this));
    case MKBlockTypes::ReferenceDefinition: break;
    }
    throw MKException("Unknown block type.");
}

void MKBlock::AddLine(const TextLine& line, int64_t startPos, int64_t phantomSpaces)
{
    if (!IsOpen)
        throw MKException("Attempted to add line " + std::to_string(line.Number) + " to closed container "
                          + VuzerireVar::ToString(Type) + ".");
    // The rest of the line from startPos (empty at or past its end).
    const std::u32string_view text = StringKit::MiddleCharacters(line.Characters, startPos);
    if (!IsInlineContainer()) {
        MKTextBlock* block = Document()->New<MKTextBlock>(this, line.Start + startPos, startPos, text, phantomSpaces, line);
        Children.Append(block);
        return;
    }
    if (text.empty())
        return;
    // Its characters without the whitespace they begin with, then a line
    // ending (also when nothing else is left).
    const MKLineCharacterArray characters = VuzerireVar::MKCharacters(text, &line, startPos);
    const int64_t skipped = MatchWhitespaceCharactersInArray(characters, 0);
    Document()->AppendToContent(CharacterRange(), characters.Slice(skipped), true);
}

bool MKBlock::EndsWithBlankLine()
{
    // Each node is descended through once: a list's answer is kept by the
    // flag, so that closing nested lists stays linear.
    MKBlock* block = this;
    while (block) {
        if (block->IsLastLineBlank)
            return true;
        const bool container = block->Type == MKBlockTypes::List || block->Type == MKBlockTypes::ListItem;
        if (container && !block->mLastLineChecked) {
            block->mLastLineChecked = true;
            block = block->LastChild();
        } else {
            block->mLastLineChecked = true;
            break;
        }
    }
    return false;
}

void MKBlock::Finalise(const TextLine*)
{
    if (!IsOpen)
        return;
    IsOpen = false;
    if (Type == MKBlockTypes::BlockQuote) {
        // A quote of nothing but paragraphs left without text is empty.
        bool empty = true;
        for (MKBlock* child : Children)
            if (child->Type != MKBlockTypes::Paragraph || !child->Characters.IsEmpty()) {
                empty = false;
                break;
            }
        if (empty) {
            while (MKBlock* child = Children.First()) {
                Children.Remove(child);
                Document()->ReleaseSubtree(child);
            }
        }
    } else if (Type == MKBlockTypes::ListItem) {
        for (MKBlock* child : Children)
            child->IsChildOfListItem = true;
    }
}

void MKBlock::RemoveChild(MKBlock* child)
{
    for (MKBlock* c = Children.Last(); c; c = c->node(c->mPreviousRef)) {
        if (c == child) {
            Children.Remove(c);
            return;
        }
    }
}

void MKBlock::AdvanceToNextLineStart(int64_t& pos) const
{
    const std::u32string_view s = Characters.Values();
    if (pos < 0 || static_cast<std::size_t>(pos) >= s.size())
        return;
    const std::size_t lf = s.find('\n', static_cast<std::size_t>(pos));
    pos = lf == std::u32string_view::npos ? static_cast<int64_t>(s.size()) - 1 : static_cast<int64_t>(lf) + 1;
}

// ---------------------------------------------------------------------------
// MKDocument

MKDocument::MKDocument() : MKBlock(MKBlockTypes::Document, nullptr, 0)
{
    Characters.mDocument = this;
    mSelf = kTheDocument;
}

MKDocument::~MKDocument() = default;

void* MKDocument::takeNode(std::size_t sizeClass, uint32_t& ref)
{
    if (sizeClass >= kSizeClasses)
        throw MKException("Node class too large.");
    if (void* node = mFreeNodes[sizeClass]) {
        std::memcpy(&mFreeNodes[sizeClass], node, sizeof(void*));
        std::memcpy(&ref, static_cast<std::byte*>(node) + sizeof(void*), sizeof ref);
        return node;
    }
    const std::size_t bytes = sizeClass * kNodeAlignment;
    if (mNodeUsed + bytes > kNodeChunk) {
        if (mNodeChunks.size() >= (std::size_t(1) << (32 - kSlotBits)) - 1)
            throw MKException("Markdown text too large.");
        mNodeChunks.push_back(std::make_unique_for_overwrite<std::byte[]>(kNodeChunk));
        mNodeUsed = 0;
    }
    ref = static_cast<uint32_t>(((mNodeChunks.size() - 1) << kSlotBits) | (mNodeUsed / kNodeAlignment));
    void* node = mNodeChunks.back().get() + mNodeUsed;
    mNodeUsed += bytes;
    return node;
}

void MKDocument::ReleaseNode(MKBlock* node)
{
    const std::size_t sizeClass = node->mSizeClass;
    if (sizeClass == 0)
        return;   // not from this storage
    const uint32_t ref = node->mSelf;
    void* storage = node;
    std::memcpy(storage, &mFreeNodes[sizeClass], sizeof(void*));
    std::memcpy(static_cast<std::byte*>(storage) + sizeof(void*), &ref, sizeof ref);
    mFreeNodes[sizeClass] = storage;
}

void MKDocument::ReleaseSubtree(MKBlock* root)
{
    if (MKBlock* parent = root->Parent();
        parent && (root->mPreviousRef != kNoNode || parent->Children.First() == root))
        parent->Children.Remove(root);
    MKBlock* node = root;
    while (node) {
        // Release the deepest first child first; a leaf goes and its next
        // sibling (or its parent) comes next.
        while (MKBlock* first = node->Children.First())
            node = first;
        MKBlock* parent = node->Parent();
        MKBlock* next = node->node(node->mNextRef);
        const bool last = node == root;
        if (!last && parent)
            parent->Children.mFirst = next;
        if (!last && parent && !next)
            parent->Children.mLast = nullptr;
        ReleaseNode(node);
        if (last)
            break;
        node = next ? next : parent;
    }
}

std::size_t MKDocument::findRun(std::size_t i) const
{
    const CharacterRun* runs = CharacterRuns.data();
    const std::size_t n = CharacterRuns.size();
    std::size_t k = mRunHint + 1;
    if (!(k < n && runs[k].Offset <= i && (k + 1 == n || runs[k + 1].Offset > i))) {
        const CharacterRun* it = std::upper_bound(runs, runs + n, i, [](std::size_t index, const CharacterRun& run) {
            return index < run.Offset;
        });
        k = static_cast<std::size_t>(it - runs) - 1;
    }
    mRunHint = k;
    return k;
}

MKCharacter MKDocument::CharacterAt(std::size_t i) const
{
    if (i < mSourceSize) {
        // The line whose characters and line feed hold i: the one found
        // last, the next one, or one found by its Start.
        // The characters read one after another lie mostly on the line
        // found last or close to it: the search gallops from there.
        const std::size_t n = mLines.size();
        std::size_t k = std::min(mLineHint, n - 1);
        auto startOf = [&](std::size_t line) { return static_cast<std::size_t>(mLines[line].Start); };
        if (i < startOf(k) || i > static_cast<std::size_t>(mLines[k].Finish())) {
            std::size_t lo, hi;   // the line sought is in [lo, hi)
            if (i > startOf(k)) {
                std::size_t step = 1;
                lo = k;
                while (lo + step < n && startOf(lo + step) <= i) {
                    lo += step;
                    step *= 2;
                }
                hi = std::min(n, lo + step);
            } else {
                std::size_t step = 1;
                hi = k;
                while (hi >= step && startOf(hi - step) > i) {
                    hi -= step;
                    step *= 2;
                }
                lo = hi >= step ? hi - step : 0;
            }
            while (hi - lo > 1) {
                const std::size_t mid = lo + (hi - lo) / 2;
                if (startOf(mid) <= i)
                    lo = mid;
                else
                    hi = mid;
            }
            k = lo;
        }
        mLineHint = k;
        const TextLine& line = mLines[k];
        const int64_t local = static_cast<int64_t>(i) - line.Start;
        if (local == line.Length())
            return MKCharacter::CreateLineEnding(&line);
        return MKCharacter(mSource[i], &line, local);
    }
    const std::size_t j = i - mSourceSize;
    const CharacterRun& run = CharacterRuns[runAt(j)];
    const TextLine* line = lineOf(run.Line);
    const char32_t value = ValuePool[j];
    if (value == '\n')
        return MKCharacter::CreateLineEnding(line);
    return MKCharacter(value, line, run.LocalStart + static_cast<int64_t>(j - run.Offset));
}

uint32_t MKDocument::findLineRef(const TextLine* line)
{
    // A line of the store is named by its index; a line from elsewhere (a
    // caller's own) is filed with the others.
    uint32_t ref = 0;
    const int64_t index = mLines.IndexOf(line);
    if (index >= 0) {
        ref = static_cast<uint32_t>(index);
    } else {
        if (mOtherLines.empty() || mOtherLines.back() != line)
            mOtherLines.push_back(line);
        ref = kOtherLine | static_cast<uint32_t>(mOtherLines.size() - 1);
    }
    mRefLine = line;
    mRef = ref;
    return ref;
}

void MKDocument::appendRun(uint32_t line, std::size_t at, bool ending, int32_t localPosition)
{
    if (!CharacterRuns.empty()) {
        const CharacterRun& run = CharacterRuns.back();
        if (run.Line == line
            && (ending
                || (run.LocalStart != kNoPlace && run.LocalStart + static_cast<int64_t>(at - run.Offset) == localPosition
                    && ValuePool[at - 1] != '\n')))
            return;
    }
    CharacterRuns.push_back(CharacterRun{line, static_cast<uint32_t>(at), ending ? kNoPlace : localPosition});
}

void MKDocument::AppendToContent(MKText& content, const MKLineCharacterArray& characters, bool lineEnding)
{
    const TextLine& line = *characters.Line;
    const int64_t at = SourcePosition(line, characters.Start);
    // In the source a line's line feed follows its last character.
    const bool toLineEnd = characters.Start + characters.Count() == line.Length();
    if (at >= 0 && (toLineEnd || !lineEnding)) {
        const auto end = static_cast<std::size_t>(at + characters.Count() + (lineEnding ? 1 : 0));
        if (content.Length == 0) {
            content = MKText(static_cast<std::size_t>(at), end - static_cast<std::size_t>(at));
            return;
        }
        if (content.Offset < mSourceSize && content.Offset + content.Length == at) {
            content.Length = static_cast<uint32_t>(end - content.Offset);
            return;
        }
    }
    if (content.Length == 0) {
        content = MKText(PoolEnd(), 0);
    } else if (content.Offset < mSourceSize || content.Offset + content.Length != PoolEnd()) {
        const uint32_t from = content.Offset;
        content.Offset = static_cast<uint32_t>(PoolEnd());
        for (std::size_t i = from; i < from + std::size_t(content.Length); ++i)
            AppendPoolCharacter(i);
    }
    AppendLineText(&line, characters.Start, characters.Values);
    if (lineEnding)
        AppendCharacter(MKCharacter::CreateLineEnding(&line));
    content.Length = static_cast<uint32_t>(PoolEnd() - content.Offset);
}

void MKDocument::AppendCharacter(const MKCharacter& c)
{
    const bool ending = c.IsLineEnding();
    appendRun(lineRef(c.Line), ValuePool.size(), ending, c.LocalPosition);
    ValuePool.push_back(ending ? U'\n' : c.Value);
}

void MKDocument::AppendPoolCharacter(std::size_t i)
{
    if (i < mSourceSize) {
        AppendCharacter(CharacterAt(i));
        return;
    }
    const std::size_t j = i - mSourceSize;
    const CharacterRun& run = CharacterRuns[runAt(j)];
    const char32_t value = ValuePool[j];
    const bool ending = value == '\n';
    appendRun(run.Line, ValuePool.size(), ending,
              ending ? -1 : static_cast<int32_t>(run.LocalStart + static_cast<int64_t>(j - run.Offset)));
    ValuePool.push_back(value);
}

void MKDocument::AppendLineText(const TextLine* line, int64_t from, std::u32string_view text)
{
    if (text.empty())
        return;
    appendRun(lineRef(line), ValuePool.size(), false, static_cast<int32_t>(from));
    ValuePool.append(text);
}

char32_t* MKLineCharacterStore::takeLong(std::size_t count)
{
    mLongLines.push_back(std::make_unique_for_overwrite<char32_t[]>(count));
    mTaken = 0;
    return mLongLines.back().get();
}

void MKLineCharacterStore::nextChunk()
{
    if (mIndex < mChunks.size())
        ++mIndex;
    if (mIndex == mChunks.size())
        mChunks.push_back(std::make_unique_for_overwrite<char32_t[]>(kChunk));
    mUsed = 0;
}

void MKDocument::LineStore::reserve(std::size_t count)
{
    if (mCount + count <= mCapacity)
        return;
    const std::size_t size = std::max<std::size_t>(count, 256);
    mChunks.push_back(Chunk{std::make_unique<TextLine[]>(size), size, mCapacity});
    mCapacity += size;
}

std::size_t MKDocument::LineStore::chunkOf(std::size_t i) const
{
    const auto it = std::upper_bound(mChunks.begin(), mChunks.end(), i,
                                     [](std::size_t index, const Chunk& c) { return index < c.First; });
    return static_cast<std::size_t>(it - mChunks.begin()) - 1;
}

int64_t MKDocument::LineStore::IndexOf(const TextLine* line) const
{
    for (const Chunk& c : mChunks) {
        const TextLine* base = c.Data.get();
        if (std::less_equal<const TextLine*>()(base, line) && std::less<const TextLine*>()(line, base + c.Size)) {
            const std::size_t index = c.First + static_cast<std::size_t>(line - base);
            return index < mCount ? static_cast<int64_t>(index) : -1;
        }
    }
    return -1;
}

TextLine& MKDocument::NewLine()
{
    mLines.reserve(1);
    return mLines[mLines.mCount++];
}

TextLine& MKDocument::NewLine(std::string_view text)
{
    TextLine& line = NewLine();
    if (!text.empty()) {
        char32_t* room = mLineCharacters.Take(text.size());
        const std::size_t size = StringKit::DecodeCharacters(text, room);
        mLineCharacters.Keep(size);
        line.borrow(room, size);
    }
    return line;
}

void MKDocument::SplitLines(std::string_view text)
{
    // Lines end at LF, at CR LF and at a CR alone.
    std::size_t count = 1;
    for (const char* p = text.data(), *end = p + text.size(); (p = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)))) != nullptr; ++p)
        ++count;
    if (text.find('\r') != std::string_view::npos) {
        for (std::size_t i = 0; i < text.size(); ++i)
            if (text[i] == '\r' && (i + 1 == text.size() || text[i + 1] != '\n'))
                ++count;
    }
    mLines.reserve(count);
    // A character takes at least a byte, a line feed stands for its line
    // ending: the last line's takes no byte.
    mSource = std::make_unique_for_overwrite<char32_t[]>(text.size() + 1);
    mSourceSize = 0;
    int64_t number = 0;
    std::size_t pos = 0;
    for (;;) {
        std::size_t end = pos;
        while (end < text.size() && text[end] != '\n' && text[end] != '\r') {
            const void* hit = std::memchr(text.data() + end, '\n', text.size() - end);
            const std::size_t lf = hit ? static_cast<std::size_t>(static_cast<const char*>(hit) - text.data()) : text.size();
            const void* cr = std::memchr(text.data() + end, '\r', lf - end);
            end = cr ? static_cast<std::size_t>(static_cast<const char*>(cr) - text.data()) : lf;
        }
        char32_t* characters = mSource.get() + mSourceSize;
        const std::size_t length = StringKit::DecodeCharacters(text.substr(pos, end - pos), characters);
        characters[length] = U'\n';
        TextLine& line = NewLine();
        line.borrow(characters, length);
        line.Number = static_cast<int32_t>(++number);
        line.Start = static_cast<int32_t>(mSourceSize);
        mSourceSize += length + 1;
        if (end >= text.size())
            break;
        pos = end + (text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n' ? 2 : 1);
    }
}

TextLine& MKDocument::NewLine(const TextLine& line)
{
    TextLine& copy = NewLine();
    copy.Number = line.Number;
    copy.Start = line.Start;
    if (const std::size_t size = line.Characters.size()) {
        char32_t* room = mLineCharacters.Take(size);
        std::memcpy(room, line.Characters.data(), size * sizeof(char32_t));
        mLineCharacters.Keep(size);
        copy.borrow(room, size);
    }
    return copy;
}

void MKDocument::AddQuoteMarker(const MKCharacter& marker)
{
    QuoteMarkers.push_back(QuoteMarker{lineRef(marker.Line), marker.LocalPosition, UINT32_MAX});
}

MKCharacter MKDocument::QuoteMarkerCharacter(std::size_t i) const
{
    const QuoteMarker& marker = QuoteMarkers[i];
    const TextLine* line = lineOf(marker.Line);
    const auto local = static_cast<std::size_t>(marker.LocalPosition);
    const char32_t value = line && local < line->Characters.size() ? line->Characters[local] : U'>';
    return MKCharacter(value, line, marker.LocalPosition);
}

std::u32string MKDocument::ReferenceTable::Key(std::u32string_view label)
{
    std::size_t b = 0, e = label.size();
    while (b < e && StringKit::IsASCIIWhitespace(label[b]))
        ++b;
    while (e > b && StringKit::IsASCIIWhitespace(label[e - 1]))
        --e;
    const std::u32string collapsed =
        StringKit::CharacterArray(VuzerireVar::CollapseInternalWhitespace(StringKit::EncodeUTF8(label.substr(b, e - b))));
    std::u32string key;
    key.reserve(collapsed.size());
    for (const char32_t c : collapsed)
        VuzerireVar::AppendCaseFold(c, key);
    return key;
}

std::size_t MKDocument::ReferenceTable::slotOf(std::u32string_view label) const
{
    const std::size_t mask = mSlots.size() - 1;
    std::size_t slot = std::hash<std::u32string_view>()(label) & mask;
    while (mSlots[slot] && mSlots[slot]->LinkLabel != label)
        slot = (slot + 1) & mask;
    return slot;
}

MKLinkReferenceDefinition* MKDocument::ReferenceTable::Find(std::u32string_view label) const
{
    if (mCount == 0)
        return nullptr;
    return mSlots[slotOf(label)];
}

bool MKDocument::ReferenceTable::HasKey(std::string_view utf8Label) const
{
    return mCount > 0 && HasKey(std::u32string_view(StringKit::CharacterArray(utf8Label)));
}

MKLinkReferenceDefinition& MKDocument::ReferenceTable::Value(std::u32string_view label) const
{
    MKLinkReferenceDefinition* definition = Find(label);
    if (!definition)
        throw KeyNotFoundException("no link reference definition for \"" + StringKit::EncodeUTF8(label) + "\"");
    return *definition;
}

MKLinkReferenceDefinition& MKDocument::ReferenceTable::Value(std::string_view utf8Label) const
{
    return Value(std::u32string_view(StringKit::CharacterArray(utf8Label)));
}

bool MKDocument::ReferenceTable::Add(MKLinkReferenceDefinition* definition)
{
    if (Find(definition->LinkLabel))
        return false;
    // At most half full: grown (and filled anew) before it would be more.
    if (2 * (mCount + 1) > mSlots.size()) {
        std::vector<MKLinkReferenceDefinition*> old(std::max<std::size_t>(16, 2 * mSlots.size()), nullptr);
        old.swap(mSlots);
        for (MKLinkReferenceDefinition* d : old)
            if (d)
                mSlots[slotOf(d->LinkLabel)] = d;
    }
    mSlots[slotOf(definition->LinkLabel)] = definition;
    ++mCount;
    return true;
}

MKInlineLinkData* MKDocument::NewLinkData(bool isImage, MKLinkTypes linkType)
{
    if (MKInlineLinkData* spare = std::exchange(mSpareLinkData, nullptr))
        return new (spare) MKInlineLinkData(isImage, linkType);
    return NewRecord<MKInlineLinkData>(isImage, linkType);
}

// ---------------------------------------------------------------------------
// Block nodes

std::vector<MKCharacter> MKBlockQuote::OpeningDelimiters() const
{
    std::vector<MKCharacter> markers;
    const MKDocument* document = Document();
    for (uint32_t i = mFirstMarker; i != UINT32_MAX; i = document->QuoteMarkers[i].Next)
        markers.push_back(document->QuoteMarkerCharacter(i));
    return markers;
}

void MKBlockQuote::AddOpeningDelimiter(MKCharacter marker)
{
    MKDocument& document = *Document();
    MKBuffer<MKDocument::QuoteMarker>& markers = document.QuoteMarkers;
    const uint32_t index = static_cast<uint32_t>(markers.size());
    document.AddQuoteMarker(marker);
    if (mLastMarker != UINT32_MAX)
        markers[mLastMarker].Next = index;
    else
        mFirstMarker = index;
    mLastMarker = index;
}

namespace {

// Whether a paragraph's characters hold no text: only spaces, tabs and
// line endings (a no-break space, a form feed or a vertical tab is text).
bool holdsNoText(const MKCharacterArray& chars)
{
    for (const MKCharacter& c : chars)
        if (!VuzerireVar::IsMarkdownWhitespace(c.Value))
            return false;
    return true;
}

// A closed paragraph in a list item that held link reference definitions
// only: it stays until the list closes, as a block of the item.
bool isDefinitionsOnly(const MKBlock& block)
{
    return block.Type == MKBlockTypes::Paragraph && !block.IsOpen && block.Characters.IsEmpty();
}

} // namespace

void MKParagraphBlock::Finalise(const TextLine* line)
{
    MKBlock::Finalise(line);
    ParseLinkReferenceDefinitions();
    if (holdsNoText(Characters)) {
        Characters = MKCharacterArray();
        // Nothing left: the paragraph goes. In a list item it stays, empty,
        // until the list closes: the definitions it held are a block of the
        // item, so that a blank line before or after them makes the list
        // loose.
        MKBlock* parent = Parent();
        if (!parent)
            return;
        if (parent->Type != MKBlockTypes::ListItem) {
            parent->RemoveChild(this);
        } else if (MKBlock* previous = PreviousSibling(); previous && isDefinitionsOnly(*previous)) {
            // Two such paragraphs in a row have a blank line between them,
            // which makes the list loose; one of them stands for both.
            static_cast<MKListItemBlock*>(parent)->mLooseByDefinitions = true;
            parent->RemoveChild(this);
        }
        return;
    }
    // The final line ending and the spaces before it go.
    int64_t n = Characters.Count();
    if (n > 0 && Characters[n - 1].IsLineEnding())
        --n;
    while (n > 0 && Characters[n - 1].Value == ' ')
        --n;
    Characters = Characters.Slice(0, n);
}

void MKSetextHeadingBlock::Finalise(const TextLine* line)
{
    MKBlock::Finalise(line);
    ParseLinkReferenceDefinitions();
    if (Characters.Count() == 1 && Characters[0].IsLineEnding())
        Characters = Characters.Slice(0, 0);
}

void MKATXHeadingBlock::Finalise(const TextLine* line)
{
    const bool wasOpen = IsOpen;
    MKBlock::Finalise(line);
    if (!wasOpen || !line)
        return;
    // The text from after the opening sequence and its whitespace to the
    // closing sequence or the line's end, as written, then a line ending.
    const int64_t textStart = Start - line->Start + OpeningSequenceLength;
    const std::u32string_view text
        = HasClosingSequence() ? StringKit::MiddleCharacters(line->Characters, textStart,
                                                             std::max<int64_t>(ClosingSequenceAbsoluteStart - Start - OpeningSequenceLength, 0))
                               : StringKit::MiddleCharacters(line->Characters, textStart);
    const int64_t from = std::min<int64_t>(textStart, line->Length());
    Document()->AppendToContent(CharacterRange(), VuzerireVar::MKCharacters(text, line, from), true);
}

void MKListBlock::Finalise(const TextLine* line)
{
    MKBlock::Finalise(line);
    MKListData& data = *ListData;
    data.IsTight = true;
    for (MKBlock* item = FirstChild(); item && data.IsTight; item = item->NextSibling()) {
        if (static_cast<MKListItemBlock*>(item)->mLooseByDefinitions
            || (item->EndsWithBlankLine() && item->NextSibling())) {
            data.IsTight = false;
            break;
        }
        for (MKBlock* sub = item->FirstChild(); sub; sub = sub->NextSibling()) {
            if (sub->EndsWithBlankLine() && (item->NextSibling() || sub->NextSibling())) {
                data.IsTight = false;
                break;
            }
        }
    }
    for (MKBlock* item = FirstChild(); item; item = item->NextSibling()) {
        item->IsChildOfTightList = data.IsTight;
        // The paragraphs that held only definitions have done their part.
        for (MKBlock* sub = item->FirstChild(); sub;) {
            MKBlock* next = sub->NextSibling();
            if (isDefinitionsOnly(*sub)) {
                item->Children.Remove(sub);
                Document()->ReleaseNode(sub);
            }
            sub = next;
        }
    }
}

void MKFencedCodeBlock::Finalise(const TextLine* line)
{
    const bool wasOpen = IsOpen;
    MKBlock::Finalise(line);
    if (!wasOpen)
        return;
    MKBlock* first = FirstChild();
    if (!first)
        return;
    // The rest of the opening line is the info string.
    const MKTextBlock& info = static_cast<const MKTextBlock&>(*first);
    InfoStringStart = info.Start;
    InfoStringLocalStart = info.LocalStart;
    InfoStringLength = static_cast<int64_t>(info.Contents.size());
    InfoString = info.Contents;
    Children.Remove(first);
    Document()->ReleaseNode(first);
}

void MKIndentedCodeBlock::Finalise(const TextLine* line)
{
    const bool wasOpen = IsOpen;
    MKBlock::Finalise(line);
    if (!wasOpen)
        return;
    // Lines of spaces and tabs only at the end are no part of the block.
    auto blank = [](const MKTextBlock& text) {
        return std::all_of(text.Contents.begin(), text.Contents.end(), [](char32_t c) { return StringKit::IsSpaceOrTab(c); });
    };
    while (MKBlock* last = LastChild()) {
        if (!blank(static_cast<const MKTextBlock&>(*last)))
            break;
        Children.Remove(last);
        Document()->ReleaseNode(last);
    }
}

MKTextBlock::MKTextBlock(MKBlock* parent, int64_t start, int64_t localStart, std::u32string_view contents,
                         int64_t phantomSpaces, const TextLine& line)
    : MKBlock(MKBlockTypes::TextBlock, parent, start), Contents(contents), Line(&line), LocalStart(localStart),
      PhantomSpaces(phantomSpaces)
{
    LineNumber = line.Number;
}

// ---------------------------------------------------------------------------
// Inline nodes

void MKInlineText::Finalise(const TextLine* line)
{
    MKBlock::Finalise(line);
    const MKBlock* parent = Parent();
    const int64_t last = EndPosition - parent->Start;
    Characters = last < ParentStart ? MKCharacterArray()
                                    : parent->Characters.Slice(ParentStart, last - ParentStart + 1);
    // A run holds no line ending: one inside the range is left out (the
    // parser makes no such run; the others share the parent's storage). A
    // line ending belongs to the line it ends, so a range that holds one
    // ends with it or ends on a later line than it starts.
    if (Characters.IsEmpty()
        || (Characters[0].Line == Characters[Characters.LastIndex()].Line
            && !Characters[Characters.LastIndex()].IsLineEnding()))
        return;
    MKDocument& document = *Document();
    const std::size_t offset = document.PoolEnd();
    const MKText range = Characters.Range();
    for (std::size_t i = range.Offset; i < range.Offset + std::size_t(range.Length); ++i) {
        // (Read anew each time: the pool may move as it grows.)
        if (document.TextOf(MKText(i, 1))[0] != '\n')
            document.AppendPoolCharacter(i);
    }
    Characters = MKCharacterArray(&document, MKText(offset, document.PoolEnd() - offset));
}

MKCodeSpan::MKCodeSpan(MKBlock* parent, int64_t start, int64_t localStart, int64_t lineNumber,
                       int64_t backtickStringLength, int64_t parentClosingBacktickStringStart,
                       MKCharacter openingBacktickChar, MKCharacter firstClosingBacktickChar)
    : MKBlock(MKBlockTypes::CodeSpan, parent, start), BacktickStringLength(backtickStringLength),
      FirstClosingBacktickChar(firstClosingBacktickChar), LocalStart(localStart),
      OpeningBacktickChar(openingBacktickChar), ParentClosingBacktickStringStart(parentClosingBacktickStringStart)
{
    LineNumber = lineNumber;
    EndPosition = firstClosingBacktickChar.AbsolutePosition() + backtickStringLength - 1;
}

namespace {

// Gives node one text block child for each line of the container's
// characters first through last (the line endings between them soft
// breaks when breaks is set).
void linesAsChildren(MKBlock& node, int64_t first, int64_t last, bool breaks)
{
    const MKBlock& container = *node.Parent();
    const MKCharacterArray& chars = container.Characters;
    // Only the node's own characters are searched for line endings: a
    // search to the end of the container would make a text of many code
    // spans on one line cost the square of its length.
    const std::u32string_view s = chars.Values().substr(0, static_cast<std::size_t>(std::max<int64_t>(last + 1, 0)));
    MKDocument& document = *node.Document();
    int64_t i = first;
    while (i <= last) {
        const std::size_t lf = s.find('\n', static_cast<std::size_t>(i));
        const int64_t end = std::min<int64_t>(last + 1, lf == std::u32string_view::npos ? static_cast<int64_t>(s.size())
                                                                                        : static_cast<int64_t>(lf));
        if (end > i) {
            const MKCharacter& c = chars[i];
            node.Children.Append(document.New<MKTextBlock>(
                &node, c.AbsolutePosition(), c.LocalPosition,
                s.substr(static_cast<std::size_t>(i), static_cast<std::size_t>(end - i)), 0, *c.Line));
        }
        if (end <= last && breaks)
            node.Children.Append(document.New<MKSoftBreak>(&node, 0));
        i = end + 1;
    }
}

} // namespace

void MKCodeSpan::Finalise(const TextLine* line)
{
    MKBlock::Finalise(line);
    // A line ending at either end of the content stays a soft break: it
    // is a space of the content, which the renderer may strip.
    linesAsChildren(*this, LocalStart + BacktickStringLength, ParentClosingBacktickStringStart - 1, true);
}

void MKLinkParts::takeParts(const MKInlineLinkData& data, MKCharacterArray& characters)
{
    Label = data.Label;
    Title = data.Title;
    Destination = data.Destination;
    characters = data.Characters;
    OpenerCharacter = data.OpenerCharacter;
    CloserCharacter = data.CloserCharacter;
    LinkType = data.LinkType;
    FullReferenceDestinationOpener = data.FullReferenceDestinationOpener;
    FullReferenceDestinationCloser = data.FullReferenceDestinationCloser;
    FullReferenceLabelLength = data.FullReferenceLabelLength;
}

MKInlineLink::MKInlineLink(MKBlock* parent, int64_t start, const MKInlineLinkData& data)
    : MKBlock(MKBlockTypes::InlineLink, parent, start)
{
    takeParts(data, Characters);
}

MKInlineImage::MKInlineImage(MKBlock* parent, int64_t start, const MKInlineLinkData& data)
    : MKBlock(MKBlockTypes::InlineImage, parent, start)
{
    takeParts(data, Characters);
}

MKInlineHTML::MKInlineHTML(MKBlock* parent, int64_t start, int64_t parentLocalStart, int64_t localStart,
                           MKCharacter endCharacter, int64_t localRightAnglePos)
    : MKBlock(MKBlockTypes::InlineHTML, parent, start), EndCharacter(endCharacter),
      LocalRightAnglePos(localRightAnglePos), LocalStart(localStart), ParentLocalStart(parentLocalStart)
{
    EndPosition = endCharacter.AbsolutePosition();
}

void MKInlineHTML::Finalise(const TextLine* line)
{
    MKBlock::Finalise(line);
    linesAsChildren(*this, ParentLocalStart, LocalRightAnglePos, false);
}

namespace VuzerireVar {

bool IsEscaped(const MKCharacterArray& chars, int64_t pos)
{
    if (pos < 1)
        return false;
    if (pos > chars.Count())
        throw OutOfBoundsException("IsEscaped: position " + std::to_string(pos) + " is past the end of "
                                   + std::to_string(chars.Count()) + " characters.");
    // The run of backslashes before pos, read from the values (a line
    // ending, a line feed there, ends it like any other character).
    const std::u32string_view values = chars.Values();
    std::size_t i = static_cast<std::size_t>(pos);
    std::size_t run = 0;
    while (i > 0 && values[i - 1] == U'\\') {
        --i;
        ++run;
    }
    return run % 2 == 1;
}

std::string ToString(MKBlockTypes type)
{
    switch (type) {
    case MKBlockTypes::ATXHeading: return "ATX Heading";
    case MKBlockTypes::BlockQuote: return "Blockquote";
    case MKBlockTypes::Document: return "Document";
    case MKBlockTypes::FencedCode: return "Fenced Code";
    case MKBlockTypes::HTMLBlock: return "HTML";
    case MKBlockTypes::IndentedCode: return "Indented Code";
    case MKBlockTypes::List: return "List";
    case MKBlockTypes::ListItem: return "List Item";
    case MKBlockTypes::Paragraph: return "Paragraph";
    case MKBlockTypes::ReferenceDefinition: return "Reference Definition";
    case MKBlockTypes::SetextHeading: return "Setext Heading";
    case MKBlockTypes::ThematicBreak: return "Thematic Break";
    default: return "Unknown block type";
    }
}

} // namespace VuzerireVar
