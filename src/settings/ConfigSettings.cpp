#include "settings/ConfigSettings.h"

#include <algorithm>

#include <QDir>

#include "app/AtomicFile.h"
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

QString folderPathMarks(const QString& path)
{
    static const QList<char32_t> directionMarks = {0x061C, 0x200E, 0x200F, 0x202A, 0x202B, 0x202C,
                                                   0x202D, 0x202E, 0x2066, 0x2067, 0x2068, 0x2069};
    QList<char32_t> found;
    for (const char32_t c : path.toUcs4()) {
        const QChar::Category category = QChar::category(c);
        if ((category == QChar::Other_Control || category == QChar::Separator_Line ||
             category == QChar::Separator_Paragraph || directionMarks.contains(c)) &&
            !found.contains(c))
            found << c;
    }
    std::sort(found.begin(), found.end());
    QStringList marks;
    for (const char32_t c : found) marks << QStringLiteral("U+%1").arg(uint(c), 4, 16, QLatin1Char('0')).toUpper();
    return marks.join(QStringLiteral(", "));
}

QString folderPathMessage(const QString& field, const QString& marks)
{
    return QStringLiteral("Das Feld „%1“ enthält Zeichen, die in keinem Ordnerpfad stehen (%2). Bitte wählen Sie "
                          "einen Ordner, dessen Pfad sie nicht enthält.")
        .arg(field, marks);
}

QString setAsideDamagedEngineSettings(const QString& programFolder)
{
    const QString why = EngineSettings::damage(programFolder);
    if (why.isEmpty()) return QString();
    QString moveError;
    const QString aside = setAside(EngineSettings::filePath(programFolder), &moveError);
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
