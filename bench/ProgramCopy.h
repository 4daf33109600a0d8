#pragma once
// A copy of the program folder for a benchmark that starts the program.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

namespace bench {

// Copies `from` with everything below it into `to`, keeping the file
// permissions (the interpreter launcher stays executable); folders named in
// `skip` are left out.
inline bool copyTree(const QString& from, const QString& to,
                     const QStringList& skip = {QStringLiteral("__pycache__")})
{
    QDir src(from);
    if (!src.exists()) return false;
    QDir().mkpath(to);
    for (const QFileInfo& fi : src.entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot)) {
        const QString target = to + QLatin1Char('/') + fi.fileName();
        if (fi.isDir()) {
            if (skip.contains(fi.fileName())) continue;
            copyTree(fi.filePath(), target, skip);
        } else {
            QFile::copy(fi.filePath(), target);
            QFile::setPermissions(target, fi.permissions() | QFileDevice::WriteOwner);
        }
    }
    return true;
}

} // namespace bench
