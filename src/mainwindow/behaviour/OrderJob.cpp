#include "mainwindow/behaviour/OrderJob.h"

#include "app/AsciiCase.h"
#include "app/Delay.h"
#include "app/JsonText.h"
#include "app/BoundedJson.h"
#include "app/OS.h"
#include "app/ProgramLog.h"
#include "app/SingleInstance.h"
#include "app/winProgress.h"
#include "engine/PythonEngineV2.h"
#include "mainwindow/behaviour/Behaviour.h"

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
    const std::string& text = m.get_ref<const std::string&>();
    Json parsed = BoundedJson::parseOrThrow(text.data(), text.size());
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

OrderJob::OrderJob(Window& window, KeptOrders& kept) : m_window(window), m_kept(kept), m_core(kept)
{
    m_core.exportFolder = [this] { return m_window.exportFolder(); };
}

int OrderJob::inactivityMs() const
{
    return m_inactivityMs > 0 ? m_inactivityMs : JobWait::defaultInactivityMs(OS::app_resources_path());
}

void OrderJob::show(const OrderJobCore::Step& step, const char* where)
{
    if (!step.dropped.isEmpty())
        ProgramLog::write(QStringLiteral("winMain::PythonEngineV21_onIPCDataReceived (%1): %2")
                              .arg(QLatin1String(where), step.dropped));
    if (step.listChanged) {
        m_window.listed() = step.listed;
        m_window.showListed();
    }
}

void OrderJob::settle()
{
    const OrderJobCore::Step step = m_core.settle(m_window.shop(), m_window.listed());
    if (step.listChanged) m_window.listed() = step.listed;
    if (step.message.isEmpty()) return;
    ProgramLog::write(step.message);
    m_window.tell(step.message, step.orders);
}

void OrderJob::beginFetch(Json& request, bool listsClosed)
{
    settle();
    // The kept orders and the exported numbers, for the engine to read again
    // from the shop.
    request["keptOrders"] = KeptOrders::listedNumbers(m_window.listed()).toStdString();
    request["exportedOrders"] = m_kept.exportedNumbers().toStdString();
    request["orderJob"] = m_core.beginFetch(m_window.shop(), listsClosed).toStdString();
}

void OrderJob::beginExport(Json& request, const QStringList& ids)
{
    request["orderJob"] = m_core.beginExport(m_window.shop(), ids).toStdString();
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

OrderJob::End OrderJob::run(PythonEngineV2* engine, const Spec& job, Json request)
{
    m_wait.begin();
    const Json result = engine->run(job.command, request);
    const QString refused = refusal(engine, result);
    if (!refused.isEmpty()) {
        m_wait.finish();
        closeProgress();
        const OrderJobCore::Step step = m_core.abandoned(job.refusedText + OS::CR() + OS::CR() + refused, QString(),
                                                         m_window.shop(), m_window.listed());
        show(step, "refused");
        m_window.tell(step.message, step.orders);
        return End::Refused;
    }
    if (m_wait.finished()) return End::Finished;
    winProgress* progress = winProgress::instance();
    progress->hide();
    progress->lblStatus()->setText(job.status);
    progress->lblCounter()->setText(QString());
    progress->pbProgressbar()->setIndeterminate(job.indeterminate);
    const JobWait::Outcome outcome = m_wait.wait(progress, inactivityMs());
    if (outcome == JobWait::Outcome::Finished) return End::Finished;
    // No closing message will be taken for this job; what the engine's
    // records say it wrote counts all the same.
    const OrderJobCore::Step step =
        m_core.abandoned(outcome == JobWait::Outcome::EngineEnded ? job.endedText : job.silentText, job.unsureText,
                         m_window.shop(), m_window.listed());
    show(step, "wait");
    m_window.tell(step.message, step.orders);
    m_window.giveBack(QString());
    return End::TimedOut;
}

// The end of a fetch. Only the fetch that waits takes it, for its shop;
// when its orders cannot be read back, the wait still ends and the user
// learns why.
void OrderJob::fetched(PythonEngineV2* engine, const Json& message)
{
    if (!m_core.wantsFetchResult()) {
        ProgramLog::write(QStringLiteral("winMain::PythonEngineV21_onIPCDataReceived (listOrdersDone): Das Ergebnis "
                                         "eines Abrufs kam, als kein Abruf darauf wartete; verworfen."));
        return;
    }
    OrderJobCore::Step step;
    try {
        const QString key = asText(message.at("_msg"));
        const Json result = engine->getStoredResult(key);
        // The event loop ran meanwhile: the core checks again that the fetch still waits.
        step = m_core.fetched(result, m_window.shop(), m_window.listed(), MainWindowBehaviour::fetchTimeText());
    } catch (...) {
        step = m_core.fetched(Json(), m_window.shop(), m_window.listed(), QString());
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
        QStringList problems{m_window.giveBack(step.fetchTime), step.message};
        problems.removeAll(QString());
        if (!problems.isEmpty()) m_window.tell(problems.join(OS::CR() + OS::CR()), step.orders);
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

// What the engine tells the user with an export's end ("notice" beside
// "_msg"); empty when it tells nothing.
QString OrderJob::noticeOf(const Json& message)
{
    const auto it = message.find("notice");
    return it == message.end() || it->is_null() ? QString() : asText(*it).trimmed();
}

void OrderJob::exportProgress(const Json& message)
{
    if (!m_core.ownsExportMessage(jobOf(message))) {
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
    try {
        const QString step = asText(message.at("_msg"));
        // The orders in the written file leave the list and the stored copy
        // for good (the engine's record of the file names them); the others
        // stay listed for a later export. Another export's step changes
        // nothing here.
        const OrderJobCore::Step taken =
            m_core.exportStep(step, jobOf(message), m_window.shop(), m_window.listed(), noticeOf(message));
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
        if (!taken.message.isEmpty()) m_window.tell(taken.message, taken.orders);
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
        m_core.failed(error, QStringLiteral("Etwas ist schiefgelaufen!") + OS::CR() + OS::CR() +
                                 QStringLiteral("ERROR Code: ") + code + OS::CR() + OS::CR() + text,
                      m_window.shop(), m_window.listed());
    if (step.ended) m_wait.markFinished();
    try {
        show(step, "error");
        m_window.tell(step.message, step.orders);
        if (step.ended) {
            closeProgress();
            m_wait.finish();
        }
        if (step.ended || m_core.waiting() == OrderJobCore::Kind::None) m_window.giveBack(QString());
    } catch (...) {
        ProgramLog::swallowed("winMain::PythonEngineV21_onIPCDataReceived (error)");
    }
}
