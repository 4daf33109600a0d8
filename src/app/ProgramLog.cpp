#include "app/ProgramLog.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <cstdio>

#include "app/AtomicFile.h"
#include "app/OS.h"

namespace {
// A log that has grown past this is moved to quorix.log.1 (replacing an
// older one) before the next entry.
constexpr qint64 kRotateAt = 1024 * 1024;
}

namespace ProgramLog {

QString path() { return OS::joinPath(QStringLiteral("python/logs/quorix.log")); }

QString withLineFeeds(const QString& text)
{
    QString s = text;
    s.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    s.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return s;
}

bool write(const QString& text)
{
    const QString file = path();
    // A link put in the place of the logs folder is not followed either:
    // the log would otherwise be made wherever it points.
    QString replaced;
    if (!replaceFolderLink(QFileInfo(file).absolutePath(), &replaced)) return false;
    if (!replaced.isEmpty()) write(replaced);
    if (QFileInfo(file).size() > kRotateAt) {
        QFile::remove(file + QStringLiteral(".1"));
        QFile::rename(file, file + QStringLiteral(".1"));
    }
    // The log names paths and shops: it is the owner's alone, like every
    // file the program writes; a log of an older version is made so too.
    const auto ownerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
    // A link in the log's place is removed: the lines and the owner-only
    // rights would otherwise go to the file it points to.
    if (QFileInfo(file).isSymLink()) QFile::remove(file);
    QFile f(file);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text, ownerOnly)) return false;
    if ((f.permissions() & ~ownerOnly & ~(QFileDevice::ReadUser | QFileDevice::WriteUser)) != 0)
        f.setPermissions(ownerOnly);
    QString entry = withLineFeeds(text).trimmed();
    entry.replace(QLatin1Char('\n'), QStringLiteral("\n    "));
    const QString line =
        QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) + QLatin1Char(' ') + entry + '\n';
    return f.write(line.toUtf8()) >= 0 && f.flush();
}

void toStandardError(const QString& text)
{
    const QByteArray bytes = withLineFeeds(text).toUtf8() + '\n';
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stderr);
    std::fflush(stderr);
}

void swallowed(const char* where, std::exception_ptr caught) noexcept
{
    try {
        QString what = QStringLiteral("(keine Ausnahme)");
        if (caught) {
            try {
                std::rethrow_exception(caught);
            } catch (const std::exception& e) {
                what = QString::fromUtf8(e.what());
            } catch (...) {
                what = QStringLiteral("(keine std::exception)");
            }
        }
        write(QStringLiteral("Abgefangene Ausnahme in %1: %2").arg(QString::fromUtf8(where), what));
    } catch (...) {
        // The log is a help, never a new failure.
    }
}

} // namespace ProgramLog
