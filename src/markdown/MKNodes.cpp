/*
 * Builds and maintains the node tree of a Markdown parser and the document store behind it. A
 * document owns the decoded source split into lines, a value pool of characters appended later and
 * described by runs, slab-backed node chunks with size-class free lists, and a side table of
 * extras keyed by node and field. Nodes link to parent and siblings by 32-bit refs resolved
 * through the document. Start, line number and end position are derived from characters and lines,
 * and the table holds a value only where it differs from the derived one. Lines enter through
 * AddLine, each node's Finalise reshapes its content and children when it closes, and Accept hands
 * a node to the renderer method for its type; character positions below mSourceSize are source,
 * those above are pool.
 */
#include "markdown/MKNodes.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <utility>

#include "markdown/MKInlineScanner.h"
#include "markdown/MKRenderer.h"
#include "markdown/MKText.h"
#include "markdown/StringKit.h"
#include "markdown/TextLine.h"

namespace {

// An empty type that only carries a pack of classes, so that tableOf can deduce them as T... from
// an argument.
template <class... T> struct NodeClassList {};

// The class of each node type, in the order of MKBlockTypes (a reference
// definition is a plain node).
using NodeClasses =
    NodeClassList<MKATXHeadingBlock, MKBlock, MKBlockQuote, MKCodeSpan, MKDocument, MKEmphasis, MKFencedCodeBlock,
                  MKHTMLBlock, MKIndentedCodeBlock, MKInlineHTML, MKInlineImage, MKInlineLink, MKInlineText,
                  MKListBlock, MKListItemBlock, MKParagraphBlock, MKBlock, MKSetextHeadingBlock, MKSoftBreak,
                  MKStrongEmphasis, MKTextBlock, MKThematicBreak>;

// Builds a std::array with one element per class in the list, in list order, by calling f's member
// template operator() once for each class; repeated classes simply give repeated entries.
template <class F, class... T> constexpr auto tableOf(F f, NodeClassList<T...>)
{
    // The template keyword is needed because operator() is a member template of a dependent type;
    // the array's element type is deduced, so every call must return the same type.
    return std::array{f.template operator()<T>()...};
}

// A table by node type: f.operator()<C>() for each type's class C.
template <class F> constexpr auto perNodeType(F f)
{
    // The tables built here are indexed by static_cast<std::size_t>(Type), as kLayouts and the
    // size-class table do, so the class list must keep exactly the order of MKBlockTypes; a new
    // type needs its class at the same position.
    return tableOf(f, NodeClasses());
}

} // namespace

// ---------------------------------------------------------------------------
// MKArena

void* MKArena::allocateSlow(std::size_t size, std::size_t alignment)
{
    // Tries the current chunk, moves on to the next existing one when the request does not fit,
    // and only when none is left adds a chunk and loops again to place the request in it.
    for (;;) {
        if (mIndex < mChunks.size()) {
            Chunk& chunk = mChunks[mIndex];
            // Rounds the used offset up to the alignment, which must be a power of two for the
            // mask to work: with mUsed 13 and alignment 8, (13 + 7) & ~7 gives 16.
            const std::size_t at = (mUsed + alignment - 1) & ~(alignment - 1);
            if (at + size <= chunk.Size) {
                mUsed = at + size;
                return chunk.Data + at;
            }
            // The next chunk, if it is large enough; a chunk too small for
            // a large request stays for later requests.
            ++mIndex;
            // Offsets are counted from the start of each chunk, so moving to another chunk starts
            // again at zero.
            mUsed = 0;
            continue;
        }
        // A chunk is at least kChunk bytes, or size plus alignment for a larger request, so the
        // request still fits after its start is rounded up; since mIndex already equals the old
        // chunk count, the next pass uses this new chunk.
        const std::size_t bytes = std::max(kChunk, size + alignment);
        mChunks.push_back(Chunk{static_cast<std::byte*>(mSlabs.Take(bytes, 16)), bytes});
    }
}

// Copies the characters into arena memory, so the returned view stays valid after the argument's
// storage goes; an empty view allocates nothing and gives an empty view back.
std::u32string_view MKArena::Text(std::u32string_view text)
{
    if (text.empty())
        return {};
    auto* p = static_cast<char32_t*>(Allocate(text.size() * sizeof(char32_t), alignof(char32_t)));
    std::memcpy(p, text.data(), text.size() * sizeof(char32_t));
    return std::u32string_view(p, text.size());
}

// ---------------------------------------------------------------------------
// MKListData

int64_t MKListData::Operator_Compare(const MKListData& other) const
{
    // Gives only equal (0) or not equal (-1): list type, delimiter and bullet character must all
    // match, and no positive result is ever returned, so it is no ordering.
    if (ListType != other.ListType || ListDelimiter != other.ListDelimiter
        || BulletCharacter != other.BulletCharacter)
        return -1;
    return 0;
}

// ---------------------------------------------------------------------------
// MKCharacterArray, MKLinkLabel

std::u32string_view MKCharacterArray::Values() const
{
    // With no document or a zero length nothing is read from a document and an empty view is
    // returned.
    if (!mDocument || mRange.Length == 0)
        return {};
    return mDocument->TextOf(mRange);
}

void MKCharacterArray::outOfBounds(int64_t i)
{
    // Raised from the character array's index checks with the offending index in the message.
    throw OutOfBoundsException("Character index " + std::to_string(i) + " is out of bounds.");
}

MKCharacter MKCharacterArray::at(std::size_t poolIndex) const
{
    // The index goes to CharacterAt unchanged, so it is a position in the document's combined
    // index space (source, then pool), not an index relative to this array.
    return mDocument->CharacterAt(poolIndex);
}

// Clamps instead of throwing: first is held in [0, Length], and a negative count or one running
// past the end takes the rest. With Length 10, Slice(8, 5) gives 2 characters from 8, and
// Slice(-3, -1) gives all 10.
MKCharacterArray MKCharacterArray::Slice(int64_t first, int64_t count) const
{
    const int64_t n = mRange.Length;
    if (first < 0)
        first = 0;
    if (first > n)
        first = n;
    if (count < 0 || first + count > n)
        count = n - first;
    return MKCharacterArray(mDocument, MKText(mRange.Offset + static_cast<std::size_t>(first),
                                               static_cast<std::size_t>(count)));
}

std::u32string MKLinkLabel::Value() const
{
    // Removes every bracket that is not backslash-escaped and keeps everything else, backslashes
    // included: a\]b[ becomes a\]b.
    const std::u32string_view text = VuzerireVar::ToString(Characters);
    std::u32string kept;
    kept.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i)
        if ((text[i] != '[' && text[i] != ']') || VuzerireVar::IsMarkdownEscaped(text, static_cast<int64_t>(i)))
            kept.push_back(text[i]);
    return kept;
}

// ---------------------------------------------------------------------------
// MKLinkReferenceDefinition

MKLinkReferenceDefinition::MKLinkReferenceDefinition(
    int64_t start, MKCharacter linkLabelOpener, MKCharacter linkLabelCloser, std::u32string_view linkLabel,
    MKCharacter linkLabelStartChar, int64_t linkLabelStart, int64_t linkLabelLength, MKCharacter colon,
    MKLinkDestination* linkDestination, MKLinkTitle* linkTitle, int64_t endPosition, MKDocument& document)
    : Colon(colon), EndPosition(endPosition), LinkDestination(linkDestination), LinkLabel(linkLabel),
      LinkLabelCloser(linkLabelCloser), LinkLabelLength(linkLabelLength), LinkLabelOpener(linkLabelOpener),
      LinkLabelStart(linkLabelStart), LinkLabelStartChar(linkLabelStartChar), LinkTitle(linkTitle), Start(start)
{
    // Escapes and character references resolved, the texts kept with the
    // document.
    auto resolved = [&document](std::u32string_view raw) {
        // With no backslash and no ampersand there is nothing to resolve, so the raw text is only
        // copied into document storage.
        if (raw.find_first_of(U"\\&") == std::u32string_view::npos)
            return document.NewText(raw);
        // Resolution works on a private copy: character references are replaced first, then
        // backslash escapes are removed, and only the result is stored with the document.
        std::u32string text(raw);
        VuzerireVar::ReplaceEntities(text);
        VuzerireVar::Unescape(text);
        return document.NewText(text);
    };
    // Both pointers are dereferenced unconditionally, so a destination and a title must always be
    // given; their Values are overwritten in place with the resolved, document-held texts.
    linkDestination->Value = resolved(linkDestination->Value);
    linkTitle->Value = resolved(linkTitle->Value);
}

// ---------------------------------------------------------------------------
// MKChildren

MKChildren::Iterator& MKChildren::Iterator::operator++()
{
    // node() turns a ref into a pointer and gives null past the last sibling, which is what ends
    // iteration.
    mNode = mNode->node(mNode->mNextRef);
    return *this;
}

MKBlock* MKChildren::First() const
{
    return mOwner->FirstChild();
}

MKBlock* MKChildren::Last() const
{
    return mOwner->LastChild();
}

// Walks the whole sibling chain, so it costs time linear in the number of children.
int64_t MKChildren::Count() const
{
    int64_t n = 0;
    for (const MKBlock* c = First(); c; c = c->node(c->mNextRef))
        ++n;
    return n;
}

// Linear walk from the first child; a negative index or one past the last child gives null.
MKBlock* MKChildren::At(int64_t index) const
{
    if (index < 0)
        return nullptr;
    MKBlock* c = First();
    while (c && index-- > 0)
        c = c->node(c->mNextRef);
    return c;
}

// An owner keeps its first and last child either in an MKChildLinks record or through
// firstChildRef and setChildRefs; each branch updates whichever is in use. Unlike InsertAfter,
// this leaves the node's mParentRef as it is.
void MKChildren::Append(MKBlock* node) const
{
    const uint32_t self = MKBlock::refOf(node);
    if (MKChildLinks* links = mOwner->childLinks()) {
        node->mNextRef = MKBlock::kNoNode;
        node->mPreviousRef = links->Last;
        // On an empty list the node becomes both first and last; otherwise the old last child
        // points forward to it.
        if (links->Last != MKBlock::kNoNode)
            mOwner->node(links->Last)->mNextRef = self;
        else
            links->First = self;
        links->Last = self;
        return;
    }
    // Without a links record both ends are read and written together through setChildRefs, which
    // may keep them in the extras table.
    const uint32_t first = mOwner->firstChildRef();
    const uint32_t last = mOwner->lastChildRef();
    node->mNextRef = MKBlock::kNoNode;
    node->mPreviousRef = last;
    if (last != MKBlock::kNoNode) {
        mOwner->node(last)->mNextRef = self;
        mOwner->setChildRefs(first, self);
    } else {
        mOwner->setChildRefs(self, self);
    }
}

// The new node takes existing's parent and slots in after it; when existing was the last child,
// the owner's last ref moves to the new node while its first ref stays.
void MKChildren::InsertAfter(MKBlock* existing, MKBlock* node) const
{
    const uint32_t self = MKBlock::refOf(node);
    node->mParentRef = existing->mParentRef;
    node->mPreviousRef = MKBlock::refOf(existing);
    node->mNextRef = existing->mNextRef;
    if (MKBlock* next = existing->node(existing->mNextRef))
        next->mPreviousRef = self;
    else
        mOwner->setChildRefs(mOwner->firstChildRef(), self);
    existing->mNextRef = self;
}

// The node must be a child of this owner: with no previous sibling it is taken to be the owner's
// first child, and with no next sibling its last. It is only unlinked, keeping its parent ref and
// its memory; ReleaseNode or ReleaseSubtree free nodes.
void MKChildren::Remove(MKBlock* node) const
{
    uint32_t first = mOwner->firstChildRef();
    uint32_t last = mOwner->lastChildRef();
    if (MKBlock* previous = node->node(node->mPreviousRef))
        previous->mNextRef = node->mNextRef;
    else
        first = node->mNextRef;
    if (MKBlock* next = node->node(node->mNextRef))
        next->mPreviousRef = node->mPreviousRef;
    else
        last = node->mPreviousRef;
    mOwner->setChildRefs(first, last);
    node->mNextRef = node->mPreviousRef = MKBlock::kNoNode;
}

// Each child's next ref is read before its links are cleared; the children stay allocated and keep
// their parent refs.
void MKChildren::RemoveAll() const
{
    for (MKBlock* c = First(); c;) {
        MKBlock* next = c->node(c->mNextRef);
        c->mNextRef = c->mPreviousRef = MKBlock::kNoNode;
        c = next;
    }
    mOwner->setChildRefs(MKBlock::kNoNode, MKBlock::kNoNode);
}

// ---------------------------------------------------------------------------
// MKBlock

MKBlock::MKBlock(MKBlockTypes type, MKBlock* parent, int64_t start) : MKBlock(type, parent)
{
    // A plain node: its start is kept in the document's table.
    mGeneric = true;
    // Start() of a plain node falls back to 0 when nothing is stored, so a start of 0 needs no
    // entry in the table.
    if (start != 0)
        storage()->putExtra(this, MKExtra::Start, start);
}

void MKBlock::SetParent(MKBlock* parent)
{
    mParentRef = refOf(parent);
    // A node takes the document flag from its parent when it has none; this never clears the flag.
    if (parent && !Document() && parent->Document())
        mHasDocument = true;
}

int64_t MKBlock::extra(MKExtra which, int64_t derived) const
{
    // mHasExtras is tested first so that a node with nothing stored skips the hash lookup.
    if (mHasExtras)
        if (const int64_t* value = storage()->findExtra(this, which))
            return *value;
    return derived;
}

void MKBlock::setExtra(MKExtra which, int64_t value, int64_t derived)
{
    // Only a value that differs from the derived one is stored; setting the derived value erases
    // any stored entry, so later changes of the derived value show through. mHasExtras stays set
    // after such an erase: it only means the table may hold entries.
    if (value == derived) {
        if (mHasExtras)
            storage()->eraseExtra(this, which);
        return;
    }
    storage()->putExtra(this, which, value);
}

// Empty ends are kNoNode, which is also the derived value, so an owner with no children stores
// nothing in the table.
void MKBlock::setChildRefs(uint32_t first, uint32_t last)
{
    if (MKChildLinks* links = childLinks()) {
        links->First = first;
        links->Last = last;
        return;
    }
    setExtra(MKExtra::FirstChild, first, kNoNode);
    setExtra(MKExtra::LastChild, last, kNoNode);
}

#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"   // the node classes have no virtual parts
#endif
// Records the byte offsets of mChildren and mCharacters for a class that has them; 0 stands for a
// class without the field, and the requires-expressions decide this at compile time.
template <class T> constexpr MKBlock::Layout MKBlock::layoutOf()
{
    Layout layout;
    if constexpr (requires { &T::mChildren; })
        layout.Children = static_cast<uint16_t>(offsetof(T, mChildren));
    if constexpr (requires { &T::mCharacters; })
        layout.Characters = static_cast<uint16_t>(offsetof(T, mCharacters));
    return layout;
}

// One layout per node type, in the order of the class list; the reference-definition entry is
// MKBlock's, which has no offsets.
const std::array<MKBlock::Layout, 22> MKBlock::kLayouts =
    perNodeType([]<class T> { return layoutOf<T>(); });
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

// A range comes from one of three places: an inline text run's own fields, a class field found
// through kLayouts, or the CharactersOffset and CharactersLength extras.
MKText MKBlock::characterRange() const
{
    // A text run's characters are empty while it is open.
    if (Type == MKBlockTypes::InlineText && !generic()) {
        const auto& text = static_cast<const MKInlineText&>(*this);
        // An open run reports an empty range at its offset, whatever its stored length.
        return IsOpen ? MKText(text.mOffset, 0) : text.range();
    }
    const auto type = static_cast<std::size_t>(Type);
    // Plain nodes are skipped because they are allocated with MKBlock's size class and so have no
    // class field at the table's offset.
    if (type < std::size(kLayouts) && !generic() && kLayouts[type].Characters != 0)
        return *std::launder(reinterpret_cast<const MKText*>(reinterpret_cast<const std::byte*>(this)
                                                             + kLayouts[type].Characters));
    // A node with nothing in the table has an empty range at offset 0.
    if (!mHasExtras)
        return MKText();
    return MKText(static_cast<std::size_t>(extra(MKExtra::CharactersOffset, 0)),
                  static_cast<std::size_t>(extra(MKExtra::CharactersLength, 0)));
}

MKCharacterArray MKBlock::Characters() const
{
    return MKCharacterArray(storage(), characterRange());
}

// Writes the range back to wherever characterRange reads it for this class: a text run's range,
// the class field, or the two extras, each of which is erased when it is 0.
void MKBlock::SetCharacters(const MKCharacterArray& characters)
{
    const MKText range = characters.Range();
    withClass([&](auto& node) {
        using T = std::remove_cvref_t<decltype(node)>;
        if constexpr (std::is_same_v<T, MKInlineText>) {
            node.setRange(range);
        } else if constexpr (requires { node.mCharacters; }) {
            node.mCharacters = range;
        } else {
            setExtra(MKExtra::CharactersOffset, range.Offset, 0);
            setExtra(MKExtra::CharactersLength, range.Length, 0);
        }
    });
}

// Derived starts: a text run uses the absolute position of its first character when anchored; a
// text block uses its line's Start plus LocalStart (line Start 40, LocalStart 3 gives 43);
// anything else 0. A stored value overrides these.
int64_t MKBlock::Start() const
{
    return withClass([this](auto& node) -> int64_t {
        using T = std::remove_cvref_t<decltype(node)>;
        if constexpr (requires { node.mPlace; })
            return node.mPlace.Start;
        else if constexpr (requires { node.mStart; })
            return node.mStart;
        else if constexpr (std::is_same_v<T, MKInlineText>)
            return extra(MKExtra::Start, mAnchored ? node.first().AbsolutePosition() : 0);
        else if constexpr (std::is_same_v<T, MKTextBlock>)
            return extra(MKExtra::Start, node.Line()->Start + node.LocalStart);
        else
            return extra(MKExtra::Start, 0);
    });
}

void MKBlock::SetStart(int64_t value)
{
    withClass([&](auto& node) {
        using T = std::remove_cvref_t<decltype(node)>;
        if constexpr (requires { node.mPlace; }) {
            // The 64-bit value is narrowed to int32 for the stored place.
            node.mPlace.Start = static_cast<int32_t>(value);
        } else if constexpr (requires { node.mStart; }) {
            // What is read from the place stays as it was.
            node.keepDerived([&] { node.mStart = static_cast<int32_t>(value); });
        } else if constexpr (std::is_same_v<T, MKInlineText>) {
            // The stored entry is compared with what the run or line would give, so setting the
            // derived start leaves nothing in the table.
            setExtra(MKExtra::Start, value, mAnchored ? node.first().AbsolutePosition() : 0);
        } else if constexpr (std::is_same_v<T, MKTextBlock>) {
            setExtra(MKExtra::Start, value, node.Line()->Start + node.LocalStart);
        } else {
            setExtra(MKExtra::Start, value, 0);
        }
    });
}

int64_t MKBlock::LineNumber() const
{
    // Every class without mPlace must provide derivedLineNumber, since that branch is instantiated
    // for each class withClass dispatches to.
    return withClass([this](auto& node) -> int64_t {
        using T = std::remove_cvref_t<decltype(node)>;
        if constexpr (requires { node.mPlace; })
            return node.mPlace.LineNumber;
        else
            return extra(MKExtra::LineNumber, node.derivedLineNumber());
    });
}

void MKBlock::SetLineNumber(int64_t value)
{
    withClass([&](auto& node) {
        if constexpr (requires { node.mPlace; })
            node.mPlace.LineNumber = static_cast<int32_t>(value);
        else
            setExtra(MKExtra::LineNumber, value, node.derivedLineNumber());
    });
}

int64_t MKBlock::EndPosition() const
{
    // A node with no end field and nothing stored reports -1; an inline text run derives its end
    // from its container.
    return withClass([this](auto& node) -> int64_t {
        using T = std::remove_cvref_t<decltype(node)>;
        if constexpr (requires { node.mEndPosition; })
            return node.mEndPosition;
        else if constexpr (std::is_same_v<T, MKInlineText>)
            return extra(MKExtra::EndPosition, node.derivedEndPosition());
        else
            return extra(MKExtra::EndPosition, -1);
    });
}

void MKBlock::SetEndPosition(int64_t value)
{
    withClass([&](auto& node) {
        using T = std::remove_cvref_t<decltype(node)>;
        if constexpr (requires { node.mEndPosition; })
            node.keepDerived([&] { node.mEndPosition = static_cast<int32_t>(value); });
        else if constexpr (std::is_same_v<T, MKInlineText>)
            setExtra(MKExtra::EndPosition, value, node.derivedEndPosition());
        else
            setExtra(MKExtra::EndPosition, value, -1);
    });
}

int64_t MKBlock::EndLineNumber() const
{
    // Classes without mPlace report 0 unless a value has been stored.
    return withClass([this](auto& node) -> int64_t {
        if constexpr (requires { node.mPlace; })
            return node.mPlace.EndLineNumber;
        else
            return extra(MKExtra::EndLineNumber, 0);
    });
}

void MKBlock::SetEndLineNumber(int64_t value)
{
    withClass([&](auto& node) {
        if constexpr (requires { node.mPlace; })
            node.mPlace.EndLineNumber = static_cast<int32_t>(value);
        else
            setExtra(MKExtra::EndLineNumber, value, 0);
    });
}

Variant MKBlock::Accept(MKRenderer& r)
{
    // Each type is cast to its class and passed to the matching renderer method, whose result is
    // returned; a reference definition, and any value outside the enumeration, falls through to
    // the exception.
    switch (Type) {
    case MKBlockTypes::ATXHeading: return r.VisitATXHeading(static_cast<MKATXHeadingBlock&>(*this));
    case MKBlockTypes::Block: return r.VisitBlock(*this);
    case MKBlockTypes::BlockQuote: return r.VisitBlockQuote(static_cast<MKBlockQuote&>(*this));
    case MKBlockTypes::CodeSpan: return r.VisitCodeSpan(static_cast<MKCodeSpan&>(*this));
    case MKBlockTypes::Document: return r.VisitDocument(static_cast<MKDocument&>(*this));
    case MKBlockTypes::Emphasis: return r.VisitEmphasis(static_cast<MKEmphasis&>(*this));
    case MKBlockTypes::FencedCode: return r.VisitFencedCode(static_cast<MKFencedCodeBlock&>(*this));
    case MKBlockTypes::HTMLBlock: return r.VisitHTMLBlock(static_cast<MKHTMLBlock&>(*this));
    case MKBlockTypes::IndentedCode: return r.VisitIndentedCode(static_cast<MKIndentedCodeBlock&>(*this));
    case MKBlockTypes::InlineHTML: return r.VisitInlineHTML(static_cast<MKInlineHTML&>(*this));
    case MKBlockTypes::InlineImage: return r.VisitInlineImage(static_cast<MKInlineImage&>(*this));
    case MKBlockTypes::InlineLink: return r.VisitInlineLink(static_cast<MKInlineLink&>(*this));
    case MKBlockTypes::InlineText: return r.VisitInlineText(static_cast<MKInlineText&>(*this));
    case MKBlockTypes::List: return r.VisitList(static_cast<MKListBlock&>(*this));
    case MKBlockTypes::ListItem: return r.VisitListItem(static_cast<MKListItemBlock&>(*this));
    case MKBlockTypes::Paragraph: return r.VisitParagraph(static_cast<MKParagraphBlock&>(*this));
    case MKBlockTypes::SetextHeading: return r.VisitSetextHeading(static_cast<MKSetextHeadingBlock&>(*this));
    case MKBlockTypes::SoftBreak: return r.VisitSoftBreak(static_cast<MKSoftBreak&>(*this));
    case MKBlockTypes::StrongEmphasis: return r.VisitStrongEmphasis(static_cast<MKStrongEmphasis&>(*this));
    case MKBlockTypes::TextBlock: return r.VisitTextBlock(static_cast<MKTextBlock&>(*this));
    case MKBlockTypes::ThematicBreak: return r.VisitThematicBreak(static_cast<MKThematicBreak&>(*this));
    case MKBlockTypes::ReferenceDefinition: break;
    }
    throw MKException("Unknown block type.");
}

void MKBlock::AddLine(const TextLine& line, int64_t startPos, int64_t phantomSpaces)
{
    // Lines may only be added while the node is open; a closed one throws with the line number and
    // the type's name.
    if (!IsOpen)
        throw MKException("Attempted to add line " + std::to_string(line.Number) + " to closed container "
                          + VuzerireVar::ToString(Type) + ".");
    // The rest of the line from startPos (empty at or past its end).
    const std::u32string_view text = StringKit::MiddleCharacters(line.Characters, startPos);
    // A block that is not an inline container keeps each line as a text block child, even an empty
    // one, with the phantom spaces passed along.
    if (!IsInlineContainer()) {
        MKTextBlock* block = storage()->New<MKTextBlock>(this, line.Start + startPos, startPos, text, phantomSpaces, line);
        Children().Append(block);
        return;
    }
    // For an inline container an empty remainder adds nothing, not even a line ending.
    if (text.empty())
        return;
    // Its characters without the whitespace they begin with, then a line
    // ending (also when nothing else is left).
    const MKLineCharacterArray characters = VuzerireVar::MKCharacters(text, &line, startPos);
    // The count of leading whitespace characters; the slice below starts after them.
    const int64_t skipped = MatchWhitespaceCharactersInArray(characters, 0);
    // The range is read, extended by AppendToContent (in place when the new text follows it in the
    // source, otherwise in the pool) and written back with SetCharacters, since it may live in a
    // field or in the table.
    MKText range = characterRange();
    storage()->AppendToContent(range, characters.Slice(skipped), true);
    SetCharacters(MKCharacterArray(storage(), range));
}

bool MKBlock::EndsWithBlankLine()
{
    // Each node is descended through once: a list's answer is kept by the
    // flag, so that closing nested lists stays linear.
    MKBlock* block = this;
    // Descends through a list's or list item's last child until a node with IsLastLineBlank is
    // found, a node that is neither is reached, or a list already checked is met.
    while (block) {
        if (block->IsLastLineBlank)
            return true;
        const bool container = (block->Type == MKBlockTypes::List || block->Type == MKBlockTypes::ListItem)
            && !block->generic();
        if (!container)
            break;
        auto* list = static_cast<MKAbstractList*>(block);
        // A list or item already marked is not descended again; the call then returns false unless
        // that node itself was marked blank above.
        if (list->lastLineChecked())
            break;
        list->setLastLineChecked();
        block = block->LastChild();
    }
    return false;
}

void MKBlock::Finalise(const TextLine* line)
{
    // Calls the concrete class's Finalise when it declares one, else the common finaliseNode.
    withClass([line](auto& node) {
        using T = std::remove_cvref_t<decltype(node)>;
        // The class's own Finalise, where it has one.
        if constexpr (!std::is_same_v<decltype(&T::Finalise), decltype(&MKBlock::Finalise)>)
            node.Finalise(line);
        else
            node.finaliseNode();
    });
}

void MKBlock::finaliseNode()
{
    // Closing happens once: a second call finds IsOpen false and changes nothing.
    if (!IsOpen)
        return;
    IsOpen = false;
    if (Type == MKBlockTypes::BlockQuote) {
        // A quote of nothing but paragraphs left without text is empty.
        bool empty = true;
        // Empty stays true for a quote with no children as well, so such a quote also takes the
        // clearing branch, which then has nothing to remove.
        for (MKBlock* child : Children())
            if (child->Type != MKBlockTypes::Paragraph || !child->Characters().IsEmpty()) {
                empty = false;
                break;
            }
        if (empty) {
            // FirstChild is read again after each removal because Remove moves the owner's first
            // ref to the next child.
            while (MKBlock* child = FirstChild()) {
                Children().Remove(child);
                storage()->ReleaseSubtree(child);
            }
        }
    } else if (Type == MKBlockTypes::ListItem) {
        // Every child of a closing list item is marked as such.
        for (MKBlock* child : Children())
            child->IsChildOfListItem = true;
    }
}

void MKBlock::RemoveChild(MKBlock* child)
{
    // Searches from the last child backwards; a node that is not a child is left alone and nothing
    // happens.
    for (MKBlock* c = LastChild(); c; c = c->node(c->mPreviousRef)) {
        if (c == child) {
            Children().Remove(c);
            return;
        }
    }
}

void MKBlock::AdvanceToNextLineStart(int64_t& pos) const
{
    // Moves pos just past the next line feed of this node's characters; a position outside them is
    // left unchanged.
    const std::u32string_view s = Characters().Values();
    if (pos < 0 || static_cast<std::size_t>(pos) >= s.size())
        return;
    const std::size_t lf = s.find('\n', static_cast<std::size_t>(pos));
    // With no line feed after pos it stops on the last character, not one past it: in ab\ncd, pos
    // 0 becomes 3, while pos 4 becomes 4.
    pos = lf == std::u32string_view::npos ? static_cast<int64_t>(s.size()) - 1 : static_cast<int64_t>(lf) + 1;
}


// ---------------------------------------------------------------------------
// MKDocument

MKDocument::MKDocument() : MKBlock(MKBlockTypes::Document, nullptr)
{
}

std::size_t MKDocument::sizeClassOf(const MKBlock* node)
{
    // The size class of each type's class (the document, never taken from
    // the node storage, as a plain node).
    static constexpr auto kClasses = perNodeType([]<class T> {
        if constexpr (std::is_same_v<T, MKDocument>)
            return sizeClassOf<MKBlock>();
        else
            return sizeClassOf<T>();
    });
    const auto type = static_cast<std::size_t>(node->Type);
    // Plain nodes, and type values beyond the table, use MKBlock's size class, as they are
    // allocated with it.
    if (node->generic() || type >= std::size(kClasses))
        return sizeClassOf<MKBlock>();
    return kClasses[type];
}

MKDocument::~MKDocument() = default;

void MKDocument::newNodeChunk()
{
    // A node ref keeps kSlotBits for the slot in a chunk, leaving 32 - kSlotBits bits for the
    // chunk index; the count stops one short of the largest such number.
    if (mNodeChunks.size() >= (std::size_t(1) << (32 - kSlotBits)) - 1)
        throw MKException("Markdown text too large.");
    // Each chunk is aligned to its own size and begins with a ChunkHead holding the document and
    // the chunk's index.
    auto* chunk = static_cast<std::byte*>(mSlabs.Take(kNodeChunk, kNodeChunk));
    new (chunk) ChunkHead{this, static_cast<uint32_t>(mNodeChunks.size())};
    mNodeChunks.push_back(chunk);
    mNodeEnd = chunk + kNodeChunk;
    // The first node is placed after the head rounded up to a multiple of 8, e.g. a 12-byte head
    // gives offset 16.
    mNodeNext = chunk + ((sizeof(ChunkHead) + 7) & ~std::size_t(7));
}

void MKDocument::ReleaseNode(MKBlock* node)
{
    // The document itself is never put on a free list.
    if (node->isTheDocument())
        return;   // not from this storage
    const std::size_t sizeClass = sizeClassOf(node);
    // The table's keys are made from the node, so its entries go before its memory can serve a new
    // node.
    if (node->mHasExtras)
        eraseExtras(node);
    // Free lists are split by size class and by whether the address is 8-aligned; the old list
    // head is written into the node's first bytes, so a freed node's fields are no longer valid
    // and no destructor runs.
    const bool eightAligned = (reinterpret_cast<std::uintptr_t>(node) & 7) == 0;
    void* storage = node;
    std::memcpy(storage, &mFreeNodes[eightAligned][sizeClass], sizeof(void*));
    mFreeNodes[eightAligned][sizeClass] = storage;
}

void MKDocument::ReleaseSubtree(MKBlock* root)
{
    // The root is detached only when it is linked in its parent's list: it has a previous sibling
    // or is the parent's first child.
    if (MKBlock* parent = root->Parent();
        parent && (root->mPreviousRef != kNoNode || parent->FirstChild() == root))
        parent->Children().Remove(root);
    // Frees the subtree without recursion, children before their parent: it goes down first
    // children to a leaf, frees it and carries on with its next sibling or, when none is left,
    // with its parent.
    MKBlock* node = root;
    while (node) {
        // Release the deepest first child first; a leaf goes and its next
        // sibling (or its parent) comes next.
        while (MKBlock* first = node->FirstChild())
            node = first;
        MKBlock* parent = node->Parent();
        MKBlock* next = node->node(node->mNextRef);
        const bool last = node == root;
        // Before a child is freed, its parent's first ref moves to the next sibling (or to none,
        // with the last ref cleared), so the parent's FirstChild never returns a freed node and
        // the parent is taken as a leaf once its children are gone.
        if (!last && parent)
            parent->setChildRefs(next ? node->mNextRef : kNoNode, next ? parent->lastChildRef() : kNoNode);
        ReleaseNode(node);
        // The root is freed last; its parent was dealt with when it was detached.
        if (last)
            break;
        node = next ? next : parent;
    }
}

const int64_t* MKDocument::findExtra(const MKBlock* node, MKExtra which) const
{
    const auto it = mExtras.find(extraKey(node, which));
    return it == mExtras.end() ? nullptr : &it->second;
}

void MKDocument::putExtra(MKBlock* node, MKExtra which, int64_t value)
{
    mExtras[extraKey(node, which)] = value;
    node->mHasExtras = true;
}

void MKDocument::eraseExtra(MKBlock* node, MKExtra which)
{
    mExtras.erase(extraKey(node, which));
}

void MKDocument::eraseExtras(MKBlock* node)
{
    // The table has no per-node index, so each of the Count field keys is erased for the node;
    // afterwards mHasExtras is false.
    for (int which = 0; which < static_cast<int>(MKExtra::Count); ++which)
        mExtras.erase(extraKey(node, static_cast<MKExtra>(which)));
    node->mHasExtras = false;
}

const TextLine* MKDocument::LineAt(int64_t i) const
{
    // Null when there are no lines or i lies before the first line's start; otherwise the line
    // with the greatest Start not above i, even when i is past that line's end.
    if (mLines.size() == 0 || i < mLines[0].Start)
        return nullptr;
    return &mLines[findLineIndex(i)];
}

std::size_t MKDocument::findLineIndex(int64_t i) const
{
    // Mostly close to the line found last: the search gallops from there.
    const std::size_t n = mLines.size();
    auto startOf = [&](std::size_t line) { return static_cast<int64_t>(mLines[line].Start); };
    std::size_t k = std::min(mLineHint, n - 1);
    // The hint is used as is when its line holds i, i.e. its start is at or before i and the next
    // line's is after it.
    if (!(startOf(k) <= i && (k + 1 == n || startOf(k + 1) > i))) {
        std::size_t lo, hi;   // the line sought is in [lo, hi)
        // Forward gallop: lo grows by doubling steps while the line at lo + step still starts at
        // or before i, so lo always starts at or before i.
        if (startOf(k) <= i) {
            std::size_t step = 1;
            lo = k;
            while (lo + step < n && startOf(lo + step) <= i) {
                lo += step;
                step *= 2;
            }
            hi = std::min(n, lo + step);
        } else {
            std::size_t step = 1;
            hi = k;
            // Backward gallop: hi moves down by doubling steps while the line at hi - step starts
            // after i, so hi always starts after i.
            while (hi >= step && startOf(hi - step) > i) {
                hi -= step;
                step *= 2;
            }
            lo = hi >= step ? hi - step : 0;
        }
        // Binary search keeping start(lo) <= i < start(hi) until they are neighbours.
        while (hi - lo > 1) {
            const std::size_t mid = lo + (hi - lo) / 2;
            if (startOf(mid) <= i)
                lo = mid;
            else
                hi = mid;
        }
        k = lo;
    }
    mLineHint = k;
    return k;
}

std::size_t MKDocument::findRun(std::size_t i) const
{
    const CharacterRun* runs = CharacterRuns.data();
    const std::size_t n = CharacterRuns.size();
    // Tries the run after the one found last first, since characters are mostly read in order;
    // otherwise a binary search on the runs' offsets.
    std::size_t k = mRunHint + 1;
    if (!(k < n && runs[k].Offset <= i && (k + 1 == n || runs[k + 1].Offset > i))) {
        // upper_bound finds the first run starting after i; the one before it holds i. With
        // offsets 0, 5, 9 and i 7 that gives index 1.
        const CharacterRun* it = std::upper_bound(runs, runs + n, i, [](std::size_t index, const CharacterRun& run) {
            return index < run.Offset;
        });
        k = static_cast<std::size_t>(it - runs) - 1;
    }
    mRunHint = k;
    return k;
}

MKCharacter MKDocument::CharacterAt(std::size_t i) const
{
    // Below mSourceSize i is a source position; each line's characters are followed by one slot
    // for its line ending.
    if (i < mSourceSize) {
        // The line whose characters and line feed hold i.
        const TextLine& line = mLines[sourceLineIndexAt(static_cast<int64_t>(i))];
        const int64_t local = static_cast<int64_t>(i) - line.Start;
        // The slot after a line's last character is its line ending.
        if (local == line.Length())
            return MKCharacter::CreateLineEnding(&line);
        return MKCharacter(mSource[i], &line, local);
    }
    // Above the source, j indexes the value pool, where a line feed value marks a line ending.
    const std::size_t j = i - mSourceSize;
    const CharacterRun& run = CharacterRuns[runAt(j)];
    const TextLine* line = lineOf(run.Line);
    const char32_t value = ValuePool[j];
    if (value == '\n')
        return MKCharacter::CreateLineEnding(line);
    // A character's local position is its run's LocalStart plus its distance into the run: a run
    // at offset 10 with LocalStart 4 gives j 13 local position 7.
    return MKCharacter(value, line, run.LocalStart + static_cast<int64_t>(j - run.Offset));
}

uint32_t MKDocument::findLineRef(const TextLine* line)
{
    // A line of the store is named by its index; a line from elsewhere (a
    // caller's own) is filed with the others.
    uint32_t ref = 0;
    const int64_t index = mLines.IndexOf(line);
    if (index >= 0) {
        ref = static_cast<uint32_t>(index);
    } else {
        if (mOtherLines.empty() || mOtherLines.back() != line)
            mOtherLines.push_back(line);
        ref = kOtherLine | static_cast<uint32_t>(mOtherLines.size() - 1);
    }
    // The last line and its ref are remembered in mRefLine and mRef.
    mRefLine = line;
    mRef = ref;
    return ref;
}

void MKDocument::appendRun(uint32_t line, std::size_t at, bool ending, int32_t localPosition)
{
    if (!CharacterRuns.empty()) {
        const CharacterRun& run = CharacterRuns.back();
        if (run.Line == line
            && (ending
                || (run.LocalStart != kNoPlace && run.LocalStart + static_cast<int64_t>(at - run.Offset) == localPosition
                    && ValuePool[at - 1] != '\n')))
            return;
    }
    // Runs of line endings alone keep kNoPlace as their start.
    CharacterRuns.push_back(CharacterRun{line, static_cast<uint32_t>(at), ending ? kNoPlace : localPosition});
}

void MKDocument::AppendToContent(MKText& content, const MKLineCharacterArray& characters, bool lineEnding)
{
    const TextLine& line = *characters.Line;
    // Content stays a range of the source where it can, and otherwise moves to the end of the
    // pool.
    const int64_t at = SourcePosition(line, characters.Start);
    // In the source a line's line feed follows its last character.
    const bool toLineEnd = characters.Start + characters.Count() == line.Length();
    // Only a non-negative source position is used; with a line ending the characters must reach
    // their line's end.
    if (at >= 0 && (toLineEnd || !lineEnding)) {
        // Example: content (100, 5), characters at source 105, four of them, to the line's end
        // with a line ending: end is 110 and the content becomes (100, 10).
        const auto end = static_cast<std::size_t>(at + characters.Count() + (lineEnding ? 1 : 0));
        if (content.Length == 0) {
            content = MKText(static_cast<std::size_t>(at), end - static_cast<std::size_t>(at));
            return;
        }
        // Content is extended in place only when it lies in the source and ends exactly where the
        // new characters start.
        if (content.Offset < mSourceSize && content.Offset + content.Length == at) {
            content.Length = static_cast<uint32_t>(end - content.Offset);
            return;
        }
    }
    // Otherwise the content must end at the pool's end to grow there: empty content starts at the
    // pool's end, and content in the source or earlier in the pool is first copied to the end.
    if (content.Length == 0) {
        content = MKText(PoolEnd(), 0);
    } else if (content.Offset < mSourceSize || content.Offset + content.Length != PoolEnd()) {
        const uint32_t from = content.Offset;
        content.Offset = static_cast<uint32_t>(PoolEnd());
        AppendPoolRange(from, content.Length);
    }
    AppendLineText(&line, characters.Start, characters.Values);
    if (lineEnding)
        AppendCharacter(MKCharacter::CreateLineEnding(&line));
    // The length is taken from the pool's end, which now covers the old content and everything
    // appended.
    content.Length = static_cast<uint32_t>(PoolEnd() - content.Offset);
}

void MKDocument::AppendPoolRange(std::size_t from, std::size_t count)
{
    // Characters of the source are copied a line at a time.
    const std::size_t end = from + count;
    std::size_t i = from;
    while (i < end && i < mSourceSize) {
        const TextLine& line = *CharacterAt(i).Line;
        const auto lineEnd = static_cast<std::size_t>(line.Finish());   // where its line feed stands
        // Copies up to the line's end or the range's end, whichever comes first, as one text; the
        // next position is then the line feed slot or the next line.
        if (i < lineEnd) {
            const std::size_t n = std::min(end, lineEnd) - i;
            AppendLineText(&line, static_cast<int64_t>(i) - line.Start, std::u32string_view(mSource + i, n));
            i += n;
        } else {
            AppendCharacter(MKCharacter::CreateLineEnding(&line));
            ++i;
        }
    }
    for (; i < end; ++i)
        AppendPoolCharacter(i);
}

void MKDocument::AppendCharacter(const MKCharacter& c)
{
    // A line ending is stored as a line feed whatever its value, which is how CharacterAt tells
    // endings in the pool.
    const bool ending = c.IsLineEnding();
    appendRun(lineRef(c.Line), ValuePool.size(), ending, c.LocalPosition);
    ValuePool.push_back(ending ? U'\n' : c.Value);
}

// Copies one character of the combined space to the pool's end, keeping its line and local
// position.
void MKDocument::AppendPoolCharacter(std::size_t i)
{
    if (i < mSourceSize) {
        AppendCharacter(CharacterAt(i));
        return;
    }
    // Pool characters are copied from their own run's line and position; the value is read into a
    // local before push_back may grow the pool, and the arguments are worked out before appendRun
    // may grow the runs.
    const std::size_t j = i - mSourceSize;
    const CharacterRun& run = CharacterRuns[runAt(j)];
    const char32_t value = ValuePool[j];
    const bool ending = value == '\n';
    appendRun(run.Line, ValuePool.size(), ending,
              ending ? -1 : static_cast<int32_t>(run.LocalStart + static_cast<int64_t>(j - run.Offset)));
    ValuePool.push_back(value);
}

void MKDocument::AppendLineText(const TextLine* line, int64_t from, std::u32string_view text)
{
    // An empty text adds neither a run nor characters; otherwise the whole text is one run, which
    // may merge with the last.
    if (text.empty())
        return;
    appendRun(lineRef(line), ValuePool.size(), false, static_cast<int32_t>(from));
    ValuePool.append(text);
}

char32_t* MKLineCharacterStore::takeLong(std::size_t count)
{
    mTaken = 0;
    return static_cast<char32_t*>(mSlabs.Take(count * sizeof(char32_t), alignof(char32_t)));
}

void MKLineCharacterStore::nextChunk()
{
    // Moves to the next chunk, using one already taken when there is one and taking a new one from
    // the slabs only past the end; the offset starts again at zero.
    if (mIndex < mChunks.size())
        ++mIndex;
    if (mIndex == mChunks.size())
        mChunks.push_back(static_cast<char32_t*>(mSlabs.Take(kChunk * sizeof(char32_t), alignof(char32_t))));
    mUsed = 0;
}

void MKDocument::LineStore::reserve(std::size_t count)
{
    // Capacity grows by whole chunks of at least 256 lines, or count when larger; chunks already
    // taken never move, so pointers to lines stay valid.
    if (mCount + count <= mCapacity)
        return;
    const std::size_t size = std::max<std::size_t>(count, 256);
    auto* data = static_cast<TextLine*>(mSlabs.Take(size * sizeof(TextLine), alignof(TextLine)));
    // A chunk records the index of its first line, the capacity before it.
    mChunks.push_back(Chunk{data, size, mCapacity});
    mCapacity += size;
}

MKDocument::LineStore::~LineStore()
{
    // Only the lines constructed so far are destroyed; their memory belongs to the slabs.
    for (std::size_t i = 0; i < mCount; ++i)
        at(i)->~TextLine();
}

std::size_t MKDocument::LineStore::chunkOf(std::size_t i) const
{
    // The chunk whose first index is the greatest not above i.
    const auto it = std::upper_bound(mChunks.begin(), mChunks.end(), i,
                                     [](std::size_t index, const Chunk& c) { return index < c.First; });
    return static_cast<std::size_t>(it - mChunks.begin()) - 1;
}

int64_t MKDocument::LineStore::IndexOf(const TextLine* line) const
{
    // std::less and std::less_equal give a total order on pointers into unrelated chunks, which
    // raw comparison does not promise. A pointer into a chunk beyond the constructed lines gives
    // -1.
    for (const Chunk& c : mChunks) {
        const TextLine* base = c.Data;
        if (std::less_equal<const TextLine*>()(base, line) && std::less<const TextLine*>()(line, base + c.Size)) {
            const std::size_t index = c.First + static_cast<std::size_t>(line - base);
            return index < mCount ? static_cast<int64_t>(index) : -1;
        }
    }
    return -1;
}

TextLine& MKDocument::NewLine()
{
    // Cleared because the caller has not set the line's Start yet; checkLinesInOrder can set it
    // again.
    mLinesInOrder = false;   // its caller fills it
    mLines.reserve(1);
    // The new line is constructed in place at the next index after making room for one.
    TextLine* line = new (mLines.at(mLines.mCount)) TextLine();
    ++mLines.mCount;
    return *line;
}

TextLine& MKDocument::NewLine(std::string_view text)
{
    TextLine& line = NewLine();
    if (!text.empty()) {
        // The UTF-8 text decodes to at most one character per byte, so text.size() characters are
        // enough room; Keep then holds only the decoded count.
        char32_t* room = mLineCharacters.Take(text.size());
        const std::size_t size = StringKit::DecodeCharacters(text, room);
        mLineCharacters.Keep(size);
        line.borrow(room, size);
    }
    return line;
}

void MKDocument::SplitLines(std::string_view text)
{
    // Lines end at LF, at CR LF and at a CR alone.
    std::size_t count = 1;
    for (const char* p = text.data(), *end = p + text.size(); (p = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)))) != nullptr; ++p)
        ++count;
    if (text.find('\r') != std::string_view::npos) {
        for (std::size_t i = 0; i < text.size(); ++i)
            if (text[i] == '\r' && (i + 1 == text.size() || text[i + 1] != '\n'))
                ++count;
    }
    mLines.reserve(count);
    // A character takes at least a byte, a line feed stands for its line
    // ending: the last line's takes no byte.
    mSource = static_cast<char32_t*>(mSlabs.Take((text.size() + 1) * sizeof(char32_t), 64));
    // Source positions run on from the lines already in the store only when a line-by-line split
    // follows; the fast path starts a store with no lines.
    mSourceSize = 0;
    int64_t number = 0;
    // The fast path needs an empty store and either no CR at all or a single line.
    if (mLines.mCount == 0 && (count == 1 || text.find('\r') == std::string_view::npos)) {
        // Line feeds alone (and a document of no lines yet, whose lines are
        // then in one piece): the text is its characters with its line
        // feeds, decoded at once (a line feed ends any sequence of bytes
        // that it follows), and a line feed after the last line.
        const std::size_t size = StringKit::DecodeCharacters(text, mSource);
        // A line feed after the last line means every line ends at one, so the scan below adds the
        // last line too.
        mSource[size] = U'\n';
        mSourceSize = size + 1;
        // The lines are constructed directly in the reserved storage from the first free index.
        TextLine* lines = &mLines[mLines.mCount];
        std::size_t start = 0;
        // Each line borrows its slice of the source, is numbered from 1 and starts where the
        // previous line's line feed ended.
        auto addLine = [&](std::size_t end) {
            TextLine* line = new (lines++) TextLine();
            line->borrow(mSource + start, end - start);
            line->Number = static_cast<int32_t>(++number);
            line->Start = static_cast<int32_t>(start);
            start = end + 1;
        };
        std::size_t i = 0;
#if QUORIX_MARKDOWN_SSE2
        // Compares sixteen characters at a time, narrowed to bytes, with a line feed; each set bit
        // of the mask is one line feed.
        const __m128i lf = _mm_set1_epi8('\n');
        for (; i + 16 <= mSourceSize; i += 16) {
            unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(StringKit::NarrowSixteen(mSource + i), lf)));
            while (mask != 0) {
                // countr_zero gives the lowest set bit and mask & (mask - 1) clears it, so lines
                // are added in source order.
                addLine(i + static_cast<std::size_t>(std::countr_zero(mask)));
                mask &= mask - 1;
            }
        }
#endif
        // The characters left after the last full block of sixteen, or all of them without SSE2.
        for (; i < mSourceSize; ++i)
            if (mSource[i] == U'\n')
                addLine(i);
        // The count grows by the number of lines just made, which all start after one another.
        mLines.mCount += static_cast<std::size_t>(number);
        mLinesInOrder = true;
        return;
    }
    std::size_t pos = 0;
    for (;;) {
        std::size_t end = pos;
        // Moves end to the first CR or LF at or after it, or to the text's end; the loop body runs
        // at most once.
        while (end < text.size() && text[end] != '\n' && text[end] != '\r') {
            const void* hit = std::memchr(text.data() + end, '\n', text.size() - end);
            const std::size_t lf = hit ? static_cast<std::size_t>(static_cast<const char*>(hit) - text.data()) : text.size();
            const void* cr = std::memchr(text.data() + end, '\r', lf - end);
            end = cr ? static_cast<std::size_t>(static_cast<const char*>(cr) - text.data()) : lf;
        }
        // Each line is decoded into the source after the previous one and followed by a line feed
        // slot, the same layout as the fast path.
        char32_t* characters = mSource + mSourceSize;
        const std::size_t length = StringKit::DecodeCharacters(text.substr(pos, end - pos), characters);
        characters[length] = U'\n';
        TextLine& line = NewLine();
        line.borrow(characters, length);
        line.Number = static_cast<int32_t>(++number);
        line.Start = static_cast<int32_t>(mSourceSize);
        mSourceSize += length + 1;
        // The segment after the last break is always a line, even an empty one: a\n gives a and an
        // empty second line.
        if (end >= text.size())
            break;
        // CR LF is skipped as one break; a CR or LF alone as one character.
        pos = end + (text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n' ? 2 : 1);
    }
    // Lines made before this call may not be in order, so the order is checked rather than
    // assumed.
    checkLinesInOrder();
}

void MKDocument::checkLinesInOrder()
{
    // Each line must start after the previous line's line feed slot; otherwise the flag stays
    // cleared.
    for (std::size_t i = 1; i < mLines.size(); ++i)
        if (mLines[i].Start <= mLines[i - 1].Finish())
            return;
    mLinesInOrder = true;
}

TextLine& MKDocument::NewLine(const TextLine& line)
{
    TextLine& copy = NewLine();
    copy.Number = line.Number;
    copy.Start = line.Start;
    // The characters are copied into the document's line character store, so the copy borrows
    // nothing from the argument; Number and Start come over as they are.
    if (const std::size_t size = line.Characters.size()) {
        char32_t* room = mLineCharacters.Take(size);
        std::memcpy(room, line.Characters.data(), size * sizeof(char32_t));
        mLineCharacters.Keep(size);
        copy.borrow(room, size);
    }
    return copy;
}

std::u32string MKDocument::ReferenceTable::Key(std::u32string_view label)
{
    // The key trims ASCII whitespace from both ends, collapses internal whitespace through a UTF-8
    // round trip and case-folds each character.
    std::size_t b = 0, e = label.size();
    while (b < e && StringKit::IsASCIIWhitespace(label[b]))
        ++b;
    while (e > b && StringKit::IsASCIIWhitespace(label[e - 1]))
        --e;
    const std::u32string collapsed =
        StringKit::CharacterArray(VuzerireVar::CollapseInternalWhitespace(StringKit::EncodeUTF8(label.substr(b, e - b))));
    std::u32string key;
    key.reserve(collapsed.size());
    for (const char32_t c : collapsed)
        VuzerireVar::AppendCaseFold(c, key);
    return key;
}

std::size_t MKDocument::ReferenceTable::slotOf(std::u32string_view label) const
{
    // Linear probing in a table whose size is a power of two: the hash is masked to a slot and
    // probing moves on one slot at a time, wrapping, until the label or an empty slot is found.
    const std::size_t mask = mSlots.size() - 1;
    std::size_t slot = std::hash<std::u32string_view>()(label) & mask;
    while (mSlots[slot] && mSlots[slot]->LinkLabel != label)
        slot = (slot + 1) & mask;
    return slot;
}

MKLinkReferenceDefinition* MKDocument::ReferenceTable::Find(std::u32string_view label) const
{
    // Also keeps the mask from being worked out on an empty table, where size() - 1 would wrap.
    if (mCount == 0)
        return nullptr;
    return mSlots[slotOf(label)];
}

bool MKDocument::ReferenceTable::HasKey(std::string_view utf8Label) const
{
    // The label is only converted to UTF-32; it is compared as given and not passed through Key.
    return mCount > 0 && HasKey(std::u32string_view(StringKit::CharacterArray(utf8Label)));
}

MKLinkReferenceDefinition& MKDocument::ReferenceTable::Value(std::u32string_view label) const
{
    MKLinkReferenceDefinition* definition = Find(label);
    if (!definition)
        throw KeyNotFoundException("no link reference definition for \"" + StringKit::EncodeUTF8(label) + "\"");
    return *definition;
}

MKLinkReferenceDefinition& MKDocument::ReferenceTable::Value(std::string_view utf8Label) const
{
    return Value(std::u32string_view(StringKit::CharacterArray(utf8Label)));
}

bool MKDocument::ReferenceTable::Add(MKLinkReferenceDefinition* definition)
{
    // A label already present keeps its first definition, and false is returned.
    if (Find(definition->LinkLabel))
        return false;
    // At most half full: grown (and filled anew) before it would be more.
    if (2 * (mCount + 1) > mSlots.size()) {
        std::vector<MKLinkReferenceDefinition*> old(std::max<std::size_t>(16, 2 * mSlots.size()), nullptr);
        // The swap leaves the new, empty slots in mSlots and the old entries in old, which are
        // then placed anew.
        old.swap(mSlots);
        for (MKLinkReferenceDefinition* d : old)
            if (d)
                mSlots[slotOf(d->LinkLabel)] = d;
    }
    mSlots[slotOf(definition->LinkLabel)] = definition;
    ++mCount;
    return true;
}

MKInlineLinkData* MKDocument::NewLinkData(bool isImage, MKLinkTypes linkType)
{
    // The spare record is handed out at most once: exchange clears it, and the record is
    // constructed anew in place.
    if (MKInlineLinkData* spare = std::exchange(mSpareLinkData, nullptr))
        return new (spare) MKInlineLinkData(isImage, linkType);
    return NewRecord<MKInlineLinkData>(isImage, linkType);
}

// ---------------------------------------------------------------------------
// Block nodes

MKBlockQuote::MKBlockQuote(MKBlock* parent, int64_t start) : MKBlock(MKBlockTypes::BlockQuote, parent)
{
    // Positions are kept in 32 bits, so the start is narrowed.
    mPlace.Start = static_cast<int32_t>(start);
}

MKParagraphBlock::MKParagraphBlock(MKBlock* parent, int64_t start) : MKBlock(MKBlockTypes::Paragraph, parent)
{
    mPlace.Start = static_cast<int32_t>(start);
}

MKSetextHeadingBlock::MKSetextHeadingBlock(MKBlock* parent, int64_t start) : MKBlock(MKBlockTypes::SetextHeading, parent)
{
    mPlace.Start = static_cast<int32_t>(start);
}

MKATXHeadingBlock::MKATXHeadingBlock(MKBlock* parent, int64_t start) : MKBlock(MKBlockTypes::ATXHeading, parent)
{
    mPlace.Start = static_cast<int32_t>(start);
}

MKThematicBreak::MKThematicBreak(MKBlock* parent, int64_t start) : MKBlock(MKBlockTypes::ThematicBreak, parent)
{
    mPlace.Start = static_cast<int32_t>(start);
}

MKAbstractList::MKAbstractList(MKBlockTypes type, MKBlock* parent, int64_t start) : MKBlock(type, parent)
{
    mPlace.Start = static_cast<int32_t>(start);
}

MKFencedCodeBlock::MKFencedCodeBlock(MKBlock* parent, int64_t start) : MKBlock(MKBlockTypes::FencedCode, parent)
{
    mPlace.Start = static_cast<int32_t>(start);
}

MKIndentedCodeBlock::MKIndentedCodeBlock(MKBlock* parent, int64_t start) : MKBlock(MKBlockTypes::IndentedCode, parent)
{
    mPlace.Start = static_cast<int32_t>(start);
}

MKHTMLBlock::MKHTMLBlock(MKBlock* parent, int64_t start) : MKBlock(MKBlockTypes::HTMLBlock, parent)
{
    mPlace.Start = static_cast<int32_t>(start);
}

std::vector<MKCharacter> MKBlockQuote::OpeningDelimiters() const
{
    // The markers are kept as linked runs in the document's QuoteMarkerRuns, each covering Count
    // consecutive store lines at one local position; UINT32_MAX ends the chain.
    std::vector<MKCharacter> markers;
    const MKDocument* document = storage();
    for (uint32_t i = mFirstMarker; i != UINT32_MAX; i = document->QuoteMarkerRuns[i].Next) {
        const MKDocument::QuoteMarkerRun& run = document->QuoteMarkerRuns[i];
        for (uint32_t k = 0; k < run.Count; ++k) {
            // Lines of a run are consecutive refs, so line k of a run is its first ref plus k.
            const TextLine* line = document->lineOf(run.Line + k);
            const auto local = static_cast<std::size_t>(run.LocalPosition);
            // The marker's value is read back from its line; without a line, or past its end, a >
            // is given.
            const char32_t value = line && local < line->Characters.size() ? line->Characters[local] : U'>';
            markers.push_back(MKCharacter(value, line, run.LocalPosition));
        }
    }
    return markers;
}

void MKBlockQuote::AddOpeningDelimiter(MKCharacter marker)
{
    MKDocument& document = *storage();
    MKBuffer<MKDocument::QuoteMarkerRun>& runs = document.QuoteMarkerRuns;
    // Only a line ref and position are kept for a marker, not its value.
    const uint32_t line = document.lineRef(marker.Line);
    // The marker of the next line of the store at the same place: the
    // quote's last run grows.
    if (mLastMarker != UINT32_MAX) {
        MKDocument::QuoteMarkerRun& last = runs[mLastMarker];
        if (!(line & MKDocument::kOtherLine) && !(last.Line & MKDocument::kOtherLine) && line == last.Line + last.Count
            && marker.LocalPosition == last.LocalPosition) {
            ++last.Count;
            return;
        }
    }
    const auto index = static_cast<uint32_t>(runs.size());
    // Otherwise a new one-line run is added and linked after the quote's last run, or becomes its
    // first.
    runs.push_back(MKDocument::QuoteMarkerRun{line, marker.LocalPosition, 1, UINT32_MAX});
    if (mLastMarker != UINT32_MAX)
        runs[mLastMarker].Next = index;
    else
        mFirstMarker = index;
    mLastMarker = index;
}

namespace {

// Whether a paragraph's characters hold no text: only spaces, tabs and
// line endings (a no-break space, a form feed or a vertical tab is text).
bool holdsNoText(const MKCharacterArray& chars)
{
    for (const char32_t c : chars.Values())
        if (!VuzerireVar::IsMarkdownWhitespace(c) && c != '\n')
            return false;
    return true;
}

// A closed paragraph in a list item that held link reference definitions
// only: it stays until the list closes, as a block of the item.
bool isDefinitionsOnly(const MKBlock& block)
{
    return block.Type == MKBlockTypes::Paragraph && !block.IsOpen && block.Characters().IsEmpty();
}

} // namespace

void MKParagraphBlock::Finalise(const TextLine*)
{
    // The node is closed first; the characters are read only after ParseLinkReferenceDefinitions
    // has run.
    finaliseNode();
    ParseLinkReferenceDefinitions();
    MKCharacterArray characters = Characters();
    if (holdsNoText(characters)) {
        // The range is cleared so that IsEmpty holds, which isDefinitionsOnly and the list's
        // Finalise test.
        mCharacters = MKText();
        // Nothing left: the paragraph goes. In a list item it stays, empty,
        // until the list closes: the definitions it held are a block of the
        // item, so that a blank line before or after them makes the list
        // loose.
        MKBlock* parent = Parent();
        // A paragraph without a parent is kept.
        if (!parent)
            return;
        if (parent->Type != MKBlockTypes::ListItem) {
            // Outside a list item the paragraph is unlinked from its parent; it is not freed here.
            parent->RemoveChild(this);
        } else if (MKBlock* previous = PreviousSibling(); previous && isDefinitionsOnly(*previous)) {
            // Two such paragraphs in a row have a blank line between them,
            // which makes the list loose; one of them stands for both.
            static_cast<MKListItemBlock*>(parent)->setLooseByDefinitions();
            parent->RemoveChild(this);
        }
        return;
    }
    // The final line ending and the spaces before it go.
    const std::u32string_view s = characters.Values();
    std::size_t n = s.size();
    if (n > 0 && s[n - 1] == '\n')
        --n;
    while (n > 0 && s[n - 1] == ' ')
        --n;
    mCharacters.Length = static_cast<uint32_t>(n);
}

void MKSetextHeadingBlock::Finalise(const TextLine*)
{
    finaliseNode();
    ParseLinkReferenceDefinitions();
    // Content that is a single line ending becomes empty.
    if (mCharacters.Length == 1 && Characters().Values()[0] == '\n')
        mCharacters.Length = 0;
}

void MKATXHeadingBlock::Finalise(const TextLine* line)
{
    // The text is taken only on the call that closes the heading, and only when a line is given.
    const bool wasOpen = IsOpen;
    finaliseNode();
    if (!wasOpen || !line)
        return;
    // The text from after the opening sequence and its whitespace to the
    // closing sequence or the line's end, as written, then a line ending.
    const int64_t start = mPlace.Start;
    // textStart is the local position after the opening sequence: heading Start 102 on a line
    // starting at 100 with opening length 2 gives 4.
    const int64_t textStart = start - line->Start + OpeningSequenceLength;
    // With a closing sequence the text stops before it: closing at 110 gives max(110 - 102 - 2, 0)
    // = 6 characters; otherwise the rest of the line is taken.
    const std::u32string_view text
        = HasClosingSequence() ? StringKit::MiddleCharacters(line->Characters, textStart,
                                                             std::max<int64_t>(ClosingSequenceAbsoluteStart - start - OpeningSequenceLength, 0))
                               : StringKit::MiddleCharacters(line->Characters, textStart);
    // The local position of the text's first character, held within the line's length.
    const int64_t from = std::min<int64_t>(textStart, line->Length());
    storage()->AppendToContent(mCharacters, VuzerireVar::MKCharacters(text, line, from), true);
}

void MKListBlock::Finalise(const TextLine*)
{
    finaliseNode();
    // ListData must be set, since it is dereferenced; the list starts tight and the first
    // loosening cause found ends the scan.
    MKListData& data = *ListData;
    data.IsTight = true;
    for (MKBlock* item = FirstChild(); item && data.IsTight; item = item->NextSibling()) {
        // An item turns the list loose when it was marked loose by definitions, or when it ends
        // with a blank line and another item follows.
        if (static_cast<MKListItemBlock*>(item)->looseByDefinitions()
            || (item->EndsWithBlankLine() && item->NextSibling())) {
            data.IsTight = false;
            break;
        }
        for (MKBlock* sub = item->FirstChild(); sub; sub = sub->NextSibling()) {
            // A child ending with a blank line turns the list loose when anything follows it, in
            // its item or as a later item; the outer loop then stops through its IsTight test.
            if (sub->EndsWithBlankLine() && (item->NextSibling() || sub->NextSibling())) {
                data.IsTight = false;
                break;
            }
        }
    }
    // Every item records the list's tightness, and the definitions-only paragraphs kept until now
    // are unlinked and freed, each next sibling read before its node goes.
    for (MKBlock* item = FirstChild(); item; item = item->NextSibling()) {
        item->IsChildOfTightList = data.IsTight;
        // The paragraphs that held only definitions have done their part.
        for (MKBlock* sub = item->FirstChild(); sub;) {
            MKBlock* next = sub->NextSibling();
            if (isDefinitionsOnly(*sub)) {
                item->Children().Remove(sub);
                storage()->ReleaseNode(sub);
            }
            sub = next;
        }
    }
}

void MKFencedCodeBlock::Finalise(const TextLine*)
{
    // Only the call that closes the block takes the info string.
    const bool wasOpen = IsOpen;
    finaliseNode();
    if (!wasOpen)
        return;
    MKBlock* first = FirstChild();
    if (!first)
        return;
    // The rest of the opening line is the info string.
    const MKTextBlock& info = static_cast<const MKTextBlock&>(*first);
    InfoStringStart = static_cast<int32_t>(info.Start());
    InfoStringLocalStart = info.LocalStart;
    InfoString = info.Contents();
    InfoStringLength = static_cast<int32_t>(InfoString.size());
    Children().Remove(first);
    storage()->ReleaseNode(first);
}

void MKIndentedCodeBlock::Finalise(const TextLine*)
{
    const bool wasOpen = IsOpen;
    finaliseNode();
    if (!wasOpen)
        return;
    // Lines of spaces and tabs only at the end are no part of the block.
    auto blank = [](const MKTextBlock& text) {
        const std::u32string_view contents = text.Contents();
        return std::all_of(contents.begin(), contents.end(), [](char32_t c) { return StringKit::IsSpaceOrTab(c); });
    };
    // Trailing children made only of spaces and tabs are removed and freed, an empty one included;
    // code, an empty line and a line of two spaces keep only the code.
    while (MKBlock* last = LastChild()) {
        if (!blank(static_cast<const MKTextBlock&>(*last)))
            break;
        Children().Remove(last);
        storage()->ReleaseNode(last);
    }
}

MKTextBlock::MKTextBlock(MKBlock* parent, int64_t start, int64_t localStart, std::u32string_view contents,
                         int64_t phantomSpaces, const TextLine& line)
    : MKBlock(MKBlockTypes::TextBlock, parent), LocalStart(static_cast<int32_t>(localStart)),
      mLine(storage()->lineRef(&line))
{
    // The contents are the line's own characters from localStart on (as
    // the parser makes them): they are read from the line. Others are kept
    // with the document.
    const std::u32string_view own = localStart >= 0 && static_cast<std::size_t>(localStart) <= line.Characters.size()
        ? line.Characters.substr(static_cast<std::size_t>(localStart), contents.size())
        : std::u32string_view();
    // Set before the extras below and SetStart, which compare against values derived from the
    // line.
    mAnchored = true;
    if (own != contents) {
        auto* kept = storage()->NewRecord<std::u32string_view>(storage()->NewText(contents));
        setExtra(MKExtra::Contents, static_cast<int64_t>(reinterpret_cast<std::uintptr_t>(kept)), 0);
    }
    uint16_t small = 0;
    // mSmall packs the phantom spaces below bit 3 and the length from bit 3 up; kPhantomMask and
    // kLongLine mark a value that did not fit, which is then kept in the table. A negative count
    // of phantom spaces is also kept there.
    if (phantomSpaces >= 0 && phantomSpaces < kPhantomMask) {
        small = static_cast<uint16_t>(phantomSpaces);
    } else {
        small = kPhantomMask;
        setExtra(MKExtra::PhantomSpaces, phantomSpaces, 0);
    }
    if (contents.size() < kLongLine) {
        small |= static_cast<uint16_t>(contents.size() << 3);
    } else {
        small |= static_cast<uint16_t>(kLongLine << 3);
        setExtra(MKExtra::ContentsLength, static_cast<int64_t>(contents.size()), 0);
    }
    mSmall = small;
    // The derived start is the line's Start plus LocalStart, so a start matching it stores
    // nothing.
    SetStart(start);
}

std::u32string_view MKTextBlock::Contents() const
{
    // A stored copy wins over the line's characters.
    if (mHasExtras)
        if (const int64_t* kept = storage()->findExtra(this, MKExtra::Contents))
            return *reinterpret_cast<const std::u32string_view*>(static_cast<std::uintptr_t>(*kept));
    return Line()->Characters.substr(static_cast<std::size_t>(LocalStart), length());
}

const TextLine* MKTextBlock::Line() const
{
    return storage()->lineOf(mLine);
}

int64_t MKTextBlock::derivedLineNumber() const
{
    return Line()->Number;
}

// ---------------------------------------------------------------------------
// Inline nodes

const MKBlock* MKBlock::inlineContainer() const
{
    const MKBlock* node = Parent();
    // The nearest ancestor that is an inline container, or null when there is none.
    while (node && !node->IsInlineContainer())
        node = node->Parent();
    return node;
}

MKCharacter MKInlineText::first() const
{
    // mOffset is a position in the combined index space, so the first character comes straight
    // from CharacterAt.
    return storage()->CharacterAt(mOffset);
}

int64_t MKInlineText::derivedParentStart() const
{
    const MKBlock* c = mAnchored ? inlineContainer() : nullptr;
    // The run's offset relative to its container's characters: container range at 200 and mOffset
    // 205 give 5. Unanchored runs give 0.
    return c ? static_cast<int64_t>(mOffset) - c->characterRange().Offset : 0;
}

int64_t MKInlineText::derivedEndPosition() const
{
    const MKBlock* c = mAnchored ? inlineContainer() : nullptr;
    if (!c)
        return -1;
    // The container's start plus the run's offset in it plus its length minus one: start 50,
    // offset 5, length 3 give 57. Unanchored runs give -1.
    return c->Start() + static_cast<int64_t>(mOffset) - c->characterRange().Offset + static_cast<int64_t>(length()) - 1;
}

void MKInlineText::setLength(std::size_t length)
{
    // A short length lives in mSmall; kLongRun marks one kept in the table, whose entry is erased
    // when the length becomes short again.
    if (length < kLongRun) {
        if (mSmall == kLongRun && mHasExtras)
            storage()->eraseExtra(this, MKExtra::CharactersLength);
        mSmall = static_cast<uint16_t>(length);
        return;
    }
    mSmall = kLongRun;
    storage()->putExtra(this, MKExtra::CharactersLength, static_cast<int64_t>(length));
}

void MKInlineText::trim(std::size_t n)
{
    // The length drops by n while the offset stays; the end position read before is stored again,
    // so the reported end does not move, except when nothing is left.
    const std::size_t left = length() - n;
    if (left == 0) {
        setLength(0);
        return;
    }
    const int64_t endPosition = EndPosition();
    setLength(left);
    SetEndPosition(endPosition);
}

int64_t MKInlineText::derivedLineNumber() const
{
    return mAnchored ? first().Line->Number : 1;
}

int64_t MKInlineText::ParentStart() const
{
    return extra(MKExtra::ParentStart, derivedParentStart());
}

void MKInlineText::SetParentStart(int64_t value)
{
    setExtra(MKExtra::ParentStart, value, derivedParentStart());
}

int64_t MKInlineText::LocalStart() const
{
    return extra(MKExtra::LocalStart, mAnchored ? first().LocalPosition : 0);
}

void MKInlineText::SetLocalStart(int64_t value)
{
    setExtra(MKExtra::LocalStart, value, mAnchored ? first().LocalPosition : 0);
}

void MKInlineText::takeRange(const MKBlock& container, int64_t first, int64_t last)
{
    // first and last are inclusive indices into the container's characters: offset 200, first 3,
    // last 7 give mOffset 203 and length 5. The run is anchored and closed.
    mOffset = static_cast<uint32_t>(container.characterRange().Offset + static_cast<std::size_t>(first));
    setLength(static_cast<std::size_t>(last - first + 1));
    mAnchored = true;
    IsOpen = false;
}

void MKInlineText::setRange(MKText range)
{
    // What the run's characters gave is kept as it was.
    keepDerived([&] {
        mOffset = range.Offset;
        setLength(range.Length);
        mAnchored = false;
    });
}

template <class F> void MKInlineText::keepDerived(F change)
{
    // All five values are read before the change and set after it; each setter stores only a value
    // that differs from what the changed run now derives.
    const int64_t parentStart = ParentStart(), endPosition = EndPosition(), start = Start(),
                  lineNumber = LineNumber(), localStart = LocalStart();
    change();
    SetParentStart(parentStart);
    SetEndPosition(endPosition);
    SetStart(start);
    SetLineNumber(lineNumber);
    SetLocalStart(localStart);
}

void MKInlineText::Finalise(const TextLine*)
{
    // A run of the inline pass holds the range it covers: it closes as it
    // is, unless a line ending lies in it.
    if (IsOpen && mAnchored && !mHasExtras
        && storage()->TextOf(range()).find(U'\n') == std::u32string_view::npos) {
        finaliseNode();
        return;
    }
    const MKBlock* parent = Parent();
    const int64_t parentStart = ParentStart();
    // Positions are worked out relative to the parent's characters, so a parent is required:
    // parent Start 50, ParentStart 5 and EndPosition 57 give last 7 and a slice of 3 from index 5.
    const int64_t last = EndPosition() - parent->Start();
    finaliseNode();
    // A last index before the start gives an empty slice.
    const MKCharacterArray chars = last < parentStart ? MKCharacterArray()
                                                      : parent->Characters().Slice(parentStart, last - parentStart + 1);
    // A run holds no line ending: one inside the range is left out (the
    // parser makes no such run; the others share the parent's storage). A
    // line ending belongs to the line it ends, so a range that holds one
    // ends with it or ends on a later line than it starts.
    if (chars.IsEmpty()
        || (chars[0].Line == chars[chars.LastIndex()].Line && !chars[chars.LastIndex()].IsLineEnding())) {
        keepDerived([&] {
            // The run lies in its container's characters.
            mOffset = static_cast<uint32_t>(chars.IsEmpty() ? parent->characterRange().Offset
                                                              + static_cast<std::size_t>(std::max<int64_t>(parentStart, 0))
                                                        : chars.Range().Offset);
            setLength(chars.Range().Length);
            // Anchoring needs a parent that is an inline container and a non-negative start, as
            // derived values are read through the inline container.
            mAnchored = parent->IsInlineContainer() && parentStart >= 0;
        });
        return;
    }
    MKDocument& document = *storage();
    // The pool's end is taken before appending, as the run's new offset.
    const std::size_t offset = document.PoolEnd();
    const MKText range = chars.Range();
    for (std::size_t i = range.Offset; i < range.Offset + std::size_t(range.Length); ++i) {
        // (Read anew each time: the pool may move as it grows.)
        if (document.TextOf(MKText(i, 1))[0] != '\n')
            document.AppendPoolCharacter(i);
    }
    keepDerived([&] {
        mOffset = static_cast<uint32_t>(offset);
        setLength(document.PoolEnd() - offset);
        mAnchored = false;
    });
}

MKSoftBreak::MKSoftBreak(MKBlock* parent, int64_t start)
    : MKBlock(MKBlockTypes::SoftBreak, parent), mStart(static_cast<int32_t>(start))
{
}

int64_t MKSoftBreak::derivedLineNumber() const
{
    if (!mAnchored)
        return 1;
    const TextLine* line = storage()->LineAt(mStart);
    return line ? line->Number : 1;
}

template <class F> void MKSoftBreak::keepDerived(F change)
{
    // Only the line number is derived from mStart, so it alone is saved and set again.
    const int64_t lineNumber = LineNumber();
    change();
    SetLineNumber(lineNumber);
}

MKAbstractEmphasis::MKAbstractEmphasis(MKBlockTypes type, MKBlock* parent, int64_t start)
    : MKBlock(type, parent), mStart(static_cast<int32_t>(start))
{
}

int64_t MKAbstractEmphasis::lineNumberAt(int64_t at) const
{
    if (!mAnchored)
        return 1;
    // The line holding at; its number, or 1 when unanchored or before the first line.
    const TextLine* line = storage()->LineAt(at);
    return line ? line->Number : 1;
}

int64_t MKAbstractEmphasis::localAt(int64_t at) const
{
    if (!mAnchored)
        return 0;
    const TextLine* line = storage()->LineAt(at);
    // at relative to its line's start: at 45 on a line starting at 40 gives 5; 0 when unanchored
    // or before the first line.
    return line ? at - line->Start : 0;
}

int64_t MKAbstractEmphasis::derivedLineNumber() const
{
    return lineNumberAt(mStart);
}

template <class F> void MKAbstractEmphasis::keepDerived(F change)
{
    const int64_t lineNumber = LineNumber();
    change();
    SetLineNumber(lineNumber);
}

int64_t MKAbstractEmphasis::ClosingDelimiterLineNumber() const
{
    // Derived from the closing delimiter's absolute start, unless a different value is stored.
    return extra(MKExtra::ClosingDelimiterLineNumber, lineNumberAt(ClosingDelimiterAbsoluteStart));
}

void MKAbstractEmphasis::SetClosingDelimiterLineNumber(int64_t value)
{
    setExtra(MKExtra::ClosingDelimiterLineNumber, value, lineNumberAt(ClosingDelimiterAbsoluteStart));
}

int64_t MKAbstractEmphasis::ClosingDelimiterLocalStart() const
{
    return extra(MKExtra::ClosingDelimiterLocalStart, localAt(ClosingDelimiterAbsoluteStart));
}

void MKAbstractEmphasis::SetClosingDelimiterLocalStart(int64_t value)
{
    setExtra(MKExtra::ClosingDelimiterLocalStart, value, localAt(ClosingDelimiterAbsoluteStart));
}

int64_t MKAbstractEmphasis::OpeningDelimiterLineNumber() const
{
    return extra(MKExtra::OpeningDelimiterLineNumber, lineNumberAt(OpeningDelimiterAbsoluteStart));
}

void MKAbstractEmphasis::SetOpeningDelimiterLineNumber(int64_t value)
{
    setExtra(MKExtra::OpeningDelimiterLineNumber, value, lineNumberAt(OpeningDelimiterAbsoluteStart));
}

int64_t MKAbstractEmphasis::OpeningDelimiterLocalStart() const
{
    return extra(MKExtra::OpeningDelimiterLocalStart, localAt(OpeningDelimiterAbsoluteStart));
}

void MKAbstractEmphasis::SetOpeningDelimiterLocalStart(int64_t value)
{
    setExtra(MKExtra::OpeningDelimiterLocalStart, value, localAt(OpeningDelimiterAbsoluteStart));
}

// The small value: the length (7 bits) and whether the delimiter is "_".
char32_t MKAbstractEmphasis::Delimiter() const
{
    // mSmall keeps the delimiter's kind in bit 15 (set for underscore, otherwise asterisk) and its
    // length in the low 15 bits; unanchored nodes derive 0.
    return static_cast<char32_t>(extra(MKExtra::Delimiter, mAnchored ? ((mSmall & 0x8000) ? U'_' : U'*') : 0));
}

void MKAbstractEmphasis::SetDelimiter(char32_t value)
{
    setExtra(MKExtra::Delimiter, value, mAnchored ? ((mSmall & 0x8000) ? U'_' : U'*') : 0);
}

int64_t MKAbstractEmphasis::DelimiterLength() const
{
    // Lengths above 0x7FFF do not fit in mSmall and are kept in the table.
    return extra(MKExtra::DelimiterLength, mAnchored ? (mSmall & 0x7FFF) : 0);
}

void MKAbstractEmphasis::SetDelimiterLength(int64_t value)
{
    setExtra(MKExtra::DelimiterLength, value, mAnchored ? (mSmall & 0x7FFF) : 0);
}

void MKAbstractEmphasis::setDelimiters(char32_t delimiter, int64_t length, const MKCharacter& opening,
                                       const MKCharacter& closing, int64_t closingShift)
{
    // What each would read without the table, then each as it is.
    OpeningDelimiterAbsoluteStart = static_cast<int32_t>(opening.AbsolutePosition());
    ClosingDelimiterAbsoluteStart = static_cast<int32_t>(closing.AbsolutePosition() + closingShift);
    // A length of 3 with underscore packs to 0x8003; the setters below then store nothing unless
    // the length was clamped.
    mSmall = static_cast<uint16_t>((delimiter == '_' ? 0x8000 : 0) | std::clamp<int64_t>(length, 0, 0x7FFF));
    mAnchored = true;
    SetDelimiter(delimiter);
    SetDelimiterLength(length);
    // The places' lines are the characters' when the lines are in order.
    if (storage()->mLinesInOrder && opening.Line->Start <= OpeningDelimiterAbsoluteStart
        && closing.Line->Start <= ClosingDelimiterAbsoluteStart && storage()->LineAt(opening.Line->Start) == opening.Line
        && storage()->LineAt(closing.Line->Start) == closing.Line)
        return;
    SetOpeningDelimiterLineNumber(opening.Line->Number);
    SetOpeningDelimiterLocalStart(opening.LocalPosition);
    SetClosingDelimiterLineNumber(closing.Line->Number);
    // The closing shift moves the local position by the same amount as the absolute start.
    SetClosingDelimiterLocalStart(closing.LocalPosition + closingShift);
}

MKCodeSpan::MKCodeSpan(MKBlock* parent, int64_t start, int64_t localStart, int64_t lineNumber,
                       int64_t backtickStringLength, int64_t parentClosingBacktickStringStart,
                       MKCharacter openingBacktickChar, MKCharacter firstClosingBacktickChar)
    : MKBlock(MKBlockTypes::CodeSpan, parent), BacktickStringLength(static_cast<int32_t>(backtickStringLength)),
      LocalStart(static_cast<int32_t>(localStart)),
      ParentClosingBacktickStringStart(static_cast<int32_t>(parentClosingBacktickStringStart)),
      mStart(static_cast<int32_t>(start)),
      mEndPosition(static_cast<int32_t>(firstClosingBacktickChar.AbsolutePosition() + backtickStringLength - 1))
{
    // The characters are those of the inline container at LocalStart and
    // at ParentClosingBacktickStringStart, the line number the first's.
    mAnchored = true;
    SetLineNumber(lineNumber);
    setCharacter(MKExtra::OpeningBacktickLine, MKExtra::OpeningBacktickPlace, openingBacktickChar, LocalStart);
    setCharacter(MKExtra::ClosingBacktickLine, MKExtra::ClosingBacktickPlace, firstClosingBacktickChar,
                 ParentClosingBacktickStringStart);
}

MKCharacter MKCodeSpan::characterAt(int64_t index) const
{
    // A character of the inline container the span lies in.
    const MKBlock* container = mAnchored ? inlineContainer() : nullptr;
    // Outside the container's characters, or without one, a default character is given.
    if (!container || index < 0 || index >= static_cast<int64_t>(container->characterRange().Length))
        return MKCharacter();
    return container->Characters()[index];
}

MKCharacter MKCodeSpan::readCharacter(MKExtra lineKey, MKExtra placeKey, int64_t index) const
{
    // The two keys are always written together, so a stored line implies a stored place: the low
    // 32 bits hold the value, the high 32 bits the local position, and the line is kept as a
    // pointer value.
    if (mHasExtras)
        if (const int64_t* line = storage()->findExtra(this, lineKey)) {
            const auto place = static_cast<uint64_t>(*storage()->findExtra(this, placeKey));
            return MKCharacter(static_cast<char32_t>(place & 0xFFFFFFFFu),
                               reinterpret_cast<const TextLine*>(static_cast<std::uintptr_t>(*line)),
                               static_cast<int32_t>(place >> 32));
        }
    return characterAt(index);
}

void MKCodeSpan::setCharacter(MKExtra lineKey, MKExtra placeKey, const MKCharacter& c, int64_t index)
{
    const MKCharacter derived = characterAt(index);
    // A character equal to the derived one in line, position and value stores nothing and erases
    // any stored entries.
    if (derived.Line == c.Line && derived.LocalPosition == c.LocalPosition && derived.Value == c.Value) {
        if (mHasExtras) {
            storage()->eraseExtra(this, lineKey);
            storage()->eraseExtra(this, placeKey);
        }
        return;
    }
    storage()->putExtra(this, lineKey, static_cast<int64_t>(reinterpret_cast<std::uintptr_t>(c.Line)));
    storage()->putExtra(this, placeKey,
                        static_cast<int64_t>((uint64_t(static_cast<uint32_t>(c.LocalPosition)) << 32) | c.Value));
}

MKCharacter MKCodeSpan::OpeningBacktickChar() const
{
    return readCharacter(MKExtra::OpeningBacktickLine, MKExtra::OpeningBacktickPlace, LocalStart);
}

MKCharacter MKCodeSpan::FirstClosingBacktickChar() const
{
    return readCharacter(MKExtra::ClosingBacktickLine, MKExtra::ClosingBacktickPlace, ParentClosingBacktickStringStart);
}

int64_t MKCodeSpan::derivedLineNumber() const
{
    const MKCharacter opening = characterAt(LocalStart);
    return opening.Line ? opening.Line->Number : 1;
}

namespace {

// Gives node one text block child for each line of the container's
// characters first through last (the line endings between them soft
// breaks when breaks is set).
void linesAsChildren(MKBlock& node, int64_t first, int64_t last, bool breaks)
{
    const MKBlock& container = *node.Parent();
    const MKCharacterArray chars = container.Characters();
    // Only the node's own characters are searched for line endings: a
    // search to the end of the container would make a text of many code
    // spans on one line cost the square of its length.
    const std::u32string_view s = chars.Values().substr(0, static_cast<std::size_t>(std::max<int64_t>(last + 1, 0)));
    MKDocument& document = *chars.Document();
    const MKChildren children = node.Children();
    int64_t i = first;
    while (i <= last) {
        // Each segment runs from i to the next line feed or past last; an empty segment adds no
        // text block.
        const std::size_t lf = s.find('\n', static_cast<std::size_t>(i));
        const int64_t end = std::min<int64_t>(last + 1, lf == std::u32string_view::npos ? static_cast<int64_t>(s.size())
                                                                                        : static_cast<int64_t>(lf));
        if (end > i) {
            const MKCharacter& c = chars[i];
            children.Append(document.New<MKTextBlock>(
                &node, c.AbsolutePosition(), c.LocalPosition,
                s.substr(static_cast<std::size_t>(i), static_cast<std::size_t>(end - i)), 0, *c.Line));
        }
        // A line ending inside the range becomes a soft break only when breaks is set; otherwise
        // it is dropped.
        if (end <= last && breaks)
            children.Append(document.New<MKSoftBreak>(&node, 0));
        i = end + 1;
    }
}

} // namespace

void MKCodeSpan::Finalise(const TextLine*)
{
    finaliseNode();
    // A line ending at either end of the content stays a soft break: it
    // is a space of the content, which the renderer may strip.
    linesAsChildren(*this, LocalStart + BacktickStringLength, ParentClosingBacktickStringStart - 1, true);
}

void MKLinkParts::takeParts(const MKInlineLinkData& data, MKText& characters)
{
    // Copies the link's parts from the parse data; the characters' range goes into the field
    // passed in, which is the node's mCharacters.
    Label = data.Label;
    Title = data.Title;
    Destination = data.Destination;
    characters = data.Characters.Range();
    OpenerCharacter = data.OpenerCharacter;
    CloserCharacter = data.CloserCharacter;
    LinkType = data.LinkType;
    FullReferenceDestinationOpener = data.FullReferenceDestinationOpener;
    FullReferenceDestinationCloser = data.FullReferenceDestinationCloser;
    FullReferenceLabelLength = static_cast<int32_t>(data.FullReferenceLabelLength);
}

template <MKBlockTypes Kind>
MKLinkNode<Kind>::MKLinkNode(MKBlock* parent, int64_t start, const MKInlineLinkData& data) : MKBlock(Kind, parent)
{
    mPlace.Start = static_cast<int32_t>(start);
    takeParts(data, mCharacters);
}

// The template is defined in this file, so both link kinds are instantiated here.
template class MKLinkNode<MKBlockTypes::InlineLink>;
template class MKLinkNode<MKBlockTypes::InlineImage>;

MKInlineHTML::MKInlineHTML(MKBlock* parent, int64_t start, int64_t parentLocalStart, int64_t localStart,
                           MKCharacter endCharacter, int64_t localRightAnglePos)
    : MKBlock(MKBlockTypes::InlineHTML, parent), EndCharacter(endCharacter),
      LocalRightAnglePos(static_cast<int32_t>(localRightAnglePos)), LocalStart(static_cast<int32_t>(localStart)),
      ParentLocalStart(static_cast<int32_t>(parentLocalStart)),
      mEndPosition(static_cast<int32_t>(endCharacter.AbsolutePosition()))
{
    // The end position is the end character's absolute position.
    mPlace.Start = static_cast<int32_t>(start);
}

void MKInlineHTML::Finalise(const TextLine*)
{
    finaliseNode();
    // Lines from the tag's start through its closing angle bracket become text blocks, with no
    // soft breaks.
    linesAsChildren(*this, ParentLocalStart, LocalRightAnglePos, false);
}


namespace VuzerireVar {

bool IsEscaped(const MKCharacterArray& chars, int64_t pos)
{
    // Positions before 1 have nothing before them; pos may equal Count, looking at the backslashes
    // before the end, but past it throws.
    if (pos < 1)
        return false;
    if (pos > chars.Count())
        throw OutOfBoundsException("IsEscaped: position " + std::to_string(pos) + " is past the end of "
                                   + std::to_string(chars.Count()) + " characters.");
    // The run of backslashes before pos, read from the values (a line
    // ending, a line feed there, ends it like any other character).
    const std::u32string_view values = chars.Values();
    std::size_t i = static_cast<std::size_t>(pos);
    std::size_t run = 0;
    while (i > 0 && values[i - 1] == U'\\') {
        --i;
        ++run;
    }
    // An odd run escapes: a, one backslash, star at 2 is escaped; with two backslashes, star at 3
    // is not.
    return run % 2 == 1;
}

std::string ToString(MKBlockTypes type)
{
    // Names the block types only; inline types and the plain Block type fall to the default name.
    switch (type) {
    case MKBlockTypes::ATXHeading: return "ATX Heading";
    case MKBlockTypes::BlockQuote: return "Blockquote";
    case MKBlockTypes::Document: return "Document";
    case MKBlockTypes::FencedCode: return "Fenced Code";
    case MKBlockTypes::HTMLBlock: return "HTML";
    case MKBlockTypes::IndentedCode: return "Indented Code";
    case MKBlockTypes::List: return "List";
    case MKBlockTypes::ListItem: return "List Item";
    case MKBlockTypes::Paragraph: return "Paragraph";
    case MKBlockTypes::ReferenceDefinition: return "Reference Definition";
    case MKBlockTypes::SetextHeading: return "Setext Heading";
    case MKBlockTypes::ThematicBreak: return "Thematic Break";
    default: return "Unknown block type";
    }
}

std::u32string_view ToString(const MKCharacterArray& chars) { return chars.Values(); }

std::u32string_view ToString(const MKCharacterArray& chars, int64_t start, int64_t length)
{
    // The slice is worked out from the array's count, the start and the length, and taken from the
    // values.
    const Slice slice = ToStringSlice(static_cast<std::size_t>(chars.Count()), start, length);
    return chars.Values().substr(slice.First, slice.Size);
}

} // namespace VuzerireVar
