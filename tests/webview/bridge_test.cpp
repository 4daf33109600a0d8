#include <gtest/gtest.h>

#include <QDir>

#include "webview_test_support.h"

using namespace wvtest;

class BridgeTest : public ::testing::Test {
protected:
    void SetUp() override { useTestRoot(); }
};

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
    QObject::connect(&v, &JSEngineV2::DocumentComplete, [&](const QString& url) {
        events << "complete:" + url;
        readyInHandler = v.documentReady();
    });
    ASSERT_TRUE(loadAndWait(v, "html/wvtest/bridge.html"));
    const QString file = QDir::toNativeSeparators(root() + "/html/wvtest/bridge.html");
    const QString url = QUrl::fromLocalFile(QDir(root()).canonicalPath() + "/html/wvtest/bridge.html").toString();
    EXPECT_EQ(events, QStringList({"begin:" + url, "complete:" + url}));
    EXPECT_TRUE(readyInHandler);
    EXPECT_EQ(v.htmlFile(), file);
    ASSERT_NE(v.hotReloadHandler(), nullptr);
    EXPECT_EQ(v.hotReloadHandler()->path(), QDir::toNativeSeparators(root() + "/html/wvtest"));
    EXPECT_EQ(v.runSynced("echo", "x", false), "x");
    EXPECT_EQ(v.ExecuteJavaScriptSync("window.bridgeAtStart"), "function");
}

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
                         return QStringLiteral("gespeichert 'ü\"\n");
                     });
    v.run("askHost");
    ASSERT_TRUE(waitFor([&] { return !answerSeen.isEmpty(); }));
    EXPECT_EQ(method, "onChange");
    ASSERT_EQ(params.size(), 2);
    EXPECT_EQ(params[0], QVariant(1));
    EXPECT_EQ(params[1], QVariant(QStringLiteral("x")));
    EXPECT_EQ(answerSeen, QStringLiteral("gespeichert 'ü\"\n"));
}
