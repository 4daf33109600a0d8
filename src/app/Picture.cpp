#include "app/Picture.h"

#include <QDir>

#include "app/ProgramLog.h"
#include "platform/PlainFile.h"

namespace Picture {

QImage read(const QString& path)
{
    QByteArray bytes;
    QString systemText;
    const PlainFile::State state = PlainFile::read(path, MaxBytes, &bytes, &systemText);
    if (state == PlainFile::State::Missing) return QImage();
    if (state != PlainFile::State::Read) {
        ProgramLog::write(QStringLiteral("Die Bilddatei %1 wurde nicht geladen. Grund: %2")
                              .arg(QDir::toNativeSeparators(path), PlainFile::cause(state, MaxBytes, systemText)));
        return QImage();
    }
    return QImage::fromData(bytes);
}

} // namespace Picture
