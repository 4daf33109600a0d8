// The case-sensitive dictionary, its iterator, the table of named
// character references and entity replacement.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <thread>
#include <string>
#include <vector>

#include "markdown/BetterDictionary.h"
#include "markdown/MKException.h"
#include "markdown/MKTables.h"
#include "markdown/MKText.h"

namespace {

using VuzerireVar::CharacterReferences;

// Turns keys into their String forms with ToString, so that key lists compare as plain byte
// strings whether the dictionary hands its keys out as Texts or as Strings.
std::vector<std::string> keyStrings(const std::vector<Variant>& keys)
{
    std::vector<std::string> out;
    for (const Variant& k : keys)
        out.push_back(k.ToString());
    return out;
}

// With case sensitivity on, "alpha" and "Alpha" are two separate keys, both kept in the order they
// were first added.
TEST(MarkdownDictionary, CaseSensitiveKeysKeepTheirCase)
{
    BetterDictionary d(true);
    EXPECT_TRUE(d.CaseSensitive());
    d.Value("alpha", 945);
    EXPECT_TRUE(d.HasKey("alpha"));
    EXPECT_FALSE(d.HasKey("Alpha"));
    // Lookup hands back the given default for an absent key instead of throwing as Value does.
    EXPECT_EQ(d.Lookup("Alpha", 0), Variant(0));
    d.Value("Alpha", 913);
    EXPECT_EQ(d.Count(), 2);
    EXPECT_EQ(d.Value("alpha"), Variant(945));
    EXPECT_EQ(d.Value("Alpha"), Variant(913));
    // Keys keeps insertion order: "alpha" was added before "Alpha".
    EXPECT_EQ(keyStrings(d.Keys()), (std::vector<std::string>{"alpha", "Alpha"}));
    d.Remove("alpha");
    EXPECT_FALSE(d.HasKey("alpha"));
    EXPECT_EQ(d.Value("Alpha"), Variant(913));
    // Once the key is gone, removing it again throws KeyNotFoundException and does not pass
    // silently.
    EXPECT_THROW(d.Remove("alpha"), KeyNotFoundException);
}

TEST(MarkdownDictionary, CaseInsensitiveKeysAreOneKey)
{
    // The case-insensitive dictionary starts with the pair "amp" → 38, so every later spelling of
    // that word meets this one key.
    BetterDictionary d(false, {{"amp", 38}});
    EXPECT_FALSE(d.CaseSensitive());
    EXPECT_TRUE(d.HasKey("AMP"));
    EXPECT_TRUE(d.HasKey(U"Amp"));
    // Writing through "AMP" replaces the value of the existing entry. It adds no entry and keeps
    // the key's first spelling, "amp", which Key(0) then reports.
    d.Value("AMP", 39);
    EXPECT_EQ(d.Count(), 1);
    EXPECT_EQ(d.Value("amp"), Variant(39));
    // A String key is kept, and handed out, as a Text.
    EXPECT_EQ(d.Key(0).Kind(), Variant::Kinds::Text);
    EXPECT_EQ(d.Key(0).TextValue(), U"amp");
    EXPECT_EQ(d.Keys()[0].Kind(), Variant::Kinds::Text);
    // Removal matches case-insensitively too, so "aMp" empties the dictionary.
    d.Remove("aMp");
    EXPECT_EQ(d.Count(), 0);
}

TEST(MarkdownDictionary, KeyForms)
{
    auto object = std::make_shared<int>(7);
    // Each check runs in both case modes, because String and Text keys are stored differently in
    // each mode.
    for (const bool caseSensitive : {true, false}) {
        SCOPED_TRACE(caseSensitive);
        BetterDictionary d(caseSensitive);
        d.Value(U"\xE9t\xE9", "text key");      // a Text
        d.Value("\xC3\xA9t\xC3\xA9", "string");  // the same characters as a String: the same key
        d.Value("", "empty");
        d.Value(42, "integer");
        d.Value(true, "boolean");
        d.Value(Variant(object), "object");
        d.Value(2.5, "double");
        // Seven writes give six keys: the UTF-8 String "été" lands on the Text key written just
        // before it and replaces "text key" with "string".
        EXPECT_EQ(d.Count(), 6);
        EXPECT_EQ(d.Value(U"\xE9t\xE9"), Variant("string"));
        EXPECT_EQ(d.Value(""), Variant("empty"));
        EXPECT_EQ(d.Value(42), Variant("integer"));
        EXPECT_FALSE(d.HasKey("42"));   // a String of digits is no integer key
        EXPECT_EQ(d.Value(true), Variant("boolean"));
        EXPECT_EQ(d.Value(Variant(object)), Variant("object"));
        EXPECT_FALSE(d.HasKey(Variant(std::make_shared<int>(7))));   // objects by identity
        const std::vector<Variant> keys = d.Keys();
        // The six keys come back in insertion order: the é-word, the empty string, 42, true, the
        // object and 2.5.
        ASSERT_EQ(keys.size(), 6u);
        // Text and String keys come back as Strings byte for byte when case
        // sensitive, as Texts otherwise; the other kinds unchanged.
        if (caseSensitive) {
            EXPECT_EQ(keys[0], Variant("\xC3\xA9t\xC3\xA9"));
            EXPECT_EQ(keys[0].Kind(), Variant::Kinds::String);
            EXPECT_EQ(keys[1].Kind(), Variant::Kinds::String);
        } else {
            EXPECT_EQ(keys[0].Kind(), Variant::Kinds::Text);
            EXPECT_EQ(keys[1].Kind(), Variant::Kinds::Text);
        }
        EXPECT_EQ(keys[0].ToString(), "\xC3\xA9t\xC3\xA9");
        EXPECT_EQ(keys[1].ToString(), "");
        EXPECT_EQ(keys[2], Variant(42));
        EXPECT_EQ(keys[2].Kind(), Variant::Kinds::Int64);
        EXPECT_EQ(keys[3], Variant(true));
        EXPECT_EQ(keys[4].ObjectValue(), object);
        EXPECT_EQ(keys[5], Variant(2.5));
        // Key(i) agrees with Keys() at every index.
        for (std::size_t i = 0; i < keys.size(); ++i)
            EXPECT_EQ(d.Key(static_cast<int64_t>(i)), keys[i]);
    }
}

TEST(MarkdownDictionary, AbsentKeysAndIndexes)
{
    for (const bool caseSensitive : {true, false}) {
        SCOPED_TRACE(caseSensitive);
        // Each absent-key check runs against a dictionary holding only "a", so any throw comes
        // from the missing key "b" or a bad index.
        BetterDictionary d(caseSensitive, {{"a", 1}});
        EXPECT_FALSE(d.HasKey("b"));
        EXPECT_THROW(d.Value("b"), KeyNotFoundException);
        EXPECT_THROW(d.TextValue("b"), KeyNotFoundException);
        EXPECT_THROW(d.Remove("b"), KeyNotFoundException);
        EXPECT_EQ(d.Lookup("b", "default"), Variant("default"));
        // Valid indexes run from 0 to Count() - 1. With one entry, both -1 and 1 are out of
        // bounds.
        EXPECT_THROW(d.Key(-1), OutOfBoundsException);
        EXPECT_THROW(d.Key(1), OutOfBoundsException);
        EXPECT_EQ(d.Count(), 1);   // nothing that failed changed it
        EXPECT_TRUE(BetterDictionary(caseSensitive).Keys().empty());
    }
}

TEST(MarkdownDictionary, ConstructorAndTextValue)
{
    // The second "k" pair replaces the value of the first without adding an entry, which gives a
    // count of 2 and the value 2.
    const BetterDictionary d(true, {{"k", 1}, {"x", U"\xE9"}, {"k", 2}});
    EXPECT_EQ(d.Count(), 2);
    EXPECT_EQ(d.Value("k"), Variant(2));
    // TextValue gives the text form of a non-text value, so the integer 2 reads as U"2".
    EXPECT_EQ(d.TextValue("k"), U"2");
    EXPECT_EQ(d.TextValue("x"), U"\xE9");
    const std::vector<Pair> none;
    // An empty pair list gives an empty dictionary that still keeps the chosen case mode.
    const BetterDictionary empty(false, none);
    EXPECT_EQ(empty.Count(), 0);
    EXPECT_FALSE(empty.CaseSensitive());
    // A value without a String form.
    const BetterDictionary holder(true, {{"o", Variant(std::make_shared<int>(1))}});
    EXPECT_THROW(holder.TextValue("o"), TypeMismatchException);
}

TEST(MarkdownDictionary, CloneAndEquivalence)
{
    BetterDictionary d(true, {{"alpha", 945}, {"Alpha", 913}, {7, "seven"}});
    // Clone copies the entries, so writing to the copy afterwards leaves the original's "alpha" at
    // 945.
    BetterDictionary copy = d.Clone();
    EXPECT_TRUE(copy.CaseSensitive());
    EXPECT_EQ(copy.Count(), 3);
    EXPECT_EQ(keyStrings(copy.Keys()), keyStrings(d.Keys()));
    EXPECT_TRUE(d.EquivalentTo(&copy));
    copy.Value("alpha", 1);
    EXPECT_EQ(d.Value("alpha"), Variant(945));
    EXPECT_FALSE(d.EquivalentTo(&copy));   // one value differs
    EXPECT_FALSE(d.EquivalentTo(nullptr));
    const BetterDictionary reordered(true, {{7, "seven"}, {"Alpha", 913}, {"alpha", 945}});
    // Equivalence ignores order: the same keys and values in reverse insertion order still match.
    EXPECT_TRUE(d.EquivalentTo(&reordered));
    const BetterDictionary otherMode(false, {{"alpha", 945}, {"Alpha", 913}, {7, "seven"}});
    // The same pairs in the other case mode do not match. There "alpha" and "Alpha" also fall
    // together into one key.
    EXPECT_FALSE(d.EquivalentTo(&otherMode));
    const BetterDictionary fewer(true, {{"alpha", 945}, {"Alpha", 913}});
    EXPECT_FALSE(d.EquivalentTo(&fewer));
    const BetterDictionary otherKey(true, {{"alpha", 945}, {"ALPHA", 913}, {7, "seven"}});
    // Under case sensitivity "ALPHA" is a different key from "Alpha", so the key sets differ even
    // though the values agree.
    EXPECT_FALSE(d.EquivalentTo(&otherKey));
}

TEST(MarkdownDictionary, Iterator)
{
    BetterDictionary empty(true);
    EXPECT_FALSE(empty.Iterator().MoveNext());

    BetterDictionary d(true, {{"alpha", 945}, {"beta", 946}, {"gamma", 947}});
    // The iterator fixes the keys it will visit when it is made, but reads each value only when it
    // hands that entry out.
    BetterDictionaryIterator walk = d.Iterator();
    d.Value("beta", 2);      // replaced before its entry is handed out: comes out new
    d.Value("delta", 948);   // added after the iterator was made: not visited
    EXPECT_TRUE(walk.MoveNext());
    EXPECT_TRUE(walk.MoveNext());   // asking twice skips nothing
    const DictionaryEntry first = walk.Value();
    EXPECT_EQ(first.Key, Variant("alpha"));   // the key, not its stored form
    EXPECT_EQ(first.Key.Kind(), Variant::Kinds::String);
    EXPECT_EQ(first.Value, Variant(945));
    const DictionaryEntry second = walk.Value();   // Value() alone moves on
    EXPECT_EQ(second.Key, Variant("beta"));
    EXPECT_EQ(second.Value, Variant(2));
    ASSERT_TRUE(walk.MoveNext());
    EXPECT_EQ(walk.Value().Key, Variant("gamma"));
    EXPECT_FALSE(walk.MoveNext());
    // Past the end, Value throws OutOfBoundsException, and MoveNext stays false on later calls.
    EXPECT_THROW(walk.Value(), OutOfBoundsException);
    EXPECT_FALSE(walk.MoveNext());

    // A key removed after the iterator was made fails when it is reached.
    BetterDictionaryIterator removed = d.Iterator();
    d.Remove("alpha");
    // The failed Value call still moves past "alpha", so the next call yields "beta".
    EXPECT_THROW(removed.Value(), KeyNotFoundException);
    EXPECT_EQ(removed.Value().Key, Variant("beta"));

    // Over a plain dictionary, the keys as it holds them.
    Dictionary plain;
    plain.Value("K", 1);
    // An iterator can also be built directly over a plain Dictionary, and it hands out the keys in
    // the form that dictionary stores them.
    BetterDictionaryIterator over(plain);
    ASSERT_TRUE(over.MoveNext());
    EXPECT_EQ(over.Value().Key, Variant("K"));
}

// ASCII letters in lower case.
std::string lowered(std::string s)
{
    // Only the bytes 'A' to 'Z' change, each by adding 32. Bytes of multi-byte UTF-8 sequences are
    // left as they are.
    for (char& c : s)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c + 32);
    return s;
}

// A dictionary whose keys are folded to lower case before they are stored:
// the class's own operations go through the overridden encoding.
class FoldingDictionary : public BetterDictionary {
public:
    // The base is case-sensitive, so after folding, a String key is stored as the hexadecimal
    // digits of its lower-case bytes. For example, "AMP" is stored as the encoding of "amp".
    FoldingDictionary() : BetterDictionary(true) {}

protected:
    // Only String keys are folded. Text, integer and other keys go to the base encoding unchanged,
    // so a Text key keeps its case.
    Variant EncodeKey(const Variant& key) const override
    {
        if (key.Kind() != Variant::Kinds::String)
            return BetterDictionary::EncodeKey(key);
        return BetterDictionary::EncodeKey(Variant(lowered(key.StringValue())));
    }
};

// The key encoding steps, as a subclass sees them.
struct KeyProbe : BetterDictionary {
    // Exposes the protected encoding steps, so the test can call them directly.
    explicit KeyProbe(bool caseSensitive) : BetterDictionary(caseSensitive) {}
    using BetterDictionary::AsText;
    using BetterDictionary::DecodeKey;
    using BetterDictionary::EncodeKey;
};

TEST(MarkdownDictionary, KeyEncoding)
{
    // Case-sensitive: String and Text keys are stored as the hexadecimal
    // digits of their UTF-8 bytes (the digits' own case plays no part) and
    // handed out as Strings; other keys pass unchanged.
    const KeyProbe sensitive(true);
    // Each key is paired with its expected digits. "Amp" and "amp" differ in their first byte (41
    // against 61), which is what keeps them apart. The Text é and its UTF-8 String both give c3a9
    // and so are one key.
    const std::pair<Variant, const char*> encoded[] = {
        {Variant("Amp"), "416d70"},
        {Variant("amp"), "616d70"},
        {Variant(U"\xE9"), "c3a9"},
        {Variant("\xC3\xA9"), "c3a9"},
        {Variant(""), ""},
        {Variant(U""), ""},
    };
    for (const auto& [key, digits] : encoded) {
        const Variant stored = sensitive.EncodeKey(key);
        ASSERT_EQ(stored.Kind(), Variant::Kinds::String) << digits;
        // The stored digits are lowered before comparing, because their letter case is not fixed.
        EXPECT_EQ(lowered(stored.StringValue()), digits);
        // Decoding gives back a String of the key's UTF-8 bytes, even when the key went in as a
        // Text.
        EXPECT_EQ(sensitive.DecodeKey(stored), Variant(key.ToString()));
        EXPECT_EQ(sensitive.DecodeKey(stored).Kind(), Variant::Kinds::String);
    }
    // Keys that are neither String nor Text are stored and decoded as they are.
    for (const Variant& key : {Variant(42), Variant(true), Variant(2.5)}) {
        EXPECT_EQ(sensitive.EncodeKey(key), key);
        EXPECT_EQ(sensitive.DecodeKey(key), key);
    }

    // Not case-sensitive: a String key becomes a Text (AsText), the rest
    // passes unchanged both ways.
    const KeyProbe insensitive(false);
    // AsText decodes UTF-8 into code points: the two-byte é becomes the single character U+00E9.
    EXPECT_EQ(insensitive.AsText("\xC3\xA9t\xC3\xA9"), U"\xE9t\xE9");
    EXPECT_EQ(insensitive.AsText(""), U"");
    const Variant text = insensitive.EncodeKey(Variant("Amp"));
    EXPECT_EQ(text.Kind(), Variant::Kinds::Text);
    EXPECT_EQ(text, Variant(U"Amp"));
    // Decoding leaves a Text unchanged, which is why this mode hands its keys out as Texts.
    EXPECT_EQ(insensitive.DecodeKey(text), text);
    for (const Variant& key : {Variant(U"x"), Variant(42), Variant(false)}) {
        EXPECT_EQ(insensitive.EncodeKey(key), key);
        EXPECT_EQ(insensitive.DecodeKey(key), key);
    }
}

TEST(MarkdownDictionary, OverriddenEncodingServesEveryOperation)
{
    FoldingDictionary d;
    // The override folds "AMP" before storing it, so lookups with any ASCII casing find the key,
    // and Key(0) decodes to "amp".
    d.Value("AMP", 38);
    EXPECT_TRUE(d.HasKey("amp"));
    EXPECT_EQ(d.Value("Amp"), Variant(38));
    EXPECT_EQ(d.Key(0), Variant("amp"));
    // The clone is a plain BetterDictionary that holds the already folded key but no longer folds
    // lookups, so "AMP" misses in the copy.
    const BetterDictionary copy = d.Clone();
    EXPECT_TRUE(copy.HasKey("amp"));
    EXPECT_FALSE(copy.HasKey("AMP"));
}

TEST(MarkdownCharacterReferences, Table)
{
    const BetterDictionary& table = CharacterReferences();
    // Every call returns the same object, not a fresh table.
    EXPECT_EQ(&table, &CharacterReferences());
    EXPECT_TRUE(table.CaseSensitive());
    // The table has 2125 names, without "&" or ";", ordered with "AElig" first and "zwnj" last.
    ASSERT_EQ(table.Count(), 2125);
    EXPECT_EQ(table.Key(0), Variant("AElig"));
    EXPECT_EQ(table.Value("AElig"), Variant(0xC6));
    EXPECT_EQ(table.Key(2124), Variant("zwnj"));
    EXPECT_EQ(table.Value("zwnj"), Variant(0x200C));
    // Names that are a prefix of others come after them, as the standard
    // lists them.
    EXPECT_EQ(keyStrings({table.Key(957), table.Key(958), table.Key(959)}),
              (std::vector<std::string>{"emsp13", "emsp14", "emsp"}));
    struct Case {
        const char* name;
        Variant value;   // nil: not a key
    };
    const Case cases[] = {
        {"amp", 0x26},
        {"AMP", 0x26},
        {"Amp", nullptr},
        {"&amp", nullptr},
        {"amp;", nullptr},
        {"&amp;", nullptr},
        {"aelig", 0xE6},
        {"AElig", 0xC6},
        {"rArr", 0x21D2},
        {"rarr", 0x2192},
        {"boxDl", 0x2556},
        {"boxdL", 0x2555},
        {"Aopf", 0x1D538},
        {"Tab", 9},
        {"NewLine", 10},
        {"emsp", 0x2003},
        {"emsp13", 0x2004},
        {"emsp14", 0x2005},
        {"nbsp", 0xA0},
        {"NonBreakingSpace", 0xA0},
        {"CounterClockwiseContourIntegral", 0x2233},
        // Two code points, both kept.
        {"NotEqualTilde", U"\x2242\x338"},
        {"ngE", U"\x2267\x338"},
        {"fjlig", U"fj"},
        {"nvlt", U"<\x20D2"},
        {"bne", U"=\x20E5"},
        {"ThickSpace", U"\x205F\x200A"},
        {"", nullptr},
        {"x", nullptr},
    };
    // HasKey must agree with whether the case has a value, and values are compared only for real
    // keys.
    for (const Case& c : cases) {
        EXPECT_EQ(table.HasKey(c.name), !c.value.IsNil()) << c.name;
        if (!c.value.IsNil())
            EXPECT_EQ(table.Value(c.name), c.value) << c.name;
    }
}

TEST(MarkdownCharacterReferences, FirstUseFromSeveralThreadsAtOnce)
{
    // In a fresh process, so that these threads are the table's first
    // readers: each finds the whole table, and all find the same one.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            constexpr int kThreads = 8;
            std::atomic<int> waiting{kThreads};
            std::atomic<bool> wrong{false};
            std::atomic<const BetterDictionary*> seen{nullptr};
            std::vector<std::thread> threads;
            for (int t = 0; t < kThreads; ++t)
                threads.emplace_back([&] {
                    // This is a spin barrier: each thread counts itself in, then waits until all
                    // eight have arrived, so the first calls to CharacterReferences start as close
                    // together as possible.
                    waiting.fetch_sub(1);
                    while (waiting.load() > 0) {
                    }
                    const BetterDictionary& table = CharacterReferences();
                    const BetterDictionary* expected = nullptr;
                    // The first thread records the table's address. A later thread's exchange
                    // fails and loads the stored pointer into expected, and any other address
                    // marks the run wrong.
                    if (!seen.compare_exchange_strong(expected, &table) && expected != &table)
                        wrong = true;
                    // A count short of 2125, or a missing "AMP", would show a table seen before it
                    // was complete.
                    if (table.Count() != 2125 || !(table.Value("AMP") == Variant(0x26)))
                        wrong = true;
                });
            for (std::thread& thread : threads)
                thread.join();
            std::exit(wrong ? 1 : 0);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(MarkdownCharacterReferences, Replacement)
{
    // At 31 characters this is the longest name in the table. With an "x" appended, it matches no
    // name and stays text.
    const std::string name31 = "CounterClockwiseContourIntegral";
    struct Case {
        std::string in;
        std::string replaced;    // ReplaceEntities
        std::string unescaped;   // then Unescape
    };
    // Decimal references take up to seven digits and hexadecimal ones up to six. Zero, surrogates
    // and values above 0x10FFFF become U+FFFD. A backslash-escaped "&" survives replacement and
    // loses its backslash only in Unescape. A reference that yields a backslash is written as two
    // backslashes, so Unescape leaves one that escapes nothing.
    const Case cases[] = {
        {"a&amp;b", "a&b", "a&b"},
        {"&AMP;", "&", "&"},
        {"&Amp;", "&Amp;", "&Amp;"},
        {"&ouml;", "\xC3\xB6", "\xC3\xB6"},
        {"&" + name31 + ";", "\xE2\x88\xB3", "\xE2\x88\xB3"},
        {"&" + name31 + "x; &lt;", "&" + name31 + "x; <", "&" + name31 + "x; <"},
        {"&#35;", "#", "#"},
        {"&#x41;&#X41;", "AA", "AA"},
        {"&#0;&#x0;", "\xEF\xBF\xBD\xEF\xBF\xBD", "\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"&#1234567;", "\xEF\xBF\xBD", "\xEF\xBF\xBD"},   // seven decimal digits: a reference
        {"&#0000035;", "#", "#"},
        {"&#12345678;", "&#12345678;", "&#12345678;"},
        {"&#x0000041;", "&#x0000041;", "&#x0000041;"},   // seven hexadecimal digits: none
        {"&#xD800;&#x110000;", "\xEF\xBF\xBD\xEF\xBF\xBD", "\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"&#x; &#;", "&#x; &#;", "&#x; &#;"},
        {"& amp;", "& amp;", "& amp;"},
        {"&amp &lt;", "&amp <", "&amp <"},
        {"&amp;amp;", "&amp;", "&amp;"},
        {"\\&amp;", "\\&amp;", "&amp;"},
        {"\\&amp;\\&lt;", "\\&amp;\\&lt;", "&amp;&lt;"},
        {"\\\\&amp;", "\\\\&", "\\&"},
        {"a&b", "a&b", "a&b"},
        {"a;b", "a;b", "a;b"},
        {"x;&", "x;&", "x;&"},
        {"x; &amp", "x; &amp", "x; &amp"},
        {"&ngE;", "\xE2\x89\xA7\xCC\xB8", "\xE2\x89\xA7\xCC\xB8"},
        {"&fjlig;", "fj", "fj"},
        {"&a&amp;", "&a&", "&a&"},
        // A reference to a backslash is a backslash that escapes nothing.
        {"&#92;*", "\\\\*", "\\*"},
        {"&bsol;&amp;", "\\\\&", "\\&"},
        {"&#x5C;\\*", "\\\\\\*", "\\*"},
        {"\xC3\xA9&eacute;", "\xC3\xA9\xC3\xA9", "\xC3\xA9\xC3\xA9"},
    };
    for (const Case& c : cases) {
        // The string form of ReplaceEntities returns a new string. Its result is later unescaped
        // in place.
        std::string text = VuzerireVar::ReplaceEntities(c.in);
        EXPECT_EQ(text, c.replaced) << c.in;
        // The code-point form works in place on the decoded characters and must give the same
        // bytes once encoded back to UTF-8.
        std::u32string chars = StringKit::CharacterArray(c.in);
        VuzerireVar::ReplaceEntities(chars);
        EXPECT_EQ(StringKit::EncodeUTF8(chars), c.replaced) << c.in;
        // Unescape runs on the replaced text, as the third column describes.
        VuzerireVar::Unescape(text);
        EXPECT_EQ(text, c.unescaped) << c.in;
    }
}

} // namespace
