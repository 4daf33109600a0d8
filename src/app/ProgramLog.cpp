#include "app/ProgramLog.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cstdio>

#include "app/AtomicFile.h"
#include "app/OS.h"
#include "app/ShownText.h"
#include "platform/PlainFile.h"

namespace {
// A log that has grown past this is moved to quorix.log.1 (replacing an
// older one) before the next entry.
constexpr qint64 kRotateAt = 1024 * 1024;
}

namespace ProgramLog {

QString path() { return OS::joinPath(QStringLiteral("python/logs/quorix.log")); }

namespace {
// One entry: its local date and time, the text's lines after the first indented, and every
// other control character shown as its symbol (␛, ␀ …), a direction mark as U+FFFD.
QByteArray entryLine(const QString& text)
{
    QString entry = withLineFeeds(text).trimmed();
    for (QChar& c : entry) {
        const char16_t code = c.unicode();
        if (code == u'\n' || !ShownText::unfit(code)) continue;
        c = ShownText::shownAs(code);
    }
    entry.replace(QLatin1Char('\n'), QStringLiteral("\n    "));
    return (QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) + QLatin1Char(' ') + entry +
            QLatin1Char('\n'))
        .toUtf8();
}
} // namespace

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
        renameEntry(file, file + QStringLiteral(".1"));
    }
    // The log names paths and shops: it is the owner's alone, like every
    // file the program writes; a log of an older version is made so too. A
    // link, a second name of another file or a named pipe in its place is
    // removed, never written through (the lines and the owner-only rights
    // would go to another file, a pipe would hold the program), and the
    // first line of the new log says what stood there.
    QFile f;
    QStringList found;
    QString foreignOwner;
    QByteArray lines;
    if (!PlainFile::openOwnForAppend(file, f, &found, &foreignOwner)) {
        // Another account's file, which could read what is written: set
        // aside as it is, and a log of the program's own begun.
        if (foreignOwner.isEmpty()) return false;
        const QString aside = setAside(file);
        if (aside.isEmpty()) return false;
        lines += entryLine(QStringLiteral("Die Logdatei %1 gehörte nicht dem Benutzerkonto, unter dem Quorix läuft, "
                                          "sondern %2, das sie hätte lesen können. Sie wurde unverändert als %3 "
                                          "beiseitegelegt und die Logdatei neu angelegt.")
                               .arg(QDir::toNativeSeparators(file), foreignOwner, QDir::toNativeSeparators(aside)));
        foreignOwner.clear();
        if (!PlainFile::openOwnForAppend(file, f, &found, &foreignOwner)) return false;
    }
    for (const QString& what : found)
        lines += entryLine(QStringLiteral("An der Stelle der Logdatei %1 stand %2. Es wurde entfernt, ohne dem Link zu "
                                          "folgen (die Datei, auf die er zeigt, blieb unverändert), und die Logdatei "
                                          "neu angelegt.")
                               .arg(QDir::toNativeSeparators(file), what));
    lines += entryLine(text);
    return f.write(lines) == lines.size() && f.flush();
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
