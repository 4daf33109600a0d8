#include "controls/GraphicsExtensions.h"

#include <QPainter>
#include <cmath>

#include "controls/TextMeasure.h"

namespace {

// Splits at CR LF, CR or LF; a text without line ends is one line.
QStringList splitLines(const QString& text)
{
    QStringList lines;
    QString current;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c == QLatin1Char('\r') || c == QLatin1Char('\n')) {
            lines << current;
            current.clear();
            if (c == QLatin1Char('\r') && i + 1 < text.size() && text[i + 1] == QLatin1Char('\n')) ++i;
        } else {
            current += c;
        }
    }
    lines << current;
    return lines;
}

} // namespace

PainterCanvas::PainterCanvas(QPainter& painter, const QSizeF& size)
    : PainterCanvas(painter, size, TextMeasure::standard())
{
}

PainterCanvas::PainterCanvas(QPainter& painter, const QSizeF& size, const TextMeasure& measure)
    : m_painter(painter), m_size(size), m_measure(measure)
{
}

qreal PainterCanvas::textHeight() const
{
    return m_measure.textHeight(m_painter.font());
}

qreal PainterCanvas::textWidth(const QString& text) const
{
    return m_measure.textWidth(m_painter.font(), text);
}

void PainterCanvas::drawText(const QString& text, qreal x, qreal baseline)
{
    const qreal lh = textHeight();
    qreal y = baseline;
    for (const QString& line : splitLines(text)) {
        if (!line.isEmpty()) m_painter.drawText(QPointF(x, y), line);
        y += lh;
    }
}

namespace GraphicsExtensions {

void DrawText(TextCanvas& g, const QString& text, qreal x, qreal y, int alignment, int padding,
              qreal rightEdge)
{
    const qreal lineHeight = g.textHeight();
    if (alignment == AlignDefault || alignment == AlignLeft) {
        g.drawText(text, x + padding, y + lineHeight);
        return;
    }
    if (alignment != AlignCenter && alignment != AlignRight) return;

    const qreal right = rightEdge != 0 ? rightEdge : g.width();
    const QStringList lines = PrepareOutput(g, text, rightEdge, x);
    qreal baseline = y + lineHeight;
    for (const QString& line : lines) {
        const qreal tw = g.textWidth(line);
        const qreal left = alignment == AlignCenter ? (x + right) / 2 - tw / 2 : right - tw - padding;
        g.drawText(line, left, baseline);
        baseline += lineHeight;
        if (baseline > g.height()) break;
    }
}

QStringList PrepareOutput(const TextCanvas& g, const QString& text, qreal rightEdge, qreal inset)
{
    const qreal usable = (rightEdge != 0 ? rightEdge : g.width()) - inset;
    QStringList lines;
    for (const QString& line : splitLines(text)) {
        if (g.textWidth(line) <= usable)
            lines << line;
        else
            AdjustWidth(g, line, usable, lines);
    }
    return lines;
}

void AdjustWidth(const TextCanvas& g, const QString& line, qreal usableWidth, QStringList& lines)
{
    // Nothing fits a span of zero or less: the line stays whole rather than
    // being cut into single characters without end.
    if (usableWidth <= 0 || line.isEmpty()) {
        lines << line;
        return;
    }
    QString rest = line;
    while (!rest.isEmpty()) {
        const qsizetype n = rest.size();
        // A start fits when its width, rounded to a whole pixel, fits; the
        // whole rest also when its exact width does. So a line wider than the
        // span by less than the rounding is taken whole, with no empty piece
        // after it.
        auto fits = [&](qsizetype len) {
            const qreal w = g.textWidth(rest.left(len));
            return std::lround(w) <= usableWidth || (len == n && w <= usableWidth);
        };
        // The longest fitting start. Widths grow with the length of the
        // start, so doubling and then halving finds the start a walk back
        // from the end would find, measuring only short texts.
        qsizetype good = 0, bad = n + 1;
        for (qsizetype len = 1;; len *= 2) {
            const qsizetype l = std::min(len, n);
            if (!fits(l)) {
                bad = l;
                break;
            }
            good = l;
            if (l == n) break;
        }
        while (bad - good > 1) {
            const qsizetype mid = good + (bad - good) / 2;
            if (fits(mid))
                good = mid;
            else
                bad = mid;
        }
        // At least one character per piece, so that every round makes progress.
        const qsizetype take = std::max<qsizetype>(good, 1);
        lines << rest.left(take);
        rest = rest.mid(take);
    }
}

QImage scaleImage(const QImage& picture, int w, int h)
{
    if (picture.isNull() || picture.width() <= 0 || picture.height() <= 0 || w <= 0 || h <= 0)
        return QImage();
    const double factor = std::min(double(h) / picture.height(), double(w) / picture.width());
    const int nw = std::max(1, int(picture.width() * factor));
    const int nh = std::max(1, int(picture.height() * factor));
    // Area-averaging resampling: a plain bilinear draw of a much larger
    // picture would alias.
    QImage result = picture.convertToFormat(QImage::Format_ARGB32_Premultiplied)
                        .scaled(nw, nh, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    result.setDevicePixelRatio(1.0);
    return result;
}

qreal deviceScale(const QPainter& p)
{
    const QTransform& t = p.deviceTransform();
    return t.type() <= QTransform::TxScale && t.m11() > 0 ? t.m11() : 1.0;
}

QPointF devicePixelShift(const QPainter& p, const QPointF& at)
{
    const QTransform& t = p.deviceTransform();
    if (t.type() > QTransform::TxScale || t.m11() <= 0 || t.m22() <= 0) return QPointF();
    const QPointF d = t.map(at);
    return QPointF((std::round(d.x()) - d.x()) / t.m11(), (std::round(d.y()) - d.y()) / t.m22());
}

} // namespace GraphicsExtensions
