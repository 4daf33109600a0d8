// markdown-to-html: reads Markdown on standard input, writes HTML to standard output.
#include <cstdio>
#include <exception>
#include <string>

#include "markdown/VuzerireVar.h"

int main()
{
    std::string input;
    char buffer[1 << 16];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, stdin)) > 0)
        input.append(buffer, n);
    try {
        const std::string html = VuzerireVar::ToHTML(input);
        std::fwrite(html.data(), 1, html.size(), stdout);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "markdown-to-html: %s\n", e.what());
        return 1;
    }
    return 0;
}
