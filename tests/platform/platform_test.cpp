#include <QProcess>
#include <QUuid>
#include <gtest/gtest.h>

#include "platform/NamedMutex.h"
#include "platform/Process.h"

namespace {
QString startHolder(QProcess& p, const QString& name)
{
    p.start(QStringLiteral(MUTEX_HOLDER), {name});
    if (!p.waitForStarted(10000)) return "not started";
    if (!p.waitForReadyRead(10000)) return "no answer";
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
        ASSERT_TRUE(first.waitForFinished(10000));
        EXPECT_TRUE(mine.tryEnter());

        QProcess second;
        EXPECT_EQ(startHolder(second, name), "busy");
        second.closeWriteChannel();
        ASSERT_TRUE(second.waitForFinished(10000));

        mine.leave();
        QProcess third;
        EXPECT_EQ(startHolder(third, name), "held");
        third.closeWriteChannel();  // ends normally and releases
        ASSERT_TRUE(third.waitForFinished(10000));
        EXPECT_TRUE(mine.tryEnter());
    }
}

TEST(Process, KillRefusesBadIdsAndEndsAChild)
{
    for (qint64 bad : {qint64(0), qint64(-1), qint64(-12345), Platform::currentProcessId()})
        EXPECT_FALSE(Platform::killProcess(bad)) << bad;

    QProcess child;
    child.start(QStringLiteral(MUTEX_HOLDER), {"QuorixTest-kill"});
    ASSERT_TRUE(child.waitForStarted(10000));
    const qint64 pid = child.processId();
    EXPECT_TRUE(Platform::processExists(pid));
    EXPECT_TRUE(Platform::killProcess(pid));
    ASSERT_TRUE(child.waitForFinished(10000));
    EXPECT_EQ(child.exitStatus(), QProcess::CrashExit);
}
