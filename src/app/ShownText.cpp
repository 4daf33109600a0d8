#include "app/ShownText.h"

namespace ShownText {

bool unfit(char16_t c)
{
    return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x061C || c == 0x200E || c == 0x200F ||
           (c >= 0x2028 && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

QChar shownAs(char16_t c)
{
    if (c < 0x20) return QChar(char16_t(0x2400 + c));
    if (c == 0x7F) return QChar(0x2421);
    return QChar(0xFFFD);
}

QString visible(const QString& text)
{
    QString out = text;
    for (QChar& c : out)
        if (unfit(c.unicode())) c = shownAs(c.unicode());
    return out;
}

} // namespace ShownText
