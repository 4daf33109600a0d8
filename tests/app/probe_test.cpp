#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "app/ProbeInstallation.h"
#include "common/QtPrinters.h"
#include "common/RecordingDialogs.h"

namespace {
const QString kMissing = QString::fromUtf8(
    "Der folgende Ordner existiert nicht. \rBitte pr\xC3\xBC""fe die Zugriffsrechte des Programmorders und dessen Unterordner:\r");
const QString kNotWritable = QString::fromUtf8(
    "Der folgende Ordner hat keine Schreibrechte.\rBitte pr\xC3\xBC""fen Sie die Installation:\r");
}

TEST(ProbeInstallation, PermissionTable)
{
    QTemporaryDir root;
    const QString a = root.filePath("a"), b = root.filePath("b"), missing = root.filePath("c"),
                  d = root.filePath("d"), blocked = root.filePath("blocked");
    for (const QString& f : {a, b, d, blocked}) ASSERT_TRUE(QDir().mkpath(f));
    // A leftover probe file is replaced and then removed.
    {
        QFile leftover(QDir(b).filePath(".probe.txt"));
        ASSERT_TRUE(leftover.open(QIODevice::WriteOnly));
        leftover.write("old");
    }
    // A probe file that cannot be created (its name is taken by a folder).
    ASSERT_TRUE(QDir(blocked).mkpath(".probe.txt"));

    struct Case { QStringList folders; bool result; QString message; bool withCause; } cases[] = {
        {{a, b}, true, "", false},
        {{}, true, "", false},
        {{a, b, missing, d}, false, kMissing + missing, false},
        {{a, blocked, d}, false, kNotWritable + blocked, true},
    };
    for (const auto& c : cases) {
        RecordingDialogs dialogs;
        ProbeInstallation probe;
        EXPECT_EQ(probe.testPermission(c.folders), c.result) << c.folders.join(",").toStdString();
        if (c.message.isEmpty()) {
            EXPECT_TRUE(dialogs.messages().isEmpty());
        } else {
            ASSERT_EQ(dialogs.messages().size(), 1);
            // The message, and below a failed write its cause (here the system's own words).
            if (c.withCause)
                EXPECT_TRUE(dialogs.messages().first().startsWith(c.message + QStringLiteral("\rGrund: ")))
                    << dialogs.messages().first().toStdString();
            else
                EXPECT_EQ(dialogs.messages().first(), c.message);
        }
        for (const QString& f : {a, b, d})
            EXPECT_FALSE(QFile::exists(QDir(f).filePath(".probe.txt"))) << f.toStdString();
    }
}

// A full disk is not blamed on write permissions alone: the cause follows.
TEST(ProbeInstallation, AFullDiskIsNamedAsTheCause)
{
#ifdef Q_OS_LINUX
    QTemporaryDir root;
    const QString full = root.filePath("full");
    ASSERT_TRUE(QDir().mkpath(full));
    if (QProcess::execute("mount", {"-t", "tmpfs", "-o", "size=64k", "tmpfs", full}) != 0)
        GTEST_SKIP() << "no file system can be mounted here";
    {
        QFile filler(full + "/filler");
        ASSERT_TRUE(filler.open(QIODevice::WriteOnly));
        const QByteArray block(4096, 'f');
        while (filler.write(block) == block.size() && filler.flush()) {
        }
    }
    RecordingDialogs dialogs;
    const bool ok = ProbeInstallation().testPermission({full});
    QProcess::execute("umount", {full});
    EXPECT_FALSE(ok);
    ASSERT_EQ(dialogs.messages().size(), 1);
    EXPECT_TRUE(dialogs.messages().first().startsWith(kNotWritable + full + QStringLiteral("\rGrund: Auf dem "
                                                                                           "Datenträger ist nicht "
                                                                                           "genug freier Speicherplatz")))
        << dialogs.messages().first().toStdString();
#else
    GTEST_SKIP();
#endif
}

// A busy port must not make the ports whose digits it starts with, or that
// start with its digits, look busy ("8080 in use does not make 808 busy").
TEST(ProbeInstallation, PortProbeMatchesTheExactPort)
{
    const auto isFree = [](quint16 port) {
        QTcpServer s;
        return s.listen(QHostAddress::AnyIPv4, port);
    };
    // A busy port P whose leading digits are a free port Q: P = Q * 10 + d.
    QTcpServer busy;
    quint16 port = 0, prefix = 0;
    for (int attempt = 0; attempt < 50 && !prefix; ++attempt) {
        busy.close();
        ASSERT_TRUE(busy.listen(QHostAddress::AnyIPv4, 0));
        port = busy.serverPort();
        if (port / 10 >= 1024 && isFree(quint16(port / 10))) prefix = quint16(port / 10);
    }
    ASSERT_NE(prefix, 0) << "no busy port with a free prefix found";
    ASSERT_TRUE(QString::number(port).startsWith(QString::number(prefix)));

    RecordingDialogs dialogs;
    ProbeInstallation probe;
    EXPECT_TRUE(probe.testPort({}));
    EXPECT_TRUE(probe.testPort({QString::number(prefix)}));
    EXPECT_TRUE(dialogs.messages().isEmpty());
    EXPECT_FALSE(probe.testPort({QString::number(prefix), QString::number(port)}));
    ASSERT_EQ(dialogs.messages().size(), 1);
    EXPECT_EQ(dialogs.messages().first(),
              QString::fromUtf8("Der folgende Port ist nicht frei. \rBitte pr\xC3\xBC""fen Sie, ob dort bereits ein anderer Dienst l\xC3\xA4uft:\r") +
                  QString::number(port));

    // The other way round: the short port busy, the longer one free.
    busy.close();
    QTcpServer shortBusy;
    if (shortBusy.listen(QHostAddress::AnyIPv4, prefix) && isFree(port)) {
        EXPECT_TRUE(probe.testPort({QString::number(port)}));
        EXPECT_FALSE(probe.testPort({QString::number(prefix)}));
    }
}

// A link planted as the probe file: the probe neither truncates nor writes
// the file it points to; the folder counts as writable and the link is gone.
TEST(ProbeInstallation, APlantedProbeLinkLeavesItsTargetAlone)
{
#ifdef Q_OS_UNIX
    QTemporaryDir root, elsewhere;
    const QString target = elsewhere.filePath("precious");
    {
        QFile f(target);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("bleibt so");
    }
    ASSERT_TRUE(QFile::link(target, root.filePath(".probe.txt")));
    RecordingDialogs dialogs;
    ProbeInstallation probe;
    EXPECT_TRUE(probe.testPermission({root.path()}));
    EXPECT_TRUE(dialogs.messages().isEmpty());
    QFile f(target);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), QByteArray("bleibt so"));
    EXPECT_FALSE(QFileInfo(root.filePath(".probe.txt")).isSymLink());
#else
    GTEST_SKIP() << "planting links needs no rights on Unix only";
#endif
}
