// The settings pages' own handlers, the data folder check and the system
// information file.
#include <QFile>
#include <QSysInfo>

#include "common/Bound.h"
#include "settings/ConfigSettings.h"
#include "WindowFixture.h"

using namespace settingstest;

// Each of the three "Anzeigen" links toggles the masking of its own field and nothing else. It
// changes neither the text nor the form's unsaved state.
TEST_F(ConfigWindow, AnzeigenFlipsTheMaskingOfItsFieldOnly)
{
    w->loadConfig();
    w->txtAPIKey()->setText("ck_secret_key");
    // Reset after loading so that any marking by the toggles would show in the check at the end.
    w->FrmCtrlCfg()->isDirty = false;
    // Member-function pointers pair each link's press handler with the field it governs, so one
    // loop drives all three.
    const struct {
        bool (winMainWindow::*press)(DesktopLabel*, int, int);
        QLineEdit* field;
    } links[] = {{&winMainWindow::lnkHelp10_MouseDown, w->txtAPIKey()},
                 {&winMainWindow::lnkHelp11_MouseDown, w->txtAPISecret()},
                 {&winMainWindow::lnkHelp12_MouseDown, w->txtRESTPwd()}};
    for (const auto& l : links) {
        QList<QLineEdit::EchoMode> others;
        for (const auto& o : links) others << o.field->echoMode();
        const QLineEdit::EchoMode before = l.field->echoMode();
        // Each field starts every round masked.
        EXPECT_EQ(before, QLineEdit::Password);
        // The press is made with a null label; the handler returns false and unmasks its field.
        EXPECT_FALSE((w.get()->*l.press)(nullptr, 1, 1));
        EXPECT_EQ(l.field->echoMode(), QLineEdit::Normal);
        // The other two stay masked, so each link acts on its own field only.
        for (const auto& o : links)
            if (o.field != l.field) EXPECT_EQ(o.field->echoMode(), QLineEdit::Password);
        // A second press masks the field again, so each round ends in its starting state.
        EXPECT_FALSE((w.get()->*l.press)(nullptr, 1, 1));
        EXPECT_EQ(l.field->echoMode(), QLineEdit::Password);
    }
    EXPECT_EQ(w->txtAPIKey()->text(), "ck_secret_key");
    EXPECT_FALSE(w->FrmCtrlCfg()->isDirty);
    // The link keeps its caption after being toggled twice per round.
    EXPECT_EQ(w->lnkHelp10()->text(), "Anzeigen");
}

// Both folder buttons open a folder chooser. A pick fills the field and shows the unsaved marks; a
// cancel changes nothing.
TEST_F(ConfigWindow, FolderPickersFillTheirFieldsAndMarkTheFormUnsaved)
{
    w->loadConfig();
    ASSERT_TRUE(marksHidden());
    // chosen is an existing folder of the fixture, written with native separators.
    const QString chosen = QDir::toNativeSeparators(folder.file("python"));

    // Cancelled: nothing changes, the form stays clean.
    w->btnPathExport_Action(w->btnPathExport());
    w->btnPathImg_Action(w->btnPathImg());
    EXPECT_EQ(w->txtPathExport()->text(), "");
    EXPECT_FALSE(w->FrmCtrlCfg()->isDirty);

    // One answer per chooser, consumed in order: export first, then images.
    dialogs.answers = {chosen, chosen};
    w->btnPathExport_Action(w->btnPathExport());
    EXPECT_EQ(w->txtPathExport()->text(), chosen);
    // The first pick alone is enough for the marks to appear.
    EXPECT_TRUE(marksShown());
    w->btnPathImg_Action(w->btnPathImg());
    EXPECT_EQ(w->txtPathImg()->text(), chosen);

    // The export chooser never starts at a folder; the image chooser starts
    // at the current image folder, or nowhere when that names no folder.
    dialogs.answers = {"", ""};
    w->btnPathImg_Action(w->btnPathImg());
    w->txtPathImg()->setText(folder.file("no-such-folder"));
    w->btnPathImg_Action(w->btnPathImg());
    // Six choosers in all: export and images cancelled, export and images picked, then the two
    // image choosers just made.
    ASSERT_EQ(dialogs.shown.size(), 6u);
    // Every chooser shows the same prompt, and captions from index 1 hold the button texts;
    // captions[0] is the starting folder.
    for (const auto& s : dialogs.shown) {
        EXPECT_EQ(s.kind, "folder");
        EXPECT_EQ(s.text, "Bitte Verzeichnis auswählen ...");
        EXPECT_EQ(s.captions.mid(1), (QStringList{"Auswählen", "Abbrechen"}));
    }
    // Chooser 0 and chooser 2 are the export ones and start nowhere. Chooser 4 starts at the
    // folder the image field held, and chooser 5 starts nowhere because that field names no
    // folder.
    EXPECT_EQ(dialogs.shown[0].captions[0], "");
    EXPECT_EQ(dialogs.shown[2].captions[0], "");
    EXPECT_EQ(dialogs.shown[4].captions[0], chosen);
    EXPECT_EQ(dialogs.shown[5].captions[0], "");
}

// One rule for folder paths: what the page saves, the configuration archive
// restores, and what the archive refuses the page does not save (the cases
// of tests/common/folder_paths.json, which the engine's archive test reads too).
TEST_F(ConfigWindow, FolderPathsAreSavedByTheRuleTheArchiveRestoresThemBy)
{
    // The path is built from the source folder, so the test reads the table where it lies.
    QFile table(QStringLiteral(QUORIX_SOURCE_DIR "/tests/common/folder_paths.json"));
    ASSERT_TRUE(table.open(QIODevice::ReadOnly));
    const Json cases = Json::parse(table.readAll().toStdString()).at("cases");
    // More than five cases are required, so an empty or cut-short table fails.
    ASSERT_GT(cases.size(), 5u);
    w->loadConfig();
    // The rest of the page is made acceptable, so a refusal can only come from the folder under
    // test.
    fillValidApiPage();
    // The valid export path is kept to restore the export field before each round.
    const QString valid = w->txtPathExport()->text();
    for (const Json& c : cases) {
        const QString path = QString::fromStdString(c.at("path").get<std::string>());
        const QString refused = QString::fromStdString(c.at("refused").get<std::string>());
        // Each case is tried in both folder fields. Each field has its configuration key and the
        // name the refusal message quotes.
        const struct {
            JSONTextField* field;
            const char* key;
            const char* name;
        } folders[] = {{w->txtPathExport(), "woo.api.exportPath", "Export-Pfad"},
                       {w->txtPathImg(), "sync.articles.pathImages", "Pfad Artikelbilder"}};
        for (const auto& f : folders) {
            SCOPED_TRACE(c.at("name").get<std::string>() + " in " + f.key);
            // folderPathMarks gives the refused characters, or an empty string when the path is
            // accepted; it must agree with the table's refused entry.
            EXPECT_EQ(ConfigSettings::folderPathMarks(path), refused);
            // Both fields are reset so only the field under test carries the case's path, with the
            // image field otherwise empty.
            w->txtPathExport()->setText(valid);
            w->txtPathImg()->clear();
            // The configuration file is reset to {} so the document read after the save shows this
            // save alone.
            ASSERT_TRUE(writeFile(configFile(), "{}"));
            f.field->setText(path);
            dialogs.shown.clear();
            // The save handler is called directly, with no sender.
            w->btnSaveSyncStock_Pressed(nullptr);
            const Json saved = configDocument();
            // An accepted path is saved exactly as typed, with no message.
            if (refused.isEmpty()) {
                EXPECT_TRUE(dialogs.messages().isEmpty()) << dialogs.messages().join("|").toStdString();
                EXPECT_EQ(saved.value(f.key, std::string()), path.toStdString());
            } else {
                // A refused path gives exactly one message, naming the field and the refused
                // characters, and the file stays {}.
                ASSERT_EQ(dialogs.messages().size(), 1);
                EXPECT_EQ(dialogs.messages()[0], QStringLiteral("Das Feld „%1“ enthält Zeichen, die in keinem "
                                                                "Ordnerpfad stehen (%2). Bitte wählen Sie einen Ordner, "
                                                                "dessen Pfad sie nicht enthält.")
                                                     .arg(QString::fromUtf8(f.name), refused));
                EXPECT_EQ(saved, Json::object()); // nothing saved
            }
        }
    }
}

TEST_F(ConfigWindow, SwitchCouplingsAndTheirWarnings)
{
    w->loadConfig();
    const QString closedWarning = QStringLiteral(
        "Wenn Sie bereits geschlossene Bestellungen abholen, sollte Abruf nach Datum / Uhrzeit aktiviert sein.\r"
        "Ansonsten kann die abgerufene Datenmenge sehr groß werden.");
    // userSets sets the switch's value and then calls its change handler directly, the way a user
    // change reaches the handler.
    auto userSets = [&](JSONSwitchButton* sw, bool on, void (winMainWindow::*handler)(JSONSwitchButton*)) {
        sw->setValue(on);
        (w.get()->*handler)(sw);
    };
    // Closed orders on while fetching by time stamp: no warning.
    userSets(w->switchQueryClosed(), true, &winMainWindow::switchQueryClosed_onChanged);
    EXPECT_TRUE(dialogs.shown.empty());
    // Time stamp off: closed orders off too, silently; on again leaves it off.
    userSets(w->switchQueryByTimeStamp(), false, &winMainWindow::switchQueryByTimeStamp_onChanged);
    EXPECT_FALSE(w->switchQueryClosed()->Value());
    EXPECT_TRUE(dialogs.shown.empty());
    // Closed orders on without the time stamp: the two-line warning, the switch stays on.
    userSets(w->switchQueryClosed(), true, &winMainWindow::switchQueryClosed_onChanged);
    // The warning is two sentences joined by a carriage return.
    EXPECT_EQ(dialogs.messages(), QStringList{closedWarning});
    EXPECT_TRUE(w->switchQueryClosed()->Value());
    // The hidden custom option couples the same way.
    userSets(w->switchCustomOpt1(), false, &winMainWindow::switchCustomOpt1_onChanged);
    EXPECT_FALSE(w->switchQueryClosed()->Value());
    // Turning the time stamp back on does not restore closed orders and adds no warning; the one
    // message is still the earlier one.
    userSets(w->switchQueryByTimeStamp(), true, &winMainWindow::switchQueryByTimeStamp_onChanged);
    EXPECT_FALSE(w->switchQueryClosed()->Value());
    EXPECT_EQ(dialogs.messages().size(), 1);

    // Prices off disables both dependants without changing their values.
    w->switchArticleSyncTieredPrices()->setValue(true);
    userSets(w->switchArticleSyncPrices(), false, &winMainWindow::switchArticleSyncPrices_onChanged);
    EXPECT_FALSE(w->switchArticleSyncProtectRegPrice()->isEnabled());
    EXPECT_FALSE(w->switchArticleSyncTieredPrices()->isEnabled());
    EXPECT_TRUE(w->switchArticleSyncProtectRegPrice()->Value());
    EXPECT_TRUE(w->switchArticleSyncTieredPrices()->Value());
    // A load changes neither.
    w->loadConfig();
    EXPECT_FALSE(w->switchArticleSyncTieredPrices()->isEnabled());
    // Turning prices back on enables both dependants again.
    userSets(w->switchArticleSyncPrices(), true, &winMainWindow::switchArticleSyncPrices_onChanged);
    EXPECT_TRUE(w->switchArticleSyncProtectRegPrice()->isEnabled());
    EXPECT_TRUE(w->switchArticleSyncTieredPrices()->isEnabled());

    // Tiered prices: the plug-in notice each time it is turned on, nothing when off.
    dialogs.shown.clear();
    // Turning the option off shows nothing. Each of the two later calls with on shows the notice,
    // even the second one, when the switch was already on, hence two messages.
    userSets(w->switchArticleSyncTieredPrices(), false, &winMainWindow::switchArticleSyncTieredPrices_onChanged);
    userSets(w->switchArticleSyncTieredPrices(), true, &winMainWindow::switchArticleSyncTieredPrices_onChanged);
    userSets(w->switchArticleSyncTieredPrices(), true, &winMainWindow::switchArticleSyncTieredPrices_onChanged);
    EXPECT_EQ(dialogs.messages(),
              QStringList(2, "Bitte beachten: Diese Option benötigt das 'Tiered Pricing Table for WooCommerce' Plugin."));
}

TEST_F(ConfigWindow, DataFolderCheck)
{
    const QString message = QStringLiteral(
        "Der Pfad zum Daten-Ordner des Mandaten ist ungültig. Er muss auf den Unterordner des Mandanten enden, "
        "z.B. F1, F2 etc. Quorix wird trotzdem den Pfad übernehmen.");
    // Accepted: an empty path; a last folder F1 to F3 under Dokument in any letter case, with a
    // closing backslash or with forward slashes; and a seven-digit last folder. Refused: a path
    // ending in Dokument; F2 under Dokumente, so the last folder alone does not decide; and a last
    // folder of one digit.
    const struct {
        const char* path;
        bool accepted;
    } cases[] = {
        {"", true},
        {"C:\\Lexware\\Faktura\\Dokument\\F2", true},
        {"c:\\lexware\\faktura\\dokument\\f1\\", true},
        {"/srv/lexware/Dokument/F3", true},
        {"D:\\Daten\\0000012", true},
        {"C:\\Lexware\\Faktura\\Dokument", false},
        {"C:\\Lexware\\Faktura\\Dokumente\\F2", false},
        {"C:\\0000\\1", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        // Cleared so each case's messages stand alone.
        dialogs.shown.clear();
        EXPECT_EQ(w->validateSourcePath(QString::fromUtf8(c.path)), c.accepted);
        // An accepted path shows nothing, and a refused one shows the single message while
        // validateSourcePath returns false.
        EXPECT_EQ(dialogs.messages(), c.accepted ? QStringList() : QStringList{message});
    }
}

TEST_F(ConfigWindow, SystemInformationFileWithAndWithoutTheAccountingSoftware)
{
    const QString log = folder.file("python/logs/system.log");
    qunsetenv("QUORIX_REGISTRY_FILE");
    QFile::remove(folder.file("registry.json"));
    w->saveSystemInfo();
    Json doc = Json::parse(readFile(log).toStdString(), nullptr, false);
    ASSERT_TRUE(doc.is_object());
    // Comparing the dumps checks the exact set of keys together with their values: -1 and empty
    // texts when nothing is installed, and the system's product name as osVersion.
    EXPECT_EQ(doc.dump(), Json({{"lexwareFrameworkVersion", -1},
                                {"lexwareDatabaseVersion", ""},
                                {"lexwareFakturaDocuments", ""},
                                {"osVersion", QSysInfo::prettyProductName().toStdString()},
                                {"appVersion", "26.0.0"}})
                              .dump());
    // The file is written indented, so a key starts a new line after four spaces.
    EXPECT_TRUE(readFile(log).contains("\n    \"appVersion\"")); // indented, not compact

    // The stand-in registry of the program folder (its default place).
    ASSERT_TRUE(writeFile(folder.file("registry.json"), R"({
        "HKEY_LOCAL_MACHINE\\SOFTWARE\\Wow6432Node\\ODBC": {},
        "HKEY_LOCAL_MACHINE\\SOFTWARE\\Wow6432Node\\Sybase\\SQL Anywhere\\17.0": {"Location": "C:\\SA17"},
        "HKEY_LOCAL_MACHINE\\SOFTWARE\\Wow6432Node\\Lexware\\Financial Office\\Verzeichnisse": {"Prog": "C:\\L\\26.02\\"},
        "HKEY_LOCAL_MACHINE\\SOFTWARE\\Wow6432Node\\Lexware\\Faktura Pro\\Verzeichnisse": {"Daten": "C:\\Daten"}})"));
    w->saveSystemInfo();
    doc = Json::parse(readFile(log).toStdString(), nullptr, false);
    EXPECT_EQ(doc["lexwareFrameworkVersion"], 26);
    EXPECT_EQ(doc["lexwareDatabaseVersion"], "17");
    EXPECT_EQ(doc["lexwareFakturaDocuments"], "C:\\Daten\\Dokument");
    // Still exactly five keys.
    EXPECT_EQ(doc.size(), 5u);
}

// Real mouse clicks reach the handlers through the window's own wiring, unlike the direct calls in
// the tests above.
TEST_F(ConfigWindow, RealPressesReachTheHandlersThroughTheWindowsWiring)
{
    w->loadConfig();
    w->show();
    // The window must be shown and exposed before clicks can land; kBoundMs bounds the wait.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w.get(), testsupport::kBoundMs));
    // Panel 4 holds the tiered-price switch and the save button pressed below.
    w->containerMain()->setSelectedPanelIndex(4);
    ASSERT_TRUE(marksHidden());
    // A press on the pill of "Staffelpreise verarbeiten.": the form is marked
    // unsaved first, then the window's handler shows its notice.
    QTest::mouseClick(w->switchArticleSyncTieredPrices(), Qt::LeftButton, {}, QPoint(10, 10));
    EXPECT_TRUE(w->switchArticleSyncTieredPrices()->Value());
    EXPECT_TRUE(marksShown());
    EXPECT_EQ(dialogs.messages(),
              QStringList{"Bitte beachten: Diese Option benötigt das 'Tiered Pricing Table for WooCommerce' Plugin."});
    // "Speichern" of the sync page: saved, marks gone.
    w->txtAPIURL()->setText("https://shop.example.com");
    w->txtAPIKey()->setText("ck_1");
    w->txtAPISecret()->setText("cs_1");
    w->txtPathExport()->setText(folder.path());
    QTest::mouseClick(w->btnSaveSyncStock(), Qt::LeftButton);
    EXPECT_TRUE(marksHidden());
    // The value set by the click is what was saved.
    EXPECT_EQ(configDocument()["sync.articles.tieredPrices"], true);
    // "Anzeigen" beside the consumer key.
    w->containerMain()->setSelectedPanelIndex(3);
    QTest::mouseClick(w->lnkHelp10(), Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_EQ(w->txtAPIKey()->echoMode(), QLineEdit::Normal);
}

// Each switch enables or disables its dependants to match its new value when the user toggles it,
// and leaves the listed neighbours enabled.
TEST_F(ConfigWindow, SwitchesEnableTheirDependantsWhenTheUserTogglesThem)
{
    w->loadConfig();
    w->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w.get(), testsupport::kBoundMs));
    // page is the panel index that shows the switch, and untouched lists widgets that must stay
    // enabled whatever the switch holds.
    const struct {
        int page;
        JSONSwitchButton* sw;
        std::vector<QWidget*> dependants;
        std::vector<QWidget*> untouched; // beside them, left alone
    } rules[] = {
        {3, w->switchAPIODBC(),
         {w->lblAPICompany(), w->txtAPICompany(), w->lblAPIUser(), w->txtAPIUser(), w->lblAPIDSName(), w->btnTestODBC()},
         {w->txtAPIDSName(), w->txtAPIPwd()}},
        {4, w->switchArticleSyncImg(),
         {w->switchArticleUpdImg(), w->switchArticleImageCategory(), w->lblPathImg(), w->txtPathImg(), w->btnPathImg()},
         {}},
        {4, w->switchArticleSyncDescription(), {w->switchArticleShortDescription()}, {}},
    };
    for (const auto& rule : rules) {
        SCOPED_TRACE(rule.sw->objectName().toStdString());
        w->containerMain()->setSelectedPanelIndex(rule.page);
        // Two presses check both directions, starting from whatever value was loaded.
        for (int press = 0; press < 2; ++press) {
            const bool before = rule.sw->Value();
            // The switch takes focus so the space key reaches it.
            rule.sw->setFocus();
            QTest::keyClick(rule.sw, Qt::Key_Space); // the user's own toggle
            // ASSERT ends the rule if the key did not toggle, since the dependants' checks would
            // then prove nothing.
            ASSERT_NE(rule.sw->Value(), before);
            for (QWidget* d : rule.dependants) EXPECT_EQ(d->isEnabled(), rule.sw->Value()) << d->objectName().toStdString();
            for (QWidget* d : rule.untouched) EXPECT_TRUE(d->isEnabled()) << d->objectName().toStdString();
        }
    }
    // The short description keeps its value while it is disabled.
    w->switchArticleShortDescription()->setValue(true);
    // The description switch is pressed only when it is on, so it always ends off.
    if (w->switchArticleSyncDescription()->Value()) QTest::keyClick(w->switchArticleSyncDescription(), Qt::Key_Space);
    EXPECT_FALSE(w->switchArticleShortDescription()->isEnabled());
    // While disabled, the short description still holds the true set above.
    EXPECT_TRUE(w->switchArticleShortDescription()->Value());
}

// A large shop's sync status documents (the article sync's memory of some
// 40,000 images passes 4 MB) are read as they are when their page is shown:
// nothing is set aside, nobody is told of damage, the last sync date shows.
TEST_F(ConfigWindow, ALargeShopsSyncStatusIsReadWhenItsPageIsShown)
{
    std::string images;
    // 40,000 image entries, each with a media number, size, time and sku, build a document past 4
    // MB.
    for (int n = 0; n < 40000; ++n) {
        if (n) images += ',';
        images += "\"A-" + std::to_string(n) + ".jpg\": {\"media\": " + std::to_string(100000 + n) +
                  ", \"size\": 123456, \"mtime\": \"2026-01-05T10:00:00.000000Z\", \"sku\": \"A-" + std::to_string(n) +
                  "\"}";
    }
    const QByteArray document =
        QByteArray::fromStdString(R"({"lastSync": "2026-01-05T10:00:00", "syncedImages": {)" + images + "}}");
    // The document must exceed 4 * 1024 * 1024 bytes for the case to be the one described above.
    ASSERT_GT(document.size(), 4 * 1024 * 1024);
    // Both status pages are checked with the same document, each written under its own file name.
    for (const char* page : {"Artikel", "Lager"}) {
        SCOPED_TRACE(page);
        const QString name = QString::fromUtf8(page) == QStringLiteral("Artikel")
                                 ? QStringLiteral("sync-articles-status.json")
                                 : QStringLiteral("sync-stock-status.json");
        ASSERT_TRUE(writeFile(folder.file(name), document));
        // A status form holds what its controls show: they are bound to it as
        // the window does when it opens.
        const bool articles = QString::fromUtf8(page) == QStringLiteral("Artikel");
        JSONFormController* form = articles ? w->FrmCtrlLastSyncArticles() : w->FrmCtrlLastSyncStock();
        // Binding by tag ties the page's controls to its status form, which then holds what they
        // show.
        form->registerByTag(w.get(), articles ? QStringLiteral("lastSyncArticles") : QStringLiteral("lastSyncStock"));
        dialogs.shown.clear();
        // Clicking the sidebar item by its page name shows the page, which reads its status file.
        w->sidebar_onListItemClicked(nullptr, 0, QString::fromUtf8(page), nullptr);
        EXPECT_TRUE(dialogs.messages().isEmpty()) << dialogs.messages().join("|").toStdString();
        // No file named after the status file with an added extension appears, so nothing was set
        // aside.
        EXPECT_TRUE(QDir(folder.path()).entryList({name + ".*"}, QDir::Files).isEmpty());
        // The file is left unchanged byte for byte.
        EXPECT_EQ(readFile(folder.file(name)), document);
        // The form's data holds the last sync value read from the file.
        EXPECT_EQ(form->data.value("lastSync", std::string()), "2026-01-05T10:00:00");
    }
}
