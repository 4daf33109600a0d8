// The engine client against the real engine process, started through
// `start` the way the main window starts it, from a private copy of the
// program folder (so no other test's engine shares its pid file).
#include <QCryptographicHash>
#include <QDirIterator>
#include <QFile>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QWebEngineView>
#include <gtest/gtest.h>
#include <cstdlib>
#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#endif
#include <memory>

#include "common/EngineSupport.h"
#include "common/RecordingDialogs.h"
#include "EngineTestSupport.h"
#include "app/ProgramLog.h"
#include "engine/PythonEngineV2Doc.h"
#include "webview/JSEngineV2.h"
#include "platform/Process.h"
#include "platform/ProcessIdentity.h"

namespace {

class LiveEngine : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        folder = new QTemporaryDir();
        ASSERT_EQ(testsupport::copyProgramFolders(folder->path(), {"python", "docs", "python3-32bit"}), QString());
        OS::setAppResourcesPathForTesting(folder->path());
    }
    static void TearDownTestSuite()
    {
        OS::setAppResourcesPathForTesting(programDir());
        delete folder;
        folder = nullptr;
    }

    // Starts the engine exactly as the main window does.
    void startEngine()
    {
        testsupport::startEngineLikeTheWindow(engine);
        ASSERT_FALSE(engine.error) << engine.errorString.toStdString();
    }
    void SetUp() override { startEngine(); }
    void TearDown() override
    {
        if (engine.shell && engine.shell->IsRunning()) engine.stop();
    }
    qint64 enginePid() const
    {
        QFile f(engine.pidfile);
        return f.open(QIODevice::ReadOnly) ? f.readAll().trimmed().toLongLong() : 0;
    }

    static QTemporaryDir* folder;
    InfoWindowRecorder windows;
    PythonEngineV2 engine;
};
QTemporaryDir* LiveEngine::folder = nullptr;

TEST_F(LiveEngine, StartsLikeTheMainWindowAndAnswersWithTheTokenProof)
{
    const QString base = QDir::toNativeSeparators(folder->path() + "/");
    EXPECT_EQ(engine.interpreter, "python.exe");
    EXPECT_EQ(engine.interpreterPath, base + QDir::toNativeSeparators("python3-32bit/python.exe"));
    EXPECT_EQ(engine.scriptAbsolutePath, base + QDir::toNativeSeparators("python/main.pyc"));
    EXPECT_EQ(engine.pidfile, base + QDir::toNativeSeparators("python/main.pid"));
    EXPECT_EQ(enginePid(), engine.shell->PID());

    const Json version = engine.run(QStringLiteral("_version"));
    ASSERT_TRUE(version.is_string());
    EXPECT_FALSE(engine.error);
    EXPECT_TRUE(QString::fromStdString(version.get<std::string>()).contains("SEARCH_PATH"));
    const Json reply = Json::parse(engine.resultData.toStdString());
    EXPECT_EQ(reply["_token"], md5("_version" + engine.token).toStdString());

    const QString info = engine.info(false, false);
    EXPECT_TRUE(info.startsWith("Client:\r  PythonEngineV2 1.8.4\r")) << info.toStdString();
    EXPECT_FALSE(info.contains("SEARCH_PATH"));
    EXPECT_TRUE(engine.info(true, false).contains("SEARCH_PATH"));

    EXPECT_TRUE(engine.getStoredResult(QStringLiteral("no-such-key")).is_object());
    // An unknown function gets the engine's own error text, not a failure.
    const Json unknown = engine.run(QStringLiteral("noSuchFunction"));
    EXPECT_FALSE(engine.error);
    EXPECT_TRUE(QString::fromStdString(unknown.get<std::string>()).startsWith("ERROR:"));
    EXPECT_TRUE(windows.shown.empty());
}

TEST_F(LiveEngine, TheTokenIsNotOnTheEnginesCommandLine)
{
    // Every account on the computer can read a process's command line; the
    // token that lets a program act as this one must not be there.
    const QStringList arguments = Platform::processArguments(engine.shell->PID());
    ASSERT_FALSE(arguments.isEmpty());
    EXPECT_TRUE(arguments.contains(engine.scriptAbsolutePath)) << arguments.join(' ').toStdString();
    EXPECT_FALSE(arguments.join(' ').contains(engine.token, Qt::CaseInsensitive)) << arguments.join(' ').toStdString();
    EXPECT_TRUE(Platform::processRunsFile(engine.shell->PID(), engine.scriptAbsolutePath));
    // and the engine knows it all the same
    EXPECT_TRUE(engine.run(QStringLiteral("_version")).is_string());
    EXPECT_FALSE(engine.error) << engine.errorString.toStdString();
}

TEST_F(LiveEngine, RefusesAForeignTokenBothWays)
{
    const QString own = engine.token;
    // The engine refuses a request with another token; its refusal carries
    // no proof, so the client refuses it in turn.
    engine.token = PythonEngineV2::makeToken();
    EXPECT_EQ(engine.run(QStringLiteral("_version")), "");
    EXPECT_TRUE(engine.error);
    EXPECT_EQ(engine.errorString, "IPC Protocol Token Error");
    EXPECT_TRUE(windows.shown.empty());
    engine.token = own;
    EXPECT_TRUE(engine.run(QStringLiteral("_version")).is_string());
    EXPECT_FALSE(engine.error);
}

TEST_F(LiveEngine, MessagesOfTheEngineArriveAndForeignOnesDoNot)
{
    QStringList received;
    QObject::connect(&engine, &PythonEngineV2::onIPCDataReceived, [&](const QString& t) { received << t; });
    // An export without orders ends at once with an "error" message.
    Json params = Json::object();
    EXPECT_EQ(engine.run(QStringLiteral("exportOrders"), params), "OK");
    ASSERT_TRUE(pumpUntil([&] { return !received.isEmpty(); }));
    const Json msg = Json::parse(received.first().toStdString());
    EXPECT_EQ(msg["_sender"], "error");
    EXPECT_EQ(msg["_token"], md5(QString::fromStdString(msg["_msg"].get<std::string>()) + engine.token).toStdString());

    // After a new start on the same ports (a new token) the engine's
    // messages still arrive; a datagram proved with the old token does not.
    const QString oldToken = engine.token;
    const quint16 ipcPort = engine.ipcSocket->localPort();
    const qint64 httpPort = engine.port;
    engine.stop();
    ASSERT_TRUE(pumpUntil([&] { return !engine.shell->IsRunning(); }));
    engine.start(engine.interpreterPath, engine.scriptPath, engine.host, httpPort, ipcPort, false);
    ASSERT_FALSE(engine.error) << engine.errorString.toStdString();
    EXPECT_NE(engine.token, oldToken);
    EXPECT_EQ(engine.ipcSocket->localPort(), ipcPort);
    EXPECT_EQ(engine.port, httpPort);
    received.clear();
    QUdpSocket old;
    const QString text = "{\"_protocolVersion\":1,\"_msg\":\"k\",\"_token\":\"" + md5("k" + oldToken) +
                         "\",\"_sender\":\"listOrdersDone\"}";
    old.writeDatagram(text.toUtf8(), QHostAddress(QHostAddress::LocalHost), ipcPort);
    EXPECT_EQ(engine.run(QStringLiteral("exportOrders"), params), "OK");
    ASSERT_TRUE(pumpUntil([&] { return !received.isEmpty(); }));
    EXPECT_EQ(received.size(), 1);
    EXPECT_FALSE(received.first().contains("listOrdersDone"));
}

TEST_F(LiveEngine, RestartEndsTheEngineAndStartsOneThatAnswers)
{
    QStringList received;
    QObject::connect(&engine, &PythonEngineV2::onIPCDataReceived, [&](const QString& t) { received << t; });
    const qint64 oldPid = engine.shell->PID();
    const QString oldToken = engine.token;
    const qint64 httpPort = engine.port;
    const quint16 ipcPort = engine.ipcSocket->localPort();

    engine.restart();
    ASSERT_FALSE(engine.error) << engine.startFailure.toStdString();
    EXPECT_TRUE(engine.engineRunning());
    EXPECT_TRUE(pumpUntil([&] { return !Platform::processExists(oldPid); }));
    EXPECT_NE(engine.shell->PID(), oldPid);
    EXPECT_EQ(enginePid(), engine.shell->PID());
    EXPECT_NE(engine.token, oldToken);
    EXPECT_EQ(engine.port, httpPort);
    EXPECT_EQ(engine.ipcSocket->localPort(), ipcPort);
    EXPECT_EQ(engine.interpreter, "python.exe");

    // The new engine answers with the new token's proof, and its messages arrive.
    ASSERT_TRUE(engine.run(QStringLiteral("_version")).is_string());
    EXPECT_FALSE(engine.error) << engine.errorString.toStdString();
    EXPECT_EQ(engine.jsonResultData().value()["_token"], md5("_version" + engine.token).toStdString());
    Json params = Json::object();
    EXPECT_EQ(engine.run(QStringLiteral("exportOrders"), params), "OK");
    ASSERT_TRUE(pumpUntil([&] { return !received.isEmpty(); }));
    EXPECT_TRUE(windows.shown.empty());
}

// Counts the connections made to a port that the engine held once: another
// program could listen there after the engine has gone.
struct PortWatch {
    QTcpServer server;
    int seen = 0;
    explicit PortWatch(qint64 port)
    {
        EXPECT_TRUE(pumpUntil([&] { return server.listen(QHostAddress::LocalHost, quint16(port)); }))
            << "the engine's old port stays taken";
    }
    // The connections made so far (a request would have connected before
    // it returned).
    int connections()
    {
        server.waitForNewConnection(0);
        while (QTcpSocket* s = server.nextPendingConnection()) {
            ++seen;
            s->close();
        }
        return seen;
    }
};

TEST_F(LiveEngine, StopEndsTheEngineAndLaterRequestsGoNowhere)
{
    const qint64 pid = enginePid();
    ASSERT_GT(pid, 0);
    engine.stop();
    EXPECT_TRUE(windows.shown.empty());
    EXPECT_NE(engine.ipcSocket->state(), QAbstractSocket::BoundState);
    ASSERT_TRUE(pumpUntil([&] { return !Platform::processExists(pid) || engine.shell->HasEnded(); }));
    ASSERT_TRUE(pumpUntil([&] { return engine.shell->HasEnded(); }));
    EXPECT_FALSE(QFile::exists(engine.pidfile));
    EXPECT_FALSE(engine.engineRunning());

    // Nothing is sent to the port of the ended engine, and no engine is
    // started just for that request.
    PortWatch oldPort(engine.port);
    Json params = {{"woo.api.key", "ck_secret"}};
    EXPECT_EQ(engine.run(QStringLiteral("_version"), params), "");
    EXPECT_TRUE(engine.error);
    EXPECT_TRUE(windows.shown.empty());
    EXPECT_EQ(params, (Json{{"woo.api.key", "ck_secret"}}));
    EXPECT_EQ(oldPort.connections(), 0);
    EXPECT_TRUE(engine.shell->HasEnded());
}

// An engine killed while it works (another account can end it with the
// token from its command line) is noticed at once. The next request goes to
// a new engine on new ports with a new token, never to the old port.
TEST_F(LiveEngine, AKilledEngineIsNoticedAtOnceAndReplacedBeforeTheNextRequest)
{
    RecordingDialogs dialogs;
    QSignalSpy ended(&engine, &PythonEngineV2::engineEnded);
    const qint64 pid = enginePid();
    const qint64 oldPort = engine.port;
    const QString oldToken = engine.token;
    ASSERT_TRUE(Platform::killProcess(pid));
    ASSERT_TRUE(pumpUntil([&] { return ended.count() == 1; }));
    EXPECT_FALSE(engine.engineRunning());
    // Its pid file is gone with it: the number may soon be another process's.
    EXPECT_FALSE(QFile::exists(engine.pidfile));

    PortWatch watch(oldPort);
    Json params = {{"woo.api.key", "ck_secret"}};
    const Json version = engine.run(QStringLiteral("_version"), params);
    ASSERT_TRUE(version.is_string());
    EXPECT_TRUE(QString::fromStdString(version.get<std::string>()).contains("SEARCH_PATH"));
    EXPECT_TRUE(engine.engineRunning());
    EXPECT_NE(engine.port, oldPort);
    EXPECT_NE(engine.token, oldToken);
    EXPECT_EQ(enginePid(), engine.shell->PID());
    EXPECT_EQ(watch.connections(), 0);
    EXPECT_TRUE(windows.shown.empty());
    EXPECT_TRUE(dialogs.shown.empty());
    EXPECT_EQ(ended.count(), 1);
}

// When the new engine cannot start either, the user is told once; after
// that nothing is sent anywhere.
TEST_F(LiveEngine, AnEngineThatCannotComeBackIsReportedOnceAndNothingIsSent)
{
    RecordingDialogs dialogs;
    const QString script = folder->path() + "/python/main.pyc";
    const QString aside = script + ".aside";
    ASSERT_TRUE(QFile::rename(script, aside));
    ASSERT_TRUE(Platform::killProcess(enginePid()));
    ASSERT_TRUE(pumpUntil([&] { return !engine.engineRunning(); }));

    EXPECT_EQ(engine.run(QStringLiteral("_version")), "");
    ASSERT_EQ(dialogs.messages().size(), 1);
    const QString message = dialogs.messages().first();
    EXPECT_TRUE(message.startsWith(QString::fromUtf8(
        "Die Script-Engine wurde unerwartet beendet und konnte nicht neu gestartet werden:\r"
        "Die Script-Engine hat sich beim Start beendet (Exit-Code 2).")))
        << message.toStdString();
    EXPECT_TRUE(message.endsWith("Bitte starten Sie Quorix neu.")) << message.toStdString();
    EXPECT_TRUE(message.contains(QDir::toNativeSeparators(script))) << message.toStdString();

    PortWatch watch(engine.port);
    EXPECT_EQ(engine.run(QStringLiteral("_version")), "");
    // Nor does the manual go there: its window stays empty.
    PythonEngineV2Doc* doc = PythonEngineV2Doc::instance();
    QSignalSpy loaded(doc->docViewer(), &QWebEngineView::loadFinished);
    engine.viewDoc(QStringLiteral("/"));
    EXPECT_TRUE(pumpUntil([&] { return loaded.count() == 1; }));
    EXPECT_EQ(doc->docViewer()->url().toString(), "about:blank");
    doc->close();
    EXPECT_EQ(dialogs.messages().size(), 1);
    EXPECT_TRUE(windows.shown.empty());
    EXPECT_EQ(watch.connections(), 0);
    ASSERT_TRUE(QFile::rename(aside, script));
}

TEST_F(LiveEngine, ALeftoverPidFileWithGarbageKillsNothingAndIsReplaced)
{
    engine.stop();
    ASSERT_TRUE(pumpUntil([&] { return engine.shell->HasEnded(); }));
    QFile f(engine.pidfile);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QByteArray::number(Platform::currentProcessId()) + " garbage");
    f.close();
    startEngine();
    EXPECT_EQ(enginePid(), engine.shell->PID());
    EXPECT_TRUE(engine.run(QStringLiteral("_version")).is_string());
}

#ifndef _WIN32
bool putFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

QString fileText(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

// What another account that may write into the program folder puts at the
// pid file's place would pass for a ready engine (a folder, a pipe, a link
// all "exist") or keep it from writing its file: it is set aside unchanged,
// never followed, the log says so, and the engine starts.
TEST_F(LiveEngine, WhateverStandsAtThePidFilesPlaceIsSetAsideAndTheEngineStarts)
{
    QTemporaryDir elsewhere;
    const QString outside = elsewhere.filePath("fremd.txt");
    ASSERT_TRUE(putFile(outside, "fremd"));
    const QString pidDir = QFileInfo(engine.pidfile).absolutePath();
    struct Case {
        const char* name;
        std::function<bool(const QString&)> plant;
        const char* logged; // what the log says stood there
    } cases[] = {
        {"folder", [](const QString& p) { return QDir().mkdir(p) && putFile(p + "/inhalt.txt", "x"); }, "ein Ordner"},
        {"named pipe", [](const QString& p) { return ::mkfifo(QFile::encodeName(p).constData(), 0644) == 0; },
         "eine benannte Pipe"},
        {"link to a file", [&](const QString& p) { return QFile::link(outside, p); }, "ein Link auf"},
        {"link to a folder", [&](const QString& p) { return QFile::link(elsewhere.path(), p); }, "ein Link auf"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        engine.stop();
        ASSERT_TRUE(pumpUntil([&] { return engine.shell->HasEnded(); }));
        QFile::remove(ProgramLog::path());
        ASSERT_TRUE(c.plant(engine.pidfile));
        startEngine();
        EXPECT_EQ(enginePid(), engine.shell->PID());
        EXPECT_TRUE(QFileInfo(engine.pidfile).isFile() && !QFileInfo(engine.pidfile).isSymLink());
        EXPECT_TRUE(engine.run(QStringLiteral("_version")).is_string());
        EXPECT_FALSE(engine.error);
        const QStringList aside = QDir(pidDir).entryList({"main.pid.*.defekt"}, QDir::AllEntries | QDir::System);
        ASSERT_EQ(aside.size(), 1);
        const QString log = fileText(ProgramLog::path());
        EXPECT_TRUE(log.contains(QStringLiteral("An der Stelle der Datei %1 stand %2")
                                     .arg(QDir::toNativeSeparators(engine.pidfile), QString::fromUtf8(c.logged))))
            << log.toStdString();
        EXPECT_TRUE(log.contains(aside.first())) << log.toStdString();
        EXPECT_EQ(fileText(outside), "fremd");
        EXPECT_EQ(QDir(elsewhere.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList{"fremd.txt"});
        const QFileInfo put(pidDir + "/" + aside.first());
        EXPECT_TRUE(put.isDir() && !put.isSymLink() ? QDir(put.filePath()).removeRecursively()
                                                    : QFile::remove(put.filePath()));
    }
    EXPECT_TRUE(windows.shown.empty());
}

// Where it cannot be set aside, the start fails naming the file and what
// stands there; that text is what the window shows.
TEST_F(LiveEngine, AFolderAtThePidFilesPlaceThatCannotBeSetAsideIsNamedInTheStartFailure)
{
    engine.stop();
    ASSERT_TRUE(pumpUntil([&] { return engine.shell->HasEnded(); }));
    ASSERT_TRUE(QDir().mkdir(engine.pidfile));
    const QByteArray path = QFile::encodeName(engine.pidfile);
    if (std::system(("chattr +i '" + path + "' 2>/dev/null").constData()) != 0) {
        QDir().rmdir(engine.pidfile);
        GTEST_SKIP() << "no immutable folders here";
    }
    struct Unfreeze {
        QByteArray path;
        ~Unfreeze()
        {
            (void)std::system(("chattr -i '" + path + "'").constData());
            QDir().rmdir(QFile::decodeName(path));
        }
    } unfreeze{path};
    testsupport::startEngineLikeTheWindow(engine);
    EXPECT_TRUE(engine.error);
    EXPECT_FALSE(engine.engineRunning());
    EXPECT_TRUE(engine.startFailure.startsWith(
        QStringLiteral("An der Stelle der Datei „%1“, mit der die Script-Engine meldet, dass sie bereit ist, steht ein "
                       "Ordner. Es lässt sich nicht beiseitelegen (")
            .arg(QDir::toNativeSeparators(engine.pidfile))))
        << engine.startFailure.toStdString();
    EXPECT_TRUE(fileText(ProgramLog::path()).contains(engine.startFailure));
}
#endif

TEST_F(LiveEngine, ViewDocShowsTheManualTheEngineServesAndItsPrintLink)
{
    engine.viewDoc(QStringLiteral("/"));
    PythonEngineV2Doc* w = PythonEngineV2Doc::openInstance();
    ASSERT_TRUE(w);
    int prints = 0;
    w->printPage = [&] { ++prints; };
    ASSERT_TRUE(pumpUntil([&] {
        return evaluate(w->docViewer(), "document.body ? document.body.innerText : ''").toString().contains("Anleitung") &&
               evaluate(w->docViewer(), "document.body.style.cursor").toString() == "default";
    }));
    EXPECT_TRUE(w->docViewer()->title().contains("Anleitung"));
    EXPECT_TRUE(w->docViewer()->url().toString().startsWith(QString("http://127.0.0.1:%1/").arg(engine.port)));
    maybeScreenshot(w, "doc_viewer_engine");

    // The manual's own "Drucken" link asks the window to print.
    evaluate(w->docViewer(), "document.querySelector('a.drucken').click(); true");
    EXPECT_TRUE(pumpUntil([&] { return prints == 1; }));
    w->close();
}

// The manual comes from the engine's server like any other request: after
// the engine was killed, the next page comes from a new engine, never from
// what listens on the old port by now.
TEST_F(LiveEngine, TheManualAfterAKilledEngineComesFromANewOne)
{
    RecordingDialogs dialogs;
    const qint64 oldPort = engine.port;
    ASSERT_TRUE(Platform::killProcess(enginePid()));
    ASSERT_TRUE(pumpUntil([&] { return !engine.engineRunning(); }));

    PortWatch watch(oldPort);
    engine.viewDoc(QStringLiteral("/docs/manual/bestellungen/#bestellungen-abholen"));
    EXPECT_TRUE(engine.engineRunning());
    EXPECT_NE(engine.port, oldPort);
    PythonEngineV2Doc* w = PythonEngineV2Doc::openInstance();
    ASSERT_TRUE(w);
    EXPECT_TRUE(pumpUntil([&] { return w->docViewer()->title().contains("Bestellungen"); }))
        << w->docViewer()->url().toString().toStdString();
    EXPECT_TRUE(w->docViewer()->url().toString().startsWith(QString("http://127.0.0.1:%1/").arg(engine.port)));
    w->close();
    EXPECT_EQ(watch.connections(), 0);
    EXPECT_TRUE(dialogs.shown.empty());
    EXPECT_TRUE(windows.shown.empty());
}

// The program ends (is killed, or aborts) right after it launched its engine,
// long before the engine is ready: the engine must not live on without it.
// The program is a child process here: the test runs again in it up to the
// launch and then ends without a word.
TEST(EngineWithoutProgram, EndsWhenItsProgramEndedRightAfterTheLaunch)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    static const char* const kFolder = "QUORIX_TEST_ORPHAN_FOLDER";
    std::unique_ptr<QTemporaryDir> own;
    QString folder = qEnvironmentVariable(kFolder);
    const bool inProgram = !folder.isEmpty();
    if (!inProgram) {
        own = std::make_unique<QTemporaryDir>();
        folder = own->path();
        ASSERT_EQ(testsupport::copyProgramFolders(folder, {"python", "python3-32bit"}), QString());
        qputenv(kFolder, folder.toUtf8());
    }
    const QString script = QDir::toNativeSeparators(folder + "/python/main.pyc");
    for (int run = 0; run < 3; ++run) {
        SCOPED_TRACE(run);
        const QString pidNote = folder + QString("/engine-%1.txt").arg(run);
        EXPECT_EXIT(
            {
#ifndef _WIN32
                // The engine must not hold the test's own pipes open.
                for (int fd = 3; fd < 1024; ++fd)
                    if (const int flags = fcntl(fd, F_GETFD); flags >= 0) fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
#endif
                OS::setAppResourcesPathForTesting(folder);
                PythonEngineV2 engine;
                engine.usePYC = true;
                engine.launch(QStringLiteral("embedded://python3-32bit"), QStringLiteral("python/main.py"),
                              QStringLiteral("127.0.0.1"), 0, 0, false);
                QFile note(pidNote);
                if (note.open(QIODevice::WriteOnly)) note.write(QByteArray::number(engine.shell->PID()));
                note.close();
                std::_Exit(0); // no closing steps: as if killed
            },
            ::testing::ExitedWithCode(0), "");
        if (inProgram) continue; // the program's part is the launch alone
        QFile note(pidNote);
        ASSERT_TRUE(note.open(QIODevice::ReadOnly));
        const qint64 pid = note.readAll().toLongLong();
        ASSERT_GT(pid, 0);
        // Gone, or at most a process that has ended and waits to be reaped.
        EXPECT_TRUE(pumpUntil([&] { return !Platform::processRunsFile(pid, script); }))
            << "the engine lives on after its program";
        if (Platform::processRunsFile(pid, script)) Platform::killProcess(pid);
        EXPECT_FALSE(QFile::exists(folder + "/python/main.pid"));
    }
    qunsetenv(kFolder);
}

} // namespace
