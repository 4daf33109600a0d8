// The five creation steps of the main window: every control in creation
// order with its place, anchors, keyboard order, content, binding and
// handlers. Coordinates are window coordinates (the page container starts
// at 172, 25).
#include <QPainter>
#include <algorithm>
#include <tuple>

#include "mainwindow/Anchors.h"
#include "mainwindow/LayoutBuilder.h"

using namespace layout;

namespace {
// Packs a control's page, rectangle, anchor bits (L, T, R, B or-ed), TabIndex and its visible and
// enabled flags. Example: P(Api, 192, 100, 406, 22, L | T, 0) is a 406×22 field on page 3, at 192,
// 100, held to the left and top edges, with TabIndex 0.
Place P(int page, int left, int top, int width, int height, int locks, int tab, bool visible = true,
        bool enabled = true)
{
    return Place{page, QRect(left, top, width, height), locks, tab, visible, enabled};
}
// Page indices of containerMain, the same numbers as the table's page column; index 1 has no name
// because nothing is placed on it.
constexpr int Orders = 0, Info = 2, Api = 3, Sync = 4, Stock = 5, Articles = 6;
// Shared by both not-saved notices, on the Api and the Sync page.
const QString NotSaved = QStringLiteral("Nicht gespeicherte Änderungen");
} // namespace

// Every handler below runs through handle(): nothing once the window's close
// has been carried out, and a close that comes while it runs waits for it.
// Hooks a link label's three events to the window's handlers.
#define WINMAIN_LINK(label, name) \
    connect(label, &DesktopLabel::MouseDown, this, \
            [this, label](int x, int y) { return handle([&] { return name##_MouseDown(label, x, y); }); }); \
    connect(label, &DesktopLabel::MouseEnter, this, [this, label] { handle([&] { name##_MouseEnter(label); }); }); \
    connect(label, &DesktopLabel::MouseExit, this, [this, label] { handle([&] { name##_MouseExit(label); }); })
// The lambda captures the button, so the handler learns which control fired; handle()'s result is
// dropped.
#define WINMAIN_PRESSED(button, name) \
    connect(button, &DesktopBevelButton::Pressed, this, [this, button] { handle([&] { name##_Pressed(button); }); })
// The lambda takes none of the signal's arguments, so the handler has to read the switch's state
// itself.
#define WINMAIN_CHANGED(sw, name) \
    connect(sw, &JSONSwitchButton::onChanged, this, [this, sw] { handle([&] { name##_onChanged(sw); }); })
// A date field's handlers wait on its page (they hand out events meanwhile).
#define WINMAIN_DATEWIDGET(widget, name) \
    connect(widget, &JSEngineV2::DocumentComplete, this, \
            [this, widget](const QString& url) { \
                handle([&] { \
                    name##_DocumentComplete(widget, url); \
                    /* the page's view takes the keys now: put it in its place of the keyboard order */ \
                    setTabOrder(); \
                }); \
            }); \
    connect(widget, &JSEngineV2::JavaScriptRequest, this, \
            [this, widget](const QString& method, const QVariantList& params) { \
                return handle([&] { return name##_JavaScriptRequest(widget, method, params); }); \
            })
// Unlike every other hook, this one does not go through handle(): painting goes on after the
// window's close and while another handler runs, and the bool is handed straight back to the list.
#define WINMAIN_PAINTCELL(list, name) \
    connect(list, &JSONListbox::PaintCellText, this, \
            [this, list](QPainter* g, int row, int column, int x, int y) { \
                return name##_PaintCellText(list, g, row, column, x, y); \
            })

// Makes the STEP0 controls in table order. Each step uses a Builder of its own over the same
// window.
void winMain::_CreateControls0()
{
    Builder b(*this);

    // The sidebar's TabIndex 0, the panel's 1 and lblCurrentShop's 2 order the window-level stops
    // (page -1), which setTabOrder puts before every page.
    auto* side = b.make<VerticalMenu>("sidebar", P(OnWindow, 0, 0, 171, 780, L | T | B, 0));
    side->selectedRow = 0;
    side->selectedName.clear();
    side->hoverRow = 0;
    side->longestString = 0;
    side->AutoWidth = false;
    // RowHeight 24 fits the 20-high icon at IconY 2 with 2 units to spare below (2 + 20 + 2 = 24).
    side->RowHeight = 24;
    side->Hover = true;
    side->FingerPointer = true;
    side->PaintBackground = true;
    side->ColorBackground = QColor(0xDC, 0xDD, 0xE5);
    side->ColorBackgroundSelected = QColor(0xC8, 0xD2, 0xDC);
    side->ColorBackgroundHover = QColor(0xD4, 0xD6, 0xDD);
    side->IconX = 14;
    side->IconY = 2;
    side->IconWidth = 20;
    side->IconHeight = 20;
    side->FontSizeMenu = 10;
    side->MenuOffset = 12;
    side->ColorMenu = QColor(0x6E, 0x6E, 0x6E);
    side->FontSizeLink = 12;
    side->LinkOffset = 40;
    side->UnderlinedLinks = false;
    side->ColorLink = Qt::black;
    side->ColorLinkSelected = Qt::black;
    side->ColorLinkDisabled = QColor(0xA0, 0xA0, 0xA0);
    side->BadgeColor = QColor(0xFF, 0x93, 0x00);
    side->BadgeColorDisabled = QColor(0xA0, 0xA0, 0xA0);
    side->BadgeColorFont = QColor(0xF5, 0xF5, 0xF5);
    // StrongFocus keeps the sidebar in the keyboard order; setTabOrder drops widgets whose focus
    // ends at NoFocus.
    side->setFocusPolicy(Qt::StrongFocus);
    connect(side, &VerticalMenu::onListItemClicked, this,
            [this, side](int row, const QString& caption, VerticalMenuRowTag* tag) {
                handle([&] { sidebar_onListItemClicked(side, row, caption, tag); });
            });

    // The panel starts one unit right of the 171-wide sidebar; 172 + 1028 = 1200 and 25 + 755 =
    // 780 put its right and bottom edges where the sidebar's height ends. Anchored on all four
    // sides, it grows with the window.
    auto* panel = b.make<DesktopPagePanel>("containerMain", P(OnWindow, 172, 25, 1028, 755, L | T | R | B, 1));
    // Seven pages, indices 0 to 6; setTabOrder walks them from PanelCount(), after page -1.
    panel->setPanelCount(7);
    panel->setSelectedPanelIndex(0);

    // Select all, select none and export start disabled, with TabIndex 2, 3 and 4 after
    // btnGetOrders' 1.
    auto* selectAll = b.button("btnOrdersSelectAll", P(Orders, 490, 105, 120, 30, L | T, 2, true, false),
                               QStringLiteral("Alles auswählen"));
    WINMAIN_PRESSED(selectAll, btnOrdersSelectAll);

    // Spans 192 to 1180 (192 + 988), the right edge that the page's help link, search box and
    // settings fields also reach.
    auto* orders = b.list("lstOrders", P(Orders, 192, 147, 988, 600, L | T | R | B, 5));
    orders->setHasBorder(false);
    orders->setGridLineStyle(2);
    orders->RequiresSelection = true;
    orders->setRowSelectionType(1);
    orders->setFont(designFont(QStringLiteral("JetBrains Mono"), 12));
    // Nine tab-separated column captions; they are matched one for one with the nine widths below.
    orders->setInitialValue(QStringLiteral("ID\tDatum\tName\tBetrag\tZahlungsart\tStatusEN\tNotiz\tStatus\turl"));
    // StatusEN and url get width 0 and stay out of view, while * takes what is left. Example: 988
    // minus 60+155+80+175+55+140 = 665 leaves about 323 for Name, less border and scrollbar.
    orders->setColumnWidths(QStringLiteral("60,155,*,80,175,0,55,140,0"));
    // Columns are named here by caption, not by index.
    orders->RightAlignedColumns = QStringLiteral("ID,Datum,Betrag");
    connect(orders, &JSONListbox::SelectionChanged, this,
            [this, orders] { handle([&] { lstOrders_SelectionChanged(orders); }); });
    connect(orders, &JSONListbox::Opening, this, [this, orders] { handle([&] { lstOrders_Opening(orders); }); });
    connect(orders, &JSONListbox::DoublePressed, this,
            [this, orders] { handle([&] { lstOrders_DoublePressed(orders); }); });
    WINMAIN_PAINTCELL(orders, lstOrders);

    // Held to the top right: 1145 + 35 = 1180, the list's right edge, so it follows the window's
    // right side.
    auto* help = b.link("lnkHelp", P(Orders, 1145, 27, 35, 20, T | R, 6), QStringLiteral("Hilfe"), Qt::AlignRight);
    WINMAIN_LINK(help, lnkHelp);

    auto* getOrders = b.button("btnGetOrders", P(Orders, 192, 105, 154, 30, L | T, 1),
                               QStringLiteral("Bestellungen abrufen"));
    WINMAIN_PRESSED(getOrders, btnGetOrders);
    auto* selectNone = b.button("btnOrdersSelectNone", P(Orders, 622, 105, 120, 30, L | T, 3, true, false),
                                QStringLiteral("Auswahl aufheben"));
    WINMAIN_PRESSED(selectNone, btnOrdersSelectNone);
    auto* exportOrders = b.button("btnOrdersExport", P(Orders, 754, 105, 120, 30, L | T, 4, true, false),
                                  QStringLiteral("Exportieren"));
    WINMAIN_PRESSED(exportOrders, btnOrdersExport);

    // The info view covers the whole page area at the panel's own origin; it gets no form, key or
    // caption.
    b.widget("jsInfo", P(Info, 172, 25, 1028, 743, L | T | R | B, 0), QString(), QString(), QString(), 0);

    b.label("Label5", P(Api, 192, 77, 275, 20, L | T, 1), QStringLiteral("URL"));
    b.label("Label6", P(Api, 192, 134, 275, 20, L | T, 2), QStringLiteral("Consumer Key"));
    // TabIndex 0 ties with txtAPIURL and the REST link; stable_sort in setTabOrder keeps tied
    // controls in creation order, so this one made in step 0 comes before txtAPIURL from step 1.
    auto* show10 = b.link("lnkHelp10", P(Api, 300, 134, 69, 20, L | T, 0), QStringLiteral("Anzeigen"), Qt::AlignLeft);
    WINMAIN_LINK(show10, lnkHelp10);
    b.label("Label7", P(Api, 192, 191, 275, 20, L | T, 4), QStringLiteral("Consumer Secret"));
    auto* show11 = b.link("lnkHelp11", P(Api, 300, 191, 69, 20, L | T, 0), QStringLiteral("Anzeigen"), Qt::AlignLeft);
    WINMAIN_LINK(show11, lnkHelp11);
    b.label("Label8", P(Api, 192, 248, 275, 20, L | T, 6), QStringLiteral("Export-Pfad"));
    // An older BevelButton, whose signal is Action, not Pressed. It sits 12 units right of the
    // export field's end (192 + 575 = 767).
    auto* pathExport = b.oldButton("btnPathExport", P(Api, 779, 269, 91, 25, L | T, 8), QStringLiteral("Auswahl"));
    connect(pathExport, &BevelButton::Action, this,
            [this, pathExport] { handle([&] { btnPathExport_Action(pathExport); }); });
    // The section heading uses the System font at 15; later headings give the same pair.
    b.label("Label9", P(Api, 192, 45, 163, 20, L | T, 9), QStringLiteral("WooCommerce API"), QStringLiteral("System"), 15);

    b.label("Label12", P(Sync, 596, 45, 275, 20, L | T, 0), QStringLiteral("Lager"), QStringLiteral("System"), 15);
    auto* help6 = b.link("lnkHelp6", P(Sync, 644, 45, 35, 20, L | T, 0), QStringLiteral("Hilfe"), Qt::AlignRight);
    WINMAIN_LINK(help6, lnkHelp6);
    // A toggle takes its caption, its settings key and the default used when the key has no value.
    b.toggle("JSONSwitchButton4", P(Sync, 596, 103, 484, 22, L | T, 1),
             QStringLiteral("Artikel mit Bestand NULL in WooCommerce sperren."), QStringLiteral("sync.stock.lockOutOfStock"),
             false);

    // Hidden and placed left of the page content (172 against 192). Its arguments are a form name,
    // the key woo.api.lastSyncOrders and a caption.
    auto* picker = b.widget("jsDateTimePicker", P(Orders, 172, 29, 220, 70, L | T, 0, false),
                            QStringLiteral("lastSyncOrders"), QStringLiteral("woo.api.lastSyncOrders"),
                            QStringLiteral("Letzter Abruf"));
    WINMAIN_DATEWIDGET(picker, jsDateTimePicker);

    // Held to the bottom right: 1063 + 117 = 1180 and 730 + 30 = 760. It is later also kept in
    // view with the notice above it.
    auto* saveApi = b.button("btnSaveAPI", P(Api, 1063, 730, 117, 30, R | B, 17), QStringLiteral("Speichern"));
    WINMAIN_PRESSED(saveApi, btnSaveAPI);
    auto* saveSync = b.button("btnSaveSyncStock", P(Sync, 1063, 730, 117, 30, R | B, 2), QStringLiteral("Speichern"));
    WINMAIN_PRESSED(saveSync, btnSaveSyncStock);
}

// Makes the STEP1 controls: the API credentials, the order toggles and the ODBC row.
void winMain::_CreateControls1()
{
    Builder b(*this);

    // Required with a ValidationHint, like the other required fields; the controllers made in step
    // 4 carry a ValidationIntro.
    auto* url = b.field("txtAPIURL", P(Api, 192, 100, 406, 22, L | T, 0), QStringLiteral("woo.api.url"), QString());
    url->setPlaceholderText(QStringLiteral("https://"));
    url->Required = true;
    url->ValidationHint = QStringLiteral("URL");
    auto* key = b.field("txtAPIKey", P(Api, 192, 157, 406, 22, L | T, 3), QStringLiteral("woo.api.key"), QString());
    key->setPlaceholderText(QStringLiteral("ck_"));
    // Key and secret are masked on screen and marked Encrypted.
    key->setEchoMode(QLineEdit::Password);
    key->Encrypted = true;
    key->Required = true;
    key->ValidationHint = QStringLiteral("Consumer Key");
    auto* secret = b.field("txtAPISecret", P(Api, 192, 214, 406, 22, L | T, 5), QStringLiteral("woo.api.secret"), QString());
    secret->setPlaceholderText(QStringLiteral("cs_"));
    secret->setEchoMode(QLineEdit::Password);
    secret->Encrypted = true;
    secret->Required = true;
    secret->ValidationHint = QStringLiteral("Consumer Secret");
    auto* exportPath = b.field("txtPathExport", P(Api, 192, 271, 575, 22, L | T, 7), QStringLiteral("woo.api.exportPath"),
                               QString());
    // Read-only, so the path cannot be typed in; the Auswahl button sits beside it.
    exportPath->setReadOnly(true);
    exportPath->Required = true;
    exportPath->ValidationHint = QStringLiteral("Export-Pfad");

    b.label("Label13", P(Sync, 192, 45, 113, 20, L | T, 3), QStringLiteral("Bestellungen"), QStringLiteral("System"), 15);
    auto* closed = b.toggle("switchQueryClosed", P(Sync, 192, 103, 392, 22, L | T, 5),
                            QStringLiteral("Abgeschlossene Bestellungen abholen."),
                            QStringLiteral("woo.api.queryClosedOrders"), false);
    WINMAIN_CHANGED(closed, switchQueryClosed);
    b.toggle("JSONSwitchButton3", P(Sync, 192, 129, 392, 22, L | T, 6),
             QStringLiteral("Bestellungen im Shop nach Export abschließen."), QStringLiteral("woo.api.updateOrders"), true);
    b.label("Label11", P(Sync, 192, 335, 275, 20, L | T, 8), QStringLiteral("Steuerzone"));
    // Defaults to DE and takes at most 2 characters through limitTyping.
    auto* zone = b.field("txtLexSteuerzone", P(Sync, 192, 355, 63, 22, L | T, 9), QStringLiteral("lexware.api.taxZone"),
                         QStringLiteral("DE"));
    zone->Required = true;
    zone->ValidationHint = QStringLiteral("Steuerzone");
    limitTyping(zone, 2);
    b.toggle("JSONSwitchButton1", P(Sync, 192, 155, 392, 22, L | T, 10),
             QStringLiteral("Als Brutto-Aufträge in Lexware importieren."), QStringLiteral("lexware.api.exportGros"), false);

    b.label("Label10", P(Api, 192, 514, 163, 20, L | T, 18), QStringLiteral("Lexware ODBC"), QStringLiteral("System"), 15);
    // Company field and its caption start disabled; the field takes at most 4 characters.
    auto* company = b.field("txtAPICompany", P(Api, 192, 605, 63, 22, L | T, 19, true, false),
                            QStringLiteral("lexware.api.company"), QString());
    company->setPlaceholderText(QStringLiteral("z.B. F2"));
    limitTyping(company, 4);
    b.label("lblAPICompany", P(Api, 192, 582, 63, 20, L | T, 20, true, false), QStringLiteral("Mandant"));
    auto* user = b.field("txtAPIUser", P(Api, 267, 605, 71, 22, L | T, 21), QStringLiteral("lexware.api.user"), QString());
    // Read-only yet limited to 4 characters like the company field.
    user->setReadOnly(true);
    limitTyping(user, 4);
    b.label("lblAPIUser", P(Api, 267, 582, 63, 20, L | T, 22, true, false), QStringLiteral("Benutzer ID"));
    auto* testOdbc = b.button("btnTestODBC", P(Api, 470, 603, 211, 25, L | T, 23, true, false),
                              QStringLiteral("Datenbankverbindung erstellen"));
    WINMAIN_PRESSED(testOdbc, btnTestODBC);
    auto* odbc = b.toggle("switchAPIODBC", P(Api, 192, 548, 416, 22, L | T, 24),
                          QStringLiteral("Zugriff auf Lexware Datenbank für Sync Lager & Artikel aktivieren"),
                          QStringLiteral("lexware.api.odbc"), false);
    WINMAIN_CHANGED(odbc, switchAPIODBC);
    b.toggle("JSONSwitchButton5", P(Sync, 192, 259, 392, 22, L | T, 11),
             QStringLiteral("ID Bestellung als Referenz in Bemerkungen Auftrag."),
             QStringLiteral("lexware.api.orderIDReference"), false);
    // Hidden at start but enabled, unlike the password row that follows, which is hidden and, for
    // its caption, disabled.
    b.label("lblODBCReady", P(Api, 192, 639, 361, 20, L | T, 25, false, true),
            QStringLiteral("Die Datenbankverbindung wurde erfolgreich konfiguriert."));
    auto* testWoo = b.button("btnTestWooAPI", P(Api, 192, 305, 118, 25, L | T, 26), QStringLiteral("API prüfen"));
    WINMAIN_PRESSED(testWoo, btnTestWooAPI);
    b.toggle("JSONSwitchButton6", P(Sync, 596, 77, 484, 22, L | T, 12), QStringLiteral("Synchronisiere nur Internetartikel."),
             QStringLiteral("sync.stock.onlyWebArticles"), true);
    auto* pwd = b.field("txtAPIPwd", P(Api, 630, 548, 281, 22, L | T, 27, false, true), QStringLiteral("lexware.api.password"),
                        QStringLiteral("3b8e61d0f4a2c97e5d13b06a8f2e4c71"));
    pwd->Encrypted = true;
    b.label("lblAPIPwd", P(Api, 630, 525, 63, 20, L | T, 28, false, false), QStringLiteral("Passwort"));
    // Both tuples have to share one type for the braced list to become an initializer_list, so
    // name, key and text stay const char* and are turned into QStrings below. Both fields start
    // hidden, disabled, read-only and right-aligned.
    for (auto [name, place, k, text] : {std::tuple{"txtIPCIP", P(Sync, 1103, 77, 74, 22, L | T, 13, false, false),
                                                   "sync.stock.ipcIP", "127.0.0.1"},
                                        std::tuple{"txtIPCIP1", P(Sync, 1106, 104, 74, 22, L | T, 16, false, false),
                                                   "sync.stock.ipcPort", "8124"}}) {
        auto* f = b.field(name, place, QString::fromLatin1(k), QString::fromLatin1(text));
        f->setReadOnly(true);
        f->setAlignment(Qt::AlignRight);
    }
    b.label("Label14", P(Sync, 192, 395, 113, 20, L | T, 17), QStringLiteral("Artikel"), QStringLiteral("System"), 15);
    b.toggle("switchArticle", P(Sync, 192, 453, 392, 22, L | T, 18), QStringLiteral("Neue Artikel als Entwurf."),
             QStringLiteral("sync.articles.drafts"), true);
    b.toggle("switchArticle1", P(Sync, 192, 479, 392, 22, L | T, 19),
             QStringLiteral("Artikel mit Lagerbetand NULL synchronisieren."), QStringLiteral("sync.articles.outOfStock"),
             true);
    // Starts disabled, as do the other image options in this column.
    b.toggle("switchArticleUpdImg", P(Sync, 596, 453, 361, 22, L | T, 20, true, false),
             QStringLiteral("Bilder bei Artikel-Update ersetzen."), QStringLiteral("sync.articles.replaceImagesOnUpdate"),
             false);
}

// Makes the STEP2 controls: the price and image options, the tax classes, the REST login and the
// Stock page's buttons.
void winMain::_CreateControls2()
{
    Builder b(*this);

    auto* tiered = b.toggle("switchArticleSyncTieredPrices", P(Sync, 192, 583, 392, 22, L | T, 21),
                            QStringLiteral("Staffelpreise verarbeiten."), QStringLiteral("sync.articles.tieredPrices"),
                            false);
    WINMAIN_CHANGED(tiered, switchArticleSyncTieredPrices);
    auto* images = b.toggle("switchArticleSyncImg", P(Sync, 596, 427, 361, 22, L | T, 22),
                            QStringLiteral("Bilder synchronisieren."), QStringLiteral("sync.articles.syncImages"), false);
    WINMAIN_CHANGED(images, switchArticleSyncImg);
    // The button is held top right (1089 + 91 = 1180) while the field, held left, top and right,
    // ends at 596 + 481 = 1077; the 12-unit gap stays as the window widens.
    auto* pathImg = b.oldButton("btnPathImg", P(Sync, 1089, 528, 91, 25, T | R, 23, true, false), QStringLiteral("Auswahl"));
    connect(pathImg, &BevelButton::Action, this, [this, pathImg] { handle([&] { btnPathImg_Action(pathImg); }); });
    auto* imgFolder = b.field("txtPathImg", P(Sync, 596, 529, 481, 22, L | T | R, 24, true, false),
                              QStringLiteral("sync.articles.pathImages"), QString());
    imgFolder->setReadOnly(true);
    b.label("lblPathImg", P(Sync, 596, 509, 136, 20, L | T, 25, true, false), QStringLiteral("Pfad Artikelbilder"));
    // Same pattern as for the stock addresses, with the articles keys and their own port default.
    for (auto [name, place, k, text] : {std::tuple{"txtIPCIP2", P(Sync, 1103, 427, 74, 22, L | T, 28, false, false),
                                                   "sync.articles.ipcIP", "127.0.0.1"},
                                        std::tuple{"txtIPCIP3", P(Sync, 1103, 454, 74, 22, L | T, 29, false, false),
                                                   "sync.articles.ipcPort", "8123"}}) {
        auto* f = b.field(name, place, QString::fromLatin1(k), QString::fromLatin1(text));
        f->setReadOnly(true);
        f->setAlignment(Qt::AlignRight);
    }
    b.label("Label16", P(Sync, 596, 595, 145, 20, L | T, 30), QStringLiteral("Standard"));
    auto* taxStandard = b.field("txtLexSteuerzone1", P(Sync, 596, 614, 145, 22, L | T, 31),
                                QStringLiteral("woo.api.taxStandard"), QStringLiteral("standard"));
    taxStandard->Required = true;
    taxStandard->ValidationHint = QStringLiteral("WooCommerce Steuerklasse standard");
    b.label("Label17", P(Sync, 596, 642, 145, 20, L | T, 32), QStringLiteral("Reduziert"));
    auto* taxReduced = b.field("txtLexSteuerzone2", P(Sync, 596, 661, 145, 22, L | T, 33),
                               QStringLiteral("woo.api.taxReduced"), QStringLiteral("reduzierter-preis"));
    taxReduced->Required = true;
    taxReduced->ValidationHint = QStringLiteral("Steuerklasse reduziert");
    const QColor subHeading(0x43, 0x43, 0x43);
    b.label("Label18", P(Sync, 596, 570, 145, 20, L | T, 34), QStringLiteral("Steuerklassen Shop:"), QStringLiteral("System"),
            12, true, subHeading);
    b.label("Label19", P(Sync, 768, 570, 176, 20, L | T, 35), QStringLiteral("Erlöskonten Lexware:"),
            QStringLiteral("System"), 12, true, subHeading);
    // Label20 and Label21 are the captions of the revenue-account fields made in steps 3 and 4;
    // nameFieldsByTheirCaptions links them.
    b.label("Label20", P(Sync, 768, 595, 145, 20, L | T, 36), QStringLiteral("Standard"));
    b.label("Label21", P(Sync, 768, 642, 145, 20, L | T, 38), QStringLiteral("Reduziert"));

    b.label("Label22", P(Api, 192, 358, 266, 20, L | T, 29), QStringLiteral("Wordpress REST API"), QStringLiteral("System"), 15);
    auto* help2 = b.link("lnkHelp2", P(Api, 344, 358, 35, 20, L | T, 0), QStringLiteral("Hilfe"), Qt::AlignRight);
    WINMAIN_LINK(help2, lnkHelp2);
    b.label("Label23", P(Api, 192, 408, 188, 20, L | T, 30), QStringLiteral("User"));
    b.field("txtRESTUsr", P(Api, 192, 431, 163, 22, L | T, 31), QStringLiteral("woo.api.restUsr"), QString());
    b.label("Label24", P(Api, 367, 408, 188, 20, L | T, 32), QStringLiteral("Passwort"));
    auto* show12 = b.link("lnkHelp12", P(Api, 433, 408, 69, 20, L | T, 0), QStringLiteral("Anzeigen"), Qt::AlignLeft);
    WINMAIN_LINK(show12, lnkHelp12);
    auto* restPwd = b.field("txtRESTPwd", P(Api, 367, 431, 241, 22, L | T, 33), QStringLiteral("woo.api.restPwd"), QString());
    restPwd->setEchoMode(QLineEdit::Password);
    restPwd->Encrypted = true;
    b.label("Label25", P(Api, 192, 382, 501, 20, L | T, 34),
            QStringLiteral("Dieser Zugang wird nur für die Synchronisation der Artikelbilder benötigt."));

    // The Stock page stacks the list (145 to 545), the splitter (547 to 561) and this console (565
    // to 752). Only the list stretches vertically; splitter and console keep to the bottom edge.
    b.console("txtIPCStockConsole", P(Stock, 192, 565, 988, 187, L | R | B, 1));
    auto* split1 = b.splitter("Splitter1", P(Stock, 192, 547, 988, 14, L | R | B, 2));
    // Splitter Opening runs when openControls opens each splitter, after the last step, so it can
    // reach controls made after it.
    connect(split1, &Splitter::Opening, this, [this, split1] { handle([&] { Splitter1_Opening(split1); }); });
    auto* stockStop = b.button("btnSyncStockStop", P(Stock, 324, 103, 120, 30, L | T, 3), QStringLiteral("Stop Sync Lager"));
    WINMAIN_PRESSED(stockStop, btnSyncStockStop);
    auto* stockClear = b.button("btnSyncStockClear", P(Stock, 456, 103, 120, 30, L | T, 4), QStringLiteral("Liste löschen"));
    WINMAIN_PRESSED(stockClear, btnSyncStockClear);
    // Hidden. Its form name is lastSyncStock; the Articles picker shares the key lastSync but has
    // its own form name.
    auto* picker2 = b.widget("jsDateTimePicker2", P(Stock, 172, 29, 220, 70, L | T, 5, false),
                             QStringLiteral("lastSyncStock"), QStringLiteral("lastSync"), QString());
    WINMAIN_DATEWIDGET(picker2, jsDateTimePicker2);
    auto* stockStart = b.button("btnSyncStockStart", P(Stock, 192, 103, 120, 30, L | T, 6), QStringLiteral("Start Sync Lager"));
    WINMAIN_PRESSED(stockStart, btnSyncStockStart);
    // On the Articles page but made in this step, ahead of that page's other buttons.
    auto* articlesClear = b.button("btnSyncArticlesClear", P(Articles, 456, 103, 120, 30, L | T, 0),
                                   QStringLiteral("Liste löschen"));
    WINMAIN_PRESSED(articlesClear, btnSyncArticlesClear);
}

// Makes the STEP3 controls: the Articles buttons, both log lists, the help links, the search box
// and the test-single fields.
void winMain::_CreateControls3()
{
    Builder b(*this);

    auto* articlesStop = b.button("btnSyncArticlesStop", P(Articles, 324, 103, 120, 30, L | T, 1),
                                  QStringLiteral("Stop Sync Artikel"));
    WINMAIN_PRESSED(articlesStop, btnSyncArticlesStop);
    auto* articlesStart = b.button("btnSyncArticlesStart", P(Articles, 192, 103, 120, 30, L | T, 2),
                                   QStringLiteral("Start Sync Artikel"));
    WINMAIN_PRESSED(articlesStart, btnSyncArticlesStart);
    auto* picker3 = b.widget("jsDateTimePicker3", P(Articles, 172, 29, 220, 70, L | T, 3, false),
                             QStringLiteral("lastSyncArticles"), QStringLiteral("lastSync"), QString());
    WINMAIN_DATEWIDGET(picker3, jsDateTimePicker3);
    auto* stockLog = b.list("lstIPCStock", P(Stock, 192, 145, 988, 400, L | T | R | B, 0));
    auto* articlesLog = b.list("lstIPCArticles", P(Articles, 192, 145, 988, 400, L | T | R | B, 4));
    // Both logs get one column, Nachricht, whose * width takes the whole list.
    for (JSONListbox* log : {stockLog, articlesLog}) {
        log->setInitialValue(QStringLiteral("Nachricht"));
        log->setColumnWidths(QStringLiteral("*"));
    }
    WINMAIN_PAINTCELL(stockLog, lstIPCStock);
    WINMAIN_PAINTCELL(articlesLog, lstIPCArticles);
    auto* split2 = b.splitter("Splitter2", P(Articles, 192, 547, 988, 14, L | R | B, 5));
    connect(split2, &Splitter::Opening, this, [this, split2] { handle([&] { Splitter2_Opening(split2); }); });
    b.console("txtIPCArticlesConsole", P(Articles, 192, 565, 988, 187, L | R | B, 6));
    // Hidden. Its FormTag lastSyncStock is the form name that the Stock page's date picker was
    // given.
    auto* lastImages = b.field("JSONTextField1", P(Stock, 404, 50, 172, 22, L | T, 7, false, true),
                               QStringLiteral("lastSyncImages"), QString());
    lastImages->FormTag = QStringLiteral("lastSyncStock");
    b.label("Label26", P(Stock, 404, 29, 145, 20, L | T, 8, false, true), QStringLiteral("Last Sync Images"));

    // Hidden and disabled, with TabIndex 40 among the Sync page's toggles.
    b.toggle("switchArticleUpdImg1", P(Sync, 1106, 481, 71, 22, L | T, 40, false, false),
             QStringLiteral("Kategorien bei Artikel-Update updaten."), QStringLiteral("sync.articles.updateCategories"),
             false);
    b.toggle("JSONSwitchButton7", P(Sync, 192, 427, 392, 22, L | T, 41), QStringLiteral("Synchronisiere nur Internetartikel."),
             QStringLiteral("sync.articles.onlyWebArticles"), true);
    b.toggle("switchArticleImageCategory", P(Sync, 596, 479, 361, 22, L | T, 42, true, false),
             QStringLiteral("Kategorie aus Bildordner zuweisen."), QStringLiteral("sync.articles.imageCategory"), false);

    auto* help4 = b.link("lnkHelp4", P(Api, 304, 514, 35, 20, L | T, 36), QStringLiteral("Hilfe"), Qt::AlignRight);
    WINMAIN_LINK(help4, lnkHelp4);
    auto* help5 = b.link("lnkHelp5", P(Sync, 291, 45, 35, 20, L | T, 43), QStringLiteral("Hilfe"), Qt::AlignRight);
    WINMAIN_LINK(help5, lnkHelp5);
    auto* help7 = b.link("lnkHelp7", P(Sync, 245, 395, 35, 20, L | T, 44), QStringLiteral("Hilfe"), Qt::AlignRight);
    WINMAIN_LINK(help7, lnkHelp7);
    auto* help8 = b.link("lnkHelp8", P(Stock, 1145, 29, 35, 20, T | R, 9), QStringLiteral("Hilfe"), Qt::AlignRight);
    WINMAIN_LINK(help8, lnkHelp8);
    auto* help9 = b.link("lnkHelp9", P(Articles, 1145, 29, 35, 20, T | R, 7), QStringLiteral("Hilfe"), Qt::AlignRight);
    WINMAIN_LINK(help9, lnkHelp9);
    auto* help3 = b.link("lnkHelp3", P(Api, 336, 45, 35, 20, L | T, 37), QStringLiteral("Hilfe"), Qt::AlignRight);
    WINMAIN_LINK(help3, lnkHelp3);

    b.toggle("switchArticleShortDescription", P(Sync, 192, 687, 392, 22, L | T, 45, true, false),
             QStringLiteral("Kurzbeschreibungen anstatt Beschreibungen verwenden."),
             QStringLiteral("sync.articles.shortDescription"), false);
    // This toggle is on from the start; the short-description toggle above it starts disabled.
    auto* description = b.toggle("switchArticleSyncDescription", P(Sync, 192, 661, 392, 22, L | T, 46),
                                 QStringLiteral("Artikelbeschreibungen synchronisieren."),
                                 QStringLiteral("sync.articles.syncDescription"), false);
    WINMAIN_CHANGED(description, switchArticleSyncDescription);

    auto* backend = b.button("btnShowBackend", P(Orders, 358, 105, 120, 30, L | T, 7), QStringLiteral("Zeige in Shop"));
    WINMAIN_PRESSED(backend, btnShowBackend);

    // The search box: white background given first, then its values.
    auto* search = b.make<JSONListboxSearch, lstOrdersSearch_>("lstOrdersSearch", P(Orders, 886, 105, 294, 28, T | R, 8));
    search->_SetWindow(this);
    search->setProperty("BackgroundColor", QColor(Qt::white));
    // The box itself takes no focus; setTabOrder uses its Input() as the stop instead.
    search->setFocusPolicy(Qt::NoFocus);
    search->Placeholder = QStringLiteral("Suchen ...");
    // Its Opening is run by the window's opening pass (openControls).
    connect(search, &JSONListboxSearch::onTextChanged, this,
            [this, search](const QString& text) { handle([&] { lstOrdersSearch_onTextChanged(search, text); }); });
    connect(search, &JSONListboxSearch::onEnter, this,
            [this, search](const QString& text) { handle([&] { lstOrdersSearch_onEnter(search, text); }); });
    connect(search, &JSONListboxSearch::onClear, this,
            [this, search] { handle([&] { lstOrdersSearch_onClear(search); }); });

    // Has a ValidationHint but, unlike the API fields, is not marked Required. Its caption starts
    // disabled.
    auto* dsn = b.field("txtAPIDSName", P(Api, 350, 605, 102, 22, L | T, 38), QStringLiteral("lexware.api.dsName"),
                        QStringLiteral("LXSYDSN"));
    dsn->ValidationHint = QStringLiteral("Benutzer");
    b.label("lblAPIDSName", P(Api, 350, 582, 63, 20, L | T, 39, true, false), QStringLiteral("DSN"));

    // A plain DesktopTextField with no settings key.
    auto* testStock = b.plainField("txtTestSingleStock", P(Stock, 588, 111, 181, 22, L | T, 10));
    testStock->setPlaceholderText(QStringLiteral("ArtikelNr. ...."));
    auto* linkStock = b.link("linkTestSingleStock", P(Stock, 588, 86, 181, 20, L | T, 11),
                             QStringLiteral("Einzelnen Artikel testen"), Qt::AlignLeft);
    // The same three connections WINMAIN_LINK makes, written out in another order.
    connect(linkStock, &DesktopLabel::MouseEnter, this,
            [this, linkStock] { handle([&] { linkTestSingleStock_MouseEnter(linkStock); }); });
    connect(linkStock, &DesktopLabel::MouseExit, this,
            [this, linkStock] { handle([&] { linkTestSingleStock_MouseExit(linkStock); }); });
    connect(linkStock, &DesktopLabel::MouseDown, this,
            [this, linkStock](int x, int y) {
                return handle([&] { return linkTestSingleStock_MouseDown(linkStock, x, y); });
            });
    auto* linkArticle = b.link("linkTestSingleArticle", P(Articles, 588, 86, 181, 20, L | T, 8),
                               QStringLiteral("Einzelnen Artikel testen"), Qt::AlignLeft);
    connect(linkArticle, &DesktopLabel::MouseEnter, this,
            [this, linkArticle] { handle([&] { linkTestSingleArticle_MouseEnter(linkArticle); }); });
    connect(linkArticle, &DesktopLabel::MouseExit, this,
            [this, linkArticle] { handle([&] { linkTestSingleArticle_MouseExit(linkArticle); }); });
    connect(linkArticle, &DesktopLabel::MouseDown, this,
            [this, linkArticle](int x, int y) {
                return handle([&] { return linkTestSingleArticle_MouseDown(linkArticle, x, y); });
            });
    auto* testArticle = b.plainField("txtTestSingleArticle", P(Articles, 588, 111, 181, 22, L | T, 9));
    testArticle->setPlaceholderText(QStringLiteral("ArtikelNr. ...."));

    // Defaults on; its changes reach a handler like the other price toggles.
    auto* protectPrice = b.toggle("switchArticleSyncProtectRegPrice", P(Sync, 192, 609, 392, 22, L | T, 47),
                                  QStringLiteral("Preise nicht updaten wenn Streichpreise existieren."),
                                  QStringLiteral("sync.articles.protectRegularPrice"), true);
    WINMAIN_CHANGED(protectPrice, switchArticleSyncProtectRegPrice);
    // Held left, top and right, ending at 768 + 412 = 1180. The default lists two account numbers
    // separated by a comma.
    auto* revenueStandard = b.field("txtLexSteuerzone3", P(Sync, 768, 614, 412, 22, L | T | R, 48),
                                    QStringLiteral("lexware.api.revenueStandard"), QStringLiteral("8191,8400"));
    revenueStandard->Required = true;
    revenueStandard->ValidationHint = QStringLiteral("Lexware Erlöskonten standard");
}

// The engine client, made before every control: the start-up launches the
// engine as soon as it exists.
void winMain::_CreateEngineMember()
{
    Builder b(*this);
    // Made through its wrapper type under the name the table lists first.
    auto* engine = b.member<_wrapper_PythonEngineV21>("PythonEngineV21");
    // The window's values; developer mode stays off (only debug() sets it),
    // and what start and each request fill stays empty until then.
    engine->socketTimeout = 600;
    engine->usePYC = false;
    engine->ssl = false;
    engine->fixScriptPath = true;
    engine->checkToken = true;
    engine->allowKillServer = true;
    engine->validateJSONResult = true;
    engine->doCompileAll = true;
    engine->projectInterpreterPathWin = QStringLiteral("_interpreter\\win\\");
    engine->projectInterpreterPathMacOS = QStringLiteral("_interpreter/macos/");
    engine->timer = 0;
    engine->timeElapsed = 0;
    // The only hook this function sets up; the engine's data reaches the window through handle().
    connect(engine, &PythonEngineV2::onIPCDataReceived, this,
            [this, engine](const QString& data) { handle([&] { PythonEngineV21_onIPCDataReceived(engine, data); }); });
}

// Makes the STEP4 controls and the non-visual members, then names the fields and builds the
// keyboard order once everything exists.
void winMain::_CreateControls4()
{
    Builder b(*this);

    auto* revenueReduced = b.field("txtLexSteuerzone4", P(Sync, 768, 661, 412, 22, L | T | R, 49),
                                   QStringLiteral("lexware.api.revenueReduced"), QStringLiteral("8300,8334"));
    revenueReduced->Required = true;
    revenueReduced->ValidationHint = QStringLiteral("Steuerklasse reduziert");
    auto* testRest = b.button("btnTestRestAPI", P(Api, 192, 465, 118, 25, L | T, 40), QStringLiteral("API prüfen"));
    WINMAIN_PRESSED(testRest, btnTestRestAPI);
    // Hidden, like the splitter above it: splitter 736 to 750, console 752 to 757, the Stock
    // page's stack squeezed to a 5-high console.
    b.console("txtOrdersConsole", P(Orders, 192, 752, 988, 5, L | R | B, 9, false));
    auto* split3 = b.splitter("Splitter3", P(Orders, 192, 736, 988, 14, L | R | B, 10, false));
    connect(split3, &Splitter::Opening, this, [this, split3] { handle([&] { Splitter3_Opening(split3); }); });

    b.toggle("JSONSwitchButton8", P(Sync, 192, 285, 392, 22, L | T, 50),
             QStringLiteral("Anmerkungen Kunde in Bemerkungen Auftrag."), QStringLiteral("lexware.api.noteOrderNote"), false);
    b.toggle("JSONSwitchButton2", P(Sync, 192, 207, 392, 22, L | T, 51), QStringLiteral("Versandkosten als Rechnungsposition."),
             QStringLiteral("lexware.api.shippingAsPos"), false);
    auto* prices = b.toggle("switchArticleSyncPrices", P(Sync, 192, 557, 392, 22, L | T, 52),
                            QStringLiteral("Preise synchronisieren."), QStringLiteral("sync.articles.syncPrices"), true);
    WINMAIN_CHANGED(prices, switchArticleSyncPrices);
    auto* protectTitle = b.toggle("switchArticleSyncProtectTitle", P(Sync, 192, 635, 392, 22, L | T, 53),
                                  QStringLiteral("Produkt-Titel nicht updaten."), QStringLiteral("sync.articles.protectTitle"),
                                  true);
    WINMAIN_CHANGED(protectTitle, switchArticleSyncProtectTitle);
    b.toggle("switchArticle2", P(Sync, 192, 531, 392, 22, L | T, 54), QStringLiteral("Gewichte synchronisieren."),
             QStringLiteral("sync.articles.syncWeight"), false);
    b.toggle("switchArticle3", P(Sync, 192, 505, 392, 22, L | T, 55), QStringLiteral("Sync Barcode / GTIN"),
             QStringLiteral("sync.articles.syncBarcode"), false);
    b.toggle("JSONSwitchButton9", P(Sync, 192, 310, 392, 22, L | T, 56), QStringLiteral("Export-Datei ohne Zeitstempel."),
             QStringLiteral("lexware.api.exportFileNoDate"), false);
    const QColor notSavedRed(0xCE, 0x09, 0x17);
    // Hidden at start, font size 0 and right-aligned; 957 + 223 = 1180 lines it up with the save
    // button below it.
    b.label("lblSaveMessageAPI", P(Api, 957, 677, 223, 20, L | T, 41, false), NotSaved, QStringLiteral("System"), 0, true,
            notSavedRed, Qt::AlignRight);
    b.label("lblSaveMessageSync", P(Sync, 956, 701, 223, 20, L | T, 57, false), NotSaved, QStringLiteral("System"), 0, true,
            notSavedRed, Qt::AlignRight);
    b.toggle("JSONSwitchButton10", P(Sync, 192, 181, 392, 22, L | T, 58),
             QStringLiteral("Nettobeträge mit mehr als 2 Nachkommastellen"), QStringLiteral("woo.api.fullPrecision"), false);
    b.toggle("JSONSwitchButton11", P(Sync, 192, 233, 392, 22, L | T, 59), QStringLiteral("Versandkosten Brutto übergeben."),
             QStringLiteral("lexware.api.shippingGross"), false);
    auto* byTime = b.toggle("switchQueryByTimeStamp", P(Sync, 192, 77, 392, 22, L | T, 60),
                            QStringLiteral("Abruf ab Datum / Uhrzeit."), QStringLiteral("woo.api.queryByTimestamp"), true);
    WINMAIN_CHANGED(byTime, switchQueryByTimeStamp);
    // Has no caption or key, and its FormTag is emptied right after it is made.
    auto* customOpt = b.toggle("switchCustomOpt1", P(Orders, 404, 45, 470, 22, L | T, 11, false), QString(), QString(), true);
    customOpt->FormTag.clear();
    WINMAIN_CHANGED(customOpt, switchCustomOpt1);

    // The non-visual members (the engine client comes first of all, see
    // _CreateEngineMember).
    auto* cfg = b.member<_wrapper_FrmCtrlCfg>("FrmCtrlCfg");
    // Only the configuration controller reports form changes to the window.
    connect(cfg, &JSONFormController::onFormChanged, this,
            [this, cfg] { handle([&] { FrmCtrlCfg_onFormChanged(cfg); }); });
    auto* lastOrders = b.member<_wrapper_FrmCtrlLastSyncOrders>("FrmCtrlLastSyncOrders");
    auto* stockSocket = b.member<_wrapper_IpcSyncStock>("IpcSyncStock");
    // The log sockets take their ports from stockLogPort() and articlesLogPort(), not from the
    // port fields on the Sync page.
    stockSocket->Port = stockLogPort();
    connect(stockSocket, &UDPSocket::DataAvailable, this,
            [this, stockSocket] { handle([&] { IpcSyncStock_DataAvailable(stockSocket); }); });
    auto* articlesSocket = b.member<_wrapper_IpcSyncArticles>("IpcSyncArticles");
    articlesSocket->Port = articlesLogPort();
    connect(articlesSocket, &UDPSocket::DataAvailable, this,
            [this, articlesSocket] { handle([&] { IpcSyncArticles_DataAvailable(articlesSocket); }); });
    auto* lastStock = b.member<_wrapper_FrmCtrlLastSyncStock>("FrmCtrlLastSyncStock");
    auto* lastArticles = b.member<_wrapper_FrmCtrlLastSyncArticles>("FrmCtrlLastSyncArticles");
    // The wrappers are distinct types, so each is cast to JSONFormController to give the braced
    // list one element type.
    for (JSONFormController* c : {static_cast<JSONFormController*>(cfg), static_cast<JSONFormController*>(lastOrders),
                                  static_cast<JSONFormController*>(lastStock),
                                  static_cast<JSONFormController*>(lastArticles)}) {
        c->ValidationIntro = QStringLiteral("Folgende Felder müssen ausgefüllt sein:");
        c->ExcludeFields.clear();
        // The window shows a few dates of each status document; the sync
        // jobs keep their memory beside them (some 30 MB for a large shop).
        c->BoundKeysOnly = c != cfg;
        c->isDirty = false;
        c->isLoading = false;
    }

    // TabIndex 2 places it after the sidebar and the panel among the window-level stops.
    auto* shop = b.label("lblCurrentShop", P(OnWindow, 193, 8, 399, 20, L | T, 2), QString(), QStringLiteral("System"),
                         14, true, QColor(0x00, 0x8E, 0x02));
    // The label reaches 3 units into the page panel: its text keeps to the
    // top so that a page's web view never covers it.
    shop->setAlignment(Qt::AlignLeft | Qt::AlignTop);

    // On a screen too small for a settings page, its save button and notice
    // stay in view below the scrolling page.
    containerMain()->keepInView(Api, {lblSaveMessageAPI(), btnSaveAPI()}, anchors());
    containerMain()->keepInView(Sync, {lblSaveMessageSync(), btnSaveSyncStock()}, anchors());

    // Must follow every step: it looks up captions and fields made in steps 0 to 4, Label20 and
    // txtLexSteuerzone4 among them.
    nameFieldsByTheirCaptions();
    // Built last, once all controls exist; WINMAIN_DATEWIDGET builds it again whenever a date page
    // completes.
    setTabOrder();
}

// A field is announced (screen readers, test tools) by the caption above it;
// the caption becomes its label.
void winMain::nameFieldsByTheirCaptions()
{
    // Pairs of caption and field name; the lookups below go by these names.
    const std::pair<const char*, const char*> captions[] = {
        {"Label5", "txtAPIURL"},          {"Label6", "txtAPIKey"},          {"Label7", "txtAPISecret"},
        {"Label8", "txtPathExport"},      {"lblAPICompany", "txtAPICompany"}, {"lblAPIUser", "txtAPIUser"},
        {"lblAPIDSName", "txtAPIDSName"}, {"Label23", "txtRESTUsr"},        {"Label24", "txtRESTPwd"},
        {"Label11", "txtLexSteuerzone"},  {"lblPathImg", "txtPathImg"},     {"Label16", "txtLexSteuerzone1"},
        {"Label17", "txtLexSteuerzone2"}, {"Label20", "txtLexSteuerzone3"}, {"Label21", "txtLexSteuerzone4"}};
    for (const auto& [labelName, fieldName] : captions) {
        auto* label = control<DesktopLabel>(QString::fromLatin1(labelName));
        auto* field = control<QLineEdit>(QString::fromLatin1(fieldName));
        // setBuddy sends the caption's mnemonic to the field.
        label->setBuddy(field);
        // Copies the caption's text once; a later change to the caption does not reach the field's
        // name.
        field->setAccessibleName(label->text());
    }
    // The tax fields share their captions: the column heading says which.
    txtLexSteuerzone1()->setAccessibleName(QStringLiteral("Steuerklasse Shop Standard"));
    txtLexSteuerzone2()->setAccessibleName(QStringLiteral("Steuerklasse Shop Reduziert"));
    txtLexSteuerzone3()->setAccessibleName(QStringLiteral("Erlöskonten Lexware Standard"));
    txtLexSteuerzone4()->setAccessibleName(QStringLiteral("Erlöskonten Lexware Reduziert"));
    txtTestSingleStock()->setAccessibleName(linkTestSingleStock()->text());
    txtTestSingleArticle()->setAccessibleName(linkTestSingleArticle()->text());
    // The search box's inner Input() takes the name because it is the part that takes focus.
    lstOrdersSearch()->Input()->setAccessibleName(QStringLiteral("Suchen"));
    // The lists, the consoles and the pages' web views have no caption of
    // their own: each is named by what the page shows it as.
    const std::pair<const char*, const char*> named[] = {
        {"lstOrders", "Bestellungen"},
        {"txtOrdersConsole", "Notiz"},
        {"lstIPCStock", "Meldungen Sync Lager"},
        {"txtIPCStockConsole", "Konsole Sync Lager"},
        {"lstIPCArticles", "Meldungen Sync Artikel"},
        {"txtIPCArticlesConsole", "Konsole Sync Artikel"},
        {"jsDateTimePicker", "Letzter Abruf"},
        {"jsDateTimePicker2", "Letzte Synchronisation"},
        {"jsDateTimePicker3", "Letzte Synchronisation"},
        {"jsInfo", "Über Quorix"},
    };
    // fromUtf8 because texts such as Über carry non-ASCII characters; the control names are plain
    // ASCII and go through fromLatin1.
    for (const auto& [name, text] : named) control<QWidget>(QString::fromLatin1(name))->setAccessibleName(QString::fromUtf8(text));
}

// Keyboard order: within the window and within each page by TabIndex (not
// by position); controls that take no focus are left out. The window walks
// this order itself (focusNextPrevChild). The toolkit's own walk would go by
// its focus chain, where a page's web view lies apart from the part it hands
// its keys to (that part is made, and made anew, with the view's page): it
// takes the view for a stop of its own there, past the last page's controls,
// so Tab from the last control of a page with a date field went back into
// that field and never on to the sidebar.
void winMain::setTabOrder()
{
    struct Stop {
        QWidget* control; // as placed, with its TabIndex
        QWidget* stop;    // what the focus is given to
        QWidget* keys;    // what takes the keys now
    };
    // Only widgets that take keys go into the toolkit's focus chain; m_tabStops holds every stop.
    QList<QWidget*> chain;
    m_tabStops.clear();
    // Page -1 is the window level, then each page in turn; members at -2 never match a page.
    for (int page = -1; page < containerMain()->PanelCount(); ++page) {
        QList<Stop> stops;
        for (const QString& name : m_order) {
            // Non-widget members cast to null and destroyed controls give null, so both are
            // skipped.
            auto* w = qobject_cast<QWidget*>(m_controls.value(name).data());
            // (a page's own controls: also those of its row kept in view)
            if (!w || pageOf(w) != page ||
                (w->parentWidget() != pageWidget(page) && containerMain()->pageHolding(w->parentWidget()) != page))
                continue;
            // A web view is a stop of its own, whatever part it hands the keys to.
            const bool web = qobject_cast<QWebEngineView*>(w) != nullptr;
            // The search box is entered through its Input(), not through the box itself.
            QWidget* stop = name == QLatin1String("lstOrdersSearch") ? static_cast<JSONListboxSearch*>(w)->Input() : w;
            QWidget* keys = stop;
            while (keys->focusProxy()) keys = keys->focusProxy();
            if (!web && keys->focusPolicy() == Qt::NoFocus) continue;
            stops.append({w, stop, keys});
        }
        // Sorted by TabIndex, ties kept in creation order. Example: on the Stock page, lstIPCStock
        // (TabIndex 0, step 3) comes before txtIPCStockConsole (1, step 2).
        std::stable_sort(stops.begin(), stops.end(), [](const Stop& a, const Stop& b) {
            return a.control->property("TabIndex").toInt() < b.control->property("TabIndex").toInt();
        });
        for (const Stop& s : stops) {
            // A web view is a stop even when its keys take no focus; it stays out of the chain.
            m_tabStops.append(s.stop);
            if (s.keys->focusPolicy() != Qt::NoFocus) chain += s.keys;
        }
    }
    // Links the chain across pages, so the last stop of one page leads to the first stop of the
    // next.
    for (int i = 1; i < chain.size(); ++i) QWidget::setTabOrder(chain[i - 1], chain[i]);
}

// The controls' own opening events, once each in creation order, after all
// five creation steps (a splitter's opening reaches controls built after it).
void winMain::openControls()
{
    // The flag makes a second call return at once, so each control opens only once.
    if (m_controlsOpened) return;
    m_controlsOpened = true;
    for (const QString& name : m_order) {
        QObject* o = m_controls.value(name).data();
        // Each control gets at most one branch; the three name checks cover single controls by
        // name, and a control matching no cast or name is not opened.
        if (auto* l = qobject_cast<JSONListbox*>(o)) l->open();
        else if (auto* s = qobject_cast<Splitter*>(o)) s->open();
        else if (auto* m = qobject_cast<VerticalMenu*>(o)) m->open();
        else if (auto* w = qobject_cast<JSONWidget*>(o)) w->Opening();
        else if (name == QLatin1String("lstOrdersSearch")) lstOrdersSearch_Opening(lstOrdersSearch());
        else if (name == QLatin1String("switchAPIODBC")) switchAPIODBC_Opening(switchAPIODBC());
        else if (name == QLatin1String("switchArticleSyncImg")) switchArticleSyncImg_Opening(switchArticleSyncImg());
    }
}
