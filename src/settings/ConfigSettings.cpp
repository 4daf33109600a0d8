#include "settings/ConfigSettings.h"

#include <QDir>

#include "app/OS.h"
#include "forms/CryptoTool.h"
#include "forms/FormFiles.h"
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

bool refusedByEngine(const QString& text)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c.unicode() == 0) return true;
        if (c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
            ++i;
            continue;
        }
        if (c.isSurrogate()) return true;
    }
    return false;
}

QString refusedCharactersMessage(const QString& field)
{
    return QStringLiteral("Das Feld „%1“ enthält ein Nullzeichen oder ein unvollständiges Unicode-Zeichen. Bitte "
                          "entfernen Sie es; sonst lehnt die Script-Engine jede Anfrage mit dieser Konfiguration ab.")
        .arg(field);
}

QString setAsideDamagedEngineSettings(const QString& programFolder)
{
    const QString why = EngineSettings::damage(programFolder);
    if (why.isEmpty()) return QString();
    QString moveError;
    const QString aside = FormFiles::setAside(EngineSettings::filePath(programFolder), &moveError);
    if (aside.isEmpty())
        return why + OS::CR() +
               QStringLiteral("Sie konnte nicht umbenannt werden (Grund: %1). Quorix und die Script-Engine verwenden "
                              "ihre eingebauten Einstellungen, bis sie korrigiert ist.")
                   .arg(moveError);
    return why + OS::CR() +
           QStringLiteral("Sie wurde unverändert als „%1“ beiseitegelegt. Quorix und die Script-Engine verwenden "
                          "ihre eingebauten Einstellungen, bis eine neue Datei angelegt wird.")
               .arg(QDir::toNativeSeparators(aside));
}

} // namespace ConfigSettings
