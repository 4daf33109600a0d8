// The connection tests of the API page against the tests' fake shop on
// loopback, through the real engine.
#include <QApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

#include "WindowFixture.h"
#include "common/FakeShop.h"
#include "engine/PythonEngineV2Info.h"
#include "mainwindow/settingspages/ConfigSupport.h"

using namespace settingstest;

namespace {

using testsupport::FakeShop;

const QString kConfirm = QStringLiteral(
    "Der Test kann einige Minuten dauern.\r\nBitte beenden Sie die App nicht. Auch nicht dann, wenn Sie nicht zu "
    "reagieren scheint.");
const QString kSuccess = QStringLiteral("Die WooCommerce API wurde erfolgreich konfiguriert!");
const QString kWooFailure = QStringLiteral(
    "ERROR: Bitte prüfen Sie URL, Consumer Key und Consumer Secret, sowie Ihre Einstellungen in Wordpress.\r\n\r\n"
    "Antwort der WooCommerce API:\r\n");
const QString kUrlMessage = QStringLiteral(
    "Die API-URL muss mit https:// beginnen und Ihr Shop benötigt ein gültiges SSL-Zertifikat.");

class ConnectionTests : public ConfigWindow {
protected:
    void SetUp() override
    {
        ConfigWindow::SetUp();
        PythonEngineV2Info::setShownHook([this](PythonEngineV2Info* info) {
            engineWindows << info->windowTitle();
            info->close();
        });
        w->loadConfig();
        dialogs.shown.clear();
    }
    void TearDown() override
    {
        PythonEngineV2Info::setShownHook(nullptr);
        ConfigWindow::TearDown();
    }
    void shopFields(const QString& url, const QString& key, const QString& secret)
    {
        w->txtAPIURL()->setText(url);
        w->txtAPIKey()->setText(key);
        w->txtAPISecret()->setText(secret);
        w->txtPathExport()->setText(folder.path());
    }
    QStringList engineWindows;
};

} // namespace

TEST_F(ConnectionTests, WooCommerceTestAgainstTheFakeShop)
{
    FakeShop shop;
    ASSERT_TRUE(shop.url().startsWith("http://127.0.0.1:")) << shop.url().toStdString();
    DesktopBevelButton* button = w->btnTestWooAPI();

    // Good credentials: success, then the save's own checks (the fake shop has no https).
    shopFields(shop.url(), "ck_test", "cs_test");
    dialogs.answers = {"Weiter"};
    w->btnTestWooAPI_Pressed(button);
    ASSERT_GE(dialogs.shown.size(), 1u);
    EXPECT_EQ(dialogs.shown[0].kind, "confirm");
    EXPECT_EQ(dialogs.shown[0].text, kConfirm);
    EXPECT_EQ(dialogs.shown[0].captions, (QStringList{"Weiter", "Cancel"}));
    EXPECT_EQ(dialogs.messages(), (QStringList{kSuccess, kUrlMessage}));
    EXPECT_TRUE(button->isEnabled());
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);

    // A wrong secret: the shop's explanation, the secret itself never shown.
    shopFields(shop.url(), "ck_test", "cs_wrong_secret");
    dialogs.shown.clear();
    dialogs.answers = {"Weiter"};
    w->btnTestWooAPI_Pressed(button);
    ASSERT_EQ(dialogs.messages().size(), 2);
    const QString failure = dialogs.messages()[0];
    EXPECT_TRUE(failure.startsWith(kWooFailure)) << failure.toStdString();
    EXPECT_GT(failure.size(), kWooFailure.size());
    EXPECT_FALSE(failure.contains("cs_wrong_secret"));
    EXPECT_TRUE(button->isEnabled());

    // Cancelled: nothing sent, nothing saved, the button back.
    shopFields("https://shop.example.com", "ck_1", "cs_1");
    const QByteArray before = readFile(configFile());
    dialogs.shown.clear();
    dialogs.answers = {"Cancel"};
    w->btnTestWooAPI_Pressed(button);
    EXPECT_EQ(dialogs.shown.size(), 1u);
    EXPECT_EQ(readFile(configFile()), before);
    EXPECT_TRUE(button->isEnabled());
}

TEST_F(ConnectionTests, RestTestAgainstTheFakeShopAndASavedResult)
{
    FakeShop shop;
    ASSERT_FALSE(shop.url().isEmpty());
    DesktopBevelButton* button = w->btnTestRestAPI();
    shopFields(shop.url(), "ck_x", "cs_x");
    w->txtRESTUsr()->setText("admin");
    w->txtRESTPwd()->setText("app pass 1234");
    dialogs.answers = {"Weiter"};
    w->btnTestRestAPI_Pressed(button);
    EXPECT_EQ(dialogs.messages(), (QStringList{kSuccess, kUrlMessage}));

    // A wrong password: the answer alone, without the password.
    w->txtRESTPwd()->setText("wrong pass 9999");
    dialogs.shown.clear();
    dialogs.answers = {"Weiter"};
    w->btnTestRestAPI_Pressed(button);
    ASSERT_EQ(dialogs.messages().size(), 2);
    EXPECT_FALSE(dialogs.messages()[0].isEmpty());
    EXPECT_FALSE(dialogs.messages()[0].startsWith("ERROR: Bitte"));
    EXPECT_FALSE(dialogs.messages()[0].contains("wrong pass 9999"));
    EXPECT_TRUE(button->isEnabled());

    // With an https address the test's texts are saved afterwards.
    w->txtAPIURL()->setText("https://shop.example.com");
    dialogs.shown.clear();
    dialogs.answers = {"Weiter"};
    w->btnTestRestAPI_Pressed(button);
    EXPECT_EQ(dialogs.messages().size(), 1);
    EXPECT_EQ(configDocument()["woo.api.restUsr"], "admin");
    EXPECT_EQ(decrypted(configDocument()["woo.api.restPwd"]), "wrong pass 9999");
    // The save names the new shop and keeps it as a profile, so the next
    // switch of profile cannot overwrite what the test saved.
    EXPECT_EQ(w->lblCurrentShop()->text(), "shop.example.com");
    EXPECT_EQ(w->currentShop, "shop.example.com");
    ASSERT_EQ(profileFiles(), QStringList{"config-shop_example_com.json"});
    const Json profile = Json::parse(readFile(folder.file("config-shop_example_com.json")).toStdString(), nullptr, false);
    EXPECT_EQ(profile["woo.api.restUsr"], "admin");
    EXPECT_EQ(decrypted(profile["woo.api.restPwd"]), "wrong pass 9999");

    // A shop with a port: its profile is there too, and the label names it.
    w->txtAPIURL()->setText(shop.url());
    dialogs.shown.clear();
    dialogs.answers = {"Weiter"};
    w->btnTestRestAPI_Pressed(button);
    EXPECT_EQ(w->lblCurrentShop()->text(), "shop.example.com"); // not saved: the address is refused
    EXPECT_EQ(profileFiles().size(), 1);
}

TEST_F(ConnectionTests, NoAnswerGivesAGermanMessageAndTheButtonBack)
{
    {
        // The shop holds the request: the engine's time-out text (an engine
        // started with a short shop time-out).
        w->PythonEngineV21()->stop();
        qputenv("QUORIX_SHOP_TIMEOUT", "3");
        w->PythonEngineV21()->start(QStringLiteral("embedded://python3-32bit"), QStringLiteral("python/main.py"),
                                    QStringLiteral("127.0.0.1"), 0, 0, false);
        qunsetenv("QUORIX_SHOP_TIMEOUT");
        ASSERT_FALSE(w->PythonEngineV21()->error);
        FakeShop shop(true, true);
        ASSERT_FALSE(shop.url().isEmpty());
        shopFields(shop.url(), "ck_test", "cs_test");
        dialogs.answers = {"Weiter"};
        w->btnTestWooAPI_Pressed(w->btnTestWooAPI());
        ASSERT_GE(dialogs.messages().size(), 1);
        EXPECT_TRUE(dialogs.messages()[0].startsWith(kWooFailure));
        EXPECT_TRUE(dialogs.messages()[0].contains("nicht rechtzeitig geantwortet")) << dialogs.messages()[0].toStdString();
        EXPECT_TRUE(w->btnTestWooAPI()->isEnabled());
    }
    // The engine itself is gone: nothing is sent to its port, the tests end
    // cleanly with their own message.
    w->PythonEngineV21()->stop();
    dialogs.shown.clear();
    dialogs.answers = {"Weiter", "Weiter"};
    w->btnTestWooAPI_Pressed(w->btnTestWooAPI());
    w->btnTestRestAPI_Pressed(w->btnTestRestAPI());
    EXPECT_TRUE(engineWindows.isEmpty());
    ASSERT_GE(dialogs.messages().size(), 2);
    EXPECT_EQ(dialogs.messages()[0], kWooFailure);
    EXPECT_TRUE(dialogs.messages().contains(
        "Die WordPress REST API konnte nicht geprüft werden: Es kam keine Antwort."));
    EXPECT_TRUE(w->btnTestWooAPI()->isEnabled());
    EXPECT_TRUE(w->btnTestRestAPI()->isEnabled());
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

TEST_F(ConnectionTests, DatabaseSetUp)
{
    DesktopBevelButton* button = w->btnTestODBC();
    w->btnTestODBC_Pressed(button);
    EXPECT_EQ(dialogs.messages(), QStringList{"Das Feld Mandant muss ausgefüllt sein."});
    EXPECT_TRUE(button->isEnabled());

    // No ODBC here: the engine answers without a database user.
    w->txtAPICompany()->setText("F2");
    fillValidApiPage();
    dialogs.shown.clear();
    w->btnTestODBC_Pressed(button);
    // The fixed failure text ("Die Datenbank konnte nicht initialisiert werden: … angemeldet wurde."),
    // then the engine's reason after "Grund: ".
    ASSERT_EQ(dialogs.messages().size(), 1);
    EXPECT_TRUE(dialogs.messages()[0].startsWith(
        "Die Datenbank konnte nicht initialisiert werden:\rBitte prüfen Sie, ob Lexware auf diesem Rechner gestartet "
        "ist, der Benutzer Quorix korrekt angelegt wurde, alle Rechte besitzt und an jedem Mandanten angemeldet "
        "wurde.\r\rGrund: "))
        << dialogs.messages()[0].toStdString();
    EXPECT_GT(dialogs.messages()[0].size(), 230);
    EXPECT_EQ(w->txtAPIUser()->text(), "");
    EXPECT_TRUE(w->lblODBCReady()->isHidden());
    EXPECT_EQ(configDocument()["lexware.api.company"], "F2"); // saved afterwards
    EXPECT_TRUE(button->isEnabled());
}

TEST_F(ConfigWindow, DatabaseSetUpAnswers)
{
    const QString failure = QStringLiteral(
        "Die Datenbank konnte nicht initialisiert werden:\rBitte prüfen Sie, ob Lexware auf diesem Rechner gestartet "
        "ist, der Benutzer Quorix korrekt angelegt wurde, alle Rechte besitzt und an jedem Mandanten angemeldet "
        "wurde.");
    using ConfigSupport::OdbcOutcome;
    const struct {
        const char* reply;
        OdbcOutcome outcome;
        const char* user, *dsName;
        bool ready;
        const char* shown; // what follows `failure` in the message; null: no message
    } cases[] = {
        {R"({"dbUser": "U7", "dsName": "LXDSN2"})", OdbcOutcome::Ready, "U7", "LXDSN2", true, nullptr},
        {R"({"dbUser": "", "dsName": "LXDSN2", "reason": "Kein ODBC-Treiber installiert."})", OdbcOutcome::Failed, "",
         "LXSYDSN", false, "\r\rGrund: Kein ODBC-Treiber installiert."},
        {R"({"dbUser": "", "dsName": "LXDSN2", "reason": " "})", OdbcOutcome::Failed, "", "LXSYDSN", false, ""},
        {R"({"dbUser": ""})", OdbcOutcome::Failed, "", "LXSYDSN", false, ""},
        {R"({"dbUser": "U7"})", OdbcOutcome::Unusable, "U7", "LXSYDSN", false, nullptr},
        {R"({"dsName": "X"})", OdbcOutcome::Unusable, "", "LXSYDSN", false, nullptr},
        {"", OdbcOutcome::Unusable, "", "LXSYDSN", false, nullptr},
        {"[1, 2]", OdbcOutcome::Unusable, "", "LXSYDSN", false, nullptr},
        {"ERROR: Interner Fehler", OdbcOutcome::Unusable, "", "LXSYDSN", false, nullptr},
    };
    w->loadConfig();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reply);
        w->txtAPIUser()->setText("");
        w->txtAPIDSName()->setText("LXSYDSN");
        w->lblODBCReady()->setVisible(false);
        dialogs.shown.clear();
        EXPECT_EQ(ConfigSupport::applyOdbcReply(*w, QString::fromUtf8(c.reply)), c.outcome);
        EXPECT_EQ(w->txtAPIUser()->text(), c.user);
        EXPECT_EQ(w->txtAPIDSName()->text(), c.dsName);
        EXPECT_EQ(!w->lblODBCReady()->isHidden(), c.ready);
        EXPECT_EQ(dialogs.messages(), c.shown ? QStringList{failure + QString::fromUtf8(c.shown)} : QStringList());
    }
}
