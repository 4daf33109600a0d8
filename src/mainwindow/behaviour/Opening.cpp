// The main window's opening and closing, its initialisation, and the
// helpers they share.
#include <QCoreApplication>
#include <QDateTime>
#include <QDesktopServices>
#include <QUrl>
#include <cstdio>
#include <utility>

#include "app/App.h"
#include "app/AtomicFile.h"
#include "app/AsciiCase.h"
#include "app/Delay.h"
#include "app/DialogTool.h"
#include "app/OS.h"
#include "app/ProbeInstallation.h"
#include "app/ProgramLog.h"
#include "forms/CryptoTool.h"
#include "forms/JSONWidget.h"
#include "mainwindow/behaviour/Behaviour.h"
#include "mainwindow/behaviour/BehaviourState.h"
#include "mainwindow/winMain.h"
#include "platform/Desktop.h"
#include "platform/NamedMutex.h"
#include "settings/ConfigSettings.h"
#include "update/AutoUpdate.h"

winMainBehaviourState::winMainBehaviourState(class winMain& window)
    : keptOrders(
          [&window](const QString& path, const KeptOrders::ShapeCheck& shapeProblem, const QString& consequence) {
              return MainWindowBehaviour::readOwnFile(&window, path, shapeProblem, consequence,
                                                      FormFiles::MaxListBytes);
          },
          [this](const QString& path) { return !refusedFiles.contains(path); }),
      orders(window), orderJob(orders, keptOrders)
{
}

namespace MainWindowBehaviour {

bool isNoGuiCommandLine(const QStringList& arguments)
{
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        if (asciiEquals(arguments.at(i), QStringLiteral("-nogui")) ||
            asciiEquals(arguments.at(i), QStringLiteral("--nogui")))
            return true;
    }
    return false;
}

QString mutexName()
{
    const QString name = qEnvironmentVariable("QUORIX_MUTEX_NAME");
    return name.isEmpty() ? QStringLiteral("Quorix") : name;
}

QString supportAddress() { return QStringLiteral("https://support.quorix.de?product=Quorix"); }

bool openWebAddress(const QString& address)
{
    const QUrl url(address.trimmed(), QUrl::TolerantMode);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https")) ||
        url.host().isEmpty()) {
        MsgBox(QStringLiteral("Die Adresse kann nicht im Browser geöffnet werden, sie ist keine Web-Adresse "
                              "(http:// oder https://):") +
               OS::CRLF() + address);
        return false;
    }
    if (!Platform::openUrl(url.toString(QUrl::FullyEncoded))) {
        MsgBox(QStringLiteral("Der Browser konnte nicht geöffnet werden:") + OS::CRLF() + address);
        return false;
    }
    return true;
}

bool takeTypedDate(JSONWidget* picker, const QString& typedDate)
{
    picker->ExecuteJavaScript(QStringLiteral("closeDatePicker()"));
    if (picker->runSynced(QStringLiteral("commitTypedDate")) != QLatin1String("false")) return true;
    MsgBox(QStringLiteral("Das eingegebene ") + typedDate + QStringLiteral(" ist kein gültiges Datum.") + OS::CR() +
           OS::CR() + QStringLiteral("Bitte geben Sie es als TT.MM.JJJJ hh:mm:ss ein oder wählen Sie es im Kalender."));
    return false;
}

QString fetchTimeText()
{
    return QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")).replace(QLatin1Char(' '),
                                                                                              QLatin1Char('T'));
}

void setOrderWaitInactivityMs(class winMain* window, int ms) { window->behaviour().orderJob.setInactivityMs(ms); }

int orderWaitInactivityMs(const class winMain* window) { return window->behaviour().orderJob.inactivityMs(); }

} // namespace MainWindowBehaviour

namespace {

// Ends the program from inside the opening: the window never shows, its
// closing steps run, and the event loop ends with `exitCode`.
void quitProgram(class winMain* w, int exitCode = 0)
{
    w->closeFromOpening();
    App* app = App::instance();
    if (app && exitCode != 0) app->requestedExitCode = exitCode;
    QCoreApplication::exit(app ? app->requestedExitCode : exitCode);
}

// The start's message when the script engine could not be started: its
// reason, what will not work, and where the log lies.
QString engineStartMessage(const PythonEngineV2* engine)
{
    const QString cr = OS::CR();
    return QStringLiteral("Die Script-Engine konnte nicht gestartet werden:") + cr + engine->startFailure + cr + cr +
           QStringLiteral("Bestellungen, Synchronisation und Verbindungstests stehen nicht zur Verfügung. Bitte "
                          "beheben Sie die Ursache und starten Sie Quorix neu.") +
           cr + cr + QStringLiteral("Diese Meldung steht auch in der Logdatei ") + ProgramLog::path() +
           QStringLiteral(".");
}

// What does not work when a port of the program is taken by another program.
struct PortUse {
    qint64 port;
    QString loss;
};

QString portsTakenMessage(const QList<PortUse>& taken)
{
    const QString cr = OS::CR();
    QString text = QStringLiteral("Die folgenden Ports konnten nicht belegt werden, ein anderes Programm verwendet sie "
                                  "bereits:") +
                   cr;
    for (const PortUse& p : taken) text += QString::number(p.port) + QStringLiteral(": ") + p.loss + cr;
    return text + cr +
           QStringLiteral("Bitte beenden Sie das andere Programm und starten Sie Quorix neu.");
}

// The start-up probe of the start-up benchmark: one line "ready" on the
// standard output once the window is usable, then the program ends.
void reportReadyWhenUsable(class winMain* w)
{
    winMainBehaviourState* s = &w->behaviour();
    if (s->probeReported || !s->openingDone || !s->ordersPickerLoaded) return;
    if (qEnvironmentVariable("QUORIX_STARTUP_PROBE") != QLatin1String("1")) return;
    s->probeReported = true;
    w->repaint();
    std::printf("ready\n");
    std::fflush(stdout);
    QMetaObject::invokeMethod(w, [w] { w->close(); }, Qt::QueuedConnection);
}

// What the start-up checks have to tell once the window shows.
QString& engineSettingsMessage()
{
    static QString message;
    return message;
}

} // namespace

void winMainOrdersPickerLoaded(class winMain* w)
{
    w->behaviour().ordersPickerLoaded = true;
    reportReadyWhenUsable(w);
}

bool winMain::startUpChecks()
{
    // A start without a window shows no dialog that nobody could answer:
    // its messages go to the standard error output and the log.
    const bool headless = MainWindowBehaviour::isNoGuiCommandLine(QCoreApplication::arguments());
    if (headless) Dialogs::useHeadless();

    // 1. One instance only; a second start with a window ends silently. One
    // without a window (a scheduled job) says why it did nothing, and ends
    // with 1 so that its scheduler can tell.
    if (App* app = App::instance()) {
        app->Mutex = std::make_unique<NamedMutex>(MainWindowBehaviour::mutexName());
        if (!app->Mutex->tryEnter()) {
            app->Mutex.reset();
            if (headless) {
                Dialogs::tellWithoutWindow(QStringLiteral("Quorix läuft bereits. Dieser Start ohne Fenster wurde "
                                                          "beendet, ohne etwas zu tun."));
                app->requestedExitCode = 1;
            }
            QCoreApplication::quit();
            return false;
        }
    }

    // 2. The installation folders must exist and be writable. The program's
    // own working folders are never reached through a link put in their
    // place: the probe, the logs and the downloads would go where it points.
    const QStringList folders = {OS::app_resources_path(), OS::joinPath(QStringLiteral("python")),
                                 OS::joinPath(QStringLiteral("python\\logs")),
                                 OS::joinPath(QStringLiteral("python\\download"))};
    for (const QString& own : folders.mid(2)) {
        QString replaced;
        if (replaceFolderLink(own, &replaced) && !replaced.isEmpty()) ProgramLog::write(replaced);
    }
    ProbeInstallation probe;
    if (!probe.testPermission(folders)) {
        MsgBox(QStringLiteral("Das Programm wird nun beendet."));
        if (App* app = App::instance()) app->requestedExitCode = headless ? 1 : 0;
        QCoreApplication::quit();
        return false;
    }

    // A damaged python/engine.json is set aside now, before the engine
    // (which only reads it) starts. It is told once the main window shows:
    // a message box alone on the screen would be the program's last window,
    // and closing it would end the program the message says goes on.
    engineSettingsMessage() = ConfigSettings::setAsideDamagedEngineSettings(OS::app_resources_path());
    return true;
}

void winMain::Event_Opening()
{
    const bool headless = MainWindowBehaviour::isNoGuiCommandLine(QCoreApplication::arguments());
    // 1. and 2. ran before the window was built when winMain() built it.
    if (!m_startedEarly && !startUpChecks()) {
        quitProgram(this);
        return;
    }

    // 3. Headless start.
    if (headless) NoGUI = true;

    // The window shows while the engine starts, so that its pages load
    // meanwhile; it takes no input until it is initialised.
    struct InputBack {
        QWidget* content;
        ~InputBack() { content->setEnabled(true); }
    } inputBack{centralWidget()};
    if (!NoGUI) {
        centralWidget()->setEnabled(false);
        showOnScreen();
    }
    if (const QString told = std::exchange(engineSettingsMessage(), QString()); !told.isEmpty())
        Dialogs::report(told);

    // 4. The script engine; start returns once it serves (or has failed).
    PythonEngineV2* engine = PythonEngineV21();
    if (m_startedEarly) {
        // Launched as the window was built: it has booted meanwhile.
        engine->awaitServing();
    } else {
        engine->ssl = false;
        engine->usePYC = true;
        engine->start(QStringLiteral("embedded://python3-32bit"), QStringLiteral("python/main.py"),
                      QStringLiteral("127.0.0.1"), 0, 0, false);
    }
    // After a failed start the engine client sends nothing more: the other
    // steps run without the engine.
    const bool engineFailed = engine->error;
    if (engineFailed) Dialogs::report(engineStartMessage(engine));
    // An engine that ends while an order job runs ends the job's wait at
    // once; the next request starts a new engine.
    connect(engine, &PythonEngineV2::engineEnded, this, [this] { handle([&] { behaviour().orderJob.abandon(); }); });

    // 5. The sync log sockets (127.0.0.1 only).
    QList<PortUse> taken;
    for (UDPSocket* socket : {IpcSyncStock(), IpcSyncArticles()})
        if (!socket->IsConnected() && !socket->Connect())
            taken << PortUse{socket->Port, socket == IpcSyncStock()
                                               ? QStringLiteral("Die Meldungen der Lager-Synchronisation werden nicht "
                                                                "angezeigt.")
                                               : QStringLiteral("Die Meldungen der Artikel-Synchronisation werden "
                                                                "nicht angezeigt.")};

    // 6.
    init();

    // 7. Headless: done. Whatever it had to say makes the start a failure.
    if (NoGUI) {
        if (!taken.isEmpty()) ProgramLog::write(portsTakenMessage(taken));
        setVisible(false);
        process();
        quitProgram(this, engineFailed || Dialogs::headlessMessageCount() > 0 ? 1 : 0);
        return;
    }

    // The user has asked to close the window meanwhile: it closes now (in
    // open()), without the update check or a message on the way.
    if (m_closeHeld) return;

    // 8. The update check. The user hears once of every port that another
    // program holds.
    autoupdate = new AutoUpdate(PythonEngineV21(), this);
    if (autoupdate->portTaken())
        taken << PortUse{autoupdate->ipcPort(), QStringLiteral("Der Fortschritt eines Updates wird nicht angezeigt.")};
    if (!taken.isEmpty()) Dialogs::report(portsTakenMessage(taken));
    autoupdate->check();

    behaviour().openingDone = true;
    QMetaObject::invokeMethod(this, [this] { reportReadyWhenUsable(this); }, Qt::QueuedConnection);
}

void winMain::Event_Closing()
{
    setVisible(false);
    try {
        IpcSyncStock()->Close();
    } catch (...) {
        ProgramLog::swallowed("winMain::Event_Closing (Sync Lager)");
    }
    try {
        IpcSyncArticles()->Close();
    } catch (...) {
        ProgramLog::swallowed("winMain::Event_Closing (Sync Artikel)");
    }
    try {
        PythonEngineV2* engine = PythonEngineV21();
        if (engine->port > 0) engine->stop();
    } catch (...) {
        ProgramLog::swallowed("winMain::Event_Closing (Script-Engine)");
    }
}

bool winMain::Event_MouseDown(int, int)
{
    jsDateTimePicker()->ExecuteJavaScript(QStringLiteral("closeDatePicker()"));
    return false;
}

void winMain::init()
{
    jsInfo()->resize(jsInfo()->width(), height());
    jsonTool = std::make_unique<JSONTool>();
    cryptoKey = CryptoTool::fieldKey();

    loadConfig();

    try {
        FrmCtrlLastSyncOrders()->registerByTag(this, QStringLiteral("lastSyncOrders"));
        MainWindowBehaviour::loadStatusForm(this, FrmCtrlLastSyncOrders(), QStringLiteral("sync-orders-status.json"));
    } catch (...) {
        ProgramLog::swallowed("winMain::init (lastSyncOrders)");
    }
    try {
        FrmCtrlLastSyncStock()->registerByTag(this, QStringLiteral("lastSyncStock"));
    } catch (...) {
        ProgramLog::swallowed("winMain::init (lastSyncStock)");
    }
    try {
        FrmCtrlLastSyncArticles()->registerByTag(this, QStringLiteral("lastSyncArticles"));
    } catch (...) {
        ProgramLog::swallowed("winMain::init (lastSyncArticles)");
    }

    setWindowTitle(QStringLiteral("Quorix ") + QStringLiteral("2026") + QStringLiteral(" - Version ") + App::Version());

    buildSidebar();
    sidebar()->selectLink(QStringLiteral("Bestellungen"));
}
