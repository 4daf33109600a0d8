// Not a test: pictures of the main window at work for a person to look at,
// with the real engine and the fake shop's German demo orders.
//   e2e_screenshots <folder>      (under a display, e.g. xvfb-run)
// Writes orders.png (fetched orders, an order with a note selected) and
// stock-console.png (a stock sync over the demo articles).
#include <QApplication>
#include <QTest>

#include "app/App.h"
#include "app/OS.h"
#include "e2e/E2ESupport.h"
#include "forms/CryptoTool.h"
#include "mainwindow/winMain.h"

using namespace e2e;

int main(int argc, char** argv)
{
    qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    App app(argc, argv);
    const QString out = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QDir::tempPath();
    QDir().mkpath(out);

    FakeShop shop(false);
    if (!shop.running()) return 1;
    ProgramFolder program;
    createDemoAccountingData(program);
    QTemporaryDir exportDir;
    const quint16 stockPort = freeUdpPort();
    qputenv("QUORIX_MUTEX_NAME", "QuorixScreenshots-" + QByteArray::number(QCoreApplication::applicationPid()));
    qputenv("QUORIX_STOCK_LOG_PORT", QByteArray::number(stockPort));
    qputenv("QUORIX_ARTICLES_LOG_PORT", QByteArray::number(freeUdpPort()));
    qputenv("QUORIX_UPDATE_PORT", QByteArray::number(freeUdpPort()));
    qputenv("QUORIX_SYNC_INTERVAL", "0");

    const CryptoTool cipher(CryptoTool::defaultFieldKey());
    QJsonObject config;
    config["woo.api.url"] = shop.url();
    config["woo.api.key"] = cipher.encrypt(FakeShop::key());
    config["woo.api.secret"] = cipher.encrypt(FakeShop::secret());
    config["woo.api.exportPath"] = QDir::toNativeSeparators(exportDir.path());
    config["sync.stock.ipcPort"] = QString::number(stockPort);
    program.writeJson(QStringLiteral("config.json"), config);
    QJsonObject status;
    status["woo.api.lastSyncOrders"] = QDateTime::currentDateTime().addDays(-30).toString("yyyy-MM-ddT08:00:00");
    program.writeJson(QStringLiteral("sync-orders-status.json"), status);
    OS::setAppResourcesPathForTesting(program.path());

    QPointer<winMainWindow> w = winMain();
    if (!w || !pumpUntil([&] { return w->jsDateTimePicker()->isVisible(); }, 60000)) return 2;
    pumpUntil([&] { return w->jsDateTimePicker()->runSynced(QStringLiteral("pomuWidgetGet")).startsWith("20"); });

    w->btnGetOrders()->click();
    JSONListbox* list = w->lstOrders();
    for (int r = 0; r < list->RowCount(); ++r) {
        if (!list->CellTextAt(r, 6).isEmpty()) {
            list->setRowSelectedAt(r, true);
            list->setScrollPosition(qMax(0, r - 3));
            break;
        }
    }
    QTest::qWait(500);
    w->grab().save(out + QStringLiteral("/orders.png"));

    w->sidebar_onListItemClicked(w->sidebar(), 2, QStringLiteral("Lager"), nullptr);
    w->btnSyncStockStart()->click();
    pumpUntil([&] {
        const int n = w->lstIPCStock()->RowCount();
        return n > 0 && w->lstIPCStock()->CellTextAt(n - 1, 0).contains(QStringLiteral("beendet"));
    }, 60000);
    QTest::qWait(500);
    w->grab().save(out + QStringLiteral("/stock-console.png"));
    w->close();
    pumpUntil([&] { return w.isNull(); }, 20000);
    return 0;
}
