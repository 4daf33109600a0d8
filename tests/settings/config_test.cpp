// Loading and saving config.json through the main window: the first start,
// the save checks of both pages, failed and refused saves, unusable files.
#include <QFileInfo>
#include <QTemporaryDir>

#include "WindowFixture.h"
#include "settings/ConfigSettings.h"

using namespace settingstest;

namespace {

struct TextKey {
    const char* key;
    const char* value;
    bool encrypted;
};
const TextKey kTextKeys[] = {
    {"woo.api.url", "", false},
    {"woo.api.key", "", true},
    {"woo.api.secret", "", true},
    {"woo.api.exportPath", "", false},
    {"woo.api.taxStandard", "standard", false},
    {"woo.api.taxReduced", "reduzierter-preis", false},
    {"woo.api.restUsr", "", false},
    {"woo.api.restPwd", "", true},
    {"lexware.api.company", "", false},
    {"lexware.api.dsName", "LXSYDSN", false},
    {"lexware.api.user", "", false},
    {"lexware.api.password", "3b8e61d0f4a2c97e5d13b06a8f2e4c71", true},
    {"lexware.api.taxZone", "DE", false},
    {"lexware.api.revenueStandard", "8191,8400", false},
    {"lexware.api.revenueReduced", "8300,8334", false},
    {"sync.stock.ipcIP", "127.0.0.1", false},
    {"sync.stock.ipcPort", "8124", false},
    {"sync.articles.ipcIP", "127.0.0.1", false},
    {"sync.articles.ipcPort", "8123", false},
    {"sync.articles.pathImages", "", false},
};
const std::pair<const char*, bool> kSwitchKeys[] = {
    {"woo.api.fullPrecision", false},          {"woo.api.queryByTimestamp", true},
    {"woo.api.queryClosedOrders", false},      {"woo.api.updateOrders", true},
    {"lexware.api.exportFileNoDate", false},   {"lexware.api.exportGros", false},
    {"lexware.api.noteOrderNote", false},      {"lexware.api.odbc", false},
    {"lexware.api.orderIDReference", false},   {"lexware.api.shippingAsPos", false},
    {"lexware.api.shippingGross", false},      {"sync.stock.lockOutOfStock", false},
    {"sync.stock.onlyWebArticles", true},      {"sync.articles.drafts", true},
    {"sync.articles.imageCategory", false},    {"sync.articles.onlyWebArticles", true},
    {"sync.articles.outOfStock", true},        {"sync.articles.protectRegularPrice", true},
    {"sync.articles.protectTitle", true},      {"sync.articles.replaceImagesOnUpdate", false},
    {"sync.articles.shortDescription", false}, {"sync.articles.syncBarcode", false},
    {"sync.articles.syncDescription", false},  {"sync.articles.syncImages", false},
    {"sync.articles.syncPrices", true},        {"sync.articles.syncWeight", false},
    {"sync.articles.tieredPrices", false},     {"sync.articles.updateCategories", false},
};

const QString kPasswordWarning =
    QStringLiteral("Das WordPress REST API Passwort (Anwendungskennwort) scheint nicht korrekt zu sein. Das "
                   "Anwendungskennwort hat 32 Zeichen und das Format \r\nxxxx xxxx xxxx xxxx xxxx xxxx");
const QString kUrlMessage = QStringLiteral(
    "Die API-URL muss mit https:// beginnen und Ihr Shop benötigt ein gültiges SSL-Zertifikat.");
const QString kSecretMessage = QStringLiteral("Das Consumer Secret muß mit cs_ beginnen.");
const QString kKeyMessage = QStringLiteral("Der Consumer Key muß mit ck_ beginnen.");
// A text the engine refuses in every request, pasted into a field.
QString charactersMessage(const char* field)
{
    return QStringLiteral("Das Feld „%1“ enthält ein Nullzeichen oder ein unvollständiges Unicode-Zeichen. Bitte "
                          "entfernen Sie es; sonst lehnt die Script-Engine jede Anfrage mit dieser Konfiguration ab.")
        .arg(QString::fromLatin1(field));
}
const QString kImageMessage = QStringLiteral(
    "Speichern nicht möglich:\rFür die Bild-Synchronisation muss ein Pfad zu den Artikelbildern angegeben werden.");

// Each hint on its own line of one validation message, in this order.
bool namesHints(const QString& message, const QStringList& hints)
{
    const QStringList lines = message.split(QLatin1Char('\r'));
    qsizetype at = 0;
    for (const QString& h : hints) {
        const qsizetype found = lines.indexOf(h, at);
        if (found < 0) return false;
        at = found + 1;
    }
    return true;
}

} // namespace

TEST_F(ConfigWindow, FirstStartWritesEveryBoundKeyWithItsDefaultAndASecondLoadChangesNothing)
{
    // Started from another working directory: the file still lands in the program folder.
    QTemporaryDir elsewhere;
    const QString cwd = QDir::currentPath();
    QDir::setCurrent(elsewhere.path());
    w->loadConfig();
    QDir::setCurrent(cwd);
    EXPECT_FALSE(QFile::exists(elsewhere.path() + "/config.json"));
    ASSERT_TRUE(QFile::exists(configFile()));
    EXPECT_TRUE(dialogs.shown.empty());

    const Json doc = configDocument();
    ASSERT_TRUE(doc.is_object());
    EXPECT_EQ(doc.size(), 48u) << doc.dump(2);
    for (const auto& t : kTextKeys) {
        SCOPED_TRACE(t.key);
        ASSERT_TRUE(doc.contains(t.key));
        ASSERT_TRUE(doc[t.key].is_string());
        if (t.encrypted) {
            EXPECT_EQ(decrypted(doc[t.key]), QString::fromUtf8(t.value));
            if (*t.value) EXPECT_NE(doc[t.key], t.value);
        } else {
            EXPECT_EQ(doc[t.key], t.value);
        }
    }
    for (const auto& [key, on] : kSwitchKeys) {
        SCOPED_TRACE(key);
        ASSERT_TRUE(doc.contains(key));
        EXPECT_EQ(doc[key], Json(on));
    }

    // Loading again binds nothing twice and rewrites the same document.
    const QByteArray first = readFile(configFile());
    const qsizetype bound = w->FrmCtrlCfg()->registeredControls.size();
    EXPECT_EQ(bound, 48);
    w->loadConfig();
    w->loadConfig();
    EXPECT_EQ(w->FrmCtrlCfg()->registeredControls.size(), bound);
    EXPECT_EQ(readFile(configFile()), first);
    EXPECT_FALSE(w->FrmCtrlCfg()->isDirty);
}

TEST_F(ConfigWindow, LoadShowsTheShopEmptiesTheOrdersAndRegistersTheProfile)
{
    Json doc = Json::object();
    doc["woo.api.url"] = "https://Shop.Example.com/de/";
    doc["lexware.api.password"] = encrypted("other-password").toStdString();
    writeConfig(doc);
    w->lstOrders()->setColumns({"ID"});
    w->lstOrders()->AddRow(QStringLiteral("101"));
    w->lstOrdersData = Json{{"rows", Json::array({{{"id", "101"}}})}};

    w->loadConfig();
    EXPECT_EQ(w->currentShop, "Shop.Example.com/de");
    EXPECT_EQ(w->lblCurrentShop()->text(), "Shop.Example.com/de");
    // The list and the copy the search fills from hold this shop's kept
    // orders (none), never the orders listed before.
    EXPECT_EQ(w->lstOrders()->RowCount(), 0);
    EXPECT_TRUE(w->lstOrdersData.value("rows", Json::array()).empty());
    EXPECT_EQ(profileFiles(), QStringList{"config-Shop_Example_com=de.json"});
    // A value in the file replaces the hidden field's default; keys the file
    // lacked are written with the layout's values.
    EXPECT_EQ(w->txtAPIPwd()->text(), "other-password");
    EXPECT_EQ(configDocument()["lexware.api.dsName"], "LXSYDSN");
    EXPECT_EQ(configDocument().size(), 48u);

    // User info in the address is not shown; the current shop keeps it.
    doc["woo.api.url"] = "https://admin:geheim@shop.example.com";
    writeConfig(doc);
    w->loadConfig();
    EXPECT_EQ(w->currentShop, "admin:geheim@shop.example.com");
    EXPECT_EQ(w->lblCurrentShop()->text(), QString(8, QChar(0x2022)) + "@shop.example.com");
}

TEST_F(ConfigWindow, DatabasePasswordDefaultComesFromTheSettingAndIsStoredEncrypted)
{
    EXPECT_EQ(ConfigSettings::defaultLexwareDatabasePassword(), "3b8e61d0f4a2c97e5d13b06a8f2e4c71");
    // engine.json holds it enciphered under the field key.
    ASSERT_TRUE(writeFile(folder.file("python/engine.json"),
                          QByteArray(R"({"lexwareDbPassword": )") +
                              QByteArray::fromStdString(Json(encrypted("from-settings").toStdString()).dump()) +
                              "}"));
    w->loadConfig();
    EXPECT_EQ(w->txtAPIPwd()->text(), "from-settings");
    EXPECT_EQ(decrypted(configDocument()["lexware.api.password"]), "from-settings");
    EXPECT_FALSE(readFile(configFile()).contains("from-settings"));

    // The environment wins; a value that does not decipher is passed over.
    qputenv("QUORIX_LEXWARE_DB_PASSWORD", "from-env");
    EXPECT_EQ(ConfigSettings::lexwareDatabasePassword(folder.path(), CryptoTool::fieldKey()), "from-env");
    qunsetenv("QUORIX_LEXWARE_DB_PASSWORD");
    ASSERT_TRUE(writeFile(folder.file("python/engine.json"), R"({"lexwareDbPassword": "not enciphered!"})"));
    EXPECT_EQ(ConfigSettings::lexwareDatabasePassword(folder.path(), CryptoTool::fieldKey()),
              "3b8e61d0f4a2c97e5d13b06a8f2e4c71");
}

TEST_F(ConfigWindow, ApiPageSaveChecksInTheirOrder)
{
    struct Case {
        const char* name;
        std::function<void()> edit;
        QStringList messages; // exact, in order; "VALIDATION" stands for the form's own list
        QStringList hints;    // the validation message names these
        bool written;
    };
    const QString pwd32 = QStringLiteral("3b8e61d0f4a2c97e5d13b06a8f2e4c71");
    const std::vector<Case> cases = {
        {"required fields empty", [] {}, {"VALIDATION"}, {"URL", "Consumer Key", "Consumer Secret", "Export-Pfad"}, false},
        {"http address, key and secret wrong too: only the address is named",
         [&] { fillValidApiPage("http://shop.example.com"); w->txtAPIKey()->setText("x"); w->txtAPISecret()->setText("y"); },
         {kUrlMessage}, {}, false},
        {"secret before key",
         [&] { fillValidApiPage("HTTPS://SHOP.example.com"); w->txtAPIKey()->setText("xk_1"); w->txtAPISecret()->setText("xs_1"); },
         {kSecretMessage}, {}, false},
        {"key wrong", [&] { fillValidApiPage(); w->txtAPISecret()->setText("CS_upper"); w->txtAPIKey()->setText("ck"); },
         {kKeyMessage}, {}, false},
        {"capital prefixes pass", [&] { fillValidApiPage(); w->txtAPIKey()->setText("CK_1"); w->txtAPISecret()->setText("Cs_2"); },
         {}, {}, true},
        {"blanks pasted around the address are left out", [&] { fillValidApiPage("  https://shop.example.com/ "); },
         {}, {}, true},
        {"password of 31 characters: a warning, then saved",
         [&] { fillValidApiPage(); w->txtAPIPwd()->setText(pwd32.left(31)); }, {kPasswordWarning}, {}, true},
        {"password of 33 characters and a bad address",
         [&] { fillValidApiPage("ftp://x"); w->txtAPIPwd()->setText(pwd32 + "x"); }, {kPasswordWarning, kUrlMessage}, {}, false},
        {"a NUL pasted into the address",
         [&] { fillValidApiPage(QStringLiteral("https://shop") + QChar(0) + QStringLiteral(".example.com")); },
         {charactersMessage("URL")}, {}, false},
        {"half a character in the key",
         [&] { fillValidApiPage(); w->txtAPIKey()->setText(QStringLiteral("ck_") + QChar(0xD83D)); },
         {charactersMessage("Consumer Key")}, {}, false},
        {"a whole character of two halves passes",
         [&] { fillValidApiPage(); w->txtAPIKey()->setText(QStringLiteral("ck_\U0001F600")); }, {}, {}, true},
        // The manual's first steps: the export folder is chosen before the first save, which is refused without it.
        {"address, key and secret saved before the export folder is chosen",
         [&] { fillValidApiPage(); w->txtPathExport()->setText(QString()); }, {"VALIDATION"}, {"Export-Pfad"}, false},
        {"address, key, secret and the export folder, then saved", [&] { fillValidApiPage(); }, {}, {}, true},
        {"sync page field empty blocks the API page too",
         [&] { fillValidApiPage(); w->txtLexSteuerzone()->setText(""); }, {"VALIDATION"}, {"Steuerzone"}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The layout's values everywhere, the file written with them.
        for (QLineEdit* f : {static_cast<QLineEdit*>(w->txtAPIURL()), static_cast<QLineEdit*>(w->txtAPIKey()),
                             static_cast<QLineEdit*>(w->txtAPISecret()), static_cast<QLineEdit*>(w->txtPathExport()),
                             static_cast<QLineEdit*>(w->txtRESTUsr())})
            f->setText(QString());
        w->txtAPIPwd()->setText(pwd32);
        w->txtLexSteuerzone()->setText("DE");
        QFile::remove(configFile());
        w->loadConfig();
        for (const QString& p : profileFiles()) QFile::remove(folder.file(p));
        c.edit();
        w->txtRESTUsr()->setText("editor"); // a user's edit: the marks show
        ASSERT_TRUE(marksShown());
        const QByteArray before = readFile(configFile());
        dialogs.shown.clear();

        w->btnSaveAPI_Pressed(w->btnSaveAPI());

        const QStringList shown = dialogs.messages();
        ASSERT_EQ(shown.size(), c.messages.size()) << shown.join(" | ").toStdString();
        for (int i = 0; i < shown.size(); ++i) {
            if (c.messages[i] == "VALIDATION") EXPECT_TRUE(namesHints(shown[i], c.hints)) << shown[i].toStdString();
            else EXPECT_EQ(shown[i], c.messages[i]);
        }
        if (c.written) {
            EXPECT_EQ(configDocument()["woo.api.restUsr"], "editor");
            // the address as the field shows it, with nothing around it
            const QString url = QString::fromStdString(configDocument()["woo.api.url"].get<std::string>());
            EXPECT_EQ(url, w->txtAPIURL()->text());
            EXPECT_EQ(url, url.trimmed());
            EXPECT_TRUE(marksHidden());
            EXPECT_EQ(profileFiles(), QStringList{"config-shop_example_com.json"});
            EXPECT_EQ(w->currentShop.toLower(), "shop.example.com");
        } else {
            EXPECT_EQ(readFile(configFile()), before);
            EXPECT_TRUE(marksShown());
            EXPECT_TRUE(profileFiles().isEmpty());
            EXPECT_EQ(w->currentShop, "");
        }
    }
    // The fields keep what the user typed after a refusal.
    EXPECT_EQ(w->txtLexSteuerzone()->text(), "");
}

TEST_F(ConfigWindow, SyncPageSaveChecksAndWritesWithoutTheAddressChecks)
{
    w->loadConfig();
    fillValidApiPage("http://plain.example.com"); // no https check on this page
    // Validation first.
    w->txtLexSteuerzone2()->setText("");
    w->switchArticleSyncImg()->setValue(true);
    const QByteArray before = readFile(configFile());
    w->btnSaveSyncStock_Pressed(w->btnSaveSyncStock());
    ASSERT_EQ(dialogs.messages().size(), 1);
    EXPECT_TRUE(namesHints(dialogs.messages()[0], {"Steuerklasse reduziert"}));
    // Then the image folder.
    w->txtLexSteuerzone2()->setText("reduziert");
    dialogs.shown.clear();
    w->btnSaveSyncStock_Pressed(w->btnSaveSyncStock());
    EXPECT_EQ(dialogs.messages(), QStringList{kImageMessage});
    EXPECT_EQ(readFile(configFile()), before);
    EXPECT_TRUE(marksShown());
    EXPECT_TRUE(profileFiles().isEmpty());

    // A NUL in a text field of this page, as on the API page.
    w->txtPathImg()->setText(folder.path() + QChar(0));
    dialogs.shown.clear();
    w->btnSaveSyncStock_Pressed(w->btnSaveSyncStock());
    EXPECT_EQ(dialogs.messages(), QStringList{charactersMessage("sync.articles.pathImages")});
    EXPECT_EQ(readFile(configFile()), before);

    w->txtPathImg()->setText(folder.path());
    dialogs.shown.clear();
    w->btnSaveSyncStock_Pressed(w->btnSaveSyncStock());
    EXPECT_TRUE(dialogs.shown.empty());
    EXPECT_EQ(configDocument()["woo.api.url"], "http://plain.example.com");
    EXPECT_EQ(configDocument()["sync.articles.syncImages"], true);
    EXPECT_TRUE(marksHidden());
    EXPECT_EQ(profileFiles(), QStringList{"config-plain_example_com.json"});
    // The shown shop follows the profile now active, so the chooser guards it.
    EXPECT_EQ(w->currentShop, "plain.example.com");
}

TEST_F(ConfigWindow, AFailedWriteSaysSoAndLooksLikeNoSuccess)
{
    w->loadConfig();
    fillValidApiPage();
    ASSERT_TRUE(marksShown());
    // config.json can no longer be replaced: a folder stands in its place.
    ASSERT_TRUE(QFile::remove(configFile()));
    ASSERT_TRUE(QDir().mkpath(configFile()));
    for (auto press : {&winMainWindow::btnSaveAPI_Pressed, &winMainWindow::btnSaveSyncStock_Pressed}) {
        dialogs.shown.clear();
        (w.get()->*press)(nullptr);
        ASSERT_EQ(dialogs.messages().size(), 1);
        EXPECT_TRUE(dialogs.messages()[0].startsWith("Die Einstellungen konnten nicht gespeichert werden.\r"))
            << dialogs.messages()[0].toStdString();
        EXPECT_TRUE(marksShown());
        EXPECT_TRUE(profileFiles().isEmpty());
    }
}

TEST_F(ConfigWindow, AnUnusableConfigFileIsNeverOverwritten)
{
    const QByteArray broken = R"({"woo.api.url": "https://kept.example.com", )";
    ASSERT_TRUE(writeFile(configFile(), broken));
    w->currentShop = QStringLiteral("before.example.com");
    w->loadConfig();
    ASSERT_EQ(dialogs.messages().size(), 1);
    EXPECT_TRUE(dialogs.messages()[0].contains("enthält kein gültiges JSON")) << dialogs.messages()[0].toStdString();
    EXPECT_EQ(readFile(configFile()), broken);
    EXPECT_EQ(w->currentShop, "before.example.com"); // the rest of the load is skipped

    // A save the user asks for is refused with the reason.
    fillValidApiPage();
    dialogs.shown.clear();
    w->btnSaveAPI_Pressed(w->btnSaveAPI());
    ASSERT_EQ(dialogs.messages().size(), 1);
    EXPECT_TRUE(dialogs.messages()[0].startsWith("Die Einstellungen wurden nicht gespeichert.\r"));
    EXPECT_EQ(readFile(configFile()), broken);
    EXPECT_TRUE(profileFiles().isEmpty());

    // Without a window the log says it and no dialog opens.
    w->NoGUI = true;
    dialogs.shown.clear();
    w->loadConfig();
    EXPECT_TRUE(dialogs.shown.empty());
    EXPECT_EQ(readFile(configFile()), broken);

    // A config.json that cannot be read at all (here a folder of that name):
    // told, left alone, and the engine's error is not taken for a shop.
    w->NoGUI = false;
    ASSERT_TRUE(QFile::remove(configFile()));
    ASSERT_TRUE(QDir().mkpath(configFile()));
    dialogs.shown.clear();
    w->loadConfig();
    ASSERT_EQ(dialogs.messages().size(), 1);
    EXPECT_TRUE(dialogs.messages()[0].contains("kann nicht gelesen werden")) << dialogs.messages()[0].toStdString();
    EXPECT_TRUE(QFileInfo(configFile()).isDir());
    EXPECT_EQ(w->currentShop, "");
    ASSERT_TRUE(QDir(configFile()).removeRecursively());

    // Once the file can be read again, saving works again.
    w->NoGUI = false;
    writeConfig(Json{{"woo.api.url", "https://fixed.example.com"}});
    w->loadConfig();
    EXPECT_EQ(configDocument().size(), 48u);
}

// A config.json whose values would take too much memory to read (here 4 MB of
// empty objects) is refused; the box at the start and the refused save say,
// besides why, what the user can do: bring back a saved configuration with the
// sidebar's "Import", or rename this very file so that Quorix starts with its
// defaults.
TEST_F(ConfigWindow, AConfigFileTooLargeToReadIsToldWithWhatTheUserCanDo)
{
    QByteArray huge = R"({"woo.api.url":"https://kept.example.com","x":[)";
    while (huge.size() < 4 * 1024 * 1024) huge += "{},";
    huge += "{}]}";
    ASSERT_TRUE(writeFile(configFile(), huge));
    const QString advice =
        QStringLiteral("Was Sie tun können: Spielen Sie eine gesicherte Konfiguration zurück, in der Seitenleiste mit "
                       "„Import“ und einer Datei „Quorix-Konfiguration.zip“, die Quorix mit „Export“ gespeichert hat. "
                       "Oder benennen Sie die Datei „%1“ um (etwa in „config.json.alt“) und starten Sie Quorix neu: Es "
                       "startet dann mit den Grundeinstellungen wie beim ersten Start, und Sie tragen Ihre Einstellungen "
                       "unter „API“ und „Sync“ neu ein.")
            .arg(QDir::toNativeSeparators(configFile()));
    w->loadConfig();
    ASSERT_EQ(dialogs.messages().size(), 1);
    const QString told = dialogs.messages()[0];
    EXPECT_TRUE(told.contains(QStringLiteral("Grund: Ihre Werte belegten im Speicher mehr als das 8-Fache ihrer Größe.")))
        << told.toStdString();
    EXPECT_TRUE(told.endsWith(QStringLiteral("\r") + advice)) << told.toStdString();

    fillValidApiPage();
    dialogs.shown.clear();
    w->btnSaveAPI_Pressed(w->btnSaveAPI());
    ASSERT_EQ(dialogs.messages().size(), 1);
    EXPECT_TRUE(dialogs.messages()[0].startsWith(QStringLiteral("Die Einstellungen wurden nicht gespeichert.\r")));
    EXPECT_TRUE(dialogs.messages()[0].endsWith(QStringLiteral("\r") + advice)) << dialogs.messages()[0].toStdString();
    EXPECT_EQ(readFile(configFile()), huge);
}

TEST_F(ConfigWindow, MarksFollowTheFormAndALoadClearsThem)
{
    w->loadConfig();
    EXPECT_TRUE(marksHidden());
    w->txtAPICompany()->setText("F2");
    EXPECT_TRUE(marksShown());
    EXPECT_EQ(w->lblSaveMessageAPI()->text(), "Nicht gespeicherte Änderungen");
    EXPECT_EQ(w->lblSaveMessageSync()->text(), "Nicht gespeicherte Änderungen");
    // A new load (another shop chosen, an archive imported) shows the stored
    // settings: nothing on the pages is unsaved any more.
    w->loadConfig();
    EXPECT_FALSE(w->FrmCtrlCfg()->isDirty);
    EXPECT_TRUE(marksHidden());
    // A connection test's save keeps the marks.
    w->txtAPICompany()->setText("F3");
    ASSERT_TRUE(marksShown());
    fillValidApiPage();
    w->saveConfigAPI();
    EXPECT_TRUE(marksShown());
    EXPECT_EQ(decrypted(configDocument()["woo.api.key"]), "ck_1234");
}
