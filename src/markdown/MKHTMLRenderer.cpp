#include "markdown/MKRenderer.h"

#include "markdown/MKText.h"

using VuzerireVar::AppendEscapedHTML;
using VuzerireVar::AppendEscapedURL;

namespace {

bool hasEnterAndExit(MKBlockTypes t)
{
    switch (t) {
    case MKBlockTypes::Document:
    case MKBlockTypes::BlockQuote:
    case MKBlockTypes::List:
    case MKBlockTypes::ListItem:
    case MKBlockTypes::Paragraph:
    case MKBlockTypes::ATXHeading:
    case MKBlockTypes::SetextHeading:
    case MKBlockTypes::Emphasis:
    case MKBlockTypes::StrongEmphasis:
    case MKBlockTypes::InlineLink:
    case MKBlockTypes::InlineImage:
        return true;
    default:
        return false;
    }
}

} // namespace

void MKRenderer::Walk(const MKBlock& root)
{
    const MKBlock* node = &root;
    bool entering = true;
    for (;;) {
        node->Accept(*this, entering);
        if (!entering)
            AfterChildren(*node);
        if (entering && hasEnterAndExit(node->Type)) {
            BeforeChildren(*node);
            if (node->FirstChild)
                node = node->FirstChild;
            else
                entering = false;
            continue;
        }
        if (node == &root)
            break;
        if (node->NextSibling) {
            node = node->NextSibling;
            entering = true;
        } else {
            node = node->Parent;
            entering = false;
        }
    }
}

std::string MKHTMLRenderer::Render(const MKDocument& document)
{
    mOutput.clear();
    mAltDepth = 0;
    mLastFlushed = 0;
    // HTML is usually up to about twice the text; reserved but unused pages
    // cost nothing, a regrowth would copy.
    mOutput.reserve(document.Pool.size() * 2 + 64);
    Walk(*document.Root());
    return std::move(mOutput);
}


void MKHTMLRenderer::Begin(const Sink& sink)
{
    mSink = &sink;
    mOutput.clear();
    mOutput.reserve(kPiece * 2);
    mAltDepth = 0;
    mLastFlushed = 0;
}

void MKHTMLRenderer::RenderBlock(const MKBlock& block)
{
    Walk(block);
    flushIfFull();
}

void MKHTMLRenderer::BeforeChildren(const MKBlock& node)
{
    if (!mInlines || !node.IsInlineContainer() || node.FirstChild)
        return;
    // The container is the parser's; the renderer only writes what the
    // inline parser hands it.
    if (!mWriteFinal)
        mWriteFinal = [this](MKBlock& inlineNode) {
            Walk(inlineNode);
            flushIfFull();
        };
    mInlines(const_cast<MKBlock&>(node), mWriteFinal);
    mParsedHere = &node;
}

void MKHTMLRenderer::AfterChildren(const MKBlock& node)
{
    if (&node != mParsedHere)
        return;
    mParsedHere = nullptr;
    // A top-level paragraph or heading goes as a whole once written.
    if (!node.Parent || node.Parent->Type == MKBlockTypes::Document)
        return;
    // The inlines this renderer parsed are written: their storage
    // serves the next paragraph's, so that a long list or quote, whose
    // paragraphs are all held until it ends, does not hold their inlines too.
    MKBlock& container = const_cast<MKBlock&>(node);
    while (MKBlock* child = container.FirstChild)
        container.Document->ReleaseSubtree(child);
}

void MKHTMLRenderer::flush()
{
    if (mSink && !mOutput.empty()) {
        (*mSink)(mOutput);
        mLastFlushed = mOutput.back();
        mOutput.clear();
    }
}

void MKHTMLRenderer::escapedLong(std::u32string_view text)
{
    // A long text goes out in pieces, so that the HTML of one block is not
    // held whole either.
    while (text.size() > kPiece) {
        AppendEscapedHTML(mOutput, text.substr(0, kPiece));
        text.remove_prefix(kPiece);
        flushIfFull();
    }
    AppendEscapedHTML(mOutput, text);
    flushIfFull();
}

void MKHTMLRenderer::Finish()
{
    if (!mOutput.empty())
        (*mSink)(mOutput);
    mOutput.clear();
    mSink = nullptr;
}

void MKHTMLRenderer::lineFeedIfNeeded()
{
    const char last = mOutput.empty() ? mLastFlushed : mOutput.back();
    if (last != 0 && last != '\n')
        mOutput.push_back('\n');
}

void MKHTMLRenderer::openTag(const char* tag)
{
    if (mAltDepth == 0)
        mOutput += tag;
}

bool MKHTMLRenderer::inTightParagraph(const MKBlock& paragraph) const
{
    const MKBlock* item = paragraph.Parent;
    return item && item->Type == MKBlockTypes::ListItem && item->IsChildOfTightList;
}


void MKHTMLRenderer::heading(const MKBlock& node, bool entering)
{
    const char digit = static_cast<char>('0' + node.Level);
    if (entering) {
        lineFeedIfNeeded();
        mOutput += "<h";
        mOutput.push_back(digit);
        mOutput.push_back('>');
    } else {
        mOutput += "</h";
        mOutput.push_back(digit);
        mOutput += ">\n";
    }
}

void MKHTMLRenderer::VisitATXHeading(const MKBlock& node, bool entering) { heading(node, entering); }
void MKHTMLRenderer::VisitSetextHeading(const MKBlock& node, bool entering) { heading(node, entering); }

void MKHTMLRenderer::VisitBlockQuote(const MKBlock&, bool entering)
{
    lineFeedIfNeeded();
    mOutput += entering ? "<blockquote>\n" : "</blockquote>\n";
}

void MKHTMLRenderer::VisitList(const MKBlock& node, bool entering)
{
    const MKListData& data = node.ListData();
    const bool ordered = data.ListType == MKListTypes::Ordered;
    lineFeedIfNeeded();
    if (entering) {
        if (ordered) {
            if (data.StartNumber != 1)
                mOutput += "<ol start=\"" + std::to_string(data.StartNumber) + "\">\n";
            else
                mOutput += "<ol>\n";
        } else {
            mOutput += "<ul>\n";
        }
    } else {
        mOutput += ordered ? "</ol>\n" : "</ul>\n";
    }
}

void MKHTMLRenderer::VisitListItem(const MKBlock&, bool entering)
{
    if (entering) {
        lineFeedIfNeeded();
        mOutput += "<li>";
    } else {
        mOutput += "</li>\n";
    }
}

void MKHTMLRenderer::VisitParagraph(const MKBlock& node, bool entering)
{
    if (inTightParagraph(node))
        return;
    if (entering) {
        lineFeedIfNeeded();
        mOutput += "<p>";
    } else {
        mOutput += "</p>\n";
    }
}

void MKHTMLRenderer::VisitThematicBreak(const MKBlock&, bool)
{
    lineFeedIfNeeded();
    mOutput += "<hr />\n";
}

void MKHTMLRenderer::codeBlock(const MKBlock& node, std::u32string_view language)
{
    lineFeedIfNeeded();
    if (!language.empty()) {
        mOutput += "<pre><code class=\"language-";
        AppendEscapedHTML(mOutput, language);
        mOutput += "\">";
    } else {
        mOutput += "<pre><code>";
    }
    escaped(node.Literal());
    mOutput += "</code></pre>\n";
}

void MKHTMLRenderer::VisitFencedCode(const MKBlock& node, bool)
{
    // The language is the info string's first word.
    std::u32string_view info = node.Document->TextOf(node.FencedCode().ProcessedInfoString);
    std::size_t end = 0;
    while (end < info.size() && info[end] != ' ' && info[end] != '\t' && info[end] != '\n')
        ++end;
    codeBlock(node, info.substr(0, end));
}

void MKHTMLRenderer::VisitIndentedCode(const MKBlock& node, bool) { codeBlock(node, {}); }

void MKHTMLRenderer::VisitHTMLBlock(const MKBlock& node, bool)
{
    lineFeedIfNeeded();
    StringKit::AppendUTF8(mOutput, node.Literal());
    mOutput.push_back('\n');
}

void MKHTMLRenderer::VisitInlineText(const MKBlock& node, bool)
{
    escaped(node.Literal());
}

void MKHTMLRenderer::VisitSoftBreak(const MKBlock& node, bool)
{
    if (mAltDepth > 0)
        mOutput.push_back(' ');   // the alt text is one line
    else if (node.IsHardBreak)
        mOutput += "<br />\n";
    else
        mOutput.push_back('\n');
}

void MKHTMLRenderer::VisitCodeSpan(const MKBlock& node, bool)
{
    openTag("<code>");
    escaped(node.Literal());
    openTag("</code>");
}

void MKHTMLRenderer::VisitInlineHTML(const MKBlock& node, bool)
{
    if (node.IsAutoLink) {
        if (mAltDepth == 0) {
            mOutput += "<a href=\"";
            AppendEscapedURL(mOutput, node.DestinationText());
            mOutput += "\">";
        }
        AppendEscapedHTML(mOutput, node.Literal());
        openTag("</a>");
        return;
    }
    if (mAltDepth > 0)
        AppendEscapedHTML(mOutput, node.Literal());   // alt text is an attribute value
    else
        StringKit::AppendUTF8(mOutput, node.Literal());
}

void MKHTMLRenderer::VisitEmphasis(const MKBlock&, bool entering)
{
    openTag(entering ? "<em>" : "</em>");
    flushIfFull();
}

void MKHTMLRenderer::VisitStrongEmphasis(const MKBlock&, bool entering)
{
    openTag(entering ? "<strong>" : "</strong>");
}

void MKHTMLRenderer::titleAttribute(const MKBlock& node)
{
    if (node.HasTitle()) {
        mOutput += " title=\"";
        AppendEscapedHTML(mOutput, node.TitleText());
        mOutput.push_back('"');
    }
}

void MKHTMLRenderer::VisitInlineLink(const MKBlock& node, bool entering)
{
    if (mAltDepth > 0)
        return;
    if (entering) {
        mOutput += "<a href=\"";
        AppendEscapedURL(mOutput, node.DestinationText());
        mOutput.push_back('"');
        titleAttribute(node);
        mOutput.push_back('>');
    } else {
        mOutput += "</a>";
    }
}

void MKHTMLRenderer::VisitInlineImage(const MKBlock& node, bool entering)
{
    if (entering) {
        if (mAltDepth == 0) {
            mOutput += "<img src=\"";
            AppendEscapedURL(mOutput, node.DestinationText());
            mOutput += "\" alt=\"";
        }
        ++mAltDepth;
    } else {
        --mAltDepth;
        if (mAltDepth == 0) {
            mOutput.push_back('"');
            titleAttribute(node);
            mOutput += " />";
        }
    }
}
