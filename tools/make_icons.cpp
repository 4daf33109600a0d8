// Draws the program's icons into the source tree (run by hand when the
// artwork changes; the results are committed):
//     make_icons <repository>
// - img/<page>.png: the sidebar's line icons on a 24-unit grid, rendered at
//   40 x 40 pixels so that they stay sharp when drawn at 20 x 20 on
//   high-resolution screens;
// - img/ListboxSearch.png (48 x 48) and img/ListboxClear.png (49 x 48): the
//   search box's magnifier and clear button, one mid grey with the shape in
//   the alpha channel, 4 x 4 supersampled;
// - src/app/win/Quorix.ico: the program icon, seven images: 48, 32 and 16
//   pixels at 8 bits per pixel (palette bitmaps with a transparency mask, for
//   old displays and shells), then 256, 48, 32 and 16 pixels at 32 bits per
//   pixel (PNG).
#include <QBuffer>
#include <QDataStream>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QtMath>
#include <cmath>
#include <cstdio>
#include <functional>

namespace {

// report sets this on every failed write. main still writes all the remaining files and then
// returns 1.
bool failed = false;

void report(const QString& path)
{
    std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
    failed = true;
}

const QColor kInk(0x3D, 0x4B, 0x5C);

// The drawing code works on a 24-unit grid. Scaling by 40/24 maps it onto the 40 x 40 image, so
// the 2-unit pen is about 3.3 pixels wide.
void save(const QString& folder, const QString& name, const std::function<void(QPainter&)>& draw)
{
    QImage img(40, 40, QImage::Format_ARGB32_Premultiplied);
    // The premultiplied format needs a transparent start, because only the stroked shapes are
    // painted.
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing, true);
    p.scale(40.0 / 24.0, 40.0 / 24.0);
    QPen pen(kInk, 2.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    draw(p);
    p.end();
    const QString path = folder + QLatin1Char('/') + name;
    if (!img.save(path)) report(path);
}

// Builds an open chevron whose tip sits at the given point and which points along angleDeg, with y
// growing downward. Example: at 90 degrees and length 3.5, back is (0, -3.5) and side is (-3.5,
// 0). The arms end 3.5 above and 3.5 to each side of the tip, so the arrow points down.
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


// ---- search box icons ------------------------------------------------------

qreal segmentDistance(qreal px, qreal py, qreal ax, qreal ay, qreal bx, qreal by)
{
    // Projects the point onto the line through a and b. Clamping t to [0, 1] measures from the
    // nearer end when the projection falls outside the segment.
    const qreal dx = bx - ax, dy = by - ay;
    const qreal t = qBound(0.0, ((px - ax) * dx + (py - ay) * dy) / (dx * dx + dy * dy), 1.0);
    return std::hypot(px - (ax + t * dx), py - (ay + t * dy));
}

// One mid grey, the share of the 4 x 4 samples inside the shape as alpha.
void saveGreyShape(const QString& path, int w, int h, const std::function<bool(qreal, qreal)>& inside)
{
    // Each pixel is tested at 16 points, the centres of a 4 x 4 grid of sub-cells. Alpha is hits /
    // 16 of 255, so 8 hits give qRound(127.5) = 128.
    constexpr int ss = 4;
    // Unpremultiplied storage keeps the colour at 135 grey while only alpha varies.
    QImage img(w, h, QImage::Format_ARGB32);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            int hits = 0;
            for (int sy = 0; sy < ss; ++sy)
                for (int sx = 0; sx < ss; ++sx) hits += inside(x + (sx + 0.5) / ss, y + (sy + 0.5) / ss);
            img.setPixel(x, y, qRgba(135, 135, 135, qRound(255.0 * hits / (ss * ss))));
        }
    }
    if (!img.save(path)) report(path);
}

bool magnifier(qreal x, qreal y)
{
    // The lens is a ring of radii 10.5 to 16 around (19.5, 19.5). The handle is every point within
    // 4 of the diagonal segment from (31, 31) to (42.5, 42.5). Its start lies about 16.3 from the
    // centre, so the rounded end overlaps the ring.
    const qreal d = std::hypot(x - 19.5, y - 19.5);
    return (d >= 10.5 && d <= 16.0) || segmentDistance(x, y, 31.0, 31.0, 42.5, 42.5) <= 4.0;
}

bool clearButton(qreal x, qreal y)
{
    // The centre x of 24.5 puts the disc in the middle of the 49-pixel-wide image. Points more
    // than 22 from the centre are left transparent.
    const qreal cx = 24.5, cy = 24.0, arm = 9.0;
    if (std::hypot(x - cx, y - cy) > 22.0) return false;
    // the cross (an X) is cut out of the disc
    const qreal d1 = segmentDistance(x, y, cx - arm, cy - arm, cx + arm, cy + arm);
    const qreal d2 = segmentDistance(x, y, cx - arm, cy + arm, cx + arm, cy - arm);
    // Points within 2.6 of either diagonal arm stay transparent, so each stroke of the X is 5.2
    // units wide and 18 long before its rounded ends.
    return qMin(d1, d2) > 2.6;
}

// ---- program icon ----------------------------------------------------------

enum class Ink { None, Blue, White };
const QRgb kBlue = qRgb(30, 111, 217), kWhite = qRgb(255, 255, 255);

// The artwork: a white ring with a tail on a blue rounded square.
Ink programIconPixel(int size, int x, int y)
{
    // Each pixel is judged at its centre. dx and dy are how far that centre lies outside the inner
    // rectangle; both are zero away from the corners. Only the corners can exceed the radius and
    // fall outside. For size 48: corner radius and inner ring radius 8.64, outer ring radius 14.4,
    // centre 24.
    const qreal rOut = size * 0.30, rIn = size * 0.18, c = size / 2.0, radius = size * 0.18;
    const qreal px = x + 0.5, py = y + 0.5;
    const qreal dx = qMax(qMax(radius - px, 0.0), px - (size - radius));
    const qreal dy = qMax(qMax(radius - py, 0.0), py - (size - radius));
    if (dx * dx + dy * dy > radius * radius) return Ink::None;
    const qreal d = std::hypot(px - c, py - c);
    const bool ring = rIn <= d && d <= rOut;
    // The tail is a band along the lower-right diagonal: within 0.06 * size of it, measured as the
    // x/y difference, and at most 1.45 times the outer radius from the centre. For 48 pixels that
    // is 2.88 and 20.88.
    const bool tail = px - c > 0 && py - c > 0 && std::abs((px - c) - (py - c)) < size * 0.06 && d <= rOut * 1.45;
    return ring || tail ? Ink::White : Ink::Blue;
}

QByteArray programIconPng(int size)
{
    QImage img(size, size, QImage::Format_ARGB32);
    for (int y = 0; y < size; ++y) {
        for (int x = 0; x < size; ++x) {
            const Ink ink = programIconPixel(size, x, y);
            img.setPixel(x, y, ink == Ink::None ? qRgba(0, 0, 0, 0) : ink == Ink::Blue ? kBlue : kWhite);
        }
    }
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    // Encodes into the byte array through the buffer, because the icon file embeds the PNG bytes
    // directly.
    img.save(&buffer, "PNG");
    return png;
}

// A 256-colour icon bitmap: header, palette, pixel rows and the AND mask,
// both bottom-up with rows padded to four bytes.
QByteArray programIconBitmap(int size)
{
    QByteArray out;
    QDataStream s(&out, QIODevice::WriteOnly);
    s.setByteOrder(QDataStream::LittleEndian);
    // The standard 40-byte bitmap info header. The height is doubled because an icon bitmap counts
    // both the colour rows and the mask rows; 8 bits per pixel, no compression, 256 palette
    // entries.
    s << quint32(40) << qint32(size) << qint32(size * 2) << quint16(1) << quint16(8) << quint32(0) << quint32(0)
      << qint32(0) << qint32(0) << quint32(256) << quint32(0);
    // Palette entries are stored as blue, green, red and a zero byte. Only indices 0 to 2 are
    // used; index 0 marks transparent pixels, which the mask hides.
    const QRgb palette[3] = {qRgb(0, 0, 0), kBlue, kWhite};
    for (int i = 0; i < 256; ++i) {
        const QRgb c = i < 3 ? palette[i] : qRgb(0, 0, 0);
        s << quint8(qBlue(c)) << quint8(qGreen(c)) << quint8(qRed(c)) << quint8(0);
    }
    // Rows are padded to four bytes. For 48 pixels the colour row is 48 bytes and the 1-bit mask
    // row is 6 bytes padded to 8; for 16 pixels they are 16 and 4.
    const int stride = (size + 3) / 4 * 4, maskStride = (size + 31) / 32 * 4;
    QByteArray mask;
    // Both the colour rows and the mask rows are stored bottom-up, so y runs from the last row to
    // the first.
    for (int y = size - 1; y >= 0; --y) {
        QByteArray bits(maskStride, '\0');
        for (int x = 0; x < size; ++x) {
            const Ink ink = programIconPixel(size, x, y);
            s << quint8(ink == Ink::None ? 0 : ink == Ink::Blue ? 1 : 2);
            // The mask is packed most significant bit first. A set bit marks a transparent pixel.
            if (ink == Ink::None) bits[x / 8] = char(quint8(bits[x / 8]) | (0x80 >> (x % 8)));
        }
        for (int pad = size; pad < stride; ++pad) s << quint8(0);
        mask += bits;
    }
    // The mask rows follow all colour rows, in the same bottom-up order.
    return out + mask;
}

void saveProgramIcon(const QString& path)
{
    struct Image { int size, bits; QByteArray data; };
    QList<Image> images;
    for (int size : {48, 32, 16}) images.append({size, 8, programIconBitmap(size)});
    for (int size : {256, 48, 32, 16}) images.append({size, 32, programIconPng(size)});
    QByteArray out;
    QDataStream s(&out, QIODevice::WriteOnly);
    s.setByteOrder(QDataStream::LittleEndian);
    // The icon directory header: a zero reserved word, type 1 for an icon, and the image count.
    s << quint16(0) << quint16(1) << quint16(images.size());
    // The image data starts after the 6-byte header and one 16-byte entry per image: 6 + 16 * 7 =
    // 118.
    quint32 offset = 6 + 16 * images.size();
    for (const Image& i : images) {
        // Width and height are stored modulo 256, so the 256-pixel image is written as 0, which
        // the format reads as 256. The colour count and the reserved byte are zero, and there is 1
        // plane.
        s << quint8(i.size % 256) << quint8(i.size % 256) << quint8(0) << quint8(0) << quint16(1) << quint16(i.bits)
          << quint32(i.data.size()) << offset;
        offset += i.data.size();
    }
    for (const Image& i : images) out += i.data;
    QFile f(path);
    // A short write counts as a failure, just like a failed open.
    if (!f.open(QIODevice::WriteOnly) || f.write(out) != out.size()) report(path);
}

} // namespace

int main(int argc, char** argv)
{
    QGuiApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: make_icons <repository>\n");
        // Exits with 2 for a usage error, which stays apart from the 1 returned for write
        // failures.
        return 2;
    }
    const QString root = QString::fromLocal8Bit(argv[1]);
    const QString out = root + QStringLiteral("/img");
    saveGreyShape(out + QStringLiteral("/ListboxSearch.png"), 48, 48, magnifier);
    saveGreyShape(out + QStringLiteral("/ListboxClear.png"), 49, 48, clearButton);
    // The program icon file is written into the platform source folder, beside the image folder.
    saveProgramIcon(root + QStringLiteral("/src/app/win/Quorix.ico"));

    // Each drawing gets the 24-unit grid and the round-capped pen set up by save. Setting the ink
    // brush fills only the shapes drawn after it, here the wheels.
    save(out, "Orders.png", [](QPainter& p) { // shopping cart
        QPainterPath c;
        c.moveTo(1.5, 3);
        c.lineTo(4.5, 3);
        c.lineTo(7, 15);
        c.lineTo(19, 15);
        c.lineTo(21.5, 7);
        c.lineTo(5.7, 7);
        p.drawPath(c);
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
        // Four quadratic bumps, each 4.75 wide, span the awning edge from 2.5 to 21.5 (2.5 + 4 *
        // 4.75). Each dips to 12.5 at its middle.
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
        // Angles run counter-clockwise from three o'clock. The first arc sweeps 150 degrees from
        // 30 to 180 and ends at the left point (4, 12), where its arrow points down. The second
        // runs from 210 to 360 and ends at (20, 12) with an upward arrow.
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
        // The dot is filled without a pen, so the stroke does not enlarge it beyond its 1.3
        // radius.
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
        const int teeth = 8;
        // The gear takes 32 points, four per tooth, 11.25 degrees apart. The second and third of
        // each four lie on the tooth radius of 10 and the others on the root radius of 7.6. The
        // -5.625 offset is half a step.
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
        // This thinner pen, about 3 pixels after scaling, keeps the teeth apart at 40 pixels.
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
        p.drawLine(QPointF(21.5, 2.5), QPointF(10.5, 13.5));
    });
    // Returns 1 if any file failed to write, after every file has been attempted.
    return failed ? 1 : 0;
}
