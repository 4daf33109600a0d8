// The main window's configuration handlers and methods: saving and loading
// the configuration, connection tests, folder choice, switch couplings and
// shop profiles.
#include "mainwindow/winMain.h"

void winMain::loadConfig() {}
void winMain::saveConfigAPI() {}
void winMain::createProfile() {}
QString winMain::activeProfileUrl() { return QString(); }
void winMain::importConfig() {}
void winMain::exportConfig() {}
bool winMain::validateSourcePath(const QString&) { return true; }
void winMain::saveSystemInfo() {}

void winMain::btnSaveAPI_Pressed(DesktopBevelButton*) {}
void winMain::btnSaveSyncStock_Pressed(DesktopBevelButton*) {}
void winMain::btnTestWooAPI_Pressed(DesktopBevelButton*) {}
void winMain::btnTestRestAPI_Pressed(DesktopBevelButton*) {}
void winMain::btnTestODBC_Pressed(DesktopBevelButton*) {}
void winMain::btnPathExport_Action(BevelButton*) {}
void winMain::btnPathImg_Action(BevelButton*) {}

bool winMain::lnkHelp2_MouseDown(DesktopLabel*, int, int) { return false; }
bool winMain::lnkHelp6_MouseDown(DesktopLabel*, int, int) { return false; }
bool winMain::lnkHelp10_MouseDown(DesktopLabel*, int, int) { return false; }
bool winMain::lnkHelp11_MouseDown(DesktopLabel*, int, int) { return false; }
bool winMain::lnkHelp12_MouseDown(DesktopLabel*, int, int) { return false; }

void winMain::switchQueryClosed_onChanged(JSONSwitchButton*) {}
void winMain::switchQueryByTimeStamp_onChanged(JSONSwitchButton*) {}
void winMain::switchCustomOpt1_onChanged(JSONSwitchButton*) {}
void winMain::switchArticleSyncTieredPrices_onChanged(JSONSwitchButton*) {}
void winMain::switchArticleSyncPrices_onChanged(JSONSwitchButton*) {}
void winMain::FrmCtrlCfg_onFormChanged(JSONFormController*) {}
