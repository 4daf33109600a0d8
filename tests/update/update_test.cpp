// The update check, the update window and the progress datagrams, with an
// engine client that answers from the test.
#include <QFile>
#include <QImage>
#include <QScreen>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QWebEngineView>

#include "UpdateTestSupport.h"
#include "app/App.h"
#include "app/OS.h"
#include "common/RecordingDialogs.h"
#include "engine/FakeHttpServer.h"
#include "markdown/VuzerireVar.h"

namespace {

// An engine client that records each command and answers from the test.
class FakeEngine : public PythonEngineV2 {
public:
    // The params are kept as dumped JSON text. Because ordered_json keeps insertion order, tests
    // can compare them character for character with an exact string.
    struct Call {
        QString function;
        std::string params;
    };
    // Every command in the order it arrived, including the initial check.
    std::vector<Call> calls;
    // The answer to a command; "" when unset.
    std::function<Json(const QString&)> answer;

    // Records first and then answers. Without an answer function the reply is the JSON string "",
    // which AutoUpdate treats as no answer.
    Json run(const QString& function, Json& params) override
    {
        calls.push_back({function, params.dump()});
        return answer ? answer(function) : Json("");
    }
};

const char* const kNotes = "## Neu in 26.1\n\n- Schneller **Abruf** der Bestellungen\n- Fehler mit `config.json` "
                           "behoben\n\nMehr im [Handbuch](https://example.org/handbuch).";

// The version parameter is JSON, so tests can offer numeric versions as well as strings.
Json offer(const Json& version = "26.1.0", const char* notes = kNotes)
{
    Json j = Json::object();
    j["version"] = version;
    j["notes"] = notes;
    return j;
}

// Closes any open window and runs its pending deletion at once, so the next check in the same case
// starts with no window.
void settleWindows()
{
    if (AutoUpdateWindow* w = AutoUpdateWindow::current()) w->closeWindow();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

class UpdateTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Sets a free port in the environment before AutoUpdate binds to it, so parallel test
        // programs do not share a port.
        usePrivateUpdatePort();
        // sendDatagram signs each datagram with this token, read back through update.engine().
        // Changing it therefore changes which datagrams count as the engine's.
        engine.token = PythonEngineV2::makeToken();
        // The reply is read at call time, so whatever checkWith or a test puts into reply later is
        // what the engine answers.
        engine.answer = [this](const QString&) { return Json(reply); };
        update = std::make_unique<AutoUpdate>(&engine);
        ASSERT_EQ(update->ipcSocket()->state(), QAbstractSocket::BoundState);
    }
    void TearDown() override
    {
        settleWindows();
        update.reset();
    }
    // Runs a check that offers `result` (a JSON text).
    AutoUpdateWindow* checkWith(const std::string& result)
    {
        // The offer is answered only to the check. Afterwards the reply goes back to "OK", so a
        // later install request is accepted unless a test replaces answer.
        reply = result;
        update->check();
        reply = "OK";
        return AutoUpdateWindow::current();
    }

    RecordingDialogs dialogs;
    FakeEngine engine;
    std::string reply;
    std::unique_ptr<AutoUpdate> update;
};

TEST(ReleaseNotesPage, WrapsTheRawNotesInTheFixedPageAndConvertsTheWhole)
{
    const QString style = AutoUpdate::styleBlock();
    // 368 is the exact length of the fixed style block; any change to the page's style shows up
    // here first.
    EXPECT_EQ(style.size(), 368);
    EXPECT_TRUE(style.startsWith("<style>body{font-family:arial;font-size:13px;"));
    EXPECT_TRUE(style.endsWith("ul{margin-top:5px;}</style>"));

    const QString page = AutoUpdate::releaseNotesPage(QString::fromUtf8(kNotes));
    EXPECT_EQ(page, "<!DOCTYPE html><html lang=\"de\"><head><meta charset=\"UTF-8\">" + style +
                        "</head><body>\r" + QString::fromUtf8(kNotes) + "\r</body></html>");

    // The first and last lines pass through as raw HTML; the Markdown between
    // them is rendered.
    const QString html = QString::fromStdString(VuzerireVar::ToHTML(page.toStdString()));
    // Each "\r" of the page ends a line. The first and last lines pass through as raw HTML, and
    // the converter ends every output line with "\n".
    EXPECT_TRUE(html.startsWith("<!DOCTYPE html><html lang=\"de\"><head><meta charset=\"UTF-8\">" + style +
                                "</head><body>\n"))
        << html.toStdString();
    EXPECT_TRUE(html.endsWith("</body></html>\n")) << html.toStdString();
    for (const char* piece : {"<h2>Neu in 26.1</h2>", "<li>Schneller <strong>Abruf</strong> der Bestellungen</li>",
                              "<code>config.json</code>", "<a href=\"https://example.org/handbuch\">Handbuch</a>"})
        EXPECT_TRUE(html.contains(QString::fromUtf8(piece))) << piece << "\n" << html.toStdString();
    // toHTML gives exactly the converter's own output for the same page.
    EXPECT_EQ(AutoUpdate::toHTML(page), html);
}

TEST_F(UpdateTest, SendsTheCheckRequestAndShowsTheOfferedVersionWithItsNotes)
{
    AutoUpdateWindow* w = checkWith(offer().dump());
    ASSERT_EQ(engine.calls.size(), 1u);
    EXPECT_EQ(engine.calls[0].function, "autoupdate");
    // The check request carries the installed version, and its keys come in this exact order.
    EXPECT_EQ(engine.calls[0].params, R"({"cmd":"check","version":"26.0.0"})");

    ASSERT_NE(w, nullptr);
    EXPECT_TRUE(w->isVisible());
    // The offer is its own window rather than a child or a modal dialog. It reaches its AutoUpdate
    // through updateParent.
    EXPECT_FALSE(w->isModal());
    EXPECT_EQ(w->parentWidget(), nullptr);
    EXPECT_EQ(w->updateParent(), update.get());
    EXPECT_EQ(w->lblHeadline()->text(), QString::fromUtf8("Eine neue Version von Quorix ist verfügbar."));
    EXPECT_EQ(w->lblSubheadline()->text(),
              QString::fromUtf8("Sie haben Version 26.0.0. Möchten Sie Version 26.1.0 installieren?"));
    const QString expected = AutoUpdate::toHTML(AutoUpdate::releaseNotesPage(QString::fromUtf8(kNotes)));
    EXPECT_EQ(update->releaseNotes(), expected);
    EXPECT_EQ(w->htmlInfo()->notesHtml(), expected);
    ASSERT_TRUE(update->data().has_value());
    EXPECT_EQ((*update->data())["notes"], kNotes);
}

TEST_F(UpdateTest, ResultsThatOfferNothingShowNothing)
{
    Json extra = offer();
    // Extra keys such as a url do not stop the offer.
    extra["url"] = "https://example.org/setup.exe";
    const struct {
        const char* name;
        std::string result;
        bool window;
        QString version;
    } cases[] = {
        {"empty", "", false, {}},
        {"array", "[1,2]", false, {}},
        {"string", "\"26.1.0\"", false, {}},
        {"number", "27", false, {}},
        {"not JSON", "kaputt", false, {}},
        {"no notes", R"({"version":"26.1.0"})", false, {}},
        {"notes not text", R"({"version":"26.1.0","notes":5})", false, {}},
        {"no version", R"({"notes":"x"})", false, {}},
        {"numeric version", offer(26.1).dump(), true, "26.1"},
        {"whole-number version", offer(27).dump(), true, "27"},
        {"further keys", extra.dump(), true, "26.1.0"},
    };
    // A result that is not valid JSON, is not an object, lacks a field or has non-text notes opens
    // no window. Numeric versions are shown in their JSON text form, for example 26.1 as "26.1".
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AutoUpdateWindow* w = checkWith(c.result);
        EXPECT_EQ(w != nullptr, c.window);
        if (w) {
            EXPECT_EQ(w->lblSubheadline()->text(),
                      QString::fromUtf8("Sie haben Version 26.0.0. Möchten Sie Version ") + c.version +
                          " installieren?");
        } else if (c.result.empty() || c.result[0] != '{') {
            EXPECT_FALSE(update->data().has_value());
        }
        settleWindows();
    }
    // A result that is no text at all offers nothing either.
    engine.answer = [](const QString&) { return Json::object({{"version", "26.1.0"}}); };
    update->check();
    EXPECT_EQ(AutoUpdateWindow::current(), nullptr);
    EXPECT_TRUE(dialogs.shown.empty());
}

TEST_F(UpdateTest, SilentCheckSetsTheNotesWithoutTheWindow)
{
    reply = offer().dump();
    EXPECT_TRUE(update->checkSilent());
    EXPECT_EQ(update->releaseNotes(),
              AutoUpdate::toHTML(AutoUpdate::styleBlock() + "\r" + QString::fromUtf8(kNotes)));
    EXPECT_EQ(AutoUpdateWindow::current(), nullptr);
    reply = "";
    EXPECT_FALSE(update->checkSilent());
    reply = "[]";
    // An empty reply only returns false, while a reply that is a JSON array throws.
    EXPECT_ANY_THROW(update->checkSilent());
}

TEST_F(UpdateTest, WindowHasItsControlsSizesAnchorsAndFocusOrder)
{
    AutoUpdateWindow* w = checkWith(offer().dump());
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->windowTitle(), "AutoUpdate");
    EXPECT_EQ(w->size(), QSize(600, 450));
    EXPECT_EQ(w->minimumSize(), QSize(600, 450));
    EXPECT_EQ(w->maximumSize(), QSize(32000, 32000));
    // The title bar has no close, minimise or maximise button, so the window can be left only
    // through its own buttons and keys.
    EXPECT_FALSE(w->windowFlags() & Qt::WindowCloseButtonHint);
    EXPECT_FALSE(w->windowFlags() & Qt::WindowMinimizeButtonHint);
    EXPECT_FALSE(w->windowFlags() & Qt::WindowMaximizeButtonHint);
    EXPECT_TRUE(w->windowFlags() & Qt::WindowTitleHint);
    QRect centred(QPoint(), w->size());
    centred.moveCenter(w->screen()->availableGeometry().center());
    // The window is accepted as centred on the screen's available area when it is within 40 pixels
    // (Manhattan distance) of the exact centre.
    EXPECT_LE((w->geometry().center() - centred.center()).manhattanLength(), 40);

    EXPECT_EQ(w->btnInstall()->text(), "Installieren");
    EXPECT_EQ(w->btnLater()->text(), "Jetzt nicht");
    EXPECT_TRUE(w->btnInstall()->isDefault());
    EXPECT_EQ(w->lblDownload()->text(), "Download ...");
    EXPECT_EQ(w->Label1()->text(), "Info");
    EXPECT_TRUE(w->lblHeadline()->font().bold());
    EXPECT_LT(w->Label1()->font().pointSizeF(), w->lblSubheadline()->font().pointSizeF());
    EXPECT_FALSE(w->lblDownload()->isVisible());
    EXPECT_FALSE(w->pbProgress()->isVisible());
    EXPECT_EQ(w->pbProgress()->maximum(), 100);
    EXPECT_EQ(w->pbProgress()->value(), 0);

    // The program folder has no icon of its own: the labels start at the left.
    const bool icon = QFile::exists(OS::joinPath("img/app-autoupdate.png")) || QFile::exists(OS::joinPath("img/app.png"));
    const int labelsLeft = icon ? 88 : 20;
    // Worked example: growing the window by 200 x 150 moves the buttons right and down by that
    // amount (430,398 to 630,548). The bar and the notes widen by 200 (560 to 760), the notes grow
    // by 150 (233 to 383), and the headline labels, the icon and "Info" stay where they are.
    struct Place {
        QWidget* widget;
        QRect at600, at800;
    };
    const std::vector<Place> places = {
        {w->btnInstall(), {430, 398, 150, 32}, {630, 548, 150, 32}},
        {w->btnLater(), {268, 398, 150, 32}, {468, 548, 150, 32}},
        {w->lblHeadline(), {labelsLeft, 20, 492, 20}, {labelsLeft, 20, 492, 20}},
        {w->lblSubheadline(), {labelsLeft, 42, 492, 25}, {labelsLeft, 42, 492, 25}},
        {w->lblDownload(), {20, 348, 294, 21}, {20, 498, 294, 21}},
        {w->pbProgress(), {20, 366, 560, 20}, {20, 516, 760, 20}},
        {w->htmlInfo(), {20, 105, 560, 233}, {20, 105, 760, 383}},
        {w->Label1(), {20, 81, 182, 20}, {20, 81, 182, 20}},
        {w->imgIcon(), {20, 15, 48, 48}, {20, 15, 48, 48}},
    };
    for (const Place& p : places) EXPECT_EQ(p.widget->geometry(), p.at600) << p.widget->metaObject()->className();
    w->resize(800, 600);
    for (const Place& p : places) EXPECT_EQ(p.widget->geometry(), p.at800) << p.widget->metaObject()->className();
    // Resizing below the minimum size is clamped back to 600 x 450.
    w->resize(300, 200);
    EXPECT_EQ(w->size(), QSize(600, 450));

    // Focus moves through the notes, "Installieren" and "Jetzt nicht" only.
    const QList<QWidget*> controls = {w->btnInstall(), w->btnLater(), w->lblHeadline(), w->lblSubheadline(),
                                      w->lblDownload(), w->pbProgress(), w->htmlInfo(), w->Label1(), w->imgIcon()};
    QList<QWidget*> order;
    // Walks the focus chain once around, starting at the notes view. Only tab-focusable controls
    // from the list are kept, so inner widgets of the view and duplicate visits are skipped.
    QWidget* at = w->htmlInfo();
    do {
        if (controls.contains(at) && (at->focusPolicy() & Qt::TabFocus) && !order.contains(at)) order << at;
        at = at->nextInFocusChain();
    } while (at != w->htmlInfo());
    EXPECT_EQ(order, (QList<QWidget*>{w->htmlInfo(), w->btnInstall(), w->btnLater()}));
}

TEST(UpdateWindowIcon, FitsTheProgramIconOrMovesTheLabelsLeft)
{
    auto picture = [](int w, int h) {
        QImage img(w, h, QImage::Format_ARGB32);
        img.fill(Qt::darkCyan);
        return img;
    };
    const struct {
        const char* name;
        QImage autoupdate, app;
        bool garbage;
        QSize shown;  // empty: no picture
        bool canvasVisible;
        int labelsLeft;
    } cases[] = {
        {"own icon, 96 x 48", picture(96, 48), picture(10, 10), false, {48, 24}, true, 88},
        {"only app.png, 24 x 24", QImage(), picture(24, 24), false, {48, 48}, true, 88},
        {"neither", QImage(), QImage(), false, {}, false, 20},
        {"unreadable", QImage(), QImage(), true, {}, true, 88},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        QDir().mkpath(dir.path() + "/img");
        if (!c.autoupdate.isNull()) c.autoupdate.save(dir.path() + "/img/app-autoupdate.png");
        if (!c.app.isNull()) c.app.save(dir.path() + "/img/app.png");
        // The file exists but holds no image data, which is a different case from a missing file.
        if (c.garbage) {
            QFile f(dir.path() + "/img/app-autoupdate.png");
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write("no picture");
        }
        // instance() builds the window from this folder, so it reads that folder's icons.
        OS::setAppResourcesPathForTesting(dir.path());
        AutoUpdateWindow* w = AutoUpdateWindow::instance();
        w->show();
        const QPixmap shown = w->imgIcon()->pixmap();
        EXPECT_EQ(shown.isNull() ? QSize() : shown.size(), c.shown);
        EXPECT_EQ(w->imgIcon()->isVisible(), c.canvasVisible);
        EXPECT_EQ(w->lblHeadline()->x(), c.labelsLeft);
        EXPECT_EQ(w->lblSubheadline()->x(), c.labelsLeft);
        EXPECT_EQ(w->lblHeadline()->width(), 492);
        EXPECT_EQ(w->imgIcon()->focusPolicy(), Qt::NoFocus);
        settleWindows();
        // Restores the real program folder for the following cases and tests.
        OS::setAppResourcesPathForTesting(QStringLiteral(QUORIX_PROGRAM_DIR));
    }
}

TEST_F(UpdateTest, LaterAndEscapeCloseTheWindowWithoutAnEngineCommand)
{
    enum How { Later, EscapeInTheNotes, EscapeOnAButton };
    for (How how : {Later, EscapeInTheNotes, EscapeOnAButton}) {
        SCOPED_TRACE(how == Later ? "Jetzt nicht" : how == EscapeInTheNotes ? "Escape in the notes" : "Escape");
        engine.calls.clear();
        AutoUpdateWindow* w = checkWith(offer().dump());
        ASSERT_NE(w, nullptr);
        // Becomes null once the window object is deleted, which shows that closing also destroys
        // the window.
        QPointer<AutoUpdateWindow> alive(w);
        if (how == Later) {
            QTest::mouseClick(w->btnLater(), Qt::LeftButton);
        } else {
            // The key goes where the focus is: the notes, where the window
            // puts it, or a button the user tabbed to.
            QSignalSpy loaded(w->htmlInfo(), &QWebEngineView::loadFinished);
            // The focus proxy exists only once the page has loaded, and key presses need an active
            // window.
            ASSERT_TRUE(pumpUntil([&] { return loaded.count() > 0; }));
            ASSERT_TRUE(activate(w));
            QWidget* target = w->btnInstall();
            if (how == EscapeInTheNotes) {
                // The window puts the focus into the notes; the test waits until the view's proxy
                // actually holds it.
                ASSERT_TRUE(pumpUntil([&] { return w->htmlInfo()->focusProxy() && w->htmlInfo()->focusProxy()->hasFocus(); }));
                target = w->htmlInfo()->focusProxy();
            } else {
                // Stands for a user who tabbed to "Installieren" before pressing Escape.
                target->setFocus(Qt::TabFocusReason);
            }
            QTest::keyClick(target, Qt::Key_Escape);
            // The result is not asserted here; the check just below covers it.
            pumpUntil([] { return AutoUpdateWindow::current() == nullptr; });
        }
        EXPECT_EQ(AutoUpdateWindow::current(), nullptr);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_TRUE(alive.isNull());
        // Closing sends nothing to the engine, so only the check command is recorded.
        EXPECT_EQ(engine.calls.size(), 1u);  // the check only
    }
    EXPECT_TRUE(dialogs.shown.empty());
}

TEST_F(UpdateTest, ReturnInstallsAndBothButtonsAreDisabledBeforeTheRequest)
{
    AutoUpdateWindow* w = checkWith(offer().dump());
    ASSERT_NE(w, nullptr);
    bool disabledDuringRequest = false, installingDuringRequest = false;
    // Runs while the install request is in flight, which proves that the buttons are disabled and
    // installing() is set before the engine is asked.
    engine.answer = [&](const QString&) {
        disabledDuringRequest = !w->btnInstall()->isEnabled() && !w->btnLater()->isEnabled();
        installingDuringRequest = update->installing();
        return Json("OK");
    };
    // Return pressed in the notes, where the focus starts, presses "Installieren".
    QSignalSpy loaded(w->htmlInfo(), &QWebEngineView::loadFinished);
    ASSERT_TRUE(pumpUntil([&] { return loaded.count() > 0; }));
    ASSERT_TRUE(activate(w));
    ASSERT_TRUE(pumpUntil([&] { return w->htmlInfo()->focusProxy() && w->htmlInfo()->focusProxy()->hasFocus(); }));
    // Return in the notes triggers the default button "Installieren".
    QTest::keyClick(w->htmlInfo()->focusProxy(), Qt::Key_Return);
    // The click may be handled later, so the test waits for the second command before asserting.
    ASSERT_TRUE(pumpUntil([&] { return engine.calls.size() >= 2; }));
    ASSERT_EQ(engine.calls.size(), 2u);
    EXPECT_EQ(engine.calls[1].function, "autoupdate");
    EXPECT_EQ(engine.calls[1].params, R"({"cmd":"install"})");
    EXPECT_TRUE(disabledDuringRequest);
    EXPECT_TRUE(installingDuringRequest);
    EXPECT_TRUE(w->lblDownload()->isVisible());
    EXPECT_TRUE(w->pbProgress()->isVisible());

    // While installing, neither key nor a close request ends the window.
    QTest::keyClick(w, Qt::Key_Escape);
    QTest::keyClick(w, Qt::Key_Return);
    w->close();
    EXPECT_EQ(AutoUpdateWindow::current(), w);
    EXPECT_EQ(engine.calls.size(), 2u);
}

TEST_F(UpdateTest, ProgressDatagramsMoveTheBarOnlyWhileInstalling)
{
    AutoUpdateWindow* w = checkWith(offer().dump());
    ASSERT_NE(w, nullptr);
    QSignalSpy quits(update.get(), &AutoUpdate::quitRequested);

    // Before the install nothing moves, closes or ends.
    for (const char* stray : {R"({"function":"progress","percent":30})", R"({"function":"quit"})",
                              R"({"function":"error","msg":"x"})"})
        sendDatagram(*update, stray);
    EXPECT_EQ(AutoUpdateWindow::current(), w);
    EXPECT_EQ(w->pbProgress()->value(), 0);
    EXPECT_TRUE(w->btnInstall()->isEnabled());
    EXPECT_EQ(quits.count(), 0);
    EXPECT_TRUE(dialogs.shown.empty());

    QTest::mouseClick(w->btnInstall(), Qt::LeftButton);
    const struct {
        const char* datagram;
        int bar;
    } cases[] = {
        {R"({"function":"PROGRESS","percent":42})", 42},
        {R"({"function":"progress"})", 42},
        {R"({"function":"progress","percent":"60"})", 42},
        {"kaputt", 42},
        {"[1,2]", 42},
        {R"({"function":"restart","percent":10})", 42},
        {R"({"percent":10})", 42},
        {R"({"function":"Progress","percent":57.6,"msg":"Download ..."})", 58},
        {R"({"function":"progress","percent":250})", 100},
        {R"({"function":"progress","percent":-3})", 0},
        {R"({"function":"progress","percent":75})", 75},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.datagram);
        sendDatagram(*update, c.datagram);
        EXPECT_EQ(w->pbProgress()->value(), c.bar);
    }
    EXPECT_EQ(AutoUpdateWindow::current(), w);
    EXPECT_EQ(quits.count(), 0);
    EXPECT_TRUE(dialogs.shown.empty());
}

// Any local program can send to the progress port. Only the running
// engine's datagrams, with the proof of its token, may steer the install.
TEST_F(UpdateTest, DatagramsWithoutTheEnginesProofChangeNothing)
{
    AutoUpdateWindow* w = checkWith(offer().dump());
    ASSERT_NE(w, nullptr);
    QSignalSpy quits(update.get(), &AutoUpdate::quitRequested);
    QTest::mouseClick(w->btnInstall(), Qt::LeftButton);
    sendDatagram(*update, R"({"function":"progress","percent":20})");
    ASSERT_EQ(w->pbProgress()->value(), 20);
    // The watchdog timer is stopped by hand, so a forged datagram that restarted it would show up
    // as an active timer.
    QTimer* idle = update->findChild<QTimer*>("installIdle");
    idle->stop();

    const QString earlierEngine = PythonEngineV2::makeToken();
    // The proof is valid, but the protocol version is changed to 2.
    Json wrongVersion = Json::parse(engineDatagram(R"({"function":"quit"})", engine.token).toStdString());
    wrongVersion["_protocolVersion"] = 2;
    Json lastDigit = Json::parse(engineDatagram(R"({"function":"quit"})", engine.token).toStdString());
    // The token keeps its proof form, with only its end changed by withOtherEnd.
    lastDigit["_token"] = testsupport::withOtherEnd(QString::fromStdString(lastDigit["_token"].get<std::string>())).toStdString();
    const struct {
        const char* name;
        QByteArray datagram;
    } spoofed[] = {
        {"plain quit", R"({"function":"quit"})"},
        {"plain error", R"({"function":"error","msg":"Bitte laden Sie das Update hier: http://x"})"},
        {"plain progress", R"({"function":"progress","percent":90})"},
        {"proof of an earlier engine", engineDatagram(R"({"function":"quit"})", earlierEngine)},
        {"proof of a token that differs only at its end",
         engineDatagram(R"({"function":"quit"})", testsupport::withOtherEnd(engine.token))},
        {"the proof but for its last digit", QByteArray::fromStdString(lastDigit.dump())},
        {"proof of another text", engineDatagram(R"({"function":"progress","percent":21})", engine.token)
                                      .replace("21", "99")},
        {"no proof", QByteArray(R"({"_protocolVersion":1,"_sender":"autoupdate","_msg":"{"function":"quit"}"})")},
        {"another protocol version", QByteArray::fromStdString(wrongVersion.dump())},
        {"deeply nested", QByteArray(32700, '[') + QByteArray(32700, ']')},
    };
    // For every forgery the window, the bar at 20, the stopped watchdog and the running install
    // all stay as they were.
    for (const auto& c : spoofed) {
        SCOPED_TRACE(c.name);
        sendRawDatagram(*update, c.datagram);
        EXPECT_EQ(AutoUpdateWindow::current(), w);
        EXPECT_EQ(w->pbProgress()->value(), 20);
        EXPECT_FALSE(idle->isActive()) << "a foreign datagram kept the install alive";
        EXPECT_TRUE(update->installing());
    }
    EXPECT_EQ(quits.count(), 0);
    EXPECT_TRUE(dialogs.shown.empty());

    // The engine's own datagrams still count.
    sendDatagram(*update, R"({"function":"quit"})");
    EXPECT_EQ(quits.count(), 1);
}

TEST_F(UpdateTest, QuitFillsTheBarClosesTheWindowAndEndsTheProgram)
{
    AutoUpdateWindow* w = checkWith(offer().dump());
    ASSERT_NE(w, nullptr);
    QSignalSpy quits(update.get(), &AutoUpdate::quitRequested);
    QSignalSpy bar(w->pbProgress(), &QProgressBar::valueChanged);
    QSignalSpy closed(w, &QObject::destroyed);
    QTest::mouseClick(w->btnInstall(), Qt::LeftButton);
    sendDatagram(*update, R"({"function":"progress","percent":30})");
    // Upper case "QUIT" counts as quit too.
    sendDatagram(*update, R"({"function":"QUIT"})");
    EXPECT_EQ(quits.count(), 1);
    // At least two value changes are expected: 30 from the progress datagram, then 100 when the
    // quit fills the bar.
    ASSERT_GE(bar.count(), 2);
    EXPECT_EQ(bar.last().at(0).toInt(), 100);
    EXPECT_EQ(AutoUpdateWindow::current(), nullptr);
    EXPECT_TRUE(dialogs.shown.empty());
    EXPECT_EQ(engine.calls.size(), 2u);  // nothing sent to the engine after the install request
    // A second "quit" after the install's end counts no more.
    sendDatagram(*update, R"({"function":"quit"})");
    EXPECT_EQ(quits.count(), 1);
}

TEST_F(UpdateTest, ErrorsAndRefusalsReportTheReasonAndCloseTheWindow)
{
    // The message is always this sentence, then "\rERROR:\r", then the reason. The reason comes
    // from the error datagram's msg, from a fixed text when msg is missing or the engine does not
    // accept the request, or from the engine's refusal with its "ERROR: " prefix removed.
    const QString sentence =
        QString::fromUtf8("Das Update wurde aufgrund eines Fehlers abgebrochen. Bitte versuchen Sie es später noch einmal.");
    const struct {
        const char* name;
        Json installReply;
        const char* datagram;  // after the install request
        QString reason;
    } cases[] = {
        {"error datagram", "OK", R"({"function":"Error","msg":"Die Prüfsumme stimmt nicht."})",
         QString::fromUtf8("Die Prüfsumme stimmt nicht.")},
        {"error without msg", "OK", R"({"function":"error"})",
         "Das Installationsprogramm hat keinen Grund genannt."},
        {"engine gives no answer", "", nullptr,
         "Die Script-Engine hat den Installationsauftrag nicht angenommen."},
        {"engine refuses", "ERROR: Unbekannter Update-Befehl.", nullptr, "Unbekannter Update-Befehl."},
        {"answer is no text", Json::array(), nullptr,
         "Die Script-Engine hat den Installationsauftrag nicht angenommen."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        dialogs.shown.clear();
        AutoUpdateWindow* w = checkWith(offer().dump());
        ASSERT_NE(w, nullptr);
        // The install request is answered with the case's reply instead of "OK".
        engine.answer = [&](const QString&) { return c.installReply; };
        QPointer<AutoUpdateWindow> alive(w);
        // What the user sees while the message is up.
        struct Seen : RecordingDialogs {
            QPointer<AutoUpdateWindow> w;
            bool barHidden = false, labelHidden = false, buttonsDisabled = false;
            void message(const QString& text, const QString& title, const QStringList& orders) override
            {
                barHidden = w && !w->pbProgress()->isVisible();
                labelHidden = w && !w->lblDownload()->isVisible();
                buttonsDisabled = w && !w->btnInstall()->isEnabled() && !w->btnLater()->isEnabled();
                RecordingDialogs::message(text, title, orders);
            }
        } seen;
        seen.w = w;
        QTest::mouseClick(w->btnInstall(), Qt::LeftButton);
        // Only an accepted install shows the bar, and then the datagram ends it.
        if (c.datagram) {
            EXPECT_TRUE(w->pbProgress()->isVisible());
            sendDatagram(*update, c.datagram);
        }
        EXPECT_EQ(seen.messages(), QStringList{sentence + "\rERROR:\r" + c.reason});
        EXPECT_TRUE(seen.barHidden);
        EXPECT_TRUE(seen.labelHidden);
        EXPECT_TRUE(seen.buttonsDisabled);
        EXPECT_EQ(AutoUpdateWindow::current(), nullptr);
        EXPECT_FALSE(update->installing());
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_TRUE(alive.isNull());
        // Restores the fixture's answer for the next case's check.
        engine.answer = [this](const QString&) { return Json(reply); };
    }
}

TEST_F(UpdateTest, DatagramsDuringTheInstallRequestCount)
{
    // The engine may report before its answer has come back.
    for (const char* datagram : {R"({"function":"progress","percent":12})", R"({"function":"error","msg":"weg"})"}) {
        SCOPED_TRACE(datagram);
        dialogs.shown.clear();
        AutoUpdateWindow* w = checkWith(offer().dump());
        ASSERT_NE(w, nullptr);
        // The datagram is sent and handled inside the engine call, before the install request has
        // returned.
        engine.answer = [&](const QString&) {
            sendDatagram(*update, datagram);
            return Json("OK");
        };
        QTest::mouseClick(w->btnInstall(), Qt::LeftButton);
        // Progress that arrives during the request already moves the bar. An error that arrives
        // during the request ends the install, and the later "OK" opens neither a second message
        // nor a new window.
        if (QString(datagram).contains("progress")) {
            ASSERT_EQ(AutoUpdateWindow::current(), w);
            EXPECT_EQ(w->pbProgress()->value(), 12);
            EXPECT_TRUE(w->pbProgress()->isVisible());
            EXPECT_TRUE(dialogs.shown.empty());
        } else {
            // Ended once, by the datagram; no window is built again.
            EXPECT_EQ(dialogs.messages().size(), 1);
            EXPECT_TRUE(dialogs.messages().value(0).endsWith("\rERROR:\rweg"));
            EXPECT_EQ(AutoUpdateWindow::current(), nullptr);
        }
        engine.answer = [this](const QString&) { return Json(reply); };
        settleWindows();
    }
}

// An engine that accepts the install and then says nothing more must not
// leave the window on "Download ..." without a way out.
TEST_F(UpdateTest, AnInstallThatFallsSilentOrLosesItsEngineEndsWithAReason)
{
    const QString sentence =
        QString::fromUtf8("Das Update wurde aufgrund eines Fehlers abgebrochen. Bitte versuchen Sie es später noch einmal.");
    enum class End { Silence, EngineEnds };
    const struct {
        const char* name;
        End end;
        const char* lastWords;  // sent right before the engine ends
        QString reason;
    } cases[] = {
        {"installer goes silent", End::Silence, nullptr, "Das Installationsprogramm antwortet nicht mehr."},
        {"engine process ends", End::EngineEnds, nullptr,
         QString::fromUtf8("Die Script-Engine wurde während der Installation beendet.")},
        {"engine ends after its error", End::EngineEnds, R"({"function":"error","msg":"Platte voll."})",
         "Platte voll."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        dialogs.shown.clear();
        // The watchdog waits longer than any test: the silence runs out when
        // the test says so, the engine's end when the engine ends.
        qputenv("QUORIX_UPDATE_IDLE_SECONDS", "600");
        // A real process that blocks reading its standard input stands for the engine. Closing its
        // shell therefore ends it, just as if the engine had died.
        engine.shell = std::make_unique<ASyncShell>();
        engine.shell->mode = ASyncShell::Mode::Interactive;
        ASSERT_TRUE(engine.shell->Execute(QStringLiteral(QUORIX_PROGRAM_DIR "/python3-32bit/python.exe"),
                                          {"-c", "import sys; sys.stdin.read()"}))
            << engine.shell->lastError().toStdString();

        AutoUpdateWindow* w = checkWith(offer().dump());
        ASSERT_NE(w, nullptr);
        QPointer<AutoUpdateWindow> alive(w);
        QTest::mouseClick(w->btnInstall(), Qt::LeftButton);
        ASSERT_TRUE(w->lblDownload()->isVisible());
        sendDatagram(*update, R"({"function":"progress","percent":20})");
        EXPECT_TRUE(dialogs.shown.empty());

        if (c.end == End::Silence) {
            // The installer's silence outlasts the watchdog's time.
            QTimer* idle = update->findChild<QTimer*>("installIdle");
            ASSERT_TRUE(idle->isActive());
            // An interval of 0 makes the watchdog fire on the next pass of the event loop.
            idle->start(0);
        } else {
            // The error datagram is sent without waiting for it to be read, and the engine then
            // closes. The reason shown is the datagram's msg, not the engine's end.
            if (c.lastWords) {
                QUdpSocket out;
                out.writeDatagram(engineDatagram(c.lastWords, engine.token), QHostAddress(QHostAddress::LocalHost),
                                  update->ipcPort());
            }
            engine.shell->Close();  // the engine dies
        }
        ASSERT_TRUE(pumpUntil([&] { return !dialogs.shown.empty(); }));
        EXPECT_EQ(dialogs.messages().join("|").toStdString(), (sentence + "\rERROR:\r" + c.reason).toStdString());
        // Given up for silence, the engine is told, so that it ends the download and takes a
        // retry anew; an engine that has ended hears nothing.
        std::vector<std::string> sent;
        for (const auto& call : engine.calls) sent.push_back(call.function.toStdString() + " " + call.params);
        // After silence, a cancel command is the last one sent. After the engine has ended, the
        // install request stays the last command.
        EXPECT_EQ(sent.back(), c.end == End::Silence ? R"(autoupdate {"cmd":"cancel"})"
                                                     : R"(autoupdate {"cmd":"install"})");
        EXPECT_EQ(AutoUpdateWindow::current(), nullptr);
        EXPECT_FALSE(update->installing());
        EXPECT_FALSE(update->findChild<QTimer*>("installIdle")->isActive());
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_TRUE(alive.isNull());
        // Drops the shell, so the next case starts a new process.
        engine.shell.reset();
    }
    qunsetenv("QUORIX_UPDATE_IDLE_SECONDS");
}

TEST_F(UpdateTest, EveryDatagramOfTheInstallRestartsTheIdleWatchdog)
{
    const struct {
        const char* value;
        int seconds;
    } settings[] = {{nullptr, 600}, {"", 600}, {"kein Wert", 600}, {"0", 600}, {"-5", 600}, {" 45 ", 45}};
    for (const auto& s : settings) {
        if (s.value) qputenv("QUORIX_UPDATE_IDLE_SECONDS", s.value);
        else qunsetenv("QUORIX_UPDATE_IDLE_SECONDS");
        EXPECT_EQ(AutoUpdate::configuredIdleSeconds(), s.seconds) << (s.value ? s.value : "(unset)");
    }

    QTimer* idle = update->findChild<QTimer*>("installIdle");
    ASSERT_NE(idle, nullptr);
    AutoUpdateWindow* w = checkWith(offer().dump());
    ASSERT_NE(w, nullptr);
    sendDatagram(*update, R"({"function":"progress","percent":5})");
    // A datagram outside an install does not start the watchdog.
    EXPECT_FALSE(idle->isActive());  // no install runs yet

    QTest::mouseClick(w->btnInstall(), Qt::LeftButton);
    EXPECT_TRUE(idle->isActive());
    // 45 seconds gives 45000 ms. The interval is read when the install starts, so unsetting the
    // variable afterwards leaves it unchanged.
    EXPECT_EQ(idle->interval(), 45000);
    qunsetenv("QUORIX_UPDATE_IDLE_SECONDS");
    // Stopping the watchdog by hand shows which datagrams start it again.
    const struct {
        const char* datagram;
        bool restarts;
    } cases[] = {
        {"kaputt", false},
        {"[1,2]", false},
        {R"({"function":"progress","percent":30})", true},
        {R"({"function":"progress"})", true},
        {R"({"function":"restart"})", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.datagram);
        idle->stop();
        sendDatagram(*update, c.datagram);
        EXPECT_EQ(idle->isActive(), c.restarts);
        EXPECT_EQ(idle->interval(), 45000);
    }
    sendDatagram(*update, R"({"function":"quit"})");
    // Quit ends the install and stops the watchdog.
    EXPECT_FALSE(idle->isActive());
    EXPECT_TRUE(dialogs.shown.empty());
}

TEST_F(UpdateTest, ProgressSocketListensOnLoopbackOnly)
{
    EXPECT_EQ(update->ipcSocket()->localAddress(), QHostAddress(QHostAddress::LocalHost));
    EXPECT_EQ(update->ipcPort(), AutoUpdate::configuredPort());
    qunsetenv("QUORIX_UPDATE_PORT");
    // With the variable unset, the port read from the real program folder is the default 60123.
    EXPECT_EQ(AutoUpdate::configuredPort(), 60123);
    // A reset binds the same port again and drops what was pending.
    QUdpSocket out;
    // Leaves a datagram pending, so the reset can be shown to discard it.
    out.writeDatagram(R"({"function":"quit"})", QHostAddress(QHostAddress::LocalHost), update->ipcPort());
    const quint16 port = update->ipcPort();
    update->ipcReset();
    EXPECT_EQ(update->ipcSocket()->localPort(), port);
    EXPECT_FALSE(update->ipcSocket()->hasPendingDatagrams());
}

// The engine sends the install's progress to its setting "updatePort"
// (QUORIX_UPDATE_PORT, else python/engine.json): the program listens there,
// read the same way. A value that is no port number binds no port (the
// engine refuses the install and says why), and the log says so.
TEST(UpdatePort, TheProgramListensWhereTheEngineSends)
{
    // Kept so that the variable can be restored exactly, including the difference between unset
    // (null) and set to empty.
    const QByteArray oldEnv = qgetenv("QUORIX_UPDATE_PORT");
    const quint16 free = freeUdpPort();
    ASSERT_NE(free, 0);
    const QByteArray port = QByteArray::number(free);
    const struct {
        QByteArray env;
        QByteArray file; // python/engine.json; empty: none
        std::optional<quint16> port;
    } cases[] = {
        {"", "", 60123},
        {"", "{\"updatePort\": " + port + "}", free},
        {"", "{\"updatePort\": " + port + ".0}", free},  // the same number
        {"", "{\"updatePort\": \"" + port + "\"}", free},
        {"", "{\"updatePort\": \" " + port + " \"}", free},
        {"", "{\"updatePort\": true}", 60123},  // no setting, as for the engine
        {"62001", "{\"updatePort\": 61001}", 62001},
        {"", "kein JSON", 60123},
        {"kein Port", "{\"updatePort\": 61001}", std::nullopt},
        {"", "{\"updatePort\": 70000}", std::nullopt},
        {"", "{\"updatePort\": 0}", std::nullopt},
        {"", "{\"updatePort\": " + port + ".5}", std::nullopt},
        {"", "{\"updatePort\": \"" + port + ".0\"}", std::nullopt},
        {"", "{\"updatePort\": -80}", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.env.toStdString() + " / " + c.file.toStdString());
        QTemporaryDir dir;
        ASSERT_TRUE(QDir().mkpath(dir.path() + "/python"));
        if (!c.file.isEmpty()) {
            QFile f(dir.path() + "/python/engine.json");
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(c.file);
        }
        qputenv("QUORIX_UPDATE_PORT", c.env);
        OS::setAppResourcesPathForTesting(dir.path());
        QString problem;
        EXPECT_EQ(AutoUpdate::configuredPort(&problem), c.port);
        // The problem text names „updatePort“ exactly in the cases where no port results.
        EXPECT_EQ(problem.contains(QString::fromUtf8("„updatePort“")), !c.port.has_value()) << problem.toStdString();
        // A socket is bound only for the free port or for no port, since 60123 or 62001 may be in
        // use on the machine.
        if (c.port == free || !c.port) {
            FakeEngine engine;
            AutoUpdate update(&engine);
            // Without a valid port nothing is bound: the local port is 0 and listening() is false.
            // This counts as a missing setting, not as a taken port.
            EXPECT_EQ(update.ipcSocket()->localPort(), c.port.value_or(0));
            EXPECT_EQ(update.listening(), c.port.has_value());
            EXPECT_FALSE(update.portTaken());
        }
        OS::setAppResourcesPathForTesting(QStringLiteral(QUORIX_PROGRAM_DIR));
    }
    if (oldEnv.isNull()) qunsetenv("QUORIX_UPDATE_PORT");
    else qputenv("QUORIX_UPDATE_PORT", oldEnv);
}

// The notes come from the network: the viewer runs none of their scripts,
// loads nothing they point at and hands http(s) links to the desktop's browser.
TEST_F(UpdateTest, NotesViewerRunsNoScriptLoadsNothingAndOpensLinksOutside)
{
    // Every address in the notes points at this server, so its request count shows whether the
    // viewer loaded anything.
    FakeHttpServer server;
    const QString base = QString("http://127.0.0.1:%1").arg(server.port());
    const QString notes =
        "## Sicher\n\n"
        "<script>document.title='script lief'</script>\n\n"
        "<img src=\"" + base + "/bild.png\" onerror=\"document.title='handler lief'\">\n\n"
        "![Bild](" + base + "/markdown.png)\n\n"
        "<link rel=\"stylesheet\" href=\"" + base + "/style.css\">\n\n"
        "<iframe src=\"" + base + "/frame.html\"></iframe>\n\n"
        "- [eins](https://example.org/eins)\n"
        "- [zwei](http://example.org/zwei)\n"
        "- [datei](file:///etc/passwd)\n"
        "- [skript](javascript:document.title='linklief')\n"
        "- [post](mailto:info@example.org)\n"
        "- <a href=\"https://example.org/neu\" target=\"_blank\">neu</a>\n";
    // Catches every link handed to the desktop for the listed schemes, instead of opening a
    // browser.
    BrowserRecorder browser;
    Json j = offer();
    j["notes"] = notes.toStdString();
    AutoUpdateWindow* w = checkWith(j.dump());
    ASSERT_NE(w, nullptr);
    QWebEngineView* view = w->htmlInfo();
    ASSERT_TRUE(pumpUntil([&] { return evaluate(view->page(), "document.readyState").toString() == "complete"; }));
    ASSERT_TRUE(pumpUntil([&] { return evaluate(view->page(), "document.querySelectorAll('li').length").toInt() == 6; }));
    // No image, stylesheet or frame was requested, and no script or handler changed the title.
    EXPECT_EQ(server.requests(), 0);
    EXPECT_FALSE(view->page()->title().contains("lief"));

    const QUrl page = view->page()->url();
    // The notes are shown from a data URL, not from any network address.
    EXPECT_EQ(page.scheme(), "data");
    QTest::qWaitForWindowExposed(w, testsupport::kBoundMs);
    // Each of the six links is scrolled into view and clicked at the centre of its box, measured
    // in the page. The click goes to the view's focus proxy when there is one, since that is the
    // widget receiving input.
    for (int i = 0; i < 6; ++i) {
        const QVariantList r = evaluate(view->page(), QString("(function(){var a=document.querySelectorAll('a')[%1];a.scrollIntoView();var r=a"
                                                              ".getBoundingClientRect();return [r.left+r.width/2,r.top+r.height/2];})()")
                                                          .arg(i))
                                   .toList();
        ASSERT_EQ(r.size(), 2);
        const QPoint at(qRound(r[0].toDouble()), qRound(r[1].toDouble()));
        QWidget* target = view->focusProxy() ? view->focusProxy() : view;
        QTest::mouseClick(target, Qt::LeftButton, {}, at);
        // Let the click reach the page and its navigation decision come back.
        evaluate(view->page(), "1");
        evaluate(view->page(), "1");
    }
    ASSERT_TRUE(pumpUntil([&] { return browser.opened.size() >= 3; }));
    evaluate(view->page(), "1");
    // Only the http and https links reach the browser, in order. The file, javascript and mailto
    // links open nothing, and the page itself never navigates away.
    EXPECT_EQ(browser.opened,
              (QStringList{"https://example.org/eins", "http://example.org/zwei", "https://example.org/neu"}));
    EXPECT_EQ(view->page()->url(), page);
    EXPECT_FALSE(view->page()->title().contains("lief"));
    EXPECT_EQ(server.requests(), 0);
    // An https address without a host is not handed to the browser.
    EXPECT_FALSE(NotesPage::opensExternally(QUrl("https:///nohost")));
}

TEST_F(UpdateTest, ClosingTheMainWindowEndsTheProgramWhileTheOfferIsOpen)
{
    QWidget mainWindow;
    mainWindow.show();
    AutoUpdateWindow* w = checkWith(offer().dump());
    ASSERT_NE(w, nullptr);
    // The main window is closed from inside the event loop. exec returning 0 instead of the
    // failsafe's 2 shows that the open offer did not keep the loop running.
    QTimer::singleShot(0, &mainWindow, &QWidget::close);
    QTimer failsafe;
    failsafe.setSingleShot(true);
    QObject::connect(&failsafe, &QTimer::timeout, [] { QCoreApplication::exit(2); });
    failsafe.start(testsupport::kBoundMs);
    EXPECT_EQ(QCoreApplication::exec(), 0);
}

TEST_F(UpdateTest, ScreenshotShowsTheRenderedNotesAndThenTheInstallProgress)
{
    Json j = offer();
    j["notes"] = "## Neu in Quorix 26.1\n\n- Bestellungen werden **schneller** abgerufen\n"
                 "- Der Export schreibt `config.json` nicht mehr doppelt\n- Neue Einstellung für den Steuersatz\n\n"
                 "### Behoben\n\nDas Lager-Protokoll zeigt wieder alle Zeilen. Details im "
                 "[Handbuch](https://example.org/handbuch).";
    AutoUpdateWindow* w = checkWith(j.dump());
    ASSERT_NE(w, nullptr);
    QSignalSpy loaded(w->htmlInfo(), &QWebEngineView::loadFinished);
    ASSERT_TRUE(pumpUntil([&] { return loaded.count() > 0; }));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w, testsupport::kBoundMs));
    // The notes' area of the window's picture carries text: dark pixels on
    // the page's light ground, once the compositor has drawn a frame.
    auto darkPixels = [w] {
        const QImage shot = w->grab(w->htmlInfo()->geometry()).toImage();
        int dark = 0;
        for (int y = 0; y < shot.height(); ++y)
            for (int x = 0; x < shot.width(); ++x)
                if (qGray(shot.pixel(x, y)) < 96) ++dark;
        return dark;
    };
    EXPECT_TRUE(pumpUntil([&] { return darkPixels() > 200; })) << darkPixels();
    // The picture is saved only when QUORIX_SCREENSHOT_DIR is set.
    maybeScreenshot(w, "update_window");

    engine.answer = [](const QString&) { return Json("OK"); };
    QTest::mouseClick(w->btnInstall(), Qt::LeftButton);
    // A signed progress datagram at 64 per cent shows the bar and the "Download ..." label in the
    // second picture.
    sendDatagram(*update, R"({"function":"progress","percent":64})");
    EXPECT_TRUE(pumpUntil([w] { return w->pbProgress()->value() == 64; }));
    EXPECT_TRUE(w->pbProgress()->isVisible());
    EXPECT_TRUE(w->lblDownload()->isVisible());
    maybeScreenshot(w, "update_window_installing");
}

} // namespace
