#pragma once
// Readable GoogleTest output for Qt values: texts in quotes, JSON values as
// their compact JSON text. Without these, a failed comparison shows the
// values' bytes. Include this header in every source file of a test program
// that compares such values (TestSupport.h does), so that all of them print
// alike.
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QString>
#include <QStringList>
#include <ostream>

// Places and sizes on the screen: "QRect(x, y, w x h)".
inline std::ostream& operator<<(std::ostream& os, const QPoint& p) { return os << "(" << p.x() << ", " << p.y() << ")"; }
inline std::ostream& operator<<(std::ostream& os, const QSize& s) { return os << s.width() << " x " << s.height(); }
inline std::ostream& operator<<(std::ostream& os, const QRect& r)
{
    return os << "(" << r.x() << ", " << r.y() << ", " << r.width() << " x " << r.height() << ")";
}

inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

inline void PrintTo(const QStringList& l, std::ostream* os)
{
    *os << "{";
    for (const QString& s : l) *os << " \"" << s.toStdString() << "\"";
    *os << " }";
}

inline void PrintTo(const QJsonArray& a, std::ostream* os)
{
    *os << QJsonDocument(a).toJson(QJsonDocument::Compact).toStdString();
}

inline void PrintTo(const QJsonObject& o, std::ostream* os)
{
    *os << QJsonDocument(o).toJson(QJsonDocument::Compact).toStdString();
}

inline void PrintTo(const QJsonDocument& d, std::ostream* os)
{
    if (d.isNull()) *os << "(no JSON document)";
    else *os << d.toJson(QJsonDocument::Compact).toStdString();
}

// A single value as it stands inside an array (undefined, the result of
// asking for a missing member, is named as such).
inline void PrintTo(const QJsonValue& v, std::ostream* os)
{
    if (v.isUndefined()) {
        *os << "undefined";
        return;
    }
    const QByteArray inArray = QJsonDocument(QJsonArray{v}).toJson(QJsonDocument::Compact);
    *os << inArray.mid(1, inArray.size() - 2).toStdString();
}

// What `object["key"]` and an array's iterator hand out.
inline void PrintTo(const QJsonValueRef& v, std::ostream* os) { PrintTo(QJsonValue(v), os); }
#if QT_VERSION >= QT_VERSION_CHECK(6, 4, 0)
inline void PrintTo(const QJsonValueConstRef& v, std::ostream* os) { PrintTo(QJsonValue(v), os); }
#endif
