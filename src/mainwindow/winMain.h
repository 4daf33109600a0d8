#pragma once
#include <QHash>
#include <QList>
#include <QMainWindow>
#include <QPointer>
#include <QString>
#include <QVariantList>
#include <memory>
#include <stdexcept>

#include "controls/Splitter.h"
#include "controls/SwitchButton.h"
#include "controls/VerticalMenu.h"
#include "engine/PythonEngineV2.h"
#include "forms/JSONControls.h"
#include "forms/JSONFormController.h"
#include "forms/JSONSwitchButton.h"
#include "forms/JSONTool.h"
#include "forms/JSONWidget.h"
#include "jsonlist/JSONListbox.h"
#include "jsonlist/JSONListboxSearch.h"
#include "mainwindow/DesktopControls.h"
#include "mainwindow/winMainControls.h"

class AutoUpdate;
class Anchors;
class winMainBehaviourState;
namespace Platform {
class CloseRequestWatch;
}
class QPainter;
class QScreen;

// The error of a control accessor or of _ControlByName: no control of that
// name is registered, or the one registered is not of the accessor's class.
// what() names the control and the class, in German like the program's other
// messages. An error passes on to the caller; the application object swallows
// what escapes an event handler.
class ControlLookupError : public std::logic_error {
public:
    using std::logic_error::logic_error;
};

// The orders search field as placed on the main window: the search box with
// the weak window link and index of a placed control.
class winMain_lstOrdersSearch_ : public PaneChild<JSONListboxSearch> {
    Q_OBJECT
public:
    explicit winMain_lstOrdersSearch_(QWidget* parent = nullptr);
};

// The program's main window: a sidebar and a page container with seven pages
// (0 orders, 1 empty, 2 info, 3 API settings, 4 sync settings, 5 stock
// console, 6 article console), 1200 x 780 and never smaller.
//
// Every control and non-visual member is registered under its name and
// reached through the typed accessor of the same name (generated from
// winMainControls.h); a handler is named after its control and event.
//
// Where the code lives:
//   winMain.cpp                 window, registry, accessors, winMain(), frame,
//                               open(), window events
//   winMainLayout.cpp           the five creation steps: every control with
//                               its place, anchors, caption, binding, handlers;
//                               keyboard order; the controls' opening pass
//   LayoutBuilder.cpp           class defaults, fonts and colours of each kind
//   Anchors.cpp                 the anchor helper
//   DesktopControls.cpp         plain control kinds, UDP socket, Edit menu
//   winMainOwnHandlers.cpp      handlers that do nothing or only run updateGUI,
//                               and process()
//   behaviour/*.cpp             window behaviour: Event_Opening/Closing/MouseDown,
//                               init, updateGUI, buildSidebar, the handlers of
//                               sidebar, orders, search field, date widgets,
//                               consoles, splitters, log sockets, engine
//                               messages, help links, link enter/exit,
//                               linkTestSingle*
//   settingspages/winMain*.cpp  configuration: btnSaveAPI, btnSaveSyncStock,
//                               btnTest*, btnPath*, lnkHelp2/6/10/11/12 presses,
//                               switch couplings, FrmCtrlCfg_onFormChanged,
//                               validateSourcePath, saveSystemInfo,
//                               saveConfigAPI, createProfile, activeProfileUrl,
//                               loadConfig, importConfig, exportConfig
class winMain : public QMainWindow {
    Q_OBJECT
public:
    using Json = nlohmann::ordered_json;

    // Builds the window: frame, menu bar, the five creation steps. Nothing
    // opens yet: open() runs the openings.
    // The parent has no default on purpose: inside the class `winMain()`
    // names the class, so a forgotten "::" (write `::winMain()` for the
    // window accessor in member code) fails to compile instead of building
    // a second window.
    explicit winMain(QWidget* parent);
    ~winMain() override;

    // The window's opening, once: every control's opening handler in
    // creation order (openControls), then Event_Opening. winMain() calls it
    // before showing the window.
    void open();
    // Only the controls' opening handlers, once (tests and tools that build
    // the window without starting the engine).
    void openControls();
    // Shows the window on the main screen. Where the screen's free area holds
    // the window at its designed size with its frame, it shows so, centred.
    // Otherwise the window takes that area (maximised), it can be made no
    // smaller than the area allows, and its pages scroll inside it with their
    // designed layout. Once shown, only show() runs.
    void showOnScreen();

    // ---- registry ----------------------------------------------------------
    // Registers `control` under `name` (also its objectName). A name is
    // registered once; a second registration throws ControlLookupError.
    void _AddControl(const QString& name, QObject* control);
    // The object registered under `name`; throws ControlLookupError
    // "Kein Steuerelement namens »name« im Hauptfenster." when there is none.
    QObject* _ControlByName(const QString& name) const;
    // Lookup plus class test; throws ControlLookupError
    // "Das Steuerelement »name« ist kein Class." on a wrong class.
    template <class T>
    T* control(const QString& name) const
    {
        QObject* o = _ControlByName(name);
        T* t = qobject_cast<T*>(o);
        if (!t)
            throw ControlLookupError(QStringLiteral("Das Steuerelement »%1« ist kein %2.")
                                         .arg(name, QString::fromLatin1(T::staticMetaObject.className()))
                                         .toStdString());
        return t;
    }
    // The widget of page 0..6 of containerMain, or the window's content
    // area for -1 (the parent of the controls placed there).
    QWidget* pageWidget(int page) const;
    // Names in creation order.
    const QStringList& controlNames() const { return m_order; }
    // The page (0..6) a control lies on, -1 for the window itself.
    int pageOf(const QWidget* control) const;
    // A control's rectangle in window coordinates (content area).
    QRect windowRect(const QWidget* control) const;

    // ---- control accessors (one per control and member, creation order) ----
#define WINMAIN_ACCESSOR(name, Type, page) \
    Type* name() const { return control<Type>(QStringLiteral(#name)); }
    WINMAIN_CONTROLS(WINMAIN_ACCESSOR)
#undef WINMAIN_ACCESSOR

    // Per-placement classes of the search field and the seven members.
    using lstOrdersSearch_ = winMain_lstOrdersSearch_;
    using _wrapper_PythonEngineV21 = PaneChild<PythonEngineV2>;
    using _wrapper_FrmCtrlCfg = PaneChild<JSONFormController>;
    using _wrapper_FrmCtrlLastSyncOrders = PaneChild<JSONFormController>;
    using _wrapper_IpcSyncStock = PaneChild<UDPSocket>;
    using _wrapper_IpcSyncArticles = PaneChild<UDPSocket>;
    using _wrapper_FrmCtrlLastSyncStock = PaneChild<JSONFormController>;
    using _wrapper_FrmCtrlLastSyncArticles = PaneChild<JSONFormController>;

    // Local ports of the two log sockets: 8124 (stock) and 8123 (articles),
    // or the environment variables QUORIX_STOCK_LOG_PORT and
    // QUORIX_ARTICLES_LOG_PORT when set to a port number (tests; 0: any free
    // port, read back from the bound socket).
    static int stockLogPort();
    static int articlesLogPort();

    // ---- control event handlers ----------------------------------------------
    void sidebar_onListItemClicked(VerticalMenu* menu, int row, const QString& caption, VerticalMenuRowTag* tag);
    void btnOrdersSelectAll_Pressed(DesktopBevelButton* button);
    void lstOrders_SelectionChanged(JSONListbox* list);
    void lstOrders_Opening(JSONListbox* list);
    void lstOrders_DoublePressed(JSONListbox* list);
    bool lstOrders_PaintCellText(JSONListbox* list, QPainter* g, int row, int column, int x, int y);
    bool lnkHelp_MouseDown(DesktopLabel* label, int x, int y);
    void lnkHelp_MouseEnter(DesktopLabel* label);
    void lnkHelp_MouseExit(DesktopLabel* label);
    void btnGetOrders_Pressed(DesktopBevelButton* button);
    void btnOrdersSelectNone_Pressed(DesktopBevelButton* button);
    void btnOrdersExport_Pressed(DesktopBevelButton* button);
    bool lnkHelp10_MouseDown(DesktopLabel* label, int x, int y);
    void lnkHelp10_MouseEnter(DesktopLabel* label);
    void lnkHelp10_MouseExit(DesktopLabel* label);
    bool lnkHelp11_MouseDown(DesktopLabel* label, int x, int y);
    void lnkHelp11_MouseEnter(DesktopLabel* label);
    void lnkHelp11_MouseExit(DesktopLabel* label);
    void btnPathExport_Action(BevelButton* button);
    bool lnkHelp6_MouseDown(DesktopLabel* label, int x, int y);
    void lnkHelp6_MouseEnter(DesktopLabel* label);
    void lnkHelp6_MouseExit(DesktopLabel* label);
    void jsDateTimePicker_DocumentComplete(JSONWidget* widget, const QString& url);
    QString jsDateTimePicker_JavaScriptRequest(JSONWidget* widget, const QString& method, const QVariantList& parameters);
    void btnSaveAPI_Pressed(DesktopBevelButton* button);
    void btnSaveSyncStock_Pressed(DesktopBevelButton* button);
    void switchQueryClosed_onChanged(JSONSwitchButton* sw);
    void btnTestODBC_Pressed(DesktopBevelButton* button);
    void switchAPIODBC_onChanged(JSONSwitchButton* sw);
    void switchAPIODBC_Opening(JSONSwitchButton* sw);
    void btnTestWooAPI_Pressed(DesktopBevelButton* button);
    void switchArticleSyncTieredPrices_onChanged(JSONSwitchButton* sw);
    void switchArticleSyncImg_onChanged(JSONSwitchButton* sw);
    void switchArticleSyncImg_Opening(JSONSwitchButton* sw);
    void btnPathImg_Action(BevelButton* button);
    bool lnkHelp2_MouseDown(DesktopLabel* label, int x, int y);
    void lnkHelp2_MouseEnter(DesktopLabel* label);
    void lnkHelp2_MouseExit(DesktopLabel* label);
    bool lnkHelp12_MouseDown(DesktopLabel* label, int x, int y);
    void lnkHelp12_MouseEnter(DesktopLabel* label);
    void lnkHelp12_MouseExit(DesktopLabel* label);
    void Splitter1_Opening(Splitter* splitter);
    void btnSyncStockStop_Pressed(DesktopBevelButton* button);
    void btnSyncStockClear_Pressed(DesktopBevelButton* button);
    void jsDateTimePicker2_DocumentComplete(JSONWidget* widget, const QString& url);
    QString jsDateTimePicker2_JavaScriptRequest(JSONWidget* widget, const QString& method, const QVariantList& parameters);
    void btnSyncStockStart_Pressed(DesktopBevelButton* button);
    void btnSyncArticlesClear_Pressed(DesktopBevelButton* button);
    void btnSyncArticlesStop_Pressed(DesktopBevelButton* button);
    void btnSyncArticlesStart_Pressed(DesktopBevelButton* button);
    void jsDateTimePicker3_DocumentComplete(JSONWidget* widget, const QString& url);
    QString jsDateTimePicker3_JavaScriptRequest(JSONWidget* widget, const QString& method, const QVariantList& parameters);
    bool lstIPCStock_PaintCellText(JSONListbox* list, QPainter* g, int row, int column, int x, int y);
    bool lstIPCArticles_PaintCellText(JSONListbox* list, QPainter* g, int row, int column, int x, int y);
    void Splitter2_Opening(Splitter* splitter);
    bool lnkHelp4_MouseDown(DesktopLabel* label, int x, int y);
    void lnkHelp4_MouseEnter(DesktopLabel* label);
    void lnkHelp4_MouseExit(DesktopLabel* label);
    bool lnkHelp5_MouseDown(DesktopLabel* label, int x, int y);
    void lnkHelp5_MouseEnter(DesktopLabel* label);
    void lnkHelp5_MouseExit(DesktopLabel* label);
    bool lnkHelp7_MouseDown(DesktopLabel* label, int x, int y);
    void lnkHelp7_MouseEnter(DesktopLabel* label);
    void lnkHelp7_MouseExit(DesktopLabel* label);
    bool lnkHelp8_MouseDown(DesktopLabel* label, int x, int y);
    void lnkHelp8_MouseEnter(DesktopLabel* label);
    void lnkHelp8_MouseExit(DesktopLabel* label);
    bool lnkHelp9_MouseDown(DesktopLabel* label, int x, int y);
    void lnkHelp9_MouseEnter(DesktopLabel* label);
    void lnkHelp9_MouseExit(DesktopLabel* label);
    bool lnkHelp3_MouseDown(DesktopLabel* label, int x, int y);
    void lnkHelp3_MouseEnter(DesktopLabel* label);
    void lnkHelp3_MouseExit(DesktopLabel* label);
    void switchArticleSyncDescription_onChanged(JSONSwitchButton* sw);
    void btnShowBackend_Pressed(DesktopBevelButton* button);
    void lstOrdersSearch_Opening(JSONListboxSearch* field);
    void lstOrdersSearch_onTextChanged(JSONListboxSearch* field, const QString& text);
    void lstOrdersSearch_onEnter(JSONListboxSearch* field, const QString& text);
    void lstOrdersSearch_onClear(JSONListboxSearch* field);
    void linkTestSingleStock_MouseEnter(DesktopLabel* label);
    void linkTestSingleStock_MouseExit(DesktopLabel* label);
    bool linkTestSingleStock_MouseDown(DesktopLabel* label, int x, int y);
    void linkTestSingleArticle_MouseEnter(DesktopLabel* label);
    void linkTestSingleArticle_MouseExit(DesktopLabel* label);
    bool linkTestSingleArticle_MouseDown(DesktopLabel* label, int x, int y);
    void switchArticleSyncProtectRegPrice_onChanged(JSONSwitchButton* sw);
    void btnTestRestAPI_Pressed(DesktopBevelButton* button);
    void Splitter3_Opening(Splitter* splitter);
    void switchArticleSyncPrices_onChanged(JSONSwitchButton* sw);
    void switchArticleSyncProtectTitle_onChanged(JSONSwitchButton* sw);
    void switchQueryByTimeStamp_onChanged(JSONSwitchButton* sw);
    void switchCustomOpt1_onChanged(JSONSwitchButton* sw);
    void PythonEngineV21_onIPCDataReceived(PythonEngineV2* engine, const QString& data);
    void FrmCtrlCfg_onFormChanged(JSONFormController* controller);
    void IpcSyncStock_DataAvailable(UDPSocket* socket);
    void IpcSyncArticles_DataAvailable(UDPSocket* socket);

    // ---- Edit menu items (lookups by name in the window's menu bar) --------
    // Each throws ControlLookupError when the window has no menu bar.
    QAction* EditMenu() const;
    QAction* EditPaste() const;
    QAction* EditCopy() const;
    QAction* EditCut() const;

    // ---- window events ------------------------------------------------------
    void Event_Opening();
    // Ends the program from inside the opening: closes the window at once
    // (its closing steps run), without showing it again.
    void closeFromOpening();
    // While one lives, a close request (the window manager's, also one that
    // comes while a modal window blocks this one) is held and carried out
    // once the last hold has ended: a fetch or an export runs to its end, a
    // handler that waits on the engine, on a page or on a box returns first.
    class CloseHold {
    public:
        explicit CloseHold(class winMain* window);
        ~CloseHold();
        CloseHold(const CloseHold&) = delete;
        CloseHold& operator=(const CloseHold&) = delete;

    private:
        QPointer<class winMain> m_window;
    };
    // Runs one handler of a control's or member's event: every entry into the
    // window's handlers goes through it. Once the window's close has been
    // carried out it does nothing and returns R() (a press the toolkit, a
    // key, assistive technology or a program delivers late must not start
    // anything with the engine stopped). While the handler runs, a close
    // request and the window's destruction by another program are held
    // (CloseHold): the window is never deleted under a handler that waits on
    // the engine or on a box it shows.
    template <class Handler>
    auto handle(Handler&& handler) -> decltype(handler())
    {
        using R = decltype(handler());
        if (m_closingHandled) return R();
        const CloseHold hold(this);
        return handler();
    }
    // The opening's first two steps: one instance only, and the installation
    // folders usable. False when the program must end (it then quits).
    static bool startUpChecks();
    // Set by winMain() around the build: the checks have passed, and the
    // engine boots while the window is built.
    static bool s_startEarly;
    void Event_Closing();
    bool Event_MouseDown(int x, int y);

    // ---- methods --------------------------------------------------------------
    bool validateSourcePath(const QString& path);
    void init();
    void process();
    void updateGUI();
    void saveSystemInfo();
    void buildSidebar();
    void saveConfigAPI();
    void createProfile();
    QString activeProfileUrl();
    void loadConfig();
    void importConfig();
    // Ends every save of a date form that waits for its status file's lock:
    // nothing of it is written, and the box it shows gives `why`. Done before
    // the status files can become another shop's or an archive's, which the
    // waiting save would otherwise write into.
    void endStatusWaits(const QString& why);
    void exportConfig();

    // ---- properties -------------------------------------------------------------
    bool NoGUI = false;
    bool debug = false;
    std::unique_ptr<JSONTool> jsonTool;
    QString singleJob;
    // Made by the opening of a start with window; create it with the window
    // as its QObject parent (or delete it in the window's destructor).
    AutoUpdate* autoupdate = nullptr;
    Json lstOrdersData; // null until the first fetch
    QString currentShop;
    QString cryptoKey;

    // The anchor helper of this window (tests drive it directly).
    Anchors* anchors() const { return m_anchors; }
    // What the behaviour keeps between the handlers (behaviour/BehaviourState.h).
    winMainBehaviourState& behaviour() const { return *m_behaviour; }

protected:
    void closeEvent(QCloseEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* e) override;
    // Tab and Shift+Tab: from the stop that holds the focus to the next (the
    // previous) one of the keyboard order that can take it now, round from
    // the last stop of the shown page to the sidebar and on. A web page's
    // own controls are walked by the page; it hands the focus back here
    // past its first or last one.
    bool focusNextPrevChild(bool next) override;

private:
    void Layout();
    void CreateControls();
    void _CreateControls0();
    void _CreateControls1();
    void _CreateControls2();
    void _CreateControls3();
    void _CreateControls4();
    QAction* menuItem(const QString& name) const;
    // The window's smallest size on `screen`: its designed size, or as much
    // of it as the screen's free area holds (frame included). True when the
    // screen holds the designed size.
    bool fitMinimumTo(const QScreen* screen);
    bool m_screenWatched = false;
    void setTabOrder();
    void nameFieldsByTheirCaptions();
    // The keyboard order: the sidebar, then each page's stops (made by
    // setTabOrder). A stop holds the focus while it or a part of it has it.
    QList<QPointer<QWidget>> m_tabStops;

    QHash<QString, QPointer<QObject>> m_controls;
    QStringList m_order;
    Anchors* m_anchors = nullptr;
    std::unique_ptr<winMainBehaviourState> m_behaviour;
    bool m_opened = false;
    bool m_controlsOpened = false;
    bool m_closingHandled = false;
    bool m_startedEarly = false;
    // While the opening runs (it hands out events while it waits) a close
    // request is held, and carried out once the opening is done.
    bool m_opening = false;
    bool m_closeHeld = false;
    int m_closeHolds = 0; // CloseHold objects alive
    bool closeIsHeld() const { return m_opening || m_closeHolds > 0; }
    void carryOutHeldClose();
    // A close request comes while the close is held: noted, and a wait for a status file's lock ends.
    void holdClose();
    std::unique_ptr<Platform::CloseRequestWatch> m_closeWatch;
    void _CreateEngineMember();
};

// Outside the class the function below hides the class name; use this alias
// (or `class winMain`) to name the type.
using winMainWindow = winMain;

// The main window: returns the open one, or creates, builds, opens and shows
// a new one (centred on the main screen). Held weakly: once the window is
// destroyed the next call makes a new one.
winMain* winMain();
