// Saves pictures of the small windows for a person to look at:
//   app_screenshots <folder>
#include <QDir>
#include <QTimer>

#include "app/App.h"
#include "app/winMessage.h"
#include "app/winProgress.h"

// Fills the progress window with a sample status, a "5 / 12" counter and a bar at 5 of 12, shows
// it beside the notice window, then saves a PNG picture of each into the folder named by the first
// argument, or the temp folder.
int main(int argc, char** argv)
{
    App app(argc, argv);
    const QString out = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QDir::tempPath();
    winProgress* p = winProgress::instance();
    p->lblStatus()->setText(QStringLiteral("Bestellungen werden exportiert ..."));
    p->lblCounter()->setText(QStringLiteral("5 / 12"));
    p->pbProgressbar()->setMaximumValue(12);
    p->pbProgressbar()->setCurrentValue(5);
    p->show();
    winMessage* m = winMessage::instance();
    m->show();
    // The 300 ms delay lets the event loop show and paint both windows before grab() takes their
    // pictures.
    QTimer::singleShot(300, [&] {
        p->grab().save(out + QStringLiteral("/winProgress.png"));
        m->grab().save(out + QStringLiteral("/winMessage.png"));
        app.quit();
    });
    return app.exec();
}
