// Draws the sidebar icons into img/ (run by hand when the artwork changes):
//     controls_make_icons <repository>/img
// Line icons on a 24-unit grid, rendered at 40 x 40 pixels so that they stay
// sharp when drawn at 20 x 20 on high-resolution screens.
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QtMath>
#include <cstdio>
#include <functional>

namespace {

// One colour serves both the strokes and the filled dots (wheels, tag hole, the dot of the i), so
// fills and lines match.
const QColor kInk(0x3D, 0x4B, 0x5C);

// Each icon gets a fresh 40 x 40 transparent canvas. The drawing callback works in 24-unit grid
// coordinates with a 2-unit round-capped pen (about 3.3 pixels) and no brush, so shapes are
// outlines unless the callback sets a brush.
void save(const QString& folder, const QString& name, const std::function<void(QPainter&)>& draw)
{
    QImage img(40, 40, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing, true);
    // Because 40 / 24 ≈ 1.667, grid point (12, 12) lands on pixel (20, 20), the centre, and the
    // grid edge 24 lands on pixel 40.
    p.scale(40.0 / 24.0, 40.0 / 24.0);
    QPen pen(kInk, 2.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    draw(p);
    // The painter is ended before the image is saved, so every stroke is in the image that gets
    // written.
    p.end();
    const QString path = folder + QLatin1Char('/') + name;
    // A failed write is only reported on stderr. The remaining icons are still drawn, and main
    // still returns 0.
    if (!img.save(path)) std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
}

// Builds an open chevron whose point is at tip and which points along angleDeg, in the painter's
// y-down coordinates, so 90 points down and -90 up. For example, tip (12, 15), angle 90 and len
// 4.5 give back (0, -4.5) and side (-4.5, 0). The path then runs (7.5, 10.5) → (12, 15) → (16.5,
// 10.5).
QPainterPath arrowHead(QPointF tip, qreal angleDeg, qreal len = 3.5)
{
    QPainterPath a;
    const qreal r = qDegreesToRadians(angleDeg);
    const QPointF back(-qCos(r) * len, -qSin(r) * len);
    const QPointF side(-qSin(r) * len, qCos(r) * len);
    a.moveTo(tip + back + side);
    a.lineTo(tip);
    a.lineTo(tip + back - side);
    return a;
}

} // namespace

int main(int argc, char** argv)
{
    QGuiApplication app(argc, argv);
    // Without a folder argument nothing is drawn and the exit code is 2.
    if (argc < 2) {
        std::fprintf(stderr, "usage: controls_make_icons <img folder>\n");
        return 2;
    }
    const QString out = QString::fromLocal8Bit(argv[1]);

    save(out, "Orders.png", [](QPainter& p) { // shopping cart
        QPainterPath c;
        c.moveTo(1.5, 3);
        c.lineTo(4.5, 3);
        c.lineTo(7, 15);
        c.lineTo(19, 15);
        c.lineTo(21.5, 7);
        c.lineTo(5.7, 7);
        p.drawPath(c);
        // The brush is set only after the basket path has been drawn, so the basket stays an
        // outline while the wheels are filled and also stroked.
        p.setBrush(kInk);
        p.drawEllipse(QPointF(8.5, 19.5), 1.4, 1.4);
        p.drawEllipse(QPointF(17.5, 19.5), 1.4, 1.4);
    });
    save(out, "Stock.png", [](QPainter& p) { // package
        QPainterPath b;
        b.moveTo(12, 2.5);
        b.lineTo(21, 7);
        b.lineTo(21, 17);
        b.lineTo(12, 21.5);
        b.lineTo(3, 17);
        b.lineTo(3, 7);
        b.closeSubpath();
        p.drawPath(b);
        p.drawPolyline(QPolygonF({{3, 7}, {12, 11.5}, {21, 7}}));
        p.drawLine(QPointF(12, 11.5), QPointF(12, 21.5));
        p.drawLine(QPointF(7.5, 4.75), QPointF(16.5, 9.25));
    });
    save(out, "Articles.png", [](QPainter& p) { // price tag
        QPainterPath t;
        t.moveTo(3, 3);
        t.lineTo(11.5, 3);
        t.lineTo(21, 12.5);
        t.lineTo(12.5, 21);
        t.lineTo(3, 11.5);
        t.closeSubpath();
        p.drawPath(t);
        p.setBrush(kInk);
        p.drawEllipse(QPointF(7.5, 7.5), 1.5, 1.5);
    });
    save(out, "MultiShop.png", [](QPainter& p) { // storefront with awning
        p.drawPolyline(QPolygonF({{4, 10.5}, {4, 21}, {20, 21}, {20, 10.5}}));
        QPainterPath awning;
        awning.moveTo(2.5, 8);
        awning.lineTo(4.5, 3);
        awning.lineTo(19.5, 3);
        awning.lineTo(21.5, 8);
        awning.closeSubpath();
        p.drawPath(awning);
        QPainterPath scallops;
        scallops.moveTo(2.5, 8);
        // Four quadratic bumps, each 4.75 units wide, span x from 2.5 to 2.5 + 4 × 4.75 = 21.5,
        // which is exactly the awning's bottom edge. Their control point at y 12.5 makes them hang
        // below that edge at y 8.
        for (int i = 0; i < 4; ++i) {
            const qreal x0 = 2.5 + i * 4.75;
            scallops.quadTo(x0 + 2.375, 12.5, x0 + 4.75, 8);
        }
        p.drawPath(scallops);
        p.drawRect(QRectF(9.5, 14.5, 5, 6.5));
    });
    save(out, "API.png", [](QPainter& p) { // code brackets
        p.drawPolyline(QPolygonF({{8, 6}, {2.5, 12}, {8, 18}}));
        p.drawPolyline(QPolygonF({{16, 6}, {21.5, 12}, {16, 18}}));
        p.drawLine(QPointF(13.5, 4), QPointF(10.5, 20));
    });
    save(out, "Sync.png", [](QPainter& p) { // two turning arrows
        const QRectF r(4, 4, 16, 16);
        QPainterPath a;
        // Qt arc angles start at three o'clock and run counter-clockwise. This arc therefore
        // sweeps from 30° to 180° and ends at the left middle (4, 12), where the head pointing
        // down (90) sits. The second arc ends at (20, 12) under a head pointing up (-90).
        a.arcMoveTo(r, 30);
        a.arcTo(r, 30, 150);
        p.drawPath(a);
        p.drawPath(arrowHead(QPointF(4, 12), 90));
        QPainterPath b;
        b.arcMoveTo(r, 210);
        b.arcTo(r, 210, 150);
        p.drawPath(b);
        p.drawPath(arrowHead(QPointF(20, 12), -90));
    });
    save(out, "Import.png", [](QPainter& p) { // arrow down into a tray
        p.drawPolyline(QPolygonF({{3, 15}, {3, 20.5}, {21, 20.5}, {21, 15}}));
        p.drawLine(QPointF(12, 3), QPointF(12, 15));
        p.drawPath(arrowHead(QPointF(12, 15), 90, 4.5));
    });
    save(out, "Export.png", [](QPainter& p) { // arrow up out of a tray
        p.drawPolyline(QPolygonF({{3, 15}, {3, 20.5}, {21, 20.5}, {21, 15}}));
        p.drawLine(QPointF(12, 15), QPointF(12, 3));
        p.drawPath(arrowHead(QPointF(12, 3), -90, 4.5));
    });
    save(out, "Docs.png", [](QPainter& p) { // open book
        QPainterPath b;
        b.moveTo(12, 6.5);
        b.cubicTo(9.5, 4.5, 5.5, 4, 2.5, 4.5);
        b.lineTo(2.5, 18.5);
        b.cubicTo(5.5, 18, 9.5, 18.5, 12, 20.5);
        b.cubicTo(14.5, 18.5, 18.5, 18, 21.5, 18.5);
        b.lineTo(21.5, 4.5);
        b.cubicTo(18.5, 4, 14.5, 4.5, 12, 6.5);
        b.lineTo(12, 20.5);
        p.drawPath(b);
    });
    save(out, "Info.png", [](QPainter& p) { // i in a circle
        p.drawEllipse(QPointF(12, 12), 9.5, 9.5);
        p.drawLine(QPointF(12, 11), QPointF(12, 16.5));
        // With no pen, the dot has exactly radius 1.3 instead of being widened by the 2-unit
        // stroke.
        p.setPen(Qt::NoPen);
        p.setBrush(kInk);
        p.drawEllipse(QPointF(12, 7.6), 1.3, 1.3);
    });
    save(out, "Logs.png", [](QPainter& p) { // page with text lines
        QPainterPath d;
        d.moveTo(14, 2.5);
        d.lineTo(5, 2.5);
        d.lineTo(5, 21.5);
        d.lineTo(19, 21.5);
        d.lineTo(19, 7.5);
        d.closeSubpath();
        p.drawPath(d);
        p.drawPolyline(QPolygonF({{14, 2.5}, {14, 7.5}, {19, 7.5}}));
        p.drawLine(QPointF(8.5, 12), QPointF(15.5, 12));
        p.drawLine(QPointF(8.5, 15.5), QPointF(15.5, 15.5));
        p.drawLine(QPointF(8.5, 19), QPointF(12.5, 19));
    });
    save(out, "Conf.png", [](QPainter& p) { // gear
        QPainterPath g;
        // The outline has 32 points, four per tooth, each 11.25° apart. Steps with i % 4 equal to
        // 1 or 2 lie on radius 10 and the others on 7.6, which gives 8 flat-topped teeth. The
        // -5.625° offset shifts every point by half a step.
        const int teeth = 8;
        for (int i = 0; i < teeth * 4; ++i) {
            const qreal a = qDegreesToRadians(i * 360.0 / (teeth * 4) - 5.625);
            const bool outer = (i % 4) == 1 || (i % 4) == 2;
            const qreal r = outer ? 10 : 7.6;
            const QPointF pt(12 + r * qCos(a), 12 + r * qSin(a));
            if (i == 0)
                g.moveTo(pt);
            else
                g.lineTo(pt);
        }
        g.closeSubpath();
        QPen pen = p.pen();
        // The current pen is copied so that colour, caps and joins stay as they are, and only the
        // width drops to 1.8 for the gear's dense outline.
        pen.setWidthF(1.8);
        p.setPen(pen);
        p.drawPath(g);
        p.drawEllipse(QPointF(12, 12), 3, 3);
    });
    save(out, "Send.png", [](QPainter& p) { // paper plane
        QPainterPath s;
        s.moveTo(21.5, 2.5);
        s.lineTo(2.5, 10);
        s.lineTo(10.5, 13.5);
        s.lineTo(14, 21.5);
        s.closeSubpath();
        p.drawPath(s);
        // The fold line runs from the nose at (21.5, 2.5) to the inner corner at (10.5, 13.5),
        // both of which are points of the outline.
        p.drawLine(QPointF(21.5, 2.5), QPointF(10.5, 13.5));
    });
    // The exit code is 0 whether or not every file was written.
    return 0;
}
