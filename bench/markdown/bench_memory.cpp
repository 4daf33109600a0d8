// Peak memory of markdown-to-html on adversarial input: each pattern is
// repeated to n and to 2 n bytes and converted by the program in a child
// process, whose peak resident memory comes from wait4(). Prints the peak
// per input byte (target: at most 10), how the peak grows from n to 2 n
// (linear: about 2) and the highest peak per input byte of all patterns.
// A list or block quote is held until it ends (whether a list is loose
// shows only there), so a long one of short items holds far more.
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
struct Pattern {
    const char* name;
    std::vector<std::string> units;
    std::string head;
};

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
        {"\"[\" run", {"["}},
        {"\"*a\" run", {"*a"}},
        {"\"*a \" run (openers)", {"*a "}},
        {"\"<\" run", {"<"}},
        {"\"`\" run", {"`"}},
        {"\"` \" run (code spans)", {"` "}},
        {"\"[a](\" run", {"[a]("}},
        {"definitions \"[l#]: /u#\"", {"[l#]: /u#\n"}},
        {"definitions, then uses", {"[l#]: /u#\n", "[l#]\n"}},
        {"uses, then definitions", {"[l#]\n", "\n[l#]: /u#\n"}},
        {"\"a\" lines (a paragraph)", {"a\n"}},
        {"hard breaks \"a\\\\\"", {"a\\\n"}},
        {"hard breaks \"a  \"", {"a  \n"}},
        {"table rows \"|a|b|\"", {"|a|b|\n"}, "|a|b|\n|-|-|\n"},
        {"list items \"- a\"", {"- a\n"}},
        {"empty list items \"-\"", {"-\n"}},
        {"nested lists \"- + * - ...\"", {"- + * - + * - + * - + * - + * - + * - + * - + * - + * - + * a\n"}},
        {"quote lines \"> a\"", {"> a\n"}},
    };
    const std::string path = "/tmp/quorix_markdown_bench_memory_" + std::to_string(getpid()) + ".md";
    std::printf("%s, n = %.0f MB\n%-30s %12s %12s %10s %8s\n", program.c_str(), megabytes, "input",
                "peak/byte n", "peak/byte 2n", "2n / n", "s (2n)");
    bool allOk = true;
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
            allOk = false;
            continue;
        }
        const double top = std::max(perByte[0], perByte[1]);
        if (top > highest) {
            highest = top;
            highestName = p.name;
        }
        const bool ok = perByte[1] <= 10.0;
        allOk = allOk && ok;
        std::printf("%-30s %12.2f %12.2f %10.2f %8.2f%s\n", p.name, perByte[0], perByte[1], peak[1] / peak[0],
                    seconds, ok ? "" : "  <-- over 10");
    }
    std::remove(path.c_str());
    std::printf("highest peak: %.2f bytes per input byte (%s)\n", highest, highestName);
    std::printf("%s\n", allOk ? "peak memory at most 10 bytes per input byte on every pattern"
                              : "SOME PATTERNS TAKE MORE THAN 10 BYTES PER INPUT BYTE");
    return allOk ? 0 : 1;
#else
    (void)argc;
    (void)argv;
    std::printf("markdown_bench_memory runs on Unix only\n");
    return 0;
#endif
}
