// Entry of the Markdown converter: CommonMark 0.29 to HTML.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace VuzerireVar {

// Converts Markdown (UTF-8) to HTML (UTF-8). Each call uses its own parser,
// so calls are independent and may run on several threads at once. Throws
// MKException on an internal failure.
std::string ToHTML(std::string_view markdown);

// The same, handing the HTML to write in pieces as it is made: the whole
// HTML is never held at once.
void ToHTML(std::string_view markdown, const std::function<void(std::string_view)>& write);

} // namespace VuzerireVar
