#include "app/ProgramLog.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cstdio>

#include "app/AtomicFile.h"
#include "app/OS.h"
#include "platform/PlainFile.h"

namespace {
// A log that has grown past this is moved to quorix.log.1 (replacing an
// older one) before the next entry.
constexpr qint64 kRotateAt = 1024 * 1024;
}

namespace ProgramLog {

QString path() { return OS::joinPath(QStringLiteral("python/logs/quorix.log")); }

namespace {
// A character that would pass raw into the log what a text from outside (a shop's message) holds:
// a control character steers a terminal or ends a text, a direction mark turns the rest of a line.
bool unfit(char16_t c)
{
    return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x061C || c == 0x200E || c == 0x200F ||
           (c >= 0x2028 && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

// One entry: its local date and time, the text's lines after the first indented, and every
// other control character shown as its symbol (␛, ␀ …), a direction mark as U+FFFD.
QByteArray entryLine(const QString& text)
{
    QString entry = withLineFeeds(text).trimmed();
    for (QChar& c : entry) {
        const char16_t code = c.unicode();
        if (code == u'\n' || !unfit(code)) continue;
        c = code < 0x20 ? QChar(char16_t(0x2400 + code)) : code == 0x7F ? QChar(0x2421) : QChar(0xFFFD);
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
    if (!PlainFile::openOwnForAppend(file, f, &found)) return false;
    QByteArray lines;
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
