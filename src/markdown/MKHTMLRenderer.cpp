/*
 * Turns a parsed Markdown block tree into HTML text. Walk visits nodes depth-first without
 * recursion: each node's Visit method writes its opening markup and may ask to skip its children,
 * and Leave writes the closing markup once those children are done. State shared across the walk
 * carries context down it: mAltDepth silences tags inside image descriptions, the trim flags strip
 * whitespace in headings, and mCodeSpanMark marks where a code span's content begins. Text reaches
 * the output through EncodePredefinedEntities and URLEncode, which write into the string directly.
 */
#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

#include "markdown/MKMemory.h"
#include "markdown/MKRenderer.h"
#include "markdown/MKTables.h"
#include "markdown/MKText.h"

// ---------------------------------------------------------------------------
// The walk

void MKRenderer::Walk(MKBlock& root)
{
    // A node is visited, then its children are walked, then it is left. The walk moves by
    // FirstChild, NextSibling and Parent instead of recursing.
    MKBlock* node = &root;
    for (;;) {
        mSkipChildren = false;
        node->Accept(*this);
        // A node whose visit called SkipChildren gets neither BeforeChildren nor Leave, so that
        // visit must write any closing markup itself.
        bool entered = !mSkipChildren;
        if (entered) {
            BeforeChildren(*node);
            if (MKBlock* first = node->FirstChild()) {
                node = first;
                continue;
            }
        }
        for (;;) {
            if (entered)
                Leave(*node);
            // While climbing, every node reached through Parent had its children entered, so each
            // of them is owed a Leave.
            entered = true;   // every node above was entered
            // Checked after leaving the node, so root's own Leave runs, and before NextSibling, so
            // the walk never strays into root's siblings.
            if (node == &root)
                return;
            if (MKBlock* next = node->NextSibling()) {
                node = next;
                break;
            }
            node = node->Parent();
        }
    }
}

// ---------------------------------------------------------------------------
// Encoding

void MKHTMLRenderer::EncodePredefinedEntities(std::u32string_view s, std::string& out)
{
    // Written straight into out, a piece of the text at a time: out first
    // grows by what the piece can take at most (six bytes a character),
    // then shrinks to what it took.
    constexpr std::size_t kPiece = 4096;
    for (std::size_t at = 0; at < s.size(); at += kPiece)
        encodePiece(s.substr(at, kPiece), out);
}

void MKHTMLRenderer::encodePiece(std::u32string_view s, std::string& out)
{
    static constexpr auto kPlain = [] {
        std::array<bool, 128> plain{};
        for (int c = 0; c < 128; ++c)
            plain[static_cast<std::size_t>(c)] = c != '&' && c != '<' && c != '>' && c != '"';
        return plain;
    }();
    const std::size_t n = s.size();
    const std::size_t old = out.size();
    // Room for the worst case: '"' becomes the six bytes of "&quot;", and a UTF-8 character takes
    // at most four. The string is cut back to what was written at the end.
    out.resize(old + 6 * n);
    char* const begin = out.data() + old;
    char* o = begin;
    std::size_t i = 0;
    while (i < n) {
#if QUORIX_MARKDOWN_SSE2
        // Sixteen characters at a time, narrowed to bytes and stored whole;
        // only the plain ones before the first other count (the room after
        // them is written over later).
        const __m128i amp = _mm_set1_epi8('&'), lt = _mm_set1_epi8('<'), gt = _mm_set1_epi8('>'),
                      quot = _mm_set1_epi8('"');
        // The 16-byte store stays inside the room: o has advanced at most six bytes per character
        // read, and at least sixteen characters remain.
        while (i + 16 <= n) {
            const __m128i bytes = StringKit::NarrowSixteen(s.data() + i);
            const __m128i hit = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(bytes, amp), _mm_cmpeq_epi8(bytes, lt)),
                                             _mm_or_si128(_mm_cmpeq_epi8(bytes, gt), _mm_cmpeq_epi8(bytes, quot)));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(o), bytes);
            // A byte whose high bit is set stops the fast path, just as the four special
            // characters do, leaving it to the scalar loop below. countr_zero gives how many
            // leading bytes are plain.
            const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(hit, bytes)));
            if (mask != 0) {
                const auto plain = static_cast<std::size_t>(std::countr_zero(mask));
                i += plain;
                o += plain;
                break;
            }
            i += 16;
            o += 16;
        }
#endif
        while (i < n && s[i] < 0x80 && kPlain[s[i]])
            *o++ = static_cast<char>(s[i++]);
        if (i >= n)
            break;
        const char32_t c = s[i++];
        switch (c) {
        case '&': std::memcpy(o, "&amp;", 5); o += 5; break;
        case '<': std::memcpy(o, "&lt;", 4); o += 4; break;
        case '>': std::memcpy(o, "&gt;", 4); o += 4; break;
        case '"': std::memcpy(o, "&quot;", 6); o += 6; break;
        // PutUTF8 writes the character and returns the number of bytes it took, which moves o on.
        default: o += StringKit::PutUTF8(o, c); break;
        }
    }
    out.resize(old + static_cast<std::size_t>(o - begin));
}

std::string MKHTMLRenderer::EncodePredefinedEntities(std::u32string_view s)
{
    std::string out;
    EncodePredefinedEntities(s, out);
    return out;
}

void MKHTMLRenderer::URLEncode(std::u32string_view s, std::string& out)
{
    static const char* const kHex = "0123456789ABCDEF";
    // ASCII kept as it is ("&" is HTML-encoded). "%" stays as written, so
    // that what is percent-encoded already is not encoded twice.
    static constexpr auto kSafe = [] {
        std::array<bool, 128> safe{};
        for (int c = 0; c < 128; ++c)
            safe[static_cast<std::size_t>(c)] = StringKit::IsASCIILetterOrDigit(static_cast<char32_t>(c));
        for (const char c : std::string_view(";/?:@=+$,-_.!~*'()#%"))
            safe[static_cast<unsigned char>(c)] = true;
        return safe;
    }();
    StringKit::BufferedWriter w(out);
    for (const char32_t c : s) {
        char* o = w.Room();
        if (c < 0x80 && kSafe[c]) {
            *o = static_cast<char>(c);
            w.Advance(1);
        } else if (c == '&') {
            // '&' is not in kSafe, so it reaches this branch and is written as an entity for use
            // inside the href attribute.
            std::memcpy(o, "&amp;", 5);
            w.Advance(5);
        } else {
            // Any other character is percent-encoded from its UTF-8 bytes, three output bytes per
            // byte: a space becomes "%20", and U+00E9 becomes "%C3%A9".
            char bytes[4];
            const std::size_t count = StringKit::PutUTF8(bytes, c);
            for (std::size_t k = 0; k < count; ++k) {
                const auto b = static_cast<unsigned char>(bytes[k]);
                o[3 * k] = '%';
                o[3 * k + 1] = kHex[b >> 4];
                o[3 * k + 2] = kHex[b & 15];
            }
            w.Advance(3 * count);
        }
    }
}

std::string MKHTMLRenderer::URLEncode(std::u32string_view s)
{
    std::string out;
    URLEncode(s, out);
    return out;
}

std::string MKHTMLRenderer::SpacesString(int64_t count)
{
    return std::string(static_cast<std::size_t>(std::max<int64_t>(count, 0)), ' ');
}

// ---------------------------------------------------------------------------
// Output

Variant MKHTMLRenderer::VisitDocument(MKDocument& document)
{
    mOutput.clear();
    // HTML runs to about one and a half times its Markdown, and each "<",
    // ">", "&" or '"' may take up to six bytes: room for that spares the
    // copy of a string grown by doubling (where the old and the new string
    // would both be held), and the room that is not written costs no
    // memory.
    std::size_t size = 0;
    // The last line's Finish stands in for the Markdown's length; source.size() below wins when it
    // is larger.
    if (!document.Lines().empty())
        size = static_cast<std::size_t>(document.Lines().back().Finish());
    const std::u32string_view source = document.TextOf(MKText(0, document.SourceSize()));
    const auto special = static_cast<std::size_t>(std::count_if(
        source.begin(), source.end(), [](char32_t c) { return c == '<' || c == '>' || c == '&' || c == '"'; }));
    size = std::max(size, source.size());
    // For a 1,000-character source with ten special characters whose last line finishes at 1,000,
    // this reserves 1000 + 500 + 40 + 4096 = 5636 bytes.
    mOutput.reserve(size + size / 2 + 4 * special + 4096);
    MKMemory::AdviseHugePages(mOutput.data(), mOutput.capacity());
    // These fields outlive a call, so each document starts with no alt depth and no trimming.
    mAltDepth = 0;
    ShouldTrimLeadingWhitespace = ShouldTrimTrailingWhitespace = false;
    // The document node itself is not visited; each top-level block is walked as its own root.
    for (MKBlock* child = document.FirstChild(); child; child = child->NextSibling())
        Walk(*child);
    // Moving mOutput out hands its buffer to the result; the next VisitDocument begins by clearing
    // what is left.
    return Variant(std::move(mOutput));
}

void MKHTMLRenderer::encoded(std::u32string_view text)
{
    EncodePredefinedEntities(text, mOutput);
}

void MKHTMLRenderer::decoded(std::u32string_view raw)
{
    // Character references replaced, then backslash escapes removed.
    if (!StringKit::HoldsEither(raw, '&', '\\')) {
        // Without '&' or '\\' there is nothing to resolve, so the copy into mScratch is skipped.
        EncodePredefinedEntities(raw, mOutput);
        return;
    }
    // (In a buffer of the renderer's, which the next text reuses.)
    mScratch.assign(raw);
    VuzerireVar::ReplaceEntities(mScratch);
    VuzerireVar::Unescape(mScratch);
    EncodePredefinedEntities(mScratch, mOutput);
}

void MKHTMLRenderer::inlineText(std::u32string_view raw)
{
    decoded(raw);
}

void MKHTMLRenderer::lineFeedIfNeeded()
{
    // An empty output gets no leading line feed, so the first block starts on the first line.
    if (!mOutput.empty() && mOutput.back() != '\n')
        mOutput.push_back('\n');
}

void MKHTMLRenderer::openTag(const char* tag)
{
    // Inside an image description only text belongs in the alt attribute, so tags are dropped
    // while mAltDepth is above zero.
    if (mAltDepth == 0)
        mOutput += tag;
}

// ---------------------------------------------------------------------------
// Blocks

namespace {

void appendHeadingTag(std::string& out, const char* open, int64_t level)
{
    out += open;
    // The level is written as one digit: level 2 gives "<h2" followed by ">".
    out.push_back(static_cast<char>('0' + level));
    out.push_back('>');
}

} // namespace

Variant MKHTMLRenderer::VisitATXHeading(MKATXHeadingBlock& node)
{
    lineFeedIfNeeded();
    appendHeadingTag(mOutput, "<h", node.Level);
    // Set after the opening tag and cleared in Leave, so VisitTextBlock strips whitespace at both
    // ends of the heading's text.
    ShouldTrimLeadingWhitespace = ShouldTrimTrailingWhitespace = true;
    return {};
}

Variant MKHTMLRenderer::VisitSetextHeading(MKSetextHeadingBlock& node)
{
    lineFeedIfNeeded();
    appendHeadingTag(mOutput, "<h", node.Level);
    ShouldTrimLeadingWhitespace = ShouldTrimTrailingWhitespace = true;
    return {};
}

Variant MKHTMLRenderer::VisitBlock(MKBlock&)
{
    // Block kinds without a visit of their own write nothing, and neither do their children.
    SkipChildren();
    return {};
}

Variant MKHTMLRenderer::VisitBlockQuote(MKBlockQuote&)
{
    lineFeedIfNeeded();
    mOutput += "<blockquote>\n";
    return {};
}

Variant MKHTMLRenderer::VisitList(MKListBlock& node)
{
    lineFeedIfNeeded();
    const MKListData& data = *node.ListData;
    if (data.ListType == MKListTypes::Ordered) {
        // Only a start other than 1 needs the attribute: a list starting at 3 opens with <ol
        // start="3">.
        if (data.StartNumber != 1)
            mOutput += "<ol start=\"" + std::to_string(data.StartNumber) + "\">\n";
        else
            mOutput += "<ol>\n";
    } else {
        mOutput += "<ul>\n";
    }
    return {};
}

Variant MKHTMLRenderer::VisitListItem(MKListItemBlock& node)
{
    lineFeedIfNeeded();
    mOutput += "<li>";
    // Paragraphs in a tight list are written without their tags.
    for (MKBlock* child : node.Children()) {
        // Set here, before Walk enters the children, so each paragraph's visit and Leave already
        // know whether to drop their tags.
        child->IsChildOfTightList = node.IsChildOfTightList;
        child->IsChildOfListItem = true;
    }
    return {};
}

Variant MKHTMLRenderer::VisitParagraph(MKParagraphBlock& node)
{
    // Leave tests the same flag for "</p>", so opening and closing tags stay paired.
    if (!node.IsChildOfTightList) {
        lineFeedIfNeeded();
        mOutput += "<p>";
    }
    return {};
}

Variant MKHTMLRenderer::VisitThematicBreak(MKThematicBreak&)
{
    lineFeedIfNeeded();
    mOutput += "<hr />\n";
    SkipChildren();
    return {};
}

void MKHTMLRenderer::openCodeBlock(std::u32string_view language)
{
    lineFeedIfNeeded();
    if (!language.empty()) {
        mOutput += "<pre><code class=\"language-";
        EncodePredefinedEntities(language, mOutput);
        mOutput += "\">";
    } else {
        mOutput += "<pre><code>";
    }
}

Variant MKHTMLRenderer::VisitFencedCode(MKFencedCodeBlock& node)
{
    // The language is the first word of the info string, its escapes and
    // character references resolved.
    std::u32string_view info = node.InfoString;
    // An info string of "  ruby startline=3 " trims to "ruby startline=3", and its first word
    // gives class="language-ruby".
    std::size_t b = 0, e = info.size();
    while (b < e && StringKit::IsSpaceOrTab(info[b]))
        ++b;
    while (e > b && StringKit::IsSpaceOrTab(info[e - 1]))
        --e;
    std::u32string language(info.substr(b, e - b));
    VuzerireVar::ReplaceEntities(language);
    VuzerireVar::Unescape(language);
    std::size_t end = 0;
    while (end < language.size() && language[end] != ' ' && language[end] != '\t' && language[end] != '\n')
        ++end;
    openCodeBlock(std::u32string_view(language).substr(0, end));
    return {};
}

Variant MKHTMLRenderer::VisitIndentedCode(MKIndentedCodeBlock&)
{
    openCodeBlock({});
    return {};
}

Variant MKHTMLRenderer::VisitHTMLBlock(MKHTMLBlock&)
{
    // No tag is written here: the block's raw lines come from its text children, which
    // VisitTextBlock copies unencoded.
    lineFeedIfNeeded();
    return {};
}

Variant MKHTMLRenderer::VisitTextBlock(MKTextBlock& node)
{
    SkipChildren();
    const MKBlock* parent = node.Parent();
    const MKBlockTypes parentType = parent ? parent->Type : MKBlockTypes::Block;
    std::u32string_view contents = node.Contents();
    // Leading trimming always drops the phantom spaces; trailing trimming drops them only when no
    // text is left, so a heading made of spaces writes nothing.
    int64_t phantom = node.PhantomSpaces();
    // The text of code spans and raw HTML is written as it stands, also in
    // a heading.
    const bool trims = parentType != MKBlockTypes::CodeSpan && parentType != MKBlockTypes::InlineHTML;
    if (trims && ShouldTrimLeadingWhitespace) {
        phantom = 0;
        while (!contents.empty() && StringKit::IsASCIIWhitespace(contents.front()))
            contents.remove_prefix(1);
    }
    if (trims && ShouldTrimTrailingWhitespace) {
        while (!contents.empty() && StringKit::IsASCIIWhitespace(contents.back()))
            contents.remove_suffix(1);
        if (contents.empty())
            phantom = 0;
    }
    // Consecutive text children of inline HTML are joined by a line feed.
    if (parentType == MKBlockTypes::InlineHTML && !node.IsFirstChild())
        mOutput.push_back('\n');
    if (phantom > 0)
        mOutput += SpacesString(phantom);
    // Raw HTML is copied as UTF-8 without encoding, except inside an image description, where it
    // becomes alt text and is encoded.
    if (parentType == MKBlockTypes::HTMLBlock || (parentType == MKBlockTypes::InlineHTML && mAltDepth == 0))
        StringKit::AppendUTF8(mOutput, contents);
    else
        encoded(contents);
    // The lines of code and HTML blocks each end with a line feed.
    if (parentType == MKBlockTypes::FencedCode || parentType == MKBlockTypes::IndentedCode
        || parentType == MKBlockTypes::HTMLBlock)
        mOutput.push_back('\n');
    return {};
}

// ---------------------------------------------------------------------------
// Inlines

Variant MKHTMLRenderer::VisitInlineText(MKInlineText& node)
{
    SkipChildren();
    // Inline text goes through decoded, so character references and backslash escapes are resolved
    // before encoding.
    inlineText(VuzerireVar::ToString(node.Characters()));
    return {};
}

Variant MKHTMLRenderer::VisitSoftBreak(MKSoftBreak& node)
{
    SkipChildren();
    const MKBlock* parent = node.Parent();
    // The order of the tests matters: inside a code span or an alt text, even a hard break becomes
    // one space.
    if (parent && parent->Type == MKBlockTypes::CodeSpan) {
        mOutput.push_back(' ');
    } else if (mAltDepth > 0) {
        mOutput.push_back(' ');   // the alt text is one line
    } else if (node.IsHardBreak()) {
        mOutput += "<br />\n";
    } else {
        mOutput.push_back('\n');
    }
    return {};
}

Variant MKHTMLRenderer::VisitCodeSpan(MKCodeSpan&)
{
    // The opening tag is written before the mark is taken, so it never becomes part of the content
    // that closeCodeSpan trims.
    openTag("<code>");
    // Its content is what its children write from here on (see Leave).
    mCodeSpanMark = mOutput.size();
    return {};
}

void MKHTMLRenderer::closeCodeSpan()
{
    // The content, a line ending written as a space, loses one space at
    // each end when it begins and ends with one and is not made of spaces
    // alone.
    std::string content = mOutput.substr(mCodeSpanMark);
    mOutput.resize(mCodeSpanMark);
    const std::size_t spaces = content.find_first_not_of(' ');
    if (spaces != std::string::npos && content.front() == ' ' && content.back() == ' ') {
        // (Lengths count characters: the bytes that begin one.)
        const auto length = static_cast<int64_t>(std::count_if(
            content.begin(), content.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
        // The count passed to MiddleCharacters is in characters, not bytes, so multi-byte content
        // is measured by its characters.
        if (length >= 3)
            content = StringKit::MiddleCharacters(content, 1, length - 2);
    }
    mOutput += content;
    openTag("</code>");
}

Variant MKHTMLRenderer::VisitInlineHTML(MKInlineHTML& node)
{
    // Other inline HTML keeps its children, whose text VisitTextBlock writes raw.
    if (!node.IsAutoLink)
        return {};
    SkipChildren();
    if (mAltDepth == 0) {
        mOutput += "<a href=\"";
        URLEncode(node.Destination, mOutput);
        mOutput += "\">";
    }
    // The label is written even inside an alt text, where only the <a> tags are dropped.
    EncodePredefinedEntities(node.Label, mOutput);
    openTag("</a>");
    return {};
}

Variant MKHTMLRenderer::VisitEmphasis(MKEmphasis&)
{
    openTag("<em>");
    return {};
}

Variant MKHTMLRenderer::VisitStrongEmphasis(MKStrongEmphasis&)
{
    openTag("<strong>");
    return {};
}

void MKHTMLRenderer::titleAttribute(const MKLinkParts& link)
{
    if (link.HasTitle()) {
        mOutput += " title=\"";
        EncodePredefinedEntities(link.Title->Value, mOutput);
        mOutput.push_back('"');
    }
}

Variant MKHTMLRenderer::VisitInlineLink(MKInlineLink& node)
{
    // Inside an alt text the link's tags vanish, but its children still run, so its text joins the
    // description.
    if (mAltDepth > 0)
        return {};
    mOutput += "<a href=\"";
    URLEncode(node.Destination ? node.Destination->Value : std::u32string_view(), mOutput);
    mOutput.push_back('"');
    titleAttribute(node);
    mOutput.push_back('>');
    return {};
}

Variant MKHTMLRenderer::VisitInlineImage(MKInlineImage& node)
{
    // The description is the alt text: the children's text alone.
    if (mAltDepth == 0) {
        mOutput += "<img src=\"";
        URLEncode(node.Destination ? node.Destination->Value : std::u32string_view(), mOutput);
        mOutput += "\" alt=\"";
    }
    // A counter rather than a flag lets images nest: only the outermost writes its <img> head and,
    // in Leave, its tail. So ![a ![b](y)](x) gives src "x" with alt "ab".
    ++mAltDepth;
    return {};
}

void MKHTMLRenderer::Leave(MKBlock& node)
{
    switch (node.Type) {
    case MKBlockTypes::ATXHeading:
        appendHeadingTag(mOutput, "</h", static_cast<MKATXHeadingBlock&>(node).Level);
        mOutput.push_back('\n');
        // Clearing the trim flags here ends trimming at the heading, so the text after it is
        // written whole.
        ShouldTrimLeadingWhitespace = ShouldTrimTrailingWhitespace = false;
        break;
    case MKBlockTypes::SetextHeading:
        appendHeadingTag(mOutput, "</h", static_cast<MKSetextHeadingBlock&>(node).Level);
        mOutput.push_back('\n');
        ShouldTrimLeadingWhitespace = ShouldTrimTrailingWhitespace = false;
        break;
    case MKBlockTypes::BlockQuote:
        lineFeedIfNeeded();
        mOutput += "</blockquote>\n";
        break;
    case MKBlockTypes::List:
        lineFeedIfNeeded();
        mOutput += static_cast<MKListBlock&>(node).ListData->ListType == MKListTypes::Ordered ? "</ol>\n" : "</ul>\n";
        break;
    case MKBlockTypes::ListItem:
        mOutput += "</li>\n";
        break;
    case MKBlockTypes::Paragraph:
        if (!node.IsChildOfTightList)
            mOutput += "</p>\n";
        break;
    case MKBlockTypes::FencedCode:
    case MKBlockTypes::IndentedCode:
        mOutput += "</code></pre>\n";
        break;
    case MKBlockTypes::CodeSpan:
        closeCodeSpan();
        break;
    case MKBlockTypes::Emphasis:
        openTag("</em>");
        break;
    case MKBlockTypes::StrongEmphasis:
        openTag("</strong>");
        break;
    case MKBlockTypes::InlineLink:
        if (mAltDepth == 0)
            mOutput += "</a>";
        break;
    case MKBlockTypes::InlineImage:
        // Decremented first, so the closing quote, the title and " />" are written only when the
        // outermost image is left.
        --mAltDepth;
        if (mAltDepth == 0) {
            mOutput.push_back('"');
            titleAttribute(static_cast<MKInlineImage&>(node));
            mOutput += " />";
        }
        break;
    default:
        break;
    }
}
