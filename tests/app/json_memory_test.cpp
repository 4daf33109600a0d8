// The program's value bound against the memory the parser really takes, in
// a program of its own whose heap is counted (common/CountingHeap.cpp).
#include <gtest/gtest.h>

#include <optional>

#include "app/BoundedJson.h"
#include "common/CountingHeap.h"
#include "common/JsonShapes.h"

namespace {

using Json = nlohmann::ordered_json;

// A sanitizer's heap gives blocks of other sizes than the one the count follows.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kOtherHeap = true;
#elif defined(__has_feature)
constexpr bool kOtherHeap = __has_feature(address_sanitizer);
#else
constexpr bool kOtherHeap = false;
#endif

struct Parsed {
    std::optional<Json> doc;  // none when it was refused
    std::size_t counted = 0;  // the parser's count at its most
    std::size_t measured = 0; // the heap the parse took at its most, the refused document's end included
};

Parsed parse(const QByteArray& text)
{
    Parsed result;
    countingheap::resetPeak();
    const std::size_t before = countingheap::inUse();
    try {
        result.doc = BoundedJson::parseOrThrow(text.constData(), std::size_t(text.size()), nullptr,
                                               BoundedJson::MaxDepth, &result.counted);
    } catch (const Json::parse_error&) {
    }
    result.measured = countingheap::peak() - before;
    return result;
}

// What the bound counts is what the values take, within this factor either
// way, for every shape: strings short and long, names short and long,
// numbers, nesting, empty objects, and the documents a big shop makes.
TEST(BoundedJsonMemory, TheCountIsWhatTheValuesTake)
{
    constexpr double kFactor = 1.15;
    if (kOtherHeap) GTEST_SKIP() << "the heap is a sanitizer's";
    for (const jsonshapes::Shape& shape : jsonshapes::shapes()) {
        SCOPED_TRACE(shape.name);
        const Parsed parsed = parse(shape.make(256 * 1024)); // within the bound's floor: read whatever its shape
        ASSERT_TRUE(parsed.doc);
        const double ratio = double(parsed.measured) / double(parsed.counted);
        EXPECT_GE(ratio, 1 / kFactor);
        EXPECT_LE(ratio, kFactor);
    }
}

// Past the bound's floor, the documents a big shop makes are read, and the
// shapes made of costly values are refused before anything of them is
// built.
TEST(BoundedJsonMemory, CostlyValuesAreRefusedBeforeAnythingOfThemIsBuilt)
{
    constexpr std::size_t kBytes = 2 * BoundedJson::MinHeld / BoundedJson::HeldPerByte;
    for (const jsonshapes::Shape& shape : jsonshapes::shapes()) {
        SCOPED_TRACE(shape.name);
        const QByteArray text = shape.make(kBytes);
        const Parsed parsed = parse(text);
        EXPECT_EQ(parsed.doc.has_value(), shape.read);
        if (!shape.read) EXPECT_LT(parsed.measured, 64 * 1024u);
    }
}

} // namespace
