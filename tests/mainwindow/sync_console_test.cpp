// The stock and article sync consoles: they show the log lines of the jobs
// the running engine started (proved with the engine's token), nothing that
// another local program sends to their ports, and keep a bounded list.
#include <gtest/gtest.h>

#include <QNetworkDatagram>
#include <QUdpSocket>

#include "WindowFixture.h"
#include "common/TestSupport.h"
#include "engine/PythonEngineV2.h"
#include "mainwindow/behaviour/Behaviour.h"

using testsupport::pumpUntil;
using Json = nlohmann::ordered_json;

namespace {

const QString kToken = QStringLiteral("0f1e2d3c4b5a69788796a5b4c3d2e1f0");

// A log line as a sync job sends it: an engine message of the sender "sync"
// whose "_msg" is the line, with the proof of `proofToken`.
QByteArray jobDatagram(const QByteArray& line, const QString& proofToken = kToken, int version = 1)
{
    return testsupport::engineMessage(QString::fromUtf8(line), proofToken, QStringLiteral("sync"), version);
}

QByteArray logLine(const QString& msg, const char* type)
{
    Json doc = Json::object();
    doc["msg"] = msg.toStdString();
    doc["type"] = type;
    return QByteArray::fromStdString(doc.dump());
}

// A window whose two consoles listen on free ports, as after the opening,
// with `token` as its engine's.
std::unique_ptr<winMainWindow> listeningWindow(const QString& token = kToken)
{
    auto w = buildWindow();
    w->PythonEngineV21()->token = token;
    for (UDPSocket* socket : {w->IpcSyncStock(), w->IpcSyncArticles()}) {
        socket->Port = 0;
        EXPECT_TRUE(socket->Connect());
    }
    return w;
}

void send(UDPSocket* console, const QByteArray& datagram)
{
    QUdpSocket out;
    ASSERT_EQ(out.writeDatagram(datagram, QHostAddress(QHostAddress::LocalHost), console->localPort()),
              datagram.size());
}

std::string rows(JSONListbox* list)
{
    QStringList texts;
    for (int r = 0; r < list->RowCount(); ++r) texts << list->CellTextAt(r, 0);
    return texts.join(QStringLiteral(" | ")).toStdString();
}

// Sends the datagrams, then a proved end mark ("Ende"), and waits until the
// console has read them all (loopback delivery is immediate: once the queue
// is empty, the handler ran) and shows the mark.
void deliver(winMainWindow& w, const QList<QByteArray>& datagrams)
{
    for (const QByteArray& d : datagrams) send(w.IpcSyncStock(), d);
    send(w.IpcSyncStock(), jobDatagram(logLine(QStringLiteral("Ende"), "info")));
    ASSERT_TRUE(pumpUntil([&] { return !w.IpcSyncStock()->hasPendingDatagrams(); }));
    const int n = w.lstIPCStock()->RowCount();
    ASSERT_TRUE(n > 0 && w.lstIPCStock()->CellTextAt(n - 1, 0) == QStringLiteral("Ende"));
}

} // namespace

TEST(SyncConsole, ShowsOnlyTheLinesProvedWithTheRunningEnginesToken)
{
    auto w = listeningWindow();
    const QByteArray forged = logLine(QStringLiteral("Lager-Synchronisation beendet"), "error");
    // A proved datagram whose line was changed on the way: the proof no longer fits.
    Json changed = Json::parse(jobDatagram(logLine(QStringLiteral("Artikel A-100 übertragen"), "info")).toStdString());
    changed["_msg"] = forged.toStdString();
    Json lastDigit = Json::parse(jobDatagram(forged).toStdString());
    lastDigit["_token"] = testsupport::withOtherEnd(QString::fromStdString(lastDigit["_token"].get<std::string>())).toStdString();
    Json upper = Json::parse(jobDatagram(logLine(QStringLiteral("Prüfsumme in Großbuchstaben"), "info")).toStdString());
    upper["_token"] = QString::fromStdString(upper["_token"].get<std::string>()).toUpper().toStdString();

    deliver(*w, {
                    forged,                                                     // the bare line of old
                    jobDatagram(forged, QStringLiteral("ffffffffffffffffffffffffffffffff")), // another token
                    jobDatagram(forged, testsupport::withOtherEnd(kToken)),    // a token differing at its end
                    QByteArray::fromStdString(lastDigit.dump()),                // the proof but for its last digit
                    jobDatagram(forged, QString()),                             // no token at all
                    jobDatagram(forged, kToken, 2),                             // another protocol
                    QByteArray::fromStdString(changed.dump()),
                    "kein json",
                    jobDatagram(logLine(QStringLiteral("Sync Lager gestartet."), "info")),
                    QByteArray::fromStdString(upper.dump()),
                });
    EXPECT_EQ(rows(w->lstIPCStock()), "Sync Lager gestartet. | Prüfsumme in Großbuchstaben | Ende");
    EXPECT_EQ(w->txtIPCStockConsole()->Text(), QString());

    // Without a running engine (no token) nothing is shown, whatever its proof.
    auto idle = listeningWindow(QString());
    send(idle->IpcSyncStock(), jobDatagram(logLine(QStringLiteral("ohne Engine"), "error"), QString()));
    send(idle->IpcSyncStock(), forged);
    // Loopback delivery is immediate: once the queue is empty, the handler ran.
    ASSERT_TRUE(pumpUntil([&] { return !idle->IpcSyncStock()->hasPendingDatagrams(); }));
    EXPECT_EQ(idle->lstIPCStock()->RowCount(), 0);
}

TEST(SyncConsole, KeepsItsNewestRowsAndShowsTheBeginningOfALongLine)
{
    auto w = listeningWindow();
    const int limit = MainWindowBehaviour::syncConsoleRowLimit;
    // A long line first, then more lines than the console keeps; a few at a
    // time, so the socket's queue never overflows.
    const QString longLine = QStringLiteral("Anfang ") + QString(60000, QLatin1Char('x'));
    deliver(*w, {jobDatagram(logLine(longLine, "error"))});
    JSONListbox* list = w->lstIPCStock();
    const QString shown = list->CellTextAt(0, 0);
    EXPECT_EQ(shown.size(), MainWindowBehaviour::syncConsoleTextLimit + 1);
    EXPECT_TRUE(shown.startsWith(QStringLiteral("Anfang xxx")));
    EXPECT_TRUE(shown.endsWith(QChar(0x2026)));
    EXPECT_EQ(w->txtIPCStockConsole()->Text(), QStringLiteral("\n") + shown);
    // A picture of the stock page for review when QUORIX_SCREENSHOT_DIR is set.
    if (const QByteArray dir = qgetenv("QUORIX_SCREENSHOT_DIR"); !dir.isEmpty()) {
        w->containerMain()->setSelectedPanelIndex(5);
        w->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(w.get(), testsupport::kBoundMs));
        w->grab().save(QString::fromLocal8Bit(dir) + QStringLiteral("/sync-console-long-line.png"));
        w->hide();
    }

    QStringList sent = {shown, QStringLiteral("Ende")};
    const int lines = limit + 10;
    for (int first = 0; first < lines; first += 50) {
        QList<QByteArray> batch;
        for (int i = first; i < qMin(lines, first + 50); ++i) {
            batch << jobDatagram(logLine(QStringLiteral("Zeile %1").arg(i), "warn"));
            sent << QStringLiteral("Zeile %1").arg(i);
        }
        deliver(*w, batch);
        sent << QStringLiteral("Ende");
    }
    EXPECT_EQ(rows(list), sent.mid(sent.size() - limit).join(QStringLiteral(" | ")).toStdString());
    EXPECT_EQ(list->RowTagAt(limit - 2).toString(), QStringLiteral("WARNING"));
    EXPECT_EQ(list->LastAddedRowIndex(), limit - 1);

    // The console keeps as many lines, the newest.
    const QStringList consoleLines = w->txtIPCStockConsole()->Text().split(QLatin1Char('\n'));
    EXPECT_EQ(consoleLines.size(), limit);
    EXPECT_EQ(consoleLines.last(), QStringLiteral("Zeile %1").arg(lines - 1));
    EXPECT_FALSE(w->txtIPCStockConsole()->Text().contains(QStringLiteral("Anfang")));
}
