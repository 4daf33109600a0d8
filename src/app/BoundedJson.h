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

// The most memory the values of a text of `bytes` bytes may take once built:
// HeldPerByte times its size, and never less than MinHeld. It is counted as
// the values take it from the heap, within a tenth: each value's slot in the
// storage of its array or object (48 bytes a member, 16 an item, storage that
// doubles as it fills, the old and the new one for a moment), a string's own
// 48 bytes and a longer text's, an array's or object's own 32, a long name's
// text, the index of an object of many members while it is open, and the
// parser's own copies of the longest string or number it has read (as read
// and as decoded, each in storage that doubles as it fills) and of the
// longest name.
// The program's and its engine's documents take 4.5 to 5.5 bytes a byte
// (the article sync's memory of its images 4.5, an order fetch's rows 5, the
// kept orders 5.3; a list of small numbers up to 6 while its storage grows);
// texts of short strings 13.6, of numbers 12, of short names 11.5, of empty
// objects 20, of nested arrays 30; a text of one long string or number 4.9,
// of one long name 5.9.
constexpr std::size_t HeldPerByte = 8;
constexpr std::size_t MinHeld = 16 * 1024 * 1024;
constexpr std::size_t maxHeld(std::size_t bytes)
{
    return bytes * HeldPerByte > MinHeld ? bytes * HeldPerByte : MinHeld;
}

// The parser's messages (in Json::parse_error::what()) of a text refused for
// its depth or for the memory its values would take.
inline constexpr const char* kTooDeep = "the document is nested too deeply";
inline constexpr const char* kTooMany = "the document holds too many values for its size";

// The document in `text`, built as nlohmann's parser builds it (members in
// their order; a name met twice keeps its first place and its last value)
// but without its search for each name among the members before it, which
// made an object of n members cost n²/2 comparisons. A first pass over the
// text counts its nesting and what its values would take once built (every
// value, kept or not), before anything is built: a text nested deeper than
// `maxDepth` (kTooDeep) or whose values would take more than maxHeld(size)
// bytes (kTooMany) is refused at the cost of that pass. With `members`
// given, only the members of the outermost object named there are built,
// and nothing inside an outermost array: a reader that needs a few members
// of a large document takes the memory of what it keeps. Throws
// Json::parse_error for those and for text that is no JSON. `held` (when
// given) gets the most the values take at once by the count (of a refused
// text, as far as it was counted).
nlohmann::ordered_json parseOrThrow(const char* data, std::size_t size,
                                    const std::set<std::string>* members = nullptr, int maxDepth = MaxDepth,
                                    std::size_t* held = nullptr);

// The parsed text, or nothing when it is no JSON, nested too deep or made
// of too many values for its size.
std::optional<nlohmann::ordered_json> parse(const QByteArray& text, int maxDepth = MaxDepth);

} // namespace BoundedJson
