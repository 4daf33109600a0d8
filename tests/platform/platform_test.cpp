#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QUuid>
#include <chrono>
#include <functional>
#include <future>
#include <QScopeGuard>
#include <gtest/gtest.h>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "common/Bound.h"
#include "common/QtPrinters.h"
#include "platform/EngineSettings.h"
#include "platform/FileLock.h"
#include "platform/NamedMutex.h"
#include "platform/PlainFile.h"
#include "platform/Process.h"
#include "settings/ConfigSettings.h"

namespace {
QString startHolder(QProcess& p, const QString& name)
{
    p.start(QStringLiteral(MUTEX_HOLDER), {name});
    if (!p.waitForStarted(testsupport::kBoundMs)) return "not started";
    if (!p.waitForReadyRead(testsupport::kBoundMs)) return "no answer";
    return QString::fromLocal8Bit(p.readLine()).trimmed();
}
}

TEST(NamedMutex, OneHolderAcrossProcessesAndFreedWhenTheHolderDies)
{
    const QString name = "QuorixTest-" + QUuid::createUuid().toString(QUuid::WithoutBraces);
    {
        QProcess first;
        ASSERT_EQ(startHolder(first, name), "held");
        NamedMutex mine(name);
        EXPECT_FALSE(mine.tryEnter());
        // The holder crashes: the system drops its lock.
        first.kill();
        ASSERT_TRUE(first.waitForFinished(testsupport::kBoundMs));
        EXPECT_TRUE(mine.tryEnter());

        QProcess second;
        EXPECT_EQ(startHolder(second, name), "busy");
        second.closeWriteChannel();
        ASSERT_TRUE(second.waitForFinished(testsupport::kBoundMs));

        mine.leave();
        QProcess third;
        EXPECT_EQ(startHolder(third, name), "held");
        third.closeWriteChannel();  // ends normally and releases
        ASSERT_TRUE(third.waitForFinished(testsupport::kBoundMs));
        EXPECT_TRUE(mine.tryEnter());
    }
}

#ifndef _WIN32
TEST(NamedMutex, LivesInTheUsersRuntimeFolderWhereNoOtherUserCanTakeItFirst)
{
    QTemporaryDir runtime;  // made with mode 0700, as a session's runtime folder is
    ASSERT_TRUE(runtime.isValid());
    const QByteArray oldRuntime = qgetenv("XDG_RUNTIME_DIR");
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime.path()));
    const QString name = "QuorixTest-" + QUuid::createUuid().toString(QUuid::WithoutBraces);

    // Someone else holds a lock file of that name in the shared temporary folder.
    const QByteArray shared = QFile::encodeName(QDir(QDir::tempPath()).filePath(name + ".mutex"));
    const int squatter = ::open(shared.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(squatter, 0);
    ASSERT_EQ(::flock(squatter, LOCK_EX | LOCK_NB), 0);
    {
        NamedMutex mine(name);
        EXPECT_TRUE(mine.tryEnter());
        EXPECT_EQ(QFileInfo(mine.lockFilePath()).absolutePath(), QFileInfo(runtime.path()).absoluteFilePath());
        struct stat info {};
        ASSERT_EQ(::stat(QFile::encodeName(mine.lockFilePath()).constData(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0600u);
        QProcess other;
        EXPECT_EQ(startHolder(other, name), "busy");
        other.closeWriteChannel();
        ASSERT_TRUE(other.waitForFinished(testsupport::kBoundMs));
    }
    ::close(squatter);
    ::unlink(shared.constData());
    if (oldRuntime.isEmpty()) qunsetenv("XDG_RUNTIME_DIR");
    else qputenv("XDG_RUNTIME_DIR", oldRuntime);
}
#endif

// One holder at a time, in this process as in another; a lock file is made
// with its folder, and a link planted in its place is removed, not followed.
TEST(FileLock, OneHolderAtATimeAndNeverThroughALink)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("python/sync-stock-status.lock"));
    FileLock first(path), second(path);
    QString problem;
    ASSERT_TRUE(first.lock(0, &problem)) << problem.toStdString();
    EXPECT_FALSE(second.lock(0, &problem));
    EXPECT_EQ(problem, QStringLiteral("Die Datei wird gerade von einem anderen Vorgang geschrieben (Sperrdatei „%1“).")
                           .arg(QDir::toNativeSeparators(path)));
    first.unlock();
    EXPECT_TRUE(second.lock(0));
    EXPECT_FALSE(first.lock(0));
    second.unlock();
#ifndef _WIN32
    const QString elsewhere = dir.filePath(QStringLiteral("fremd.txt"));
    QFile other(elsewhere);
    ASSERT_TRUE(other.open(QIODevice::WriteOnly));
    other.write("bleibt");
    other.close();
    ASSERT_TRUE(QFile::remove(path));
    ASSERT_TRUE(QFile::link(elsewhere, path));
    FileLock third(path);
    EXPECT_TRUE(third.lock(0));
    EXPECT_FALSE(QFileInfo(path).isSymLink());
    QFile kept(elsewhere);
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), QByteArray("bleibt"));
#endif
}

// A wait with a pause: the pause runs between the tries (at least once in a
// wait of some time, however short), the lock is taken once it is free, and
// a pause that says stop ends the wait at once, the problem left as it was.
TEST(FileLock, AWaitWithAPauseCallsItBetweenTheTries)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("python/sync-stock-status.lock"));
    FileLock first(path), second(path);
    ASSERT_TRUE(first.lock(0));
    int pauses = 0;
    QString problem;
    EXPECT_FALSE(second.lock(1, &problem, [&] { return ++pauses > 0; }));
    EXPECT_GE(pauses, 1);
    EXPECT_TRUE(problem.startsWith(QStringLiteral("Die Datei wird gerade von einem anderen Vorgang geschrieben")));

    pauses = 0;
    problem = QStringLiteral("vorher");
    bool pausedAfterStop = false;
    EXPECT_FALSE(second.lock(60 * 60 * 1000, &problem, [&] {
        if (pauses == 3) {
            // A wait that went on after the stop: the lock comes free, and the wait ends at once, taking it.
            pausedAfterStop = true;
            first.unlock();
            return false;
        }
        return ++pauses < 3;
    }));
    EXPECT_FALSE(pausedAfterStop);
    EXPECT_EQ(pauses, 3);
    EXPECT_EQ(problem, QStringLiteral("vorher"));
    EXPECT_FALSE(second.held());

    pauses = 0;
    EXPECT_TRUE(second.lock(60 * 60 * 1000, &problem, [&] {
        if (++pauses == 2) first.unlock();
        return true;
    }));
    EXPECT_EQ(pauses, 2);
    EXPECT_TRUE(second.held());
}

// A drive that refuses the lock call (a network drive without lock support:
// no process holds the lock, none ever will) is no holder to wait for: the
// lock goes on at once without it and says why; a lock another one holds is
// waited for as before.
TEST(FileLock, ALockTheDriveRefusesIsNoHolderToWaitFor)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("python/sync-stock-status.lock"));
    FileLock first(path), second(path);
    ASSERT_TRUE(first.lock(0));
    EXPECT_TRUE(first.refused().isEmpty());
    {
        FileLock::refuseLockCalls(true);
        const auto callsBack = qScopeGuard([] { FileLock::refuseLockCalls(false); });
        int pauses = 0;
        QString problem = QStringLiteral("vorher");
        EXPECT_TRUE(second.lock(60 * 60 * 1000, &problem, [&] { return ++pauses > 0; }));
        EXPECT_EQ(pauses, 0);
        EXPECT_FALSE(second.held());
        EXPECT_FALSE(second.refused().isEmpty());
        EXPECT_EQ(problem, QStringLiteral("vorher"));
        second.unlock();
    }
    QString problem;
    EXPECT_FALSE(second.lock(0, &problem));
    EXPECT_TRUE(second.refused().isEmpty());
    EXPECT_TRUE(problem.startsWith(QStringLiteral("Die Datei wird gerade von einem anderen Vorgang geschrieben")));
}

TEST(Process, KillRefusesBadIdsAndEndsAChild)
{
    for (qint64 bad : {qint64(0), qint64(-1), qint64(-12345), Platform::currentProcessId()})
        EXPECT_FALSE(Platform::killProcess(bad)) << bad;

    QProcess child;
    child.start(QStringLiteral(MUTEX_HOLDER), {"QuorixTest-kill"});
    ASSERT_TRUE(child.waitForStarted(testsupport::kBoundMs));
    const qint64 pid = child.processId();
    EXPECT_TRUE(Platform::processExists(pid));
    EXPECT_TRUE(Platform::killProcess(pid));
    ASSERT_TRUE(child.waitForFinished(testsupport::kBoundMs));
    EXPECT_EQ(child.exitStatus(), QProcess::CrashExit);
}

// The engine's settings as the engine reads them: the environment first,
// then python/engine.json (a text that is not empty, or a number), else
// nothing for the caller's default.
TEST(EngineSettings, EnvironmentThenEngineJsonThenNothing)
{
    QTemporaryDir folder;
    ASSERT_TRUE(QDir(folder.path()).mkdir(QStringLiteral("python")));
    const QString file = folder.filePath(QStringLiteral("python/engine.json"));
    struct Case { const char* env; QByteArray json; const char* value; } cases[] = {
        {nullptr, QByteArray(), ""},                                  // no file
        {nullptr, R"({"opener": "/usr/bin/xdg-open"})", "/usr/bin/xdg-open"},
        {nullptr, "\xEF\xBB\xBF{\"opener\": \"mit BOM\"}", "mit BOM"},   // as the engine reads it
        {nullptr, R"({"opener": 12})", "12"},
        {nullptr, R"({"opener": 2.5})", "2.5"},
        {nullptr, R"({"opener": ""})", ""},
        {nullptr, R"({"opener": true})", ""},
        {nullptr, R"({"opener": {"a": 1}})", ""},
        {nullptr, R"(["opener"])", ""},
        {nullptr, "{kaputt", ""},
        {"aus der Umgebung", R"({"opener": "aus der Datei"})", "aus der Umgebung"},
        {"", R"({"opener": "aus der Datei"})", "aus der Datei"},  // empty counts as unset
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json.toStdString());
        if (c.env) qputenv("QUORIX_TEST_SETTING", c.env);
        else qunsetenv("QUORIX_TEST_SETTING");
        QFile::remove(file);
        if (!c.json.isEmpty()) {
            QFile f(file);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(c.json);
        }
        EXPECT_EQ(EngineSettings::value(folder.path(), "QUORIX_TEST_SETTING", QStringLiteral("opener")),
                  QString::fromUtf8(c.value));
        if (!c.env || !*c.env)
            EXPECT_EQ(EngineSettings::fileValue(folder.path(), QStringLiteral("opener")), QString::fromUtf8(c.value));
    }
    qunsetenv("QUORIX_TEST_SETTING");
}

// What makes python/engine.json damaged, for the program as for the engine:
// no JSON (NaN included, which the engine's reader refuses too), or no object.
TEST(EngineSettings, DamageNamesTheFileAndTheCause)
{
    QTemporaryDir folder;
    ASSERT_TRUE(QDir(folder.path()).mkdir(QStringLiteral("python")));
    const QString file = folder.filePath(QStringLiteral("python/engine.json"));
    EXPECT_EQ(EngineSettings::filePath(folder.path()), QDir::toNativeSeparators(file));
    struct Case { QByteArray json; const char* cause; } cases[] = {
        {"{\"shopTimeout\": 5", "enthält kein gültiges JSON (Fehler bei Zeichen "},
        {"{\"shopTimeout\": NaN}", "enthält kein gültiges JSON (Fehler bei Zeichen "},
        {"", "enthält kein gültiges JSON (Fehler bei Zeichen 1)."},
        {"[1, 2]", "enthält kein JSON-Objekt."},
        {"{}", nullptr},
        {"\xEF\xBB\xBF{\"opener\": \"mit BOM\"}", nullptr},
    };
    EXPECT_EQ(EngineSettings::damage(folder.path()), QString());  // no file
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json.toStdString());
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(c.json);
        f.close();
        const QString damage = EngineSettings::damage(folder.path());
        if (!c.cause) {
            EXPECT_EQ(damage, QString());
            continue;
        }
        EXPECT_TRUE(damage.startsWith(QString::fromUtf8("Die Datei „") + QDir::toNativeSeparators(file) +
                                      QString::fromUtf8("“ ")))
            << damage.toStdString();
        EXPECT_TRUE(damage.contains(QString::fromUtf8(c.cause))) << damage.toStdString();
    }
}

// python/engine.json is read only from a regular file of bounded size, without
// waiting: anything else in its place (a named pipe that would hold every
// reader, a link to a device that never ends, a folder, a file too large) is
// damaged, and the start sets it aside unchanged and says so.
TEST(EngineSettings, AnythingButABoundedRegularFileIsSetAsideAndTold)
{
    QTemporaryDir folder;
    ASSERT_TRUE(QDir(folder.path()).mkdir(QStringLiteral("python")));
    const QString file = folder.filePath(QStringLiteral("python/engine.json"));
    const QByteArray within = "{\"opener\": \"x\", \"pad\": \"" +
                              QByteArray(EngineSettings::MaxFileBytes - 30, 'a') + "\"}";
    const QByteArray beyond = "{\"opener\": \"x\", \"pad\": \"" +
                              QByteArray(EngineSettings::MaxFileBytes, 'a') + "\"}";
    const auto writeFile = [&](const QByteArray& bytes) {
        QFile f(file);
        return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
    };
    struct Case { const char* name; std::function<bool()> plant; const char* cause; };
    const Case cases[] = {
        {"a file within the bound", [&] { return writeFile(within); }, nullptr},
        {"a file past the bound", [&] { return writeFile(beyond); }, "ist größer als 1 MB."},
        {"a folder", [&] { return QDir().mkdir(file); }, "ist keine gewöhnliche Datei"},
#ifndef _WIN32
        {"a named pipe", [&] { return ::mkfifo(QFile::encodeName(file).constData(), 0600) == 0; },
         "ist keine gewöhnliche Datei"},
        {"a link to /dev/zero", [&] { return QFile::link(QStringLiteral("/dev/zero"), file); },
         "ist ein Link; ihm wird nicht gefolgt."},
        {"a link to a settings file", [&] { return writeFile(within) && QFile::rename(file, file + ".echt") &&
                                                   QFile::link(file + ".echt", file); },
         "ist ein Link; ihm wird nicht gefolgt."},
#endif
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const QString& name : QDir(folder.filePath(QStringLiteral("python"))).entryList(QDir::NoDotAndDotDot |
                                                                                             QDir::AllEntries | QDir::System)) {
            const QString path = folder.filePath(QStringLiteral("python/") + name);
            if (!QFile::remove(path)) QDir().rmdir(path);
        }
        ASSERT_TRUE(c.plant());
        const QFileInfo planted(file);
        const bool plantedLink = planted.isSymLink(), plantedDir = planted.isDir();
        const QString plantedTarget = planted.symLinkTarget();
        const qint64 plantedSize = planted.size();
        // read at once, and taken as a setting only from the file within the bound
        EXPECT_EQ(EngineSettings::fileValue(folder.path(), QStringLiteral("opener")),
                  QString::fromLatin1(c.cause ? "" : "x"));
        const QString damage = EngineSettings::damage(folder.path());
        if (!c.cause) {
            EXPECT_EQ(damage, QString());
            continue;
        }
        EXPECT_TRUE(damage.startsWith(QString::fromUtf8("Die Datei „") + QDir::toNativeSeparators(file) +
                                      QString::fromUtf8("“ ") + QString::fromUtf8(c.cause)))
            << damage.toStdString();
        const QString told = ConfigSettings::setAsideDamagedEngineSettings(folder.path());
        EXPECT_TRUE(told.startsWith(damage)) << told.toStdString();
        EXPECT_TRUE(told.contains(QString::fromUtf8("beiseitegelegt"))) << told.toStdString();
        EXPECT_FALSE(QFileInfo(file).exists() || QFileInfo(file).isSymLink());
        // what stood there is kept as it was, under its new name
        const QStringList aside =
            QDir(folder.filePath(QStringLiteral("python")))
                .entryList({QStringLiteral("engine.json.*.defekt")}, QDir::AllEntries | QDir::System);
        ASSERT_EQ(aside.size(), 1);
        const QFileInfo kept(folder.filePath(QStringLiteral("python/") + aside.first()));
        EXPECT_EQ(kept.isSymLink(), plantedLink);
        EXPECT_EQ(kept.symLinkTarget(), plantedTarget);
        EXPECT_EQ(kept.isDir(), plantedDir);
        EXPECT_EQ(kept.size(), plantedSize);
        EXPECT_EQ(ConfigSettings::setAsideDamagedEngineSettings(folder.path()), QString());
    }
}

// What someone who may write into the program folder can put in place of a
// file the program reads: only a regular file within the bound is read, at
// once, and nothing a link points to.
TEST(PlainFile, ReadsARegularFileWithinItsBoundAndNothingElse)
{
#ifndef _WIN32
    QTemporaryDir folder;
    const QString file = folder.filePath(QStringLiteral("config.json"));
    const QString elsewhere = folder.filePath(QStringLiteral("anderswo.json"));
    const QByteArray content = "{\"woo.api.url\": \"https://shop.example\"}";
    const auto writeTo = [](const QString& path, const QByteArray& bytes) {
        QFile f(path);
        return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
    };
    ASSERT_TRUE(writeTo(elsewhere, content));
    using State = PlainFile::State;
    struct Case { const char* name; std::function<bool()> plant; State state; };
    const Case cases[] = {
        {"nothing", [] { return true; }, State::Missing},
        {"a file within the bound", [&] { return writeTo(file, content); }, State::Read},
        {"a file past the bound", [&] { return writeTo(file, content + QByteArray(64, ' ')); }, State::TooLarge},
        {"a folder", [&] { return QDir().mkdir(file); }, State::NotRegular},
        {"a named pipe", [&] { return ::mkfifo(QFile::encodeName(file).constData(), 0600) == 0; }, State::NotRegular},
        {"a link to /dev/zero", [&] { return QFile::link(QStringLiteral("/dev/zero"), file); }, State::Link},
        {"a link to a file", [&] { return QFile::link(elsewhere, file); }, State::Link},
        {"a link to nothing", [&] { return QFile::link(folder.filePath(QStringLiteral("weg")), file); }, State::Link},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (!QFile::remove(file)) QDir().rmdir(file);
        ASSERT_TRUE(c.plant());
        QByteArray bytes = "vorher";
        // A read that waited for a pipe's writer would never end: it is given a bound here, and a
        // writer that comes and goes lets it end for the test to say so.
        auto reading = std::async(std::launch::async, [&] {
            return PlainFile::read(file, content.size() + 32, &bytes);
        });
        if (reading.wait_for(std::chrono::milliseconds(testsupport::kBoundMs)) != std::future_status::ready) {
            ADD_FAILURE() << "the read waits";
            const int writer = ::open(QFile::encodeName(file).constData(), O_WRONLY | O_NONBLOCK);
            if (writer >= 0) ::close(writer);
        }
        EXPECT_EQ(reading.get(), c.state);
        EXPECT_EQ(bytes, c.state == State::Read ? content : QByteArray("vorher"));
        EXPECT_EQ(PlainFile::cause(c.state, 1024 * 1024).isEmpty(), c.state == State::Read || c.state == State::Missing);
    }
    EXPECT_EQ(PlainFile::cause(State::TooLarge, 4 * 1024 * 1024), QString::fromUtf8("Sie ist größer als 4 MB."));
#else
    GTEST_SKIP() << "named pipes and links need no rights on Unix only";
#endif
}
