// The configuration archive "Quorix-Konfiguration.zip": the engine writes
// and reads it, the window asks where, sends the command and reports the
// engine's answer (after an import it reloads the configuration).
#include <optional>

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

#include "app/AsciiCase.h"
#include "app/DialogTool.h"
#include "app/OS.h"
#include "mainwindow/winMain.h"
#include "mainwindow/settingspages/ConfigSupport.h"

using namespace ConfigSupport;

namespace {

const QString kArchiveName = QStringLiteral("Quorix-Konfiguration.zip");

QString desktopFolder()
{
    return QDir::toNativeSeparators(QStandardPaths::writableLocation(QStandardPaths::DesktopLocation));
}

// What to tell the user when the engine did not answer "OK".
QString explanation(const QString& reply)
{
    QString text = reply.trimmed();
    if (startsWithAscii(text, QStringLiteral("ERROR:"))) text = text.mid(6).trimmed();
    if (text.isEmpty()) text = QStringLiteral("Die Script-Engine hat keine Antwort gegeben.");
    return text;
}

// The notes of an import that succeeded, each a German sentence or more:
// what the engine kept in place of the archive's values, and any damaged file
// it set aside. The import is asked for them with "notes"; its answer is then
// {"result": "OK", "notes": [...]}, and plain "OK" from an engine that does not
// give notes. Nothing when the import failed.
std::optional<QStringList> importNotes(const Json& answer)
{
    if (!answer.is_object()) {
        if (asciiEquals(resultText(answer), QStringLiteral("OK"))) return QStringList();
        return std::nullopt;
    }
    const auto result = answer.find("result");
    if (result == answer.end() || !asciiEquals(resultText(*result), QStringLiteral("OK"))) return std::nullopt;
    QStringList notes;
    if (const auto given = answer.find("notes"); given != answer.end() && given->is_array())
        for (const Json& note : *given)
            if (const QString text = resultText(note).trimmed(); !text.isEmpty()) notes << text;
    return notes;
}

} // namespace

void winMain::exportConfig()
{
    const QString folder = dialogs().SelectFolderDialog(desktopFolder(), QStringLiteral("Export Konfiguration"),
                                                        QStringLiteral("OK"), QStringLiteral("Abbrechen"));
    if (folder.isEmpty()) return;
    // An absolute path in the chosen folder, one separator before the name.
    const QString path = QDir::toNativeSeparators(QDir(QDir(folder).absolutePath()).filePath(kArchiveName));
    Json params = Json::object();
    params["path"] = path.toStdString();
    const QString reply = resultText(PythonEngineV21()->run(QStringLiteral("exportConfig"), params));
    if (asciiEquals(reply, QStringLiteral("OK")))
        MsgBox(QStringLiteral("Die Daten wurden in Quorix-Konfiguration.zip gespeichert."));
    else
        MsgBox(QStringLiteral("Die Konfiguration konnte nicht exportiert werden:") + OS::CRLF() + explanation(reply));
}

void winMain::importConfig()
{
    const QString file = dialogs().SelectFileDialog(desktopFolder(), QStringLiteral("Import Konfiguration"), QString(),
                                                    QStringLiteral("OK"), QStringLiteral("Abbrechen"));
    if (file.isEmpty()) return;
    Json params = Json::object();
    params["path"] = QDir::toNativeSeparators(QFileInfo(file).absoluteFilePath()).toStdString();
    params["notes"] = true;
    // The archive's dates take the place of the status files: a date typed before and still waiting for its
    // file's lock is not written into them.
    endStatusWaits(QStringLiteral("Bevor die Datei frei wurde, wurde eine Konfiguration importiert."));
    const Json answer = PythonEngineV21()->run(QStringLiteral("importConfig"), params);
    // Whatever config.json holds now is shown, also after a failed import.
    loadConfig();
    if (const std::optional<QStringList> notes = importNotes(answer)) {
        // What the import did otherwise than the archive says, in the same box.
        QString text = QStringLiteral("Import abgeschlossen.");
        for (const QString& note : *notes) text += OS::CRLF() + OS::CRLF() + note;
        MsgBox(text);
    } else {
        MsgBox(QStringLiteral("Die Konfiguration konnte nicht importiert werden:") + OS::CRLF() +
               explanation(resultText(answer)));
    }
}
