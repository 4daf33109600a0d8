#include <QDir>
#include <QFile>
#include <QTcpServer>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "app/ProbeInstallation.h"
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

    struct Case { QStringList folders; bool result; QString message; } cases[] = {
        {{a, b}, true, ""},
        {{}, true, ""},
        {{a, b, missing, d}, false, kMissing + missing},
        {{a, blocked, d}, false, kNotWritable + blocked},
    };
    for (const auto& c : cases) {
        RecordingDialogs dialogs;
        ProbeInstallation probe;
        EXPECT_EQ(probe.testPermission(c.folders), c.result) << c.folders.join(",").toStdString();
        if (c.message.isEmpty()) {
            EXPECT_TRUE(dialogs.messages().isEmpty());
        } else {
            ASSERT_EQ(dialogs.messages().size(), 1);
            EXPECT_EQ(dialogs.messages().first(), c.message);
        }
        for (const QString& f : {a, b, d})
            EXPECT_FALSE(QFile::exists(QDir(f).filePath(".probe.txt"))) << f.toStdString();
    }
}

TEST(ProbeInstallation, PortProbeMatchesTheExactPort)
{
    QTcpServer busy;
    ASSERT_TRUE(busy.listen(QHostAddress::AnyIPv4, 0));
    const quint16 port = busy.serverPort();
    // A free port whose digits are a prefix of the busy one must stay free.
    QTcpServer probeFree;
    ASSERT_TRUE(probeFree.listen(QHostAddress::AnyIPv4, 0));
    const quint16 freePort = probeFree.serverPort();
    probeFree.close();

    RecordingDialogs dialogs;
    ProbeInstallation probe;
    EXPECT_TRUE(probe.testPort({}));
    EXPECT_TRUE(probe.testPort({QString::number(freePort)}));
    EXPECT_TRUE(dialogs.messages().isEmpty());
    EXPECT_FALSE(probe.testPort({QString::number(freePort), QString::number(port)}));
    ASSERT_EQ(dialogs.messages().size(), 1);
    EXPECT_EQ(dialogs.messages().first(),
              QString::fromUtf8("Der folgende Port ist nicht frei. \rBitte pr\xC3\xBC""fen Sie, ob dort bereits ein anderer Dienst l\xC3\xA4uft:\r") +
                  QString::number(port));
}
