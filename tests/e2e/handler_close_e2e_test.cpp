// The main window closed by the user (the window manager's close request)
// or destroyed by another program while one of its handlers waits: on the
// engine, or on a box or a chooser it shows. The close is carried out once
// the handler has returned, and the program ends with its engine; nothing is
// deleted under the handler; a press delivered once the close has been
// carried out does nothing. The boxes and choosers are the real ones here,
// answered as the user answers them.
#include <QAbstractButton>
#include <QAbstractEventDispatcher>
#include <QFileDialog>
#include <QMessageBox>
#include <QScreen>
#include <QWindow>
#include <algorithm>
#include <gtest/gtest.h>
#include <memory>
#include <utility>

#include "app/App.h"
#include "common/LockHolder.h"
#include "common/XClient.h"
#include "e2e/WindowRounds.h"
#include "platform/CloseRequests.h"

using namespace e2e;

namespace {

// What a modal window says: a box's text, else its title.
QString saying(QWidget* modal)
{
    if (auto* box = qobject_cast<QMessageBox*>(modal)) return box->text();
    return modal->windowTitle();
}

// Presses the button captioned `caption` in `modal`, as the user does.
// False when it has none.
bool press(QWidget* modal, const QString& caption)
{
    for (QAbstractButton* b : modal->findChildren<QAbstractButton*>()) {
        if (b->isVisible() && b->text().remove(QLatin1Char('&')) == caption) {
            b->click();
            return true;
        }
    }
    return false;
}

// Answers a window the round has no business with: its "OK", else it is
// closed.
void dismiss(QWidget* modal)
{
    if (!press(modal, QStringLiteral("OK"))) modal->close();
}

// Chooses `path` (a file or a folder) in a chooser and confirms it.
void choose(QWidget* modal, const QString& path)
{
    auto* chooser = qobject_cast<QFileDialog*>(modal);
    ASSERT_NE(chooser, nullptr) << saying(modal).toStdString();
    chooser->selectFile(path);
    QMetaObject::invokeMethod(chooser, "accept");
}

// Looks at the modal window in front in every turn of the event loop (the
// handlers' waits hand them out) and hands it to `answer`; notes what each
// window said when it came up.
class ModalWatch : public QObject {
public:
    explicit ModalWatch(std::function<void(QWidget*)> answer) : m_answer(std::move(answer))
    {
        connect(QAbstractEventDispatcher::instance(), &QAbstractEventDispatcher::awake, this, [this] { look(); });
        // Turns the loop while nothing else does.
        connect(&m_turn, &QTimer::timeout, this, [this] { look(); });
        m_turn.start(10);
    }
    QStringList seen;

private:
    void look()
    {
        QWidget* modal = QApplication::activeModalWidget();
        if (m_busy || !modal || !modal->isVisible()) return;
        if (modal != m_last) {
            m_last = modal;
            seen << saying(modal);
        }
        m_busy = true;
        m_answer(modal);
        m_busy = false;
    }
    std::function<void(QWidget*)> m_answer;
    QTimer m_turn;
    QPointer<QWidget> m_last;
    bool m_busy = false;
};

// The whole screen as the user sees it, for review when QUORIX_SCREENSHOT_DIR
// is set.
void screenshot(const char* name)
{
    const QByteArray dir = qgetenv("QUORIX_SCREENSHOT_DIR");
    if (QScreen* screen = QGuiApplication::primaryScreen(); screen && !dir.isEmpty())
        screen->grabWindow(0).save(QString::fromLocal8Bit(dir) + "/" + name + ".png");
}

bool isBox(QWidget* modal, const QString& startOfText)
{
    return qobject_cast<QMessageBox*>(modal) && saying(modal).startsWith(startOfText);
}

bool isChooser(QWidget* modal, const QString& title)
{
    return qobject_cast<QFileDialog*>(modal) && modal->windowTitle() == title;
}

void pressSidebar(winMainWindow* w, const QString& entry) { w->sidebar()->pressRow(w->sidebar()->findRowByName(entry)); }

const QString kQuestion = QStringLiteral("Der Test kann einige Minuten dauern.");
const QString kSuccess = QStringLiteral("Die WooCommerce API wurde erfolgreich konfiguriert!");

// The round's program folder and configuration, a fake shop to test against.
struct Setting {
    FakeShop shop;
    ProgramFolder folder;
    QTemporaryDir archiveFolder;
    QString pidFile() const { return folder.file(QStringLiteral("python/main.pid")); }
    QString archive() const { return archiveFolder.path() + QStringLiteral("/Quorix-Konfiguration.zip"); }
    bool reset() const
    {
        QJsonObject config = shopConfig(shop);
        config["woo.api.restUsr"] = QStringLiteral("admin");
        return folder.writeJson(QStringLiteral("config.json"), config);
    }
};

} // namespace

// Another program destroys the main window while a modal window of the
// program is up. The handler that showed it goes on until the user has
// answered it; then the window's end is carried out, and the program ends
// with its engine.
TEST(HandlerClose, AWindowDestroyedUnderAModalWindowEndsTheProgramOnceItIsAnswered)
{
    Setting setting;
    ASSERT_TRUE(setting.shop.running());
    useProgramFolder(setting.folder, "QuorixDestroyUnderModalTest");
    const int swallowed = App::instance()->swallowedExceptions();

    struct Case {
        const char* name;
        std::function<void(winMainWindow*)> open;  // the user's doing that shows it
        std::function<bool(QWidget*)> isIt;        // the modal window
        std::function<void(QWidget*)> on;          // answers a window on the way to it
        std::function<void(QWidget*)> answer;      // the user's answer, once the main window is gone
    };
    const Case cases[] = {
        {"the Sync page's notice", [](winMainWindow* w) { pressSidebar(w, QStringLiteral("Sync")); },
         [](QWidget* m) { return m->windowTitle() == QStringLiteral("Wichtiger Hinweis"); }, dismiss,
         [](QWidget* m) { press(m, QStringLiteral("OK")); }},
        {"the shop chooser", [](winMainWindow* w) { pressSidebar(w, QStringLiteral("Shop")); },
         [](QWidget* m) { return m->windowTitle() == QStringLiteral("Shop-Profile"); }, dismiss,
         [](QWidget* m) { press(m, QStringLiteral("Abbrechen")); }},
        {"the API test's question", [](winMainWindow* w) { w->btnTestWooAPI()->click(); },
         [](QWidget* m) { return isBox(m, kQuestion); }, dismiss,
         [](QWidget* m) { press(m, QStringLiteral("Cancel")); }},
        {"the API test's result", [](winMainWindow* w) { w->btnTestWooAPI()->click(); },
         [](QWidget* m) { return isBox(m, kSuccess); },
         [](QWidget* m) {
             if (!isBox(m, kQuestion) || !press(m, QStringLiteral("Weiter"))) dismiss(m);
         },
         [](QWidget* m) { press(m, QStringLiteral("OK")); }},
        {"the configuration export's folder chooser", [](winMainWindow* w) { pressSidebar(w, QStringLiteral("Export")); },
         [](QWidget* m) { return isChooser(m, QStringLiteral("Export Konfiguration")); }, dismiss,
         [](QWidget* m) { press(m, QStringLiteral("Abbrechen")); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(setting.reset());
        QPointer<winMainWindow> w;
        quintptr id = 0;
        bool destroyed = false, gone = false, answered = false;
        std::unique_ptr<Platform::CloseRequestWatch> goneWatch;
        ModalWatch watch([&](QWidget* modal) {
            if (!c.isIt(modal)) {
                c.on(modal);
                return;
            }
            if (!destroyed) destroyed = xclient::destroyWindow(id);
            // The user answers once the main window has gone.
            if (gone && !answered) {
                answered = true;
                c.answer(modal);
            }
        });
        const int code = runRound([&](QObject& scope) {
            w = openForAFetchWithoutDate();
            if (!w) return;
            id = w->winId();
            goneWatch = std::make_unique<Platform::CloseRequestWatch>(w, [] {}, [&gone] { gone = true; });
            QTimer::singleShot(0, &scope, [&] {
                if (w) c.open(w);
            });
        });
        goneWatch.reset();
        EXPECT_EQ(code, 0) << "the program did not end; windows: " << watch.seen.join(" | ").toStdString();
        EXPECT_TRUE(destroyed);
        EXPECT_TRUE(answered) << watch.seen.join(" | ").toStdString();
        EXPECT_TRUE(pumpUntil([&] { return w.isNull(); })) << "the window stays";
        EXPECT_TRUE(pumpUntil([&] { return !QFile::exists(setting.pidFile()); })) << "the engine still runs";
        if (HasFailure()) break;
    }
    EXPECT_EQ(App::instance()->swallowedExceptions(), swallowed);
}

// The user closes the window (the window manager's close, as a click on ×)
// while a handler waits on the engine: just before the step that sends the
// engine its request, a moment after it, or while the handler shows the
// engine's answer. The handler runs to its end, and the window closes then:
// the program ends with its engine, without the user closing it again.
TEST(HandlerClose, ACloseWhileAHandlerWaitsOnTheEngineIsCarriedOutOnceItHasEnded)
{
    Setting setting;
    ASSERT_TRUE(setting.shop.running());
    useProgramFolder(setting.folder, "QuorixCloseInHandlerTest");
    const int swallowed = App::instance()->swallowedExceptions();

    struct Case {
        const char* name;
        std::function<void(winMainWindow*)> prepare; // the fields the user fills in first
        std::function<void(winMainWindow*)> press;
        // The window whose answer sends the request ("Weiter", the chosen
        // file), and that answer; none: the press sends it.
        std::function<bool(QWidget*)> isGo;
        std::function<void(QWidget*)> go;
        QStringList results; // how the handler's last word starts (each way it can end)
    };
    const QString archive = setting.archive();
    const auto nothing = [](winMainWindow*) {};
    const Case cases[] = {
        {"WooCommerce API prüfen", nothing, [](winMainWindow* w) { w->btnTestWooAPI()->click(); },
         [](QWidget* m) { return isBox(m, kQuestion); }, [](QWidget* m) { press(m, QStringLiteral("Weiter")); },
         {kSuccess}},
        {"WordPress API prüfen", [](winMainWindow* w) { w->txtRESTPwd()->setText(QStringLiteral("app pass 1234")); },
         [](winMainWindow* w) { w->btnTestRestAPI()->click(); }, [](QWidget* m) { return isBox(m, kQuestion); },
         [](QWidget* m) { press(m, QStringLiteral("Weiter")); }, {kSuccess}},
        {"Lexware ODBC einrichten",
         [](winMainWindow* w) {
             if (!w->switchAPIODBC()->Value()) w->switchAPIODBC()->toggleByUser();
             w->txtAPICompany()->setText(QStringLiteral("F2"));
         },
         [](winMainWindow* w) { w->btnTestODBC()->click(); }, {}, {},
         {QStringLiteral("Die Datenbank konnte nicht initialisiert werden")}},
        {"Export", nothing, [](winMainWindow* w) { pressSidebar(w, QStringLiteral("Export")); },
         [](QWidget* m) { return isChooser(m, QStringLiteral("Export Konfiguration")); },
         [&setting](QWidget* m) { choose(m, setting.archiveFolder.path()); },
         {QStringLiteral("Die Daten wurden in Quorix-Konfiguration.zip gespeichert.")}},
        {"Import",
         [archive](winMainWindow* w) {
             // The archive to import, made by the engine beforehand.
             winMainWindow::Json params = winMainWindow::Json::object();
             params["path"] = archive.toStdString();
             w->PythonEngineV21()->run(QStringLiteral("exportConfig"), params);
         },
         [](winMainWindow* w) { pressSidebar(w, QStringLiteral("Import")); },
         [](QWidget* m) { return isChooser(m, QStringLiteral("Import Konfiguration")); },
         // The archive holds a shop without https: the import refuses it.
         [archive](QWidget* m) { choose(m, archive); },
         {QStringLiteral("Import abgeschlossen."), QStringLiteral("Die Konfiguration konnte nicht importiert werden:")}},
    };
    // When the close request is sent: -2 just before the go, -1 while the
    // handler shows its last word, else that many ms after the go.
    const int moments[] = {-2, 0, 50, 100, -1};
    int rounds = 0;
    for (const Case& c : cases) {
        for (const int moment : moments) {
            SCOPED_TRACE(QStringLiteral("%1, the close %2")
                             .arg(QString::fromUtf8(c.name),
                                  moment == -2   ? QStringLiteral("just before the request")
                                  : moment == -1 ? QStringLiteral("while the answer shows")
                                                 : QStringLiteral("%1 ms after the request").arg(moment))
                             .toStdString());
            ASSERT_TRUE(setting.reset());
            QFile::remove(archive);
            QPointer<winMainWindow> w;
            QObject* round = nullptr;
            quintptr id = 0;
            bool sent = false, arrived = false, resultShown = false;
            std::unique_ptr<Platform::CloseRequestWatch> requests;
            auto sendClose = [&] { sent = xclient::sendCloseRequest(id); };
            auto went = [&] {
                if (moment >= 0) QTimer::singleShot(moment, round, sendClose);
            };
            ModalWatch watch([&](QWidget* modal) {
                if (std::any_of(c.results.begin(), c.results.end(),
                                [modal](const QString& r) { return isBox(modal, r); })) {
                    resultShown = true;
                    if (moment == -1 && !sent) sendClose();
                    // The answer is read only once the program has the close request.
                    if (moment == -1 && !arrived) return;
                    press(modal, QStringLiteral("OK"));
                } else if (c.isGo && c.isGo(modal)) {
                    if (moment == -2) sendClose();
                    c.go(modal);
                    went();
                } else {
                    dismiss(modal);
                }
            });
            const int code = runRound(
                [&](QObject& scope) {
                    round = &scope;
                    w = openForAFetchWithoutDate();
                    if (!w) return;
                    id = w->winId();
                    requests = std::make_unique<Platform::CloseRequestWatch>(w, [&arrived] { arrived = true; });
                    c.prepare(w);
                    QTimer::singleShot(0, &scope, [&] {
                        if (!w) return;
                        if (!c.isGo && moment == -2) sendClose();
                        c.press(w);
                    });
                    if (!c.isGo) went();
                },
                testsupport::kBoundMs);
            requests.reset();
            ++rounds;
            EXPECT_EQ(code, 0) << "the program did not end; windows: " << watch.seen.join(" | ").toStdString();
            EXPECT_TRUE(sent);
            EXPECT_TRUE(resultShown) << "the handler did not run to its end: " << watch.seen.join(" | ").toStdString();
            EXPECT_TRUE(pumpUntil([&] { return w.isNull(); })) << "the window stays";
            EXPECT_TRUE(pumpUntil([&] { return !QFile::exists(setting.pidFile()); })) << "the engine still runs";
            if (HasFailure()) return;
        }
    }
    EXPECT_EQ(App::instance()->swallowedExceptions(), swallowed);
    RecordProperty("rounds", rounds);
}

// The user closes the window (the window manager's close) while a date typed
// on the Lager page waits for its status file, which another process holds.
// The close ends the wait (which would outlast the round otherwise): the user
// is told that the date was not saved and why, and the program ends with its
// engine. The file is as it was.
TEST(HandlerClose, ACloseWhileADateWaitsForItsStatusFileEndsTheWait)
{
    Setting setting;
    ASSERT_TRUE(setting.shop.running());
    useProgramFolder(setting.folder, "QuorixCloseInStatusWaitTest");
    ASSERT_TRUE(setting.reset());
    const QString statusFile = setting.folder.file(QStringLiteral("sync-stock-status.json"));
    QJsonObject status;
    status["lastSync"] = QStringLiteral("2026-05-01T10:15:00");
    ASSERT_TRUE(setting.folder.writeJson(QStringLiteral("sync-stock-status.json"), status));
    const QByteArray before = testsupport::fileBytes(statusFile);
    LockHolder holder(statusFile);
    ASSERT_TRUE(holder.holds());
    const int swallowed = App::instance()->swallowedExceptions();

    QPointer<winMainWindow> w;
    bool sent = false;
    ModalWatch watch(dismiss);
    const int code = runRound([&](QObject& scope) {
        w = openForAFetchWithoutDate();
        if (!w || !pumpUntil([&] { return w && w->jsDateTimePicker2()->documentReady(); })) {
            QCoreApplication::exit(98);
            return;
        }
        // Longer than the round: only the close can end this wait in time.
        w->FrmCtrlLastSyncStock()->SharedLockWaitMs = 10 * testsupport::kBoundMs;
        pressSidebar(w, QStringLiteral("Lager"));
        const quintptr id = w->winId();
        JSONFormController* form = w->FrmCtrlLastSyncStock();
        inFirstTurnWhen(&scope, [form] { return form->waitingForLock(); },
                        [&sent, id] { sent = xclient::sendCloseRequest(id); });
        // The user types a date and presses Enter: the page reports the change.
        w->jsDateTimePicker2()->ExecuteJavaScript(
            QStringLiteral("$('.dtp-input').val('02.06.2026 08:00:00'); commitTypedDate();"));
    });
    EXPECT_EQ(code, 0) << "the program did not end; windows: " << watch.seen.join(" | ").toStdString();
    EXPECT_TRUE(sent);
    ASSERT_EQ(watch.seen.size(), 1) << watch.seen.join(" | ").toStdString();
    const QString told = watch.seen.first();
    EXPECT_TRUE(told.startsWith(QStringLiteral("Das Datum der letzten Synchronisation konnte nicht gespeichert werden:")))
        << told.toStdString();
    EXPECT_TRUE(told.contains(QStringLiteral("Grund: Das Programm wurde beendet, bevor die Datei frei wurde.")))
        << told.toStdString();
    EXPECT_TRUE(pumpUntil([&] { return w.isNull(); })) << "the window stays";
    EXPECT_TRUE(pumpUntil([&] { return !QFile::exists(setting.pidFile()); })) << "the engine still runs";
    EXPECT_EQ(testsupport::fileBytes(statusFile), before);
    EXPECT_EQ(App::instance()->swallowedExceptions(), swallowed);
}

// A press that the toolkit delivers once the window's close has been carried
// out, as it delivers a screen reader's "press" of a button: as a click a
// moment later, when the close may have come in between. Whether it comes
// inside the closing steps (while the engine stops) or once they are done
// (the window's deletion is due), it does nothing: no fetch, no box, no job
// is started with the engine stopped.
TEST(HandlerClose, APressDeliveredOnceTheCloseIsCarriedOutDoesNothing)
{
    Setting setting;
    ASSERT_TRUE(setting.shop.running());
    useProgramFolder(setting.folder, "QuorixPressAfterCloseTest");

    const std::pair<const char*, std::function<void(winMainWindow*)>> presses[] = {
        {"Bestellungen abrufen", [](winMainWindow* w) { emit w->btnGetOrders()->clicked(); }},
        {"API prüfen", [](winMainWindow* w) { emit w->btnTestWooAPI()->clicked(); }},
        {"the stock console's start", [](winMainWindow* w) { emit w->btnSyncStockStart()->clicked(); }},
        {"the sidebar's Sync", [](winMainWindow* w) { pressSidebar(w, QStringLiteral("Sync")); }},
        {"the sidebar's Export", [](winMainWindow* w) { pressSidebar(w, QStringLiteral("Export")); }},
    };
    // Hands the press over as the window hides in its closing steps.
    struct OnHide : QObject {
        std::function<void()> then;
        bool eventFilter(QObject*, QEvent* e) override
        {
            if (e->type() == QEvent::Hide && then) std::exchange(then, nullptr)();
            return false;
        }
    };
    for (const bool insideTheClosing : {true, false}) {
        for (const auto& [name, deliver] : presses) {
            SCOPED_TRACE(QStringLiteral("%1, delivered %2")
                             .arg(QString::fromUtf8(name), insideTheClosing ? QStringLiteral("inside the closing steps")
                                                                            : QStringLiteral("after them"))
                             .toStdString());
            ASSERT_TRUE(setting.reset());
            QPointer<winMainWindow> w;
            bool delivered = false;
            ModalWatch watch(dismiss);
            OnHide onHide;
            const int code = runRound([&, deliver = deliver](QObject&) {
                w = openForAFetchWithoutDate();
                if (!w) return;
                auto press = [&, deliver] {
                    delivered = true;
                    deliver(w);
                };
                if (insideTheClosing) {
                    onHide.then = press;
                    w->installEventFilter(&onHide);
                }
                // The window manager's close, carried out at once.
                w->close();
                if (!insideTheClosing) press();
            });
            EXPECT_EQ(code, 0);
            EXPECT_TRUE(delivered);
            EXPECT_TRUE(watch.seen.isEmpty()) << watch.seen.join(" | ").toStdString();
            EXPECT_TRUE(pumpUntil([&] { return w.isNull(); })) << "the window stays";
            EXPECT_TRUE(pumpUntil([&] { return !QFile::exists(setting.pidFile()); })) << "the engine still runs";
            if (HasFailure()) return;
        }
    }
}

// A damaged python/engine.json at a start with a window: it is set aside,
// the message says the program goes on with its built-in settings, and so
// it does: the message shows over the main window, and the program runs
// until the user closes that window.
TEST(StartClose, ADamagedEngineSettingsFileIsToldOverTheMainWindowAndTheProgramGoesOn)
{
    ProgramFolder folder;
    useProgramFolder(folder, "QuorixDamagedEngineSettingsTest");
    const QString settings = folder.file(QStringLiteral("python/engine.json"));
    {
        QFile f(settings);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write("{\"updateFeed\": ");
    }
    QPointer<winMainWindow> w;
    bool closedByTheUser = false, mainWindowShown = false, endedByItself = false;
    // The application's own end, before the user closed the window.
    struct QuitSeen : QObject {
        std::function<void()> seen;
        bool eventFilter(QObject* o, QEvent* e) override
        {
            if (o == qApp && e->type() == QEvent::Quit) seen();
            return false;
        }
    } quitSeen;
    quitSeen.seen = [&] { endedByItself = endedByItself || !closedByTheUser; };
    qApp->installEventFilter(&quitSeen);
    int looks = 0; // at the message, once it shows on the screen
    ModalWatch watch([&](QWidget* modal) {
        for (QWidget* top : QApplication::topLevelWidgets())
            if (qobject_cast<winMainWindow*>(top) && top->isVisible()) mainWindowShown = true;
        // The user reads it first (and a picture of it is taken).
        if (!modal->windowHandle() || !modal->windowHandle()->isExposed() || ++looks < 10) return;
        screenshot("damaged_engine_settings_message");
        dismiss(modal);
    });
    const int code = runRound([&](QObject&) {
        w = winMain();
        if (!w || !pumpUntil([&] { return w && w->jsDateTimePicker()->isVisible(); })) return;
        ASSERT_FALSE(endedByItself) << "the program ended with the message";
        screenshot("damaged_engine_settings_window");
        closedByTheUser = true;
        w->close();
    });
    qApp->removeEventFilter(&quitSeen);
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(closedByTheUser) << "the main window never came";
    EXPECT_FALSE(endedByItself);
    ASSERT_EQ(watch.seen.size(), 1) << watch.seen.join(" | ").toStdString();
    EXPECT_TRUE(watch.seen[0].contains(QStringLiteral("engine.json"))) << watch.seen[0].toStdString();
    EXPECT_TRUE(mainWindowShown) << "the message was the program's only window";
    // Set aside: the damaged file lies beside under another name.
    const QStringList aside = QDir(folder.file(QStringLiteral("python")))
                                  .entryList({QStringLiteral("engine.json.*.defekt")}, QDir::Files);
    EXPECT_EQ(aside.size(), 1);
    EXPECT_TRUE(pumpUntil([&] { return w.isNull(); })) << "the window stays";
    EXPECT_TRUE(pumpUntil([&] { return !QFile::exists(folder.file(QStringLiteral("python/main.pid"))); }));
}
