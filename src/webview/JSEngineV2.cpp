#include "webview/JSEngineV2.h"

#include <QAbstractEventDispatcher>
#include <QChildEvent>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QShowEvent>
#include <QThread>
#include <QTimer>
#include <QUrl>
#include <QWebChannel>
#include <QWebEngineLoadingInfo>
#include <QWebEnginePage>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <cmath>
#include <limits>
#include <memory>
#include <utility>

#include "app/Delay.h"
#include "app/DialogTool.h"
#include "app/Loopback.h"
#include "app/OS.h"
#include "webview/JSEngineBridge.h"
#include "webview/JSEngineMon.h"
#include "webview/JsString.h"
#include "app/ProgramLog.h"

namespace {

int& syncTimeout()
{
    static int ms = 30000;
    return ms;
}

QString cr() { return OS::CR(); }

// Whether `d` is a whole number that a double holds exactly.
bool isExactWhole(double d)
{
    return std::isfinite(d) && d == std::floor(d) && std::fabs(d) < 9007199254740992.0;
}

QString numberText(double d)
{
    if (isExactWhole(d)) return QString::number(qlonglong(d));
    if (!std::isfinite(d)) return std::isnan(d) ? QStringLiteral("NaN")
                                                : (d > 0 ? QStringLiteral("Infinity")
                                                         : QStringLiteral("-Infinity"));
    return QString::fromStdString(nlohmann::ordered_json(d).dump());
}

// A script value as text: strings unchanged, no value as "", objects and
// arrays as compact JSON.
QString valueText(const QVariant& v)
{
    if (!v.isValid() || v.isNull()) return QString();
    switch (v.typeId()) {
    case QMetaType::QString:
        return v.toString();
    case QMetaType::Bool:
        return v.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    case QMetaType::Double:
    case QMetaType::Float:
        return numberText(v.toDouble());
    case QMetaType::QVariantMap:
    case QMetaType::QVariantList:
    case QMetaType::QVariantHash:
    case QMetaType::QStringList:
        return QString::fromUtf8(QJsonDocument::fromVariant(v).toJson(QJsonDocument::Compact));
    default:
        return v.toString();
    }
}

QVariant toVariant(const QJsonValue& v)
{
    switch (v.type()) {
    case QJsonValue::Bool:
        return v.toBool();
    case QJsonValue::Double: {
        const double d = v.toDouble();
        if (isExactWhole(d)) {
            const qlonglong n = qlonglong(d);
            if (n >= std::numeric_limits<int>::min() && n <= std::numeric_limits<int>::max())
                return int(n);
            return n;
        }
        return d;
    }
    case QJsonValue::String:
        return v.toString();
    case QJsonValue::Array: {
        QVariantList l;
        for (const QJsonValue& e : v.toArray()) l.append(toVariant(e));
        return l;
    }
    case QJsonValue::Object: {
        QVariantMap m;
        const QJsonObject o = v.toObject();
        for (auto it = o.begin(); it != o.end(); ++it) m.insert(it.key(), toVariant(it.value()));
        return m;
    }
    default:
        return QVariant();
    }
}

// Gives the page executeInPomu(method, ...) before its own scripts run. The
// calls made before the channel is up are queued and sent once it is.
const char* const kBootstrap = R"JS(
(function () {
  if (window.executeInPomu) return;
  var host = null, queue = [], pending = {}, next = 0;
  var prefix = Math.random().toString(36).slice(2) + '-';
  function send(c) { host.request(c.id, c.method, c.args); }
  window.executeInPomu = function (method) {
    var args = Array.prototype.slice.call(arguments, 1);
    return new Promise(function (resolve) {
      var c = { id: prefix + (++next), method: String(method), args: args };
      pending[c.id] = resolve;
      if (host) send(c); else queue.push(c);
    });
  };
  var tries = 0;
  function connect() {
    if (typeof qt === 'undefined' || !qt.webChannelTransport) {
      if (++tries < 500) setTimeout(connect, 10);
      return;
    }
    new QWebChannel(qt.webChannelTransport, function (channel) {
      host = channel.objects.pomuHost;
      host.answered.connect(function (id, answer) {
        var resolve = pending[id];
        if (!resolve) return;
        delete pending[id];
        resolve(answer === undefined || answer === null ? '' : String(answer));
      });
      queue.splice(0).forEach(send);
    });
  }
  connect();
})();
)JS";

QString channelScript()
{
    static const QString js = [] {
        QFile f(QStringLiteral(":/qtwebchannel/qwebchannel.js"));
        QString s;
        if (f.open(QIODevice::ReadOnly)) s = QString::fromUtf8(f.readAll());
        else qWarning("JSEngineV2: qwebchannel.js not found in the Qt resources");
        return s + QLatin1Char('\n') + QString::fromUtf8(kBootstrap);
    }();
    return js;
}

// The trace windows close with the viewer; a failure of one does not keep
// the other open.
void closeMonitors()
{
    try {
        if (auto* m = JSEngineMon::openWindow()) m->close();
    } catch (...) {
        ProgramLog::swallowed("closeMonitors (JSEngineMon)");
    }
    try {
        if (auto* m = JSEngineReqMon::openWindow()) m->close();
    } catch (...) {
        ProgramLog::swallowed("closeMonitors (JSEngineReqMon)");
    }
}

} // namespace

// ---------------------------------------------------------------------------

JSEngineBridge::JSEngineBridge(JSEngineV2* view) : QObject(view), m_view(view) {}

void JSEngineBridge::request(const QString& id, const QString& method, const QJsonArray& params)
{
    QVariantList values;
    values.reserve(params.size());
    for (const QJsonValue& v : params) values.append(toVariant(v));
    QMetaObject::invokeMethod(
        this,
        [this, id, method, values] {
            if (!m_view) return;
            QString answer;
            // A page from elsewhere (reached through a link) gets no host.
            if (!JSEngineV2::isTrustedPageUrl(m_view->page()->url())) {
                emit answered(id, answer);
                return;
            }
            // A failing owner's handler must not leave the page waiting; it
            // then gets the empty answer.
            // The handler may hand out events (a synchronous call into the
            // page, a dialog) while the view, and this object with it, is
            // destroyed: then there is no page left to answer.
            const QPointer<JSEngineBridge> self(this);
            try {
                answer = m_view->Event_JavaScriptRequest(method, values);
            } catch (...) {
                qWarning("JSEngineV2: the handler of host request \"%s\" failed",
                         qPrintable(method));
            }
            if (!self) return;
            emit answered(id, answer);
        },
        Qt::QueuedConnection);
}

void JSEngineHotReload::action()
{
    FileWatchdog::action();
    if (engine) engine->reload();
}

// ---------------------------------------------------------------------------

JSEngineV2::JSEngineV2(QWidget* parent) : QWebEngineView(parent)
{
    setContextMenuPolicy(Qt::NoContextMenu);
    installPageBridge();
    watchWindow();

    QWebEnginePage* p = page();
    // The owner hears of loads from the Qt event loop, in the same order, not
    // from inside the web engine's own work: its handlers may then call the
    // page synchronously.
    connect(p, &QWebEnginePage::loadingChanged, this, [this](const QWebEngineLoadingInfo& info) {
        const QString url = info.url().toString();
        switch (info.status()) {
        case QWebEngineLoadingInfo::LoadStartedStatus:
            m_loadStarted = true;
            m_rendererAlive = true; // a new load starts a new renderer if needed
            QMetaObject::invokeMethod(this, [this, url] { Event_DocumentBegin(url); },
                                      Qt::QueuedConnection);
            break;
        case QWebEngineLoadingInfo::LoadSucceededStatus:
        case QWebEngineLoadingInfo::LoadFailedStatus:
            QMetaObject::invokeMethod(this, [this, url] { Event_DocumentComplete(url); },
                                      Qt::QueuedConnection);
            break;
        default:
            break;
        }
    });
    connect(p, &QWebEnginePage::renderProcessTerminated, this,
            [this](QWebEnginePage::RenderProcessTerminationStatus, int) {
                m_rendererAlive = false;
                m_documentReady = false;
                m_waitingScripts.clear(); // the page they were meant for is gone
            });
}

JSEngineV2::~JSEngineV2()
{
    // A started watcher must not reach a viewer that is gone.
    if (m_hotReload) m_hotReload->stop();
    if (!m_closingRaised) {
        m_closingRaised = true;
        closeMonitors();
    }
}

void JSEngineV2::installPageBridge()
{
    m_bridge = new JSEngineBridge(this);
    m_channel = new QWebChannel(this);
    m_channel->registerObject(QStringLiteral("pomuHost"), m_bridge);
    page()->setWebChannel(m_channel);

    QWebEngineScript script;
    script.setName(QStringLiteral("pomu-bridge"));
    script.setSourceCode(channelScript());
    script.setInjectionPoint(QWebEngineScript::DocumentCreation);
    script.setWorldId(QWebEngineScript::MainWorld);
    script.setRunsOnSubFrames(false);
    page()->scripts().insert(script);
}

// --- events ---------------------------------------------------------------

void JSEngineV2::Event_DocumentBegin(const QString& url)
{
    m_documentReady = false;
    emit DocumentBegin(url);
}

void JSEngineV2::Event_DocumentComplete(const QString& url)
{
    disableContextMenu();
    m_documentReady = true;
    const QStringList waiting = std::exchange(m_waitingScripts, {});
    for (const QString& script : waiting)
        page()->runJavaScript(script, QWebEngineScript::MainWorld);
    emit DocumentComplete(url);
}

bool JSEngineV2::isTrustedPageUrl(const QUrl& url)
{
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("file") || scheme == QLatin1String("qrc")) return true;
    if (scheme == QLatin1String("about") && url.path() == QLatin1String("blank")) return true;
    if (scheme == QLatin1String("http") || scheme == QLatin1String("https")) return isLoopbackHost(url.host());
    return false;
}

QString JSEngineV2::Event_JavaScriptRequest(const QString& method, const QVariantList& parameters)
{
    debugJSRequest(method, parameters);
    // Without a connected handler the signal returns an empty String.
    return emit JavaScriptRequest(method, parameters);
}

void JSEngineV2::Event_Closing()
{
    if (m_closingRaised) return;
    m_closingRaised = true;
    if (m_hotReload) m_hotReload->stop();
    closeMonitors();
    emit Closing();
}

void JSEngineV2::closeSeen()
{
    // The close of the window can still be refused by its own handler: decide
    // once it has run.
    QPointer<JSEngineV2> self(this);
    QTimer::singleShot(0, this, [self] {
        if (self && !self->window()->isVisible()) self->Event_Closing();
    });
}

bool JSEngineV2::event(QEvent* e)
{
    if (e->type() == QEvent::Close && window() == this) closeSeen();
    if (e->type() == QEvent::ParentChange) watchWindow();
    // A part of the view (the one it hands its keys to is made anew with
    // each renderer) is ready before it can be shown, so before it can take
    // the focus.
    if (e->type() == QEvent::ChildPolished) static_cast<QChildEvent*>(e)->child()->installEventFilter(this);
    return QWebEngineView::event(e);
}

bool JSEngineV2::eventFilter(QObject* watched, QEvent* e)
{
    if (e->type() == QEvent::Close && watched == m_filteredWindow) closeSeen();
    // The part that takes the view's keys is what a screen reader announces
    // first when the focus comes to the view, before the page's control that
    // takes it: it bears the view's name, never none.
    if (e->type() == QEvent::FocusIn && watched == focusProxy() && focusProxy()->accessibleName() != accessibleName())
        focusProxy()->setAccessibleName(accessibleName());
    return QWebEngineView::eventFilter(watched, e);
}

void JSEngineV2::showEvent(QShowEvent* e)
{
    QWebEngineView::showEvent(e);
    m_closingRaised = false;
    watchWindow();
}

void JSEngineV2::watchWindow()
{
    // The viewer closes with the window that holds it, also while hidden.
    QWidget* w = window();
    if (w == m_filteredWindow) return;
    if (m_filteredWindow) m_filteredWindow->removeEventFilter(this);
    m_filteredWindow = (w != this) ? w : nullptr;
    if (m_filteredWindow) m_filteredWindow->installEventFilter(this);
}

// --- set-up and loading ------------------------------------------------------

void JSEngineV2::init(const QString& htmlFile, bool debug, bool dispatchConsole)
{
    m_htmlFile = htmlFile;
    m_debug = debug;
    setAcceptDrops(true);
    if (!htmlFile.isEmpty()) loadHtmlFile(htmlFile);
    if (dispatchConsole) dispatchConsoleLog();

    const QString folder = m_htmlFile.isEmpty()
        ? QDir::toNativeSeparators(QDir::cleanPath(getAppResourcesPath()))
        : QDir::toNativeSeparators(QFileInfo(m_htmlFile).absolutePath());
    auto* watcher = new JSEngineHotReload(folder, this);
    delete m_hotReload;
    m_hotReload = watcher;
    m_hotReload->engine = this;
}

void JSEngineV2::loadHtmlFile(const QString& path)
{
    if (!path.isEmpty()) {
        // Always below the program folder, also for a path that looks absolute.
        QString rel = path;
        rel.replace(QLatin1Char('\\'), QLatin1Char('/'));
        while (rel.startsWith(QLatin1Char('/'))) rel.remove(0, 1);
        m_htmlFile = getAppResourcesPath() + OS::nativeSeparators(rel);
    }
    if (m_htmlFile.isEmpty()) return;
    m_loadStarted = true;
    if (m_debug)
        trace(QStringLiteral(".loadHtmlFile():") + cr() + QStringLiteral("Loading file: ")
              + m_htmlFile + cr() + cr() + QStringLiteral("===") + cr());
    const QString file = QFileInfo(m_htmlFile).canonicalFilePath();
    load(QUrl::fromLocalFile(file.isEmpty() ? QDir::fromNativeSeparators(m_htmlFile) : file));
}

QString JSEngineV2::getAppResourcesPath() { return OS::app_resources_path(); }

void JSEngineV2::disableContextMenu()
{
    ExecuteJavaScript(QStringLiteral(
        "document.addEventListener('contextmenu', function(e){ e.preventDefault(); }, false);"));
}

void JSEngineV2::dispatchConsoleLog()
{
    ExecuteJavaScript(QStringLiteral(
        "class consoleOverwrite {log(msg){ executeInPomu('console.log', msg); }};"
        "let console=new consoleOverwrite()"));
    if (m_debug)
        trace(QStringLiteral(".dispatchConsoleLog():") + cr()
              + QStringLiteral("HTML content reloaded and console.log() forwarded to Pomu. ") + cr()
              + QStringLiteral("Keep in mind, that Pomu only accepts strings and numbers.") + cr()
              + QStringLiteral("Output will appear in the JSEngineReqMon window.") + cr() + cr()
              + QStringLiteral("===") + cr());
}

void JSEngineV2::reload() { ExecuteJavaScript(QStringLiteral("location.reload();")); }

bool JSEngineV2::hotreloadStart()
{
    if (!m_hotReload) return false;
    m_hotReload->start();
    return true;
}

bool JSEngineV2::hotReloadStop() { return m_hotReload && m_hotReload->stop(); }

void JSEngineV2::delay(int ticks) { ::delay(ticks); }

// --- script execution --------------------------------------------------------

int JSEngineV2::syncTimeoutMs() { return syncTimeout(); }
void JSEngineV2::setSyncTimeoutMs(int ms) { syncTimeout() = ms; }

bool JSEngineV2::hasPage() const { return m_loadStarted || !url().isEmpty(); }

void JSEngineV2::ExecuteJavaScript(const QString& script)
{
    // Nothing to run it in yet, or its renderer has died (until a new load).
    if (!m_rendererAlive || !hasPage()) return;
    if (!m_documentReady) {
        m_waitingScripts << script;
        return;
    }
    page()->runJavaScript(script, QWebEngineScript::MainWorld);
}

QString JSEngineV2::ExecuteJavaScriptSync(const QString& script)
{
    // Nothing to ask while no page is there or its renderer has died.
    if (!m_rendererAlive || !hasPage()) return QString();

    struct State {
        bool done = false;
        QVariant value;
    };
    auto state = std::make_shared<State>();
    QPointer<JSEngineV2> self(this);
    QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance();
    QElapsedTimer clock;
    clock.start();
    // A page still loading has not defined its functions yet: wait for it
    // (the scripts handed over meanwhile run first, in order).
    while (self && self->m_rendererAlive && !self->m_documentReady && clock.elapsed() < syncTimeout()) {
        QCoreApplication::sendPostedEvents();
        if (!dispatcher->processEvents(QEventLoop::AllEvents)) QThread::msleep(1);
    }
    if (!self || !m_rendererAlive) return QString();
    page()->runJavaScript(script, QWebEngineScript::MainWorld, [state](const QVariant& v) {
        state->done = true;
        state->value = v;
    });

    // The wait hands out events itself instead of running a nested QEventLoop:
    // an exec()'d loop runs timers only when idle, and the web engine keeps
    // posting work, so the answer could be held up until the time-out. Timers
    // are not relied on either (inside a timer's handler Qt holds other timers
    // back); the time-out is measured.
    while (!state->done) {
        if (!self || !self->m_rendererAlive || clock.elapsed() >= syncTimeout()) break;
        // Posted events first, directly: the dispatcher does not hand them
        // out again while a posted event's handler (a document event, a host
        // request) is what called us, and the web engine's work arrives so.
        QCoreApplication::sendPostedEvents();
        // User input is handled too: held back, it would reach the widgets
        // later and out of order with what was sent meanwhile.
        if (!dispatcher->processEvents(QEventLoop::AllEvents)) QThread::msleep(1);
    }
    if (!self || !state->done) return QString();
    return valueText(state->value);
}

QString JSEngineV2::base64Encode(const QString& text)
{
    QString s = QString::fromLatin1(text.toUtf8().toBase64());
    s.remove(QChar(QChar::LineFeed));
    s.remove(QChar(QChar::CarriageReturn));
    return s;
}

// --- page function calls -----------------------------------------------------

void JSEngineV2::run(const QString& func, const nlohmann::ordered_json& data)
{
    if (m_debug)
        trace(QStringLiteral("SCRIPT ENGINE INPUT:") + cr() + cr()
              + QStringLiteral("ASYNC function requested: ") + cr() + func + QStringLiteral("()")
              + cr() + cr() + QStringLiteral("JSON data package:") + cr() + cr() + traceJson(data)
              + cr() + cr() + QStringLiteral("===") + cr());
    ExecuteJavaScript(func + QLatin1Char('(') + JsString::json(data) + QLatin1Char(')'));
}

void JSEngineV2::run(const QString& func) { run(func, nlohmann::ordered_json::object()); }

void JSEngineV2::run(const QString& func, const QString& arg, bool encode)
{
    const QString text = encode ? base64Encode(arg) : arg;
    ExecuteJavaScript(func + QLatin1Char('(') + JsString::literal(text) + QLatin1Char(')'));
}

QString JSEngineV2::runSynced(const QString& func, const nlohmann::ordered_json& data)
{
    if (m_debug)
        trace(QStringLiteral("SCRIPT ENGINE INPUT:") + cr() + cr()
              + QStringLiteral("SYNC function requested: ") + cr() + func + QStringLiteral("()")
              + cr() + cr() + QStringLiteral("JSON data package:") + cr() + cr() + traceJson(data)
              + cr() + QStringLiteral("===") + cr());
    QPointer<JSEngineV2> self(this);
    const QString result =
        ExecuteJavaScriptSync(func + QLatin1Char('(') + JsString::json(data) + QLatin1Char(')'));
    if (self && m_debug) {
        trace(QStringLiteral("SCRIPT ENGINE OUTPUT:") + cr() + cr() + traceText(result) + cr()
              + QStringLiteral("===") + cr());
    }
    return result;
}

QString JSEngineV2::runSynced(const QString& func)
{
    return runSynced(func, nlohmann::ordered_json::object());
}

QString JSEngineV2::runSynced(const QString& func, const QString& arg, bool encode)
{
    const QString text = encode ? base64Encode(arg) : arg;
    return ExecuteJavaScriptSync(func + QLatin1Char('(') + JsString::literal(text) + QLatin1Char(')'));
}

// --- monitors -----------------------------------------------------------------

void JSEngineV2::trace(const QString& record) { JSEngineMon::instance()->log(record); }

QString JSEngineV2::traceJson(const nlohmann::ordered_json& j)
{
    QString s = QString::fromStdString(
        j.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
    s.replace(QChar(QChar::LineFeed), QChar(QChar::CarriageReturn));
    return s;
}

QString JSEngineV2::traceText(const QString& text)
{
    const auto parsed = nlohmann::ordered_json::parse(text.toStdString(), nullptr, false);
    return parsed.is_discarded() ? text : traceJson(parsed);
}

void JSEngineV2::debugJSRequest(const QString& method, const QVariantList& params)
{
    if (!m_debug) return;
    const QString data = params.isEmpty() ? QStringLiteral("NO DATA SUBMITTED")
                                          : valueText(params.constFirst());
    JSEngineReqMon::instance()->log(QStringLiteral("Method request ID: ") + cr() + method + cr()
                                    + cr() + QStringLiteral("Incoming data: ") + cr() + cr()
                                    + traceText(data) + cr() + cr() + QStringLiteral("===") + cr());
}

void JSEngineV2::showMonitor()
{
    JSEngineMon* m = JSEngineMon::instance();
    m->engine = this;
    m->show();
    m->raise();
}

void JSEngineV2::showReqMon()
{
    JSEngineReqMon* m = JSEngineReqMon::instance();
    m->engine = this;
    m->show();
    m->raise();
}

void JSEngineV2::debugHtmlFile()
{
    if (!m_debug) return;
    trace(QStringLiteral(".debugHtmlFile():") + cr() + QStringLiteral("Opening file in browser: ")
          + QDir::toNativeSeparators(m_htmlFile) + cr() + cr()
          + QStringLiteral("This is for in-browser debugging only.") + cr() + cr()
          + QStringLiteral("Previous DOM mods will not be available and Pomu related functions "
                           "will throw errors.")
          + cr() + cr() + QStringLiteral("===") + cr());
}
