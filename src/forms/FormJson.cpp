#include "forms/FormJson.h"

#include <QRegularExpression>
#include <stdexcept>
#include <unordered_map>
#include <vector>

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
        if (d > -9.2e18 && d < 9.2e18) return qint64(d);
    }
    if (v.is_string()) {
        bool ok = false;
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
    if (m.capturedLength(4) > 0)
        t = QTime(m.captured(4).toInt(), m.captured(5).toInt(),
                  m.capturedLength(6) > 0 ? m.captured(6).toInt() : 0);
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

namespace {

// Builds the document as Json::parse does (members in their order, a key met
// twice keeping its first place and its last value), but each member is
// appended without searching the members before it: Json::parse finds a
// key's place by a linear search, so an object of n members took n²/2
// comparisons (minutes for a sync job's memory of 200,000 images).
class LinearDocument {
public:
    explicit LinearDocument(Json& root) : m_root(root) {}

    bool null() { return put(Json(nullptr)) != nullptr; }
    bool boolean(bool value) { return put(Json(value)) != nullptr; }
    bool number_integer(Json::number_integer_t value) { return put(Json(value)) != nullptr; }
    bool number_unsigned(Json::number_unsigned_t value) { return put(Json(value)) != nullptr; }
    bool number_float(Json::number_float_t value, const Json::string_t&) { return put(Json(value)) != nullptr; }
    bool string(Json::string_t& value) { return put(Json(std::move(value))) != nullptr; }
    bool binary(Json::binary_t& value) { return put(Json::binary(std::move(value))) != nullptr; }
    bool start_object(std::size_t)
    {
        m_open.push_back({put(Json::object()), {}, {}});
        return true;
    }
    bool key(Json::string_t& key)
    {
        m_open.back().key = std::move(key);
        return true;
    }
    bool end_object()
    {
        m_open.pop_back();
        return true;
    }
    bool start_array(std::size_t)
    {
        m_open.push_back({put(Json::array()), {}, {}});
        return true;
    }
    bool end_array()
    {
        m_open.pop_back();
        return true;
    }
    template <class Exception> bool parse_error(std::size_t, const std::string&, const Exception& error)
    {
        throw error;
    }

private:
    struct Open {
        Json* value; // stays in place while it is open: nothing is added to its parent meanwhile
        std::string key;
        std::unordered_map<std::string, std::size_t> places; // key -> its member's place
    };

    Json* put(Json&& value)
    {
        if (m_open.empty()) {
            m_root = std::move(value);
            return &m_root;
        }
        Open& top = m_open.back();
        if (top.value->is_array()) {
            auto& items = top.value->get_ref<Json::array_t&>();
            items.push_back(std::move(value));
            return &items.back();
        }
        auto& members = top.value->get_ref<Json::object_t&>();
        const auto [place, fresh] = top.places.try_emplace(top.key, members.size());
        if (!fresh) {
            auto member = members.begin() + std::ptrdiff_t(place->second);
            member->second = std::move(value);
            return &member->second;
        }
        members.emplace_back(std::move(top.key), std::move(value));
        return &members.back().second;
    }

    Json& m_root;
    std::vector<Open> m_open;
};

} // namespace

Json parseDocument(const QByteArray& bytes)
{
    QByteArray b = bytes;
    if (b.startsWith("\xEF\xBB\xBF")) b.remove(0, 3);
    b = b.trimmed();
    if (b.isEmpty()) return Json::object();
    // A document nested deeper than any this program writes is not one of
    // its files; handling it could take memory and time out of all
    // proportion to its size.
    if (!BoundedJson::nestingWithin(b, kMaxNesting))
        throw Json::parse_error::create(101, 0, kTooDeep, nullptr);
    Json doc;
    LinearDocument builder(doc);
    Json::sax_parse(b.constBegin(), b.constEnd(), &builder);
    return doc;
}

QByteArray prettyBytes(const Json& doc)
{
    const std::string s = doc.dump(4);
    return QByteArray(s.data(), qsizetype(s.size()));
}

} // namespace FormJson
