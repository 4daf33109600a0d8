#pragma once
// Pictures of widgets as a screen scaled by a fraction (125 %, 150 % …)
// shows them: rendered into an image of that many device pixels per layout
// pixel, for tests that look at single device pixels.
#include <QImage>
#include <QPalette>
#include <QWidget>

// Gives `w` a plain white background of its own, so that whatever a control
// on it draws stands out against it.
inline void fillWhite(QWidget& w)
{
    w.setAutoFillBackground(true);
    QPalette pal = w.palette();
    pal.setColor(QPalette::Window, Qt::white);
    w.setPalette(pal);
}

// `w` with its children, as drawn on a screen of the given scale.
inline QImage pictureAt(QWidget& w, qreal scale)
{
    QImage img((QSizeF(w.size()) * scale).toSize(), QImage::Format_ARGB32);
    img.setDevicePixelRatio(scale);
    img.fill(Qt::black);
    w.render(&img);
    return img;
}
