// The visitor interface through which the node tree is rendered, and the HTML
// renderer. MKBlock::Accept calls the visit operation of a node's class; the
// renderer's walk calls Accept on every node in document order and, once a
// node's children are done, Leave, so that the depth of the tree costs no
// stack.
#pragma once

#include <string>
#include <string_view>

#include "markdown/MKNodes.h"
#include "markdown/MKText.h"

// A renderer overrides only the operations it needs: every operation does
// nothing unless overridden. Each returns a Variant: nil, or what the
// renderer makes of the node (the HTML renderer's VisitDocument: the
// document's HTML as a String). Each is called when the walk reaches its node;
// the node's children are walked after it, and Leave is called once they
// are done, unless the operation calls SkipChildren.
class MKRenderer {
public:
    virtual ~MKRenderer() = default;
    virtual Variant VisitATXHeading(MKATXHeadingBlock&) { return {}; }
    virtual Variant VisitBlock(MKBlock&) { return {}; }
    virtual Variant VisitBlockQuote(MKBlockQuote&) { return {}; }
    virtual Variant VisitCodeSpan(MKCodeSpan&) { return {}; }
    virtual Variant VisitDocument(MKDocument&) { return {}; }
    virtual Variant VisitEmphasis(MKEmphasis&) { return {}; }
    virtual Variant VisitFencedCode(MKFencedCodeBlock&) { return {}; }
    virtual Variant VisitHTMLBlock(MKHTMLBlock&) { return {}; }
    virtual Variant VisitIndentedCode(MKIndentedCodeBlock&) { return {}; }
    virtual Variant VisitInlineHTML(MKInlineHTML&) { return {}; }
    virtual Variant VisitInlineImage(MKInlineImage&) { return {}; }
    virtual Variant VisitInlineLink(MKInlineLink&) { return {}; }
    virtual Variant VisitInlineText(MKInlineText&) { return {}; }
    virtual Variant VisitList(MKListBlock&) { return {}; }
    virtual Variant VisitListItem(MKListItemBlock&) { return {}; }
    virtual Variant VisitParagraph(MKParagraphBlock&) { return {}; }
    virtual Variant VisitSetextHeading(MKSetextHeadingBlock&) { return {}; }
    virtual Variant VisitSoftBreak(MKSoftBreak&) { return {}; }
    virtual Variant VisitStrongEmphasis(MKStrongEmphasis&) { return {}; }
    virtual Variant VisitTextBlock(MKTextBlock&) { return {}; }
    virtual Variant VisitThematicBreak(MKThematicBreak&) { return {}; }

    // Walks the subtree below (and including) root without recursion.
    void Walk(MKBlock& root);

protected:
    // Called by a visit operation: the walk does not go into the node's
    // children.
    void SkipChildren() { mSkipChildren = true; }
    // Called on entering a node whose children are walked, before them.
    virtual void BeforeChildren(MKBlock&) {}
    // Called on leaving a node whose children the walk went into, after
    // them.
    virtual void Leave(MKBlock&) {}

private:
    bool mSkipChildren = false;
};

class MKHTMLRenderer : public MKRenderer {
public:
    // Renders a whole document, its children through their Accept; the
    // result holds its HTML as a String.
    Variant VisitDocument(MKDocument& document) override;

    Variant VisitATXHeading(MKATXHeadingBlock& node) override;
    Variant VisitBlock(MKBlock& node) override;
    Variant VisitBlockQuote(MKBlockQuote& node) override;
    Variant VisitCodeSpan(MKCodeSpan& node) override;
    Variant VisitEmphasis(MKEmphasis& node) override;
    Variant VisitFencedCode(MKFencedCodeBlock& node) override;
    Variant VisitHTMLBlock(MKHTMLBlock& node) override;
    Variant VisitIndentedCode(MKIndentedCodeBlock& node) override;
    Variant VisitInlineHTML(MKInlineHTML& node) override;
    Variant VisitInlineImage(MKInlineImage& node) override;
    Variant VisitInlineLink(MKInlineLink& node) override;
    Variant VisitInlineText(MKInlineText& node) override;
    Variant VisitList(MKListBlock& node) override;
    Variant VisitListItem(MKListItemBlock& node) override;
    Variant VisitParagraph(MKParagraphBlock& node) override;
    Variant VisitSetextHeading(MKSetextHeadingBlock& node) override;
    Variant VisitSoftBreak(MKSoftBreak& node) override;
    Variant VisitStrongEmphasis(MKStrongEmphasis& node) override;
    Variant VisitTextBlock(MKTextBlock& node) override;
    Variant VisitThematicBreak(MKThematicBreak& node) override;

    // count spaces.
    virtual std::string SpacesString(int64_t count);
    // s HTML-encoded: "&", the quotation mark, "<" and ">" as references.
    static std::string EncodePredefinedEntities(std::u32string_view s);
    static void EncodePredefinedEntities(std::u32string_view s, std::string& out);
    // A destination as an href or src value: what a URL may not hold
    // percent-encoded (every byte of a character beyond ASCII too), a "%"
    // kept as written, "&" as "&amp;".
    static std::string URLEncode(std::u32string_view s);
    static void URLEncode(std::u32string_view s, std::string& out);

    // While set, text blocks drop their leading or trailing whitespace;
    // the headings set both while their content is written.
    bool ShouldTrimLeadingWhitespace = false;
    bool ShouldTrimTrailingWhitespace = false;

protected:
    void Leave(MKBlock& node) override;
    // What is written so far.
    const std::string& Output() const { return mOutput; }

private:
    // EncodePredefinedEntities for a piece of at most a few thousand
    // characters. (ASCII other than the four special characters is copied
    // in runs.)
    static void encodePiece(std::u32string_view s, std::string& out);
    void lineFeedIfNeeded();
    // Appends text HTML-encoded.
    void encoded(std::u32string_view text);
    // Appends the text of an inline text run: its escapes and character
    // references resolved, HTML-encoded.
    void inlineText(std::u32string_view raw);
    void decoded(std::u32string_view raw);
    void openTag(const char* tag);
    // <pre><code> around the children, with the class of the language when
    // one is given.
    void openCodeBlock(std::u32string_view language);
    // The title="..." attribute of a link or image that has a title.
    void titleAttribute(const MKLinkParts& link);

    std::string mOutput;
    std::u32string mScratch;   // a text being decoded
    void closeCodeSpan();
    int mAltDepth = 0;       // > 0 while the alt text of an image is written (plain text only)
    std::size_t mCodeSpanMark = 0;   // where the content of the code span being written begins
};
