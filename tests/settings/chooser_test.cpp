// The shop chooser against the real engine's profile store.
#include <QTest>
#include <QTimer>
#include <functional>
#include <utility>
#include <gtest/gtest.h>

#include "SettingsFixture.h"
#include "common/RecordingDialogs.h"
#include "mainwindow/settingspages/winSelectShop.h"

using namespace settingstest;

namespace {

// Stands in for the main window: the engine, the current shop and the reload.
class Host : public ShopChooserHost {
public:
    PythonEngineV2* engine = nullptr;
    QString current;
    int reloads = 0;
    // Runs as the chooser turns to the engine.
    std::function<void()> onEngine;
    PythonEngineV2* profileEngine() override
    {
        if (onEngine) std::exchange(onEngine, nullptr)();
        return engine;
    }
    QString currentShopAddress() const override { return current; }
    void reloadConfig() override { ++reloads; }
};

class ShopChooser : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(folder.ok);
        engine = startEngine(folder.path());
        host.engine = engine.get();
        // Three shops, each stored as a profile from config.json.
        for (const char* url : {"https://shop-b.example.com/", "https://shop-a.example.com/de",
                                "https://shop-c.example.com"})
            storeProfile(url);
        writeConfig("https://shop-a.example.com/de");
        host.current = QStringLiteral("Shop-A.example.com/de"); // the host's letter case is ignored
    }
    void TearDown() override { stopEngine(engine); }

    void writeConfig(const char* url)
    {
        ASSERT_TRUE(writeFile(folder.file("config.json"),
                              QByteArray(R"({"woo.api.url": ")") + url + R"("})"));
    }
    void storeProfile(const char* url)
    {
        writeConfig(url);
        Json params = {{"path", (OS::app_resources_path() + "config.json").toStdString()}};
        engine->run(QStringLiteral("createProfile"), params);
    }
    QStringList rows(winSelectShop& w)
    {
        QStringList r;
        for (int i = 0; i < w.lstShops()->RowCount(); ++i) r << w.lstShops()->CellTextAt(i, 0);
        return r;
    }
    QString activeShop()
    {
        Json params = {{"path", (OS::app_resources_path() + "config.json").toStdString()}};
        return text(engine->run(QStringLiteral("activeProfileUrl"), params));
    }

    ProgramFolder folder;
    std::unique_ptr<PythonEngineV2> engine;
    Host host;
    RecordingDialogs dialogs;
};

} // namespace

TEST_F(ShopChooser, WindowListsProfilesAndPreselectsTheCurrentShop)
{
    winSelectShop w(&host);
    EXPECT_EQ(w.windowTitle(), "Shop-Profile");
    EXPECT_EQ(w.size(), QSize(472, 405));
    EXPECT_FALSE(w.windowFlags() & Qt::WindowCloseButtonHint);
    EXPECT_FALSE(w.windowFlags() & Qt::WindowMinMaxButtonsHint);
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w, testsupport::kBoundMs));
    EXPECT_EQ(rows(w), (QStringList{"shop-a.example.com/de", "shop-b.example.com", "shop-c.example.com"}));
    EXPECT_EQ(w.lstShops()->SelectedRowIndex(), 0);
    EXPECT_EQ(w.lstShops()->HeaderAt(0), "Profil");
    EXPECT_EQ(w.btnSelect()->text(), "Auswählen");
    EXPECT_EQ(w.btnClose()->text(), "Abbrechen");
    EXPECT_EQ(w.btnDelete()->text(), "Löschen");
    EXPECT_EQ(w.lnkHelp3()->text(), "Hilfe");
    EXPECT_EQ(w.lstShops()->geometry(), QRect(20, 20, 432, 301));
    EXPECT_EQ(w.btnSelect()->geometry(), QRect(335, 355, 117, 30));
    EXPECT_EQ(w.btnClose()->geometry(), QRect(20, 355, 117, 30));
    EXPECT_EQ(w.btnDelete()->geometry(), QRect(149, 355, 117, 30));
    EXPECT_EQ(w.lnkHelp3()->geometry(), QRect(417, 325, 35, 20));
    if (const QByteArray dir = qgetenv("QUORIX_SCREENSHOT_DIR"); !dir.isEmpty())
        w.grab().save(QString::fromLocal8Bit(dir) + "/shop-chooser.png");

    // The selection cannot be cleared: neither by the empty area nor by Ctrl+click.
    const QRect first = w.lstShops()->visualRect(w.lstShops()->model()->index(0, 0));
    QTest::mouseClick(w.lstShops()->viewport(), Qt::LeftButton, Qt::ControlModifier, first.center());
    EXPECT_EQ(w.lstShops()->SelectedRowIndex(), 0);
    QTest::mouseClick(w.lstShops()->viewport(), Qt::LeftButton, {}, QPoint(20, 280));
    EXPECT_EQ(w.lstShops()->SelectedRowIndex(), 0);

    // Growing keeps each control on its edges.
    w.resize(572, 505);
    EXPECT_EQ(w.lstShops()->geometry(), QRect(20, 20, 532, 401));
    EXPECT_EQ(w.btnSelect()->geometry(), QRect(435, 455, 117, 30));
    EXPECT_EQ(w.btnDelete()->geometry(), QRect(149, 455, 117, 30));
    EXPECT_EQ(w.lnkHelp3()->geometry(), QRect(517, 425, 35, 20));

    // A current shop that is not listed preselects nothing.
    host.current = QStringLiteral("elsewhere.example.com");
    w.populateList();
    EXPECT_EQ(w.lstShops()->SelectedRowIndex(), -1);
    EXPECT_TRUE(dialogs.shown.empty());
}

// Two shops whose paths differ only in letter case are two profiles: with one
// active, the other is neither preselected nor refused as the current shop.
TEST_F(ShopChooser, APathInOtherLetterCaseIsAnotherShop)
{
    storeProfile("https://x.de/A");
    storeProfile("https://x.de/a");
    host.current = QStringLiteral("x.de/A");
    winSelectShop w(&host);
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w, testsupport::kBoundMs));
    const QStringList listed = rows(w);
    const int upper = int(listed.indexOf("x.de/A"));
    const int lower = int(listed.indexOf("x.de/a"));
    ASSERT_GE(upper, 0);
    ASSERT_GE(lower, 0);
    EXPECT_EQ(w.lstShops()->SelectedRowIndex(), upper);

    // The host's letter case alone does not make another shop.
    host.current = QStringLiteral("X.DE/a");
    w.populateList();
    EXPECT_EQ(w.lstShops()->SelectedRowIndex(), lower);

    // With x.de/A active, x.de/a may be deleted; x.de/A stays.
    host.current = QStringLiteral("x.de/A");
    w.populateList();
    w.lstShops()->setSelectedRowIndex(lower);
    dialogs.answers = {"OK"};
    QTest::mouseClick(w.btnDelete(), Qt::LeftButton);
    ASSERT_EQ(dialogs.shown.size(), 1u);
    EXPECT_EQ(dialogs.shown[0].kind, "confirm");
    EXPECT_FALSE(rows(w).contains("x.de/a"));
    EXPECT_TRUE(rows(w).contains("x.de/A"));
    EXPECT_TRUE(QFile::exists(folder.file("config-x_de=A.json")));
    EXPECT_FALSE(QFile::exists(folder.file("config-x_de=a.json")));
}

// An address with user info keeps its profile (the engine names it), but its
// row never shows the user info, and stays apart from the shop's plain row.
TEST_F(ShopChooser, UserInfoInAnAddressIsNeverShownAndItsProfileStillWorks)
{
    storeProfile("https://admin:geheim@shop-c.example.com");
    host.current = QStringLiteral("admin:geheim@shop-c.example.com");
    winSelectShop w(&host);
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w, testsupport::kBoundMs));
    const QString masked = QString(8, QChar(0x2022)) + "@shop-c.example.com";
    const QStringList listed = rows(w);
    EXPECT_FALSE(listed.join(' ').contains("geheim")) << listed.join(" | ").toStdString();
    EXPECT_TRUE(listed.contains("shop-c.example.com"));
    const int row = int(listed.indexOf(masked));
    ASSERT_GE(row, 0) << listed.join(" | ").toStdString();
    EXPECT_EQ(w.lstShops()->SelectedRowIndex(), row);

    // The current one is refused for deletion; the plain one is switched to
    // and back.
    QTest::mouseClick(w.btnDelete(), Qt::LeftButton);
    ASSERT_EQ(dialogs.messages().size(), 1);
    EXPECT_TRUE(dialogs.messages().first().startsWith("Das aktuelle Shop-Profil"));
    w.lstShops()->setSelectedRowIndex(int(listed.indexOf("shop-c.example.com")));
    QTest::mouseClick(w.btnSelect(), Qt::LeftButton);
    EXPECT_EQ(activeShop(), "shop-c.example.com");
    host.current = activeShop();
    winSelectShop w2(&host);
    w2.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w2, testsupport::kBoundMs));
    w2.lstShops()->setSelectedRowIndex(int(rows(w2).indexOf(masked)));
    QTest::mouseClick(w2.btnSelect(), Qt::LeftButton);
    EXPECT_EQ(activeShop(), "admin:geheim@shop-c.example.com");

    // A "=" in the password: masked all the same, and its row chooses it.
    storeProfile("https://admin:a=b@shop-d.example.com/de");
    winSelectShop w3(&host);
    w3.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w3, testsupport::kBoundMs));
    const QStringList withEquals = rows(w3);
    EXPECT_FALSE(withEquals.join(' ').contains("a/b")) << withEquals.join(" | ").toStdString();
    w3.lstShops()->setSelectedRowIndex(int(withEquals.indexOf(QString(8, QChar(0x2022)) + "@shop-d.example.com/de")));
    QTest::mouseClick(w3.btnSelect(), Qt::LeftButton);
    EXPECT_EQ(activeShop(), "admin:a=b@shop-d.example.com/de");
}

TEST_F(ShopChooser, DeletingRefusesTheCurrentShopAndAsksForAnother)
{
    winSelectShop w(&host);
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w, testsupport::kBoundMs));

    // The current shop: refused with the two lines, nothing deleted.
    QTest::mouseClick(w.btnDelete(), Qt::LeftButton);
    ASSERT_EQ(dialogs.shown.size(), 1u);
    EXPECT_EQ(dialogs.shown[0].kind, "message");
    EXPECT_EQ(dialogs.shown[0].text, "Das aktuelle Shop-Profil kann nicht gelöscht werden\r\n"
                                     "Wechseln Sie zuerst in ein anderes Profil.");
    EXPECT_EQ(rows(w).size(), 3);

    // Another one: "Cancel" keeps it, "OK" deletes it and selects the current shop again.
    w.lstShops()->setSelectedRowIndex(2);
    dialogs.answers = {"Cancel"};
    QTest::mouseClick(w.btnDelete(), Qt::LeftButton);
    ASSERT_EQ(dialogs.shown.size(), 2u);
    EXPECT_EQ(dialogs.shown[1].kind, "confirm");
    EXPECT_EQ(dialogs.shown[1].text, "Diesen Datensatz löschen?");
    EXPECT_EQ(dialogs.shown[1].captions, (QStringList{"OK", "Cancel"}));
    EXPECT_EQ(rows(w).size(), 3);
    EXPECT_TRUE(QFile::exists(folder.file("config-shop-c_example_com.json")));

    dialogs.answers = {"OK"};
    QTest::mouseClick(w.btnDelete(), Qt::LeftButton);
    EXPECT_EQ(rows(w), (QStringList{"shop-a.example.com/de", "shop-b.example.com"}));
    EXPECT_EQ(w.lstShops()->SelectedRowIndex(), 0);
    EXPECT_FALSE(QFile::exists(folder.file("config-shop-c_example_com.json")));
    EXPECT_TRUE(w.isVisible());
    EXPECT_EQ(host.reloads, 0);
}

TEST_F(ShopChooser, WithoutSelectionOrKnownCurrentShopNothingIsSwitchedOrDeleted)
{
    host.current = QStringLiteral("not-listed.example.com");
    winSelectShop w(&host);
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w, testsupport::kBoundMs));
    ASSERT_EQ(w.lstShops()->SelectedRowIndex(), -1);

    QTest::mouseClick(w.btnSelect(), Qt::LeftButton);
    QTest::mouseClick(w.btnDelete(), Qt::LeftButton);
    EXPECT_TRUE(w.isVisible());
    EXPECT_EQ(host.reloads, 0);
    EXPECT_TRUE(dialogs.shown.empty());
    EXPECT_EQ(rows(w).size(), 3);

    // The current shop unknown: no row may be deleted, it could be the active one.
    host.current.clear();
    w.lstShops()->setSelectedRowIndex(1);
    QTest::mouseClick(w.btnDelete(), Qt::LeftButton);
    ASSERT_EQ(dialogs.messages().size(), 1);
    EXPECT_TRUE(dialogs.messages()[0].startsWith("Das aktuelle Shop-Profil kann nicht gelöscht werden\r\n"));
    EXPECT_EQ(rows(w).size(), 3);
}

TEST_F(ShopChooser, DoubleClickSwitchesTheProfileReloadsAndCloses)
{
    winSelectShop w(&host);
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w, testsupport::kBoundMs));
    ASSERT_EQ(activeShop(), "shop-a.example.com/de");

    const QRect cell = w.lstShops()->visualRect(w.lstShops()->model()->index(1, 0));
    QTest::mouseClick(w.lstShops()->viewport(), Qt::LeftButton, {}, cell.center());
    QTest::mouseDClick(w.lstShops()->viewport(), Qt::LeftButton, {}, cell.center());
    EXPECT_EQ(host.reloads, 1);
    EXPECT_FALSE(w.isVisible());
    EXPECT_EQ(w.result(), QDialog::Accepted);
    EXPECT_EQ(activeShop(), "shop-b.example.com");

    // A shop address with a path is activated in its "=" form.
    winSelectShop w2(&host);
    w2.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w2, testsupport::kBoundMs));
    w2.lstShops()->setSelectedRowIndex(0);
    QTest::mouseClick(w2.btnSelect(), Qt::LeftButton);
    EXPECT_EQ(host.reloads, 2);
    EXPECT_EQ(activeShop(), "shop-a.example.com/de");

    // "Abbrechen" closes without switching.
    winSelectShop w3(&host);
    w3.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w3, testsupport::kBoundMs));
    w3.lstShops()->setSelectedRowIndex(2);
    QTest::mouseClick(w3.btnClose(), Qt::LeftButton);
    EXPECT_FALSE(w3.isVisible());
    EXPECT_EQ(host.reloads, 2);
    EXPECT_EQ(activeShop(), "shop-a.example.com/de");
}

// The engine's word on a switch is shown once the chooser has closed: here,
// that the damaged file with the chosen shop's dates was set aside unchanged.
TEST_F(ShopChooser, WhatTheEngineSaysAboutASwitchIsShown)
{
    const QString store = folder.file("status-shop-b_example_com.json");
    const QByteArray damaged = R"({"sync-orders-status.json": {"woo.api.last)";
    ASSERT_TRUE(writeFile(store, damaged));
    winSelectShop w(&host);
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w, testsupport::kBoundMs));
    w.lstShops()->setSelectedRowIndex(1);
    QTest::mouseClick(w.btnSelect(), Qt::LeftButton);
    EXPECT_EQ(host.reloads, 1);
    EXPECT_FALSE(w.isVisible());
    EXPECT_EQ(activeShop(), "shop-b.example.com");
    const QStringList aside = QDir(folder.path()).entryList({"status-shop-b_example_com.json.*.defekt"}, QDir::Files);
    ASSERT_EQ(aside.size(), 1);
    EXPECT_EQ(readFile(folder.file(aside.first())), damaged);
    ASSERT_EQ(dialogs.messages().size(), 1) << dialogs.messages().join("|").toStdString();
    EXPECT_TRUE(dialogs.messages().first().contains(aside.first())) << dialogs.messages().first().toStdString();
    EXPECT_TRUE(dialogs.messages().first().contains(QStringLiteral("beginnen deshalb leer")));
}

// The user answers the chooser while it still waits on the engine for its
// list, before its modal run has begun: the answer is carried out once the
// list is there, and the chooser's run ends with it; no hidden chooser is
// left holding the program.
TEST_F(ShopChooser, AnAnswerWhileTheListIsFetchedEndsTheChooser)
{
    const std::pair<const char*, std::function<void(winSelectShop*)>> answers[] = {
        {"Abbrechen", [](winSelectShop* w) { QTest::mouseClick(w->btnClose(), Qt::LeftButton); }},
        {"Escape", [](winSelectShop* w) { QTest::keyClick(w->focusWidget() ? w->focusWidget() : w, Qt::Key_Escape); }},
    };
    for (const auto& [name, answer] : answers) {
        SCOPED_TRACE(name);
        bool answered = false, stuck = false;
        host.onEngine = [&, answer = answer] {
            for (QWidget* top : QApplication::topLevelWidgets()) {
                if (auto* w = qobject_cast<winSelectShop*>(top); w && w->isVisible()) {
                    answered = w->lstShops()->RowCount() == 0;
                    answer(w);
                }
            }
        };
        // The chooser's run going on with the chooser hidden would never end:
        // the loops are ended here, so that the test fails instead of hanging.
        // (A run that ends returns in the turn that hides the chooser; a
        // second turn with it hidden is one that goes on.)
        int hiddenTurns = 0;
        QTimer watch;
        QObject::connect(&watch, &QTimer::timeout, [&] {
            for (QWidget* top : QApplication::topLevelWidgets()) {
                auto* w = qobject_cast<winSelectShop*>(top);
                if (w && !w->isVisible() && ++hiddenTurns == 2) {
                    stuck = true;
                    QCoreApplication::exit(1);
                }
            }
        });
        watch.start(0);
        winSelectShop::showModal(&host);
        watch.stop();
        EXPECT_TRUE(answered);
        EXPECT_FALSE(stuck) << "the chooser was hidden and its modal run went on";
        EXPECT_EQ(host.reloads, 0);
        EXPECT_EQ(activeShop(), "shop-a.example.com/de");
    }
}
