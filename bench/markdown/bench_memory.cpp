// Peak memory of markdown-to-html on adversarial input: each pattern is
// repeated to n and to 2 n bytes and converted by the program in a child
// process, whose peak resident memory comes from wait4(). Prints the peak
// per input byte at n and 2 n, how the peak grows from n to 2 n (linear:
// about 2), and the larger of the two per-byte figures against the
// pattern's own bound. The bounds are the figures README.md gives for the
// converter's memory, plus a tenth: the whole document is held while it is
// written, so the peak follows the nodes an input makes (20 bytes and more
// each): little beside the text for runs of openers that stay text, more
// for inputs that make a node or two every few bytes (emphasis, code spans,
// lines of a paragraph, list items).
// Exits with 1 when a pattern goes over its own bound or cannot be run.
// The bounds hold from n = 10 MB on: below, the program's own few
// megabytes weigh in, and the figures are printed without a verdict.
//   markdown_bench_memory [megabytes, default 10] [program, default the
//                          build's markdown-to-html]
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "BenchCorpus.h"

#if defined(__unix__)
#include <unistd.h>
#endif

namespace {

// An input made of phases, each its unit repeated over its share of the
// bytes; "#" in a unit stands for the repetition's number (counted from 0
// in each phase), so that definitions get labels of their own. head is
// written once first.
// documented is the peak per input byte that README.md gives for the
// input; the bench fails when the input takes more than that plus
// kHeadroom.
struct Pattern {
    const char* name;
    double documented;
    std::vector<std::string> units;
    std::string head;
};

constexpr double kHeadroom = 1.10;
// The smallest n for which the bounds are checked.
constexpr double kCheckedFromMegabytes = 10.0;

std::string makeInput(const Pattern& p, std::size_t size)
{
    std::string text = p.head;
    text.reserve(size + 64);
    for (std::size_t phase = 0; phase < p.units.size(); ++phase) {
        const std::string& unit = p.units[phase];
        const std::size_t end = size * (phase + 1) / p.units.size();
        const std::size_t hash = unit.find('#');
        for (std::size_t k = 0; text.size() < end; ++k) {
            if (hash == std::string::npos) {
                text += unit;
                continue;
            }
            const std::string number = std::to_string(k);
            for (char c : unit) {
                if (c == '#')
                    text += number;
                else
                    text += c;
            }
        }
    }
    return text;
}

} // namespace

int main(int argc, char** argv)
{
#if defined(__unix__)
    const double megabytes = argc > 1 ? std::atof(argv[1]) : 10.0;
    std::string program = argc > 2 ? argv[2] : "";
    if (program.empty()) program = QUORIX_MARKDOWN_TO_HTML;
    const std::size_t n = static_cast<std::size_t>(megabytes * 1024 * 1024);
    const std::vector<Pattern> patterns = {
        {"\"[\" run", 9.8, {"["}},
        {"\"*a\" run", 27.5, {"*a"}},
        {"\"*a \" run (openers)", 6.7, {"*a "}},
        {"\"<\" run", 11.5, {"<"}},
        {"\"`\" run", 5.5, {"`"}},
        {"\"` \" run (code spans)", 33.5, {"` "}},
        {"\"[a](\" run", 11.6, {"[a]("}},
        {"definitions \"[l#]: /u#\"", 25.7, {"[l#]: /u#\n"}},
        {"definitions, then uses", 24.7, {"[l#]: /u#\n", "[l#]\n"}},
        {"uses, then definitions", 25.9, {"[l#]\n", "\n[l#]: /u#\n"}},
        {"\"a\" lines (a paragraph)", 36.8, {"a\n"}},
        {"hard breaks \"a\\\\\"", 28.7, {"a\\\n"}},
        {"hard breaks \"a  \"", 23.7, {"a  \n"}},
        {"table rows \"|a|b|\"", 16.6, {"|a|b|\n"}, "|a|b|\n|-|-|\n"},
        {"quote lines \"> a\"", 26.3, {"> a\n"}},
        {"list items \"- a\"", 50.7, {"- a\n"}},
        {"empty list items \"-\"", 61.7, {"-\n"}},
        {"nested lists \"- + * - ...\"", 80.1,
         {"- + * - + * - + * - + * - + * - + * - + * - + * - + * - + * a\n"}},
    };
    const bool checked = megabytes >= kCheckedFromMegabytes;
    const std::string path = "/tmp/quorix_markdown_bench_memory_" + std::to_string(getpid()) + ".md";
    std::printf("%s, n = %.0f MB\n%-30s %12s %12s %8s %8s %8s %8s\n", program.c_str(), megabytes, "input",
                "peak/byte n", "peak/byte 2n", "2n / n", "bound", "of bound", "s (2n)");
    int over = 0, failed = 0;
    double highest = 0;
    const char* highestName = "";
    for (const Pattern& p : patterns) {
        double perByte[2] = {0, 0}, peak[2] = {0, 0}, seconds = 0;
        for (int k = 0; k < 2; ++k) {
            const std::size_t size = n * static_cast<std::size_t>(k + 1);
            std::ofstream(path, std::ios::binary) << makeInput(p, size);
            const BenchRun run = RunOnFile(program, path);
            peak[k] = run.seconds < 0 ? -1 : static_cast<double>(run.peakKiB) * 1024.0;
            seconds = run.seconds;
            perByte[k] = peak[k] / static_cast<double>(size);
        }
        if (peak[0] < 0 || peak[1] < 0) {
            std::printf("%-30s could not be run\n", p.name);
            ++failed;
            continue;
        }
        const double top = std::max(perByte[0], perByte[1]);
        if (top > highest) {
            highest = top;
            highestName = p.name;
        }
        const double bound = p.documented * kHeadroom;
        const bool ok = top <= bound;
        if (checked && !ok) ++over;
        std::printf("%-30s %12.2f %12.2f %8.2f %8.2f %8.2f %8.2f%s\n", p.name, perByte[0], perByte[1],
                    peak[1] / peak[0], bound, top / bound, seconds, checked && !ok ? "  <-- over its bound" : "");
    }
    std::remove(path.c_str());
    std::printf("highest peak: %.2f bytes per input byte (%s)\n", highest, highestName);
    if (failed) std::printf("%d OF %zu PATTERNS COULD NOT BE RUN\n", failed, patterns.size());
    if (!checked)
        std::printf("bounds not checked: they hold from n = %.0f MB on\n", kCheckedFromMegabytes);
    else if (over)
        std::printf("%d OF %zu PATTERNS TAKE MORE THAN THEIR BOUND (README's figure plus %.0f %%)\n", over,
                    patterns.size(), (kHeadroom - 1) * 100);
    else
        std::printf("every pattern within its bound (README's figure plus %.0f %%)\n", (kHeadroom - 1) * 100);
    return failed || over ? 1 : 0;
#else
    (void)argc;
    (void)argv;
    std::printf("markdown_bench_memory runs on Unix only\n");
    return 0;
#endif
}
