#include "settings/ShopProfiles.h"

#include "app/AsciiCase.h"

namespace ShopProfiles {

QString removeAllAscii(const QString& text, const QString& needle)
{
    if (needle.isEmpty()) return text;
    const QString folded = asciiLower(text);
    const QString foldedNeedle = asciiLower(needle);
    QString out;
    out.reserve(text.size());
    qsizetype from = 0;
    for (;;) {
        const qsizetype hit = folded.indexOf(foldedNeedle, from);
        if (hit < 0) break;
        out += QStringView(text).mid(from, hit - from);
        from = hit + needle.size();
    }
    out += QStringView(text).mid(from);
    return out;
}

QString buildURL(const QString& profileFileName)
{
    QString s = removeAllAscii(profileFileName, QStringLiteral("config-"));
    s = removeAllAscii(s, QStringLiteral(".json"));
    s.replace(QLatin1Char('_'), QLatin1Char('.'));
    s.replace(QLatin1Char('='), QLatin1Char('/'));
    return s;
}

QString activationForm(const QString& address)
{
    QString s = address;
    const qsizetype slash = s.indexOf(QLatin1Char('/'));
    if (slash >= 0) s[slash] = QLatin1Char('=');
    return s;
}

bool isCurrentShop(const QString& rowText, const QString& currentShop)
{
    return asciiEquals(rowText, currentShop);
}

} // namespace ShopProfiles
