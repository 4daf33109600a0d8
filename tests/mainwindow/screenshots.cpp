// Saves a picture of each page of the main window for a person to look at:
//   mainwindow_screenshots <folder>
// The window is built as at start-up, without the engine; the sidebar gets
// a sample menu and the date widgets are shown once their pages have loaded.
#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QTest>

#include "app/App.h"
#include "app/OS.h"
#include "mainwindow/winMain.h"

int main(int argc, char** argv)
{
    App app(argc, argv);
    OS::setAppResourcesPathForTesting(QStringLiteral(QUORIX_PROGRAM_DIR));
    const QString out = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QDir::tempPath();

    winMainWindow w(nullptr);
    w.openControls();
    w.setWindowTitle(QStringLiteral("Quorix 2026 - Version 26.0"));
    for (JSONWidget* picker : {w.jsDateTimePicker(), w.jsDateTimePicker2(), w.jsDateTimePicker3()})
        QObject::connect(picker, &JSEngineV2::DocumentComplete, picker, [picker] { picker->setVisible(true); });
    VerticalMenu* side = w.sidebar();
    side->addMenu(QStringLiteral("WooCommerce"));
    side->addLink(QStringLiteral("Bestellungen"), QStringLiteral("img/Orders.png"), false);
    side->addLink(QStringLiteral("Lager"), QStringLiteral("img/Stock.png"), false);
    side->addLink(QStringLiteral("Artikel"), QStringLiteral("img/Articles.png"), false);
    side->addSpace();
    side->addMenu(QStringLiteral("Einstellungen"));
    side->addLink(QStringLiteral("API"), QStringLiteral("img/API.png"), false);
    side->addLink(QStringLiteral("Sync"), QStringLiteral("img/Sync.png"), false);
    side->selectLink(QStringLiteral("Bestellungen"));
    w.lblCurrentShop()->setText(QStringLiteral("https://shop.example.de"));
    w.show();
    QTest::qWaitForWindowExposed(&w);

    QDeadlineTimer ready(15000);
    while (!ready.hasExpired() && !(w.jsInfo()->documentReady() && w.jsDateTimePicker()->documentReady() &&
                                    w.jsDateTimePicker2()->documentReady() && w.jsDateTimePicker3()->documentReady()))
        QTest::qWait(50);
    w.jsInfo()->run(QStringLiteral("pomuSystemInfo"),
                    nlohmann::ordered_json{{"app", "Quorix 26.0"}, {"engine", "<b>Python 3</b> engine 1.8.4"}});

    const int pages[] = {0, 2, 3, 4, 5, 6};
    for (int page : pages) {
        w.containerMain()->setSelectedPanelIndex(page);
        QTest::qWait(700);
        w.grab().save(QDir(out).filePath(QStringLiteral("mainwindow-page%1.png").arg(page)));
    }
    // The orders page once more in a larger window.
    w.containerMain()->setSelectedPanelIndex(0);
    w.resize(w.width() + 200, w.height() + 120);
    QTest::qWait(700);
    w.grab().save(QDir(out).filePath(QStringLiteral("mainwindow-page0-large.png")));
    return 0;
}
