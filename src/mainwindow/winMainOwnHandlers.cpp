// Handlers of the main window that are connected but do nothing, or only
// apply the enabling rules, and process().
#include "mainwindow/winMain.h"

void winMain::lstOrders_DoublePressed(JSONListbox*) {}
void winMain::switchArticleSyncProtectRegPrice_onChanged(JSONSwitchButton*) {}
void winMain::switchArticleSyncProtectTitle_onChanged(JSONSwitchButton*) {}
void winMain::lstOrdersSearch_onTextChanged(JSONListboxSearch*, const QString&) {}

// A start without window calls it once after init; there is nothing to do.
void winMain::process() {}

void winMain::switchAPIODBC_onChanged(JSONSwitchButton*) { updateGUI(); }
void winMain::switchAPIODBC_Opening(JSONSwitchButton*) { updateGUI(); }
void winMain::switchArticleSyncImg_onChanged(JSONSwitchButton*) { updateGUI(); }
void winMain::switchArticleSyncImg_Opening(JSONSwitchButton*) { updateGUI(); }
void winMain::switchArticleSyncDescription_onChanged(JSONSwitchButton*) { updateGUI(); }
