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

void OrderJob::beginFetch(bool listsClosed)
{
    m_listsClosed = listsClosed;
    m_delivered = false;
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
    PythonEngineV2* engine = m_window->PythonEngineV21();
    m_wait.begin();
    const Json result = engine->run(job.command, request);
    const QString refused = refusal(engine, result);
    if (!refused.isEmpty()) {
        m_wait.finish();
        closeProgress();
        MsgBox(job.refusedText + OS::CR() + OS::CR() + refused);
        return End::Refused;
    }
    if (m_wait.finished()) return End::Finished;
    winProgress* progress = winProgress::instance();
    progress->hide();
    progress->lblStatus()->setText(job.status);
    progress->lblCounter()->setText(QString());
    progress->pbProgressbar()->setIndeterminate(job.indeterminate);
    const JobWait::Outcome outcome = m_wait.wait(progress, MainWindowBehaviour::orderWaitInactivityMs(m_window));
    if (outcome == JobWait::Outcome::Finished) return End::Finished;
    MsgBox(outcome == JobWait::Outcome::EngineEnded ? job.endedText : job.silentText);
    m_window->sidebar()->setEnabled(true);
    return End::TimedOut;
}

// The end of a fetch. When the orders cannot be read back, the wait still
// ends and the user learns why.
void OrderJob::fetched(PythonEngineV2* engine, const Json& message)
{
    class winMain* w = m_window;
    m_wait.markFinished();
    QString failure;
    try {
        const QString key = asText(message.at("_msg"));
        const Json result = engine->getStoredResult(key);
        if (!result.is_object()) {
            failure = QStringLiteral("Die abgerufenen Bestellungen konnten nicht von der Script-Engine gelesen "
                                     "werden.");
        } else {
            MainWindowBehaviour::followCurrentShop(w);
            w->lstOrdersData = behaviourState(w)->keptOrders.merge(w->lstOrdersData, result, m_listsClosed);
            MainWindowBehaviour::listOrders(w, w->lstOrdersData);
            m_delivered = true;
        }
    } catch (...) {
        failure = QStringLiteral("Die Script-Engine hat eine unvollständige Nachricht gesendet.");
    }
    try {
        closeProgress();
        m_wait.finish();
        pumpOnce();
        w->updateGUI();
        pumpOnce();
        w->btnGetOrders()->setEnabled(true);
        if (failure.isEmpty()) {
            w->jsDateTimePicker()->setEnabledState(true);
            const QString fetchTime = MainWindowBehaviour::fetchTimeText();
            w->jsDateTimePicker()->run(QStringLiteral("pomuWidgetSet"), fetchTime, false);
            // The page reports only the user's own edits: the fetch time is
            // stored here, so the next fetch (and the next start) begins
            // where this one ended. The time written is the one set, not
            // what the page shows at this moment.
            JSONFormController* status = w->FrmCtrlLastSyncOrders();
            const QString statusFile = QStringLiteral("sync-orders-status.json");
            QStringList problems;
            if (!status->saveValue(statusFile, true, QStringLiteral("woo.api.lastSyncOrders"), fetchTime))
                problems << QStringLiteral("Der Zeitpunkt des Abrufs konnte nicht gespeichert werden:") + OS::CR() +
                                status->resolvePath(statusFile, true) + OS::CR() + QStringLiteral("Grund: ") +
                                status->lastSaveProblem() + OS::CR() +
                                QStringLiteral("Der nächste Abruf beginnt deshalb beim bisherigen Datum.");
            const QString kept = MainWindowBehaviour::storeKeptOrders(w);
            if (!kept.isEmpty()) problems << kept;
            if (!problems.isEmpty()) failure = problems.join(OS::CR() + OS::CR());
        }
        w->sidebar()->setEnabled(true);
        if (!failure.isEmpty()) MsgBox(failure);
    } catch (...) {
        ProgramLog::swallowed("winMain::PythonEngineV21_onIPCDataReceived (listOrdersDone)");
    }
}

void OrderJob::exportProgress(const Json& message)
{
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
        if (asciiEquals(step, QStringLiteral("saveFile"))) {
            winProgress::instance()->lblStatus()->setText(QStringLiteral("Speichern ..."));
        } else if (asciiEquals(step, QStringLiteral("updateStatus"))) {
            winProgress::instance()->lblStatus()->setText(QStringLiteral("Bestellstatus aktualisieren ..."));
        } else if (asciiEquals(step, QStringLiteral("done"))) {
            winProgress::instance()->lblStatus()->setText(QStringLiteral("Fertig!"));
            closeProgress();
            m_wait.finish();
            if (!m_exporting.isEmpty()) {
                // Only the exported orders leave the list and the stored
                // copy; the others stay listed for a later export.
                MainWindowBehaviour::followCurrentShop(w);
                w->lstOrdersData = behaviourState(w)->keptOrders.takeOut(w->lstOrdersData, m_exporting);
                m_exporting.clear();
                MainWindowBehaviour::listOrders(w, w->lstOrdersData);
                MainWindowBehaviour::setOrdersBadge(w, w->lstOrders()->RowCount());
                const QString kept = MainWindowBehaviour::storeKeptOrders(w);
                if (!kept.isEmpty()) MsgBox(kept);
            }
        }
        winProgress::instance()->lblCounter()->setText(QString());
    } catch (...) {
        ProgramLog::swallowed("winMain::PythonEngineV21_onIPCDataReceived (exportOrders)");
    }
}

// A failed fetch or export. A message whose content cannot be read is still
// an error, shown with what there is.
void OrderJob::failed(const Json& message)
{
    m_exporting.clear(); // a failed export took no order out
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
    m_wait.markFinished();
    try {
        MsgBox(QStringLiteral("Etwas ist schiefgelaufen!") + OS::CR() + OS::CR() + QStringLiteral("ERROR Code: ") + code +
               OS::CR() + OS::CR() + text);
        closeProgress();
        m_wait.finish();
        m_window->sidebar()->setEnabled(true);
        m_window->btnGetOrders()->setEnabled(true);
        m_window->updateGUI();
    } catch (...) {
        ProgramLog::swallowed("winMain::PythonEngineV21_onIPCDataReceived (error)");
    }
}
