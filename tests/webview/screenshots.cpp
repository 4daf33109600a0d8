// Not a test: writes pictures of the trace windows and a viewer for review.
// Usage: webview_screenshots <output folder>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>

#include "app/OS.h"
#include "webview/JSEngineMon.h"
#include "webview/JSEngineV2.h"

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    // Without an argument the pictures go to the system's temporary folder.
    const QString out = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QDir::tempPath();
    OS::setAppResourcesPathForTesting(QStringLiteral(QUORIX_WV_ROOT));

    JSEngineV2 v;
    v.resize(400, 300);
    v.show();
    bool done = false;
    QObject::connect(&v, &JSEngineV2::DocumentComplete, [&] { done = true; });
    // Debug is on, so the calls below leave records in both monitors for the pictures.
    v.init(QStringLiteral("html/wvtest/form.html"), true, false);
    QElapsedTimer t;
    t.start();
    while (!done && t.elapsed() < 10000) app.processEvents(QEventLoop::AllEvents, 20);
    v.runSynced(QStringLiteral("String"), {{"Kunde", "Müller"}, {"Betrag", 12.5}});
    // A host request with JSON data gives the requests monitor a pretty-printed record.
    v.ExecuteJavaScript(QStringLiteral("executeInPomu('onChange', '{\"datum\":\"2026-12-13\"}')"));
    t.restart();
    while (t.elapsed() < 1500) app.processEvents(QEventLoop::AllEvents, 20);
    v.grab().save(out + QStringLiteral("/webview_page.png"));
    // instance yields the monitor windows whether or not they are shown.
    JSEngineMon::instance()->grab().save(out + QStringLiteral("/webview_iomonitor.png"));
    JSEngineReqMon::instance()->grab().save(out + QStringLiteral("/webview_reqmonitor.png"));
    return 0;
}
