#include "app/Picture.h"

#include <QBuffer>
#include <QDir>
#include <QFileInfo>
#include <QImageReader>
#include <QtEndian>
#include <array>
#include <climits>
#include <zlib.h>

#include "app/ProgramLog.h"
#include "platform/PlainFile.h"

namespace Picture {

namespace {

void leftOut(const QString& path, const QString& cause)
{
    ProgramLog::write(QStringLiteral("Die Bilddatei %1 wurde nicht geladen. Grund: %2")
                          .arg(QDir::toNativeSeparators(path), cause));
}

// What the walk of a picture's structure found: the bytes the decoder gets,
// the size the picture gives, and what was left out of it.
struct Walked {
    QByteArray bytes;
    QSize size;
    qint64 leftOutBytes = 0; // of the data beside the pixels that the decoder does not get
    QString problem;         // why the picture is left out (then nothing else counts)
};

QString tooLarge(const QSize& size)
{
    return QStringLiteral("Das Bild ist %1 × %2 Pixel groß; gelesen werden höchstens %3 × %3 Pixel.")
        .arg(size.width())
        .arg(size.height())
        .arg(MaxSide);
}

Walked refused(const QString& problem) { return {{}, {}, 0, problem}; }

Walked broken(const char* format)
{
    return refused(QStringLiteral("Sie ist kein vollständiges %1-Bild.").arg(QLatin1String(format)));
}

quint32 big32(const char* p) { return qFromBigEndian<quint32>(p); }
quint16 big16(const char* p) { return qFromBigEndian<quint16>(p); }

// What the packed pixel data of a PNG unpacks to: each row's filter byte and
// its pixels, in each of the seven passes of an interlaced one; 0 for a
// colour type or depth that is no PNG's (the decoder's to refuse).
qint64 pngRowBytes(QSize size, int depth, int colourType, bool interlaced)
{
    static const int channels[] = {1, 0, 3, 1, 2, 0, 4};
    const qint64 bits = colourType >= 0 && colourType <= 6 ? qint64(depth) * channels[colourType] : 0;
    const auto rows = [bits](qint64 width, qint64 height) {
        return width > 0 && bits > 0 ? height * (1 + (width * bits + 7) / 8) : 0;
    };
    if (!interlaced) return rows(size.width(), size.height());
    static const int passes[7][4] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                                     {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};
    qint64 total = 0;
    for (const auto& [x, y, dx, dy] : passes)
        total += rows((size.width() - x + dx - 1) / dx, (size.height() - y + dy - 1) / dy);
    return total;
}

// Whether the packed data unpacks to more than `limit` bytes (unpacked only
// that far; a broken stream is the decoder's to refuse).
bool unpacksPast(const QByteArray& packed, qint64 limit)
{
    z_stream stream{};
    if (inflateInit(&stream) != Z_OK) return false;
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(packed.constData()));
    stream.avail_in = uInt(packed.size());
    std::array<Bytef, 64 * 1024> out;
    qint64 total = 0;
    int state = Z_OK;
    while (state == Z_OK && total <= limit) {
        stream.next_out = out.data();
        stream.avail_out = uInt(out.size());
        state = inflate(&stream, Z_NO_FLUSH);
        total += qint64(out.size() - stream.avail_out);
    }
    inflateEnd(&stream);
    return total > limit;
}

// A PNG: its chunks up to IEND. The decoder gets the header, the palette,
// the transparency and the pixel data, and the other chunks (text, colour
// data, an animation's frames, ...) only while they hold no packed data and
// come to at most MaxExtraBytes. Its decoder unpacks the whole of the pixel
// data, however far it runs past the picture's last row: a picture whose
// data unpacks to more than twice what its rows take is left out.
Walked walkPng(const QByteArray& file)
{
    QSize size;
    static const QByteArray signature("\x89PNG\r\n\x1a\n", 8);
    if (!file.startsWith(signature)) return refused(QStringLiteral("Sie ist kein PNG-Bild, wie ihr Name sagt."));
    QByteArray needed = signature;
    qint64 extraBytes = 0, rowBytes = 0;
    bool packed = false, pixels = false;
    QByteArray idat; // the packed pixel data, of every IDAT chunk
    qsizetype at = signature.size();
    for (;;) {
        if (file.size() - at < 12) return broken("PNG");
        const quint32 length = big32(file.constData() + at);
        const QByteArray type = file.mid(at + 4, 4);
        if (length > quint32(file.size() - at - 12)) return broken("PNG");
        const QByteArray chunk = file.mid(at, qsizetype(length) + 12);
        const char* data = file.constData() + at + 8;
        if (at == signature.size()) {
            if (type != "IHDR" || length < 8) return broken("PNG");
            size = QSize(int(qMin<quint32>(big32(data), INT_MAX)), int(qMin<quint32>(big32(data + 4), INT_MAX)));
            if (size.width() > MaxSide || size.height() > MaxSide) return refused(tooLarge(size));
            if (length >= 13) rowBytes = pngRowBytes(size, uchar(data[8]), uchar(data[9]), data[12] != 0);
        }
        at += chunk.size();
        if (type == "IHDR" || type == "PLTE" || type == "tRNS" || type == "IDAT" || type == "IEND" ||
            (type.at(0) >= 'A' && type.at(0) <= 'Z')) { // (an unknown critical chunk is the decoder's to refuse)
            needed += chunk;
            if (type == "IDAT") {
                pixels = true;
                idat.append(data, length);
            }
            if (type == "IEND") break;
            continue;
        }
        // Packed: a packed text, an international text whose flag after its keyword says packed, a colour profile.
        const quint32 keyword = qstrnlen(data, length);
        packed = packed || type == "zTXt" || type == "iCCP" || (type == "iTXt" && keyword + 1 < length && data[keyword + 1]);
        extraBytes += chunk.size();
    }
    if (!pixels) return broken("PNG");
    if (rowBytes > 0 && unpacksPast(idat, 2 * rowBytes))
        return refused(QStringLiteral("Ihre Bilddaten ergeben entpackt mehr als das Doppelte der %1 Bytes, die ein Bild "
                                      "dieser Größe braucht.")
                           .arg(rowBytes));
    if (!packed && extraBytes <= MaxExtraBytes) return {file.left(at), size}; // as it is, to its end
    return {needed, size, extraBytes};
}

// A JPEG: its segments up to EOI, the scans' data passed over. The decoder
// gets every segment but the application data and comments (camera data,
// colour profiles, text), and those too while they come to at most
// MaxExtraBytes; the JFIF and Adobe segments, which tell the colours, always.
Walked walkJpeg(const QByteArray& file)
{
    QSize size;
    if (!file.startsWith("\xff\xd8")) return refused(QStringLiteral("Sie ist kein JPEG-Bild, wie ihr Name sagt."));
    QList<std::pair<qsizetype, qsizetype>> extraAt; // where the application data and comments stand
    qint64 extraBytes = 0;
    int frames = 0, scans = 0;
    qsizetype at = 2;
    for (;;) {
        if (file.size() - at < 2 || uchar(file.at(at)) != 0xff) return broken("JPEG");
        const uchar marker = uchar(file.at(at + 1));
        if (marker == 0xff) { // a fill byte
            ++at;
            continue;
        }
        if (marker == 0xd9) break; // EOI
        if ((marker >= 0xd0 && marker <= 0xd7) || marker == 0x01) { // without a length
            at += 2;
            continue;
        }
        if (file.size() - at < 4) return broken("JPEG");
        const qsizetype length = big16(file.constData() + at + 2);
        if (length < 2 || length > file.size() - at - 2) return broken("JPEG");
        const char* data = file.constData() + at + 4;
        const bool frame = marker >= 0xc0 && marker <= 0xcf && marker != 0xc4 && marker != 0xc8 && marker != 0xcc;
        if (frame) {
            if (++frames > 1) return refused(QStringLiteral("Sie enthält mehr als ein Bild; gelesen wird nur ein einzelnes."));
            if (length < 7) return broken("JPEG");
            size = QSize(big16(data + 3), big16(data + 1));
            if (size.width() > MaxSide || size.height() > MaxSide) return refused(tooLarge(size));
        }
        if ((marker >= 0xe1 && marker <= 0xed) || marker == 0xef || marker == 0xfe) {
            extraAt.append({at, length + 2});
            extraBytes += length + 2;
        }
        at += length + 2;
        if (marker != 0xda) continue;
        // A scan: its data runs to the next marker (0xff 0x00 is a 0xff of the data, 0xff 0xd0-0xd7 a restart).
        if (++scans > MaxScans)
            return refused(QStringLiteral("Es besteht aus mehr als %1 Durchgängen; so viele braucht kein Bild dieser "
                                          "Größe.")
                               .arg(MaxScans));
        for (;;) {
            at = file.indexOf('\xff', at);
            if (at < 0 || at + 1 >= file.size()) return broken("JPEG");
            const uchar next = uchar(file.at(at + 1));
            if (next == 0x00 || (next >= 0xd0 && next <= 0xd7)) at += 2;
            else if (next == 0xff) ++at;
            else break;
        }
    }
    if (frames == 0 || scans == 0) return broken("JPEG");
    QByteArray needed = file.left(at + 2);
    if (extraBytes <= MaxExtraBytes) return {needed, size};
    for (auto it = extraAt.crbegin(); it != extraAt.crend(); ++it) needed.remove(it->first, it->second);
    return {needed, size, extraBytes};
}

// Sets the limit of what a decoder may allocate for the time the value lives
// (the limit is one for every reader of the process).
class AllocationLimit {
public:
    explicit AllocationLimit(int megabytes) : m_before(QImageReader::allocationLimit())
    {
        QImageReader::setAllocationLimit(megabytes);
    }
    ~AllocationLimit() { QImageReader::setAllocationLimit(m_before); }
    AllocationLimit(const AllocationLimit&) = delete;
    AllocationLimit& operator=(const AllocationLimit&) = delete;

private:
    const int m_before;
};

} // namespace

QImage read(const QString& path)
{
    QByteArray bytes;
    QString systemText;
    const PlainFile::State state = PlainFile::read(path, MaxBytes, &bytes, &systemText);
    if (state == PlainFile::State::Missing) return QImage();
    if (state != PlainFile::State::Read) {
        leftOut(path, PlainFile::cause(state, MaxBytes, systemText));
        return QImage();
    }
    const QString suffix = QFileInfo(path).suffix().toLower();
    const char* format = suffix == QLatin1String("png") ? "png"
                         : suffix == QLatin1String("jpg") || suffix == QLatin1String("jpeg") ? "jpeg"
                                                                                                : nullptr;
    if (!format) {
        leftOut(path, QStringLiteral("Gelesen werden Bilder im Format PNG oder JPEG, wie es der Name der Datei sagt."));
        return QImage();
    }
    const Walked walked = qstrcmp(format, "png") == 0 ? walkPng(bytes) : walkJpeg(bytes);
    if (!walked.problem.isEmpty()) {
        leftOut(path, walked.problem);
        return QImage();
    }
    QByteArray decoded = walked.bytes;
    QBuffer buffer(&decoded);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, format);
    reader.setAutoDetectImageFormat(false); // its own decoder only, whatever the content looks like
    reader.setAutoTransform(false);
    QImage image;
    {
        const AllocationLimit limit(MaxDecodedMegabytes);
        image = reader.read();
    }
    if (image.isNull()) {
        leftOut(path, QStringLiteral("Sie lässt sich nicht als Bild lesen."));
        return QImage();
    }
    if (image.size() != walked.size) {
        leftOut(path, QStringLiteral("Entpackt ist das Bild %1 × %2 Pixel groß, nicht %3 × %4, wie es angibt.")
                          .arg(image.width())
                          .arg(image.height())
                          .arg(walked.size.width())
                          .arg(walked.size.height()));
        return QImage();
    }
    if (walked.leftOutBytes > 0)
        ProgramLog::write(QStringLiteral("Die Bilddatei %1 wurde ohne ihre Zusatzangaben geladen. Grund: Sie sind gepackt "
                                         "oder größer als %2 KB (%3 Bytes).")
                              .arg(QDir::toNativeSeparators(path))
                              .arg(MaxExtraBytes / 1024)
                              .arg(walked.leftOutBytes));
    return image;
}

} // namespace Picture
