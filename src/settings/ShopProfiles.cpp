#include "settings/ShopProfiles.h"

#include <QList>

#include "app/AsciiCase.h"

namespace ShopProfiles {

namespace {

// The blanks the engine strips from an address: Unicode white space and the
// separators U+001C to U+001F.
bool isStrippedBlank(QChar ch) { return ch.isSpace() || (ch.unicode() >= 0x1c && ch.unicode() <= 0x1f); }

QString stripped(const QString& address)
{
    qsizetype from = 0;
    qsizetype to = address.size();
    while (from < to && isStrippedBlank(address.at(from))) ++from;
    while (to > from && isStrippedBlank(address.at(to - 1))) --to;
    return address.mid(from, to - from);
}

// Whether the engine can name a profile file after the (stripped) address:
// not empty, no "#" (it stands for the port's ":" on disk), no character file
// names do not allow, and "config-" + address + ".json" below 240 characters.
bool namesAProfile(const QString& address)
{
    if (address.isEmpty()) return false;
    for (const QChar ch : address)
        if (ch.unicode() < 32 || QStringView(u"#\\*?\"<>|").contains(ch)) return false;
    const qsizetype length = address.toUcs4().size();
    return qsizetype(sizeof("config-") - 1) + length + qsizetype(sizeof(".json") - 1) < 240;
}

} // namespace

QString shopKey(const QString& address)
{
    QString key = stripped(address);
    if (!namesAProfile(key)) return address;
    key.replace(QLatin1Char('_'), QLatin1Char('.'));
    key.replace(QLatin1Char('='), QLatin1Char('/'));
    const qsizetype slash = key.indexOf(QLatin1Char('/'));
    const QString host = slash < 0 ? key : key.left(slash);
    // Full Unicode lower case, as the engine's str.lower() gives it.
    return host.toLower() + (slash < 0 ? QString() : key.mid(slash));
}

bool sameShop(const QString& a, const QString& b)
{
    const bool named = namesAProfile(stripped(a)) && namesAProfile(stripped(b));
    return named ? shopKey(a) == shopKey(b) : a == b;
}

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

// Masks the user info of an address whose host ends at the first "/" from
// `from` on: the user info ends at the last "@" before that.
static QString maskedUserInfo(const QString& address, qsizetype from)
{
    const qsizetype hostEnd = address.indexOf(QLatin1Char('/'), from);
    const QStringView authority = hostEnd < 0 ? QStringView(address) : QStringView(address).left(hostEnd);
    const qsizetype userInfoEnd = authority.lastIndexOf(QLatin1Char('@'));
    if (userInfoEnd < 0) return address;
    return QString(8, QChar(0x2022)) + address.mid(userInfoEnd);
}

QString shownAddress(const QString& address)
{
    // The host ends at the first "/", as a URL's authority reads; an "@" in
    // the path is no user info.
    return maskedUserInfo(address, 0);
}

QString shownProfile(const QString& profileFileName)
{
    // A "=" of the name stands for a "/" and for a "=" of a password alike,
    // so a "/" before the first "@" may belong to the user info: the host is
    // taken to end at the first "/" after an "@".
    const QString address = buildURL(profileFileName);
    const qsizetype firstAt = address.indexOf(QLatin1Char('@'));
    return firstAt < 0 ? address : maskedUserInfo(address, firstAt);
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
    return sameShop(rowText, currentShop);
}

} // namespace ShopProfiles
