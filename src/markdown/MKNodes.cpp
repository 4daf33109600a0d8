#include "markdown/MKNodes.h"

#include <algorithm>
#include <cstring>

#include "markdown/MKRenderer.h"
#include "markdown/MKText.h"

int64_t MKListData::Operator_Compare(const MKListData& other) const
{
    if (ListType != other.ListType || ListDelimiter != other.ListDelimiter
        || BulletCharacter != other.BulletCharacter)
        return -1;
    return 0;
}

void MKBlock::AddLine(const TextLine& line, int64_t startPos, int64_t phantomSpaces)
{
    if (!IsOpen)
        throw MKException("Attempted to add line " + std::to_string(line.Number) + " to closed container "
                          + VuzerireVar::ToString(Type) + ".");
    // The content of the open leaf block grows at the end of the pool; only
    // if something else was added meanwhile is it moved there first.
    MKDocument& document = *Document;
    MKBuffer<char32_t>& pool = document.Pool;
    const bool inlineContainer = IsInlineContainer();
    if (Text.Length == 0) {
        Text.Offset = pool.size();
    } else if (Text.Offset + Text.Length != pool.size()) {
        const uint32_t moved = static_cast<uint32_t>(pool.size()) - Text.Offset;
        const uint32_t from = Text.Offset;
        Text.Offset = pool.size();
        pool.append(pool.data() + from, Text.Length);
        for (uint32_t i = 0; i < mSegmentCount; ++i)
            document.Segments[mFirstSegment + i].PoolOffset += moved;
    }
    if (phantomSpaces > 0)
        pool.append(static_cast<std::size_t>(phantomSpaces), U' ');
    if (inlineContainer) {
        // The block's segments stay together at the end of the list.
        MKBuffer<MKLineSegment>& segments = document.Segments;
        if (mSegmentCount > 0 && mFirstSegment + mSegmentCount != segments.size()) {
            const uint32_t from = mFirstSegment;
            mFirstSegment = static_cast<uint32_t>(segments.size());
            segments.append(segments.data() + from, mSegmentCount);
        } else if (mSegmentCount == 0) {
            mFirstSegment = static_cast<uint32_t>(segments.size());
        }
        MKLineSegment segment;
        segment.PoolOffset = static_cast<uint32_t>(pool.size());
        segment.Source = MKPosition{static_cast<int32_t>(line.Start + startPos), static_cast<int32_t>(line.Number),
                                    static_cast<int32_t>(startPos)};
        segments.push_back(segment);
        ++mSegmentCount;
    }
    if (startPos >= 0 && startPos < line.Length())
        pool.append(std::u32string_view(line.Characters).substr(static_cast<std::size_t>(startPos)));
    pool.push_back('\n');
    Text.Length = pool.size() - Text.Offset;
}

MKPosition MKDocument::PositionIn(const MKBlock& container, std::size_t poolOffset, uint32_t& line) const
{
    if (container.mSegmentCount == 0)
        return MKPosition{container.Start, container.LineNumber, container.LocalStart};
    // The last segment that begins at or before poolOffset: the one found
    // last or the next one, else searched for.
    const MKLineSegment* first = Segments.data() + container.mFirstSegment;
    const uint32_t count = container.mSegmentCount;
    auto begins = [&](uint32_t i) { return first[i].PoolOffset <= poolOffset; };
    auto holds = [&](uint32_t i) { return begins(i) && (i + 1 == count || !begins(i + 1)); };
    if (line >= count || !holds(line)) {
        if (line + 1 < count && holds(line + 1)) {
            ++line;
        } else {
            const MKLineSegment* it = std::upper_bound(first, first + count, poolOffset,
                [](std::size_t offset, const MKLineSegment& s) { return offset < s.PoolOffset; });
            if (it == first) {
                line = 0;
                return first->Source;   // phantom spaces before the first line
            }
            line = static_cast<uint32_t>(it - first - 1);
        }
    }
    const MKLineSegment& s = first[line];
    return s.Source.Advanced(static_cast<int32_t>(poolOffset - s.PoolOffset));
}

namespace {

// Puts a node that is in no tree between previous and next among parent's
// children; a missing neighbour makes it the first or last child.
void linkBetween(MKBlock* node, MKBlock* parent, MKBlock* previous, MKBlock* next)
{
    node->Parent = parent;
    node->PreviousSibling = previous;
    node->NextSibling = next;
    if (previous)
        previous->NextSibling = node;
    else if (parent)
        parent->FirstChild = node;
    if (next)
        next->PreviousSibling = node;
    else if (parent)
        parent->LastChild = node;
}

} // namespace

void MKBlock::AppendChild(MKBlock* child)
{
    child->Unlink();
    linkBetween(child, this, LastChild, nullptr);
}

void MKBlock::InsertAfter(MKBlock* sibling)
{
    sibling->Unlink();
    linkBetween(sibling, Parent, this, NextSibling);
}

void MKBlock::Unlink()
{
    if (PreviousSibling)
        PreviousSibling->NextSibling = NextSibling;
    else if (Parent)
        Parent->FirstChild = NextSibling;
    if (NextSibling)
        NextSibling->PreviousSibling = PreviousSibling;
    else if (Parent)
        Parent->LastChild = PreviousSibling;
    Parent = nullptr;
    NextSibling = nullptr;
    PreviousSibling = nullptr;
}

bool MKBlock::EndsWithBlankLine()
{
    // Each node is descended through once: a list's answer is cached by the
    // flag, so that closing nested lists stays linear.
    MKBlock* block = this;
    while (block) {
        if (block->IsLastLineBlank)
            return true;
        const bool container = block->Type == MKBlockTypes::List || block->Type == MKBlockTypes::ListItem;
        if (container && !block->mLastLineChecked) {
            block->mLastLineChecked = true;
            block = block->LastChild;
        } else {
            block->mLastLineChecked = true;
            break;
        }
    }
    return false;
}

void ThrowNoRecord(const char* record, MKBlockTypes type)
{
    throw MKException(std::string(record) + "() asked of a node of type " + std::to_string(static_cast<int>(type))
                      + ", which has no such data.");
}

std::u32string_view MKBlock::Literal() const { return Document->TextOf(Text); }
std::u32string_view MKBlock::DestinationText() const
{
    const MKLinkDestination* destination = Link().Destination;
    return destination ? Document->TextOf(destination->Value) : std::u32string_view();
}

std::u32string_view MKBlock::LabelText() const
{
    return Document->TextOf(Link().Label);
}

std::u32string MKBlock::LinkLabel() const
{
    const std::u32string_view label = LabelText();
    std::u32string kept;
    kept.reserve(label.size());
    for (std::size_t i = 0; i < label.size(); ++i)
        if ((label[i] != '[' && label[i] != ']') || VuzerireVar::IsMarkdownEscaped(label, static_cast<int64_t>(i)))
            kept.push_back(label[i]);
    return kept;
}

std::u32string_view MKBlock::TitleText() const
{
    const MKLinkTitle* title = Link().Title;
    return title ? Document->TextOf(title->Value) : std::u32string_view();
}

void MKBlock::Accept(MKRenderer& r, bool entering) const
{
    switch (Type) {
    case MKBlockTypes::ATXHeading: r.VisitATXHeading(*this, entering); return;
    case MKBlockTypes::Block: r.VisitBlock(*this, entering); return;
    case MKBlockTypes::BlockQuote: r.VisitBlockQuote(*this, entering); return;
    case MKBlockTypes::CodeSpan: r.VisitCodeSpan(*this, entering); return;
    case MKBlockTypes::Document: r.VisitDocument(*this, entering); return;
    case MKBlockTypes::Emphasis: r.VisitEmphasis(*this, entering); return;
    case MKBlockTypes::FencedCode: r.VisitFencedCode(*this, entering); return;
    case MKBlockTypes::HTMLBlock: r.VisitHTMLBlock(*this, entering); return;
    case MKBlockTypes::IndentedCode: r.VisitIndentedCode(*this, entering); return;
    case MKBlockTypes::InlineHTML: r.VisitInlineHTML(*this, entering); return;
    case MKBlockTypes::InlineImage: r.VisitInlineImage(*this, entering); return;
    case MKBlockTypes::InlineLink: r.VisitInlineLink(*this, entering); return;
    case MKBlockTypes::InlineText: r.VisitInlineText(*this, entering); return;
    case MKBlockTypes::List: r.VisitList(*this, entering); return;
    case MKBlockTypes::ListItem: r.VisitListItem(*this, entering); return;
    case MKBlockTypes::Paragraph: r.VisitParagraph(*this, entering); return;
    case MKBlockTypes::SetextHeading: r.VisitSetextHeading(*this, entering); return;
    case MKBlockTypes::SoftBreak: r.VisitSoftBreak(*this, entering); return;
    case MKBlockTypes::StrongEmphasis: r.VisitStrongEmphasis(*this, entering); return;
    case MKBlockTypes::TextBlock: r.VisitTextBlock(*this, entering); return;
    case MKBlockTypes::ThematicBreak: r.VisitThematicBreak(*this, entering); return;
    case MKBlockTypes::ReferenceDefinition: break;
    }
    throw MKException("Unknown block type.");
}

MKDocument::MKDocument()
{
    mRoot = NewNode(MKBlockTypes::Document);
}

void MKDocument::ReleaseNode(MKBlock* node)
{
    // NewNode builds the node afresh.
    if (node->mData) {
        // An inline link's own destination and title go with it (a
        // reference link's are its definition's).
        if (IsRecord<MKLinkData>(node->mData)) {
            const MKLinkData& link = *static_cast<const MKLinkData*>(node->mData);
            if (link.LinkType == MKLinkTypes::Inline) {
                if (link.Destination)
                    releaseRecord(const_cast<MKLinkDestination*>(link.Destination));
                if (link.Title)
                    releaseRecord(const_cast<MKLinkTitle*>(link.Title));
            }
        }
        releaseRecord(node->mData);
    }
    node->NextSibling = mFree;
    mFree = node;
}

void* MKDocument::takeFreeRecord(const void* tag)
{
    for (FreeRecords& list : mFreeRecords) {
        if (list.Tag == tag) {
            void* record = list.First;
            if (record) {
                std::memcpy(&list.First, record, sizeof(void*));
                --mFreeRecordCount;
            }
            return record;
        }
    }
    return nullptr;
}

void MKDocument::releaseRecord(void* record)
{
    const void* tag = *reinterpret_cast<const void* const*>(static_cast<const std::byte*>(record) - kRecordTag);
    for (FreeRecords& list : mFreeRecords) {
        if (list.Tag == tag || !list.Tag) {
            list.Tag = tag;
            std::memcpy(record, &list.First, sizeof(void*));
            list.First = record;
            ++mFreeRecordCount;
            return;
        }
    }
}

std::size_t MKDocument::NodeStorage() const
{
    std::size_t n = 0;
    for (std::size_t i = 0; i < mChunks.size(); ++i)
        n += chunkSize(i);
    return n;
}

void MKDocument::ReleaseAllNodes()
{
    mFree = nullptr;
    mChunkIndex = 0;
    mChunkUsed = 1;   // the root comes first
}

void MKDocument::ReleaseSubtree(MKBlock* root)
{
    root->Unlink();
    MKBlock* node = root;
    while (node) {
        // Release the deepest first child first; a leaf goes and its next
        // sibling (or its parent) comes next.
        while (node->FirstChild)
            node = node->FirstChild;
        MKBlock* parent = node->Parent;
        MKBlock* next = node->NextSibling;
        if (parent)
            parent->FirstChild = next;
        const bool last = node == root;
        ReleaseNode(node);
        if (last)
            break;
        node = next ? next : parent;
    }
}

MKBlock* MKDocument::NewNode(MKBlockTypes type, int64_t lineNumber, int64_t start)
{
    MKBlock* node;
    if (mFree) {
        node = mFree;
        mFree = node->NextSibling;
    } else {
        if (mChunks.empty() || mChunkUsed == chunkSize(mChunkIndex)) {
            if (!mChunks.empty())
                ++mChunkIndex;
            if (mChunkIndex == mChunks.size())
                mChunks.push_back(std::make_unique_for_overwrite<MKBlock[]>(chunkSize(mChunkIndex)));
            mChunkUsed = 0;
        }
        node = &mChunks[mChunkIndex][mChunkUsed++];
    }
    // A fresh node is copied over from a blank one: a few vector moves,
    // where building it (or assigning a temporary) became a string store.
    static_assert(std::is_trivially_copyable_v<MKBlock>);
    static constexpr MKBlock kBlank{};
    std::memcpy(static_cast<void*>(node), &kBlank, sizeof(MKBlock));
    node->Type = type;
    node->Document = this;
    node->LineNumber = static_cast<int32_t>(lineNumber);
    node->Start = static_cast<int32_t>(start);
    return node;
}

void* MKDocument::allocateData(std::size_t size, std::size_t alignment)
{
    mDataUsed = (mDataUsed + alignment - 1) & ~(alignment - 1);
    if (mDataChunks.empty() || mDataUsed + size > kDataChunk) {
        if (!mDataChunks.empty())
            ++mDataChunkIndex;
        if (mDataChunkIndex == mDataChunks.size())
            mDataChunks.push_back(std::make_unique_for_overwrite<std::byte[]>(kDataChunk));
        mDataUsed = 0;
    }
    void* p = mDataChunks[mDataChunkIndex].get() + mDataUsed;
    mDataUsed += size;
    return p;
}

void MKDocument::ResetScratch()
{
    Pool.clear();
    Segments.clear();
    QuoteMarkers.clear();
    LinkTitleBlocks.clear();
    if (mFreeRecordCount > 0) {
        for (FreeRecords& list : mFreeRecords)
            list.First = nullptr;
        mFreeRecordCount = 0;
    }
    mDataChunkIndex = 0;
    mDataUsed = 0;
}

MKText MKDocument::AddLastingText(std::u32string_view text)
{
    MKText t{LastingPool.size(), text.size()};
    t.Offset |= MKText::kLasting;
    LastingPool.append(text);
    return t;
}

void MKDocument::AddOpeningDelimiter(MKBlock& quote, MKPosition marker)
{
    MKBlockQuoteData& q = quote.BlockQuote();
    const uint32_t index = static_cast<uint32_t>(QuoteMarkers.size());
    QuoteMarkers.push_back(QuoteMarker{marker, UINT32_MAX});
    if (q.LastMarker != UINT32_MAX)
        QuoteMarkers[q.LastMarker].Next = index;
    else
        q.FirstMarker = index;
    q.LastMarker = index;
    ++q.MarkerCount;
}

std::vector<MKPosition> MKDocument::OpeningDelimiters(const MKBlock& quote) const
{
    std::vector<MKPosition> markers;
    for (uint32_t i = quote.BlockQuote().FirstMarker; i != UINT32_MAX; i = QuoteMarkers[i].Next)
        markers.push_back(QuoteMarkers[i].Position);
    return markers;
}

std::u32string_view MKReferences::labelOf(uint32_t i) const
{
    return mDocument.TextOf(get(i).LinkLabel);
}

std::size_t MKReferences::slotOf(std::u32string_view label) const
{
    const std::size_t mask = mSlots.size() - 1;
    std::size_t slot = std::hash<std::u32string_view>()(label) & mask;
    while (mSlots[slot] != 0 && labelOf(mSlots[slot] - 1) != label)
        slot = (slot + 1) & mask;
    return slot;
}

const MKLinkReferenceDefinition* MKReferences::Find(std::u32string_view label) const
{
    if (mCount == 0)
        return nullptr;
    const uint32_t n = mSlots[slotOf(label)];
    return n ? &get(n - 1) : nullptr;
}

const MKLinkReferenceDefinition* MKReferences::Find(std::string_view utf8Label) const
{
    return mCount == 0 ? nullptr : Find(std::u32string_view(StringKit::CharacterArray(utf8Label)));
}

const MKLinkReferenceDefinition& MKReferences::at(std::string_view utf8Label) const
{
    const MKLinkReferenceDefinition* definition = Find(utf8Label);
    if (!definition)
        throw std::out_of_range("no link reference definition for \"" + std::string(utf8Label) + "\"");
    return *definition;
}

bool MKReferences::Add(const MKLinkReferenceDefinition& definition)
{
    const std::u32string_view label = mDocument.TextOf(definition.LinkLabel);
    if (Find(label))
        return false;
    // At most half full: grown (and filled anew) before it would be more.
    if (2 * (static_cast<std::size_t>(mCount) + 1) > mSlots.size()) {
        std::vector<uint32_t> old(std::max<std::size_t>(16, 2 * mSlots.size()), 0);
        old.swap(mSlots);
        for (uint32_t n : old)
            if (n)
                mSlots[slotOf(labelOf(n - 1))] = n;
    }
    if (mCount % kBlock == 0)
        mBlocks.push_back(std::make_unique<MKLinkReferenceDefinition[]>(kBlock));
    mBlocks.back()[mCount % kBlock] = definition;
    ++mCount;
    mSlots[slotOf(label)] = mCount;
    return true;
}

std::span<const MKLinkTitleBlock> MKDocument::TitleBlocks(const MKLinkTitle& title) const
{
    if (title.BlockCount == 0)
        return {};
    if (title.FirstBlock & kLastingBlocks)
        return std::span<const MKLinkTitleBlock>(LastingTitleBlocks.data(), LastingTitleBlocks.size())
            .subspan(title.FirstBlock & ~kLastingBlocks, title.BlockCount);
    return std::span<const MKLinkTitleBlock>(LinkTitleBlocks).subspan(title.FirstBlock, title.BlockCount);
}

std::span<const MKLinkTitleBlock> MKDocument::TitleBlocks(const MKBlock& link) const
{
    const MKLinkTitle* title = link.Link().Title;
    return title ? TitleBlocks(*title) : std::span<const MKLinkTitleBlock>();
}

MKPosition MKDocument::DestinationFirstCharacter(const MKBlock& link) const
{
    const MKLinkData& x = link.Link();
    if (!x.Destination)
        return {};
    const MKPosition open = x.Destination->StartCharacter;
    if (x.LinkType != MKLinkTypes::Inline || link.Type == MKBlockTypes::InlineHTML || !open.IsSet())
        return open;   // a definition's is its destination's own first character
    const MKBlock* container = link.Parent;
    while (container && !container->IsInlineContainer())
        container = container->Parent;
    if (!container || container->mSegmentCount == 0)
        return {};
    // The "(" in the container's content: the line that holds it, then
    // its place on that line.
    const MKLineSegment* first = Segments.data() + container->mFirstSegment;
    const MKLineSegment* last = first + container->mSegmentCount;
    const MKLineSegment* line = std::lower_bound(first, last, open.LineNumber,
        [](const MKLineSegment& s, int32_t number) { return s.Source.LineNumber < number; });
    if (line == last || line->Source.LineNumber != open.LineNumber)
        return {};
    const std::u32string_view content = TextOf(container->Text);
    std::size_t i = line->PoolOffset + static_cast<std::size_t>(open.Local - line->Source.Local) + 1 - container->Text.Offset;
    // Spaces and tabs, at most one line ending, spaces and tabs.
    auto skipBlanks = [&] {
        while (i < content.size() && (content[i] == ' ' || content[i] == '\t'))
            ++i;
    };
    skipBlanks();
    if (i < content.size() && content[i] == '\n') {
        ++i;
        skipBlanks();
    }
    if (i + 1 < content.size() && content[i] == '<' && content[i + 1] != '>')
        ++i;
    return PositionIn(*container, container->Text.Offset + i);
}

MKText MKDocument::AddText(std::u32string_view text)
{
    MKText t{Pool.size(), text.size()};
    Pool.append(text);
    return t;
}

namespace VuzerireVar {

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
