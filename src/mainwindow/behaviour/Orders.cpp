// The orders road in the window: the fetch and export buttons, the kept
// orders shown in the list, the program's own files read with a damaged one
// set aside, and the engine's messages handed to the order job (OrderJob).
#include <QColor>
#include <QFileInfo>

#include "app/App.h"
#include "app/AsciiCase.h"
#include "app/Delay.h"
#include "app/DialogTool.h"
#include "app/JsonText.h"
#include "app/OS.h"
#include "app/ProgramLog.h"
#include "app/AtomicFile.h"
#include "forms/FormFiles.h"
#include "forms/JSONFormController.h"
#include "mainwindow/behaviour/Behaviour.h"
#include "mainwindow/behaviour/BehaviourState.h"
#include "mainwindow/winMain.h"
#include "settings/ShopProfiles.h"

using Json = nlohmann::ordered_json;

namespace {

const QString kOrders = QStringLiteral("Bestellungen");

void setBadge(class winMain* w, int count) { MainWindowBehaviour::setOrdersBadge(w, count); }

// A JSON value "as text" (app/JsonText.h).
QString asText(const Json& v) { return jsonText(v); }

bool isOn(const Json& doc, const char* key)
{
    const auto it = doc.find(key);
    if (it == doc.end()) return false;
    if (it->is_boolean()) return it->get<bool>();
    if (it->is_number()) return it->get<double>() != 0;
    return asciiEquals(asText(*it).trimmed(), QStringLiteral("true"));
}

// Why a status document does not have the layout the date fields write; empty when it has.
QString statusShapeProblem(const Json& doc)
{
    if (!doc.is_object()) return QStringLiteral("Sie enthält kein JSON-Objekt.");
    for (const char* key : {"woo.api.lastSyncOrders", "lastSync", "lastSyncImages"})
        if (doc.contains(key) && !doc[key].is_string() && !doc[key].is_null())
            return QStringLiteral("„%1“ ist kein Datum als Text.").arg(QLatin1String(key));
    return QString();
}

} // namespace

namespace {

// The user's and the log's word on a damaged file of the program: `why` is
// told, and the file is set aside (or, when it cannot be moved, kept from
// being written over).
void refuseOwnFile(class winMain* w, const QString& path, const QString& why, const QString& consequence)
{
    winMainBehaviourState* state = &w->behaviour();
    QString moveError;
    const QString aside = setAside(path, &moveError);
    QString text = why + OS::CR();
    if (aside.isEmpty()) {
        text += QStringLiteral("Sie konnte nicht umbenannt werden und wird deshalb nicht überschrieben (Grund: %1). "
                               "Bitte benennen Sie sie um oder entfernen Sie sie.")
                    .arg(moveError);
        state->refusedFiles.insert(path);
    } else {
        text += QStringLiteral("Sie wurde unverändert als „%1“ beiseitegelegt; Quorix legt eine neue an.").arg(aside);
        state->refusedFiles.remove(path);
    }
    if (!consequence.isEmpty()) text += OS::CR() + consequence;
    ProgramLog::write(text);
    if (w->NoGUI) Dialogs::tellWithoutWindow(text);
    else MsgBox(text);
}

QString shapeText(const QString& path, const QString& shape)
{
    if (shape.isEmpty()) return QString();
    return QStringLiteral("Die Datei „%1“ hat nicht den erwarteten Aufbau.").arg(path) + OS::CR() +
           QStringLiteral("Grund: ") + shape;
}

} // namespace

Json MainWindowBehaviour::readOwnFile(class winMain* w, const QString& path,
                                      const std::function<QString(const Json&)>& shapeProblem,
                                      const QString& consequence, qint64 maxBytes)
{
    Json doc;
    QString parseError;
    const FileLoadStatus status = FormFiles::read(path, true, doc, &parseError, maxBytes);
    QString why = FormFiles::unusableText(path, status, parseError);
    if (why.isEmpty() && status == FileLoadStatus::Loaded && shapeProblem) why = shapeText(path, shapeProblem(doc));
    if (why.isEmpty()) {
        w->behaviour().refusedFiles.remove(path);
        return status == FileLoadStatus::Loaded ? doc : Json::object();
    }
    refuseOwnFile(w, path, why, consequence);
    return Json::object();
}

void MainWindowBehaviour::loadStatusForm(class winMain* w, JSONFormController* form, const QString& fileName)
{
    // One pass over the file, which builds only the dates the form shows
    // (JSONFormController::BoundKeysOnly); a damaged file is set aside and
    // the form loaded again from what is then in its place.
    const QString path = form->resolvePath(fileName, true);
    const FileLoadStatus status = form->load(fileName, true, true);
    QString why = form->lastLoadUnusable();
    if (why.isEmpty() && status == FileLoadStatus::Loaded) why = shapeText(path, statusShapeProblem(form->data));
    if (why.isEmpty()) {
        w->behaviour().refusedFiles.remove(path);
        return;
    }
    refuseOwnFile(w, path, why, QString());
    form->load(fileName, true, true);
}

namespace {

// The form's date field shows a date after a save that wrote nothing (the
// form then shows what the file holds): the file holds one for it.
bool showsDate(const JSONFormController* form)
{
    for (const QPointer<QWidget>& control : form->registeredControls) {
        const auto* picker = dynamic_cast<const JSONWidget*>(control.data());
        if (!picker) continue;
        const auto it = form->data.find(picker->JSONKey.toStdString());
        return it != form->data.end() && it->is_string() && !it->get_ref<const std::string&>().empty();
    }
    return true;
}

} // namespace

bool MainWindowBehaviour::saveStatusForm(class winMain* w, JSONFormController* form, const QString& fileName,
                                         const QString& what, const QString& consequence)
{
    const bool joined = form->waitingForLock();
    const QString shop = w->currentShop;
    if (form->save(fileName, true)) return true;
    if (joined && consequence.isEmpty()) return false;
    const QString cr = OS::CR();
    QString text;
    if (joined) {
        // The date went with the save that waits below, which tells if it cannot write it: nothing has
        // failed yet, and the field still shows the date typed.
        text = what + QStringLiteral(" ist noch nicht gespeichert:") + cr + form->resolvePath(fileName, true) + cr +
               QStringLiteral("Grund: Ein anderer Vorgang schreibt die Datei gerade. Das Datum im Feld wird "
                              "gespeichert, sobald sie frei ist.") +
               cr + consequence + QStringLiteral(" Bitte versuchen Sie es noch einmal, sobald das Datum gespeichert "
                                                 "ist. Kann es nicht gespeichert werden, erhalten Sie eine Meldung.");
    } else {
        // The field shows what the file holds now: nothing, or another shop's date when the shop changed.
        const bool otherShop = !ShopProfiles::sameShop(shop, w->currentShop);
        const QString shown =
            showsDate(form)
                ? (otherShop ? QStringLiteral("Das Feld zeigt das gespeicherte Datum des jetzt aktiven Shops.")
                             : QStringLiteral("Das Feld zeigt wieder das gespeicherte Datum."))
                : (otherShop ? QStringLiteral("Das Feld ist leer: Für den jetzt aktiven Shop ist kein Datum gespeichert.")
                             : QStringLiteral("Das Feld ist leer: Die Datei enthält kein Datum."));
        text = what + QStringLiteral(" konnte nicht gespeichert werden:") + cr + form->resolvePath(fileName, true) + cr +
               QStringLiteral("Grund: ") + form->lastSaveProblem() + cr + shown;
        if (!consequence.isEmpty()) text += cr + consequence;
    }
    ProgramLog::write(text);
    if (w->NoGUI) Dialogs::tellWithoutWindow(text);
    else MsgBox(text);
    return false;
}

bool MainWindowBehaviour::stillTheShop(class winMain* w, const QString& shop, const QString& consequence)
{
    if (ShopProfiles::sameShop(shop, w->currentShop)) return true;
    const QString text = QStringLiteral("Inzwischen wurde ein anderer Shop aktiviert.") + OS::CR() + consequence;
    ProgramLog::write(text);
    if (w->NoGUI) Dialogs::tellWithoutWindow(text);
    else MsgBox(text);
    return false;
}

void MainWindowBehaviour::setOrdersBadge(class winMain* w, int count)
{
    w->sidebar()->setBadge(kOrders, count);
    w->sidebar()->setBadgeColor(kOrders, QColor(0xC7, 0x03, 0x00), QColor(0xFF, 0xFF, 0xFF));
    // The sidebar paints new badge colours only when asked to; without this
    // the first count after the start shows in the default colours.
    w->sidebar()->repaint();
}

// ---- kept orders -----------------------------------------------------------------

QString MainWindowBehaviour::keptOrdersFileName() { return KeptOrders::fileName(); }

void MainWindowBehaviour::showKeptOrders(class winMain* w)
{
    // Read afresh: another shop's, or the file changed meanwhile.
    w->lstOrdersData = Json();
    w->behaviour().orderJob.settle();
    w->lstOrdersSearch()->Input()->setText(QString());
    w->lstOrders()->filter.clear();
    listOrders(w, w->lstOrdersData);
    setOrdersBadge(w, w->lstOrders()->RowCount());
}

bool MainWindowBehaviour::ordersOfCurrentShop(const class winMain* w)
{
    return w->behaviour().keptOrders.belongsTo(w->currentShop);
}

void MainWindowBehaviour::listOrders(class winMain* w, const Json& document)
{
    w->lstOrders()->populate(document, QStringLiteral("rows"));
    w->lstOrders()->Sort();
    w->lstOrders_SelectionChanged(w->lstOrders());
}

// ---- the window as the order job reaches it ----------------------------------------

QString winMainOrders::shop() const { return m_window.currentShop; }

QString winMainOrders::exportFolder() const { return m_window.txtPathExport()->text(); }

Json& winMainOrders::listed() { return m_window.lstOrdersData; }

void winMainOrders::showListed()
{
    MainWindowBehaviour::listOrders(&m_window, m_window.lstOrdersData);
    setBadge(&m_window, m_window.lstOrders()->RowCount());
}

void winMainOrders::tell(const QString& text, const QStringList& orders)
{
    if (m_window.NoGUI) Dialogs::tellWithoutWindow(text);
    else MsgBox(text, QString(), orders);
}

QString winMainOrders::giveBack(const QString& fetchTime)
{
    class winMain& w = m_window;
    w.updateGUI();
    pumpOnce();
    QString problem;
    if (!fetchTime.isEmpty()) {
        w.jsDateTimePicker()->setEnabledState(true);
        w.jsDateTimePicker()->run(QStringLiteral("pomuWidgetSet"), fetchTime, false);
        // The page reports only the user's own edits: the fetch time is
        // stored here, so the next fetch (and the next start) begins where
        // this one ended. The time written is the one set, not what the page
        // shows at this moment.
        JSONFormController* status = w.FrmCtrlLastSyncOrders();
        const QString statusFile = QStringLiteral("sync-orders-status.json");
        if (!status->saveValue(statusFile, true, QStringLiteral("woo.api.lastSyncOrders"), fetchTime))
            problem = QStringLiteral("Der Zeitpunkt des Abrufs konnte nicht gespeichert werden:") + OS::CR() +
                      status->resolvePath(statusFile, true) + OS::CR() + QStringLiteral("Grund: ") +
                      status->lastSaveProblem() + OS::CR() +
                      QStringLiteral("Der nächste Abruf beginnt deshalb beim bisherigen Datum.");
    }
    // Only now: a press while the time waits for the file's lock would start a fetch inside this one.
    w.btnGetOrders()->setEnabled(true);
    w.sidebar()->setEnabled(true);
    return problem;
}

// ---- fetch ---------------------------------------------------------------------

void winMain::btnGetOrders_Pressed(DesktopBevelButton* button)
{
    OrderJob& job = behaviour().orderJob;
    button->setEnabled(false);
    // The shop the fetch is for: the window answers while the date is taken and saved, and another shop
    // chosen meanwhile gets no fetch it was not pressed for.
    const QString shop = currentShop;
    const QString notFetched = QStringLiteral("Die Bestellungen wurden nicht abgerufen.");
    // A typed text that is no date would silently fetch from the last valid
    // date (or, when empty, every order): refuse it before anything changes.
    if (!MainWindowBehaviour::takeTypedDate(jsDateTimePicker(), QStringLiteral("Abholdatum")) ||
        !MainWindowBehaviour::stillTheShop(this, shop, notFetched)) {
        button->setEnabled(true);
        return;
    }
    // The fetch goes on from the date stored, never from one that could not be.
    if (!MainWindowBehaviour::saveStatusForm(this, FrmCtrlLastSyncOrders(), QStringLiteral("sync-orders-status.json"),
                                             QStringLiteral("Das Abholdatum"), notFetched) ||
        !MainWindowBehaviour::stillTheShop(this, shop, notFetched)) {
        button->setEnabled(true);
        return;
    }
    lstOrdersSearch()->Input()->setText(QString());
    lstOrders()->RemoveAllRows();
    txtOrdersConsole()->setText(QString());
    sidebar()->setBadge(kOrders, 0);
    pumpOnce();

    const QString date = jsDateTimePicker()->runSynced(QStringLiteral("pomuWidgetGet"));
    if (date.isEmpty() && switchQueryByTimeStamp()->Value()) {
        MsgBox(QStringLiteral("Bitte geben Sie zuerst ein Abholdatum ein."));
        button->setEnabled(true);
        return;
    }

    if (!PythonEngineV21()->error) job.announce(QStringLiteral("Bestellungen werden abgerufen ..."));

    Json request = jsonTool->loadJSON(QStringLiteral("config.json"), true, true);
    if (!request.is_object()) request = Json::object();
    request["woo.api.key"] = txtAPIKey()->text().toStdString();
    request["woo.api.secret"] = txtAPISecret()->text().toStdString();
    request["woo.api.lastSyncOrders"] = date.toStdString();
    request["woo.api.customOpt1"] = switchCustomOpt1()->Value();
    job.beginFetch(request, isOn(request, "woo.api.queryClosedOrders"));

    const OrderJob::End end = job.run(
        PythonEngineV21(),
        {QStringLiteral("listOrders"), QStringLiteral("Bestellungen werden abgerufen ..."), true,
         QStringLiteral("Die Bestellungen konnten nicht abgerufen werden."),
         QStringLiteral("Die Script-Engine hat sich nicht mehr gemeldet, der Abruf der Bestellungen wurde "
                        "abgebrochen. Bitte versuchen Sie es noch einmal."),
         QStringLiteral("Die Script-Engine wurde unerwartet beendet, der Abruf der Bestellungen wurde "
                        "abgebrochen. Bitte versuchen Sie es noch einmal.")},
        request);
    if (end != OrderJob::End::Finished) button->setEnabled(true);

    // The fetched orders were added to the kept ones when they arrived. A
    // fetch that failed leaves the list as it was: the kept orders stay
    // listed and can be exported.
    if (!job.delivered()) {
        job.settle();
        MainWindowBehaviour::listOrders(this, lstOrdersData);
    }
    lstOrders_SelectionChanged(lstOrders()); // the buttons and the note pane follow the list
    setBadge(this, lstOrders()->RowCount());
}

// ---- export --------------------------------------------------------------------

void winMain::btnOrdersExport_Pressed(DesktopBevelButton* button)
{
    button->setEnabled(false);
    pumpOnce();

    // The engine exports into the folder saved in config.json, so that is
    // the folder checked, whatever the settings page shows unsaved.
    Json request = jsonTool->loadJSON(QStringLiteral("config.json"), true, true);
    if (!request.is_object()) request = Json::object();
    const auto it = request.find("woo.api.exportPath");
    const QString exportPath = it != request.end() ? asText(*it) : QString();
    if (exportPath.isEmpty() || !QFileInfo::exists(OS::nativeSeparators(exportPath))) {
        MsgBox(QStringLiteral("Der Export-Pfad existiert nicht:") + OS::CRLF() + exportPath);
        button->setEnabled(true);
        return;
    }

    QStringList ids;
    JSONListbox* list = lstOrders();
    for (int row = 0; row < list->RowCount(); ++row)
        if (list->RowSelectedAt(row)) ids << list->CellTextAt(row, 0);
    if (ids.isEmpty()) {
        button->setEnabled(true);
        return;
    }

    request["appVersion"] = App::Version().toStdString();
    request["woo.api.key"] = txtAPIKey()->text().toStdString();
    request["woo.api.secret"] = txtAPISecret()->text().toStdString();
    request["selectedOrders"] = ids.join(QLatin1Char(',')).toStdString();
    request["woo.api.customOpt1"] = switchCustomOpt1()->Value();
    OrderJob& job = behaviour().orderJob;
    job.beginExport(request, ids);

    job.run(
        PythonEngineV21(),
        {QStringLiteral("exportOrders"), QStringLiteral("Bestellungen werden exportiert ..."), false,
         QStringLiteral("Die Bestellungen konnten nicht exportiert werden."),
         QStringLiteral("Die Script-Engine hat sich nicht mehr gemeldet, der Export wurde abgebrochen."),
         QStringLiteral("Die Script-Engine wurde unerwartet beendet, der Export wurde abgebrochen."),
         QStringLiteral("Bitte prüfen Sie im Export-Pfad, ob die Exportdatei geschrieben wurde.")},
        request);
    // The orders of a file the engine wrote leave the list whatever ended
    // the wait (the engine's record of the file names them).

    setBadge(this, lstOrders()->RowCount());
    updateGUI(); // gives the button back while orders stay selected
    pumpOnce();
}

// ---- engine messages -------------------------------------------------------------

void winMain::PythonEngineV21_onIPCDataReceived(PythonEngineV2* engine, const QString& data)
{
    OrderJob& job = behaviour().orderJob;
    // Any message shows the engine is at work: the order wait starts over.
    job.heard();

    Json message;
    QString sender;
    try {
        message = Json::parse(data.toStdString());
        if (!message.is_object()) return;
        sender = asText(message.at("_sender"));
    } catch (...) {
        ProgramLog::swallowed("winMain::PythonEngineV21_onIPCDataReceived (Nachricht lesen)");
        return;
    }

    if (asciiEquals(sender, QStringLiteral("listOrdersDone"))) job.fetched(engine, message);
    else if (asciiEquals(sender, QStringLiteral("exportOrdersProgress"))) job.exportProgress(message);
    else if (asciiEquals(sender, QStringLiteral("exportOrders"))) job.exportStep(message);
    else if (asciiEquals(sender, QStringLiteral("error"))) job.failed(message);
}
