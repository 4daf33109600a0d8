#pragma once
#include <QString>

// Text comparisons that ignore the case of A-Z only (Qt's case-insensitive
// compare folds far more than the program's rules allow).
inline QChar asciiLower(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= u'A' && u <= u'Z') ? QChar(char16_t(u + 32)) : c;
}

inline QString asciiLower(const QString& s)
{
    QString r = s;
    for (QChar& c : r) c = asciiLower(c);
    return r;
}

inline bool asciiEquals(const QString& a, const QString& b)
{
    if (a.size() != b.size()) return false;
    for (qsizetype i = 0; i < a.size(); ++i)
        if (asciiLower(a[i]) != asciiLower(b[i])) return false;
    return true;
}

// -1, 0 or 1, comparing code units after folding A-Z.
inline int asciiCompare(const QString& a, const QString& b)
{
    const qsizetype n = qMin(a.size(), b.size());
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t x = asciiLower(a[i]).unicode(), y = asciiLower(b[i]).unicode();
        if (x != y) return x < y ? -1 : 1;
    }
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}
