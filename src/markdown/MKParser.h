// The block parser: splits the source into lines and builds the block
// structure line by line (containers, leaf blocks, lists, headings, code and
// HTML blocks, link reference definitions), then runs the inline parser over
// every paragraph and heading of the finished tree. One parser serves one
// conversion at a time.
#pragma once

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

    // Builds the document of a Markdown text (UTF-8): its line endings (CR
    // LF, CR, LF) are folded to line feeds, it is split into numbered
    // lines, which the document keeps, and ParseLines's steps run over
    // them. A byte-order mark (U+FEFF) at the very start is skipped: it is
    // no character of the text, and node positions count from the
    // character after it.
    virtual std::unique_ptr<MKDocument> ParseSource(std::string_view markdown);

    // Builds the document of a text that the caller has split already: the
    // block structure line by line (ParseBlockStructure), then the inlines
    // of every paragraph and heading (ParseInlines). The document keeps a
    // copy of the lines, taken as they are: Number and Start are not
    // checked.
    virtual std::unique_ptr<MKDocument> ParseLines(std::span<const TextLine> lines);

    // Whether a block of type parent may hold a child of type child: the
    // document, block quotes and list items hold any block, a list holds
    // list items only, and no other block holds blocks.
    static bool CanContain(MKBlockTypes parent, MKBlockTypes child);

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

    // A fresh state whose document is document, holding the lines to parse.
    void Reset(std::unique_ptr<MKDocument> document);
    void ResetLine(TextLine* line);
    // The block phase: every line from the first to the last that is not
    // blank, then the blocks still open are closed, the innermost first.
    void ParseBlockStructure();
    void ProcessLine(TextLine& line);
    // The first and the last line that is not blank (IsBlank); -1: none.
    int64_t FirstNonBlankIndex() const;
    int64_t LastNonBlankIndex(int64_t firstNonBlank) const;
    // The inline phase: the inlines of every paragraph and heading, in
    // document order.
    void ParseInlines();
    // The steps of ParseLines over the lines of a document that holds them
    // already (those ParseSource splits, or the copy of a caller's).
    std::unique_ptr<MKDocument> ParseLines(std::unique_ptr<MKDocument> document);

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
    void finalise(MKBlock* block, const TextLine* line, int64_t endLineNumber);
    void skipBlockQuoteMarker();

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
    // The lines of the parse: the document's.
    const MKDocument::LineStore* mLines = nullptr;
    bool mMaybeLazy = false;
    int64_t mNextNWS = 0;
    int64_t mNextNWSColumn = 0;
    int64_t mRemainingSpaces = 0;

    int mDepth = 0;                 // containers matched or opened on the line
    int64_t mFoundOffset = -1;      // the cursor at the last FindNextNonWhitespace
    int64_t mFoundColumn = 0;
    int64_t mFoundRemaining = 0;
    bool mRestConsumed = false;     // a block start took the rest of the line
    int64_t mFenceIndent = 0;       // indentation before an open fence's line is stripped of its offset
    // A thematic-break scan that failed: a later scan of the same character
    // starting inside [from, failAt) fails too.
    char32_t mBreakFailChar = 0;
    int64_t mBreakFailFrom = 0;
    int64_t mBreakFailAt = 0;
};
