// The node tree of the Markdown converter. Every node, block or inline, is an
// MKBlock or an object of a class derived from it, and carries the type code
// (MKBlockTypes) of its class. Nodes live in an arena owned by their
// MKDocument, which is the root of the tree; a node's children are a list of
// its own (MKBlock::Children), its parent and document plain non-owning links.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "markdown/MKException.h"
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
    MKArena() = default;
    MKArena(const MKArena&) = delete;
    MKArena& operator=(const MKArena&) = delete;
    void* Allocate(std::size_t size, std::size_t alignment)
    {
        const std::size_t at = (mUsed + alignment - 1) & ~(alignment - 1);
        if (mIndex < mChunks.size() && at + size <= mChunks[mIndex].Size) {
            mUsed = at + size;
            return mChunks[mIndex].Data.get() + at;
        }
        return allocateSlow(size, alignment);
    }
    // A copy of text that stays where it is as long as the arena.
    std::u32string_view Text(std::u32string_view text);

private:
    void* allocateSlow(std::size_t size, std::size_t alignment);
    static constexpr std::size_t kChunk = 64 * 1024;
    struct Chunk {
        std::unique_ptr<std::byte[]> Data;
        std::size_t Size = 0;
    };
    std::vector<Chunk> mChunks;
    std::size_t mIndex = 0;   // the chunk being filled
    std::size_t mUsed = 0;
};

// The characters of the lines a document copies or is given (those
// SplitLines makes are in its source), in chunks that never move; a long
// line has a chunk of its own.
class MKLineCharacterStore {
public:
    MKLineCharacterStore() = default;
    MKLineCharacterStore(const MKLineCharacterStore&) = delete;
    MKLineCharacterStore& operator=(const MKLineCharacterStore&) = delete;
    // Room for count characters; Keep then says how many of them stay.
    char32_t* Take(std::size_t count)
    {
        if (count > kLongLine)
            return takeLong(count);
        if (mIndex >= mChunks.size() || mUsed + count > kChunk)
            nextChunk();
        char32_t* p = mChunks[mIndex].get() + mUsed;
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
    std::vector<std::unique_ptr<char32_t[]>> mChunks;
    std::size_t mIndex = 0;   // the chunk being filled
    std::size_t mUsed = 0;
    std::size_t mTaken = 0;
    std::vector<std::unique_ptr<char32_t[]>> mLongLines;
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
    friend class MKBlock;
    friend class MKBlockCharacters;
    friend class MKDocument;
    [[noreturn]] static void outOfBounds(int64_t i);
    MKCharacter at(std::size_t poolIndex) const;
    MKDocument* mDocument = nullptr;
    MKText mRange;
};

// The Characters of a node: an array of its document's characters. The
// node's document stays when another array is assigned (every array of a
// tree is one of its document's), so that it serves as the node's link to
// its document as well.
class MKBlockCharacters : public MKCharacterArray {
public:
    MKBlockCharacters() = default;
    MKBlockCharacters(const MKBlockCharacters&) = delete;
    MKBlockCharacters& operator=(const MKBlockCharacters& other)
    {
        mRange = other.mRange;
        return *this;
    }
    MKBlockCharacters& operator=(const MKCharacterArray& other)
    {
        mRange = other.Range();
        return *this;
    }

private:
    friend class MKBlock;
    friend class MKDocument;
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
// themselves, so that appending, inserting and removing cost O(1).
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
    Iterator begin() const { return Iterator(mFirst); }
    Iterator end() const { return Iterator(nullptr); }
    MKBlock* First() const { return mFirst; }
    MKBlock* Last() const { return mLast; }
    bool IsEmpty() const { return mFirst == nullptr; }
    int64_t Count() const;
    int64_t LastIndex() const { return Count() - 1; }
    MKBlock* At(int64_t index) const;   // nullptr when out of range
    // Appends node, whose Parent the caller has set to the owner of the
    // children (the constructor does so).
    void Append(MKBlock* node);
    // Inserts node after existing, one of the children; node's Parent
    // becomes existing's.
    void InsertAfter(MKBlock* existing, MKBlock* node);
    void Remove(MKBlock* node);         // the node must be a child
    void RemoveAll();

private:
    friend class MKBlock;
    friend class MKDocument;
    MKBlock* mFirst = nullptr;
    MKBlock* mLast = nullptr;
};

class MKBlock {
public:
    MKBlock(MKBlockTypes type, MKBlock* parent, int64_t start);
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
    // inline nodes).
    virtual void Finalise(const TextLine* line);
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

    // (The fields are ordered so that a node has no padding; positions and
    // line numbers take 32 bits, as the converter takes at most 1 GiB of
    // text.)
    MKBlockCharacters Characters;
    MKChildren Children;
    // The document of the tree (the node's own Characters know it).
    MKDocument* Document() const { return Characters.mDocument; }
    int32_t EndPosition = -1;
    MKBlock* FirstChild() const { return Children.First(); }
    bool IsFirstChild() const { return mParentRef == kNoNode || Parent()->Children.First() == this; }
    bool IsLastChild() const { return mParentRef == kNoNode || Parent()->Children.Last() == this; }
    MKBlock* LastChild() const { return Children.Last(); }
    int32_t LineNumber = 1;
    MKBlock* Parent() const { return node(mParentRef); }
    // Sets the parent link only; the parent's Children do not change.
    void SetParent(MKBlock* parent);
    int32_t Start = 0;

    // Line on which a block ends (0 while it is open).
    int32_t EndLineNumber = 0;

protected:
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
    // The range of the pool that Characters are, for the node classes that
    // add to them.
    MKText& CharacterRange() { return Characters.mRange; }

private:
    friend class MKChildren;
    friend class MKDocument;
    friend class MKCharacterArray;
    friend class MKParser;
    // The tree links are numbers of nodes in the document's storage (see
    // MKDocument::NodeAt), 4 bytes each.
    static constexpr uint32_t kNoNode = UINT32_MAX;
    static constexpr uint32_t kTheDocument = UINT32_MAX - 1;
    MKBlock* node(uint32_t ref) const;
    static uint32_t refOf(const MKBlock* node) { return node ? node->mSelf : kNoNode; }
    uint32_t mSelf = kNoNode;       // the node's own number
    uint32_t mParentRef = kNoNode;
    uint32_t mNextRef = kNoNode;    // siblings, while the node is a child
    uint32_t mPreviousRef = kNoNode;
    friend class MKInlineScanner;

public:
    MKBlockTypes Type = MKBlockTypes::Block;
    bool IsChildOfListItem = false;
    bool IsChildOfTightList = false;
    bool IsLastLineBlank = false;
    bool IsOpen = true;

private:
    uint8_t mSizeClass = 0;         // for the document's node storage
    bool mLastLineChecked = false;  // EndsWithBlankLine looked at the node
};

class MKDocument;

// The root of the tree; it holds the link reference definitions and all
// storage of the tree.
class MKDocument : public MKBlock {
public:
    MKDocument();
    ~MKDocument();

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
    template <class T, class... Args> T* New(Args&&... args)
    {
        static_assert(std::is_trivially_destructible_v<T>);
        static_assert(sizeof(T) >= 16 && alignof(T) <= kNodeAlignment);
        const std::size_t sizeClass = sizeClassOf(sizeof(T));
        uint32_t ref = 0;
        void* storage = takeNode(sizeClass, ref);
        T* node = new (storage) T(std::forward<Args>(args)...);
        node->mSizeClass = static_cast<uint8_t>(sizeClass);
        node->mSelf = ref;
        return node;
    }
    // The node of number ref (MKBlock's tree links).
    MKBlock* NodeAt(uint32_t ref) const
    {
        return std::launder(reinterpret_cast<MKBlock*>(mNodeChunks[ref >> kSlotBits].get()
                                                       + (ref & ((1u << kSlotBits) - 1)) * kNodeAlignment));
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
            return std::u32string_view(mSource.get() + t.Offset, t.Length);
        return ValuePool.view().substr(t.Offset - mSourceSize, t.Length);
    }
    // The position in the pool of line's character at local position from,
    // when the line is one of the source's; -1 otherwise. The line's line
    // feed follows its characters there.
    int64_t SourcePosition(const TextLine& line, int64_t from) const
    {
        const char32_t* data = line.Characters.data();
        const char32_t* source = mSource.get();
        if (!source || !std::less_equal<const char32_t*>()(source, data)
            || !std::less<const char32_t*>()(data, source + mSourceSize))
            return -1;
        return static_cast<int64_t>(data - source) + from;
    }
    // The character at position i of the pool.
    MKCharacter CharacterAt(std::size_t i) const;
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
        struct Chunk {
            std::unique_ptr<TextLine[]> Data;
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

    // The ">" markers of every block quote, each quote's chained in line
    // order (see MKBlockQuote::OpeningDelimiters): 12 bytes a marker, its
    // line named as a run names it, its value read back from the line.
    struct QuoteMarker {
        uint32_t Line = 0;
        int32_t LocalPosition = 0;
        uint32_t Next = UINT32_MAX;
    };
    MKBuffer<QuoteMarker> QuoteMarkers;
    // Files marker, a character of a line, at the end of QuoteMarkers.
    void AddQuoteMarker(const MKCharacter& marker);
    // The character of the marker at index i of QuoteMarkers.
    MKCharacter QuoteMarkerCharacter(std::size_t i) const;

private:
    friend class MKParser;
    // Nodes are kept in chunks of 64 KiB, in classes of sizes in steps of
    // 8 bytes; a node's number is its chunk's index and its place there.
    static constexpr std::size_t kNodeAlignment = 8;
    static constexpr unsigned kSlotBits = 13;
    static constexpr std::size_t kNodeChunk = kNodeAlignment << kSlotBits;
    static std::size_t sizeClassOf(std::size_t size) { return (size + kNodeAlignment - 1) / kNodeAlignment; }
    void* takeNode(std::size_t sizeClass, uint32_t& ref);
    static constexpr std::size_t kSizeClasses = 48;
    std::vector<std::unique_ptr<std::byte[]>> mNodeChunks;
    std::size_t mNodeUsed = kNodeChunk;    // bytes of the last chunk in use
    // Released nodes per size class, chained through their first bytes,
    // which hold the next one's place and then the node's own number.
    void* mFreeNodes[kSizeClasses] = {};
    MKArena mRecords;
    LineStore mLines;
    MKLineCharacterStore mLineCharacters;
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
    void appendRun(uint32_t line, std::size_t at, bool ending, int32_t localStart);
    std::vector<const TextLine*> mOtherLines;
    const TextLine* mRefLine = nullptr;   // the line last given a number, and its number
    uint32_t mRef = 0;
    mutable std::size_t mRunHint = 0;   // the run CharacterAt found last
    MKInlineLinkData* mSpareLinkData = nullptr;
    std::unique_ptr<char32_t[]> mSource;   // see SourceSize
    std::size_t mSourceSize = 0;
    mutable std::size_t mLineHint = 0;   // the line CharacterAt found last in the source
};

inline MKBlock* MKBlock::node(uint32_t ref) const
{
    if (ref == kNoNode)
        return nullptr;
    if (ref == kTheDocument)
        return Document();
    return Document()->NodeAt(ref);
}

// ---------------------------------------------------------------------------
// Block nodes.

class MKBlockQuote : public MKBlock {
public:
    MKBlockQuote(MKBlock* parent, int64_t start) : MKBlock(MKBlockTypes::BlockQuote, parent, start) {}
    int32_t AbsoluteOpenerStart = 0;
    int32_t LocalOpenerStart = 0;
    // The ">" of every line on which the quote's marker was matched, in
    // line order (a lazy line has none).
    std::vector<MKCharacter> OpeningDelimiters() const;
    void AddOpeningDelimiter(MKCharacter marker);

private:
    uint32_t mFirstMarker = UINT32_MAX;   // in MKDocument::QuoteMarkers
    uint32_t mLastMarker = UINT32_MAX;
};

class MKParagraphBlock : public MKBlock {
public:
    MKParagraphBlock(MKBlock* parent, int64_t start) : MKBlock(MKBlockTypes::Paragraph, parent, start) {}
    // Strips the link reference definitions at its start, then its final
    // line ending and trailing spaces; a paragraph left with nothing but
    // whitespace leaves its parent.
    void Finalise(const TextLine* line) override;
};

class MKSetextHeadingBlock : public MKBlock {
public:
    MKSetextHeadingBlock(MKBlock* parent, int64_t start) : MKBlock(MKBlockTypes::SetextHeading, parent, start) {}
    // Strips the link reference definitions at its start; a heading left
    // with a line ending only is left with nothing.
    void Finalise(const TextLine* line) override;
    int32_t Level = 0;
    int32_t UnderlineLength = 0;         // from the cursor on the underline line to its end
    int32_t UnderlineLineNumber = 1;
    int32_t UnderlineLocalStart = 0;     // the first "=" or "-"
    int32_t UnderlineStart = 0;          // the cursor on the underline line, before its indentation
};

class MKATXHeadingBlock : public MKBlock {
public:
    MKATXHeadingBlock(MKBlock* parent, int64_t start) : MKBlock(MKBlockTypes::ATXHeading, parent, start) {}
    // Takes the heading's text out of its line.
    void Finalise(const TextLine* line) override;
    int32_t ClosingSequenceAbsoluteStart = -1;
    int32_t ClosingSequenceCount = 0;
    int32_t ClosingSequenceLocalStart = -1;
    int32_t Level = 0;
    int32_t OpeningSequenceAbsoluteStart = 0;
    int32_t OpeningSequenceLength = 0;   // the "#" run and the whitespace after it
    int32_t OpeningSequenceLocalStart = 0;
    bool HasClosingSequence() const { return ClosingSequenceCount > 0; }
};

class MKThematicBreak : public MKBlock {
public:
    MKThematicBreak(MKBlock* parent, int64_t start) : MKBlock(MKBlockTypes::ThematicBreak, parent, start) {}
    int32_t Length = 0;                  // from the first marker to the end of the line
    int32_t LocalStart = 0;              // the first marker
};

class MKAbstractList : public MKBlock {
public:
    MKListData* ListData = nullptr;      // a list and its first item share one

protected:
    using MKBlock::MKBlock;
};

class MKListBlock : public MKAbstractList {
public:
    MKListBlock(MKBlock* parent, int64_t start) : MKAbstractList(MKBlockTypes::List, parent, start) {}
    // Settles whether the list is tight.
    void Finalise(const TextLine* line) override;
};

class MKListItemBlock : public MKAbstractList {
public:
    MKListItemBlock(MKBlock* parent, int64_t start) : MKAbstractList(MKBlockTypes::ListItem, parent, start) {}

private:
    friend class MKParagraphBlock;
    friend class MKListBlock;
    // Two paragraphs of link reference definitions only followed one
    // another in the item: the blank line between them makes the list loose.
    bool mLooseByDefinitions = false;
};

class MKFencedCodeBlock : public MKBlock {
public:
    MKFencedCodeBlock(MKBlock* parent, int64_t start) : MKBlock(MKBlockTypes::FencedCode, parent, start) {}
    // Takes the rest of the opening line (its first child) as the info
    // string.
    void Finalise(const TextLine* line) override;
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
};

class MKIndentedCodeBlock : public MKBlock {
public:
    MKIndentedCodeBlock(MKBlock* parent, int64_t start) : MKBlock(MKBlockTypes::IndentedCode, parent, start) {}
    // Drops blank lines at its end.
    void Finalise(const TextLine* line) override;
};

class MKHTMLBlock : public MKBlock {
public:
    MKHTMLBlock(MKBlock* parent, int64_t start) : MKBlock(MKBlockTypes::HTMLBlock, parent, start) {}
    MKHTMLBlockTypes HTMLBlockType = MKHTMLBlockTypes::None;
    bool IsType6Or7() const
    {
        return HTMLBlockType == MKHTMLBlockTypes::BlockTag || HTMLBlockType == MKHTMLBlockTypes::CompleteTag;
    }
};

// One line of text, or the part of one that belongs to its parent: the
// children of code and HTML blocks, code spans and inline HTML.
class MKTextBlock : public MKBlock {
public:
    MKTextBlock(MKBlock* parent, int64_t start, int64_t localStart, std::u32string_view contents,
                int64_t phantomSpaces, const TextLine& line);
    std::u32string_view Contents;        // without a line ending
    bool IsBlank() const { return Contents.empty(); }
    const TextLine* Line = nullptr;
    int32_t LocalStart = -1;
    int32_t PhantomSpaces = 0;           // columns of a partly used tab before the text
};

// ---------------------------------------------------------------------------
// Inline nodes.

class MKInlineText : public MKBlock {
public:
    explicit MKInlineText(MKBlock* parent) : MKBlock(MKBlockTypes::InlineText, parent, 0) {}
    // Takes its characters, ParentStart through EndPosition minus the
    // parent's Start, out of the parent's.
    void Finalise(const TextLine* line) override;
    int32_t LocalStart = 0;              // the first character's place in its line
    int32_t ParentStart = 0;             // the first character's index in the parent's Characters
};

class MKSoftBreak : public MKBlock {
public:
    MKSoftBreak(MKBlock* parent, int64_t start) : MKBlock(MKBlockTypes::SoftBreak, parent, start) {}
    // A hard line break: two or more spaces or a backslash ended its line.
    bool IsHardBreak() const { return mHard; }
    void SetHardBreak(bool hard) { mHard = hard; }

private:
    bool mHard = false;
};

class MKAbstractEmphasis : public MKBlock {
public:
    int32_t ClosingDelimiterAbsoluteStart = 0;
    int32_t ClosingDelimiterLineNumber = 1;
    int32_t ClosingDelimiterLocalStart = 0;
    char32_t Delimiter = 0;              // "*" or "_"
    int32_t DelimiterLength = 0;
    int32_t OpeningDelimiterAbsoluteStart = 0;
    int32_t OpeningDelimiterLineNumber = 1;
    int32_t OpeningDelimiterLocalStart = 0;

protected:
    using MKBlock::MKBlock;
};

class MKEmphasis : public MKAbstractEmphasis {
public:
    MKEmphasis(MKBlock* parent, int64_t start) : MKAbstractEmphasis(MKBlockTypes::Emphasis, parent, start) {}
};

class MKStrongEmphasis : public MKAbstractEmphasis {
public:
    MKStrongEmphasis(MKBlock* parent, int64_t start) : MKAbstractEmphasis(MKBlockTypes::StrongEmphasis, parent, start) {}
};

class MKCodeSpan : public MKBlock {
public:
    MKCodeSpan(MKBlock* parent, int64_t start, int64_t localStart, int64_t lineNumber, int64_t backtickStringLength,
               int64_t parentClosingBacktickStringStart, MKCharacter openingBacktickChar,
               MKCharacter firstClosingBacktickChar);
    // Builds its children: a text block for each line of its content and a
    // soft break for each line ending between them.
    void Finalise(const TextLine* line) override;
    int32_t BacktickStringLength = 0;
    MKCharacter FirstClosingBacktickChar;
    int32_t LocalStart = 0;              // the opening backticks' index in the parent's Characters
    MKCharacter OpeningBacktickChar;
    int32_t ParentClosingBacktickStringStart = 0;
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
    void takeParts(const MKInlineLinkData& data, MKCharacterArray& characters);
};

class MKInlineLink : public MKBlock, public MKLinkParts {
public:
    MKInlineLink(MKBlock* parent, int64_t start, const MKInlineLinkData& data);
};

class MKInlineImage : public MKBlock, public MKLinkParts {
public:
    MKInlineImage(MKBlock* parent, int64_t start, const MKInlineLinkData& data);
};

// Raw HTML or an autolink.
class MKInlineHTML : public MKBlock {
public:
    MKInlineHTML(MKBlock* parent, int64_t start, int64_t parentLocalStart, int64_t localStart, MKCharacter endCharacter,
                 int64_t localRightAnglePos);
    // Builds a text block child for each source line of its text.
    void Finalise(const TextLine* line) override;
    std::u32string_view Destination;     // an autolink's target
    MKCharacter EndCharacter;             // the ">" that ends it
    bool IsAutoLink = false;
    std::u32string_view Label;           // an autolink's text
    int32_t LocalRightAnglePos = 0;      // the ">"'s index in the parent's Characters
    int32_t LocalStart = 0;              // the "<"'s place in its line
    int32_t ParentLocalStart = 0;        // the "<"'s index in the parent's Characters
    std::u32string_view Title;
};

namespace VuzerireVar {
// Display name of a node type ("Paragraph", "Blockquote", ...).
std::string ToString(MKBlockTypes type);
// IsEscaped on a node's characters: an odd run of backslashes right before
// pos (the character at pos plays no part; a line ending ends the run).
// False for pos < 1; pos may be the count; beyond it, OutOfBoundsException.
bool IsEscaped(const MKCharacterArray& chars, int64_t pos);
}
