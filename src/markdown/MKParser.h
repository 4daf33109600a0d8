// The block parser: reads the source line by line and builds the block
// structure (containers, leaf blocks, lists, headings, code and HTML blocks,
// link reference definitions), then runs the inline parser over every
// paragraph and heading. One parser serves one conversion at a time; create
// one per conversion (they share no state).
#pragma once

#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include "markdown/MKNodes.h"
#include "markdown/MKText.h"

class MKParser {
public:
    // Containers (block quotes, lists, list items) nest at most this deep;
    // markers beyond it are paragraph text.
    static constexpr int kMaxContainerDepth = 64;

    // Builds the document of a Markdown text (UTF-8). Line endings (CR LF,
    // CR, LF) are folded to one; the text is split, decoded and parsed one
    // line at a time, so the whole text is never held twice. A byte-order
    // mark (U+FEFF) at the very start is skipped, here and in ParseBlocks
    // and ParseStreaming: it is no character of the text, and node
    // positions count from the character after it.
    std::unique_ptr<MKDocument> ParseSource(std::string_view markdown);

    // Builds the document of a text that the caller has split already. The
    // lines are taken as they are: Number and Start are not checked.
    std::unique_ptr<MKDocument> ParseLines(const std::vector<TextLine>& lines);

    // Whether a block of type parent may hold a child of type child: the
    // document, block quotes and list items hold any block, a list holds
    // list items only, and no other block holds blocks.
    static bool CanContain(MKBlockTypes parent, MKBlockTypes child);

    // Block structure only, without the inline pass: paragraphs and
    // headings keep their raw text until ParseInlines runs over them.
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
    static void ParseInlines(MKBlock& subtree);

private:
    void parseBlockStructure(std::string_view markdown);
    // Where the splitting of a text into lines stands.
    struct LineCursor {
        explicit LineCursor(std::string_view text);
        std::string_view Text;
        std::size_t Pos = 0;
        std::size_t NextLF = 0;    // the next line feed at or after Pos (kept until the lines pass it)
        std::size_t NextCR = 0;    // the next carriage return before NextLF, else NextLF
        int64_t LineStart = 0;
        int64_t Number = 0;
    };
    // Processes the next line of the text; false when there is none.
    bool processNextLine(LineCursor& cursor);
    // Splits the text into lines and processes them.
    void processLines(std::string_view markdown);
    // Where definitions are filed: the parser's own document, or the
    // document of the parser that this one reads ahead for.
    MKDocument* mDefinitions = nullptr;
    // Streaming: hands on and releases the closed top-level blocks.
    void flushClosedBlocks();
    const std::function<void(MKBlock&)>* mOnBlock = nullptr;
    bool mStreaming = false;
    bool mParseInlines = true;      // streaming: parse the inlines of a block before handing it on
    void beginDocument();
    void endDocument();
    // The character at index local of the current line.
    MKPosition positionAt(int64_t local) const
    {
        return MKPosition{static_cast<int32_t>(mLine.Start + local), static_cast<int32_t>(mLine.Number),
                          static_cast<int32_t>(local)};
    }
    // Records that the content of the inline container block at poolOffset
    // comes from index local of the current line.
    void addSegment(MKBlock* block, std::size_t poolOffset, int64_t local);
    void processLine();
    void findNextNonspace();
    void advanceOffset(int64_t count, bool columns);
    void advanceNextNonspace();
    // Moves past the block quote's ">" at the next non-space and the optional
    // space after it (one column of a tab).
    void skipBlockQuoteMarker();
    void addLine();
    MKBlock* addChild(MKBlockTypes type, int64_t offset);
    void closeUnmatchedBlocks();
    void finalise(MKBlock* block, int64_t lineNumber);
    int continueBlock(MKBlock* container);   // 0 matched, 1 not matched, 2 line consumed
    int tryBlockStarts(MKBlock*& container);  // 0 none, 1 container, 2 leaf
    bool parseListMarker(MKBlock* container, MKListData& data);
    bool isThematicBreak(std::size_t pos);
    int htmlBlockStart(std::u32string_view s, bool mayBeSeven) const;
    bool htmlBlockEnds(int type, std::u32string_view s) const;
    void stripReferenceDefinitions(MKBlock* block);
    void finaliseParagraph(MKBlock* block);

    char32_t peek(std::size_t i) const { return i < mLine.Characters.size() ? mLine.Characters[i] : 0; }

    std::unique_ptr<MKDocument> mDocument;
    TextLine mLine;
    MKBlock* mTip = nullptr;
    MKBlock* mOldTip = nullptr;
    MKBlock* mLastMatchedContainer = nullptr;
    bool mAllClosed = true;
    int64_t mCurrentOffset = 0;     // offset
    int64_t mColumn = 0;
    int64_t mNextNWS = 0;           // next non-whitespace offset
    int64_t mNextNWSColumn = 0;
    int64_t mCurrentIndent = 0;
    bool mIndented = false;
    bool mBlank = false;
    bool mPartiallyConsumedTab = false;
    int mDepth = 0;                 // container depth of the matched container

    // A thematic-break scan that failed: a later scan of the same character
    // starting inside [from, failAt) fails too.
    char32_t mBreakFailChar = 0;
    std::size_t mBreakFailFrom = 0;
    std::size_t mBreakFailAt = 0;
};
