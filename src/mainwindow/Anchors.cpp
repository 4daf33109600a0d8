#include "mainwindow/Anchors.h"

#include <QEvent>

Anchors::Anchors(QObject* parent) : QObject(parent) {}

void Anchors::add(QWidget* control, int locks)
{
    QWidget* parent = control->parentWidget();
    for (Parent& p : m_parents) {
        if (p.widget == parent) {
            p.children.append({control, locks});
            return;
        }
    }
    Parent p;
    p.widget = parent;
    p.placed = parent->size();
    p.children.append({control, locks});
    m_parents.append(p);
    parent->installEventFilter(this);
}

int Anchors::locks(const QWidget* control) const
{
    for (const Parent& p : m_parents)
        for (const Entry& e : p.children)
            if (e.control == control) return e.locks;
    return -1;
}

void Anchors::apply()
{
    for (Parent& p : m_parents) {
        if (!p.widget) continue;
        const QSize now = p.widget->size();
        const int dx = now.width() - p.placed.width();
        const int dy = now.height() - p.placed.height();
        if (dx == 0 && dy == 0) continue;
        p.placed = now;
        for (const Entry& e : p.children)
            if (e.control && e.control->parentWidget() == p.widget)
                e.control->setGeometry(moved(e.control->geometry(), e.locks, dx, dy));
    }
}

QRect Anchors::moved(QRect r, int locks, int dx, int dy)
{
    if ((locks & Left) && (locks & Right)) r.setWidth(r.width() + dx);
    else if (locks & Right) r.translate(dx, 0);
    if ((locks & Top) && (locks & Bottom)) r.setHeight(r.height() + dy);
    else if (locks & Bottom) r.translate(0, dy);
    return r;
}

QSize Anchors::placedSize(const QWidget* parent) const
{
    for (const Parent& p : m_parents)
        if (p.widget == parent) return p.placed;
    return parent ? parent->size() : QSize();
}

void Anchors::placeAt(QWidget* control, const QRect& rect, const QSize& size)
{
    const QSize now = placedSize(control->parentWidget());
    const int locks = this->locks(control);
    control->setGeometry(locks < 0 ? rect
                                   : moved(rect, locks, now.width() - size.width(), now.height() - size.height()));
}

bool Anchors::eventFilter(QObject* watched, QEvent* e)
{
    if (e->type() == QEvent::Resize) apply();
    return QObject::eventFilter(watched, e);
}
