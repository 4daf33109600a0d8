// The visitor interface through which the node tree is rendered, and the HTML
// renderer. The tree is walked iteratively: each node with children is
// visited twice (entering, then leaving), so nesting depth costs no stack.
#pragma once

#include <string>
#include <string_view>

#include "markdown/MKNodes.h"

class MKRenderer {
public:
    virtual ~MKRenderer() = default;
    virtual void VisitATXHeading(const MKBlock& node, bool entering) = 0;
    virtual void VisitBlock(const MKBlock& node, bool entering) = 0;
    virtual void VisitBlockQuote(const MKBlock& node, bool entering) = 0;
    virtual void VisitCodeSpan(const MKBlock& node, bool entering) = 0;
    virtual void VisitDocument(const MKBlock& node, bool entering) = 0;
    virtual void VisitEmphasis(const MKBlock& node, bool entering) = 0;
    virtual void VisitFencedCode(const MKBlock& node, bool entering) = 0;
    virtual void VisitHTMLBlock(const MKBlock& node, bool entering) = 0;
    virtual void VisitIndentedCode(const MKBlock& node, bool entering) = 0;
    virtual void VisitInlineHTML(const MKBlock& node, bool entering) = 0;
    virtual void VisitInlineImage(const MKBlock& node, bool entering) = 0;
    virtual void VisitInlineLink(const MKBlock& node, bool entering) = 0;
    virtual void VisitInlineText(const MKBlock& node, bool entering) = 0;
    virtual void VisitList(const MKBlock& node, bool entering) = 0;
    virtual void VisitListItem(const MKBlock& node, bool entering) = 0;
    virtual void VisitParagraph(const MKBlock& node, bool entering) = 0;
    virtual void VisitSetextHeading(const MKBlock& node, bool entering) = 0;
    virtual void VisitSoftBreak(const MKBlock& node, bool entering) = 0;
    virtual void VisitStrongEmphasis(const MKBlock& node, bool entering) = 0;
    virtual void VisitTextBlock(const MKBlock& node, bool entering) = 0;
    virtual void VisitThematicBreak(const MKBlock& node, bool entering) = 0;

    // Walks the subtree below (and including) root without recursion.
    void Walk(const MKBlock& root);
};

class MKHTMLRenderer : public MKRenderer {
public:
    // Renders the whole document.
    std::string Render(const MKDocument& document);

    void VisitATXHeading(const MKBlock& node, bool entering) override;
    void VisitBlock(const MKBlock& node, bool entering) override;
    void VisitBlockQuote(const MKBlock& node, bool entering) override;
    void VisitCodeSpan(const MKBlock& node, bool entering) override;
    void VisitDocument(const MKBlock& node, bool entering) override;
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
    void VisitTextBlock(const MKBlock& node, bool entering) override;
    void VisitThematicBreak(const MKBlock& node, bool entering) override;

private:
    void lineFeedIfNeeded();
    bool inTightParagraph(const MKBlock& paragraph) const;
    void heading(const MKBlock& node, bool entering);
    void openTag(const char* tag);
    // <pre><code> around the escaped body, with the class of the language
    // when one is given.
    void codeBlock(const MKBlock& node, std::u32string_view language);
    // The title="..." attribute of a link or image that has a non-empty title.
    void titleAttribute(const MKBlock& node);

    std::string mOutput;
    int mAltDepth = 0;   // > 0 while the alt text of an image is written (plain text only)
};
