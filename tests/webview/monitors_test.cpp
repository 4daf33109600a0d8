// Trace windows, their buttons, closing, and the page hot reload.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTextEdit>
#include <QVBoxLayout>

#include "common/Bound.h"
#include "common/RecordingDialogs.h"
#include "webview/JSEngineMon.h"
#include "webview_test_support.h"

using namespace wvtest;

namespace {

// openWindow returns null while no monitor is open, so this closes only windows that exist. Each
// test starts and ends with no monitor open.
void closeMonitors()
{
    if (auto* m = JSEngineMon::openWindow()) m->close();
    if (auto* m = JSEngineReqMon::openWindow()) m->close();
}

class MonitorTest : public ::testing::Test {
protected:
    // HotReloadReloadsOncePerSave moves the resource root to a temporary folder, so every test
    // points it back at the test pages first.
    void SetUp() override
    {
        useTestRoot();
        closeMonitors();
    }
    void TearDown() override { closeMonitors(); }
    // The monitors break lines with a lone carriage return, so the expected texts are built from
    // this piece.
    static QString CR() { return QStringLiteral("\r"); }
};

// Sends a host request from the page and waits until the owner has it.
void requestFromPage(JSEngineV2& v, const QString& script)
{
    // The handler writes into this local by reference, so it must be disconnected before the
    // function returns.
    bool seen = false;
    auto c = QObject::connect(&v, &JSEngineV2::JavaScriptRequest,
                              [&](const QString&, const QVariantList&) -> QString {
                                  seen = true;
                                  // An empty string is the reply handed back to the page.
                                  return QString();
                              });
    v.ExecuteJavaScript(script);
    EXPECT_TRUE(waitFor([&] { return seen; })) << script.toStdString();
    // Without this, a later request in the same test would call a handler whose captured flag no
    // longer exists.
    QObject::disconnect(c);
}

} // namespace

// Calls every traced viewer method on a page loaded with debug off. Neither monitor window may
// open.
TEST_F(MonitorTest, NothingIsWrittenWithDebugOff)
{
    RecordingDialogs dialogs;
    JSEngineV2 v;
    ASSERT_TRUE(loadAndWait(v, "html/wvtest/form.html", false));
    v.run("f", {{"a", 1}});
    v.run("f");
    v.runSynced("String");
    v.insertElement("f1", "html/wvtest/row.tpl.html", {{"id", 1}}, "beforeend");
    v.emptyElement("x");
    v.addClass("x", "c");
    v.removeClass("x", "c");
    v.setAttribute("x", "a", "b");
    v.removeAttribute("x", "a");
    v.showElement("x");
    v.hideElement("x");
    v.removeElement("x");
    v.getDoc();
    v.designMode(true);
    v.designMode(false);
    v.getFormData("f1");
    v.setFormData("f1", {{"firstName", "x"}});
    v.setFormDataById("f1", {{"fn", "x"}});
    v.setCheckbox("agree", "true");
    v.dispatchConsoleLog();
    v.debugHtmlFile();
    // A host request that carries data, so the requests monitor is also shown to stay shut.
    requestFromPage(v, "executeInPomu('ping', '{\"a\":1}')");
    EXPECT_EQ(JSEngineMon::openWindow(), nullptr);
    EXPECT_EQ(JSEngineReqMon::openWindow(), nullptr);
}

// With debug on, loading is itself traced, so the IO monitor is already open at a fixed place and
// size after the load.
TEST_F(MonitorTest, RecordsWithDebugOn)
{
    JSEngineV2 v;
    ASSERT_TRUE(loadAndWait(v, "html/wvtest/bridge.html", true));
    JSEngineMon* io = JSEngineMon::openWindow();
    ASSERT_NE(io, nullptr);
    EXPECT_EQ(io->windowTitle(), "IO Monitor");
    EXPECT_EQ(io->pos(), QPoint(0, 68));
    EXPECT_EQ(io->size(), QSize(500, 375));
    // Each record ends with a line of three equals signs and a blank line, which the later checks
    // count.
    EXPECT_EQ(io->text(), ".loadHtmlFile():" + CR() + "Loading file: " + v.htmlFile() + CR() + CR()
                              + "===" + CR() + CR());

    io->btnClear()->click();
    EXPECT_EQ(io->text(), "");
    // A synchronous call writes two records: the input with its data package, then the returned
    // text as output.
    EXPECT_EQ(v.runSynced("pomuWidgetGet"), "got:{}");
    EXPECT_EQ(io->text(), "SCRIPT ENGINE INPUT:" + CR() + CR() + "SYNC function requested: " + CR()
                              + "pomuWidgetGet()" + CR() + CR() + "JSON data package:" + CR() + CR()
                              + "{}" + CR() + "===" + CR() + CR() + "SCRIPT ENGINE OUTPUT:" + CR()
                              + CR() + "got:{}" + CR() + "===" + CR() + CR());

    io->btnClear()->click();
    v.run("f", {{"a", 1}});
    // The data package is pretty-printed with a two-space indent, unlike the compact JSON sent to
    // the page.
    EXPECT_EQ(io->text(), "SCRIPT ENGINE INPUT:" + CR() + CR() + "ASYNC function requested: " + CR()
                              + "f()" + CR() + CR() + "JSON data package:" + CR() + CR() + "{" + CR()
                              + "  \"a\": 1" + CR() + "}" + CR() + CR() + "===" + CR() + CR());
    io->btnClear()->click();
    // The same call with a text payload and false as the third argument writes no record at all.
    v.run("f", "text", false);
    EXPECT_EQ(io->text(), "") << "the text forms write no record";

    struct Case {
        std::function<void()> call;
        QString record;
    };
    // Each case clears the monitor, makes one traced call and expects the log to end with that
    // call's record.
    const Case cases[] = {
        {[&] { v.setCheckbox("box", "true"); },
         ".setCheckbox():" + CR() + "Setting checked property to value 'true' on id #box" + CR() + CR()},
        {[&] { v.setAttribute("box", "title", "T"); },
         ".setAttribute():" + CR() + "Setting attribute 'title' with value 'T' on id #box" + CR() + CR()},
        {[&] { v.removeElement("gone"); }, ".removeElement():" + CR() + "Removing with id #gone" + CR() + CR()},
        {[&] { v.designMode(false); }, ".designMode(): OFF" + CR() + CR()},
        {[&] { v.getFormData("f1"); }, ".getFormData() returned:" + CR() + CR() + "{}" + CR()},
        {[&] { v.setFormDataById("f1", {{"a", true}}); },
         ".setFormData() with:" + CR() + CR() + "{" + CR() + "  \"a\": true" + CR() + "}" + CR()},
        {[&] { v.debugHtmlFile(); },
         ".debugHtmlFile():" + CR() + "Opening file in browser: " + v.htmlFile() + CR() + CR()
             + "This is for in-browser debugging only." + CR() + CR()
             + "Previous DOM mods will not be available and Pomu related functions will throw errors."
             + CR() + CR()},
    };
    for (const Case& c : cases) {
        io->btnClear()->click();
        c.call();
        // Every record ends with one separator, so counting separators counts records.
        EXPECT_EQ(io->text().count("==="), c.record.startsWith(".setFormData") ? 2 : 1)
            << c.record.toStdString(); // setFormDataById also traces its checkbox
        // Comparing only the end lets setFormDataById write its extra record first.
        EXPECT_TRUE(io->text().endsWith(c.record + "===" + CR() + CR())) << io->text().toStdString();
    }
    io->btnClear()->click();
    // getDoc writes the dump record being checked, and the expected text is built from what it
    // returns.
    QString doc = v.getDoc();
    doc.replace('\n', '\r'); // the monitor breaks lines with CR only
    EXPECT_EQ(io->text(), ".getDoc():" + CR() + "HTML DOCUMENT DUMP:" + CR() + CR() + doc + CR() + CR()
                              + "===" + CR() + CR());

    // Host requests go to the requests monitor.
    requestFromPage(v, "executeInPomu('ping')");
    // The requests monitor opens on the first host request, at its own fixed place below the IO
    // monitor.
    JSEngineReqMon* req = JSEngineReqMon::openWindow();
    ASSERT_NE(req, nullptr);
    EXPECT_EQ(req->windowTitle(), "JSRequests Monitor");
    EXPECT_EQ(req->pos(), QPoint(0, 463));
    // A request without data is shown with a fixed placeholder text.
    EXPECT_EQ(req->text(), "Method request ID: " + CR() + "ping" + CR() + CR() + "Incoming data: " + CR()
                               + CR() + "NO DATA SUBMITTED" + CR() + CR() + "===" + CR() + CR());
    // Data that parses as JSON is pretty-printed, other text is shown as is, and a number as its
    // text. The third script argument does not appear in the record.
    const std::pair<QString, QString> data[] = {
        {"executeInPomu('onChange', '{\"a\":[1]}', 'second')", "{" + CR() + "  \"a\": [" + CR() + "    1"
                                                                    + CR() + "  ]" + CR() + "}"},
        {"executeInPomu('onChange', 'abc', 'second')", "abc"},
        {"executeInPomu('onChange', 5)", "5"},
    };
    for (const auto& [script, shown] : data) {
        req->btnClear()->click();
        requestFromPage(v, script);
        EXPECT_EQ(req->text(), "Method request ID: " + CR() + "onChange" + CR() + CR() + "Incoming data: "
                                   + CR() + CR() + shown + CR() + CR() + "===" + CR() + CR());
    }

    // Closing the viewer closes both monitors; the next write opens a fresh one.
    QSignalSpy closing(&v, &JSEngineV2::Closing);
    v.show();
    v.close();
    // The Closing signal may arrive only after the event loop has run, so the test waits for it.
    ASSERT_TRUE(waitFor([&] { return closing.count() == 1; }));
    EXPECT_EQ(JSEngineMon::openWindow(), nullptr);
    EXPECT_EQ(JSEngineReqMon::openWindow(), nullptr);
    // After closing, any traced call opens a new IO monitor, and that window holds only this one
    // record.
    v.emptyElement("list");
    ASSERT_NE(JSEngineMon::openWindow(), nullptr);
    EXPECT_NE(JSEngineMon::openWindow(), io);
    EXPECT_EQ(JSEngineMon::openWindow()->text().count("==="), 1);
}

// The viewer sits inside another window, and only the outer window is closed. Closing it twice
// must raise Closing once, and with debug off no monitor opens.
TEST_F(MonitorTest, ClosingTheHoldingWindowRaisesClosingOnceAndOpensNoMonitor)
{
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* v = new JSEngineV2;
    layout->addWidget(v);
    QSignalSpy closing(v, &JSEngineV2::Closing);
    v->hide(); // placed hidden, as widgets wait for their page
    window.show();
    ASSERT_TRUE(loadAndWait(*v, "html/wvtest/bridge.html"));
    window.close();
    ASSERT_TRUE(waitFor([&] { return closing.count() == 1; }));
    // The second close checks that no second Closing signal follows.
    window.close();
    QCoreApplication::processEvents();
    EXPECT_EQ(closing.count(), 1);
    EXPECT_EQ(JSEngineMon::openWindow(), nullptr);
    EXPECT_EQ(JSEngineReqMon::openWindow(), nullptr);
}

// There is one IO monitor window. Each showMonitor call rebinds its engine to the viewer that
// called it, and the buttons act on that viewer.
TEST_F(MonitorTest, ButtonsActOnTheLastViewerThatShowedTheMonitor)
{
    JSEngineV2 a, b;
    ASSERT_TRUE(loadAndWait(a, "html/wvtest/bridge.html", true));
    ASSERT_TRUE(loadAndWait(b, "html/wvtest/form.html", false));
    a.showMonitor();
    JSEngineMon* io = JSEngineMon::openWindow();
    ASSERT_NE(io, nullptr);
    EXPECT_EQ(io->engine, &a);
    b.showMonitor();
    EXPECT_EQ(JSEngineMon::openWindow(), io);
    EXPECT_EQ(io->engine, &b);

    // Viewer b was loaded with debug off, so the dump writes no record.
    io->btnDumpHTML()->click();
    EXPECT_EQ(io->text(), "") << "Dump HTML on a viewer without debug shows nothing";

    a.showMonitor();
    io->btnDumpHTML()->click();
    // After rebinding to a, the dump is traced and starts with the head element.
    EXPECT_TRUE(io->text().startsWith(".getDoc():\rHTML DOCUMENT DUMP:\r\r<head>"));

    QSignalSpy completes(&a, &JSEngineV2::DocumentComplete);
    // Reload loads a's page again. The button must be enabled once DocumentComplete has arrived.
    io->btnReload()->click();
    ASSERT_TRUE(waitFor([&] { return completes.count() == 1; }));
    EXPECT_TRUE(io->btnReload()->isEnabled());

    io->btnClear()->click();
    // The button captioned Browser runs the same trace as debugHtmlFile.
    io->btnDebug()->click();
    EXPECT_TRUE(io->text().startsWith(".debugHtmlFile():"));
    EXPECT_TRUE(io->btnDebug()->isEnabled());

    // The hot reload button is a toggle: checking it starts a's file watcher, and unchecking it
    // stops the watcher.
    io->btnHotReload()->click();
    EXPECT_TRUE(io->btnHotReload()->isChecked());
    EXPECT_TRUE(a.hotReloadHandler()->isRunning());
    io->btnHotReload()->click();
    EXPECT_FALSE(a.hotReloadHandler()->isRunning());

    QString method;
    QObject::connect(&a, &JSEngineV2::JavaScriptRequest, [&](const QString& m, const QVariantList&) {
        method = m;
        return QString();
    });
    // Once the console is dispatched, console.log calls in the page reach the owner as host
    // requests named "console.log". logFive is a function of the test page.
    io->btnDispatchConsole()->click();
    a.run("logFive");
    ASSERT_TRUE(waitFor([&] { return !method.isEmpty(); }));
    EXPECT_EQ(method, "console.log");

    // showReqMon binds the requests monitor to the calling viewer in the same way.
    a.showReqMon();
    ASSERT_NE(JSEngineReqMon::openWindow(), nullptr);
    EXPECT_EQ(JSEngineReqMon::openWindow()->engine, &a);
}

TEST_F(MonitorTest, LayoutFollowsTheWindowSize)
{
    // Unlike openWindow, instance yields a window even though SetUp closed all monitors.
    JSEngineMon* io = JSEngineMon::instance();
    struct Ctl {
        QWidget* w;
        QRect r;
    };
    // These are the control geometries at the default size of 500 x 375.
    const Ctl controls[] = {
        {io->txtMessage(), {20, 20, 460, 264}},      {io->btnClear(), {20, 299, 60, 22}},
        {io->btnDispatchConsole(), {92, 299, 122, 22}}, {io->btnDumpHTML(), {226, 299, 92, 22}},
        {io->btnDebug(), {331, 299, 71, 22}},          {io->btnReload(), {414, 299, 66, 22}},
        {io->btnHotReload(), {20, 333, 86, 22}},
    };
    for (const Ctl& c : controls) EXPECT_EQ(c.w->geometry(), c.r) << c.w->objectName().toStdString();
    EXPECT_EQ(io->btnDebug()->text(), "Browser");
    EXPECT_TRUE(io->btnHotReload()->isCheckable());

    // Growing the window by 200 x 100 widens and heightens the text area by the same amounts: 460
    // + 200 = 660 and 264 + 100 = 364. The buttons move down by 100 (299 to 399, 333 to 433) and
    // keep their x positions.
    io->resize(700, 475);
    // A shown window may get its new size from the display server a little later.
    waitFor([&] { return io->txtMessage()->geometry() == QRect(20, 20, 660, 364); });
    EXPECT_EQ(io->txtMessage()->geometry(), QRect(20, 20, 660, 364));
    EXPECT_EQ(io->btnReload()->geometry(), QRect(414, 399, 66, 22));
    EXPECT_EQ(io->btnHotReload()->geometry(), QRect(20, 433, 86, 22));

    JSEngineReqMon* req = JSEngineReqMon::instance();
    // The requests monitor lays out its text area and Clear button differently from the IO
    // monitor.
    EXPECT_EQ(req->txtMessage()->geometry(), QRect(20, 20, 460, 301));
    EXPECT_EQ(req->btnClear()->geometry(), QRect(20, 333, 60, 22));
}

TEST_F(MonitorTest, HotReloadReloadsOncePerSave)
{
    // The page is copied into a temporary folder that becomes the resource root, so the test can
    // change its file time.
    QTemporaryDir tmp;
    ASSERT_TRUE(QDir().mkpath(tmp.path() + "/html/page"));
    ASSERT_TRUE(QFile::copy(root() + "/html/wvtest/bridge.html", tmp.path() + "/html/page/index.html"));
    OS::setAppResourcesPathForTesting(tmp.path());

    JSEngineV2 v;
    ASSERT_TRUE(loadAndWait(v, "html/page/index.html"));
    JSEngineHotReload* watch = v.hotReloadHandler();
    ASSERT_NE(watch, nullptr);
    EXPECT_EQ(watch->engine, &v);
    QSignalSpy polls(watch, &FileWatchdog::polled);
    QSignalSpy completes(&v, &JSEngineV2::DocumentComplete);
    ASSERT_TRUE(v.hotreloadStart());
    ASSERT_TRUE(polls.wait(testsupport::kBoundMs));
    // The first poll returns false because it only records the file times.
    EXPECT_EQ(polls.takeFirst().at(0).toBool(), false) << "the first poll only records";

    QFile f(tmp.path() + "/html/page/index.html");
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    // The time is set one hour back. The watcher still reloads, because a changed time counts even
    // when it is earlier.
    ASSERT_TRUE(f.setFileTime(QDateTime::currentDateTime().addSecs(-3600), QFileDevice::FileModificationTime));
    f.close();
    ASSERT_TRUE(waitFor([&] { return completes.count() == 1; }));
    // Waiting one more poll shows that the same change does not cause a second reload.
    ASSERT_TRUE(polls.wait(testsupport::kBoundMs));
    EXPECT_EQ(completes.count(), 1) << "one save, one reload";

    EXPECT_TRUE(v.hotReloadStop());
    EXPECT_FALSE(watch->isRunning());
    // The temporary folder is removed at the end of the test, so the root is pointed back at the
    // test pages.
    useTestRoot();
}
