// Throughput and peak memory of markdown-to-html beside Debian's cmark and
// md4c (md4c-to-html, a small driver of libmd4c-html) on a corpus of about
// 10 MB, and on a corpus of the spec's examples alone. All run as child
// processes on the same file, taking turns over several rounds, with
// transparent huge pages as the system has them and (Linux) switched off
// for them; CPU time (user + system, best round) and peak resident memory
// of each child come from wait4(). A child's peak includes what its parent
// had resident when it was started, so each corpus is written by a
// short-lived helper process and this process stays small until all
// programs have run.
//   markdown_bench_cmark [megabytes] [path of spec.txt] [rounds, default 7]
#include <chrono>
#include <ctime>
#include <iterator>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>
#include <algorithm>

#include "BenchCorpus.h"
#include "markdown/VuzerireVar.h"

#if defined(__unix__)
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace {

using RunResult = BenchRun;

#if defined(__unix__)
// The programs take turns, round after round, so that a busy spell of the
// machine hits all alike; each keeps its best time and its highest peak.
std::vector<RunResult> runInTurns(const std::vector<std::string>& programs, const std::string& inputPath,
                                  int rounds, bool hugePagesOff)
{
    std::vector<RunResult> best(programs.size());
    std::vector<bool> failed(programs.size(), false);
    for (int round = 0; round < rounds; ++round) {
        for (std::size_t i = 0; i < programs.size(); ++i) {
            if (failed[i])
                continue;
            const RunResult r = RunOnFile(programs[i], inputPath, hugePagesOff);
            if (r.seconds < 0) {
                failed[i] = true;
                best[i] = {};
                continue;
            }
            if (best[i].seconds < 0 || r.seconds < best[i].seconds)
                best[i].seconds = r.seconds;
            best[i].peakKiB = std::max(best[i].peakKiB, r.peakKiB);
        }
    }
    return best;
}
#endif

#ifndef QUORIX_MD4C_TO_HTML
#define QUORIX_MD4C_TO_HTML "md4c-to-html" // not built: that column stays empty
#endif

double cpuSeconds()
{
    return static_cast<double>(std::clock()) / CLOCKS_PER_SEC;
}

// The three programs on the corpus that make() gives, with transparent huge
// pages on and (on Linux) off for them; false when ours could not run.
bool compare(const char* title, std::string (*make)(const std::string&, std::size_t), const std::string& spec,
             std::size_t bytes, int rounds)
{
#if defined(__unix__)
    // The corpus is made and written by a short-lived helper process: this
    // one stays small until the programs have run.
    const std::string path = "/tmp/quorix_markdown_bench_corpus_" + std::to_string(getpid()) + ".md";
    const pid_t writer = fork();
    if (writer == 0) {
        std::ofstream(path, std::ios::binary) << make(spec, bytes);
        _exit(0);
    }
    int status = 0;
    waitpid(writer, &status, 0);
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    const auto size = static_cast<double>(in.tellg());
    const double mb = size / (1024.0 * 1024.0);
    std::printf("\n== %s: %.2f MB\n", title, mb);
    const double inputKiB = size / 1024.0;
    bool ok = true;
#if defined(__linux__)
    const bool settings[] = {false, true};
#else
    const bool settings[] = {false};
#endif
    for (const bool hugePagesOff : settings) {
        const std::vector<RunResult> results = runInTurns(
            {QUORIX_MARKDOWN_TO_HTML, QUORIX_MD4C_TO_HTML, "cmark"}, path, rounds, hugePagesOff);
        const RunResult& ours = results[0];
        const RunResult& md4c = results[1];
        const RunResult& cmark = results[2];
        std::printf("\ntransparent huge pages %s\n", hugePagesOff ? "off" : "as the system has them");
        std::printf("%-18s %10s %10s %12s %14s\n", "program", "MB/s", "CPU s", "peak MB", "peak / input");
        auto row = [&](const char* name, const RunResult& r) {
            if (r.seconds < 0) {
                std::printf("%-18s %10s\n", name, "not available");
                return;
            }
            std::printf("%-18s %10.1f %10.3f %12.1f %14.2f\n", name, mb / r.seconds, r.seconds, r.peakKiB / 1024.0,
                        r.peakKiB / inputKiB);
        };
        row("markdown-to-html", ours);
        row("md4c", md4c);
        row("cmark", cmark);
        if (ours.seconds < 0) {
            std::printf("markdown-to-html could not be run\n");
            ok = false;
            continue;
        }
        if (md4c.seconds > 0) {
            const double ratio = ours.seconds / md4c.seconds;
            std::printf("time markdown-to-html / md4c:  %.2f (target <= 1.5): %s\n", ratio,
                        ratio <= 1.5 ? "OK" : "MISSED");
            std::printf("peak markdown-to-html / md4c:  %.2f\n", static_cast<double>(ours.peakKiB) / md4c.peakKiB);
        }
        if (cmark.seconds > 0)
            std::printf("time markdown-to-html / cmark: %.2f\n", ours.seconds / cmark.seconds);
        // The whole document is held while it is written (as cmark does).
        const double peak = ours.peakKiB / inputKiB;
        std::printf("peak memory / input:           %.2f (target <= 14): %s\n", peak, peak <= 14 ? "OK" : "MISSED");
    }
    std::remove(path.c_str());
    return ok;
#else
    (void)title;
    (void)make;
    (void)spec;
    (void)bytes;
    (void)rounds;
    return true;
#endif
}

} // namespace

int main(int argc, char** argv)
{
    const double megabytes = argc > 1 ? std::atof(argv[1]) : 10.0;
    const std::string spec = argc > 2 ? argv[2] : QUORIX_SPEC_TXT;
    const int rounds = argc > 3 ? std::max(1, std::atoi(argv[3])) : 7;
    const std::size_t bytes = static_cast<std::size_t>(megabytes * 1024 * 1024);
    const bool withSpec = static_cast<bool>(std::ifstream(spec));

    bool ok = compare(withSpec ? "the spec's examples and release notes" : "release notes (spec.txt not found)",
                      MakeBenchCorpus, spec, bytes, rounds);
    if (withSpec)
        ok = compare("the spec's examples alone", MakeExamplesCorpus, spec, bytes, rounds) && ok;
    {
        std::printf("\n");
        const std::string corpus = MakeBenchCorpus(spec, bytes);
        const double mb = static_cast<double>(corpus.size()) / (1024.0 * 1024.0);
        // In-process conversion, best of three (CPU time).
        double inProcess = 1e9;
        std::size_t outSize = 0;
        for (int i = 0; i < 3; ++i) {
            const double start = cpuSeconds();
            outSize = VuzerireVar::ToHTML(corpus).size();
            inProcess = std::min(inProcess, cpuSeconds() - start);
        }
        std::printf("ToHTML in process (best of 3): %6.1f MB/s  (%.3f s CPU, %zu bytes of HTML)\n", mb / inProcess,
                    inProcess, outSize);
    }
    return ok ? 0 : 1;
}
