// Linear time on adversarial inputs: each input is converted at size n and
// 10 n; the time ratio should stay at about 10 (target: at most 12).
//   markdown_bench_linear [n]
#include <chrono>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "markdown/MKParser.h"
#include "markdown/VuzerireVar.h"

#if defined(__unix__)
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace {

std::string repeat(const std::string& s, std::size_t n)
{
    std::string out;
    out.reserve(s.size() * n);
    for (std::size_t i = 0; i < n; ++i)
        out += s;
    return out;
}

struct Input {
    const char* name;
    bool blocksOnly;
    std::function<std::string(std::size_t)> make;
};

int gPipe[2] = {-1, -1};

void convert(const std::string& md, bool blocksOnly)
{
    if (blocksOnly) {
        MKParser parser;
        auto doc = parser.ParseBlocks(md);
    } else {
        auto html = VuzerireVar::ToHTML(md);
    }
}

// CPU time of one conversion, best of five. On Unix each conversion runs in
// a fresh child process, so small and large inputs both start with cold
// caches and unmapped heap; in one process a small input runs warm in the
// caches and the ratio would measure the memory hierarchy, not the parser.
double timeOf(const std::string& md, bool blocksOnly)
{
    double best = 1e9;
    for (int i = 0; i < 5; ++i) {
#if defined(__unix__)
        const pid_t pid = fork();
        if (pid == 0) {
            struct rusage before {};
            getrusage(RUSAGE_SELF, &before);
            convert(md, blocksOnly);
            struct rusage after {};
            getrusage(RUSAGE_SELF, &after);
            auto seconds = [](const struct rusage& u) {
                return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec)
                    + static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
            };
            const double t = seconds(after) - seconds(before);
            if (write(gPipe[1], &t, sizeof t) != sizeof t)
                _exit(1);
            _exit(0);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        double t = 0;
        if (read(gPipe[0], &t, sizeof t) == sizeof t)
            best = std::min(best, t);
#else
        const double start = static_cast<double>(std::clock()) / CLOCKS_PER_SEC;
        convert(md, blocksOnly);
        best = std::min(best, static_cast<double>(std::clock()) / CLOCKS_PER_SEC - start);
#endif
    }
    return best;
}

} // namespace

int main(int argc, char** argv)
{
    const std::size_t n = argc > 1 ? static_cast<std::size_t>(std::atol(argv[1])) : 5000;
#if defined(__unix__)
    // Children write their figures into a pipe that the parent reads.
    if (pipe(gPipe) != 0)
        return 2;
#endif

    const std::vector<Input> inputs = {
        // block parser
        {"paragraphs", true, [](std::size_t k) { return repeat("a paragraph\n\n", k * 10); }},
        {"setext headings", true, [](std::size_t k) { return repeat("Heading\n---\n", k * 10); }},
        {"\"- - - ... x\" line", true, [](std::size_t k) { return repeat("- ", k * 10) + "x\n"; }},
        {"deep list + blank lines", true,
         [](std::size_t k) {
             std::string s;
             for (int i = 0; i < 60; ++i)
                 s += std::string(static_cast<std::size_t>(i) * 2, ' ') + "- x\n";
             return s + repeat("\n", k * 10) + "y\n";
         }},
        {"reference definitions", true,
         [](std::size_t k) {
             std::string s;
             for (std::size_t i = 0; i < k * 2; ++i)
                 s += "[r" + std::to_string(i) + "]: /u" + std::to_string(i) + " \"t\"\n";
             return s;
         }},
        {"reference definitions + setext", true,
         [](std::size_t k) {
             std::string s;
             for (std::size_t i = 0; i < k * 2; ++i)
                 s += "[r" + std::to_string(i) + "]: /u\n";
             return s + "x\n===\n";
         }},
        // inline parser
        {"nested brackets", false, [](std::size_t k) { return repeat("[", k * 10) + "a" + repeat("]", k * 10); }},
        {"nested link-like brackets", false, [](std::size_t k) { return repeat("[a](", k * 10); }},
        {"emphasis openers without closers", false, [](std::size_t k) { return repeat("*a ", k * 10); }},
        {"emphasis closers without openers", false, [](std::size_t k) { return repeat("a* ", k * 10); }},
        {"mixed openers and closers", false, [](std::size_t k) { return repeat("*a **b _c a_* ", k * 5); }},
        {"rule-of-three runs", false, [](std::size_t k) { return repeat("a**b* ", k * 10); }},
        {"backtick runs", false,
         [](std::size_t k) {
             std::string s;
             for (std::size_t i = 1; i <= k * 2; ++i)
                 s += std::string(i % 900 + 1, '`') + "a";
             return s;
         }},
        {"unclosed titles", false, [](std::size_t k) { return repeat("[a](b \"c ", k * 10); }},
        {"unclosed raw HTML", false, [](std::size_t k) { return repeat("<?a <![CDATA[ <!A ", k * 10); }},
        {"links after many openers", false,
         [](std::size_t k) { return repeat("[", k * 5) + repeat("[a](b) ", k * 5); }},
        {"deep block quotes", false, [](std::size_t k) { return repeat(repeat("> ", 100) + "a\n", k); }},
    };
    std::printf("n = %zu (CPU time of one conversion in a fresh process, best of five)\n%-34s %10s %10s %7s\n", n, "input", "n [ms]", "10n [ms]",
                "ratio");
    bool allOk = true;
    for (const Input& in : inputs) {
        const std::string small = in.make(n), large = in.make(n * 10);
        const double t1 = timeOf(small, in.blocksOnly), t10 = timeOf(large, in.blocksOnly);
        const double ratio = t10 / t1;
        const bool ok = ratio <= 12.0;
        allOk = allOk && ok;
        std::printf("%-34s %10.2f %10.2f %7.1f %s\n", in.name, t1 * 1000, t10 * 1000, ratio, ok ? "" : "  <-- over 12");
    }
    std::printf("%s\n", allOk ? "all inputs linear (ratio <= 12)" : "SOME INPUTS ARE NOT LINEAR");
    return allOk ? 0 : 1;
}
