#pragma once
// Building script text from values.
//
// Every value that is placed into a script handed to a page goes through one
// of these helpers, so that a quote, a backslash or a line break in the value
// reaches the page as the same text and can never end the literal early and
// run as code. A value that needs no escaping comes out unchanged, so the
// script text for plain values is the same as with plain concatenation.
//
//   JsString::literal("it's")          ->  'it\'s'
//   JsString::literal("a\"b", u'"')    ->  "a\"b"
//   "f(" + JsString::literal(v) + ")"  ->  f('...')
//   "f(" + JsString::json(obj) + ")"   ->  f({"a":1})
//
// The API is kept stable: other libraries (the JSON form widgets) use it.
#include <QString>
#include <nlohmann/json.hpp>

namespace JsString {

// The body of a JavaScript string literal delimited by `quote` (' or "),
// without the quotes: escapes the backslash, that quote character, every
// control character (CR, LF, tab, ... as \r, \n, \t or \uXXXX) and the line
// separators U+2028 and U+2029. The other quote character is left as it is.
QString escape(const QString& text, QChar quote = u'\'');

// The complete literal: quote + escape(text, quote) + quote.
QString literal(const QString& text, QChar quote = u'\'');

// Compact JSON text of `value` (no blanks or line breaks between tokens),
// valid as a JavaScript expression. U+2028 and U+2029 are written as escapes;
// invalid UTF-8 in strings is replaced instead of throwing.
QString json(const nlohmann::ordered_json& value);

} // namespace JsString
