#include "app/LayoutFont.h"

#include <QStringList>
#include <QtMath>

void setLayoutFontSize(QFont& font, qreal size)
{
    if (size <= 0) return;
    font.setPixelSize(qMax(1, qRound(size)));
}

QFont layoutFont(const QString& family, qreal size, bool bold, const QFont& base)
{
    QFont f = base;
    if (!family.isEmpty()) f.setFamilies(QStringList{family});
    setLayoutFontSize(f, size);
    f.setBold(bold);
    return f;
}
