// The "Doc Viewer" window: sizing on its screen, the address it loads, the
// page scripts after each load and the page's print request.
#include <QGuiApplication>
#include <QScreen>
#include <QWebEnginePage>
#include <QWebEngineView>
#include <gtest/gtest.h>

#include "EngineTestSupport.h"
#include "FakeHttpServer.h"
#include "engine/PythonEngineV2Doc.h"
#include "webview/JSEngineV2.h"

namespace {

TEST(DocViewer, SizeFollowsTheScreenExamples)
{
    // In these cases each expected rect starts at the available area's left edge, 60 px below its
    // top. Its width is 80% of the available width, truncated: 1366 gives 1092 and 1220 gives 976.
    // Widths stop at 1290, so screens 1613 and 1614 px wide both give 1290. Its height is the full
    // height less 180, so 1080 gives 900.
    struct Case { QRect full, available, expected; } cases[] = {
        {{0, 0, 1920, 1080}, {0, 0, 1920, 1040}, {0, 60, 1290, 900}},
        {{0, 0, 1366, 768}, {0, 0, 1366, 728}, {0, 60, 1092, 588}},
        {{0, 0, 1613, 900}, {0, 0, 1613, 860}, {0, 60, 1290, 720}},
        {{0, 0, 1614, 900}, {0, 0, 1614, 860}, {0, 60, 1290, 720}},
        {{1920, 0, 1280, 1024}, {1980, 0, 1220, 1024}, {1980, 60, 976, 844}},
    };
    for (const auto& c : cases) EXPECT_EQ(PythonEngineV2Doc::autoSizeGeometry(c.full, c.available), c.expected);

    const QVector<QRect> two = {{0, 0, 1920, 1080}, {1920, 0, 1280, 1024}};
    // The corners suggest right and bottom edges count as inside and the first screen that matches
    // wins. So (1920, 0) picks screen 0 and (3200, 1024) picks screen 1. A point on no screen,
    // such as (5000, 5000), falls back to screen 0.
    struct Corner { QPoint p; int screen; } corners[] = {
        {{100, 100}, 0}, {{2000, 100}, 1}, {{1920, 0}, 0}, {{5000, 5000}, 0}, {{3200, 1024}, 1},
    };
    for (const auto& c : corners) EXPECT_EQ(PythonEngineV2Doc::currentScreen(two, c.p), c.screen);
}

class DocViewerLive : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Every target gets the same page, which echoes the HTML-escaped target and links to
        // /docs/manual/zwei/, so loadedPage can tell which address arrived.
        server.setHandler([](const QByteArray& target) {
            FakeHttpServer::Reply r;
            r.contentType = "text/html; charset=utf-8";
            r.body = "<html><head><title>Anleitung</title></head><body><h1>Handbuch</h1>"
                     "<p>Seite " + QString::fromLatin1(target).toHtmlEscaped().toUtf8() + "</p><a id='next' href='/docs/manual/zwei/'>weiter</a>"
                     "</body></html>";
            return r;
        });
        // Points the client at the local fake server, so viewDoc addresses resolve there.
        engine.host = QStringLiteral("127.0.0.1");
        engine.port = server.port();
    }
    void TearDown() override
    {
        // The viewer is a single shared window, so each test closes it. Flushing deferred deletes
        // means the next test finds no leftover instance.
        if (auto* w = PythonEngineV2Doc::openInstance()) w->close();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    bool loadedPage(PythonEngineV2Doc* w, const QString& needle)
    {
        // Matching the text alone would pass as soon as content arrived. The default cursor tells
        // that the page scripts also ran on this load.
        return pumpUntil([&] {
            return evaluate(w->docViewer(), "document.body ? document.body.innerText : ''").toString().contains(needle) &&
                   evaluate(w->docViewer(), "document.body.style.cursor").toString() == "default";
        });
    }

    FakeHttpServer server;
    TestClient engine;
};

TEST_F(DocViewerLive, ViewDocLoadsThePageSizesOnceAndReusesTheWindow)
{
    engine.viewDoc(QStringLiteral("/docs/manual/bestellungen/#bestellungen-abholen"));
    QPointer<PythonEngineV2Doc> w = PythonEngineV2Doc::openInstance();
    ASSERT_TRUE(w);
    EXPECT_TRUE(w->isVisible());
    EXPECT_EQ(w->windowTitle(), "Doc Viewer");
    EXPECT_EQ(w->parent, &engine);
    // The expected size is the screen-based geometry, raised to at least 780 by 350.
    QScreen* s = QGuiApplication::screens().value(PythonEngineV2Doc::currentScreen(w));
    QRect expected = PythonEngineV2Doc::autoSizeGeometry(s->geometry(), s->availableGeometry());
    expected.setWidth(qMax(expected.width(), 780));
    expected.setHeight(qMax(expected.height(), 350));
    EXPECT_EQ(w->geometry(), expected);
    // The web view fills the whole window client area.
    EXPECT_EQ(w->docViewer()->geometry(), QRect(QPoint(0, 0), w->size()));

    // The needle omits the fragment, because the server only receives the path, while
    // location.href keeps the anchor.
    ASSERT_TRUE(loadedPage(w, "/docs/manual/bestellungen/"));
    EXPECT_EQ(evaluate(w->docViewer(), "location.href").toString(),
              QString("http://127.0.0.1:%1/docs/manual/bestellungen/#bestellungen-abholen").arg(server.port()));
    EXPECT_TRUE(server.targets().contains("/docs/manual/bestellungen/"));
    // The page scripts turn off text selection and cancel the context menu.
    EXPECT_EQ(evaluate(w->docViewer(), "document.body.style.webkitUserSelect || document.body.style.userSelect").toString(),
              "none");
    EXPECT_EQ(evaluate(w->docViewer(),
                       "(function(){ var e = new MouseEvent('contextmenu', {bubbles:true, cancelable:true});"
                       " document.body.dispatchEvent(e); return e.defaultPrevented; })()").toBool(),
              true);
    // Only takes a screenshot when the test support is set to capture one.
    maybeScreenshot(w, "doc_viewer");

    // Following a link inside the viewer gets the page scripts again.
    evaluate(w->docViewer(), "document.getElementById('next').click(); true");
    ASSERT_TRUE(loadedPage(w, "/docs/manual/zwei/"));

    // A second call reuses the window and keeps a size the user chose.
    const QRect userGeometry(40, 80, 900, 500);
    w->setGeometry(userGeometry);
    engine.viewDoc(QStringLiteral("/"));
    EXPECT_EQ(PythonEngineV2Doc::openInstance(), w.data());
    EXPECT_EQ(w->geometry(), userGeometry);
    ASSERT_TRUE(loadedPage(w, "Seite /"));

    // Closed, the next call builds a new window, sized anew.
    w->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(w.isNull());
    engine.viewDoc(QStringLiteral("/"));
    ASSERT_TRUE(PythonEngineV2Doc::openInstance());
    // A fresh window ignores the earlier user geometry and gets the computed size again.
    EXPECT_EQ(PythonEngineV2Doc::openInstance()->geometry(), expected);

    // The scheme follows the client's ssl flag as it is when addressFor is called, not when the
    // window was built.
    engine.ssl = true;
    EXPECT_TRUE(PythonEngineV2Doc::openInstance()->addressFor("/").startsWith("https://127.0.0.1:"));
}

TEST_F(DocViewerLive, PrintRequestFromThePageInAnyCase)
{
    engine.viewDoc(QStringLiteral("/"));
    PythonEngineV2Doc* w = PythonEngineV2Doc::openInstance();
    int prints = 0;
    // Swapping in a counter keeps the test from opening a real print dialog.
    w->printPage = [&] { ++prints; };
    QStringList requests;
    QObject::connect(w, &PythonEngineV2Doc::hostRequest, [&](const QString& m) { requests << m; });
    ASSERT_TRUE(loadedPage(w, "Handbuch"));
    // The cases show 'print' matching in any letter case with any extra arguments, while a longer
    // name or another command prints nothing.
    struct Case { const char* call; int prints; } cases[] = {
        {"executeInPomu('print', {})", 1},
        {"executeInPomu('PRINT')", 1},
        {"executeInPomu('Print', 'x', 2)", 1},
        {"executeInPomu('printer')", 0},
        {"executeInPomu('close')", 0},
    };
    for (const auto& c : cases) {
        const int before = prints;
        const QString answer = evaluate(w->docViewer(), QString::fromLatin1(c.call)).toString();
        // The page call returns at once with an empty answer, before the host has handled it.
        EXPECT_EQ(answer, "") << c.call;
        // The request travels asynchronously; a marker call that never
        // prints tells when it has been handled.
        requests.clear();
        evaluate(w->docViewer(), "executeInPomu('noop'); true");
        ASSERT_TRUE(pumpUntil([&] { return requests.contains("noop"); }));
        // Only the difference from before counts, so earlier cases' prints don't carry over.
        EXPECT_EQ(prints - before, c.prints) << c.call;
    }
}

} // namespace
