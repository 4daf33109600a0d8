#pragma once

#include <string>

// About `bytes` of Markdown: the CommonMark spec's examples (when spec.txt is
// readable at specPath) and a long release-notes document, repeated.
std::string MakeBenchCorpus(const std::string& specPath, std::size_t bytes);
// About `bytes` of the spec's examples alone, repeated (empty when spec.txt
// cannot be read).
std::string MakeExamplesCorpus(const std::string& specPath, std::size_t bytes);

// One run of program with the file on its standard input (standard output
// to /dev/null): CPU seconds (user + system) and peak resident memory of
// the child from wait4(); seconds is -1 when it could not run or failed.
// Unix only (elsewhere always -1).
struct BenchRun {
    double seconds = -1;
    long peakKiB = 0;
};
// hugePagesOff: the child runs with transparent huge pages disabled
// (Linux; elsewhere the switch does nothing).
BenchRun RunOnFile(const std::string& program, const std::string& inputPath, bool hugePagesOff = false);
