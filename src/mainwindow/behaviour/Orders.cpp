// The orders road: fetching the shop's orders, exporting the selected ones,
// and the engine's messages about both.
#include <QColor>
#include <QHash>
#include <QSet>
#include <QFileInfo>

#include "app/App.h"
#include "app/AtomicFile.h"
#include "app/AsciiCase.h"
#include "app/Delay.h"
#include "app/DialogTool.h"
#include "app/OS.h"
#include "app/SingleInstance.h"
#include "app/winProgress.h"
#include "forms/FormFiles.h"
#include "mainwindow/behaviour/Behaviour.h"
#include "mainwindow/behaviour/BehaviourState.h"
#include "mainwindow/winMain.h"
#include "settings/ShopProfiles.h"
#include "app/ProgramLog.h"
#include "app/JsonText.h"
#include "forms/JSONFormController.h"

using Json = nlohmann::ordered_json;

namespace {

const QString kOrders = QStringLiteral("Bestellungen");

QString qs(const std::string& s) { return QString::fromStdString(s); }

// A JSON value "as text" (app/JsonText.h).
QString asText(const Json& v) { return jsonText(v); }

// A JSON value "as a whole number".
int asInt(const Json& v)
{
    if (v.is_number()) return static_cast<int>(v.get<double>());
    return asText(v).trimmed().toInt();
}

// "_msg" of an engine message as an object: given as an object, or as the
// JSON text of one. Throws when it is neither.
Json messageObject(const Json& message)
{
    const Json& m = message.at("_msg");
    if (m.is_object()) return m;
    Json parsed = Json::parse(m.get<std::string>());
    if (!parsed.is_object()) throw std::runtime_error("not an object");
    return parsed;
}

void setBadge(class winMain* w, int count) { MainWindowBehaviour::setOrdersBadge(w, count); }

// Why the engine did not take a job: the empty text when it answered the
// request (the job's messages follow), else a German explanation.
QString refusal(PythonEngineV2* engine, const Json& result)
{
    if (engine->error) return QStringLiteral("Die Script-Engine hat die Anfrage nicht beantwortet.");
    if (result.is_null() || (result.is_string() && result.get<std::string>().empty()))
        return QStringLiteral("Die Script-Engine hat keine gültige Antwort gegeben.");
    if (result.is_string()) {
        QString text = qs(result.get<std::string>()).trimmed();
        if (text.left(5).compare(QLatin1String("ERROR"), Qt::CaseInsensitive) == 0) {
            text = text.mid(5).trimmed();
            if (text.startsWith(QLatin1Char(':'))) text = text.mid(1).trimmed();
            return text.isEmpty() ? QStringLiteral("Die Script-Engine hat den Auftrag abgelehnt.") : text;
        }
    }
    return QString();
}

void closeProgress()
{
    if (winProgress* p = SingleInstance<winProgress>::current()) p->close();
}

// One order job (a fetch or an export) from its request to its end: the
// request, a refusal told at once, else the modal wait in the progress window
// until the engine's closing message, bounded when the engine falls silent.
enum class JobEnd { Refused, Finished, TimedOut };

struct OrderJob {
    QString command;
    QString status;       // the progress window's text while waiting
    bool indeterminate;   // the bar while waiting
    QString refusedText;  // first line of the message when the engine does not take the job
    QString silentText;   // the message when the engine stops reporting
    QString endedText;    // the message when the engine process ended during the job
};

JobEnd runOrderJob(class winMain* w, const OrderJob& job, Json request)
{
    winMainBehaviourState* state = behaviourState(w);
    PythonEngineV2* engine = w->PythonEngineV21();
    state->orderJob.begin();
    const Json result = engine->run(job.command, request);
    const QString refused = refusal(engine, result);
    if (!refused.isEmpty()) {
        state->orderJob.finish();
        closeProgress();
        MsgBox(job.refusedText + OS::CR() + OS::CR() + refused);
        return JobEnd::Refused;
    }
    if (state->orderJob.finished()) return JobEnd::Finished;
    winProgress* progress = winProgress::instance();
    progress->hide();
    progress->lblStatus()->setText(job.status);
    progress->lblCounter()->setText(QString());
    progress->pbProgressbar()->setIndeterminate(job.indeterminate);
    const JobWait::Outcome outcome = state->orderJob.wait(progress, MainWindowBehaviour::orderWaitInactivityMs(w));
    if (outcome == JobWait::Outcome::Finished) return JobEnd::Finished;
    MsgBox(outcome == JobWait::Outcome::EngineEnded ? job.endedText : job.silentText);
    w->sidebar()->setEnabled(true);
    return JobEnd::TimedOut;
}

// The orders list keeps the order the user sorted it by when it is filled
// anew (a fill itself lists the rows in the order given). The note pane and
// the buttons follow the new rows (nothing is selected after a fill).
void populateOrders(class winMain* w, const Json& document)
{
    w->lstOrders()->populate(document, QStringLiteral("rows"));
    w->lstOrders()->Sort();
    w->lstOrders_SelectionChanged(w->lstOrders());
}

// ---- kept orders ----------------------------------------------------------------
// Each shop's fetched orders stay listed until they are exported, also over
// a restart; its exported ones are never listed again. They are kept in one
// file, one entry per shop (ShopProfiles::sameShop). An entry stays under the
// key it was first written with.

std::string keptEntryKey(const Json& shops, const QString& address)
{
    const std::string key = ShopProfiles::shopKey(address).toStdString();
    if (shops.contains(key)) return key;
    for (const auto& [other, entry] : shops.items()) {
        const auto shop = entry.find("shop");
        if (shop != entry.end() && shop->is_string() && ShopProfiles::sameShop(qs(shop->get<std::string>()), address))
            return other;
    }
    return key;
}

QString keptOrdersPath() { return OS::app_resources_path() + MainWindowBehaviour::keptOrdersFileName(); }

QString rowId(const Json& row)
{
    if (!row.is_object()) return QString();
    const auto it = row.find("id");
    return it == row.end() ? QString() : asText(*it).trimmed();
}

Json rowsOf(const Json& document)
{
    Json rows = Json::array();
    if (!document.is_object()) return rows;
    const auto it = document.find("rows");
    if (it == document.end() || !it->is_array()) return rows;
    for (const Json& row : *it)
        if (row.is_object()) rows.push_back(row);
    return rows;
}

// Why a kept-orders document does not have the layout this file writes; empty when it has.
QString keptShapeProblem(const Json& doc)
{
    if (!doc.is_object()) return QStringLiteral("Sie enthält kein JSON-Objekt.");
    const auto shops = doc.find("shops");
    if (shops == doc.end()) return QString();
    if (!shops->is_object()) return QStringLiteral("„shops“ ist keine Gruppe von Shops.");
    for (const auto& [key, entry] : shops->items()) {
        if (!entry.is_object())
            return QStringLiteral("Der Eintrag des Shops „%1“ ist keine Gruppe von Feldern.").arg(qs(key));
        for (const char* list : {"rows", "exported"})
            if (entry.contains(list) && !entry[list].is_array())
                return QStringLiteral("„%1“ des Shops „%2“ ist keine Liste.").arg(QLatin1String(list), qs(key));
    }
    return QString();
}

Json readKeptFile(class winMain* w)
{
    Json doc = MainWindowBehaviour::readOwnFile(
        w, keptOrdersPath(), keptShapeProblem,
        QStringLiteral("Die darin gemerkten, noch nicht exportierten Bestellungen fehlen deshalb in der Liste; ein "
                       "Abruf mit einem früheren Abholdatum holt die offenen wieder."));
    if (!doc.contains("shops")) doc["shops"] = Json::object();
    return doc;
}

// The current shop's kept orders and exported numbers into the window.
void loadKeptOrders(class winMain* w)
{
    winMainBehaviourState* state = behaviourState(w);
    const Json doc = readKeptFile(w);
    const std::string key = keptEntryKey(doc["shops"], w->currentShop);
    Json entry = doc["shops"].contains(key) ? doc["shops"][key] : Json::object();
    state->exportedIds.clear();
    if (entry.is_object() && entry.contains("exported") && entry["exported"].is_array())
        for (const Json& id : entry["exported"]) state->exportedIds.insert(asText(id).trimmed());
    Json rows = Json::array();
    for (const Json& row : rowsOf(entry))
        if (!state->exportedIds.contains(rowId(row))) rows.push_back(row);
    w->lstOrdersData = Json{{"rows", rows}};
    state->ordersShop = w->currentShop;
}

// Writes the current shop's kept orders and exported numbers, atomically and
// for the owner alone. An empty text, or why the file could not be written.
QString storeKeptOrders(class winMain* w)
{
    winMainBehaviourState* state = behaviourState(w);
    if (state->refusedFiles.contains(keptOrdersPath()))
        return QStringLiteral("Die bisherige Datei ist beschädigt und wird nicht überschrieben.");
    Json doc = readKeptFile(w);
    const std::string key = keptEntryKey(doc["shops"], state->ordersShop);
    const Json rows = rowsOf(w->lstOrdersData);
    QStringList exported(state->exportedIds.begin(), state->exportedIds.end());
    exported.sort();
    if (rows.empty() && exported.isEmpty()) {
        doc["shops"].erase(key);
    } else {
        Json ids = Json::array();
        for (const QString& id : exported) ids.push_back(id.toStdString());
        doc["shops"][key] = Json{{"shop", state->ordersShop.toStdString()}, {"rows", rows}, {"exported", ids}};
    }
    QString cause;
    return FormFiles::write(keptOrdersPath(), doc, FileAccess::OwnerOnly, &cause) ? QString() : cause;
}

QString keptOrdersProblem(const QString& cause)
{
    return QStringLiteral("Die Liste der offenen Bestellungen konnte nicht gespeichert werden:") + OS::CR() +
           keptOrdersPath() + OS::CR() + QStringLiteral("Grund: ") + cause;
}

// The fetched orders added to the kept ones: an order fetched again replaces
// its kept copy in its place, new ones follow. The engine has read the kept
// orders again from the shop ("kept"): those it no longer lists leave, the
// others show the shop's data; an exported number is kept only while the
// shop has its order open ("openExported"), whatever a fetch lists. Exported
// orders are left out, except from a fetch of the closed orders, which lists
// what the shop sent (so an order can be exported again on purpose); their
// numbers stay, so the next fetch without the closed orders leaves them out
// again.
Json mergeFetched(class winMain* w, const Json& fetched)
{
    winMainBehaviourState* state = behaviourState(w);
    if (!ShopProfiles::sameShop(state->ordersShop, w->currentShop)) loadKeptOrders(w);
    const Json fresh = rowsOf(fetched);
    QHash<QString, int> freshIndex;
    for (int i = 0; i < int(fresh.size()); ++i) freshIndex.insert(rowId(fresh[i]), i);
    const auto keptIt = fetched.find("kept");
    const bool readAgain = keptIt != fetched.end() && keptIt->is_array();
    QHash<QString, Json> current;
    if (readAgain) {
        for (const Json& row : *keptIt)
            if (row.is_object()) current.insert(rowId(row), row);
        QSet<QString> open;
        const auto openIt = fetched.find("openExported");
        if (openIt != fetched.end() && openIt->is_array())
            for (const Json& id : *openIt) open.insert(asText(id).trimmed());
        state->exportedIds.intersect(open);
    }
    QSet<QString> listed;
    Json rows = Json::array();
    auto add = [&](const Json& row) {
        const QString id = rowId(row);
        if ((!state->fetchListsClosed && state->exportedIds.contains(id)) || (!id.isEmpty() && listed.contains(id)))
            return;
        listed.insert(id);
        rows.push_back(row);
    };
    for (const Json& kept : rowsOf(w->lstOrdersData)) {
        const QString id = rowId(kept);
        if (const auto it = freshIndex.constFind(id); it != freshIndex.constEnd()) add(fresh[*it]);
        else if (!readAgain) add(kept);
        else if (const auto now = current.constFind(id); now != current.constEnd()) add(*now);
    }
    for (const Json& row : fresh) add(row);
    return Json{{"rows", rows}};
}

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

Json MainWindowBehaviour::readOwnFile(class winMain* w, const QString& path,
                                      const std::function<QString(const Json&)>& shapeProblem,
                                      const QString& consequence)
{
    Json doc;
    QString parseError;
    const FileLoadStatus status = FormFiles::read(path, true, doc, &parseError);
    QString why = FormFiles::unusableText(path, status, parseError);
    if (why.isEmpty() && status == FileLoadStatus::Loaded) {
        const QString shape = shapeProblem ? shapeProblem(doc) : QString();
        if (!shape.isEmpty())
            why = QStringLiteral("Die Datei „%1“ hat nicht den erwarteten Aufbau.").arg(path) + OS::CR() +
                  QStringLiteral("Grund: ") + shape;
    }
    winMainBehaviourState* state = behaviourState(w);
    if (why.isEmpty()) {
        state->refusedFiles.remove(path);
        return status == FileLoadStatus::Loaded ? doc : Json::object();
    }
    QString moveError;
    const QString aside = FormFiles::setAside(path, &moveError);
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
    return Json::object();
}

void MainWindowBehaviour::loadStatusForm(class winMain* w, JSONFormController* form, const QString& fileName)
{
    readOwnFile(w, form->resolvePath(fileName, true), statusShapeProblem);
    form->load(fileName, true, true);
}

void MainWindowBehaviour::setOrdersBadge(class winMain* w, int count)
{
    w->sidebar()->setBadge(kOrders, count);
    w->sidebar()->setBadgeColor(kOrders, QColor(0xC7, 0x03, 0x00), QColor(0xFF, 0xFF, 0xFF));
    // The sidebar paints new badge colours only when asked to; without this
    // the first count after the start shows in the default colours.
    w->sidebar()->repaint();
}

QString MainWindowBehaviour::keptOrdersFileName() { return QStringLiteral("sync-orders-kept.json"); }

void MainWindowBehaviour::showKeptOrders(class winMain* w)
{
    loadKeptOrders(w);
    w->lstOrdersSearch()->Input()->setText(QString());
    w->lstOrders()->filter.clear();
    populateOrders(w, w->lstOrdersData);
    setBadge(w, w->lstOrders()->RowCount());
}

// ---- fetch ---------------------------------------------------------------------

void winMain::btnGetOrders_Pressed(DesktopBevelButton* button)
{
    const CloseHold hold(this); // a close request waits for the fetch's end
    winMainBehaviourState* state = behaviourState(this);
    button->setEnabled(false);
    jsDateTimePicker()->ExecuteJavaScript(QStringLiteral("closeDatePicker()"));
    // A typed text that is no date would silently fetch from the last valid
    // date (or, when empty, every order): refuse it before anything changes.
    if (jsDateTimePicker()->runSynced(QStringLiteral("commitTypedDate")) == QLatin1String("false")) {
        MsgBox(QStringLiteral("Das eingegebene Abholdatum ist kein gültiges Datum.") + OS::CR() + OS::CR() +
               QStringLiteral("Bitte geben Sie es als TT.MM.JJJJ hh:mm:ss ein oder wählen Sie es im Kalender."));
        button->setEnabled(true);
        return;
    }
    FrmCtrlLastSyncOrders()->save(QStringLiteral("sync-orders-status.json"), true);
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

    if (!PythonEngineV21()->error) {
        winProgress* progress = winProgress::instance();
        progress->lblStatus()->setText(QStringLiteral("Bestellungen werden abgerufen ..."));
        progress->lblCounter()->setText(QString());
        progress->pbProgressbar()->setIndeterminate(false);
        progress->show();
        pumpOnce();
    }

    Json request = jsonTool->loadJSON(QStringLiteral("config.json"), true, true);
    if (!request.is_object()) request = Json::object();
    request["woo.api.key"] = txtAPIKey()->text().toStdString();
    request["woo.api.secret"] = txtAPISecret()->text().toStdString();
    request["woo.api.lastSyncOrders"] = date.toStdString();
    request["woo.api.customOpt1"] = switchCustomOpt1()->Value();
    // The kept orders and the exported numbers, for the engine to read again
    // from the shop.
    if (!ShopProfiles::sameShop(state->ordersShop, currentShop)) loadKeptOrders(this);
    QStringList kept;
    for (const Json& row : rowsOf(lstOrdersData))
        if (const QString id = rowId(row); !id.isEmpty()) kept << id;
    QStringList exported(state->exportedIds.begin(), state->exportedIds.end());
    exported.sort();
    request["keptOrders"] = kept.join(QLatin1Char(',')).toStdString();
    request["exportedOrders"] = exported.join(QLatin1Char(',')).toStdString();
    state->fetchListsClosed = isOn(request, "woo.api.queryClosedOrders");

    state->fetchDelivered = false;
    const JobEnd end = runOrderJob(
        this,
        {QStringLiteral("listOrders"), QStringLiteral("Bestellungen werden abgerufen ..."), true,
         QStringLiteral("Die Bestellungen konnten nicht abgerufen werden."),
         QStringLiteral("Die Script-Engine hat sich nicht mehr gemeldet, der Abruf der Bestellungen wurde "
                        "abgebrochen. Bitte versuchen Sie es noch einmal."),
         QStringLiteral("Die Script-Engine wurde unerwartet beendet, der Abruf der Bestellungen wurde "
                        "abgebrochen. Bitte versuchen Sie es noch einmal.")},
        request);
    if (end != JobEnd::Finished) button->setEnabled(true);

    // The fetched orders were added to the kept ones when they arrived. A
    // fetch that failed leaves the list as it was: the kept orders stay
    // listed and can be exported.
    if (!state->fetchDelivered) {
        if (!ShopProfiles::sameShop(state->ordersShop, currentShop)) loadKeptOrders(this);
        populateOrders(this, lstOrdersData);
    }
    lstOrders_SelectionChanged(lstOrders()); // the buttons and the note pane follow the list
    setBadge(this, lstOrders()->RowCount());
}

// ---- export --------------------------------------------------------------------

void winMain::btnOrdersExport_Pressed(DesktopBevelButton* button)
{
    const CloseHold hold(this); // a close request waits for the export's end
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
    behaviourState(this)->exportingIds = ids;
    request["woo.api.customOpt1"] = switchCustomOpt1()->Value();

    runOrderJob(this,
                {QStringLiteral("exportOrders"), QStringLiteral("Bestellungen werden exportiert ..."), false,
                 QStringLiteral("Die Bestellungen konnten nicht exportiert werden."),
                 QStringLiteral("Die Script-Engine hat sich nicht mehr gemeldet, der Export wurde abgebrochen. "
                                "Bitte prüfen Sie im Export-Ordner, ob die Exportdatei geschrieben wurde."),
                 QStringLiteral("Die Script-Engine wurde unerwartet beendet, der Export wurde abgebrochen. "
                                "Bitte prüfen Sie im Export-Ordner, ob die Exportdatei geschrieben wurde.")},
                request);
    // The numbers stay until the engine's "done" or "error": a wait that
    // ended first must not make its late "done" take other orders out.

    setBadge(this, lstOrders()->RowCount());
    updateGUI(); // gives the button back while orders stay selected
    pumpOnce();
}

// ---- engine messages -------------------------------------------------------------

void winMain::PythonEngineV21_onIPCDataReceived(PythonEngineV2* engine, const QString& data)
{
    winMainBehaviourState* state = behaviourState(this);
    // Any message shows the engine is at work: the order wait starts over.
    state->orderJob.activity();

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

    if (asciiEquals(sender, QStringLiteral("listOrdersDone"))) {
        // The end of a fetch. When the orders cannot be read back, the wait
        // still ends and the user learns why.
        state->orderJob.markFinished();
        QString failure;
        try {
            const QString key = asText(message.at("_msg"));
            const Json result = engine->getStoredResult(key);
            if (!result.is_object()) {
                failure = QStringLiteral("Die abgerufenen Bestellungen konnten nicht von der Script-Engine gelesen "
                                         "werden.");
            } else {
                lstOrdersData = mergeFetched(this, result);
                populateOrders(this, lstOrdersData);
                state->fetchDelivered = true;
            }
        } catch (...) {
            failure = QStringLiteral("Die Script-Engine hat eine unvollständige Nachricht gesendet.");
        }
        try {
            closeProgress();
            state->orderJob.finish();
            pumpOnce();
            updateGUI();
            pumpOnce();
            btnGetOrders()->setEnabled(true);
            if (failure.isEmpty()) {
                jsDateTimePicker()->setEnabledState(true);
                const QString fetchTime = MainWindowBehaviour::fetchTimeText();
                jsDateTimePicker()->run(QStringLiteral("pomuWidgetSet"), fetchTime, false);
                // The page reports only the user's own edits: the fetch time
                // is stored here, so the next fetch (and the next start)
                // begins where this one ended. The time written is the one
                // set, not what the page shows at this moment.
                JSONFormController* status = FrmCtrlLastSyncOrders();
                const QString statusFile = QStringLiteral("sync-orders-status.json");
                QStringList problems;
                if (!status->saveValue(statusFile, true, QStringLiteral("woo.api.lastSyncOrders"), fetchTime))
                    problems << QStringLiteral("Der Zeitpunkt des Abrufs konnte nicht gespeichert werden:") + OS::CR() +
                                    status->resolvePath(statusFile, true) + OS::CR() + QStringLiteral("Grund: ") +
                                    status->lastSaveProblem() + OS::CR() +
                                    QStringLiteral("Der nächste Abruf beginnt deshalb beim bisherigen Datum.");
                const QString kept = storeKeptOrders(this);
                if (!kept.isEmpty()) problems << keptOrdersProblem(kept);
                if (!problems.isEmpty()) failure = problems.join(OS::CR() + OS::CR());
            }
            sidebar()->setEnabled(true);
            if (!failure.isEmpty()) MsgBox(failure);
        } catch (...) {
            ProgramLog::swallowed("winMain::PythonEngineV21_onIPCDataReceived (listOrdersDone)");
        }
    } else if (asciiEquals(sender, QStringLiteral("exportOrdersProgress"))) {
        try {
            const Json progress = messageObject(message);
            const Json& cnt = progress.at("cnt");
            const Json& total = progress.at("total");
            winProgress* w = winProgress::instance();
            w->lblCounter()->setText(asText(cnt) + QStringLiteral(" / ") + asText(total));
            w->pbProgressbar()->setMaximumValue(asInt(total));
            w->pbProgressbar()->setCurrentValue(asInt(cnt));
        } catch (...) {
            ProgramLog::swallowed("winMain::PythonEngineV21_onIPCDataReceived (exportOrdersProgress)");
        }
    } else if (asciiEquals(sender, QStringLiteral("exportOrders"))) {
        try {
            const QString step = asText(message.at("_msg"));
            if (asciiEquals(step, QStringLiteral("saveFile"))) {
                winProgress::instance()->lblStatus()->setText(QStringLiteral("Speichern ..."));
            } else if (asciiEquals(step, QStringLiteral("updateStatus"))) {
                winProgress::instance()->lblStatus()->setText(QStringLiteral("Bestellstatus aktualisieren ..."));
            } else if (asciiEquals(step, QStringLiteral("done"))) {
                winProgress::instance()->lblStatus()->setText(QStringLiteral("Fertig!"));
                closeProgress();
                state->orderJob.finish();
                if (!state->exportingIds.isEmpty()) {
                    // Only the exported orders leave the list and the stored
                    // copy; the others stay listed for a later export.
                    if (!ShopProfiles::sameShop(state->ordersShop, currentShop)) loadKeptOrders(this);
                    for (const QString& id : std::as_const(state->exportingIds)) state->exportedIds.insert(id);
                    const QSet<QString> done(state->exportingIds.begin(), state->exportingIds.end());
                    Json rows = Json::array();
                    for (const Json& row : rowsOf(lstOrdersData))
                        if (!done.contains(rowId(row))) rows.push_back(row);
                    lstOrdersData = Json{{"rows", rows}};
                    state->exportingIds.clear();
                    populateOrders(this, lstOrdersData);
                    setBadge(this, lstOrders()->RowCount());
                    const QString kept = storeKeptOrders(this);
                    if (!kept.isEmpty()) MsgBox(keptOrdersProblem(kept));
                }
            }
            winProgress::instance()->lblCounter()->setText(QString());
        } catch (...) {
            ProgramLog::swallowed("winMain::PythonEngineV21_onIPCDataReceived (exportOrders)");
        }
    } else if (asciiEquals(sender, QStringLiteral("error"))) {
        // A failed fetch or export. A message whose content cannot be read is
        // still an error, shown with what there is.
        state->exportingIds.clear(); // a failed export took no order out
        QString code, text;
        try {
            const Json error = messageObject(message);
            code = asText(error.at("errorCode"));
            text = asText(error.at("errorMessage"));
        } catch (...) {
            try {
                text = asText(message.at("_msg"));
            } catch (...) {
                ProgramLog::swallowed("winMain::PythonEngineV21_onIPCDataReceived (error, _msg)");
            }
        }
        state->orderJob.markFinished();
        try {
            MsgBox(QStringLiteral("Etwas ist schiefgelaufen!") + OS::CR() + OS::CR() + QStringLiteral("ERROR Code: ") +
                   code + OS::CR() + OS::CR() + text);
            closeProgress();
            state->orderJob.finish();
            sidebar()->setEnabled(true);
            btnGetOrders()->setEnabled(true);
            updateGUI();
        } catch (...) {
            ProgramLog::swallowed("winMain::PythonEngineV21_onIPCDataReceived (error)");
        }
    }
}
