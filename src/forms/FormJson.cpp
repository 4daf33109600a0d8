/*
 * Converts form document values to the types the bound controls use, and turns file bytes into
 * documents and documents back into text. Each to* conversion accepts a fixed set of JSON kinds
 * and throws std::runtime_error for the rest. parseDocument cleans up the raw bytes before handing
 * them to the bounded parser, and prettyBytes produces the indented text that FormFiles writes.
 */
#include "forms/FormJson.h"

#include <QRegularExpression>
#include <stdexcept>

#include "app/BoundedJson.h"
#include "app/JsonText.h"

namespace FormJson {

QString toQString(const std::string& s) { return QString::fromUtf8(s.data(), qsizetype(s.size())); }

std::string toStd(const QString& s)
{
    const QByteArray b = s.toUtf8();
    return std::string(b.constData(), size_t(b.size()));
}

QString toText(const Json& v)
{
    if (v.is_string()) return toQString(v.get_ref<const std::string&>());
    // Uses the JSON text of the value, so 1.5 gives "1.5" and true gives "true".
    if (v.is_number() || v.is_boolean()) return toQString(v.dump());
    throw std::runtime_error("value has no text form");
}

bool toBool(const Json& v)
{
    if (v.is_boolean()) return v.get<bool>();
    if (v.is_number_integer()) return v.get<qint64>() != 0;
    if (v.is_number_unsigned()) return v.get<quint64>() != 0;
    if (v.is_number_float()) return v.get<double>() != 0.0;
    if (v.is_string()) {
        // Case and surrounding blanks are ignored, so " TRUE " is true; any other text, such as
        // "yes", falls through to the throw.
        const QString t = toQString(v.get_ref<const std::string&>()).trimmed().toLower();
        if (t == QLatin1String("true") || t == QLatin1String("1")) return true;
        if (t == QLatin1String("false") || t == QLatin1String("0")) return false;
    }
    throw std::runtime_error("value is not a Boolean");
}

qint64 toInteger(const Json& v)
{
    if (v.is_boolean()) return v.get<bool>() ? 1 : 0;
    if (v.is_number_integer()) return v.get<qint64>();
    if (v.is_number_unsigned()) return qint64(v.get<quint64>());
    if (v.is_number_float()) {
        const double d = v.get<double>();
        // The bounds keep the cast within the qint64 range. NaN fails both comparisons and throws,
        // and the cast truncates toward zero, so -2.7 gives -2.
        if (d > -9.2e18 && d < 9.2e18) return qint64(d);
    }
    if (v.is_string()) {
        bool ok = false;
        // Only a whole number converts: " 42 " gives 42, while "4.2" fails and throws.
        const qint64 n = toQString(v.get_ref<const std::string&>()).trimmed().toLongLong(&ok);
        if (ok) return n;
    }
    throw std::runtime_error("value is not a whole number");
}

QDateTime toDateTime(const Json& v)
{
    if (!v.is_string()) throw std::runtime_error("value is not a date");
    static const QRegularExpression re(QStringLiteral(
        "^(\\d{4})-(\\d{2})-(\\d{2})(?:[T ](\\d{2}):(\\d{2})(?::(\\d{2}))?)?$"));
    const auto m = re.match(toQString(v.get_ref<const std::string&>()).trimmed());
    if (!m.hasMatch()) throw std::runtime_error("value is not a date");
    const QDate d(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt());
    QTime t(0, 0, 0);
    // The time part is optional and so are its seconds; a date alone means midnight.
    if (m.capturedLength(4) > 0)
        t = QTime(m.captured(4).toInt(), m.captured(5).toInt(),
                  m.capturedLength(6) > 0 ? m.captured(6).toInt() : 0);
    // A well-formed but impossible value, such as month 13 or hour 25, yields an invalid QDate or
    // QTime and is rejected here.
    if (!d.isValid() || !t.isValid()) throw std::runtime_error("value is not a date");
    return QDateTime(d, t);
}

QString toWidgetText(const Json& v) { return jsonText(v); }

QString fixQuotes(const QString& text)
{
    QString s = text;
    s.replace(QChar(0x201C), QLatin1Char('"'));
    s.replace(QChar(0x201D), QLatin1Char('"'));
    s.replace(QChar(0x2018), QLatin1Char('\''));
    s.replace(QChar(0x2019), QLatin1Char('\''));
    s.replace(QChar(0x201A), QLatin1Char('\''));
    s.replace(QChar(0x201E), QLatin1Char('"'));
    return s;
}

Json parseDocument(const QByteArray& bytes, const std::set<std::string>* members)
{
    QByteArray b = bytes;
    // The byte-order mark is removed before trimming, and blank text gives an empty object without
    // calling the parser.
    if (b.startsWith("\xEF\xBB\xBF")) b.remove(0, 3);
    b = b.trimmed();
    if (b.isEmpty()) return Json::object();
    return BoundedJson::parseOrThrow(b.constData(), std::size_t(b.size()), members, kMaxNesting);
}

QByteArray prettyBytes(const Json& doc)
{
    // dump throws Json::exception for a string that is not UTF-8; FormFiles::write catches this
    // and reports it.
    const std::string s = doc.dump(4);
    return QByteArray(s.data(), qsizetype(s.size()));
}

} // namespace FormJson
