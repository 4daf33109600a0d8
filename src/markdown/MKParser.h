// The block parser: reads the source line by line and builds the block
// structure (containers, leaf blocks, lists, headings, code and HTML blocks,
// link reference definitions), then runs the inline parser over every
// paragraph and heading. One parser serves one conversion at a time.
#pragma once

#include <functional>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "markdown/MKInlineScanner.h"
#include "markdown/MKNodes.h"
#include "markdown/MKText.h"

// The HTML block rules' view of one line: complete open and closing tags
// (the start of an HTML block of type 7) and the texts that end the blocks
// of types 1 to 5.
class MKHTMLBlockScanner : public MKTagScanner {
public:
    using MKTagScanner::FindClosingTag;
    using MKTagScanner::FindOpenTag;
    // The index just past the ">" of an open tag whose name begins at pos
    // (the character after "<"), or 0; with excludeType1Tags, a tag named
    // pre, script or style is none.
    static int64_t FindOpenTag(const TextLine& line, int64_t pos, std::u32string& tagName, bool excludeType1Tags);
    static int64_t FindClosingTag(const TextLine& line, int64_t pos, std::u32string& tagName);
    // Whether the line holds, at or after pos, the text that ends an HTML
    // block of the type: "</pre>", "</script>" or "</style>"; "-->"; "?>";
    // ">"; "]]>" (letter case ignored).
    static bool IsHtmlBlockType1End(const TextLine& line, int64_t pos);
    static bool IsHtmlBlockType2End(const TextLine& line, int64_t pos);
    static bool IsHtmlBlockType3End(const TextLine& line, int64_t pos);
    static bool IsHtmlBlockType4End(const TextLine& line, int64_t pos);
    static bool IsHtmlBlockType5End(const TextLine& line, int64_t pos);
};

class MKParser {
public:
    // Containers (block quotes, lists, list items) nest at most this deep;
    // markers beyond it are paragraph text.
    static constexpr int kMaxContainerDepth = 64;

    virtual ~MKParser() = default;

    // Builds the document of a Markdown text (UTF-8). Line endings (CR LF,
    // CR, LF) are folded to one; the text is split, decoded and parsed one
    // line at a time, so the whole text is never held twice. A byte-order
    // mark (U+FEFF) at the very start is skipped: it is no character of
    // the text, and node positions count from the character after it.
    virtual std::unique_ptr<MKDocument> ParseSource(std::string_view markdown);

    // Builds the document of a text that the caller has split already. The
    // lines are taken as they are: Number and Start are not checked.
    virtual std::unique_ptr<MKDocument> ParseLines(std::span<const TextLine> lines);

    // Whether a block of type parent may hold a child of type child: the
    // document, block quotes and list items hold any block, a list holds
    // list items only, and no other block holds blocks.
    static bool CanContain(MKBlockTypes parent, MKBlockTypes child);

    // Block structure only, without the inline pass: paragraphs and
    // headings keep their characters until ParseInlines runs over them.
    std::unique_ptr<MKDocument> ParseBlocks(std::string_view markdown);

    // Parses as a stream: each top-level block, with its inlines parsed, goes
    // to onBlock as soon as it is closed and is released right after, so
    // that only the blocks still open are held. Link reference definitions
    // may come after their uses: when a label is not defined yet and the
    // text may still define it, a second reader, which files definitions
    // only, reads on from where it stopped until the label is defined or
    // the text ends. Labels that no "[label]:" of the text can define start
    // no reading ahead, so most texts are read once and none more than
    // twice. Returns the document, which holds the definitions and no
    // blocks.
    // With parseInlines false, the blocks come with their paragraphs' and
    // headings' inlines not parsed yet: the caller parses them as it goes
    // (MKInlineScanner::ParseInlines), before onBlock returns.
    std::unique_ptr<MKDocument> ParseStreaming(std::string_view markdown,
                                               const std::function<void(MKBlock&)>& onBlock,
                                               bool parseInlines = true);

    // The inline pass over every paragraph and heading of a subtree of a
    // document that ParseBlocks made. The document's link reference
    // definitions must be complete, which they are once ParseBlocks returns.
    static void ParseInlines(MKBlock& subtree, MKDelimiterStack* delimiterStack = nullptr);

private:
    friend struct MKParserProbe;   // the tests' view of the parser's steps

    // What the block start recognisers found.
    struct ATXHeader {
        int64_t Level = 0;
        int64_t Length = 0;                // the "#" run and the whitespace after it
        int64_t ClosingSequenceStart = -1; // in the line; -1: none
        int64_t ClosingSequenceCount = 0;
    };
    struct CodeFence {
        char32_t FenceChar = 0;
        int64_t FenceLength = 0;
    };
    struct HtmlBlockStart {
        MKHTMLBlockTypes Type = MKHTMLBlockTypes::None;
    };
    struct SetextHeadingLine {
        int64_t Level = 0;
    };

    void Reset();
    void ResetLine(TextLine* line);
    void ParseBlockStructure(std::string_view markdown);
    void ProcessLine(TextLine& line);
    int64_t FirstNonBlankIndex() const;
    int64_t LastNonBlankIndex(int64_t firstNonBlank) const;

    // The line cursor.
    void AdvanceOffset(int64_t count, bool columns);
    bool AdvanceOptionalSpace();
    void FindNextNonWhitespace();
    static int64_t MatchWhitespaceCharacters(const TextLine& line, int64_t start);

    static bool AcceptsLines(const MKBlock& block);
    MKBlock* CreateChildBlock(MKBlock* parent, TextLine& line, MKBlockTypes type, int64_t offset);
    void TryOpenBlocks();
    void TryNewBlocks();
    void ProcessRemainderOfLine();

    MKSetextHeadingBlock* ConvertParagraphBlockToSetextHeading(MKBlock*& paragraph, TextLine& line);
    bool IsSetextHeadingLine(SetextHeadingLine& result) const;
    bool IsATXHeader(ATXHeader& result) const;
    bool IsThematicBreak(std::u32string_view chars, int64_t start);
    bool IsCodeFenceOpening(char32_t fenceChar, CodeFence& result) const;
    bool IsClosingCodeFence(int64_t fenceLength) const;
    bool IsHtmlBlockStart(int64_t pos, HtmlBlockStart& result) const;
    bool IsHtmlBlockType7Start(int64_t pos, HtmlBlockStart& result) const;
    static bool IsCorrectHtmlBlockEnd(MKHTMLBlockTypes type, const TextLine& line, int64_t pos);
    bool ParseListMarker(bool indented, const TextLine& line, int64_t pos, bool interruptsParagraph,
                         MKListData*& data);

    // Closes the blocks from mCurrentBlock up to mLastMatchedContainer.
    void CloseUnmatchedBlocks();
    void finalise(MKBlock* block, int64_t endLineNumber);
    void startBlockQuote();
    void skipBlockQuoteMarker();
    void addLine(MKBlock* block, int64_t startPos);

    // Splitting the text into lines.
    struct LineCursor {
        explicit LineCursor(std::string_view text) : Text(text) {}
        std::string_view Text;
        std::size_t Pos = 0;
        std::size_t NextLF = 0;    // the next line feed at or after Pos (kept until the lines pass it)
        std::size_t NextCR = 0;    // the next carriage return before NextLF, else NextLF
        int64_t LineStart = 0;
        int64_t Number = 0;
    };
    // Processes the next line of the text; false when there is none.
    bool processNextLine(LineCursor& cursor);
    void processLines(std::string_view markdown);
    void endDocument();
    // Streaming: hands on and releases the closed top-level blocks.
    void flushClosedBlocks();
    const std::function<void(MKBlock&)>* mOnBlock = nullptr;
    std::vector<MKBlock*> mDone;
    MKDelimiterStack mDelimiterStack;
    bool mStreaming = false;
    bool mParseInlines = true;

    bool mAllMatched = true;
    int64_t mCharsLastIndex = -1;
    MKBlock* mContainer = nullptr;
    MKBlock* mCurrentBlock = nullptr;
    char32_t mCurrentChar = 0;      // 0: the end of the line
    int64_t mCurrentColumn = 0;
    int64_t mCurrentIndent = 0;
    TextLine* mCurrentLine = nullptr;
    int64_t mCurrentOffset = 0;
    std::unique_ptr<MKDocument> mDoc;
    MKBlock* mLastMatchedContainer = nullptr;
    std::span<const TextLine> mLines;
    bool mMaybeLazy = false;
    int64_t mNextNWS = 0;
    int64_t mNextNWSColumn = 0;
    int64_t mRemainingSpaces = 0;

    int mDepth = 0;                 // containers matched or opened on the line
    int64_t mFoundOffset = -1;      // the cursor at the last FindNextNonWhitespace
    int64_t mFoundColumn = 0;
    int64_t mFoundRemaining = 0;
    bool mRestConsumed = false;     // a block start took the rest of the line
    bool mHadText = false;          // a line that is not blank was processed
    int64_t mFenceIndent = 0;       // indentation before an open fence's line is stripped of its offset
    // A thematic-break scan that failed: a later scan of the same character
    // starting inside [from, failAt) fails too.
    char32_t mBreakFailChar = 0;
    int64_t mBreakFailFrom = 0;
    int64_t mBreakFailAt = 0;
};
