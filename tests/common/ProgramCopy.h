#pragma once
// A private copy of the build's program folder, for the tests and benches
// that start the engine or the program: their configuration, status files,
// pid file and logs are then their own, and the build's folder stays as built.
// Qt Core only (the benches use it too).
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QStringList>

namespace programcopy {

// What an earlier run leaves in a program folder's python/: it is not copied.
inline const QStringList& runStateNames()
{
    static const QStringList names = {QStringLiteral("logs"), QStringLiteral("download"),
                                      QStringLiteral("__pycache__"), QStringLiteral("engine.json"),
                                      QStringLiteral("accounting.sqlite")};
    return names;
}

// Copies the folder `from` with everything below it into `to`, keeping the
// file permissions (the interpreter launcher must stay executable) and
// making every copy writable for its owner. Entries named in `skipNames`
// and pid files are left out. False when something could not be copied.
inline bool copyTree(const QString& from, const QString& to, const QStringList& skipNames = {})
{
    const QDir src(from);
    if (!src.exists() || !QDir().mkpath(to)) return false;
    const auto entries = src.entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    for (const QFileInfo& fi : entries) {
        if (skipNames.contains(fi.fileName()) || fi.fileName().endsWith(QLatin1String(".pid"))) continue;
        const QString target = to + QLatin1Char('/') + fi.fileName();
        if (fi.isDir()) {
            if (!copyTree(fi.filePath(), target, skipNames)) return false;
        } else {
            QFile::remove(target);
            if (!QFile::copy(fi.filePath(), target)) return false;
            QFile::setPermissions(target, fi.permissions() | QFileDevice::WriteOwner);
        }
    }
    return true;
}

inline QString executableName()
{
#ifdef _WIN32
    return QStringLiteral("Quorix.exe");
#else
    return QStringLiteral("Quorix");
#endif
}

// Copies the named parts of the program folder `from` into `to`: folders,
// or the executable when `executableName()` is named. python/ comes without
// what earlier runs left in it, with empty logs/ and download/ folders.
// Returns the first part that failed, or an empty string.
inline QString copyProgramFolder(const QString& from, const QString& to, const QStringList& parts)
{
    for (const QString& part : parts) {
        const QString source = from + QLatin1Char('/') + part, target = to + QLatin1Char('/') + part;
        bool ok;
        if (part == executableName()) {
            QFile::remove(target);
            ok = QFile::copy(source, target) && QFile::setPermissions(target, QFileInfo(source).permissions());
        } else if (part == QLatin1String("python")) {
            ok = copyTree(source, target, runStateNames()) && QDir().mkpath(target + QStringLiteral("/logs")) &&
                 QDir().mkpath(target + QStringLiteral("/download"));
        } else {
            ok = copyTree(source, target);
        }
        if (!ok) return part;
    }
    return QString();
}

} // namespace programcopy
