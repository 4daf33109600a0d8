// Text dump of a node tree for tests: one line per node, indented two spaces
// per level: type, first and last line, level, tightness and text.
#pragma once

#include <string>
#include <vector>

#include "markdown/MKNodes.h"
#include "markdown/MKText.h"

// Every node below the root in document order, with its depth (0 for the
// root's children) when `depths` is given.
inline std::vector<const MKBlock*> preOrder(const MKDocument& doc, std::vector<int>* depths = nullptr)
{
    std::vector<const MKBlock*> nodes;
    const MKBlock* node = doc.Root()->FirstChild;
    int depth = 0;
    while (node) {
        nodes.push_back(node);
        if (depths)
            depths->push_back(depth);
        if (node->FirstChild) {
            node = node->FirstChild;
            ++depth;
            continue;
        }
        while (node && !node->NextSibling && node->Parent != doc.Root()) {
            node = node->Parent;
            --depth;
        }
        node = node ? node->NextSibling : nullptr;
    }
    return nodes;
}

inline std::string TreeDump(const MKDocument& doc)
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
    const std::vector<const MKBlock*> nodes = preOrder(doc, &depths);
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        const MKBlock* node = nodes[i];
        const int depth = depths[i];
        out.append(static_cast<std::size_t>(depth) * 2, ' ');
        out += typeName(node->Type);
        const bool inlineNode = static_cast<int>(node->Type) == 3 || static_cast<int>(node->Type) == 5
            || (static_cast<int>(node->Type) >= 9 && static_cast<int>(node->Type) <= 12)
            || node->Type == MKBlockTypes::SoftBreak || node->Type == MKBlockTypes::StrongEmphasis;
        if (!inlineNode)
            out += " " + std::to_string(node->LineNumber) + "-" + std::to_string(node->EndLineNumber);
        if (node->Level)
            out += " h" + std::to_string(node->Level);
        if (node->Type == MKBlockTypes::List)
            out += node->ListData().IsTight ? " tight" : " loose";
        if (node->Type == MKBlockTypes::SoftBreak && node->IsHardBreak)
            out += " hard";
        if (node->Text.Length || node->Type == MKBlockTypes::InlineText)
            out += " " + quoted(node->Literal());
        if (node->Type == MKBlockTypes::FencedCode && node->FencedCode().ProcessedInfoString.Length)
            out += " info=" + quoted(doc.TextOf(node->FencedCode().ProcessedInfoString));
        out += "\n";
    }
    return out;
}
