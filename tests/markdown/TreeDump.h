// Text dump of a node tree for tests: one line per node, indented two spaces
// per level: type, first and last line, level, tightness and text.
#pragma once

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "markdown/MKNodes.h"
#include "markdown/MKText.h"
#include "markdown/TextLine.h"

// Every node below the root in document order, with its depth (0 for the
// root's children) when `depths` is given.
inline std::vector<MKBlock*> preOrder(const MKBlock& root, std::vector<int>* depths = nullptr)
{
    std::vector<MKBlock*> nodes;
    MKBlock* node = root.FirstChild();
    int depth = 0;
    while (node) {
        nodes.push_back(node);
        if (depths)
            depths->push_back(depth);
        if (node->FirstChild()) {
            node = node->FirstChild();
            ++depth;
            continue;
        }
        while (node && !node->NextSibling() && node->Parent() != &root) {
            node = node->Parent();
            --depth;
        }
        node = node ? node->NextSibling() : nullptr;
    }
    return nodes;
}

// The first node of the given type below root, in document order.
inline const MKBlock* find(const MKBlock& root, MKBlockTypes type, int skip = 0)
{
    for (const MKBlock* n : preOrder(root))
        if (n->Type == type && skip-- == 0)
            return n;
    return nullptr;
}

inline std::string utf8(std::u32string_view s) { return StringKit::EncodeUTF8(s); }
inline std::u32string u32(std::string_view s) { return StringKit::CharacterArray(s); }

// A character's place: its line's number, its index there, its position
// in the source.
inline void expectPosition(const MKCharacter& c, int line, int local, int absolute, const char* what)
{
    ASSERT_NE(c.Line, nullptr) << what;
    EXPECT_EQ(c.Line->Number, line) << what;
    EXPECT_EQ(c.LocalPosition, local) << what;
    EXPECT_EQ(c.AbsolutePosition(), absolute) << what;
}

// The text a node holds: its characters (a line ending as "\n"), or the
// lines of its text blocks (a line feed after each, a soft break of a code
// span as a space).
inline std::u32string NodeText(const MKBlock& node)
{
    if (!node.Characters().IsEmpty() || node.Type == MKBlockTypes::InlineText)
        return std::u32string(node.Characters().Values());
    std::u32string text;
    const bool span = node.Type == MKBlockTypes::CodeSpan || node.Type == MKBlockTypes::InlineHTML;
    for (const MKBlock* child : node.Children()) {
        if (child->Type == MKBlockTypes::SoftBreak) {
            text += U' ';
        } else if (child->Type == MKBlockTypes::TextBlock) {
            const auto& line = static_cast<const MKTextBlock&>(*child);
            if (span && node.Type == MKBlockTypes::InlineHTML && !line.IsFirstChild())
                text += U'\n';
            text.append(static_cast<std::size_t>(line.PhantomSpaces()), U' ');
            text += line.Contents();
            if (!span)
                text += U'\n';
        }
    }
    return text;
}

inline std::string TreeDump(const MKBlock& root)
{
    auto typeName = [](MKBlockTypes t) -> std::string {
        switch (t) {
        case MKBlockTypes::Emphasis: return "Emphasis";
        case MKBlockTypes::StrongEmphasis: return "Strong";
        case MKBlockTypes::InlineText: return "Text";
        case MKBlockTypes::SoftBreak: return "Break";
        case MKBlockTypes::CodeSpan: return "CodeSpan";
        case MKBlockTypes::InlineLink: return "Link";
        case MKBlockTypes::InlineImage: return "Image";
        case MKBlockTypes::InlineHTML: return "InlineHTML";
        default: return VuzerireVar::ToString(t);
        }
    };
    auto quoted = [](std::u32string_view s) {
        std::string out = "\"";
        for (char32_t c : s) {
            if (c == '\n')
                out += "\\n";
            else
                StringKit::AppendUTF8(out, c);
        }
        return out + "\"";
    };
    std::string out;
    std::vector<int> depths;
    const std::vector<MKBlock*> nodes = preOrder(root, &depths);
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        const MKBlock* node = nodes[i];
        if (node->Type == MKBlockTypes::TextBlock
            || (node->Type == MKBlockTypes::SoftBreak && node->Parent()->Type == MKBlockTypes::CodeSpan))
            continue;   // a code or HTML block's lines are its text
        const int depth = depths[i];
        out.append(static_cast<std::size_t>(depth) * 2, ' ');
        out += typeName(node->Type);
        const int type = static_cast<int>(node->Type);
        const bool inlineNode = type == 3 || type == 5 || (type >= 9 && type <= 12) || type == 18 || type == 19;
        if (!inlineNode)
            out += " " + std::to_string(node->LineNumber()) + "-" + std::to_string(node->EndLineNumber());
        if (node->Type == MKBlockTypes::ATXHeading)
            out += " h" + std::to_string(static_cast<const MKATXHeadingBlock*>(node)->Level);
        if (node->Type == MKBlockTypes::SetextHeading)
            out += " h" + std::to_string(static_cast<const MKSetextHeadingBlock*>(node)->Level);
        if (node->Type == MKBlockTypes::List)
            out += static_cast<const MKListBlock*>(node)->ListData->IsTight ? " tight" : " loose";
        if (node->Type == MKBlockTypes::SoftBreak && static_cast<const MKSoftBreak*>(node)->IsHardBreak())
            out += " hard";
        const std::u32string text = NodeText(*node);
        if (!text.empty() || node->Type == MKBlockTypes::InlineText)
            out += " " + quoted(text);
        if (node->Type == MKBlockTypes::FencedCode) {
            const auto* code = static_cast<const MKFencedCodeBlock*>(node);
            if (code->HasInfoString())
                out += " info=" + quoted(code->InfoString);
        }
        out += "\n";
    }
    return out;
}
