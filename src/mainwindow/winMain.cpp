#include "mainwindow/winMain.h"

#include <QApplication>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QMenu>
#include <QMouseEvent>
#include <QScreen>
#include <QWindow>

#include "mainwindow/Anchors.h"
#include "mainwindow/LayoutBuilder.h"
#include "mainwindow/behaviour/BehaviourState.h"
#include "platform/CloseRequests.h"

winMain_lstOrdersSearch_::winMain_lstOrdersSearch_(QWidget* parent) : PaneChild<JSONListboxSearch>(parent) {}

namespace {
int portFromEnvironment(const char* variable, int fallback)
{
    bool ok = false;
    const int port = qEnvironmentVariableIntValue(variable, &ok);
    return (ok && port >= 0 && port < 65536) ? port : fallback;
}
} // namespace

int winMain::stockLogPort() { return portFromEnvironment("QUORIX_STOCK_LOG_PORT", 8124); }
int winMain::articlesLogPort() { return portFromEnvironment("QUORIX_ARTICLES_LOG_PORT", 8123); }

winMain::winMain(QWidget* parent) : QMainWindow(parent), m_behaviour(std::make_unique<winMainBehaviourState>(*this))
{
    m_anchors = new Anchors(this);
    Layout();
    CreateControls();
}

winMain::~winMain()
{
    // The controls go after this (with the window's QObject base), the
    // behaviour's state before them: a control reporting as it goes starts
    // no handler.
    m_closingHandled = true;
}

void winMain::Layout()
{
    // Background colour first (not painted: the window shows the platform's
    // own background), then the menu bar, then the frame.
    setMenuBar(MenuBar1());
    setFont(layout::designFont(QString()));
    auto* content = new QWidget(this);
    content->setObjectName(QStringLiteral("windowContent"));
    content->setMinimumSize(1200, 780);
    content->setMaximumSize(32000, 32000);
    setCentralWidget(content);
    content->resize(1200, 780);
    content->installEventFilter(this);
    setWindowTitle(QString());
    resize(1200, 780 + menuBar()->sizeHint().height());
}

bool winMain::s_startEarly = false;

void winMain::CreateControls()
{
    _CreateEngineMember();
    if (s_startEarly) {
        m_startedEarly = true;
        PythonEngineV2* engine = PythonEngineV21();
        engine->ssl = false;
        engine->usePYC = true;
        engine->launch(QStringLiteral("embedded://python3-32bit"), QStringLiteral("python/main.py"),
                       QStringLiteral("127.0.0.1"), 0, 0, false);
    }
    _CreateControls0();
    _CreateControls1();
    _CreateControls2();
    _CreateControls3();
    _CreateControls4();
}

void winMain::_AddControl(const QString& name, QObject* object)
{
    if (m_controls.contains(name))
        throw ControlLookupError(
            QStringLiteral("Das Steuerelement »%1« ist schon registriert.").arg(name).toStdString());
    object->setObjectName(name);
    m_controls.insert(name, object);
    m_order.append(name);
}

QObject* winMain::_ControlByName(const QString& name) const
{
    QObject* o = m_controls.value(name).data();
    if (!o)
        throw ControlLookupError(
            QStringLiteral("Kein Steuerelement namens »%1« im Hauptfenster.").arg(name).toStdString());
    return o;
}

QWidget* winMain::pageWidget(int page) const
{
    if (page < 0) return centralWidget();
    return containerMain()->page(page);
}

int winMain::pageOf(const QWidget* control) const
{
    const DesktopPagePanel* panel = containerMain();
    for (const QWidget* w = control ? control->parentWidget() : nullptr; w; w = w->parentWidget())
        if (const int page = panel->pageHolding(w); page >= 0) return page;
    return -1;
}

QRect winMain::windowRect(const QWidget* control) const
{
    const QPoint topLeft = control->mapTo(centralWidget(), QPoint(0, 0));
    return QRect(topLeft, control->size());
}

QAction* winMain::menuItem(const QString& name) const
{
    QMenuBar* bar = menuWidget() ? qobject_cast<QMenuBar*>(menuWidget()) : nullptr;
    if (!bar) throw ControlLookupError("Das Hauptfenster hat keine Menüleiste.");
    QList<QAction*> pending = bar->actions();
    while (!pending.isEmpty()) {
        QAction* a = pending.takeFirst();
        if (a->objectName() == name) return a;
        if (a->menu()) pending.append(a->menu()->actions());
    }
    throw ControlLookupError(
        QStringLiteral("Kein Menüeintrag namens »%1« im Hauptfenster.").arg(name).toStdString());
}

QAction* winMain::EditMenu() const { return menuItem(QStringLiteral("EditMenu")); }
QAction* winMain::EditPaste() const { return menuItem(QStringLiteral("EditPaste")); }
QAction* winMain::EditCopy() const { return menuItem(QStringLiteral("EditCopy")); }
QAction* winMain::EditCut() const { return menuItem(QStringLiteral("EditCut")); }

void winMain::open()
{
    if (m_opened) return;
    m_opened = true;
    // The window manager drops a close request to a window that a modal
    // window blocks; one that comes while the close is held is noted here.
    // A window destroyed by another program can no longer be closed by the
    // user: the program ends as if it had been closed (after a running
    // opening or handler, as a close request then is), with its engine.
    m_closeWatch = std::make_unique<Platform::CloseRequestWatch>(
        this, [this] { if (closeIsHeld()) holdClose(); },
        [this] {
            if (closeIsHeld()) {
                holdClose();
                return;
            }
            QMetaObject::invokeMethod(this, [this] { if (!m_closingHandled) close(); }, Qt::QueuedConnection);
        });
    // An opening that fails part-way (an error it does not handle itself)
    // still ends here: a held close request then comes once the event loop
    // runs again.
    struct Opening {
        class winMain* w;
        ~Opening()
        {
            if (!w->m_opening) return;
            w->m_opening = false;
            if (w->m_closeHeld && !w->m_closingHandled) {
                w->NoGUI = true;
                QMetaObject::invokeMethod(w, [w = w] { w->close(); }, Qt::QueuedConnection);
            }
        }
    } opening{this};
    m_opening = true;
    openControls();
    Event_Opening();
    m_opening = false;
    // A close request that came while the opening ran: the window closes now.
    if (m_closeHeld && !m_closingHandled) closeFromOpening();
}

namespace {
// The frame a window manager puts around the window, where the platform does
// not tell it before the window shows (X11): room for a tall title bar and
// the borders.
constexpr QMargins kFrameAssumed{8, 40, 8, 8};

QMargins frameOf(const QWidget* w)
{
    const QWindow* handle = w->windowHandle();
    const QMargins known = handle ? handle->frameMargins() : QMargins();
    return known.isNull() ? kFrameAssumed : known;
}
} // namespace

bool winMain::fitMinimumTo(const QScreen* screen)
{
    const QSize designed(1200, 780);
    if (!screen) return true;
    const QMargins frame = frameOf(this);
    const QRect area = screen->availableGeometry();
    const int bar = menuWidget() ? menuWidget()->sizeHint().height() : 0;
    const QSize room(area.width() - frame.left() - frame.right(),
                     area.height() - frame.top() - frame.bottom() - bar);
    const bool holds = room.width() >= designed.width() && room.height() >= designed.height();
    centralWidget()->setMinimumSize(designed.boundedTo(room.expandedTo(QSize(1, 1))));
    return holds;
}

void winMain::showOnScreen()
{
    if (isVisible()) {
        show();
        return;
    }
    QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen) {
        show();
        return;
    }
    // Placed before the window is made on the screen: its position then
    // includes the frame the window manager gives it.
    setScreen(screen);
    const QRect area = screen->availableGeometry();
    const QMargins frame = frameOf(this);
    const bool holds = fitMinimumTo(screen);
    if (holds) {
        // Centred on the screen's free area, its frame kept inside it.
        QRect placed = geometry();
        placed.moveCenter(area.center());
        const int lowest = area.bottom() + 1 - frame.top() - frame.bottom() - placed.height();
        move(qMax(area.left(), placed.left()), qMax(area.top(), qMin(placed.top(), lowest)));
    } else {
        // The screen is smaller than the window: the window takes its free
        // area. Its size when no longer maximised fits the area too.
        resize(area.width() - frame.left() - frame.right(), area.height() - frame.top() - frame.bottom());
        move(area.topLeft());
    }
    if (!m_screenWatched) {
        m_screenWatched = true;
        // Moved to another screen, or a screen's free area changed (its
        // resolution, a panel): the smallest size follows what it holds.
        create();
        const auto refit = [this] {
            if (windowHandle()) fitMinimumTo(windowHandle()->screen());
        };
        connect(windowHandle(), &QWindow::screenChanged, this, refit);
        const auto watch = [this, refit](QScreen* s) { connect(s, &QScreen::availableGeometryChanged, this, refit); };
        for (QScreen* s : QGuiApplication::screens()) watch(s);
        connect(qApp, &QGuiApplication::screenAdded, this, watch);
    }
    if (holds) show();
    else showMaximized();
}

void winMain::closeFromOpening()
{
    NoGUI = true; // the accessor must not show a window that is closing
    // Closed as it is: the closing steps hide it first. A window hidden
    // before its close would not end the program (the toolkit quits on the
    // last window closed only for one that was still visible).
    const bool opening = m_opening;
    m_opening = false;
    const int holds = m_closeHolds;
    m_closeHolds = 0;
    close();
    m_opening = opening;
    m_closeHolds = holds;
}

winMain::CloseHold::CloseHold(class winMain* window) : m_window(window)
{
    if (window) ++window->m_closeHolds;
}

winMain::CloseHold::~CloseHold()
{
    if (!m_window) return;
    if (--m_window->m_closeHolds == 0) m_window->carryOutHeldClose();
}

void winMain::holdClose()
{
    m_closeHeld = true;
    // A date that waits for its status file's lock is not saved: the close need not wait for another
    // process (the handler tells the user, then the close is carried out).
    endStatusWaits(QStringLiteral("Das Programm wurde beendet, bevor die Datei frei wurde."));
}

void winMain::endStatusWaits(const QString& why)
{
    try {
        for (JSONFormController* form : {FrmCtrlLastSyncOrders(), FrmCtrlLastSyncStock(), FrmCtrlLastSyncArticles()})
            form->endLockWait(why);
    } catch (const ControlLookupError&) {
    }
}

void winMain::carryOutHeldClose()
{
    if (closeIsHeld() || !m_closeHeld || m_closingHandled) return;
    // Once the handler that held it has returned.
    QMetaObject::invokeMethod(this, [this] {
        if (!closeIsHeld() && !m_closingHandled) close();
    }, Qt::QueuedConnection);
}

void winMain::closeEvent(QCloseEvent* e)
{
    // The opening or a handler runs below this event (in one of its waits,
    // or a box it shows): closing the window now would pull it from under
    // them.
    if (closeIsHeld()) {
        holdClose();
        e->ignore();
        return;
    }
    if (!m_closingHandled) {
        m_closingHandled = true;
        // The window takes no more input: a click or a key that reaches it
        // while it closes (its closing steps hand out events while the engine
        // stops) must not start a fetch or an export once the engine is gone.
        setEnabled(false);
        Event_Closing();
    }
    QMainWindow::closeEvent(e);
    // The program ends with its main window, whatever the toolkit makes of
    // its visibility (once the event loop runs; a no-op outside it).
    if (e->isAccepted() && testAttribute(Qt::WA_DeleteOnClose))
        QMetaObject::invokeMethod(QCoreApplication::instance(), &QCoreApplication::quit, Qt::QueuedConnection);
}

bool winMain::eventFilter(QObject* watched, QEvent* e)
{
    if (watched == centralWidget() && e->type() == QEvent::MouseButtonPress) {
        const QPoint p = static_cast<QMouseEvent*>(e)->position().toPoint();
        if (handle([&] { return Event_MouseDown(p.x(), p.y()); })) return true;
    }
    return QMainWindow::eventFilter(watched, e);
}

bool winMain::focusNextPrevChild(bool next)
{
    const auto keysOf = [](QWidget* stop) {
        QWidget* keys = stop;
        while (keys->focusProxy()) keys = keys->focusProxy();
        return keys;
    };
    QWidget* focus = focusWidget();
    qsizetype at = -1;
    for (qsizetype i = 0; focus && at < 0 && i < m_tabStops.size(); ++i) {
        QWidget* stop = m_tabStops[i];
        if (stop && (stop == focus || stop->isAncestorOf(focus) || keysOf(stop) == focus)) at = i;
    }
    // The focus is on none of the stops (the window itself has it): the
    // toolkit's own order.
    if (at < 0) return QMainWindow::focusNextPrevChild(next);
    const qsizetype count = m_tabStops.size();
    for (qsizetype step = 1; step < count; ++step) {
        QWidget* stop = m_tabStops[(at + (next ? step : count - step)) % count];
        if (!stop || !stop->isVisible() || !stop->isEnabled()) continue;
        QWidget* keys = keysOf(stop);
        if (!(keys->focusPolicy() & Qt::TabFocus) || !keys->isEnabled()) continue;
        stop->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
        return true;
    }
    return false;
}

class winMain* winMain()
{
    static QPointer<class winMain> instance;
    if (instance) return instance;
    // The single-instance check and the folder probe come first: a second
    // start or an unusable installation builds no window and starts no
    // engine. Then the engine is launched before the window is built, so
    // that it boots meanwhile; the opening waits for it.
    if (!winMain::startUpChecks()) return nullptr;
    winMain::s_startEarly = true;
    auto* w = new class winMain(nullptr);
    winMain::s_startEarly = false;
    w->setAttribute(Qt::WA_DeleteOnClose);
    instance = w;
    w->open();
    QPointer<class winMain> alive = w;
    if (alive && !alive->NoGUI) alive->showOnScreen();
    return alive;
}
