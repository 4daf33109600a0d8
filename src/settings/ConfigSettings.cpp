#include "settings/ConfigSettings.h"

#include "forms/CryptoTool.h"
#include "platform/EngineSettings.h"

namespace ConfigSettings {

QString defaultLexwareDatabasePassword() { return QStringLiteral("3b8e61d0f4a2c97e5d13b06a8f2e4c71"); }

QString lexwareDatabasePassword(const QString& programFolder, const QString& fieldKey)
{
    const QString fromEnv = qEnvironmentVariable("QUORIX_LEXWARE_DB_PASSWORD");
    if (!fromEnv.isEmpty()) return fromEnv;
    const QString stored = EngineSettings::fileValue(programFolder, QStringLiteral("lexwareDbPassword"));
    if (!stored.isEmpty() && !fieldKey.isEmpty()) {
        const auto clear = CryptoTool(fieldKey).tryDecrypt(stored);
        if (clear && !clear->isEmpty()) return *clear;
    }
    return defaultLexwareDatabasePassword();
}

} // namespace ConfigSettings
