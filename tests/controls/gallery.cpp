// Not a test: shows the controls together and writes a picture of them for
// review. Usage: controls_gallery [output.png]
#include <QApplication>
#include <QLabel>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>

#include "app/OS.h"
#include "controls/SwitchButton.h"

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
#ifdef QUORIX_PROGRAM_DIR
    OS::setAppResourcesPathForTesting(QStringLiteral(QUORIX_PROGRAM_DIR));
#endif
    QWidget win;
    win.setWindowTitle(QStringLiteral("Quorix – Steuerelemente"));
    win.setStyleSheet(QStringLiteral("background: #FFFFFF;"));
    auto* lay = new QVBoxLayout(&win);
    struct S { const char* label; bool on, flat, enabled; };
    const S switches[] = {
        {"Bestellungen automatisch abholen", true, true, true},
        {"Rechnungen drucken", false, true, true},
        {"Lagerbestand abgleichen (relief)", true, false, true},
        {"Versandetiketten (relief)", false, false, true},
        {"Nicht verfügbar (an)", true, true, false},
        {"Nicht verfügbar (aus)", false, true, false},
    };
    for (const S& s : switches) {
        auto* sw = new SwitchButton(&win);
        sw->setLabelText(QString::fromUtf8(s.label));
        sw->setValue(s.on);
        sw->setIsFlat(s.flat);
        sw->setEnabled(s.enabled);
        sw->setFixedHeight(22);
        lay->addWidget(sw);
    }
    win.resize(420, 200);
    win.show();
    const QString out = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("/tmp/controls_gallery.png");
    if (argc > 1) {
        QTimer::singleShot(300, [&] { win.grab().save(out); app.quit(); });
    }
    return app.exec();
}
