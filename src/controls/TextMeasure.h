#pragma once
// The one place where the controls measure text. Painting and layout code asks
// a TextMeasure for widths and heights; the program uses the font metrics of
// the installed fonts, tests plug in FixedTextMeasure to get exact numbers.
#include <QFont>
#include <QHash>
#include <QString>

class TextMeasure {
public:
    virtual ~TextMeasure() = default;
    // Advance width of `text` (one line) in `font`.
    virtual qreal textWidth(const QFont& font, const QString& text) const = 0;
    // Height of one line of `font` (the distance between two baselines).
    virtual qreal textHeight(const QFont& font) const = 0;
    // Distance from the top of a line to its baseline.
    virtual qreal ascent(const QFont& font) const = 0;

    // The measure the program uses: QFontMetricsF of the given font.
    static const TextMeasure& standard();
};

// Measures with QFontMetricsF.
class FontTextMeasure : public TextMeasure {
public:
    qreal textWidth(const QFont& font, const QString& text) const override;
    qreal textHeight(const QFont& font) const override;
    qreal ascent(const QFont& font) const override;
};

// Fixed metrics that ignore the font: every character is `charWidth` wide
// unless given its own width. For tests.
class FixedTextMeasure : public TextMeasure {
public:
    FixedTextMeasure(qreal charWidth, qreal lineHeight, qreal ascent)
        : m_charWidth(charWidth), m_lineHeight(lineHeight), m_ascent(ascent) {}
    void setCharWidth(QChar c, qreal w) { m_widths.insert(c, w); }

    qreal textWidth(const QFont&, const QString& text) const override;
    qreal textHeight(const QFont&) const override { return m_lineHeight; }
    qreal ascent(const QFont&) const override { return m_ascent; }

private:
    qreal m_charWidth, m_lineHeight, m_ascent;
    QHash<QChar, qreal> m_widths;
};
