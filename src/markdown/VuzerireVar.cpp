#include "markdown/VuzerireVar.h"

#include "markdown/MKParser.h"
#include "markdown/MKRenderer.h"

namespace VuzerireVar {

std::string ToHTML(std::string_view markdown)
{
    // A parser for this call alone: the state of a parse lives in the
    // parser, so a shared one would let two conversions at once (two
    // threads) tread on each other.
    MKParser parser;
    const std::unique_ptr<MKDocument> document = parser.ParseSource(markdown);
    MKHTMLRenderer renderer;
    return renderer.VisitDocument(*document).ToString();
}

} // namespace VuzerireVar
