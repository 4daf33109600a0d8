// The node tree of the Markdown converter. Every node, block or inline, is an
// MKBlock or an object of a class derived from it, and carries the type code
// (MKBlockTypes) of its class. Nodes live in the storage of their
// MKDocument, which is the root of the tree; a node's children are a list of
// its own (MKBlock::Children), its parent and document plain non-owning links.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <iterator>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "markdown/MKException.h"
#include "markdown/MKMemory.h"
#include "markdown/MKText.h"
#include "markdown/TextLine.h"
#include "markdown/Variant.h"

class MKRenderer;
struct MKInlineLinkData;
class MKBlock;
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
    void resize(std::size_t n)
    {
        reserve(n);
        mSize = n;
    }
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
        // (No huge pages: a buffer grows by whole huge pages, which would
        // hold up to 2 MiB each that is not used.)
    }
    T* mData = nullptr;
    std::size_t mSize = 0;
    std::size_t mCapacity = 0;
};

// Memory handed out in chunks that never move and is given back all at
// once: the records of a document and the texts the converter makes (link
// destinations, titles), which are read as views.
class MKArena {
public:
    explicit MKArena(MKSlabs& slabs) : mSlabs(slabs) {}
    MKArena(const MKArena&) = delete;
    MKArena& operator=(const MKArena&) = delete;
    void* Allocate(std::size_t size, std::size_t alignment)
    {
        const std::size_t at = (mUsed + alignment - 1) & ~(alignment - 1);
        if (mIndex < mChunks.size() && at + size <= mChunks[mIndex].Size) {
            mUsed = at + size;
            return mChunks[mIndex].Data + at;
        }
        return allocateSlow(size, alignment);
    }
    // A copy of text that stays where it is as long as the arena.
    std::u32string_view Text(std::u32string_view text);

private:
    void* allocateSlow(std::size_t size, std::size_t alignment);
    static constexpr std::size_t kChunk = 64 * 1024;
    struct Chunk {
        std::byte* Data = nullptr;
        std::size_t Size = 0;
    };
    MKSlabs& mSlabs;
    std::vector<Chunk> mChunks;
    std::size_t mIndex = 0;   // the chunk being filled
    std::size_t mUsed = 0;
};

// The characters of the lines a document copies or is given (those
// SplitLines makes are in its source), in chunks that never move; a long
// line has a chunk of its own.
class MKLineCharacterStore {
public:
    explicit MKLineCharacterStore(MKSlabs& slabs) : mSlabs(slabs) {}
    MKLineCharacterStore(const MKLineCharacterStore&) = delete;
    MKLineCharacterStore& operator=(const MKLineCharacterStore&) = delete;
    // Room for count characters; Keep then says how many of them stay.
    char32_t* Take(std::size_t count)
    {
        if (count > kLongLine)
            return takeLong(count);
        if (mIndex >= mChunks.size() || mUsed + count > kChunk)
            nextChunk();
        char32_t* p = mChunks[mIndex] + mUsed;
        mUsed += count;
        mTaken = count;
        return p;
    }
    // Of the room last taken, the first count characters stay with the store;
    // the rest serves the next Take.
    void Keep(std::size_t count)
    {
        if (mTaken > 0)
            mUsed -= mTaken - count;
        mTaken = 0;
    }

private:
    static constexpr std::size_t kChunk = 16 * 1024;   // characters: 64 KiB
    static constexpr std::size_t kLongLine = kChunk / 8;
    char32_t* takeLong(std::size_t count);
    void nextChunk();
    MKSlabs& mSlabs;
    std::vector<char32_t*> mChunks;
    std::size_t mIndex = 0;   // the chunk being filled
    std::size_t mUsed = 0;
    std::size_t mTaken = 0;
};

// The kinds of node, in the alphabetical order of their names.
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

// The start conditions of HTML blocks.
enum class MKHTMLBlockTypes : int64_t {
    None = 0,
    PreScriptStyle = 1,          // <pre, <script, <style
    Comment = 2,                 // <!--
    ProcessingInstruction = 3,   // <?
    Declaration = 4,             // <! and a letter
    CData = 5,                   // <![CDATA[
    BlockTag = 6,                // one of VuzerireVar::HTMLTagNames
    CompleteTag = 7,             // any other complete open or closing tag alone on its line
};

enum class MKListTypes : int8_t { Bullet = 0, Ordered = 1 };
enum class MKListDelimiters : int8_t { Period = 0, Parenthesis = 1 };

// Kind of a link or image.
enum class MKLinkTypes : int64_t {
    CollapsedReference = 0,   // [text][]
    FullReference = 1,        // [text][label]
    ShortcutReference = 2,    // [text]
    Inline = 3,               // [text](destination "title")
};

// A case the block parser handles itself: a setext underline under a
// paragraph that held link reference definitions only. Never leaves the
// parser.
class MKEdgeCase : public std::exception {
public:
    const char* what() const noexcept override { return "MKEdgeCase"; }
};

// Largest Markdown text the converter accepts (bytes of UTF-8).
constexpr std::size_t kMaxInputBytes = std::size_t(1) << 30;

// A range of the document's pool of content characters.
struct MKText {
    MKText() = default;
    MKText(std::size_t offset, std::size_t length)
        : Offset(static_cast<uint32_t>(offset)), Length(static_cast<uint32_t>(length)) {}
    uint32_t Offset = 0;
    uint32_t Length = 0;
    bool operator==(const MKText&) const = default;
};

// The list marker of a list or list item: which kind of list, where the
// marker stands and how far the item's content is indented.
struct MKListData {
    char32_t BulletCharacter = 0;        // "+", "•", "*" or "-"; 0 for an ordered marker
    bool IsTight = false;
    MKListDelimiters ListDelimiter = MKListDelimiters::Period;
    MKListTypes ListType = MKListTypes::Bullet;
    // 32 bits each (at most 1 GiB of text; a start number has at most nine
    // digits): a record takes 32 bytes.
    int32_t Length = 0;                  // characters of the marker
    int32_t ListMarkerAbsolutionPosition = 0;
    int32_t ListMarkerLocalPosition = 0;
    int32_t MarkerOffset = 0;            // columns of indentation before the marker
    int32_t MarkerWidth = 0;             // columns from the marker to the content
    int32_t StartNumber = 0;

    // 0 when both describe the same kind of list, -1 otherwise.
    int64_t Operator_Compare(const MKListData& other) const;
    bool operator==(const MKListData&) const = default;
};

// The part of one source line that a link title covers.
struct MKLinkTitleBlock {
    MKLinkTitleBlock() = default;
    MKLinkTitleBlock(int64_t absoluteStart, int64_t localStart, int64_t length, int64_t lineNumber)
        : AbsoluteStart(absoluteStart), Length(length), LineNumber(lineNumber), LocalStart(localStart) {}
    int64_t AbsoluteStart = 0;
    int64_t Length = 0;
    int64_t LineNumber = -1;
    int64_t LocalStart = -1;
    bool operator==(const MKLinkTitleBlock&) const = default;
};

// A link's destination. Value holds the destination with its escapes and
// character references resolved; Length counts its characters as written
// (an inline link's angle brackets included, a definition's not), 0 when it
// is empty.
struct MKLinkDestination {
    MKLinkDestination() = default;
    MKLinkDestination(MKCharacter startCharacter, std::u32string_view value, int64_t length, MKCharacter endCharacter)
        : EndCharacter(endCharacter), Length(length), StartCharacter(startCharacter), Value(value) {}
    MKCharacter EndCharacter;
    int64_t Length = 0;
    MKCharacter StartCharacter;
    std::u32string_view Value;
    // The destination's own first character: inside angle brackets (the
    // "<" of an empty "<>"); for an inline link after the "(" and the
    // whitespace that follows it (the ")" of an empty destination).
    MKCharacter FirstCharacter() const { return mFirstCharacter; }
    void SetFirstCharacter(MKCharacter first) { mFirstCharacter = first; }

private:
    MKCharacter mFirstCharacter;
};

// A link's title. Value holds the text between the delimiters with escapes
// and references resolved; Length counts the characters as written (a
// definition's with its two delimiters). ValueBlocks: the text, one block
// per source line.
struct MKLinkTitle {
    MKLinkTitle() = default;
    explicit MKLinkTitle(MKCharacter openingDelimiter) : OpeningDelimiter(openingDelimiter) {}
    MKCharacter ClosingDelimiter;
    int64_t Length = 0;
    MKCharacter OpeningDelimiter;
    std::u32string_view Value;
    std::span<const MKLinkTitleBlock> ValueBlocks;
};

// The characters of a node: a range of the content of its inline container
// (a paragraph or heading), which every node of that container's inlines
// shares; empty for other nodes. Each is an MKCharacter, which knows its
// line and its place there (made on request from the document's pool);
// Values() is the same range as code points (a line ending as a line feed)
// for the scanners.
class MKCharacterArray {
public:
    class Iterator {
    public:
        Iterator(const MKCharacterArray* array, int64_t index) : mArray(array), mIndex(index) {}
        MKCharacter operator*() const { return (*mArray)[mIndex]; }
        Iterator& operator++()
        {
            ++mIndex;
            return *this;
        }
        bool operator==(const Iterator& other) const { return mIndex == other.mIndex; }

    private:
        const MKCharacterArray* mArray;
        int64_t mIndex;
    };

    MKCharacterArray() = default;
    MKCharacterArray(MKDocument* document, MKText range) : mDocument(document), mRange(range) {}
    int64_t Count() const { return mRange.Length; }
    int64_t LastIndex() const { return static_cast<int64_t>(mRange.Length) - 1; }
    bool IsEmpty() const { return mRange.Length == 0; }
    // The character at index i; OutOfBoundsException for an index outside
    // the array.
    MKCharacter operator[](int64_t i) const
    {
        if (i < 0 || i >= static_cast<int64_t>(mRange.Length))
            outOfBounds(i);
        return at(mRange.Offset + static_cast<std::size_t>(i));
    }
    Iterator begin() const { return Iterator(this, 0); }
    Iterator end() const { return Iterator(this, mRange.Length); }
    std::u32string_view Values() const;
    // The document whose pool holds the characters.
    MKDocument* Document() const { return mDocument; }
    MKText Range() const { return mRange; }
    // The characters from index first on, count of them (to the end: -1).
    MKCharacterArray Slice(int64_t first, int64_t count = -1) const;

private:
    [[noreturn]] static void outOfBounds(int64_t i);
    MKCharacter at(std::size_t poolIndex) const;
    MKDocument* mDocument = nullptr;
    MKText mRange;
};


// The link text of a link or image: the characters between its brackets.
// Value and Length leave out the unescaped brackets; they are made on
// request, so that the text of nested images is not copied level by level.
struct MKLinkLabel {
    MKCharacterArray Characters;
    std::u32string Value() const;
    int64_t Length() const { return static_cast<int64_t>(Value().size()); }
};

// A link reference definition. Its destination and title records are the
// ones every link that uses it shares.
class MKLinkReferenceDefinition {
public:
    // Resolves the escapes and character references of the destination's
    // and the title's Value (the records passed in are changed).
    MKLinkReferenceDefinition(int64_t start, MKCharacter linkLabelOpener, MKCharacter linkLabelCloser,
                              std::u32string_view linkLabel, MKCharacter linkLabelStartChar, int64_t linkLabelStart,
                              int64_t linkLabelLength, MKCharacter colon, MKLinkDestination* linkDestination,
                              MKLinkTitle* linkTitle, int64_t endPosition, MKDocument& document);
    MKCharacter Colon;
    int64_t EndPosition = 0;
    MKLinkDestination* LinkDestination = nullptr;
    std::u32string_view LinkLabel;       // normalised: the key in MKDocument::References
    MKCharacter LinkLabelCloser;
    int64_t LinkLabelLength = 0;
    MKCharacter LinkLabelOpener;
    int64_t LinkLabelStart = 0;
    MKCharacter LinkLabelStartChar;
    MKLinkTitle* LinkTitle = nullptr;
    int64_t Start = 0;
    bool HasDestination() const { return LinkDestination && LinkDestination->Length > 0; }
    // An empty title written as "" is a title: its Length counts the two
    // delimiters.
    bool HasTitle() const { return LinkTitle && LinkTitle->Length > 0; }
};


// The children of a node, in document order: a list through the children
// themselves, so that appending, inserting and removing cost O(1). A node's
// Children() is a handle on that list; it changes the node's own links.
class MKChildren {
public:
    class Iterator {
    public:
        explicit Iterator(MKBlock* node) : mNode(node) {}
        MKBlock* operator*() const { return mNode; }
        Iterator& operator++();
        bool operator==(const Iterator&) const = default;

    private:
        MKBlock* mNode;
    };
    explicit MKChildren(MKBlock* owner) : mOwner(owner) {}
    Iterator begin() const { return Iterator(First()); }
    Iterator end() const { return Iterator(nullptr); }
    MKBlock* First() const;
    MKBlock* Last() const;
    bool IsEmpty() const { return First() == nullptr; }
    int64_t Count() const;
    int64_t LastIndex() const { return Count() - 1; }
    MKBlock* At(int64_t index) const;   // nullptr when out of range
    // Appends node, whose Parent the caller has set to the owner of the
    // children (the constructor does so).
    void Append(MKBlock* node) const;
    // Inserts node after existing, one of the children; node's Parent
    // becomes existing's.
    void InsertAfter(MKBlock* existing, MKBlock* node) const;
    void Remove(MKBlock* node) const;   // the node must be a child
    void RemoveAll() const;

private:
    MKBlock* mOwner;
};

// The document's table of what nodes hold beyond their own storage (see
// MKBlock): one value per node and property.
enum class MKExtra : uint8_t {
    Start,
    LineNumber,
    EndPosition,
    EndLineNumber,
    CharactersOffset,
    CharactersLength,
    FirstChild,
    LastChild,
    ParentStart,
    LocalStart,
    PhantomSpaces,
    Contents,
    ContentsLength,
    Delimiter,
    DelimiterLength,
    OpeningDelimiterLineNumber,
    OpeningDelimiterLocalStart,
    ClosingDelimiterLineNumber,
    ClosingDelimiterLocalStart,
    OpeningBacktickLine,
    OpeningBacktickPlace,
    ClosingBacktickLine,
    ClosingBacktickPlace,
    Count
};

// The storage of the nodes that hold children, and of the blocks' places.
struct MKChildLinks {
    uint32_t First = UINT32_MAX;
    uint32_t Last = UINT32_MAX;
};
struct MKBlockPlace {
    int32_t Start = 0;
    int32_t LineNumber = 1;
    int32_t EndLineNumber = 0;
};

// Every node of the tree. A node keeps its tree links, its type and its
// flags in 16 bytes; its other properties are held by its class as far as
// the class uses them (the children of the kinds that have children, the
// places of blocks, the characters of inline containers and text runs), and
// the small inline nodes derive theirs from what they keep (a text run's
// positions from its first character, a line's from its line). What a
// caller sets that its class neither holds nor derives goes to a table of
// the document, so that every property reads back as it was set.
class MKBlock {
    // A plain node, made by MKDocument::New (and the base of the document).
    friend class MKDocument;
    MKBlock(MKBlockTypes type, MKBlock* parent, int64_t start);

public:
    MKBlock(const MKBlock&) = delete;
    MKBlock& operator=(const MKBlock&) = delete;

    // Calls the renderer's visit operation of the node's type with the node
    // as its own class. Throws MKException "Unknown block type." for a
    // type that has none.
    Variant Accept(MKRenderer& renderer);
    // Adds the rest of line from startPos: to Characters in an inline
    // container (leading whitespace left out, a line ending after it), as a
    // text block child otherwise. Throws MKException on a closed node.
    void AddLine(const TextLine& line, int64_t startPos, int64_t phantomSpaces);
    // Whether the node, or its last descendants through lists and list
    // items, ended with a blank line.
    bool EndsWithBlankLine();
    // Closes the node; line is the line at which it closes (none for
    // inline nodes). Runs the Finalise of the node's class, which runs the
    // base steps first.
    void Finalise(const TextLine* line);
    bool IsInlineContainer() const
    {
        return Type == MKBlockTypes::Paragraph || Type == MKBlockTypes::ATXHeading
            || Type == MKBlockTypes::SetextHeading;
    }
    MKBlock* NextSibling() const { return mParentRef != kNoNode ? node(mNextRef) : nullptr; }
    // Takes the link reference definitions at the start of Characters into
    // the document's References and out of Characters.
    void ParseLinkReferenceDefinitions();
    MKBlock* PreviousSibling() const { return mParentRef != kNoNode ? node(mPreviousRef) : nullptr; }
    void RemoveChild(MKBlock* child);

    // The properties.
    MKCharacterArray Characters() const;
    void SetCharacters(const MKCharacterArray& characters);
    MKChildren Children() const { return MKChildren(const_cast<MKBlock*>(this)); }
    // The document of the tree; none for a node made without a parent.
    MKDocument* Document() const;
    int64_t EndPosition() const;
    void SetEndPosition(int64_t value);
    MKBlock* FirstChild() const { return node(firstChildRef()); }
    bool IsFirstChild() const { return mParentRef == kNoNode || Parent()->FirstChild() == this; }
    bool IsLastChild() const { return mParentRef == kNoNode || Parent()->LastChild() == this; }
    MKBlock* LastChild() const { return node(lastChildRef()); }
    int64_t LineNumber() const;
    void SetLineNumber(int64_t value);
    MKBlock* Parent() const { return node(mParentRef); }
    // Sets the parent link only; the parent's Children do not change.
    void SetParent(MKBlock* parent);
    int64_t Start() const;
    void SetStart(int64_t value);
    // Line on which a block ends (0 while it is open).
    int64_t EndLineNumber() const;
    void SetEndLineNumber(int64_t value);

private:
    friend class MKChildren;
    friend class MKDocument;
    friend class MKCharacterArray;
    friend class MKParser;
    friend class MKInlineScanner;
    // The tree links are numbers of nodes in the document's storage (see
    // MKDocument::NodeAt), 4 bytes each.
    static constexpr uint32_t kNoNode = UINT32_MAX;
    static constexpr uint32_t kTheDocument = UINT32_MAX - 1;
    uint32_t mParentRef = kNoNode;
    uint32_t mNextRef = kNoNode;    // siblings, while the node is a child
    uint32_t mPreviousRef = kNoNode;

public:
    // The node's kind and flags.
    MKBlockTypes Type = MKBlockTypes::Block;
    bool IsChildOfListItem : 1 = false;
    bool IsChildOfTightList : 1 = false;
    bool IsLastLineBlank : 1 = false;
    bool IsOpen : 1 = true;

protected:
    // The node classes' constructor: each keeps its start itself.
    MKBlock(MKBlockTypes type, MKBlock* parent);
    // The base steps of Finalise, which every class's own runs first.
    void finaliseNode();
    // The nearest paragraph or heading above the node: the inline container
    // in whose characters an inline node's lie.
    const MKBlock* inlineContainer() const;
    // What a class derives from what it keeps, for the classes that derive
    // nothing: the initial values.
    int64_t derivedLineNumber() const { return 1; }
    // Changes what the class keeps, its derived properties reading as
    // before.
    template <class F> void keepDerived(F change) { change(); }
    // How many whitespace characters (spaces and tabs) of an array of
    // MKCharacter follow one another from start on; 0 when start is past
    // the last index. A line ending ends the count. (The no-break space
    // is no whitespace here, as in CommonMark: a paragraph line keeps it,
    // and it can begin a definition's destination.)
    template <class Array> static int64_t MatchWhitespaceCharactersInArray(const Array& chars, int64_t start)
    {
        int64_t i = std::max<int64_t>(start, 0);
        for (; i < chars.Count(); ++i) {
            const MKCharacter c = chars[i];
            if (c.IsLineEnding() || !VuzerireVar::IsMarkdownWhitespace(c.Value))
                break;
        }
        return std::max<int64_t>(i - start, 0);
    }
    // Moves pos past the next line ending of Characters (to the last index
    // when there is none).
    void AdvanceToNextLineStart(int64_t& pos) const;

    // The document whose storage holds the node (also when it has no
    // Document).
    MKDocument* storage() const;
    // A property that the node's class derives: what the document's table
    // holds for the node, or what the class derives.
    int64_t extra(MKExtra which, int64_t derived) const;
    // Sets such a property: the table holds it only when it differs from
    // what the class derives.
    void setExtra(MKExtra which, int64_t value, int64_t derived);
    // Whether the class's own storage lets it derive its properties (set
    // by whoever makes the node from its parts).
    bool mAnchored : 1 = false;
    bool mHasExtras : 1 = false;     // the document's table holds values of the node

private:
    bool mHasDocument : 1 = false;
    // Made as a plain MKBlock, whatever its type: the class's storage is
    // not there.
    bool mGeneric : 1 = false;

protected:
    // Small values of the classes (a run's or a line's length, a break's
    // kind, an emphasis's delimiter, a line's partly used tab, ...).
    uint16_t mSmall = 0;

private:
    bool generic() const { return mGeneric; }
    // Whether the node is the document itself, the one node that is not in
    // the document's node storage.
    bool isTheDocument() const { return Type == MKBlockTypes::Document && !mGeneric; }
    MKBlock* node(uint32_t ref) const;
    static uint32_t refOf(const MKBlock* node);
    template <class F> decltype(auto) withClass(F&& f);
    template <class F> decltype(auto) withClass(F&& f) const;
    // The links to the children in the class's storage; none for the
    // classes without children, whose links (if ever set) are in the
    // document's table.
    MKChildLinks* childLinks() const;
    // Where the classes keep their children and characters, by type (0:
    // they keep none).
    struct Layout {
        uint16_t Children = 0;
        uint16_t Characters = 0;
    };
    static const std::array<Layout, 22> kLayouts;
    template <class T> static constexpr Layout layoutOf();
    uint32_t firstChildRef() const;
    uint32_t lastChildRef() const;
    void setChildRefs(uint32_t first, uint32_t last);

public:
    // The range of the document's pool that Characters are.
    MKText characterRange() const;
};
#if defined(__GNUC__)
static_assert(sizeof(MKBlock) == 16);   // (its flags packed in one byte across its access sections)
#endif

class MKDocument;

// The root of the tree; it holds the link reference definitions and all
// storage of the tree.
class MKDocument : public MKBlock {
public:
    MKDocument();
    ~MKDocument();
    MKDocument(const MKDocument&) = delete;
    MKDocument& operator=(const MKDocument&) = delete;

    // The link reference definitions by normalised label (case folded,
    // whitespace runs collapsed); the first definition of a label stays.
    class ReferenceTable {
    public:
        explicit ReferenceTable(MKDocument& document) : mDocument(document) {}
        ReferenceTable(const ReferenceTable&) = delete;
        ReferenceTable& operator=(const ReferenceTable&) = delete;
        // The key of a label, under which it is filed and looked up:
        // trimmed, each inner run of whitespace one space
        // (CollapseInternalWhitespace), letter case folded. Labels that
        // differ only in case or in their whitespace share one key.
        static std::u32string Key(std::u32string_view label);

        std::size_t Count() const { return mCount; }
        bool IsEmpty() const { return mCount == 0; }
        bool HasKey(std::u32string_view label) const { return Find(label) != nullptr; }
        bool HasKey(std::string_view utf8Label) const;
        // The definition of a label; throws KeyNotFoundException without one.
        MKLinkReferenceDefinition& Value(std::u32string_view label) const;
        MKLinkReferenceDefinition& Value(std::string_view utf8Label) const;
        // The definition of a label, or null.
        MKLinkReferenceDefinition* Find(std::u32string_view label) const;
        // Files definition under its LinkLabel; false (and nothing filed)
        // when the label has one already.
        bool Add(MKLinkReferenceDefinition* definition);

    private:
        std::size_t slotOf(std::u32string_view label) const;
        MKDocument& mDocument;
        std::vector<MKLinkReferenceDefinition*> mSlots;   // a power of two long; null when empty
        std::size_t mCount = 0;
    };
    ReferenceTable References{*this};

    // A new node of class T in this document's storage, not yet in the tree.
    // (Nodes are made nowhere else: the document is the only node outside
    // its storage.)
    template <class T, class... Args> T* New(Args&&... args)
    {
        static_assert(std::is_trivially_destructible_v<T>);
        static_assert(sizeof(T) >= 16 && alignof(T) <= 8 && sizeof(T) < kSizeClasses * kNodeUnit);
        void* storage = takeNode(sizeClassOf<T>(), alignof(T) > kNodeUnit);
        // The node's constructor finds its document through these (also
        // when it throws, they are cleared after it).
        struct Making {
            Making(MKDocument* home, void* at)
            {
                sHome = home;
                sHomeOf = at;
            }
            ~Making() { sHomeOf = nullptr; }
        } making(this, storage);
        return new (storage) T(std::forward<Args>(args)...);
    }
    // The node of number ref (MKBlock's tree links).
    MKBlock* NodeAt(uint32_t ref) const
    {
        return std::launder(reinterpret_cast<MKBlock*>(mNodeChunks[ref >> kSlotBits]
                                                       + (ref & ((1u << kSlotBits) - 1)) * kNodeUnit));
    }
    // Gives back a node that is referred to by nothing; its storage serves
    // a later New.
    void ReleaseNode(MKBlock* node);
    // Takes root out of the tree and gives back it and all its descendants.
    void ReleaseSubtree(MKBlock* root);
    // A record (MKListData, MKLinkDestination, ...) of this document,
    // kept as long as the document.
    template <class T, class... Args> T* NewRecord(Args&&... args)
    {
        static_assert(std::is_trivially_destructible_v<T>);
        return new (mRecords.Allocate(sizeof(T), alignof(T))) T(std::forward<Args>(args)...);
    }
    template <class T> std::span<T> NewArray(std::size_t count)
    {
        static_assert(std::is_trivially_destructible_v<T> && std::is_trivially_copyable_v<T>);
        if (count == 0)
            return {};
        T* p = static_cast<T*>(mRecords.Allocate(sizeof(T) * count, alignof(T)));
        for (std::size_t i = 0; i < count; ++i)
            new (p + i) T();
        return std::span<T>(p, count);
    }
    // The data of a link or image as the inline scanner finds it. The node
    // made of it copies what it keeps and gives the record back, which the
    // next link's data then takes.
    MKInlineLinkData* NewLinkData(bool isImage, MKLinkTypes linkType);
    void ReleaseLinkData(MKInlineLinkData* data) { mSpareLinkData = data; }
    // A text the converter makes (link destinations, titles, "mailto:"
    // addresses), as a view that stays valid as long as the document.
    std::u32string_view NewText(std::u32string_view text) { return mRecords.Text(text); }

    // The characters of the document, each indexed by a position in its
    // pool: the content of the inline containers (paragraphs and headings)
    // is a range of the pool, each container's lines one after another, a
    // line ending (as a line feed) after each.
    //
    // The pool's first SourceSize() positions are the source text itself,
    // which SplitLines leaves there: each line's characters at the line's
    // Start, a line feed after each. Content that is one stretch of the
    // source (a paragraph whose lines follow one another with nothing left
    // out, each line on its own) is that stretch; other content goes to
    // ValuePool, whose index i is the pool's SourceSize() + i, with the
    // runs of characters that follow one another in one line, from which a
    // character's line and place in it are found.
    static constexpr int32_t kNoPlace = INT32_MIN;
    // A run names its line by a 32-bit number (see lineRef): 12 bytes a run.
    struct CharacterRun {
        uint32_t Line = 0;
        uint32_t Offset = 0;      // the run's first character in ValuePool
        int32_t LocalStart = 0;   // its place in the line; kNoPlace for a run that starts with a line ending
    };
    static_assert(sizeof(CharacterRun) == 12);
    MKBuffer<char32_t> ValuePool;
    MKBuffer<CharacterRun> CharacterRuns;
    std::size_t SourceSize() const { return mSourceSize; }
    // The position after the last one of the pool.
    std::size_t PoolEnd() const { return mSourceSize + ValuePool.size(); }
    std::u32string_view TextOf(MKText t) const
    {
        if (t.Offset < mSourceSize)
            return std::u32string_view(mSource + t.Offset, t.Length);
        return ValuePool.view().substr(t.Offset - mSourceSize, t.Length);
    }
    // The position in the pool of line's character at local position from,
    // when the line is one of the source's; -1 otherwise. The line's line
    // feed follows its characters there.
    int64_t SourcePosition(const TextLine& line, int64_t from) const
    {
        const char32_t* data = line.Characters.data();
        const char32_t* source = mSource;
        if (!source || !std::less_equal<const char32_t*>()(source, data)
            || !std::less<const char32_t*>()(data, source + mSourceSize))
            return -1;
        return static_cast<int64_t>(data - source) + from;
    }
    // The character at position i of the pool.
    MKCharacter CharacterAt(std::size_t i) const;
    // The line of Lines whose characters or line feed hold absolute
    // position i: the last one that starts at or before i; none when no
    // line does. (The lines of a source are in the order of their Start.)
    const TextLine* LineAt(int64_t i) const;
    // Appends characters (a stretch of one line) and, with lineEnding, the
    // line's line ending to content, a range of the pool: where they follow
    // content in the source the range grows over them; otherwise they are
    // copied to the end of the pool, content moved there first unless it
    // ends there.
    void AppendToContent(MKText& content, const MKLineCharacterArray& characters, bool lineEnding);
    // Appends a character to ValuePool.
    void AppendCharacter(const MKCharacter& c);
    // Appends text, the characters of line from index from on.
    void AppendLineText(const TextLine* line, int64_t from, std::u32string_view text);
    // Appends the character at position i of the pool once more.
    void AppendPoolCharacter(std::size_t i);
    // Appends the characters from position from of the pool, count of them,
    // once more.
    void AppendPoolRange(std::size_t from, std::size_t count);

    // The source lines, in order: a line stays where it is (nodes and
    // characters refer to it) as long as the document, its characters kept
    // by the document.
    class LineStore {
    public:
        std::size_t size() const { return mCount; }
        bool empty() const { return mCount == 0; }
        TextLine& operator[](std::size_t i) { return *at(i); }
        const TextLine& operator[](std::size_t i) const { return *at(i); }
        TextLine& back() { return (*this)[mCount - 1]; }
        const TextLine& back() const { return (*this)[mCount - 1]; }
        // The index of a line of the store, or -1 for another line.
        int64_t IndexOf(const TextLine* line) const;

    private:
        friend class MKDocument;
        friend class MKParser;
        // Room for count more lines (in one piece when it is all known).
        void reserve(std::size_t count);
        TextLine* at(std::size_t i) const
        {
            const Chunk* c = &mChunks[0];
            if (mChunks.size() > 1)
                c = &mChunks[chunkOf(i)];
            return &c->Data[i - c->First];
        }
        std::size_t chunkOf(std::size_t i) const;
        explicit LineStore(MKSlabs& slabs) : mSlabs(slabs) {}
        LineStore(const LineStore&) = delete;
        LineStore& operator=(const LineStore&) = delete;
        ~LineStore();
        MKSlabs& mSlabs;
        struct Chunk {
            TextLine* Data = nullptr;   // lines made as they are needed
            std::size_t Size = 0;
            std::size_t First = 0;   // the index of its first line
        };
        std::vector<Chunk> mChunks;
        std::size_t mCount = 0;
        std::size_t mCapacity = 0;
    };
    const LineStore& Lines() const { return mLines; }
    // A new line at the end of Lines.
    TextLine& NewLine();
    // A line of text (UTF-8), split as TextLine::Value does.
    TextLine& NewLine(std::string_view text);
    // A copy of a caller's line.
    TextLine& NewLine(const TextLine& line);
    // Splits a text into lines at its line endings (CR LF, CR, LF), each a
    // new line at the end of Lines, numbered from 1; a text ending in a
    // line ending has an empty last line.
    void SplitLines(std::string_view text);

    // The ">" markers of every block quote (see
    // MKBlockQuote::OpeningDelimiters), as runs of markers at one place on
    // lines that follow one another in the line store: a quote's lines
    // mostly hold their marker where the one before did, so that a run
    // stands for any number of them in 16 bytes. Each quote's runs are
    // chained in line order; a marker's value is read back from its line.
    struct QuoteMarkerRun {
        uint32_t Line = 0;           // the first marker's line, named as a character run names it
        int32_t LocalPosition = 0;
        uint32_t Count = 0;
        uint32_t Next = UINT32_MAX;  // the quote's next run
    };
    MKBuffer<QuoteMarkerRun> QuoteMarkerRuns;

private:
    friend class MKBlock;
    friend class MKParser;
    friend class MKTextBlock;
    friend class MKCodeSpan;
    friend class MKBlockQuote;
    friend class MKInlineText;
    friend class MKInlineScanner;
    friend class MKAbstractEmphasis;
    // Nodes are kept in chunks of 64 KiB that begin at a multiple of their
    // size, in classes of sizes in steps of 4 bytes. A chunk begins with its
    // head: the document and the chunk's index, so that a node finds both
    // from its own address. A node's number is its chunk's index and its
    // place there in 4-byte units.
    static constexpr std::size_t kNodeUnit = 4;
    static constexpr unsigned kSlotBits = 14;
    static constexpr std::size_t kNodeChunk = kNodeUnit << kSlotBits;
    struct ChunkHead {
        MKDocument* Document;
        uint32_t Index;
    };
    static const ChunkHead& headOf(const MKBlock* node)
    {
        return *reinterpret_cast<const ChunkHead*>(reinterpret_cast<std::uintptr_t>(node) & ~(kNodeChunk - 1));
    }
    static uint32_t numberOf(const MKBlock* node)
    {
        const auto at = reinterpret_cast<std::uintptr_t>(node);
        return (headOf(node).Index << kSlotBits) | static_cast<uint32_t>((at & (kNodeChunk - 1)) / kNodeUnit);
    }
    // Room for a node of a size class.
    void* takeNode(std::size_t sizeClass, bool eightAligned)
    {
        if (void* node = mFreeNodes[eightAligned][sizeClass]) {
            std::memcpy(&mFreeNodes[eightAligned][sizeClass], node, sizeof(void*));
            return node;
        }
        const std::size_t bytes = sizeClass * kNodeUnit;
        for (;;) {
            std::byte* at = mNodeNext;
            if (eightAligned)
                at = reinterpret_cast<std::byte*>((reinterpret_cast<std::uintptr_t>(at) + 7) & ~std::uintptr_t(7));
            if (at && static_cast<std::size_t>(mNodeEnd - at) >= bytes) {
                mNodeNext = at + bytes;
                return at;
            }
            newNodeChunk();
        }
    }
    void newNodeChunk();
    template <class T> static constexpr std::size_t sizeClassOf() { return (sizeof(T) + kNodeUnit - 1) / kNodeUnit; }
    // The size class of a node's storage.
    static std::size_t sizeClassOf(const MKBlock* node);
    static constexpr std::size_t kSizeClasses = 256;
    // The document whose New makes the node at sHomeOf.
    static inline thread_local MKDocument* sHome = nullptr;
    static inline thread_local void* sHomeOf = nullptr;
    MKSlabs mSlabs;   // the storage of everything below
    std::vector<std::byte*> mNodeChunks;
    std::byte* mNodeNext = nullptr;    // the free room of the last chunk
    std::byte* mNodeEnd = nullptr;
    // Released nodes per size class (those at a multiple of 8 apart),
    // chained through their first bytes.
    void* mFreeNodes[2][kSizeClasses] = {};

    // What nodes hold beyond their class's storage (see MKBlock), by node
    // number and property.
    static uint64_t extraKey(const MKBlock* node, MKExtra which)
    {
        return (uint64_t(numberOf(node)) << 8) | static_cast<uint64_t>(which);
    }
    const int64_t* findExtra(const MKBlock* node, MKExtra which) const;
    void putExtra(MKBlock* node, MKExtra which, int64_t value);
    void eraseExtra(MKBlock* node, MKExtra which);
    void eraseExtras(MKBlock* node);
    std::unordered_map<uint64_t, int64_t> mExtras;
    MKArena mRecords{mSlabs};
    LineStore mLines{mSlabs};
    MKLineCharacterStore mLineCharacters{mSlabs};
    // The number a run gives its line: the line's index in the line store,
    // or, with kOtherLine set, its index in mOtherLines, which holds the
    // lines from elsewhere (a caller's own).
    static constexpr uint32_t kOtherLine = 0x80000000u;
    uint32_t lineRef(const TextLine* line)
    {
        if (line == mRefLine && line)
            return mRef;
        return findLineRef(line);
    }
    uint32_t findLineRef(const TextLine* line);
    const TextLine* lineOf(uint32_t ref) const
    {
        if (ref & kOtherLine)
            return mOtherLines[ref & ~kOtherLine];
        return &mLines[ref];
    }
    // The run that holds index i of the pool. The scanners read mostly
    // forwards: the run found last, or the one after it, is tried before a
    // search.
    std::size_t runAt(std::size_t i) const
    {
        const std::size_t k = mRunHint;
        const std::size_t n = CharacterRuns.size();
        if (k < n && CharacterRuns[k].Offset <= i && (k + 1 == n || CharacterRuns[k + 1].Offset > i))
            return k;
        return findRun(i);
    }
    std::size_t findRun(std::size_t i) const;
    // The index of the last line of Lines that starts at or before
    // absolute position i (0 when none does); mLineHint is then that line.
    std::size_t findLineIndex(int64_t i) const;
    // The same for a position of the source, whose lines follow one another
    // without gaps: mostly the line found last holds i (its characters or
    // its line feed).
    std::size_t sourceLineIndexAt(int64_t i) const
    {
        if (mLineHint < mLines.size()) {
            const TextLine& line = mLines[mLineHint];
            if (line.Start <= i && i <= line.Finish())
                return mLineHint;
        }
        return findLineIndex(i);
    }
    void appendRun(uint32_t line, std::size_t at, bool ending, int32_t localStart);
    std::vector<const TextLine*> mOtherLines;
    const TextLine* mRefLine = nullptr;   // the line last given a number, and its number
    uint32_t mRef = 0;
    mutable std::size_t mRunHint = 0;   // the run CharacterAt found last
    MKInlineLinkData* mSpareLinkData = nullptr;
    char32_t* mSource = nullptr;   // see SourceSize
    std::size_t mSourceSize = 0;
    mutable std::size_t mLineHint = 0;   // the line findLineIndex found last

    // The lines are those SplitLines made, or a copy of lines in the order
    // of their places, each ending before the next begins: a place's line
    // is then the one LineAt finds (whoever takes a line to fill it clears
    // this).
    bool mLinesInOrder = false;
    // Whether lines in order of their places hold lines[from] on: sets
    // mLinesInOrder when it is so for all of them.
    void checkLinesInOrder();

    // The document's own places and links.
    MKChildLinks mChildren;
    MKBlockPlace mPlace;
    MKText mCharacters;
    int32_t mEndPosition = -1;
};


inline MKBlock* MKBlock::node(uint32_t ref) const
{
    if (ref == kNoNode)
        return nullptr;
    if (ref == kTheDocument)
        return storage();
    return storage()->NodeAt(ref);
}

inline uint32_t MKBlock::refOf(const MKBlock* node)
{
    if (!node)
        return kNoNode;
    if (node->isTheDocument() && node != MKDocument::sHomeOf)
        return kTheDocument;
    return MKDocument::numberOf(node);
}

inline MKDocument* MKBlock::storage() const
{
    if (this == MKDocument::sHomeOf)
        return MKDocument::sHome;   // a node being made
    if (isTheDocument())
        return static_cast<MKDocument*>(const_cast<MKBlock*>(this));
    return MKDocument::headOf(this).Document;
}

inline MKDocument* MKBlock::Document() const
{
    return mHasDocument ? storage() : nullptr;
}

inline MKBlock::MKBlock(MKBlockTypes type, MKBlock* parent) : mParentRef(refOf(parent)), Type(type)
{
    // A document is its own; every other node takes its parent's.
    if (type == MKBlockTypes::Document && this == storage())
        mHasDocument = true;
    else if (parent && parent->mHasDocument)
        mHasDocument = true;
    IsOpen = type != MKBlockTypes::TextBlock;
}

// ---------------------------------------------------------------------------
// Block nodes. Each holds its children and its place; the inline
// containers their characters too.

class MKBlockQuote : public MKBlock {
    // Made by MKDocument::New.
    friend class MKDocument;
    MKBlockQuote(MKBlock* parent, int64_t start);

public:
    int32_t AbsoluteOpenerStart = 0;
    int32_t LocalOpenerStart = 0;
    // The ">" of every line on which the quote's marker was matched, in
    // line order (a lazy line has none).
    std::vector<MKCharacter> OpeningDelimiters() const;
    void AddOpeningDelimiter(MKCharacter marker);

private:
    friend class MKBlock;
    MKChildLinks mChildren;
    MKBlockPlace mPlace;
    uint32_t mFirstMarker = UINT32_MAX;   // in MKDocument::QuoteMarkerRuns
    uint32_t mLastMarker = UINT32_MAX;
};

class MKParagraphBlock : public MKBlock {
    // Made by MKDocument::New.
    friend class MKDocument;
    MKParagraphBlock(MKBlock* parent, int64_t start);

public:
    // Strips the link reference definitions at its start, then its final
    // line ending and trailing spaces; a paragraph left with nothing but
    // whitespace leaves its parent.
    void Finalise(const TextLine* line);

private:
    friend class MKBlock;
    MKChildLinks mChildren;
    MKBlockPlace mPlace;
    MKText mCharacters;
};

class MKSetextHeadingBlock : public MKBlock {
    // Made by MKDocument::New.
    friend class MKDocument;
    MKSetextHeadingBlock(MKBlock* parent, int64_t start);

public:
    // Strips the link reference definitions at its start; a heading left
    // with a line ending only is left with nothing.
    void Finalise(const TextLine* line);
    int32_t Level = 0;
    int32_t UnderlineLength = 0;         // from the cursor on the underline line to its end
    int32_t UnderlineLineNumber = 1;
    int32_t UnderlineLocalStart = 0;     // the first "=" or "-"
    int32_t UnderlineStart = 0;          // the cursor on the underline line, before its indentation

private:
    friend class MKBlock;
    MKChildLinks mChildren;
    MKBlockPlace mPlace;
    MKText mCharacters;
};

class MKATXHeadingBlock : public MKBlock {
    // Made by MKDocument::New.
    friend class MKDocument;
    MKATXHeadingBlock(MKBlock* parent, int64_t start);

public:
    // Takes the heading's text out of its line.
    void Finalise(const TextLine* line);
    int32_t ClosingSequenceAbsoluteStart = -1;
    int32_t ClosingSequenceCount = 0;
    int32_t ClosingSequenceLocalStart = -1;
    int32_t Level = 0;
    int32_t OpeningSequenceAbsoluteStart = 0;
    int32_t OpeningSequenceLength = 0;   // the "#" run and the whitespace after it
    int32_t OpeningSequenceLocalStart = 0;
    bool HasClosingSequence() const { return ClosingSequenceCount > 0; }

private:
    friend class MKBlock;
    MKChildLinks mChildren;
    MKBlockPlace mPlace;
    MKText mCharacters;
};

class MKThematicBreak : public MKBlock {
    // Made by MKDocument::New.
    friend class MKDocument;
    MKThematicBreak(MKBlock* parent, int64_t start);

public:
    int32_t Length = 0;                  // from the first marker to the end of the line
    int32_t LocalStart = 0;              // the first marker

private:
    friend class MKBlock;
    MKBlockPlace mPlace;
};

class MKAbstractList : public MKBlock {
public:
    MKListData* ListData = nullptr;      // a list and its first item share one

protected:
    MKAbstractList(MKBlockTypes type, MKBlock* parent, int64_t start);
    // EndsWithBlankLine went down through the node (kept in the small
    // value).
    friend class MKBlock;
    bool lastLineChecked() const { return (mSmall & 2) != 0; }
    void setLastLineChecked() { mSmall |= 2; }

private:
    friend class MKBlock;
    MKChildLinks mChildren;
    MKBlockPlace mPlace;
};

class MKListBlock : public MKAbstractList {
    // Made by MKDocument::New.
    friend class MKDocument;
    MKListBlock(MKBlock* parent, int64_t start) : MKAbstractList(MKBlockTypes::List, parent, start) {}

public:
    // Settles whether the list is tight.
    void Finalise(const TextLine* line);
};

class MKListItemBlock : public MKAbstractList {
    // Made by MKDocument::New.
    friend class MKDocument;
    MKListItemBlock(MKBlock* parent, int64_t start) : MKAbstractList(MKBlockTypes::ListItem, parent, start) {}

public:

private:
    friend class MKParagraphBlock;
    friend class MKListBlock;
    // Two paragraphs of link reference definitions only followed one
    // another in the item: the blank line between them makes the list
    // loose. (Kept in the node's small value.)
    bool looseByDefinitions() const { return (mSmall & 1) != 0; }
    void setLooseByDefinitions() { mSmall |= 1; }
};

class MKFencedCodeBlock : public MKBlock {
    // Made by MKDocument::New.
    friend class MKDocument;
    MKFencedCodeBlock(MKBlock* parent, int64_t start);

public:
    // Takes the rest of the opening line (its first child) as the info
    // string.
    void Finalise(const TextLine* line);
    int32_t ClosingFenceLineNumber = -1;
    int32_t ClosingFenceLocalStart = 0;
    int32_t ClosingFenceStart = 0;
    char32_t FenceChar = 0;              // a backtick or "~"
    int32_t FenceLength = 0;
    int32_t FenceOffset = 0;             // the fence's indentation
    bool HasInfoString() const { return InfoStringLength > 0; }
    std::u32string_view InfoString;      // everything after the fence, as written
    int32_t InfoStringLength = 0;
    int32_t InfoStringLocalStart = -1;
    int32_t InfoStringStart = -1;
    int32_t OpeningFenceLocalStart = 0;
    bool ShouldClose = false;

private:
    friend class MKBlock;
    MKChildLinks mChildren;
    MKBlockPlace mPlace;
};

class MKIndentedCodeBlock : public MKBlock {
    // Made by MKDocument::New.
    friend class MKDocument;
    MKIndentedCodeBlock(MKBlock* parent, int64_t start);

public:
    // Drops blank lines at its end.
    void Finalise(const TextLine* line);

private:
    friend class MKBlock;
    MKChildLinks mChildren;
    MKBlockPlace mPlace;
};

class MKHTMLBlock : public MKBlock {
    // Made by MKDocument::New.
    friend class MKDocument;
    MKHTMLBlock(MKBlock* parent, int64_t start);

public:
    MKHTMLBlockTypes HTMLBlockType = MKHTMLBlockTypes::None;
    bool IsType6Or7() const
    {
        return HTMLBlockType == MKHTMLBlockTypes::BlockTag || HTMLBlockType == MKHTMLBlockTypes::CompleteTag;
    }

private:
    friend class MKBlock;
    MKChildLinks mChildren;
    MKBlockPlace mPlace;
};

// One line of text, or the part of one that belongs to its parent: the
// children of code and HTML blocks, code spans and inline HTML. It keeps
// its line, where its text begins there and how long it is: its Contents
// are read from the line, its Start and LineNumber from the line's. (28
// bytes.)
class MKTextBlock : public MKBlock {
    // Made by MKDocument::New.
    friend class MKDocument;
    MKTextBlock(MKBlock* parent, int64_t start, int64_t localStart, std::u32string_view contents,
                int64_t phantomSpaces, const TextLine& line);

public:
    // The text, without a line ending.
    std::u32string_view Contents() const;
    bool IsBlank() const { return length() == 0; }
    const TextLine* Line() const;
    int32_t LocalStart = -1;
    // Columns of a partly used tab before the text.
    int64_t PhantomSpaces() const
    {
        const int64_t spaces = mSmall & kPhantomMask;
        return spaces != kPhantomMask ? spaces : extra(MKExtra::PhantomSpaces, 0);
    }

private:
    friend class MKBlock;
    int64_t derivedLineNumber() const;
    // The small value holds the partly used tab's columns (3 bits) and the
    // length of the text (13 bits); the largest values of each stand for
    // a value in the document's table.
    static constexpr uint16_t kPhantomMask = 7;
    static constexpr uint16_t kLongLine = 0x1FFF;
    std::size_t length() const
    {
        const std::size_t n = mSmall >> 3;
        return n != kLongLine ? n : static_cast<std::size_t>(extra(MKExtra::ContentsLength, 0));
    }
    uint32_t mLine = 0;                  // the document's number of the line
};

// ---------------------------------------------------------------------------
// Inline nodes.

// A text run keeps where its characters begin in the pool, and their count in
// its small value (20 bytes): its other properties come from its first
// character and from the inline container above it, in whose characters it
// lies.
class MKInlineText : public MKBlock {
    // Made by MKDocument::New.
    friend class MKDocument;
    explicit MKInlineText(MKBlock* parent) : MKBlock(MKBlockTypes::InlineText, parent) {}

public:
    // Takes its characters, ParentStart through EndPosition minus the
    // parent's Start, out of the parent's.
    void Finalise(const TextLine* line);
    // The first character's place in its line.
    int64_t LocalStart() const;
    void SetLocalStart(int64_t value);
    // The first character's index in the container's Characters.
    int64_t ParentStart() const;
    void SetParentStart(int64_t value);

private:
    friend class MKBlock;
    friend class MKInlineScanner;
    // A run of the inline pass: the container's characters first through
    // last, finalised.
    void takeRange(const MKBlock& container, int64_t first, int64_t last);
    // New characters (SetCharacters).
    void setRange(MKText range);
    // The characters it holds, whether it is open or not.
    MKText range() const { return MKText(mOffset, length()); }
    std::size_t length() const { return mSmall != kLongRun ? mSmall : static_cast<std::size_t>(extra(MKExtra::CharactersLength, 0)); }
    void setLength(std::size_t length);
    // Its characters end n sooner; its EndPosition stays unless it is
    // left with none (then it leaves the tree).
    void trim(std::size_t n);
    MKCharacter first() const;
    int64_t derivedParentStart() const;
    int64_t derivedEndPosition() const;
    int64_t derivedLineNumber() const;
    template <class F> void keepDerived(F change);
    static constexpr uint16_t kLongRun = 0xFFFF;   // the length is in the document's table
    uint32_t mOffset = 0;
};

// A soft or hard line break keeps its Start (20 bytes); its LineNumber is
// that of the line at its Start.
class MKSoftBreak : public MKBlock {
    // Made by MKDocument::New.
    friend class MKDocument;
    MKSoftBreak(MKBlock* parent, int64_t start);

public:
    // A hard line break: two or more spaces or a backslash ended its line.
    bool IsHardBreak() const { return mSmall != 0; }
    void SetHardBreak(bool hard) { mSmall = hard ? 1 : 0; }

private:
    friend class MKBlock;
    friend class MKInlineScanner;
    int64_t derivedLineNumber() const;
    template <class F> void keepDerived(F change);
    int32_t mStart = 0;
};

// Emphasis keeps its Start and the absolute places of its delimiters; the
// delimiter and its length are kept small, the lines and local places are
// those of the places.
class MKAbstractEmphasis : public MKBlock {
public:
    int32_t ClosingDelimiterAbsoluteStart = 0;
    int64_t ClosingDelimiterLineNumber() const;
    void SetClosingDelimiterLineNumber(int64_t value);
    int64_t ClosingDelimiterLocalStart() const;
    void SetClosingDelimiterLocalStart(int64_t value);
    char32_t Delimiter() const;          // "*" or "_"
    void SetDelimiter(char32_t value);
    int64_t DelimiterLength() const;
    void SetDelimiterLength(int64_t value);
    int32_t OpeningDelimiterAbsoluteStart = 0;
    int64_t OpeningDelimiterLineNumber() const;
    void SetOpeningDelimiterLineNumber(int64_t value);
    int64_t OpeningDelimiterLocalStart() const;
    void SetOpeningDelimiterLocalStart(int64_t value);

protected:
    MKAbstractEmphasis(MKBlockTypes type, MKBlock* parent, int64_t start);

private:
    friend class MKBlock;
    friend class MKInlineScanner;
    // The inline pass fills all at once: the lines and local places are
    // then those of the absolute places.
    void setDelimiters(char32_t delimiter, int64_t length, const MKCharacter& opening, const MKCharacter& closing,
                       int64_t closingShift);
    // The line of an absolute place and the place in it.
    int64_t lineNumberAt(int64_t at) const;
    int64_t localAt(int64_t at) const;
    int64_t derivedLineNumber() const;
    template <class F> void keepDerived(F change);
    MKChildLinks mChildren;
    int32_t mStart = 0;
};

class MKEmphasis : public MKAbstractEmphasis {
    // Made by MKDocument::New.
    friend class MKDocument;
    MKEmphasis(MKBlock* parent, int64_t start) : MKAbstractEmphasis(MKBlockTypes::Emphasis, parent, start) {}

public:
};

class MKStrongEmphasis : public MKAbstractEmphasis {
    // Made by MKDocument::New.
    friend class MKDocument;
    MKStrongEmphasis(MKBlock* parent, int64_t start) : MKAbstractEmphasis(MKBlockTypes::StrongEmphasis, parent, start) {}

public:
};

class MKCodeSpan : public MKBlock {
    // Made by MKDocument::New.
    friend class MKDocument;
    MKCodeSpan(MKBlock* parent, int64_t start, int64_t localStart, int64_t lineNumber, int64_t backtickStringLength,
               int64_t parentClosingBacktickStringStart, MKCharacter openingBacktickChar,
               MKCharacter firstClosingBacktickChar);

public:
    // Builds its children: a text block for each line of its content and a
    // soft break for each line ending between them.
    void Finalise(const TextLine* line);
    int32_t BacktickStringLength = 0;
    // The first backtick of the closing string: the inline container's
    // character at ParentClosingBacktickStringStart.
    MKCharacter FirstClosingBacktickChar() const;
    int32_t LocalStart = 0;              // the opening backticks' index in the parent's Characters
    // The first backtick of the opening string: the inline container's
    // character at LocalStart.
    MKCharacter OpeningBacktickChar() const;
    int32_t ParentClosingBacktickStringStart = 0;

private:
    friend class MKBlock;
    friend class MKInlineScanner;
    MKCharacter characterAt(int64_t index) const;
    MKCharacter readCharacter(MKExtra lineKey, MKExtra placeKey, int64_t index) const;
    void setCharacter(MKExtra lineKey, MKExtra placeKey, const MKCharacter& c, int64_t index);
    int64_t derivedLineNumber() const;
    MKChildLinks mChildren;
    int32_t mStart = 0;
    int32_t mEndPosition = -1;
};

struct MKInlineLinkData;

// What links and images have besides the node.
struct MKLinkParts {
    MKCharacter CloserCharacter;          // the "]" that closes the link text
    MKLinkDestination* Destination = nullptr;
    MKCharacter FullReferenceDestinationCloser;
    MKCharacter FullReferenceDestinationOpener;
    int32_t FullReferenceLabelLength = 0;
    bool HasDestination() const { return Destination && Destination->Length > 0; }
    bool HasTitle() const { return Title && Title->Length > 0; }
    MKLinkLabel Label;
    MKLinkTypes LinkType = MKLinkTypes::CollapsedReference;
    int32_t LocalStart = 0;
    MKCharacter OpenerCharacter;          // "[" of a link, "!" of an image
    MKLinkTitle* Title = nullptr;

protected:
    void takeParts(const MKInlineLinkData& data, MKText& characters);
};

// A link or an image: the two differ only in their type.
template <MKBlockTypes Kind>
class MKLinkNode : public MKBlock, public MKLinkParts {
    friend class MKDocument;
    friend class MKBlock;

protected:
    MKLinkNode(MKBlock* parent, int64_t start, const MKInlineLinkData& data);

private:
    MKChildLinks mChildren;
    MKBlockPlace mPlace;
    MKText mCharacters;
};

class MKInlineLink : public MKLinkNode<MKBlockTypes::InlineLink> {
    // Made by MKDocument::New.
    friend class MKDocument;
    MKInlineLink(MKBlock* parent, int64_t start, const MKInlineLinkData& data) : MKLinkNode(parent, start, data) {}
};

class MKInlineImage : public MKLinkNode<MKBlockTypes::InlineImage> {
    // Made by MKDocument::New.
    friend class MKDocument;
    MKInlineImage(MKBlock* parent, int64_t start, const MKInlineLinkData& data) : MKLinkNode(parent, start, data) {}
};

// Raw HTML or an autolink.
class MKInlineHTML : public MKBlock {
    // Made by MKDocument::New.
    friend class MKDocument;
    MKInlineHTML(MKBlock* parent, int64_t start, int64_t parentLocalStart, int64_t localStart, MKCharacter endCharacter,
                 int64_t localRightAnglePos);

public:
    // Builds a text block child for each source line of its text.
    void Finalise(const TextLine* line);
    std::u32string_view Destination;     // an autolink's target
    MKCharacter EndCharacter;             // the ">" that ends it
    bool IsAutoLink = false;
    std::u32string_view Label;           // an autolink's text
    int32_t LocalRightAnglePos = 0;      // the ">"'s index in the parent's Characters
    int32_t LocalStart = 0;              // the "<"'s place in its line
    int32_t ParentLocalStart = 0;        // the "<"'s index in the parent's Characters
    std::u32string_view Title;

private:
    friend class MKBlock;
    MKChildLinks mChildren;
    MKBlockPlace mPlace;
    int32_t mEndPosition = -1;
};

// Calls f with the node as its own class (a plain MKBlock for a node made
// as one).
template <class F> decltype(auto) MKBlock::withClass(F&& f)
{
    if (!generic()) {
        switch (Type) {
        case MKBlockTypes::ATXHeading: return f(static_cast<MKATXHeadingBlock&>(*this));
        case MKBlockTypes::BlockQuote: return f(static_cast<MKBlockQuote&>(*this));
        case MKBlockTypes::CodeSpan: return f(static_cast<MKCodeSpan&>(*this));
        case MKBlockTypes::Document: return f(static_cast<MKDocument&>(*this));
        case MKBlockTypes::Emphasis: return f(static_cast<MKEmphasis&>(*this));
        case MKBlockTypes::FencedCode: return f(static_cast<MKFencedCodeBlock&>(*this));
        case MKBlockTypes::HTMLBlock: return f(static_cast<MKHTMLBlock&>(*this));
        case MKBlockTypes::IndentedCode: return f(static_cast<MKIndentedCodeBlock&>(*this));
        case MKBlockTypes::InlineHTML: return f(static_cast<MKInlineHTML&>(*this));
        case MKBlockTypes::InlineImage: return f(static_cast<MKInlineImage&>(*this));
        case MKBlockTypes::InlineLink: return f(static_cast<MKInlineLink&>(*this));
        case MKBlockTypes::InlineText: return f(static_cast<MKInlineText&>(*this));
        case MKBlockTypes::List: return f(static_cast<MKListBlock&>(*this));
        case MKBlockTypes::ListItem: return f(static_cast<MKListItemBlock&>(*this));
        case MKBlockTypes::Paragraph: return f(static_cast<MKParagraphBlock&>(*this));
        case MKBlockTypes::SetextHeading: return f(static_cast<MKSetextHeadingBlock&>(*this));
        case MKBlockTypes::SoftBreak: return f(static_cast<MKSoftBreak&>(*this));
        case MKBlockTypes::StrongEmphasis: return f(static_cast<MKStrongEmphasis&>(*this));
        case MKBlockTypes::TextBlock: return f(static_cast<MKTextBlock&>(*this));
        case MKBlockTypes::ThematicBreak: return f(static_cast<MKThematicBreak&>(*this));
        default: break;
        }
    }
    return f(*this);
}

template <class F> decltype(auto) MKBlock::withClass(F&& f) const
{
    return const_cast<MKBlock*>(this)->withClass(std::forward<F>(f));
}

inline MKChildLinks* MKBlock::childLinks() const
{
    const auto type = static_cast<std::size_t>(Type);
    if (type >= std::size(kLayouts) || generic() || kLayouts[type].Children == 0)
        return nullptr;
    return std::launder(reinterpret_cast<MKChildLinks*>(reinterpret_cast<std::byte*>(const_cast<MKBlock*>(this))
                                                        + kLayouts[type].Children));
}

inline uint32_t MKBlock::firstChildRef() const
{
    if (const MKChildLinks* links = childLinks())
        return links->First;
    return mHasExtras ? static_cast<uint32_t>(extra(MKExtra::FirstChild, kNoNode)) : kNoNode;
}

inline uint32_t MKBlock::lastChildRef() const
{
    if (const MKChildLinks* links = childLinks())
        return links->Last;
    return mHasExtras ? static_cast<uint32_t>(extra(MKExtra::LastChild, kNoNode)) : kNoNode;
}

namespace VuzerireVar {
// Display name of a node type ("Paragraph", "Blockquote", ...).
std::string ToString(MKBlockTypes type);
// A node's or container's characters joined, a line ending as a line feed
// (the forms on MKCharacter spans in MKText.h): the document keeps them
// joined so, and the String is a view of its text, valid while it lives.
std::u32string_view ToString(const MKCharacterArray& chars);
// Those from start on, length of them (-1: to the end), as the span form
// counts them.
std::u32string_view ToString(const MKCharacterArray& chars, int64_t start, int64_t length);
// IsEscaped on a node's characters: an odd run of backslashes right before
// pos (the character at pos plays no part; a line ending ends the run).
// False for pos < 1; pos may be the count; beyond it, OutOfBoundsException.
bool IsEscaped(const MKCharacterArray& chars, int64_t pos);
}
