// The main window's configuration: loading and saving config.json, the two
// "Speichern" buttons with their unsaved-changes marks, and the shop profile
// registration that follows every load and save.
#include <QDir>

#include "app/ShownText.h"
#include "app/App.h"
#include "app/AsciiCase.h"
#include "app/Delay.h"
#include "app/DialogTool.h"
#include "app/OS.h"
#include "forms/CryptoTool.h"
#include "forms/JSONControls.h"
#include "mainwindow/behaviour/Behaviour.h"
#include "mainwindow/winMain.h"
#include "settings/ConfigSettings.h"
#include "settings/ShopProfiles.h"
#include "mainwindow/settingspages/ConfigSupport.h"
#include "app/JsonText.h"

namespace ConfigSupport {

QString configFileName() { return QStringLiteral("config.json"); }

QString configPath() { return OS::app_resources_path() + configFileName(); }

QString resultText(const Json& result) { return jsonText(result); }

DialogTool& dialogs()
{
    App* app = App::instance();
    if (app && app->DialogTool) return *app->DialogTool;
    static DialogTool fallback;
    return fallback;
}

// What the user can do about a configuration file that cannot be read: bring
// back a saved configuration (the sidebar's "Import" of a
// "Quorix-Konfiguration.zip" that "Export" saved), or rename the file so that
// Quorix starts with its defaults, as at the first start.
static QString unusableConfigAdvice(JSONFormController& cfg)
{
    return QStringLiteral("Was Sie tun können: Spielen Sie eine gesicherte Konfiguration zurück, in der Seitenleiste mit "
                          "„Import“ und einer Datei „Quorix-Konfiguration.zip“, die Quorix mit „Export“ gespeichert "
                          "hat. Oder benennen Sie die Datei „%1“ um (etwa in „config.json.alt“) und starten Sie Quorix "
                          "neu: Es startet dann mit den Grundeinstellungen wie beim ersten Start, und Sie tragen Ihre "
                          "Einstellungen unter „API“ und „Sync“ neu ein.")
        .arg(QDir::toNativeSeparators(cfg.resolvePath(configFileName(), true)));
}

bool writeConfig(winMainWindow& w)
{
    JSONFormController* cfg = w.FrmCtrlCfg();
    if (cfg->save(configFileName(), true)) return true;
    const QString cr = OS::CR();
    if (!cfg->lastLoadProblem().isEmpty()) {
        MsgBox(QStringLiteral("Die Einstellungen wurden nicht gespeichert.") + cr + cfg->lastLoadProblem() + cr +
               unusableConfigAdvice(*cfg));
    } else {
        MsgBox(QStringLiteral("Die Einstellungen konnten nicht gespeichert werden.") + cr +
               QStringLiteral("Die Datei „%1“ lässt sich nicht schreiben. Bitte prüfen Sie, ob der "
                              "Programmordner beschreibbar ist.")
                   .arg(cfg->resolvePath(configFileName(), true)) +
               cr + QStringLiteral("Grund: ") + cfg->lastSaveProblem());
    }
    return false;
}

bool startsWithAscii(const QString& text, const QString& prefix)
{
    return asciiEquals(text.left(prefix.size()), prefix);
}

bool textsTheEngineTakes(winMainWindow& w)
{
    for (const QPointer<QWidget>& control : QList<QPointer<QWidget>>(w.FrmCtrlCfg()->registeredControls)) {
        QString text;
        const JSONBinding* binding = nullptr;
        if (auto* field = qobject_cast<JSONTextField*>(control.data())) {
            text = field->text();
            binding = field;
        } else if (auto* area = qobject_cast<JSONTextArea*>(control.data())) {
            text = area->toPlainText();
            binding = area;
        }
        if (!binding || !ConfigSettings::refusedByEngine(text)) continue;
        MsgBox(ConfigSettings::refusedCharactersMessage(binding->ValidationHint.isEmpty() ? binding->JSONKey
                                                                                        : binding->ValidationHint));
        return false;
    }
    // The folders by the rule the configuration archive restores them by.
    const struct {
        JSONTextField* field;
        const char* name;
    } folders[] = {{w.txtPathExport(), "Export-Pfad"}, {w.txtPathImg(), "Pfad Artikelbilder"}};
    for (const auto& f : folders) {
        const QString marks = ConfigSettings::folderPathMarks(f.field->text());
        if (marks.isEmpty()) continue;
        MsgBox(ConfigSettings::folderPathMessage(QString::fromUtf8(f.name), marks));
        return false;
    }
    return true;
}

bool saveConfigChecked(winMainWindow& w)
{
    // Blanks around a pasted address are no part of it (the engine leaves
    // them out of every request): the check below would refuse an address
    // that visibly begins with https://, right after the test that passed
    // with it. The field shows, and the file gets, the address without them.
    const QString url = w.txtAPIURL()->text();
    if (url.trimmed() != url) w.txtAPIURL()->setText(url.trimmed());
    if (!w.FrmCtrlCfg()->validate()) return false;
    if (!textsTheEngineTakes(w)) return false;
    if (!startsWithAscii(w.txtAPIURL()->text(), QStringLiteral("https://"))) {
        MsgBox(QStringLiteral("Die API-URL muss mit https:// beginnen und Ihr Shop benötigt ein gültiges "
                              "SSL-Zertifikat."));
        return false;
    }
    if (!startsWithAscii(w.txtAPISecret()->text(), QStringLiteral("cs_"))) {
        MsgBox(QStringLiteral("Das Consumer Secret muß mit cs_ beginnen."));
        return false;
    }
    if (!startsWithAscii(w.txtAPIKey()->text(), QStringLiteral("ck_"))) {
        MsgBox(QStringLiteral("Der Consumer Key muß mit ck_ beginnen."));
        return false;
    }
    return writeConfig(w);
}

void clearOrders(winMainWindow& w)
{
    // The list shows the kept orders of the shop now current, never another
    // shop's; the note pane and the buttons follow.
    MainWindowBehaviour::showKeptOrders(&w);
}

void showShopDates(winMainWindow& w)
{
    // Each shop keeps its own fetch and sync dates: registering the profile
    // has brought this shop's into the status files (none for a shop without
    // any: its fields start empty), and the date fields show them.
    try {
        const struct {
            JSONFormController* form;
            const char* file;
        } status[] = {{w.FrmCtrlLastSyncOrders(), "sync-orders-status.json"},
                      {w.FrmCtrlLastSyncStock(), "sync-stock-status.json"},
                      {w.FrmCtrlLastSyncArticles(), "sync-articles-status.json"}};
        for (const auto& s : status) {
            if (s.form->registeredControls.isEmpty()) continue; // the window is still being opened
            s.form->clear();
            MainWindowBehaviour::loadStatusForm(&w, s.form, QString::fromLatin1(s.file));
        }
    } catch (const std::exception&) {
    }
}

QString otherShopWhy()
{
    return QStringLiteral("Bevor die Datei frei wurde, wurde ein anderer Shop aktiviert. Das Datum galt dem bisherigen "
                          "Shop.");
}

void refreshCurrentShop(winMainWindow& w)
{
    const QString before = w.currentShop;
    w.currentShop = w.activeProfileUrl();
    w.lblCurrentShop()->setText(ShownText::visible(ShopProfiles::shownAddress(w.currentShop)));
    if (ShopProfiles::sameShop(before, w.currentShop)) return;
    // Another shop (its address saved on a settings page): its own dates and orders.
    w.endStatusWaits(otherShopWhy());
    showShopDates(w);
    clearOrders(w);
}

QString maskSecrets(QString text, const QStringList& secrets)
{
    for (const QString& s : secrets)
        if (s.size() >= 4) text.replace(s, QString(8, QChar(0x2022)));
    return text;
}

} // namespace ConfigSupport

using namespace ConfigSupport;

namespace {
// Set once the hidden database password field has taken its default from
// the settings (before the first load of the window's configuration).
const char* const kPasswordDefaultApplied = "quorixDbPasswordDefault";

// Tells the user (without a window: on the standard error output and in the
// log) that config.json is there but unusable and is left alone.
void reportUnusableConfig(winMainWindow& w)
{
    QString problem = w.FrmCtrlCfg()->lastLoadProblem();
    if (problem.isEmpty()) return;
    problem += OS::CR() + unusableConfigAdvice(*w.FrmCtrlCfg());
    if (w.NoGUI) Dialogs::tellWithoutWindow(problem);
    else MsgBox(problem);
}
} // namespace

void winMain::loadConfig()
{
    // The status files are another shop's once the configuration names another one (a profile activated, an
    // archive imported, the file changed), or may be when it cannot be read: a date typed for the shop so far
    // and still waiting for its file's lock is not written into them.
    const QString before = currentShop;
    bool sameShop = false;
    try {
        JSONFormController* cfg = FrmCtrlCfg();
        const QString key = cryptoKey.isEmpty() ? CryptoTool::fieldKey() : cryptoKey;
        cfg->initEncryption(key);
        if (!property(kPasswordDefaultApplied).toBool()) {
            // The field is not bound yet: this sets its default, not an edit.
            txtAPIPwd()->setText(ConfigSettings::lexwareDatabasePassword(OS::app_resources_path(), key));
            setProperty(kPasswordDefaultApplied, true);
        }
        cfg->registerByTag(this, QStringLiteral("config"));
        const FileLoadStatus status = cfg->load(configFileName(), true, true);
        // The unsaved-changes notes follow the form: a load that applied the
        // stored settings leaves nothing unsaved on the pages.
        cfg->raiseChangedEvent();
        if (status == FileLoadStatus::Unreadable || status == FileLoadStatus::Invalid) reportUnusableConfig(*this);
        if (status != FileLoadStatus::Invalid) {
            currentShop = activeProfileUrl();
            sameShop = ShopProfiles::sameShop(before, currentShop);
            lblCurrentShop()->setText(ShownText::visible(ShopProfiles::shownAddress(currentShop)));
            // Every key of the form lands in the file (a new one at first
            // start); a file that could not be read is not replaced.
            cfg->save(configFileName(), true);
            sidebar()->setBadge(QStringLiteral("Bestellungen"), 0);
            clearOrders(*this);
            pumpOnce();
        }
    } catch (const std::exception&) {
        // A load that fails leaves the window as it was; the profile is
        // still registered below.
    }
    if (!sameShop) endStatusWaits(otherShopWhy());
    try {
        createProfile();
    } catch (const std::exception&) {
    }
    showShopDates(*this);
}

void winMain::saveConfigAPI() { saveConfigChecked(*this); }

void winMain::createProfile()
{
    Json params = Json::object();
    params["path"] = configPath().toStdString();
    PythonEngineV21()->run(QStringLiteral("createProfile"), params);
}

QString winMain::activeProfileUrl()
{
    Json params = Json::object();
    params["path"] = configPath().toStdString();
    const QString url = resultText(PythonEngineV21()->run(QStringLiteral("activeProfileUrl"), params));
    // An error text of the engine is no shop address.
    return startsWithAscii(url, QStringLiteral("ERROR:")) ? QString() : url;
}

void winMain::btnSaveAPI_Pressed(DesktopBevelButton*)
{
    // Measures the hidden database password, whose default has 32
    // characters; a warning only, the save goes on.
    if (txtAPIPwd()->text().toUcs4().size() != 32)
        MsgBox(QStringLiteral("Das WordPress REST API Passwort (Anwendungskennwort) scheint nicht korrekt zu sein. "
                              "Das Anwendungskennwort hat 32 Zeichen und das Format ") +
               OS::CRLF() + QStringLiteral("xxxx xxxx xxxx xxxx xxxx xxxx"));
    // A refused or failed save stores no profile and keeps the marks.
    if (!saveConfigChecked(*this)) return;
    createProfile();
    refreshCurrentShop(*this);
    FrmCtrlCfg()->isDirty = false;
    FrmCtrlCfg()->raiseChangedEvent();
}

void winMain::btnSaveSyncStock_Pressed(DesktopBevelButton*)
{
    JSONFormController* cfg = FrmCtrlCfg();
    if (!cfg->validate()) return;
    if (!textsTheEngineTakes(*this)) return;
    if (switchArticleSyncImg()->Value() && txtPathImg()->text().isEmpty()) {
        MsgBox(QStringLiteral("Speichern nicht möglich:") + OS::CR() +
               QStringLiteral("Für die Bild-Synchronisation muss ein Pfad zu den Artikelbildern angegeben werden."));
        return;
    }
    if (!writeConfig(*this)) return;
    createProfile();
    // The shop address may have been edited on the API page: the shown shop
    // and the chooser's guard follow the profile now active.
    refreshCurrentShop(*this);
    cfg->isDirty = false;
    cfg->raiseChangedEvent();
}

void winMain::FrmCtrlCfg_onFormChanged(JSONFormController* controller)
{
    lblSaveMessageAPI()->setVisible(controller->isDirty);
    lblSaveMessageSync()->setVisible(controller->isDirty);
}
