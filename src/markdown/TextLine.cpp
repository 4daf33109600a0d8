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
    if (!other.Characters.owned()) {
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
    if (!other.Characters.owned()) {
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

char32_t* TextLine::newRoom(std::size_t count)
{
    char32_t* room = new char32_t[count + 1];
    room[0] = static_cast<char32_t>(count);
    return room + 1;
}

void TextLine::release()
{
    if (Characters.owned())
        delete[] (Characters.mData - 1);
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
    char32_t* room = newRoom(characters.size());
    std::memcpy(room, characters.data(), characters.size() * sizeof(char32_t));
    release();
    Characters.mData = room;
    Characters.mSize = static_cast<uint32_t>(characters.size()) | LineCharacters::kOwned;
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
    if (Characters.owned() && Characters.room() >= value.size()) {
        char32_t* room = const_cast<char32_t*>(Characters.mData);
        Characters.mSize = static_cast<uint32_t>(StringKit::DecodeCharacters(value, room)) | LineCharacters::kOwned;
        return;
    }
    if (value.empty()) {
        release();
        return;
    }
    char32_t* room = newRoom(value.size());
    const std::size_t size = StringKit::DecodeCharacters(value, room);
    release();
    Characters.mData = room;
    Characters.mSize = static_cast<uint32_t>(size) | LineCharacters::kOwned;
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
