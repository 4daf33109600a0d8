// markdown_batch: converts many Markdown documents in one process, for the
// differential check (scripts/markdown/differential.py), which would spend
// most of its time starting processes otherwise.
//
// Standard input holds the documents one after another, each as a line with
// its length in bytes followed by that many bytes. For each, standard output
// gets a line with the length of the HTML and the HTML, or a line "E"
// followed by the length of an error message and the message. The output is
// flushed after each document, so that the caller can read the answer before
// it sends the next one.
#include <cstdio>
#include <exception>
#include <string>

#include "markdown/VuzerireVar.h"

namespace {

bool readLength(std::size_t& n)
{
    n = 0;
    int c;
    bool any = false;
    while ((c = std::getchar()) != EOF && c != '\n') {
        if (c < '0' || c > '9')
            return false;
        n = n * 10 + static_cast<std::size_t>(c - '0');
        any = true;
    }
    return any;
}

void answer(const char* prefix, const std::string& text)
{
    std::printf("%s%zu\n", prefix, text.size());
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

} // namespace

int main()
{
    std::size_t n = 0;
    while (readLength(n)) {
        std::string markdown(n, '\0');
        if (n > 0 && std::fread(markdown.data(), 1, n, stdin) != n)
            return 1;
        try {
            answer("", VuzerireVar::ToHTML(markdown));
        } catch (const std::exception& e) {
            answer("E", e.what());
        }
    }
    return 0;
}
