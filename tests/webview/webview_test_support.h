#pragma once
// Shared helpers of the page tests: bounded waits that keep the event loop
// running, and a viewer that records the script texts it hands on.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QStringList>
#include <functional>
#include <ostream>

#include "app/OS.h"
#include "common/Bound.h"
#include "common/QtPrinters.h"
#include "webview/JSEngineV2.h"

namespace wvtest {

// Runs the event loop until `done` holds or `ms` passed; returns `done()`.
inline bool waitFor(const std::function<bool()>& done, int ms = testsupport::kBoundMs)
{
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 20);
    return done();
}

// The folder the test pages were copied into (html/wvtest/...).
inline QString root() { return QStringLiteral(QUORIX_WV_ROOT); }

inline void useTestRoot() { OS::setAppResourcesPathForTesting(root()); }

// Loads a page and waits until the owner was told it is complete.
inline bool loadAndWait(JSEngineV2& v, const QString& page, bool debug = false)
{
    bool complete = false;
    auto c = QObject::connect(&v, &JSEngineV2::DocumentComplete, [&](const QString&) { complete = true; });
    v.init(page, debug, false);
    const bool ok = waitFor([&] { return complete; });
    QObject::disconnect(c);
    return ok;
}

// Records every script text; passes it on unless `forward` is false.
class RecordingEngine : public JSEngineV2 {
public:
    bool forward = true;
    QStringList async, sync;
    void ExecuteJavaScript(const QString& script) override
    {
        async << script;
        if (forward) JSEngineV2::ExecuteJavaScript(script);
    }
    QString ExecuteJavaScriptSync(const QString& script) override
    {
        sync << script;
        return forward ? JSEngineV2::ExecuteJavaScriptSync(script) : QString();
    }
};

} // namespace wvtest
