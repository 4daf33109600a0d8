#include "settings/ConfigSettings.h"

#include <QDir>
#include <QFile>

#include "forms/CryptoTool.h"
#include "forms/FormJson.h"

namespace ConfigSettings {

QString defaultLexwareDatabasePassword() { return QStringLiteral("3b8e61d0f4a2c97e5d13b06a8f2e4c71"); }

QString lexwareDatabasePassword(const QString& programFolder, const QString& fieldKey)
{
    const QString fromEnv = qEnvironmentVariable("QUORIX_LEXWARE_DB_PASSWORD");
    if (!fromEnv.isEmpty()) return fromEnv;
    QFile f(QDir(programFolder).filePath(QStringLiteral("python/engine.json")));
    if (f.open(QIODevice::ReadOnly) && !fieldKey.isEmpty()) {
        try {
            const Json settings = FormJson::parseDocument(f.readAll());
            if (settings.is_object() && settings.contains("lexwareDbPassword") &&
                settings["lexwareDbPassword"].is_string()) {
                const auto clear =
                    CryptoTool(fieldKey).tryDecrypt(FormJson::toText(settings["lexwareDbPassword"]));
                if (clear && !clear->isEmpty()) return *clear;
            }
        } catch (const std::exception&) {
            // A broken settings file leaves the default in force.
        }
    }
    return defaultLexwareDatabasePassword();
}

} // namespace ConfigSettings
