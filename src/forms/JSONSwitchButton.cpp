#include "forms/JSONSwitchButton.h"
#include "app/ProgramLog.h"

JSONSwitchButton::JSONSwitchButton(QWidget* parent) : SwitchButton(parent) {}

void JSONSwitchButton::userChanged()
{
    try {
        if (!reportChange()) return;
        emit onChanged();
    } catch (...) {
        ProgramLog::swallowed("JSONSwitchButton::userChanged");
        // A failing handler must not undo the flip or reach the event loop.
    }
}
