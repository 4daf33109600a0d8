// The yardstick of the start-up benchmark: a bare window holding one web
// view that loads one of the program's widget pages. Prints "ready" once
// the window is shown and its page has loaded, then quits.
#include <QApplication>
#include <QMainWindow>
#include <QTimer>
#include <QUrl>
#include <QWebEngineView>
#include <cstdio>

int main(int argc, char** argv)
{
    QApplication::setHighDpiScaleFactorRoundingPolicy(Qt::HighDpiScaleFactorRoundingPolicy::PassThrough);
    QApplication app(argc, argv);
    const QString page = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString();
    QMainWindow window;
    window.resize(1200, 800);
    auto* view = new QWebEngineView(&window);
    window.setCentralWidget(view);
    QObject::connect(view, &QWebEngineView::loadFinished, &app, [&](bool) {
        // Let the loaded page be painted once before calling it ready.
        QTimer::singleShot(0, &app, [&] {
            window.repaint();
            std::printf("ready\n");
            std::fflush(stdout);
            app.quit();
        });
    });
    window.show();
    view->load(QUrl::fromLocalFile(page));
    return app.exec();
}
