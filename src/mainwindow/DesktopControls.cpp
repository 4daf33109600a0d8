#include "mainwindow/DesktopControls.h"

#include <QAbstractButton>
#include <QAction>
#include <QHash>
#include <QApplication>
#include <QKeySequence>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QWebEnginePage>
#include <QWebEngineView>
#include <algorithm>

#include "controls/GraphicsExtensions.h"
#include "mainwindow/Anchors.h"

namespace {
// Button captions are shown as written: every "&" doubled for Qt.
QString escapeMnemonic(const QString& caption)
{
    QString t = caption;
    return t.replace(QLatin1Char('&'), QLatin1String("&&"));
}
QString unescapeMnemonic(const QString& text)
{
    QString t = text;
    return t.replace(QLatin1String("&&"), QLatin1String("&"));
}
} // namespace

CaptionButton::CaptionButton(QWidget* parent) : QPushButton(parent) { setAutoDefault(false); }
QString CaptionButton::Caption() const { return unescapeMnemonic(text()); }
void CaptionButton::setCaption(const QString& caption) { setText(escapeMnemonic(caption)); }

DesktopBevelButton::DesktopBevelButton(QWidget* parent) : CaptionButton(parent)
{
    connect(this, &QPushButton::clicked, this, [this] { emit Pressed(); });
}

BevelButton::BevelButton(QWidget* parent) : CaptionButton(parent)
{
    connect(this, &QPushButton::clicked, this, [this] { emit Action(); });
}

DesktopLabel::DesktopLabel(QWidget* parent) : QLabel(parent)
{
    setTextFormat(Qt::PlainText);
    setWordWrap(false);
}
void DesktopLabel::mousePressEvent(QMouseEvent* e)
{
    const QPoint p = e->position().toPoint();
    emit MouseDown(p.x(), p.y());
    e->accept();
}
void DesktopLabel::enterEvent(QEnterEvent* e)
{
    QLabel::enterEvent(e);
    emit MouseEnter();
}
void DesktopLabel::leaveEvent(QEvent* e)
{
    QLabel::leaveEvent(e);
    emit MouseExit();
}

DesktopTextField::DesktopTextField(QWidget* parent) : QLineEdit(parent) {}

DesktopTextArea::DesktopTextArea(QWidget* parent) : QPlainTextEdit(parent) {}

namespace {
// The scrolling view of a page: no frame, laid out at once (not at its first
// show), so that the page's controls stand at their places from the start.
class PageView : public QScrollArea {
public:
    explicit PageView(QWidget* parent) : QScrollArea(parent)
    {
        setFrameShape(QFrame::NoFrame);
        setViewportMargins(0, 0, 0, 0);
        // A control of the page that the focus is moved to comes into view,
        // however it was moved: a key (also one pressed outside the page), a
        // screen reader, the program. All of it where it fits, else from its
        // top left corner; a control already in view moves nothing. A focus
        // the operator has not moved by a key moves the page only when none
        // of its control is in view: the one a click gives (the page stays
        // under the pointer, so that the next click of a double click or a
        // Shift+click meets the row it was aimed at), the one that a control
        // hands on as it is disabled or hidden (a pressed button while it
        // works), the one the window takes back when it becomes active again
        // (a box answered).
        connect(qApp, &QApplication::focusChanged, this, [this](QWidget* before, QWidget* now) {
            QWidget* page = widget();
            if (!now || !page || !page->isAncestorOf(now)) return;
            const QRect r(now->mapTo(page, QPoint(0, 0)), now->size());
            const QRect shown(-page->pos(), viewport()->size());
            const bool moved = before && before->window() == now->window() && before->isEnabled() &&
                               before->isVisible() && QGuiApplication::mouseButtons() == Qt::NoButton;
            if (!moved && shown.intersects(r)) return;
            show(horizontalScrollBar(), r.left(), r.width(), shown.left(), shown.width());
            show(verticalScrollBar(), r.top(), r.height(), shown.top(), shown.height());
        });
    }

protected:
    // Tab and Shift+Tab move the focus only: the handler above shows the
    // control (the toolkit's own would scroll again, 50 px beyond it, and
    // centre one wider or taller than the view).
    bool focusNextPrevChild(bool next) override { return QWidget::focusNextPrevChild(next); }

private:
    // Along one scroll bar: the span [start, start + length) into the shown
    // [first, first + view).
    static void show(QScrollBar* bar, int start, int length, int first, int view)
    {
        if (start >= first && start + length <= first + view) return;
        bar->setValue(length > view || start < first ? start : start + length - view);
    }
};

// The bar below a scrolling page that holds the page's kept row: a line
// along its top, where the page's view ends.
class RowBar : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override
    {
        // The bar's first row of device pixels: on a screen scaled by a
        // fraction the bar may start inside a pixel, and a line one layout
        // pixel wide drawn along its edge would fall half outside it and be
        // cut away.
        QPainter p(this);
        const qreal pixel = 1.0 / GraphicsExtensions::deviceScale(p);
        const qreal top = GraphicsExtensions::devicePixelShift(p).y();
        p.fillRect(QRectF(0, top < 0 ? top + pixel : top, width(), pixel), palette().color(QPalette::Mid));
    }
};

// One page of the panel: the page's view and, for a page with a kept row,
// the bar below it that holds the row while the page scrolls.
class PageHolder : public QWidget {
public:
    explicit PageHolder(QWidget* parent) : QWidget(parent), view(new PageView(this)) {}

    PageView* const view;
    RowBar* bar = nullptr;

    void keep(const QList<QWidget*>& row, Anchors* anchors)
    {
        QWidget* page = view->widget();
        m_anchors = anchors;
        m_row.clear();
        int height = 0;
        for (QWidget* c : row) {
            m_row.append(c);
            height = std::max(height, c->height());
        }
        if (row.isEmpty()) return;
        // The row keeps its distance to the page's right edge.
        m_rightGap = std::max(0, page->minimumWidth() - (row.last()->geometry().right() + 1));
        if (!bar) bar = new RowBar(this);
        bar->hide();
        bar->setFixedHeight(height + 2 * kBarMargin);
        arrange();
    }

    // The view over the whole holder while the page fits in it; else the
    // view above the bar, which holds the row.
    void arrange()
    {
        QWidget* page = view->widget();
        const QSize least = page ? page->minimumSize() : QSize();
        const bool scrolls = width() < least.width() || height() < least.height();
        const bool inBar = bar && scrolls;
        const int barHeight = inBar ? bar->height() : 0;
        view->setGeometry(0, 0, width(), height() - barHeight);
        if (!bar) return;
        if (inBar != m_inBar) {
            m_inBar = inBar;
            for (QWidget* c : std::as_const(m_row))
                if (c) moveTo(c, inBar ? static_cast<QWidget*>(bar) : page);
        }
        bar->setGeometry(0, height() - barHeight, width(), barHeight);
        bar->setVisible(inBar);
        if (!inBar) return;
        // From the right: the last control at the page's distance to the
        // right edge, each one before it left of the next.
        int right = width() - m_rightGap;
        for (auto it = m_row.crbegin(); it != m_row.crend(); ++it) {
            QWidget* c = *it;
            if (!c) continue;
            c->move(right - c->width(), (barHeight - c->height()) / 2);
            right -= c->width() + kBarSpacing;
        }
    }

protected:
    void resizeEvent(QResizeEvent*) override { arrange(); }
    // A page shown again after the panel changed its size while another page
    // was shown is arranged for the size it has now.
    void showEvent(QShowEvent*) override { arrange(); }

private:
    static constexpr int kBarMargin = 8, kBarSpacing = 12;
    struct Home {
        QRect rect;    // its place on the page
        QSize placed;  // the size the page's controls were placed for then
    };

    // Gives `c` to the bar or back to the page, as shown or hidden as it
    // was, with the keyboard focus if it had it.
    void moveTo(QWidget* c, QWidget* parent)
    {
        QWidget* page = view->widget();
        const bool shown = !c->isHidden();
        const bool focused = c->hasFocus();
        if (parent == page) {
            const Home home = m_home.value(c);
            c->setParent(page);
            if (m_anchors) m_anchors->placeAt(c, home.rect, home.placed);
            else c->setGeometry(home.rect);
        } else {
            m_home.insert(c, {c->geometry(), m_anchors ? m_anchors->placedSize(page) : page->size()});
            c->setParent(parent);
        }
        c->setVisible(shown);
        if (focused) c->setFocus(Qt::OtherFocusReason);
    }

    QList<QPointer<QWidget>> m_row;
    QHash<QWidget*, Home> m_home;
    Anchors* m_anchors = nullptr;
    int m_rightGap = 0;
    bool m_inBar = false;
};

PageHolder* holder(const QStackedWidget* panel, int index) { return static_cast<PageHolder*>(panel->widget(index)); }
} // namespace

DesktopPagePanel::DesktopPagePanel(QWidget* parent) : QStackedWidget(parent) {}

void DesktopPagePanel::setPanelCount(int n)
{
    while (count() > n) {
        QWidget* w = widget(count() - 1);
        removeWidget(w);
        delete w;
    }
    while (count() < n) {
        auto* pageHolder = new PageHolder(this);
        pageHolder->setObjectName(QStringLiteral("containerMain.holder%1").arg(count()));
        pageHolder->setGeometry(0, 0, width(), height());
        PageView* view = pageHolder->view;
        view->setObjectName(QStringLiteral("containerMain.view%1").arg(count()));
        // The view itself is no stop of the keyboard order; its page's controls are.
        view->setFocusPolicy(Qt::NoFocus);
        view->setGeometry(0, 0, width(), height());
        // The page paints nothing of its own, as the window's background shows through.
        view->viewport()->setAutoFillBackground(false);
        auto* page = new QWidget;
        page->setObjectName(QStringLiteral("containerMain.page%1").arg(count()));
        page->setMinimumSize(size());
        page->setGeometry(0, 0, width(), height());
        page->setAutoFillBackground(false);
        view->setWidget(page);
        view->setWidgetResizable(true);
        addWidget(pageHolder);
    }
}

QScrollArea* DesktopPagePanel::pageView(int index) const
{
    return index >= 0 && index < count() ? holder(this, index)->view : nullptr;
}

QWidget* DesktopPagePanel::page(int index) const
{
    QScrollArea* view = pageView(index);
    return view ? view->widget() : nullptr;
}

void DesktopPagePanel::keepInView(int index, const QList<QWidget*>& row, Anchors* anchors)
{
    if (index >= 0 && index < count()) holder(this, index)->keep(row, anchors);
}

QWidget* DesktopPagePanel::rowBar(int index) const
{
    return index >= 0 && index < count() ? holder(this, index)->bar : nullptr;
}

int DesktopPagePanel::pageHolding(const QWidget* parent) const
{
    for (int i = 0; parent && i < count(); ++i)
        if (parent == page(i) || parent == rowBar(i)) return i;
    return -1;
}

UDPSocket::UDPSocket(QObject* parent) : QUdpSocket(parent)
{
    connect(this, &QUdpSocket::readyRead, this, [this] { emit DataAvailable(); });
}

bool UDPSocket::Connect()
{
    if (IsConnected()) return true;
    // Never shared: a port that another program holds must fail here, and
    // none may join this one later.
    if (!bind(QHostAddress::LocalHost, quint16(Port), QAbstractSocket::DontShareAddress)) return false;
    setSocketOption(QAbstractSocket::MulticastTtlOption, RouterHops);
    setSocketOption(QAbstractSocket::MulticastLoopbackOption, SendToSelf ? 1 : 0);
    return true;
}

QNetworkDatagram UDPSocket::Read()
{
    if (!hasPendingDatagrams()) return QNetworkDatagram();
    return receiveDatagram();
}

MenuBar1Class::MenuBar1Class(QWidget* parent) : QMenuBar(parent)
{
    setNativeMenuBar(false);
    Untitled0();
}

void MenuBar1Class::Untitled0()
{
    auto* menu = new QMenu(QStringLiteral("&Edit"), this);
    menu->setObjectName(QStringLiteral("EditMenu.menu"));
    QAction* menuItem = addMenu(menu);
    menuItem->setObjectName(QStringLiteral("EditMenu"));
    menuItem->setVisible(true);

    struct Item {
        const char* name;
        const char* text;
        const char* shortcut;
        int command;
    };
    static const Item items[] = {{"EditCut", "Cu&t", "Ctrl+X", 0},
                                 {"EditCopy", "&Copy", "Ctrl+C", 1},
                                 {"EditPaste", "&Paste", "Ctrl+V", 2}};
    for (const Item& it : items) {
        auto* a = new QAction(QString::fromLatin1(it.text), menu);
        a->setObjectName(QString::fromLatin1(it.name));
        a->setVisible(true);
        a->setShortcut(QKeySequence(QString::fromLatin1(it.shortcut)));
        const int command = it.command;
        connect(a, &QAction::triggered, a, [command] { editCommand(command); });
        // Found by name anew for each item, as the menu tree is built.
        QAction* edit = nullptr;
        for (QAction* m : actions())
            if (m->objectName() == QLatin1String("EditMenu")) edit = m;
        edit->menu()->addAction(a);
    }
}

void MenuBar1Class::editCommand(int command)
{
    QWidget* w = QApplication::focusWidget();
    for (QWidget* p = w; p; p = p->parentWidget()) {
        if (auto* view = qobject_cast<QWebEngineView*>(p)) {
            static const QWebEnginePage::WebAction actions[] = {
                QWebEnginePage::Cut, QWebEnginePage::Copy, QWebEnginePage::Paste};
            view->triggerPageAction(actions[command]);
            return;
        }
    }
    if (auto* line = qobject_cast<QLineEdit*>(w)) {
        if (command == 0) line->cut();
        else if (command == 1) line->copy();
        else line->paste();
    } else if (auto* area = qobject_cast<QPlainTextEdit*>(w)) {
        if (command == 0) area->cut();
        else if (command == 1) area->copy();
        else area->paste();
    } else if (auto* text = qobject_cast<QTextEdit*>(w)) {
        if (command == 0) text->cut();
        else if (command == 1) text->copy();
        else text->paste();
    }
}

MenuBar1Class* MenuBar1()
{
    static QPointer<MenuBar1Class> bar;
    if (!bar) bar = new MenuBar1Class();
    return bar;
}
