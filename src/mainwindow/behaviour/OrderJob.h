#pragma once
#include <QObject>
#include <QString>
#include <QStringList>
#include <nlohmann/json.hpp>

#include "mainwindow/behaviour/JobWait.h"
#include "mainwindow/behaviour/OrderJobCore.h"

class PythonEngineV2;

// The main window's order jobs, a fetch or an export (one at a time: the
// wait is modal), from the request to their end: the request, a refusal
// told at once, else the modal wait in the progress window until the
// engine's closing message, bounded when the engine falls silent; the
// engine's messages about the job shown in that window. What a message makes
// of the orders is decided by OrderJobCore; this shows it through the window
// it runs in (Window), which it reaches no further.
class OrderJob {
public:
    using Json = nlohmann::ordered_json;

    // What a job needs of the window it runs in: the current shop and the
    // orders list's document (read, and replaced by what an event makes of
    // it), and the window's own steps at the job's events.
    class Window {
    public:
        virtual ~Window() = default;
        virtual QString shop() const = 0;
        // The export folder the settings name now.
        virtual QString exportFolder() const { return QString(); }
        virtual Json& listed() = 0;
        // The list and its badge show listed().
        virtual void showListed() = 0;
        // A message for the user; `orders`: those it asks the user to deal
        // with, in the order it names them.
        virtual void tell(const QString& text, const QStringList& orders) = 0;
        // A job has ended (or an error came with none waiting): the window
        // gives back what a job holds (the fetch button, the sidebar, the
        // enabling rules). `fetchTime`, of a fetch that delivered, goes into
        // the date widget and its file; returns why it could not be stored
        // (empty: it was, or there was none).
        virtual QString giveBack(const QString& fetchTime) = 0;
    };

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

    OrderJob(Window& window, KeptOrders& kept);

    // The job's decisions on plain data.
    OrderJobCore& core() { return m_core; }

    // The kept orders of the current shop into the list's document, with
    // what the engine's export records say; tells what they say. Before a
    // fetch or an export, and when the kept orders are shown.
    void settle();

    // A fetch is about to be sent with `request`; `listsClosed`: it asks for
    // the closed orders too (it lists exported ones). The job's name and the
    // kept and exported numbers go into the request.
    void beginFetch(Json& request, bool listsClosed);
    // The running fetch delivered its orders (the list holds them).
    bool delivered() const { return m_core.delivered(); }
    // An export of the orders `ids` is about to be sent with `request`.
    void beginExport(Json& request, const QStringList& ids);

    // Shows the progress window with `status`, without waiting, before the
    // request goes out.
    void announce(const QString& status);
    // Sends the request to `engine` and waits for the job's end.
    End run(PythonEngineV2* engine, const Spec& job, Json request);

    // Bound of the wait without any engine message, in ms; 0: derived from
    // the engine's shop time-out.
    void setInactivityMs(int ms) { m_inactivityMs = qMax(0, ms); }
    int inactivityMs() const;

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
    static QString noticeOf(const Json& message);

    Window& m_window;
    KeptOrders& m_kept;
    JobWait m_wait;
    OrderJobCore m_core;
    int m_inactivityMs = 0;
};
