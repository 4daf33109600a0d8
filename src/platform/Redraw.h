#pragma once
class QWidget;

namespace Platform {
// Switches a window's redrawing off or on; switching it on repaints at once.
void setRedraw(QWidget* w, bool on);
}
