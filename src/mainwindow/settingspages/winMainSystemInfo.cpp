// The data folder check and the system information file python/logs/system.log.
#include <QSysInfo>

#include "app/App.h"
#include "app/AsciiCase.h"
#include "app/DialogTool.h"
#include "mainwindow/winMain.h"
#include "settings/LexwareTool.h"

bool winMain::validateSourcePath(const QString& path)
{
    if (debug || path.isEmpty()) return true;
    // Either separator: a company folder below the invoicing program's
    // document folder ("...\Dokument\F2"), or a numbered data folder.
    QString p = asciiLower(path);
    p.replace(QLatin1Char('/'), QLatin1Char('\\'));
    if (p.contains(QLatin1String("dokument\\f")) || p.contains(QLatin1String("00000"))) return true;
    MsgBox(QStringLiteral("Der Pfad zum Daten-Ordner des Mandaten ist ungültig. Er muss auf den Unterordner des "
                          "Mandanten enden, z.B. F1, F2 etc. Quorix wird trotzdem den Pfad übernehmen."));
    return false;
}

void winMain::saveSystemInfo()
{
    Json info = Json::object();
    try {
        const LexwareTool lexware;
        info["lexwareFrameworkVersion"] = lexware.FrameworkVersion();
        info["lexwareDatabaseVersion"] = lexware.DBVersion.toStdString();
        info["lexwareFakturaDocuments"] = lexware.FakturaDocumentFolder().toStdString();
    } catch (const std::exception&) {
        // Without the registry the members found so far stay.
    }
    info["osVersion"] = QSysInfo::prettyProductName().toStdString();
    info["appVersion"] = App::Version().toStdString();
    if (!jsonTool) jsonTool = std::make_unique<JSONTool>();
    jsonTool->saveJSON(QStringLiteral("python/logs/system.log"), info, true);
}
