#include "markdown/TextLine.h"

#include "markdown/MKException.h"
#include "markdown/StringKit.h"

TextLine::TextLine(int64_t number, int64_t start, std::string_view value)
    : Number(static_cast<int32_t>(number)), Start(static_cast<int32_t>(start))
{
    Value(value);
}

std::string TextLine::Value() const
{
    return StringKit::EncodeUTF8(Characters);
}

void TextLine::Value(std::string_view value)
{
    // The split reuses the room of the previous text. When it needs more,
    // it goes to new room first, so that a failed allocation leaves the
    // line as it was.
    if (Characters.capacity() < value.size()) {
        std::u32string characters;
        characters.reserve(value.size());
        StringKit::AppendCharacters(value, characters);
        Characters.swap(characters);
        return;
    }
    Characters.clear();
    StringKit::AppendCharacters(value, Characters);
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
