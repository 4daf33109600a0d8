#include "markdown/TextLine.h"

#include <cstring>
#include <memory>

#include "markdown/MKException.h"
#include "markdown/StringKit.h"

TextLine::TextLine(int64_t number, int64_t start, std::string_view value)
    : Number(static_cast<int32_t>(number)), Start(static_cast<int32_t>(start))
{
    Value(value);
}

TextLine::TextLine(const TextLine& other) : Number(other.Number), Start(other.Start)
{
    own(other.Characters);
}

TextLine::TextLine(TextLine&& other) : Number(other.Number), Start(other.Start)
{
    if (other.Characters.mRoom == 0) {
        own(other.Characters);
        return;
    }
    Characters = other.Characters;
    other.Characters = LineCharacters();
}

TextLine& TextLine::operator=(const TextLine& other)
{
    if (this != &other) {
        TextLine copy(other);
        *this = std::move(copy);
    }
    return *this;
}

TextLine& TextLine::operator=(TextLine&& other)
{
    if (this == &other)
        return *this;
    if (other.Characters.mRoom == 0) {
        own(other.Characters);
    } else {
        release();
        Characters = other.Characters;
        other.Characters = LineCharacters();
    }
    Number = other.Number;
    Start = other.Start;
    return *this;
}

void TextLine::release()
{
    if (Characters.mRoom > 0)
        delete[] Characters.mData;
    Characters = LineCharacters();
}

void TextLine::borrow(const char32_t* data, std::size_t size)
{
    release();
    Characters.mData = data;
    Characters.mSize = static_cast<uint32_t>(size);
}

void TextLine::own(std::u32string_view characters)
{
    // The new room is taken first: a failed allocation leaves the line as
    // it was.
    if (characters.empty()) {
        release();
        return;
    }
    auto room = std::make_unique_for_overwrite<char32_t[]>(characters.size());
    std::memcpy(room.get(), characters.data(), characters.size() * sizeof(char32_t));
    release();
    Characters.mData = room.release();
    Characters.mSize = Characters.mRoom = static_cast<uint32_t>(characters.size());
}

std::string TextLine::Value() const
{
    return StringKit::EncodeUTF8(Characters);
}

void TextLine::Value(std::string_view value)
{
    // The split reuses the room the line owns. When it needs more, it goes
    // to new room first, so that a failed allocation leaves the line as it
    // was.
    if (Characters.mRoom >= value.size() && Characters.mRoom > 0) {
        char32_t* room = const_cast<char32_t*>(Characters.mData);
        Characters.mSize = static_cast<uint32_t>(StringKit::DecodeCharacters(value, room));
        return;
    }
    if (value.empty()) {
        release();
        return;
    }
    auto room = std::make_unique_for_overwrite<char32_t[]>(value.size());
    const std::size_t size = StringKit::DecodeCharacters(value, room.get());
    release();
    Characters.mData = room.release();
    Characters.mSize = static_cast<uint32_t>(size);
    Characters.mRoom = static_cast<uint32_t>(value.size());
}

bool TextLine::IsBlank() const
{
    for (const char32_t c : Characters)
        if (c != ' ' && c != '\t')
            return false;
    return true;
}

int64_t MKCharacter::AbsolutePosition() const
{
    if (!Line)
        throw NilObjectException("The character has no line.");
    return Line->Start + LocalPosition;
}
