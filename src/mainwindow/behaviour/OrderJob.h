#pragma once
#include <QObject>
#include <QString>
#include <QStringList>
#include <nlohmann/json.hpp>

#include <memory>

#include "mainwindow/behaviour/JobWait.h"
#include "mainwindow/behaviour/OrderJobCore.h"

class winMain;
class PythonEngineV2;

// The main window's order jobs, a fetch or an export (one at a time: the
// wait is modal), from the request to their end: the request, a refusal
// told at once, else the modal wait in the progress window until the
// engine's closing message, bounded when the engine falls silent; the
// engine's messages about the job shown in that window; and the steps that
// end the job (the window closed, the buttons, the date widget and the
// sidebar given back, the fetch time stored). What a message makes of the
// orders is decided by OrderJobCore; this shows it.
class OrderJob {
public:
    using Json = nlohmann::ordered_json;

    struct Spec {
        QString command;
        QString status;       // the progress window's text while waiting
        bool indeterminate;   // the bar while waiting
        QString refusedText;  // first line of the message when the engine does not take the job
        QString silentText;   // the message when the engine stops reporting
        QString endedText;    // the message when the engine process ended during the job
        QString unsureText;   // follows those two when nothing shows what the job did (empty: nothing to add)
    };
    enum class End { Refused, Finished, TimedOut };

    OrderJob(class winMain* window, QObject* parent);

    // The job's decisions on plain data (the kept orders are the window's).
    OrderJobCore& core();

    // The kept orders of the current shop into lstOrdersData, with what the
    // engine's export records say; tells what they say. Before a fetch or an
    // export, and when the kept orders are shown.
    void settle();

    // A fetch is about to be sent with `request`; `listsClosed`: it asks for
    // the closed orders too (it lists exported ones). The job's name and the
    // kept and exported numbers go into the request.
    void beginFetch(Json& request, bool listsClosed);
    // The running fetch delivered its orders (the list holds them).
    bool delivered() { return core().delivered(); }
    // An export of the orders `ids` is about to be sent with `request`.
    void beginExport(Json& request, const QStringList& ids);

    // Shows the progress window with `status`, without waiting, before the
    // request goes out.
    void announce(const QString& status);
    // Sends the request and waits for the job's end.
    End run(const Spec& job, Json request);

    // Any engine message: the engine is at work, the wait starts over.
    void heard() { m_wait.activity(); }
    // The engine process has ended: no closing message will come.
    void abandon() { m_wait.abandon(); }

    // The engine's messages about the job, by their sender.
    void fetched(PythonEngineV2* engine, const Json& message); // "listOrdersDone"
    void exportProgress(const Json& message);                  // "exportOrdersProgress"
    void exportStep(const Json& message);                      // "exportOrders"
    void failed(const Json& message);                          // "error"

private:
    // Shows what an event made of the job: the list, the badge, the kept
    // orders' problems and the message.
    void show(const OrderJobCore::Step& step, const char* where);
    static QString jobOf(const Json& message);

    class winMain* m_window;
    JobWait m_wait;
    std::unique_ptr<OrderJobCore> m_core;
};
