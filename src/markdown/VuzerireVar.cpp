#include "markdown/VuzerireVar.h"

#include "markdown/MKParser.h"
#include "markdown/MKRenderer.h"

namespace VuzerireVar {

std::string ToHTML(std::string_view markdown)
{
    MKParser parser;
    std::unique_ptr<MKDocument> document = parser.ParseSource(markdown);
    MKHTMLRenderer renderer;
    return renderer.Render(*document);
}

} // namespace VuzerireVar
