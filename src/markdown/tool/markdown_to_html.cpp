// markdown-to-html: reads Markdown on standard input, writes HTML to standard output.
#include <cstdio>
#include <exception>
#include <string>

#include "markdown/MKParser.h"
#include "markdown/MKRenderer.h"

int main()
{
    std::string input;
    char buffer[1 << 16];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, stdin)) > 0)
        input.append(buffer, n);
    try {
        MKParser parser;
        const std::unique_ptr<MKDocument> document = parser.ParseSource(input);
        // The document holds all it needs; the input goes before the output
        // is built, which keeps the peak memory down.
        std::string().swap(input);
        MKHTMLRenderer renderer;
        const std::string html = renderer.Render(*document);
        std::fwrite(html.data(), 1, html.size(), stdout);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "markdown-to-html: %s\n", e.what());
        return 1;
    }
    return 0;
}
