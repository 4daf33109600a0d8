#pragma once
#include <QUrl>
// JSEngineV2: the HTML viewer with the page bridge.
//
// How to use it
// -------------
//   auto* v = new JSEngineV2(parent);
//   connect(v, &JSEngineV2::DocumentComplete, this, [](const QString& url) { ... });
//   connect(v, &JSEngineV2::JavaScriptRequest, this,
//           [](const QString& method, const QVariantList& params) -> QString {
//               return QString();   // the answer the page's promise resolves to
//           });
//   v->init("html/myWidget/index.html", /*debug*/ false, /*dispatchConsole*/ false);
//
// * init/loadHtmlFile take a page path relative to the program folder
//   (OS::app_resources_path()), "/" or "\" as separators. The load runs on its
//   own: wait for DocumentComplete (documentReady() is already true inside
//   the handler) before calling page functions.
// * Page -> host: every page gets, before its own scripts run, the function
//       executeInPomu(method, value1, value2, ...)   // returns a Promise
//   Each call raises JavaScriptRequest(method, [value1, ...]) on the UI
//   thread, from the event loop (shortly after the page's call, never inside
//   the web engine's own work, so the handler may call runSynced). The String
//   returned by the directly connected handler resolves the page's promise;
//   without a handler the answer is "", and so it is when the handler throws.
//   Numbers arrive as int/qlonglong (whole numbers) or double, texts as
//   QString, Booleans as bool, objects and arrays as QVariantMap/QVariantList,
//   null/undefined as an invalid QVariant. Connect the handler directly (not
//   queued), or its answer is lost.
//   DocumentBegin/DocumentComplete are raised from the event loop as well.
//   Pages may also be loaded with QWebEngineView::load(url); the events and
//   the host function work the same.
// * Host -> page:
//       run("f", json)          -> f({"a":1})        asynchronous
//       run("f")                -> f({})
//       run("f", text, false)   -> f('text')         (text escaped as a JS literal)
//       run("f", text, true)    -> f('<one-line Base64 of the UTF-8 bytes>')
//       runSynced(...)          -> the same, waits and returns the value as text
//   ExecuteJavaScript(script) / ExecuteJavaScriptSync(script) run a script
//   text of your own. Build texts with JsString::literal()/JsString::json()
//   (webview/JsString.h), never by pasting raw values between quotes.
//   The synchronous forms return "" for undefined/null, a string unchanged,
//   true/false, numbers in their shortest form, objects and arrays as compact
//   JSON. They wait while handing out events (timers, input and repaints go
//   on, so handlers may run meanwhile) and return "" at once when there is no
//   page, and as soon as the renderer dies, the view is destroyed or
//   syncTimeoutMs() (30 s) passes. They may be called from any handler,
//   including the viewer's own events and host requests.
// * debug = true writes trace records to the developer monitors
//   (JSEngineMon/JSEngineReqMon); the program itself always uses false.
#include <QPointer>
#include <QString>
#include <QVariantList>
#include <QWebEngineView>
#include <nlohmann/json.hpp>

#include "webview/FileWatchdog.h"

class QWebChannel;
class JSEngineV2;
class JSEngineBridge;

// The page hot reload: a folder watcher whose action reloads its viewer's page.
class JSEngineHotReload : public FileWatchdog {
    Q_OBJECT
public:
    using FileWatchdog::FileWatchdog;
    // The viewer whose page is reloaded. Without one the action does nothing.
    QPointer<JSEngineV2> engine;
    void action() override;
};

class JSEngineV2 : public QWebEngineView {
    Q_OBJECT
public:
    explicit JSEngineV2(QWidget* parent = nullptr);
    ~JSEngineV2() override;

    // --- state ---------------------------------------------------------
    bool debug() const { return m_debug; }
    void setDebug(bool on) { m_debug = on; }
    // The page path given to init, then the full path of the page loaded.
    QString htmlFile() const { return m_htmlFile; }
    void setHtmlFile(const QString& path) { m_htmlFile = path; }
    // True for pages the host function may serve: the program's own files
    // and pages of servers on this machine (the script engine's manual).
    // Host requests of any other page are answered with "" and not raised.
    static bool isTrustedPageUrl(const QUrl& url);
    // True from the end of a page load until the next load begins.
    bool documentReady() const { return m_documentReady; }
    // The page watcher made by init (not started); null before init.
    JSEngineHotReload* hotReloadHandler() const { return m_hotReload; }
    // The viewer's choice of web engine as the layout stores it (0 or 1). It
    // has no effect: there is one engine.
    int Renderer() const { return m_renderer; }
    void setRenderer(int r) { m_renderer = r; }

    // --- set-up and loading ---------------------------------------------
    // Stores htmlFile and debug, accepts text drops, starts loading the page
    // (unless htmlFile is empty), forwards the console when asked and makes
    // the hot-reload watcher on the page's folder (not started).
    void init(const QString& htmlFile, bool debug, bool dispatchConsole);
    // Loads program folder + path ("/" and "\" both allowed). An empty path
    // loads htmlFile again; with no htmlFile yet it does nothing.
    void loadHtmlFile(const QString& path);
    // The program folder, ending with the separator.
    static QString getAppResourcesPath();
    void disableContextMenu();
    // Turns the page's console.log(msg) into the host request "console.log".
    void dispatchConsoleLog();
    // Asks the page to reload itself (location.reload()).
    void reload();
    // Start/stop the page watcher. They report false and do nothing before
    // init (no watcher), and stop also when the watcher was never started.
    bool hotreloadStart();
    bool hotReloadStop();
    // Waits `ticks` 1/60 s with the event loop running.
    static void delay(int ticks);

    // --- page function calls ----------------------------------------------
    void run(const QString& func, const nlohmann::ordered_json& data);
    void run(const QString& func);
    void run(const QString& func, const QString& arg, bool encode);
    QString runSynced(const QString& func, const nlohmann::ordered_json& data);
    QString runSynced(const QString& func);
    QString runSynced(const QString& func, const QString& arg, bool encode);
    // Standard Base64 of the UTF-8 bytes, on one line.
    static QString base64Encode(const QString& text);

    // The viewer's own script execution. Asynchronous: handed to the page,
    // nothing comes back. Synchronous: the script's value as text (see top).
    // While a page loads, both wait for it: an asynchronous script runs once
    // it has loaded (before DocumentComplete), a synchronous one waits for
    // that (within the time-out), so no page function is called before the
    // page has defined it.
    virtual void ExecuteJavaScript(const QString& script);
    virtual QString ExecuteJavaScriptSync(const QString& script);
    // True once a page load was started (by loadHtmlFile or load()); scripts
    // sent before that are dropped.
    bool hasPage() const;
    // Upper bound of a synchronous call's wait.
    static int syncTimeoutMs();
    static void setSyncTimeoutMs(int ms);

    // --- element helpers -------------------------------------------------
    // Reads the template (program-folder relative), drops its line breaks,
    // fills "{{key}}" from data and inserts it with insertAdjacentHTML.
    void insertElement(const QString& id, const QString& templateFile,
                       const nlohmann::ordered_json& data, const QString& position);
    void emptyElement(const QString& id);
    void addClass(const QString& id, const QString& className);
    void removeClass(const QString& id, const QString& className);
    void setAttribute(const QString& id, const QString& name, const QString& value);
    void removeAttribute(const QString& id, const QString& name);
    void showElement(const QString& id);
    void hideElement(const QString& id);
    void removeElement(const QString& id);
    // The markup inside the document's root element.
    QString getDoc();
    void designMode(bool on);

    // --- form helpers (the page must load jQuery as $) ----------------------
    // Field name -> value text; an empty object when the form cannot be read.
    nlohmann::ordered_json getFormData(const QString& formId);
    // values: an object keyed by field name (setFormData) or element id
    // (setFormDataById); Boolean values also set the checkbox of that id.
    void setFormData(const QString& formId, const nlohmann::ordered_json& values);
    void setFormDataById(const QString& formId, const nlohmann::ordered_json& values);
    // value must be "true" or "false"; anything else is refused (false).
    bool setCheckbox(const QString& id, const QString& value);

    // --- developer monitors ------------------------------------------------
    void showMonitor();
    void showReqMon();
    void debugHtmlFile();
    void debugJSRequest(const QString& method, const QVariantList& params);

signals:
    // Return value: the answer handed back to the page ("" without handler).
    QString JavaScriptRequest(const QString& method, const QVariantList& parameters);
    void Closing();
    void DocumentComplete(const QString& url);
    void DocumentBegin(const QString& url);

protected:
    bool event(QEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* e) override;
    void showEvent(QShowEvent* e) override;

private:
    friend class JSEngineBridge;
    void Event_DocumentBegin(const QString& url);
    void Event_DocumentComplete(const QString& url);
    QString Event_JavaScriptRequest(const QString& method, const QVariantList& parameters);
    void Event_Closing();
    void closeSeen();
    void watchWindow();
    void installPageBridge();
    void trace(const QString& record);
    // Indented JSON for trace records, with CR as the only line break.
    static QString traceJson(const nlohmann::ordered_json& j);
    // JSON text in its pretty trace form; any other text as it came.
    static QString traceText(const QString& text);
    void fillForm(const QString& formId, const nlohmann::ordered_json& values, bool byId);

    bool m_debug = false;
    QString m_htmlFile;
    bool m_documentReady = false;
    // Scripts handed over while the page loads: its functions are not defined
    // yet, so they run, in order, once it has loaded.
    QStringList m_waitingScripts;
    int m_renderer = 0;
    bool m_rendererAlive = true;
    bool m_loadStarted = false;
    bool m_closingRaised = false;
    JSEngineHotReload* m_hotReload = nullptr;
    QWebChannel* m_channel = nullptr;
    JSEngineBridge* m_bridge = nullptr;
    QPointer<QWidget> m_filteredWindow;
};
