// Source lines and the characters of the node tree.
//
// The block parser splits the source (line endings folded to line feeds)
// into numbered TextLines; every node that holds text holds it as
// MKCharacters, each of which knows its line, its index in that line and
// so its position in the whole source.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

class MKDocument;

// A line's storage is packed to 4-byte alignment: a line takes 20 bytes, and
// a document of many short lines holds one for each.
#pragma pack(push, 4)

// The characters of a line, read as a std::u32string_view. They are the
// line's own (freed with it; their room is kept in front of them) or, for a
// line its document made, kept in the document's storage.
class LineCharacters {
public:
    using value_type = char32_t;
    using size_type = std::size_t;
    using const_iterator = const char32_t*;
    const char32_t* data() const { return mData; }
    std::size_t size() const { return mSize & ~kOwned; }
    bool empty() const { return size() == 0; }
    char32_t operator[](std::size_t i) const { return mData[i]; }
    const char32_t* begin() const { return mData; }
    const char32_t* end() const { return mData + size(); }
    std::u32string_view view() const { return std::u32string_view(mData, size()); }
    operator std::u32string_view() const { return view(); }
    std::u32string_view substr(std::size_t pos, std::size_t count = std::u32string_view::npos) const
    {
        return view().substr(pos, count);
    }
    friend bool operator==(const LineCharacters& a, std::u32string_view b) { return a.view() == b; }

private:
    friend class TextLine;
    // Set in mSize when the characters are the line's own: the character
    // before them holds how many fit in their room.
    static constexpr uint32_t kOwned = 0x80000000u;
    bool owned() const { return (mSize & kOwned) != 0; }
    std::size_t room() const { return owned() ? mData[-1] : 0; }
    const char32_t* mData = nullptr;
    uint32_t mSize = 0;
};

// One source line, without its line ending.
class TextLine {
public:
    TextLine() = default;
    // Number and Start as given; Value set as through Value(value).
    TextLine(int64_t number, int64_t start, std::string_view value);
    // A copy owns its characters, wherever the original's are held.
    TextLine(const TextLine& other);
    TextLine(TextLine&& other);
    TextLine& operator=(const TextLine& other);
    TextLine& operator=(TextLine&& other);
    ~TextLine() { release(); }

    // The characters of the line (StringKit::CharacterArray of its text):
    // element 0 is the first, the last index is Length() - 1.
    LineCharacters Characters;
    // 32 bits each, as the converter takes at most 1 GiB of text: a line
    // takes 20 bytes beside its characters.
    int32_t Number = 1;   // counted from 1
    // Absolute position of the first character in the source whose line
    // endings are line feeds: the previous line's Finish() + 1, 0 for the
    // first line.
    int32_t Start = 0;

    // The line's text (UTF-8). A text that is not valid UTF-8 is held as
    // CharacterArray splits it, its invalid bytes replaced by U+FFFD.
    std::string Value() const;
    // Sets the text and splits it into Characters, which are then the
    // line's own.
    void Value(std::string_view value);

    int64_t Length() const { return static_cast<int64_t>(Characters.size()); }
    // Start + Length: where the line feed that ends the line stands.
    int64_t Finish() const { return Start + Length(); }
    bool IsEmpty() const { return Characters.empty(); }
    // Empty, or made of spaces and tabs only (a no-break space is no blank).
    bool IsBlank() const;

private:
    friend class MKDocument;
    // Characters held elsewhere, which outlive the line's use of them.
    void borrow(const char32_t* data, std::size_t size);
    void own(std::u32string_view characters);
    // Room for count characters of the line's own, its count in front.
    static char32_t* newRoom(std::size_t count);
    void release();
};
static_assert(sizeof(TextLine) == 20);

#pragma pack(pop)

// One character of the node tree with its origin: a small value. Line
// points to the line the character came from; whoever holds the characters
// keeps their lines alive (the parser, and the document it returns).
struct MKCharacter {
    MKCharacter() = default;
    MKCharacter(char32_t value, const TextLine* line, int64_t localPosition)
        : Line(line), LocalPosition(static_cast<int32_t>(localPosition)), Value(value) {}

    // The character that ends a content line of a paragraph or heading:
    // Value empty (U'\0'), LocalPosition -1. Its AbsolutePosition is the
    // line's Start - 1, where the line feed before the line stands.
    static MKCharacter CreateLineEnding(const TextLine* line) { return MKCharacter(U'\0', line, -1); }

    const TextLine* Line = nullptr;
    // Index in the line's Characters; -1 for a line-ending character. 32
    // bits: the converter takes at most 1 GiB of text.
    int32_t LocalPosition = 0;
    // The character; U'\0' (the empty String) for a line-ending character.
    char32_t Value = 0;

    // Line->Start + LocalPosition. Throws NilObjectException without a line.
    int64_t AbsolutePosition() const;
    bool IsLineEnding() const { return Value == U'\0'; }
};
