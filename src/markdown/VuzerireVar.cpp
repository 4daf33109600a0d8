#include "markdown/VuzerireVar.h"

#include "markdown/MKParser.h"
#include "markdown/MKRenderer.h"

namespace VuzerireVar {

std::string ToHTML(std::string_view markdown)
{
    std::string html;
    ToHTML(markdown, [&html](std::string_view piece) { html.append(piece); });
    return html;
}

void ToHTML(std::string_view markdown, const std::function<void(std::string_view)>& write)
{
    MKParser parser;
    std::unique_ptr<MKDocument> document = parser.ParseBlocks(markdown);
    MKHTMLRenderer renderer;
    renderer.RenderBlocks(*document, write);
}

} // namespace VuzerireVar
