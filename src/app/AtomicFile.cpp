#include "app/AtomicFile.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStorageInfo>
#include <QUuid>
#include <filesystem>
#include <system_error>

#include "platform/PlainFile.h"

namespace {
QString reason(const QString& what, const QString& path, const QFileDevice& f)
{
    return what + path + QStringLiteral(" (") + f.errorString() + QStringLiteral(")");
}
}

namespace {
bool writeThroughSaveFile(const QString& path, const QByteArray& data, QString* error, FileAccess access)
{
    QSaveFile f(path);
    if (!f.open(QIODevice::WriteOnly)) {
        if (error) *error = reason(QStringLiteral("Die Datei kann nicht geschrieben werden: "), path, f);
        return false;
    }
    if (access == FileAccess::OwnerOnly &&
        !f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
        if (error) *error = reason(QStringLiteral("Die Zugriffsrechte der Datei können nicht gesetzt werden: "), path, f);
        f.cancelWriting();
        return false;
    }
    // What the file keeps in its buffer only reaches the disk on the flush:
    // a full disk shows there. The commit itself would replace the old file
    // even after a failed flush, so it is never reached then.
    if (f.write(data) != data.size() || !f.flush() || f.error() != QFileDevice::NoError) {
        if (error) *error = reason(QStringLiteral("Fehler beim Schreiben der Datei: "), path, f);
        f.cancelWriting();
        return false;
    }
    if (!f.commit()) {
        if (error) *error = reason(QStringLiteral("Die Datei kann nicht gespeichert werden: "), path, f);
        return false;
    }
    return true;
}
std::filesystem::path nativePath(const QString& path)
{
#ifdef _WIN32
    return std::filesystem::path(QDir::toNativeSeparators(path).toStdWString());
#else
    return std::filesystem::path(QFile::encodeName(path).toStdString());
#endif
}
} // namespace

bool replaceFolderLink(const QString& path, QString* replaced)
{
    if (replaced) replaced->clear();
    const QFileInfo info(path);
    if (!info.isSymLink() && !info.isJunction()) return true;
    const QString target = info.isJunction() ? info.junctionTarget() : info.symLinkTarget();
    // Removing the link takes the link alone; on Windows a link to a folder
    // or a junction goes as an empty folder would.
    std::error_code failed;
    std::filesystem::remove(nativePath(path), failed);
    if (failed || !QDir().mkpath(path)) return false;
    const QFileInfo made(path);
    if (!made.isDir() || made.isSymLink() || made.isJunction()) return false;
    if (replaced)
        *replaced = QStringLiteral("An der Stelle des Ordners %1 stand ein Link auf „%2“. Er wurde entfernt, "
                                   "ohne ihm zu folgen, und der Ordner neu angelegt.")
                        .arg(QDir::toNativeSeparators(path), QDir::toNativeSeparators(target));
    return true;
}

bool writeFileAtomically(const QString& path, const QByteArray& data, QString* error, FileAccess access)
{
    // A link in the file's place is replaced by the file, never written
    // through: the save would otherwise replace whatever file it points to,
    // anywhere on the computer. The new file is written beside the link
    // under a name of its own, then renamed over the link itself.
    if (!QFileInfo(path).isSymLink()) return writeThroughSaveFile(path, data, error, access);
    const QString beside =
        path + QStringLiteral(".") + QUuid::createUuid().toString(QUuid::Id128).left(12) + QStringLiteral(".tmp");
    if (!writeThroughSaveFile(beside, data, error, access)) {
        QFile::remove(beside);
        return false;
    }
    QString failed;
    if (!renameEntry(beside, path, &failed)) {
        QFile::remove(beside);
        if (error)
            *error = QStringLiteral("Die Datei kann nicht gespeichert werden: ") + path + QStringLiteral(" (") + failed +
                     QStringLiteral(")");
        return false;
    }
    return true;
}

bool renameEntry(const QString& from, const QString& to, QString* error)
{
    std::error_code failed;
    std::filesystem::rename(nativePath(from), nativePath(to), failed);
    if (failed && error) *error = QString::fromLocal8Bit(failed.message().c_str());
    return !failed;
}

QString setAside(const QString& path, QString* error)
{
    const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    for (int n = 1; n < 1000; ++n) {
        const QString target = path + QLatin1Char('.') + stamp + (n == 1 ? QString() : QStringLiteral("-%1").arg(n)) +
                               QStringLiteral(".defekt");
        if (QFileInfo::exists(target) || QFileInfo(target).isSymLink()) continue;
        if (renameEntry(path, target, error)) return target;
        return QString();
    }
    if (error) *error = QStringLiteral("Kein freier Dateiname.");
    return QString();
}

bool readWholeFile(const QString& path, QByteArray& data, qint64 maxBytes, QString* cause)
{
    QString systemText;
    const PlainFile::State state = PlainFile::read(path, maxBytes, &data, &systemText);
    if (cause) *cause = PlainFile::cause(state, maxBytes, systemText);
    return state == PlainFile::State::Read;
}

QString writeFailureCause(const QString& path, qint64 bytes, const QString& systemText)
{
    const QFileInfo file(path);
    const QString folder = file.absolutePath();
    const QStorageInfo storage(folder);
    // A few blocks of room for the file system's own bookkeeping.
    if (storage.isValid() && storage.bytesAvailable() >= 0 && storage.bytesAvailable() < bytes + 64 * 1024)
        return QStringLiteral("Auf dem Datenträger ist nicht genug freier Speicherplatz (%1 Bytes frei).")
            .arg(storage.bytesAvailable());
    if (!QFileInfo::exists(folder)) return QStringLiteral("Der Ordner „%1“ existiert nicht.").arg(QDir::toNativeSeparators(folder));
    if (!QFileInfo(folder).isWritable() || (file.exists() && !file.isWritable()))
        return QStringLiteral("Es fehlen die Schreibrechte.");
    if (storage.isValid() && storage.isReadOnly()) return QStringLiteral("Der Datenträger ist schreibgeschützt.");
    return systemText.isEmpty() ? QStringLiteral("unbekannt") : systemText;
}
