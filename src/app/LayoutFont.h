#pragma once
// Fonts as the window layouts give them: a family name and a size.
//
// The layouts place every control in pixels, and their font sizes belong to
// that same grid: a size of 12 is a line of type 12 pixels high, whatever the
// screen's dots per inch. Every control that takes a font size from a layout
// (lists and their headers, the search box, the sidebar, the switch, and the
// owners that paint into list cells) builds its font here, so that a caption
// measured for a 155-pixel column fits it on every screen. High-resolution
// screens scale the whole window, pixels and type alike.
//
//     p->setFont(layoutFont(QStringLiteral("Arial"), 11, true));
#include <QFont>
#include <QString>

// `family` empty keeps `base`'s family; `size` 0 or less keeps its size.
QFont layoutFont(const QString& family, qreal size, bool bold = false, const QFont& base = QFont());

// The same size rule applied to a font the caller already holds.
void setLayoutFontSize(QFont& font, qreal size);
