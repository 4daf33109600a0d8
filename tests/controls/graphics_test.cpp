/*
 * Tests the text layout helpers of GraphicsExtensions against RecordingCanvas, a TextCanvas with
 * fixed character widths and line height that records each drawText call instead of painting, so
 * every expected position can be counted by hand. DrawText is checked for where each alignment
 * starts a line, how line ends split the text, how wrapping follows the span between x and the
 * right edge, and where drawing stops at the context's bottom. AdjustWidth is checked for how it
 * cuts one line into pieces, even when spans are too small for any character. PrepareOutput,
 * scaleImage and a PainterCanvas over a real QPainter complete the set.
 */
#include <gtest/gtest.h>

#include <QPainter>

#include "common/QtPrinters.h"
#include "controls/GraphicsExtensions.h"
#include "controls/TextMeasure.h"

using namespace GraphicsExtensions;

namespace {

// One recorded drawText call: the text and where it was placed, its left x and its baseline.
struct Call {
    QString text;
    qreal x, baseline;
};

// A drawing context with fixed metrics that records every text call.
class RecordingCanvas : public TextCanvas {
public:
    RecordingCanvas(qreal w, qreal h, qreal charWidth = 10, qreal lineHeight = 15)
        : m_w(w), m_h(h), m_measure(charWidth, lineHeight, lineHeight * 0.8)
    {
    }
    qreal width() const override { return m_w; }
    qreal height() const override { return m_h; }
    qreal textHeight() const override { return m_measure.textHeight(QFont()); }
    qreal textWidth(const QString& t) const override { return m_measure.textWidth(QFont(), t); }
    void drawText(const QString& t, qreal x, qreal baseline) override { calls.push_back({t, x, baseline}); }

    FixedTextMeasure& measure() { return m_measure; }
    std::vector<Call> calls;

private:
    qreal m_w, m_h;
    FixedTextMeasure m_measure;
};

// Left and default alignment draw the text in one call, whatever its line ends and width: x 1 plus
// padding 5 gives 6, and y 2 plus the 15-pixel line gives baseline 17.
TEST(DrawText, LeftAndDefaultDrawTheWholeTextOnceAtXPlusPadding)
{
    for (int alignment : {AlignDefault, AlignLeft}) {
        SCOPED_TRACE(alignment);
        RecordingCanvas g(200, 100);
        const QString text = QStringLiteral("eine sehr lange Zeile, die nicht umbrochen wird\r\nzweite");
        DrawText(g, text, 1, 2, alignment, 5);
        ASSERT_EQ(g.calls.size(), 1u);
        EXPECT_EQ(g.calls[0].text, text);
        EXPECT_EQ(g.calls[0].x, 6);
        EXPECT_EQ(g.calls[0].baseline, 17);
    }
}

TEST(DrawText, CentreAndRightPlaceEachLine)
{
    // "abcde" is 50 pixels wide with 10-pixel characters.
    struct Case { int alignment; qreal x; int padding; qreal rightEdge; qreal start; };
    // Worked starts for the 50-wide text on a 200-wide context: centred at x 0 is (200 - 50) / 2 =
    // 75 and at x 20 is 20 + (180 - 50) / 2 = 85; right-aligned is 200 - 50 - 5 = 145, and with
    // right edge 120 it is 120 - 50 - 5 = 65.
    const Case cases[] = {
        {AlignCenter, 0, 5, 0, 75},    // centred on a 200-wide context, padding unused
        {AlignCenter, 20, 5, 0, 85},   // centred between x and the context's width
        {AlignRight, 0, 5, 0, 145},    // right edge 0: the context's width
        {AlignRight, 70, 5, 0, 145},   // whatever x is
        {AlignRight, 20, 5, 120, 65},  // explicit right edge
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "alignment " << c.alignment << " x " << c.x << " right " << c.rightEdge);
        RecordingCanvas g(200, 100);
        DrawText(g, QStringLiteral("abcde"), c.x, 0, c.alignment, c.padding, c.rightEdge);
        ASSERT_EQ(g.calls.size(), 1u);
        EXPECT_EQ(g.calls[0].x, c.start);
        EXPECT_EQ(g.calls[0].baseline, 15);
    }
}

TEST(DrawText, EveryKindOfLineEndStartsALineAndEmptyLinesTakeAHeight)
{
    RecordingCanvas g(200, 200);
    // \r, \n and \r\n each end one line, and the gap between the two \n becomes an empty line that
    // still gets a call; baselines step by the line height from 15 to 90.
    DrawText(g, QStringLiteral("a\rb\nc\r\nd\n\ne"), 0, 0, AlignCenter);
    QStringList texts;
    std::vector<qreal> baselines;
    for (const Call& c : g.calls) {
        texts << c.text;
        baselines.push_back(c.baseline);
    }
    EXPECT_EQ(texts, (QStringList{"a", "b", "c", "d", "", "e"}));
    EXPECT_EQ(baselines, (std::vector<qreal>{15, 30, 45, 60, 75, 90}));
}

TEST(DrawText, WrapsToTheSpanAndStopsAtTheBottom)
{
    // Right edge 120, x 20: lines are wrapped to 100 pixels (ten characters).
    RecordingCanvas g(200, 100);
    // The last piece "KLM" is 30 wide, so right alignment starts it at 120 - 30 - 5 = 85.
    DrawText(g, QStringLiteral("0123456789abcdefghijKLM"), 20, 0, AlignRight, 5, 120);
    ASSERT_EQ(g.calls.size(), 3u);
    EXPECT_EQ(g.calls[0].text, "0123456789");
    EXPECT_EQ(g.calls[1].text, "abcdefghij");
    EXPECT_EQ(g.calls[2].text, "KLM");
    EXPECT_EQ(g.calls[2].x, 120 - 30 - 5);

    // Ten lines on a context three line heights high: three are drawn.
    RecordingCanvas low(200, 45);
    // A baseline equal to the height, 45, is still drawn; the next at 60 is not, and nothing after
    // it.
    DrawText(low, QStringLiteral("1\n2\n3\n4\n5\n6\n7\n8\n9\n10"), 0, 0, AlignCenter);
    ASSERT_EQ(low.calls.size(), 3u);
    EXPECT_EQ(low.calls[2].baseline, 45);

    // The first line is drawn even when its baseline is already below.
    RecordingCanvas tiny(200, 10);
    // Height 10 is above neither baseline, yet "a" is drawn and only "b" is dropped.
    DrawText(tiny, QStringLiteral("a\nb"), 0, 0, AlignCenter);
    ASSERT_EQ(tiny.calls.size(), 1u);
    EXPECT_EQ(tiny.calls[0].text, "a");
}

// Alignment values outside the known ones produce no call at all.
TEST(DrawText, UnknownAlignmentDrawsNothing)
{
    RecordingCanvas g(200, 100);
    DrawText(g, QStringLiteral("abc"), 0, 0, 4);
    DrawText(g, QStringLiteral("abc"), 0, 0, -1);
    EXPECT_TRUE(g.calls.empty());
}

TEST(AdjustWidth, CutsIntoLongestFittingStartsByRoundedWidth)
{
    RecordingCanvas g(200, 100, 7.3);
    // 40 pixels usable: 5 characters are 36.5 (rounds to 37), 6 are 43.8.
    QStringList lines;
    AdjustWidth(g, QStringLiteral("abcdefghijkl"), 40, lines);
    EXPECT_EQ(lines, (QStringList{"abcde", "fghij", "kl"}));

    // Wider than the span by less than the rounding: taken whole, no empty piece.
    RecordingCanvas h(200, 100, 10);
    h.measure().setCharWidth(QLatin1Char('x'), 10.2);
    lines.clear();
    // "aaax" measures 30 + 10.2 = 40.2, which rounds to 40 and so fits the span of 40 as one
    // piece.
    AdjustWidth(h, QStringLiteral("aaax"), 40, lines);
    EXPECT_EQ(lines, (QStringList{"aaax"}));

    // Blanks stay where the cut falls.
    lines.clear();
    // Thirty pixels hold three 10-pixel characters, the blank counted like any other.
    AdjustWidth(h, QStringLiteral("ab cd ef"), 30, lines);
    EXPECT_EQ(lines, (QStringList{"ab ", "cd ", "ef"}));
}

TEST(AdjustWidth, AlwaysEnds)
{
    RecordingCanvas g(200, 100, 10);
    g.measure().setCharWidth(QLatin1Char('W'), 50);
    struct Case { QString line; qreal usable; QStringList expected; };
    const Case cases[] = {
        // A character wider than the span still forms a piece of its own.
        {QStringLiteral("aWb"), 30, {"a", "W", "b"}},
        {QStringLiteral("WW"), 5, {"W", "W"}},
        // Nothing fits a span of zero or less: the line stays whole.
        {QStringLiteral("abc"), 0, {"abc"}},
        {QStringLiteral("abc"), -20, {"abc"}},
        {QString(), 30, {""}},
    };
    // Every case ends, and each expected list joined again gives back the input line.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line.toStdString() + " in " + std::to_string(c.usable));
        QStringList lines;
        AdjustWidth(g, c.line, c.usable, lines);
        EXPECT_EQ(lines, c.expected);
    }
}

TEST(AdjustWidth, AVeryLongLineIsCutWithoutMeasuringEveryStart)
{
    RecordingCanvas g(200, 100, 10);
    QStringList lines;
    // Two 10-pixel characters fit 25 and three do not, so 20000 characters give 10000 pieces of
    // "aa"; the line's length makes any per-start measuring cost show in the run time.
    AdjustWidth(g, QString(20000, QLatin1Char('a')), 25, lines);
    ASSERT_EQ(lines.size(), 10000);
    EXPECT_EQ(lines.front(), "aa");
    EXPECT_EQ(lines.back(), "aa");
}

TEST(DrawText, XBeyondTheRightEdgeDrawsUnwrappedLines)
{
    RecordingCanvas g(200, 100);
    // x 250 lies right of the 200-wide context, leaving no span; the lines are still split at the
    // line end but not wrapped.
    DrawText(g, QStringLiteral("abc\ndef"), 250, 0, AlignCenter);
    ASSERT_EQ(g.calls.size(), 2u);
    EXPECT_EQ(g.calls[0].text, "abc");
    EXPECT_EQ(g.calls[1].text, "def");
}

TEST(PrepareOutput, AppendsFittingLinesUnchangedAndWrapsTheOthers)
{
    RecordingCanvas g(100, 100);
    // On a 100-wide context with x 0 and a last argument of 20, lines wrap to 80 pixels, eight
    // characters: "abc" and the empty line pass unchanged, "abcdefghijkl" splits after "h".
    EXPECT_EQ(PrepareOutput(g, QStringLiteral("abc\r\n\r\nabcdefghijkl"), 0, 20),
              (QStringList{"abc", "", "abcdefgh", "ijkl"}));
    // An empty text still yields one empty line.
    EXPECT_EQ(PrepareOutput(g, QString(), 0, 0), QStringList{QString()});
}

TEST(ScaleImage, FitsTheBoxKeepingProportions)
{
    struct Case { QSize source; QSize expected; };
    // The source is scaled by the smaller of 48/width and 48/height: 256 x 128 by 0.1875 to 48 x
    // 24, 32 x 32 up to 48 x 48, 100 x 300 to 16 x 48; 1000 x 1 would be 0.048 high and keeps at
    // least 1.
    const Case cases[] = {
        {{256, 128}, {48, 24}},
        {{32, 32}, {48, 48}},
        {{100, 300}, {16, 48}},
        {{1000, 1}, {48, 1}},
    };
    for (const Case& c : cases) {
        QImage src(c.source, QImage::Format_ARGB32);
        src.fill(QColor(200, 30, 30));
        const QImage out = scaleImage(src, 48, 48);
        EXPECT_EQ(out.size(), c.expected) << c.source.width() << "x" << c.source.height();
        // The centre keeps the fill's red, so scaling changes the size and not the content.
        EXPECT_EQ(out.pixelColor(out.width() / 2, out.height() / 2).red(), 200);
    }
    // A null source, or a box with a side of zero or less, gives a null image.
    EXPECT_TRUE(scaleImage(QImage(), 48, 48).isNull());
    EXPECT_TRUE(scaleImage(QImage(10, 10, QImage::Format_ARGB32), 0, 48).isNull());
    EXPECT_TRUE(scaleImage(QImage(10, 10, QImage::Format_ARGB32), 48, -1).isNull());
}

TEST(PainterCanvas, DrawsInThePaintersFontAndColour)
{
    QImage img(200, 60, QImage::Format_ARGB32);
    img.fill(Qt::white);
    QPainter p(&img);
    // A real font: the checks only compare widths and heights, since exact metrics depend on the
    // fonts installed.
    QFont f(QStringLiteral("Liberation Sans"));
    f.setPixelSize(14);
    p.setFont(f);
    p.setPen(Qt::black);
    PainterCanvas g(p, QSizeF(200, 60));
    EXPECT_EQ(g.width(), 200);
    EXPECT_GT(g.textHeight(), 10);
    EXPECT_GT(g.textWidth(QStringLiteral("WWW")), g.textWidth(QStringLiteral("iii")));
    DrawText(g, QStringLiteral("Betrag"), 0, 0, AlignRight, 5);
    p.end();
    // Ink lies in the right part only, ending left of the padding.
    int minX = 200, maxX = -1;
    // Finds the leftmost and rightmost columns holding a dark pixel, gray below 128.
    for (int y = 0; y < 60; ++y)
        for (int x = 0; x < 200; ++x)
            if (qGray(img.pixel(x, y)) < 128) {
                minX = std::min(minX, x);
                maxX = std::max(maxX, x);
            }
    // Right alignment in the 200-wide image puts all ink right of the middle and no further right
    // than 200 - 5.
    EXPECT_GT(minX, 100);
    EXPECT_LE(maxX, 195);
}

} // namespace
