// Linear time on adversarial inputs: each input is converted at size n and
// 10 n; the time ratio should stay at about 10 (target: at most 12).
//   markdown_bench_linear [n]                  CPU time, fresh process per run
//   markdown_bench_linear --instructions [n]   instruction counts under
//                                              valgrind's callgrind (repeatable
//                                              on a busy machine; default n 500)
//   markdown_bench_linear --one <index> <size> converts one input once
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
#include <spawn.h>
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
    bool blocksOnly;   // parsed only, not written
    std::function<std::string(std::size_t)> make;
};

int gPipe[2] = {-1, -1};

void convert(const std::string& md, bool blocksOnly)
{
    if (blocksOnly) {
        MKParser parser;
        auto doc = parser.ParseSource(md);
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

#if defined(__unix__)
extern "C" char** environ;

// Instructions callgrind counts for converting input `index` at `size` once
// (the process start included); -1 when valgrind cannot be run.
double instructionsOf(const char* self, std::size_t index, std::size_t size)
{
    int err[2];
    if (pipe(err) != 0)
        return -1;
    const std::string idx = std::to_string(index), sz = std::to_string(size);
    std::vector<std::string> args = {"valgrind", "--tool=callgrind", "--callgrind-out-file=/dev/null",
                                     self, "--one", idx, sz};
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    posix_spawn_file_actions_addclose(&actions, err[0]);
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, "valgrind", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(err[1]);
    std::string out;
    char buf[4096];
    ssize_t got;
    while ((got = read(err[0], buf, sizeof buf)) > 0)
        out.append(buf, static_cast<std::size_t>(got));
    close(err[0]);
    if (rc != 0)
        return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    const auto at = out.find("Collected : ");
    if (at == std::string::npos)
        return -1;
    return std::atof(out.c_str() + at + 12);
}
#endif

} // namespace

int main(int argc, char** argv)
{
    const bool one = argc > 3 && std::string(argv[1]) == "--one";
    const bool instructions = argc > 1 && std::string(argv[1]) == "--instructions";
    const int sizeArg = instructions ? 2 : 1;
    const std::size_t n = one ? 0
        : argc > sizeArg ? static_cast<std::size_t>(std::atol(argv[sizeArg]))
        : (instructions ? 500 : 5000);
#if defined(__unix__)
    // Children write their figures into a pipe that the parent reads.
    if (!one && pipe(gPipe) != 0)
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
        {"character references", false,
         [](std::size_t k) { return repeat("&amp;&#x41;&CounterClockwiseContourIntegral;&nosuch; \\&lt; &", k * 10) + ";"; }},
    };
    if (one) {
        const std::size_t index = static_cast<std::size_t>(std::atol(argv[2]));
        if (index >= inputs.size())
            return 2;
        convert(inputs[index].make(static_cast<std::size_t>(std::atol(argv[3]))), inputs[index].blocksOnly);
        return 0;
    }
#if defined(__unix__)
    if (instructions) {
        std::printf("n = %zu (instructions of one conversion, callgrind, process start subtracted)\n"
                    "%-34s %14s %14s %7s\n", n, "input", "n", "10n", "ratio");
        bool allOk = true;
        for (std::size_t i = 0; i < inputs.size(); ++i) {
            const double base = instructionsOf(argv[0], i, 0);
            const double i1 = instructionsOf(argv[0], i, n), i10 = instructionsOf(argv[0], i, n * 10);
            if (base < 0 || i1 < 0 || i10 < 0) {
                std::printf("valgrind could not be run\n");
                return 2;
            }
            const double ratio = (i10 - base) / (i1 - base);
            const bool ok = ratio <= 12.0;
            allOk = allOk && ok;
            std::printf("%-34s %14.0f %14.0f %7.1f %s\n", inputs[i].name, i1 - base, i10 - base, ratio,
                        ok ? "" : "  <-- over 12");
        }
        std::printf("%s\n", allOk ? "all inputs linear (ratio <= 12)" : "SOME INPUTS ARE NOT LINEAR");
        return allOk ? 0 : 1;
    }
#endif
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
