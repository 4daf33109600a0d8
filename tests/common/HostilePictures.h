#pragma once
// Pictures that cost their decoder far more than their size, each made
// small: an icon file whose directory says 48 × 48 but which holds a PNG far
// larger, a small PNG with packed text beside its pixels that unpacks to
// megabytes, and a progressive JPEG whose scans go on far past what its
// picture needs.
#include <QBuffer>
#include <QByteArray>
#include <QColor>
#include <QImage>
#include <QImageWriter>
#include <QSize>
#include <QtEndian>

namespace hostilepictures {

inline QByteArray encoded(const QImage& image, const char* format, bool progressive = false)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    writer.setProgressiveScanWrite(progressive);
    writer.write(image);
    return bytes;
}

// A picture of one colour, as small a file as its format makes it.
inline QImage plain(QSize size, QImage::Format format = QImage::Format_RGB32)
{
    QImage image(size, format);
    image.fill(format == QImage::Format_Mono ? 0 : QColor(40, 90, 140).rgb());
    return image;
}

inline QByteArray big32(quint32 n)
{
    QByteArray bytes(4, '\0');
    qToBigEndian(n, bytes.data());
    return bytes;
}

inline quint32 crc32(const QByteArray& bytes)
{
    quint32 crc = 0xffffffffu;
    for (const char c : bytes) {
        crc ^= uchar(c);
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// A PNG chunk of `type` holding `data`.
inline QByteArray pngChunk(const QByteArray& type, const QByteArray& data)
{
    return big32(quint32(data.size())) + type + data + big32(crc32(type + data));
}

// An icon file (.ico) whose one entry says 48 × 48 and holds a PNG of `size`.
inline QByteArray iconWrapping(QSize size)
{
    const QByteArray png = encoded(plain(size, QImage::Format_Mono), "png");
    QByteArray ico("\0\0\1\0\1\0", 6);                    // an icon file of one entry
    ico += QByteArray("\x30\x30\0\0\1\0\x20\0", 8);        // 48 × 48, 32 bits a pixel
    ico += QByteArray(4, '\0');
    qToLittleEndian(quint32(png.size()), ico.data() + ico.size() - 4);
    ico += QByteArray(4, '\0');
    qToLittleEndian(quint32(22), ico.data() + ico.size() - 4); // where the PNG starts
    return ico + png;
}

// A PNG of `size` with nothing beside its pixels (the writer adds its resolution).
inline QByteArray plainPng(QSize size)
{
    const QByteArray png = encoded(plain(size), "png");
    QByteArray kept = png.left(8);
    for (qsizetype at = 8; at + 12 <= png.size();) {
        const qsizetype length = qFromBigEndian<quint32>(png.constData() + at) + 12;
        if (png.mid(at + 4, 4) != "pHYs") kept += png.mid(at, length);
        at += length;
    }
    return kept;
}

// A 48 × 48 PNG with `chunks` packed texts (zTXt) beside its pixels, each
// unpacking to `unpacked` bytes.
inline QByteArray pngWithPackedText(int chunks, int unpacked)
{
    const QByteArray png = plainPng(QSize(48, 48));
    const QByteArray packed = qCompress(QByteArray(unpacked, 'a'), 9).mid(4); // (without Qt's length in front)
    QByteArray texts;
    for (int n = 0; n < chunks; ++n) texts += pngChunk("zTXt", QByteArray("Comment\0\0", 9) + packed);
    return png.left(png.size() - 12) + texts + png.right(12); // before IEND
}

// A 48 × 48 grey PNG whose packed pixel data goes on past its last row to
// unpack to `surplus` bytes more (its decoder unpacks them all).
inline QByteArray pngWithSurplus(qsizetype surplus)
{
    QByteArray rows;
    for (int row = 0; row < 48; ++row) rows += '\0' + QByteArray(48, '\x60'); // unfiltered, mid grey
    rows += QByteArray(surplus, '\0');
    QByteArray png("\x89PNG\r\n\x1a\n", 8);
    png += pngChunk("IHDR", big32(48) + big32(48) + QByteArray("\x08\x00\x00\x00\x00", 5)); // 8 bits of grey
    return png + pngChunk("IDAT", qCompress(rows, 9).mid(4)) + pngChunk("IEND", {});
}

// A progressive JPEG of `size` whose first scan's head is repeated until it
// has `scans` scans (each a pass over the whole picture for its decoder).
inline QByteArray progressiveJpeg(QSize size, int scans)
{
    QByteArray jpeg = encoded(plain(size), "jpeg", true);
    int found = 0;
    qsizetype firstScan = -1;
    for (qsizetype at = jpeg.indexOf("\xff\xda"); at >= 0; at = jpeg.indexOf("\xff\xda", at + 2)) {
        if (firstScan < 0) firstScan = at;
        ++found;
    }
    const QByteArray head = jpeg.mid(firstScan, 2 + qFromBigEndian<quint16>(jpeg.constData() + firstScan + 2));
    QByteArray more;
    for (int n = found; n < scans; ++n) more += head;
    return jpeg.left(jpeg.size() - 2) + more + jpeg.right(2); // before EOI
}

} // namespace hostilepictures
