#include "mainwindow/winMain.h"

#include <QLabel>
#include <QPointer>
#include <QVBoxLayout>

// The full main window is still being built; until then the program opens
// an empty window so that it starts and quits like the finished one.
QWidget* winMain()
{
    static QPointer<QWidget> window;
    if (!window) {
        window = new QWidget();
        window->setAttribute(Qt::WA_DeleteOnClose);
        window->setWindowTitle(QStringLiteral("Quorix"));
        window->resize(1000, 680);
        auto* layout = new QVBoxLayout(window);
        auto* label = new QLabel(QStringLiteral("Quorix"), window);
        label->setAlignment(Qt::AlignCenter);
        layout->addWidget(label);
        window->show();
    }
    return window;
}
