// Handlers of the API and sync settings pages: the "Anzeigen" links, the
// folder pickers, the switch couplings and their warnings, and the help
// links of the two pages.
#include <QDir>
#include <QFileInfo>

#include "app/DialogTool.h"
#include "app/OS.h"
#include "mainwindow/winMain.h"
#include "mainwindow/settingspages/ConfigSupport.h"

using namespace ConfigSupport;

namespace {

// Shows a masked field's text in clear, or masks it again.
void toggleMasking(QLineEdit* field)
{
    field->setEchoMode(field->echoMode() == QLineEdit::Normal ? QLineEdit::Password : QLineEdit::Normal);
}

// The folder chooser of both "Auswahl" buttons; "" when cancelled.
QString chooseFolder(const QString& initial)
{
    const QString folder = dialogs().SelectFolderDialog(initial, QStringLiteral("Bitte Verzeichnis auswählen ..."),
                                                        QStringLiteral("Auswählen"), QStringLiteral("Abbrechen"));
    return folder.isEmpty() ? QString() : QDir::toNativeSeparators(folder);
}

void warnClosedOrders(winMainWindow& w)
{
    if (!w.switchQueryByTimeStamp()->Value() && w.switchQueryClosed()->Value())
        MsgBox(QStringLiteral("Wenn Sie bereits geschlossene Bestellungen abholen, sollte Abruf nach Datum / "
                              "Uhrzeit aktiviert sein.") +
               OS::CR() + QStringLiteral("Ansonsten kann die abgerufene Datenmenge sehr groß werden."));
}

void timeStampCoupling(winMainWindow& w, JSONSwitchButton* sender)
{
    if (sender && !sender->Value()) w.switchQueryClosed()->setValue(false);
    warnClosedOrders(w);
}

} // namespace

bool winMain::lnkHelp10_MouseDown(DesktopLabel*, int, int)
{
    toggleMasking(txtAPIKey());
    return false;
}

bool winMain::lnkHelp11_MouseDown(DesktopLabel*, int, int)
{
    toggleMasking(txtAPISecret());
    return false;
}

bool winMain::lnkHelp12_MouseDown(DesktopLabel*, int, int)
{
    toggleMasking(txtRESTPwd());
    return false;
}

bool winMain::lnkHelp2_MouseDown(DesktopLabel*, int, int)
{
    PythonEngineV21()->viewDoc(QStringLiteral("/docs/manual/installation/#wordpress-rest-api-konfigurieren"));
    return false;
}

bool winMain::lnkHelp6_MouseDown(DesktopLabel*, int, int)
{
    PythonEngineV21()->viewDoc(QStringLiteral("/docs/manual/lager/#einstellungen-in-quorix"));
    return false;
}

void winMain::btnPathExport_Action(BevelButton*)
{
    const QString folder = chooseFolder(QString());
    if (!folder.isEmpty()) txtPathExport()->setText(folder);
}

void winMain::btnPathImg_Action(BevelButton*)
{
    // A stored text that names no folder (an edited file) starts the chooser
    // at its default place.
    const QString current = txtPathImg()->text();
    const QString initial =
        (!current.isEmpty() && QFileInfo(current).isDir()) ? QDir::toNativeSeparators(current) : QString();
    const QString folder = chooseFolder(initial);
    if (!folder.isEmpty()) txtPathImg()->setText(folder);
}

void winMain::switchQueryClosed_onChanged(JSONSwitchButton*) { warnClosedOrders(*this); }

void winMain::switchQueryByTimeStamp_onChanged(JSONSwitchButton* sw) { timeStampCoupling(*this, sw); }

void winMain::switchCustomOpt1_onChanged(JSONSwitchButton* sw) { timeStampCoupling(*this, sw); }

void winMain::switchArticleSyncTieredPrices_onChanged(JSONSwitchButton*)
{
    if (switchArticleSyncTieredPrices()->Value())
        MsgBox(QStringLiteral("Bitte beachten: Diese Option benötigt das 'Tiered Pricing Table for WooCommerce' "
                              "Plugin."));
}

void winMain::switchArticleSyncPrices_onChanged(JSONSwitchButton*)
{
    const bool on = switchArticleSyncPrices()->Value();
    switchArticleSyncProtectRegPrice()->setEnabled(on);
    switchArticleSyncTieredPrices()->setEnabled(on);
}
