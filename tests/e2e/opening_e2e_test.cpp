// Closing the main window while the program starts: the opening hands out
// events while it waits (for the engine, for pages, for replies), and a close
// request (Alt+F4, the window manager's close button) can come inside any of
// those waits. Whichever it is, the program ends cleanly: no crash, the
// window gone, its engine ended, nothing left over.
#include <QAbstractEventDispatcher>
#include <QTimer>
#include <QWebEngineLoadingInfo>
#include <QWebEnginePage>
#include <gtest/gtest.h>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "app/App.h"
#include "app/OS.h"
#include "common/RecordingDialogs.h"
#include "e2e/E2ESupport.h"
#include "e2e/WindowRounds.h"
#include "app/SingleInstance.h"
#include "app/winProgress.h"
#include "forms/CryptoTool.h"
#include "mainwindow/winMain.h"
#include "platform/CloseRequests.h"
#ifndef Q_OS_WIN
#include "common/XClient.h"
#endif

using namespace e2e;

namespace {

// The opening's two stretches once its window shows (before, there is
// nothing a user could close): the wait for the engine, which boots while
// the window comes up (a few pumps, or hundreds: it depends on which of the
// two is done first), and the rest, with the engine serving: the
// configuration's requests, the pages it fills, the update check. A moment
// of the opening is the n-th pump of one of them.
enum class Stretch { EngineWait, EngineServes };

struct Moment {
    Stretch stretch;
    int pump;
};

std::ostream& operator<<(std::ostream& os, const Moment& m)
{
    return os << "pump " << m.pump
              << (m.stretch == Stretch::EngineWait ? " of the wait for the engine" : " once the engine serves");
}

// Counts the event pumps of the main thread in each stretch and, inside the
// pump of `closeAt`, closes the window from there, as a close request of the
// window manager is handled.
class PumpCloser : public QObject {
public:
    explicit PumpCloser(std::optional<Moment> closeAt = std::nullopt) : m_closeAt(closeAt)
    {
        connect(QAbstractEventDispatcher::instance(), &QAbstractEventDispatcher::awake, this, [this] { pump(); });
    }

    int pumpsWaiting = 0; // pumps while the window shows and the engine does not serve yet
    int pumpsServing = 0; // pumps while the window shows and the engine serves
    int servingInOpening = 0; // of them, those until the opening had returned
    bool closed = false;
    QStringList windowsShown; // modal windows that came up (each closed at once)

private:
    void pump()
    {
        if (QWidget* modal = QApplication::activeModalWidget()) {
            windowsShown << modal->windowTitle();
            modal->close();
        }
        winMainWindow* shown = nullptr;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* m = qobject_cast<winMainWindow*>(w); m && m->isVisible()) shown = m;
        if (!shown) return;
        const bool serving = shown->PythonEngineV21()->engineRunning();
        const int n = serving ? ++pumpsServing : ++pumpsWaiting;
        if (m_closeAt && !closed && m_closeAt->pump == n &&
            (m_closeAt->stretch == Stretch::EngineServes) == serving) {
            closed = true;
            shown->close();
        }
    }
    std::optional<Moment> m_closeAt;
};

} // namespace

TEST(OpeningClose, ACloseRequestInsideAnyWaitOfTheOpeningEndsTheProgramCleanly)
{
    ProgramFolder folder;
    useProgramFolder(folder, "QuorixOpeningTest");
    RecordingDialogs dialogs;
    const QString pidFile = folder.file(QStringLiteral("python/main.pid"));

    // One start as the program makes it: the window opens from the running
    // event loop. A start whose window is still open afterwards is closed
    // then. The start counts as ended when the event loop has ended (the
    // program quits), its window is gone and its engine has ended.
    auto start = [&](PumpCloser& pumpsSeen, const std::string& what) {
        QPointer<winMainWindow> w;
        QObject scope; // a timer of this start never fires in a later one
        QTimer::singleShot(0, &scope, [&] {
            w = winMain();
            pumpsSeen.servingInOpening = pumpsSeen.pumpsServing;
            if (w && !w->isHidden()) w->close();
        });
        QTimer bound;
        bound.setSingleShot(true);
        QObject::connect(&bound, &QTimer::timeout, [] { QCoreApplication::exit(99); });
        bound.start(testsupport::kBoundMs);
        EXPECT_EQ(QCoreApplication::exec(), 0) << what << ": the program does not end";
        EXPECT_TRUE(pumpUntil([&] { return w.isNull(); })) << what << ": the window stays";
        EXPECT_TRUE(pumpUntil([&] { return !QFile::exists(pidFile); })) << what << ": the engine still runs";
    };

    // An opening without a close request: how many pumps it has once the
    // engine serves. Each is another wait of the opening; the last is the
    // update check's.
    int serving = 0;
    {
        PumpCloser counter;
        start(counter, "a close after the opening");
        serving = counter.servingInOpening;
    }
    ASSERT_GT(serving, 0) << "the window was never shown while the engine served";

    // The moments of the close request: the first pumps of the wait for the
    // engine (its pumps all wait in the same place), and the first, the
    // middle and the last pumps once it serves, and one more (the count varies
    // a little from start to start; a start whose opening has fewer is closed
    // after its opening).
    std::vector<Moment> moments;
    for (int n : {1, 2, 3}) moments.push_back({Stretch::EngineWait, n});
    std::set<int> servingPumps{1, 2, 3, (serving + 1) / 2, serving - 1, serving, serving + 1};
    for (int n : servingPumps)
        if (n > 0) moments.push_back({Stretch::EngineServes, n});

    const int swallowed = App::instance()->swallowedExceptions();
    int closedInside = 0;
    for (const Moment& moment : moments) {
        const std::string what = "close at " + testing::PrintToString(moment);
        PumpCloser closer(moment);
        start(closer, what);
        if (closer.closed) ++closedInside;
        EXPECT_TRUE(closer.windowsShown.isEmpty())
            << what << ": windows came up: " << closer.windowsShown.join(" | ").toStdString();
        if (HasFailure()) break;
    }
    EXPECT_EQ(App::instance()->swallowedExceptions(), swallowed);
    EXPECT_TRUE(dialogs.messages().isEmpty()) << dialogs.messages().join(QStringLiteral(" | ")).toStdString();
    EXPECT_GE(closedInside, int(moments.size()) / 2) << serving << " pumps once the engine serves";
    RecordProperty("servingPumps", serving);
    RecordProperty("starts", int(moments.size()) + 1);
    RecordProperty("closedInside", closedInside);
}

// Each date field's handler runs when its page has loaded (also after the
// opening, when the page comes late) and waits on that page while it enables
// the field there. Whether the window's close (the window manager's close
// request, or the close a window destroyed by another program leads to)
// comes inside that wait or has just been carried out when the page's
// message comes, the window is never deleted under the handler, and the
// program ends.
TEST(OpeningClose, ACloseAroundADateFieldsPageHandlerNeverDeletesTheWindowUnderIt)
{
    ProgramFolder folder;
    useProgramFolder(folder, "QuorixDateFieldCloseTest");
    RecordingDialogs dialogs;
    const int swallowed = App::instance()->swallowedExceptions();

    using Field = JSONWidget* (winMainWindow::*)() const;
    const std::pair<const char*, Field> fields[] = {{"orders", &winMainWindow::jsDateTimePicker},
                                                    {"stock", &winMainWindow::jsDateTimePicker2},
                                                    {"articles", &winMainWindow::jsDateTimePicker3}};
    // true: the close comes inside the handler's wait (queued right behind
    // the page's own "loaded" message); false: the close has been carried
    // out (the window's deletion is due) when the page's message comes.
    for (const bool inside : {true, false}) {
        for (const auto& [name, field] : fields) {
            SCOPED_TRACE(QStringLiteral("%1 field, the close %2")
                             .arg(name, inside ? "inside its handler's wait" : "just before its handler")
                             .toStdString());
            QPointer<winMainWindow> w;
            bool closed = false, handlerReturned = false, deletedUnderIt = false;
            QObject scope; // a connection of this round never reaches a later one
            QTimer::singleShot(0, &scope, [&, field = field] {
                w = winMain();
                auto loaded = [&] {
                    return w && w->jsDateTimePicker()->documentReady() && w->jsDateTimePicker2()->documentReady() &&
                           w->jsDateTimePicker3()->documentReady();
                };
                if (!w || !pumpUntil(loaded)) {
                    QCoreApplication::exit(98);
                    return;
                }
                JSONWidget* picker = (w.data()->*field)();
                // Connected after the window's own handler: runs once it has returned.
                QObject::connect(picker, &JSEngineV2::DocumentComplete, &scope, [&] { handlerReturned = true; });
                QObject::connect(w, &QObject::destroyed, &scope, [&] {
                    deletedUnderIt = closed && !handlerReturned;
                    EXPECT_FALSE(deletedUnderIt) << "the window was deleted while its date field's handler still ran";
                });
                if (!inside) {
                    w->close();
                    closed = true;
                    emit picker->DocumentComplete(picker->url().toString());
                    return;
                }
                QObject::connect(picker->page(), &QWebEnginePage::loadingChanged, &scope,
                                 [&](const QWebEngineLoadingInfo& info) {
                                     if (closed || info.status() != QWebEngineLoadingInfo::LoadSucceededStatus) return;
                                     closed = true;
                                     QMetaObject::invokeMethod(w, [&] { if (w) w->close(); }, Qt::QueuedConnection);
                                 });
                picker->loadHtmlFile(QString());
            });
            QTimer bound;
            bound.setSingleShot(true);
            QObject::connect(&bound, &QTimer::timeout, [] { QCoreApplication::exit(99); });
            bound.start(testsupport::kBoundMs);
            EXPECT_EQ(QCoreApplication::exec(), 0) << "the program did not end";
            EXPECT_TRUE(closed);
            EXPECT_TRUE(handlerReturned);
            EXPECT_FALSE(deletedUnderIt);
            EXPECT_TRUE(pumpUntil([&] { return w.isNull(); })) << "the window stays";
            EXPECT_TRUE(pumpUntil([&] { return !QFile::exists(folder.file(QStringLiteral("python/main.pid"))); }))
                << "the engine still runs";
            if (HasFailure()) return;
        }
    }
    EXPECT_EQ(App::instance()->swallowedExceptions(), swallowed);
    EXPECT_TRUE(dialogs.messages().isEmpty()) << dialogs.messages().join(QStringLiteral(" | ")).toStdString();
}

// The window manager's close reaches the program through X11 here.
#ifndef Q_OS_WIN
// The user closes the window (the window manager's close, as a click on ×)
// just after pressing "Bestellungen abrufen", while the fetch runs and its
// progress window blocks the main window: the close is carried out once the
// fetch has ended (its orders are kept), and the program ends.
TEST(FetchClose, ACloseRequestDuringAFetchIsCarriedOutOnceTheFetchHasEnded)
{
    FakeShop shop;
    ASSERT_TRUE(shop.running());
    ProgramFolder folder;
    useProgramFolder(folder, "QuorixFetchCloseTest");
    const QJsonObject config = shopConfig(shop);
    RecordingDialogs dialogs;
    const QString kept = folder.file(QStringLiteral("sync-orders-kept.json"));

    // -1: the close comes once the progress window is up, with the shop
    // holding its answer until then; else that many ms after the click.
    for (const int moment : {-1, 0, 10, 25, 50, 75, 100}) {
        SCOPED_TRACE(moment);
        ASSERT_TRUE(folder.writeJson(QStringLiteral("config.json"), config));
        QFile::remove(kept);
        ASSERT_TRUE(shop.reset());
        if (moment < 0) ASSERT_TRUE(shop.hold());
        QPointer<winMainWindow> w;
        bool sent = false, arrived = false;
        QObject scope; // a timer of this round never fires in a later one
        QTimer::singleShot(0, &scope, [&] {
            w = openForAFetchWithoutDate();
            if (!w) return;
            const quintptr id = w->winId();
            if (moment < 0) {
                // Looks in every turn of the event loop (the fetch's waits
                // hand them out): once the progress window shows, the close
                // is sent; once the program has it, the shop answers.
                auto* step = new QTimer(w);
                auto* seen = new Platform::CloseRequestWatch(w, [&arrived] { arrived = true; });
                QObject::connect(w, &QObject::destroyed, [seen] { delete seen; });
                QObject::connect(step, &QTimer::timeout, [&, id, step] {
                    const winProgress* p = SingleInstance<winProgress>::current();
                    if (!sent && p && p->isVisible()) sent = xclient::sendCloseRequest(id);
                    if (sent && arrived) {
                        step->stop();
                        shop.release();
                    }
                });
                step->start(5);
            } else {
                QTimer::singleShot(moment, &scope, [&sent, id] { sent = xclient::sendCloseRequest(id); });
            }
            w->btnGetOrders()->click();
        });
        QTimer bound;
        bound.setSingleShot(true);
        QObject::connect(&bound, &QTimer::timeout, [] { QCoreApplication::exit(99); });
        bound.start(testsupport::kBoundMs);
        EXPECT_EQ(QCoreApplication::exec(), 0) << "the program did not end after the close request";
        EXPECT_TRUE(sent);
        EXPECT_TRUE(pumpUntil([&] { return w.isNull(); })) << "the window stays";
        // The fetch ran to its end: the shop's 25 orders were kept.
        QFile f(kept);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << "the fetch did not end before the close";
        const QJsonObject shops = QJsonDocument::fromJson(f.readAll()).object().value("shops").toObject();
        ASSERT_EQ(shops.size(), 1);
        EXPECT_EQ(shops.begin()->toObject().value("rows").toArray().size(), 25);
        EXPECT_TRUE(dialogs.messages().isEmpty()) << dialogs.messages().join(QStringLiteral(" | ")).toStdString();
        EXPECT_TRUE(pumpUntil([&] { return !QFile::exists(folder.file(QStringLiteral("python/main.pid"))); }));
        if (HasFailure()) break;
    }
}

// The user presses "Bestellungen abrufen" and the window manager's close
// comes a moment before or after it: both reach the program from the X
// server, in the order they were sent, the press as a click of the mouse on
// the button. Whichever is handled first, the program ends without a word and
// with its engine: a fetch that was started runs to its end (its orders are
// kept) and the window closes after it; a press handled once the close has
// been carried out does nothing.
TEST(FetchClose, APressCloseToACloseRequestEitherFetchesOrDoesNothingAndTheProgramEnds)
{
    FakeShop shop;
    ASSERT_TRUE(shop.running());
    ProgramFolder folder;
    useProgramFolder(folder, "QuorixPressCloseTest");
    const QJsonObject config = shopConfig(shop);
    RecordingDialogs dialogs;
    const QString kept = folder.file(QStringLiteral("sync-orders-kept.json"));

    // Which of the two is sent first, and how many ms later the other. A
    // click due after the program has ended is not sent.
    struct Order {
        bool clickFirst;
        int gapMs;
    };
    const Order orders[] = {{false, 0},  {false, 5},  {false, 20}, {true, 0},  {true, 5},  {true, 10},
                            {true, 20},  {true, 30},  {true, 40},  {true, 50}, {true, 75}};
    int fetched = 0, pressesAfterTheClose = 0;
    for (int round = 0; round < 2; ++round) {
        for (const Order& order : orders) {
            SCOPED_TRACE(QStringLiteral("%1 first, the other %2 ms later")
                             .arg(order.clickFirst ? "click" : "close request")
                             .arg(order.gapMs)
                             .toStdString());
            ASSERT_TRUE(folder.writeJson(QStringLiteral("config.json"), config));
            QFile::remove(kept);
            ASSERT_TRUE(shop.reset());
            // Every modal window but the fetch's own progress window is noted
            // and closed, as a user would close it.
            QStringList modals;
            QObject watch;
            QObject::connect(QAbstractEventDispatcher::instance(), &QAbstractEventDispatcher::awake, &watch, [&modals] {
                QWidget* modal = QApplication::activeModalWidget();
                if (!modal || modal == SingleInstance<winProgress>::current()) return;
                modals << modal->windowTitle();
                modal->close();
            });
            QPointer<winMainWindow> w;
            bool clicked = false, closeSent = false;
            QObject scope; // a timer of this round never fires in a later one
            QTimer::singleShot(0, &scope, [&] {
                w = openForAFetchWithoutDate();
                if (!w) return;
                const quintptr id = w->winId();
                QWidget* button = w->btnGetOrders();
                const QPoint at = button->mapTo(w.data(), button->rect().center()) * w->devicePixelRatio();
                const std::function<void()> click = [&clicked, id, at] { clicked = xclient::sendClick(id, at); };
                const std::function<void()> close = [&closeSent, id] { closeSent = xclient::sendCloseRequest(id); };
                (order.clickFirst ? click : close)();
                if (order.gapMs == 0)
                    (order.clickFirst ? close : click)();
                else
                    QTimer::singleShot(order.gapMs, &scope, order.clickFirst ? close : click);
            });
            QTimer bound;
            bound.setSingleShot(true);
            QObject::connect(&bound, &QTimer::timeout, [] { QCoreApplication::exit(99); });
            bound.start(testsupport::kBoundMs);
            EXPECT_EQ(QCoreApplication::exec(), 0) << "the program did not end";
            EXPECT_TRUE(closeSent);
            EXPECT_TRUE(clicked || (!order.clickFirst && order.gapMs > 0));
            EXPECT_TRUE(pumpUntil([&] { return w.isNull(); })) << "the window stays";
            EXPECT_TRUE(modals.isEmpty()) << modals.join(" | ").toStdString();
            EXPECT_TRUE(dialogs.messages().isEmpty()) << dialogs.messages().join(QStringLiteral(" | ")).toStdString();
            const winProgress* progress = SingleInstance<winProgress>::current();
            EXPECT_FALSE(progress && progress->isVisible()) << "the progress window stays";
            // A fetch that was started has run to its end.
            QFile f(kept);
            if (f.open(QIODevice::ReadOnly)) {
                ++fetched;
                const QJsonObject shops = QJsonDocument::fromJson(f.readAll()).object().value("shops").toObject();
                ASSERT_EQ(shops.size(), 1);
                EXPECT_EQ(shops.begin()->toObject().value("rows").toArray().size(), 25);
            } else {
                ++pressesAfterTheClose;
            }
            EXPECT_TRUE(pumpUntil([&] { return !QFile::exists(folder.file(QStringLiteral("python/main.pid"))); }))
                << "the engine still runs";
            if (HasFailure()) return;
        }
    }
    RecordProperty("fetched", fetched);
    RecordProperty("pressesAfterTheClose", pressesAfterTheClose);
}
#endif
