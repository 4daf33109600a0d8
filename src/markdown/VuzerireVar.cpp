#include "markdown/VuzerireVar.h"

#include "markdown/MKInlineScanner.h"
#include "markdown/MKParser.h"
#include "markdown/MKRenderer.h"

namespace VuzerireVar {

std::string ToHTML(std::string_view markdown)
{
    std::string html;
    // HTML runs to about one and a half times its Markdown: room for that
    // spares the copies of a string grown by doubling.
    html.reserve(markdown.size() + markdown.size() / 2);
    ToHTML(markdown, [&html](std::string_view piece) { html.append(piece); });
    return html;
}

void ToHTML(std::string_view markdown, const std::function<void(std::string_view)>& write)
{
    StreamHTML(markdown, write);
}

std::unique_ptr<MKDocument> StreamHTML(std::string_view markdown, const std::function<void(std::string_view)>& write)
{
    MKHTMLRenderer renderer;
    renderer.Begin(write);
    // A paragraph's inlines are parsed while it is written, and each one is
    // let go once it is written and nothing after it can change it.
    MKDelimiterStack delimiterStack;
    renderer.SetInlineParse([&delimiterStack](MKBlock& container, const std::function<void(MKBlock&)>& onFinal) {
        MKInlineScanner::ParseInlines(container, delimiterStack, &onFinal);
    });
    MKParser parser;
    auto document =
        parser.ParseStreaming(markdown, [&renderer](MKBlock& block) { renderer.RenderBlock(block); }, false);
    renderer.Finish();
    return document;
}

} // namespace VuzerireVar
