/*
 * An information dialog with an editable rich-text area and a "Continue" button, kept as one
 * shared instance. `showInfo` puts a title and plain text into that instance, moves it to (0, 50),
 * runs it application-modal and closes it once the modal loop returns. `resizeEvent` keeps the
 * text area and button attached to the edges. `showEvent` calls an optional process-wide hook, set
 * through `setShownHook`, one event-loop turn after each showing.
 */
#include "engine/PythonEngineV2Info.h"

#include <QPointer>
#include <QResizeEvent>
#include <QTimer>

#include "app/SingleInstance.h"

namespace {
// A function-local static holds the one hook shared by every window; it is empty until set.
std::function<void(PythonEngineV2Info*)>& shownHook()
{
    static std::function<void(PythonEngineV2Info*)> h;
    return h;
}
}

PythonEngineV2Info* PythonEngineV2Info::instance()
{
    return SingleInstance<PythonEngineV2Info>::get([] { return new PythonEngineV2Info(); });
}

PythonEngineV2Info* PythonEngineV2Info::openInstance() { return SingleInstance<PythonEngineV2Info>::current(); }

void PythonEngineV2Info::setShownHook(std::function<void(PythonEngineV2Info*)> hook)
{
    // Passing an empty function turns the hook off.
    shownHook() = std::move(hook);
}

PythonEngineV2Info::PythonEngineV2Info()
{
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QStringLiteral("PythonEngineV2 Info"));
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowCloseButtonHint | Qt::CustomizeWindowHint);
    setSizeGripEnabled(false);
    resize(500, 374);
    setMinimumSize(250, 100);
    setMaximumSize(32000, 32000);

    m_text = new QTextEdit(this);
    // These are the `resizeEvent` formulas for 500 x 374: width 500 - 40 = 460, height 374 - 82 =
    // 292, and the button at x 500 - 118 = 382, y 374 - 50 = 324.
    m_text->setGeometry(20, 20, 460, 292);
    m_text->setReadOnly(false);
    m_text->setAcceptRichText(true);
    m_text->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_text->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_text->setLineWrapMode(QTextEdit::WidgetWidth);
    m_text->setTabChangesFocus(true);
    m_text->setFrameShape(QFrame::StyledPanel);
    QPalette pal = m_text->palette();
    pal.setColor(QPalette::Base, Qt::white);
    pal.setColor(QPalette::Text, Qt::black);
    m_text->setPalette(pal);
    connect(m_text, &QTextEdit::textChanged, this, &PythonEngineV2Info::txtMessage_TextChanged);

    m_close = new QPushButton(QStringLiteral("Continue"), this);
    m_close->setGeometry(382, 324, 98, 30);
    m_close->setAutoDefault(false);
    connect(m_close, &QPushButton::clicked, this, &PythonEngineV2Info::btnClose_Pressed);

    setTabOrder(m_text, m_close);
}

void PythonEngineV2Info::resizeEvent(QResizeEvent* e)
{
    QDialog::resizeEvent(e);
    // The text area follows all four edges, the button the right and bottom.
    const int w = width(), h = height();
    m_text->setGeometry(20, 20, w - 40, h - 82);
    m_close->setGeometry(w - 118, h - 50, 98, 30);
}

void PythonEngineV2Info::showEvent(QShowEvent* e)
{
    QDialog::showEvent(e);
    if (shownHook()) {
        QPointer<PythonEngineV2Info> self(this);
        // The zero timer lets the showing finish first. The QPointer covers a window deleted
        // before the timer fires, and the hook is checked again in case it was cleared meanwhile.
        QTimer::singleShot(0, this, [self] {
            if (self && shownHook()) shownHook()(self);
        });
    }
}

void PythonEngineV2Info::btnClose_Pressed() { close(); }

void PythonEngineV2Info::showInfo(const QString& title, const QString& text)
{
    // Held as a QPointer because the window deletes itself on close, which can happen during
    // `exec`.
    QPointer<PythonEngineV2Info> w = instance();
    w->setWindowTitle(title);
    w->m_text->setPlainText(text);
    w->m_text->update();
    w->move(0, 50);
    // A second call during the first one's modal loop only replaces the title and text in the open
    // window and returns at once.
    if (w->m_inModal) return; // already shown modally further up the stack
    w->m_inModal = true;
    w->setWindowModality(Qt::ApplicationModal);
    w->exec();
    // After `exec` the window may already be gone; only a living one gets its flag reset and is
    // closed.
    if (w) {
        w->m_inModal = false;
        w->close();
    }
}
