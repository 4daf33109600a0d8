#include "forms/JSONSwitchButton.h"

JSONSwitchButton::JSONSwitchButton(QWidget* parent) : SwitchButton(parent) {}

void JSONSwitchButton::userChanged()
{
    try {
        if (!reportChange()) return;
        emit onChanged();
    } catch (...) {
        // A failing handler must not undo the flip or reach the event loop.
    }
}
