// Not a test: shows the controls together the way the main window uses them
// and, given a file name, writes a picture of the window and quits.
// Usage: controls_gallery [output.png]
#include <QApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <QTimer>
#include <QWidget>

#include "app/OS.h"
#include "controls/Splitter.h"
#include <QKeyEvent>

#include "controls/SwitchButton.h"
#include "controls/VerticalMenu.h"

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
#ifdef QUORIX_PROGRAM_DIR
    // Only builds that define QUORIX_PROGRAM_DIR point the resources path there, before any
    // control is created.
    OS::setAppResourcesPathForTesting(QStringLiteral(QUORIX_PROGRAM_DIR));
#endif
    QWidget win;
    win.setWindowTitle(QStringLiteral("Quorix – Steuerelemente"));
    win.resize(820, 560);
    // Auto-filled with a fixed colour so the saved picture has the same background whatever the
    // system palette.
    win.setAutoFillBackground(true);
    QPalette pal = win.palette();
    pal.setColor(QPalette::Window, QColor(0xF6, 0xF7, 0xF9));
    win.setPalette(pal);

    auto* menu = new VerticalMenu(&win);
    // The sidebar takes the left 171 pixels; the page's content starts at x 192.
    menu->setGeometry(0, 0, 171, 560);
    menu->RowHeight = 24;
    menu->FingerPointer = true;
    menu->IconY = 2;
    menu->IconWidth = 20;
    menu->IconHeight = 20;
    menu->LinkOffset = 40;
    menu->BadgeColor = QColor(0xFF, 0x93, 0x00);
    menu->BadgeColorDisabled = QColor(0xA0, 0xA0, 0xA0);
    menu->open();
    // A row without an icon becomes a section heading through addMenu, the others links, with
    // external ones flagged; captions are read as UTF-8 for their umlauts, icon paths as Latin-1.
    struct Row { const char* caption; const char* icon; bool external; };
    const Row rows[] = {
        {"AUSWAHL", nullptr, false},       {"Bestellungen", "img/Orders.png", false},
        {"Lager", "img/Stock.png", false}, {"Artikel", "img/Articles.png", false},
        {"Shop", "img/MultiShop.png", true}, {"EINSTELLUNGEN", nullptr, false},
        {"API", "img/API.png", false},     {"Sync", "img/Sync.png", false},
        {"Import", "img/Import.png", true}, {"Export", "img/Export.png", true},
        {"INFO", nullptr, false},          {"Anleitung", "img/Docs.png", false},
        {"Über Quorix", "img/Info.png", false}, {"SUPPORT", nullptr, false},
        {"Logdateien", "img/Logs.png", true}, {"Konfiguration", "img/Conf.png", true},
        {"Kontakt", "img/Send.png", true},
    };
    for (const Row& r : rows) {
        if (r.icon)
            menu->addLink(QString::fromUtf8(r.caption), QString::fromLatin1(r.icon), r.external);
        else
            menu->addMenu(QString::fromUtf8(r.caption));
    }
    menu->selectLink(QStringLiteral("Bestellungen"));
    // Badges in several states: 12, then 3 in its own colours, 0, the three-digit 128, and 4 on a
    // disabled link.
    menu->setBadge(QStringLiteral("Bestellungen"), 12);
    menu->setBadge(QStringLiteral("Lager"), 3);
    menu->setBadgeColor(QStringLiteral("Lager"), QColor(0x3E, 0xA3, 0x3F), QColor(0xF5, 0xF5, 0xF5));
    menu->setBadge(QStringLiteral("Artikel"), 0);
    menu->setBadge(QStringLiteral("Import"), 128);
    menu->disableLink(QStringLiteral("Export"));
    menu->setBadge(QStringLiteral("Export"), 4);
    // The hover row is set directly, so the picture shows Sync hovered with no pointer over it.
    menu->hoverRow = menu->findRowByName(QStringLiteral("Sync"));

    auto* heading = new QLabel(QStringLiteral("Bestellungen"), &win);
    QFont hf = heading->font();
    hf.setPixelSize(18);
    hf.setBold(true);
    heading->setFont(hf);
    heading->setGeometry(192, 16, 400, 28);

    struct S { const char* label; bool on, flat, enabled; };
    const S switches[] = {
        {"Abgeschlossene Bestellungen abholen.", true, true, true},
        {"Bestellungen im Shop nach Export abschließen.", false, true, true},
        {"Versandkosten als Rechnungsposition.", true, false, true},
        {"Nur Kurzbeschreibung übertragen.", false, true, false},
    };
    // Switches are 22 high, one every 26 pixels from 56, under the heading that ends at 44; the
    // fourth ends at 56 + 3 × 26 + 22 = 156, above the list at 170.
    int y = 56;
    SwitchButton* firstSwitch = nullptr;
    for (const S& s : switches) {
        auto* sw = new SwitchButton(&win);
        // Kept for the focus picture taken later.
        if (!firstSwitch) firstSwitch = sw;
        sw->setGeometry(192, y, 392, 22);
        sw->setLabelText(QString::fromUtf8(s.label));
        sw->setValue(s.on);
        sw->setIsFlat(s.flat);
        sw->setEnabled(s.enabled);
        y += 26;
    }

    auto* list = new QPlainTextEdit(&win);
    list->setGeometry(192, 170, 608, 220);
    list->setPlainText(QStringLiteral("1041  13.12.2026  Erika Mustermann      89,90\n"
                                      "1042  13.12.2026  Max Mustermann        12,50\n"
                                      "1043  13.12.2026  Hans Meier           240,00"));
    // The list ends at 390, the bar covers 392 to 406 and the console starts at 410: the same 2-
    // and 4-pixel gaps the splitter tests' page uses.
    auto* bar = new Splitter(&win);
    bar->setGeometry(192, 392, 608, 14);
    bar->MinBeforeArea = 30;
    bar->MinAfterArea = 20;
    auto* console = new QPlainTextEdit(&win);
    console->setGeometry(192, 410, 608, 130);
    console->setPlainText(QStringLiteral("Notiz zur Bestellung 1042:\nBitte vor 12 Uhr liefern."));
    // The neighbours are registered when the bar emits Opening; the lambda captures main's locals
    // by reference, and they live as long as exec runs.
    QObject::connect(bar, &Splitter::Opening, [&] {
        bar->AddControl(list, true);
        bar->AddControl(console, false);
    });

    win.show();
    // Without a file name the window stays open until it is closed.
    if (argc > 1) {
        const QString out = QString::fromLocal8Bit(argv[1]);
        // The plain picture, then the keyboard's marks: the sidebar after
        // one Down, and a switch holding the focus.
        QTimer::singleShot(300, [&win, &app, out, menu, firstSwitch] {
            // Runs 300 ms into the event loop, once the window has been shown.
            win.grab().save(out);
            QString base = out;
            // Drops the last four characters, the ".png" of the usage, so out.png also gives
            // out-sidebar-keys.png and out-switch-focus.png.
            base.chop(4);
            win.activateWindow();
            menu->setFocus();
            // The key goes straight to the menu through sendEvent; processEvents lets the menu
            // repaint before the next grab.
            QKeyEvent down(QEvent::KeyPress, Qt::Key_Down, Qt::NoModifier);
            QApplication::sendEvent(menu, &down);
            QApplication::processEvents();
            win.grab().save(base + QStringLiteral("-sidebar-keys.png"));
            firstSwitch->setFocus();
            QApplication::processEvents();
            win.grab().save(base + QStringLiteral("-switch-focus.png"));
            // Ends exec, whose result main returns.
            app.quit();
        });
    }
    return app.exec();
}
