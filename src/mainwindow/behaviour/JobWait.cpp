#include "mainwindow/behaviour/JobWait.h"

#include <cmath>

#include "app/winProgress.h"
#include "platform/EngineSettings.h"

JobWait::JobWait(QObject* parent) : QObject(parent)
{
    m_timer.setSingleShot(true);
    // A coarse timer may fire a little early: the bound is a least time.
    m_timer.setTimerType(Qt::PreciseTimer);
    connect(&m_timer, &QTimer::timeout, this, [this] {
        m_timedOut = true;
        if (m_window) m_window->close();
    });
}

void JobWait::begin()
{
    m_finished = false;
    m_timedOut = false;
    m_abandoned = false;
}

void JobWait::markFinished()
{
    m_finished = true;
    m_timer.stop();
}

void JobWait::finish()
{
    m_finished = true;
    m_timer.stop();
    if (m_waiting && m_window) m_window->close();
}

void JobWait::activity()
{
    if (m_waiting) m_timer.start();
}

void JobWait::abandon()
{
    if (m_finished) return;
    m_abandoned = true;
    m_timedOut = true;
    m_timer.stop();
    if (m_waiting && m_window) m_window->close();
}

JobWait::Outcome JobWait::wait(winProgress* window, int inactivityMs)
{
    if (m_finished || !window) return Outcome::Finished;
    if (m_abandoned) return Outcome::EngineEnded;
    m_window = window;
    m_timedOut = false;
    m_waiting = true;
    m_timer.start(qMax(1, inactivityMs));
    window->showModal();
    m_timer.stop();
    m_waiting = false;
    m_window = nullptr;
    if (m_timedOut && !m_finished) return m_abandoned ? Outcome::EngineEnded : Outcome::TimedOut;
    return Outcome::Finished;
}

double JobWait::engineShopTimeoutSeconds(const QString& programFolder)
{
    // As the engine takes it: a finite number, at least 0.1 s and at most a
    // day; anything else is the default.
    constexpr double fallback = 60.0;
    bool ok = false;
    const double seconds =
        EngineSettings::value(programFolder, "QUORIX_SHOP_TIMEOUT", QStringLiteral("shopTimeout")).trimmed().toDouble(&ok);
    if (!ok || !std::isfinite(seconds)) return fallback;
    return qBound(0.1, seconds, 24.0 * 3600.0);
}

int JobWait::defaultInactivityMs(const QString& programFolder)
{
    // The engine needs a moment after its shop request has failed to report
    // the failure; half a minute more is ample.
    const double seconds = engineShopTimeoutSeconds(programFolder) + 30.0;
    return static_cast<int>(qMin(seconds, 24.0 * 3600.0) * 1000.0);
}
