#include "platform/EngineSettings.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QLocale>
#include <cmath>

namespace EngineSettings {

QString fileValue(const QString& programFolder, const QString& member)
{
    QFile f(QDir(programFolder).filePath(QStringLiteral("python/engine.json")));
    if (!f.open(QIODevice::ReadOnly)) return QString();
    QByteArray bytes = f.readAll();
    if (bytes.startsWith("\xEF\xBB\xBF")) bytes.remove(0, 3); // the engine takes it with or without a BOM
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

} // namespace EngineSettings
