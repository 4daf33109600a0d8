// The window while another process holds the lock of the stock job's status
// document: a date is typed into the Lager page's field (the page reports it
// as the user's change, and the window saves it under that lock), while the
// other process holds the lock for the given seconds.
//
//   xvfb-run -a build/bench/mainwindow/status_wait_bench [seconds ...]   (default: 15 40)
//
// Prints, per holding time, the longest moment in which the window's thread
// handled no event (a timer asks every 10 ms), how long the save took, what
// the status file holds afterwards, what the field shows and the messages
// the user got. Each holding time runs in a process of its own.
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <cstdio>

#include "app/App.h"
#include "app/OS.h"
#include "CaseProcess.h"
#include "common/LockHolder.h"
#include "common/RecordingDialogs.h"
#include "mainwindow/behaviour/Behaviour.h"
#include "mainwindow/winMain.h"

namespace {

bool waitFor(const std::function<bool()>& condition, int ms)
{
    QDeadlineTimer until(ms);
    while (!condition()) {
        if (until.hasExpired()) return false;
        QTest::qWait(20);
    }
    return true;
}

int runCase(int seconds)
{
    RecordingDialogs dialogs; // a message is recorded, not waited on
    QTemporaryDir folder;
    QDir(folder.path()).mkpath(QStringLiteral("python"));
    // The pages of the date fields, as in the program folder.
    for (const char* part : {"html", "img"})
        QFile::link(QStringLiteral(QUORIX_PROGRAM_DIR "/") + QLatin1String(part), folder.filePath(QLatin1String(part)));
    OS::setAppResourcesPathForTesting(folder.path());
    const QString status = folder.filePath(QStringLiteral("sync-stock-status.json"));
    {
        QFile f(status);
        if (!f.open(QIODevice::WriteOnly)) return 2;
        f.write(R"({"lastSync":"2026-01-05T10:00:00","lockedProducts":[12]})");
    }
    winMainWindow w(nullptr);
    w.openControls();
    w.FrmCtrlLastSyncStock()->registerByTag(&w, QStringLiteral("lastSyncStock"));
    w.containerMain()->setSelectedPanelIndex(5);
    w.show();
    (void)QTest::qWaitForWindowExposed(&w);
    JSONWidget* picker = w.jsDateTimePicker2();
    if (!waitFor([picker] { return picker->documentReady(); }, 30000)) return 2;
    picker->setVisible(true);
    MainWindowBehaviour::loadStatusForm(&w, w.FrmCtrlLastSyncStock(), QStringLiteral("sync-stock-status.json"));
    if (!waitFor([picker] { return picker->runSynced(QStringLiteral("pomuWidgetGet")) == "2026-01-05T10:00:00"; }, 10000))
        return 2;

    // The other process: takes the lock as the sync job does, holds it, lets go.
    LockHolder holder(status, seconds);
    if (!holder.holds()) return 2;

    // The event loop's pulse: the longest gap between two of its ticks.
    QElapsedTimer sinceTick, total;
    qint64 longest = 0;
    QTimer pulse;
    pulse.setTimerType(Qt::PreciseTimer);
    QObject::connect(&pulse, &QTimer::timeout, [&] {
        longest = std::max(longest, sinceTick.elapsed());
        sinceTick.restart();
    });
    total.start();
    sinceTick.start();
    pulse.start(10);
    // The user types a date and presses Enter: the page reports the change.
    qint64 saveMs = -1;
    picker->ExecuteJavaScript(QStringLiteral(
        "(function(){var i=document.querySelector('input');i.value='01.03.2026 10:00:00';commitTypedDate();})()"));
    const auto savedOrTold = [&] {
        QFile f(status);
        const bool saved = f.open(QIODevice::ReadOnly) && f.readAll().contains("2026-03-01T10:00:00");
        return saved || !dialogs.messages().isEmpty();
    };
    waitFor([&] { return savedOrTold() || total.elapsed() > (seconds + 40) * 1000; }, (seconds + 45) * 1000);
    saveMs = total.elapsed();
    waitFor([&] { return !holder.running(); }, (seconds + 30) * 1000);
    QTest::qWait(200);
    pulse.stop();
    QFile f(status);
    f.open(QIODevice::ReadOnly);
    const QByteArray stored = f.readAll();
    const QString shown = picker->runSynced(QStringLiteral("pomuWidgetGet"));
    std::printf("%d %.1f %.1f %s %s %s\n", seconds, longest / 1000.0, saveMs / 1000.0,
                stored.contains("2026-03-01T10:00:00") ? "neu" : "alt", qPrintable(shown),
                qPrintable(dialogs.messages().join(QStringLiteral(" | ")).replace(QLatin1Char('\r'), QLatin1Char('/'))));
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 3 && std::string(argv[1]) == "--case") {
        App app(argc, argv);
        return runCase(std::atoi(argv[2]));
    }
    QCoreApplication app(argc, argv);
    QStringList cases;
    for (int i = 1; i < argc; ++i) cases << QString::fromLocal8Bit(argv[i]);
    if (cases.isEmpty()) cases = {QStringLiteral("15"), QStringLiteral("40")};
    std::printf("held s | longest unanswered s | date saved or told after s | file | field | messages\n");
    for (const QString& c : cases) {
        const QByteArray out = runCaseInOwnProcess(c);
        std::printf("%s\n", out.isEmpty() ? qPrintable(c + QStringLiteral(" failed")) : out.constData());
        std::fflush(stdout);
    }
    return 0;
}
