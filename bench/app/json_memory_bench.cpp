// The program's value bound against the memory its parser takes, for each
// shape of document (tests/common/JsonShapes.h): whether a text of the
// shape is read, what the bound counts and what the heap gave at its most
// (common/CountingHeap.cpp counts every block), each in times the text's
// size, and the heap's most once the document is ended again (ending a
// document lists its values' slots once more).
//
//   json_memory_bench [bytes ...]   (default: 262144 and 4194304)
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <vector>

#include "app/BoundedJson.h"
#include "common/CountingHeap.h"
#include "common/JsonShapes.h"

int main(int argc, char** argv)
{
    std::vector<std::size_t> sizes;
    for (int i = 1; i < argc; ++i) sizes.push_back(std::strtoull(argv[i], nullptr, 10));
    if (sizes.empty()) sizes = {256 * 1024, 4 * 1024 * 1024};
    std::printf("%-16s %10s %8s %9s %9s %9s %8s\n", "shape", "bytes", "outcome", "counted", "measured", "ended", "ratio");
    for (const std::size_t size : sizes) {
        for (const jsonshapes::Shape& shape : jsonshapes::shapes()) {
            const QByteArray text = shape.make(size);
            const double bytes = double(text.size());
            std::size_t counted = 0, parsed = 0;
            bool read = false;
            countingheap::resetPeak();
            const std::size_t before = countingheap::inUse();
            {
                std::optional<nlohmann::ordered_json> doc;
                try {
                    doc = BoundedJson::parseOrThrow(text.constData(), std::size_t(text.size()), nullptr,
                                                    BoundedJson::MaxDepth, &counted);
                    read = true;
                } catch (const nlohmann::ordered_json::parse_error&) {
                }
                parsed = countingheap::peak() - before; // (a refused one is ended already)
            }
            const std::size_t ended = countingheap::peak() - before;
            std::printf("%-16s %10lld %8s %8.2fx %8.2fx %8.2fx %8.3f\n", shape.name, static_cast<long long>(text.size()),
                        read ? "read" : "refused", counted / bytes, parsed / bytes, ended / bytes,
                        double(parsed) / double(counted));
        }
    }
    return 0;
}
