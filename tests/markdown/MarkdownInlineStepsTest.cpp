// The inline parser's steps: the pass over a container's characters, the
// delimiter runs and their pairing, links and their forms, the link
// scanner, autolinks and raw HTML, and code spans.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TreeDump.h"
#include "markdown/MKInlineScanner.h"
#include "markdown/MKParser.h"
#include "markdown/MKText.h"

namespace {

using T = MKBlockTypes;

// An open paragraph of the given lines, at the start of a document: its
// characters end with a line ending each, as the inline parser reads them.
MKParagraphBlock& paragraphOf(MKDocument& doc, const std::vector<std::string>& lines)
{
    auto* paragraph = doc.New<MKParagraphBlock>(&doc, 0);
    doc.Children().Append(paragraph);
    int64_t start = 0;
    int64_t number = 0;
    for (const std::string& text : lines) {
        TextLine& line = doc.NewLine();
        line.Value(text);
        line.Number = ++number;
        line.Start = start;
        start += line.Length() + 1;
        paragraph->AddLine(line, 0, 0);
    }
    return *paragraph;
}

// The inline nodes of a Markdown text's first paragraph or heading, one a
// line, indented by depth: type, then fields.
std::string inlines(const std::string& markdown)
{
    MKParser parser;
    const auto doc = parser.ParseSource(markdown);
    const MKBlock* container = doc.get();
    while (container && !container->IsInlineContainer())
        container = container->FirstChild();
    if (!container)
        return "no container";
    std::vector<int> depths;
    const std::vector<MKBlock*> nodes = preOrder(*container, &depths);
    std::string out;
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        const MKBlock& n = *nodes[i];
        if (n.Type == T::TextBlock || (n.Type == T::SoftBreak && n.Parent()->Type == T::CodeSpan))
            continue;
        out += std::string(static_cast<std::size_t>(depths[i]) * 2, ' ');
        switch (n.Type) {
        case T::InlineText: {
            const auto& t = static_cast<const MKInlineText&>(n);
            out += "Text \"" + utf8(t.Characters().Values()) + "\" " + std::to_string(t.LineNumber()) + ":"
                + std::to_string(t.Start()) + " p" + std::to_string(t.ParentStart()) + " l" + std::to_string(t.LocalStart())
                + " e" + std::to_string(t.EndPosition());
            break;
        }
        case T::SoftBreak:
            out += static_cast<const MKSoftBreak&>(n).IsHardBreak() ? "Hard " : "Soft ";
            out += std::to_string(n.Start());
            break;
        case T::Emphasis:
        case T::StrongEmphasis: {
            const auto& e = static_cast<const MKAbstractEmphasis&>(n);
            out += std::string(n.Type == T::Emphasis ? "Em" : "Strong") + " " + std::to_string(e.DelimiterLength()) + " "
                + std::to_string(e.OpeningDelimiterAbsoluteStart) + "-" + std::to_string(e.ClosingDelimiterAbsoluteStart);
            break;
        }
        case T::CodeSpan:
            out += "Code \"" + utf8(NodeText(n)) + "\"";
            break;
        case T::InlineLink:
        case T::InlineImage: {
            const MKLinkParts& l = n.Type == T::InlineLink ? static_cast<const MKLinkParts&>(static_cast<const MKInlineLink&>(n))
                                                           : static_cast<const MKInlineImage&>(n);
            out += std::string(n.Type == T::InlineLink ? "Link " : "Image ") + std::to_string(static_cast<int>(l.LinkType))
                + " \"" + utf8(l.Destination->Value) + "\" " + std::to_string(n.Start());
            break;
        }
        case T::InlineHTML: {
            const auto& h = static_cast<const MKInlineHTML&>(n);
            out += h.IsAutoLink ? "Autolink \"" + utf8(h.Destination) + "\"" : "HTML \"" + utf8(NodeText(n)) + "\"";
            break;
        }
        default:
            out += VuzerireVar::ToString(n.Type);
        }
        out += "\n";
    }
    return out;
}

struct InlineCase {
    const char* markdown;
    const char* inlines;
};

void expectInlines(const std::vector<InlineCase>& cases)
{
    for (const InlineCase& c : cases)
        EXPECT_EQ(inlines(c.markdown), c.inlines) << c.markdown;
}

// ---------------------------------------------------------------------------
// The pass over a container.

TEST(MarkdownInlineSteps, TextRunsAndLineEndings)
{
    expectInlines({
        {"foo\nbar", "Text \"foo\" 1:0 p0 l0 e2\nSoft 3\nText \"bar\" 2:4 p4 l0 e6\n"},
        {"foo\n  bar", "Text \"foo\" 1:0 p0 l0 e2\nSoft 3\nText \"bar\" 2:6 p4 l2 e6\n"},
        {"foo  \nbar", "Text \"foo\" 1:0 p0 l0 e2\nHard 5\nText \"bar\" 2:6 p6 l0 e8\n"},
        {"foo\\\nbar", "Text \"foo\" 1:0 p0 l0 e2\nHard 4\nText \"bar\" 2:5 p5 l0 e7\n"},
        {"# Foo", "Text \"Foo\" 1:2 p0 l2 e2\n"},   // a heading's characters are its text
        {"Foo\n===", "Text \"Foo\" 1:0 p0 l0 e2\n"},
        {"a]b", "Text \"a]b\" 1:0 p0 l0 e2\n"},
        {"\\[x", "Text \"\\[x\" 1:0 p0 l0 e2\n"},
        {"a`b", "Text \"a`b\" 1:0 p0 l0 e2\n"},
        {"a<b", "Text \"a<b\" 1:0 p0 l0 e2\n"},
        {"!a!", "Text \"!a!\" 1:0 p0 l0 e2\n"},
        {"![a", "Text \"![a\" 1:0 p0 l0 e2\n"},
        {"**foo", "Text \"**\" 1:0 p0 l0 e1\nText \"foo\" 1:2 p2 l2 e4\n"},
        {"\\*a\\<b", "Text \"\\*a\\<b\" 1:0 p0 l0 e5\n"},
    });
}

// A container's characters are joined as an array of MKCharacter is: a line
// ending as a line feed, slices bounded alike.
TEST(MarkdownInlineSteps, ContainerCharactersToString)
{
    MKDocument doc;
    const MKCharacterArray chars = paragraphOf(doc, {"ab", "cd\xC3\xA9"}).Characters();
    std::vector<MKCharacter> each;
    for (int64_t i = 0; i < chars.Count(); ++i)
        each.push_back(chars[i]);
    EXPECT_EQ(StringKit::EncodeUTF8(VuzerireVar::ToString(chars)), VuzerireVar::ToString(each));
    EXPECT_EQ(StringKit::EncodeUTF8(VuzerireVar::ToString(chars, 0, 6)), "ab\ncd\xC3\xA9");
    const int64_t slices[][2] = {{1, 3}, {4, 10}, {5, 1}, {6, 1}, {9, -1}, {2, 0}, {1, -2}, {-3, 0}};
    for (const auto& c : slices)
        EXPECT_EQ(StringKit::EncodeUTF8(VuzerireVar::ToString(chars, c[0], c[1])), VuzerireVar::ToString(each, c[0], c[1]))
            << c[0] << " " << c[1];
    EXPECT_THROW(VuzerireVar::ToString(chars, -1, 2), OutOfBoundsException);
}

TEST(MarkdownInlineSteps, PassHelpers)
{
    MKDocument doc;
    MKParagraphBlock& paragraph = paragraphOf(doc, {"ab"});
    EXPECT_TRUE(MKInlineScanner::Peek(paragraph.Characters(), 0, 'a'));
    EXPECT_FALSE(MKInlineScanner::Peek(paragraph.Characters(), -1, 'a'));
    EXPECT_FALSE(MKInlineScanner::Peek(paragraph.Characters(), 3, 0));
    EXPECT_FALSE(MKInlineScanner::Peek(MKCharacterArray(), 0, 0));
    paragraph.SetStart(10);
    EXPECT_EQ(MKInlineScanner::ComputeInlineStart(paragraph), 10);
    auto* heading = doc.New<MKATXHeadingBlock>(&doc, 10);
    heading->Level = 2;
    EXPECT_EQ(MKInlineScanner::ComputeInlineStart(*heading), 13);
    EXPECT_FALSE(MKInlineScanner::CanContainSoftBreaks(*heading));
    EXPECT_TRUE(MKInlineScanner::CanContainSoftBreaks(paragraph));

    // An empty container gets no children; the stack is empty after every
    // pass, unmatched openers or not.
    MKDelimiterStack stack;
    auto* empty = doc.New<MKParagraphBlock>(&doc, 0);
    MKInlineScanner::ParseInlines(*empty, stack);
    EXPECT_TRUE(empty->Children().IsEmpty());
    for (const std::vector<std::string>& lines : {std::vector<std::string>{"[a *b _c ![d"}, {"**x", "[y"}}) {
        MKParagraphBlock& p = paragraphOf(doc, lines);
        MKInlineScanner::ParseInlines(p, stack);
        EXPECT_FALSE(stack.HasOpener());
        for (const MKDelimiterStackNode& entry : stack.Entries())
            EXPECT_TRUE(entry.Ignore);
    }
}

// ---------------------------------------------------------------------------
// Emphasis.

TEST(MarkdownInlineSteps, DelimiterRunsPairAsTheRulesSay)
{
    expectInlines({
        {"*a*", "Em 1 0-2\n  Text \"a\" 1:1 p1 l1 e1\n"},
        {"**a*", "Text \"*\" 1:0 p0 l0 e1\nEm 2 1-3\n  Text \"a\" 1:2 p2 l2 e2\n"},
        {"*a**", "Em 1 0-2\n  Text \"a\" 1:1 p1 l1 e1\nText \"*\" 1:2 p2 l2 e3\n"},
        {"****a****", "Strong 2 0-7\n  Strong 4 2-5\n    Text \"a\" 1:4 p4 l4 e4\n"},
        {"***a***", "Em 1 0-6\n  Strong 3 1-4\n    Text \"a\" 1:3 p3 l3 e3\n"},
        {"***a**", "Text \"*\" 1:0 p0 l0 e2\nStrong 3 1-4\n  Text \"a\" 1:3 p3 l3 e3\n"},
        {"*foo**bar*", "Em 1 0-9\n  Text \"foo\" 1:1 p1 l1 e3\n  Text \"**\" 1:4 p4 l4 e5\n  Text \"bar\" 1:6 p6 l6 e8\n"},
        {"*foo**bar**baz*", "Em 1 0-14\n  Text \"foo\" 1:1 p1 l1 e3\n  Strong 2 4-9\n    Text \"bar\" 1:6 p6 l6 e8\n"
                            "  Text \"baz\" 1:11 p11 l11 e13\n"},
        {"_a_b", "Text \"_\" 1:0 p0 l0 e0\nText \"a_b\" 1:1 p1 l1 e3\n"},
        {"*a_", "Text \"*a\" 1:0 p0 l0 e1\nText \"_\" 1:2 p2 l2 e2\n"},
        {"x\n*b*", "Text \"x\" 1:0 p0 l0 e0\nSoft 1\nEm 1 2-4\n  Text \"b\" 2:3 p3 l1 e3\n"},
        {"*\xC2\xA0" "a*", "Text \"*\xC2\xA0" "a\" 1:0 p0 l0 e2\nText \"*\" 1:3 p3 l3 e3\n"},
        {"*[foo*](/u)", "Text \"*\" 1:0 p0 l0 e0\nLink 3 \"/u\" 1\n  Text \"foo\" 1:2 p2 l2 e4\n  Text \"*\" 1:5 p5 l5 e5\n"},
    });
}

TEST(MarkdownInlineSteps, DelimiterRunFlanking)
{
    struct Case {
        const char* text;
        int64_t pos;
        int64_t length;
        bool canOpen, canClose;
    };
    const Case cases[] = {
        {"**a", 0, 2, true, false},
        {"a**", 1, 2, false, true},
        {"a**b", 1, 2, true, true},
        {"a__b", 1, 2, false, false},   // inside a word, "_" neither opens nor closes
        {"a _b", 2, 1, true, false},
        {"\"*a", 1, 1, true, false},     // punctuation before, a letter after
        {"* a", 0, 1, false, false},
        {"a*\xC2\xA0", 1, 1, false, true},
    };
    for (const Case& c : cases) {
        MKDocument doc;
        MKParagraphBlock& p = paragraphOf(doc, {c.text});
        const char32_t delimiter = p.Characters().Values()[static_cast<std::size_t>(c.pos)];
        const MKDelimiterStackNode run = MKInlineScanner::ScanDelimiterRun(p.Characters(), c.pos, delimiter);
        EXPECT_EQ(run.OriginalLength, c.length) << c.text;
        EXPECT_EQ(run.CanOpen, c.canOpen) << c.text;
        EXPECT_EQ(run.CanClose, c.canClose) << c.text;
    }
}

TEST(MarkdownInlineSteps, DelimiterStackEntriesAndLinkData)
{
    MKDocument doc;
    MKParagraphBlock& p = paragraphOf(doc, {"abc"});
    auto* text = doc.New<MKInlineText>(&p);
    text->SetEndPosition(2);
    text->Finalise(nullptr);
    MKDelimiterStackNode image(text, U"![");
    EXPECT_EQ(image.OriginalLength, 2);
    EXPECT_TRUE(image.Active);
    EXPECT_FALSE(image.CanOpen);
    EXPECT_FALSE(image.CanClose);
    EXPECT_FALSE(image.Ignore);
    EXPECT_TRUE(image.CanOpenLinkOrImage());
    EXPECT_EQ(image.CurrentLength(), 3);
    image.Active = false;
    EXPECT_TRUE(image.CanOpenLinkOrImage());
    image.SetTextNode(nullptr);
    EXPECT_EQ(image.TextNode(), nullptr);
    EXPECT_EQ(image.CurrentLength(), 0);
    const MKDelimiterStackNode star(nullptr, U"*");
    EXPECT_EQ(star.CurrentLength(), 0);
    EXPECT_FALSE(star.CanOpenLinkOrImage());

    const MKInlineLinkData data(true, MKLinkTypes::Inline);
    EXPECT_TRUE(data.IsInlineImage);
    EXPECT_EQ(data.LinkType, MKLinkTypes::Inline);
    EXPECT_EQ(data.Start, -1);
    EXPECT_EQ(data.EndPosition, -1);
    EXPECT_EQ(data.FullReferenceLabelLength, 0);
    EXPECT_TRUE(data.Characters.IsEmpty());
}

// ---------------------------------------------------------------------------
// Links and images.

TEST(MarkdownInlineSteps, ClosingBracketsMakeLinksOrStayText)
{
    expectInlines({
        {"[foo [bar](/u)](/v)", "Text \"[foo \" 1:0 p0 l0 e4\nLink 3 \"/u\" 5\n  Text \"bar\" 1:6 p6 l6 e8\n"
                                "Text \"](/v)\" 1:14 p14 l14 e18\n"},
        {"![[[foo](u1)](u2)](u3)", "Image 3 \"u3\" 0\n  Text \"[\" 1:2 p2 l2 e2\n  Link 3 \"u1\" 3\n"
                                   "    Text \"foo\" 1:4 p4 l4 e6\n  Text \"](u2)\" 1:12 p12 l12 e16\n"},
        {"[![moon](m.jpg)](/u)", "Link 3 \"/u\" 0\n  Image 3 \"m.jpg\" 1\n    Text \"moon\" 1:3 p3 l3 e6\n"},
        {"[foo] x]", "Text \"[foo\" 1:0 p0 l0 e3\nText \"] x]\" 1:4 p4 l4 e7\n"},
        {"[a *b* c]", "Text \"[a \" 1:0 p0 l0 e2\nEm 1 3-5\n  Text \"b\" 1:4 p4 l4 e4\nText \" c\" 1:6 p6 l6 e7\n"
                      "Text \"]\" 1:8 p8 l8 e8\n"},
        {"[a\nb](/u)", "Link 3 \"/u\" 0\n  Text \"a\" 1:1 p1 l1 e1\n  Soft 2\n  Text \"b\" 2:3 p3 l0 e3\n"},
    });
}

TEST(MarkdownInlineSteps, LinkFormsAfterTheClosingBracket)
{
    struct Case {
        const char* markdown;   // the definitions follow
        const char* inlines;
    };
    const char* const definitions = "\n\n[foo]: /f\n[ref]: /r\n[a b c]: /abc\n[foobar]: /fb\n";
    const Case cases[] = {
        {"[foo]", "Link 2 \"/f\" 0\n  Text \"foo\" 1:1 p1 l1 e3\n"},
        {"[foo][]", "Link 0 \"/f\" 0\n  Text \"foo\" 1:1 p1 l1 e3\n"},
        {"[bar][]", "Text \"[bar\" 1:0 p0 l0 e3\nText \"][\" 1:4 p4 l4 e5\nText \"]\" 1:6 p6 l6 e6\n"},
        {"[text][REF]", "Link 1 \"/r\" 0\n  Text \"text\" 1:1 p1 l1 e4\n"},
        {"[foo][bar]", "Text \"[foo\" 1:0 p0 l0 e3\nText \"][bar\" 1:4 p4 l4 e8\nText \"]\" 1:9 p9 l9 e9\n"},
        {"[foo](", "Link 2 \"/f\" 0\n  Text \"foo\" 1:1 p1 l1 e3\nText \"(\" 1:5 p5 l5 e5\n"},
        {"[bar](", "Text \"[bar\" 1:0 p0 l0 e3\nText \"](\" 1:4 p4 l4 e5\n"},
        {"[](/u)", "Link 3 \"/u\" 0\n"},
        {"[][ref]", "Link 1 \"/r\" 0\n"},
        {"[]", "Text \"[\" 1:0 p0 l0 e0\nText \"]\" 1:1 p1 l1 e1\n"},
        {"[a  b c]", "Link 2 \"/abc\" 0\n  Text \"a  b c\" 1:1 p1 l1 e6\n"},   // a whitespace run is one space in the key
        {"[a [b] c]", "Text \"[a [b\" 1:0 p0 l0 e4\nText \"] c\" 1:5 p5 l5 e7\nText \"]\" 1:8 p8 l8 e8\n"},   // the key is "a [b] c"
        {"[x][ ]", "Text \"[x\" 1:0 p0 l0 e1\nText \"][ \" 1:2 p2 l2 e4\nText \"]\" 1:5 p5 l5 e5\n"},
        {"[x][foo\nbar]", "Text \"[x\" 1:0 p0 l0 e1\nText \"][foo\" 1:2 p2 l2 e6\nSoft 7\nText \"bar\" 2:8 p8 l0 e10\n"
                         "Text \"]\" 2:11 p11 l3 e11\n"},   // "foo bar" is no "foobar"
        {"![foo]", "Image 2 \"/f\" 0\n  Text \"foo\" 1:2 p2 l2 e4\n"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(inlines(std::string(c.markdown) + definitions), c.inlines) << c.markdown;

    MKParser parser;
    const auto doc = parser.ParseSource("[a\\]b][ref]" + std::string(definitions));
    const auto* link = static_cast<const MKInlineLink*>(find(*doc, T::InlineLink));
    ASSERT_TRUE(link);
    EXPECT_EQ(utf8(link->Label.Value()), "a\\]b");
    EXPECT_EQ(link->Label.Length(), 4);
}

TEST(MarkdownInlineSteps, InlineLinkDestinationsAndTitles)
{
    struct Case {
        const char* tail;          // after "[x]"
        bool link;
        const char* destination;
        int64_t destinationLength;
        const char* title;         // nullptr: none
    };
    const Case cases[] = {
        {"(", false, "", 0, nullptr},
        {"()", true, "", 0, nullptr},
        {"(<>)", true, "", 0, nullptr},
        {"(<b c>)", true, "b c", 5, nullptr},
        {"(<b<c>)", false, "", 0, nullptr},
        {"(<b\nc>)", false, "", 0, nullptr},
        {"(<b\\>c>)", true, "b>c", 6, nullptr},
        {"(<b>'t')", false, "", 0, nullptr},   // a title needs whitespace before it
        {"(b(c))", true, "b(c)", 4, nullptr},
        {"(b(c\n))", false, "", 0, nullptr},
        {"(b(c) )", true, "b(c)", 4, nullptr},
        {"((b c))", false, "", 0, nullptr},
        {"(b\t't')", true, "b", 1, "t"},
        {"(\tb)", true, "b", 1, nullptr},
        {"(\nb)", true, "b", 1, nullptr},
        {"(\n)", true, "", 0, nullptr},
        {"(&amp;)", true, "&", 5, nullptr},
        {"(<&amp;>)", true, "&", 7, nullptr},
        {"(b 'a\nb\nc')", true, "b", 1, "a\nb\nc"},
        {"(b 'x')", true, "b", 1, "x"},
        {"(b '')", true, "b", 1, nullptr},   // an empty title is none
        {"(b 't)", false, "", 0, nullptr},
        {"(b 't' x)", false, "", 0, nullptr},
        {"(b (a(b)))", false, "", 0, nullptr},
        {"(b 'a\\'b')", true, "b", 1, "a'b"},
        {"(b 't' \n )", true, "b", 1, "t"},
        {"(b\xC2\xA0" "c)", true, "b\xC2\xA0" "c", 3, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tail);
        MKParser parser;
        const auto doc = parser.ParseSource(std::string("[x]") + c.tail);
        const auto* link = static_cast<const MKInlineLink*>(find(*doc, T::InlineLink));
        ASSERT_EQ(link != nullptr, c.link);
        if (!link)
            continue;
        EXPECT_EQ(link->LinkType, MKLinkTypes::Inline);
        EXPECT_EQ(utf8(link->Destination->Value), c.destination);
        EXPECT_EQ(link->Destination->Length, c.destinationLength);
        EXPECT_EQ(link->Title != nullptr, c.title != nullptr);
        if (c.title && link->Title)
            EXPECT_EQ(utf8(link->Title->Value), c.title);
    }
}

// ---------------------------------------------------------------------------
// The link scanner.

TEST(MarkdownInlineSteps, LinkScannerLabels)
{
    struct Case {
        std::vector<std::string> lines;
        bool found;
        const char* label;
        int64_t length, end;   // LinkLabelLength, pos afterwards
    };
    const Case cases[] = {
        {{"[foo]:"}, true, "foo", 5, 4},
        {{"[ Foo  bar ]"}, true, "Foo bar", 10, 11},
        {{"[foo", "bar]"}, true, "foo bar", 9, 8},
        {{"[ \t]"}, false},
        {{"[]"}, false},
        {{"[", "]"}, false},
        {{"[\xC2\xA0]"}, true, "\xC2\xA0", 3, 2},   // a no-break space is content
        {{"[a[b]"}, false},
        {{"[a\\[b]"}, true, "a\\[b", 6, 5},
        {{"[" + std::string(999, 'x') + "]"}, true, nullptr, 1001, 1000},
        {{"[" + std::string(1000, 'x') + "]"}, false},
        {{"ab"}, false},
        {{"[a"}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lines[0].substr(0, 20));
        MKDocument doc;
        MKParagraphBlock& p = paragraphOf(doc, c.lines);
        MKLinkScannerResult result;
        result.LinkLabel = U"kept";
        int64_t pos = 0;
        EXPECT_EQ(MKLinkScanner::ParseLinkLabel(p.Characters(), pos, result), c.found);
        if (!c.found) {
            EXPECT_EQ(pos, 0);
            EXPECT_EQ(result.LinkLabel, U"kept");
            continue;
        }
        if (c.label)
            EXPECT_EQ(utf8(result.LinkLabel), c.label);
        EXPECT_EQ(result.LinkLabelLength, c.length);
        EXPECT_EQ(result.LinkLabelStart, 0);
        EXPECT_EQ(result.LinkLabelStartChar.LocalPosition, 1);
        EXPECT_EQ(pos, c.end);
    }
}

TEST(MarkdownInlineSteps, LinkScannerDestinations)
{
    struct Case {
        std::vector<std::string> lines;
        bool found;
        const char* destination;
        int64_t end;
    };
    const Case cases[] = {
        {{"<>"}, true, "", 2},
        {{"<a b>"}, true, "a b", 5},
        {{"<a\\>b>"}, true, "a\\>b", 6},
        {{"<a", "b>"}, false},
        {{"<a<b>"}, false},
        {{"a(b)c d"}, true, "a(b)c", 5},
        {{"a(b d"}, false},
        {{"a\\(b d"}, true, "a\\(b", 4},
        {{"a\tb"}, true, "a", 1},
        {{"a\xC2\xA0" "b"}, true, "a\xC2\xA0" "b", 3},
        {{"ab", "c"}, true, "ab", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lines[0]);
        MKDocument doc;
        MKParagraphBlock& p = paragraphOf(doc, c.lines);
        MKLinkScannerResult result;
        int64_t pos = 0;
        EXPECT_EQ(MKLinkScanner::ParseLinkDestination(p.Characters(), pos, result), c.found);
        if (!c.found) {
            EXPECT_EQ(pos, 0);
            continue;
        }
        EXPECT_EQ(utf8(result.LinkDestination), c.destination);
        EXPECT_EQ(result.LinkDestinationLength, static_cast<int64_t>(u32(c.destination).size()));
        EXPECT_EQ(pos, c.end);
    }
    MKDocument doc;
    MKParagraphBlock& p = paragraphOf(doc, {"a"});
    MKLinkScannerResult result;
    int64_t pos = 1;   // on the final line ending
    EXPECT_FALSE(MKLinkScanner::ParseLinkDestination(p.Characters(), pos, result));
    pos = 5;
    EXPECT_FALSE(MKLinkScanner::ParseLinkDestination(p.Characters(), pos, result));
    EXPECT_EQ(pos, 5);
}

TEST(MarkdownInlineSteps, LinkScannerTitles)
{
    struct Case {
        std::vector<std::string> lines;
        bool found, valid;
        const char* title;
        int64_t length, end;
    };
    const Case cases[] = {
        {{"\"t\""}, true, true, "t", 3, 2},
        {{"'t'  "}, true, true, "t", 3, 2},
        {{"(t)"}, true, true, "t", 3, 2},
        {{"\"a", "b\""}, true, true, "a\nb", 5, 4},
        {{"\"t\" x"}, true, false, nullptr, 0, 0},
        {{"\"t\"\xC2\xA0"}, true, false, nullptr, 0, 0},   // only spaces and tabs may follow
        {{"\"t"}, true, false, nullptr, 0, 0},
        {{"(a(b)"}, true, false, nullptr, 0, 0},
        {{"'a\\'b'"}, true, true, "a\\'b", 6, 5},
        {{"\"\""}, true, true, "", 2, 1},
        {{"t"}, false, false, nullptr, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lines[0]);
        MKDocument doc;
        MKParagraphBlock& p = paragraphOf(doc, c.lines);
        MKLinkScannerResult result;
        MKLinkScanner scanner;
        int64_t pos = 0;
        EXPECT_EQ(scanner.ParseLinkTitle(p.Characters(), pos, result), c.found);
        EXPECT_EQ(result.LinkTitleValid, c.valid);
        EXPECT_EQ(pos, c.end);
        if (c.valid) {
            EXPECT_EQ(utf8(result.LinkTitle), c.title);
            EXPECT_EQ(result.LinkTitleLength, c.length);
        }
    }
}

// ---------------------------------------------------------------------------
// Autolinks and raw HTML.

TEST(MarkdownInlineSteps, Autolinks)
{
    struct Case {
        std::string text;      // "<" at index 2
        const char* destination;   // nullptr: no autolink
        int64_t rightAngle = 0;
    };
    const Case cases[] = {
        {"x <http://foo.bar.baz> y", "http://foo.bar.baz", 21},
        {"x <HTTP://X>", "HTTP://X", 11},
        {"x <a+b.c-d:x>", "a+b.c-d:x", 12},
        {"x <ab:,:,>", "ab:,:,", 9},
        {"x <mailto:a@b.c>", "mailto:a@b.c", 15},
        {"x <ab:>", "ab:", 6},
        {"x <a:b>", nullptr},
        {"x <" + std::string(32, 'a') + ":x>", "", 37},
        {"x <" + std::string(33, 'a') + ":x>", nullptr},
        {"x <ab:c d>", nullptr},
        {"x <ab:c\td>", nullptr},
        {"x <ab:c<d>", nullptr},
        {"x <ab:c\xC2\xA0" "d>", "ab:c\xC2\xA0" "d", 9},
        {"x <http://a\\>", "http://a\\", 12},
        {"x <a.b@c.d.e>", "mailto:a.b@c.d.e", 12},
        {"x <A+b@C-d.e>", "mailto:A+b@C-d.e", 12},
        {"x <a@b>", "mailto:a@b", 6},
        {"x <a@-b.c>", nullptr},
        {"x <a@b-.c>", nullptr},
        {"x <a@b..c>", nullptr},
        {"x <a@b.>", nullptr},
        {"x <@b.c>", nullptr},
        {"x <a@" + std::string(63, 'b') + ">", "", 68},
        {"x <a@" + std::string(64, 'b') + ">", nullptr},
        {"x <a\\b@c.d>", nullptr},
        {"x </a@b.c>", "mailto:/a@b.c", 9},   // "/", "!" and "?" may begin an address
        {"x <!a@b.c>", "mailto:!a@b.c", 9},
        {"x <", nullptr},
        {"x <a", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.substr(0, 30));
        MKDocument doc;
        MKParagraphBlock& p = paragraphOf(doc, {c.text});
        const MKInlineHTML* node = MKInlineScanner::HandleLeftAngleBracket(p, p.Characters(), 2);
        const bool autolink = node && node->IsAutoLink;
        ASSERT_EQ(autolink, c.destination != nullptr);
        if (!autolink)
            continue;
        if (*c.destination)
            EXPECT_EQ(utf8(node->Destination), c.destination);
        EXPECT_EQ(node->ParentLocalStart, 2);
        EXPECT_EQ(node->LocalRightAnglePos, c.rightAngle);
        EXPECT_TRUE(node->Title.empty());
        EXPECT_FALSE(node->IsOpen);
        EXPECT_TRUE(p.Children().IsEmpty());   // placed by the caller
    }
    EXPECT_EQ(MKInlineHTMLScanner::EmailPartOneCharacters().Count(), 56u);
    EXPECT_EQ(&MKInlineHTMLScanner::EmailPartOneCharacters(), &MKInlineHTMLScanner::EmailPartOneCharacters());
    EXPECT_TRUE(MKInlineHTMLScanner::EmailPartOneCharacters().HasKey(std::string_view("q")));
    EXPECT_FALSE(MKInlineHTMLScanner::EmailPartOneCharacters().HasKey(std::string_view("\\")));
}

TEST(MarkdownInlineSteps, RawHtmlTags)
{
    struct Case {
        std::string text;   // "<" at index 0
        bool tag;
    };
    const Case cases[] = {
        {"<a>", true},
        {"<DIV CLASS='x'>", true},
        {"<br/>", true},
        {"<br />", true},
        {"<br/ >", false},
        {"<responsive-image src='foo.jpg' />", true},
        {"<1a>", false},
        {"<__>", false},
        {"<a_b>", false},
        {"<a href=foo.html>", true},
        {"<a href=\"foo.html\">", true},
        {"<a href=foo-bar:1>", true},
        {"<a b=/>", true},
        {"<a foo='bar' bam = 'baz <em></em>'\n_boolean zoop:33=zoop:33 />", true},
        {"<a b='\"' c=\"'\">", true},
        {"<a href='bar'title=title>", false},
        {"<a =b>", false},
        {"<a b=c=d>", false},
        {"<foo bar=baz\nbim!bop />", false},
        {"<a b='x\ny'>", true},
        {"<a b='x>", false},
        {"<a\xC2\xA0" "b>", false},
        {"<abc", false},
        {"</a>", true},
        {"</a >", true},
        {"</a\n>", true},
        {"</a b>", false},
        {"</ a>", false},
        {"</1>", false},
        {"<!---->", true},
        {"<!-->", false},
        {"<!--->", false},
        {"<!-- a -- b -->", false},
        {"<!-- a --->", false},
        {"<!-- a\nb -->", true},
        {"<!-x -->", false},
        {"<![x ]]>", false},
        {"<![CDATA[a]]b]]>", true},
        {"<!DOCTYPE html>", true},
        {"<!doctype html>", false},
        {"<!Ab x>", false},
        {"<!A>", false},
        {"<!A\nb>", true},
        {"<!1 x>", false},
        {"<??>", true},
        {"<?a\nb?>", true},
        {"<?a? b?>", true},
        {"<?>", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        MKDocument doc;
        std::vector<std::string> lines;
        std::size_t from = 0;
        for (std::size_t nl; (nl = c.text.find('\n', from)) != std::string::npos; from = nl + 1)
            lines.push_back(c.text.substr(from, nl - from));
        lines.push_back(c.text.substr(from) + " x");   // something after it
        MKParagraphBlock& p = paragraphOf(doc, lines);
        const MKInlineHTML* node = MKInlineScanner::HandleLeftAngleBracket(p, p.Characters(), 0);
        EXPECT_EQ(node != nullptr && !node->IsAutoLink, c.tag);
        if (node && c.tag)
            EXPECT_EQ(node->LocalRightAnglePos, static_cast<int64_t>(u32(c.text).size()) - 1);
    }
    // The scanning helpers.
    EXPECT_EQ(MKInlineHTMLScanner::MatchASCIILetterOrDigitOrHyphen(std::u32string(100, 'a') + U">", 0, 62), 63);
    EXPECT_EQ(MKInlineHTMLScanner::MatchASCIILetterOrDigitOrHyphen(U"abc", 0, 62), 3);
    EXPECT_EQ(MKInlineHTMLScanner::MatchASCIILetterOrDigitOrHyphen(U"abc", 5, 62), 0);
    EXPECT_EQ(MKInlineHTMLScanner::MatchASCIILetterOrDigitOrHyphen(U".bc", 0, 62), 0);
}

// ---------------------------------------------------------------------------
// Code spans.

TEST(MarkdownInlineSteps, CodeSpans)
{
    struct Case {
        std::vector<std::string> lines;
        bool span;
        int64_t backticks = 0, closingStart = 0;
        const char* content = "";
    };
    const Case cases[] = {
        {{"`foo`"}, true, 1, 4, "foo"},
        {{"``foo`bar``"}, true, 2, 9, "foo`bar"},
        {{"`foo``"}, false},
        {{"`a```b`"}, true, 1, 6, "a```b"},
        {{"```foo``"}, false},
        {{"`foo", "bar`"}, true, 1, 8, "foo bar"},
        {{"`foo\\`"}, true, 1, 5, "foo\\"},
        {{"`a`b`"}, true, 1, 2, "a"},
        {{"`"}, false},
        {{"`a"}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lines[0]);
        MKDocument doc;
        MKParagraphBlock& p = paragraphOf(doc, c.lines);
        const MKCodeSpan* span = MKInlineScanner::HandleBackticks(p, p.Characters(), 0);
        ASSERT_EQ(span != nullptr, c.span);
        if (!span)
            continue;
        EXPECT_EQ(span->BacktickStringLength, c.backticks);
        EXPECT_EQ(span->LocalStart, 0);
        EXPECT_EQ(span->ParentClosingBacktickStringStart, c.closingStart);
        EXPECT_EQ(utf8(NodeText(*span)), c.content);
    }
    expectInlines({
        {"\\``foo`", "Text \"\\`\" 1:0 p0 l0 e1\nCode \"foo\"\n"},   // the second backtick opens
        {"`a`b`", "Code \"a\"\nText \"b`\" 1:3 p3 l3 e4\n"},
        {"x `y`", "Text \"x \" 1:0 p0 l0 e1\nCode \"y\"\n"},
    });
}

} // namespace
