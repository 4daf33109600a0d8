#include "platform/EngineSettings.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QLocale>
#include <cmath>

#ifndef _WIN32
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace EngineSettings {

namespace {
enum class FileState { Missing, Unreadable, NotRegular, TooLarge, Read };

// The bytes of the file at path when it is a regular file of at most
// MaxFileBytes. Never waits for a writer: a named pipe in its place would hold
// the program, a link to a device would fill its memory.
FileState readBounded(const QString& path, QByteArray* bytes)
{
#ifndef _WIN32
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return errno == ENOENT ? FileState::Missing : FileState::Unreadable;
    struct stat info {};
    FileState state = FileState::Read;
    if (::fstat(fd, &info) != 0) state = FileState::Unreadable;
    else if (!S_ISREG(info.st_mode)) state = FileState::NotRegular;
    else if (info.st_size > MaxFileBytes) state = FileState::TooLarge;
    QByteArray data;
    while (state == FileState::Read) {
        char chunk[65536];
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) state = FileState::Unreadable;
        if (n <= 0) break;
        data.append(chunk, n);
        if (data.size() > MaxFileBytes) state = FileState::TooLarge; // grew since its size was looked at
    }
    ::close(fd);
#else
    const QFileInfo info(path);
    if (!info.exists()) return FileState::Missing;
    if (!info.isFile()) return FileState::NotRegular;
    if (info.size() > MaxFileBytes) return FileState::TooLarge;
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return FileState::Unreadable;
    QByteArray data = f.read(MaxFileBytes + 1);
    FileState state = data.size() > MaxFileBytes ? FileState::TooLarge : FileState::Read;
#endif
    if (state == FileState::Read) *bytes = data;
    return state;
}

FileState fileBytes(const QString& programFolder, QByteArray* bytes)
{
    const FileState state = readBounded(filePath(programFolder), bytes);
    if (bytes->startsWith("\xEF\xBB\xBF")) bytes->remove(0, 3); // the engine takes it with or without a BOM
    return state;
}
} // namespace

QString filePath(const QString& programFolder)
{
    return QDir::toNativeSeparators(QDir(programFolder).filePath(QStringLiteral("python/engine.json")));
}

QString fileValue(const QString& programFolder, const QString& member)
{
    QByteArray bytes;
    fileBytes(programFolder, &bytes);
    const QJsonValue v = QJsonDocument::fromJson(bytes).object().value(member);
    if (v.isString()) return v.toString();
    if (v.isDouble()) {
        const double d = v.toDouble();
        if (std::abs(d) < 1e15 && d == std::floor(d)) return QString::number(qint64(d));
        return QString::number(d, 'g', QLocale::FloatingPointShortest);
    }
    return QString();
}

QString value(const QString& programFolder, const char* environmentVariable, const QString& member)
{
    const QString fromEnv = qEnvironmentVariable(environmentVariable);
    return fromEnv.isEmpty() ? fileValue(programFolder, member) : fromEnv;
}

std::optional<quint16> port(const QString& programFolder, const char* environmentVariable, const QString& member,
                            quint16 defaultPort, QString* problem)
{
    QString given = qEnvironmentVariable(environmentVariable);
    QString origin = QStringLiteral("Umgebungsvariable ") + QString::fromLatin1(environmentVariable);
    if (given.isEmpty()) {
        given = fileValue(programFolder, member);
        origin = filePath(programFolder);
    }
    if (given.isEmpty()) return defaultPort;
    const QString text = given.trimmed();
    bool digits = !text.isEmpty() && text.size() <= 5;
    for (const QChar c : text) digits = digits && c >= QLatin1Char('0') && c <= QLatin1Char('9');
    const int number = digits ? text.toInt() : 0;
    if (number >= 1 && number <= 65535) return quint16(number);
    if (problem)
        *problem = QStringLiteral("Die Einstellung „%1“ (%2) ist keine Portnummer: „%3“. Erlaubt ist eine ganze Zahl "
                                  "von 1 bis 65535.")
                       .arg(member, origin, given);
    return std::nullopt;
}

QString damage(const QString& programFolder)
{
    QByteArray bytes;
    switch (fileBytes(programFolder, &bytes)) {
    case FileState::Missing:
    case FileState::Unreadable: return QString();
    case FileState::NotRegular:
        return QStringLiteral("Die Datei „%1“ ist keine gewöhnliche Datei (sondern zum Beispiel eine benannte Pipe, "
                              "ein Gerät oder ein Ordner).")
            .arg(filePath(programFolder));
    case FileState::TooLarge:
        return QStringLiteral("Die Datei „%1“ ist größer als %2 MB.")
            .arg(filePath(programFolder))
            .arg(MaxFileBytes / (1024 * 1024));
    case FileState::Read: break;
    }
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError)
        return QStringLiteral("Die Datei „%1“ enthält kein gültiges JSON (Fehler bei Zeichen %2).")
            .arg(filePath(programFolder))
            .arg(error.offset + 1);
    if (!doc.isObject())
        return QStringLiteral("Die Datei „%1“ enthält kein JSON-Objekt.").arg(filePath(programFolder));
    return QString();
}

} // namespace EngineSettings
