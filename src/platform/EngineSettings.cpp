#include "platform/EngineSettings.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QLocale>
#include <cmath>

#include "platform/PlainFile.h"

namespace EngineSettings {

namespace {
using FileState = PlainFile::State;

// The bytes of python/engine.json when it is a regular file of at most MaxFileBytes.
FileState fileBytes(const QString& programFolder, QByteArray* bytes)
{
    const FileState state = PlainFile::read(filePath(programFolder), MaxFileBytes, bytes);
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
    case FileState::Link:
        return QStringLiteral("Die Datei „%1“ ist ein Link; ihm wird nicht gefolgt.")
            .arg(filePath(programFolder));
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
