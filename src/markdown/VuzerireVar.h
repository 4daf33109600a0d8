// Entry of the Markdown converter: CommonMark 0.29 to HTML.
#pragma once

#include <string>
#include <string_view>

namespace VuzerireVar {

// Converts Markdown (UTF-8) to HTML (UTF-8): the block parser builds the
// document (MKParser::ParseSource, which also parses the inlines), and a new
// MKHTMLRenderer writes it (VisitDocument). A byte-order mark at the start
// of the text is skipped. Each call uses a parser of its own, so calls are
// independent and may run on several threads at once. Throws MKException on
// an internal failure.
std::string ToHTML(std::string_view markdown);

} // namespace VuzerireVar
