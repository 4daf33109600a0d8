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
    MKHTMLRenderer renderer;
    renderer.Begin(write);
    MKParser parser;
    parser.ParseStreaming(markdown, [&renderer](MKBlock& block) { renderer.RenderBlock(block); });
    renderer.Finish();
}

} // namespace VuzerireVar
