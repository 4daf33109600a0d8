// libFuzzer entry: any byte string must convert without a crash, a sanitizer
// report or an exception, and the streamed conversion must give the HTML of
// the whole tree.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "markdown/MKParser.h"
#include "markdown/MKRenderer.h"
#include "markdown/VuzerireVar.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    const std::string_view markdown(reinterpret_cast<const char*>(data), size);
    const std::string streamed = VuzerireVar::ToHTML(markdown);
    MKParser parser;
    const auto document = parser.ParseSource(markdown);
    MKHTMLRenderer renderer;
    if (renderer.VisitDocument(*document).StringValue() != streamed)
        std::abort();
    return 0;
}
