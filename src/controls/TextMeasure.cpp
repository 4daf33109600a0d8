/*
 * Backs TextMeasure::standard() with one function-local FontTextMeasure, built on first call and
 * shared afterwards; each font method reads QFontMetricsF of the given font.
 */
#include "controls/TextMeasure.h"

#include <QFontMetricsF>

const TextMeasure& TextMeasure::standard()
{
    static const FontTextMeasure measure;
    return measure;
}

qreal FontTextMeasure::textWidth(const QFont& font, const QString& text) const
{
    return QFontMetricsF(font).horizontalAdvance(text);
}

qreal FontTextMeasure::textHeight(const QFont& font) const
{
    return QFontMetricsF(font).lineSpacing();
}

qreal FontTextMeasure::ascent(const QFont& font) const
{
    return QFontMetricsF(font).ascent();
}

qreal FixedTextMeasure::textWidth(const QFont&, const QString& text) const
{
    qreal w = 0;
    // Characters without their own width count charWidth each: with width 7 and 'a' set to 3, "ab"
    // gives 10.
    for (QChar c : text) w += m_widths.value(c, m_charWidth);
    return w;
}
