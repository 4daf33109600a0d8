// libFuzzer entry: any byte string must convert without a crash, a sanitizer
// report or an exception, and the text split into lines by the caller
// (ParseLines) must give the HTML of the text itself (ParseSource).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "markdown/MKParser.h"
#include "markdown/MKRenderer.h"
#include "markdown/VuzerireVar.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    std::string_view markdown(reinterpret_cast<const char*>(data), size);
    const std::string html = VuzerireVar::ToHTML(markdown);
    if (markdown.starts_with("\xEF\xBB\xBF"))
        markdown.remove_prefix(3);
    // Lines end at LF, CR LF and CR.
    std::vector<TextLine> lines;
    int64_t start = 0;
    std::size_t from = 0;
    for (std::size_t i = 0; i <= markdown.size(); ++i) {
        if (i < markdown.size() && markdown[i] != '\n' && markdown[i] != '\r')
            continue;
        lines.emplace_back(static_cast<int64_t>(lines.size()) + 1, start, markdown.substr(from, i - from));
        start += lines.back().Length() + 1;
        if (i + 1 < markdown.size() && markdown[i] == '\r' && markdown[i + 1] == '\n')
            ++i;
        from = i + 1;
    }
    MKParser parser;
    const auto document = parser.ParseLines(lines);
    MKHTMLRenderer renderer;
    if (renderer.VisitDocument(*document).StringValue() != html)
        std::abort();
    return 0;
}
