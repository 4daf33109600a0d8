// The program as a process: the headless start and the second start while
// one runs. Each test runs a copy of the program in a folder of its own.
#include <QProcess>
#include <QProcessEnvironment>
#include <gtest/gtest.h>

#include "e2e/E2ESupport.h"
#include "platform/ProcessIdentity.h"

using namespace e2e;

namespace {

QString uniqueMutex(const char* test)
{
    return QStringLiteral("QuorixProcessTest-%1-%2").arg(QCoreApplication::applicationPid()).arg(test);
}

} // namespace

TEST(ProgramProcess, HeadlessStartWritesEveryDefaultRegistersTheProfileAndEnds)
{
    // A program folder without config.json: every setting gets its default.
    {
        ProgramFolder folder(true);
        const ProgramRun run = runProgram(folder, {QStringLiteral("-NoGui")}, programEnvironment(uniqueMutex("a")), 120000);
        ASSERT_TRUE(run.finished) << run.output.toStdString();
        EXPECT_EQ(run.exitCode, 0) << run.output.toStdString();
        const QJsonObject config = folder.readJson(QStringLiteral("config.json"));
        // One member per bound control of the settings pages.
        EXPECT_EQ(config.size(), 48) << QJsonDocument(config).toJson().toStdString();
        EXPECT_EQ(config.value("woo.api.url").toString(), QString());
        EXPECT_EQ(config.value("lexware.api.taxZone").toString(), QStringLiteral("DE"));
        EXPECT_EQ(config.value("woo.api.taxReduced").toString(), QStringLiteral("reduzierter-preis"));
        EXPECT_EQ(config.value("sync.stock.ipcPort").toString(), QStringLiteral("8124"));
        EXPECT_EQ(config.value("sync.articles.ipcPort").toString(), QStringLiteral("8123"));
        EXPECT_EQ(config.value("woo.api.updateOrders").toBool(), true);
        EXPECT_EQ(config.value("woo.api.queryClosedOrders").toBool(), false);
        // The engine ran (its log) and has ended (no pid file left).
        EXPECT_TRUE(QFile::exists(folder.file(QStringLiteral("python/logs/engine.log"))));
        EXPECT_FALSE(QFile::exists(folder.file(QStringLiteral("python/main.pid"))));
    }
    // With a shop address the profile of that shop is registered.
    {
        ProgramFolder folder(true);
        QJsonObject config;
        config["woo.api.url"] = QStringLiteral("https://shop.example.de/");
        ASSERT_TRUE(folder.writeJson(QStringLiteral("config.json"), config));
        const ProgramRun run = runProgram(folder, {QStringLiteral("--nogui")}, programEnvironment(uniqueMutex("b")), 120000);
        ASSERT_TRUE(run.finished) << run.output.toStdString();
        EXPECT_EQ(run.exitCode, 0);
        const QJsonObject profile = folder.readJson(QStringLiteral("config-shop_example_de.json"));
        EXPECT_EQ(profile.value("woo.api.url").toString(), QStringLiteral("https://shop.example.de/"));
        EXPECT_EQ(profile.size(), 48);
    }
}

// A second start while the program runs ends at once and touches nothing.
// With a window it ends silently; without one (a scheduled job) it says so
// on its standard error output and in the program's log, and ends with 1,
// so that its scheduler can tell it from a start that did its work.
TEST(ProgramProcess, ASecondStartEndsAtOnceAndTouchesNothing)
{
    const QString mutex = uniqueMutex("second");
    // The first instance: a process that holds the program's mutex.
    QProcess holder;
    holder.start(QStringLiteral(MUTEX_HOLDER), {mutex});
    ASSERT_TRUE(holder.waitForStarted(testsupport::kBoundMs));
    QByteArray said;
    ASSERT_TRUE(pumpUntil([&] {
        holder.waitForReadyRead(50);
        said += holder.readAll();
        return said.contains('\n');
    }));
    ASSERT_EQ(said.trimmed(), QByteArray("held"));

    const QString message = QStringLiteral("Quorix läuft bereits. Dieser Start ohne Fenster wurde beendet, ohne etwas zu tun.");
    for (const bool headless : {false, true}) {
        SCOPED_TRACE(headless ? "without a window" : "with a window");
        ProgramFolder folder(true);
        const QStringList args = headless ? QStringList{QStringLiteral("-nogui")} : QStringList{};
        const ProgramRun run = runProgram(folder, args, programEnvironment(mutex), 60000);
        EXPECT_TRUE(run.finished) << "the second start did not end";
        EXPECT_EQ(run.exitCode, headless ? 1 : 0) << run.output.toStdString();
        // It neither started an engine nor wrote a configuration.
        EXPECT_FALSE(QFile::exists(folder.file(QStringLiteral("config.json"))));
        EXPECT_FALSE(QFile::exists(folder.file(QStringLiteral("python/logs/engine.log"))));
        const QString log = folder.file(QStringLiteral("python/logs/quorix.log"));
        if (!headless) {
            EXPECT_FALSE(QString::fromUtf8(run.output).contains(message));
            EXPECT_FALSE(QFile::exists(log));
            continue;
        }
        EXPECT_EQ(QString::fromUtf8(run.output).trimmed(), message);
        QFile f(log);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        EXPECT_TRUE(QString::fromUtf8(f.readAll()).contains(message));
#ifndef _WIN32
        EXPECT_EQ(QFileInfo(log).permissions() & 0x0777, QFileDevice::ReadUser | QFileDevice::WriteUser);
#endif
    }

    holder.closeWriteChannel();
    EXPECT_TRUE(holder.waitForFinished(testsupport::kBoundMs));
}

#ifdef WM_CLOSE
namespace {
// The processes that run this folder's engine script.
QList<qint64> enginesOf(const ProgramFolder& folder)
{
    QList<qint64> found;
    const QString script = QDir::cleanPath(folder.file(QStringLiteral("python/main.pyc")));
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool number = false;
        const qint64 pid = entry.toLongLong(&number);
        if (number && Platform::processArguments(pid).contains(script)) found << pid;
    }
    return found;
}

// Starts the program of `folder` once per moment and, that many ms after its
// window appeared, closes the window as the window manager does (a click on
// its ×) or, with `destroy`, destroys it as another X client can. Each start
// must end within seconds, by itself, with exit code 0 and not by a signal,
// with its engine, and let go of its single-instance lock, so that the next
// start shows its window again.
void endEachStartAt(const ProgramFolder& folder, const QProcessEnvironment& env, const QList<int>& momentsMs,
                    bool destroy = false)
{
    for (const int moment : momentsMs) {
        SCOPED_TRACE(QStringLiteral("%1 %2 ms after it appeared")
                         .arg(destroy ? "window destroyed" : "window closed")
                         .arg(moment)
                         .toStdString());
        QProcess program;
        program.setProcessEnvironment(env);
        program.setWorkingDirectory(folder.path());
        program.setProcessChannelMode(QProcess::MergedChannels);
        program.start(folder.executable(), {});
        ASSERT_TRUE(program.waitForStarted(testsupport::kBoundMs));

        QProcess closer;
        QStringList args = {QString::number(program.processId()), QString::number(moment)};
        if (destroy) args << QStringLiteral("destroy");
        closer.start(QStringLiteral(WM_CLOSE), args);
        ASSERT_TRUE(closer.waitForFinished(2 * testsupport::kBoundMs));
        // 2: the start showed no window (an earlier run still holds the lock).
        ASSERT_EQ(closer.exitCode(), 0) << "no window to close: " << program.readAll().toStdString();

        const bool ended = program.waitForFinished(testsupport::kBoundMs);
        if (!ended) {
            program.kill();
            program.waitForFinished(5000);
        }
        ASSERT_TRUE(ended) << "the program stays after its window was " << (destroy ? "destroyed" : "closed");
        EXPECT_EQ(program.exitStatus(), QProcess::NormalExit) << "ended by a signal";
        EXPECT_EQ(program.exitCode(), 0) << program.readAll().toStdString();
        EXPECT_TRUE(pumpUntil([&] { return enginesOf(folder).isEmpty(); })) << "its engine still runs";
        EXPECT_FALSE(QFile::exists(folder.file(QStringLiteral("python/main.pid"))));
        if (::testing::Test::HasFailure()) return;
    }
}
} // namespace

// The user closes the window (the window manager's close, as a click on ×)
// at some moment of the start-up: the program ends within seconds, with its
// engine, and lets go of its single-instance lock, so the next start opens
// its window again. Each run is one start closed once, at its own moment.
TEST(ProgramProcess, ACloseRequestAtAnyMomentOfTheStartEndsTheProgramAndItsEngine)
{
    ProgramFolder folder(true);
    endEachStartAt(folder, programEnvironment(uniqueMutex("close")), {0, 50, 100, 150, 200, 350, 500, 800, 1500, 3000});
}

// The first moments after the window appeared, while the opening still
// starts the engine and loads the window's pages, closely sampled: every
// start ends cleanly, none by a crash on the way out.
TEST(ProgramProcess, StartsClosedInTheirFirstMomentsEndWithoutACrash)
{
    ProgramFolder folder(true);
    QList<int> moments;
    for (int ms = 0; ms <= 300; ms += 20) moments << ms;
    endEachStartAt(folder, programEnvironment(uniqueMutex("first")), moments);
}

// Another program destroys the main window (as "xdotool windowclose" does,
// or a window manager that fails): the program does not run on without a
// window, it ends with its engine, and the next start shows its window.
TEST(ProgramProcess, AMainWindowDestroyedByAnotherProgramEndsTheProgramAndItsEngine)
{
    ProgramFolder folder(true);
    endEachStartAt(folder, programEnvironment(uniqueMutex("destroy")), {0, 150, 500, 1500, 3000}, true);
}
#endif
