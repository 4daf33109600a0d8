// Loading, document events, the host function, page function calls and the
// renderer/destruction guards of the synchronous calls.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimer>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "platform/Process.h"
#include "webview_test_support.h"

using namespace wvtest;

// While set, freed memory is wiped and kept instead of handed back: a use
// of an object after its deletion then fails at once instead of by chance.
static bool g_wipeFreed = false;
// The unsized form is given no size, so while g_wipeFreed is set it cannot wipe the block and only
// keeps it.
void operator delete(void* p) noexcept
{
    if (!g_wipeFreed) std::free(p);
}
// Sized deletes carry the object's size, which lets the wipe cover exactly the freed object.
void operator delete(void* p, std::size_t size) noexcept
{
    // Deleting null must do nothing, so it is checked before either branch.
    if (!p) return;
    if (!g_wipeFreed) return std::free(p);
    std::memset(p, 0, size);
}

namespace {
// useTestRoot() runs before every test so that root() is the folder that relative page paths such
// as html/wvtest/bridge.html are joined to.
class BridgeTest : public ::testing::Test {
protected:
    void SetUp() override { useTestRoot(); }
};

// A text that ends a naive literal early, breaks its line and closes a script tag.
const QString kTricky = QStringLiteral("a'b\\c\nd\r\"e</script><b>ü") + QChar(0x2028) + "f";
}

// One load must report DocumentBegin and then DocumentComplete, each with the page's file URL.
// documentReady() is false in the begin handler and already true inside the complete handler.
TEST_F(BridgeTest, LoadEventsInOrderAndReadyInsideCompleteHandler)
{
    JSEngineV2 v;
    QStringList events;
    bool readyInHandler = false;
    EXPECT_FALSE(v.documentReady());
    QObject::connect(&v, &JSEngineV2::DocumentBegin, [&](const QString& url) {
        events << "begin:" + url;
        EXPECT_FALSE(v.documentReady());
    });
    QString menuBlocked;
    QObject::connect(&v, &JSEngineV2::DocumentComplete, [&](const QString& url) {
        events << "complete:" + url;
        readyInHandler = v.documentReady();
        // A synchronous call made from inside the DocumentComplete handler is answered there; the
        // boolean defaultPrevented comes back as the text "true".
        menuBlocked = v.ExecuteJavaScriptSync(
            "var e = new MouseEvent('contextmenu', {bubbles: true, cancelable: true});"
            "document.body.dispatchEvent(e); e.defaultPrevented");
    });
    ASSERT_TRUE(loadAndWait(v, "html/wvtest/bridge.html"));
    // htmlFile() keeps the root as given, with native separators, while the reported URL is built
    // from the canonical path, so the two are built separately.
    const QString file = QDir::toNativeSeparators(root() + "/html/wvtest/bridge.html");
    const QString url =
        QUrl::fromLocalFile(QDir(root()).canonicalPath() + "/html/wvtest/bridge.html").toString();
    EXPECT_EQ(events, QStringList({"begin:" + url, "complete:" + url}));
    EXPECT_TRUE(readyInHandler);
    EXPECT_EQ(menuBlocked, "true") << "the context menu is off before the owner hears of the page";
    EXPECT_EQ(v.htmlFile(), file);
    ASSERT_NE(v.hotReloadHandler(), nullptr);
    // A plain load sets up the hot reload watcher on the page's folder but does not start it.
    EXPECT_EQ(v.hotReloadHandler()->path(), QDir::toNativeSeparators(root() + "/html/wvtest"));
    EXPECT_FALSE(v.hotReloadHandler()->isRunning());
    EXPECT_EQ(v.ExecuteJavaScriptSync("window.bridgeAtStart"), "function")
        << "executeInPomu exists before the page's own scripts run";

    // Reloads (from disk, by script) run through the same cycle.
    events.clear();
    // With a page already loaded, an empty file name loads the current page again and must raise
    // both events anew.
    v.loadHtmlFile("");
    ASSERT_TRUE(waitFor([&] { return events.size() == 2; }));
    v.reload();
    ASSERT_TRUE(waitFor([&] { return events.size() == 4; }));
    EXPECT_EQ(events, QStringList({"begin:" + url, "complete:" + url, "begin:" + url, "complete:" + url}));
    EXPECT_TRUE(v.documentReady());
}

// A backslash path and a path with a leading slash must both end up as the same native path under
// root().
TEST_F(BridgeTest, PagePathsAreJoinedToTheProgramFolder)
{
    const QString expected = QDir::toNativeSeparators(root() + "/html/wvtest/bridge.html");
    for (const QString& page : {QStringLiteral("html\\wvtest\\bridge.html"),
                                QStringLiteral("/html/wvtest/bridge.html")}) {
        JSEngineV2 v;
        ASSERT_TRUE(loadAndWait(v, page)) << page.toStdString();
        EXPECT_EQ(v.htmlFile(), expected);
        EXPECT_EQ(v.ExecuteJavaScriptSync("document.title"), "bridge");
    }
    JSEngineV2 none;
    bool begun = false;
    QObject::connect(&none, &JSEngineV2::DocumentBegin, [&] { begun = true; });
    // With no page name nothing loads at all: no DocumentBegin is raised, and htmlFile() and url()
    // stay empty.
    none.init("", false, false);
    none.loadHtmlFile("");
    EXPECT_TRUE(none.htmlFile().isEmpty());
    EXPECT_TRUE(none.url().isEmpty());
    EXPECT_FALSE(begun);
}

// Loading by QUrl instead of by page name still installs executeInPomu before the page's scripts
// run and still answers synchronous calls.
TEST_F(BridgeTest, PagesLoadedByUrlGetTheSameBridge)
{
    JSEngineV2 v;
    bool complete = false;
    QObject::connect(&v, &JSEngineV2::DocumentComplete, [&] { complete = true; });
    v.load(QUrl::fromLocalFile(root() + "/html/wvtest/bridge.html"));
    ASSERT_TRUE(waitFor([&] { return complete; }));
    EXPECT_TRUE(v.documentReady());
    EXPECT_EQ(v.ExecuteJavaScriptSync("window.bridgeAtStart"), "function");
    // echo returns its argument, so "x" shows that the round trip through the page works for a
    // URL-loaded page.
    EXPECT_EQ(v.runSynced("echo", "x", false), "x");
}

// Before any page exists, asynchronous calls are dropped and synchronous ones return empty results
// without waiting.
TEST_F(BridgeTest, CallsBeforeAnyPageDoNothing)
{
    JSEngineV2 v;
    v.run("f");
    v.run("f", "x", false);
    EXPECT_EQ(v.runSynced("f"), "");
    EXPECT_EQ(v.getDoc(), "");
    EXPECT_TRUE(v.getFormData("f").empty());
    EXPECT_FALSE(v.hotreloadStart());
    EXPECT_FALSE(v.hotReloadStop());
    // init() starts a load without waiting for it; stopping a watcher that was never started still
    // reports false.
    v.init("html/wvtest/bridge.html", false, false);
    EXPECT_FALSE(v.hotReloadStop()) << "never started";
}

// Calls made while the page is still loading reach its functions once it has
// defined them, in the order made ("record is not defined" otherwise), and
// before the page's completion is reported; a synchronous call waits for it.
TEST_F(BridgeTest, CallsWhileThePageLoadsWaitForIt)
{
    // Five fresh engines repeat the race between the queued calls and the page's own script, since
    // a single round could pass by timing alone.
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE(round);
        JSEngineV2 v;
        QString atComplete;
        QObject::connect(&v, &JSEngineV2::DocumentComplete,
                         [&] { atComplete = v.ExecuteJavaScriptSync("window.received.join('|')"); });
        v.init("html/wvtest/bridge.html", false, false);
        v.run("record", "eins", false);
        v.run("record", "zwei", false);
        // runSynced waits for the page, and because it is queued after both run calls, its answer
        // is the second value.
        EXPECT_EQ(v.runSynced("lastReceived"), "zwei");
        // The complete handler already sees both records, so queued calls are delivered before
        // DocumentComplete is raised.
        EXPECT_EQ(atComplete, "eins|zwei");
        EXPECT_EQ(v.ExecuteJavaScriptSync("window.received.join('|')"), "eins|zwei");
    }
}

// askHost makes the page send onChange with 1 and "x" to the host, then pass the host's answer
// back in a second request named answer.
TEST_F(BridgeTest, HostRequestReachesOwnerAndAnswerReachesPage)
{
    JSEngineV2 v;
    ASSERT_TRUE(loadAndWait(v, "html/wvtest/bridge.html"));
    QString method;
    QVariantList params;
    QString answerSeen;
    QObject::connect(&v, &JSEngineV2::JavaScriptRequest,
                     [&](const QString& m, const QVariantList& p) -> QString {
                         if (m == "answer") {
                             answerSeen = p.value(0).toString();
                             return QString();
                         }
                         method = m;
                         params = p;
                         return kTricky;
                     });
    v.run("askHost");
    // The answer comes back asynchronously through a further request, so the test polls until it
    // has arrived.
    ASSERT_TRUE(waitFor([&] { return !answerSeen.isEmpty(); }));
    EXPECT_EQ(method, "onChange");
    ASSERT_EQ(params.size(), 2);
    // A whole JavaScript number arrives as an Int, not a double.
    EXPECT_EQ(params[0].typeId(), QMetaType::Int);
    EXPECT_EQ(params[0].toInt(), 1);
    EXPECT_EQ(params[1], QVariant(QStringLiteral("x")));
    // kTricky coming back whole shows that the handler's return text reaches the page without
    // being cut or rewritten.
    EXPECT_EQ(answerSeen, kTricky);
}

TEST_F(BridgeTest, SynchronousCallsFromEventHandlersAndTimersAreAnswered)
{
    // A wait that is not served runs into the limit and returns "": one that
    // no busy machine's answer reaches.
    const int limit = JSEngineV2::syncTimeoutMs();
    // The lower limit makes an unanswered wait end well within the time waitFor gives the timer
    // below.
    JSEngineV2::setSyncTimeoutMs(testsupport::kBoundMs);
    JSEngineV2 v;
    QString fromComplete, fromTimer;
    QObject::connect(&v, &JSEngineV2::DocumentComplete, [&] {
        // The brackets tell an empty answer from no answer: a timed-out call leaves "[]" rather
        // than an empty string, so waitFor still ends and the comparison fails instead of hanging.
        fromComplete = "[" + v.ExecuteJavaScriptSync("document.title") + "]";
        // The zero timer runs the second call later from the event loop, outside any signal
        // handler.
        QTimer::singleShot(0, &v, [&] { fromTimer = "[" + v.runSynced("echo", "t", false) + "]"; });
    });
    ASSERT_TRUE(loadAndWait(v, "html/wvtest/bridge.html"));
    ASSERT_TRUE(waitFor([&] { return !fromTimer.isEmpty(); }));
    EXPECT_EQ(fromComplete, "[bridge]");
    EXPECT_EQ(fromTimer, "[t]");
    // The limit is a process-wide static, so it is set back for the tests that follow.
    JSEngineV2::setSyncTimeoutMs(limit);
}

TEST_F(BridgeTest, HandlerMayCallThePageSynchronouslyOrFail)
{
    JSEngineV2 v;
    ASSERT_TRUE(loadAndWait(v, "html/wvtest/bridge.html"));
    QStringList answers;
    QObject::connect(&v, &JSEngineV2::JavaScriptRequest,
                     [&](const QString& m, const QVariantList& p) -> QString {
                         if (m == "answer") {
                             answers << "[" + p.value(0).toString() + "]";
                             return QString();
                         }
                         // answers is empty only during the first askHost, so round one answers
                         // through a nested synchronous echo and round two throws.
                         if (answers.isEmpty()) return v.runSynced("echo", "inner", false);
                         throw std::runtime_error("handler failed");
                     });
    v.run("askHost");
    ASSERT_TRUE(waitFor([&] { return answers.size() == 1; }));
    v.run("askHost");
    ASSERT_TRUE(waitFor([&] { return answers.size() == 2; }));
    // The throw reaches the page as an empty answer, and the bridge keeps serving the request
    // after it.
    EXPECT_EQ(answers, QStringList({"[inner]", "[]"}));
}

// With no handler connected to JavaScriptRequest, the page's promise still resolves, with an empty
// string.
TEST_F(BridgeTest, UnhandledHostRequestIsAnsweredWithEmptyText)
{
    JSEngineV2 v;
    ASSERT_TRUE(loadAndWait(v, "html/wvtest/bridge.html"));
    v.run("askBare");
    // The reply arrives asynchronously, so the test polls the variable's type until it is a
    // string.
    ASSERT_TRUE(waitFor([&] { return v.ExecuteJavaScriptSync("typeof window.bareAnswer") == "string"; }));
    EXPECT_EQ(v.ExecuteJavaScriptSync("'[' + window.bareAnswer + ']'"), "[]");
}

TEST_F(BridgeTest, PagesFromElsewhereGetNoHost)
{
    struct Case { const char* url; bool trusted; } cases[] = {
        {"file:///opt/quorix/html/jsInfo/index.html", true},
        {"data:text/html,x", false},
        {"ftp://127.0.0.1/", false},
    };
    // Local file pages count as trusted; data: and ftp: pages do not.
    for (const auto& c : cases)
        EXPECT_EQ(JSEngineV2::isTrustedPageUrl(QUrl(c.url)), c.trusted) << c.url;
    // Web pages: the loopback rule the engine's shop client follows too, by one table of cases.
    QFile table(QStringLiteral(QUORIX_SOURCE_DIR "/tests/common/loopback_urls.json"));
    ASSERT_TRUE(table.open(QIODevice::ReadOnly));
    const QJsonObject urls = QJsonDocument::fromJson(table.readAll()).object();
    ASSERT_FALSE(urls.value("loopback").toArray().isEmpty());
    ASSERT_FALSE(urls.value("elsewhere").toArray().isEmpty());
    for (const char* kind : {"loopback", "elsewhere"})
        for (const QJsonValue& url : urls.value(kind).toArray())
            EXPECT_EQ(JSEngineV2::isTrustedPageUrl(QUrl(url.toString())), kind == std::string("loopback"))
                << url.toString().toStdString();

    // A page of another origin calls the host function: nothing reaches the owner.
    JSEngineV2 v;
    bool complete = false;
    QObject::connect(&v, &JSEngineV2::DocumentComplete, [&] { complete = true; });
    int raised = 0;
    QObject::connect(&v, &JSEngineV2::JavaScriptRequest,
                     [&](const QString&, const QVariantList&) -> QString { ++raised; return "secret"; });
    // Under a remote https base URL, executeInPomu still exists and its promise resolves, but with
    // "" and without raising JavaScriptRequest.
    v.setHtml("<script>executeInPomu('onChange', 1).then(function (a) { window.answer = a; });</script>",
              QUrl("https://shop.example/"));
    ASSERT_TRUE(waitFor([&] { return complete; }));
    ASSERT_TRUE(waitFor([&] { return v.ExecuteJavaScriptSync("typeof window.answer") == "string"; }));
    EXPECT_EQ(v.ExecuteJavaScriptSync("window.answer"), "");
    EXPECT_EQ(raised, 0);
}

TEST_F(BridgeTest, ExactCallTexts)
{
    // With forward off, RecordingEngine collects the scripts it would run, run calls in async and
    // runSynced calls in sync, instead of running them.
    RecordingEngine v;
    v.forward = false;
    // ordered_json keeps insertion order, so the expected JSON text can be compared exactly.
    nlohmann::ordered_json info = {{"app", "26.0.0"}, {"engine", {{"version", 3}, {"ok", true}}}};
    const QString longText = QString("Grüße aus Köln, ").repeated(5); // well over 57 bytes
    // The expected text is the Base64 of the UTF-8 bytes, which is what the encoding flag of run
    // and runSynced sends.
    const QString longB64 = QString::fromLatin1(longText.toUtf8().toBase64());

    struct Case {
        std::function<void()> call;
        bool sync;
        QString script;
    };
    const Case cases[] = {
        {[&] { v.run("pomuSystemInfo", info); }, false,
         R"(pomuSystemInfo({"app":"26.0.0","engine":{"version":3,"ok":true}}))"},
        {[&] { v.run("f"); }, false, "f({})"},
        {[&] { v.runSynced("pomuWidgetGet"); }, true, "pomuWidgetGet({})"},
        {[&] { v.runSynced("g", info); }, true,
         R"(g({"app":"26.0.0","engine":{"version":3,"ok":true}}))"},
        {[&] { v.run("pomuWidgetSet", "2026-01-02T10:11:12", false); }, false,
         "pomuWidgetSet('2026-01-02T10:11:12')"},
        {[&] { v.run("f", "", false); }, false, "f('')"},
        {[&] { v.run("f", "", true); }, false, "f('')"},
        {[&] { v.runSynced("f", "", true); }, true, "f('')"},
        {[&] { v.run("f", longText, true); }, false, "f('" + longB64 + "')"},
        {[&] { v.runSynced("f", longText, true); }, true, "f('" + longB64 + "')"},
        {[&] { v.run("f", "it's", false); }, false, R"(f('it\'s'))"},
        {[&] { v.runSynced("f", "a\\b\nc", false); }, true, R"(f('a\\b\nc'))"},
    };
    for (const Case& c : cases) {
        v.async.clear();
        v.sync.clear();
        c.call();
        const QStringList& got = c.sync ? v.sync : v.async;
        ASSERT_EQ(got.size(), 1) << c.script.toStdString();
        EXPECT_EQ(got[0], c.script);
        // No script may contain a raw line break, so the long Base64 text must not be wrapped.
        EXPECT_FALSE(got[0].contains('\n'));
        // Each call lands in exactly one list: run only in async, runSynced only in sync.
        EXPECT_TRUE((c.sync ? v.async : v.sync).isEmpty());
    }
    // base64Encode yields the same text that the calls embed.
    EXPECT_EQ(JSEngineV2::base64Encode(longText), longB64);
    EXPECT_FALSE(longB64.contains('\n'));
}

TEST_F(BridgeTest, SynchronousValuesAsText)
{
    JSEngineV2 v;
    ASSERT_TRUE(loadAndWait(v, "html/wvtest/bridge.html"));
    // undefined, null and functions that return nothing all come back as "". Strings come back
    // raw, numbers and booleans as their JavaScript text, and objects as JSON.
    const std::pair<const char*, const char*> cases[] = {
        {"undefined", ""},
        {"null", ""},
        {"nothing()", ""},
        {"nullValue()", ""},
        {"'abc'", "abc"},
        {"''", ""},
        {"5", "5"},
        {"2.5", "2.5"},
        {"true", "true"},
        {"false", "false"},
        {"({a:1,b:[1,'x']})", R"({"a":1,"b":[1,"x"]})"},
    };
    for (const auto& [script, text] : cases)
        EXPECT_EQ(v.ExecuteJavaScriptSync(script), QString::fromUtf8(text)) << script;
    // Called with no argument, the page function receives {}, which shows in its reply "got:{}".
    EXPECT_EQ(v.runSynced("pomuWidgetGet"), "got:{}");
    // echo returns what it received, so with encoding on, "abc" arrives as its Base64 "YWJj".
    EXPECT_EQ(v.runSynced("echo", "abc", true), "YWJj");
}

TEST_F(BridgeTest, AwkwardTextsArriveUnchanged)
{
    JSEngineV2 v;
    ASSERT_TRUE(loadAndWait(v, "html/wvtest/bridge.html"));
    // kTricky must survive three paths: as a page function argument, as a host request parameter,
    // and inside a JSON object.
    EXPECT_EQ(v.runSynced("echo", kTricky, false), kTricky);

    QVariantList received;
    QObject::connect(&v, &JSEngineV2::JavaScriptRequest,
                     [&](const QString& m, const QVariantList& p) -> QString {
                         if (m == "received") received = p;
                         return QString();
                     });
    v.run("record", kTricky, false);
    ASSERT_TRUE(waitFor([&] { return !received.isEmpty(); }));
    EXPECT_EQ(received.value(0).toString(), kTricky);

    const nlohmann::ordered_json data = {{"s", kTricky.toStdString()}};
    const auto back = nlohmann::ordered_json::parse(v.runSynced("echo", data).toStdString());
    EXPECT_EQ(QString::fromStdString(back["s"].get<std::string>()), kTricky);

    // window.received has a single entry, so the record call ran once.
    EXPECT_EQ(v.ExecuteJavaScriptSync("window.received.length"), "1") << "nothing ran twice";
}

TEST_F(BridgeTest, ConsoleForwardedAsHostRequests)
{
    JSEngineV2 v;
    ASSERT_TRUE(loadAndWait(v, "html/wvtest/bridge.html"));
    QString method;
    QVariantList params;
    QObject::connect(&v, &JSEngineV2::JavaScriptRequest,
                     [&](const QString& m, const QVariantList& p) -> QString {
                         method = m;
                         params = p;
                         return QString();
                     });
    // After dispatchConsoleLog, console.log in the page arrives as a host request named
    // console.log whose parameters are the logged values, with the 5 staying an Int.
    v.dispatchConsoleLog();
    v.run("logFive");
    ASSERT_TRUE(waitFor([&] { return !method.isEmpty(); }));
    EXPECT_EQ(method, "console.log");
    EXPECT_EQ(params, QVariantList({5}));
    EXPECT_EQ(v.runSynced("consoleHasError"), "undefined");
}

TEST_F(BridgeTest, KilledRendererDoesNotHangSynchronousCalls)
{
    JSEngineV2 v;
    ASSERT_TRUE(loadAndWait(v, "html/wvtest/bridge.html"));
    // The renderer's process id is read while the page is alive; the kill is posted so that it
    // runs once the synchronous call below is waiting.
    const qint64 pid = v.page()->renderProcessPid();
    ASSERT_GT(pid, 0);
    QTimer::singleShot(0, [pid] { Platform::killProcess(pid); });
    // The script never ends, so only the renderer's death can end this call; the call returns ""
    // and documentReady() turns false.
    EXPECT_EQ(v.ExecuteJavaScriptSync("while (true) {} 'never'"), "");
    EXPECT_FALSE(v.documentReady());
    // While the renderer is dead, a synchronous call returns "" right away instead of waiting for
    // the limit.
    EXPECT_EQ(v.runSynced("echo", "x", false), "") << "a dead page answers at once";

    // A fresh load brings the page back.
    ASSERT_TRUE(loadAndWait(v, "html/wvtest/bridge.html"));
    // After the reload, synchronous calls are answered by the page again.
    EXPECT_EQ(v.runSynced("echo", "x", false), "x");
}

TEST_F(BridgeTest, DestroyedViewEndsSynchronousCall)
{
    // A zero timer deletes the view while ExecuteJavaScriptSync below is waiting on a script that
    // never ends; the call is expected to return "".
    auto* v = new JSEngineV2;
    ASSERT_TRUE(loadAndWait(*v, "html/wvtest/bridge.html"));
    QTimer::singleShot(0, [v] { delete v; });
    EXPECT_EQ(v->ExecuteJavaScriptSync("while (true) {} 'never'"), "");
}

TEST_F(BridgeTest, HandlerWhoseViewIsDestroyedMeanwhileEndsTheRequest)
{
    // The owner's handler waits on the page; the view (and with it the
    // host object the request came through) is destroyed during the wait.
    auto* v = new JSEngineV2;
    ASSERT_TRUE(loadAndWait(*v, "html/wvtest/bridge.html"));
    // The QPointer turns null when the view is destroyed, which is what waitFor watches.
    QPointer<JSEngineV2> alive(v);
    // The handler runs inside a host request and starts a synchronous call that only the view's
    // deletion can end.
    QObject::connect(v, &JSEngineV2::JavaScriptRequest, [v](const QString&, const QVariantList&) -> QString {
        QTimer::singleShot(0, [v] { delete v; });
        return v->ExecuteJavaScriptSync("while (true) {} 'never'");
    });
    // From here on, freed blocks are wiped and kept, so any read of the deleted view or its host
    // object sees zeros.
    g_wipeFreed = true;
    v->run("askHost");
    const bool destroyed = waitFor([&] { return alive.isNull(); });
    // A short delay after the deletion keeps the wipe on for whatever runs right after it.
    JSEngineV2::delay(5);
    g_wipeFreed = false;
    EXPECT_TRUE(destroyed);
}

