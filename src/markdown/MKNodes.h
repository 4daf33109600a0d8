// The node tree of the Markdown converter. Every node, block or inline, is an
// MKBlock whose Type tells its kind. Nodes live in an arena owned by their
// MKDocument; Parent and Document are plain non-owning links, children form a
// doubly linked list so that siblings, insertion and removal cost O(1).
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <new>
#include <span>
#include <type_traits>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "markdown/MKException.h"

class MKRenderer;
struct TextLine;
class MKDocument;

// A growing array of plain elements that grows with realloc: the system
// moves a large array by remapping its pages instead of copying them, so
// growing never holds an old and a new copy at once (std::vector's
// doubling does, for a moment, which made the peak memory of a long block
// nearly twice its size). Reserved but unused room costs no memory.
template <class T> class MKBuffer {
    static_assert(std::is_trivially_copyable_v<T>);

public:
    MKBuffer() = default;
    MKBuffer(const MKBuffer&) = delete;
    MKBuffer& operator=(const MKBuffer&) = delete;
    ~MKBuffer() { std::free(mData); }

    std::size_t size() const { return mSize; }
    std::size_t capacity() const { return mCapacity; }
    bool empty() const { return mSize == 0; }
    T* data() { return mData; }
    const T* data() const { return mData; }
    T* begin() { return mData; }
    T* end() { return mData + mSize; }
    const T* begin() const { return mData; }
    const T* end() const { return mData + mSize; }
    T& operator[](std::size_t i) { return mData[i]; }
    const T& operator[](std::size_t i) const { return mData[i]; }
    T& back() { return mData[mSize - 1]; }
    std::basic_string_view<T> view() const { return std::basic_string_view<T>(mData, mSize); }

    void clear() { mSize = 0; }
    void reserve(std::size_t n)
    {
        if (n > mCapacity)
            reallocate(n);
    }
    void push_back(const T& value)
    {
        if (mSize == mCapacity) {
            const T copy = value;   // value may lie in the array
            grow(mSize + 1);
            mData[mSize++] = copy;
            return;
        }
        mData[mSize++] = value;
    }
    // Appends count elements from first, which may lie in the array itself.
    void append(const T* first, std::size_t count)
    {
        if (count == 0)
            return;
        if (mSize + count > mCapacity) {
            const bool own = mData && first >= mData && first < mData + mSize;
            const std::size_t offset = own ? static_cast<std::size_t>(first - mData) : 0;
            grow(mSize + count);
            if (own)
                first = mData + offset;
        }
        std::memmove(mData + mSize, first, count * sizeof(T));
        mSize += count;
    }
    void append(std::basic_string_view<T> text) { append(text.data(), text.size()); }
    void append(std::size_t count, T value)
    {
        if (mSize + count > mCapacity)
            grow(mSize + count);
        std::fill_n(mData + mSize, count, value);
        mSize += count;
    }

private:
    void grow(std::size_t need) { reallocate(std::max({need, mCapacity * 2, std::size_t(16)})); }
    void reallocate(std::size_t capacity)
    {
        void* p = std::realloc(mData, capacity * sizeof(T));
        if (!p)
            throw std::bad_alloc();
        mData = static_cast<T*>(p);
        mCapacity = capacity;
    }
    T* mData = nullptr;
    std::size_t mSize = 0;
    std::size_t mCapacity = 0;
};

enum class MKBlockTypes : int8_t {
    ATXHeading = 0,
    Block = 1,
    BlockQuote = 2,
    CodeSpan = 3,
    Document = 4,
    Emphasis = 5,
    FencedCode = 6,
    HTMLBlock = 7,
    IndentedCode = 8,
    InlineHTML = 9,
    InlineImage = 10,
    InlineLink = 11,
    InlineText = 12,
    List = 13,
    ListItem = 14,
    Paragraph = 15,
    ReferenceDefinition = 16,
    SetextHeading = 17,
    SoftBreak = 18,
    StrongEmphasis = 19,
    TextBlock = 20,
    ThematicBreak = 21,
};

enum class MKListTypes : int8_t { Bullet = 0, Ordered = 1 };
enum class MKListDelimiters : int8_t { Period = 0, Parenthesis = 1 };

// Positions and widths are 32-bit: the input is at most kMaxInputBytes long.
struct MKListData {
    char32_t BulletCharacter = 0;        // 0 for an ordered list
    bool IsTight = true;
    MKListTypes ListType = MKListTypes::Bullet;
    MKListDelimiters ListDelimiter = MKListDelimiters::Period;
    int32_t Length = 0;                  // characters of the marker
    int32_t ListMarkerAbsolutionPosition = 0;
    int32_t ListMarkerLocalPosition = 0;
    int32_t MarkerOffset = 0;            // columns of indentation before the marker
    int32_t MarkerWidth = 0;             // columns from the marker to the content
    int64_t StartNumber = 1;

    // 0 when both describe the same kind of list, -1 otherwise.
    int64_t Operator_Compare(const MKListData& other) const;
    bool operator==(const MKListData&) const = default;
};

// A range of one of the document's text pools. 32 bits suffice: the
// converter takes at most kMaxInputBytes of input. Offsets with kLasting set
// are in the pool of texts that outlive the blocks (link reference
// definitions).
struct MKText {
    static constexpr uint32_t kLasting = 1u << 31;
    MKText() = default;
    MKText(std::size_t offset, std::size_t length)
        : Offset(static_cast<uint32_t>(offset)), Length(static_cast<uint32_t>(length)) {}
    uint32_t Offset = 0;
    uint32_t Length = 0;
    bool operator==(const MKText&) const = default;
};

// Largest Markdown text the converter accepts (bytes of UTF-8).
constexpr std::size_t kMaxInputBytes = std::size_t(1) << 30;

// One place in the source: the absolute position (characters from the start
// of the text, every line ending counted as one), the line number (from 1)
// and the 0-based index of the character within its line. Absolute -1: none.
struct MKPosition {
    int32_t Absolute = -1;
    int32_t LineNumber = 1;
    int32_t Local = -1;
    bool IsSet() const { return Absolute >= 0; }
    MKPosition Advanced(int32_t by) const { return {Absolute + by, LineNumber, Local + by}; }
    bool operator==(const MKPosition&) const = default;
};

// The part of one source line that a link title or a definition's title
// covers.
struct MKLinkTitleBlock {
    int32_t AbsoluteStart = 0;
    int32_t LocalStart = -1;
    int32_t Length = 0;
    int32_t LineNumber = -1;
    bool operator==(const MKLinkTitleBlock&) const = default;
};

// Kind of a link or image.
enum class MKLinkTypes : int8_t {
    Collapsed = 0,   // [text][]
    Full = 1,        // [text][label]
    Shortcut = 2,    // [text]
    Inline = 3,      // [text](destination "title")
};

// Data that only some kinds of node have. Each kind has its own record,
// which the document allocates (in bulk, freed with the document) the first
// time it is asked for. Positions a node does not have stay unset
// (Absolute -1). A record knows what it is: asked for another kind's record,
// a node answers a record of defaults (const) or throws MKException (to be
// written to), never the bytes of the record it holds.

// Block quotes: the ">" that opened the quote and, in line order, the marker
// of every line that continued it with a ">" (lazy lines add none; see
// MKDocument::OpeningDelimiters).
struct MKBlockQuoteData {
    MKPosition Opener;
    uint32_t FirstMarker = UINT32_MAX;   // index in MKDocument::QuoteMarkers
    uint32_t LastMarker = UINT32_MAX;
    uint32_t MarkerCount = 0;
    bool operator==(const MKBlockQuoteData&) const = default;
};

struct MKFencedCodeData {
    char32_t FenceCharacter = 0;
    int32_t FenceLength = 0;
    int32_t FenceOffset = 0;              // columns of indentation before the fence
    int32_t OpeningFenceLocalStart = 0;
    MKPosition ClosingFence;              // first character of the closing fence
    bool ShouldClose = false;             // a closing fence was seen
    MKText InfoString;                    // everything after the opening fence, as written
    MKPosition InfoStringStart;           // first character after the opening fence
    MKText ProcessedInfoString;           // trimmed, escapes and references resolved
    bool HasInfoString() const { return InfoString.Length > 0; }
    bool operator==(const MKFencedCodeData&) const = default;
};

// ATX headings: the "#" run with the whitespace after it, and the closing
// "#" run if there is one.
struct MKATXHeadingData {
    MKPosition OpeningSequence;
    int32_t OpeningSequenceLength = 0;
    MKPosition ClosingSequence;
    int32_t ClosingSequenceCount = 0;
    bool HasClosingSequence() const { return ClosingSequenceCount > 0; }
    bool operator==(const MKATXHeadingData&) const = default;
};

struct MKThematicBreakData {
    int32_t Length = 0;                   // from the first marker to the end of the line
    bool operator==(const MKThematicBreakData&) const = default;
};

struct MKSetextHeadingData {
    MKPosition UnderlineStart;            // the cursor on the underline line, before its indentation
    int32_t UnderlineLocalStart = 0;      // first "=" or "-"
    int32_t UnderlineLength = 0;          // from the cursor to the end of the line
    bool operator==(const MKSetextHeadingData&) const = default;
};

struct MKCodeSpanData {
    int32_t BacktickStringLength = 0;
    MKPosition OpeningBacktick;
    MKPosition FirstClosingBacktick;
    bool operator==(const MKCodeSpanData&) const = default;
};

// Emphasis: the characters it took from its two delimiter runs.
struct MKEmphasisData {
    char32_t Delimiter = 0;
    int32_t DelimiterLength = 0;          // characters the opening run held before this emphasis took its own
    MKPosition OpeningDelimiter;          // first (in source order) of the opening characters used
    MKPosition ClosingDelimiter;          // first of the closing characters used
    bool operator==(const MKEmphasisData&) const = default;
};

// A link's destination. An inline link's or image's runs from the "(" that
// opens its tail (StartCharacter) to the ")" that closes it (EndCharacter):
// the destination as written lies after the "(" and any whitespace (see
// MKDocument::DestinationFirstCharacter). A definition's StartCharacter is
// the first character of its destination (inside angle brackets; the "<" of
// an empty "<>"), and its EndCharacter stays unset, as do an autolink's.
struct MKLinkDestination {
    MKPosition StartCharacter;
    MKPosition EndCharacter;
    MKText Value;                         // escapes and character references resolved
    // Characters of the destination in the source, an inline link's angle
    // brackets counted (a definition's not); 0 when the destination is empty.
    int32_t Length = 0;
    bool operator==(const MKLinkDestination&) const = default;
};

// A link's title. An inline link's Length counts the characters between
// its delimiters (an inline link with a missing or empty title has no
// record at all); a definition's counts the two delimiters as well, so that
// "" written after its destination makes an empty title, Length 2.
struct MKLinkTitle {
    MKPosition OpeningDelimiter;
    MKPosition ClosingDelimiter;
    MKText Value;                         // escapes and character references resolved
    int32_t Length = 0;
    // The title's text, one block per source line: see
    // MKDocument::TitleBlocks.
    uint32_t FirstBlock = 0;
    uint32_t BlockCount = 0;
    bool operator==(const MKLinkTitle&) const = default;
};

// Links, images and autolinks.
struct MKLinkData {
    MKLinkTypes LinkType = MKLinkTypes::Inline;
    MKText Label;                         // the link text as written (autolink: the address)
    MKPosition OpenerCharacter;           // "[" of a link, "!" of an image
    MKPosition CloserCharacter;           // "]" that closes the link text
    MKPosition FullReferenceDestinationOpener;   // "[" and "]" around a full reference's label
    MKPosition FullReferenceDestinationCloser;
    int32_t FullReferenceLabelLength = 0;        // characters of that label plus one
    // The destination and the title. An inline link, image or autolink has
    // its own destination, and an inline link or image its own title when
    // it has a title of at least one character (else, and for an autolink,
    // Title is null); a reference link has its definition's records
    // themselves (MKDocument::References), one pair shared by every link
    // that uses the definition. Null on a node that is no link.
    const MKLinkDestination* Destination = nullptr;
    const MKLinkTitle* Title = nullptr;
    bool HasDestination() const { return Destination && Destination->Length > 0; }
    bool HasTitle() const { return Title && Title->Length > 0; }
    bool operator==(const MKLinkData&) const = default;
};

class MKBlock {
public:
    MKBlock* Parent = nullptr;
    MKBlock* FirstChild = nullptr;
    MKBlock* LastChild = nullptr;
    MKBlock* NextSibling = nullptr;
    MKBlock* PreviousSibling = nullptr;
    MKDocument* Document = nullptr;

    int32_t Start = 0;            // absolute position of the first character (input <= kMaxInputBytes)
    int32_t LineNumber = 1;       // line on which the node begins
    int32_t EndLineNumber = 0;    // line on which a block ends (0 while open)
    int32_t LocalStart = 0;       // index of the first character within its line
    // Absolute position of the node's last character, for inline text, code
    // spans and inline HTML; -1 for other nodes.
    int32_t EndPosition = -1;

    // Raw content of a leaf block while the block parser runs; afterwards the
    // body of code and HTML blocks and the literal of inline nodes. A range of
    // the document's text pool: inline text mostly points into its
    // paragraph's content instead of holding a copy.
    MKText Text;

    MKBlockTypes Type = MKBlockTypes::Block;
    int8_t Level = 0;             // headings
    bool IsOpen : 1 = true;
    bool IsLastLineBlank : 1 = false;
    bool IsChildOfTightList : 1 = false;
    bool IsChildOfListItem : 1 = false;
    bool IsAutoLink : 1 = false;      // inline HTML node that is an autolink
    bool IsHardBreak : 1 = false;     // soft break node that is a hard line break
    bool mLastLineChecked : 1 = false;
    bool mFrozen : 1 = false;         // inline text that later text must not be merged into

    int8_t HTMLBlockType = 0;     // HTML blocks: start condition 1 to 7
    void* mData = nullptr;        // the record of the node's kind, if any

    // Inline containers: their lines in the document's line segments.
    uint32_t mFirstSegment = 0;
    uint32_t mSegmentCount = 0;

    // The record of the node's kind. The const forms answer a record of
    // defaults when the node has none or is of another kind (Link() of an
    // emphasis, say); the others make the record on first use and throw
    // MKException when the node's kind has no such record.
    MKListData& ListData() { return data<MKListData>(); }   // lists and list items
    const MKListData& ListData() const { return data<MKListData>(); }
    MKBlockQuoteData& BlockQuote() { return data<MKBlockQuoteData>(); }
    const MKBlockQuoteData& BlockQuote() const { return data<MKBlockQuoteData>(); }
    MKFencedCodeData& FencedCode() { return data<MKFencedCodeData>(); }
    const MKFencedCodeData& FencedCode() const { return data<MKFencedCodeData>(); }
    MKATXHeadingData& ATXHeading() { return data<MKATXHeadingData>(); }
    const MKATXHeadingData& ATXHeading() const { return data<MKATXHeadingData>(); }
    MKThematicBreakData& ThematicBreak() { return data<MKThematicBreakData>(); }
    const MKThematicBreakData& ThematicBreak() const { return data<MKThematicBreakData>(); }
    MKSetextHeadingData& SetextHeading() { return data<MKSetextHeadingData>(); }
    const MKSetextHeadingData& SetextHeading() const { return data<MKSetextHeadingData>(); }
    MKCodeSpanData& CodeSpan() { return data<MKCodeSpanData>(); }
    const MKCodeSpanData& CodeSpan() const { return data<MKCodeSpanData>(); }
    MKEmphasisData& Emphasis() { return data<MKEmphasisData>(); }   // emphasis and strong emphasis
    const MKEmphasisData& Emphasis() const { return data<MKEmphasisData>(); }
    MKLinkData& Link() { return data<MKLinkData>(); }   // links, images, autolinks
    const MKLinkData& Link() const { return data<MKLinkData>(); }

    bool IsInlineContainer() const
    {
        return Type == MKBlockTypes::Paragraph || Type == MKBlockTypes::ATXHeading
            || Type == MKBlockTypes::SetextHeading;
    }
    bool IsFirstChild() const { return !Parent || Parent->FirstChild == this; }
    bool IsLastChild() const { return !Parent || Parent->LastChild == this; }

    // Adds the rest of line from startPos, preceded by phantomSpaces spaces
    // (the columns of a partly consumed tab), as one more line of the block's
    // raw content. Throws MKException on a closed block.
    void AddLine(const TextLine& line, int64_t startPos, int64_t phantomSpaces);

    void AppendChild(MKBlock* child);
    void InsertAfter(MKBlock* sibling);   // puts sibling right after this node
    void Unlink();                        // takes the node out of its parent
    bool EndsWithBlankLine();

    // Calls the renderer's operation for this node's type. entering is false
    // for the second call on nodes that have children.
    void Accept(MKRenderer& renderer, bool entering) const;

    // The node's literal text.
    std::u32string_view Literal() const;
    std::u32string_view DestinationText() const;
    std::u32string_view TitleText() const;
    std::u32string_view LabelText() const;   // the link text as written
    // The link text without its unescaped brackets, made on request (the
    // link keeps only a range of the source, so that nested images cost no
    // copies).
    std::u32string LinkLabel() const;
    bool HasTitle() const { return Link().HasTitle(); }
    bool IsType6Or7() const { return HTMLBlockType == 6 || HTMLBlockType == 7; }

    // Which record a node of the given type may have (List and ListItem:
    // MKListData; Emphasis and StrongEmphasis: MKEmphasisData; InlineLink,
    // InlineImage and InlineHTML: MKLinkData; each other kind with a record
    // its own).
    template <class T> static bool HasRecord(MKBlockTypes type);

private:
    template <class T> T& data();
    template <class T> const T& data() const;
};

// Where one line of an inline container's content lies in the text pool and
// in the source.
struct MKLineSegment {
    uint32_t PoolOffset = 0;      // first character of the line's content in the pool
    MKPosition Source;            // that character in the source
};

// A link reference definition. Positions are the source's own. Its
// destination and title records are the ones every link that uses the
// definition points to.
struct MKLinkReferenceDefinition {
    int32_t Start = 0;                    // the "[" that opens the label
    MKText LinkLabel;                     // normalised label, the key in References (UTF-32 copy)
    MKPosition LinkLabelOpener;
    MKPosition LinkLabelStartChar;        // the character right after the "["
    MKPosition LinkLabelCloser;
    int32_t LinkLabelLength = 0;          // characters between the brackets
    MKPosition Colon;
    // Length does not count angle brackets; Value is empty for "<>".
    MKLinkDestination LinkDestination;
    // Length 0 when the definition has no title; it counts the delimiters,
    // so an empty title ("") is a title, as for every link that uses it.
    MKLinkTitle LinkTitle;
    int32_t EndPosition = 0;              // absolute position of the definition's last character
    bool HasDestination() const { return LinkDestination.Length > 0; }
    bool HasTitle() const { return LinkTitle.Length > 0; }
};

// The link reference definitions of a document, found by their normalised
// label (VuzerireVar::NormaliseLinkLabel); the first definition of a label
// wins. A definition never moves once filed, so links point to its records.
// Kept compact (the definitions in blocks, an index of 32-bit numbers):
// a text may hold little but definitions.
class MKReferences {
public:
    explicit MKReferences(const MKDocument& document) : mDocument(document) {}
    MKReferences(const MKReferences&) = delete;
    MKReferences& operator=(const MKReferences&) = delete;

    std::size_t size() const { return mCount; }
    bool empty() const { return mCount == 0; }
    // The definition of a normalised label, or null.
    const MKLinkReferenceDefinition* Find(std::u32string_view label) const;
    const MKLinkReferenceDefinition* Find(std::string_view utf8Label) const;
    // The same; throws std::out_of_range when the label has none.
    const MKLinkReferenceDefinition& at(std::string_view utf8Label) const;
    // Files definition under its LinkLabel (a text of the document) unless
    // the label has a definition already; returns whether it was filed.
    bool Add(const MKLinkReferenceDefinition& definition);

private:
    static constexpr std::size_t kBlock = 256;
    const MKLinkReferenceDefinition& get(uint32_t i) const { return mBlocks[i / kBlock][i % kBlock]; }
    std::u32string_view labelOf(uint32_t i) const;
    // The slot that holds label, or the empty one where it would go.
    std::size_t slotOf(std::u32string_view label) const;
    const MKDocument& mDocument;
    std::vector<std::unique_ptr<MKLinkReferenceDefinition[]>> mBlocks;
    uint32_t mCount = 0;
    std::vector<uint32_t> mSlots;   // a definition's number plus one, 0 when empty; a power of two long
};

class MKDocument {
public:
    MKDocument();
    MKDocument(const MKDocument&) = delete;
    MKDocument& operator=(const MKDocument&) = delete;

    MKBlock* Root() { return mRoot; }
    const MKBlock* Root() const { return mRoot; }

    // Creates a node owned by this document, not yet placed in the tree.
    MKBlock* NewNode(MKBlockTypes type, int64_t lineNumber = 1, int64_t start = 0);
    // Gives back a node that was unlinked and is referred to by nothing; its
    // storage serves a later NewNode.
    void ReleaseNode(MKBlock* node);
    // Takes root out of the tree and gives back it and all its descendants.
    void ReleaseSubtree(MKBlock* root);
    // Gives back every node but the root, which must have no children and
    // be the only node anything still refers to: node storage is used again
    // from its start.
    void ReleaseAllNodes();
    // How many nodes the document's storage holds room for: as many as
    // were ever held at once (released ones are used again), give or take
    // a chunk.
    std::size_t NodeStorage() const;

    // Text pool shared by all nodes of the document.
    MKText AddText(std::u32string_view text);
    // Text that stays when the blocks go (see ResetScratch).
    MKText AddLastingText(std::u32string_view text);
    std::u32string_view TextOf(MKText t) const
    {
        if (t.Offset & MKText::kLasting)
            return LastingPool.view().substr(t.Offset & ~MKText::kLasting, t.Length);
        return Pool.view().substr(t.Offset, t.Length);
    }
    MKBuffer<char32_t> Pool;
    MKBuffer<char32_t> LastingPool;

    // Once the document holds no block any more: forgets the texts, line
    // segments, quote markers, title pieces and kind records of the blocks that were
    // released, keeping their storage for the blocks to come. Link
    // reference definitions stay.
    void ResetScratch();

    // Lines of the inline containers (paragraphs and headings): how their
    // content maps back to the source.
    MKBuffer<MKLineSegment> Segments;
    // The source position of the content character at pool offset
    // poolOffset of an inline container.
    MKPosition PositionIn(const MKBlock& container, std::size_t poolOffset) const
    {
        uint32_t line = 0;
        return PositionIn(container, poolOffset, line);
    }
    // The same for a caller that asks mostly in source order: line holds
    // the index of the container's line found last (start with 0), where
    // the search begins.
    MKPosition PositionIn(const MKBlock& container, std::size_t poolOffset, uint32_t& line) const;

    // Link reference definitions by normalised label, kept as UTF-32 texts
    // of the lasting pool (Find takes UTF-32 or UTF-8, the latter decoded
    // first); the first definition wins.
    MKReferences References{*this};
    // Set while a text is parsed as a stream, where definitions further on
    // are not read yet: asked for a normalised label that References lacks,
    // it reads on until the label is defined or cannot be defined any more.
    std::function<void(const std::string& label)> ReadAheadFor;


    // A record of kind data for a node, allocated with the document; it
    // begins with a tag that tells which record it is.
    template <class T> T* NewData()
    {
        static_assert(std::is_trivially_destructible_v<T>);
        static_assert(alignof(T) <= kRecordTag);
        // A record of a released node is used again first.
        void* record = mFreeRecordCount ? takeFreeRecord(RecordTag<T>()) : nullptr;
        if (!record) {
            auto* tagged = static_cast<std::byte*>(
                allocateData(kRecordTag + std::max(sizeof(T), sizeof(void*)), kRecordTag));
            *reinterpret_cast<const void**>(tagged) = RecordTag<T>();
            record = tagged + kRecordTag;
        }
        return new (record) T{};
    }
    // Whether the record at data (made by NewData) is a T.
    template <class T> static bool IsRecord(const void* data)
    {
        return *reinterpret_cast<const void* const*>(static_cast<const std::byte*>(data) - kRecordTag)
            == RecordTag<T>();
    }

    // The markers of all block quotes, each quote's chained through Next.
    struct QuoteMarker {
        MKPosition Position;
        uint32_t Next = UINT32_MAX;
    };
    std::vector<QuoteMarker> QuoteMarkers;
    void AddOpeningDelimiter(MKBlock& quote, MKPosition marker);
    // The ">" of every line of the quote, in line order.
    std::vector<MKPosition> OpeningDelimiters(const MKBlock& quote) const;

    // The title blocks of the inline links and images, and those of the
    // definitions (which stay when the blocks go).
    std::vector<MKLinkTitleBlock> LinkTitleBlocks;
    MKBuffer<MKLinkTitleBlock> LastingTitleBlocks;
    static constexpr uint32_t kLastingBlocks = 1u << 31;   // FirstBlock is in LastingTitleBlocks
    // The blocks of a title, one per source line of its text.
    std::span<const MKLinkTitleBlock> TitleBlocks(const MKLinkTitle& title) const;
    // Those of a link's or image's title (its definition's for a reference
    // link); none for another node.
    std::span<const MKLinkTitleBlock> TitleBlocks(const MKBlock& link) const;
    // The first character of a link's or image's destination as written:
    // for an inline one, after the "(" and the whitespace that follows it
    // (inside angle brackets; the "<" of an empty "<>", the ")" of an empty
    // destination); for a reference link, its definition's. Found in the
    // content of the link's paragraph or heading, which must still be held
    // (as it is after ParseSource, and while a streamed block is handed on).
    // Unset for another node.
    MKPosition DestinationFirstCharacter(const MKBlock& link) const;

private:
    // One address per record type.
    template <class T> static const void* RecordTag()
    {
        static const char tag = 0;
        return &tag;
    }
    static constexpr std::size_t kRecordTag = sizeof(void*);

    // Nodes are allocated in chunks that double in size up to kMaxChunk.
    static constexpr std::size_t kMaxChunk = 4096;
    static std::size_t chunkSize(std::size_t index) { return std::min(std::size_t(16) << std::min(index, std::size_t(8)), kMaxChunk); }
    std::vector<std::unique_ptr<MKBlock[]>> mChunks;
    std::size_t mChunkIndex = 0;      // the chunk being filled
    std::size_t mChunkUsed = 0;
    MKBlock* mFree = nullptr;         // released nodes, linked through NextSibling
    MKBlock* mRoot = nullptr;

    void* allocateData(std::size_t size, std::size_t alignment);
    // Records of released nodes, per record type (by tag), chained through
    // their first bytes.
    struct FreeRecords {
        const void* Tag = nullptr;
        void* First = nullptr;
    };
    FreeRecords mFreeRecords[11];
    std::size_t mFreeRecordCount = 0;
    // A released record of the given tag, or null; asked only while
    // mFreeRecordCount is not 0.
    void* takeFreeRecord(const void* tag);
    void releaseRecord(void* record);
    static constexpr std::size_t kDataChunk = 64 * 1024;
    std::vector<std::unique_ptr<std::byte[]>> mDataChunks;
    std::size_t mDataChunkIndex = 0;   // the chunk being filled
    std::size_t mDataUsed = 0;
};

template <class T> bool MKBlock::HasRecord(MKBlockTypes type)
{
    using B = MKBlockTypes;
    if constexpr (std::is_same_v<T, MKListData>)
        return type == B::List || type == B::ListItem;
    else if constexpr (std::is_same_v<T, MKBlockQuoteData>)
        return type == B::BlockQuote;
    else if constexpr (std::is_same_v<T, MKFencedCodeData>)
        return type == B::FencedCode;
    else if constexpr (std::is_same_v<T, MKATXHeadingData>)
        return type == B::ATXHeading;
    else if constexpr (std::is_same_v<T, MKThematicBreakData>)
        return type == B::ThematicBreak;
    else if constexpr (std::is_same_v<T, MKSetextHeadingData>)
        return type == B::SetextHeading;
    else if constexpr (std::is_same_v<T, MKCodeSpanData>)
        return type == B::CodeSpan;
    else if constexpr (std::is_same_v<T, MKEmphasisData>)
        return type == B::Emphasis || type == B::StrongEmphasis;
    else if constexpr (std::is_same_v<T, MKLinkData>)
        return type == B::InlineLink || type == B::InlineImage || type == B::InlineHTML;
    else
        static_assert(sizeof(T) == 0, "not a node record");
}

template <class T> const T& MKBlock::data() const
{
    static const T none{};
    return mData && MKDocument::IsRecord<T>(mData) ? *static_cast<const T*>(mData) : none;
}

// The message of a record asked for of a node that cannot have it.
[[noreturn]] void ThrowNoRecord(const char* record, MKBlockTypes type);

template <class T> T& MKBlock::data()
{
    const char* name = std::is_same_v<T, MKListData> ? "ListData"
        : std::is_same_v<T, MKBlockQuoteData>       ? "BlockQuote"
        : std::is_same_v<T, MKFencedCodeData>       ? "FencedCode"
        : std::is_same_v<T, MKATXHeadingData>       ? "ATXHeading"
        : std::is_same_v<T, MKThematicBreakData>    ? "ThematicBreak"
        : std::is_same_v<T, MKSetextHeadingData>    ? "SetextHeading"
        : std::is_same_v<T, MKCodeSpanData>         ? "CodeSpan"
        : std::is_same_v<T, MKEmphasisData>         ? "Emphasis"
                                                    : "Link";
    if (mData && MKDocument::IsRecord<T>(mData))
        return *static_cast<T*>(mData);
    if (!HasRecord<T>(Type) || mData)   // mData: the node's type was changed after its record was made
        ThrowNoRecord(name, Type);
    mData = Document->NewData<T>();
    return *static_cast<T*>(mData);
}

namespace VuzerireVar {
// Display name of a node type ("Paragraph", "Blockquote", ...).
std::string ToString(MKBlockTypes type);
}
