// Program entry: prepares the toolkit, creates the application object and
// opens the main window, whose opening carries the rest of the start-up.
#include <QTimer>

#include "app/App.h"
#include "app/WebEngineStart.h"
#include "mainwindow/behaviour/Behaviour.h"
#include "mainwindow/winMain.h"
#include "platform/Account.h"

int main(int argc, char** argv)
{
    // High-DPI scaling is always on in Qt 6; keep fractional factors exact.
    QApplication::setHighDpiScaleFactorRoundingPolicy(Qt::HighDpiScaleFactorRoundingPolicy::PassThrough);
#if !defined(Q_OS_WIN)
    // With the OpenGL scene graph, a web view whose first picture arrives after its
    // page of the page container became visible (the info page) stays blank on X11
    // until it is shown again. The software scene graph draws it; a user's own
    // choice of backend is kept.
    if (!qEnvironmentVariableIsSet("QT_QUICK_BACKEND"))
        qputenv("QT_QUICK_BACKEND", "software");
#endif
#if !defined(Q_OS_WIN)
    // A start that shows no window needs no display either.
    QStringList arguments;
    for (int i = 0; i < argc; ++i) arguments << QString::fromLocal8Bit(argv[i]);
    if (MainWindowBehaviour::isNoGuiCommandLine(arguments) && !qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
#endif
    // Before the web engine starts: its sandbox (off as root only) and its
    // diagnostics.
    WebEngineStart::prepare(Platform::runsAsRoot());
    App app(argc, argv);
    // The late start-up step: open the main window once the loop runs.
    QTimer::singleShot(0, &app, [] { winMain(); });
    const int code = app.exec();
    // The windows closed on the way out (the main window among them) go
    // before the application object, with their pages: the event loop ended
    // before it could delete them.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return code != 0 ? code : app.requestedExitCode;
}
