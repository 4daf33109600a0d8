/*
 * Makes script text from values: escape rewrites a string one UTF-16 unit at a time for a quoted
 * JavaScript literal, literal adds the quotes, and json writes compact JSON whose line separators
 * fromDump then escapes.
 */
#include "webview/JsString.h"

namespace JsString {

QString escape(const QString& text, QChar quote)
{
    QString out;
    out.reserve(text.size() + 8);
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (c == u'\\') {
            out += QStringLiteral("\\\\");
        } else if (c == quote) {
            out += u'\\';
            out += c;
        } else if (u == u'\n') {
            out += QStringLiteral("\\n");
        } else if (u == u'\r') {
            out += QStringLiteral("\\r");
        } else if (u == u'\t') {
            out += QStringLiteral("\\t");
        } else if (u < 0x20 || u == 0x7F || u == 0x2028 || u == 0x2029) {
            out += QStringLiteral("\\u%1").arg(uint(u), 4, 16, QLatin1Char('0'));
        } else {
            out += c;
        }
    }
    return out;
}

QString literal(const QString& text, QChar quote)
{
    return QString(quote) + escape(text, quote) + QString(quote);
}

namespace {
QString fromDump(const std::string& s)
{
    QString r = QString::fromStdString(s);
    // Valid in JSON but not in every script engine's string literals.
    r.replace(QChar(0x2028), QStringLiteral("\\u2028"));
    r.replace(QChar(0x2029), QStringLiteral("\\u2029"));
    return r;
}
}

QString json(const nlohmann::ordered_json& value)
{
    // An indent of -1 puts no blanks or breaks between tokens; false keeps non-ASCII text as
    // UTF-8.
    return fromDump(value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
}

} // namespace JsString
