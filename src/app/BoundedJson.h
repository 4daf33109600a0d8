#pragma once
#include <QByteArray>
#include <cstddef>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>

// JSON text from outside the process (a datagram, an engine reply, a file)
// is parsed only within a sane nesting depth and a sane memory per byte of
// text. Nothing this program or its engine writes comes near either bound,
// while text nested thousands of levels deep, or made of millions of tiny
// values ("{}" takes 2 bytes of text and some 80 bytes once built), costs
// time and memory out of all proportion to its size wherever it is handled.
namespace BoundedJson {

constexpr int MaxDepth = 100;

// The most memory the values of a text of `bytes` bytes may take once built
// (counted as nlohmann's values take it: 16 bytes a value in an array, 48
// and a long name's own a member, 32 more an object or array, a long
// string's own): HeldPerByte times its size, and never less than MinHeld.
// The program's and its engine's documents take 2 to 4 bytes a byte (the
// article sync's memory of its images some 3.5); a text of empty objects or
// arrays 6 to 16 (and about twice that once the allocator's own share is
// counted).
constexpr std::size_t HeldPerByte = 6;
constexpr std::size_t MinHeld = 16 * 1024 * 1024;
constexpr std::size_t maxHeld(std::size_t bytes)
{
    return bytes * HeldPerByte > MinHeld ? bytes * HeldPerByte : MinHeld;
}

// The parser's messages (in Json::parse_error::what()) of a text refused for
// its depth or for the memory its values would take.
inline constexpr const char* kTooDeep = "the document is nested too deeply";
inline constexpr const char* kTooMany = "the document holds too many values for its size";

// True when no array or object in `text` lies deeper than `maxDepth`
// (strings are passed over). One linear pass that stops at the first level
// too deep; it does not check that the text is JSON.
bool nestingWithin(const char* data, std::size_t size, int maxDepth = MaxDepth);
inline bool nestingWithin(const QByteArray& text, int maxDepth = MaxDepth)
{
    return nestingWithin(text.constData(), static_cast<std::size_t>(text.size()), maxDepth);
}

// The document in `text`, built in one pass as nlohmann's parser builds it
// (members in their order; a name met twice keeps its first place and its
// last value) but without its search for each name among the members before
// it, which made an object of n members cost n²/2 comparisons. The whole
// text is checked; with `members` given, only the members of the outermost
// object named there are built, and nothing inside an outermost array: a
// reader that needs a few members of a large document takes the time of one
// pass and the memory of what it keeps. Throws Json::parse_error
// for text that is no JSON, nested deeper than `maxDepth` (kTooDeep) or
// whose values would take more than maxHeld(size) bytes once built
// (kTooMany), counted over the whole text, kept or not.
nlohmann::ordered_json parseOrThrow(const char* data, std::size_t size,
                                    const std::set<std::string>* members = nullptr, int maxDepth = MaxDepth);

// The parsed text, or nothing when it is no JSON, nested too deep or made
// of too many values for its size.
std::optional<nlohmann::ordered_json> parse(const QByteArray& text, int maxDepth = MaxDepth);

} // namespace BoundedJson
