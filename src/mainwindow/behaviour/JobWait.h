#pragma once
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

class winProgress;

// The end of one engine job (an order fetch or an export) that the main
// window waits for in the modal progress window.
//
// The job counts as finished once the engine's closing message has been
// handled. The flag is cleared before the request goes out and checked
// before the window opens, so a closing message that arrives while the
// request is still being answered is not missed. The wait is bounded by
// inactivity: every engine message restarts the clock, so a long job that
// keeps reporting is never cut, while a silent engine cannot hold the window
// open for ever.
class JobWait : public QObject {
    Q_OBJECT
public:
    enum class Outcome {
        Finished, // the closing message was handled (or the window was closed otherwise)
        TimedOut, // nothing was heard from the engine for the whole bound
        EngineEnded, // the engine process ended before the job did
    };

    explicit JobWait(QObject* parent = nullptr);

    // Before the request: the job is running and nothing has been heard yet.
    void begin();
    // The job's closing message has come: the clock stops, the window stays
    // (the message's handler closes it when it is done, which ends the wait).
    void markFinished();
    // The job's closing message was handled; ends a running wait.
    void finish();
    bool finished() const { return m_finished; }
    bool waiting() const { return m_waiting; }
    // An engine message arrived: restarts the inactivity clock.
    void activity();
    // The engine process has ended: no closing message will come. A running
    // wait ends at once, and a wait for this job that has not begun yet does
    // not begin; both end with `EngineEnded`.
    void abandon();

    // Shows `window` modally until the job finishes or `inactivityMs` pass
    // without any engine message. Returns at once, without showing the
    // window, when the job has already finished.
    Outcome wait(winProgress* window, int inactivityMs);

    // The engine's own time-out for one shop request, in seconds, as the
    // engine reads it: environment QUORIX_SHOP_TIMEOUT, else "shopTimeout"
    // of python/engine.json in the program folder, else 60.
    static double engineShopTimeoutSeconds(const QString& programFolder);
    // The inactivity bound of the order waits: longer than the engine's shop
    // time-out, so the engine's own error message always comes first.
    static int defaultInactivityMs(const QString& programFolder);

private:
    QTimer m_timer;
    QPointer<winProgress> m_window;
    bool m_finished = true;
    bool m_waiting = false;
    bool m_timedOut = false;
    bool m_abandoned = false;
};
