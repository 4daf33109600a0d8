/*
 * Checks the two helpers that turn host values into script source text. literal wraps a string in
 * the chosen quote and escapes only that quote, backslashes, control characters and the line and
 * paragraph separators. json gives compact output that keeps the insertion order of ordered_json
 * keys.
 */
#include <gtest/gtest.h>

#include "common/QtPrinters.h"
#include "webview/JsString.h"

TEST(JsString, LiteralEscapesOnlyWhatWouldBreakTheLiteral)
{
    struct Case {
        QString in;
        QChar quote;
        QString out;
    };
    // The case with a double quote as the quote character escapes the double quotes and leaves the
    // apostrophe as it is. The last case shows that closing tags and non-ASCII text pass through
    // unchanged.
    const Case cases[] = {
        {"plain text 2026-01-02T10:11", u'\'', "'plain text 2026-01-02T10:11'"},
        {"", u'\'', "''"},
        {"it's", u'\'', "'it\\'s'"},
        {"say \"hi\"", u'\'', "'say \"hi\"'"},
        {"say \"hi\" it's", u'"', "\"say \\\"hi\\\" it's\""},
        {"back\\slash", u'\'', "'back\\\\slash'"},
        {"a\nb\rc\td", u'\'', "'a\\nb\\rc\\td'"},
        {QString("x") + QChar(0x2028) + QChar(0x2029) + QChar(0) + QChar(0x1b), u'\'',
         "'x\\u2028\\u2029\\u0000\\u001b'"},
        {"</script><b>ü€😀</b>", u'\'', "'</script><b>ü€😀</b>'"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(JsString::literal(c.in, c.quote), c.out) << c.in.toStdString();
    }
}

TEST(JsString, JsonIsCompactAndSafeInScripts)
{
    nlohmann::ordered_json j = {{"b", 1}, {"a", "x'y\"\n"}, {"sep", "\u2028"}, {"list", {true, nullptr}}};
    // Key b stays ahead of a, as inserted, and no spaces are added. The U+2028 character from the
    // input comes out as the six-character escape.
    EXPECT_EQ(JsString::json(j), QString::fromUtf8(R"({"b":1,"a":"x'y\"\n","sep":"\u2028","list":[true,null]})"));
    EXPECT_EQ(JsString::json(nlohmann::ordered_json::object()), "{}");
}
