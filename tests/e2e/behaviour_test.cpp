// The main window's behaviour helpers on their own: the headless switch, web
// addresses, the fetch time text and the bounded wait of the order jobs.
#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QDesktopServices>
#include <QEvent>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QElapsedTimer>
#include <QTimer>
#include <QUrl>
#include <QWidget>
#include <gtest/gtest.h>

#include "app/winProgress.h"
#include "app/SingleInstance.h"
#include "common/ModalBound.h"
#include "common/QtPrinters.h"
#include "common/RecordingDialogs.h"
#include "mainwindow/behaviour/Behaviour.h"
#include "mainwindow/behaviour/JobWait.h"
#include "mainwindow/winMain.h"
#include "app/OS.h"

using namespace MainWindowBehaviour;

TEST(HeadlessSwitch, AnyWholeArgumentAfterTheProgramPath)
{
    struct Case {
        QStringList args;
        bool headless;
    } cases[] = {
        {{"Quorix", "-nogui"}, true},
        {{"Quorix", "--NoGui"}, true},
        {{"C:/Program Files/Quorix/Quorix.exe", "-NOGUI"}, true},
        {{"/opt/Quorix", "--debug", "--nogui"}, true},
        {{"Quorix"}, false},
        {{"-nogui"}, false},                    // the program path itself is no switch
        {{"Quorix", "-nogui2"}, false},         // whole arguments only
        {{"Quorix", "nogui"}, false},
        {{"Quorix", "-no gui"}, false},
        {{"Quorix", ""}, false},
        {{"Quorix", "-nogu\u0130"}, false},     // only A-Z fold
    };
    for (const Case& c : cases) EXPECT_EQ(isNoGuiCommandLine(c.args), c.headless) << c.args.join(' ').toStdString();
}

TEST(MutexName, DefaultsToQuorixAndTakesTheTestOverride)
{
    const QByteArray old = qgetenv("QUORIX_MUTEX_NAME");
    qunsetenv("QUORIX_MUTEX_NAME");
    EXPECT_EQ(mutexName(), QStringLiteral("Quorix"));
    qputenv("QUORIX_MUTEX_NAME", "QuorixTest42");
    EXPECT_EQ(mutexName(), QStringLiteral("QuorixTest42"));
    if (old.isNull()) qunsetenv("QUORIX_MUTEX_NAME");
    else qputenv("QUORIX_MUTEX_NAME", old);
}

// Records what would be handed to the desktop's browser.
class UrlRecorder : public QObject {
    Q_OBJECT
public:
    UrlRecorder()
    {
        for (const char* scheme : {"http", "https", "file", "javascript", "mailto", "ftp"})
            QDesktopServices::setUrlHandler(QString::fromLatin1(scheme), this, "open");
    }
    ~UrlRecorder() override
    {
        for (const char* scheme : {"http", "https", "file", "javascript", "mailto", "ftp"})
            QDesktopServices::unsetUrlHandler(QString::fromLatin1(scheme));
    }
    QList<QUrl> opened;
public slots:
    void open(const QUrl& url) { opened << url; }
};

TEST(WebAddress, OnlyHttpAndHttpsReachTheBrowser)
{
    RecordingDialogs dialogs;
    UrlRecorder urls;
    struct Case {
        QString address;
        bool opened;
    } cases[] = {
        {"https://shop.example.de/wp-admin/post.php?post=101&action=edit", true},
        {"http://127.0.0.1:8080/wp-admin/post.php?post=7&action=edit", true},
        {"HTTPS://Shop.Example.de/a b", true},   // blanks are part of the address
        {"javascript:alert(1)", false},
        {"file:///etc/passwd", false},
        {"mailto:info@example.de", false},
        {"ftp://example.de/x", false},
        {"shop.example.de/order", false},       // no scheme
        {"https://", false},                    // no host
        {"", false},
        {"\"https://x.de\" & calc.exe", false}, // nothing that looks like a command line
    };
    for (const Case& c : cases) {
        urls.opened.clear();
        dialogs.shown.clear();
        EXPECT_EQ(openWebAddress(c.address), c.opened) << c.address.toStdString();
        EXPECT_EQ(urls.opened.size(), c.opened ? 1 : 0) << c.address.toStdString();
        if (c.opened) {
            EXPECT_TRUE(dialogs.messages().isEmpty());
            EXPECT_EQ(urls.opened.first().host(), QUrl(c.address).host().toLower());
        } else {
            ASSERT_EQ(dialogs.messages().size(), 1) << c.address.toStdString();
            EXPECT_TRUE(dialogs.messages().first().endsWith(QStringLiteral("\r\n") + c.address));
        }
    }
    urls.opened.clear();
    EXPECT_TRUE(openWebAddress(supportAddress()));
    ASSERT_EQ(urls.opened.size(), 1);
    EXPECT_EQ(urls.opened.first().scheme(), QStringLiteral("https"));
    EXPECT_EQ(urls.opened.first().query(), QStringLiteral("product=Quorix"));
    EXPECT_TRUE(urls.opened.first().path().isEmpty());
}

TEST(StatusBadge, ColourByGermanStatusWithLetterCaseIgnored)
{
    const struct {
        const char* status;
        QRgb fill;
    } cases[] = {
        {"Zahlung ausstehend", 0xFF8000}, {"In Bearbeitung", 0x00B000}, {"In Wartestellung", 0xFFA500},
        {"Fertiggestellt", 0xAAAAAA},     {"Storniert", 0xFF0000},      {"STORNIERT", 0xFF0000},
        {"storniert", 0xFF0000},          {"Rückerstattet", 0x000000},  {"RÜCKERSTATTET", 0x000000},
        {"Fehlgeschlagen", 0xFF0000},     {"Entwurf", 0x0000FF},        {"", 0x0000FF},
        {" Storniert", 0x0000FF},         {"Versendet", 0x0000FF},
    };
    for (const auto& c : cases)
        EXPECT_EQ(statusBadgeColour(QString::fromUtf8(c.status)), QColor(c.fill)) << c.status;
}

TEST(FetchTime, IsTheLocalTimeWithATBetweenDateAndTime)
{
    const QDateTime before = QDateTime::currentDateTime().addSecs(-1);
    const QString text = fetchTimeText();
    const QDateTime after = QDateTime::currentDateTime().addSecs(1);
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d$")).match(text).hasMatch())
        << text.toStdString();
    const QDateTime parsed = QDateTime::fromString(text, QStringLiteral("yyyy-MM-ddTHH:mm:ss"));
    EXPECT_LE(before, parsed);
    EXPECT_GE(after, parsed);
}

TEST(EngineShopTimeout, ReadLikeTheEngineDoes)
{
    QTemporaryDir dir;
    QDir().mkpath(dir.path() + "/python");
    const QByteArray old = qgetenv("QUORIX_SHOP_TIMEOUT");
    qunsetenv("QUORIX_SHOP_TIMEOUT");
    EXPECT_DOUBLE_EQ(JobWait::engineShopTimeoutSeconds(dir.path()), 60.0);
    QFile f(dir.path() + "/python/engine.json");
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("{\"shopTimeout\": \"120\"}");
    f.close();
    EXPECT_DOUBLE_EQ(JobWait::engineShopTimeoutSeconds(dir.path()), 120.0);
    EXPECT_EQ(JobWait::defaultInactivityMs(dir.path()), 150000);
    qputenv("QUORIX_SHOP_TIMEOUT", "2.5");
    EXPECT_DOUBLE_EQ(JobWait::engineShopTimeoutSeconds(dir.path()), 2.5);
    // The wait outlasts the engine's own time-out by the half minute the
    // README promises: the shop time-out plus 30 s, no more and no less.
    EXPECT_EQ(JobWait::defaultInactivityMs(dir.path()), 32500);
    qputenv("QUORIX_SHOP_TIMEOUT", "kaputt");
    EXPECT_DOUBLE_EQ(JobWait::engineShopTimeoutSeconds(dir.path()), 60.0);
    EXPECT_EQ(JobWait::defaultInactivityMs(dir.path()), 90000);
    // The engine's own table (tests/python/test_commands.py): finite, at
    // least 0.1 s, at most a day.
    const std::pair<const char*, double> engineCases[] = {{"inf", 60}, {"-inf", 60}, {"nan", 60}, {"1e400", 60},
                                                          {"1e300", 86400}, {"viel", 60}, {"0", 0.1}, {"-3", 0.1},
                                                          {"2.5", 2.5}};
    for (const auto& [text, seconds] : engineCases) {
        qputenv("QUORIX_SHOP_TIMEOUT", text);
        EXPECT_DOUBLE_EQ(JobWait::engineShopTimeoutSeconds(dir.path()), seconds) << text;
    }
    if (old.isNull()) qunsetenv("QUORIX_SHOP_TIMEOUT");
    else qputenv("QUORIX_SHOP_TIMEOUT", old);
}

// Counts the times a widget is shown.
class ShowCounter : public QObject {
public:
    explicit ShowCounter(QWidget* w) : m_w(w) { w->installEventFilter(this); }
    ~ShowCounter() override
    {
        if (m_w) m_w->removeEventFilter(this);
    }
    int shows = 0;

protected:
    bool eventFilter(QObject*, QEvent* e) override
    {
        if (e->type() == QEvent::Show) ++shows;
        return false;
    }

private:
    QPointer<QWidget> m_w;
};

TEST(JobWaitTest, AClosingMessageBeforeTheWaitMeansNoWaitAtAll)
{
    JobWait wait;
    wait.begin();
    wait.finish(); // the engine was quicker than the request's return
    QPointer<winProgress> w = winProgress::instance();
    ShowCounter counter(w);
    EXPECT_EQ(wait.wait(w, 60000), JobWait::Outcome::Finished);
    EXPECT_EQ(counter.shows, 0);
    EXPECT_TRUE(!w || !w->isVisible());
    if (w) w->close();
}

TEST(JobWaitTest, ASilentEngineEndsTheWaitAfterTheBound)
{
    ModalBound bound; // a close that does not end the modal wait fails the test instead of hanging it
    JobWait wait;
    wait.begin();
    QPointer<winProgress> w = winProgress::instance();
    // The wait may end late on a busy machine, never before its bound.
    QElapsedTimer waited;
    waited.start();
    EXPECT_EQ(wait.wait(w, 400), JobWait::Outcome::TimedOut);
    EXPECT_GE(waited.elapsed(), 400);
    EXPECT_TRUE(!w || !w->isVisible()); // the window is gone, nothing modal is left
    EXPECT_EQ(SingleInstance<winProgress>::current(), nullptr);
}

TEST(JobWaitTest, EveryMessageRestartsTheClock)
{
    ModalBound bound; // a close that does not end the modal wait fails the test instead of hanging it
    // Messages every 100 ms keep a 300 ms bound from running out for well
    // over a second; then the closing message ends the wait.
    JobWait wait;
    wait.begin();
    int beats = 0;
    QTimer heart;
    heart.setInterval(100);
    QObject::connect(&heart, &QTimer::timeout, [&] {
        if (++beats < 12) {
            wait.activity();
        } else {
            heart.stop();
            wait.finish();
        }
    });
    heart.start();
    EXPECT_EQ(wait.wait(winProgress::instance(), 300), JobWait::Outcome::Finished);
    EXPECT_EQ(beats, 12);
    EXPECT_EQ(SingleInstance<winProgress>::current(), nullptr);
}

TEST(JobWaitTest, AMessageGivesTheWholeBoundAgain)
{
    ModalBound bound; // a close that does not end the modal wait fails the test instead of hanging it
    // After the last message the silent engine gets the whole bound once
    // more, not what was left of it.
    JobWait wait;
    wait.begin();
    QElapsedTimer sinceMessage;
    QTimer::singleShot(250, &wait, [&] {
        sinceMessage.start();
        wait.activity();
    });
    EXPECT_EQ(wait.wait(winProgress::instance(), 400), JobWait::Outcome::TimedOut);
    ASSERT_TRUE(sinceMessage.isValid()) << "the wait ended before the message";
    EXPECT_GE(sinceMessage.elapsed(), 400);
}

TEST(JobWaitTest, AMessageHandlerThatIsStillBusyIsNotCutOff)
{
    ModalBound bound; // a close that does not end the modal wait fails the test instead of hanging it
    // The closing message stops the clock at once; its handler may take
    // longer than the bound (an error box waiting for OK) before it closes
    // the window.
    JobWait wait;
    wait.begin();
    QPointer<winProgress> w = winProgress::instance();
    // Both timers belong to the wait: none outlives the test.
    QTimer::singleShot(50, &wait, [&] {
        wait.markFinished();
        QTimer::singleShot(400, &wait, [w] {
            if (w) w->close();
        });
    });
    EXPECT_EQ(wait.wait(w, 200), JobWait::Outcome::Finished);
}

TEST(StartUp, AnUnusableInstallationBuildsNoWindowAndStartsNoEngine)
{
    // A program folder whose python\logs and python\download are missing.
    QTemporaryDir dir;
    ASSERT_TRUE(QDir().mkpath(dir.path() + "/python"));
    RecordingDialogs dialogs;
    // A mutex of its own: another Quorix on this machine must not end the start first.
    const QByteArray oldMutex = qgetenv("QUORIX_MUTEX_NAME");
    qputenv("QUORIX_MUTEX_NAME", "QuorixProbeTest-" + QByteArray::number(QCoreApplication::applicationPid()));
    OS::setAppResourcesPathForTesting(dir.path());
    const int windowsBefore = QApplication::topLevelWidgets().size();

    EXPECT_EQ(::winMain(), nullptr);

    OS::setAppResourcesPathForTesting(QStringLiteral(QUORIX_PROGRAM_DIR));
    if (oldMutex.isNull()) qunsetenv("QUORIX_MUTEX_NAME");
    else qputenv("QUORIX_MUTEX_NAME", oldMutex);
    ASSERT_FALSE(dialogs.messages().isEmpty());
    EXPECT_EQ(dialogs.messages().last(), QStringLiteral("Das Programm wird nun beendet."));
    // No window was built, so no engine was launched: it is launched with the build.
    int mainWindows = 0;
    for (QWidget* w : QApplication::topLevelWidgets()) mainWindows += qobject_cast<winMainWindow*>(w) != nullptr;
    EXPECT_EQ(mainWindows, 0);
    EXPECT_LE(QApplication::topLevelWidgets().size(), windowsBefore);
    EXPECT_FALSE(QFile::exists(dir.path() + "/python/main.pid"));
}

#include "behaviour_test.moc"
