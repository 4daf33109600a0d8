// Peak memory of markdown-to-html on adversarial input: each pattern is
// repeated to n and to 2 n bytes and converted by the program in a child
// process, whose peak resident memory comes from wait4(). Prints the peak
// per input byte (target: at most 10) and how the peak grows from n to 2 n
// (linear: about 2).
//   markdown_bench_memory [megabytes, default 10] [program, default the
//                          build's markdown-to-html]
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

struct Pattern {
    const char* name;
    std::string unit;
};

} // namespace

int main(int argc, char** argv)
{
#if defined(__unix__)
    const double megabytes = argc > 1 ? std::atof(argv[1]) : 10.0;
    std::string program = argc > 2 ? argv[2] : "";
    if (program.empty()) program = QUORIX_MARKDOWN_TO_HTML;
    const std::size_t n = static_cast<std::size_t>(megabytes * 1024 * 1024);
    const std::vector<Pattern> patterns = {
        {"\"[\" run", "["},
        {"\"*a\" run", "*a"},
        {"\"*a \" run (openers)", "*a "},
        {"\"<\" run", "<"},
        {"\"`\" run", "`"},
        {"\"` \" run (code spans)", "` "},
        {"\"[a](\" run", "[a]("},
    };
    const std::string path = "/tmp/quorix_markdown_bench_memory_" + std::to_string(getpid()) + ".md";
    std::printf("%s, n = %.0f MB\n%-26s %12s %12s %10s %8s\n", program.c_str(), megabytes, "input",
                "peak/byte n", "peak/byte 2n", "2n / n", "s (2n)");
    bool allOk = true;
    for (const Pattern& p : patterns) {
        double perByte[2] = {0, 0}, peak[2] = {0, 0}, seconds = 0;
        for (int k = 0; k < 2; ++k) {
            const std::size_t size = n * static_cast<std::size_t>(k + 1);
            {
                std::string text;
                text.reserve(size + p.unit.size());
                while (text.size() < size)
                    text += p.unit;
                std::ofstream(path, std::ios::binary) << text;
            }
            const BenchRun run = RunOnFile(program, path);
            peak[k] = run.seconds < 0 ? -1 : static_cast<double>(run.peakKiB) * 1024.0;
            seconds = run.seconds;
            perByte[k] = peak[k] / static_cast<double>(size);
        }
        if (peak[0] < 0 || peak[1] < 0) {
            std::printf("%-26s could not be run\n", p.name);
            allOk = false;
            continue;
        }
        const bool ok = perByte[1] <= 10.0;
        allOk = allOk && ok;
        std::printf("%-26s %12.2f %12.2f %10.2f %8.2f%s\n", p.name, perByte[0], perByte[1], peak[1] / peak[0],
                    seconds, ok ? "" : "  <-- over 10");
    }
    std::remove(path.c_str());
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
