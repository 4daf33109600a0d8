#include "markdown/MKInlineScanner.h"

#include <algorithm>
#include <array>
#include <bit>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "markdown/MKTables.h"
#include "markdown/MKText.h"
#include "markdown/StringKit.h"

using namespace StringKit;
using VuzerireVar::IsEscapable;

namespace {

char32_t at(std::u32string_view s, int64_t i) { return i >= 0 && static_cast<std::size_t>(i) < s.size() ? s[static_cast<std::size_t>(i)] : 0; }

// The character tests on the String of one character, as the HTML scanners
// ask them.
bool isLetter(char32_t c) { return IsASCIILetter(CharacterString(c)); }
bool isLetterOrDigit(char32_t c) { return IsASCIILetterOrDigit(CharacterString(c)); }

bool isAttributeNameStart(char32_t c) { return isLetter(c) || c == '_' || c == ':'; }

} // namespace

// ---------------------------------------------------------------------------
// MKTagScanner

std::u32string MKTagScanner::GetHtmlTagName(std::u32string_view chars, int64_t& pos)
{
    if (!isLetter(at(chars, pos)))
        return {};
    const int64_t start = pos;
    for (char32_t c; (c = at(chars, pos)) != 0 && (isLetter(c) || IsDigit(CharacterString(c)) || c == '-');)
        ++pos;
    return std::u32string(chars.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(pos - start)));
}

bool MKTagScanner::SkipWhitespace(std::u32string_view chars, int64_t& pos, char32_t& current)
{
    const int64_t start = pos;
    while ((current = at(chars, pos)) != 0 && IsASCIIWhitespace(current))
        ++pos;
    return pos > start;
}

bool MKTagScanner::MatchAnythingExcept(std::u32string_view chars, int64_t& pos, char32_t& current, char32_t excluded)
{
    const int64_t start = pos;
    while ((current = at(chars, pos)) != 0 && current != excluded)
        ++pos;
    return pos > start;
}

bool MKTagScanner::MatchAnythingExceptInvalidAndWhitespace(std::u32string_view chars, int64_t& pos, char32_t& current,
                                                           std::u32string_view invalid)
{
    // Whitespace and control characters end an unquoted value too.
    const int64_t start = pos;
    while ((current = at(chars, pos)) > 0x20 && invalid.find(current) == std::u32string_view::npos)
        ++pos;
    return pos > start;
}

bool MKTagScanner::MatchASCIILetterOrDigit(std::u32string_view chars, int64_t& pos, char32_t& current,
                                           std::u32string_view valid)
{
    const int64_t start = pos;
    while ((current = at(chars, pos)) != 0
           && (isLetterOrDigit(current) || valid.find(current) != std::u32string_view::npos))
        ++pos;
    return pos > start;
}

bool MKTagScanner::MatchASCIILetterOrValidCharacter(std::u32string_view chars, int64_t& pos, char32_t& current,
                                                    std::u32string_view valid)
{
    const int64_t start = pos;
    if ((current = at(chars, pos)) != 0 && (isLetter(current) || valid.find(current) != std::u32string_view::npos))
        ++pos;
    current = at(chars, pos);
    return pos > start;
}

int64_t MKTagScanner::FindOpenTag(std::u32string_view s, int64_t pos, std::u32string& tagName)
{
    tagName.clear();
    if (!isLetter(at(s, pos)))
        return 0;
    int64_t i = pos;
    tagName = GetHtmlTagName(s, i);
    char32_t current = 0;
    // Attributes, each after whitespace: a name and an optional value.
    for (;;) {
        const int64_t beforeAttribute = i;
        int64_t j = i;
        if (!SkipWhitespace(s, j, current) || !isAttributeNameStart(current)) {
            i = beforeAttribute;
            break;
        }
        MatchASCIILetterOrValidCharacter(s, j, current, U"_:");
        MatchASCIILetterOrDigit(s, j, current, U"_.:-");
        i = j;
        int64_t k = j;
        SkipWhitespace(s, k, current);
        if (current != '=')
            continue;
        ++k;
        SkipWhitespace(s, k, current);
        if (current == 0)
            break;
        if (current == '"' || current == '\'') {
            const char32_t quote = current;
            int64_t e = k + 1;
            MatchAnythingExcept(s, e, current, quote);
            if (current != quote)
                break;
            i = e + 1;
        } else {
            int64_t e = k;
            if (!MatchAnythingExceptInvalidAndWhitespace(s, e, current, U"\"'=<>`"))
                break;
            i = e;
        }
    }
    SkipWhitespace(s, i, current);
    if (current == '/')
        current = at(s, ++i);
    return current == '>' ? i + 1 : 0;
}

int64_t MKTagScanner::FindClosingTag(std::u32string_view s, int64_t pos, std::u32string& tagName)
{
    tagName.clear();
    if (!isLetter(at(s, pos)))
        return 0;
    int64_t i = pos;
    tagName = GetHtmlTagName(s, i);
    char32_t current = 0;
    SkipWhitespace(s, i, current);
    return current == '>' ? i + 1 : 0;
}

// ---------------------------------------------------------------------------
// MKInlineHTMLScanner

const VuzerireVar::MKKeySet& MKInlineHTMLScanner::EmailPartOneCharacters()
{
    // Letters (either case), digits and the punctuation an address may
    // hold before its "@".
    static const VuzerireVar::MKKeySet kSet{
        "A", "B", "C", "D", "E", "F", "G", "H", "I", "J", "K", "L", "M", "N", "O", "P", "Q", "R", "S",
        "T", "U", "V", "W", "X", "Y", "Z", "0", "1", "2", "3", "4", "5", "6", "7", "8", "9", ".", "!",
        "#", "$", "%", "&", "'", "*", "+", "/", "=", "?", "^", "_", "`", "{", "|", "}", "~", "-"};
    return kSet;
}

int64_t MKInlineHTMLScanner::ScanLinkScheme(std::u32string_view chars, int64_t s)
{
    auto schemeChar = [](char32_t c) { return isLetterOrDigit(c) || c == '+' || c == '.' || c == '-'; };
    if (!isLetter(at(chars, s)) || !schemeChar(at(chars, s + 1)))
        return 0;
    int64_t i = s + 2;
    while (i - s < 32 && schemeChar(at(chars, i)))
        ++i;
    return i;
}

int64_t MKInlineHTMLScanner::ScanAutoLink(std::u32string_view chars, int64_t s, std::u32string_view& linkText)
{
    linkText = {};
    const int64_t i = ScanLinkScheme(chars, s);
    if (i == 0 || at(chars, i) != ':')
        return 0;
    // Anything but whitespace, control characters and angle brackets up to
    // the ">".
    int64_t k = i + 1;
    char32_t c;
    while ((c = at(chars, k)) > 0x20 && c != '<' && c != '>')
        ++k;
    if (c != '>')
        return 0;
    linkText = chars.substr(static_cast<std::size_t>(s), static_cast<std::size_t>(k - s));
    return k + 1;
}

int64_t MKInlineHTMLScanner::MatchASCIILetterOrDigitOrHyphen(std::u32string_view chars, int64_t start, int64_t maxCount)
{
    int64_t count = 0;
    while (count <= maxCount && IsASCIILetterOrDigitOrHyphen(CharacterString(at(chars, start + count))))
        ++count;
    return count;
}

int64_t MKInlineHTMLScanner::ScanEmailLink(std::u32string_view chars, int64_t s, std::u32string_view& linkText)
{
    linkText = {};
    const VuzerireVar::MKKeySet& local = EmailPartOneCharacters();
    int64_t j = s;
    while (at(chars, j) != 0 && local.HasKey(chars.substr(static_cast<std::size_t>(j), 1)))
        ++j;
    if (j == s || at(chars, j) != '@')
        return 0;
    // Labels of 1 to 63 letters, digits and hyphens, neither beginning nor
    // ending with a hyphen, joined by ".".
    int64_t k = j + 1;
    for (;;) {
        const int64_t length = MatchASCIILetterOrDigitOrHyphen(chars, k, 62);
        if (length == 0 || at(chars, k) == '-' || at(chars, k + length - 1) == '-')
            return 0;
        k += length;
        if (at(chars, k) != '.')
            break;
        ++k;
    }
    if (at(chars, k) != '>')
        return 0;
    linkText = chars.substr(static_cast<std::size_t>(s), static_cast<std::size_t>(k - s));
    return k + 1;
}

namespace {

// The index just past the first marker at or after from, or 0 when there
// is none; noEndFrom then remembers that for every later start.
int64_t pastEndMarker(std::u32string_view s, int64_t start, int64_t from, std::u32string_view marker, int64_t* noEndFrom)
{
    if (noEndFrom && start >= *noEndFrom)
        return 0;
    const std::size_t e = s.find(marker, static_cast<std::size_t>(from));
    if (e == std::u32string_view::npos) {
        if (noEndFrom)
            *noEndFrom = start;
        return 0;
    }
    return static_cast<int64_t>(e + marker.size());
}

} // namespace

int64_t MKInlineHTMLScanner::ScanDeclarationCommentOrCData(std::u32string_view chars, int64_t pos, Memo* memo)
{
    const std::u32string_view s = chars;
    const int64_t start = pos - 2;   // the "<"
    if (at(s, pos) == '-') {
        if (at(s, pos + 1) != '-')
            return 0;
        const int64_t i = pos + 2;
        if (at(s, i) == '-' && at(s, i + 1) == '-' && at(s, i + 2) == '>')
            return i + 3;   // <!---->
        if (at(s, i) == '>' || (at(s, i) == '-' && at(s, i + 1) == '>'))
            return 0;
        // The first "--" ends the comment and must be followed by ">".
        const std::size_t dd = s.find(U"--", static_cast<std::size_t>(i));
        if (dd != std::u32string_view::npos && at(s, static_cast<int64_t>(dd) + 2) == '>')
            return static_cast<int64_t>(dd) + 3;
        return 0;
    }
    if (s.substr(static_cast<std::size_t>(pos)).starts_with(U"[CDATA["))
        return pastEndMarker(s, start, pos + 7, U"]]>", memo ? &memo->NoCDataEndFrom : nullptr);
    // A declaration's name: a character that upper-casing leaves as it is
    // and that is a letter (a capital, as CommonMark has it), then more
    // capitals.
    if (IsUppercaseASCIICharacter(CharacterString(at(s, pos))) && isLetter(at(s, pos))) {
        int64_t i = pos + 1;
        while (IsUppercaseASCIILetter(CharacterString(at(s, i))))
            ++i;
        if (at(s, i) != 0 && IsASCIIWhitespace(at(s, i)))
            return pastEndMarker(s, start, i, U">", memo ? &memo->NoDeclarationEndFrom : nullptr);
    }
    return 0;
}

int64_t MKInlineHTMLScanner::ScanProcessingInstruction(std::u32string_view chars, int64_t pos, Memo* memo)
{
    return pastEndMarker(chars, pos - 2, pos, U"?>", memo ? &memo->NoProcessingInstructionEndFrom : nullptr);
}

// ---------------------------------------------------------------------------
// MKLinkScanner

std::size_t MKLinkScanner::LabelLength(std::u32string_view s, std::size_t pos)
{
    if (pos >= s.size() || s[pos] != '[')
        return 0;
    std::size_t i = pos + 1;
    std::size_t count = 0;
    while (i < s.size() && count <= 999) {
        const char32_t c = s[i];
        if ((c == ']' || c == '[') && !VuzerireVar::IsMarkdownEscaped(s, static_cast<int64_t>(i)))
            return c == ']' ? i + 1 - pos : 0;
        ++i;
        ++count;
    }
    return 0;
}

std::size_t MKLinkScanner::SkipSpaceAndOneNewline(std::u32string_view s, std::size_t pos)
{
    while (pos < s.size() && IsSpaceOrTab(s[pos]))
        ++pos;
    if (pos < s.size() && s[pos] == '\n') {
        ++pos;
        while (pos < s.size() && IsSpaceOrTab(s[pos]))
            ++pos;
    }
    return pos;
}

bool MKLinkScanner::Destination(std::u32string_view s, std::size_t pos, std::size_t& end, std::size_t& first,
                                std::size_t& length)
{
    if (pos < s.size() && s[pos] == '<') {
        std::size_t i = pos + 1;
        while (i < s.size()) {
            const char32_t c = s[i];
            if (c == '\n')
                return false;
            if ((c == '<' || c == '>') && !VuzerireVar::IsMarkdownEscaped(s, static_cast<int64_t>(i))) {
                if (c == '<')
                    return false;
                first = pos + 1;
                length = i - pos - 1;
                end = i + 1;
                return true;
            }
            ++i;
        }
        return false;
    }
    std::size_t i = pos;
    int openParens = 0;
    while (i < s.size()) {
        const char32_t c = s[i];
        const bool syntax = (c == '(' || c == ')') && !VuzerireVar::IsMarkdownEscaped(s, static_cast<int64_t>(i));
        if (c == '(' && syntax) {
            ++openParens;
            if (openParens > 32)
                return false;
            ++i;
        } else if (c == ')' && syntax) {
            if (openParens < 1)
                break;
            --openParens;
            ++i;
        } else if (c <= 0x20) {
            break;
        } else {
            ++i;
        }
    }
    if (i == pos && (i >= s.size() || s[i] != ')'))
        return false;
    if (openParens != 0)
        return false;
    first = pos;
    length = i - pos;
    end = i;
    return true;
}

bool MKLinkScanner::Title(std::u32string_view s, std::size_t pos, std::size_t& end, std::size_t& first,
                         std::size_t& length)
{
    if (pos >= s.size())
        return false;
    const char32_t open = s[pos];
    int kind;
    char32_t close;
    if (open == '"') {
        kind = 0;
        close = '"';
    } else if (open == '\'') {
        kind = 1;
        close = '\'';
    } else if (open == '(') {
        kind = 2;
        close = ')';
    } else {
        return false;
    }
    if (pos >= mTitleFailFrom[kind])
        return false;
    std::size_t i = pos + 1;
    while (i < s.size()) {
        const char32_t c = s[i];
        if ((c == close || (kind == 2 && c == '(')) && !VuzerireVar::IsMarkdownEscaped(s, static_cast<int64_t>(i))) {
            if (c != close)
                return false;
            first = pos + 1;
            length = i - pos - 1;
            end = i + 1;
            return true;
        }
        ++i;
    }
    mTitleFailFrom[kind] = pos;   // no closer anywhere after pos
    return false;
}

bool MKLinkScanner::ParseLinkLabel(const MKCharacterArray& chars, int64_t& pos, MKLinkScannerResult& result)
{
    const std::u32string_view s = chars.Values();
    if (pos < 0)
        return false;
    const std::size_t n = LabelLength(s, static_cast<std::size_t>(pos));
    if (n == 0)
        return false;
    // The text between the brackets (line endings as line feeds), trimmed,
    // each whitespace run one space. Whitespace is ASCII: the bytes of the
    // text can be read as its characters.
    const std::string inner = StringKit::EncodeUTF8(VuzerireVar::ToString(chars, pos + 1, static_cast<int64_t>(n) - 2));
    std::size_t b = 0, e = inner.size();
    while (b < e && IsASCIIWhitespace(static_cast<unsigned char>(inner[b])))
        ++b;
    while (e > b && IsASCIIWhitespace(static_cast<unsigned char>(inner[e - 1])))
        --e;
    if (b == e)
        return false;
    result = MKLinkScannerResult{};
    result.LinkLabel = CharacterArray(VuzerireVar::CollapseInternalWhitespace(std::string_view(inner).substr(b, e - b)));
    result.LinkLabelLength = static_cast<int64_t>(n - 2 - b - (inner.size() - e)) + 2;
    result.LinkLabelStart = pos;
    result.LinkLabelStartChar = chars[pos + 1];
    pos += static_cast<int64_t>(n) - 1;
    return true;
}

bool MKLinkScanner::ParseLinkDestination(const MKCharacterArray& chars, int64_t& pos, MKLinkScannerResult& result)
{
    const std::u32string_view s = chars.Values();
    if (pos < 0 || pos > static_cast<int64_t>(s.size()))
        return false;
    std::size_t end = 0, first = 0, length = 0;
    if (!Destination(s, static_cast<std::size_t>(pos), end, first, length))
        return false;
    const std::u32string_view raw = VuzerireVar::ToString(chars, static_cast<int64_t>(first), static_cast<int64_t>(length));
    result.LinkDestination = raw;
    result.LinkDestinationLength = static_cast<int64_t>(raw.size());
    pos = static_cast<int64_t>(end);
    return true;
}

bool MKLinkScanner::ParseLinkTitle(const MKCharacterArray& chars, int64_t& pos, MKLinkScannerResult& result)
{
    const std::u32string_view s = chars.Values();
    if (pos < 0 || static_cast<std::size_t>(pos) >= s.size())
        return false;
    const char32_t open = s[static_cast<std::size_t>(pos)];
    if (open != '"' && open != '\'' && open != '(')
        return false;
    result.LinkTitleValid = false;
    std::size_t end = 0, first = 0, length = 0;
    if (!Title(s, static_cast<std::size_t>(pos), end, first, length))
        return true;
    const std::u32string_view raw = VuzerireVar::ToString(chars, static_cast<int64_t>(first), static_cast<int64_t>(length));
    // Nothing but spaces and tabs may follow on its line.
    std::size_t i = end;
    while (i < s.size() && IsSpaceOrTab(s[i]))
        ++i;
    if (i < s.size() && s[i] != '\n')
        return true;
    result.LinkTitle = raw;
    result.LinkTitleLength = static_cast<int64_t>(raw.size()) + 2;
    result.LinkTitleValid = true;
    pos = static_cast<int64_t>(end) - 1;
    return true;
}

// ---------------------------------------------------------------------------
// Link reference definitions

namespace {

// The title's text, one block per source line; chars from first to last
// (indexes) are the text between the delimiters.
std::span<const MKLinkTitleBlock> titleBlocks(MKDocument& document, const MKCharacterArray& chars, int64_t first,
                                              int64_t last)
{
    const std::u32string_view s = chars.Values();
    std::size_t count = 0;
    for (int64_t i = first; i <= last; ++i)
        if (s[static_cast<std::size_t>(i)] != '\n' && (i == first || s[static_cast<std::size_t>(i) - 1] == '\n'))
            ++count;
    std::span<MKLinkTitleBlock> blocks = document.NewArray<MKLinkTitleBlock>(count);
    std::size_t k = 0;
    for (int64_t i = first; i <= last; ++i) {
        if (s[static_cast<std::size_t>(i)] == '\n')
            continue;
        if (i == first || s[static_cast<std::size_t>(i) - 1] == '\n') {
            const MKCharacter p = chars[i];
            blocks[k++] = MKLinkTitleBlock(p.AbsolutePosition(), p.LocalPosition, 0, p.Line->Number);
        }
        ++blocks[k - 1].Length;
    }
    return blocks;
}

} // namespace

void MKBlock::ParseLinkReferenceDefinitions()
{
    // The definitions are taken off the front one after another. Each
    // iteration reads the characters from start on (the ones the earlier
    // definitions left); they are cut off once, at the end.
    const MKCharacterArray chars = Characters();
    const std::u32string_view s = chars.Values();
    const int64_t last = chars.LastIndex();
    // Most blocks begin with no "[" (after at most three spaces or tabs):
    // no definition.
    std::size_t first = 0;
    while (first < s.size() && first < 4 && IsSpaceOrTab(s[first]))
        ++first;
    if (first == 4 || first >= s.size() || s[first] != '[')
        return;
    MKLinkScanner scanner;
    int64_t start = 0;
    while (start <= last) {
        int64_t pos = start;
        pos += MatchWhitespaceCharactersInArray(chars, pos);
        if (pos - start > 3 || pos > last)
            break;
        // The label, and right after it the colon (looked for first: most
        // blocks that begin with a bracket begin with a link).
        const std::size_t labelLength = MKLinkScanner::LabelLength(s, static_cast<std::size_t>(pos));
        if (labelLength == 0 || static_cast<std::size_t>(pos) + labelLength >= s.size()
            || s[static_cast<std::size_t>(pos) + labelLength] != ':')
            break;
        const MKCharacter opener = chars[pos];
        MKLinkScannerResult result;
        if (!MKLinkScanner::ParseLinkLabel(chars, pos, result))
            break;
        const MKCharacter closer = chars[pos];
        ++pos;
        if (pos > last || s[static_cast<std::size_t>(pos)] != ':')
            break;
        const MKCharacter colon = chars[pos];
        ++pos;
        if (pos > last)
            break;
        // At most one line break before the destination.
        pos += MatchWhitespaceCharactersInArray(chars, pos);
        if (pos < last && s[static_cast<std::size_t>(pos)] == '\n')
            AdvanceToNextLineStart(pos);
        const int64_t destinationStart = pos;
        if (!MKLinkScanner::ParseLinkDestination(chars, pos, result))
            break;
        const int64_t destinationEnd = pos;
        // Whitespace, and whether a line break follows (the final line
        // ending, or the end of the characters, counts as one).
        pos += MatchWhitespaceCharactersInArray(chars, pos);
        bool lineBreak = pos > last;
        if (pos < last && s[static_cast<std::size_t>(pos)] == '\n') {
            AdvanceToNextLineStart(pos);
            lineBreak = true;
        } else if (pos == last && s[static_cast<std::size_t>(pos)] == '\n') {
            lineBreak = true;
        }
        // A title: after whitespace or a line break only; one that is not
        // closed or has text after it on its line is none (the definition
        // ends before its line), unless it is on the destination's line,
        // where it, and any text that is no title, make no definition.
        const int64_t titleStart = pos;
        bool hasTitle = false;
        if (pos == destinationEnd && !lineBreak)
            break;
        if (pos != destinationEnd) {
            int64_t t = pos;
            if (scanner.ParseLinkTitle(chars, t, result) && result.LinkTitleValid) {
                hasTitle = true;
                pos = t;   // on the closing delimiter
            } else if (!lineBreak) {
                break;
            }
        }
        // The key is the label normalised (case folded, inner whitespace one
        // space); the first definition of a label stays.
        const std::u32string key = MKDocument::ReferenceTable::Key(result.LinkLabel);
        if (key.empty())
            break;
        MKDocument& document = *Document();
        if (!document.References.Find(key)) {
            auto* destination = document.NewRecord<MKLinkDestination>();
            destination->StartCharacter = chars[destinationStart];
            const bool pointed = s[static_cast<std::size_t>(destinationStart)] == '<' && result.LinkDestinationLength > 0;
            destination->SetFirstCharacter(chars[destinationStart + (pointed ? 1 : 0)]);
            destination->Value = result.LinkDestination;
            destination->Length = result.LinkDestinationLength;
            auto* title = document.NewRecord<MKLinkTitle>();
            if (hasTitle) {
                title->OpeningDelimiter = chars[titleStart];
                title->ClosingDelimiter = chars[pos];
                title->Value = result.LinkTitle;
                title->Length = result.LinkTitleLength;
                title->ValueBlocks = titleBlocks(document, chars, titleStart + 1, pos - 1);
            }
            auto* definition = document.NewRecord<MKLinkReferenceDefinition>(
                Start(), opener, closer, document.NewText(key), result.LinkLabelStartChar,
                result.LinkLabelStart - start, result.LinkLabelLength, colon, destination, title,
                pos - start, document);
            document.References.Add(definition);
        }
        // What the definition took: through its title and the whitespace
        // after it, or up to where the cursor stands; a line ending left in
        // front goes too.
        if (hasTitle)
            pos += 1 + MatchWhitespaceCharactersInArray(chars, pos + 1);
        start = pos;
        if (start <= last && s[static_cast<std::size_t>(start)] == '\n')
            ++start;
    }
    SetCharacters(chars.Slice(start));
}

// ---------------------------------------------------------------------------
// The delimiter stack

MKDelimiterStackNode::MKDelimiterStackNode(MKInlineText* textNode, std::u32string_view delimiter)
    : Delimiter(delimiter), OriginalLength(static_cast<int64_t>(delimiter.size())), mTextNodeRef(textNode)
{
}
static_assert(sizeof(void*) != 8 || sizeof(MKDelimiterStackNode) == 64);

// Lower bounds for the search of openers.
//
// CommonMark 0.29 keeps one bound per delimiter character and closing run
// length modulo 3 (Coarse): after a closer found no opener, later closers of
// that kind look no further back than the entry before it, for as long as
// that entry stays on the stack. Whether the closer can also open plays no
// part in that bound, although the rule of three depends on it, so a closer
// may be refused an opener that it would match.
//
// The entry before the closer may be an opener that nothing can close,
// which the pass leaves off the stack (OffStack): the bound then stands
// just after Entry, and it lapses when a pairing takes that opener off the
// stack (Gone), not when Entry goes.
//
// Exact and Refused keep the search linear: they are kept per character,
// per "closer can also open" and per length modulo 3, on which alone the
// answer "does this entry open for that closer" depends. Exact: no entry
// above the stack bottom and at or below it opens for such a closer.
// Refused: the nearest entry that does lies at Opener, and none between it
// and Top (found when the coarse bound refused it).
struct MKInlineScanner::OpenersBottom {
    struct Bound {
        int Entry = -1;
        bool OffStack = false;
        bool Gone = false;
    };
    struct Skip {
        int Top = -1;
        int Opener = -1;
    };
    Bound Coarse[2][3];
    int Exact[2][2][3];
    Skip Refused[2][2][3];
    explicit OpenersBottom(int bottom) { reset(bottom); }
    void reset(int bottom)
    {
        for (auto& a : Coarse)
            for (Bound& v : a)
                v = Bound{bottom};
        for (auto& a : Exact)
            for (auto& b : a)
                for (int& v : b)
                    v = bottom;
        for (auto& a : Refused)
            for (auto& b : a)
                for (Skip& v : b)
                    v = Skip{};
    }
    // The pairing of the entries opener and closer takes what stands
    // between them off the stack, openers left off it included.
    void paired(int opener, int closer)
    {
        for (auto& a : Coarse)
            for (Bound& v : a)
                if (v.OffStack && opener <= v.Entry && v.Entry < closer)
                    v.Gone = true;
    }
};

namespace {

// A stack that grows without copying what it holds once it is large: its
// first kChunk entries are a vector, the rest fixed chunks, so that it never
// holds more than one chunk beyond what it needs.
template <class T> class ChunkedStack {
public:
    bool empty() const { return mSize == 0; }
    std::size_t size() const { return mSize; }
    T& operator[](std::size_t i) { return i < kChunk ? mFirst[i] : mChunks[i / kChunk - 1][i % kChunk]; }
    T& back() { return (*this)[mSize - 1]; }
    void push(const T& value)
    {
        if (mSize < kChunk) {
            mFirst.push_back(value);
        } else {
            if (mSize == (mChunks.size() + 1) * kChunk)
                mChunks.push_back(std::make_unique_for_overwrite<T[]>(kChunk));
            (*this)[mSize] = value;
        }
        ++mSize;
    }
    void pop()
    {
        --mSize;
        if (mSize < kChunk)
            mFirst.pop_back();
        else if ((mChunks.size() + 1) * kChunk >= mSize + 2 * kChunk)
            mChunks.pop_back();
    }
    void clear()
    {
        mFirst.clear();
        mChunks.clear();
        mSize = 0;
    }

private:
    static constexpr std::size_t kChunk = 8192;
    std::vector<T> mFirst;
    std::vector<std::unique_ptr<T[]>> mChunks;
    std::size_t mSize = 0;
};

// The openers of links and images ("[" and "![") that may still become
// one. An opener is no node of its own: its characters stay in the text
// until a link is made of it. Four bytes an opener and two bits: a text of
// nothing but "[" is held in little more than its own size.
class BracketStack {
public:
    struct Opener {
        int64_t Index;       // its "[" in the container's characters
        bool Image;
        bool BracketAfter;   // another opener came after it
        // An emphasis opener left off the stack stands between it and the
        // emphasis entry before it.
        bool OffStackBefore;
    };
    bool empty() const { return mIndex.empty(); }
    // The first character of the oldest opener ("!" of an image).
    int64_t firstStart() { return mIndex[0] - (flag(0, kImage) ? 1 : 0); }
    Opener top()
    {
        const std::size_t i = mIndex.size() - 1;
        return Opener{mIndex.back(), flag(i, kImage), flag(i, kAfter), !mOffStack.empty() && mOffStack.back() == i};
    }
    void push(int64_t index, bool image, bool offStackBefore)
    {
        const std::size_t i = mIndex.size();
        if (i > 0)
            setFlag(i - 1, kAfter);
        mIndex.push(static_cast<uint32_t>(index));
        if (i % 32 == 0)
            mFlags.push_back(0);
        mFlags[i / 32] &= ~(uint64_t(3) << (i % 32 * 2));
        if (image)
            setFlag(i, kImage);
        if (offStackBefore)
            mOffStack.push_back(static_cast<uint32_t>(i));
    }
    void pop()
    {
        mIndex.pop();
        if (mIndex.size() % 32 == 0)
            mFlags.pop_back();
        if (!mOffStack.empty() && mOffStack.back() == mIndex.size())
            mOffStack.pop_back();
    }
    void clear()
    {
        mIndex.clear();
        mFlags.clear();
        mOffStack.clear();
    }

private:
    static constexpr int kImage = 0, kAfter = 1;
    bool flag(std::size_t i, int which) const { return (mFlags[i / 32] >> (i % 32 * 2 + which)) & 1; }
    void setFlag(std::size_t i, int which) { mFlags[i / 32] |= uint64_t(1) << (i % 32 * 2 + which); }

    ChunkedStack<uint32_t> mIndex;
    std::vector<uint64_t> mFlags;      // two bits an opener
    std::vector<uint32_t> mOffStack;   // the openers with OffStackBefore, by their place
};

} // namespace

// What one inline pass keeps besides the emphasis entries.
struct MKDelimiterStack::Pass {
    MKBlock* Container = nullptr;
    std::u32string_view Subject;     // the container's characters
    int64_t End = 0;                 // where the characters the pass reads end
    int Top = -1;                    // the newest entry still on the stack
    bool OffStackAfterTop = false;   // an opener left off the stack stands after it
    BracketStack Brackets;
    int64_t LinkWatermark = 0;       // link openers before this index are inactive
    MKInlineScanner::OpenersBottom Bottoms{-1};   // the emphasis processing's, while the pass goes along
    std::size_t ProcessedFrom = 0;   // the entries from here on are not processed yet
    MKLinkScanner Links;
    MKInlineScanner::BacktickMemo Backticks;
    MKInlineHTMLScanner::Memo Html;
    int64_t PossibleCloserEnd[2] = {-1, -1};   // "*" and "_"; -1: not yet sought
    void begin(MKBlock& container, int64_t end)
    {
        Container = &container;
        Subject = container.Characters().Values();
        End = end;
        Top = -1;
        OffStackAfterTop = false;
        Brackets.clear();
        LinkWatermark = 0;
        Bottoms.reset(-1);
        ProcessedFrom = 0;
        Links = MKLinkScanner();
        Backticks.LastStart.clear();
        Backticks.Scanned = false;
        Html = MKInlineHTMLScanner::Memo();
        PossibleCloserEnd[0] = PossibleCloserEnd[1] = -1;
    }
};

MKDelimiterStack::MKDelimiterStack() : mPass(std::make_unique<Pass>()) {}
MKDelimiterStack::~MKDelimiterStack() = default;

bool MKDelimiterStack::HasOpener() const { return !mPass->Brackets.empty(); }

void MKDelimiterStack::Clear()
{
    mEntries.clear();
    mPass->Brackets.clear();
    mPass->Top = -1;
    mPass->OffStackAfterTop = false;
    mPass->Bottoms.reset(-1);
    mPass->ProcessedFrom = 0;
    // No large buffer stays behind.
    if (mEntries.capacity() > 4096)
        std::vector<MKDelimiterStackNode>().swap(mEntries);
    if (mPass->Backticks.LastStart.capacity() > 4096)
        std::vector<int64_t>().swap(mPass->Backticks.LastStart);
}

// ---------------------------------------------------------------------------
// The inline pass

// A new text node for the container's characters first through last, still
// open: its Start, LineNumber, ParentStart, LocalStart and EndPosition are
// those of the range.
MKInlineText* MKInlineScanner::newText(MKBlock& container, int64_t first, int64_t last)
{
    MKInlineText* node = container.Document()->New<MKInlineText>(&container);
    node->takeRange(container, first, last);
    node->IsOpen = true;
    return node;
}

// Moves the last character of an open text node to index last of its
// container.
void MKInlineScanner::extendText(MKInlineText& node, const MKBlock& container, int64_t last)
{
    node.setLength(container.characterRange().Offset + static_cast<std::size_t>(last) + 1 - node.mOffset);
}

namespace {

// Makes the siblings after `after`, up to `stop`, children of parent.
void moveSiblingsInto(MKBlock* parent, MKBlock* after, MKBlock* stop)
{
    MKBlock* owner = after->Parent();
    for (MKBlock* node = after->NextSibling(); node && node != stop;) {
        MKBlock* next = node->NextSibling();
        owner->Children().Remove(node);
        node->SetParent(parent);
        parent->Children().Append(node);
        node = next;
    }
}

// Releases a node that has left the tree.
void release(MKBlock& container, MKBlock* node)
{
    container.Document()->ReleaseSubtree(node);
}

} // namespace

// The emphasis entry just before container index i (-1: none).
int MKInlineScanner::delimiterBefore(const MKDelimiterStack& delimiterStack, int64_t i)
{
    // The entries are in the order of their places.
    const std::vector<MKDelimiterStackNode>& entries = delimiterStack.mEntries;
    const auto it = std::partition_point(entries.begin(), entries.end(),
                                         [i](const MKDelimiterStackNode& d) { return d.mPosition < i; });
    return static_cast<int>(it - entries.begin()) - 1;
}

int64_t MKInlineScanner::ComputeInlineStart(const MKBlock& container)
{
    if (container.Type == MKBlockTypes::ATXHeading)
        return container.Start() + static_cast<const MKATXHeadingBlock&>(container).Level + 1;
    return container.Start();
}

bool MKInlineScanner::CanContainSoftBreaks(const MKBlock& container)
{
    return container.Type != MKBlockTypes::ATXHeading;
}

void MKInlineScanner::FinaliseBuffer(MKInlineText*& buffer, MKBlock& container)
{
    buffer->Finalise(nullptr);
    container.Children().Append(buffer);
    buffer = nullptr;
}

void MKInlineScanner::FinaliseInlineContainer(MKBlock& container)
{
    if (container.Type != MKBlockTypes::Paragraph && container.Type != MKBlockTypes::SetextHeading)
        return;
    MKBlock* last = container.LastChild();
    if (last && last->Type == MKBlockTypes::SoftBreak) {
        container.Children().Remove(last);
        release(container, last);
    }
}

bool MKInlineScanner::Peek(const MKCharacterArray& chars, int64_t pos, char32_t s)
{
    return at(chars.Values(), pos) == s && pos >= 0 && pos < chars.Count();
}

MKDelimiterStackNode MKInlineScanner::ScanDelimiterRun(const MKCharacterArray& chars, int64_t pos, char32_t delimiter)
{
    const std::u32string_view s = chars.Values();
    MKDelimiterStackNode run(nullptr, delimiter == '*' ? U"*" : U"_");
    int64_t i = pos + 1;
    while (at(s, i) == delimiter)
        ++i;
    run.OriginalLength = i - pos;
    run.mPosition = pos;
    // The start and the end of the text count as whitespace; so does a
    // line ending.
    const char32_t before = pos == 0 ? U'\n' : s[static_cast<std::size_t>(pos) - 1];
    const char32_t after = static_cast<std::size_t>(i) >= s.size() ? U'\n' : s[static_cast<std::size_t>(i)];
    const bool afterIsWhitespace = VuzerireVar::IsUnicodeWhitespace(after);
    const bool afterIsPunctuation = VuzerireVar::IsUnicodePunctuation(after);
    const bool beforeIsWhitespace = VuzerireVar::IsUnicodeWhitespace(before);
    const bool beforeIsPunctuation = VuzerireVar::IsUnicodePunctuation(before);
    const bool leftFlanking = !afterIsWhitespace && (!afterIsPunctuation || beforeIsWhitespace || beforeIsPunctuation);
    const bool rightFlanking = !beforeIsWhitespace && (!beforeIsPunctuation || afterIsWhitespace || afterIsPunctuation);
    if (delimiter == '_') {
        run.CanOpen = leftFlanking && (!rightFlanking || beforeIsPunctuation);
        run.CanClose = rightFlanking && (!leftFlanking || afterIsPunctuation);
    } else {
        run.CanOpen = leftFlanking;
        run.CanClose = rightFlanking;
    }
    return run;
}

// Takes entry d off the stack (it stays in the array, marked).
void MKInlineScanner::removeEntry(MKDelimiterStack& delimiterStack, int d)
{
    std::vector<MKDelimiterStackNode>& entries = delimiterStack.mEntries;
    MKDelimiterStackNode& entry = entries[static_cast<std::size_t>(d)];
    entry.Ignore = true;
    if (entry.mPrevious >= 0)
        entries[static_cast<std::size_t>(entry.mPrevious)].mNext = entry.mNext;
    // An opener left off the stack before it now stands before its
    // successor.
    if (entry.mNext >= 0) {
        MKDelimiterStackNode& next = entries[static_cast<std::size_t>(entry.mNext)];
        next.mPrevious = entry.mPrevious;
        next.mOpenerOffStackBefore = next.mOpenerOffStackBefore || entry.mOpenerOffStackBefore;
    } else {
        delimiterStack.mPass->Top = entry.mPrevious;
        delimiterStack.mPass->OffStackAfterTop = delimiterStack.mPass->OffStackAfterTop || entry.mOpenerOffStackBefore;
    }
    entry.mPrevious = entry.mNext = -1;
}

// Pairs the closers from closer on with the openers before them, as
// CommonMark 0.29's process-emphasis procedure does: each closer looks for
// an opener no further back than the bottom its kind reached before (see
// OpenersBottom), and the whole pass stays linear.
void MKInlineScanner::processClosers(MKBlock& container, MKDelimiterStack& delimiterStack, int closer, int stackBottom,
                                     OpenersBottom& bottoms)
{
    std::vector<MKDelimiterStackNode>& entries = delimiterStack.mEntries;
    MKDocument& document = *container.Document();
    while (closer >= 0) {
        MKDelimiterStackNode& c = entries[static_cast<std::size_t>(closer)];
        if (!c.CanClose) {
            closer = c.mNext;
            continue;
        }
        const char32_t character = c.Delimiter[0];
        const int ch = character == '*' ? 0 : 1;
        const int64_t mod = c.OriginalLength % 3;
        OpenersBottom::Bound& coarse = bottoms.Coarse[ch][mod];
        int& exact = bottoms.Exact[ch][c.CanOpen ? 1 : 0][mod];
        OpenersBottom::Skip& refused = bottoms.Refused[ch][c.CanOpen ? 1 : 0][mod];
        auto onStack = [&](int d) { return d > stackBottom && !entries[static_cast<std::size_t>(d)].Ignore; };
        const bool refusedValid = refused.Opener >= 0 && onStack(refused.Opener);
        int opener = c.mPrevious;
        bool found = false;
        while (opener >= 0 && opener > stackBottom && opener > exact) {
            if (refusedValid && opener <= refused.Top && opener > refused.Opener)
                opener = refused.Opener;   // nothing between opens for this closer
            const MKDelimiterStackNode& o = entries[static_cast<std::size_t>(opener)];
            // Rule of three.
            const bool oddMatch = (c.CanOpen || o.CanClose) && c.OriginalLength % 3 != 0
                && (o.OriginalLength + c.OriginalLength) % 3 == 0;
            if (o.Delimiter[0] == character && o.CanOpen && !oddMatch) {
                found = true;
                break;
            }
            opener = o.mPrevious;
        }
        const int before = c.mPrevious >= 0 ? c.mPrevious : stackBottom;
        const bool coarseHolds = coarse.OffStack ? !coarse.Gone : onStack(coarse.Entry);
        if (found && coarseHolds && opener <= coarse.Entry) {
            refused = OpenersBottom::Skip{before, opener};
            found = false;
        } else if (!found) {
            exact = before;
        }
        const int oldCloser = closer;
        if (!found) {
            coarse = OpenersBottom::Bound{before, c.mOpenerOffStackBefore};
            closer = c.mNext;
            if (!entries[static_cast<std::size_t>(oldCloser)].CanOpen)
                removeEntry(delimiterStack, oldCloser);
            continue;
        }
        MKDelimiterStackNode& o = entries[static_cast<std::size_t>(opener)];
        MKInlineText* openerNode = o.TextNode();
        MKInlineText* closerNode = c.TextNode();
        if (!openerNode || openerNode->Parent() != &container)
            throw MKException("Cannot locate opening emphasis delimiter run text node.");
        if (!closerNode || closerNode->Parent() != &container)
            throw MKException("Cannot locate closing emphasis delimiter run text node.");
        const int64_t openerLength = o.CurrentLength();
        const int64_t use = (c.CurrentLength() >= 2 && openerLength >= 2) ? 2 : 1;
        const MKCharacterArray openerCharacters = openerNode->Characters();
        const MKCharacterArray closerCharacters = closerNode->Characters();
        // The opening characters come off the end of the opening run; the
        // closing ones are the first of the closing run that no earlier
        // emphasis took (the text node loses its last ones: all are alike).
        // (Read from the runs' own text nodes: the container may be a link
        // or image, whose characters are its text only.)
        const MKCharacter opening = openerCharacters[openerLength - use];
        const MKCharacter closing = closerCharacters[0];   // a run stands on one line
        // The emphasis begins where the opening run does (on one line).
        const int64_t start = opening.AbsolutePosition() - (openerLength - use);
        MKAbstractEmphasis* emphasis = use == 1
            ? static_cast<MKAbstractEmphasis*>(document.New<MKEmphasis>(&container, start))
            : static_cast<MKAbstractEmphasis*>(document.New<MKStrongEmphasis>(&container, start));
        emphasis->setDelimiters(character, openerLength, opening, closing, c.PoppedCharacters);
        if (!document.mLinesInOrder || document.LineAt(start) != opening.Line)
            emphasis->SetLineNumber(opening.Line->Number);
        openerNode->trim(static_cast<std::size_t>(use));
        closerNode->trim(static_cast<std::size_t>(use));
        c.PoppedCharacters += use;
        moveSiblingsInto(emphasis, openerNode, closerNode);
        container.Children().InsertAfter(openerNode, emphasis);

        // The entries between opener and closer are gone, and so are the
        // openers left off the stack there.
        for (int d = o.mNext; d >= 0 && d != closer; d = entries[static_cast<std::size_t>(d)].mNext)
            entries[static_cast<std::size_t>(d)].Ignore = true;
        o.mNext = closer;
        c.mPrevious = opener;
        c.mOpenerOffStackBefore = false;
        bottoms.paired(opener, closer);

        if (openerNode->characterRange().Length == 0) {
            container.Children().Remove(openerNode);
            o.SetTextNode(nullptr);
            release(container, openerNode);
            removeEntry(delimiterStack, opener);
        }
        if (closerNode->characterRange().Length == 0) {
            container.Children().Remove(closerNode);
            c.SetTextNode(nullptr);
            release(container, closerNode);
            const int next = c.mNext;
            removeEntry(delimiterStack, closer);
            closer = next;
        }
    }
}

void MKInlineScanner::ProcessEmphasis(MKBlock& container, MKDelimiterStack& delimiterStack, int64_t stackBottom)
{
    MKDelimiterStack::Pass& pass = *delimiterStack.mPass;
    std::vector<MKDelimiterStackNode>& entries = delimiterStack.mEntries;
    const int bottom = static_cast<int>(stackBottom);
    if (stackBottom < 0 && &container == pass.Container) {
        // The end of the pass: the closers that the pass has paired on
        // its way (processEmphasisSoFar) are done, and the bounds they set
        // hold on, as in one pass over the whole text.
        processPendingClosers(container, delimiterStack);
    } else {
        OpenersBottom bottoms(bottom);
        int closer = pass.Top;
        while (closer >= 0 && entries[static_cast<std::size_t>(closer)].mPrevious > bottom)
            closer = entries[static_cast<std::size_t>(closer)].mPrevious;
        if (closer >= 0 && closer <= bottom)
            closer = -1;
        processClosers(container, delimiterStack, closer, bottom, bottoms);
    }
    // The entries above the bottom go.
    while (pass.Top >= 0 && pass.Top > bottom)
        removeEntry(delimiterStack, pass.Top);
}

namespace {

// Reference links: the definition of a label as written (between its
// brackets). Labels of more than 999 characters never match.
const MKLinkReferenceDefinition* lookupReference(MKDocument& document, std::u32string_view label)
{
    if (document.References.IsEmpty() || label.size() > 999)
        return nullptr;
    return document.References.Find(MKDocument::ReferenceTable::Key(label));
}

// An escaped or entity-holding text resolved, kept with the document; the
// text itself when there is nothing to resolve.
std::u32string_view resolved(MKDocument& document, std::u32string_view raw)
{
    if (raw.find_first_of(U"\\&") == std::u32string_view::npos)
        return raw;
    std::u32string text(raw);
    VuzerireVar::ReplaceEntities(text);
    VuzerireVar::Unescape(text);
    return document.NewText(text);
}

} // namespace

std::u32string_view MKInlineScanner::ScanInlineLinkDestination(const MKCharacterArray& chars, int64_t& pos, bool* found)
{
    const std::u32string_view s = chars.Values();
    if (found)
        *found = false;
    std::size_t end = 0, first = 0, length = 0;
    if (pos < 0 || !MKLinkScanner::Destination(s, static_cast<std::size_t>(pos), end, first, length))
        return {};
    if (found)
        *found = true;
    pos = static_cast<int64_t>(end);
    return resolved(*chars.Document(), VuzerireVar::ToString(chars, static_cast<int64_t>(first), static_cast<int64_t>(length)));
}

std::u32string_view MKInlineScanner::ScanInlineLinkTitle(const MKCharacterArray& chars, int64_t& pos, bool* found,
                                                         MKLinkScanner* scanner)
{
    const std::u32string_view s = chars.Values();
    if (found)
        *found = false;
    MKLinkScanner own;
    std::size_t end = 0, first = 0, length = 0;
    if (pos < 0 || !(scanner ? *scanner : own).Title(s, static_cast<std::size_t>(pos), end, first, length))
        return {};
    if (found)
        *found = true;
    pos = static_cast<int64_t>(end);
    return resolved(*chars.Document(), VuzerireVar::ToString(chars, static_cast<int64_t>(first), static_cast<int64_t>(length)));
}

MKInlineLinkData* MKInlineScanner::CreateInlineLinkData(MKDocument& document, const MKCharacterArray& linkText,
                                                        MKLinkDestination* destination, MKLinkTitle* title,
                                                        int64_t endPosition, bool isImage, MKCharacter opener,
                                                        MKCharacter closer)
{
    auto* data = document.NewLinkData(isImage, MKLinkTypes::Inline);
    data->Label.Characters = linkText;
    data->EndPosition = endPosition;
    data->Destination = destination;
    data->Title = title;
    data->Characters = linkText;
    data->OpenerCharacter = opener;
    data->CloserCharacter = closer;
    return data;
}

MKInlineLinkData* MKInlineScanner::InlineLinkData(MKCharacter opener, MKCharacter closer, const MKCharacterArray& chars,
                                                  const MKCharacterArray& linkText, int64_t parenIndex, bool isImage,
                                                  MKDelimiterStack* delimiterStack)
{
    const std::u32string_view s = chars.Values();
    MKDocument& document = *chars.Document();
    int64_t p = static_cast<int64_t>(MKLinkScanner::SkipSpaceAndOneNewline(s, static_cast<std::size_t>(parenIndex) + 1));
    const int64_t destinationStart = p;
    bool found = false;
    const std::u32string_view destination = ScanInlineLinkDestination(chars, p, &found);
    if (!found)
        return nullptr;
    // As written, angle brackets counted; 0 when empty.
    const int64_t destinationLength = destination.empty() ? 0 : p - destinationStart;
    const int64_t afterDestination = p;
    p = static_cast<int64_t>(MKLinkScanner::SkipSpaceAndOneNewline(s, static_cast<std::size_t>(p)));
    std::u32string_view title;
    bool gotTitle = false;
    int64_t titleStart = 0, titleClose = 0;
    if (p > afterDestination) {   // a title needs whitespace before it
        int64_t t = p;
        MKLinkScanner* scanner = delimiterStack ? &delimiterStack->mPass->Links : nullptr;
        title = ScanInlineLinkTitle(chars, t, &gotTitle, scanner);
        if (gotTitle) {
            titleStart = p;
            titleClose = t - 1;
            p = t;
        }
    }
    p = static_cast<int64_t>(MKLinkScanner::SkipSpaceAndOneNewline(s, static_cast<std::size_t>(p)));
    if (at(s, p) != ')')
        return nullptr;
    auto* record = document.NewRecord<MKLinkDestination>(
        chars[parenIndex], destination, destinationLength, chars[p]);
    const bool pointed = at(s, destinationStart) == '<' && at(s, destinationStart + 1) != '>';
    record->SetFirstCharacter(chars[destinationStart + (pointed ? 1 : 0)]);
    // A title record only for a title: most links have none, and an empty
    // one is none.
    MKLinkTitle* titleRecord = nullptr;
    if (gotTitle && titleClose - titleStart > 1) {
        titleRecord = document.NewRecord<MKLinkTitle>(chars[titleStart]);
        titleRecord->ClosingDelimiter = chars[titleClose];
        titleRecord->Value = title;
        titleRecord->Length = titleClose - titleStart - 1;
        titleRecord->ValueBlocks = titleBlocks(document, chars, titleStart + 1, titleClose - 1);
    }
    return CreateInlineLinkData(document, linkText, record, titleRecord, p, isImage, opener, closer);
}

MKInlineLinkData* MKInlineScanner::CreateReferenceLinkData(MKBlock& container,
                                                           const MKLinkReferenceDefinition& definition,
                                                           const MKCharacterArray& linkText, int64_t endPosition,
                                                           bool isImage, MKCharacter opener, MKCharacter closer,
                                                           MKLinkTypes linkType, MKLinkDestination* destination)
{
    auto* data = container.Document()->NewLinkData(isImage, linkType);
    data->EndPosition = endPosition;
    data->Label.Characters = linkText;
    // The definition's own records, shared by all its links.
    data->Destination = destination && linkType == MKLinkTypes::FullReference ? destination : definition.LinkDestination;
    data->Title = definition.LinkTitle;
    data->Characters = linkText;
    data->OpenerCharacter = opener;
    data->CloserCharacter = closer;
    return data;
}

MKInlineLinkData* MKInlineScanner::FullReferenceLinkData(MKBlock& container, const MKCharacterArray& chars,
                                                         const MKCharacterArray& linkText, int64_t labelOpenerIndex,
                                                         bool isImage, MKCharacter opener, MKCharacter closer)
{
    const std::u32string_view s = chars.Values();
    const std::size_t n = MKLinkScanner::LabelLength(s, static_cast<std::size_t>(labelOpenerIndex));
    if (n <= 2)
        return nullptr;
    const MKLinkReferenceDefinition* definition
        = lookupReference(*container.Document(), VuzerireVar::ToString(chars, labelOpenerIndex + 1, static_cast<int64_t>(n) - 2));
    if (!definition)
        return nullptr;
    const int64_t end = labelOpenerIndex + static_cast<int64_t>(n) - 1;
    MKInlineLinkData* data = CreateReferenceLinkData(container, *definition, linkText, end, isImage, opener, closer,
                                                     MKLinkTypes::FullReference, nullptr);
    data->FullReferenceDestinationOpener = chars[labelOpenerIndex];
    data->FullReferenceDestinationCloser = chars[end];
    data->FullReferenceLabelLength = end - labelOpenerIndex;
    return data;
}

namespace {

// The link or image whose opener's first character is at openerPos and
// whose link text begins at textStart and ends before the "]" at
// closerPos. bracketAfter: an unescaped "[" stands in the link text (then
// it names no reference).
MKInlineLinkData* scanLinkForms(MKBlock& container, int64_t openerPos, int64_t textStart, int64_t closerPos,
                                bool isImage, bool bracketAfter, MKDelimiterStack* delimiterStack)
{
    const MKCharacterArray chars = container.Characters();
    const std::u32string_view s = chars.Values();
    if (closerPos >= chars.Count() || textStart > closerPos)
        return nullptr;
    const MKCharacter opener = chars[openerPos];
    const MKCharacter closer = chars[closerPos];
    const MKCharacterArray linkText = chars.Slice(textStart, closerPos - textStart);
    if (MKInlineScanner::Peek(chars, closerPos + 1, '(')) {
        if (MKInlineLinkData* data = MKInlineScanner::InlineLinkData(opener, closer, chars, linkText, closerPos + 1,
                                                                      isImage, delimiterStack))
            return data;
    }
    const std::size_t n = MKLinkScanner::LabelLength(s, static_cast<std::size_t>(closerPos) + 1);
    if (n > 2)
        return MKInlineScanner::FullReferenceLinkData(container, chars, linkText, closerPos + 1, isImage, opener, closer);
    if (bracketAfter)
        return nullptr;
    const MKLinkReferenceDefinition* definition = lookupReference(*container.Document(), VuzerireVar::ToString(linkText));
    if (!definition)
        return nullptr;
    return MKInlineScanner::CreateReferenceLinkData(
        container, *definition, linkText, n == 2 ? closerPos + 2 : closerPos, isImage, opener, closer,
        n == 2 ? MKLinkTypes::CollapsedReference : MKLinkTypes::ShortcutReference, nullptr);
}

// Whether an unescaped "[" stands in s from first to before last.
bool holdsBracket(std::u32string_view s, int64_t first, int64_t last)
{
    for (int64_t i = first; i < last; ++i)
        if (s[static_cast<std::size_t>(i)] == '[' && !VuzerireVar::IsMarkdownEscaped(s, i))
            return true;
    return false;
}

} // namespace

MKInlineLinkData* MKInlineScanner::ScanForInlineLink(MKBlock& container, int64_t openerPos, int64_t closerPos,
                                                     MKDelimiterStack* delimiterStack)
{
    const bool bracketAfter = delimiterStack ? delimiterStack->mPass->Brackets.top().BracketAfter
                                             : holdsBracket(container.Characters().Values(), openerPos + 1, closerPos);
    return scanLinkForms(container, openerPos, openerPos + 1, closerPos, false, bracketAfter, delimiterStack);
}

MKInlineLinkData* MKInlineScanner::ScanForInlineImage(MKBlock& container, int64_t openerPos, int64_t closerPos,
                                                      MKDelimiterStack* delimiterStack)
{
    const bool bracketAfter = delimiterStack ? delimiterStack->mPass->Brackets.top().BracketAfter
                                             : holdsBracket(container.Characters().Values(), openerPos + 2, closerPos);
    return scanLinkForms(container, openerPos, openerPos + 2, closerPos, true, bracketAfter, delimiterStack);
}

// Takes the characters [index, index + length) of an opener out of the
// text node of the container that holds them; returns the first node after
// them.
MKBlock* MKInlineScanner::cutOpener(MKBlock& container, int64_t index, int64_t length)
{
    // The opener's characters are in a text node of the container (nothing
    // after an unmatched opener has been moved below another node); the
    // nodes after them are those the link takes, so the search back costs
    // no more than moving them.
    const std::size_t base = container.characterRange().Offset;
    auto startOf = [base](const MKBlock* node) {
        return static_cast<int64_t>(node->characterRange().Offset) - static_cast<int64_t>(base);
    };
    MKBlock* node = container.LastChild();
    while (node && (node->Type != MKBlockTypes::InlineText || startOf(node) > index))
        node = node->PreviousSibling();
    auto* text = static_cast<MKInlineText*>(node);
    if (!text || startOf(text) + text->characterRange().Length < index + length)
        throw MKException("Couldn't find the opener text node in the container's children.");
    const int64_t from = startOf(text);
    const int64_t to = from + text->characterRange().Length;
    MKBlock* after = text->NextSibling();
    if (index + length < to) {
        MKInlineText* rest = newText(container, index + length, to - 1);
        rest->Finalise(nullptr);
        container.Children().InsertAfter(text, rest);
        after = rest;
    }
    if (index > from) {
        // The run now ends before the opener (its EndPosition with it).
        text->setLength(static_cast<std::size_t>(index - from));
    } else {
        container.Children().Remove(text);
        release(container, text);
    }
    return after;
}

bool MKInlineScanner::LookForLinkOrImage(MKBlock& container, MKDelimiterStack& delimiterStack, int64_t& pos)
{
    MKDelimiterStack::Pass& pass = *delimiterStack.mPass;
    if (pass.Brackets.empty())
        return false;
    const BracketStack::Opener opener = pass.Brackets.top();
    const bool active = opener.Image || opener.Index >= pass.LinkWatermark;
    if (!active) {
        pass.Brackets.pop();
        return false;
    }
    const bool isImage = opener.Image;
    const int64_t openerStart = isImage ? opener.Index - 1 : opener.Index;
    MKInlineLinkData* data = isImage ? ScanForInlineImage(container, openerStart, pos, &delimiterStack)
                                     : ScanForInlineLink(container, openerStart, pos, &delimiterStack);
    if (!data) {
        pass.Brackets.pop();
        return false;
    }
    MKDocument& document = *container.Document();
    const MKCharacter start = container.Characters()[openerStart];
    MKBlock* link = isImage ? static_cast<MKBlock*>(document.New<MKInlineImage>(&container, start.AbsolutePosition(), *data))
                            : static_cast<MKBlock*>(document.New<MKInlineLink>(&container, start.AbsolutePosition(), *data));
    link->SetLineNumber(data->CloserCharacter.Line->Number);
    MKBlock* first = cutOpener(container, openerStart, opener.Index + 1 - openerStart);
    for (MKBlock* node = first; node;) {
        MKBlock* next = node->NextSibling();
        container.Children().Remove(node);
        node->SetParent(link);
        link->Children().Append(node);
        node = next;
    }
    container.Children().Append(link);
    ProcessEmphasis(*link, delimiterStack, delimiterBefore(delimiterStack, opener.Index));
    // What stood in the link text is off the stack; the openers left off it
    // before the link's opener are not.
    pass.OffStackAfterTop = opener.OffStackBefore;
    pass.Brackets.pop();
    if (!isImage)
        pass.LinkWatermark = data->EndPosition + 1;   // no links in links: earlier link openers are dead
    pos = data->EndPosition + 1;
    // The node has taken what it keeps of the data.
    document.ReleaseLinkData(data);
    return true;
}

MKInlineHTML* MKInlineScanner::HandleLeftAngleBracket(MKBlock& container, const MKCharacterArray& chars, int64_t pos,
                                                      MKInlineHTMLScanner::Memo* memo)
{
    const std::u32string_view s = chars.Values();
    if (static_cast<int64_t>(s.size()) < pos + 2)
        return nullptr;
    std::u32string_view linkText;
    std::u32string tagName;
    int64_t end = 0;
    bool autolink = false;
    std::u32string_view destination;
    MKDocument& document = *container.Document();
    // Autolinks first: an address may begin with "/", "?" or "!" too.
    const char32_t next = at(s, pos + 1);
    if ((end = MKInlineHTMLScanner::ScanAutoLink(s, pos + 1, linkText)) > 0) {
        autolink = true;
        destination = linkText;
    } else if ((end = MKInlineHTMLScanner::ScanEmailLink(s, pos + 1, linkText)) > 0) {
        autolink = true;
        std::u32string mail = U"mailto:";
        mail.append(linkText);
        destination = document.NewText(mail);
    } else if (next == '/') {
        end = MKInlineHTMLScanner::FindClosingTag(s, pos + 2, tagName);
    } else if (next == '?') {
        end = MKInlineHTMLScanner::ScanProcessingInstruction(s, pos + 2, memo);
    } else if (next == '!') {
        end = MKInlineHTMLScanner::ScanDeclarationCommentOrCData(s, pos + 2, memo);
    } else {
        end = MKInlineHTMLScanner::FindOpenTag(s, pos + 1, tagName);
    }
    if (end == 0)
        return nullptr;
    const MKCharacter open = chars[pos];
    auto* node = document.New<MKInlineHTML>(&container, container.Start() + pos, pos, open.LocalPosition,
                                            chars[end - 1], end - 1);
    node->SetLineNumber(open.Line->Number);
    if (autolink) {
        node->IsAutoLink = true;
        node->Title = {};
        node->Destination = destination;
        node->Label = linkText;
    }
    node->Finalise(nullptr);
    return node;
}

MKCodeSpan* MKInlineScanner::HandleBackticks(MKBlock& container, const MKCharacterArray& chars, int64_t pos,
                                             BacktickMemo* memo)
{
    const std::u32string_view s = chars.Values();
    int64_t j = pos;
    while (at(s, j) == '`')
        ++j;
    const int64_t length = j - pos;
    // Strings of one length seen: a later string of a length not seen after
    // here has no partner.
    static constexpr int64_t kMaxBackticks = 1000;
    if (length > kMaxBackticks)
        return nullptr;
    if (memo && memo->Scanned
        && (length >= static_cast<int64_t>(memo->LastStart.size()) || memo->LastStart[static_cast<std::size_t>(length)] <= pos))
        return nullptr;
    int64_t i = j;
    int64_t closing = -1;
    const int64_t n = static_cast<int64_t>(s.size());
    while (closing < 0) {
        while (i < n && s[static_cast<std::size_t>(i)] != '`')
            ++i;
        if (i >= n)
            break;
        const int64_t runStart = i;
        while (i < n && s[static_cast<std::size_t>(i)] == '`')
            ++i;
        const int64_t runLength = i - runStart;
        if (memo && runLength <= kMaxBackticks) {
            // The last string of this length seen yet: a search that stops
            // at its closer sees less of the text than the one that scanned
            // it all, and must not lower what that one saw.
            if (runLength >= static_cast<int64_t>(memo->LastStart.size()))
                memo->LastStart.resize(static_cast<std::size_t>(runLength) + 1, 0);
            int64_t& lastStart = memo->LastStart[static_cast<std::size_t>(runLength)];
            lastStart = std::max(lastStart, runStart);
        }
        if (runLength == length)
            closing = runStart;
    }
    if (closing < 0) {
        if (memo)
            memo->Scanned = true;
        return nullptr;
    }
    const MKCharacter open = chars[pos];
    auto* span = container.Document()->New<MKCodeSpan>(&container, container.Start() + pos, pos, open.Line->Number, length,
                                                       closing, open, chars[closing]);
    span->Finalise(nullptr);
    return span;
}

// ---------------------------------------------------------------------------
// The pass

// Pairs the closers that came since the last time, under the bounds that
// the closers before them set.
void MKInlineScanner::processPendingClosers(MKBlock& container, MKDelimiterStack& delimiterStack)
{
    MKDelimiterStack::Pass& pass = *delimiterStack.mPass;
    std::vector<MKDelimiterStackNode>& entries = delimiterStack.mEntries;
    if (pass.Top < 0 || static_cast<std::size_t>(pass.Top) < pass.ProcessedFrom)
        return;
    int first = pass.Top;
    while (entries[static_cast<std::size_t>(first)].mPrevious >= 0
           && static_cast<std::size_t>(entries[static_cast<std::size_t>(first)].mPrevious) >= pass.ProcessedFrom)
        first = entries[static_cast<std::size_t>(first)].mPrevious;
    pass.ProcessedFrom = entries.size();
    processClosers(container, delimiterStack, first, -1, pass.Bottoms);
}

// Pairs the emphasis of the runs that came since the last time, when no
// link opener is pending: the result is the one that pairing them all at
// the end gives, and the runs that are used up leave the stack (and their
// text nodes the tree) at once, so that a text of many runs does not hold
// them all until its end.
void MKInlineScanner::processEmphasisSoFar(MKBlock& container, MKDelimiterStack& delimiterStack)
{
    MKDelimiterStack::Pass& pass = *delimiterStack.mPass;
    if (!pass.Brackets.empty())
        return;
    processPendingClosers(container, delimiterStack);
    if (pass.Top < 0) {
        // No entry is pending, none ever will be before here.
        delimiterStack.mEntries.clear();
        pass.ProcessedFrom = 0;
        pass.Bottoms.reset(-1);
    }
}

// The index of the last character c in the text that may belong to a run
// that closes emphasis (one not after whitespace), plus one; 0 when none.
int64_t MKInlineScanner::lastPossibleCloser(MKDelimiterStack& delimiterStack, char32_t c)
{
    MKDelimiterStack::Pass& pass = *delimiterStack.mPass;
    int64_t& end = pass.PossibleCloserEnd[c == '*' ? 0 : 1];
    if (end < 0) {
        // Sought from the end, once; a run that closes has no whitespace
        // before it (an escaped or a code character counts too: too many
        // possible closers do no harm).
        end = 0;
        const std::u32string_view s = pass.Subject;
        for (int64_t q = pass.End; q-- > 1;) {
            if (s[static_cast<std::size_t>(q)] == c
                && !VuzerireVar::IsUnicodeWhitespace(s[static_cast<std::size_t>(q) - 1])) {
                end = q + 1;
                break;
            }
        }
    }
    return end;
}

void MKInlineScanner::ParseInlines(MKBlock& container, MKDelimiterStack& delimiterStack)
{
    const MKCharacterArray chars = container.Characters();
    const std::size_t base = chars.Range().Offset;
    const std::size_t sourceSize = container.Document()->SourceSize();
    const std::u32string_view s = chars.Values();
    // Whitespace at the ends of the text is no part of it.
    int64_t b = 0, e = static_cast<int64_t>(s.size());
    auto ws = [](char32_t c) { return c == ' ' || c == '\t' || c == '\n'; };
    while (b < e && ws(s[static_cast<std::size_t>(b)]))
        ++b;
    while (e > b && ws(s[static_cast<std::size_t>(e) - 1]))
        --e;
    delimiterStack.Clear();
    MKDelimiterStack::Pass& pass = *delimiterStack.mPass;
    pass.begin(container, e);
    std::vector<MKDelimiterStackNode>& entries = delimiterStack.mEntries;
    if (s.size() > 4096) {
        // Room for as many emphasis entries as the text can make, taken at
        // once: a long text of runs grows no array by copying it (the room
        // that is not used costs no memory).
        const auto runs = static_cast<std::size_t>(std::count_if(s.begin(), s.end(), [](char32_t c) { return c == '*' || c == '_'; }));
        if (runs > entries.capacity())
            entries.reserve(runs);
    }
    const int64_t inlineStart = ComputeInlineStart(container);
    MKInlineText* buffer = nullptr;
    auto textTo = [&](int64_t first, int64_t last) {
        if (!buffer)
            buffer = newText(container, first, last);
        else
            extendText(*buffer, container, last);
    };
    auto flush = [&] {
        if (buffer)
            FinaliseBuffer(buffer, container);
    };
    // The characters that may begin something other than plain text.
    static constexpr std::string_view kSpecialCharacters("\n\\`*_[]!<");
    static constexpr auto kSpecial = [] {
        std::array<bool, 128> special{};
        for (const char c : kSpecialCharacters)
            special[static_cast<unsigned char>(c)] = true;
        return special;
    }();
    int steps = 0;
    int64_t pos = b;
    while (pos < e) {
        if (++steps == 64) {
            steps = 0;
            processEmphasisSoFar(container, delimiterStack);
        }
        const char32_t c = s[static_cast<std::size_t>(pos)];
        // A character of the syntax that a backslash escapes is text.
        const bool syntax = c == '`' || c == '<' || c == '[' || c == '!' || c == ']' || c == '*' || c == '_';
        if (syntax && VuzerireVar::IsEscaped(chars, pos)) {
            textTo(pos, pos);
            ++pos;
            continue;
        }
        switch (c) {
        case '\n': {
            // A line end: the spaces before it go; two or more make a hard
            // line break.
            bool hard = false;
            if (buffer) {
                const int64_t first = static_cast<int64_t>(buffer->mOffset - base);
                const int64_t last = first + static_cast<int64_t>(buffer->length()) - 1;
                int64_t k = last;
                while (k >= first && s[static_cast<std::size_t>(k)] == ' ')
                    --k;
                hard = last - k >= 2;
                if (k < first) {
                    release(container, buffer);   // nothing but the spaces
                    buffer = nullptr;
                } else {
                    extendText(*buffer, container, k);
                }
            }
            flush();
            if (CanContainSoftBreaks(container)) {
                // In the source a character's place in the pool is its
                // absolute position, and the line feed's line begins at or
                // before it: the break's place and line need no look-up.
                const bool source = pos > 0 && base + static_cast<std::size_t>(pos) < sourceSize;
                const int64_t start = pos == 0 ? inlineStart
                    : source                   ? static_cast<int64_t>(base) + pos
                                               : chars[pos - 1].AbsolutePosition() + 1;
                MKSoftBreak* br = container.Document()->New<MKSoftBreak>(&container, start);
                br->SetHardBreak(hard);
                br->mAnchored = true;
                if (!source)
                    br->SetLineNumber(chars[pos].Line->Number);
                container.Children().Append(br);
            }
            ++pos;
            break;
        }
        case '\\':
            if (at(s, pos + 1) == '\n' && pos + 1 < e && !VuzerireVar::IsEscaped(chars, pos)) {
                // A backslash at a line end: a hard line break.
                flush();
                // It starts just after the backslash, where the line feed is.
                const MKCharacter backslash = chars[pos];
                MKSoftBreak* br = container.Document()->New<MKSoftBreak>(&container, backslash.AbsolutePosition() + 1);
                br->SetHardBreak(true);
                br->mAnchored = true;
                br->SetLineNumber(backslash.Line->Number);
                container.Children().Append(br);
                pos += 2;
            } else {
                textTo(pos, pos);
                ++pos;
            }
            break;
        case '`': {
            MKCodeSpan* span = HandleBackticks(container, chars, pos, &pass.Backticks);
            if (span) {
                flush();
                container.Children().Append(span);
                pos = span->ParentClosingBacktickStringStart + span->BacktickStringLength;
            } else {
                // The whole string is text: none of its backticks opens a
                // span.
                int64_t j = pos;
                while (j < e && s[static_cast<std::size_t>(j)] == '`')
                    ++j;
                textTo(pos, j - 1);
                pos = j;
            }
            break;
        }
        case '<':
            if (MKInlineHTML* html = HandleLeftAngleBracket(container, chars, pos, &pass.Html)) {
                flush();
                container.Children().Append(html);
                pos = html->LocalRightAnglePos + 1;
            } else {
                textTo(pos, pos);
                ++pos;
            }
            break;
        case '[':
            textTo(pos, pos);
            pass.Brackets.push(pos, false, pass.OffStackAfterTop);
            ++pos;
            break;
        case '!':
            if (at(s, pos + 1) == '[' && pos + 1 < e) {
                textTo(pos, pos + 1);
                pass.Brackets.push(pos + 1, true, pass.OffStackAfterTop);
                pos += 2;
            } else {
                textTo(pos, pos);
                ++pos;
            }
            break;
        case ']':
            if (!pass.Brackets.empty()) {
                flush();
                if (LookForLinkOrImage(container, delimiterStack, pos))
                    break;
            }
            textTo(pos, pos);
            ++pos;
            break;
        case '*':
        case '_': {
            MKDelimiterStackNode run = ScanDelimiterRun(chars, pos, c);
            // An opener that no later run can close is text as well: it is
            // not kept as an entry that waits to the end of the text.
            // Where it stood still counts for the bounds of the search for
            // openers (see OpenersBottom).
            if (run.CanOpen && !run.CanClose && lastPossibleCloser(delimiterStack, c) < pos + run.OriginalLength) {
                run.CanOpen = false;
                pass.OffStackAfterTop = true;
            }
            if (!run.CanOpen && !run.CanClose) {
                textTo(pos, pos + run.OriginalLength - 1);   // plain text, never paired
                pos += run.OriginalLength;
                break;
            }
            flush();
            MKInlineText* node = newText(container, pos, pos + run.OriginalLength - 1);
            run.SetTextNode(node);
            FinaliseBuffer(node, container);
            pos += run.OriginalLength;
            run.mPrevious = pass.Top;
            run.mOpenerOffStackBefore = pass.OffStackAfterTop;
            pass.OffStackAfterTop = false;
            entries.push_back(run);
            const int index = static_cast<int>(entries.size() - 1);
            if (pass.Top >= 0)
                entries[static_cast<std::size_t>(pass.Top)].mNext = index;
            pass.Top = index;
            break;
        }
        default: {
            // A run of plain text, up to the next special character.
            const int64_t start = pos;
#if QUORIX_MARKDOWN_SSE2
            static_assert(kSpecialCharacters.size() == 9);
            const __m128i special[9] = {
                _mm_set1_epi8(kSpecialCharacters[0]), _mm_set1_epi8(kSpecialCharacters[1]),
                _mm_set1_epi8(kSpecialCharacters[2]), _mm_set1_epi8(kSpecialCharacters[3]),
                _mm_set1_epi8(kSpecialCharacters[4]), _mm_set1_epi8(kSpecialCharacters[5]),
                _mm_set1_epi8(kSpecialCharacters[6]), _mm_set1_epi8(kSpecialCharacters[7]),
                _mm_set1_epi8(kSpecialCharacters[8]),
            };
            bool found = false;
            while (pos + 16 <= e) {
                const __m128i bytes = NarrowSixteen(s.data() + pos);
                auto is = [&](int k) { return _mm_cmpeq_epi8(bytes, special[k]); };
                const __m128i hit = _mm_or_si128(
                    _mm_or_si128(_mm_or_si128(is(0), is(1)), _mm_or_si128(is(2), is(3))),
                    _mm_or_si128(_mm_or_si128(is(4), is(5)), _mm_or_si128(_mm_or_si128(is(6), is(7)), is(8))));
                const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(hit));
                if (mask != 0) {
                    pos += static_cast<int64_t>(std::countr_zero(mask));
                    found = true;
                    break;
                }
                pos += 16;
            }
            if (!found)
#endif
                while (pos < e && !(s[static_cast<std::size_t>(pos)] < 128 && kSpecial[s[static_cast<std::size_t>(pos)]]))
                    ++pos;
            if (pos == start)
                ++pos;   // a special character of no case above
            textTo(start, pos - 1);
            break;
        }
        }
    }
    flush();
    ProcessEmphasis(container, delimiterStack, -1);
    FinaliseInlineContainer(container);
    delimiterStack.Clear();
}
