// The main window as its layout describes it: every control's class, page,
// place, state and text; anchors on resize; the configuration form; the
// keyboard order; the Edit menu.
#include <map>
#include <gtest/gtest.h>

#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include "common/Bound.h"
#include "common/ScaledPicture.h"
#include "WindowFixture.h"
#include "mainwindow/Anchors.h"

namespace {
// One expected control: its object name, the exact class name its meta-object reports, its page in
// containerMain, its rectangle, whether it is hidden or disabled, and the text shownText reads
// from it.
struct Row {
    const char* name;
    const char* cls;
    int page; // -1: on the window
    // Compared with windowRect, in the same coordinates as the sidebar and containerMain rows;
    // jsInfo on page 2 has containerMain's own top-left, so a page's controls are not offset by
    // their page.
    QRect rect;
    // Compared with !isHidden(), the control's own flag, so it is true for a control on a page
    // that is not shown.
    bool visible;
    bool enabled;
    // Empty for controls shownText does not read, such as the sidebar, the lists or a web view.
    const char* text;
};

// Short names keep each table row on one line; Y and N fill the visible and enabled columns.
constexpr bool Y = true, N = false;
// DesktopBevelButton and BevelButton get names of their own, as the class check is exact.
constexpr const char* Btn = "DesktopBevelButton";
constexpr const char* Old = "BevelButton";
constexpr const char* Lbl = "DesktopLabel";
constexpr const char* Sw = "JSONSwitchButton";
constexpr const char* Fld = "JSONTextField";
constexpr const char* Web = "JSONWidget";
constexpr const char* Area = "DesktopTextArea";
constexpr const char* Lst = "JSONListbox";
constexpr const char* Spl = "Splitter";

// Every visual control, in creation order.
const Row kControls[] = {
    {"sidebar", "VerticalMenu", -1, {0, 0, 171, 780}, Y, Y, ""},
    {"containerMain", "DesktopPagePanel", -1, {172, 25, 1028, 755}, Y, Y, ""},
    {"btnOrdersSelectAll", Btn, 0, {490, 105, 120, 30}, Y, N, "Alles auswählen"},
    {"lstOrders", Lst, 0, {192, 147, 988, 600}, Y, Y, ""},
    {"lnkHelp", Lbl, 0, {1145, 27, 35, 20}, Y, Y, "Hilfe"},
    {"btnGetOrders", Btn, 0, {192, 105, 154, 30}, Y, Y, "Bestellungen abrufen"},
    {"btnOrdersSelectNone", Btn, 0, {622, 105, 120, 30}, Y, N, "Auswahl aufheben"},
    {"btnOrdersExport", Btn, 0, {754, 105, 120, 30}, Y, N, "Exportieren"},
    {"jsInfo", Web, 2, {172, 25, 1028, 743}, Y, Y, ""},
    {"Label5", Lbl, 3, {192, 77, 275, 20}, Y, Y, "URL"},
    {"Label6", Lbl, 3, {192, 134, 275, 20}, Y, Y, "Consumer Key"},
    {"lnkHelp10", Lbl, 3, {300, 134, 69, 20}, Y, Y, "Anzeigen"},
    {"Label7", Lbl, 3, {192, 191, 275, 20}, Y, Y, "Consumer Secret"},
    {"lnkHelp11", Lbl, 3, {300, 191, 69, 20}, Y, Y, "Anzeigen"},
    {"Label8", Lbl, 3, {192, 248, 275, 20}, Y, Y, "Export-Pfad"},
    {"btnPathExport", Old, 3, {779, 269, 91, 25}, Y, Y, "Auswahl"},
    {"Label9", Lbl, 3, {192, 45, 163, 20}, Y, Y, "WooCommerce API"},
    {"Label12", Lbl, 4, {596, 45, 275, 20}, Y, Y, "Lager"},
    {"lnkHelp6", Lbl, 4, {644, 45, 35, 20}, Y, Y, "Hilfe"},
    {"JSONSwitchButton4", Sw, 4, {596, 103, 484, 22}, Y, Y, "Artikel mit Bestand NULL in WooCommerce sperren."},
    {"jsDateTimePicker", Web, 0, {172, 29, 220, 70}, N, Y, ""},
    {"btnSaveAPI", Btn, 3, {1063, 730, 117, 30}, Y, Y, "Speichern"},
    {"btnSaveSyncStock", Btn, 4, {1063, 730, 117, 30}, Y, Y, "Speichern"},
    {"txtAPIURL", Fld, 3, {192, 100, 406, 22}, Y, Y, ""},
    {"txtAPIKey", Fld, 3, {192, 157, 406, 22}, Y, Y, ""},
    {"txtAPISecret", Fld, 3, {192, 214, 406, 22}, Y, Y, ""},
    {"txtPathExport", Fld, 3, {192, 271, 575, 22}, Y, Y, ""},
    {"Label13", Lbl, 4, {192, 45, 113, 20}, Y, Y, "Bestellungen"},
    {"switchQueryClosed", Sw, 4, {192, 103, 392, 22}, Y, Y, "Abgeschlossene Bestellungen abholen."},
    {"JSONSwitchButton3", Sw, 4, {192, 129, 392, 22}, Y, Y, "Bestellungen im Shop nach Export abschließen."},
    {"Label11", Lbl, 4, {192, 335, 275, 20}, Y, Y, "Steuerzone"},
    {"txtLexSteuerzone", Fld, 4, {192, 355, 63, 22}, Y, Y, "DE"},
    {"JSONSwitchButton1", Sw, 4, {192, 155, 392, 22}, Y, Y, "Als Brutto-Aufträge in Lexware importieren."},
    {"Label10", Lbl, 3, {192, 514, 163, 20}, Y, Y, "Lexware ODBC"},
    {"txtAPICompany", Fld, 3, {192, 605, 63, 22}, Y, N, ""},
    {"lblAPICompany", Lbl, 3, {192, 582, 63, 20}, Y, N, "Mandant"},
    {"txtAPIUser", Fld, 3, {267, 605, 71, 22}, Y, Y, ""},
    {"lblAPIUser", Lbl, 3, {267, 582, 63, 20}, Y, N, "Benutzer ID"},
    {"btnTestODBC", Btn, 3, {470, 603, 211, 25}, Y, N, "Datenbankverbindung erstellen"},
    {"switchAPIODBC", Sw, 3, {192, 548, 416, 22}, Y, Y,
     "Zugriff auf Lexware Datenbank für Sync Lager & Artikel aktivieren"},
    {"JSONSwitchButton5", Sw, 4, {192, 259, 392, 22}, Y, Y, "ID Bestellung als Referenz in Bemerkungen Auftrag."},
    {"lblODBCReady", Lbl, 3, {192, 639, 361, 20}, N, Y, "Die Datenbankverbindung wurde erfolgreich konfiguriert."},
    {"btnTestWooAPI", Btn, 3, {192, 305, 118, 25}, Y, Y, "API prüfen"},
    {"JSONSwitchButton6", Sw, 4, {596, 77, 484, 22}, Y, Y, "Synchronisiere nur Internetartikel."},
    {"txtAPIPwd", Fld, 3, {630, 548, 281, 22}, N, Y, "3b8e61d0f4a2c97e5d13b06a8f2e4c71"},
    {"lblAPIPwd", Lbl, 3, {630, 525, 63, 20}, N, N, "Passwort"},
    {"txtIPCIP", Fld, 4, {1103, 77, 74, 22}, N, N, "127.0.0.1"},
    {"txtIPCIP1", Fld, 4, {1106, 104, 74, 22}, N, N, "8124"},
    {"Label14", Lbl, 4, {192, 395, 113, 20}, Y, Y, "Artikel"},
    {"switchArticle", Sw, 4, {192, 453, 392, 22}, Y, Y, "Neue Artikel als Entwurf."},
    {"switchArticle1", Sw, 4, {192, 479, 392, 22}, Y, Y, "Artikel mit Lagerbetand NULL synchronisieren."},
    {"switchArticleUpdImg", Sw, 4, {596, 453, 361, 22}, Y, N, "Bilder bei Artikel-Update ersetzen."},
    {"switchArticleSyncTieredPrices", Sw, 4, {192, 583, 392, 22}, Y, Y, "Staffelpreise verarbeiten."},
    {"switchArticleSyncImg", Sw, 4, {596, 427, 361, 22}, Y, Y, "Bilder synchronisieren."},
    {"btnPathImg", Old, 4, {1089, 528, 91, 25}, Y, N, "Auswahl"},
    {"txtPathImg", Fld, 4, {596, 529, 481, 22}, Y, N, ""},
    {"lblPathImg", Lbl, 4, {596, 509, 136, 20}, Y, N, "Pfad Artikelbilder"},
    {"txtIPCIP2", Fld, 4, {1103, 427, 74, 22}, N, N, "127.0.0.1"},
    {"txtIPCIP3", Fld, 4, {1103, 454, 74, 22}, N, N, "8123"},
    {"Label16", Lbl, 4, {596, 595, 145, 20}, Y, Y, "Standard"},
    {"txtLexSteuerzone1", Fld, 4, {596, 614, 145, 22}, Y, Y, "standard"},
    {"Label17", Lbl, 4, {596, 642, 145, 20}, Y, Y, "Reduziert"},
    {"txtLexSteuerzone2", Fld, 4, {596, 661, 145, 22}, Y, Y, "reduzierter-preis"},
    {"Label18", Lbl, 4, {596, 570, 145, 20}, Y, Y, "Steuerklassen Shop:"},
    {"Label19", Lbl, 4, {768, 570, 176, 20}, Y, Y, "Erlöskonten Lexware:"},
    {"Label20", Lbl, 4, {768, 595, 145, 20}, Y, Y, "Standard"},
    {"Label21", Lbl, 4, {768, 642, 145, 20}, Y, Y, "Reduziert"},
    {"Label22", Lbl, 3, {192, 358, 266, 20}, Y, Y, "Wordpress REST API"},
    {"lnkHelp2", Lbl, 3, {344, 358, 35, 20}, Y, Y, "Hilfe"},
    {"Label23", Lbl, 3, {192, 408, 188, 20}, Y, Y, "User"},
    {"txtRESTUsr", Fld, 3, {192, 431, 163, 22}, Y, Y, ""},
    {"Label24", Lbl, 3, {367, 408, 188, 20}, Y, Y, "Passwort"},
    {"lnkHelp12", Lbl, 3, {433, 408, 69, 20}, Y, Y, "Anzeigen"},
    {"txtRESTPwd", Fld, 3, {367, 431, 241, 22}, Y, Y, ""},
    {"Label25", Lbl, 3, {192, 382, 501, 20}, Y, Y,
     "Dieser Zugang wird nur für die Synchronisation der Artikelbilder benötigt."},
    {"txtIPCStockConsole", Area, 5, {192, 565, 988, 187}, Y, Y, ""},
    {"Splitter1", Spl, 5, {192, 547, 988, 14}, Y, Y, ""},
    {"btnSyncStockStop", Btn, 5, {324, 103, 120, 30}, Y, Y, "Stop Sync Lager"},
    {"btnSyncStockClear", Btn, 5, {456, 103, 120, 30}, Y, Y, "Liste löschen"},
    {"jsDateTimePicker2", Web, 5, {172, 29, 220, 70}, N, Y, ""},
    {"btnSyncStockStart", Btn, 5, {192, 103, 120, 30}, Y, Y, "Start Sync Lager"},
    {"btnSyncArticlesClear", Btn, 6, {456, 103, 120, 30}, Y, Y, "Liste löschen"},
    {"btnSyncArticlesStop", Btn, 6, {324, 103, 120, 30}, Y, Y, "Stop Sync Artikel"},
    {"btnSyncArticlesStart", Btn, 6, {192, 103, 120, 30}, Y, Y, "Start Sync Artikel"},
    {"jsDateTimePicker3", Web, 6, {172, 29, 220, 70}, N, Y, ""},
    {"lstIPCStock", Lst, 5, {192, 145, 988, 400}, Y, Y, ""},
    {"lstIPCArticles", Lst, 6, {192, 145, 988, 400}, Y, Y, ""},
    {"Splitter2", Spl, 6, {192, 547, 988, 14}, Y, Y, ""},
    {"txtIPCArticlesConsole", Area, 6, {192, 565, 988, 187}, Y, Y, ""},
    {"JSONTextField1", Fld, 5, {404, 50, 172, 22}, N, Y, ""},
    {"Label26", Lbl, 5, {404, 29, 145, 20}, N, Y, "Last Sync Images"},
    {"switchArticleUpdImg1", Sw, 4, {1106, 481, 71, 22}, N, N, "Kategorien bei Artikel-Update updaten."},
    {"JSONSwitchButton7", Sw, 4, {192, 427, 392, 22}, Y, Y, "Synchronisiere nur Internetartikel."},
    {"switchArticleImageCategory", Sw, 4, {596, 479, 361, 22}, Y, N, "Kategorie aus Bildordner zuweisen."},
    {"lnkHelp4", Lbl, 3, {304, 514, 35, 20}, Y, Y, "Hilfe"},
    {"lnkHelp5", Lbl, 4, {291, 45, 35, 20}, Y, Y, "Hilfe"},
    {"lnkHelp7", Lbl, 4, {245, 395, 35, 20}, Y, Y, "Hilfe"},
    {"lnkHelp8", Lbl, 5, {1145, 29, 35, 20}, Y, Y, "Hilfe"},
    {"lnkHelp9", Lbl, 6, {1145, 29, 35, 20}, Y, Y, "Hilfe"},
    {"lnkHelp3", Lbl, 3, {336, 45, 35, 20}, Y, Y, "Hilfe"},
    {"switchArticleShortDescription", Sw, 4, {192, 687, 392, 22}, Y, N,
     "Kurzbeschreibungen anstatt Beschreibungen verwenden."},
    {"switchArticleSyncDescription", Sw, 4, {192, 661, 392, 22}, Y, Y, "Artikelbeschreibungen synchronisieren."},
    {"btnShowBackend", Btn, 0, {358, 105, 120, 30}, Y, Y, "Zeige in Shop"},
    {"lstOrdersSearch", "winMain_lstOrdersSearch_", 0, {886, 105, 294, 28}, Y, Y, "Suchen ..."},
    {"txtAPIDSName", Fld, 3, {350, 605, 102, 22}, Y, Y, "LXSYDSN"},
    {"lblAPIDSName", Lbl, 3, {350, 582, 63, 20}, Y, N, "DSN"},
    {"txtTestSingleStock", "DesktopTextField", 5, {588, 111, 181, 22}, Y, Y, ""},
    {"linkTestSingleStock", Lbl, 5, {588, 86, 181, 20}, Y, Y, "Einzelnen Artikel testen"},
    {"linkTestSingleArticle", Lbl, 6, {588, 86, 181, 20}, Y, Y, "Einzelnen Artikel testen"},
    {"txtTestSingleArticle", "DesktopTextField", 6, {588, 111, 181, 22}, Y, Y, ""},
    {"switchArticleSyncProtectRegPrice", Sw, 4, {192, 609, 392, 22}, Y, Y,
     "Preise nicht updaten wenn Streichpreise existieren."},
    {"txtLexSteuerzone3", Fld, 4, {768, 614, 412, 22}, Y, Y, "8191,8400"},
    {"txtLexSteuerzone4", Fld, 4, {768, 661, 412, 22}, Y, Y, "8300,8334"},
    {"btnTestRestAPI", Btn, 3, {192, 465, 118, 25}, Y, Y, "API prüfen"},
    {"txtOrdersConsole", Area, 0, {192, 752, 988, 5}, N, Y, ""},
    {"Splitter3", Spl, 0, {192, 736, 988, 14}, N, Y, ""},
    {"JSONSwitchButton8", Sw, 4, {192, 285, 392, 22}, Y, Y, "Anmerkungen Kunde in Bemerkungen Auftrag."},
    {"JSONSwitchButton2", Sw, 4, {192, 207, 392, 22}, Y, Y, "Versandkosten als Rechnungsposition."},
    {"switchArticleSyncPrices", Sw, 4, {192, 557, 392, 22}, Y, Y, "Preise synchronisieren."},
    {"switchArticleSyncProtectTitle", Sw, 4, {192, 635, 392, 22}, Y, Y, "Produkt-Titel nicht updaten."},
    {"switchArticle2", Sw, 4, {192, 531, 392, 22}, Y, Y, "Gewichte synchronisieren."},
    {"switchArticle3", Sw, 4, {192, 505, 392, 22}, Y, Y, "Sync Barcode / GTIN"},
    {"JSONSwitchButton9", Sw, 4, {192, 310, 392, 22}, Y, Y, "Export-Datei ohne Zeitstempel."},
    {"lblSaveMessageAPI", Lbl, 3, {957, 677, 223, 20}, N, Y, "Nicht gespeicherte Änderungen"},
    {"lblSaveMessageSync", Lbl, 4, {956, 701, 223, 20}, N, Y, "Nicht gespeicherte Änderungen"},
    {"JSONSwitchButton10", Sw, 4, {192, 181, 392, 22}, Y, Y, "Nettobeträge mit mehr als 2 Nachkommastellen"},
    {"JSONSwitchButton11", Sw, 4, {192, 233, 392, 22}, Y, Y, "Versandkosten Brutto übergeben."},
    {"switchQueryByTimeStamp", Sw, 4, {192, 77, 392, 22}, Y, Y, "Abruf ab Datum / Uhrzeit."},
    {"switchCustomOpt1", Sw, 0, {404, 45, 470, 22}, N, Y, ""},
    {"lblCurrentShop", Lbl, -1, {193, 8, 399, 20}, Y, Y, ""},
};

// Looks a control up by name and casts it; the result is null when the name gives no object or one
// that is not a widget, which only the first layout test checks before using it.
QWidget* widgetOf(winMainWindow& w, const char* name)
{
    return qobject_cast<QWidget*>(w._ControlByName(QString::fromLatin1(name)));
}
} // namespace

// Compares the built window with kControls row by row, without showing it.
TEST(Layout, EveryControlHasItsClassPagePlaceStateAndText)
{
    auto w = buildWindow();
    // Names whose object is not a widget are left out, so only visual controls remain, as in the
    // table.
    QStringList built;
    for (const QString& name : w->controlNames())
        if (qobject_cast<QWidget*>(w->_ControlByName(name))) built << name;
    QStringList listed;
    for (const Row& r : kControls) listed << QString::fromLatin1(r.name);
    // Lists are compared, so a control created out of its row's order fails even when every name
    // is there.
    EXPECT_EQ(built, listed); // 130 controls, in creation order
    EXPECT_EQ(listed.size(), 130);

    for (const Row& r : kControls) {
        SCOPED_TRACE(r.name);
        QWidget* c = widgetOf(*w, r.name);
        ASSERT_NE(c, nullptr);
        // The class name must match exactly: a subclass of the expected class fails.
        EXPECT_STREQ(c->metaObject()->className(), r.cls);
        EXPECT_EQ(w->pageOf(c), r.page);
        EXPECT_EQ(w->windowRect(c), r.rect);
        EXPECT_EQ(!c->isHidden(), r.visible);
        EXPECT_EQ(c->isEnabled(), r.enabled);
        EXPECT_EQ(shownText(c), QString::fromUtf8(r.text));
        // A second lookup by the same name must give the same pointer.
        EXPECT_EQ(c, widgetOf(*w, r.name));
    }
}

TEST(Layout, FieldsMasksLimitsAndBindingsAsDesigned)
{
    auto w = buildWindow();
    // The three credential fields both mask what is typed and are stored encrypted.
    for (JSONTextField* f : {w->txtAPIKey(), w->txtAPISecret(), w->txtRESTPwd()}) {
        EXPECT_EQ(f->echoMode(), QLineEdit::Password) << f->objectName().toStdString();
        EXPECT_TRUE(f->Encrypted);
    }
    // txtAPIPwd is stored encrypted but shows its text in the clear; it starts hidden in the
    // table.
    EXPECT_EQ(w->txtAPIPwd()->echoMode(), QLineEdit::Normal);
    EXPECT_TRUE(w->txtAPIPwd()->Encrypted);
    EXPECT_EQ(w->txtAPIURL()->placeholderText(), QStringLiteral("https://"));
    EXPECT_EQ(w->txtAPIKey()->placeholderText(), QStringLiteral("ck_"));
    EXPECT_EQ(w->txtAPISecret()->placeholderText(), QStringLiteral("cs_"));
    EXPECT_EQ(w->txtAPICompany()->placeholderText(), QStringLiteral("z.B. F2"));
    EXPECT_EQ(w->txtTestSingleStock()->placeholderText(), QStringLiteral("ArtikelNr. ...."));
    // The casts give the four fields one element type for the initializer list; each must refuse
    // typing.
    for (QLineEdit* f : {static_cast<QLineEdit*>(w->txtPathExport()), static_cast<QLineEdit*>(w->txtAPIUser()),
                         static_cast<QLineEdit*>(w->txtPathImg()), static_cast<QLineEdit*>(w->txtIPCIP3())})
        EXPECT_TRUE(f->isReadOnly()) << f->objectName().toStdString();
    EXPECT_TRUE(w->txtIPCStockConsole()->isReadOnly());
    // Form tag and key are independent: JSONTextField1 is in the lastSyncStock form yet writes
    // under lastSyncImages.
    EXPECT_EQ(w->JSONTextField1()->FormTag, QStringLiteral("lastSyncStock"));
    EXPECT_EQ(w->JSONTextField1()->JSONKey, QStringLiteral("lastSyncImages"));
    // Each date field has a form tag of its own; only the orders picker's key is checked, with its
    // woo.api prefix.
    EXPECT_EQ(w->jsDateTimePicker()->FormTag, QStringLiteral("lastSyncOrders"));
    EXPECT_EQ(w->jsDateTimePicker()->JSONKey, QStringLiteral("woo.api.lastSyncOrders"));
    EXPECT_EQ(w->jsDateTimePicker2()->FormTag, QStringLiteral("lastSyncStock"));
    EXPECT_EQ(w->jsDateTimePicker3()->FormTag, QStringLiteral("lastSyncArticles"));
    // jsInfo belongs to no form and uses renderer 0, the date pickers renderer 1.
    EXPECT_EQ(w->jsInfo()->FormTag, QString());
    EXPECT_EQ(w->jsInfo()->Renderer(), 0);
    EXPECT_EQ(w->jsDateTimePicker()->Renderer(), 1);
    // switchCustomOpt1 starts switched on and has no key, so it writes nothing; the configuration
    // test checks it is not tagged config.
    EXPECT_TRUE(w->switchCustomOpt1()->Value());
    EXPECT_TRUE(w->switchCustomOpt1()->JSONKey.isEmpty());

    // The orders list: nine columns, two hidden, several rows selectable.
    JSONListbox* orders = w->lstOrders();
    // Column 5's header is StatusEN; the right-aligned columns are named by their header text in
    // one comma-separated string.
    ASSERT_EQ(orders->ColumnCount(), 9);
    EXPECT_EQ(orders->HeaderAt(5), QStringLiteral("StatusEN"));
    EXPECT_EQ(orders->RightAlignedColumns, QStringLiteral("ID,Datum,Betrag"));
    EXPECT_EQ(orders->selectionMode(), QAbstractItemView::ExtendedSelection);
    EXPECT_EQ(orders->font().family(), QStringLiteral("JetBrains Mono"));
    EXPECT_EQ(w->lstIPCStock()->ColumnCount(), 1);
    EXPECT_EQ(w->lstIPCStock()->HeaderAt(0), QStringLiteral("Nachricht"));

    // Fields are announced by their captions.
    EXPECT_EQ(w->txtAPIKey()->accessibleName(), QStringLiteral("Consumer Key"));
    // Label6 is set as txtAPIKey's buddy, tying the caption to its field.
    EXPECT_EQ(w->Label6()->buddy(), w->txtAPIKey());
    // A name can join a heading and a caption: the reduced-rate revenue field is named after both
    // labels above it.
    EXPECT_EQ(w->txtLexSteuerzone4()->accessibleName(), QStringLiteral("Erlöskonten Lexware Reduziert"));
    EXPECT_EQ(w->Label6()->text(), QStringLiteral("Consumer Key")); // a buddy adds no mnemonic

    // Non-visual members as the layout gives them.
    const PythonEngineV2* engine = w->PythonEngineV21();
    // Engine settings straight from the build: no host, token, script path or port yet, and not
    // running.
    EXPECT_EQ(engine->socketTimeout, 600);
    EXPECT_TRUE(engine->fixScriptPath && engine->checkToken && engine->allowKillServer && engine->validateJSONResult &&
                engine->doCompileAll);
    EXPECT_FALSE(engine->usePYC || engine->ssl || engine->isDebug() || engine->engineRunning());
    EXPECT_EQ(engine->projectInterpreterPathWin, QStringLiteral("_interpreter\\win\\"));
    EXPECT_EQ(engine->projectInterpreterPathMacOS, QStringLiteral("_interpreter/macos/"));
    EXPECT_TRUE(engine->host.isEmpty() && engine->token.isEmpty() && engine->scriptPath.isEmpty());
    EXPECT_EQ(engine->port, 0);
    // All four form controllers open their validation message with the same sentence.
    for (JSONFormController* c : {w->FrmCtrlCfg(), w->FrmCtrlLastSyncOrders(), w->FrmCtrlLastSyncStock(),
                                  w->FrmCtrlLastSyncArticles()})
        EXPECT_EQ(c->ValidationIntro, QStringLiteral("Folgende Felder müssen ausgefüllt sein:"));
    // Building the window does not open the stock log socket; Connect does, as the LogPorts test
    // shows.
    EXPECT_FALSE(w->IpcSyncStock()->IsConnected());
}

TEST(Layout, TextSetByCodeIsNotCutTypingIsLimited)
{
    auto w = buildWindow();
    // txtLexSteuerzone is on page 4; that page is shown so key clicks reach the field.
    w->containerMain()->setSelectedPanelIndex(4);
    w->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w.get(), testsupport::kBoundMs));
    JSONTextField* zone = w->txtLexSteuerzone();
    zone->setText(QStringLiteral("DEU")); // a stored value longer than the field allows
    EXPECT_EQ(zone->text(), QStringLiteral("DEU"));
    zone->setFocus();
    zone->selectAll();
    // Typing stops at the field's limit: of ATX only AT gets in, so the limit is two characters.
    QTest::keyClicks(zone, QStringLiteral("ATX"));
    EXPECT_EQ(zone->text(), QStringLiteral("AT"));
    // A text that is too long can still be shortened.
    zone->setText(QStringLiteral("ABCD"));
    // With the cursor at the end, Backspace takes one character from the over-long ABCD, leaving
    // ABC, still above the limit.
    zone->setCursorPosition(4);
    QTest::keyClick(zone, Qt::Key_Backspace);
    EXPECT_EQ(zone->text(), QStringLiteral("ABC"));
}

TEST(Layout, ExactlyTheConfigurationControlsFormTheConfigurationDocument)
{
    auto w = buildWindow();
    QStringList fields, switches;
    // Every named control is scanned: fields and switches tagged config are counted by kind, and
    // no web view may carry that tag.
    for (const QString& name : w->controlNames()) {
        QObject* o = w->_ControlByName(name);
        if (auto* f = qobject_cast<JSONTextField*>(o); f && f->FormTag == QLatin1String("config")) fields << name;
        if (auto* s = qobject_cast<JSONSwitchButton*>(o); s && s->FormTag == QLatin1String("config")) switches << name;
        if (auto* v = qobject_cast<JSONWidget*>(o)) EXPECT_NE(v->FormTag, QStringLiteral("config"));
    }
    // 20 fields and 28 switches: the 48 controls registered and the 48 members written below.
    EXPECT_EQ(fields.size(), 20);
    EXPECT_EQ(switches.size(), 28);
    EXPECT_FALSE(switches.contains(QStringLiteral("switchCustomOpt1")));
    EXPECT_FALSE(fields.contains(QStringLiteral("JSONTextField1")));

    // The document a fresh start writes: one member per bound control.
    QTemporaryDir dir;
    JSONFormController form;
    // Encryption is initialised before registering and saving, so the four encrypted members are
    // written encrypted.
    form.initEncryption(QStringLiteral("5e20a7d13c84f6b9"));
    // Picks up each control on the window tagged config.
    form.registerByTag(w.get(), QStringLiteral("config"));
    EXPECT_EQ(form.registeredControls.size(), 48);
    const QString path = dir.filePath(QStringLiteral("config.json"));
    ASSERT_TRUE(form.save(path, false));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QJsonObject doc = QJsonDocument::fromJson(file.readAll()).object();
    // One member per registered control: 48 members from 48 controls means no two controls share a
    // key.
    EXPECT_EQ(doc.size(), 48);
    // 44 members with their starting values; with the four encrypted ones checked after, they make
    // up all 48. Switches give booleans and fields strings, ports included.
    const std::pair<const char*, QJsonValue> defaults[] = {
        {"woo.api.url", ""},
        {"woo.api.exportPath", ""},
        {"lexware.api.company", ""},
        {"lexware.api.user", ""},
        {"lexware.api.odbc", false},
        {"lexware.api.dsName", "LXSYDSN"},
        {"woo.api.restUsr", ""},
        {"woo.api.queryByTimestamp", true},
        {"woo.api.queryClosedOrders", false},
        {"woo.api.updateOrders", true},
        {"lexware.api.exportGros", false},
        {"woo.api.fullPrecision", false},
        {"lexware.api.shippingAsPos", false},
        {"lexware.api.shippingGross", false},
        {"lexware.api.orderIDReference", false},
        {"lexware.api.noteOrderNote", false},
        {"lexware.api.exportFileNoDate", false},
        {"lexware.api.taxZone", "DE"},
        {"sync.stock.onlyWebArticles", true},
        {"sync.stock.lockOutOfStock", false},
        {"sync.stock.ipcIP", "127.0.0.1"},
        {"sync.stock.ipcPort", "8124"},
        {"sync.articles.onlyWebArticles", true},
        {"sync.articles.drafts", true},
        {"sync.articles.outOfStock", true},
        {"sync.articles.syncBarcode", false},
        {"sync.articles.syncWeight", false},
        {"sync.articles.syncPrices", true},
        {"sync.articles.tieredPrices", false},
        {"sync.articles.protectRegularPrice", true},
        {"sync.articles.protectTitle", true},
        {"sync.articles.syncDescription", false},
        {"sync.articles.shortDescription", false},
        {"sync.articles.syncImages", false},
        {"sync.articles.replaceImagesOnUpdate", false},
        {"sync.articles.imageCategory", false},
        {"sync.articles.updateCategories", false},
        {"sync.articles.pathImages", ""},
        {"sync.articles.ipcIP", "127.0.0.1"},
        {"sync.articles.ipcPort", "8123"},
        {"woo.api.taxStandard", "standard"},
        {"woo.api.taxReduced", "reduzierter-preis"},
        {"lexware.api.revenueStandard", "8191,8400"},
        {"lexware.api.revenueReduced", "8300,8334"},
    };
    // QJsonValue compares type as well as value, so a port written as the number 8124 instead of
    // the string would fail.
    for (const auto& [key, value] : defaults) EXPECT_EQ(doc.value(QLatin1String(key)), value) << key;
    // The encrypted members are there, and not in the clear.
    for (const char* key : {"woo.api.key", "woo.api.secret", "woo.api.restPwd", "lexware.api.password"})
        EXPECT_TRUE(doc.contains(QLatin1String(key))) << key;
    // The password field's text as built must not appear as the written value.
    EXPECT_NE(doc.value(QStringLiteral("lexware.api.password")).toString(),
              QStringLiteral("3b8e61d0f4a2c97e5d13b06a8f2e4c71"));
}

TEST(Layout, EnlargingMovesAndStretchesExactlyTheAnchoredControls)
{
    auto w = buildWindow();
    w->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w.get(), testsupport::kBoundMs));
    const QSize content = w->centralWidget()->size();
    // Shown, the central widget has the designed 1200 by 780.
    EXPECT_EQ(content, QSize(1200, 780));

    // The window cannot be made smaller than its designed size.
    w->resize(600, 400);
    QTRY_COMPARE_WITH_TIMEOUT(w->centralWidget()->size(), QSize(1200, 780), testsupport::kBoundMs);

    // Growing by dx 200 and dy 120 makes the central widget 1400 by 900.
    const int dx = 200, dy = 120;
    w->resize(w->width() + dx, w->height() + dy);
    QTRY_COMPARE_WITH_TIMEOUT(w->centralWidget()->size(), QSize(1200 + dx, 780 + dy), testsupport::kBoundMs);

    struct Moved {
        const char* name;
        QRect after;
    };
    // Expected rectangles after growing: a control anchored right moves by dx (lnkHelp to x 1345),
    // one anchored bottom moves by dy, one anchored to both sides stretches (lstOrders to 1188 by
    // 720), and the rest keep their rectangles from kControls.
    const Moved rows[] = {
        {"sidebar", {0, 0, 171, 780 + dy}},
        {"containerMain", {172, 25, 1028 + dx, 755 + dy}},
        {"lstOrders", {192, 147, 988 + dx, 600 + dy}},
        {"lnkHelp", {1145 + dx, 27, 35, 20}},
        {"lstOrdersSearch", {886 + dx, 105, 294, 28}},
        {"btnGetOrders", {192, 105, 154, 30}},
        {"btnOrdersExport", {754, 105, 120, 30}},
        {"jsDateTimePicker", {172, 29, 220, 70}},
        {"txtOrdersConsole", {192, 752 + dy, 988 + dx, 5}},
        {"Splitter3", {192, 736 + dy, 988 + dx, 14}},
        {"jsInfo", {172, 25, 1028 + dx, 743 + dy}},
        {"btnSaveAPI", {1063 + dx, 730 + dy, 117, 30}},
        {"lnkHelp3", {336, 45, 35, 20}},
        {"lblSaveMessageAPI", {957, 677, 223, 20}},
        {"txtAPIURL", {192, 100, 406, 22}},
        {"btnSaveSyncStock", {1063 + dx, 730 + dy, 117, 30}},
        {"lblSaveMessageSync", {956, 701, 223, 20}},
        {"lnkHelp6", {644, 45, 35, 20}},
        {"txtPathImg", {596, 529, 481 + dx, 22}},
        {"btnPathImg", {1089 + dx, 528, 91, 25}},
        {"txtLexSteuerzone3", {768, 614, 412 + dx, 22}},
        {"txtLexSteuerzone4", {768, 661, 412 + dx, 22}},
        {"txtLexSteuerzone2", {596, 661, 145, 22}},
        {"lstIPCStock", {192, 145, 988 + dx, 400 + dy}},
        {"Splitter1", {192, 547 + dy, 988 + dx, 14}},
        {"txtIPCStockConsole", {192, 565 + dy, 988 + dx, 187}},
        {"btnSyncStockStart", {192, 103, 120, 30}},
        {"lnkHelp8", {1145 + dx, 29, 35, 20}},
        {"txtTestSingleStock", {588, 111, 181, 22}},
        {"lstIPCArticles", {192, 145, 988 + dx, 400 + dy}},
        {"Splitter2", {192, 547 + dy, 988 + dx, 14}},
        {"txtIPCArticlesConsole", {192, 565 + dy, 988 + dx, 187}},
        {"lnkHelp9", {1145 + dx, 29, 35, 20}},
        {"lblCurrentShop", {193, 8, 399, 20}},
    };
    for (const Moved& m : rows) {
        SCOPED_TRACE(m.name);
        QWidget* c = widgetOf(*w, m.name);
        const int page = w->pageOf(c);
        // A page's control is checked with its page selected; window controls (page -1) on
        // whatever page is shown.
        if (page >= 0) w->containerMain()->setSelectedPanelIndex(page);
        QTRY_COMPARE_WITH_TIMEOUT(w->windowRect(c), m.after, testsupport::kBoundMs);
    }
}

TEST(Layout, KeyboardOrderFollowsTabIndexNotPosition)
{
    auto w = buildWindow();
    QWidget* page = w->pageWidget(3);
    QStringList order;
    QWidget* start = w->txtAPIURL();
    // Goes once round the whole focus chain from txtAPIURL, keeping only direct children of page 3
    // that take Tab focus: that page's Tab order.
    for (QWidget* c = start;;) {
        if (c->parentWidget() == page && (c->focusPolicy() & Qt::TabFocus)) order << c->objectName();
        c = c->nextInFocusChain();
        if (c == start) break;
    }
    // Positions do not give this order: btnSaveAPI, at the bottom right, comes sixth, before the
    // ODBC fields higher up.
    const QStringList expected = {
        "txtAPIURL",   "txtAPIKey",     "txtAPISecret", "txtPathExport",  "btnPathExport",
        "btnSaveAPI",  "txtAPICompany", "txtAPIUser",   "btnTestODBC",    "btnTestWooAPI",
        "txtAPIPwd",   "txtRESTUsr",    "txtRESTPwd",   "txtAPIDSName",   "btnTestRestAPI"};
    // Joined into strings so a mismatch prints both orders on one line each.
    EXPECT_EQ(order.join(' ').toStdString(), expected.join(' ').toStdString());

    // On the article console the Stop button comes before Start.
    QStringList articles;
    QWidget* first = w->btnSyncArticlesClear();
    // Collects the first five Tab stops of page 6, starting at the Clear button.
    for (QWidget* c = first; articles.size() < 5; c = c->nextInFocusChain())
        if (c->parentWidget() == w->pageWidget(6) && (c->focusPolicy() & Qt::TabFocus)) articles << c->objectName();
    EXPECT_EQ(articles.join(' ').toStdString(),
              "btnSyncArticlesClear btnSyncArticlesStop btnSyncArticlesStart lstIPCArticles txtIPCArticlesConsole");
}

TEST(Layout, LinksOnTheirLabelsTakeTheClicksAndCaptionsShowAmpersands)
{
    auto w = buildWindow();
    w->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w.get(), testsupport::kBoundMs));
    // Each link lying on a caption or heading label is the control found at
    // its place, so the press reaches the link.
    const std::pair<const char*, const char*> onLabels[] = {
        {"lnkHelp10", "Label6"}, {"lnkHelp11", "Label7"}, {"lnkHelp12", "Label24"}, {"lnkHelp2", "Label22"},
        {"lnkHelp3", "Label9"},  {"lnkHelp4", "Label10"}, {"lnkHelp5", "Label13"},  {"lnkHelp6", "Label12"},
        {"lnkHelp7", "Label14"}};
    for (const auto& [name, label] : onLabels) {
        QWidget* link = widgetOf(*w, name);
        const int page = w->pageOf(link);
        w->containerMain()->setSelectedPanelIndex(page);
        // The link must overlap its label and be what childAt finds at the link's centre, so it
        // lies above the label and the label does not take the press.
        EXPECT_TRUE(widgetOf(*w, label)->geometry().intersects(link->geometry())) << name;
        EXPECT_EQ(w->pageWidget(page)->childAt(link->geometry().center()), link) << name;
    }
    w->containerMain()->setSelectedPanelIndex(3);
    int presses = 0;
    // The handler only counts and returns false; one click must give exactly one MouseDown.
    QObject::connect(w->lnkHelp10(), &DesktopLabel::MouseDown, w.get(), [&presses](int, int) {
        ++presses;
        return false;
    });
    QTest::mouseClick(w->lnkHelp10(), Qt::LeftButton);
    EXPECT_EQ(presses, 1);

    DesktopBevelButton* b = w->btnGetOrders();
    // The caption must come back as set and the button's text must give no mnemonic, so the & is
    // shown, not turned into a shortcut.
    b->setCaption(QStringLiteral("Lager & Artikel"));
    EXPECT_EQ(b->Caption(), QStringLiteral("Lager & Artikel"));
    EXPECT_TRUE(QKeySequence::mnemonic(b->text()).isEmpty());
}

TEST(Layout, NoCaptionIsCut)
{
    auto w = buildWindow();
    int measured = 0;
    for (const Row& r : kControls) {
        QWidget* c = widgetOf(*w, r.name);
        const QString text = shownText(c);
        // Line edits and the search field hold content, not captions, so their text is not
        // measured.
        if (text.isEmpty() || qobject_cast<QLineEdit*>(c) || qobject_cast<JSONListboxSearch*>(c)) continue;
        QFont f = c->font();
        int room = c->width();
        // A push button's text has 8 pixels less than the button's width.
        if (qobject_cast<QPushButton*>(c)) room -= 8;
        // A switch draws its label from LabelX on in its own pixel size, so the label is measured
        // in that size against the width past LabelX.
        if (qobject_cast<SwitchButton*>(c)) {
            f.setPixelSize(static_cast<SwitchButton*>(c)->LabelFontSize());
            room -= SwitchButton::LabelX;
        }
        if (c->isHidden()) continue; // never shown
        EXPECT_LE(QFontMetrics(f).horizontalAdvance(text), room) << r.name;
        EXPECT_LE(QFontMetrics(f).height(), c->height()) << r.name;
        ++measured;
    }
    // At least ten captions must be measured, so the test cannot pass by skipping them all.
    EXPECT_GE(measured, 10) << "too few captions were measured";
}

TEST(EditMenu, ThreeItemsActOnTheFocusedField)
{
    auto w = buildWindow();
    QAction* menu = w->EditMenu();
    ASSERT_NE(menu->menu(), nullptr);
    EXPECT_EQ(menu->text(), QStringLiteral("&Edit"));
    // The Edit menu is the menu bar's only entry.
    ASSERT_EQ(w->menuBar()->actions().size(), 1);
    const QList<QAction*> items = menu->menu()->actions();
    ASSERT_EQ(items.size(), 3);
    EXPECT_EQ(items[0], w->EditCut());
    EXPECT_EQ(items[1], w->EditCopy());
    EXPECT_EQ(items[2], w->EditPaste());
    EXPECT_EQ(w->EditCut()->text(), QStringLiteral("Cu&t"));
    EXPECT_EQ(w->EditCopy()->text(), QStringLiteral("&Copy"));
    EXPECT_EQ(w->EditPaste()->text(), QStringLiteral("&Paste"));
    EXPECT_EQ(w->EditCut()->shortcut(), QKeySequence(QStringLiteral("Ctrl+X")));
    EXPECT_EQ(w->EditCopy()->shortcut(), QKeySequence(QStringLiteral("Ctrl+C")));
    EXPECT_EQ(w->EditPaste()->shortcut(), QKeySequence(QStringLiteral("Ctrl+V")));

    w->containerMain()->setSelectedPanelIndex(3);
    w->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w.get(), testsupport::kBoundMs));
    // The actions work on the focused field, so the test waits until the URL field really has the
    // focus.
    w->activateWindow();
    JSONTextField* url = w->txtAPIURL();
    url->setFocus();
    QTRY_VERIFY_WITH_TIMEOUT(url->hasFocus(), testsupport::kBoundMs);
    url->setText(QStringLiteral("https://shop.example.de"));
    url->setSelection(8, 4); // "shop"
    w->EditCut()->trigger();
    // Cut takes the selection out of the text and puts it on the clipboard.
    EXPECT_EQ(url->text(), QStringLiteral("https://.example.de"));
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("shop"));
    // Pasting at position 8 puts shop back where it was cut from.
    url->setCursorPosition(8);
    w->EditPaste()->trigger();
    EXPECT_EQ(url->text(), QStringLiteral("https://shop.example.de"));
    // Copying the first five characters fills the clipboard and leaves the text unchanged.
    url->setSelection(0, 5);
    w->EditCopy()->trigger();
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("https"));
    EXPECT_EQ(url->text(), QStringLiteral("https://shop.example.de"));
}

TEST(Opening, ControlOpeningsRunOnceAfterTheBuild)
{
    auto w = buildWindow();
    // Right after the build no control has been opened.
    EXPECT_FALSE(w->Splitter1()->isOpen());
    // Each control's opening event, counted: one each, however often the pass runs.
    std::map<QString, int> openings;
    for (Splitter* s : {w->Splitter1(), w->Splitter2(), w->Splitter3()})
        QObject::connect(s, &Splitter::Opening, [&openings, s] { ++openings[s->objectName()]; });
    for (JSONListbox* l : {w->lstOrders(), w->lstIPCStock(), w->lstIPCArticles()})
        QObject::connect(l, &JSONListbox::Opening, [&openings, l] { ++openings[l->objectName()]; });
    QObject::connect(w->sidebar(), &VerticalMenu::onOpen, [&openings] { ++openings[QStringLiteral("sidebar")]; });
    // A second call must not open anything again: each control's event still fires once.
    w->openControls();
    w->openControls();
    for (Splitter* s : {w->Splitter1(), w->Splitter2(), w->Splitter3()}) EXPECT_TRUE(s->isOpen());
    for (JSONListbox* l : {w->lstOrders(), w->lstIPCStock(), w->lstIPCArticles()}) EXPECT_TRUE(l->isOpen());
    EXPECT_TRUE(w->sidebar()->isOpen());
    // Seven entries (three splitters, three lists, the sidebar) show each control fired; the loop
    // then checks none fired twice.
    EXPECT_EQ(openings.size(), 7u);
    for (const auto& [name, count] : openings) EXPECT_EQ(count, 1) << name.toStdString();
    EXPECT_TRUE(w->Splitter3()->isHorizontal());
}

TEST(LogPorts, TakenFromTheEnvironmentWhenSet)
{
    // A set variable gives the stock port; the unset articles variable gives its default, 8123.
    qputenv("QUORIX_STOCK_LOG_PORT", "40124");
    qunsetenv("QUORIX_ARTICLES_LOG_PORT");
    EXPECT_EQ(winMainWindow::stockLogPort(), 40124);
    EXPECT_EQ(winMainWindow::articlesLogPort(), 8123);
    // A value that is no number falls back to the stock default, 8124.
    qputenv("QUORIX_STOCK_LOG_PORT", "kein Port");
    EXPECT_EQ(winMainWindow::stockLogPort(), 8124);
    // Built while the variable still holds text, the window's sockets get the defaults 8124 and
    // 8123.
    auto w = buildWindow();
    EXPECT_EQ(w->IpcSyncStock()->Port, 8124);
    EXPECT_EQ(w->IpcSyncArticles()->Port, 8123);
    // Cleared so later tests see the default again.
    qunsetenv("QUORIX_STOCK_LOG_PORT");
}

TEST(LogPorts, SocketsAcceptThisMachineOnly)
{
    // Port 0 lets the system pick a free port; localPort then tells the sender where to write.
    qputenv("QUORIX_STOCK_LOG_PORT", "0");
    auto w = buildWindow();
    // The window reads the variable while it is built, so the variable can be cleared right after.
    qunsetenv("QUORIX_STOCK_LOG_PORT");
    UDPSocket* s = w->IpcSyncStock();
    ASSERT_TRUE(s->Connect());
    EXPECT_TRUE(s->IsConnected());
    // Bound to the loopback address only, so only this machine's datagrams arrive.
    EXPECT_EQ(s->localAddress(), QHostAddress(QHostAddress::LocalHost));
    QUdpSocket sender;
    // A datagram sent to that port over loopback must arrive and read back byte for byte.
    sender.writeDatagram(QByteArray("{\"msg\":\"hallo\",\"type\":\"info\"}"), QHostAddress::LocalHost, s->localPort());
    QTRY_VERIFY_WITH_TIMEOUT(s->hasPendingDatagrams(), testsupport::kBoundMs);
    EXPECT_EQ(s->Read().data(), QByteArray("{\"msg\":\"hallo\",\"type\":\"info\"}"));
    // After Close the socket reports itself not connected.
    s->Close();
    EXPECT_FALSE(s->IsConnected());
}

// The bar that holds a scrolling page's kept row starts with a line, one
// device pixel high, at every scale and wherever the bar starts: on a
// screen scaled by a fraction the bar may start inside a pixel, and a line
// one layout pixel wide drawn along its top edge then fell half outside the
// bar and was cut away whole (at 150 % on every second position).
TEST(PagePanel, TheKeptRowsBarShowsItsLineAtEveryScale)
{
    QWidget top;
    top.resize(320, 240);
    fillWhite(top);
    auto* panel = new DesktopPagePanel(&top);
    panel->setGeometry(0, 0, 300, 220);
    panel->setPanelCount(1);
    auto* save = new QPushButton(QStringLiteral("Speichern"), panel->page(0));
    save->setGeometry(200, 180, 80, 24);
    // Keeping page 0's Save button in view gives that page a kept-rows bar, read back with rowBar.
    panel->keepInView(0, {save}, nullptr);
    top.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&top, testsupport::kBoundMs));
    QWidget* bar = panel->rowBar(0);
    ASSERT_NE(bar, nullptr);
    // The line is expected in the palette's Mid colour.
    const QColor line = bar->palette().color(QPalette::Mid);
    // Each height moves the bar's top by one layout pixel, so at fractional scales it starts at
    // different fractions of a device pixel: at 1.5 a top of 100 maps to 150, one of 101 to 151.5.
    for (const int height : {150, 151, 152, 153}) {
        // The panel is lower than its page, so the page scrolls and the bar is shown.
        panel->resize(200, height);
        QApplication::processEvents();
        ASSERT_TRUE(bar->isVisible()) << "the page scrolls in a panel smaller than it";
        const int barTop = bar->mapTo(&top, QPoint(0, 0)).y();
        for (const qreal scale : {1.0, 1.25, 1.5, 1.75}) {
            SCOPED_TRACE(QStringLiteral("%1 at %2").arg(scale).arg(barTop).toStdString());
            const QImage img = pictureAt(top, scale);
            // A column 20 layout pixels in, in device pixels, clear of the bar's left end.
            const int x = int(20 * scale);
            int rows = 0;
            // Five device rows around the scaled top are scanned; exactly one of them in the line
            // colour means the line is there and one device pixel high.
            for (int y = int(barTop * scale) - 2; y <= int(barTop * scale) + 2; ++y)
                rows += img.pixelColor(x, y).rgb() == line.rgb();
            EXPECT_EQ(rows, 1);
        }
    }
}
