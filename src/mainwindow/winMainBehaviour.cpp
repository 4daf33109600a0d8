// The main window's behaviour: opening and closing, initialisation, enabling
// rules, sidebar, orders, search field, date widgets, sync consoles,
// splitters, log sockets, engine messages and links.
#include "mainwindow/winMain.h"

// Runs through handle() like every handler wired in the layout: nothing runs once the window's
// close has been carried out, and a close that comes meanwhile waits. Here the body is empty.
void winMain::Event_Opening() {}
void winMain::Event_Closing() {}
bool winMain::Event_MouseDown(int, int) { return false; }

void winMain::init() {}
void winMain::updateGUI() {}
void winMain::buildSidebar() {}

// Reached from the sidebar's onListItemClicked through handle(), with the row, its caption and its
// tag as the menu reports them.
void winMain::sidebar_onListItemClicked(VerticalMenu*, int, const QString&, VerticalMenuRowTag*) {}

void winMain::btnGetOrders_Pressed(DesktopBevelButton*) {}
void winMain::btnOrdersExport_Pressed(DesktopBevelButton*) {}
void winMain::btnOrdersSelectAll_Pressed(DesktopBevelButton*) {}
void winMain::btnOrdersSelectNone_Pressed(DesktopBevelButton*) {}
void winMain::btnShowBackend_Pressed(DesktopBevelButton*) {}
// Connected to the list's Opening signal in _CreateControls0; openControls opens each JSONListbox
// once, after all five creation steps.
void winMain::lstOrders_Opening(JSONListbox*) {}
void winMain::lstOrders_SelectionChanged(JSONListbox*) {}
// Called straight from the list's PaintCellText signal, not through handle(), so it also runs
// after the window's close; its bool goes back to the list unchanged, here false for every cell.
bool winMain::lstOrders_PaintCellText(JSONListbox*, QPainter*, int, int, int, int) { return false; }

// Tied to no signal: openControls calls it by the control's name, once, after all creation steps.
void winMain::lstOrdersSearch_Opening(JSONListboxSearch*) {}
void winMain::lstOrdersSearch_onEnter(JSONListboxSearch*, const QString&) {}
void winMain::lstOrdersSearch_onClear(JSONListboxSearch*) {}

// Each date widget's DocumentComplete reaches its handler through WINMAIN_DATEWIDGET, which calls
// setTabOrder right after it so that the page's new view gets its place in the keyboard order.
void winMain::jsDateTimePicker_DocumentComplete(JSONWidget*, const QString&) {}
// The returned string goes back through handle() as the answer to the page's JavaScriptRequest;
// this one answers an empty QString for every method.
QString winMain::jsDateTimePicker_JavaScriptRequest(JSONWidget*, const QString&, const QVariantList&) { return QString(); }
void winMain::jsDateTimePicker2_DocumentComplete(JSONWidget*, const QString&) {}
QString winMain::jsDateTimePicker2_JavaScriptRequest(JSONWidget*, const QString&, const QVariantList&) { return QString(); }
void winMain::jsDateTimePicker3_DocumentComplete(JSONWidget*, const QString&) {}
QString winMain::jsDateTimePicker3_JavaScriptRequest(JSONWidget*, const QString&, const QVariantList&) { return QString(); }

// Splitter1 sits on the Stock page, Splitter2 on Articles and Splitter3, hidden, on Orders; each
// Opening is connected through handle().
void winMain::Splitter1_Opening(Splitter*) {}
void winMain::Splitter2_Opening(Splitter*) {}
void winMain::Splitter3_Opening(Splitter*) {}

void winMain::btnSyncStockStart_Pressed(DesktopBevelButton*) {}
void winMain::btnSyncStockStop_Pressed(DesktopBevelButton*) {}
void winMain::btnSyncStockClear_Pressed(DesktopBevelButton*) {}
void winMain::btnSyncArticlesStart_Pressed(DesktopBevelButton*) {}
void winMain::btnSyncArticlesStop_Pressed(DesktopBevelButton*) {}
void winMain::btnSyncArticlesClear_Pressed(DesktopBevelButton*) {}
// Like lstOrders_PaintCellText, these run without handle(); each answers false for every cell.
bool winMain::lstIPCStock_PaintCellText(JSONListbox*, QPainter*, int, int, int, int) { return false; }
bool winMain::lstIPCArticles_PaintCellText(JSONListbox*, QPainter*, int, int, int, int) { return false; }

// Fed by the engine client's onIPCDataReceived, which is connected in _CreateEngineMember before
// any control exists.
void winMain::PythonEngineV21_onIPCDataReceived(PythonEngineV2*, const QString&) {}
// Each socket's DataAvailable is connected in _CreateControls4; the stock socket's Port is
// stockLogPort() and the articles socket's is articlesLogPort().
void winMain::IpcSyncStock_DataAvailable(UDPSocket*) {}
void winMain::IpcSyncArticles_DataAvailable(UDPSocket*) {}

// The MouseDown result goes back through handle() to the label's MouseDown signal; each link here
// answers false.
bool winMain::lnkHelp_MouseDown(DesktopLabel*, int, int) { return false; }
bool winMain::lnkHelp3_MouseDown(DesktopLabel*, int, int) { return false; }
bool winMain::lnkHelp4_MouseDown(DesktopLabel*, int, int) { return false; }
bool winMain::lnkHelp5_MouseDown(DesktopLabel*, int, int) { return false; }
bool winMain::lnkHelp7_MouseDown(DesktopLabel*, int, int) { return false; }
bool winMain::lnkHelp8_MouseDown(DesktopLabel*, int, int) { return false; }
bool winMain::lnkHelp9_MouseDown(DesktopLabel*, int, int) { return false; }
bool winMain::linkTestSingleStock_MouseDown(DesktopLabel*, int, int) { return false; }
bool winMain::linkTestSingleArticle_MouseDown(DesktopLabel*, int, int) { return false; }

// Hover handlers, wired in threes with MouseDown by WINMAIN_LINK; the two test-single links are
// wired by hand to the same three signals.
void winMain::lnkHelp_MouseEnter(DesktopLabel*) {}
void winMain::lnkHelp_MouseExit(DesktopLabel*) {}
void winMain::lnkHelp2_MouseEnter(DesktopLabel*) {}
void winMain::lnkHelp2_MouseExit(DesktopLabel*) {}
void winMain::lnkHelp3_MouseEnter(DesktopLabel*) {}
void winMain::lnkHelp3_MouseExit(DesktopLabel*) {}
void winMain::lnkHelp4_MouseEnter(DesktopLabel*) {}
void winMain::lnkHelp4_MouseExit(DesktopLabel*) {}
void winMain::lnkHelp5_MouseEnter(DesktopLabel*) {}
void winMain::lnkHelp5_MouseExit(DesktopLabel*) {}
void winMain::lnkHelp6_MouseEnter(DesktopLabel*) {}
void winMain::lnkHelp6_MouseExit(DesktopLabel*) {}
void winMain::lnkHelp7_MouseEnter(DesktopLabel*) {}
void winMain::lnkHelp7_MouseExit(DesktopLabel*) {}
void winMain::lnkHelp8_MouseEnter(DesktopLabel*) {}
void winMain::lnkHelp8_MouseExit(DesktopLabel*) {}
void winMain::lnkHelp9_MouseEnter(DesktopLabel*) {}
void winMain::lnkHelp9_MouseExit(DesktopLabel*) {}
void winMain::lnkHelp10_MouseEnter(DesktopLabel*) {}
void winMain::lnkHelp10_MouseExit(DesktopLabel*) {}
void winMain::lnkHelp11_MouseEnter(DesktopLabel*) {}
void winMain::lnkHelp11_MouseExit(DesktopLabel*) {}
void winMain::lnkHelp12_MouseEnter(DesktopLabel*) {}
void winMain::lnkHelp12_MouseExit(DesktopLabel*) {}
void winMain::linkTestSingleStock_MouseEnter(DesktopLabel*) {}
void winMain::linkTestSingleStock_MouseExit(DesktopLabel*) {}
void winMain::linkTestSingleArticle_MouseEnter(DesktopLabel*) {}
void winMain::linkTestSingleArticle_MouseExit(DesktopLabel*) {}
