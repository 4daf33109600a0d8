// Not a test: saves what the whole screen shows (the window manager's frames
// and every program's windows) as a PNG, for a person to look at.
// Usage: grab_screen <file.png>     (DISPLAY names the screen)
#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>

int main(int argc, char** argv)
{
    QGuiApplication app(argc, argv);
    if (argc != 2) return 64;
    QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen) return 2;
    return screen->grabWindow(0).save(QString::fromLocal8Bit(argv[1])) ? 0 : 1;
}
