#pragma once

#include <string>

// About `bytes` of Markdown: the CommonMark spec's examples (when spec.txt is
// readable at specPath) and a long release-notes document, repeated.
std::string MakeBenchCorpus(const std::string& specPath, std::size_t bytes);
