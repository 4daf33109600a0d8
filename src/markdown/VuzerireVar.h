// Entry of the Markdown converter: CommonMark 0.29 to HTML.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

class MKDocument;

namespace VuzerireVar {

// Converts Markdown (UTF-8) to HTML (UTF-8); a byte-order mark at the start
// of the text is skipped (see MKParser::ParseSource). Each call uses its own parser,
// so calls are independent and may run on several threads at once. Throws
// MKException on an internal failure.
//
// The conversion streams: each top-level block is parsed, written and let go
// as soon as it is closed (MKParser::ParseStreaming), so that besides the
// text itself only the blocks still open are held. A link whose definition
// comes later in the text makes a second reader look ahead for it (see
// there). Callers that want the node tree use MKParser::ParseSource.
std::string ToHTML(std::string_view markdown);

// The same, handing the HTML to write in pieces of some tens of kilobytes
// as it is made: the whole HTML is never held at once. On a failure the
// pieces written so far stay written.
void ToHTML(std::string_view markdown, const std::function<void(std::string_view)>& write);

// The same conversion, returning the document it leaves behind: the link
// reference definitions and the node storage, but no blocks (they were
// let go as they were written).
std::unique_ptr<MKDocument> StreamHTML(std::string_view markdown,
                                       const std::function<void(std::string_view)>& write);

} // namespace VuzerireVar
