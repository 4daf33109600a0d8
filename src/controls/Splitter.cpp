#include "controls/Splitter.h"

#include <QCursor>
#include <QHash>
#include <QMouseEvent>
#include <QPainter>

#include "platform/Redraw.h"

namespace {

// Applies the step to each neighbour of the list that still exists.
template <typename Step>
void forEachNeighbour(const std::vector<QPointer<QWidget>>& list, const Step& step)
{
    for (const auto& w : list)
        if (w) step(w.data());
}

} // namespace

Splitter::Splitter(QWidget* parent) : QWidget(parent) {}

Splitter::~Splitter() = default;

void Splitter::setPointerSource(std::function<QPoint()> source)
{
    m_pointer = std::move(source);
}

QPoint Splitter::pointer() const
{
    return m_pointer ? m_pointer() : QCursor::pos();
}

QPoint Splitter::windowPosition() const
{
    return mapTo(window(), QPoint(0, 0));
}

void Splitter::open()
{
    if (m_opened) return;
    m_opened = true;
    m_horizontal = height() < width();
    setCursor(m_horizontal ? Qt::SplitVCursor : Qt::SplitHCursor);
    m_dockedPosition = NotDocked;
    emit Opening();
}

void Splitter::showEvent(QShowEvent* e)
{
    QWidget::showEvent(e);
    if (!m_opened) open();
}

void Splitter::AddControl(QWidget* ctrl, bool before)
{
    (before ? m_before : m_after).emplace_back(ctrl);
}

void Splitter::AddControlNoResize(QWidget* ctrl, bool before)
{
    (before ? m_beforeNoResize : m_afterNoResize).emplace_back(ctrl);
}

// ---- moving and docking ------------------------------------------------------

void Splitter::Dock(bool before)
{
    if (m_isDocked) return;
    if (before ? !DockBefore : !DockAfter) return;
    const QPoint pos = windowPosition();
    const QWidget* win = window();
    int dx = 0, dy = 0;
    if (before) {
        if (m_horizontal)
            dy = MinBeforeArea - pos.y();
        else
            dx = MinBeforeArea - pos.x();
    } else {
        if (m_horizontal)
            dy = (win->height() - MinAfterArea) - pos.y();
        else
            dx = (win->width() - MinAfterArea) - pos.x();
    }
    MoveSplitter(dx, dy);
    m_isDocked = true;
    m_dockedPosition = before ? DockedBefore : DockedAfter;
    emit Docked(before);
}

bool Splitter::neighboursAllow(qint64 delta) const
{
    // A neighbour listed n times changes its size by n times the delta.
    auto sizeOf = [this](const QWidget* w) { return qint64(m_horizontal ? w->height() : w->width()); };
    auto check = [&](const std::vector<QPointer<QWidget>>& list, qint64 sign) {
        QHash<const QWidget*, qint64> times;
        for (const auto& w : list)
            if (w) ++times[w.data()];
        for (auto it = times.cbegin(); it != times.cend(); ++it)
            if (sizeOf(it.key()) + sign * it.value() * delta < 0) return false;
        return true;
    };
    return check(m_before, +1) && check(m_after, -1);
}

void Splitter::MoveSplitter(int dx, int dy)
{
    const QPoint m = pointer();
    if (dx == 0) dx = m.x() - m_lastX;
    if (dy == 0) dy = m.y() - m_lastY;
    if (dx == 0 && dy == 0) return;

    const QWidget* win = window();
    const QPoint pos = windowPosition();
    const qint64 extent = m_horizontal ? win->height() : win->width();
    const qint64 delta = m_horizontal ? dy : dx;
    const qint64 p = (m_horizontal ? pos.y() : pos.x()) + delta;
    if (p < MinBeforeArea || extent - MinAfterArea < p) return;
    if (!neighboursAllow(delta)) return;
    if (m_horizontal)
        move(x(), y() + dy);
    else
        move(x() + dx, y());

    const QPoint now = windowPosition();
    emit SplitterMoved(now.x(), now.y());

    const QPoint after = pointer();
    m_lastX = after.x();
    m_lastY = after.y();

    if (m_isDocked) {
        m_isDocked = false;
        if (m_dockedPosition == DockedBefore)
            emit Undocked(true);
        else if (m_dockedPosition == DockedAfter)
            emit Undocked(false);
        m_dockedPosition = NotDocked;
    }

    // The neighbours follow with the parent's drawing held back, then the
    // parent and all its children are repainted in one pass. Along the bar's
    // axis those before it grow, those after it shift and shrink, and the
    // NoResize ones on either side only shift.
    const QPoint shift = m_horizontal ? QPoint(0, dy) : QPoint(dx, 0);
    const QSize grow(shift.x(), shift.y());
    const auto growBy = [&](QWidget* w) { w->resize(w->size() + grow); };
    const auto shiftBy = [&](QWidget* w) { w->move(w->pos() + shift); };
    const auto shiftAndShrink = [&](QWidget* w) { w->setGeometry(QRect(w->pos() + shift, w->size() - grow)); };
    Platform::setRedraw(parentWidget(), false);
    forEachNeighbour(m_before, growBy);
    forEachNeighbour(m_beforeNoResize, shiftBy);
    forEachNeighbour(m_after, shiftAndShrink);
    forEachNeighbour(m_afterNoResize, shiftBy);
    Platform::setRedraw(parentWidget(), true);
}

// ---- pointer ------------------------------------------------------------------

void Splitter::startDrag()
{
    const QPoint m = pointer();
    m_lastX = m.x();
    m_lastY = m.y();
    m_dragging = true;
}

void Splitter::mousePressEvent(QMouseEvent* e)
{
    if (e->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(e);
        return;
    }
    startDrag();
    e->accept();
}

void Splitter::mouseMoveEvent(QMouseEvent* e)
{
    if (!m_dragging || !(e->buttons() & Qt::LeftButton)) {
        QWidget::mouseMoveEvent(e);
        return;
    }
    MoveSplitter(0, 0);
    const QPoint p = e->position().toPoint();
    emit MouseDrag(p.x(), p.y());
}

void Splitter::mouseReleaseEvent(QMouseEvent* e)
{
    if (e->button() != Qt::LeftButton || !m_dragging) {
        QWidget::mouseReleaseEvent(e);
        return;
    }
    m_dragging = false;
    const QPoint p = e->position().toPoint();
    emit MouseUp(p.x(), p.y());
    if (m_isDocked) return;
    const QPoint pos = windowPosition();
    const QWidget* win = window();
    const int at = m_horizontal ? pos.y() : pos.x();
    const int extent = m_horizontal ? win->height() : win->width();
    if (at < DockBeforeSize)
        Dock(true);
    else if (extent - DockAfterSize < at)
        Dock(false);
}

void Splitter::mouseDoubleClickEvent(QMouseEvent* e)
{
    if (e->button() != Qt::LeftButton) {
        QWidget::mouseDoubleClickEvent(e);
        return;
    }
    // The second press of the pair starts a drag like any press.
    startDrag();
    e->accept();
    if (m_isDocked) return;
    if (DoubleClickAction == 1)
        Dock(true);
    else if (DoubleClickAction == 2)
        Dock(false);
    const QPoint p = e->position().toPoint();
    emit DoubleClick(p.x(), p.y());
}

// ---- painting -----------------------------------------------------------------

void Splitter::paintEvent(QPaintEvent*)
{
    QPainter g(this);
    const int W = width();
    const int H = height();
    if (HasBackColor) g.fillRect(rect(), m_backColor);
    if (H < W) {
        if (HandleType == Lines) {
            g.setPen(HandleColor);
            const int x = int((W - 30) / 2.0);
            const int y = int(H / 2.0);
            for (int yy : {y, y + 3, y - 3}) g.drawLine(x, yy, x + 30, yy);
        } else if (HandleType == Dots) {
            const int cx = int(W / 2.0), cy = int(H / 2.0);
            g.setRenderHint(QPainter::Antialiasing, true);
            g.setPen(Qt::NoPen);
            g.setBrush(HandleColor);
            for (int ox : {-3, 7, -13}) g.drawEllipse(QRectF(cx + ox, cy - 3, 6, 6));
        }
    } else {
        if (HandleType == Lines) {
            g.setPen(HandleColor);
            const int y = int((H - 30) / 2.0);
            const int x = int(W / 2.0);
            for (int xx : {x, x - 3, x + 3}) g.drawLine(xx, y, xx, y + 30);
        } else if (HandleType == Dots) {
            const int cx = int(W / 2.0), cy = int(H / 2.0);
            g.setRenderHint(QPainter::Antialiasing, true);
            g.setPen(Qt::NoPen);
            g.setBrush(HandleColor);
            for (int oy : {-3, 7, -13}) g.drawEllipse(QRectF(cx - 3, cy + oy, 6, 6));
        }
    }
    g.setRenderHint(QPainter::Antialiasing, false);
    emit Paint(g);
}
