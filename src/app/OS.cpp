#include "app/OS.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

namespace {
QString& overridePath()
{
    static QString p;
    return p;
}
}

namespace OS {

QString nativeSeparators(const QString& path)
{
    QString s = path;
    s.replace(QLatin1Char('\\'), QLatin1Char('/'));
    return QDir::toNativeSeparators(s);
}

QString app_resources_path()
{
    QString folder = overridePath();
    if (folder.isEmpty()) {
        folder = QCoreApplication::instance() ? QCoreApplication::applicationDirPath()
                                              : QDir::currentPath();
    }
    folder = QDir::toNativeSeparators(QDir::cleanPath(folder));
    if (!folder.endsWith(QDir::separator())) folder += QDir::separator();
    return folder;
}

QString shellPath() { return app_resources_path(); }

QString joinPath(const QString& relative)
{
    QString rel = relative;
    rel.replace(QLatin1Char('\\'), QLatin1Char('/'));
    if (QDir::isAbsolutePath(rel)) return QDir::toNativeSeparators(QDir::cleanPath(rel));
    while (rel.startsWith(QLatin1Char('/'))) rel.remove(0, 1);
    return app_resources_path() + QDir::toNativeSeparators(rel);
}

QString CR() { return QString(QChar(13)); }
QString LF() { return QString(QChar(10)); }
QString CRLF() { return CR() + LF(); }

void setAppResourcesPathForTesting(const QString& folder) { overridePath() = folder; }

} // namespace OS
