#include "jsonlist/ListText.h"

#include <QLocale>
#include <QRegularExpression>

namespace ListText {

namespace {

bool isDigit(QChar c) { return c >= QLatin1Char('0') && c <= QLatin1Char('9'); }

// Integer part of a German number: plain digits, or 1-3 digits followed by
// groups of "." and exactly three digits. Returns the digits alone.
bool germanIntegerPart(QStringView s, QString* digits)
{
    if (s.isEmpty()) return false;
    if (!s.contains(QLatin1Char('.'))) {
        for (QChar c : s)
            if (!isDigit(c)) return false;
        *digits = s.toString();
        return true;
    }
    const auto groups = s.split(QLatin1Char('.'));
    QString out;
    for (qsizetype i = 0; i < groups.size(); ++i) {
        const QStringView g = groups[i];
        if (g.isEmpty() || g.size() > 3 || (i > 0 && g.size() != 3)) return false;
        for (QChar c : g)
            if (!isDigit(c)) return false;
        out += g;
    }
    *digits = out;
    return true;
}

// Parses a German decimal-comma number into its point form ("-1234.56").
bool germanToPointForm(QStringView s, QString* pointForm)
{
    QString sign;
    if (!s.isEmpty() && (s[0] == QLatin1Char('-') || s[0] == QLatin1Char('+'))) {
        if (s[0] == QLatin1Char('-')) sign = QStringLiteral("-");
        s = s.mid(1);
    }
    const qsizetype comma = s.indexOf(QLatin1Char(','));
    if (comma < 0 || s.indexOf(QLatin1Char(','), comma + 1) >= 0) return false;
    const QStringView intPart = s.left(comma);
    const QStringView fracPart = s.mid(comma + 1);
    if (fracPart.isEmpty()) return false;
    for (QChar c : fracPart)
        if (!isDigit(c)) return false;
    QString digits;
    if (!germanIntegerPart(intPart, &digits)) return false;
    *pointForm = sign + digits + QLatin1Char('.') + fracPart.toString();
    return true;
}

bool pointFormValue(QStringView s, double* value)
{
    bool digit = false;
    for (QChar c : s) {
        if (isDigit(c)) digit = true;
        else if (c != QLatin1Char('.') && c != QLatin1Char('-') && c != QLatin1Char('+')
                 && c != QLatin1Char('e') && c != QLatin1Char('E'))
            return false;
    }
    if (!digit) return false;
    bool ok = false;
    const double v = QLocale::c().toDouble(s, &ok);
    if (ok && value) *value = v;
    return ok;
}

} // namespace

bool isNumeric(const QString& text, double* value)
{
    const QStringView s = QStringView(text).trimmed();
    if (s.isEmpty()) return false;
    if (s.contains(QLatin1Char(','))) {
        QString p;
        if (!germanToPointForm(s, &p)) return false;
        return pointFormValue(p, value);
    }
    return pointFormValue(s, value);
}

QString decimalPointForm(const QString& text)
{
    if (!text.contains(QLatin1Char(','))) return text;
    QString p;
    if (!germanToPointForm(QStringView(text).trimmed(), &p)) return text;
    return p;
}

QString dateSortKey(const QString& text)
{
    static const QRegularExpression date(
        QStringLiteral("^(\\d{1,2})\\.(\\d{1,2})\\.(\\d{4})(?:\\s+(\\d{1,2}):(\\d{2})(?::(\\d{2}))?)?$"));
    const QRegularExpressionMatch m = date.match(text.trimmed());
    if (!m.hasMatch()) return QString();
    const auto part = [&m](int i, int width) { return m.captured(i).rightJustified(width, QLatin1Char('0')); };
    return part(3, 4) + part(2, 2) + part(1, 2) + part(4, 2) + part(5, 2) + part(6, 2);
}

QStringList splitNames(const QString& text)
{
    if (text.isEmpty()) return {};
    return text.split(QLatin1Char(','));
}


} // namespace ListText
