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
        for (const Entry& e : p.children) {
            if (!e.control) continue;
            QRect r = e.control->geometry();
            if ((e.locks & Left) && (e.locks & Right)) r.setWidth(r.width() + dx);
            else if (e.locks & Right) r.translate(dx, 0);
            if ((e.locks & Top) && (e.locks & Bottom)) r.setHeight(r.height() + dy);
            else if (e.locks & Bottom) r.translate(0, dy);
            e.control->setGeometry(r);
        }
    }
}

bool Anchors::eventFilter(QObject* watched, QEvent* e)
{
    if (e->type() == QEvent::Resize) apply();
    return QObject::eventFilter(watched, e);
}
