// Source lines and characters, the character tests of StringKit and the
// converter's character tests and escapes.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "markdown/MKException.h"
#include "markdown/MKNodes.h"
#include "markdown/MKTables.h"
#include "markdown/MKText.h"
#include "markdown/TextLine.h"

namespace {

using namespace VuzerireVar;

// The characters of text on line, a line feed in text standing for a
// line-ending character.
std::vector<MKCharacter> characters(const std::string& text, const TextLine* line)
{
    std::vector<MKCharacter> out;
    int64_t local = 0;
    for (const char32_t c : StringKit::CharacterArray(text)) {
        if (c == U'\n')
            out.push_back(MKCharacter::CreateLineEnding(line));
        else
            out.emplace_back(c, line, local++);
    }
    return out;
}

TEST(MarkdownTextLine, LineProperties)
{
    struct Case {
        std::string value;
        int64_t length;
        bool empty;
        bool blank;
    };
    const Case cases[] = {
        {"", 0, true, true},
        {"  \t ", 4, false, true},
        {"\xC2\xA0", 1, false, false},   // a no-break space is no blank
        {" x", 2, false, false},
        {"\xC3\xA9", 1, false, false},   // one character of two bytes
    };
    for (const Case& c : cases) {
        const TextLine line(4, 17, c.value);
        EXPECT_EQ(line.Length(), c.length) << c.value;
        EXPECT_EQ(static_cast<int64_t>(line.Characters.size()), c.length) << c.value;
        EXPECT_EQ(line.IsEmpty(), c.empty) << c.value;
        EXPECT_EQ(line.IsBlank(), c.blank) << c.value;
        EXPECT_EQ(line.Finish(), 17 + c.length) << c.value;
        EXPECT_EQ(line.Value(), c.value);
        EXPECT_EQ(line.Number, 4);
    }
    const TextLine none;
    EXPECT_EQ(none.Number, 1);
    EXPECT_EQ(none.Start, 0);
    EXPECT_TRUE(none.IsBlank());
}

TEST(MarkdownTextLine, SettingTheValueSplitsItAgain)
{
    TextLine line(1, 0, "long line of text");
    line.Value("a\xC3\xA9" "b");
    EXPECT_EQ(line.Characters, U"a\xE9" "b");
    EXPECT_EQ(line.Length(), 3);
    // Invalid UTF-8 is held as the split replaces it.
    line.Value("x\xFFy");
    EXPECT_EQ(line.Characters, U"x\xFFFDy");
    EXPECT_EQ(line.Value(), "x\xEF\xBF\xBDy");
}

TEST(MarkdownTextLine, CopiesOwnTheirCharacters)
{
    // A document keeps the characters of the lines it makes; copies and
    // moved lines keep theirs after the document is gone.
    std::vector<TextLine> kept;
    {
        auto doc = std::make_unique<MKDocument>();
        TextLine& first = doc->NewLine("d\xC3\xA9" "f");
        first.Number = 5;
        first.Start = 30;
        kept.push_back(first);
        TextLine moved(std::move(doc->NewLine("gh")));
        kept.push_back(std::move(moved));
        TextLine assigned(1, 0, "a longer text than the next");
        assigned = doc->NewLine("ij");
        kept.push_back(assigned);
        TextLine moveAssigned;
        moveAssigned = std::move(doc->NewLine(kept[1]));
        kept.push_back(std::move(moveAssigned));
    }
    ASSERT_EQ(kept.size(), 4u);
    EXPECT_EQ(kept[0].Characters, U"d\xE9" "f");
    EXPECT_EQ(kept[0].Number, 5);
    EXPECT_EQ(kept[0].Start, 30);
    EXPECT_EQ(kept[0].Value(), "d\xC3\xA9" "f");
    EXPECT_EQ(kept[1].Characters, U"gh");
    EXPECT_EQ(kept[2].Characters, U"ij");
    EXPECT_EQ(kept[3].Characters, U"gh");

    // Lines of their own: a copy does not change with the original.
    TextLine a(1, 0, "abc");
    TextLine b = a;
    a.Value("xy");
    EXPECT_EQ(b.Characters, U"abc");
    EXPECT_EQ(a.Characters, U"xy");
    TextLine c(std::move(b));
    EXPECT_EQ(c.Characters, U"abc");
    TextLine& same = c;
    c = same;
    EXPECT_EQ(c.Characters, U"abc");
    c = std::move(a);
    EXPECT_EQ(c.Characters, U"xy");
    c.Value("");
    EXPECT_TRUE(c.IsEmpty());
    c.Value("longer than before");
    EXPECT_EQ(c.Value(), "longer than before");
}

TEST(MarkdownTextLine, CharacterPositions)
{
    // "ab", "", "c": each line starts after the previous line's Finish and
    // the line feed that follows it.
    const TextLine l1(1, 0, "ab"), l2(2, 3, ""), l3(3, 4, "c");
    EXPECT_EQ(l1.Finish(), 2);
    EXPECT_EQ(l2.Finish(), 3);
    EXPECT_EQ(l3.Finish(), 5);
    struct Case {
        MKCharacter character;
        int64_t absolute;
        bool lineEnding;
    };
    const Case cases[] = {
        {MKCharacter(U'b', &l1, 1), 1, false},
        {MKCharacter(U'c', &l3, 0), 4, false},
        {MKCharacter(U' ', &l1, 0), 0, false},
        {MKCharacter::CreateLineEnding(&l1), -1, true},   // where the line feed before the line stands
        {MKCharacter::CreateLineEnding(&l3), 3, true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.character.AbsolutePosition(), c.absolute);
        EXPECT_EQ(c.character.IsLineEnding(), c.lineEnding);
    }
    const MKCharacter ending = MKCharacter::CreateLineEnding(&l2);
    EXPECT_EQ(ending.Line, &l2);
    EXPECT_EQ(ending.LocalPosition, -1);
    EXPECT_EQ(ending.Value, U'\0');
}

TEST(MarkdownTextLine, CharacterWithoutLineHasNoPosition)
{
    const MKCharacter loose(U'x', nullptr, 3);
    EXPECT_THROW(loose.AbsolutePosition(), NilObjectException);
    EXPECT_THROW(MKCharacter().AbsolutePosition(), MKException);
}

TEST(MarkdownStringKit, CharacterClassTests)
{
    using namespace StringKit;
    struct Case {
        std::string s;
        bool digit, hex, ascii, upperChar, letter, letterOrDigit, letterDigitHyphen, upperLetter;
    };
    const Case cases[] = {
        //  s          dig    hex    ascii  upChar letter l/d    l/d/-  upLetter
        {"A",         false, true,  true,  true,  true,  true,  true,  true},
        {"Z",         false, false, true,  true,  true,  true,  true,  true},
        {"a",         false, true,  true,  false, true,  true,  true,  false},
        {"f",         false, true,  true,  false, true,  true,  true,  false},
        {"F",         false, true,  true,  true,  true,  true,  true,  true},
        {"g",         false, false, true,  false, true,  true,  true,  false},
        {"z",         false, false, true,  false, true,  true,  true,  false},
        {"0",         true,  true,  true,  true,  false, true,  true,  false},
        {"5",         true,  true,  true,  true,  false, true,  true,  false},
        {"9",         true,  true,  true,  true,  false, true,  true,  false},
        {"-",         false, false, true,  true,  false, false, true,  false},
        {"_",         false, false, true,  true,  false, false, false, false},
        {"[",         false, false, true,  true,  false, false, false, false},
        {"!",         false, false, true,  true,  false, false, false, false},
        {" ",         false, false, true,  true,  false, false, false, false},
        {"\t",        false, false, true,  true,  false, false, false, false},
        {"",          false, false, false, false, false, false, false, false},
        {"AB",        false, false, true,  false, false, false, false, false},
        {"ab",        false, false, true,  false, false, false, false, false},
        {"55",        false, false, true,  false, false, false, false, false},
        {"0a",        false, false, true,  false, false, false, false, false},
        {"\xC3\x89",  false, false, false, false, false, false, false, false},   // É, code 201
        {"\xC3\xA9",  false, false, false, false, false, false, false, false},   // é
        {"\xD9\xA5",  false, false, false, false, false, false, false, false},   // Arabic-Indic five
    };
    for (const Case& c : cases) {
        EXPECT_EQ(IsDigit(c.s), c.digit) << "IsDigit " << c.s;
        EXPECT_EQ(IsHexDigit(c.s), c.hex) << "IsHexDigit " << c.s;
        EXPECT_EQ(IsASCII(c.s), c.ascii) << "IsASCII " << c.s;
        EXPECT_EQ(IsUppercaseASCIICharacter(c.s), c.upperChar) << "IsUppercaseASCIICharacter " << c.s;
        EXPECT_EQ(IsASCIILetter(c.s), c.letter) << "IsASCIILetter " << c.s;
        EXPECT_EQ(IsASCIILetterOrDigit(c.s), c.letterOrDigit) << "IsASCIILetterOrDigit " << c.s;
        EXPECT_EQ(IsASCIILetterOrDigitOrHyphen(c.s), c.letterDigitHyphen) << "IsASCIILetterOrDigitOrHyphen " << c.s;
        EXPECT_EQ(IsUppercaseASCIILetter(c.s), c.upperLetter) << "IsUppercaseASCIILetter " << c.s;
        // The form on one character answers as the String form.
        const std::u32string split = CharacterArray(c.s);
        if (split.size() > 1)
            continue;
        const char32_t one = split.empty() ? U'\0' : split[0];
        EXPECT_EQ(IsDigit(one), c.digit) << c.s;
        EXPECT_EQ(IsHexDigit(one), c.hex) << c.s;
        EXPECT_EQ(IsASCII(one), c.ascii) << c.s;
        EXPECT_EQ(IsUppercaseASCIICharacter(one), c.upperChar) << c.s;
        EXPECT_EQ(IsASCIILetter(one), c.letter) << c.s;
        EXPECT_EQ(IsASCIILetterOrDigit(one), c.letterOrDigit) << c.s;
        EXPECT_EQ(IsASCIILetterOrDigitOrHyphen(one), c.letterDigitHyphen) << c.s;
        EXPECT_EQ(IsUppercaseASCIILetter(one), c.upperLetter) << c.s;
    }
    // Every ASCII character but "a" to "z" passes IsUppercaseASCIICharacter,
    // the control characters included; U+0000 is split as U+FFFD.
    for (int c = 1; c < 0x80; ++c)
        EXPECT_EQ(IsUppercaseASCIICharacter(std::string(1, static_cast<char>(c))), !(c >= 'a' && c <= 'z')) << c;
    EXPECT_FALSE(IsUppercaseASCIICharacter(std::string(1, '\0')));
}

TEST(MarkdownStringKit, IsExactlyCountsLetterCase)
{
    using StringKit::IsExactly;
    EXPECT_TRUE(IsExactly("[CDATA[", {"[CDATA["}));
    EXPECT_FALSE(IsExactly("[cdata[", {"[CDATA["}));
    EXPECT_TRUE(IsExactly("a", {"b", "a"}));
    EXPECT_FALSE(IsExactly("a", {}));
    EXPECT_FALSE(IsExactly("", {}));
    EXPECT_TRUE(IsExactly("", {""}));
}

TEST(MarkdownStringKit, SplittingAndCutting)
{
    using namespace StringKit;
    EXPECT_EQ(CharacterArray(""), U"");
    EXPECT_EQ(CharacterArray("a\xC3\xA9"), U"a\xE9");
    struct Case {
        std::string s;
        int64_t start;
        int64_t length;   // -1: to the end (the form without a length)
        std::string expected;
    };
    const Case cases[] = {
        {"abcd", 1, 2, "bc"},
        {"abcd", 1, -1, "bcd"},
        {"abcd", 4, -1, ""},
        {"abcd", 9, -1, ""},
        {"abcd", 2, 10, "cd"},
        {"abcd", 0, 0, ""},
        {"abcd", 9, 2, ""},
        {"\xC3\xA9\xC3\xA0x", 1, 1, "\xC3\xA0"},   // characters, not bytes
        {"\xC3\xA9\xC3\xA0x", 2, -1, "x"},
        {"a\xFF" "bc", 2, -1, "bc"},               // an invalid byte is one character
    };
    for (const Case& c : cases) {
        const std::string got = c.length < 0 ? MiddleCharacters(c.s, c.start) : MiddleCharacters(c.s, c.start, c.length);
        EXPECT_EQ(got, c.expected) << c.s << " " << c.start << " " << c.length;
    }
    EXPECT_THROW(MiddleCharacters("abc", -1), OutOfBoundsException);
    EXPECT_THROW(MiddleCharacters("abc", -1, 2), OutOfBoundsException);
    EXPECT_THROW(MiddleCharacters("abc", 0, -2), OutOfBoundsException);
}

TEST(MarkdownCharacterTests, EscapeTests)
{
    const TextLine line(1, 0, "");
    struct Case {
        std::string text;   // "\n": a line-ending character
        int64_t pos;
        bool escaped;          // IsEscaped
        bool markdownEscaped;  // IsMarkdownEscaped, both forms
    };
    const Case cases[] = {
        {"*", 0, false, false},
        {"\\*", 0, false, false},
        {"\\*", 1, true, true},
        {"\\\\*", 2, false, false},
        {"\\\\\\*", 3, true, true},
        {"a\\b*", 3, false, false},
        {"\\\n*", 2, false, false},   // the line ending ends the run
        {"\\\n*", 1, true, true},
        // At the array's count: whether it ends in an odd run.
        {"a\\", 2, true, false},
        {"a\\\\", 3, false, false},
        {"", 0, false, false},
        {"*", 1, false, false},
    };
    for (const Case& c : cases) {
        const std::vector<MKCharacter> chars = characters(c.text, &line);
        EXPECT_EQ(IsEscaped(chars, c.pos), c.escaped) << c.text << " at " << c.pos;
        EXPECT_EQ(IsMarkdownEscaped(chars, c.pos), c.markdownEscaped) << c.text << " at " << c.pos;
        std::u32string strings;
        for (const MKCharacter& ch : chars)
            strings.push_back(ch.Value);
        EXPECT_EQ(IsMarkdownEscaped(strings, c.pos), c.markdownEscaped) << c.text << " at " << c.pos;
    }
    const std::vector<MKCharacter> two = characters("\\*", &line);
    EXPECT_FALSE(IsEscaped(two, -4));
    EXPECT_FALSE(IsMarkdownEscaped(two, 5));
    EXPECT_THROW(IsEscaped(two, 3), OutOfBoundsException);
}

TEST(MarkdownCharacterTests, WhitespaceAndPunctuation)
{
    const TextLine line(1, 0, "");
    struct Case {
        char32_t value;   // U'\0': the line-ending character
        bool whitespace;            // character form, line endings not counting
        bool whitespaceWithEnding;  // character form, line endings counting
        bool whitespaceString;      // String form
        bool punctuation;
    };
    const Case cases[] = {
        {U' ', true, true, true, false},
        {U'\t', true, true, true, false},
        {U'\xA0', true, true, false, false},
        {U'\0', false, true, true, false},
        {U'\n', false, false, false, false},
        {U'a', false, false, false, false},
        {U'\\', false, false, false, true},
        {U'~', false, false, false, true},
        {U'`', false, false, false, true},
        {U'!', false, false, false, true},
        {U'/', false, false, false, true},
        {U':', false, false, false, true},
        {U'@', false, false, false, true},
        {U'[', false, false, false, true},
        {U'{', false, false, false, true},
        {U'\xA1', false, false, false, false},     // inverted exclamation mark
        {U'\x201C', false, false, false, false},   // typographic quotation marks
        {U'\x201D', false, false, false, false},
    };
    for (const Case& c : cases) {
        const MKCharacter ch = c.value ? MKCharacter(c.value, &line, 0) : MKCharacter::CreateLineEnding(&line);
        EXPECT_EQ(IsMarkdownWhitespace(ch, false), c.whitespace) << int(c.value);
        EXPECT_EQ(IsMarkdownWhitespace(ch, true), c.whitespaceWithEnding) << int(c.value);
        EXPECT_EQ(IsMarkdownWhitespace(c.value), c.whitespaceString) << int(c.value);
        EXPECT_EQ(IsPunctuation(ch), c.punctuation) << int(c.value);
    }
    int punctuation = 0;
    for (char32_t c = 1; c < 0x80; ++c)
        punctuation += IsPunctuation(MKCharacter(c, &line, 0)) ? 1 : 0;
    EXPECT_EQ(punctuation, 32);
}

TEST(MarkdownCharacterTests, CharacterArrays)
{
    const TextLine line(3, 40, "....abc");
    const std::vector<MKCharacter> chars = MKCharacters("abc", &line, 4);
    ASSERT_EQ(chars.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(chars[i].Value, U"abc"[i]);
        EXPECT_EQ(chars[i].Line, &line);
        EXPECT_EQ(chars[i].LocalPosition, static_cast<int32_t>(4 + i));
        EXPECT_EQ(chars[i].AbsolutePosition(), static_cast<int64_t>(44 + i));
    }
    EXPECT_TRUE(MKCharacters("", &line, 0).empty());
    const std::vector<MKCharacter> accented = MKCharacters("\xC3\xA9x", &line, 0);
    ASSERT_EQ(accented.size(), 2u);
    EXPECT_EQ(accented[1].LocalPosition, 1);

    const std::vector<MKCharacter> text = characters("ab\ncd\xC3\xA9", &line);
    EXPECT_EQ(ToString(text), "ab\ncd\xC3\xA9");
    EXPECT_EQ(ToString(std::vector<MKCharacter>()), "");
    struct Case {
        int64_t start;
        int64_t length;
        std::string expected;
    };
    const Case slices[] = {
        {0, -1, "ab\ncd\xC3\xA9"}, {1, 3, "b\nc"}, {4, 10, "d\xC3\xA9"}, {5, 1, "\xC3\xA9"},
        {6, 1, ""},                {9, -1, ""},    {2, 0, ""},           {1, -2, ""},
        {-3, 0, ""},
    };
    for (const Case& c : slices)
        EXPECT_EQ(ToString(text, c.start, c.length), c.expected) << c.start << " " << c.length;
    EXPECT_THROW(ToString(text, -1, 2), OutOfBoundsException);
    EXPECT_THROW(ToString(text, -1, -1), OutOfBoundsException);
}

TEST(MarkdownCharacterTests, CollapsingWhitespace)
{
    struct Case {
        std::string in;
        std::string out;
    };
    const Case cases[] = {
        {"foo", "foo"},
        {"foo\t\nbar", "foo bar"},
        {"a  b   c", "a b c"},
        {" \t\n ", " \t\n "},         // blanks only: unchanged
        {"", ""},
        {"  x  ", "  x  "},           // one character alone keeps its blanks
        {" \xC3\xA9\t", " \xC3\xA9\t"},
        {"  xy  ", "xy"},
        {" a\n\nb ", "a b"},
        {"a\xC2\xA0" "b", "a\xC2\xA0" "b"},   // a no-break space is no whitespace here
        {"a\x0C\x0B\rb", "a b"},             // form feed, vertical tab, carriage return
    };
    for (const Case& c : cases)
        EXPECT_EQ(CollapseInternalWhitespace(c.in), c.out) << c.in;
}

TEST(MarkdownCharacterTests, Unescaping)
{
    struct Case {
        std::string in;
        std::string out;
    };
    const Case cases[] = {
        {"\\*", "*"},
        {"\\\\", "\\"},
        {"\\a", "\\a"},
        {"\\\\\\*", "\\*"},   // the backslash that remains escapes nothing
        {"\\\\*", "\\*"},
        {"a\\", "a\\"},
        {"\\", "\\"},
        {"", ""},
        {"plain", "plain"},
        {"\\\xC3\xA9\\!", "\\\xC3\xA9!"},
        {"\\~\\`\\[\\]\\{\\}\\<\\>", "~`[]{}<>"},
        {"\\ \\\n", "\\ \\\n"},
    };
    for (const Case& c : cases) {
        std::string s = c.in;
        Unescape(s);
        EXPECT_EQ(s, c.out) << c.in;
        std::u32string chars = StringKit::CharacterArray(c.in);
        Unescape(chars);
        EXPECT_EQ(StringKit::EncodeUTF8(chars), c.out) << c.in;
    }
}

TEST(MarkdownTables, EscapableCharacters)
{
    EXPECT_EQ(EscapableCharacters().Count(), 32);
    EXPECT_EQ(&EscapableCharacters(), &EscapableCharacters());
    for (const char* s : {"\\", "!", "~", "`", "[", "]", "/", "@", "{", "-"}) {
        EXPECT_TRUE(IsEscapable(s)) << s;
        EXPECT_TRUE(IsEscapable(StringKit::CharacterArray(s)[0])) << s;
    }
    for (const char* s : {"a", "Z", "7", " ", "", "\xC2\xA0", "\xC2\xBF", "!!", "\\*"})
        EXPECT_FALSE(IsEscapable(s)) << s;
    for (char32_t c : {U'a', U'7', U' ', U'\xA0', U'\xBF', U'\0'})
        EXPECT_FALSE(IsEscapable(c)) << int(c);
    int count = 0;
    for (char32_t c = 1; c < 0x80; ++c)
        count += IsEscapable(c) ? 1 : 0;
    EXPECT_EQ(count, 32);
}

TEST(MarkdownTables, HtmlBlockTagNames)
{
    const MKKeySet& names = HTMLTagNames();
    EXPECT_EQ(names.Count(), 62);
    EXPECT_EQ(&names, &HTMLTagNames());
    for (const char* name : {"DIV", "div", "Div", "h1", "H2", "h3", "H4", "h5", "H6", "SOURCE", "source",
                             "MENUITEM", "p", "ul", "ADDRESS", "TRACK"}) {
        EXPECT_TRUE(names.HasKey(std::string_view(name))) << name;
        EXPECT_TRUE(names.HasKey(StringKit::CharacterArray(name))) << name;
    }
    for (const char* name : {"H7", "h0", "PRE", "pre", "SCRIPT", "style", "TEXTAREA", "search", "SPAN", "a",
                             "IMG", "", "BLOCKQUOTES", "D\xC3\xAFV", "DIV "})
        EXPECT_FALSE(names.HasKey(std::string_view(name))) << name;
}

} // namespace
