// The program file's icon group: seven images, the three small sizes also as
// 256-colour bitmaps for shells that show no true-colour icons.
#include <gtest/gtest.h>

#include <QFile>
#include <QImageReader>
#include <QtEndian>

#include "common/QtPrinters.h"

// Reads the icon file's raw bytes by the ICO layout: a 6-byte header, then one 16-byte directory
// entry per image, each pointing at its image data.
TEST(ProgramIcon, HoldsSevenImagesAtTheirSizesAndDepths)
{
    QFile file(QStringLiteral(QUORIX_SOURCE_DIR "/src/app/win/Quorix.ico"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray data = file.readAll();
    // The image count is the header's third little-endian 16-bit word, at byte 4, so at least
    // those 6 bytes must be there before it is read.
    ASSERT_GE(data.size(), 6);
    const auto* bytes = reinterpret_cast<const uchar*>(data.constData());
    const int count = qFromLittleEndian<quint16>(bytes + 4);
    ASSERT_EQ(count, 7);
    // Compared by index, so the directory order matters too: the three 8-bit bitmaps first, then
    // the 256-pixel image and the three 32-bit PNGs.
    const std::pair<int, int> expected[] = {{48, 8}, {32, 8}, {16, 8}, {256, 32}, {48, 32}, {32, 32}, {16, 32}};
    for (int i = 0; i < count; ++i) {
        // Entry i starts at 6 + 16 * i: width byte at 0, bit depth at 6, data length at 8, data
        // offset at 12.
        const uchar* e = bytes + 6 + 16 * i;
        // A width byte holds at most 255, so 0 stands for 256.
        const int size = e[0] == 0 ? 256 : e[0];
        const int bits = qFromLittleEndian<quint16>(e + 6);
        const quint32 length = qFromLittleEndian<quint32>(e + 8);
        const quint32 offset = qFromLittleEndian<quint32>(e + 12);
        EXPECT_EQ(size, expected[i].first) << i;
        EXPECT_EQ(bits, expected[i].second) << i;
        EXPECT_LE(qint64(offset) + length, data.size()) << i;
        if (bits == 8) {
            // A bitmap with a 256-entry palette; its height counts the mask too.
            const uchar* h = bytes + offset;
            EXPECT_EQ(qFromLittleEndian<quint32>(h), 40u);
            EXPECT_EQ(qFromLittleEndian<qint32>(h + 4), size);
            EXPECT_EQ(qFromLittleEndian<qint32>(h + 8), 2 * size);
            EXPECT_EQ(qFromLittleEndian<quint16>(h + 14), 8);
            // Bitmap rows are padded to 4 bytes and the 1-bit mask rows to 32 bits; for 48 pixels
            // that is 48 and 8 bytes a row, so 40 + 1024 + 2304 + 384 = 3752 bytes.
            const int stride = (size + 3) / 4 * 4, maskStride = (size + 31) / 32 * 4;
            EXPECT_EQ(length, 40u + 256 * 4 + quint32(stride * size) + quint32(maskStride * size));
        } else {
            EXPECT_TRUE(data.mid(offset, 8).startsWith("\x89PNG")) << i;
        }
    }

    // Every image decodes, with transparent corners.
    QImageReader reader(QStringLiteral(QUORIX_SOURCE_DIR "/src/app/win/Quorix.ico"), "ico");
    ASSERT_EQ(reader.imageCount(), 7);
    for (int i = 0; i < 7; ++i) {
        ASSERT_TRUE(reader.jumpToImage(i));
        const QImage img = reader.read();
        ASSERT_FALSE(img.isNull()) << i << reader.errorString().toStdString();
        EXPECT_EQ(img.width(), expected[i].first) << i;
        EXPECT_EQ(qAlpha(img.pixel(0, 0)), 0) << i;
        // A point a quarter of the height above the centre, (8, 4) at 16 pixels, must be fully
        // opaque.
        EXPECT_EQ(qAlpha(img.pixel(img.width() / 2, img.height() / 2 - img.height() / 4)), 255) << i;
    }
}
