// The inline parser (code spans, emphasis with the delimiter stack, links and
// images, autolinks, raw HTML, line breaks), its link and HTML scanners, and
// the link scanner that reads link reference definitions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "markdown/MKNodes.h"
#include "markdown/MKTables.h"

// ---------------------------------------------------------------------------
// HTML tags and the scanning steps they are made of, shared by the block
// parser's HTML block starts (MKHTMLBlockScanner, over one line) and the
// inline parser's raw HTML (MKInlineHTMLScanner, over a paragraph's
// characters, line endings as line feeds). Positions are indexes into
// chars; current holds the character at pos (0 past the end).
class MKTagScanner {
public:
    // The index just past the ">" of an open tag whose name begins at pos
    // (the character after "<"), or 0. tagName gets the name once read.
    static int64_t FindOpenTag(std::u32string_view chars, int64_t pos, std::u32string& tagName);
    // The same for a closing tag whose name begins at pos (after "</").
    static int64_t FindClosingTag(std::u32string_view chars, int64_t pos, std::u32string& tagName);
    // The tag name (an ASCII letter, then letters, digits and "-") at pos,
    // with pos moved past it; "" when none begins there.
    static std::u32string GetHtmlTagName(std::u32string_view chars, int64_t& pos);
    // Each moves pos over its kind of character and answers whether it
    // moved.
    static bool SkipWhitespace(std::u32string_view chars, int64_t& pos, char32_t& current);
    static bool MatchAnythingExcept(std::u32string_view chars, int64_t& pos, char32_t& current, char32_t excluded);
    // An unquoted attribute value: anything but the invalid characters,
    // whitespace and control characters.
    static bool MatchAnythingExceptInvalidAndWhitespace(std::u32string_view chars, int64_t& pos, char32_t& current,
                                                        std::u32string_view invalid);
    static bool MatchASCIILetterOrDigit(std::u32string_view chars, int64_t& pos, char32_t& current,
                                        std::u32string_view valid);
    static bool MatchASCIILetterOrValidCharacter(std::u32string_view chars, int64_t& pos, char32_t& current,
                                                 std::u32string_view valid);
};

// ---------------------------------------------------------------------------
// Raw inline HTML and autolinks.
class MKInlineHTMLScanner : public MKTagScanner {
public:
    // The index just past the ">" of an absolute URI autolink whose scheme
    // begins at s (the character after "<"), or 0; linkText gets the text
    // between the angle brackets.
    static int64_t ScanAutoLink(std::u32string_view chars, int64_t s, std::u32string_view& linkText);
    // The index just past a URI scheme (2 to 32 characters) at s, or 0.
    static int64_t ScanLinkScheme(std::u32string_view chars, int64_t s);
    // The same as ScanAutoLink for an e-mail address.
    static int64_t ScanEmailLink(std::u32string_view chars, int64_t s, std::u32string_view& linkText);
    // The characters an e-mail address may hold before its "@" (letters in
    // either case, digits, 20 punctuation characters).
    static const VuzerireVar::MKKeySet& EmailPartOneCharacters();
    // How many ASCII letters, digits and "-" follow from start, counting
    // no further than maxCount + 1 (one more than a domain label may hold).
    static int64_t MatchASCIILetterOrDigitOrHyphen(std::u32string_view chars, int64_t start, int64_t maxCount);
    // The index just past the ">" of a comment, CDATA section or
    // declaration after "<!" (pos the character after "!"), or 0.
    // noEndFrom (optional) remembers where no end marker is left to find.
    struct Memo;
    static int64_t ScanDeclarationCommentOrCData(std::u32string_view chars, int64_t pos, Memo* memo = nullptr);
    // The same for a processing instruction after "<?".
    static int64_t ScanProcessingInstruction(std::u32string_view chars, int64_t pos, Memo* memo = nullptr);

    // Where the constructs without an end found none: every later start
    // finds none either.
    struct Memo {
        int64_t NoProcessingInstructionEndFrom = INT64_MAX;
        int64_t NoCDataEndFrom = INT64_MAX;
        int64_t NoDeclarationEndFrom = INT64_MAX;
    };
};

// ---------------------------------------------------------------------------
// Link scanning.

// What the link scanner found.
struct MKLinkScannerResult {
    std::u32string LinkLabel;            // trimmed, whitespace runs collapsed, as written otherwise
    int64_t LinkLabelLength = 0;         // characters between the brackets
    int64_t LinkLabelStart = 0;          // the "["
    MKCharacter LinkLabelStartChar;       // the character after the "["
    std::u32string_view LinkDestination; // as written, without angle brackets
    int64_t LinkDestinationLength = 0;
    std::u32string_view LinkTitle;       // between the delimiters, as written
    int64_t LinkTitleLength = 0;         // with the two delimiters
    bool LinkTitleValid = false;
};

// Reads link labels, destinations and titles out of a block's characters.
// Each moves pos on success only. A scanner remembers where a title that
// was never closed began, so that repeated attempts over one block stay
// linear.
class MKLinkScanner {
public:
    // "[" at pos: a label closed by an unescaped "]" within 999 characters,
    // with pos on the "]".
    static bool ParseLinkLabel(const MKCharacterArray& chars, int64_t& pos, MKLinkScannerResult& result);
    // A destination at pos, in angle brackets or bare; pos after it.
    static bool ParseLinkDestination(const MKCharacterArray& chars, int64_t& pos, MKLinkScannerResult& result);
    // A title delimiter at pos: True; LinkTitleValid when the title is
    // closed, with pos on its closing delimiter.
    bool ParseLinkTitle(const MKCharacterArray& chars, int64_t& pos, MKLinkScannerResult& result);

    // The scans over a text (a line feed for each line ending), for the
    // inline parser and the reference definitions alike.
    // A label "[...]" at pos: its length with the brackets, or 0.
    static std::size_t LabelLength(std::u32string_view s, std::size_t pos);
    // A destination at pos: on success end is the index after it and
    // [first, first + length) its text as written (no angle brackets).
    static bool Destination(std::u32string_view s, std::size_t pos, std::size_t& end, std::size_t& first,
                            std::size_t& length);
    // A title at pos: on success end is the index after its closing
    // delimiter and [first, first + length) the text between the delimiters.
    bool Title(std::u32string_view s, std::size_t pos, std::size_t& end, std::size_t& first, std::size_t& length);
    // Skips spaces and tabs, at most one line ending, then spaces and tabs.
    static std::size_t SkipSpaceAndOneNewline(std::u32string_view s, std::size_t pos);

private:
    std::size_t mTitleFailFrom[3] = {SIZE_MAX, SIZE_MAX, SIZE_MAX};
};

// ---------------------------------------------------------------------------
// The delimiter stack.

// One "*" or "_" run that may open or close emphasis, or a "[" or "!["
// that may open a link or image.
class MKDelimiterStackNode {
public:
    MKDelimiterStackNode(MKInlineText* textNode, std::u32string_view delimiter);
    bool Active = true;
    bool CanClose = false;
    bool CanOpen = false;
    bool Ignore = false;

private:
    // An opener that nothing can close, left off the stack, stands between
    // this entry and the one before it (beside the flags: the entry stays
    // 64 bytes).
    bool mOpenerOffStackBefore = false;

public:
    std::u32string_view Delimiter;       // "[", "![", "*" or "_"
    int64_t OriginalLength = 0;
    int64_t PoppedCharacters = 0;        // taken from the start of the run as a closer
    bool CanOpenLinkOrImage() const { return Delimiter == U"[" || Delimiter == U"!["; }
    MKInlineText* TextNode() const { return mTextNodeRef; }
    void SetTextNode(MKInlineText* node) { mTextNodeRef = node; }
    // Characters left in the run's text node.
    int64_t CurrentLength() const { return mTextNodeRef ? mTextNodeRef->characterRange().Length : 0; }

private:
    friend class MKInlineScanner;
    friend class MKDelimiterStack;
    MKInlineText* mTextNodeRef = nullptr;
    int64_t mPosition = 0;               // the run's first character in the container
    int mPrevious = -1;                  // the neighbours still on the stack
    int mNext = -1;
};

// The delimiter stack of one inline pass, and what the pass keeps besides
// it: one for a whole document, reused container after container. The "["
// and "![" openers are kept apart, a few bits each, so that a text of
// brackets costs little more than its own size, and each "]" finds its
// opener at once.
class MKDelimiterStack {
public:
    MKDelimiterStack();
    ~MKDelimiterStack();
    MKDelimiterStack(const MKDelimiterStack&) = delete;
    MKDelimiterStack& operator=(const MKDelimiterStack&) = delete;
    // The emphasis entries in their order (removed ones marked Ignore).
    std::vector<MKDelimiterStackNode>& Entries() { return mEntries; }
    // Link and image openers still on the stack.
    bool HasOpener() const;
    void Clear();

private:
    friend class MKInlineScanner;
    struct Pass;
    std::vector<MKDelimiterStackNode> mEntries;
    std::unique_ptr<Pass> mPass;
};

// What the link scanning found for one link or image.
struct MKInlineLinkData {
    MKInlineLinkData(bool isImage, MKLinkTypes linkType) : IsInlineImage(isImage), LinkType(linkType) {}
    MKCharacterArray Characters;         // the link text: between the opener and the "]"
    MKCharacter CloserCharacter;
    MKLinkDestination* Destination = nullptr;
    int64_t EndPosition = -1;            // the link's last character in the container
    MKCharacter FullReferenceDestinationCloser;
    MKCharacter FullReferenceDestinationOpener;
    int64_t FullReferenceLabelLength = 0;
    bool IsInlineImage = false;
    MKLinkLabel Label;
    MKLinkTypes LinkType;
    MKCharacter OpenerCharacter;
    int64_t Start = -1;
    MKLinkTitle* Title = nullptr;
};

class MKInlineScanner {
public:
    // Parses the characters of an inline container (paragraph, heading)
    // into its inline children.
    static void ParseInlines(MKBlock& container, MKDelimiterStack& delimiterStack);
    // The Start of a soft break at the container's first character.
    static int64_t ComputeInlineStart(const MKBlock& container);
    static bool CanContainSoftBreaks(const MKBlock& container);
    // Finalises the open text run and appends it to the container.
    static void FinaliseBuffer(MKInlineText*& buffer, MKBlock& container);
    // A paragraph or setext heading loses a soft break at its end.
    static void FinaliseInlineContainer(MKBlock& container);
    static bool Peek(const MKCharacterArray& chars, int64_t pos, char32_t s);

    // The "*" or "_" run at pos: its length and whether it can open or
    // close emphasis.
    static MKDelimiterStackNode ScanDelimiterRun(const MKCharacterArray& chars, int64_t pos, char32_t delimiter);
    // Pairs the emphasis runs above stackBottom (-1: all) and takes them
    // off the stack.
    static void ProcessEmphasis(MKBlock& container, MKDelimiterStack& delimiterStack, int64_t stackBottom);
    // At the unescaped "]" at pos: makes a link or image of the nearest
    // opener when a link form follows, with pos on its last character.
    static bool LookForLinkOrImage(MKBlock& container, MKDelimiterStack& delimiterStack, int64_t& pos);
    // The link (opener "[") or image (opener "![") whose opener is at
    // openerPos and whose text ends at the "]" at closerPos, or null.
    static MKInlineLinkData* ScanForInlineLink(MKBlock& container, int64_t openerPos, int64_t closerPos,
                                               MKDelimiterStack* delimiterStack = nullptr);
    static MKInlineLinkData* ScanForInlineImage(MKBlock& container, int64_t openerPos, int64_t closerPos,
                                                MKDelimiterStack* delimiterStack = nullptr);
    // A full reference "[label]" whose "[" is at labelOpenerIndex, or null.
    static MKInlineLinkData* FullReferenceLinkData(MKBlock& container, const MKCharacterArray& chars,
                                                   const MKCharacterArray& linkText, int64_t labelOpenerIndex,
                                                   bool isImage, MKCharacter opener, MKCharacter closer);
    // The link data of a reference link to the definition of label.
    static MKInlineLinkData* CreateReferenceLinkData(MKBlock& container, const MKLinkReferenceDefinition& definition,
                                                     const MKCharacterArray& linkText, int64_t endPosition,
                                                     bool isImage, MKCharacter opener, MKCharacter closer,
                                                     MKLinkTypes linkType, MKLinkDestination* destination);
    static MKInlineLinkData* CreateInlineLinkData(MKDocument& document, const MKCharacterArray& linkText,
                                                  MKLinkDestination* destination, MKLinkTitle* title,
                                                  int64_t endPosition, bool isImage, MKCharacter opener,
                                                  MKCharacter closer);
    // The tail "(destination "title")" of an inline link whose "(" is at
    // parenIndex, or null.
    static MKInlineLinkData* InlineLinkData(MKCharacter opener, MKCharacter closer, const MKCharacterArray& chars,
                                            const MKCharacterArray& linkText, int64_t parenIndex, bool isImage,
                                            MKDelimiterStack* delimiterStack = nullptr);
    // A destination or title at pos, resolved (escapes and character
    // references), with pos after it; "" and pos unchanged when there is
    // none. found tells an empty one from none.
    static std::u32string_view ScanInlineLinkDestination(const MKCharacterArray& chars, int64_t& pos,
                                                         bool* found = nullptr);
    static std::u32string_view ScanInlineLinkTitle(const MKCharacterArray& chars, int64_t& pos, bool* found = nullptr,
                                                   MKLinkScanner* scanner = nullptr);
    // The raw HTML or autolink at the "<" at pos, finalised, or null.
    static MKInlineHTML* HandleLeftAngleBracket(MKBlock& container, const MKCharacterArray& chars, int64_t pos,
                                                MKInlineHTMLScanner::Memo* memo = nullptr);
    // The code span whose opening backticks begin at pos, finalised, or null.
    struct BacktickMemo;
    static MKCodeSpan* HandleBackticks(MKBlock& container, const MKCharacterArray& chars, int64_t pos,
                                       BacktickMemo* memo = nullptr);

    // Backtick strings seen: the last start of a string of each length, once
    // the whole text has been scanned, so that strings without a partner do
    // not scan the rest of the text again.
    struct BacktickMemo {
        std::vector<int64_t> LastStart;
        bool Scanned = false;
    };

private:
    friend class MKDelimiterStack;
    struct OpenersBottom;
    static MKInlineText* newText(MKBlock& container, int64_t first, int64_t last);
    static void extendText(MKInlineText& node, const MKBlock& container, int64_t last);
    static MKBlock* cutOpener(MKBlock& container, int64_t index, int64_t length);
    static void processClosers(MKBlock& container, MKDelimiterStack& delimiterStack, int closer, int stackBottom,
                               OpenersBottom& bottoms);
    static void removeEntry(MKDelimiterStack& delimiterStack, int d);
    static void processPendingClosers(MKBlock& container, MKDelimiterStack& delimiterStack);
    static void processEmphasisSoFar(MKBlock& container, MKDelimiterStack& delimiterStack);
    static int64_t lastPossibleCloser(MKDelimiterStack& delimiterStack, char32_t c);
    static int delimiterBefore(const MKDelimiterStack& delimiterStack, int64_t index);
};
