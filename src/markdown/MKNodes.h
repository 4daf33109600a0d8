// The node tree of the Markdown converter. Every node, block or inline, is an
// MKBlock whose Type tells its kind. Nodes live in an arena owned by their
// MKDocument; Parent and Document are plain non-owning links, children form a
// doubly linked list so that siblings, insertion and removal cost O(1).
#pragma once

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

class MKRenderer;
struct TextLine;
class MKDocument;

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

// The converter's own failure. ErrorNumber is always 0.
class MKException : public std::runtime_error {
public:
    explicit MKException(const std::string& message, int64_t errorNumber = 0)
        : std::runtime_error(message), ErrorNumber(errorNumber) {}
    int64_t ErrorNumber;
};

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
};

// A range of the document's text pool. 32 bits suffice: the converter takes
// at most kMaxInputBytes of input.
struct MKText {
    MKText() = default;
    MKText(std::size_t offset, std::size_t length)
        : Offset(static_cast<uint32_t>(offset)), Length(static_cast<uint32_t>(length)) {}
    uint32_t Offset = 0;
    uint32_t Length = 0;
};

// Largest Markdown text the converter accepts (bytes of UTF-8).
constexpr std::size_t kMaxInputBytes = std::size_t(1) << 30;

// Data only some nodes need: lists and items, fenced code, HTML blocks,
// links, images and autolinks.
struct MKBlockExtra {
    MKListData ListData;
    // fenced code
    char32_t FenceCharacter = 0;
    int32_t FenceLength = 0;
    int32_t FenceOffset = 0;
    MKText InfoString;
    // HTML block kind 1 to 7
    int8_t HTMLBlockType = 0;
    // links, images, autolinks
    MKText Destination;
    MKText Title;
    bool HasTitle = false;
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

    std::unique_ptr<MKBlockExtra> mExtra;

    MKBlockExtra& Extra()
    {
        if (!mExtra)
            mExtra = std::make_unique<MKBlockExtra>();
        return *mExtra;
    }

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
    bool HasTitle() const { return mExtra && mExtra->HasTitle; }
};

struct MKReference {
    MKText Destination;
    MKText Title;
    bool HasTitle = false;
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

    // Text pool shared by all nodes of the document.
    MKText AddText(std::u32string_view text);
    std::u32string_view TextOf(MKText t) const { return std::u32string_view(Pool).substr(t.Offset, t.Length); }
    std::u32string Pool;

    // Link reference definitions by normalised label (UTF-8: short labels
    // need no allocation of their own); the first definition wins.
    std::unordered_map<std::string, MKReference> References;

    std::size_t NodeCount() const { return mCount; }

private:
    // Nodes are allocated in chunks that double in size up to kMaxChunk.
    static constexpr std::size_t kMaxChunk = 4096;
    std::vector<std::unique_ptr<MKBlock[]>> mChunks;
    std::size_t mChunkSize = 0;
    std::size_t mChunkUsed = 0;
    std::size_t mCount = 0;
    MKBlock* mFree = nullptr;         // released nodes, linked through NextSibling
    MKBlock* mRoot = nullptr;
};

namespace VuzerireVar {
// Display name of a node type ("Paragraph", "Blockquote", ...).
std::string ToString(MKBlockTypes type);
}
