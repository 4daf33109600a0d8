#include "mainwindow/behaviour/OrderJob.h"

#include "app/AsciiCase.h"
#include "app/Delay.h"
#include "app/DialogTool.h"
#include "app/JsonText.h"
#include "app/OS.h"
#include "app/ProgramLog.h"
#include "app/SingleInstance.h"
#include "app/winProgress.h"
#include "forms/JSONFormController.h"
#include "mainwindow/behaviour/Behaviour.h"
#include "mainwindow/behaviour/BehaviourState.h"
#include "mainwindow/winMain.h"

using Json = OrderJob::Json;

namespace {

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

// Why the engine did not take a job: the empty text when it answered the
// request (the job's messages follow), else a German explanation.
QString refusal(PythonEngineV2* engine, const Json& result)
{
    if (engine->error) return QStringLiteral("Die Script-Engine hat die Anfrage nicht beantwortet.");
    if (result.is_null() || (result.is_string() && result.get<std::string>().empty()))
        return QStringLiteral("Die Script-Engine hat keine gültige Antwort gegeben.");
    if (result.is_string()) {
        QString text = QString::fromStdString(result.get<std::string>()).trimmed();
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

} // namespace

OrderJob::OrderJob(class winMain* window, QObject* parent) : m_window(window), m_wait(parent) {}

OrderJobCore& OrderJob::core()
{
    if (!m_core) m_core = std::make_unique<OrderJobCore>(behaviourState(m_window)->keptOrders);
    return *m_core;
}

void OrderJob::show(const OrderJobCore::Step& step, const char* where)
{
    class winMain* w = m_window;
    if (!step.dropped.isEmpty())
        ProgramLog::write(QStringLiteral("winMain::PythonEngineV21_onIPCDataReceived (%1): %2")
                              .arg(QLatin1String(where), step.dropped));
    if (step.listChanged) {
        w->lstOrdersData = step.listed;
        MainWindowBehaviour::listOrders(w, w->lstOrdersData);
        MainWindowBehaviour::setOrdersBadge(w, w->lstOrders()->RowCount());
    }
}

void OrderJob::settle()
{
    class winMain* w = m_window;
    const OrderJobCore::Step step = core().settle(w->currentShop, w->lstOrdersData);
    if (step.listChanged) w->lstOrdersData = step.listed;
    if (step.message.isEmpty()) return;
    ProgramLog::write(step.message);
    if (w->NoGUI) Dialogs::tellWithoutWindow(step.message);
    else MsgBox(step.message);
}

void OrderJob::beginFetch(Json& request, bool listsClosed)
{
    class winMain* w = m_window;
    settle();
    // The kept orders and the exported numbers, for the engine to read again
    // from the shop.
    request["keptOrders"] = KeptOrders::listedNumbers(w->lstOrdersData).toStdString();
    request["exportedOrders"] = behaviourState(w)->keptOrders.exportedNumbers().toStdString();
    request["orderJob"] = core().beginFetch(w->currentShop, listsClosed).toStdString();
}

void OrderJob::beginExport(Json& request, const QStringList& ids)
{
    request["orderJob"] = core().beginExport(m_window->currentShop, ids).toStdString();
}

void OrderJob::announce(const QString& status)
{
    winProgress* progress = winProgress::instance();
    progress->lblStatus()->setText(status);
    progress->lblCounter()->setText(QString());
    progress->pbProgressbar()->setIndeterminate(false);
    progress->show();
    pumpOnce();
}

OrderJob::End OrderJob::run(const Spec& job, Json request)
{
    class winMain* w = m_window;
    PythonEngineV2* engine = w->PythonEngineV21();
    m_wait.begin();
    const Json result = engine->run(job.command, request);
    const QString refused = refusal(engine, result);
    if (!refused.isEmpty()) {
        m_wait.finish();
        closeProgress();
        const OrderJobCore::Step step =
            core().abandoned(job.refusedText + OS::CR() + OS::CR() + refused, QString(), w->currentShop,
                             w->lstOrdersData);
        show(step, "refused");
        MsgBox(step.message);
        return End::Refused;
    }
    if (m_wait.finished()) return End::Finished;
    winProgress* progress = winProgress::instance();
    progress->hide();
    progress->lblStatus()->setText(job.status);
    progress->lblCounter()->setText(QString());
    progress->pbProgressbar()->setIndeterminate(job.indeterminate);
    const JobWait::Outcome outcome = m_wait.wait(progress, MainWindowBehaviour::orderWaitInactivityMs(w));
    if (outcome == JobWait::Outcome::Finished) return End::Finished;
    // No closing message will be taken for this job; what the engine's
    // records say it wrote counts all the same.
    const OrderJobCore::Step step = core().abandoned(
        outcome == JobWait::Outcome::EngineEnded ? job.endedText : job.silentText, job.unsureText, w->currentShop,
        w->lstOrdersData);
    show(step, "wait");
    MsgBox(step.message);
    w->sidebar()->setEnabled(true);
    return End::TimedOut;
}

// The end of a fetch. Only the fetch that waits takes it, for its shop;
// when its orders cannot be read back, the wait still ends and the user
// learns why.
void OrderJob::fetched(PythonEngineV2* engine, const Json& message)
{
    class winMain* w = m_window;
    if (!core().wantsFetchResult()) {
        ProgramLog::write(QStringLiteral("winMain::PythonEngineV21_onIPCDataReceived (listOrdersDone): Das Ergebnis "
                                         "eines Abrufs kam, als kein Abruf darauf wartete; verworfen."));
        return;
    }
    OrderJobCore::Step step;
    try {
        const QString key = asText(message.at("_msg"));
        const Json result = engine->getStoredResult(key);
        // The event loop ran meanwhile: the core checks again that the fetch still waits.
        step = core().fetched(result, w->currentShop, w->lstOrdersData, MainWindowBehaviour::fetchTimeText());
    } catch (...) {
        step = core().fetched(Json(), w->currentShop, w->lstOrdersData, QString());
        if (step.taken && step.dropped.isEmpty())
            step.message = QStringLiteral("Die Script-Engine hat eine unvollständige Nachricht gesendet.");
    }
    show(step, "listOrdersDone");
    if (!step.ended) return;
    m_wait.markFinished();
    try {
        closeProgress();
        m_wait.finish();
        pumpOnce();
        w->updateGUI();
        pumpOnce();
        w->btnGetOrders()->setEnabled(true);
        QStringList problems;
        if (!step.message.isEmpty()) problems << step.message;
        if (!step.fetchTime.isEmpty()) {
            w->jsDateTimePicker()->setEnabledState(true);
            w->jsDateTimePicker()->run(QStringLiteral("pomuWidgetSet"), step.fetchTime, false);
            // The page reports only the user's own edits: the fetch time is
            // stored here, so the next fetch (and the next start) begins
            // where this one ended. The time written is the one set, not
            // what the page shows at this moment.
            JSONFormController* status = w->FrmCtrlLastSyncOrders();
            const QString statusFile = QStringLiteral("sync-orders-status.json");
            if (!status->saveValue(statusFile, true, QStringLiteral("woo.api.lastSyncOrders"), step.fetchTime))
                problems.prepend(QStringLiteral("Der Zeitpunkt des Abrufs konnte nicht gespeichert werden:") + OS::CR() +
                                 status->resolvePath(statusFile, true) + OS::CR() + QStringLiteral("Grund: ") +
                                 status->lastSaveProblem() + OS::CR() +
                                 QStringLiteral("Der nächste Abruf beginnt deshalb beim bisherigen Datum."));
        }
        w->sidebar()->setEnabled(true);
        if (!problems.isEmpty()) MsgBox(problems.join(OS::CR() + OS::CR()));
    } catch (...) {
        ProgramLog::swallowed("winMain::PythonEngineV21_onIPCDataReceived (listOrdersDone)");
    }
}

// The job an export's message names (the engine adds "orderJob" beside
// "_msg"); empty when it names none.
QString OrderJob::jobOf(const Json& message)
{
    const auto it = message.find("orderJob");
    return it == message.end() || it->is_null() ? QString() : asText(*it).trimmed();
}

void OrderJob::exportProgress(const Json& message)
{
    if (!core().ownsExportMessage(jobOf(message))) {
        ProgramLog::write(QStringLiteral("winMain::PythonEngineV21_onIPCDataReceived (exportOrdersProgress): Der "
                                         "Fortschritt des Exports %1 kam, als kein Export dieses Auftrags "
                                         "wartete; verworfen.")
                              .arg(jobOf(message)));
        return;
    }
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
}

void OrderJob::exportStep(const Json& message)
{
    class winMain* w = m_window;
    try {
        const QString step = asText(message.at("_msg"));
        // The orders in the written file leave the list and the stored copy
        // for good (the engine's record of the file names them); the others
        // stay listed for a later export. Another export's step changes
        // nothing here.
        const OrderJobCore::Step taken = core().exportStep(step, jobOf(message), w->currentShop, w->lstOrdersData);
        if (taken.taken && asciiEquals(step, QStringLiteral("saveFile"))) {
            winProgress::instance()->lblStatus()->setText(QStringLiteral("Speichern ..."));
        } else if (taken.taken && asciiEquals(step, QStringLiteral("updateStatus"))) {
            winProgress::instance()->lblStatus()->setText(QStringLiteral("Bestellstatus aktualisieren ..."));
        } else if (taken.ended) {
            winProgress::instance()->lblStatus()->setText(QStringLiteral("Fertig!"));
            closeProgress();
            m_wait.finish();
        }
        show(taken, "exportOrders");
        if (!taken.message.isEmpty()) MsgBox(taken.message);
        if (!taken.taken) return;
        winProgress::instance()->lblCounter()->setText(QString());
    } catch (...) {
        ProgramLog::swallowed("winMain::PythonEngineV21_onIPCDataReceived (exportOrders)");
    }
}

// A failed fetch or export. A message whose content cannot be read is still
// an error, shown with what there is. An error of an earlier job is shown
// but ends no job that waits now.
void OrderJob::failed(const Json& message)
{
    class winMain* w = m_window;
    QString code, text;
    Json error;
    try {
        error = messageObject(message);
        code = asText(error.at("errorCode"));
        text = asText(error.at("errorMessage"));
    } catch (...) {
        try {
            text = asText(message.at("_msg"));
        } catch (...) {
            ProgramLog::swallowed("winMain::PythonEngineV21_onIPCDataReceived (error, _msg)");
        }
    }
    const OrderJobCore::Step step =
        core().failed(error, QStringLiteral("Etwas ist schiefgelaufen!") + OS::CR() + OS::CR() +
                                 QStringLiteral("ERROR Code: ") + code + OS::CR() + OS::CR() + text,
                      w->currentShop, w->lstOrdersData);
    if (step.ended) m_wait.markFinished();
    try {
        show(step, "error");
        MsgBox(step.message);
        if (step.ended) {
            closeProgress();
            m_wait.finish();
        }
        if (step.ended || core().waiting() == OrderJobCore::Kind::None) {
            w->sidebar()->setEnabled(true);
            w->btnGetOrders()->setEnabled(true);
            w->updateGUI();
        }
    } catch (...) {
        ProgramLog::swallowed("winMain::PythonEngineV21_onIPCDataReceived (error)");
    }
}
