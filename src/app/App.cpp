#include "app/App.h"
#include "app/ProgramLog.h"
#include "app/WebEngineStart.h"

#include <QIcon>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>
#include <exception>

static void initAppResources() { Q_INIT_RESOURCE(app); }

App::App(int& argc, char** argv) : QApplication(argc, argv)
{
    initAppResources();
    // No display name: Qt would append it to every window title, and each
    // window's title is exactly its own ("Status", not "Status - Quorix").
    setApplicationName(QStringLiteral("Quorix"));
    setApplicationVersion(Version());
    setOrganizationName(QStringLiteral("Quorix"));
    setWindowIcon(QIcon(QStringLiteral(":/quorix/Quorix.ico")));
    // Before the first web page: a screen reader hears the names of the
    // pages' controls (the date fields' parts).
    WebEngineStart::allowAccessibility();

    // The user interface is German throughout, Qt's own dialogs included.
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    auto* qtTranslator = new QTranslator(this);
    if (qtTranslator->load(QLocale(QLocale::German), QStringLiteral("qtbase"), QStringLiteral("_"),
                           QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        installTranslator(qtTranslator);

    // A press the system still delivers to a window already hidden is
    // dropped, in every window of the process.
    m_hiddenWindowPresses = std::make_unique<Platform::HiddenWindowPresses>();

    Event_Opening();
    connect(this, &QCoreApplication::aboutToQuit, this, [this] { Event_Closing(); });
}

App::~App() { Event_Closing(); }

App* App::instance() { return qobject_cast<App*>(QCoreApplication::instance()); }

void App::Event_Opening()
{
    setQuitOnLastWindowClosed(true);
    DialogTool = std::make_unique<::DialogTool>();
}

void App::Event_Closing()
{
    try {
        if (Mutex) Mutex->leave();
    } catch (...) {
        ProgramLog::swallowed("App::Event_Closing");
    }
}

bool App::notify(QObject* receiver, QEvent* event)
{
    try {
        return QApplication::notify(receiver, event);
    } catch (...) {
        ProgramLog::swallowed("App::notify");
        // The handler is abandoned where it threw; the program goes on.
        ++m_swallowed;
        return true;
    }
}
