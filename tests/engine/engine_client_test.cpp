// The engine client against a test HTTP server and datagrams sent by the
// test itself: request format, the reply checks, transport failures, message
// intake and the info window.
#include <QCryptographicHash>
#include <QLocale>
#include <QNetworkDatagram>
#include <QRegularExpression>
#include <QTest>
#include <QUdpSocket>
#include <gtest/gtest.h>

#include "EngineTestSupport.h"
#include "FakeHttpServer.h"
#include "app/OS.h"

namespace {

// A well-formed reply to `req`, before the case changes it.
Json goodReply(const Json& req, const Json& result)
{
    // Builds the proof the client checks: md5 of the function name followed by the request's
    // token. Missing keys become empty strings.
    const std::string fn = req.value("_function", std::string());
    Json r = Json::object();
    r["_protocolVersion"] = 1;
    r["_function"] = fn;
    // Example: for function listOrders and request token abc the proof is md5 of listOrdersabc,
    // the same rule that PidFileAndToken checks for tokenProof.
    r["_token"] = md5(QString::fromStdString(fn) + QString::fromStdString(req.value("_token", std::string())))
                      .toStdString();
    r["_result"] = result;
    return r;
}

class EngineClient : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The second argument is the fake server's port, so run sends its GET there and no engine
        // process is started.
        ASSERT_TRUE(client.openChannels(QStringLiteral("127.0.0.1"), server.port(), 0));
        // socketTimeout is in whole seconds, so the millisecond bound is divided by 1000; a bound
        // of 10000 ms gives 10.
        client.socketTimeout = testsupport::kBoundMs / 1000;
    }
    // Every request is answered with the body `make` gives for the request
    // document.
    void answer(std::function<QByteArray(const Json&)> make, int status = 200)
    {
        // make and status are captured by value because the server thread calls this handler long
        // after answer has returned.
        server.setHandler([make, status](const QByteArray& target) {
            return FakeHttpServer::Reply{make(requestDocument(target)), status};
        });
    }

    FakeHttpServer server;
    TestClient client;
    // Installs the shown hook when the fixture is built, so every info window a case raises is
    // recorded and closed at once instead of waiting for a click.
    InfoWindowRecorder windows;
};

// All cases share one client, so state carries over from case to case. The windows, the handler
// and the result are reset per case.
TEST_F(EngineClient, ReplyChecksFollowTheFailureTable)
{
    const QByteArray html = "<html><body>500 Internal Server Error</body></html>";
    struct Case {
        const char* name;
        std::function<QByteArray(const Json&)> reply;
        bool checkToken; // false: developer mode, which skips the token checks
        Json expected;
        bool error;
        QString errorString;
        QStringList windowTexts;
        // Only the cases that list a status send something other than 200.
        int status = 200;
    } cases[] = {
        {"accepted text", [](const Json& q) { return QByteArray::fromStdString(goodReply(q, "hello").dump()); },
         true, "hello", false, "", {}},
        {"token in capitals",
         [](const Json& q) {
             Json r = goodReply(q, 42);
             // The client accepts a proof written in upper-case hex: its comparison ignores case.
             r["_token"] = QString::fromStdString(r["_token"].get<std::string>()).toUpper().toStdString();
             return QByteArray::fromStdString(r.dump());
         },
         true, 42, false, "", {}},
        {"other function name, token matching that name",
         [](const Json& q) {
             Json r = goodReply(q, "x");
             r["_function"] = "somethingElse";
             // The proof is valid for the name the reply carries, so a reply naming another
             // function than the request is still accepted.
             r["_token"] = md5("somethingElse" + QString::fromStdString(q["_token"].get<std::string>())).toStdString();
             return QByteArray::fromStdString(r.dump());
         },
         true, "x", false, "", {}},
        {"object result comes back as an object",
         [](const Json& q) { return QByteArray::fromStdString(goodReply(q, Json{{"rows", Json::array({1, 2})}}).dump()); },
         true, Json{{"rows", Json::array({1, 2})}}, false, "", {}},
        {"accepted reply without result",
         [](const Json& q) {
             Json r = goodReply(q, 1);
             // Without _result the run yields an empty string, not null.
             r.erase("_result");
             return QByteArray::fromStdString(r.dump());
         },
         true, "", false, "", {}},
        {"error status with a good JSON reply is accepted",
         [](const Json& q) { return QByteArray::fromStdString(goodReply(q, "fine").dump()); }, true, "fine", false,
         "", {}, 500},
        {"wrong token",
         [](const Json& q) {
             Json r = goodReply(q, "x");
             // md5 of x alone lacks the function name and the token, so it matches no request.
             r["_token"] = md5("x").toStdString();
             return QByteArray::fromStdString(r.dump());
         },
         true, "", true, "IPC Protocol Token Error", {}},
        // A proof that is right but for its end, and one made with a token
        // that differs only at its end: the whole proof counts.
        {"proof right but for its last digit",
         [](const Json& q) {
             Json r = goodReply(q, "x");
             r["_token"] = testsupport::withOtherEnd(QString::fromStdString(r["_token"].get<std::string>())).toStdString();
             return QByteArray::fromStdString(r.dump());
         },
         true, "", true, "IPC Protocol Token Error", {}},
        {"proof of a token that differs only at its end",
         [](const Json& q) {
             Json r = goodReply(q, "x");
             const QString near = testsupport::withOtherEnd(QString::fromStdString(q["_token"].get<std::string>()));
             // The proof is computed correctly from the function name but over a token whose end
             // differs, so only a check of the whole token refuses it.
             r["_token"] = md5(QString::fromStdString(q["_function"].get<std::string>()) + near).toStdString();
             return QByteArray::fromStdString(r.dump());
         },
         true, "", true, "IPC Protocol Token Error", {}},
        {"token missing",
         [](const Json& q) {
             Json r = goodReply(q, "x");
             r.erase("_token");
             return QByteArray::fromStdString(r.dump());
         },
         true, "", true, "IPC Protocol Token Error", {}},
        {"function missing",
         [](const Json& q) {
             Json r = goodReply(q, "x");
             // With no _function there is no name to compute the proof from, so this too is
             // reported as a token error.
             r.erase("_function");
             return QByteArray::fromStdString(r.dump());
         },
         true, "", true, "IPC Protocol Token Error", {}},
        {"protocol version 2",
         [](const Json& q) {
             Json r = goodReply(q, "x");
             r["_protocolVersion"] = 2;
             return QByteArray::fromStdString(r.dump());
         },
         true, "", true, "IPC Protocol Version Error", {}},
        {"protocol version missing",
         [](const Json& q) {
             Json r = goodReply(q, "x");
             // A missing version is refused like version 2, with a version error rather than a
             // token error.
             r.erase("_protocolVersion");
             return QByteArray::fromStdString(r.dump());
         },
         true, "", true, "IPC Protocol Version Error", {}},
        {"a JSON array is no reply object", [](const Json&) { return QByteArray("[1,2]"); }, true, "", true,
         "IPC Protocol Version Error", {}},
        {"no JSON: the text is shown", [html](const Json&) { return html; }, true, "", true,
         "IPC Protocol Token Error", {QString::fromLatin1(html)}, 500},
        {"empty body", [](const Json&) { return QByteArray(); }, true, "", true, "IPC Protocol Token Error", {""}},
        // Developer mode skips the token checks for good: its cases come last.
        {"wrong token in developer mode is accepted",
         [](const Json& q) {
             Json r = goodReply(q, "x");
             // With the token checks off, even a proof of 0 is accepted.
             r["_token"] = "0";
             return QByteArray::fromStdString(r.dump());
         },
         false, "x", false, "", {}},
        {"no JSON in developer mode is still a failure", [html](const Json&) { return html; }, false, "", true,
         "JSON Parse Error", {QString::fromLatin1(html)}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Cleared per case so that windowTexts compares only the windows this case raised.
        windows.shown.clear();
        // debug() is never undone, so once the first developer-mode case calls it, every later
        // case runs in developer mode too.
        if (!c.checkToken) client.debug();
        answer(c.reply, c.status);
        // The caller's own _token key is named like a protocol key; the check at the end of the
        // loop shows run removes it along with the keys it adds.
        Json params = {{"woo.api.key", "ck_1"}, {"_token", "caller's"}};
        const Json result = client.run(QStringLiteral("listOrders"), params);
        EXPECT_EQ(result, c.expected);
        EXPECT_EQ(client.error, c.error);
        EXPECT_EQ(client.errorString, c.errorString);
        QStringList texts;
        // Every window raised by a reply check is titled ERROR; only its text differs from case to
        // case.
        for (const auto& w : windows.shown) {
            EXPECT_EQ(w.title, "ERROR");
            texts << w.text;
        }
        EXPECT_EQ(texts, c.windowTexts);
        // Once a reply has arrived the caller's object holds its own keys
        // only; a key named like a protocol key is gone.
        EXPECT_EQ(params, (Json{{"woo.api.key", "ck_1"}}));
    }
}

// The reply checks that can be switched off: with the token check off any
// proof (or none) is taken, but a reply that is no JSON text stays a failure
// and another protocol version stays refused; without JSON validation such a
// reply is refused without a window.
TEST_F(EngineClient, SwitchedOffChecksDoOnlyWhatTheySay)
{
    const QByteArray html = "<html><body>502 Bad Gateway</body></html>";
    // Returns a reply maker whose proof is the given value, or one with no _token at all when
    // given null.
    auto withToken = [](const Json& token) {
        return [token](const Json& q) {
            Json r = goodReply(q, "x");
            if (token.is_null()) r.erase("_token");
            else r["_token"] = token;
            return QByteArray::fromStdString(r.dump());
        };
    };
    struct Case {
        const char* name;
        bool checkToken, validateJSONResult;
        std::function<QByteArray(const Json&)> reply;
        Json expected;
        bool error;
        QString errorString;
        QStringList windowTexts;
    } cases[] = {
        {"token check off: a wrong proof is taken", false, true, withToken("0"), "x", false, "", {}},
        {"token check off: a missing proof is taken", false, true, withToken(nullptr), "x", false, "", {}},
        {"token check off: no JSON is still a failure", false, true, [html](const Json&) { return html; }, "", true,
         "JSON Parse Error", {QString::fromLatin1(html)}},
        {"token check off: protocol version 2 is refused", false, true,
         [](const Json& q) {
             Json r = goodReply(q, "x");
             r["_protocolVersion"] = 2;
             return QByteArray::fromStdString(r.dump());
         },
         "", true, "IPC Protocol Version Error", {}},
        {"no JSON validation: no window, still a failure", true, false, [html](const Json&) { return html; }, "",
         true, "IPC Protocol Token Error", {}},
        {"no JSON validation: a wrong proof is still refused", true, false, withToken("0"), "", true,
         "IPC Protocol Token Error", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        windows.shown.clear();
        // Both switches are set on every case, so no case depends on the one before.
        client.checkToken = c.checkToken;
        client.validateJSONResult = c.validateJSONResult;
        answer(c.reply);
        EXPECT_EQ(client.run(QStringLiteral("listOrders")), c.expected);
        EXPECT_EQ(client.error, c.error);
        EXPECT_EQ(client.errorString, c.errorString);
        QStringList texts;
        for (const auto& w : windows.shown) texts << w.text;
        EXPECT_EQ(texts, c.windowTexts);
        // The reply text as received, parsed when it is JSON.
        EXPECT_EQ(client.jsonResultData().has_value(), c.reply(Json::object()) != html);
    }
}

// Replies go through the same checks: a hostile or broken reply is refused
// without being formatted for the developer log.
TEST_F(EngineClient, HostileRepliesCostNoMoreThanTheirSize)
{
    // Each body is about 65 KB, so a growth near the 64 MB limit below would mean a cost far
    // beyond the body's size.
    const QByteArray deep = QByteArray(32700, '[') + QByteArray(32700, ']');
    const struct {
        const char* name;
        QByteArray body;
    } cases[] = {
        {"deep text", deep},
        {"another protocol version", R"({"_protocolVersion":2,"x":)" + deep + "}"},
        {"forged token", R"({"_protocolVersion":1,"_function":"_version","_token":"00","_result":)" + deep + "}"},
    };
    // peakMemoryMB is negative where the system gives no figure; the cases still run and only the
    // memory check is skipped.
    const double before = testsupport::peakMemoryMB();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        windows.shown.clear();
        const QByteArray body = c.body;
        answer([body](const Json&) { return body; });
        // A refused reply yields an empty string, whichever of the three checks would have failed.
        EXPECT_EQ(client.run(QStringLiteral("_version")), "");
        // Too deep to be read, it counts as a reply that is no JSON: its text is shown.
        EXPECT_EQ(windows.shown.size(), 1u);
    }
    if (before < 0) GTEST_SKIP() << "the system does not report peak memory";
    EXPECT_LT(testsupport::peakMemoryMB() - before, 64.0);
}

TEST_F(EngineClient, RequestCarriesTheDocumentAndTheMessageAddress)
{
    answer([](const Json& q) { return QByteArray::fromStdString(goodReply(q, "ok").dump()); });
    // A mixed-case token, so the request document can be compared with exactly the text sent.
    client.token = QStringLiteral("0123456789abcdef0123456789ABCDEF");
    // Non-ASCII letters plus every character with a meaning in a URL query (&, =, ?, #, %, +,
    // quotes), to test how the data value is encoded.
    const QString odd = QString::fromUtf8("Gr\xC3\xBC\xC3\x9F" "e & = ? # % + \"quotes\"");
    Json params = {{"text", odd.toStdString()}, {"flag", true}};
    ASSERT_EQ(client.run(QStringLiteral("testWooAPI"), params), "ok");

    const QByteArray target = server.lastTarget();
    EXPECT_TRUE(target.startsWith("/_python-engine-v2-api/?data=")) << target.constData();
    // Adding 6 skips the six characters of ?data=.
    const QByteArray query = target.mid(target.indexOf("?data=") + 6);
    // A space, & or # left raw would end or split the query value, so each must arrive
    // percent-encoded.
    EXPECT_FALSE(query.contains(' '));
    EXPECT_FALSE(query.contains('&'));
    EXPECT_FALSE(query.contains('#'));
    const Json doc = requestDocument(target);
    // The caller's keys come first, then the protocol keys, then the message address; the
    // comparison of the dumped text below makes this order part of the check.
    Json expected = {{"text", odd.toStdString()}, {"flag", true}, {"_protocolVersion", 1},
                     {"_function", "testWooAPI"}, {"_token", "0123456789abcdef0123456789ABCDEF"},
                     {"_ipcAddress", "127.0.0.1"}, {"_ipcPort", client.ipcSocket->localPort()}};
    EXPECT_EQ(doc, expected);
    // The document is compact.
    EXPECT_EQ(QUrl::fromPercentEncoding(query), QString::fromStdString(expected.dump()));

    // With the message socket closed only the three protocol keys travel.
    client.ipcSocket->close();
    // An empty object, so the second document holds nothing but what run adds.
    Json again = Json::object();
    client.run(QStringLiteral("_version"), again);
    const Json doc2 = requestDocument(server.lastTarget());
    EXPECT_EQ(doc2, (Json{{"_protocolVersion", 1}, {"_function", "_version"},
                          {"_token", "0123456789abcdef0123456789ABCDEF"}}));
}

TEST_F(EngineClient, TransportFailureSetsErrorAndShowsOneWindowExceptOnShutdown)
{
    // A port nobody listens on.
    client.port = client.getFreePort(QString(), 0);
    // Set beforehand so that the check below shows a failed run leaves the previous result in
    // place.
    client.resultData = QStringLiteral("previous");
    Json params = {{"a", 1}};
    const Json result = client.run(QStringLiteral("listOrders"), params);
    EXPECT_EQ(result, "");
    EXPECT_TRUE(client.error);
    EXPECT_TRUE(client.errorString.startsWith("IPC Transport Error: ")) << client.errorString.toStdString();
    ASSERT_EQ(windows.shown.size(), 1u);
    EXPECT_EQ(windows.shown[0].title, "ERROR");
    // The window opens with the fixed sentence and names the function, so the user sees which call
    // failed.
    EXPECT_TRUE(windows.shown[0].text.startsWith(QString::fromUtf8("Die Script-Engine antwortet nicht.")));
    EXPECT_TRUE(windows.shown[0].text.contains("listOrders"));
    // The request address (and its secrets) is never shown.
    EXPECT_FALSE(windows.shown[0].text.contains("_python-engine-v2-api"));
    EXPECT_EQ(client.resultData, "previous");
    // On a transport failure the added protocol keys stay in params, unlike the first test, where
    // they are gone once a reply has arrived.
    EXPECT_TRUE(params.contains("_token"));
    EXPECT_TRUE(params.contains("_protocolVersion"));

    windows.shown.clear();
    // _SHUTDOWN fails the same way but raises no window, so closing the program does not stop on a
    // dialog.
    EXPECT_EQ(client.run(QStringLiteral("_SHUTDOWN")), "");
    EXPECT_TRUE(client.error);
    EXPECT_TRUE(windows.shown.empty());
}

TEST_F(EngineClient, RunBeforeStartFailsInTransportInsteadOfCrashing)
{
    // This client never opened its channels; run still returns an empty result, sets error and
    // raises exactly one window.
    PythonEngineV2 fresh;
    EXPECT_EQ(fresh.run(QStringLiteral("_version")), "");
    EXPECT_TRUE(fresh.error);
    EXPECT_EQ(windows.shown.size(), 1u);
}

TEST_F(EngineClient, InfoCutsAtSearchPathAndConvertsToHtml)
{
    // The engine text mixes \r\n and a bare \r, and SEARCH_PATH follows the last \r.
    const std::string engineText = "Engine 2.0\r\n[Python 3.11, x86_64]\rSEARCH_PATH /usr/lib";
    answer([&](const Json& q) { return QByteArray::fromStdString(goodReply(q, engineText).dump()); });
    const QString head = QStringLiteral("Client:\r  PythonEngineV2 1.8.4\r");
    // The first argument chooses the full text: without it the text is cut just before
    // SEARCH_PATH, keeping the \r in front of it.
    EXPECT_EQ(client.info(false, false), head + "Engine 2.0\r\n[Python 3.11, x86_64]\r");
    EXPECT_EQ(client.info(true, false), head + QString::fromStdString(engineText));
    // In the HTML form line ends become <br> and spaces inside words become &nbsp; the expected
    // string is the exact output for this text.
    EXPECT_EQ(client.info(false, true),
              "Client:<br>&nbsp&nbspPythonEngineV2&nbsp1.8.4<br>Engine&nbsp2.0<br> Python&nbsp3.11, "
              "x86_64]<br>");
    // The engine part of the info is fetched with a _version request.
    EXPECT_EQ(requestDocument(server.lastTarget())["_function"], "_version");
}

TEST_F(EngineClient, GetStoredResultSendsTheKey)
{
    answer([](const Json& q) { return QByteArray::fromStdString(goodReply(q, Json{{"rows", Json::array()}}).dump()); });
    // Sends _get_stored_result with the key as the parameter key and returns only the reply's
    // _result.
    const Json r = client.getStoredResult(QStringLiteral("orders-17"));
    EXPECT_TRUE(r.is_object());
    const Json doc = requestDocument(server.lastTarget());
    EXPECT_EQ(doc["_function"], "_get_stored_result");
    EXPECT_EQ(doc["key"], "orders-17");
    EXPECT_EQ(r, (Json{{"rows", Json::array()}}));
    // jsonResultData keeps the whole reply document, of which run returns only _result.
    EXPECT_EQ(client.jsonResultData().value()["_result"], (Json{{"rows", Json::array()}}));
}

// --- message intake -------------------------------------------------------

class MessageIntake : public ::testing::Test {
protected:
    void SetUp() override
    {
        // These tests make no request, so the HTTP port given here is never contacted; only the
        // message socket is used.
        ASSERT_TRUE(client.openChannels(QStringLiteral("127.0.0.1"), 1, 0));
        // Records every text handed to the handler and, when throwNext is set, throws once after
        // recording, to test intake after a failing handler.
        QObject::connect(&client, &PythonEngineV2::onIPCDataReceived, [this](const QString& t) {
            received << t;
            if (throwNext) {
                throwNext = false;
                throw std::runtime_error("handler failed");
            }
        });
        ASSERT_TRUE(sender.bind(QHostAddress(QHostAddress::LocalHost), 0));
    }

    QByteArray message(const QString& msg, const QString& tokenText, int version = 1) const
    {
        // The proof in the datagram is made from tokenText, so passing another token yields a
        // well-formed datagram with a wrong proof.
        return testsupport::engineMessage(msg, tokenText, QStringLiteral("listOrdersDone"), version);
    }

    void send(const QByteArray& payload, QUdpSocket& from)
    {
        from.writeDatagram(payload, QHostAddress(QHostAddress::LocalHost), client.ipcSocket->localPort());
    }

    // Sends `payload`, then a good sentinel, and returns what arrived before
    // the sentinel.
    QStringList deliver(const QByteArray& payload, QUdpSocket* from = nullptr)
    {
        received.clear();
        send(payload, from ? *from : sender);
        const QByteArray sentinel = message(QStringLiteral("sentinel"), client.token);
        send(sentinel, sender);
        EXPECT_TRUE(pumpUntil([&] { return received.contains(QString::fromUtf8(sentinel)); }));
        QStringList before = received;
        // Only the sentinel is removed, so an accepted payload shows up in the list and a dropped
        // one does not.
        before.removeAll(QString::fromUtf8(sentinel));
        return before;
    }

    TestClient client;
    QUdpSocket sender;
    QStringList received;
    bool throwNext = false;
};

TEST_F(MessageIntake, AcceptsGoodDatagramsAsReceivedAndDropsTheRest)
{
    const QString tok = client.token;
    // The message proof is md5 of the _msg text followed by the token, the same order as function
    // name then token in replies.
    Json noSender = {{"_protocolVersion", 1}, {"_msg", "m"}, {"_token", md5("m" + tok).toStdString()}};
    Json noToken = {{"_protocolVersion", 1}, {"_msg", "m"}, {"_sender", "error"}};
    Json noMsg = {{"_protocolVersion", 1}, {"_token", md5(tok).toStdString()}};
    Json nearMiss = Json::parse(message(QStringLiteral("key-1"), tok).toStdString());
    nearMiss["_token"] = testsupport::withOtherEnd(QString::fromStdString(nearMiss["_token"].get<std::string>())).toStdString();
    const QByteArray lastDigitChanged = QByteArray::fromStdString(nearMiss.dump());
    QByteArray upper = message(QStringLiteral("up"), tok);
    // Only the proof's hex digits are put in capitals; the rest of the datagram stays byte for
    // byte the same.
    upper.replace(md5("up" + tok).toLatin1(), md5("up" + tok).toUpper().toLatin1());
    // Extra blanks: the handler must get the text exactly as sent.
    const QByteArray spaced = "{ \"_protocolVersion\": 1, \"_msg\": \"{\\\"cnt\\\": 1}\", \"_token\": \"" +
                              md5("{\"cnt\": 1}" + tok).toLatin1() + "\", \"_sender\": \"exportOrdersProgress\" }";
    struct Case { const char* name; QByteArray payload; bool accepted; } cases[] = {
        {"good", message(QStringLiteral("key-1"), tok), true},
        {"token in capitals", upper, true},
        {"without sender", QByteArray::fromStdString(noSender.dump()), true},
        {"text kept as sent", spaced, true},
        {"token of another engine", message(QStringLiteral("key-1"), client.makeToken()), false},
        {"token that differs only at its end", message(QStringLiteral("key-1"), testsupport::withOtherEnd(tok)), false},
        {"proof right but for its last digit", lastDigitChanged, false},
        {"protocol version 2", message(QStringLiteral("key-1"), tok, 2), false},
        {"protocol version missing", QByteArray::fromStdString(Json{{"_msg", "m"}, {"_token", md5("m" + tok).toStdString()}}.dump()), false},
        {"token missing", QByteArray::fromStdString(noToken.dump()), false},
        {"message missing", QByteArray::fromStdString(noMsg.dump()), false},
        {"no JSON", "listOrdersDone", false},
        {"empty datagram", "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QStringList got = deliver(c.payload);
        // An accepted datagram reaches the handler as its whole text, not just the _msg value.
        EXPECT_EQ(got, c.accepted ? QStringList{QString::fromUtf8(c.payload)} : QStringList{});
    }
}

// Text nested `depth` levels deep, in arrays or in objects.
QByteArray nested(int depth, bool objects = false)
{
    // nested(3) gives [[[]]], and nested(2, true) gives {"a":{"a":1}}.
    if (objects) return QByteArray("{\"a\":").repeated(depth) + "1" + QByteArray("}").repeated(depth);
    return QByteArray(depth, '[') + QByteArray(depth, ']');
}

// Any local account can send to the message port (it is listed in
// /proc/net/udp). A datagram that fails its checks costs no more than its
// own size: nothing of it is formatted for the developer log, which has no
// output, and nesting beyond a sane depth is refused before parsing.
TEST_F(MessageIntake, HostileDatagramsCostNoMoreThanTheirSize)
{
    const struct {
        const char* name;
        QByteArray payload;
    } cases[] = {
        {"32,700 deep, no token", nested(32700)},
        {"objects 10,900 deep", nested(10900, true)},
        {"deep message with a forged token", R"({"_protocolVersion":1,"_token":"00","_msg":)" + nested(32000) + "}"},
        {"deep document of another protocol version", R"({"_protocolVersion":2,"x":)" + nested(32000) + "}"},
    };
    const double before = testsupport::peakMemoryMB();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // 65507 is the largest UDP payload over IPv4: 65535 minus the 20-byte IP header and the
        // 8-byte UDP header.
        ASSERT_LE(c.payload.size(), 65507); // one datagram
        EXPECT_TRUE(deliver(c.payload).isEmpty());
    }
    if (before < 0) GTEST_SKIP() << "the system does not report peak memory";
    EXPECT_LT(testsupport::peakMemoryMB() - before, 64.0);
}

TEST_F(MessageIntake, DropsDatagramsFromOtherAddresses)
{
    QUdpSocket foreign;
    if (!foreign.bind(QHostAddress(QStringLiteral("127.0.0.2")), 0)) GTEST_SKIP() << "127.0.0.2 not available";
    EXPECT_TRUE(deliver(message(QStringLiteral("key"), client.token), &foreign).isEmpty());
    // The same check on the intake itself, for a sender off this machine.
    received.clear();
    // Calls the intake directly with an address off this machine, which no socket bound here could
    // produce.
    client.takeDatagram(message(QStringLiteral("key"), client.token), QHostAddress(QStringLiteral("192.168.1.20")));
    EXPECT_TRUE(received.isEmpty());
}

TEST_F(MessageIntake, DebugSkipsTheTokenButNotTheVersion)
{
    Json noToken = {{"_protocolVersion", 1}, {"_msg", "m"}, {"_sender", "error"}};
    client.checkToken = false; // messages are checked whatever this says
    EXPECT_TRUE(deliver(QByteArray::fromStdString(noToken.dump())).isEmpty());
    // debug() is what turns off the token check for messages; the version check stays on.
    client.debug();
    EXPECT_EQ(deliver(QByteArray::fromStdString(noToken.dump())).size(), 1);
    EXPECT_TRUE(deliver(message(QStringLiteral("m"), client.token, 2)).isEmpty());
}

TEST_F(MessageIntake, ThrowingHandlerDoesNotBreakIntake)
{
    // The handler throws on the first message; the second must still arrive, and so must a later
    // delivery.
    throwNext = true;
    const QByteArray first = message(QStringLiteral("first"), client.token);
    const QByteArray second = message(QStringLiteral("second"), client.token);
    received.clear();
    send(first, sender);
    send(second, sender);
    // Both are sent before any event is handled, so the throw happens while the second datagram is
    // waiting.
    ASSERT_TRUE(pumpUntil([&] { return received.size() == 2; }));
    EXPECT_EQ(received, (QStringList{QString::fromUtf8(first), QString::fromUtf8(second)}));
    EXPECT_EQ(deliver(message(QStringLiteral("third"), client.token)).size(), 1);
}

TEST_F(MessageIntake, SocketListensOnLoopbackOnly)
{
    EXPECT_EQ(client.ipcSocket->localAddress(), QHostAddress(QHostAddress::LocalHost));
    // The bound port lies above 1023, outside the range that needs system rights.
    EXPECT_GE(client.ipcSocket->localPort(), 1024);
    EXPECT_EQ(client.ipcSocket->state(), QAbstractSocket::BoundState);
}

TEST_F(MessageIntake, ResetKeepsThePortAndTheMessagesComing)
{
    const quint16 port = client.ipcSocket->localPort();
    // A datagram still waiting when the socket is reset is gone with it.
    const QByteArray waiting = message(QStringLiteral("before reset"), client.token);
    send(waiting, sender);
    // The reset rebinds the same port on loopback and drops any datagram still waiting on the old
    // socket.
    client.ipcReset();
    EXPECT_EQ(client.ipcSocket->localPort(), port);
    EXPECT_EQ(client.ipcSocket->localAddress(), QHostAddress(QHostAddress::LocalHost));
    EXPECT_EQ(client.ipcSocket->state(), QAbstractSocket::BoundState);
    const QByteArray after = message(QStringLiteral("after reset"), client.token);
    EXPECT_EQ(deliver(after), QStringList{QString::fromUtf8(after)});
    EXPECT_FALSE(received.contains(QString::fromUtf8(waiting)));
    // and a second reset in a row as well
    client.ipcReset();
    EXPECT_EQ(deliver(after), QStringList{QString::fromUtf8(after)});

    PythonEngineV2 fresh;
    // A client that never opened its channels has no socket to reset and throws runtime_error.
    EXPECT_THROW(fresh.ipcReset(), std::runtime_error);
}

// --- helpers with a fixed contract ----------------------------------------

TEST(EngineHelpers, EmbeddedInterpreterPaths)
{
    struct Case { QString path, resolved, interpreter; } cases[] = {
        {"embedded://python3-32bit", "python3-32bit\\python.exe", "python.exe"},
        {"embedded://tools\\pypy3", "tools\\pypy3\\pypy3.exe", "pypy3.exe"},
        {"embedded://pypy", "pypy\\pypy.exe", "pypy.exe"},
        {"embedded://x\\python.exe", "x\\python.exe", "python.exe"},
        {"embedded://python3-32bit\\", "python3-32bit\\", ""},
        {"C:\\Python\\python.exe", "C:\\Python\\python.exe", "unchanged"},
    };
    for (const auto& c : cases) {
        // name starts as unchanged so the last case can show that a path without the prefix leaves
        // it unwritten.
        QString name = QStringLiteral("unchanged");
        EXPECT_EQ(PythonEngineV2::resolveEmbeddedInterpreter(c.path, name), c.resolved) << c.path.toStdString();
        EXPECT_EQ(name, c.interpreter) << c.path.toStdString();
    }
}

TEST(EngineHelpers, PidFileAndToken)
{
    EXPECT_EQ(PythonEngineV2::pidFileFor("C:\\Q\\python\\main.pyc"), "C:\\Q\\python\\main.pid");
    EXPECT_EQ(PythonEngineV2::pidFileFor("/q/python/main.py"), "/q/python/main.pid");

    // Two calls give different tokens, each 32 lower-case hex digits.
    const QString a = PythonEngineV2::makeToken(), b = PythonEngineV2::makeToken();
    EXPECT_TRUE(QRegularExpression("^[0-9a-f]{32}$").match(a).hasMatch()) << a.toStdString();
    EXPECT_NE(a, b);
    // The proof is md5 of the function name followed by the token, with nothing between them.
    EXPECT_EQ(PythonEngineV2::tokenProof("listOrders", "abc"), md5("listOrdersabc"));
}

TEST(EngineHelpers, ProfileReportsTheSecondsSinceItsStart)
{
    // Three decimals, no leading zero, and a point also where the locale
    // writes a decimal comma.
    const QLocale locale;
    // This locale writes a decimal comma, so the checks show the report always uses a point.
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    // Ticks are sixtieths of a second: 90 ticks is 1.5 s, 30 ticks is 0.5 s written .500, and 6000
    // ticks is 100 s.
    EXPECT_EQ(PythonEngineV2::formatElapsed(90), "Time elapsed: 1.500 sec\r");
    EXPECT_EQ(PythonEngineV2::formatElapsed(30), "Time elapsed: .500 sec\r");
    EXPECT_EQ(PythonEngineV2::formatElapsed(6000), "Time elapsed: 100.000 sec\r");
    QLocale::setDefault(locale);

    PythonEngineV2 e;
    // A value far in the past, so the check below shows profileStart sets the timer to the current
    // tick count.
    e.timer = -1e9; // no start yet
    const qint64 first = tickCount();
    e.profileStart();
    EXPECT_GE(e.timer, first);
    EXPECT_LE(e.timer, tickCount());
    // Started 90 ticks ago: the report gives the ticks from then to the
    // moment it is made.
    e.timer -= 90;
    const qint64 before = tickCount();
    const QString report = e.profileReport();
    const qint64 after = tickCount();
    const QRegularExpressionMatch m = QRegularExpression("^Time elapsed: (\\d*\\.\\d{3}) sec\r$").match(report);
    ASSERT_TRUE(m.hasMatch()) << report.toStdString();
    // The report is taken between before and after, so its seconds lie between the two elapsed
    // values, with half a thousandth allowed either side for rounding.
    EXPECT_GE(m.captured(1).toDouble(), (before - e.timer) / 60.0 - 0.0005);
    EXPECT_LE(m.captured(1).toDouble(), (after - e.timer) / 60.0 + 0.0005);
}

// The compiled script and the pid file are named from the script file's own
// suffix; a folder on the way whose name holds ".py" plays no part.
TEST(EngineHelpers, ScriptNamesComeFromTheFileSuffixOnly)
{
    // Only a lower-case .py suffix gets a compiled name; .PY, .pyw and no suffix stay as they are.
    // The pid file replaces .py or .pyc and otherwise appends .pid. A file named just .py gets
    // .pyc but .py.pid.
    struct Case { QString script, compiled, pid; } cases[] = {
        {"/home/j.pyka/Quorix/python/main.py", "/home/j.pyka/Quorix/python/main.pyc",
         "/home/j.pyka/Quorix/python/main.pid"},
        {"C:\\Users\\j.pyka\\Quorix\\python\\main.pyc", "C:\\Users\\j.pyka\\Quorix\\python\\main.pyc",
         "C:\\Users\\j.pyka\\Quorix\\python\\main.pid"},
        {"x.py/python/main.py", "x.py/python/main.pyc", "x.py/python/main.pid"},
        {"/q/python/MAIN.PY", "/q/python/MAIN.PY", "/q/python/MAIN.pid"},
        {"/q.py/python/main.pyw", "/q.py/python/main.pyw", "/q.py/python/main.pyw.pid"},
        {"/q/python/main", "/q/python/main", "/q/python/main.pid"},
        {"/q/python/.py", "/q/python/.pyc", "/q/python/.py.pid"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.script.toStdString());
        EXPECT_EQ(PythonEngineV2::compiledScriptFor(c.script), c.compiled);
        EXPECT_EQ(PythonEngineV2::pidFileFor(c.script), c.pid);
    }
}

TEST(EngineHelpers, FreePortIsAboveTheSystemRangeAndListenable)
{
    PythonEngineV2 e;
    for (int i = 0; i < 5; ++i) {
        // The folder argument makes no difference to the range, and each port returned can still
        // be listened on by another socket.
        const qint64 p = e.getFreePort(QStringLiteral("ignored"), 0);
        ASSERT_GE(p, 1024);
        ASSERT_LE(p, 65535);
        QTcpServer s;
        EXPECT_TRUE(s.listen(QHostAddress(QHostAddress::LocalHost), static_cast<quint16>(p)));
    }
}

// --- info window ----------------------------------------------------------

TEST(EngineInfoWindow, LayoutFollowsTheWindowAndShowInfoWaitsForContinue)
{
    // The instance is held through a QPointer so the check at the end can see that closing deleted
    // it.
    QPointer<PythonEngineV2Info> w = PythonEngineV2Info::instance();
    EXPECT_EQ(w->windowTitle(), "PythonEngineV2 Info");
    EXPECT_EQ(w->size(), QSize(500, 374));
    EXPECT_EQ(w->minimumSize(), QSize(250, 100));
    EXPECT_EQ(w->txtMessage()->geometry(), QRect(20, 20, 460, 292));
    // At 500 by 374 the button keeps a 20 px margin: 500-20-98 = 382 and 374-20-30 = 324, and the
    // text area ends 12 px above it.
    EXPECT_EQ(w->btnClose()->geometry(), QRect(382, 324, 98, 30));
    EXPECT_EQ(w->btnClose()->text(), "Continue");
    EXPECT_FALSE(w->txtMessage()->isReadOnly());
    EXPECT_FALSE(w->windowFlags() & Qt::WindowMinimizeButtonHint);
    EXPECT_FALSE(w->windowFlags() & Qt::WindowMaximizeButtonHint);
    w->show();
    w->resize(800, 600);
    // The display server may confirm the new size a little later.
    pumpUntil([&] { return w->txtMessage()->geometry() == QRect(20, 20, 760, 518); });
    EXPECT_EQ(w->txtMessage()->geometry(), QRect(20, 20, 760, 518));
    // The same margins at 800 by 600: 800-20-98 = 682 and 600-20-30 = 550, with the text 800-40 =
    // 760 wide and 550-12-20 = 518 high.
    EXPECT_EQ(w->btnClose()->geometry(), QRect(682, 550, 98, 30));
    w->resize(500, 374);
    w->setWindowTitle("ERROR");
    w->txtMessage()->setPlainText(QString::fromUtf8("Die Script-Engine antwortet nicht.\r\rFunktion: listOrders\rFehler: "
                                                    "Failed to connect to 127.0.0.1 port 40000: Connection refused"));
    QCoreApplication::processEvents();
    maybeScreenshot(w, "engine_info");
    w->close();
    // Closing only queues the deletion; sending the deferred-delete events runs it, so the
    // QPointer goes null.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(w.isNull());

    // Two calls in a row: two fresh windows, each at 0/50, each closed
    // before the call returns.
    InfoWindowRecorder rec;
    // showInfo returns only after Continue; the recorder's hook clicks it at once, so both calls
    // come back without help.
    PythonEngineV2Info::showInfo(QStringLiteral("ERROR"), QString());
    PythonEngineV2Info::showInfo(QStringLiteral("Zweites"), QStringLiteral("Zeile 1\nZeile 2"));
    ASSERT_EQ(rec.shown.size(), 2u);
    EXPECT_EQ(rec.shown[0].title, "ERROR");
    EXPECT_EQ(rec.shown[0].text, "");
    EXPECT_EQ(rec.shown[1].title, "Zweites");
    EXPECT_EQ(rec.shown[1].text, "Zeile 1\nZeile 2");
    for (const auto& s : rec.shown) EXPECT_EQ(s.pos, QPoint(0, 50));
    // No window is left open after both calls.
    EXPECT_EQ(PythonEngineV2Info::openInstance(), nullptr);
}

} // namespace
