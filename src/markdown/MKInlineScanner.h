// The inline parser (code spans, emphasis with the delimiter stack, links and
// images, autolinks, raw HTML, character references, line breaks) and the
// scanners it shares with the block parser (link labels, destinations and
// titles; HTML tags).
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "markdown/MKNodes.h"

// HTML tag scanners. Each returns the number of characters of the construct
// starting at s[pos] ("<" included), or 0.
namespace MKInlineHTMLScanner {
std::size_t OpenTag(std::u32string_view s, std::size_t pos);
std::size_t ClosingTag(std::u32string_view s, std::size_t pos);
}

// Link scanners over a subject. They remember where an unclosed scan found
// nothing, so that repeated attempts over one subject stay linear.
class MKLinkScanner {
public:
    explicit MKLinkScanner(std::u32string_view subject) : mSubject(subject) {}

    // "[...]" at pos: returns its length (brackets included) or 0.
    std::size_t LinkLabel(std::size_t pos) const;
    // Destination at pos: on success sets end and the raw (still escaped) text.
    bool LinkDestination(std::size_t pos, std::size_t& end, std::u32string_view& raw, bool& empty);
    // Title at pos: on success sets end and the raw text between the quotes.
    bool LinkTitle(std::size_t pos, std::size_t& end, std::u32string_view& raw);
    // Skips spaces and tabs, at most one line ending, then spaces and tabs.
    std::size_t SkipSpaceAndOneNewline(std::size_t pos) const;

    // Reads a link reference definition at pos; on success stores it in
    // document (first definition wins) and returns the characters read. The
    // subject is the content of container from pool offset poolBase on;
    // container's own document gives the definition its source positions.
    std::size_t ReferenceDefinition(std::size_t pos, MKDocument& document, const MKBlock& container,
                                    std::size_t poolBase);

private:
    std::u32string_view mSubject;
    std::size_t mTitleFailFrom[3] = {SIZE_MAX, SIZE_MAX, SIZE_MAX};
};

class MKInlineScanner {
public:
    // Parses the raw content (Text) of an inline container into inline
    // children. With onFinal, each child that nothing later in the text can
    // change any more goes to onFinal as soon as that is known and is
    // released right after (so that a long paragraph is not held whole
    // while it is written); the others stay in the container.
    static void ParseInlines(MKBlock* container, const std::function<void(MKBlock&)>* onFinal = nullptr);
};
