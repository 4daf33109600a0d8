// markdown-to-html: reads Markdown on standard input, writes HTML to standard output.
#include <cstdio>
#include <exception>
#include <string>

#include "markdown/VuzerireVar.h"

int main()
{
    std::string input;
    // Read in one go when standard input is a file of known size.
    if (std::fseek(stdin, 0, SEEK_END) == 0) {
        const long size = std::ftell(stdin);
        if (size > 0)
            input.reserve(static_cast<std::size_t>(size));
        std::fseek(stdin, 0, SEEK_SET);
    }
    char buffer[1 << 16];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, stdin)) > 0)
        input.append(buffer, n);
    try {
        // The HTML is written one top-level block after another.
        VuzerireVar::ToHTML(input, [](std::string_view piece) { std::fwrite(piece.data(), 1, piece.size(), stdout); });
    } catch (const std::exception& e) {
        std::fprintf(stderr, "markdown-to-html: %s\n", e.what());
        return 1;
    }
    return 0;
}
