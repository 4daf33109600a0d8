/*
 * Drives FileWatchdog by hand through onChangeHandler() and by its own timer, in a temporary
 * folder whose files get fixed modification times. The watchdog keeps a checksum built from the
 * modification times of the watched folder or file. The first poll only records that checksum.
 * Each later poll that finds a different checksum calls action() once and records the new value. A
 * missing folder leaves the recorded checksum in place. start() creates one 1000 ms timer child
 * that emits polled, and stop() ends it.
 */
#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>

#include "common/Bound.h"
#include "common/QtPrinters.h"
#include "webview/FileWatchdog.h"

namespace {

// Counts action() calls instead of acting, so tests can tell how often a change was acted on.
class CountingWatch : public FileWatchdog {
public:
    using FileWatchdog::FileWatchdog;
    int actions = 0;
    void action() override { ++actions; }
};

// Gives a file a modification time of its own, away from "now", so the test
// does not depend on the clock's resolution.
void touch(const QString& file, int secondsFromBase)
{
    QFile f(file);
    if (!f.exists()) {
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("x");
        f.close();
    }
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    // A fixed base plus an offset gives each step a distinct time stamp.
    const QDateTime t = QDateTime(QDate(2025, 3, 1), QTime(12, 0)).addSecs(secondsFromBase);
    ASSERT_TRUE(f.setFileTime(t, QFileDevice::FileModificationTime));
    f.close();
}

class FileWatchdogTest : public ::testing::Test {
protected:
    QTemporaryDir tmp;
    QString dir;
    void SetUp() override
    {
        ASSERT_TRUE(tmp.isValid());
        dir = tmp.path() + "/page";
        ASSERT_TRUE(QDir().mkpath(dir + "/css"));
        touch(dir + "/index.html", 1);
        touch(dir + "/css/site.css", 2);
    }
};

} // namespace

TEST_F(FileWatchdogTest, FirstPollRecordsThenEachChangeActsOnce)
{
    CountingWatch w(dir);
    EXPECT_TRUE(w.checksum().isEmpty());
    w.onChangeHandler();
    EXPECT_EQ(w.actions, 0);
    // The first poll stores a 32-character checksum without acting.
    EXPECT_EQ(w.checksum().size(), 32);
    w.onChangeHandler();
    EXPECT_EQ(w.actions, 0) << "an unchanged folder never acts";

    struct Step {
        const char* what;
        std::function<void()> change;
    };
    const Step steps[] = {
        {"file saved", [&] { touch(dir + "/index.html", 10); }},
        {"file deep in the tree saved", [&] { touch(dir + "/css/site.css", 11); }},
        {"two files saved between polls",
         [&] {
             touch(dir + "/index.html", 20);
             touch(dir + "/css/site.css", 21);
         }},
        {"empty subfolder added", [&] { ASSERT_TRUE(QDir(dir).mkdir("img")); }},
        {"file added", [&] { touch(dir + "/img/logo.png", 30); }},
        {"file deleted", [&] { ASSERT_TRUE(QFile::remove(dir + "/img/logo.png")); }},
    };
    int expected = 0;
    // Each change acts once on the next poll and not again on the poll after it; this includes an
    // empty new subfolder and a deletion.
    for (const Step& s : steps) {
        s.change();
        w.onChangeHandler();
        EXPECT_EQ(w.actions, ++expected) << s.what;
        w.onChangeHandler();
        EXPECT_EQ(w.actions, expected) << s.what << ": acted twice";
    }
}

TEST_F(FileWatchdogTest, ChecksumIsOverTimesOnly)
{
    QTemporaryDir empty;
    EXPECT_EQ(FileWatchdog::buildChecksum(empty.path()), "d41d8cd98f00b204e9800998ecf8427e");
    const QString before = FileWatchdog::buildChecksum(dir);
    QFile f(dir + "/index.html");
    ASSERT_TRUE(f.open(QIODevice::Append));
    f.write("more content");
    f.close();
    // Restoring the old time stamp after the write shows that only times enter the checksum.
    touch(dir + "/index.html", 1); // same time stamp as before
    EXPECT_EQ(FileWatchdog::buildChecksum(dir), before) << "size and content do not count";
    // A missing path gives an empty checksum, unlike an existing empty folder.
    EXPECT_TRUE(FileWatchdog::buildChecksum(dir + "/missing").isEmpty());
}

TEST_F(FileWatchdogTest, MissingFolderFailsQuietlyAndTheOldChecksumStays)
{
    CountingWatch w(dir);
    w.onChangeHandler();
    const QString recorded = w.checksum();
    ASSERT_TRUE(QDir(dir).removeRecursively());
    // Polls of a missing folder neither act nor overwrite the checksum, so the folder's return
    // with a new file counts as one change.
    w.onChangeHandler();
    w.onChangeHandler();
    EXPECT_EQ(w.actions, 0);
    EXPECT_EQ(w.checksum(), recorded);
    ASSERT_TRUE(QDir().mkpath(dir));
    touch(dir + "/index.html", 99);
    w.onChangeHandler();
    EXPECT_EQ(w.actions, 1);
}

TEST_F(FileWatchdogTest, WatchingOneFileIgnoresItsNeighbours)
{
    CountingWatch w(dir + "/index.html");
    w.onChangeHandler();
    touch(dir + "/css/site.css", 50);
    touch(dir + "/other.txt", 51);
    // Changes beside the watched file leave its checksum alone.
    w.onChangeHandler();
    EXPECT_EQ(w.actions, 0);
    touch(dir + "/index.html", 52);
    w.onChangeHandler();
    EXPECT_EQ(w.actions, 1);
}

TEST_F(FileWatchdogTest, StartStopAndTheTimer)
{
    CountingWatch w(dir);
    EXPECT_FALSE(w.stop()) << "stop before start does nothing";
    EXPECT_FALSE(w.isRunning());

    w.start();
    w.start();
    // A second start leaves one timer, not two.
    EXPECT_EQ(w.findChildren<QTimer*>().size(), 1) << "a second start replaces the timer";
    EXPECT_EQ(w.findChildren<QTimer*>().constFirst()->interval(), 1000);
    EXPECT_TRUE(w.isRunning());

    QSignalSpy polls(&w, &FileWatchdog::polled);
    ASSERT_TRUE(polls.wait(testsupport::kBoundMs)) << "the timer drives the polls";
    EXPECT_EQ(w.actions, 0) << "the first poll only records";

    EXPECT_TRUE(w.stop());
    EXPECT_FALSE(w.isRunning());
    touch(dir + "/index.html", 70);
    w.start();
    polls.clear();
    ASSERT_TRUE(polls.wait(testsupport::kBoundMs));
    // The recorded checksum survives stop, so a change made while stopped counts on the first poll
    // after restarting.
    EXPECT_EQ(w.actions, 1) << "a change made while stopped is acted on after the restart";
    w.stop();
}
