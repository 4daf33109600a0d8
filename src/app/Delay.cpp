#include "app/Delay.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

namespace {
QElapsedTimer& tickClock()
{
    static QElapsedTimer t = [] {
        QElapsedTimer e;
        e.start();
        return e;
    }();
    return t;
}
}

qint64 tickCount() { return tickClock().elapsed() * 60 / 1000; }

void pumpOnce()
{
    if (!QCoreApplication::instance()) return;
    // Posted events first: inside a posted event's own handler the event
    // loop would otherwise hold back those posted meanwhile (the web
    // engine's among them).
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents(QEventLoop::AllEvents);
}

void delay(int ticks)
{
    if (ticks <= 0) return;
    const qint64 until = tickCount() + ticks;
    while (tickCount() < until) {
        if (QCoreApplication::instance()) {
            QCoreApplication::sendPostedEvents();
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 2);
        }
        else
            QThread::msleep(2);
    }
}
