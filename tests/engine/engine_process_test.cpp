// Process handling of the engine client that needs no engine: failed starts,
// the pid-file kill, the package installer and the compiler helpers.
#include <QFile>
#include <QTcpServer>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <QPointer>
#include <QElapsedTimer>
#include <QThread>
#include <cstring>
#include <gtest/gtest.h>

#include "EngineTestSupport.h"
#include "engine/ASyncShell.h"
#include "../common/RecordingDialogs.h"
#include "platform/Process.h"
#include "platform/ProcessIdentity.h"
#ifdef Q_OS_UNIX
#include <unistd.h>
#endif

namespace {

void writeFile(const QString& path, const QByteArray& content)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(content);
}

TEST(EngineStart, FailsWithinItsBoundWithTheRealReasonAndSendsNothingAfterwards)
{
    QTemporaryDir dir;
    // A script that ends at once without a pid file, and one that is missing.
    writeFile(dir.filePath("quits.py"), "import sys\nsys.stderr.write('kaputt: keine Engine\\n')\nsys.exit(3)\n");
    // And one that hangs without ever writing it: the bound ends the wait.
    writeFile(dir.filePath("hangs.py"), "import time\ntime.sleep(600)\n");
    struct Case {
        const char* name;
        QString interpreter, script;
        QStringList reason; // parts of the reason the user is given
        int boundMs = testsupport::kBoundMs; // an engine that ends ends the wait itself, however slowly it starts
    } cases[] = {
        {"interpreter missing", "embedded://no-such-interpreter", dir.filePath("quits.py"),
         {QString::fromUtf8("Der Python-Interpreter „"),
          QDir::toNativeSeparators("no-such-interpreter/pypy.exe") + QString::fromUtf8("“ lässt sich nicht starten (")}},
        {"interpreter path empty", "", dir.filePath("quits.py"), {"Es ist kein Python-Interpreter angegeben."}},
        {"engine ends without pid file", launcherPath(), dir.filePath("quits.py"),
         {"Die Script-Engine hat sich beim Start beendet (Exit-Code 3).\rAusgabe der Engine:\rkaputt: keine Engine\r"
          "Interpreter: " + launcherPath() + "\rSkript: " + QDir::toNativeSeparators(dir.filePath("quits.py"))}},
        {"script missing", launcherPath(), dir.filePath("missing.py"),
         {"Die Script-Engine hat sich beim Start beendet (Exit-Code 2).", "missing.py"}},
        {"engine hangs without pid file", launcherPath(), dir.filePath("hangs.py"),
         {"Die Script-Engine hat sich nicht innerhalb einer Sekunde gemeldet."}, 500},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        InfoWindowRecorder windows;
        PythonEngineV2 e;
        e.startTimeoutMs = c.boundMs;
        e.socketTimeout = 2; // a request that went out would not hang the test
        QFile::remove(dir.filePath("quits.pid"));
        e.start(c.interpreter, c.script, QStringLiteral("127.0.0.1"), 0, 0, false);
        EXPECT_TRUE(e.error);
        EXPECT_EQ(e.errorString, "Cannot start engine.");
        EXPECT_FALSE(e.engineRunning());
        EXPECT_FALSE(e.shell && e.shell->IsRunning());
        for (const QString& part : c.reason) EXPECT_TRUE(e.startFailure.contains(part)) << e.startFailure.toStdString();
#ifndef _WIN32
        EXPECT_FALSE(e.startFailure.contains(QLatin1Char('\\'))) << e.startFailure.toStdString();
#endif

        // Nothing more goes to the port meant for that engine, and no
        // window tells of it again.
        QTcpServer port;
        const bool listening = port.listen(QHostAddress::LocalHost, quint16(e.port));
        EXPECT_EQ(e.run(QStringLiteral("_version")), "");
        EXPECT_TRUE(e.error);
        if (listening) EXPECT_FALSE(port.waitForNewConnection(0));
        EXPECT_TRUE(windows.shown.empty());
    }
}

// A client whose memory is wiped, not freed, when it is deleted: any use
// after its deletion then fails at once instead of by chance.
class WipedOnDelete : public PythonEngineV2 {
public:
    using PythonEngineV2::PythonEngineV2;
    static void operator delete(void* p, std::size_t size) { std::memset(p, 0, size); }
};

// The port is chosen free and bound by the engine a moment later; another
// program may take it in between. The engine then ends with its own exit
// code, and the client starts it again on other ports, a bounded number of
// times, and only on ports it chose itself.
TEST(EngineStart, StartsAgainOnOtherPortsWhenItsPortWasTakenMeanwhile)
{
    QTemporaryDir dir;
    // Ends as a taken port ends the engine on its first `fails` starts, then serves.
    const QByteArray standIn =
        "import os, sys, time\n"
        "here = os.path.dirname(os.path.abspath(__file__))\n"
        "tries = os.path.join(here, 'tries')\n"
        "n = int(open(tries).read()) if os.path.exists(tries) else 0\n"
        "open(tries, 'w').write(str(n + 1))\n"
        "if n < int(open(os.path.join(here, 'fails')).read()):\n"
        "    sys.exit(" + QByteArray::number(PythonEngineV2::PortTakenExitCode) + ")\n"
        "open(os.path.join(here, 'engine.pid'), 'w').write(str(os.getpid()))\n"
        "time.sleep(600)\n";
    writeFile(dir.filePath("engine.py"), standIn);
    struct Case {
        const char* name;
        int fails;
        qint64 port; // 0: the client chooses
        bool serves;
        int tries;
    } cases[] = {
        {"taken once", 1, 0, true, 2},
        {"taken three times", 3, 0, true, 4},
        {"taken every time", 99, 0, false, 4},
        {"a port the caller named", 1, 65000, false, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(dir.filePath("tries"));
        QFile::remove(dir.filePath("engine.pid"));
        writeFile(dir.filePath("fails"), QByteArray::number(c.fails));
        PythonEngineV2 e;
        e.startTimeoutMs = testsupport::kBoundMs;
        e.start(launcherPath(), QDir::toNativeSeparators(dir.filePath("engine.py")), QStringLiteral("127.0.0.1"), c.port,
                0, false);
        EXPECT_EQ(e.engineRunning(), c.serves) << e.startFailure.toStdString();
        EXPECT_EQ(e.error, !c.serves);
        QFile tries(dir.filePath("tries"));
        ASSERT_TRUE(tries.open(QIODevice::ReadOnly));
        EXPECT_EQ(tries.readAll().toInt(), c.tries);
        if (!c.serves) EXPECT_TRUE(e.startFailure.contains(QStringLiteral("Exit-Code 5"))) << e.startFailure.toStdString();
        if (e.shell) e.shell->Close();
    }
}

TEST(EngineStart, EndsItsWaitWhenTheClientGoesAway)
{
    // The window that owns the client may be closed, and deleted, while the
    // start waits for the engine.
    QTemporaryDir dir;
    // Longer than the start's bound: only the owner's end can end the wait.
    writeFile(dir.filePath("hangs.py"), "import time\ntime.sleep(3600)\n");
    auto* owner = new QObject;
    QPointer<PythonEngineV2> e = new WipedOnDelete(owner);
    e->startTimeoutMs = 2 * testsupport::kBoundMs;
    QTimer::singleShot(200, owner, [owner] { owner->deleteLater(); });
    QElapsedTimer t;
    t.start();
    e->start(launcherPath(), dir.filePath("hangs.py"), QStringLiteral("127.0.0.1"), 0, 0, false);
    EXPECT_TRUE(e.isNull());
    EXPECT_LT(t.elapsed(), testsupport::kBoundMs) << "the start waited for its own bound";
}

TEST(EngineStart, ResolvesPathsAgainstTheProgramFolderAndRemovesAStalePidFile)
{
    // An "engine" that only writes its pid file (with its arguments), so the
    // start's own work can be checked without the real engine. It lives in a
    // program folder of its own, with the interpreter launcher.
    QTemporaryDir program;
    const QString programFolder = program.path();
    const QString pyDir = programFolder + "/enginetest";
    QDir().mkpath(pyDir);
    QDir().mkpath(programFolder + "/python3-32bit");
    ASSERT_TRUE(QFile::copy(launcherPath(), programFolder + "/python3-32bit/python.exe"));
    QFile::setPermissions(programFolder + "/python3-32bit/python.exe", QFile::permissions(launcherPath()));
    writeFile(pyDir + "/main.py",
              "import os, sys, json, time\n"
              "pid = sys.argv[0][:-3] + '.pid'\n"
              "open(pid + '.args', 'w').write(json.dumps(sys.argv))\n"
              "open(pid + '.env', 'w').write(json.dumps([os.environ.get('QUORIX_ENGINE_TOKEN'),\n"
              "                                          os.environ.get('QUORIX_PROGRAM_PID')]))\n"
              "open(pid, 'w').write(str(os.getpid()))\n"
              "time.sleep(600)\n");
    writeFile(pyDir + "/main.pid", "stale");

    OS::setAppResourcesPathForTesting(programFolder);
    const QString oldCwd = QDir::currentPath();
    QDir::setCurrent(QDir::tempPath()); // the interpreter must not depend on it
    PythonEngineV2 e;
    e.start(QStringLiteral("embedded://python3-32bit"), QStringLiteral("enginetest/main.py"),
            QStringLiteral("127.0.0.1"), 0, 0, false);
    QDir::setCurrent(oldCwd);

    ASSERT_FALSE(e.error) << e.errorString.toStdString();
    EXPECT_EQ(e.interpreter, "python.exe");
    EXPECT_EQ(e.interpreterPath, QDir::toNativeSeparators(programFolder + "/python3-32bit/python.exe"));
    EXPECT_EQ(e.scriptPath, "enginetest/main.py");
    EXPECT_EQ(e.scriptAbsolutePath, QDir::toNativeSeparators(programFolder + "/enginetest/main.py"));
    EXPECT_EQ(e.pidfile, QDir::toNativeSeparators(programFolder + "/enginetest/main.pid"));
    EXPECT_GE(e.port, 1024);
    EXPECT_NE(e.port, e.ipcSocket->localPort());
    QFile pid(e.pidfile);
    ASSERT_TRUE(pid.open(QIODevice::ReadOnly));
    EXPECT_EQ(pid.readAll().toLongLong(), e.shell->PID());

    QFile args(e.pidfile + ".args");
    ASSERT_TRUE(args.open(QIODevice::ReadOnly));
    const Json argv = Json::parse(args.readAll().toStdString());
    // The token is not on the command line (every account can read that),
    // but in the engine's environment, with the program's process id.
    EXPECT_EQ(argv, (Json{e.scriptAbsolutePath.toStdString(), "127.0.0.1", std::to_string(e.port)}));
    QFile env(e.pidfile + ".env");
    ASSERT_TRUE(env.open(QIODevice::ReadOnly));
    EXPECT_EQ(Json::parse(env.readAll().toStdString()),
              (Json{e.token.toStdString(), std::to_string(QCoreApplication::applicationPid())}));

    // A second start ends the first engine through its pid file.
    const qint64 first = e.shell->PID();
    e.start(QStringLiteral("embedded://python3-32bit"), QStringLiteral("enginetest/main.py"),
            QStringLiteral("127.0.0.1"), 0, 0, false);
    ASSERT_FALSE(e.error);
    EXPECT_NE(e.shell->PID(), first);
    EXPECT_TRUE(pumpUntil([&] { return !Platform::processExists(first); }));
    e.shell->Close();
    OS::setAppResourcesPathForTesting(programDir());
}

// A relative script belongs to the program folder, or with fixScriptPath off
// to the current folder; an absolute one is taken as it is either way. (The
// start fails for want of an interpreter once the paths are set.)
TEST(EngineStart, FixScriptPathDecidesWhereARelativeScriptIs)
{
    QTemporaryDir program, current;
    OS::setAppResourcesPathForTesting(program.path());
    const QString oldCwd = QDir::currentPath();
    QDir::setCurrent(current.path());
    const QString absolute = QDir::toNativeSeparators(QDir::tempPath() + "/elsewhere/engine.py");
    struct Case { bool fixScriptPath; QString script, absolute, pid; } cases[] = {
        {true, "python/main.py", QDir::toNativeSeparators(program.path() + "/python/main.py"),
         QDir::toNativeSeparators(program.path() + "/python/main.pid")},
        {true, absolute, absolute, absolute.chopped(3) + ".pid"},
        {false, "python/main.py", QDir::toNativeSeparators("python/main.py"), QDir::toNativeSeparators("python/main.pid")},
        {false, absolute, absolute, absolute.chopped(3) + ".pid"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.script.toStdString() + (c.fixScriptPath ? "" : " without fixScriptPath"));
        PythonEngineV2 e;
        e.fixScriptPath = c.fixScriptPath;
        e.start(QString(), c.script, QStringLiteral("127.0.0.1"), 0, 0, false);
        EXPECT_TRUE(e.error);
        EXPECT_EQ(e.scriptPath, c.script);
        EXPECT_EQ(e.scriptAbsolutePath, c.absolute);
        EXPECT_EQ(e.pidfile, c.pid);
    }
    QDir::setCurrent(oldCwd);
    OS::setAppResourcesPathForTesting(programDir());
}

// With usePYC the compiled form of a ".py" script is what runs, at the start
// and at the new start that the next request makes once the engine has
// ended (which starts again from the script given to start() and turns it
// into that form anew); a ".pyc" and other scripts run as named, and without
// usePYC the ".py" runs. The "engine" records the script it was started as
// and ends at once, so each case records two starts.
TEST(EngineStart, UsePycLaunchesTheCompiledFormOfTheScript)
{
    QTemporaryDir program;
    const QString pyDir = program.path() + "/enginetest";
    QDir().mkpath(pyDir);
    const QByteArray engine = "import os, sys\n"
                              "a = sys.argv[0]\n"
                              "base, ext = os.path.splitext(a)\n"
                              "pid = (base if ext.lower() in ('.py', '.pyc') else a) + '.pid'\n"
                              "open(os.path.join(os.path.dirname(a), 'launched.txt'), 'a').write(a + '\\n')\n"
                              "open(pid, 'w').write(str(os.getpid()))\n";
    writeFile(pyDir + "/main.py", engine);
    writeFile(pyDir + "/main.pyw", engine);
    ASSERT_EQ(QProcess::execute(launcherPath(), {"-c", "import py_compile, sys; py_compile.compile(sys.argv[1], "
                                                       "cfile=sys.argv[2], doraise=True)",
                                                 pyDir + "/main.py", pyDir + "/main.pyc"}),
              0);
    // The unexpected ends go to the log of this program folder.
    QDir().mkpath(program.path() + "/python/logs");
    OS::setAppResourcesPathForTesting(program.path());
    struct Case { bool usePYC; QString script, launched; } cases[] = {
        {true, "main.py", "main.pyc"},
        {true, "main.pyc", "main.pyc"},
        {true, "main.pyw", "main.pyw"},
        {false, "main.py", "main.py"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.script.toStdString() + (c.usePYC ? " with usePYC" : ""));
        QFile::remove(pyDir + "/launched.txt");
        InfoWindowRecorder windows;
        RecordingDialogs dialogs;
        PythonEngineV2 e;
        e.usePYC = c.usePYC;
        e.socketTimeout = 2;
        e.start(launcherPath(), pyDir + "/" + c.script, QStringLiteral("127.0.0.1"), 0, 0, false);
        ASSERT_FALSE(e.error) << e.startFailure.toStdString();
        // It has ended: the next request starts it again.
        ASSERT_TRUE(pumpUntil([&] { return !e.engineRunning(); }));
        e.run(QStringLiteral("_version"));
        QFile launched(pyDir + "/launched.txt");
        ASSERT_TRUE(launched.open(QIODevice::ReadOnly));
        const QString expected = QDir::toNativeSeparators(pyDir + "/" + c.launched);
        EXPECT_EQ(QString::fromUtf8(launched.readAll()).split('\n', Qt::SkipEmptyParts),
                  QStringList({expected, expected}));
    }
    OS::setAppResourcesPathForTesting(programDir());
}

TEST(EngineStart, EndsAnEngineLeftOverInItsProgramFolderButNoOtherProcessTheNumberNames)
{
    // A pid file left by an engine that outlived its program: the next start
    // ends that engine before the file goes. The number may belong to another
    // process by now; that one lives on.
    QTemporaryDir program, elsewhere;
    const QString pyDir = program.path() + "/python";
    QDir().mkpath(pyDir);
    const QString script = pyDir + "/main.py";
    // Serves nothing; stands in for an engine until its input closes.
    const QByteArray waits = "import sys\nprint('bereit', flush=True)\nsys.stdin.read()\n";
    writeFile(script, waits);
    writeFile(elsewhere.filePath("main.py"), waits);
    struct Case {
        const char* name;
        QString program;
        QStringList arguments;
        bool ended;
        bool allowKillServer = true;
    } cases[] = {
        {"an engine of this program folder", launcherPath(), {QDir::toNativeSeparators(script)}, true},
        {"an engine of this program folder, ending engines not allowed", launcherPath(),
         {QDir::toNativeSeparators(script)}, false, false},
        {"the same script spelled through a detour", launcherPath(),
         {QDir::toNativeSeparators(pyDir + "/../python/main.py")}, true},
        {"an engine of another program folder", launcherPath(), {QDir::toNativeSeparators(elsewhere.filePath("main.py"))},
         false},
        {"another program", launcherPath(),
         {"-c", "import sys; print('bereit', flush=True); sys.stdin.read()", QDir::toNativeSeparators(pyDir)}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QProcess leftover;
        leftover.start(c.program, c.arguments);
        ASSERT_TRUE(leftover.waitForReadyRead(testsupport::kBoundMs)); // running (the launcher has become the interpreter)
        writeFile(pyDir + "/main.pid", QByteArray::number(leftover.processId()));

        PythonEngineV2 e;
        e.allowKillServer = c.allowKillServer;
        e.startTimeoutMs = 300; // the stand-in script writes no pid file of its own
        e.start(launcherPath(), QDir::toNativeSeparators(script), QStringLiteral("127.0.0.1"), 0, 0, false);
        if (c.ended) {
            EXPECT_TRUE(leftover.state() == QProcess::NotRunning || leftover.waitForFinished(testsupport::kBoundMs));
        } else {
            QCoreApplication::processEvents();
            EXPECT_EQ(leftover.state(), QProcess::Running);
            EXPECT_TRUE(Platform::processExists(leftover.processId()));
        }
        if (e.shell) e.shell->Close();
        leftover.closeWriteChannel();
        leftover.waitForFinished(testsupport::kBoundMs);
    }
}

class KillServer : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The victim runs the client's script, as an engine would.
        const QString script = QDir::toNativeSeparators(dir.filePath("main.py"));
        writeFile(script, "import time\ntime.sleep(600)\n");
        victim.start(launcherPath(), {script});
        ASSERT_TRUE(victim.waitForStarted());
        // The launcher is a shell script that hands its process over to the
        // interpreter: until then the process runs no engine script (an
        // engine writes its pid file only once it serves).
        QElapsedTimer waited;
        waited.start();
        while (Platform::processArguments(victim.processId()).value(1) != script && waited.elapsed() < testsupport::kBoundMs)
            QThread::msleep(5);
        ASSERT_EQ(Platform::processArguments(victim.processId()).value(1), script);
        engine.scriptAbsolutePath = script;
        engine.pidfile = dir.filePath("main.pid");
    }
    void TearDown() override
    {
        victim.kill();
        victim.waitForFinished();
    }
    bool victimAlive()
    {
        QCoreApplication::processEvents();
        return victim.state() == QProcess::Running && Platform::processExists(victim.processId());
    }
    QTemporaryDir dir;
    QProcess victim;
    PythonEngineV2 engine;
};

TEST_F(KillServer, GarbageInThePidFileKillsNothing)
{
    const QByteArray pid = QByteArray::number(victim.processId());
    const QByteArray garbage[] = {"", "abc", pid + "abc", "-" + pid, pid + " " + pid, pid + ";kill",
                                  "0", "99999999999999999999", "0x" + QByteArray::number(victim.processId(), 16)};
    for (const QByteArray& text : garbage) {
        writeFile(engine.pidfile, text);
        engine.killServer(false);
        engine.killServer(true);
        EXPECT_TRUE(victimAlive()) << text.constData();
    }
}

TEST_F(KillServer, EndsExactlyThePidOfThePidFile)
{
    // Not allowed: nothing is ended, whatever the pid file says.
    writeFile(engine.pidfile, QByteArray::number(victim.processId()) + "\r\n");
    engine.allowKillServer = false;
    engine.killServer(false);
    engine.killServer(true);
    EXPECT_TRUE(victimAlive());
    engine.allowKillServer = true;
    // A number that another program has by now (it runs no engine script) is left alone.
    QProcess other;
    other.start(launcherPath(), {"-c", "import time; time.sleep(600)"});
    ASSERT_TRUE(other.waitForStarted());
    writeFile(engine.pidfile, QByteArray::number(other.processId()));
    engine.killServer(false);
    QCoreApplication::processEvents();
    EXPECT_EQ(other.state(), QProcess::Running);
    EXPECT_TRUE(Platform::processExists(other.processId()));
    other.kill();
    other.waitForFinished();

    writeFile(engine.pidfile, QByteArray::number(victim.processId()) + "\r\n");
    engine.killServer(false);
    EXPECT_TRUE(victim.state() == QProcess::NotRunning || victim.waitForFinished(testsupport::kBoundMs));
}

// Only an interpreter that runs the engine script as its program, under this
// account, counts as the folder's engine: a process that merely names the
// script (a "tail -f", a script or command given it as data) or that runs
// under another account is left alone, whatever the pid file says.
TEST_F(KillServer, SparesBystandersThatOnlyNameTheScript)
{
    const QString script = engine.scriptAbsolutePath;
    writeFile(dir.filePath("other.py"), "import time\ntime.sleep(600)\n");
    struct Case {
        const char* name;
        QString program;
        QStringList arguments;
        bool isEngine;
    } cases[] = {
        {"tail -f of the script", "tail", {"-f", script}, false},
        {"a command given the script as data", launcherPath(), {"-c", "import time; time.sleep(600)", script}, false},
        {"another script given it as data", launcherPath(), {dir.filePath("other.py"), script}, false},
        {"a module given it as data", launcherPath(), {"-m", "http.server", "--bind", "127.0.0.1", "0", script}, false},
        {"options, then the script", launcherPath(), {"-u", "-X", "utf8", "-W", "ignore", script}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QProcess p;
        p.start(c.program, c.arguments);
        ASSERT_TRUE(p.waitForStarted());
        // Its command line is the one meant (the launcher has handed over to
        // the interpreter) before the pid file names it.
        ASSERT_TRUE(pumpUntil([&] {
            const QStringList now = Platform::processArguments(p.processId());
            return now.contains(script) && !now.first().endsWith("sh");
        }));
        writeFile(engine.pidfile, QByteArray::number(p.processId()));
        engine.killServer(false);
        if (c.isEngine) {
            EXPECT_TRUE(p.state() == QProcess::NotRunning || p.waitForFinished(testsupport::kBoundMs)) << "the engine was not ended";
        } else {
            QCoreApplication::processEvents();
            EXPECT_EQ(p.state(), QProcess::Running);
            EXPECT_TRUE(Platform::processExists(p.processId()));
        }
        p.kill();
        p.waitForFinished();
    }
    EXPECT_TRUE(victimAlive());
}

#ifdef Q_OS_UNIX
TEST_F(KillServer, SparesTheEngineScriptRunUnderAnotherAccount)
{
    if (::getuid() != 0) GTEST_SKIP() << "starting a process as another account needs root";
    // The script and its folder readable for the other account.
    ASSERT_TRUE(QFile::setPermissions(dir.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                      QFileDevice::ExeOwner | QFileDevice::ReadOther |
                                                      QFileDevice::ExeOther));
    ASSERT_TRUE(QFile::setPermissions(engine.scriptAbsolutePath, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                                     QFileDevice::ReadOther));
    QProcess other;
    other.start("setpriv", {"--reuid=65534", "--regid=65534", "--clear-groups", launcherPath(),
                            engine.scriptAbsolutePath});
    ASSERT_TRUE(other.waitForStarted());
    ASSERT_TRUE(pumpUntil([&] {
        const QStringList now = Platform::processArguments(other.processId());
        return now.contains(engine.scriptAbsolutePath) && now.first().contains("python");
    }));
    writeFile(engine.pidfile, QByteArray::number(other.processId()));
    engine.killServer(false);
    QCoreApplication::processEvents();
    EXPECT_EQ(other.state(), QProcess::Running);
    other.kill();
    other.waitForFinished();
}
#endif

#ifdef Q_OS_UNIX
// The package installer is run through the interpreter as a list of
// arguments: an interpreter path with blanks works, quotes group an argument
// and nothing in the arguments reaches a shell. The stand-in interpreter
// prints the arguments it got, then text with colour codes and a warning.
TEST(EngineHelpers, RunPipRunsTheInterpreterWithItsArgumentsAndTrimsItsOutput)
{
    QTemporaryDir dir;
    const QString folder = dir.filePath("Py Thon");
    QDir().mkpath(folder);
    const QString standIn = folder + "/python.exe";
    writeFile(standIn, "#!/bin/sh\n"
                       "case \"$3\" in\n"
                       "  warnfirst) printf 'WARNING: pip ist alt\\nRest\\n' ;;\n"
                       "  quiet) printf '%s|' \"$@\"; printf '\\n' ;;\n"
                       "  *) printf '%s|' \"$@\"\n"
                       "     printf '\\n\\033[33mgelb[0m Pa[33mket[0m da\\nWARNING: alt\\n[0mEnde\\n' ;;\n"
                       "esac\n");
    QFile::setPermissions(standIn, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

    const QString tail = QString::fromUtf8("\n\x1b[33mgelb[0m Pa[33mket[0m da\nWARNING: alt\n[0mEnde\n");
    struct Case { QString arguments; bool cut, strip; QString output; } cases[] = {
        {"list", false, false, "-m|pip|list|" + tail},
        {"install \"a b\" x;rm $HOME `id`", false, false, "-m|pip|install|a b|x;rm|$HOME|`id`|" + tail},
        {"list", true, false, QString::fromUtf8("-m|pip|list|\n\x1b[33mgelb[0m Pa[33mket[0m da\n")},
        {"list", false, true, QString::fromUtf8("-m|pip|list|\n\x1bgelb Paket da\nWARNING: alt\nEnde\n")},
        {"list", true, true, QString::fromUtf8("-m|pip|list|\n\x1bgelb Paket da\n")},
        {"warnfirst", true, false, ""},
        {"quiet", true, true, "-m|pip|quiet|\n"},
    };
    PythonEngineV2 e;
    e.interpreterPath = QDir::toNativeSeparators(standIn);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments.toStdString() + (c.cut ? " cut" : "") + (c.strip ? " strip" : ""));
        e.resultData = QStringLiteral("old");
        EXPECT_EQ(e.runPIP(c.arguments, c.cut, c.strip), c.output);
        EXPECT_EQ(e.resultData, "");
    }
    EXPECT_EQ(e.runPIP(QStringList{"install", "a b"}, false, false), "-m|pip|install|a b|" + tail);

    PythonEngineV2 notStarted;
    EXPECT_THROW(notStarted.runPIP(QStringLiteral("list"), false, false), std::runtime_error);
}
#endif

TEST(EngineHelpers, CompileAllNeedsAStartAndCompilesTheScriptFolder)
{
    QTemporaryDir dir;
    writeFile(dir.filePath("main.py"), "print('hi')\n");
    writeFile(dir.filePath("helper.py"), "X = 1\n");
    RecordingDialogs dialogs;
    PythonEngineV2 e;
    e.interpreterPath = launcherPath();
    e.scriptAbsolutePath = QDir::toNativeSeparators(dir.filePath("main.pyc"));
    // Before a start: the message, and nothing is compiled.
    e.compileAll();
    EXPECT_EQ(dialogs.messages(), QStringList{".CompileAll() has to be called after .engine.start()"});
    EXPECT_FALSE(QFile::exists(dir.filePath("main.pyc")));

    e.scriptPath = QStringLiteral("python/main.py");
    e.compileAll();
    // Each compiled file lands beside its source, where the start looks for it.
    EXPECT_TRUE(QFile::exists(dir.filePath("main.pyc")));
    EXPECT_TRUE(QFile::exists(dir.filePath("helper.pyc")));
    EXPECT_EQ(dialogs.messages().size(), 1);
}

TEST(ChildOutput, KeepsABoundedTailWithWholeCharacters)
{
    // 3 MB of two- and four-byte characters in writes that split them, then an end mark.
    QTemporaryDir dir;
    writeFile(dir.filePath("talks.py"),
              "import sys\n"
              "out = sys.stdout.buffer\n"
              "unit = ('\\u00fc\\U0001F600' * 1000).encode('utf-8')\n"
              "for _ in range(500):\n"
              "    out.write(unit)\n"
              "    out.flush()\n"
              "out.write(b'ENDE\\n')\n");
    ASyncShell sh;
    ASSERT_TRUE(sh.Execute(launcherPath(), {dir.filePath("talks.py")}));
    ASSERT_TRUE(pumpUntil([&] { return sh.HasEnded(); }));
    sh.ReadAll();
    EXPECT_LE(sh.result.size(), ASyncShell::DefaultOutputLimit);
    EXPECT_GT(sh.result.size(), ASyncShell::DefaultOutputLimit - 8);
    ASSERT_TRUE(sh.result.endsWith(QStringLiteral("ENDE\n")));
    EXPECT_FALSE(sh.result.front().isLowSurrogate());
    const QString body = sh.result.chopped(5);
    const QChar umlaut(0x00FC), high(QChar::highSurrogate(0x1F600)), low(QChar::lowSurrogate(0x1F600));
    qsizetype odd = 0;
    for (QChar c : body)
        if (c != umlaut && c != high && c != low) ++odd;
    EXPECT_EQ(odd, 0) << "characters broken apart between two reads";
}

} // namespace
