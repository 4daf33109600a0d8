#include "mainwindow/behaviour/JobWait.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

#include "app/winProgress.h"

JobWait::JobWait(QObject* parent) : QObject(parent)
{
    m_timer.setSingleShot(true);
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
    constexpr double fallback = 60.0;
    auto usable = [](const QString& text, double& out) {
        bool ok = false;
        const double v = text.trimmed().toDouble(&ok);
        if (!ok || !(v >= 0)) return false;
        out = qMax(0.1, v);
        return true;
    };
    double seconds = fallback;
    const QString env = qEnvironmentVariable("QUORIX_SHOP_TIMEOUT");
    if (!env.isEmpty()) {
        if (!usable(env, seconds)) seconds = fallback;
        return seconds;
    }
    QFile f(QDir(programFolder).filePath(QStringLiteral("python/engine.json")));
    if (f.open(QIODevice::ReadOnly)) {
        const QJsonObject o = QJsonDocument::fromJson(f.readAll()).object();
        const QJsonValue v = o.value(QStringLiteral("shopTimeout"));
        if (v.isDouble()) {
            seconds = qMax(0.1, v.toDouble());
        } else if (v.isString() && !v.toString().isEmpty()) {
            if (!usable(v.toString(), seconds)) seconds = fallback;
        }
    }
    return seconds;
}

int JobWait::defaultInactivityMs(const QString& programFolder)
{
    // The engine needs a moment after its shop request has failed to report
    // the failure; half a minute more is ample.
    const double seconds = engineShopTimeoutSeconds(programFolder) + 30.0;
    return static_cast<int>(qMin(seconds, 24.0 * 3600.0) * 1000.0);
}
