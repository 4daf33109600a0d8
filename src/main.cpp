// Program entry: prepares the toolkit, creates the application object and
// opens the main window, whose opening carries the rest of the start-up.
#include <QTimer>

#include "app/App.h"
#include "mainwindow/winMain.h"

int main(int argc, char** argv)
{
    // High-DPI scaling is always on in Qt 6; keep fractional factors exact.
    QApplication::setHighDpiScaleFactorRoundingPolicy(Qt::HighDpiScaleFactorRoundingPolicy::PassThrough);
    App app(argc, argv);
    // The late start-up step: open the main window once the loop runs.
    QTimer::singleShot(0, &app, [] { winMain(); });
    return app.exec();
}
