// The visitor interface through which the node tree is rendered, and the HTML
// renderer. The tree is walked iteratively: each node with children is
// visited twice (entering, then leaving), so nesting depth costs no stack.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "markdown/MKNodes.h"
#include "markdown/MKText.h"

// A renderer overrides only the operations it needs: every operation does
// nothing unless overridden. Nodes with children (document, block quote,
// list, list item, paragraph, both headings, both emphasis kinds, link,
// image) are visited twice, entering and leaving; all others once, with
// entering true. The parser never puts nodes of type Block, TextBlock or
// ReferenceDefinition into a tree (code and HTML blocks, code spans and
// inline HTML hold their text themselves, definitions live in
// MKDocument::References), so VisitBlock and VisitTextBlock never fire for
// its trees; they stay for trees that a caller builds itself.
class MKRenderer {
public:
    virtual ~MKRenderer() = default;
    virtual void VisitATXHeading(const MKBlock&, bool) {}
    virtual void VisitBlock(const MKBlock&, bool) {}
    virtual void VisitBlockQuote(const MKBlock&, bool) {}
    virtual void VisitCodeSpan(const MKBlock&, bool) {}
    virtual void VisitDocument(const MKBlock&, bool) {}
    virtual void VisitEmphasis(const MKBlock&, bool) {}
    virtual void VisitFencedCode(const MKBlock&, bool) {}
    virtual void VisitHTMLBlock(const MKBlock&, bool) {}
    virtual void VisitIndentedCode(const MKBlock&, bool) {}
    virtual void VisitInlineHTML(const MKBlock&, bool) {}
    virtual void VisitInlineImage(const MKBlock&, bool) {}
    virtual void VisitInlineLink(const MKBlock&, bool) {}
    virtual void VisitInlineText(const MKBlock&, bool) {}
    virtual void VisitList(const MKBlock&, bool) {}
    virtual void VisitListItem(const MKBlock&, bool) {}
    virtual void VisitParagraph(const MKBlock&, bool) {}
    virtual void VisitSetextHeading(const MKBlock&, bool) {}
    virtual void VisitSoftBreak(const MKBlock&, bool) {}
    virtual void VisitStrongEmphasis(const MKBlock&, bool) {}
    virtual void VisitTextBlock(const MKBlock&, bool) {}
    virtual void VisitThematicBreak(const MKBlock&, bool) {}

    // Walks the subtree below (and including) root without recursion.
    void Walk(const MKBlock& root);

protected:
    // Called on entering a node that has children, before they are walked.
    virtual void BeforeChildren(const MKBlock&) {}
    // Called on leaving such a node, after it and its children are written.
    virtual void AfterChildren(const MKBlock&) {}
};

class MKHTMLRenderer : public MKRenderer {
public:
    using Sink = std::function<void(std::string_view)>;

    // Renders the whole document.
    std::string Render(const MKDocument& document);

    // Renders one top-level block after another, as MKParser::
    // ParseStreaming hands them on: Begin, RenderBlock for each, Finish.
    // The HTML goes to sink in pieces of some tens of kilobytes.
    void Begin(const Sink& sink);
    void RenderBlock(const MKBlock& block);
    void Finish();
    // Set when the blocks come without their inlines parsed: inlines parses
    // a paragraph's or heading's inlines as it is written, handing each
    // inline node that is final to the function it is given (which writes
    // it), so that a long paragraph is not held whole. The inline nodes
    // left once a paragraph or heading inside a list or quote is written
    // are let go too (that block is held until its list or quote ends).
    using InlineParse = std::function<void(MKBlock& container, const std::function<void(MKBlock&)>& onFinal)>;
    void SetInlineParse(InlineParse inlines) { mInlines = std::move(inlines); }

    void VisitATXHeading(const MKBlock& node, bool entering) override;
    void VisitBlockQuote(const MKBlock& node, bool entering) override;
    void VisitCodeSpan(const MKBlock& node, bool entering) override;
    void VisitEmphasis(const MKBlock& node, bool entering) override;
    void VisitFencedCode(const MKBlock& node, bool entering) override;
    void VisitHTMLBlock(const MKBlock& node, bool entering) override;
    void VisitIndentedCode(const MKBlock& node, bool entering) override;
    void VisitInlineHTML(const MKBlock& node, bool entering) override;
    void VisitInlineImage(const MKBlock& node, bool entering) override;
    void VisitInlineLink(const MKBlock& node, bool entering) override;
    void VisitInlineText(const MKBlock& node, bool entering) override;
    void VisitList(const MKBlock& node, bool entering) override;
    void VisitListItem(const MKBlock& node, bool entering) override;
    void VisitParagraph(const MKBlock& node, bool entering) override;
    void VisitSetextHeading(const MKBlock& node, bool entering) override;
    void VisitSoftBreak(const MKBlock& node, bool entering) override;
    void VisitStrongEmphasis(const MKBlock& node, bool entering) override;
    void VisitThematicBreak(const MKBlock& node, bool entering) override;

protected:
    void BeforeChildren(const MKBlock& node) override;
    void AfterChildren(const MKBlock& node) override;

private:
    void lineFeedIfNeeded();
    // Streaming: hands what is written so far to the sink once it makes a
    // piece.
    static constexpr std::size_t kPiece = 64 * 1024;
    void flushIfFull()
    {
        if (mOutput.size() >= kPiece)
            flush();
    }
    void flush();
    // Appends text HTML-escaped.
    void escaped(std::u32string_view text)
    {
        if (text.size() > kPiece) {
            escapedLong(text);
            return;
        }
        VuzerireVar::AppendEscapedHTML(mOutput, text);
        flushIfFull();
    }
    void escapedLong(std::u32string_view text);
    bool inTightParagraph(const MKBlock& paragraph) const;
    void heading(const MKBlock& node, bool entering);
    void openTag(const char* tag);
    // <pre><code> around the escaped body, with the class of the language
    // when one is given.
    void codeBlock(const MKBlock& node, std::u32string_view language);
    // The title="..." attribute of a link or image that has a non-empty title.
    void titleAttribute(const MKBlock& node);

    std::string mOutput;
    char mLastFlushed = 0;   // last character of what went to the sink already
    const Sink* mSink = nullptr;
    int mAltDepth = 0;   // > 0 while the alt text of an image is written (plain text only)
    InlineParse mInlines;
    const MKBlock* mParsedHere = nullptr;   // the container whose inlines this renderer is parsing
    std::function<void(MKBlock&)> mWriteFinal;   // writes an inline node the parser hands on
};
