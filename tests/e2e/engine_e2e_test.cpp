// The main window with the real engine and the fake shop, against another
// program on the same machine: ports that it took before the start, and an
// engine it ended in the middle of a fetch. One window for the suite; each
// test runs alone as well.
#include <QApplication>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>
#include <QUdpSocket>
#include <gtest/gtest.h>

#include "app/OS.h"
#include "app/SingleInstance.h"
#include "app/winProgress.h"
#include "common/RecordingDialogs.h"
#include "e2e/E2ESupport.h"
#include "engine/PythonEngineV2Info.h"
#include "forms/CryptoTool.h"
#include "mainwindow/behaviour/Behaviour.h"
#include "mainwindow/winMain.h"
#include "platform/Process.h"

using namespace e2e;

namespace {

struct Suite {
    std::unique_ptr<FakeShop> shop;
    std::unique_ptr<ProgramFolder> program;
    std::unique_ptr<RecordingDialogs> dialogs;
    QStringList infoWindows;
    QStringList startMessages; // the messages the start showed
    // What the other program holds: the ports of both sync logs and of the
    // update progress, bound before the start, sharing allowed on its side.
    QUdpSocket stock, articles, update;
    QPointer<winMainWindow> window;
};
Suite* S = nullptr;

QString encrypted(const QString& text) { return CryptoTool(CryptoTool::defaultFieldKey()).encrypt(text); }

quint16 holdPort(QUdpSocket& socket)
{
    const quint16 port = freeUdpPort();
    socket.bind(QHostAddress::LocalHost, port, QAbstractSocket::ShareAddress | QAbstractSocket::ReuseAddressHint);
    return socket.localPort();
}

} // namespace

class EngineE2E : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        S = new Suite;
        S->shop = std::make_unique<FakeShop>();
        ASSERT_TRUE(S->shop->running()) << "the fake shop did not start";
        S->program = std::make_unique<ProgramFolder>();

        qputenv("QUORIX_MUTEX_NAME", "QuorixEngineE2E-" + QByteArray::number(QCoreApplication::applicationPid()));
        qputenv("QUORIX_STOCK_LOG_PORT", QByteArray::number(holdPort(S->stock)));
        qputenv("QUORIX_ARTICLES_LOG_PORT", QByteArray::number(holdPort(S->articles)));
        qputenv("QUORIX_UPDATE_PORT", QByteArray::number(holdPort(S->update)));
        ASSERT_EQ(S->stock.state(), QAbstractSocket::BoundState);
        // The engine waits a day for the shop: a request the stalled shop holds
        // ends only by what the test does, however slow the machine.
        qputenv("QUORIX_SHOP_TIMEOUT", "86400");
        qunsetenv("QUORIX_FIELD_KEY");

        QJsonObject config;
        config["woo.api.url"] = S->shop->url();
        config["woo.api.key"] = encrypted(FakeShop::key());
        config["woo.api.secret"] = encrypted(FakeShop::secret());
        config["woo.api.queryClosedOrders"] = true;
        ASSERT_TRUE(S->program->writeJson("config.json", config));

        OS::setAppResourcesPathForTesting(S->program->path());
        S->dialogs = std::make_unique<RecordingDialogs>();
        PythonEngineV2Info::setShownHook([](PythonEngineV2Info* w) {
            S->infoWindows << w->txtMessage()->toPlainText();
            w->btnClose()->click();
        });
        S->window = winMain();
        ASSERT_TRUE(S->window);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(S->window, testsupport::kBoundMs));
        ASSERT_TRUE(pumpUntil([] { return S->window->jsDateTimePicker()->isVisible(); }));
        S->startMessages = S->dialogs->messages();
    }

    static void TearDownTestSuite()
    {
        PythonEngineV2Info::setShownHook(nullptr);
        if (S->window) {
            S->window->close();
            pumpUntil([] { return S->window.isNull(); });
        }
        delete S;
        S = nullptr;
    }

    winMainWindow* w() { return S->window; }

    void SetUp() override
    {
        ASSERT_TRUE(S && S->window) << "the window is gone";
        S->dialogs->shown.clear();
    }
};

TEST_F(EngineE2E, PortsThatAnotherProgramHoldsAreToldOnce)
{
    const QString cr = QStringLiteral("\r");
    const QStringList expected = {QStringLiteral("Die folgenden Ports konnten nicht belegt werden, ein anderes Programm "
                                                 "verwendet sie bereits:") +
                                  cr + QString::number(S->stock.localPort()) +
                                  QStringLiteral(": Die Meldungen der Lager-Synchronisation werden nicht angezeigt.") +
                                  cr + QString::number(S->articles.localPort()) +
                                  QStringLiteral(": Die Meldungen der Artikel-Synchronisation werden nicht angezeigt.") +
                                  cr + QString::number(S->update.localPort()) +
                                  QStringLiteral(": Der Fortschritt eines Updates wird nicht angezeigt.") + cr + cr +
                                  QStringLiteral("Bitte beenden Sie das andere Programm und starten Sie Quorix neu.")};
    EXPECT_EQ(S->startMessages, expected);
    // The program did not join the other program's ports.
    EXPECT_FALSE(w()->IpcSyncStock()->IsConnected());
    EXPECT_FALSE(w()->IpcSyncArticles()->IsConnected());
    // The rest of the start went on: the engine serves.
    EXPECT_TRUE(w()->PythonEngineV21()->engineRunning());
    EXPECT_TRUE(S->infoWindows.isEmpty());
}

// Another account can end the engine (its token stands on its command line)
// and then listen on its port. The fetch that waits for the ended engine
// ends at once, nothing goes to the old port, and the next fetch runs on a
// new engine with new ports and a new token.
TEST_F(EngineE2E, AnEngineKilledDuringAFetchEndsTheWaitAtOnceAndTheNextFetchGetsANewOne)
{
    PythonEngineV2* engine = w()->PythonEngineV21();
    const qint64 oldPort = engine->port;
    const QString oldToken = engine->token;
    ASSERT_TRUE(S->shop->reset());
    ASSERT_TRUE(S->shop->control(QStringLiteral("stall=true")));
    // Far longer than the test may take: only the engine's end can end the wait.
    MainWindowBehaviour::setOrderWaitInactivityMs(w(), 600000);
    w()->switchQueryByTimeStamp()->setValue(false);

    bool killed = false, watchdog = false;
    QTimer killer;
    killer.setInterval(20);
    QObject::connect(&killer, &QTimer::timeout, [&] {
        // The engine has taken the job: the window waits for its messages.
        const winProgress* p = SingleInstance<winProgress>::current();
        if (killed || !p || !p->isVisible() || !p->pbProgressbar()->indeterminate()) return;
        killed = Platform::killProcess(engine->shell->PID());
    });
    killer.start();
    // Only keeps a broken test from waiting ten minutes.
    QTimer::singleShot(testsupport::kBoundMs, [&] {
        watchdog = true;
        if (winProgress* p = SingleInstance<winProgress>::current()) p->close();
    });

    w()->btnGetOrders()->click();
    killer.stop();

    EXPECT_TRUE(killed);
    EXPECT_FALSE(watchdog) << "the wait outlived the engine";
    ASSERT_EQ(S->dialogs->messages().size(), 1) << S->dialogs->messages().join("|").toStdString();
    EXPECT_TRUE(S->dialogs->messages().first().startsWith(
        QStringLiteral("Die Script-Engine wurde unerwartet beendet, der Abruf der Bestellungen wurde abgebrochen.")));
    EXPECT_TRUE(w()->btnGetOrders()->isEnabled());
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    EXPECT_FALSE(engine->engineRunning());

    // Another program takes the old port; the next fetch must not go there.
    QTcpServer oldPortHolder;
    ASSERT_TRUE(pumpUntil([&] { return oldPortHolder.listen(QHostAddress::LocalHost, quint16(oldPort)); }));
    S->dialogs->shown.clear();
    ASSERT_TRUE(S->shop->reset());
    MainWindowBehaviour::setOrderWaitInactivityMs(w(), 0);
    w()->btnGetOrders()->click();

    EXPECT_TRUE(S->dialogs->messages().isEmpty()) << S->dialogs->messages().join("|").toStdString();
    EXPECT_EQ(w()->lstOrders()->RowCount(), 25);
    EXPECT_TRUE(engine->engineRunning());
    EXPECT_NE(engine->port, oldPort);
    EXPECT_NE(engine->token, oldToken);
    EXPECT_FALSE(oldPortHolder.waitForNewConnection(0)) << "a request went to the old engine's port";
    EXPECT_TRUE(S->infoWindows.isEmpty()) << S->infoWindows.join("|").toStdString();
}
