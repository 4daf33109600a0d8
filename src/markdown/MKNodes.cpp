#include "markdown/MKNodes.h"

#include "markdown/MKRenderer.h"
#include "markdown/MKText.h"

int64_t MKListData::Operator_Compare(const MKListData& other) const
{
    if (ListType != other.ListType || ListDelimiter != other.ListDelimiter
        || BulletCharacter != other.BulletCharacter)
        return -1;
    return 0;
}

void MKBlock::AddLine(const TextLine& line, int64_t startPos, int64_t phantomSpaces)
{
    if (!IsOpen)
        throw MKException("Attempted to add line " + std::to_string(line.Number) + " to closed container "
                          + VuzerireVar::ToString(Type) + ".");
    std::u32string& content = Extra().Content;
    if (phantomSpaces > 0)
        content.append(static_cast<std::size_t>(phantomSpaces), U' ');
    if (startPos >= 0 && startPos < line.Length())
        content.append(std::u32string_view(line.Value).substr(static_cast<std::size_t>(startPos)));
    content.push_back('\n');
}

void MKBlock::AppendChild(MKBlock* child)
{
    child->Unlink();
    child->Parent = this;
    child->PreviousSibling = LastChild;
    child->NextSibling = nullptr;
    if (LastChild)
        LastChild->NextSibling = child;
    else
        FirstChild = child;
    LastChild = child;
}

void MKBlock::InsertAfter(MKBlock* sibling)
{
    sibling->Unlink();
    sibling->Parent = Parent;
    sibling->PreviousSibling = this;
    sibling->NextSibling = NextSibling;
    if (NextSibling)
        NextSibling->PreviousSibling = sibling;
    else if (Parent)
        Parent->LastChild = sibling;
    NextSibling = sibling;
}

void MKBlock::Unlink()
{
    if (PreviousSibling)
        PreviousSibling->NextSibling = NextSibling;
    else if (Parent)
        Parent->FirstChild = NextSibling;
    if (NextSibling)
        NextSibling->PreviousSibling = PreviousSibling;
    else if (Parent)
        Parent->LastChild = PreviousSibling;
    Parent = nullptr;
    NextSibling = nullptr;
    PreviousSibling = nullptr;
}

bool MKBlock::EndsWithBlankLine()
{
    // Each node is descended through once: a list's answer is cached by the
    // flag, so that closing nested lists stays linear.
    MKBlock* block = this;
    while (block) {
        if (block->IsLastLineBlank)
            return true;
        const bool container = block->Type == MKBlockTypes::List || block->Type == MKBlockTypes::ListItem;
        if (container && !block->mLastLineChecked) {
            block->mLastLineChecked = true;
            block = block->LastChild;
        } else {
            block->mLastLineChecked = true;
            break;
        }
    }
    return false;
}

std::u32string_view MKBlock::Literal() const { return Document->TextOf(Text); }
std::u32string_view MKBlock::DestinationText() const { return Document->TextOf(Destination); }
std::u32string_view MKBlock::TitleText() const { return Document->TextOf(Title); }

void MKBlock::Accept(MKRenderer& r, bool entering) const
{
    switch (Type) {
    case MKBlockTypes::ATXHeading: r.VisitATXHeading(*this, entering); return;
    case MKBlockTypes::Block: r.VisitBlock(*this, entering); return;
    case MKBlockTypes::BlockQuote: r.VisitBlockQuote(*this, entering); return;
    case MKBlockTypes::CodeSpan: r.VisitCodeSpan(*this, entering); return;
    case MKBlockTypes::Document: r.VisitDocument(*this, entering); return;
    case MKBlockTypes::Emphasis: r.VisitEmphasis(*this, entering); return;
    case MKBlockTypes::FencedCode: r.VisitFencedCode(*this, entering); return;
    case MKBlockTypes::HTMLBlock: r.VisitHTMLBlock(*this, entering); return;
    case MKBlockTypes::IndentedCode: r.VisitIndentedCode(*this, entering); return;
    case MKBlockTypes::InlineHTML: r.VisitInlineHTML(*this, entering); return;
    case MKBlockTypes::InlineImage: r.VisitInlineImage(*this, entering); return;
    case MKBlockTypes::InlineLink: r.VisitInlineLink(*this, entering); return;
    case MKBlockTypes::InlineText: r.VisitInlineText(*this, entering); return;
    case MKBlockTypes::List: r.VisitList(*this, entering); return;
    case MKBlockTypes::ListItem: r.VisitListItem(*this, entering); return;
    case MKBlockTypes::Paragraph: r.VisitParagraph(*this, entering); return;
    case MKBlockTypes::SetextHeading: r.VisitSetextHeading(*this, entering); return;
    case MKBlockTypes::SoftBreak: r.VisitSoftBreak(*this, entering); return;
    case MKBlockTypes::StrongEmphasis: r.VisitStrongEmphasis(*this, entering); return;
    case MKBlockTypes::TextBlock: r.VisitTextBlock(*this, entering); return;
    case MKBlockTypes::ThematicBreak: r.VisitThematicBreak(*this, entering); return;
    case MKBlockTypes::ReferenceDefinition: break;
    }
    throw MKException("Unknown block type.");
}

MKDocument::MKDocument()
{
    mRoot = NewNode(MKBlockTypes::Document);
}

MKBlock* MKDocument::NewNode(MKBlockTypes type, int64_t lineNumber, int64_t start)
{
    if (mCount % kChunk == 0)
        mChunks.push_back(std::make_unique<MKBlock[]>(kChunk));
    MKBlock* node = &mChunks.back()[mCount % kChunk];
    ++mCount;
    node->Type = type;
    node->Document = this;
    node->LineNumber = lineNumber;
    node->Start = start;
    return node;
}

MKText MKDocument::AddText(std::u32string_view text)
{
    MKText t{Pool.size(), text.size()};
    Pool.append(text);
    return t;
}

namespace VuzerireVar {

std::string ToString(MKBlockTypes type)
{
    switch (type) {
    case MKBlockTypes::ATXHeading: return "ATX Heading";
    case MKBlockTypes::BlockQuote: return "Blockquote";
    case MKBlockTypes::Document: return "Document";
    case MKBlockTypes::FencedCode: return "Fenced Code";
    case MKBlockTypes::HTMLBlock: return "HTML";
    case MKBlockTypes::IndentedCode: return "Indented Code";
    case MKBlockTypes::List: return "List";
    case MKBlockTypes::ListItem: return "List Item";
    case MKBlockTypes::Paragraph: return "Paragraph";
    case MKBlockTypes::ReferenceDefinition: return "Reference Definition";
    case MKBlockTypes::SetextHeading: return "Setext Heading";
    case MKBlockTypes::ThematicBreak: return "Thematic Break";
    default: return "Unknown block type";
    }
}

} // namespace VuzerireVar
