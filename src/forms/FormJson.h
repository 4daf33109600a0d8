#pragma once
#include <QDateTime>
#include <QString>
#include <nlohmann/json.hpp>
#include <set>
#include <string>

#include "app/BoundedJson.h"

// The JSON object model of the form documents: member order is kept.
using Json = nlohmann::ordered_json;

// How reading a form document or JSON file went. Callers that write the same
// file again later must tell a missing file (first start: defaults are fine)
// from one that is there but could not be used.
enum class FileLoadStatus {
    Loaded,     // read and parsed (an empty or blank file counts as an empty object)
    Missing,    // no file at the path (or its folder does not exist)
    Unreadable, // the file is there but could not be opened or read
    Invalid     // the file was read but does not hold valid JSON in UTF-8
};

// Conversions of document values for the bound controls. Each throws
// std::runtime_error for a value that does not convert; the form operations
// drop such a value for that one control.
namespace FormJson {
QString toQString(const std::string& s);
std::string toStd(const QString& s);
// Strings as they are, numbers and Booleans in their JSON text. Null,
// objects and arrays have no text form.
QString toText(const Json& v);
// Booleans; numbers (non-zero is true); the texts "true"/"false"/"1"/"0".
bool toBool(const Json& v);
// Whole numbers; other numbers truncated; texts holding a whole number.
qint64 toInteger(const Json& v);
// Texts of the form YYYY-MM-DD, optionally followed by "T" or a blank and
// HH:MM[:SS].
QDateTime toDateTime(const Json& v);
// The text a widget page receives: JSON text for objects and arrays, the
// value's text otherwise (null as the empty text).
QString toWidgetText(const Json& v);

// U+201C, U+201D, U+201E become '"'; U+2018, U+2019, U+201A become '\''.
QString fixQuotes(const QString& text);

// The text of a file, parsed (BoundedJson::parseOrThrow; with `members`,
// only those members of the outermost object are built). Empty or blank
// text gives an empty object; a UTF-8 byte-order mark is passed over.
// Throws Json::parse_error, also for a text nested deeper than kMaxNesting
// (kTooDeep) or made of more values than its size allows (kTooMany).
Json parseDocument(const QByteArray& bytes, const std::set<std::string>* members = nullptr);
// The parser messages of a document nested too deeply or made of too many
// values, and that depth.
inline constexpr const char* kTooDeep = BoundedJson::kTooDeep;
inline constexpr const char* kTooMany = BoundedJson::kTooMany;
inline constexpr int kMaxNesting = BoundedJson::MaxDepth;
// Pretty text (4-space indentation) in UTF-8.
QByteArray prettyBytes(const Json& doc);
}
