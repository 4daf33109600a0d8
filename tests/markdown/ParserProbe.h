// The tests' view of the block parser's steps (a friend of MKParser).
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string_view>
#include <vector>

#include "markdown/MKParser.h"

// The tests' view of the parser's steps.
struct MKParserProbe {
    MKParser p;
    int64_t number = 0;
    int64_t nextStart = 0;

    MKParserProbe()
    {
        p.Reset(std::make_unique<MKDocument>());
        p.mCurrentBlock = p.mDoc.get();
    }

    // The block structure of a text alone: its lines through the block
    // phase, the inlines not parsed.
    static std::unique_ptr<MKDocument> Blocks(std::string_view markdown)
    {
        MKParser parser;
        auto document = std::make_unique<MKDocument>();
        document->SplitLines(markdown);
        parser.Reset(std::move(document));
        parser.ParseBlockStructure();
        return std::move(parser.mDoc);
    }

    TextLine& newLine(std::string_view text)
    {
        TextLine& line = p.mDoc->NewLine();
        line.Value(text);
        line.Number = ++number;
        line.Start = nextStart;
        nextStart += line.Length() + 1;
        return line;
    }
    // A whole line through all three phases.
    void line(std::string_view text) { p.ProcessLine(newLine(text)); }
    void lines(const std::vector<const char*>& texts)
    {
        for (const char* text : texts)
            line(text);
    }
    // The first phase of the next line only.
    void openBlocks(std::string_view text)
    {
        p.ResetLine(&newLine(text));
        p.mContainer = p.mDoc.get();
        p.TryOpenBlocks();
    }
    // The second phase, after openBlocks.
    void newBlocks()
    {
        p.mLastMatchedContainer = p.mContainer;
        p.mMaybeLazy = p.mCurrentBlock && p.mCurrentBlock->Type == MKBlockTypes::Paragraph;
        p.TryNewBlocks();
    }
    // The third phase, after newBlocks.
    void remainder() { p.ProcessRemainderOfLine(); }
    // A line with the cursor at its start, or at offset (column = offset).
    void cursorOn(std::string_view text, int64_t offset = 0, int64_t lineStart = 0)
    {
        nextStart = lineStart;
        p.ResetLine(&newLine(text));
        p.mCurrentOffset = p.mCurrentColumn = offset;
    }

    MKDocument& doc() { return *p.mDoc; }
    MKBlock* container() { return p.mContainer; }
    MKBlock* currentBlock() { return p.mCurrentBlock; }
    bool allMatched() { return p.mAllMatched; }
    int64_t offset() { return p.mCurrentOffset; }
    int64_t column() { return p.mCurrentColumn; }
    int64_t remaining() { return p.mRemainingSpaces; }
    void setRemaining(int64_t n) { p.mRemainingSpaces = n; }
    int64_t nextNWS() { return p.mNextNWS; }
    int64_t nextNWSColumn() { return p.mNextNWSColumn; }
    int64_t indent() { return p.mCurrentIndent; }
    char32_t currentChar() { return p.mCurrentChar; }
    bool maybeLazy() { return p.mMaybeLazy; }

    void advance(int64_t count, bool columns) { p.AdvanceOffset(count, columns); }
    bool optionalSpace() { return p.AdvanceOptionalSpace(); }
    void findNext() { p.FindNextNonWhitespace(); }
    static int64_t matchWhitespace(const TextLine& line, int64_t start)
    {
        return MKParser::MatchWhitespaceCharacters(line, start);
    }
    static bool acceptsLines(const MKBlock& block) { return MKParser::AcceptsLines(block); }
    MKBlock* createChild(MKBlock* parent, MKBlockTypes type, int64_t offset)
    {
        return p.CreateChildBlock(parent, *p.mCurrentLine, type, offset);
    }
    void setContainers(MKBlock* current, MKBlock* lastMatched)
    {
        p.mCurrentBlock = current;
        p.mLastMatchedContainer = lastMatched;
    }

    struct Atx {
        bool found;
        int64_t level, length, closingStart, closingCount;
    };
    Atx atx()
    {
        p.FindNextNonWhitespace();
        MKParser::ATXHeader h;
        const bool found = p.IsATXHeader(h);
        return {found, h.Level, h.Length, h.ClosingSequenceStart, h.ClosingSequenceCount};
    }
    bool thematicBreak()
    {
        p.FindNextNonWhitespace();
        return p.IsThematicBreak(p.mCurrentLine->Characters, p.mNextNWS);
    }
    int64_t fenceOpening(char32_t fenceChar)   // the fence's length, 0: none
    {
        p.FindNextNonWhitespace();
        MKParser::CodeFence fence;
        if (!p.IsCodeFenceOpening(fenceChar, fence))
            return 0;
        EXPECT_EQ(fence.FenceChar, fenceChar);
        return fence.FenceLength;
    }
    bool closingFence(int64_t fenceLength)
    {
        p.FindNextNonWhitespace();
        return p.IsClosingCodeFence(fenceLength);
    }
    int htmlStart()   // the type of HTML block types 1 to 6 that starts here, 0: none
    {
        MKParser::HtmlBlockStart start;
        return p.IsHtmlBlockStart(p.mCurrentOffset, start) ? static_cast<int>(start.Type) : 0;
    }
    bool htmlType7Start()
    {
        MKParser::HtmlBlockStart start;
        return p.IsHtmlBlockType7Start(p.mCurrentOffset, start) && start.Type == MKHTMLBlockTypes::CompleteTag;
    }
    static bool htmlEnd(MKHTMLBlockTypes type, const TextLine& line, int64_t pos)
    {
        return MKParser::IsCorrectHtmlBlockEnd(type, line, pos);
    }
    bool listMarker(bool indented, int64_t pos, bool interrupts, MKListData*& data)
    {
        return p.ParseListMarker(indented, *p.mCurrentLine, pos, interrupts, data);
    }
    int64_t setextLevel()
    {
        p.FindNextNonWhitespace();
        MKParser::SetextHeadingLine underline;
        return p.IsSetextHeadingLine(underline) ? underline.Level : 0;
    }
    // The lines as a document's, for the driver's steps.
    void setLines(const std::vector<TextLine>& lines)
    {
        auto document = std::make_unique<MKDocument>();
        for (const TextLine& line : lines)
            document->NewLine(line);
        p.Reset(std::move(document));
    }
    int64_t lastNonBlank(const std::vector<TextLine>& lines, int64_t first)
    {
        setLines(lines);
        return p.LastNonBlankIndex(first);
    }
    int64_t firstNonBlank(const std::vector<TextLine>& lines)
    {
        setLines(lines);
        return p.FirstNonBlankIndex();
    }
};

