#pragma once
#include <QByteArray>
#include <cstddef>
#include <nlohmann/json.hpp>
#include <optional>

// JSON text from outside the process (a datagram, an engine reply, a file)
// is parsed only within a sane nesting depth. Nothing this program or its
// engine writes comes near it, while text nested thousands of levels deep
// costs time and memory out of all proportion to its size wherever it is
// handled.
namespace BoundedJson {

constexpr int MaxDepth = 100;

// True when no array or object in `text` lies deeper than `maxDepth`
// (strings are passed over). One linear pass that stops at the first level
// too deep; it does not check that the text is JSON.
bool nestingWithin(const char* data, std::size_t size, int maxDepth = MaxDepth);
inline bool nestingWithin(const QByteArray& text, int maxDepth = MaxDepth)
{
    return nestingWithin(text.constData(), static_cast<std::size_t>(text.size()), maxDepth);
}

// The parsed text, or nothing when it is no JSON or nested too deep.
std::optional<nlohmann::ordered_json> parse(const QByteArray& text, int maxDepth = MaxDepth);

} // namespace BoundedJson
