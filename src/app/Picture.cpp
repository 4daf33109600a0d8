#include "app/Picture.h"

#include <QBuffer>
#include <QDir>
#include <QImageReader>

#include "app/ProgramLog.h"
#include "platform/PlainFile.h"

namespace Picture {

namespace {

void leftOut(const QString& path, const QString& cause)
{
    ProgramLog::write(QStringLiteral("Die Bilddatei %1 wurde nicht geladen. Grund: %2")
                          .arg(QDir::toNativeSeparators(path), cause));
}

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
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    if (!reader.canRead()) return QImage(); // no picture
    // The size the picture gives in its header, before anything is decoded.
    const QSize size = reader.size();
    if (!size.isValid()) {
        leftOut(path, QStringLiteral("Ihre Größe in Pixeln lässt sich vor dem Entpacken nicht lesen."));
        return QImage();
    }
    if (size.width() > MaxSide || size.height() > MaxSide) {
        leftOut(path, QStringLiteral("Das Bild ist %1 × %2 Pixel groß; gelesen werden höchstens %3 × %3 Pixel.")
                          .arg(size.width())
                          .arg(size.height())
                          .arg(MaxSide));
        return QImage();
    }
    return reader.read();
}

} // namespace Picture
