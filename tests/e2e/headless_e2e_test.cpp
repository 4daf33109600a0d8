// The program started without a window ("-nogui"), as a process: it needs
// no display, never waits for a dialog nobody sees, says what went wrong on
// its standard error output and in its log, and ends with an exit code that
// tells. Each test runs a copy of the program in a folder of its own.
#include <QFileDevice>
#include <QProcess>
#include <QProcessEnvironment>
#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "e2e/E2ESupport.h"

using namespace e2e;

namespace {

QProcessEnvironment headlessEnvironment(const char* test)
{
    return programEnvironment(
        QStringLiteral("QuorixHeadlessTest-%1-%2").arg(QCoreApplication::applicationPid()).arg(test));
}

// Runs the program with "-nogui"; what it says goes to its standard error
// output (its standard output stays empty).
ProgramRun runHeadless(const ProgramFolder& folder, const QProcessEnvironment& env, int boundMs = 120000)
{
    return runProgram(folder, {QStringLiteral("-nogui")}, env, boundMs);
}

QByteArray contentOf(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

TEST(HeadlessStart, NeedsNoDisplay)
{
    ProgramFolder folder(true);
    QProcessEnvironment env = headlessEnvironment("display");
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) env.remove(QString::fromLatin1(name));
    const ProgramRun run = runHeadless(folder, env);
    ASSERT_TRUE(run.finished) << QString::fromUtf8(run.output).toStdString();
    EXPECT_EQ(run.exitCode, 0) << QString::fromUtf8(run.output).toStdString();
    EXPECT_EQ(folder.readJson(QStringLiteral("config.json")).size(), 48);
}

#ifndef _WIN32
// A named pipe put in the place of one of the program's pictures (the
// sidebar's "Bestellungen" icon) holds nothing: the start runs through, and
// the log names the picture left out.
TEST(HeadlessStart, ANamedPipeInThePlaceOfAPictureHoldsNothing)
{
    ProgramFolder folder(true);
    const QString picture = folder.file(QStringLiteral("img/Orders.png"));
    ASSERT_TRUE(QFile::remove(picture));
    ASSERT_EQ(::mkfifo(QFile::encodeName(picture).constData(), 0644), 0);
    const ProgramRun run = runHeadless(folder, headlessEnvironment("picture"));
    ASSERT_TRUE(run.finished) << "the start waits for the pipe";
    EXPECT_EQ(run.exitCode, 0) << QString::fromUtf8(run.output).toStdString();
    const QString log = QString::fromUtf8(contentOf(folder.file(QStringLiteral("python/logs/quorix.log"))));
    EXPECT_TRUE(log.contains(QStringLiteral("Die Bilddatei %1 wurde nicht geladen. Grund: Sie ist keine gewöhnliche "
                                            "Datei").arg(picture)))
        << log.toStdString();
    EXPECT_EQ(folder.readJson(QStringLiteral("config.json")).size(), 48);
}
#endif

// A folder on the way to the program whose name holds ".py" (a user named
// j.pyka): the engine's pid file is looked for beside its script, so the
// start finds its engine and does its work.
TEST(HeadlessStart, AProgramFolderBelowAFolderNamedLikeAScriptGetsItsEngine)
{
    ProgramFolder folder(true, QStringLiteral("x.pyka/Quorix"));
    const ProgramRun run = runHeadless(folder, headlessEnvironment("pyka"));
    ASSERT_TRUE(run.finished) << QString::fromUtf8(run.output).toStdString();
    EXPECT_EQ(run.exitCode, 0) << QString::fromUtf8(run.output).toStdString();
    EXPECT_TRUE(run.output.isEmpty()) << QString::fromUtf8(run.output).toStdString();
    EXPECT_EQ(folder.readJson(QStringLiteral("config.json")).size(), 48);
    EXPECT_TRUE(QFile::exists(folder.file(QStringLiteral("python/logs/engine.log"))));
    EXPECT_FALSE(QFile::exists(folder.file(QStringLiteral("python/main.pid"))));
}

TEST(HeadlessStart, AMissingFolderEndsAtOnceWithTheReasonOnStandardError)
{
    for (const char* missing : {"python/logs", "python/download"}) {
        SCOPED_TRACE(missing);
        ProgramFolder folder(true);
        ASSERT_TRUE(QDir(folder.file(QString::fromLatin1(missing))).removeRecursively());
        const ProgramRun run = runHeadless(folder, headlessEnvironment("folder"), 60000);
        ASSERT_TRUE(run.finished) << "a message box nobody sees holds the program";
        EXPECT_NE(run.exitCode, 0);
        const QString expected = QStringLiteral("Der folgende Ordner existiert nicht. \n") +
                                 QString::fromUtf8("Bitte prüfe die Zugriffsrechte des Programmorders und dessen "
                                                   "Unterordner:\n") +
                                 QDir::toNativeSeparators(folder.file(QString::fromLatin1(missing))) +
                                 QStringLiteral("\nDas Programm wird nun beendet.\n");
        EXPECT_TRUE(QString::fromUtf8(run.output).contains(expected)) << QString::fromUtf8(run.output).toStdString();
        // No engine was started, no configuration written.
        EXPECT_FALSE(QFile::exists(folder.file(QStringLiteral("python/main.pid"))));
        EXPECT_FALSE(QFile::exists(folder.file(QStringLiteral("config.json"))));
    }
}

TEST(HeadlessStart, AnEngineThatCannotStartIsReportedOnceAndTheRestOfTheStartRuns)
{
    ProgramFolder folder(true);
    // An interpreter that fails at once with a reason of its own.
    const QString launcher = folder.file(QStringLiteral("python3-32bit/python.exe"));
    QFile::remove(launcher);
    {
        QFile f(launcher);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("#!/bin/sh\necho 'python: die Bibliothek fehlt' >&2\nexit 1\n");
    }
    QFile::setPermissions(launcher, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);

    const ProgramRun run = runHeadless(folder, headlessEnvironment("engine"), 90000);
    ASSERT_TRUE(run.finished) << "a window nobody sees holds the program";
    EXPECT_EQ(run.exitCode, 1) << QString::fromUtf8(run.output).toStdString();
    const QString err = QString::fromUtf8(run.output);
    EXPECT_EQ(err.count(QStringLiteral("Die Script-Engine konnte nicht gestartet werden:\n")), 1) << err.toStdString();
    EXPECT_TRUE(err.contains(QStringLiteral("Die Script-Engine hat sich beim Start beendet (Exit-Code 1).\n"
                                            "Ausgabe der Engine:\npython: die Bibliothek fehlt\n")))
        << err.toStdString();
    EXPECT_TRUE(err.contains(QStringLiteral("Interpreter: ") + QDir::toNativeSeparators(launcher)));
    // After the failed start the program asks the engine nothing more.
    EXPECT_FALSE(err.contains(QStringLiteral("antwortet nicht"))) << err.toStdString();
#ifndef _WIN32
    EXPECT_FALSE(err.contains(QLatin1Char('\\'))) << err.toStdString();
#endif
    // The same reason stands in the program's log.
    const QString log = QString::fromUtf8(contentOf(folder.file(QStringLiteral("python/logs/quorix.log"))));
    EXPECT_TRUE(log.contains(QStringLiteral("Die Script-Engine konnte nicht gestartet werden:"))) << log.toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("python: die Bibliothek fehlt"))) << log.toStdString();
    EXPECT_TRUE(err.contains(QDir::toNativeSeparators(folder.file(QStringLiteral("python/logs/quorix.log")))));
    // The configuration was still loaded and written with every default.
    EXPECT_EQ(folder.readJson(QStringLiteral("config.json")).size(), 48);
}

// A config.json nested far deeper than any the program writes is not read:
// the existing message, and the file stays exactly as it is.
TEST(HeadlessStart, ADeeplyNestedConfigurationIsLeftAsItIs)
{
    ProgramFolder folder(true);
    const QByteArray deep = "{\"woo.api.url\":\"https://shop.example.de\",\"x\":" + QByteArray("{\"a\":").repeated(20000) +
                            "1" + QByteArray("}").repeated(20000) + "}";
    {
        QFile f(folder.file(QStringLiteral("config.json")));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(deep);
    }
    const ProgramRun run = runHeadless(folder, headlessEnvironment("deep"));
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_TRUE(QString::fromUtf8(run.output).contains(QString::fromUtf8("Die Datei „") +
                                           QDir::toNativeSeparators(folder.file(QStringLiteral("config.json"))) +
                                           QString::fromUtf8("“ enthält kein gültiges JSON.")))
        << QString::fromUtf8(run.output).toStdString();
    EXPECT_EQ(contentOf(folder.file(QStringLiteral("config.json"))), deep);
}

// A damaged python/engine.json is set aside unchanged before the engine
// starts and told like the program's other damaged files; the start goes on
// with the built-in settings.
TEST(HeadlessStart, ADamagedEngineSettingsFileIsSetAsideAndTold)
{
    ProgramFolder folder(true);
    const QByteArray damaged = "{\"shopTimeout\": 5, \"updatePort\": ";
    const QString file = folder.file(QStringLiteral("python/engine.json"));
    {
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(damaged);
    }
    const ProgramRun run = runHeadless(folder, headlessEnvironment("enginejson"));
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exitCode, 1) << QString::fromUtf8(run.output).toStdString();
    const QString err = QString::fromUtf8(run.output);
    const QStringList aside = QDir(folder.file(QStringLiteral("python"))).entryList({"engine.json.*.defekt"}, QDir::Files);
    ASSERT_EQ(aside.size(), 1) << err.toStdString();
    EXPECT_EQ(contentOf(folder.file(QStringLiteral("python/") + aside.first())), damaged);
    EXPECT_FALSE(QFile::exists(file));
    EXPECT_TRUE(err.contains(QString::fromUtf8("Die Datei „") + QDir::toNativeSeparators(file) +
                             QString::fromUtf8("“ enthält kein gültiges JSON (Fehler bei Zeichen ")))
        << err.toStdString();
    EXPECT_TRUE(err.contains(QString::fromUtf8("Sie wurde unverändert als „") +
                             QDir::toNativeSeparators(folder.file(QStringLiteral("python/") + aside.first())) +
                             QString::fromUtf8("“ beiseitegelegt.")))
        << err.toStdString();
    // Said once, and in the log; the engine served the rest of the start.
    EXPECT_EQ(err.count(QStringLiteral("engine.json")), 2) << err.toStdString();
    EXPECT_TRUE(QString::fromUtf8(contentOf(folder.file(QStringLiteral("python/logs/quorix.log"))))
                    .contains(aside.first()));
    EXPECT_EQ(folder.readJson(QStringLiteral("config.json")).size(), 48);
}

// Standard error carries the program's own messages: a start with nothing
// to say prints nothing (the web engine's diagnostics included), and one
// with something to say prints just that.
TEST(HeadlessStart, StandardErrorCarriesTheProgramsOwnMessagesOnly)
{
    {
        ProgramFolder folder(true);
        const ProgramRun run = runHeadless(folder, headlessEnvironment("quiet"));
        ASSERT_TRUE(run.finished);
        EXPECT_EQ(run.exitCode, 0);
        EXPECT_EQ(QString::fromUtf8(run.output), QString());
    }
    {
        ProgramFolder folder(true);
        QFile f(folder.file(QStringLiteral("config.json")));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("{\"woo.api.url\":");
        f.close();
        const ProgramRun run = runHeadless(folder, headlessEnvironment("said"));
        ASSERT_TRUE(run.finished);
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_TRUE(QString::fromUtf8(run.output)
                        .startsWith(QString::fromUtf8("Die Datei „") +
                                    QDir::toNativeSeparators(folder.file(QStringLiteral("config.json"))) +
                                    QString::fromUtf8("“ enthält kein gültiges JSON.")))
            << QString::fromUtf8(run.output).toStdString();
    }
}

#ifndef _WIN32
// The web engine's sandbox cannot run for root, and without the variable
// that the run script sets the web engine would end the program at once:
// as root the program switches the sandbox off itself (a root job's start).
TEST(HeadlessStart, AsRootTheProgramStartsWithoutTheSandboxVariable)
{
    if (::geteuid() != 0) GTEST_SKIP() << "a matter of the root account";
    ProgramFolder folder(true);
    QProcessEnvironment env = headlessEnvironment("root");
    env.remove(QStringLiteral("QTWEBENGINE_DISABLE_SANDBOX"));
    const ProgramRun run = runHeadless(folder, env);
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exitCode, 0) << QString::fromUtf8(run.output).toStdString();
    EXPECT_EQ(folder.readJson(QStringLiteral("config.json")).size(), 48);
    // Its engine ended with it.
    EXPECT_FALSE(QFile::exists(folder.file(QStringLiteral("python/main.pid"))));
}

// The configuration and the shop profile hold the shop's access data: after
// a start they are their owner's alone, also when they were readable for all.
TEST(HeadlessStart, TheConfigurationAndTheProfileAreTheOwnersAlone)
{
    ProgramFolder folder(true);
    QJsonObject config;
    config["woo.api.url"] = QStringLiteral("https://shop.example.de/");
    ASSERT_TRUE(folder.writeJson(QStringLiteral("config.json"), config));
    const auto open = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser |
                      QFileDevice::WriteUser | QFileDevice::ReadGroup | QFileDevice::ReadOther;
    ASSERT_TRUE(QFile::setPermissions(folder.file(QStringLiteral("config.json")), open));
    const ProgramRun run = runHeadless(folder, headlessEnvironment("modes"));
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exitCode, 0) << QString::fromUtf8(run.output).toStdString();
    for (const char* name : {"config.json", "config-shop_example_de.json"}) {
        SCOPED_TRACE(name);
        const QString path = folder.file(QString::fromLatin1(name));
        ASSERT_TRUE(QFile::exists(path));
        EXPECT_EQ(QFileInfo(path).permissions() & 0x0777, QFileDevice::ReadUser | QFileDevice::WriteUser);
    }
}
#endif

#ifndef _WIN32
// Files of the program folder replaced by links to files elsewhere (as
// someone who may write into the folder could plant them): the program
// follows none of them. The configuration in a link's place is told as
// unreadable and left as it is; a status document is set aside, the link as
// it is, and a new one written. The files they point to stay as they were,
// wherever they are.
TEST(HeadlessStart, APlantedLinkIsNeitherFollowedNorWrittenThrough)
{
    ProgramFolder folder(true);
    QTemporaryDir elsewhere;
    QJsonObject config;
    config["woo.api.url"] = QStringLiteral("https://shop.example.de/");
    const QByteArray planted = QJsonDocument(config).toJson();
    const QStringList names = {QStringLiteral("config.json"), QStringLiteral("sync-orders-status.json")};
    for (const QString& name : names) {
        const QString target = elsewhere.filePath(name);
        QFile f(target);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(planted);
        f.close();
        ASSERT_TRUE(QFile::link(target, folder.file(name)));
    }
    const ProgramRun run = runHeadless(folder, headlessEnvironment("links"));
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exitCode, 1) << QString::fromUtf8(run.output).toStdString();
    const QString err = QString::fromUtf8(run.output);
    for (const QString& name : names) {
        SCOPED_TRACE(name.toStdString());
        EXPECT_EQ(contentOf(elsewhere.filePath(name)), planted) << "the link's target was written";
        EXPECT_TRUE(err.contains(QString::fromUtf8("Die Datei „") + QDir::toNativeSeparators(folder.file(name)) +
                                 QString::fromUtf8("“ kann nicht gelesen werden.")))
            << err.toStdString();
    }
    EXPECT_EQ(err.count(QString::fromUtf8("Grund: An ihrer Stelle steht ein Link; ihm wird nicht gefolgt.")), 2)
        << err.toStdString();
    // The configuration is left as it is, not written over.
    EXPECT_EQ(QFileInfo(folder.file(QStringLiteral("config.json"))).symLinkTarget(),
              elsewhere.filePath(QStringLiteral("config.json")));
    // The status document's link is set aside as it is.
    const QStringList aside = QDir(folder.path()).entryList({"sync-orders-status.json.*.defekt"}, QDir::System |
                                                                                                  QDir::AllEntries);
    ASSERT_EQ(aside.size(), 1) << err.toStdString();
    EXPECT_EQ(QFileInfo(folder.file(aside.first())).symLinkTarget(),
              elsewhere.filePath(QStringLiteral("sync-orders-status.json")));
    EXPECT_FALSE(QFileInfo(folder.file(QStringLiteral("sync-orders-status.json"))).isSymLink());
}

// The program's own working folders replaced by links to folders elsewhere:
// the start's probe and log (here a damaged engine.json told before the
// engine starts) go into real folders made in the links' place; nothing
// reaches the folders the links pointed to.
TEST(HeadlessStart, LinksInThePlaceOfTheWorkingFoldersAreReplacedNotFollowed)
{
    ProgramFolder folder(true);
    QTemporaryDir elsewhere;
    const QStringList own = {QStringLiteral("python/logs"), QStringLiteral("python/download")};
    for (const QString& name : own) {
        const QString target = elsewhere.filePath(QFileInfo(name).fileName());
        ASSERT_TRUE(QDir().mkpath(target));
        ASSERT_TRUE(QDir(folder.file(name)).removeRecursively());
        ASSERT_TRUE(QFile::link(target, folder.file(name)));
    }
    {
        QFile f(folder.file(QStringLiteral("python/engine.json")));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("{\"updatePort\": ");
    }
    const ProgramRun run = runHeadless(folder, headlessEnvironment("folderlinks"));
    ASSERT_TRUE(run.finished);
    for (const QString& name : own) {
        SCOPED_TRACE(name.toStdString());
        const QFileInfo now(folder.file(name));
        EXPECT_FALSE(now.isSymLink());
        EXPECT_TRUE(now.isDir());
        const QString target = elsewhere.filePath(QFileInfo(name).fileName());
        EXPECT_EQ(QDir(target).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
                  QStringList())
            << "something was written where the link pointed";
    }
    const QString log = QString::fromUtf8(contentOf(folder.file(QStringLiteral("python/logs/quorix.log"))));
    EXPECT_TRUE(log.contains(QString::fromUtf8("stand ein Link auf „") + QDir::toNativeSeparators(elsewhere.filePath("logs"))))
        << log.toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("engine.json"))) << log.toStdString();
}
#endif
