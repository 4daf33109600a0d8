// The configuration archive through the window and the real engine, and the
// shop chooser over the window.
#include <QStandardPaths>

#include "common/Bound.h"
#include "WindowFixture.h"
#include "engine/PythonEngineV2Info.h"
#include "mainwindow/settingspages/winSelectShop.h"

using namespace settingstest;

namespace {
Json parsed(const QString& path) { return Json::parse(readFile(path).toStdString(), nullptr, false); }

QString desktop()
{
    return QDir::toNativeSeparators(QStandardPaths::writableLocation(QStandardPaths::DesktopLocation));
}
} // namespace

TEST_F(ConfigWindow, ArchiveMovesConfigurationProfilesAndStatusToAFreshProgramFolder)
{
    // Folder A: two shop profiles, shop A active, the three status files.
    writeConfig(Json{{"woo.api.url", "https://shop-b.example.com"}});
    w->loadConfig();
    writeConfig(Json{{"woo.api.url", "https://shop-a.example.com"}, {"woo.api.key", encrypted("ck_a").toStdString()}});
    w->loadConfig();
    ASSERT_EQ(profileFiles(), (QStringList{"config-shop-a_example_com.json", "config-shop-b_example_com.json"}));
    const char* statusFiles[] = {"sync-orders-status.json", "sync-stock-status.json", "sync-articles-status.json"};
    for (const char* name : statusFiles)
        ASSERT_TRUE(writeFile(folder.file(name), QByteArray(R"({"lastSync": "2026-03-0)") + name[5] + R"( 10:00"})"));

    QTemporaryDir target;
    dialogs.answers = {QDir::toNativeSeparators(target.path())};
    w->exportConfig();
    ASSERT_EQ(dialogs.shown.size(), 2u);
    EXPECT_EQ(dialogs.shown[0].kind, "folder");
    EXPECT_EQ(dialogs.shown[0].text, "Export Konfiguration");
    EXPECT_EQ(dialogs.shown[0].captions, (QStringList{desktop(), "OK", "Abbrechen"}));
    EXPECT_EQ(dialogs.messages(), QStringList{"Die Daten wurden in Quorix-Konfiguration.zip gespeichert."});
    const QString archive = target.filePath("Quorix-Konfiguration.zip");
    ASSERT_TRUE(QFile::exists(archive));

    // Folder B: a fresh program folder with its own engine.
    ProgramFolder fresh;
    ASSERT_TRUE(fresh.ok);
    w->PythonEngineV21()->stop();
    OS::setAppResourcesPathForTesting(fresh.path());
    w->PythonEngineV21()->start(QStringLiteral("embedded://python3-32bit"), QStringLiteral("python/main.py"),
                                QStringLiteral("127.0.0.1"), 0, 0, false);
    ASSERT_FALSE(w->PythonEngineV21()->error);
    dialogs.shown.clear();
    dialogs.answers = {QDir::toNativeSeparators(archive)};
    w->importConfig();
    ASSERT_EQ(dialogs.shown.size(), 2u);
    EXPECT_EQ(dialogs.shown[0].kind, "file");
    EXPECT_EQ(dialogs.shown[0].text, "Import Konfiguration");
    EXPECT_EQ(dialogs.shown[0].captions, (QStringList{desktop(), "", "OK", "Abbrechen"}));
    EXPECT_EQ(dialogs.messages(), QStringList{"Import abgeschlossen."});

    EXPECT_EQ(parsed(fresh.file("config.json")), parsed(configFile()));
    EXPECT_EQ(QDir(fresh.path()).entryList({"config-*.json"}, QDir::Files, QDir::Name), profileFiles());
    for (const QString& p : profileFiles()) EXPECT_EQ(parsed(fresh.file(p)), parsed(folder.file(p))) << p.toStdString();
    for (const char* name : statusFiles) EXPECT_EQ(parsed(fresh.file(name)), parsed(folder.file(name))) << name;
    // The window shows what was imported.
    EXPECT_EQ(w->currentShop, "shop-a.example.com");
    EXPECT_EQ(w->txtAPIURL()->text(), "https://shop-a.example.com");
    EXPECT_EQ(w->txtAPIKey()->text(), "ck_a");
    w->PythonEngineV21()->stop();
    OS::setAppResourcesPathForTesting(folder.path());
}

TEST_F(ConfigWindow, ImportTellsWhatItKeptInsteadOfTheArchivesValuesAndWhatItSetAside)
{
    writeConfig(Json{{"woo.api.url", "https://shop-a.example.com"}});
    w->loadConfig();
    ASSERT_TRUE(
        writeFile(folder.file("sync-orders-status.json"), R"({"woo.api.lastSyncOrders": "2026-01-01T08:00:00"})"));
    ASSERT_TRUE(writeFile(folder.file("sync-stock-status.json"), R"({"lastSync": "2026-01-02T08:00:00"})"));
    QTemporaryDir target;
    dialogs.answers = {QDir::toNativeSeparators(target.path())};
    w->exportConfig();
    ASSERT_EQ(dialogs.messages(), QStringList{"Die Daten wurden in Quorix-Konfiguration.zip gespeichert."});

    // Orders fetched since the backup, and the stock job's status file damaged.
    ASSERT_TRUE(
        writeFile(folder.file("sync-orders-status.json"), R"({"woo.api.lastSyncOrders": "2026-03-05T10:15:00"})"));
    ASSERT_TRUE(writeFile(folder.file("sync-stock-status.json"), R"({"lastSync": "2026-03-0)"));
    dialogs.shown.clear();
    dialogs.answers = {QDir::toNativeSeparators(target.filePath("Quorix-Konfiguration.zip"))};
    w->importConfig();

    ASSERT_EQ(dialogs.messages().size(), 1);
    const QString shown = dialogs.messages()[0];
    EXPECT_TRUE(shown.startsWith("Import abgeschlossen.\r\n\r\n")) << shown.toStdString();
    const QStringList aside = QDir(folder.path()).entryList({"sync-stock-status.json.*.defekt"}, QDir::Files);
    ASSERT_EQ(aside.size(), 1);
    for (const QString& words :
         {QStringLiteral("Die Datei sync-stock-status.json war beschädigt und wurde unverändert als %1 beiseitegelegt.")
              .arg(aside[0]),
          QStringLiteral("Das Abrufdatum der Bestellungen bleibt beim 05.03.2026 10:15:00 und wurde nicht auf das "
                         "ältere Datum der Sicherung (01.01.2026 08:00:00) zurückgesetzt"),
          QStringLiteral("im Feld „Letzter Abruf“")})
        EXPECT_TRUE(shown.contains(words)) << shown.toStdString();
    EXPECT_EQ(parsed(folder.file("sync-orders-status.json"))["woo.api.lastSyncOrders"], "2026-03-05T10:15:00");
    EXPECT_EQ(parsed(folder.file("sync-stock-status.json"))["lastSync"], "2026-01-02T08:00:00");
    EXPECT_EQ(w->currentShop, "shop-a.example.com");
}

TEST_F(ConfigWindow, ArchiveReportsSuccessOnlyWhenTheEngineSaysOK)
{
    w->loadConfig();
    // Cancelled: nothing sent, nothing said.
    w->exportConfig();
    w->importConfig();
    EXPECT_TRUE(dialogs.messages().isEmpty());

    // A folder that does not exist: the engine's explanation instead of success.
    dialogs.answers = {folder.file("gone/away")};
    w->exportConfig();
    ASSERT_EQ(dialogs.messages().size(), 1);
    EXPECT_TRUE(dialogs.messages()[0].startsWith("Die Konfiguration konnte nicht exportiert werden:\r\n"));
    EXPECT_GT(dialogs.messages()[0].size(), 60);

    // Any file can be chosen; one that is no archive is refused by the engine.
    ASSERT_TRUE(writeFile(folder.file("notes.txt"), "no archive"));
    writeConfig(Json{{"woo.api.url", "https://kept.example.com"}});
    dialogs.shown.clear();
    dialogs.answers = {folder.file("notes.txt")};
    w->importConfig();
    ASSERT_EQ(dialogs.messages().size(), 1);
    EXPECT_TRUE(dialogs.messages()[0].startsWith("Die Konfiguration konnte nicht importiert werden:\r\n"));
    EXPECT_TRUE(dialogs.messages()[0].contains("ZIP"));
    EXPECT_EQ(w->currentShop, "kept.example.com"); // reloaded what config.json holds
}

TEST_F(ConfigWindow, ChooserSwitchReloadsTheConfigurationAndDropsTheOrders)
{
    writeConfig(Json{{"woo.api.url", "https://second.example.com"}, {"lexware.api.taxZone", "AT"}});
    w->loadConfig();
    writeConfig(Json{{"woo.api.url", "https://first.example.com"}, {"lexware.api.taxZone", "DE"}});
    w->loadConfig();
    writeConfig(Json{{"woo.api.url", "https://third.example.com/shop"}});
    w->loadConfig();
    writeConfig(Json{{"woo.api.url", "https://first.example.com"}, {"lexware.api.taxZone", "DE"}});
    w->loadConfig();
    ASSERT_EQ(w->currentShop, "first.example.com");
    w->lstOrders()->setColumns({"ID"});
    w->lstOrders()->AddRow(QStringLiteral("101"));
    w->lstOrdersData = Json{{"rows", Json::array({{{"id", "101"}}})}};

    // The settings pages with a loaded configuration, for people to look at.
    if (const QByteArray dir = qgetenv("QUORIX_SCREENSHOT_DIR"); !dir.isEmpty()) {
        w->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(w.get(), testsupport::kBoundMs));
        w->txtAPIKey()->setText("ck_0123456789abcdef");
        w->txtAPISecret()->setText("cs_0123456789abcdef");
        w->txtPathExport()->setText("/home/shop/Lexware-Import");
        for (int page : {3, 4}) {
            w->containerMain()->setSelectedPanelIndex(page);
            QTest::qWait(50);
            w->centralWidget()->grab().save(QString::fromLocal8Bit(dir) + QStringLiteral("/settings-page-%1.png").arg(page));
        }
    }

    const auto host = shopChooserHost(*w);
    winSelectShop chooser(host.get());
    chooser.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&chooser, testsupport::kBoundMs));
    ASSERT_EQ(chooser.lstShops()->RowCount(), 3);
    EXPECT_EQ(chooser.lstShops()->CellTextAt(chooser.lstShops()->SelectedRowIndex(), 0), "first.example.com");
    // The active shop cannot be deleted.
    chooser.btnDelete()->click();
    EXPECT_EQ(dialogs.messages().size(), 1);
    EXPECT_EQ(chooser.lstShops()->RowCount(), 3);

    chooser.lstShops()->setSelectedRowIndex(1);
    ASSERT_EQ(chooser.lstShops()->CellTextAt(1, 0), "second.example.com");
    chooser.btnSelect()->click();
    EXPECT_FALSE(chooser.isVisible());
    EXPECT_EQ(w->currentShop, "second.example.com");
    EXPECT_EQ(w->lblCurrentShop()->text(), "second.example.com");
    EXPECT_EQ(w->txtAPIURL()->text(), "https://second.example.com");
    EXPECT_EQ(w->txtLexSteuerzone()->text(), "AT");
    EXPECT_EQ(w->lstOrders()->RowCount(), 0);
    EXPECT_TRUE(w->lstOrdersData.value("rows", Json::array()).empty());
    EXPECT_FALSE(w->FrmCtrlCfg()->isDirty);
}
