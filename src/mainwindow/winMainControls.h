/*
 * Lists every control and non-visual member of the main window as an X-macro table, split into the
 * engine entry and five step lists. Each step list names, in order, what the matching
 * _CreateControls step makes, so an entry's position is its creation position. WINMAIN_CONTROLS
 * joins them into one list, which a user expands with its own X(name, class, page) to generate
 * code. The class column gives each typed accessor its return type, as in
 * containerMain()->keepInView.
 */
#pragma once
// Every control and non-visual member of the main window, in creation order:
// X(name, class, page). page: -1 the window itself, 0..6 the page of
// containerMain, -2 a non-visual member. The window's typed accessors, its
// registry test and its creation order are all generated from this table.
// The engine client is made before every control: the start-up launches the
// engine as soon as it exists.
#define WINMAIN_ENGINE(X) X(PythonEngineV21, PythonEngineV2, -2)

// Matches _CreateControls0 entry by entry, from the sidebar to btnSaveSyncStock. Steps are not
// grouped by page, so this list mixes window-level controls with pages 0, 2, 3 and 4.
#define WINMAIN_STEP0(X) \
    X(sidebar, VerticalMenu, -1) \
    X(containerMain, DesktopPagePanel, -1) \
    X(btnOrdersSelectAll, DesktopBevelButton, 0) \
    X(lstOrders, JSONListbox, 0) \
    X(lnkHelp, DesktopLabel, 0) \
    X(btnGetOrders, DesktopBevelButton, 0) \
    X(btnOrdersSelectNone, DesktopBevelButton, 0) \
    X(btnOrdersExport, DesktopBevelButton, 0) \
    X(jsInfo, JSONWidget, 2) \
    X(Label5, DesktopLabel, 3) \
    X(Label6, DesktopLabel, 3) \
    X(lnkHelp10, DesktopLabel, 3) \
    X(Label7, DesktopLabel, 3) \
    X(lnkHelp11, DesktopLabel, 3) \
    X(Label8, DesktopLabel, 3) \
    X(btnPathExport, BevelButton, 3) \
    X(Label9, DesktopLabel, 3) \
    X(Label12, DesktopLabel, 4) \
    X(lnkHelp6, DesktopLabel, 4) \
    X(JSONSwitchButton4, JSONSwitchButton, 4) \
    X(jsDateTimePicker, JSONWidget, 0) \
    X(btnSaveAPI, DesktopBevelButton, 3) \
    X(btnSaveSyncStock, DesktopBevelButton, 4)

// Matches _CreateControls1. The page number here and the one passed to P() there name the same
// page; for example, txtAPIURL is 3 here and Api (3) there.
#define WINMAIN_STEP1(X) \
    X(txtAPIURL, JSONTextField, 3) \
    X(txtAPIKey, JSONTextField, 3) \
    X(txtAPISecret, JSONTextField, 3) \
    X(txtPathExport, JSONTextField, 3) \
    X(Label13, DesktopLabel, 4) \
    X(switchQueryClosed, JSONSwitchButton, 4) \
    X(JSONSwitchButton3, JSONSwitchButton, 4) \
    X(Label11, DesktopLabel, 4) \
    X(txtLexSteuerzone, JSONTextField, 4) \
    X(JSONSwitchButton1, JSONSwitchButton, 4) \
    X(Label10, DesktopLabel, 3) \
    X(txtAPICompany, JSONTextField, 3) \
    X(lblAPICompany, DesktopLabel, 3) \
    X(txtAPIUser, JSONTextField, 3) \
    X(lblAPIUser, DesktopLabel, 3) \
    X(btnTestODBC, DesktopBevelButton, 3) \
    X(switchAPIODBC, JSONSwitchButton, 3) \
    X(JSONSwitchButton5, JSONSwitchButton, 4) \
    X(lblODBCReady, DesktopLabel, 3) \
    X(btnTestWooAPI, DesktopBevelButton, 3) \
    X(JSONSwitchButton6, JSONSwitchButton, 4) \
    X(txtAPIPwd, JSONTextField, 3) \
    X(lblAPIPwd, DesktopLabel, 3) \
    X(txtIPCIP, JSONTextField, 4) \
    X(txtIPCIP1, JSONTextField, 4) \
    X(Label14, DesktopLabel, 4) \
    X(switchArticle, JSONSwitchButton, 4) \
    X(switchArticle1, JSONSwitchButton, 4) \
    X(switchArticleUpdImg, JSONSwitchButton, 4)

// Matches _CreateControls2. btnSyncArticlesClear belongs to page 6 but is made here, before the
// other Articles buttons, which come in the next step.
#define WINMAIN_STEP2(X) \
    X(switchArticleSyncTieredPrices, JSONSwitchButton, 4) \
    X(switchArticleSyncImg, JSONSwitchButton, 4) \
    X(btnPathImg, BevelButton, 4) \
    X(txtPathImg, JSONTextField, 4) \
    X(lblPathImg, DesktopLabel, 4) \
    X(txtIPCIP2, JSONTextField, 4) \
    X(txtIPCIP3, JSONTextField, 4) \
    X(Label16, DesktopLabel, 4) \
    X(txtLexSteuerzone1, JSONTextField, 4) \
    X(Label17, DesktopLabel, 4) \
    X(txtLexSteuerzone2, JSONTextField, 4) \
    X(Label18, DesktopLabel, 4) \
    X(Label19, DesktopLabel, 4) \
    X(Label20, DesktopLabel, 4) \
    X(Label21, DesktopLabel, 4) \
    X(Label22, DesktopLabel, 3) \
    X(lnkHelp2, DesktopLabel, 3) \
    X(Label23, DesktopLabel, 3) \
    X(txtRESTUsr, JSONTextField, 3) \
    X(Label24, DesktopLabel, 3) \
    X(lnkHelp12, DesktopLabel, 3) \
    X(txtRESTPwd, JSONTextField, 3) \
    X(Label25, DesktopLabel, 3) \
    X(txtIPCStockConsole, DesktopTextArea, 5) \
    X(Splitter1, Splitter, 5) \
    X(btnSyncStockStop, DesktopBevelButton, 5) \
    X(btnSyncStockClear, DesktopBevelButton, 5) \
    X(jsDateTimePicker2, JSONWidget, 5) \
    X(btnSyncStockStart, DesktopBevelButton, 5) \
    X(btnSyncArticlesClear, DesktopBevelButton, 6)

// Matches _CreateControls3. Within a page the keyboard order goes by TabIndex, not by this order:
// lstIPCStock is listed after the Stock page's console and buttons, yet it comes first there with
// TabIndex 0.
#define WINMAIN_STEP3(X) \
    X(btnSyncArticlesStop, DesktopBevelButton, 6) \
    X(btnSyncArticlesStart, DesktopBevelButton, 6) \
    X(jsDateTimePicker3, JSONWidget, 6) \
    X(lstIPCStock, JSONListbox, 5) \
    X(lstIPCArticles, JSONListbox, 6) \
    X(Splitter2, Splitter, 6) \
    X(txtIPCArticlesConsole, DesktopTextArea, 6) \
    X(JSONTextField1, JSONTextField, 5) \
    X(Label26, DesktopLabel, 5) \
    X(switchArticleUpdImg1, JSONSwitchButton, 4) \
    X(JSONSwitchButton7, JSONSwitchButton, 4) \
    X(switchArticleImageCategory, JSONSwitchButton, 4) \
    X(lnkHelp4, DesktopLabel, 3) \
    X(lnkHelp5, DesktopLabel, 4) \
    X(lnkHelp7, DesktopLabel, 4) \
    X(lnkHelp8, DesktopLabel, 5) \
    X(lnkHelp9, DesktopLabel, 6) \
    X(lnkHelp3, DesktopLabel, 3) \
    X(switchArticleShortDescription, JSONSwitchButton, 4) \
    X(switchArticleSyncDescription, JSONSwitchButton, 4) \
    X(btnShowBackend, DesktopBevelButton, 0) \
    X(lstOrdersSearch, JSONListboxSearch, 0) \
    X(txtAPIDSName, JSONTextField, 3) \
    X(lblAPIDSName, DesktopLabel, 3) \
    X(txtTestSingleStock, DesktopTextField, 5) \
    X(linkTestSingleStock, DesktopLabel, 5) \
    X(linkTestSingleArticle, DesktopLabel, 6) \
    X(txtTestSingleArticle, DesktopTextField, 6) \
    X(switchArticleSyncProtectRegPrice, JSONSwitchButton, 4) \
    X(txtLexSteuerzone3, JSONTextField, 4)

// Matches _CreateControls4. The -2 entries are the non-visual members, made after the last
// settings controls but before lblCurrentShop. No entry in any step names page 1 of containerMain.
#define WINMAIN_STEP4(X) \
    X(txtLexSteuerzone4, JSONTextField, 4) \
    X(btnTestRestAPI, DesktopBevelButton, 3) \
    X(txtOrdersConsole, DesktopTextArea, 0) \
    X(Splitter3, Splitter, 0) \
    X(JSONSwitchButton8, JSONSwitchButton, 4) \
    X(JSONSwitchButton2, JSONSwitchButton, 4) \
    X(switchArticleSyncPrices, JSONSwitchButton, 4) \
    X(switchArticleSyncProtectTitle, JSONSwitchButton, 4) \
    X(switchArticle2, JSONSwitchButton, 4) \
    X(switchArticle3, JSONSwitchButton, 4) \
    X(JSONSwitchButton9, JSONSwitchButton, 4) \
    X(lblSaveMessageAPI, DesktopLabel, 3) \
    X(lblSaveMessageSync, DesktopLabel, 4) \
    X(JSONSwitchButton10, JSONSwitchButton, 4) \
    X(JSONSwitchButton11, JSONSwitchButton, 4) \
    X(switchQueryByTimeStamp, JSONSwitchButton, 4) \
    X(switchCustomOpt1, JSONSwitchButton, 0) \
    X(FrmCtrlCfg, JSONFormController, -2) \
    X(FrmCtrlLastSyncOrders, JSONFormController, -2) \
    X(IpcSyncStock, UDPSocket, -2) \
    X(IpcSyncArticles, UDPSocket, -2) \
    X(FrmCtrlLastSyncStock, JSONFormController, -2) \
    X(FrmCtrlLastSyncArticles, JSONFormController, -2) \
    X(lblCurrentShop, DesktopLabel, -1)

// Putting WINMAIN_ENGINE first makes an expansion visit PythonEngineV21 before the sidebar. A new
// control needs its entry in the step list whose function creates it, at the position where it is
// created.
#define WINMAIN_CONTROLS(X) \
    WINMAIN_ENGINE(X) WINMAIN_STEP0(X) WINMAIN_STEP1(X) WINMAIN_STEP2(X) WINMAIN_STEP3(X) WINMAIN_STEP4(X)
