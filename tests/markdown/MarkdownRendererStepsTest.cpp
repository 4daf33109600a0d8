// The HTML renderer's own steps: what it does with trees the parser never
// makes, its state between documents, the text blocks' spaces and trims,
// and its encoders.
#include <gtest/gtest.h>

#include <string>

#include "TreeDump.h"
#include "markdown/MKParser.h"
#include "markdown/MKRenderer.h"
#include "markdown/MKText.h"
#include "markdown/VuzerireVar.h"

namespace {

using T = MKBlockTypes;

template <class Node> Node* append(MKDocument& doc, MKBlock* parent)
{
    Node* node = doc.New<Node>(parent, 0);
    parent->Children.Append(node);
    return node;
}

MKBlock* appendPlain(MKDocument& doc, MKBlock* parent, T type)
{
    MKBlock* node = doc.New<MKBlock>(type, parent, 0);
    parent->Children.Append(node);
    return node;
}

TEST(MarkdownRendererSteps, EmptyDocumentsAndIndependentRuns)
{
    MKDocument empty;
    EXPECT_EQ(MKHTMLRenderer().VisitDocument(empty), Variant(""));
    EXPECT_EQ(VuzerireVar::ToHTML(""), "");

    // One renderer, two documents: the second result holds nothing of the
    // first, and trims left set do not carry over.
    MKParser parser;
    const auto first = parser.ParseSource("# one\n\ntwo");
    const auto second = parser.ParseSource("      code\n");
    MKHTMLRenderer renderer;
    EXPECT_EQ(renderer.VisitDocument(*first), Variant("<h1>one</h1>\n<p>two</p>\n"));
    renderer.ShouldTrimLeadingWhitespace = renderer.ShouldTrimTrailingWhitespace = true;
    EXPECT_EQ(renderer.VisitDocument(*second), Variant("<pre><code>  code\n</code></pre>\n"));
    EXPECT_FALSE(renderer.ShouldTrimLeadingWhitespace);
    EXPECT_FALSE(renderer.ShouldTrimTrailingWhitespace);
}

TEST(MarkdownRendererSteps, NodesWithoutHtml)
{
    // A plain block writes nothing, its children neither.
    MKDocument doc;
    MKBlock* block = appendPlain(doc, &doc, T::Block);
    append<MKThematicBreak>(doc, block);
    append<MKThematicBreak>(doc, &doc);
    EXPECT_EQ(MKHTMLRenderer().VisitDocument(doc), Variant("<hr />\n"));

    // A type without a visit anywhere in the tree fails the whole
    // conversion.
    for (const int type : {16, 22, -1}) {
        MKDocument bad;
        auto* quote = append<MKBlockQuote>(bad, &bad);
        appendPlain(bad, quote, static_cast<T>(type));
        try {
            MKHTMLRenderer().VisitDocument(bad);
            ADD_FAILURE() << type;
        } catch (const MKException& e) {
            EXPECT_STREQ(e.what(), "Unknown block type.");
        }
    }
}

// The HTML of one block, written with the heading trims on or off.
struct OneBlockRenderer : MKHTMLRenderer {
    std::string Html(MKBlock& block, bool trims)
    {
        ShouldTrimLeadingWhitespace = ShouldTrimTrailingWhitespace = trims;
        Walk(block);
        return Output();
    }
};

TEST(MarkdownRendererSteps, TextBlocksWriteTheirSpacesAndTheirText)
{
    struct Case {
        T parent;
        bool trims;
        const char* html;
    };
    const Case cases[] = {
        {T::IndentedCode, false, "<pre><code>  &lt;a \n</code></pre>\n"},
        {T::HTMLBlock, false, "  <a \n"},
        {T::IndentedCode, true, "<pre><code>&lt;a\n</code></pre>\n"},
    };
    for (const Case& c : cases) {
        MKDocument doc;
        TextLine& line = doc.NewLine();
        line.Value("  <a ");
        line.Number = 1;
        MKBlock* parent = c.parent == T::HTMLBlock ? static_cast<MKBlock*>(append<MKHTMLBlock>(doc, &doc))
                                                   : append<MKIndentedCodeBlock>(doc, &doc);
        parent->AddLine(line, 2, 2);   // two columns of a tab left before the text
        parent->IsOpen = false;
        OneBlockRenderer renderer;
        EXPECT_EQ(renderer.Html(*parent, c.trims), c.html)
            << VuzerireVar::ToString(c.parent) << (c.trims ? " trimmed" : "");
    }
    // After a heading the trims are off: the code keeps its spaces.
    EXPECT_EQ(VuzerireVar::ToHTML("# h\n\n       x"), "<h1>h</h1>\n<pre><code>   x\n</code></pre>\n");
}

TEST(MarkdownRendererSteps, Encoders)
{
    const std::pair<const char*, const char*> entities[] = {
        {"&amp;", "&amp;amp;"},
        {"a&<>\"b", "a&amp;&lt;&gt;&quot;b"},
        {"it's", "it's"},
        {"", ""},
        {"\xC3\xA9", "\xC3\xA9"},
        {"<a href=\"x\">&'", "&lt;a href=&quot;x&quot;&gt;&amp;'"},
        {"\xF0\x9F\x98\x80<", "\xF0\x9F\x98\x80&lt;"},
    };
    for (const auto& [text, html] : entities)
        EXPECT_EQ(MKHTMLRenderer::EncodePredefinedEntities(u32(text)), html) << text;

    const std::pair<const char*, const char*> urls[] = {
        {"a\xC2\xA0" "b", "a%C2%A0b"},
        {"<x>", "%3Cx%3E"},
        {"%20", "%20"},
        {"\xC3\xA9\xC3\xBC", "%C3%A9%C3%BC"},
        {"a&b", "a&amp;b"},
        {"a b\"[", "a%20b%22%5B"},
        {"/p?q=1#f", "/p?q=1#f"},
        {"%20%zz%4%", "%20%zz%4%"},   // every "%" as written
        {"\"<>\\[]`{|}^", "%22%3C%3E%5C%5B%5D%60%7B%7C%7D%5E"},
        {"http://x/?a=1;b=(2)#c*~!$,'", "http://x/?a=1;b=(2)#c*~!$,'"},
        {"\xF0\x9F\x98\x80", "%F0%9F%98%80"},
    };
    for (const auto& [text, url] : urls)
        EXPECT_EQ(MKHTMLRenderer::URLEncode(u32(text)), url) << text;

    MKHTMLRenderer renderer;
    EXPECT_EQ(renderer.SpacesString(0), "");
    EXPECT_EQ(renderer.SpacesString(3), "   ");
}

} // namespace
