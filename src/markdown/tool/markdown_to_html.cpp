// markdown-to-html: reads Markdown on standard input, writes HTML to standard output.
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <string>
#include <string_view>

#include "markdown/VuzerireVar.h"

int main()
{
    // The input grows in a buffer that is read into directly (no copy
    // through a stdio buffer, no clearing of memory that is about to be
    // overwritten). A file of known size is read in one go.
    std::size_t capacity = 1 << 16;
    if (std::fseek(stdin, 0, SEEK_END) == 0) {
        const long size = std::ftell(stdin);
        if (size > 0)
            capacity = static_cast<std::size_t>(size) + 1;
        std::fseek(stdin, 0, SEEK_SET);
    }
    auto input = std::make_unique_for_overwrite<char[]>(capacity);
    std::size_t size = 0;
    std::size_t n;
    while ((n = std::fread(input.get() + size, 1, capacity - size, stdin)) > 0) {
        size += n;
        if (size == capacity) {
            auto bigger = std::make_unique_for_overwrite<char[]>(capacity * 2);
            std::memcpy(bigger.get(), input.get(), size);
            input = std::move(bigger);
            capacity *= 2;
        }
    }
    try {
        const std::string html = VuzerireVar::ToHTML(std::string_view(input.get(), size));
        std::fwrite(html.data(), 1, html.size(), stdout);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "markdown-to-html: %s\n", e.what());
        return 1;
    }
    return 0;
}
