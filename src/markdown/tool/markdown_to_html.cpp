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
        const std::unique_ptr<MKDocument> document = parser.ParseBlocks(input);
        // The document holds all it needs; the input goes before the inlines
        // are parsed, which keeps the peak memory down. The HTML is written
        // one top-level block after another.
        std::string().swap(input);
        MKHTMLRenderer renderer;
        renderer.RenderBlocks(*document, [](std::string_view piece) {
            std::fwrite(piece.data(), 1, piece.size(), stdout);
        });
    } catch (const std::exception& e) {
        std::fprintf(stderr, "markdown-to-html: %s\n", e.what());
        return 1;
    }
    return 0;
}
