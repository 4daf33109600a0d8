// The enabling rules, the sidebar and its entries, and the help links.
#include <QCursor>

#include "app/App.h"
#include "app/AsciiCase.h"
#include "app/Delay.h"
#include "app/DialogTool.h"
#include "app/OS.h"
#include "app/winMessage.h"
#include "mainwindow/behaviour/Behaviour.h"
// Before winMain.h: the chooser names the window class, which winMain.h
// hides behind the window accessor of the same name.
#include "mainwindow/settingspages/winSelectShop.h"
#include "mainwindow/winMain.h"
#include "mainwindow/settingspages/winSelectShop.h"


void winMain::updateGUI()
{
    JSONListbox* list = lstOrders();
    const int rows = list->RowCount();
    const int selected = list->SelectedRowCount();

    if (rows > 0) {
        btnOrdersSelectAll()->setEnabled(true);
        btnOrdersSelectNone()->setEnabled(true);
    } else {
        btnOrdersSelectAll()->setEnabled(false);
        btnOrdersSelectNone()->setEnabled(false);
        btnOrdersExport()->setEnabled(false);
    }
    btnOrdersExport()->setEnabled(selected > 0);
    btnShowBackend()->setEnabled(selected == 1);

    const bool odbc = switchAPIODBC()->Value();
    lblAPICompany()->setEnabled(odbc);
    txtAPICompany()->setEnabled(odbc);
    lblAPIUser()->setEnabled(odbc);
    txtAPIUser()->setEnabled(odbc);
    lblAPIDSName()->setEnabled(odbc);
    btnTestODBC()->setEnabled(odbc);

    const bool images = switchArticleSyncImg()->Value();
    switchArticleUpdImg()->setEnabled(images);
    switchArticleImageCategory()->setEnabled(images);
    lblPathImg()->setEnabled(images);
    txtPathImg()->setEnabled(images);
    btnPathImg()->setEnabled(images);

    switchArticleShortDescription()->setEnabled(switchArticleSyncDescription()->Value());

    lblODBCReady()->setVisible(!txtAPIUser()->text().isEmpty());

    pumpOnce();
}

void winMain::buildSidebar()
{
    VerticalMenu* menu = sidebar();
    menu->RemoveAllRows();
    menu->addMenu(QStringLiteral("AUSWAHL"));
    menu->addLink(QStringLiteral("Bestellungen"), QStringLiteral("img/Orders.png"), false);
    menu->addLink(QStringLiteral("Lager"), QStringLiteral("img/Stock.png"), false);
    menu->addLink(QStringLiteral("Artikel"), QStringLiteral("img/Articles.png"), false);
    menu->addLink(QStringLiteral("Shop"), QStringLiteral("img/MultiShop.png"), true);
    menu->addMenu(QStringLiteral("EINSTELLUNGEN"));
    menu->addLink(QStringLiteral("API"), QStringLiteral("img/API.png"), false);
    menu->addLink(QStringLiteral("Sync"), QStringLiteral("img/Sync.png"), false);
    menu->addLink(QStringLiteral("Import"), QStringLiteral("img/Import.png"), true);
    menu->addLink(QStringLiteral("Export"), QStringLiteral("img/Export.png"), true);
    menu->addMenu(QStringLiteral("INFO"));
    menu->addLink(QStringLiteral("Anleitung"), QStringLiteral("img/Docs.png"), false);
    menu->addLink(QStringLiteral("Über Quorix"), QStringLiteral("img/Info.png"), false);
    menu->addMenu(QStringLiteral("SUPPORT"));
    menu->addLink(QStringLiteral("Logdateien"), QStringLiteral("img/Logs.png"), true);
    menu->addLink(QStringLiteral("Konfiguration"), QStringLiteral("img/Conf.png"), true);
    menu->addLink(QStringLiteral("Kontakt"), QStringLiteral("img/Send.png"), true);
    // At the start the kept orders are listed before the sidebar is built:
    // their number shows as the badge from the start.
    if (const int kept = lstOrders()->RowCount(); kept > 0) MainWindowBehaviour::setOrdersBadge(this, kept);
}

void winMain::sidebar_onListItemClicked(VerticalMenu*, int, const QString& caption, VerticalMenuRowTag*)
{
    auto is = [&caption](const char* name) { return asciiEquals(caption, QString::fromUtf8(name)); };

    if (is("Bestellungen")) {
        MainWindowBehaviour::loadStatusForm(this, FrmCtrlLastSyncOrders(), QStringLiteral("sync-orders-status.json"));
        containerMain()->setSelectedPanelIndex(0);
    } else if (is("Lager")) {
        MainWindowBehaviour::loadStatusForm(this, FrmCtrlLastSyncStock(), QStringLiteral("sync-stock-status.json"));
        containerMain()->setSelectedPanelIndex(5);
    } else if (is("Artikel")) {
        MainWindowBehaviour::loadStatusForm(this, FrmCtrlLastSyncArticles(), QStringLiteral("sync-articles-status.json"));
        containerMain()->setSelectedPanelIndex(6);
    } else if (is("Shop")) {
        showShopChooser(*this);
    } else if (is("Import")) {
        importConfig();
    } else if (is("Export")) {
        exportConfig();
    } else if (is("API")) {
        updateGUI();
        containerMain()->setSelectedPanelIndex(3);
    } else if (is("Sync")) {
        updateGUI();
        containerMain()->setSelectedPanelIndex(4);
        winMessage::instance()->showModal();
    } else if (is("Anleitung")) {
        PythonEngineV21()->viewDoc(QStringLiteral("/"));
    } else if (is("Über Quorix")) {
        const QString description = PythonEngineV21()->info(false, true);
        Json info = Json::object();
        info["app"] = (QStringLiteral("Quorix ") + App::Version()).toStdString();
        info["engine"] = description.toStdString();
        jsInfo()->run(QStringLiteral("pomuSystemInfo"), info);
        containerMain()->setSelectedPanelIndex(2);
    } else if (is("Logdateien")) {
        Json request = Json::object();
        request["path"] = OS::joinPath(QStringLiteral("python\\logs")).toStdString();
        const Json result = PythonEngineV21()->run(QStringLiteral("showLogs"), request);
        if (result.is_string() && asciiEquals(QString::fromStdString(result.get<std::string>()), QStringLiteral("ERROR")))
            MsgBox(QStringLiteral("Der Log-Ordner konnte nicht geöffnet werden."));
    } else if (is("Konfiguration")) {
        Json request = Json::object();
        const QString path = OS::joinPath(QStringLiteral("config.json"));
        request["path"] = path.toStdString();
        const Json result = PythonEngineV21()->run(QStringLiteral("showConfig"), request);
        if (result.is_string() && asciiEquals(QString::fromStdString(result.get<std::string>()), QStringLiteral("ERROR")))
            MsgBox(QStringLiteral("Die Konfigurationsdatei konnte nicht geöffnet werden:") + OS::CR() + path);
    } else if (is("Kontakt")) {
        MainWindowBehaviour::openWebAddress(MainWindowBehaviour::supportAddress());
    }
}

// ---- help links ---------------------------------------------------------------

namespace {
bool openManual(class winMain* w, const char* path)
{
    w->PythonEngineV21()->viewDoc(QString::fromUtf8(path));
    return false;
}
void pointAt(DesktopLabel* label) { label->setCursor(Qt::PointingHandCursor); }
void pointAway(DesktopLabel* label) { label->setCursor(Qt::ArrowCursor); }
} // namespace

bool winMain::lnkHelp_MouseDown(DesktopLabel*, int, int)
{
    return openManual(this, "/docs/manual/bestellungen/#bestellungen-abholen");
}
bool winMain::lnkHelp3_MouseDown(DesktopLabel*, int, int)
{
    return openManual(this, "/docs/manual/installation/#wordpress-vorbereiten");
}
bool winMain::lnkHelp4_MouseDown(DesktopLabel*, int, int)
{
    return openManual(this, "/docs/manual/installation/#anbindung-an-lexware");
}
bool winMain::lnkHelp5_MouseDown(DesktopLabel*, int, int)
{
    return openManual(this, "/docs/manual/bestellungen/#einstellungen-in-quorix");
}
bool winMain::lnkHelp7_MouseDown(DesktopLabel*, int, int)
{
    return openManual(this, "/docs/manual/artikel/#einstellungen-in-quorix");
}
bool winMain::lnkHelp8_MouseDown(DesktopLabel*, int, int)
{
    return openManual(this, "/docs/manual/lager/#manueller-sync");
}
bool winMain::lnkHelp9_MouseDown(DesktopLabel*, int, int)
{
    return openManual(this, "/docs/manual/artikel/#manueller-sync");
}

void winMain::lnkHelp_MouseEnter(DesktopLabel* label) { pointAt(label); }
void winMain::lnkHelp_MouseExit(DesktopLabel* label) { pointAway(label); }
void winMain::lnkHelp2_MouseEnter(DesktopLabel* label) { pointAt(label); }
void winMain::lnkHelp2_MouseExit(DesktopLabel* label) { pointAway(label); }
void winMain::lnkHelp3_MouseEnter(DesktopLabel* label) { pointAt(label); }
void winMain::lnkHelp3_MouseExit(DesktopLabel* label) { pointAway(label); }
void winMain::lnkHelp4_MouseEnter(DesktopLabel* label) { pointAt(label); }
void winMain::lnkHelp4_MouseExit(DesktopLabel* label) { pointAway(label); }
void winMain::lnkHelp5_MouseEnter(DesktopLabel* label) { pointAt(label); }
void winMain::lnkHelp5_MouseExit(DesktopLabel* label) { pointAway(label); }
void winMain::lnkHelp6_MouseEnter(DesktopLabel* label) { pointAt(label); }
void winMain::lnkHelp6_MouseExit(DesktopLabel* label) { pointAway(label); }
void winMain::lnkHelp7_MouseEnter(DesktopLabel* label) { pointAt(label); }
void winMain::lnkHelp7_MouseExit(DesktopLabel* label) { pointAway(label); }
void winMain::lnkHelp8_MouseEnter(DesktopLabel* label) { pointAt(label); }
void winMain::lnkHelp8_MouseExit(DesktopLabel* label) { pointAway(label); }
void winMain::lnkHelp9_MouseEnter(DesktopLabel* label) { pointAt(label); }
void winMain::lnkHelp9_MouseExit(DesktopLabel* label) { pointAway(label); }
void winMain::lnkHelp10_MouseEnter(DesktopLabel* label) { pointAt(label); }
void winMain::lnkHelp10_MouseExit(DesktopLabel* label) { pointAway(label); }
void winMain::lnkHelp11_MouseEnter(DesktopLabel* label) { pointAt(label); }
void winMain::lnkHelp11_MouseExit(DesktopLabel* label) { pointAway(label); }
void winMain::lnkHelp12_MouseEnter(DesktopLabel* label) { pointAt(label); }
void winMain::lnkHelp12_MouseExit(DesktopLabel* label) { pointAway(label); }
void winMain::linkTestSingleStock_MouseEnter(DesktopLabel* label) { pointAt(label); }
void winMain::linkTestSingleStock_MouseExit(DesktopLabel* label) { pointAway(label); }
void winMain::linkTestSingleArticle_MouseEnter(DesktopLabel* label) { pointAt(label); }
void winMain::linkTestSingleArticle_MouseExit(DesktopLabel* label) { pointAway(label); }
