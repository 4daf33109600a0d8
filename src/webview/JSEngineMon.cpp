/*
 * Builds the two trace windows on a shared base widget: a text box and a Clear button, where
 * resizing stretches the text box and keeps the bottom-anchored buttons at fixed distances from
 * the bottom-left corner. JSEngineMon adds buttons that forward to the viewer held in `engine`,
 * and JSEngineReqMon adds none. Through SingleInstance each class keeps at most one open window:
 * instance() reuses a window that is not closed, or builds and shows one, while openWindow() only
 * looks. An accepted close marks the window closed, and WA_DeleteOnClose then deletes it.
 */
#include "webview/JSEngineMon.h"

#include <QCloseEvent>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollBar>
#include <QTextCursor>
#include <QTextEdit>

#include "app/Delay.h"
#include "app/DialogTool.h"
#include "app/OS.h"
#include "app/SingleInstance.h"
#include "webview/JSEngineV2.h"

namespace {
// The design size: every gap and lock distance is measured against it, never against the current
// size.
constexpr int kWidth = 500;
constexpr int kHeight = 375;

QFont smallFont(const QWidget* w)
{
    QFont f = w->font();
    // For example, 9 pt becomes 7.5 pt and 7 pt becomes 6 pt. A font sized in pixels reports -1
    // here and is left unchanged.
    if (f.pointSizeF() > 0) f.setPointSizeF(qMax(6.0, f.pointSizeF() - 1.5));
    return f;
}
}

JSEngineMonitorBase::JSEngineMonitorBase(const QString& title, int textHeight, int clearTop, int top)
    : QWidget(nullptr, Qt::Window | Qt::WindowTitleHint | Qt::WindowCloseButtonHint
                           | Qt::CustomizeWindowHint)
{
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(title);
    resize(kWidth, kHeight);
    setMinimumSize(250, 100);
    setMaximumSize(32000, 32000);

    m_text = new QTextEdit(this);
    m_text->setGeometry(20, 20, 460, textHeight);
    m_text->setAcceptRichText(true);
    m_text->setTabChangesFocus(true);
    m_text->setLineWrapMode(QTextEdit::WidgetWidth);
    m_text->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    m_text->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_text->setStyleSheet(QStringLiteral("QTextEdit { background: white; color: black; }"));
    // With textHeight 264 the gaps are 20 on the right and 375 - 284 = 91 at the bottom;
    // resizeEvent keeps both.
    m_textRightGap = kWidth - (20 + 460);
    m_textBottomGap = kHeight - (20 + textHeight);

    m_clear = new QPushButton(QStringLiteral("Clear"), this);
    m_clear->setGeometry(20, clearTop, 60, 22);
    m_clear->setFont(smallFont(this));
    lockBottomLeft(m_clear);
    connect(m_clear, &QPushButton::clicked, this, &JSEngineMonitorBase::btnClear_Action);

    // Opening: the fixed place on the screen.
    move(0, top);
}

void JSEngineMonitorBase::lockBottomLeft(QWidget* w)
{
    // The distance from the bottom comes from the design height, not the current one: Clear at top
    // 299 with height 22 gives 375 - 321 = 54.
    m_locks.append({w, w->x(), kHeight - (w->y() + w->height())});
}

void JSEngineMonitorBase::resizeEvent(QResizeEvent* e)
{
    QWidget::resizeEvent(e);
    const QSize s = e->size();
    // For a window resized to a height of 475 with a bottom gap of 91, the text box becomes 364
    // high, and Clear at distance 54 moves to y = 475 - 54 - 22 = 399.
    m_text->setGeometry(20, 20, qMax(0, s.width() - 20 - m_textRightGap),
                        qMax(0, s.height() - 20 - m_textBottomGap));
    for (const Lock& l : m_locks)
        l.w->move(l.left, s.height() - l.bottom - l.w->height());
}

void JSEngineMonitorBase::closeEvent(QCloseEvent* e)
{
    QWidget::closeEvent(e);
    // Only an accepted close counts, so a window whose close was refused stays usable through
    // instance().
    if (e->isAccepted()) m_closed = true;
}

void JSEngineMonitorBase::log(const QString& text)
{
    QTextCursor c(m_text->document());
    c.movePosition(QTextCursor::End);
    c.insertText(Dialogs::displayText(text + OS::CR()));
    QScrollBar* bar = m_text->verticalScrollBar();
    // The scroll is set before the repaint so that the new line is already in view when it is
    // drawn.
    bar->setValue(bar->maximum());
    m_text->repaint();
    pumpOnce();
}

QString JSEngineMonitorBase::text() const
{
    QString t = m_text->toPlainText();
    t.replace(QChar(QChar::LineFeed), QChar(QChar::CarriageReturn));
    return t;
}

void JSEngineMonitorBase::btnClear_Action() { m_text->clear(); }

// ---------------------------------------------------------------------------

namespace {
// The window of its kind that is not closed, or nullptr.
template <typename Monitor>
Monitor* openMonitor()
{
    Monitor* m = SingleInstance<Monitor>::current();
    // A closed window can outlive its close until it is deleted, so current() may return it; it
    // then counts as none.
    return (m && !m->isClosed()) ? m : nullptr;
}

// The open window of its kind; when there is none, make() builds a new one,
// which is shown at once.
template <typename Monitor, typename Make>
Monitor* monitorInstance(Make make)
{
    // A new window replaces the closed one in SingleInstance, so the next write starts with an
    // empty text.
    if (!openMonitor<Monitor>()) SingleInstance<Monitor>::set(make())->show();
    return SingleInstance<Monitor>::current();
}
}

JSEngineMon::JSEngineMon() : JSEngineMonitorBase(QStringLiteral("IO Monitor"), 264, 299, 68)
{
    const QFont small = smallFont(this);
    auto button = [&](const QString& caption, int left, int top, int width) {
        auto* b = new QPushButton(caption, this);
        b->setGeometry(left, top, width, 22);
        b->setFont(small);
        lockBottomLeft(b);
        return b;
    };
    m_dispatch = button(QStringLiteral("Dispatch Console"), 92, 299, 122);
    m_dump = button(QStringLiteral("Dump HTML"), 226, 299, 92);
    m_reload = button(QStringLiteral("Reload"), 414, 299, 66);
    m_debug = button(QStringLiteral("Browser"), 331, 299, 71);
    m_hotReload = button(QStringLiteral("Hot Reload"), 20, 333, 86);
    // Checkable, so btnHotReload_Action reads the checked state to choose between start and stop.
    m_hotReload->setCheckable(true);

    // Tab order: text, Clear, Dispatch Console, Dump HTML, Reload, Browser, Hot Reload.
    setTabOrder(m_text, m_clear);
    setTabOrder(m_clear, m_dispatch);
    setTabOrder(m_dispatch, m_dump);
    setTabOrder(m_dump, m_reload);
    setTabOrder(m_reload, m_debug);
    setTabOrder(m_debug, m_hotReload);

    connect(m_dispatch, &QPushButton::clicked, this, &JSEngineMon::btnDispatchConsole_Action);
    connect(m_dump, &QPushButton::clicked, this, &JSEngineMon::btnDumpHTML_Action);
    connect(m_reload, &QPushButton::clicked, this, &JSEngineMon::btnReload_Action);
    connect(m_debug, &QPushButton::clicked, this, &JSEngineMon::btnDebug_Action);
    connect(m_hotReload, &QPushButton::clicked, this, &JSEngineMon::btnHotReload_Action);
}

JSEngineMon* JSEngineMon::instance()
{
    return monitorInstance<JSEngineMon>([] { return new JSEngineMon(); });
}

JSEngineMon* JSEngineMon::openWindow() { return openMonitor<JSEngineMon>(); }

// Without a viewer (the window was opened by a write) the buttons that act on
// one do nothing.
void JSEngineMon::btnDispatchConsole_Action()
{
    if (engine) engine->dispatchConsoleLog();
}

void JSEngineMon::btnDumpHTML_Action()
{
    m_text->clear();
    if (engine) engine->getDoc();
}

void JSEngineMon::btnReload_Action()
{
    // While the button is disabled, a second click cannot re-enter the action. The QPointer
    // matters because a viewer call can reach log(), which runs events, so the window may be
    // closed and deleted before the button is enabled again.
    QPointer<QPushButton> b = m_reload;
    b->setEnabled(false);
    if (engine) engine->reload();
    if (b) b->setEnabled(true);
}

void JSEngineMon::btnDebug_Action()
{
    QPointer<QPushButton> b = m_debug;
    b->setEnabled(false);
    if (engine) engine->debugHtmlFile();
    if (b) b->setEnabled(true);
}

void JSEngineMon::btnHotReload_Action()
{
    if (!engine) return;
    if (m_hotReload->isChecked())
        engine->hotreloadStart();
    else
        engine->hotReloadStop();
}

// ---------------------------------------------------------------------------

JSEngineReqMon::JSEngineReqMon()
    : JSEngineMonitorBase(QStringLiteral("JSRequests Monitor"), 301, 333, 463)
{
}

// Built with the text box 301 high and placed at y 463, below the IO Monitor's 375-pixel window
// that starts at y 68.
JSEngineReqMon* JSEngineReqMon::instance()
{
    return monitorInstance<JSEngineReqMon>([] { return new JSEngineReqMon(); });
}

// Used when the viewer closes, to close only a window that already exists.
JSEngineReqMon* JSEngineReqMon::openWindow() { return openMonitor<JSEngineReqMon>(); }
