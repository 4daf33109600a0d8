#pragma once
// Stateless drawing helpers: aligned, padded and wrapped text, pictures
// scaled to fit a box, and pictures put on whole device pixels.
//
// Usage (header painting of a list cell 120 x 25, painter translated to the
// cell's top left corner):
//     PainterCanvas g(painter, QSizeF(120, 25));
//     GraphicsExtensions::DrawText(g, caption, 0, 4, GraphicsExtensions::AlignRight, 5);
//
// DrawText draws in the painter's current font and pen. Left (and default)
// alignment draws the text as one call at x + padding. Centre and right
// alignment split the text into lines, wrap each line by character to the span
// from x to the right edge (0: the canvas width), and stop once a baseline
// falls below the canvas.
#include <QImage>
#include <QPointF>
#include <QSizeF>
#include <QString>
#include <QStringList>

class QPainter;
class TextMeasure;
class QFont;

// What DrawText needs of a drawing context.
class TextCanvas {
public:
    virtual ~TextCanvas() = default;
    virtual qreal width() const = 0;
    virtual qreal height() const = 0;
    // Line height of the current font.
    virtual qreal textHeight() const = 0;
    virtual qreal textWidth(const QString& text) const = 0;
    // Draws `text` with its left edge at x and its first baseline at
    // `baseline`, unwrapped; further lines of a multi-line text go one line
    // height lower each.
    virtual void drawText(const QString& text, qreal x, qreal baseline) = 0;
};

// A canvas over a QPainter, `size` being the extent of the drawing context in
// the painter's coordinates (from 0, 0). Measures through `measure`.
class PainterCanvas : public TextCanvas {
public:
    PainterCanvas(QPainter& painter, const QSizeF& size);
    PainterCanvas(QPainter& painter, const QSizeF& size, const TextMeasure& measure);

    qreal width() const override { return m_size.width(); }
    qreal height() const override { return m_size.height(); }
    qreal textHeight() const override;
    qreal textWidth(const QString& text) const override;
    void drawText(const QString& text, qreal x, qreal baseline) override;

private:
    QPainter& m_painter;
    QSizeF m_size;
    const TextMeasure& m_measure;
};

namespace GraphicsExtensions {

enum Alignment { AlignDefault = 0, AlignLeft = 1, AlignCenter = 2, AlignRight = 3 };

// Draws `text` at (x, y): y is the top of the first line. `rightEdge` is the
// coordinate where the span ends for centre and right alignment; 0 means the
// canvas width. Any other alignment value draws nothing.
void DrawText(TextCanvas& g, const QString& text, qreal x, qreal y, int alignment = AlignDefault,
              int padding = 0, qreal rightEdge = 0);

// The lines DrawText draws centred or right-aligned: the text split at its
// line ends (CR LF, CR or LF), each line wrapped to (rightEdge or the canvas
// width) - inset.
QStringList PrepareOutput(const TextCanvas& g, const QString& text, qreal rightEdge, qreal inset);

// Appends the pieces of one line to `lines`: each piece is the longest start
// of what is left whose width, rounded to a whole pixel, fits `usableWidth`.
// Every piece holds at least one character, and a usable width of 0 or less
// leaves the line whole, so the wrapping always ends.
void AdjustWidth(const TextCanvas& g, const QString& line, qreal usableWidth, QStringList& lines);

// A copy of `picture` scaled to fit w x h with its proportions kept (one side
// at its bound), smoothly resampled; a smaller picture is enlarged. A null
// picture, an empty one, or a box of zero or less gives a null picture.
QImage scaleImage(const QImage& picture, int w, int h);

// Device pixels per unit of the painter's coordinates (the screen's scale for
// a widget's painter, a picture's pixel ratio for one rendered into it); 1
// for a painter that rotates or shears.
qreal deviceScale(const QPainter& p);

// The move, in the painter's coordinates, that puts `at` on a whole device
// pixel (none at 100 %). A picture scaled to whole device pixels and drawn
// from there covers them exactly; drawn from a point inside a pixel (a
// screen scaled by a fraction: 125 %, 150 %) it is resampled and blurred.
QPointF devicePixelShift(const QPainter& p, const QPointF& at = QPointF());

} // namespace GraphicsExtensions
