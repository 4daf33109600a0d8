// The update check and install end to end: the real engine, started the way
// the main window starts it from a private copy of the program folder, reads
// its update feed and package from a server on loopback and reports the
// install on a private progress port.
#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include "common/EngineSupport.h"
#include "UpdateTestSupport.h"
#include "app/App.h"
#include "app/OS.h"
#include "common/RecordingDialogs.h"
#include "engine/FakeHttpServer.h"

namespace {

// Markdown notes the fake feed serves. The first test checks the viewer's heading, its two list
// items, the code span and the link against this text, so changing the notes means changing those
// checks too.
const char* const kNotes = "## Neu in Quorix 26.1\n\n"
                           "- Bestellungen werden schneller abgerufen\n"
                           "- `config.json` wird nur noch einmal geschrieben\n\n"
                           "Alles Weitere im [Handbuch](https://example.org/handbuch).\n";

// A package the engine may run: a shell script that ends at once, padded so
// the download reports several steps.
QByteArray package()
{
    // The script exits with 0 at once. Each padding line adds 79 bytes ("# ", 76 x and a newline),
    // and the loop runs until the size reaches 300 * 1024 = 307200. Starting from 17 bytes, 3889
    // lines bring it to 307248 bytes. That is large enough for the engine to report several
    // progress steps before 100.
    QByteArray p = "#!/bin/sh\nexit 0\n";
    while (p.size() < 300 * 1024) p += "# " + QByteArray(76, 'x') + "\n";
    return p;
}

// One copied program folder, one loopback server and one running engine are shared by every case
// of the suite through static members. Each case gets its own AutoUpdate and its own slice of the
// server's request log.
class UpdateLive : public ::testing::Test {
protected:
    // The steps run in this order because of what each one needs. The copy and the resource path
    // must exist before the engine starts from them. The port variable must be set before the
    // engine starts, since the engine inherits it. The engine must start last.
    static void SetUpTestSuite()
    {
        folder = new QTemporaryDir();
        // An empty string means every listed folder was copied; any other value is the error text
        // that the assertion prints.
        ASSERT_EQ(testsupport::copyProgramFolders(folder->path(), {"python", "python3-32bit", "img"}), QString());
        // Removes any settings file copied with the program folder, so the engine sees no feed
        // until serveFeed writes the settings for the case.
        QFile::remove(folder->path() + "/python/engine.json");
        OS::setAppResourcesPathForTesting(folder->path());
        // The engine inherits the private progress port.
        usePrivateUpdatePort();
        server = new FakeHttpServer();
        // The served files are shared with serveFeed, which rewrites them from the test's thread.
        // Every lookup therefore takes filesLock.
        server->setHandler([](const QByteArray& target) {
            FakeHttpServer::Reply r;
            std::lock_guard<std::mutex> g(filesLock);
            const auto it = files.find(target);
            // An unknown target gets a 404 with an empty body; the content type stays the same for
            // every answer.
            if (it == files.end()) r.status = 404;
            else r.body = it->second;
            r.contentType = "application/octet-stream";
            return r;
        });
        engine = new PythonEngineV2();
        // Starts the engine the way the main window does. A failure leaves error set, and
        // errorString explains why.
        testsupport::startEngineLikeTheWindow(*engine);
        ASSERT_FALSE(engine->error) << engine->errorString.toStdString();
    }
    static void TearDownTestSuite()
    {
        // The engine is stopped only when its shell is still running. Deletion then goes in
        // reverse order of creation: engine, server, and last the folder the engine ran from,
        // after the resource path points back at the real program folder.
        if (engine && engine->shell && engine->shell->IsRunning()) engine->stop();
        delete engine;
        engine = nullptr;
        delete server;
        server = nullptr;
        OS::setAppResourcesPathForTesting(QStringLiteral(QUORIX_PROGRAM_DIR));
        delete folder;
        folder = nullptr;
    }

    void SetUp() override
    {
        ASSERT_NE(engine, nullptr);
        // A fresh AutoUpdate for each case binds to the private port chosen in SetUpTestSuite.
        update = std::make_unique<AutoUpdate>(engine);
        ASSERT_EQ(update->ipcSocket()->state(), QAbstractSocket::BoundState);
        // Empties the download folder, so the checksum case can expect it empty and the install
        // case can expect only its own setup.sh.
        QDir(folder->path() + "/python/download").removeRecursively();
        QDir().mkpath(folder->path() + "/python/download");
        // The server's log goes on from case to case: this case's requests
        // are those after it.
        requestsBefore = server->targets().size();
    }
    void TearDown() override
    {
        // No event loop runs between cases. Closing the window and then delivering the pending
        // deferred deletions here removes it before the next case's check looks at
        // AutoUpdateWindow::current().
        if (AutoUpdateWindow* w = AutoUpdateWindow::current()) w->closeWindow();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        update.reset();
    }

    // Serves a feed offering `version` with the package; `checksum` empty:
    // the package's own. An empty version configures no feed at all.
    void serveFeed(const std::string& version, const QByteArray& checksum = {})
    {
        // The feed and the package are served from the same loopback address. Only the feed's
        // address goes into the engine's settings; the package's address travels inside the feed.
        const QByteArray base = "http://127.0.0.1:" + QByteArray::number(server->port());
        const QByteArray pkg = package();
        Json feed = Json::object();
        feed["version"] = version;
        feed["notes"] = kNotes;
        feed["url"] = (base + "/pkg/setup.sh").toStdString();
        // Without a checksum argument, the hex SHA-256 of the package that is actually served goes
        // into the feed. Any other value is served unchanged.
        feed["sha256"] = (checksum.isEmpty() ? QCryptographicHash::hash(pkg, QCryptographicHash::Sha256).toHex()
                                             : checksum)
                             .toStdString();
        {
            // The feed and the package are replaced under one lock, so the server never serves a
            // feed together with an older package.
            std::lock_guard<std::mutex> g(filesLock);
            files["/feed.json"] = QByteArray::fromStdString(feed.dump());
            files["/pkg/setup.sh"] = pkg;
        }
        Json settings = Json::object();
        // An empty version writes "{}" with no updateFeed, so the engine has no feed to read.
        // Truncate makes sure that nothing of the previous case's settings survives.
        if (!version.empty()) settings["updateFeed"] = (base + "/feed.json").toStdString();
        QFile f(folder->path() + "/python/engine.json");
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(QByteArray::fromStdString(settings.dump()));
    }

    // 26.1.0 is newer than the installed 26.0.0 that the headline text names, so a window is
    // expected. The result is null if none opened.
    AutoUpdateWindow* checkOffering26_1()
    {
        serveFeed("26.1.0");
        update->check();
        return AutoUpdateWindow::current();
    }

    // Whether this case has asked for the package.
    bool packageRequested() const
    {
        // The request log runs on across the whole suite, so only the entries after requestsBefore
        // belong to this case.
        const QList<QByteArray> targets = server->targets();
        for (qsizetype i = requestsBefore; i < targets.size(); ++i)
            if (targets.at(i).startsWith("/pkg/")) return true;
        return false;
    }

    static QTemporaryDir* folder;
    static FakeHttpServer* server;
    static PythonEngineV2* engine;
    static std::mutex filesLock;
    static std::map<QByteArray, QByteArray> files;
    // Records messages instead of showing them; most cases end by expecting none.
    RecordingDialogs dialogs;
    std::unique_ptr<AutoUpdate> update;
    qsizetype requestsBefore = 0;
};
QTemporaryDir* UpdateLive::folder = nullptr;
FakeHttpServer* UpdateLive::server = nullptr;
PythonEngineV2* UpdateLive::engine = nullptr;
std::mutex UpdateLive::filesLock;
std::map<QByteArray, QByteArray> UpdateLive::files;

TEST_F(UpdateLive, ANewerVersionOpensTheWindowWithItsRenderedNotes)
{
    AutoUpdateWindow* w = checkOffering26_1();
    ASSERT_NE(w, nullptr);
    EXPECT_TRUE(w->isVisible());
    EXPECT_EQ(w->lblHeadline()->text(), QString::fromUtf8("Eine neue Version von Quorix ist verfügbar."));
    EXPECT_EQ(w->lblSubheadline()->text(),
              QString::fromUtf8("Sie haben Version 26.0.0. Möchten Sie Version 26.1.0 installieren?"));
    // The expected page has the same shape as releaseNotesPage: doctype and head with the style
    // block, then the notes between two "\r" lines.
    const QString page = QStringLiteral("<!DOCTYPE html><html lang=\"de\"><head><meta charset=\"UTF-8\">") +
                         AutoUpdate::styleBlock() + "</head><body>\r" + QString::fromUtf8(kNotes) +
                         "\r</body></html>";
    EXPECT_EQ(update->releaseNotes(), AutoUpdate::toHTML(page));
    EXPECT_EQ(w->htmlInfo()->notesHtml(), update->releaseNotes());

    // What the viewer shows: the notes rendered, in the page's style.
    QWebEnginePage* p = w->htmlInfo()->page();
    // The viewer loads asynchronously, so the script is run again until both list items exist.
    ASSERT_TRUE(pumpUntil([&] { return evaluate(p, "document.querySelectorAll('li').length").toInt() == 2; }));
    EXPECT_EQ(evaluate(p, "document.querySelector('h2').textContent").toString(), "Neu in Quorix 26.1");
    EXPECT_EQ(evaluate(p, "document.querySelector('li code').textContent").toString(), "config.json");
    EXPECT_EQ(evaluate(p, "document.querySelector('a').getAttribute('href')").toString(),
              "https://example.org/handbuch");
    EXPECT_EQ(evaluate(p, "document.documentElement.lang").toString(), "de");
    // 13px is the body font size set in the style block.
    EXPECT_EQ(evaluate(p, "getComputedStyle(document.body).fontSize").toString(), "13px");
    // The program folder's icon is shown beside the headline.
    EXPECT_EQ(w->imgIcon()->pixmap().size(), QSize(48, 48));
    // 88 = the icon's left edge 20 + its width 48 + a 20 pixel gap. Without an icon the labels
    // would start at 20.
    EXPECT_EQ(w->lblHeadline()->x(), 88);
    EXPECT_TRUE(dialogs.shown.empty());
}

TEST_F(UpdateLive, TheSameVersionOrNoFeedShowsNothing)
{
    // "26.0.0" equals the installed version; "" configures no feed. Neither one opens a window or
    // keeps offer data.
    for (const std::string version : {"26.0.0", ""}) {
        SCOPED_TRACE(version.empty() ? "no feed" : version);
        serveFeed(version);
        update->check();
        EXPECT_EQ(AutoUpdateWindow::current(), nullptr);
        EXPECT_FALSE(update->data().has_value());
    }
    EXPECT_TRUE(dialogs.shown.empty());
}

TEST_F(UpdateLive, LaterClosesTheWindowAndTheProgramGoesOn)
{
    AutoUpdateWindow* w = checkOffering26_1();
    ASSERT_NE(w, nullptr);
    QSignalSpy quits(update.get(), &AutoUpdate::quitRequested);
    QTest::mouseClick(w->btnLater(), Qt::LeftButton);
    EXPECT_EQ(AutoUpdateWindow::current(), nullptr);
    EXPECT_EQ(quits.count(), 0);
    EXPECT_FALSE(packageRequested());
    // The engine still answers a command after "Jetzt nicht", so declining did not stop it.
    EXPECT_TRUE(QString::fromStdString(engine->run("_version").get<std::string>()).contains("Quorix-Engine"));
    EXPECT_TRUE(dialogs.shown.empty());
}

TEST_F(UpdateLive, AStrayQuitWhileNoInstallRunsChangesNothing)
{
    AutoUpdateWindow* w = checkOffering26_1();
    ASSERT_NE(w, nullptr);
    QSignalSpy quits(update.get(), &AutoUpdate::quitRequested);
    // Before the install, a signed quit and a signed progress datagram are both ignored: the bar
    // stays at 0 and both buttons stay usable.
    sendDatagram(*update, R"({"function":"quit"})");
    sendDatagram(*update, R"({"function":"progress","percent":50})");
    EXPECT_EQ(AutoUpdateWindow::current(), w);
    EXPECT_TRUE(w->isVisible());
    EXPECT_EQ(quits.count(), 0);
    EXPECT_EQ(w->pbProgress()->value(), 0);
    EXPECT_TRUE(w->btnInstall()->isEnabled());
    EXPECT_TRUE(w->btnLater()->isEnabled());
}

TEST_F(UpdateLive, AWrongChecksumShowsTheEnginesReasonAndClosesTheWindow)
{
    // The feed's checksum cannot match the served package, so the engine downloads the package,
    // refuses it and reports its reason.
    serveFeed("26.1.0", QByteArray(64, '0'));
    update->check();
    AutoUpdateWindow* w = AutoUpdateWindow::current();
    ASSERT_NE(w, nullptr);
    QSignalSpy quits(update.get(), &AutoUpdate::quitRequested);
    QTest::mouseClick(w->btnInstall(), Qt::LeftButton);
    ASSERT_TRUE(pumpUntil([&] { return AutoUpdateWindow::current() == nullptr; }));
    // The engine's reason reaches the user wrapped by errorMessage, in a single message.
    EXPECT_EQ(dialogs.messages(),
              QStringList{AutoUpdate::errorMessage(QString::fromUtf8(
                  "Die Prüfsumme des heruntergeladenen Pakets stimmt nicht. Das Update wurde nicht ausgeführt."))});
    EXPECT_EQ(quits.count(), 0);
    EXPECT_FALSE(update->installing());
    // The rejected package does not remain in the download folder.
    EXPECT_TRUE(QDir(folder->path() + "/python/download").isEmpty());
}

// The install ends the event loop the way it ends the program.
TEST_F(UpdateLive, AMatchingPackageMovesTheBarAndQuitEndsTheProgram)
{
    AutoUpdateWindow* w = checkOffering26_1();
    ASSERT_NE(w, nullptr);
    QSignalSpy quits(update.get(), &AutoUpdate::quitRequested);
    QList<int> bar;
    // Records every value the bar takes, so the test can check the whole course of the install
    // afterwards.
    QObject::connect(w->pbProgress(), &QProgressBar::valueChanged, [&](int v) { bar << v; });
    bool shown = false;
    // The click is made from inside exec, so the install runs under a real event loop. shown holds
    // when the bar is visible right after the click, or when the window is already gone.
    QTimer::singleShot(0, [&] {
        QTest::mouseClick(w->btnInstall(), Qt::LeftButton);
        shown = AutoUpdateWindow::current() == nullptr || w->pbProgress()->isVisible();
    });
    // Bounds the wait only; the install ends the loop long before.
    QTimer failsafe;
    failsafe.setSingleShot(true);
    // Exit code 2 marks a timeout, while the install's own end returns 0.
    QObject::connect(&failsafe, &QTimer::timeout, [] { QCoreApplication::exit(2); });
    failsafe.start(testsupport::kBoundMs);
    // exec returns once the install's quit ends the event loop.
    const int rc = QCoreApplication::exec();
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(quits.count(), 1);
    EXPECT_TRUE(shown);
    ASSERT_FALSE(bar.isEmpty());
    EXPECT_EQ(bar.last(), 100);
    // At least one value strictly between 0 and 100 shows a real intermediate step, which the
    // padded package makes possible. is_sorted means the bar never moved back.
    EXPECT_TRUE(std::any_of(bar.begin(), bar.end(), [](int v) { return v > 0 && v < 100; })) << bar.size();
    EXPECT_TRUE(std::is_sorted(bar.begin(), bar.end()));
    EXPECT_EQ(AutoUpdateWindow::current(), nullptr);
    // The downloaded package stays in the program copy's download folder under its own name.
    EXPECT_TRUE(QFile::exists(folder->path() + "/python/download/setup.sh"));
    EXPECT_TRUE(dialogs.shown.empty());
}

} // namespace
