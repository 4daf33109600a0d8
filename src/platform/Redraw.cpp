#include "platform/Redraw.h"

#include <QWidget>

namespace Platform {

void setRedraw(QWidget* w, bool on)
{
    if (!w) return;
    w->setUpdatesEnabled(on);
    if (on) w->repaint();
}

} // namespace Platform
