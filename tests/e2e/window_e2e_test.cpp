// The real main window, the real engine process and the fake shop on
// loopback, driven as a shop operator would: start-up, the orders road
// (fetch, failures, export, search, "Zeige in Shop"), the sidebar, the help
// links and the sync consoles with their log datagrams. One window for the
// whole suite, started anew when a test has closed it; each test sets up the
// list and the shop it reads, so any one of them runs alone.
#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QCryptographicHash>
#include <QDesktopServices>
#include <QHostAddress>
#include <QHeaderView>
#include <QMessageBox>
#include <QPainter>
#include <QScopeGuard>
#include <QTest>
#include <QUdpSocket>
#include <QWebEngineView>
#include <gtest/gtest.h>
#include <csignal>
#include <ctime>
#include <optional>
#include <sys/resource.h>
#include <sys/stat.h>

#include "app/AsciiCase.h"
#include "app/OS.h"
#include "app/ProgramLog.h"
#include "app/SingleInstance.h"
#include "app/winMessage.h"
#include "app/winProgress.h"
#include "common/LockHolder.h"
#include "common/ModalBound.h"
#include "common/RecordingDialogs.h"
#include "e2e/E2ESupport.h"
#include "engine/PythonEngineV2Doc.h"
#include "engine/PythonEngineV2Info.h"
#include "forms/CryptoTool.h"
#include "mainwindow/behaviour/Behaviour.h"
#include "mainwindow/behaviour/BehaviourState.h"
#include "mainwindow/winMain.h"
#include "platform/FileLock.h"
#include "settings/ShopProfiles.h"
#include "mainwindow/settingspages/winSelectShop.h"

using namespace e2e;
using Json = nlohmann::ordered_json;

namespace {

// Records what would be handed to the web browser.
class UrlRecorder : public QObject {
    Q_OBJECT
public:
    UrlRecorder()
    {
        QDesktopServices::setUrlHandler(QStringLiteral("http"), this, "open");
        QDesktopServices::setUrlHandler(QStringLiteral("https"), this, "open");
    }
    ~UrlRecorder() override
    {
        QDesktopServices::unsetUrlHandler(QStringLiteral("http"));
        QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
    }
    QList<QUrl> opened;
public slots:
    void open(const QUrl& url) { opened << url; }
};

// Closes every engine error window with its button, remembering its text.
struct InfoWindows {
    QStringList texts;
    InfoWindows()
    {
        PythonEngineV2Info::setShownHook([this](PythonEngineV2Info* w) {
            texts << w->txtMessage()->toPlainText();
            w->btnClose()->click();
        });
    }
    ~InfoWindows() { PythonEngineV2Info::setShownHook(nullptr); }
};

struct Suite {
    std::unique_ptr<FakeShop> shop;
    std::unique_ptr<ProgramFolder> program;
    std::unique_ptr<QTemporaryDir> exportDir;
    std::unique_ptr<RecordingDialogs> dialogs;
    std::unique_ptr<InfoWindows> infoWindows;
    std::unique_ptr<UrlRecorder> urls;
    quint16 stockPort = 0, articlesPort = 0;
    QPointer<winMainWindow> window;
    QStringList counters; // progress counter texts seen after each engine message
    QJsonObject firstConfig; // config.json as the suite wrote it before the first start
};
Suite* S = nullptr;

QString encrypted(const QString& text) { return CryptoTool(CryptoTool::defaultFieldKey()).encrypt(text); }

bool sendDatagram(quint16 port, const QByteArray& payload)
{
    QUdpSocket s;
    return s.writeDatagram(payload, QHostAddress::LocalHost, port) == payload.size();
}

// A sync console's log line as the running engine's jobs send it: an engine
// message of the sender "sync" with the proof of the engine's token.
QByteArray fromJob(const QByteArray& line)
{
    return testsupport::engineMessage(QString::fromUtf8(line), S->window->PythonEngineV21()->token,
                                      QStringLiteral("sync"));
}

QString pickerValue(JSONWidget* w) { return w->runSynced(QStringLiteral("pomuWidgetGet")); }

// The "Bestellungen" badge colours of the sidebar's last paint (the state
// a paint event finds is what it draws): a colour stored without a repaint
// does not reach the screen until something else repaints the sidebar.
class BadgePaints : public QObject {
public:
    explicit BadgePaints(VerticalMenu* menu) : m_menu(menu) { menu->installEventFilter(this); }
    ~BadgePaints() override
    {
        if (m_menu) m_menu->removeEventFilter(this);
    }
    QColor back, font;

protected:
    bool eventFilter(QObject*, QEvent* e) override
    {
        if (e->type() == QEvent::Paint && m_menu) {
            const VerticalMenuRowTag* tag = m_menu->RowTagAt(m_menu->findRowByName(QStringLiteral("Bestellungen")));
            back = tag->badgeColor;
            font = tag->badgeColorFont;
        }
        return false;
    }

private:
    QPointer<VerticalMenu> m_menu;
};

int pixelsNear(const QImage& image, QColor colour)
{
    int n = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (qAbs(c.red() - colour.red()) + qAbs(c.green() - colour.green()) + qAbs(c.blue() - colour.blue()) < 24)
                ++n;
        }
    return n;
}

// The "Bestellungen" badge as the sidebar last painted it: dark red with
// white text (the last paint's colours, and the pixels they give), none of
// the sidebar's default orange.
::testing::AssertionResult badgePaintedRed(winMainWindow* w, const BadgePaints& paints)
{
    // A window with a page view draws once per frame: the paint may follow
    // at the next frame.
    pumpUntil([&] { return paints.back == QColor(0xC7, 0x03, 0x00) && paints.font == QColor(Qt::white); });
    if (paints.back != QColor(0xC7, 0x03, 0x00) || paints.font != QColor(Qt::white))
        return ::testing::AssertionFailure() << "the last paint drew the badge in " << paints.back.name().toStdString()
                                             << " / " << paints.font.name().toStdString();
    VerticalMenu* menu = w->sidebar();
    const QImage image = menu->grab().toImage();
    const qreal ratio = image.devicePixelRatio();
    const QRect row = menu->RowRect(menu->findRowByName(QStringLiteral("Bestellungen")));
    const QImage shot = image.copy(QRect(row.topLeft() * ratio, row.size() * ratio));
    const QByteArray dir = qgetenv("QUORIX_SCREENSHOT_DIR");
    if (!dir.isEmpty()) shot.save(QString::fromLocal8Bit(dir) + "/e2e-badge.png");
    const int red = pixelsNear(shot, QColor(0xC7, 0x03, 0x00)), orange = pixelsNear(shot, QColor(0xFF, 0x93, 0x00)),
              white = pixelsNear(shot, Qt::white);
    if (red > 40 && orange == 0 && white > 5) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "badge pixels: red " << red << ", orange " << orange << ", white " << white;
}

// The texts of one column of the list, row by row.
QStringList columnTexts(JSONListbox* list, int column)
{
    QStringList out;
    for (int r = 0; r < list->RowCount(); ++r) out << list->CellTextAt(r, column);
    return out;
}

// The engine's time-out for one shop request set to `seconds` while this
// lives (python/engine.json, which the engine and the window read at each
// job), for a test of the time-out itself: the shop then stalls, so that
// only the time-out can end the request. Elsewhere the engine waits its
// default minute, which the fake shop takes on no machine.
class ShortShopTimeout {
public:
    explicit ShortShopTimeout(int seconds)
    {
        m_written = S->program->writeJson(QStringLiteral("python/engine.json"), {{"shopTimeout", seconds}});
    }
    ~ShortShopTimeout() { QFile::remove(S->program->file(QStringLiteral("python/engine.json"))); }
    bool written() const { return m_written; }

private:
    bool m_written = false;
};

int requestsTo(const QString& method, const QString& prefix)
{
    int n = 0;
    for (const auto& v : S->shop->requests()) {
        const QJsonObject r = v.toObject();
        if (r.value("method").toString() == method && r.value("path").toString().startsWith(prefix)) ++n;
    }
    return n;
}

} // namespace

class WindowE2E : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        S = new Suite;
        S->shop = std::make_unique<FakeShop>();
        ASSERT_TRUE(S->shop->running()) << "the fake shop did not start";
        S->program = std::make_unique<ProgramFolder>();
        ASSERT_TRUE(createDemoAccountingData(*S->program));
        S->exportDir = std::make_unique<QTemporaryDir>();
        S->stockPort = freeUdpPort();
        S->articlesPort = freeUdpPort();
        ASSERT_NE(S->stockPort, 0);
        ASSERT_NE(S->articlesPort, 0);

        // What would collide with other runs gets its own name or port;
        // the engine inherits the rest.
        qputenv("QUORIX_MUTEX_NAME", "QuorixE2E-" + QByteArray::number(QCoreApplication::applicationPid()));
        qputenv("QUORIX_STOCK_LOG_PORT", QByteArray::number(S->stockPort));
        qputenv("QUORIX_ARTICLES_LOG_PORT", QByteArray::number(S->articlesPort));
        qputenv("QUORIX_UPDATE_PORT", QByteArray::number(freeUdpPort()));
        qputenv("QUORIX_SYNC_INTERVAL", "0");
        qputenv("QUORIX_OPENER", "false"); // the desktop's opener "fails": no file manager pops up
        qunsetenv("QUORIX_FIELD_KEY");
        // The PC (the window and its engine) in Germany, the shop's site on UTC as WordPress
        // starts: every fetch date crosses two zones.
        qputenv("TZ", "Europe/Berlin");
        tzset();

        QJsonObject config;
        config["woo.api.url"] = S->shop->url();
        config["woo.api.key"] = encrypted(FakeShop::key());
        config["woo.api.secret"] = encrypted(FakeShop::secret());
        config["woo.api.exportPath"] = QDir::toNativeSeparators(S->exportDir->path());
        config["woo.api.queryClosedOrders"] = true;
        config["woo.api.updateOrders"] = true;
        config["sync.stock.ipcPort"] = QString::number(S->stockPort);
        config["sync.articles.ipcPort"] = QString::number(S->articlesPort);
        ASSERT_TRUE(S->program->writeJson("config.json", config));
        S->firstConfig = config;

        OS::setAppResourcesPathForTesting(S->program->path());
        S->dialogs = std::make_unique<RecordingDialogs>();
        S->infoWindows = std::make_unique<InfoWindows>();
        S->urls = std::make_unique<UrlRecorder>();

        startWindow();
    }

    static void TearDownTestSuite()
    {
        closeWindow();
        delete S;
        S = nullptr;
    }

    // The program's start in the suite's program folder: the main window,
    // shown, with its orders date page loaded.
    static void startWindow()
    {
        S->window = winMain();
        ASSERT_TRUE(S->window);
        winMainWindow* w = S->window;
        QObject::connect(w->PythonEngineV21(), &PythonEngineV2::onIPCDataReceived, w, [] {
            if (winProgress* p = SingleInstance<winProgress>::current()) S->counters << p->lblCounter()->text();
        });
        ASSERT_TRUE(QTest::qWaitForWindowExposed(w, testsupport::kBoundMs));
        ASSERT_TRUE(pumpUntil([w] { return w->jsDateTimePicker()->isVisible(); }))
            << "the orders date widget's page did not load";
    }

    static void closeWindow()
    {
        if (!S->window) return;
        S->window->close();
        pumpUntil([] { return S->window.isNull(); });
    }

    // The program started anew as at its first start: the suite's own
    // configuration, no orders kept from before.
    static void startAsAtFirst()
    {
        closeWindow();
        ASSERT_TRUE(S->window.isNull()) << "the window did not close";
        ASSERT_TRUE(S->program->writeJson("config.json", S->firstConfig));
        const QString kept = S->program->file(MainWindowBehaviour::keptOrdersFileName());
        ASSERT_TRUE(!QFile::exists(kept) || QFile::remove(kept));
        startWindow();
    }

    winMainWindow* w() { return S->window; }

    void SetUp() override
    {
        ASSERT_TRUE(S);
        // A test before this one closed the window: the program starts again.
        if (!S->window) startWindow();
        ASSERT_TRUE(S->window) << "the window is gone";
        // Every test starts on the orders page, as the program does; a test
        // before may have left another page shown.
        S->window->containerMain()->setSelectedPanelIndex(0);
        S->dialogs->shown.clear();
        S->infoWindows->texts.clear();
        S->urls->opened.clear();
    }

    // The fixture shop in its normal state and the orders page set to fetch
    // all its orders.
    void readyToFetchAll()
    {
        ASSERT_TRUE(S->shop->reset());
        w()->txtAPIKey()->setText(FakeShop::key());
        w()->txtAPISecret()->setText(FakeShop::secret());
        w()->switchQueryByTimeStamp()->setValue(false);
        w()->jsDateTimePicker()->run(QStringLiteral("pomuWidgetSet"), QString(), false);
    }

    // Fetches with the fixture shop in its normal state.
    void fetchAll()
    {
        readyToFetchAll();
        w()->btnGetOrders()->click();
        ASSERT_EQ(w()->lstOrders()->RowCount(), 25) << S->dialogs->messages().join("|").toStdString();
    }

    int rowOfId(const QString& id)
    {
        for (int r = 0; r < w()->lstOrders()->RowCount(); ++r)
            if (w()->lstOrders()->CellTextAt(r, 0) == id) return r;
        return -1;
    }

    // The later tests start from a shop whose orders were never exported:
    // no export file, no kept orders, `config` in config.json, all orders
    // fetched.
    void startFromOrdersNeverExported(const QJsonObject& config)
    {
        for (const QString& f : QDir(S->exportDir->path()).entryList(QDir::Files))
            QFile::remove(S->exportDir->filePath(f));
        ASSERT_TRUE(QFile::remove(S->program->file(MainWindowBehaviour::keptOrdersFileName())));
        ASSERT_TRUE(S->program->writeJson("config.json", config));
        MainWindowBehaviour::showKeptOrders(w());
        fetchAll();
    }

    void expectNoModalLeft()
    {
        EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
        const winProgress* p = SingleInstance<winProgress>::current();
        EXPECT_TRUE(!p || !p->isVisible());
    }
};

TEST_F(WindowE2E, StartUpBringsUpTheEngineSocketsConfigurationAndSidebar)
{
    startAsAtFirst();
    ASSERT_TRUE(S->window);
    EXPECT_EQ(w()->windowTitle(), QStringLiteral("Quorix 2026 - Version 26.0.0"));
    EXPECT_TRUE(w()->isVisible());
    EXPECT_EQ(w()->containerMain()->SelectedPanelIndex(), 0);

    // Both log sockets listen on this machine only, on their ports.
    for (auto [socket, port] : {std::pair{w()->IpcSyncStock(), S->stockPort}, {w()->IpcSyncArticles(), S->articlesPort}}) {
        EXPECT_TRUE(socket->IsConnected());
        EXPECT_EQ(socket->localAddress(), QHostAddress(QHostAddress::LocalHost));
        EXPECT_EQ(socket->localPort(), port);
    }
    EXPECT_TRUE(QFile::exists(S->program->file("python/main.pid")));

    const QStringList rows = {"AUSWAHL", "Bestellungen", "Lager", "Artikel", "Shop", "EINSTELLUNGEN", "API", "Sync",
                              "Import", "Export", "INFO", "Anleitung", "Über Quorix", "SUPPORT", "Logdateien",
                              "Konfiguration", "Kontakt"};
    const QStringList types = {"menu", "link", "link", "link", "external", "menu", "link", "link", "external",
                               "external", "menu", "link", "link", "menu", "external", "external", "external"};
    VerticalMenu* menu = w()->sidebar();
    ASSERT_EQ(menu->RowCount(), 17);
    for (int r = 0; r < 17; ++r) {
        EXPECT_EQ(menu->CellTextAt(r), rows[r]);
        EXPECT_EQ(menu->RowTagAt(r)->type, types[r]) << rows[r].toStdString();
        EXPECT_EQ(menu->RowTagAt(r)->badgeData.toString(), QStringLiteral("0"));
    }
    EXPECT_EQ(menu->selectedName, QStringLiteral("Bestellungen"));

    // The configuration was written back with every default beside the test's values.
    const QJsonObject config = S->program->readJson("config.json");
    EXPECT_EQ(config.value("woo.api.url").toString(), S->shop->url());
    EXPECT_EQ(config.value("sync.articles.ipcIP").toString(), QStringLiteral("127.0.0.1"));
    EXPECT_EQ(config.value("lexware.api.taxZone").toString(), QStringLiteral("DE"));
    EXPECT_EQ(w()->txtAPIKey()->text(), FakeShop::key());

    // Nothing listed yet: the list tools are off.
    EXPECT_FALSE(w()->btnOrdersSelectAll()->isEnabled());
    EXPECT_FALSE(w()->btnOrdersExport()->isEnabled());
    EXPECT_FALSE(w()->btnShowBackend()->isEnabled());
    maybeScreenshot(w(), "e2e-start");
}

TEST_F(WindowE2E, FetchFillsTheListBadgeAndFetchDate)
{
    ASSERT_TRUE(S->shop->reset());
    w()->txtAPIKey()->setText(FakeShop::key());
    w()->txtAPISecret()->setText(FakeShop::secret());
    w()->jsDateTimePicker()->run(QStringLiteral("pomuWidgetSet"), QStringLiteral("2025-12-31T00:00:00"), false);
    w()->lstOrdersSearch()->Input()->setText(QStringLiteral("Muster1")); // emptied by the fetch
    const QDateTime before = QDateTime::currentDateTime().addSecs(-1);

    BadgePaints painted(w()->sidebar());
    w()->btnGetOrders()->click();

    EXPECT_TRUE(S->dialogs->messages().isEmpty()) << S->dialogs->messages().join("|").toStdString();
    EXPECT_EQ(w()->lstOrders()->RowCount(), 25);
    EXPECT_EQ(w()->lstOrdersSearch()->Input()->text(), QString());
    EXPECT_EQ(w()->sidebar()->getBadge(QStringLiteral("Bestellungen")).toString(), QStringLiteral("25"));
    // The first fetch after the start paints the badge in its own colours.
    EXPECT_TRUE(badgePaintedRed(w(), painted));
    ASSERT_TRUE(w()->lstOrdersData.is_object());
    EXPECT_EQ(w()->lstOrdersData["rows"].size(), 25u);
    EXPECT_TRUE(w()->btnGetOrders()->isEnabled());
    EXPECT_TRUE(w()->btnOrdersSelectAll()->isEnabled());
    EXPECT_FALSE(w()->btnOrdersExport()->isEnabled());
    expectNoModalLeft();

    // The shop was asked with the date and the credentials of the fields: midnight in Germany,
    // in UTC as the shop reads it with "dates_are_gmt", ten minutes before.
    const QJsonArray requests = S->shop->requests();
    ASSERT_FALSE(requests.isEmpty());
    const QJsonObject first = requests.first().toObject();
    EXPECT_EQ(first.value("path").toString(), QStringLiteral("/wp-json/wc/v3/orders"));
    EXPECT_EQ(first.value("query").toObject().value("after").toString(), QStringLiteral("2025-12-30T22:50:00"));
    EXPECT_EQ(first.value("query").toObject().value("dates_are_gmt").toString(), QStringLiteral("true"));

    // The columns, and the fetch time written back into the date widget.
    EXPECT_EQ(w()->lstOrders()->CellTextAt(0, 0), QStringLiteral("101"));
    EXPECT_TRUE(w()->lstOrders()->CellTextAt(0, 2).contains(QStringLiteral("Muster0")));
    EXPECT_EQ(w()->lstOrders()->CellTextAt(0, 7), QStringLiteral("In Bearbeitung"));
    const QDateTime fetched = QDateTime::fromString(pickerValue(w()->jsDateTimePicker()), "yyyy-MM-ddTHH:mm:ss");
    EXPECT_TRUE(fetched.isValid()) << pickerValue(w()->jsDateTimePicker()).toStdString();
    EXPECT_LE(before, fetched);
    EXPECT_GE(QDateTime::currentDateTime().addSecs(1), fetched);
    maybeScreenshot(w(), "e2e-orders");

    // The fetch time is what the status document keeps: a press on
    // "Bestellungen" (which reloads it) shows it again, and so will a restart.
    EXPECT_EQ(S->program->readJson("sync-orders-status.json").value("woo.api.lastSyncOrders").toString(),
              pickerValue(w()->jsDateTimePicker()));
    w()->sidebar_onListItemClicked(w()->sidebar(), 1, QStringLiteral("Bestellungen"), nullptr);
    EXPECT_EQ(pickerValue(w()->jsDateTimePicker()), fetched.toString("yyyy-MM-ddTHH:mm:ss"));

    // The page's "onChange" stores the widget's value in the orders status document.
    QFile::remove(S->program->file("sync-orders-status.json"));
    EXPECT_EQ(w()->jsDateTimePicker_JavaScriptRequest(w()->jsDateTimePicker(), "onchange", {}), QString());
    EXPECT_EQ(S->program->readJson("sync-orders-status.json").value("woo.api.lastSyncOrders").toString(),
              pickerValue(w()->jsDateTimePicker()));
}

TEST_F(WindowE2E, SelectionRulesAndTheNotePane)
{
    // The note pane opens once in a window's life: a window that has shown a
    // note already is started anew.
    if (!w()->txtOrdersConsole()->isHidden()) {
        closeWindow();
        ASSERT_TRUE(S->window.isNull()) << "the window did not close";
        startWindow();
        ASSERT_TRUE(S->window);
    }
    ASSERT_FALSE(w()->txtOrdersConsole()->isVisible());
    fetchAll();
    JSONListbox* list = w()->lstOrders();
    ASSERT_EQ(list->RowCount(), 25);
    // The rows by their orders: kept orders of an earlier fetch come first.
    const int r101 = rowOfId(QStringLiteral("101")), r102 = rowOfId(QStringLiteral("102")),
              r103 = rowOfId(QStringLiteral("103"));
    ASSERT_TRUE(r101 >= 0 && r102 >= 0 && r103 >= 0);
    list->setSelectedRowIndex(-1);
    EXPECT_FALSE(w()->btnOrdersExport()->isEnabled());
    EXPECT_FALSE(w()->btnShowBackend()->isEnabled());
    list->setRowSelectedAt(r102, true); // no note
    EXPECT_TRUE(w()->btnOrdersExport()->isEnabled());
    EXPECT_TRUE(w()->btnShowBackend()->isEnabled());
    EXPECT_FALSE(w()->txtOrdersConsole()->isVisible());
    list->setRowSelectedAt(r103, true);
    EXPECT_TRUE(w()->btnOrdersExport()->isEnabled());
    EXPECT_FALSE(w()->btnShowBackend()->isEnabled());

    // The first single selection of an order with a note opens the pane.
    const int listHeight = list->height();
    list->setSelectedRowIndex(-1);
    list->setRowSelectedAt(r101, true); // "Bitte klingeln"
    EXPECT_TRUE(w()->txtOrdersConsole()->isVisible());
    EXPECT_TRUE(w()->Splitter3()->isVisible());
    EXPECT_EQ(w()->txtOrdersConsole()->Text(), QStringLiteral("Bitte klingeln"));
    EXPECT_EQ(list->height(), listHeight - 225);
    list->setSelectedRowIndex(-1);
    list->setRowSelectedAt(r102, true);
    EXPECT_EQ(w()->txtOrdersConsole()->Text(), QString());
    EXPECT_EQ(list->height(), listHeight - 225);

    // The pane shows the note of the one selected order only: with several
    // selected (Ctrl+click) or none it shows nothing.
    list->setSelectedRowIndex(-1);
    list->setRowSelectedAt(r101, true);
    ASSERT_EQ(w()->txtOrdersConsole()->Text(), QStringLiteral("Bitte klingeln"));
    list->setRowSelectedAt(r102, true);
    list->setRowSelectedAt(r103, true);
    EXPECT_EQ(w()->txtOrdersConsole()->Text(), QString());
    list->setSelectedRowIndex(-1);
    list->setRowSelectedAt(r101, true);
    list->setSelectedRowIndex(-1);
    EXPECT_EQ(w()->txtOrdersConsole()->Text(), QString());

    w()->btnOrdersSelectAll()->click();
    EXPECT_EQ(list->SelectedRowCount(), 25);
    w()->btnOrdersSelectNone()->click();
    EXPECT_EQ(list->SelectedRowCount(), 0);
    EXPECT_FALSE(w()->btnOrdersExport()->isEnabled());
}

TEST_F(WindowE2E, ShowInShopOpensOnlyWebAddresses)
{
    fetchAll();
    JSONListbox* list = w()->lstOrders();
    list->setSelectedRowIndex(-1);
    list->setRowSelectedAt(rowOfId("205"), true);
    w()->btnShowBackend()->click();
    ASSERT_EQ(S->urls->opened.size(), 1);
    EXPECT_EQ(S->urls->opened.first().toString(),
              S->shop->url() + QStringLiteral("/wp-admin/post.php?post=205&action=edit"));

    // An address that is no web address is never handed on.
    list->setCellTextAt(rowOfId("205"), 8, QStringLiteral("file:///etc/passwd"));
    w()->btnShowBackend()->click();
    EXPECT_EQ(S->urls->opened.size(), 1);
    ASSERT_EQ(S->dialogs->messages().size(), 1);
    EXPECT_TRUE(S->dialogs->messages().first().endsWith(QStringLiteral("\r\nfile:///etc/passwd")));
    list->setSelectedRowIndex(-1);
}

TEST_F(WindowE2E, SearchRefillsFromTheFetchedOrdersOnReturnAndClear)
{
    fetchAll();
    JSONListboxSearch* search = w()->lstOrdersSearch();
    QTest::keyClicks(search->Input(), QStringLiteral("muster1"));
    EXPECT_EQ(w()->lstOrders()->RowCount(), 25); // typing alone changes nothing
    QTest::keyClick(search->Input(), Qt::Key_Return);
    // Muster1, Muster10..Muster19
    EXPECT_EQ(w()->lstOrders()->RowCount(), 11);

    // Text only in the hidden address column still matches.
    search->Input()->clear();
    QTest::keyClicks(search->Input(), QStringLiteral("POST=212&"));
    QTest::keyClick(search->Input(), Qt::Key_Enter);
    ASSERT_EQ(w()->lstOrders()->RowCount(), 1);
    EXPECT_EQ(w()->lstOrders()->CellTextAt(0, 0), QStringLiteral("212"));

    // The clear icon brings every fetched order back.
    QTest::mouseClick(search, Qt::LeftButton, {}, QPoint(search->width() - 10, search->height() / 2));
    EXPECT_EQ(search->Input()->text(), QString());
    EXPECT_EQ(w()->lstOrders()->RowCount(), 25);
}

TEST_F(WindowE2E, TheSortTheHeaderShowsHoldsAfterASearchAndAFetch)
{
    fetchAll();
    JSONListbox* list = w()->lstOrders();
    ASSERT_EQ(list->RowCount(), 25);
    QHeaderView* header = nullptr;
    for (QHeaderView* h : list->findChildren<QHeaderView*>())
        if (h->orientation() == Qt::Horizontal && h->isVisible()) header = h;
    ASSERT_NE(header, nullptr);
    // Two clicks on "ID": descending.
    const int x = header->sectionViewportPosition(0) + header->sectionSize(0) / 2;
    for (int i = 0; i < 2; ++i) QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, QPoint(x, header->height() / 2));
    ASSERT_TRUE(list->headerPaint(0).sorted);
    ASSERT_EQ(list->ColumnSortDirectionAt(0), -1);
    auto ids = [list] { return columnTexts(list, 0); };
    auto descending = [](QStringList v) {
        QStringList sorted = v;
        std::sort(sorted.begin(), sorted.end(), std::greater<QString>());
        return v == sorted;
    };
    ASSERT_TRUE(descending(ids())) << ids().join(' ').toStdString();

    JSONListboxSearch* search = w()->lstOrdersSearch();
    QTest::keyClicks(search->Input(), QStringLiteral("muster1"));
    QTest::keyClick(search->Input(), Qt::Key_Return);
    EXPECT_EQ(list->RowCount(), 11);
    EXPECT_TRUE(descending(ids())) << ids().join(' ').toStdString();
    QTest::mouseClick(search, Qt::LeftButton, {}, QPoint(search->width() - 10, search->height() / 2));
    EXPECT_EQ(list->RowCount(), 25);
    EXPECT_TRUE(descending(ids())) << ids().join(' ').toStdString();

    fetchAll();
    EXPECT_TRUE(list->headerPaint(0).sorted);
    EXPECT_TRUE(descending(ids())) << ids().join(' ').toStdString();
    // Back to the fetch order for the tests after this one.
    list->setSortingColumn(-1);
    fetchAll();
}

TEST_F(WindowE2E, ExportSendsTheSelectedIdsAndWritesExactlyThoseOrders)
{
    fetchAll();
    ASSERT_TRUE(S->shop->reset());
    JSONListbox* list = w()->lstOrders();
    list->setSelectedRowIndex(-1);
    const QStringList ids = {"103", "110", "202"};
    for (const QString& id : ids) list->setRowSelectedAt(rowOfId(id), true);
    ASSERT_TRUE(w()->btnOrdersExport()->isEnabled());
    S->counters.clear();

    w()->btnOrdersExport()->click();

    EXPECT_TRUE(S->dialogs->messages().isEmpty()) << S->dialogs->messages().join("|").toStdString();
    expectNoModalLeft();
    // Exactly the selected orders were read from the shop, in one request of the orders list
    // filtered by their numbers, and the counter showed the progress.
    EXPECT_EQ(requestsTo("GET", "/wp-json/wc/v3/orders/"), 0);
    QList<QStringList> asked;
    for (const auto& v : S->shop->requests()) {
        const QJsonObject r = v.toObject();
        if (r.value("method").toString() == "GET" && r.value("path").toString() == "/wp-json/wc/v3/orders") {
            QStringList include = r.value("query").toObject().value("include").toString().split(',');
            include.sort();
            asked << include;
        }
    }
    EXPECT_EQ(asked, QList<QStringList>{ids});
    EXPECT_TRUE(S->counters.contains(QStringLiteral("1 / 3"))) << S->counters.join("|").toStdString();
    EXPECT_TRUE(S->counters.contains(QStringLiteral("3 / 3"))) << S->counters.join("|").toStdString();

    const QStringList files = QDir(S->exportDir->path()).entryList(QDir::Files);
    ASSERT_EQ(files.size(), 1) << files.join("|").toStdString();
    QFile f(S->exportDir->filePath(files.first()));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    QSet<QString> exported;
    const QStringList lines = QString::fromUtf8(f.readAll()).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
    for (qsizetype i = 1; i < lines.size(); ++i) exported << lines[i].section(QLatin1Char(';'), 0, 0).remove('"');
    EXPECT_EQ(exported, QSet<QString>(ids.begin(), ids.end()));

    QFile::remove(S->exportDir->filePath(files.first()));

    // After "done" only the exported orders have left the list; the others
    // stay listed, also when the search refills the list, and the badge
    // counts them.
    auto listedIds = [list] { return columnTexts(list, 0); };
    auto expectOpenOrders = [&](const char* when) {
        SCOPED_TRACE(when);
        const QStringList listed = listedIds();
        EXPECT_EQ(listed.size(), 22);
        EXPECT_EQ(QSet<QString>(listed.begin(), listed.end()).size(), listed.size()) << "an order listed twice";
        for (const QString& id : ids) EXPECT_FALSE(listed.contains(id)) << id.toStdString();
    };
    expectOpenOrders("after the export");
    maybeScreenshot(w(), "e2e-partial-export");
    EXPECT_EQ(w()->sidebar()->getBadge(QStringLiteral("Bestellungen")).toString(), QStringLiteral("22"));
    EXPECT_FALSE(w()->btnOrdersExport()->isEnabled());
    EXPECT_TRUE(w()->btnOrdersSelectAll()->isEnabled());
    JSONListboxSearch* search = w()->lstOrdersSearch();
    QTest::mouseClick(search, Qt::LeftButton, {}, QPoint(search->width() - 10, search->height() / 2));
    expectOpenOrders("after clearing the search");
    // The next fetch of the open orders only (the shop has 103 and 110 open
    // again, 202 cancelled): the kept orders no longer open leave, none is
    // listed twice, no exported one again, and the number of 202, which the
    // shop no longer has open, is forgotten.
    ASSERT_TRUE(S->shop->reset());
    const QJsonObject config = S->program->readJson("config.json");
    QJsonObject openOnly = config;
    openOnly["woo.api.queryClosedOrders"] = false;
    ASSERT_TRUE(S->program->writeJson("config.json", openOnly));
    w()->jsDateTimePicker()->run(QStringLiteral("pomuWidgetSet"), QString(), false);
    w()->btnGetOrders()->click();
    ASSERT_TRUE(S->program->writeJson("config.json", config));
    {
        const QStringList listed = listedIds();
        EXPECT_EQ(listed.size(), 11) << listed.join(",").toStdString();
        EXPECT_EQ(QSet<QString>(listed.begin(), listed.end()).size(), listed.size()) << "an order listed twice";
        for (const QString& id : ids) EXPECT_FALSE(listed.contains(id)) << id.toStdString();
    }
    // On disk, for the owner alone: the open orders and the exported numbers.
    const QString keptFile = S->program->file(MainWindowBehaviour::keptOrdersFileName());
    EXPECT_EQ(QFile::permissions(keptFile) & (QFile::ReadGroup | QFile::ReadOther | QFile::WriteGroup | QFile::WriteOther),
              QFile::Permissions());
    const QJsonObject kept = S->program->readJson(MainWindowBehaviour::keptOrdersFileName());
    ASSERT_EQ(kept.value("shops").toObject().size(), 1);
    const QJsonObject shop = kept.value("shops").toObject().begin()->toObject();
    EXPECT_EQ(shop.value("rows").toArray().size(), 11);
    EXPECT_EQ(shop.value("exported").toArray(), (QJsonArray{"103", "110"}));

    // The usual case: all selected and exported. The note of the one order
    // selected before goes with the list, and the enabling rules hold for the
    // empty list (nothing to export, select or show).
    list->setSelectedRowIndex(-1);
    list->setRowSelectedAt(rowOfId("101"), true);
    ASSERT_EQ(w()->txtOrdersConsole()->Text(), QStringLiteral("Bitte klingeln"));
    w()->btnOrdersSelectAll()->click();
    ASSERT_TRUE(S->shop->reset());
    w()->btnOrdersExport()->click();
    EXPECT_TRUE(S->dialogs->messages().isEmpty()) << S->dialogs->messages().join("|").toStdString();
    EXPECT_EQ(list->RowCount(), 0);
    EXPECT_EQ(w()->txtOrdersConsole()->Text(), QString());
    EXPECT_EQ(w()->sidebar()->getBadge(QStringLiteral("Bestellungen")).toString(), QStringLiteral("0"));
    EXPECT_FALSE(w()->btnOrdersExport()->isEnabled());
    EXPECT_FALSE(w()->btnOrdersSelectAll()->isEnabled());
    EXPECT_FALSE(w()->btnOrdersSelectNone()->isEnabled());
    EXPECT_FALSE(w()->btnShowBackend()->isEnabled());
    QTest::keyClick(search->Input(), Qt::Key_Return);
    EXPECT_EQ(list->RowCount(), 0);
    for (const QString& f : QDir(S->exportDir->path()).entryList(QDir::Files)) QFile::remove(S->exportDir->filePath(f));

    // The later tests start from a shop whose orders were never exported.
    ASSERT_TRUE(QFile::remove(keptFile));
    MainWindowBehaviour::showKeptOrders(w());
    fetchAll();
}

TEST_F(WindowE2E, ExportChecksTheSavedExportFolder)
{
    fetchAll();
    ASSERT_EQ(w()->lstOrders()->RowCount(), 25);
    ASSERT_TRUE(S->shop->reset());
    // The settings page shows an existing folder, but config.json names one
    // that is gone: the engine would get the latter, so that is checked.
    QJsonObject config = S->program->readJson("config.json");
    const QString saved = config.value("woo.api.exportPath").toString();
    const QString gone = S->exportDir->path() + QStringLiteral("/gibt-es-nicht");
    config["woo.api.exportPath"] = gone;
    ASSERT_TRUE(S->program->writeJson("config.json", config));
    w()->txtPathExport()->setText(S->exportDir->path());
    w()->lstOrders()->setRowSelectedAt(0, true);

    w()->btnOrdersExport()->click();

    ASSERT_EQ(S->dialogs->messages().size(), 1);
    EXPECT_EQ(S->dialogs->messages().first(), QStringLiteral("Der Export-Pfad existiert nicht:\r\n") + gone);
    EXPECT_EQ(requestsTo("GET", "/wp-json/wc/v3/orders"), 0);
    EXPECT_TRUE(w()->btnOrdersExport()->isEnabled());
    EXPECT_EQ(w()->lstOrders()->RowCount(), 25);
    config["woo.api.exportPath"] = saved;
    ASSERT_TRUE(S->program->writeJson("config.json", config));
    w()->lstOrders()->setSelectedRowIndex(-1);
}

TEST_F(WindowE2E, AnExportEndingInErrorKeepsTheListAndShowsTheBadge)
{
    fetchAll();
    ASSERT_TRUE(S->shop->control(QStringLiteral("fail_status=500")));
    w()->lstOrders()->setRowSelectedAt(0, true);
    w()->lstOrders()->setRowSelectedAt(1, true);

    BadgePaints painted(w()->sidebar());
    w()->btnOrdersExport()->click();

    ASSERT_EQ(S->dialogs->messages().size(), 1) << S->dialogs->messages().join("|").toStdString();
    EXPECT_TRUE(S->dialogs->messages().first().startsWith(QStringLiteral("Etwas ist schiefgelaufen!")));
    EXPECT_EQ(w()->lstOrders()->RowCount(), 25);
    EXPECT_EQ(w()->sidebar()->getBadge(QStringLiteral("Bestellungen")).toString(), QStringLiteral("25"));
    EXPECT_TRUE(badgePaintedRed(w(), painted));
    EXPECT_TRUE(w()->btnOrdersExport()->isEnabled());
    expectNoModalLeft();
    ASSERT_TRUE(S->shop->reset());
    w()->lstOrders()->setSelectedRowIndex(-1);
    for (const QString& f : QDir(S->exportDir->path()).entryList(QDir::Files)) QFile::remove(S->exportDir->filePath(f));
}

TEST_F(WindowE2E, ShopFailuresEndTheFetchWithTheEnginesText)
{
    fetchAll(); // a failed fetch keeps these listed
    struct Case {
        const char* name;
        QString control;
        QString key;
        QString code;
        QString message;
    } cases[] = {
        {"401", "", "ck_falsch", "401",
         "Zugriff verweigert (HTTP 401): Die Zugangsdaten sind falsch oder haben keine Berechtigung. Meldung des "
         "Shops: Ungültige Anmeldedaten."},
        {"500", "fail_status=500", FakeShop::key(), "500",
         "Der Shop meldet einen Serverfehler (HTTP 500). Bitte versuchen Sie es später noch einmal. Meldung des "
         "Shops: Fehler 500"},
        {"broken JSON", "broken_json=true", FakeShop::key(), "invalid_response",
         "Der Shop hat keine gültige JSON-Antwort geliefert. Möglicherweise stört ein Plugin oder eine "
         "Fehlermeldung von PHP die Ausgabe."},
        {"no answer", "stall=true", FakeShop::key(), "timeout",
         "Der Shop " + S->shop->url() + " hat nicht rechtzeitig geantwortet (Zeitüberschreitung nach 2 Sekunden)."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The stalled shop never answers: the engine's time-out ends the fetch.
        std::optional<ShortShopTimeout> shortTimeout;
        if (c.code == QLatin1String("timeout")) ASSERT_TRUE(shortTimeout.emplace(2).written());
        ASSERT_TRUE(S->shop->reset());
        if (!c.control.isEmpty()) ASSERT_TRUE(S->shop->control(c.control));
        S->dialogs->shown.clear();
        w()->txtAPIKey()->setText(c.key);
        w()->switchQueryByTimeStamp()->setValue(false);
        const int listed = w()->lstOrders()->RowCount();
        ASSERT_GT(listed, 0);

        w()->btnGetOrders()->click();

        ASSERT_EQ(S->dialogs->messages().size(), 1) << S->dialogs->messages().join("|").toStdString();
        EXPECT_EQ(S->dialogs->messages().first(), QStringLiteral("Etwas ist schiefgelaufen!\r\rERROR Code: ") + c.code +
                                                      QStringLiteral("\r\r") + c.message);
        EXPECT_TRUE(w()->btnGetOrders()->isEnabled());
        EXPECT_TRUE(w()->sidebar()->isEnabled());
        // The kept orders stay listed, and counted, as before the fetch.
        EXPECT_EQ(w()->lstOrders()->RowCount(), listed);
        EXPECT_EQ(w()->sidebar()->getBadge(QStringLiteral("Bestellungen")).toString(), QString::number(listed));
        expectNoModalLeft();
    }
    ASSERT_TRUE(S->shop->reset());
    w()->txtAPIKey()->setText(FakeShop::key());
}

// A shop's message holding a line break, terminal controls, NUL and a
// direction mark: the box shows each visibly, on the line the engine's text
// gives it, and no line of the engine's log begins with the shop's text.
TEST_F(WindowE2E, AShopsMessageShowsItsControlCharactersAndDirectionMarksVisibly)
{
    fetchAll();
    ASSERT_TRUE(S->shop->reset());
    const QString message = QStringLiteral("Fehler\r\n2026-01-01 08:00:00,000 ERROR quorix.server: gefälscht") +
                            QChar(0x1B) + QStringLiteral("[31m") + QChar(0) + QLatin1Char(' ') + QChar(0x202E) +
                            QStringLiteral("txt.exe");
    const QByteArray quoted = QJsonDocument(QJsonArray{message}).toJson(QJsonDocument::Compact);
    ASSERT_TRUE(S->shop->control(QStringLiteral("fail_status=500&fail_message=") +
                                 QString::fromLatin1(QUrl::toPercentEncoding(quoted.mid(1, quoted.size() - 2)))));
    S->dialogs->shown.clear();
    w()->switchQueryByTimeStamp()->setValue(false);
    w()->btnGetOrders()->click();
    ASSERT_EQ(S->dialogs->messages().size(), 1) << S->dialogs->messages().join("|").toStdString();
    EXPECT_EQ(S->dialogs->messages().first(),
              QStringLiteral("Etwas ist schiefgelaufen!\r\rERROR Code: 500\r\rDer Shop meldet einen Serverfehler (HTTP "
                             "500). Bitte versuchen Sie es später noch einmal. Meldung des Shops: Fehler␍␊2026-01-01 "
                             "08:00:00,000 ERROR quorix.server: gefälscht␛[31m␀ \uFFFDtxt.exe"));
    QFile log(S->program->file(QStringLiteral("python/logs/engine.log")));
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    const QString logged = QString::fromUtf8(log.readAll());
    EXPECT_TRUE(logged.contains(QStringLiteral("Meldung des Shops: Fehler␍␊2026-01-01")));
    for (const QChar raw : {QChar(0x1B), QChar(0), QChar(0x202E), QChar('\r')}) EXPECT_FALSE(logged.contains(raw));
    for (const QString& line : logged.split(QLatin1Char('\n')))
        EXPECT_FALSE(line.startsWith(QStringLiteral("2026-01-01 08:00:00"))) << line.toStdString();
    ASSERT_TRUE(S->shop->reset());
}

TEST_F(WindowE2E, AFetchWithoutDateStopsBeforeSendingWhenTheTimeStampSwitchIsOn)
{
    ASSERT_TRUE(S->shop->reset());
    w()->switchQueryByTimeStamp()->setValue(true);
    w()->jsDateTimePicker()->run(QStringLiteral("pomuWidgetSet"), QString(), false);
    pumpUntil([this] { return pickerValue(w()->jsDateTimePicker()).isEmpty(); });

    w()->btnGetOrders()->click();

    EXPECT_EQ(S->dialogs->messages(), QStringList{QStringLiteral("Bitte geben Sie zuerst ein Abholdatum ein.")});
    EXPECT_EQ(S->shop->requests().size(), 0);
    EXPECT_TRUE(w()->btnGetOrders()->isEnabled());
    EXPECT_EQ(w()->lstOrders()->RowCount(), 0);
    expectNoModalLeft();
    w()->switchQueryByTimeStamp()->setValue(false);
}

// "Bestellungen abrufen" while another process holds the fetch date's file
// past the wait: the date the user set could not be stored, so nothing is
// fetched from it; the user is told why, and the field shows the stored date.
TEST_F(WindowE2E, AFetchWhoseDateCannotBeSavedSendsNothing)
{
    readyToFetchAll();
    const QString statusFile = S->program->file("sync-orders-status.json");
    const QString stored = S->program->readJson("sync-orders-status.json").value("woo.api.lastSyncOrders").toString();
    w()->jsDateTimePicker()->run(QStringLiteral("pomuWidgetSet"), QStringLiteral("2026-01-20T00:00:00"), false);
    ASSERT_TRUE(pumpUntil([this] { return pickerValue(w()->jsDateTimePicker()) == "2026-01-20T00:00:00"; }));
    const QByteArray before = testsupport::fileBytes(statusFile);
    JSONFormController* form = w()->FrmCtrlLastSyncOrders();
    const auto restore = qScopeGuard([form, waitMs = form->SharedLockWaitMs] { form->SharedLockWaitMs = waitMs; });
    form->SharedLockWaitMs = 1;
    LockHolder holder(statusFile);
    ASSERT_TRUE(holder.holds());

    w()->btnGetOrders()->click();

    EXPECT_EQ(S->dialogs->messages(),
              QStringList{QStringLiteral("Das Abholdatum konnte nicht gespeichert werden:\r") +
                          QDir::toNativeSeparators(statusFile) +
                          QStringLiteral("\rGrund: Die Datei wird gerade von einem anderen Vorgang geschrieben "
                                         "(Sperrdatei „%1“).\r%2\rDie Bestellungen wurden nicht abgerufen.")
                              .arg(QDir::toNativeSeparators(S->program->file("python/sync-orders-status.lock")),
                                   // What the field shows: the stored date, or nothing where none is stored.
                                   stored.isEmpty() ? QStringLiteral("Das Feld ist leer: Die Datei enthält kein Datum.")
                                                    : QStringLiteral("Das Feld zeigt wieder das gespeicherte Datum."))});
    EXPECT_EQ(S->shop->requests().size(), 0);
    EXPECT_TRUE(w()->btnGetOrders()->isEnabled());
    EXPECT_EQ(testsupport::fileBytes(statusFile), before);
    EXPECT_TRUE(pumpUntil([&] { return pickerValue(w()->jsDateTimePicker()) == stored; }))
        << pickerValue(w()->jsDateTimePicker()).toStdString() << " / " << stored.toStdString();
    expectNoModalLeft();
}

TEST_F(WindowE2E, ATypedTextThatIsNoDateIsRefusedBeforeAnythingIsSentOrSaved)
{
    fetchAll();
    const QByteArray statusBefore = [] {
        QFile f(S->program->file("sync-orders-status.json"));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }();
    ASSERT_FALSE(statusBefore.isEmpty());
    const QString message = QStringLiteral(
        "Das eingegebene Abholdatum ist kein gültiges Datum.\r\rBitte geben Sie es als TT.MM.JJJJ hh:mm:ss ein oder "
        "wählen Sie es im Kalender.");
    for (const bool timeStamp : {true, false}) {
        for (const bool left : {true, false}) { // the field left (committed) or the button pressed straight away
            SCOPED_TRACE(std::string(timeStamp ? "time stamp on" : "time stamp off") + (left ? ", left" : ", typed"));
            ASSERT_TRUE(S->shop->reset());
            S->dialogs->shown.clear();
            w()->switchQueryByTimeStamp()->setValue(timeStamp);
            w()->jsDateTimePicker()->ExecuteJavaScriptSync(
                QStringLiteral("$('.dtp-input').val('32.13.2026')") +
                (left ? QStringLiteral(".trigger('change')") : QString()) + QStringLiteral("; 1"));

            w()->btnGetOrders()->click();

            EXPECT_EQ(S->dialogs->messages(), QStringList{message});
            EXPECT_EQ(S->shop->requests().size(), 0);
            EXPECT_TRUE(w()->btnGetOrders()->isEnabled());
            EXPECT_EQ(w()->lstOrders()->RowCount(), 25); // the page stays as it was
            QFile f(S->program->file("sync-orders-status.json"));
            ASSERT_TRUE(f.open(QIODevice::ReadOnly));
            EXPECT_EQ(f.readAll(), statusBefore);
            expectNoModalLeft();
        }
    }
    // A date typed and not yet committed is the one fetched from (in UTC, ten minutes before).
    ASSERT_TRUE(S->shop->reset());
    S->dialogs->shown.clear();
    w()->switchQueryByTimeStamp()->setValue(true);
    w()->jsDateTimePicker()->ExecuteJavaScriptSync(QStringLiteral("$('.dtp-input').val('01.02.2026 03:04:05'); 1"));
    w()->btnGetOrders()->click();
    EXPECT_TRUE(S->dialogs->messages().isEmpty()) << S->dialogs->messages().join("|").toStdString();
    const QJsonArray requests = S->shop->requests();
    ASSERT_FALSE(requests.isEmpty());
    EXPECT_EQ(requests.first().toObject().value("query").toObject().value("after").toString(),
              QStringLiteral("2026-02-01T01:54:05"));
    w()->switchQueryByTimeStamp()->setValue(false);
    fetchAll();
}

TEST_F(WindowE2E, EngineMessagesAreMatchedWithoutLetterCaseAndBadOnesChangeNothing)
{
    PythonEngineV2* engine = w()->PythonEngineV21();
    auto send = [&](const char* json) { w()->PythonEngineV21_onIPCDataReceived(engine, QString::fromUtf8(json)); };
    winProgress* progress = winProgress::instance();
    progress->lblCounter()->setText(QStringLiteral("x"));

    send(R"({"_sender": "EXPORTORDERSPROGRESS", "_msg": "{\"cnt\": 2, \"total\": 5}"})");
    EXPECT_EQ(progress->lblCounter()->text(), QStringLiteral("2 / 5"));
    send(R"({"_sender": "ExportOrders", "_msg": "SAVEFILE"})");
    EXPECT_EQ(progress->lblStatus()->text(), QStringLiteral("Speichern ..."));
    EXPECT_EQ(progress->lblCounter()->text(), QString());

    // Unknown senders and unreadable messages change nothing.
    progress->lblCounter()->setText(QStringLiteral("unverändert"));
    const int rows = w()->lstOrders()->RowCount();
    for (const char* bad : {R"({"_sender": "exportOrdersDone", "_msg": "done"})", R"({"_msg": "done"})", "[1, 2]",
                            "kein JSON", R"({"_sender": "exportOrdersProgress", "_msg": "{kaputt"})",
                            R"({"_sender": "exportOrdersProgress", "_msg": "{\"cnt\": 1}"})"}) {
        send(bad);
        EXPECT_EQ(progress->lblCounter()->text(), QStringLiteral("unverändert")) << bad;
        EXPECT_EQ(w()->lstOrders()->RowCount(), rows) << bad;
    }
    EXPECT_TRUE(S->dialogs->messages().isEmpty()) << S->dialogs->messages().join("|").toStdString();

    // An error whose content cannot be read is still told, with what there is.
    w()->btnGetOrders()->setEnabled(false);
    send(R"({"_sender": "ERROR", "_msg": "{kaputt"})");
    EXPECT_EQ(S->dialogs->messages(),
              QStringList{QStringLiteral("Etwas ist schiefgelaufen!\r\rERROR Code: \r\r{kaputt")});
    EXPECT_TRUE(w()->btnGetOrders()->isEnabled());

    // The end of a fetch when no fetch waits: dropped, unread.
    S->dialogs->shown.clear();
    w()->btnGetOrders()->setEnabled(false);
    send(R"({"_sender": "LISTORDERSDONE", "_msg": "gibt-es-nicht"})");
    EXPECT_FALSE(w()->btnGetOrders()->isEnabled());
    EXPECT_TRUE(S->dialogs->messages().isEmpty()) << S->dialogs->messages().join("|").toStdString();
    // The end of the fetch that waits, in capitals, ends it, whatever its stored result holds.
    w()->behaviour().orderJob.core().beginFetch(w()->currentShop, false);
    send(R"({"_sender": "LISTORDERSDONE", "_msg": "gibt-es-nicht"})");
    EXPECT_TRUE(w()->btnGetOrders()->isEnabled());
    EXPECT_EQ(w()->behaviour().orderJob.core().waiting(), OrderJobCore::Kind::None);
    S->dialogs->shown.clear();

    // While an export waits, an earlier export's late progress, steps and
    // end (naming their job beside "_msg") change nothing; its own end does.
    const QString job = w()->behaviour().orderJob.core().beginExport(w()->currentShop, {QStringLiteral("101")});
    progress = winProgress::instance();
    progress->show();
    progress->lblStatus()->setText(QStringLiteral("Bestellungen werden exportiert ..."));
    progress->lblCounter()->setText(QStringLiteral("1 / 3"));
    for (const char* late : {R"({"_sender": "exportOrdersProgress", "_msg": "{\"cnt\": 9, \"total\": 9}", "orderJob": "1-alt"})",
                             R"({"_sender": "exportOrders", "_msg": "updateStatus", "orderJob": "1-alt"})",
                             R"({"_sender": "exportOrders", "_msg": "done", "orderJob": "1-alt"})"}) {
        send(late);
        EXPECT_EQ(progress->lblStatus()->text(), QStringLiteral("Bestellungen werden exportiert ...")) << late;
        EXPECT_EQ(progress->lblCounter()->text(), QStringLiteral("1 / 3")) << late;
        EXPECT_TRUE(progress->isVisible()) << late;
        EXPECT_EQ(w()->behaviour().orderJob.core().waiting(), OrderJobCore::Kind::Export) << late;
    }
    w()->PythonEngineV21_onIPCDataReceived(
        engine, QStringLiteral(R"({"_sender": "exportOrders", "_msg": "done", "orderJob": "%1"})").arg(job));
    EXPECT_FALSE(progress->isVisible());
    EXPECT_EQ(progress->lblStatus()->text(), QStringLiteral("Fertig!"));
    EXPECT_EQ(w()->behaviour().orderJob.core().waiting(), OrderJobCore::Kind::None);
    EXPECT_TRUE(S->dialogs->messages().isEmpty()) << S->dialogs->messages().join("|").toStdString();
    progress->close();
    expectNoModalLeft();
}

TEST_F(WindowE2E, TheDateFieldComesFirstInTheOrdersPagesKeyboardOrder)
{
    // The keyboard order of page 0 as Tab walks it, each focus target named
    // by its control (a page's view takes the keys through its own part).
    auto controlOf = [this](QWidget* c) -> QString {
        for (QWidget* p = c; p; p = p->parentWidget()) {
            if (p->parentWidget() == w()->pageWidget(0)) return p->objectName();
            if (p == w()) return QString();
        }
        return QString();
    };
    QStringList order;
    for (QWidget* c = w()->nextInFocusChain(); c != w(); c = c->nextInFocusChain()) {
        if (!(c->focusPolicy() & Qt::TabFocus) || c->focusProxy()) continue;
        const QString name = controlOf(c);
        if (!name.isEmpty() && !order.contains(name)) order << name;
    }
    ASSERT_FALSE(order.isEmpty());
    EXPECT_EQ(order.first(), QStringLiteral("jsDateTimePicker")) << order.join(' ').toStdString();
    EXPECT_EQ(order.indexOf("btnGetOrders"), 1) << order.join(' ').toStdString();

    // Shift+Tab from "Bestellungen abrufen" reaches the date field.
    QWidget* view = w()->jsDateTimePicker()->focusProxy();
    ASSERT_NE(view, nullptr);
    // Other test programs may share the display: ask until the activation holds.
    ASSERT_TRUE(pumpUntil(
        [this] {
            if (w()->isActiveWindow()) return true;
            w()->raise();
            w()->activateWindow();
            return false;
        }));
    w()->btnGetOrders()->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(pumpUntil([this] { return w()->btnGetOrders()->hasFocus(); }));
    QTest::keyClick(w()->btnGetOrders(), Qt::Key_Backtab, Qt::ShiftModifier);
    EXPECT_TRUE(pumpUntil([view] { return view->hasFocus(); }))
        << controlOf(QApplication::focusWidget()).toStdString();
}

TEST_F(WindowE2E, NoWaitOutlastsAFailedRequestOrASilentEngine)
{
    readyToFetchAll();
    // A request the engine never gets: the progress window goes, the button
    // comes back, and the user is told.
    PythonEngineV2* engine = w()->PythonEngineV21();
    const qint64 port = engine->port;
    engine->port = freeUdpPort(); // nobody listens there
    w()->btnGetOrders()->click();
    engine->port = port;
    EXPECT_EQ(S->infoWindows->texts.size(), 1); // the engine client's own report
    ASSERT_EQ(S->dialogs->messages().size(), 1);
    EXPECT_TRUE(S->dialogs->messages().first().startsWith(
        QStringLiteral("Die Bestellungen konnten nicht abgerufen werden.")));
    EXPECT_TRUE(w()->btnGetOrders()->isEnabled());
    expectNoModalLeft();

    // An engine that stays silent longer than the wait's bound: the wait
    // ends by itself; the engine's late answer is still shown. The shop
    // holds its answer until the wait has ended, and then fails it.
    S->dialogs->shown.clear();
    ASSERT_TRUE(S->shop->reset());
    ASSERT_TRUE(S->shop->hold());
    MainWindowBehaviour::setOrderWaitInactivityMs(w(), 300);
    QElapsedTimer waited; // the wait may end late on a busy machine, never before its bound
    waited.start();
    w()->btnGetOrders()->click();
    EXPECT_GE(waited.elapsed(), 300);
    MainWindowBehaviour::setOrderWaitInactivityMs(w(), 0);
    EXPECT_EQ(MainWindowBehaviour::orderWaitInactivityMs(w()), 90000); // the engine's shop time-out (60 s) plus 30 s
    ASSERT_EQ(S->dialogs->messages().size(), 1) << S->dialogs->messages().join("|").toStdString();
    EXPECT_TRUE(S->dialogs->messages().first().startsWith(QStringLiteral("Die Script-Engine hat sich nicht mehr gemeldet")));
    EXPECT_TRUE(w()->btnGetOrders()->isEnabled());
    expectNoModalLeft();
    ASSERT_TRUE(S->shop->control(QStringLiteral("fail_status=500"))); // releases the held request
    EXPECT_TRUE(pumpUntil([] { return S->dialogs->messages().size() == 2; }));
    EXPECT_TRUE(S->dialogs->messages().last().startsWith(QStringLiteral("Etwas ist schiefgelaufen!")));
    ASSERT_TRUE(S->shop->reset());
}

TEST_F(WindowE2E, AnExportWhoseEndComesAfterItsWaitTakesOnlyItsOrdersOut)
{
    // The wait for an export ends before the engine does: the shop holds its
    // answers until the wait has ended. The engine goes on and writes the
    // file; when its end comes, only the orders of that file leave the list
    // and the kept orders on disk, are kept as exported, and the user learns
    // of it.
    fetchAll();
    JSONListbox* list = w()->lstOrders();
    const int before = list->RowCount();
    ASSERT_GE(before, 3);
    list->setSelectedRowIndex(-1);
    const QStringList ids = {list->CellTextAt(0, 0), list->CellTextAt(1, 0)};
    for (const QString& id : ids) list->setRowSelectedAt(rowOfId(id), true);
    S->dialogs->shown.clear();
    ASSERT_TRUE(S->shop->hold());
    MainWindowBehaviour::setOrderWaitInactivityMs(w(), 300);
    w()->btnOrdersExport()->click();
    MainWindowBehaviour::setOrderWaitInactivityMs(w(), 0);
    ASSERT_EQ(S->dialogs->messages().size(), 1);
    EXPECT_TRUE(S->dialogs->messages().first().startsWith(QStringLiteral("Die Script-Engine hat sich nicht mehr gemeldet")));
    EXPECT_EQ(list->RowCount(), before);

    ASSERT_TRUE(S->shop->release());
    EXPECT_TRUE(pumpUntil([] { return S->dialogs->messages().size() == 2; }));
    const QString told = S->dialogs->messages().last();
    EXPECT_TRUE(told.contains(QStringLiteral("mit den Bestellungen ") + ids.join(", "))) << told.toStdString();
    EXPECT_EQ(list->RowCount(), before - 2);
    for (const QString& id : ids) EXPECT_EQ(rowOfId(id), -1) << id.toStdString();
    // What a restart lists: the shop's kept rows on disk, without the two.
    const QJsonObject shops = S->program->readJson("sync-orders-kept.json").value("shops").toObject();
    ASSERT_EQ(shops.size(), 1);
    const QJsonObject kept = shops.begin()->toObject();
    const QJsonArray rows = kept.value("rows").toArray();
    EXPECT_EQ(rows.size(), before - 2);
    for (const auto& row : rows) EXPECT_FALSE(ids.contains(row.toObject().value("id").toString()));
    QStringList exported;
    for (const auto& id : kept.value("exported").toArray()) exported << id.toVariant().toString();
    for (const QString& id : ids) EXPECT_TRUE(exported.contains(id)) << id.toStdString();

    // A fetch with the closed orders switched on (as configured here) lists
    // what the shop sends, the two exported orders included, each once.
    ASSERT_TRUE(S->shop->reset());
    w()->jsDateTimePicker()->run(QStringLiteral("pomuWidgetSet"), QString(), false);
    w()->btnGetOrders()->click();
    EXPECT_EQ(list->RowCount(), before);
    for (const QString& id : ids) EXPECT_NE(rowOfId(id), -1) << id.toStdString();
    expectNoModalLeft();

    // The later tests start from a shop whose orders were never exported.
    for (const QString& f : QDir(S->exportDir->path()).entryList(QDir::Files)) QFile::remove(S->exportDir->filePath(f));
    ASSERT_TRUE(QFile::remove(S->program->file(MainWindowBehaviour::keptOrdersFileName())));
    MainWindowBehaviour::showKeptOrders(w());
    fetchAll();
}

TEST_F(WindowE2E, KeptOrdersOfAnotherShopNeverComeBack)
{
    fetchAll();
    const QString shop = w()->currentShop;
    w()->currentShop = QStringLiteral("anderer-shop.example.de");
    w()->lstOrders()->RemoveAllRows(); // as loading another profile does
    QTest::keyClick(w()->lstOrdersSearch()->Input(), Qt::Key_Return);
    EXPECT_EQ(w()->lstOrders()->RowCount(), 0);
    EXPECT_TRUE(w()->lstOrdersData.is_null());
    w()->currentShop = shop;
}

TEST_F(WindowE2E, KeptOrdersOfAPathInOtherLetterCaseAreAnotherShops)
{
    // x.de/A and x.de/a are two shops (as the engine keeps their profiles):
    // the orders fetched for one are not listed for the other.
    const QString shop = w()->currentShop;
    const QString keptFile = S->program->file(MainWindowBehaviour::keptOrdersFileName());
    QFile before(keptFile);
    const bool hadKept = before.open(QIODevice::ReadOnly);
    const QByteArray kept = hadKept ? before.readAll() : QByteArray();
    before.close();

    w()->currentShop = shop + QStringLiteral("/A");
    fetchAll();
    w()->currentShop = shop + QStringLiteral("/a");
    w()->lstOrders()->RemoveAllRows(); // as loading another profile does
    QTest::keyClick(w()->lstOrdersSearch()->Input(), Qt::Key_Return);
    EXPECT_EQ(w()->lstOrders()->RowCount(), 0);
    EXPECT_TRUE(w()->lstOrdersData.is_null());

    // The fixture's shop and its kept orders as they were.
    w()->currentShop = shop;
    if (hadKept) {
        QFile after(keptFile);
        ASSERT_TRUE(after.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ASSERT_EQ(after.write(kept), kept.size());
    } else {
        QFile::remove(keptFile);
    }
    MainWindowBehaviour::showKeptOrders(w());
}

// The shop profile chosen in "Shop-Profile" (what the chooser does).
void activateShop(winMainWindow* w, const QString& address)
{
    Json params = Json::object();
    params["url"] = ShopProfiles::activationForm(address).toStdString();
    w->PythonEngineV21()->run(QStringLiteral("activateProfile"), params);
    w->loadConfig();
}

// The shop profile deleted in "Shop-Profile", with its dates and kept orders.
void deleteShop(winMainWindow* w, const QString& address)
{
    Json params = Json::object();
    params["url"] = address.toStdString();
    w->PythonEngineV21()->run(QStringLiteral("deleteProfile"), params);
}

// At the end of a test: back to shop A, and the shop the test added is
// deleted again, with its dates and kept orders.
struct BackToShopA {
    QString shop, added;
    ~BackToShopA()
    {
        if (!S->window) return;
        if (!asciiEquals(S->window->currentShop, shop)) activateShop(S->window, shop);
        if (!added.isEmpty()) deleteShop(S->window, added);
    }
};

// Shop B at `url` made the current shop, as a settings page saving another
// address makes it; its profile, when one was added, is deleted again by `back`.
QString becomeOtherShop(const QString& url, BackToShopA& back)
{
    QJsonObject config = S->program->readJson("config.json");
    config["woo.api.url"] = url;
    EXPECT_TRUE(S->program->writeJson("config.json", config));
    S->window->loadConfig();
    const QString shop = S->window->currentShop;
    if (!asciiEquals(shop, back.shop)) back.added = shop;
    return shop;
}

QStringList orderUrls(JSONListbox* list) { return columnTexts(list, 8); }

TEST_F(WindowE2E, EachShopKeepsItsOwnFetchDateAndOrders)
{
    fetchAll();
    const QString shopA = w()->currentShop;
    const QString dateA = pickerValue(w()->jsDateTimePicker());
    ASSERT_FALSE(dateA.isEmpty());
    FakeShop other;
    ASSERT_TRUE(other.running());

    // A second shop, saved as the settings page would: it starts with an
    // empty date and an empty list, and nothing can be selected or exported.
    QJsonObject config = S->program->readJson("config.json");
    const QJsonObject configA = config;
    config["woo.api.url"] = other.url();
    ASSERT_TRUE(S->program->writeJson("config.json", config));
    // Back to shop A; shop B is deleted again, and with it its date and kept
    // orders.
    BackToShopA backToShopA{shopA, {}};
    w()->loadConfig();
    const QString shopB = w()->currentShop;
    if (!asciiEquals(shopB, shopA)) backToShopA.added = shopB;
    ASSERT_NE(shopA, shopB);
    EXPECT_TRUE(pumpUntil([this] { return pickerValue(w()->jsDateTimePicker()).isEmpty(); }))
        << pickerValue(w()->jsDateTimePicker()).toStdString();
    EXPECT_EQ(w()->lstOrders()->RowCount(), 0);
    EXPECT_FALSE(w()->btnOrdersSelectAll()->isEnabled());
    EXPECT_FALSE(w()->btnOrdersSelectNone()->isEnabled());
    EXPECT_FALSE(w()->btnOrdersExport()->isEnabled());
    EXPECT_TRUE(S->program->readJson("sync-orders-status.json").value("woo.api.lastSyncOrders").toString().isEmpty());
    EXPECT_EQ(w()->jsDateTimePicker()->ExecuteJavaScriptSync(QStringLiteral("document.querySelector('.dtp-input').value")),
              QString());
    maybeScreenshot(w(), "e2e-second-shop");

    // Its first fetch asks from no date (not shop A's) and keeps its own time.
    w()->switchQueryByTimeStamp()->setValue(false);
    w()->btnGetOrders()->click();
    ASSERT_EQ(w()->lstOrders()->RowCount(), 25) << S->dialogs->messages().join("|").toStdString();
    bool askedWithoutDate = false;
    for (const auto& v : other.requests())
        if (v.toObject().value("path").toString() == QStringLiteral("/wp-json/wc/v3/orders"))
            askedWithoutDate = !v.toObject().value("query").toObject().contains("after");
    EXPECT_TRUE(askedWithoutDate);
    const QString dateB = pickerValue(w()->jsDateTimePicker());

    // Switching in "Shop-Profile" brings back each shop's own date (in the
    // field and in the file the next fetch and start read) and its own orders.
    struct Step {
        QString shop, date, url;
    } steps[] = {{shopA, dateA, S->shop->url()}, {shopB, dateB, other.url()}, {shopA, dateA, S->shop->url()}};
    for (const Step& step : steps) {
        SCOPED_TRACE(step.shop.toStdString());
        activateShop(w(), step.shop);
        ASSERT_EQ(w()->currentShop, step.shop);
        EXPECT_TRUE(pumpUntil([&] { return pickerValue(w()->jsDateTimePicker()) == step.date; }))
            << pickerValue(w()->jsDateTimePicker()).toStdString();
        EXPECT_EQ(S->program->readJson("sync-orders-status.json").value("woo.api.lastSyncOrders").toString(), step.date);
        const QStringList urls = orderUrls(w()->lstOrders());
        EXPECT_EQ(urls.size(), 25);
        for (const QString& url : urls) EXPECT_TRUE(url.startsWith(step.url)) << url.toStdString();
        EXPECT_EQ(w()->sidebar()->getBadge(QStringLiteral("Bestellungen")).toString(), QStringLiteral("25"));
        // The search refills from this shop's orders only.
        QTest::keyClick(w()->lstOrdersSearch()->Input(), Qt::Key_Return);
        EXPECT_EQ(orderUrls(w()->lstOrders()), urls);
    }
    EXPECT_EQ(S->program->readJson("config.json").value("woo.api.url").toString(), configA.value("woo.api.url").toString());
}

// The peak of this process's memory so far, in kB.
qint64 peakKb()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) return 0;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmHWM:")) return line.mid(6).trimmed().split(' ').first().toLongLong();
    return 0;
}

// Someone who may write into the program folder puts a named pipe, or a link
// to a device without end, in place of each file the program reads at its
// start and on a change of shop, and of the file an export record names: the
// window comes up and stays usable, its memory stays small, and each
// document is told as a damaged one is (set aside, the configuration left as
// it is and not written over).
TEST_F(WindowE2E, PipesAndEndlessDevicesInPlaceOfItsFilesHoldNothing)
{
#ifdef Q_OS_LINUX
    const QString shopA = w()->currentShop;
    FakeShop other; // shop B, with a profile: the change of shop's target
    ASSERT_TRUE(other.running());
    BackToShopA backToShopA{shopA, {}};
    const QString shopB = becomeOtherShop(other.url(), backToShopA);
    ASSERT_NE(shopA, shopB);
    activateShop(w(), shopA);
    ASSERT_EQ(w()->currentShop, shopA);

    struct Plant {
        const char* name;
        bool link;
        QString cause;
        bool at(const QString& path) const
        {
            return link ? QFile::link(QStringLiteral("/dev/zero"), path)
                        : ::mkfifo(QFile::encodeName(path).constData(), 0600) == 0;
        }
    } const plants[] = {
        {"a named pipe", false, QStringLiteral("Grund: Sie ist keine gewöhnliche Datei")},
        {"a link to /dev/zero", true, QStringLiteral("Grund: An ihrer Stelle steht ein Link; ihm wird nicht gefolgt.")},
    };
    const QStringList documents = {"sync-orders-status.json", "sync-stock-status.json", "sync-articles-status.json",
                                   MainWindowBehaviour::keptOrdersFileName()};
    const QStringList others = {"config.json", "python/engine.json", "python/main.pid", "sync-orders-export-geplant.json"};
    const QString named = S->exportDir->filePath(QStringLiteral("Quorix-geplant.csv"));
    const auto plantAt = [&](const Plant& plant, const QStringList& names) {
        for (const QString& name : names) {
            const QString path = S->program->file(name);
            if (!QFile::remove(path)) QDir().rmdir(path);
            if (!plant.at(path)) return false;
        }
        return true;
    };
    const auto setAside = [&](const QString& name) {
        const QFileInfo file(S->program->file(name));
        QStringList found;
        for (const QString& aside :
             file.dir().entryList({file.fileName() + QStringLiteral(".*.defekt")}, QDir::AllEntries | QDir::System))
            found << file.dir().filePath(aside);
        return found;
    };
    const auto toldUnreadable = [&](const QString& name, const Plant& plant) {
        const QString file = QDir::toNativeSeparators(S->program->file(name));
        for (const QString& text : S->dialogs->messages())
            if (text.contains(QStringLiteral("Die Datei „%1“ kann nicht gelesen werden.").arg(file)) &&
                text.contains(plant.cause))
                return true;
        return false;
    };
    for (const Plant& plant : plants) {
        SCOPED_TRACE(plant.name);
        // At the start: the program's documents, its configuration, the engine's settings and pid
        // file, an export record, and the file another record names.
        closeWindow();
        ASSERT_TRUE(S->window.isNull());
        QJsonObject record{{"shop", shopA}, {"orders", QJsonArray{"101"}}, {"file", named}, {"written", false},
                           {"size", 5}, {"sha256", QString::fromLatin1(QCryptographicHash::hash(
                                                       "12345", QCryptographicHash::Sha256).toHex())}};
        ASSERT_TRUE(S->program->writeJson("sync-orders-export-benannt.json", record));
        QFile::remove(named);
        ASSERT_TRUE(plant.at(named));
        ASSERT_TRUE(plantAt(plant, documents + others));
        S->dialogs->shown.clear();
        const qint64 before = peakKb();
        startWindow();
        ASSERT_TRUE(S->window) << "the window did not come up";
        // the sync pages read their documents when they are shown
        for (const QString& caption : {QStringLiteral("Lager"), QStringLiteral("Artikel"), QStringLiteral("Bestellungen")}) {
            const int row = w()->sidebar()->findRowByName(caption);
            w()->sidebar_onListItemClicked(w()->sidebar(), row, caption, w()->sidebar()->RowTagAt(row));
        }
        EXPECT_EQ(w()->containerMain()->SelectedPanelIndex(), 0);
        EXPECT_LT(peakKb() - before, 256 * 1024) << "kB more at the start";
        for (const QString& name : documents) {
            EXPECT_TRUE(toldUnreadable(name, plant)) << name.toStdString() << ": "
                                                     << S->dialogs->messages().join("|").toStdString();
            EXPECT_EQ(setAside(name).size(), 1) << name.toStdString();
        }
        EXPECT_TRUE(toldUnreadable(QStringLiteral("config.json"), plant));
        EXPECT_EQ(QFileInfo(S->program->file("config.json")).isSymLink(), plant.link)
            << "the configuration is left as it is";
        EXPECT_EQ(setAside(QStringLiteral("python/engine.json")).size(), 1);

        // On a change of shop: the documents the program reads for the shop now current.
        Json params = Json::object();
        params["url"] = ShopProfiles::activationForm(shopB).toStdString();
        w()->PythonEngineV21()->run(QStringLiteral("activateProfile"), params);
        for (const QString& name : documents)
            for (const QString& aside : setAside(name)) QFile::remove(aside);
        ASSERT_TRUE(plantAt(plant, documents));
        S->dialogs->shown.clear();
        w()->loadConfig();
        EXPECT_EQ(w()->currentShop, shopB);
        EXPECT_LT(peakKb() - before, 256 * 1024) << "kB more after the change of shop";
        for (const QString& name : documents) {
            EXPECT_TRUE(toldUnreadable(name, plant)) << name.toStdString();
            EXPECT_EQ(setAside(name).size(), 1) << name.toStdString();
        }
        // still usable: shop B's orders are fetched, listed and kept
        w()->switchQueryByTimeStamp()->setValue(false);
        S->dialogs->shown.clear();
        w()->btnGetOrders()->click();
        EXPECT_EQ(w()->lstOrders()->RowCount(), 25) << S->dialogs->messages().join("|").toStdString();
        EXPECT_TRUE(QFileInfo(S->program->file(MainWindowBehaviour::keptOrdersFileName())).isFile());

        for (const QString& name : documents + QStringList{"python/engine.json"})
            for (const QString& aside : setAside(name)) QFile::remove(aside);
        for (const char* name : {"sync-orders-export-geplant.json", "sync-orders-export-benannt.json"})
            QFile::remove(S->program->file(QString::fromLatin1(name)));
        QFile::remove(named);
        activateShop(w(), shopA);
    }
#else
    GTEST_SKIP() << "named pipes and /dev/zero as Linux has them";
#endif
}

// Starts loading the date page anew when the engine's closing message closes
// the progress window at the end of a fetch (the wait's own hiding of the
// window before it shows it modally is no close).
class ReloadAtTheFetchsEnd : public QObject {
public:
    ReloadAtTheFetchsEnd(JSONWidget* page, bool on) : m_page(page), m_on(on)
    {
        winProgress::instance()->installEventFilter(this);
    }
    ~ReloadAtTheFetchsEnd() override
    {
        if (winProgress* p = SingleInstance<winProgress>::current()) p->removeEventFilter(this);
    }
    bool reloaded = false;

protected:
    bool eventFilter(QObject* o, QEvent* e) override
    {
        if (!m_on || !qobject_cast<winProgress*>(o)) return false;
        if (e->type() == QEvent::Close && !reloaded) {
            reloaded = true;
            m_page->loadHtmlFile(QString());
        }
        return false;
    }

private:
    JSONWidget* m_page;
    bool m_on;
};

// A configuration archive as another installation (or a hand) makes it: the
// members' texts in a ZIP file.
bool writeArchive(const QString& path, const QJsonObject& members)
{
    QProcess p;
    p.start(QStringLiteral("python3"),
            {QStringLiteral("-c"),
             QStringLiteral("import json, sys, zipfile\n"
                            "with zipfile.ZipFile(sys.argv[1], 'w') as z:\n"
                            "    for name, text in json.load(sys.stdin).items(): z.writestr(name, text)\n"),
             path});
    if (!p.waitForStarted(testsupport::kBoundMs)) return false;
    p.write(QJsonDocument(members).toJson());
    p.closeWriteChannel();
    return p.waitForFinished(testsupport::kBoundMs) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

QByteArray fileBytes(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The configuration archive through the sidebar's "Export" and "Import", as
// an operator with two shops uses it: an archive of shop B imported over shop
// A shows B's kept orders and dates and none of A's (an export then goes to B
// with B's orders only), A's archive brings A's orders and dates back, an
// archive of the shop already active (a backup) keeps its orders, a shop that
// was never here starts with the archive's dates and no orders, and a refused
// archive leaves the list, the dates and the files as they were and names the
// field.
TEST_F(WindowE2E, AnImportedArchiveBringsItsShopsOrdersAndDatesAndNoneOfAnothers)
{
    const auto listedIds = [](JSONListbox* list) { return columnTexts(list, 0); };
    auto press = [this](const QString& caption) {
        const int row = w()->sidebar()->findRowByName(caption);
        w()->sidebar_onListItemClicked(w()->sidebar(), row, caption, w()->sidebar()->RowTagAt(row));
    };
    QTemporaryDir archives;
    auto exportArchive = [&](const QString& name) {
        EXPECT_TRUE(QDir(archives.path()).mkpath(name));
        S->dialogs->shown.clear();
        S->dialogs->answers = {QDir::toNativeSeparators(archives.filePath(name))};
        press(QStringLiteral("Export"));
        EXPECT_EQ(S->dialogs->messages(),
                  QStringList{QStringLiteral("Die Daten wurden in Quorix-Konfiguration.zip gespeichert.")});
        S->dialogs->shown.clear();
        return archives.filePath(name + QStringLiteral("/Quorix-Konfiguration.zip"));
    };
    auto importArchive = [&](const QString& archive) {
        S->dialogs->shown.clear();
        S->dialogs->answers = {QDir::toNativeSeparators(archive)};
        press(QStringLiteral("Import"));
        const QStringList messages = S->dialogs->messages();
        S->dialogs->shown.clear();
        return messages;
    };
    const QStringList imported{QStringLiteral("Import abgeschlossen.")};
    auto stockDate = [this] { return pickerValue(w()->jsDateTimePicker2()); };
    auto setStockDate = [this](const QString& date) {
        QJsonObject stock;
        stock["lastSync"] = date;
        ASSERT_TRUE(S->program->writeJson("sync-stock-status.json", stock));
        MainWindowBehaviour::loadStatusForm(w(), w()->FrmCtrlLastSyncStock(), QStringLiteral("sync-stock-status.json"));
        ASSERT_TRUE(pumpUntil([&] { return pickerValue(w()->jsDateTimePicker2()) == date; }));
    };
    // What the window shows of a shop: its orders (their addresses tell the
    // shop), the badge, the fetch date in the field and in its file, the
    // stock sync date; a search refills from the same orders.
    auto expectShown = [&](const QString& shop, const QString& url, const QStringList& ids, const QString& date,
                           const QString& stock) {
        EXPECT_EQ(w()->currentShop, shop);
        EXPECT_EQ(w()->lblCurrentShop()->text(), shop);
        EXPECT_EQ(listedIds(w()->lstOrders()), ids);
        for (const QString& u : orderUrls(w()->lstOrders())) EXPECT_TRUE(u.startsWith(url)) << u.toStdString();
        EXPECT_EQ(w()->sidebar()->getBadge(QStringLiteral("Bestellungen")).toString(), QString::number(ids.size()));
        EXPECT_TRUE(pumpUntil([&] { return pickerValue(w()->jsDateTimePicker()) == date; }))
            << pickerValue(w()->jsDateTimePicker()).toStdString() << " / " << date.toStdString();
        EXPECT_EQ(S->program->readJson("sync-orders-status.json").value("woo.api.lastSyncOrders").toString(), date);
        EXPECT_TRUE(pumpUntil([&] { return stockDate() == stock; }))
            << stockDate().toStdString() << " / " << stock.toStdString();
        QTest::keyClick(w()->lstOrdersSearch()->Input(), Qt::Key_Return);
        EXPECT_EQ(listedIds(w()->lstOrders()), ids);
    };

    // Shop A with its orders listed, its fetch and stock dates, and its archive.
    fetchAll();
    const QString shopA = w()->currentShop;
    const QString dateA = pickerValue(w()->jsDateTimePicker());
    ASSERT_FALSE(dateA.isEmpty());
    setStockDate(QStringLiteral("2026-01-02T08:00:00"));
    const QStringList idsA = listedIds(w()->lstOrders());
    const QString archiveA = exportArchive(QStringLiteral("a"));

    // Shop B, whose orders 212 and 213 are gone: its own orders, dates and archive.
    FakeShop other;
    ASSERT_TRUE(other.running());
    ASSERT_TRUE(other.control(QStringLiteral("orders=") +
                              QString::fromLatin1(QUrl::toPercentEncoding(R"({"212": null, "213": null})"))));
    BackToShopA backToShopA{shopA, {}};
    const QString shopB = becomeOtherShop(other.url(), backToShopA);
    ASSERT_NE(shopB, shopA);
    w()->switchQueryByTimeStamp()->setValue(false);
    w()->btnGetOrders()->click();
    const QStringList idsB = listedIds(w()->lstOrders());
    ASSERT_EQ(idsB.size(), 23) << S->dialogs->messages().join("|").toStdString();
    ASSERT_FALSE(idsB.contains(QStringLiteral("213")));
    const QString dateB = pickerValue(w()->jsDateTimePicker());
    setStockDate(QStringLiteral("2026-02-03T09:00:00"));
    const QString archiveB = exportArchive(QStringLiteral("b"));

    activateShop(w(), shopA);
    {
        SCOPED_TRACE("shop A chosen again");
        expectShown(shopA, S->shop->url(), idsA, dateA, QStringLiteral("2026-01-02T08:00:00"));
    }

    // B's archive over shop A: B's orders and dates, none of A's.
    EXPECT_EQ(importArchive(archiveB), imported);
    {
        SCOPED_TRACE("B's archive imported");
        expectShown(shopB, other.url(), idsB, dateB, QStringLiteral("2026-02-03T09:00:00"));
    }
    maybeScreenshot(w(), "e2e-archive-of-another-shop");

    // An export now reads B's orders from B, and only those selected.
    ASSERT_TRUE(S->shop->reset());
    const QStringList chosen = {idsB.first(), idsB.last()};
    JSONListbox* list = w()->lstOrders();
    list->setSelectedRowIndex(-1);
    for (const QString& id : chosen) list->setRowSelectedAt(rowOfId(id), true);
    w()->btnOrdersExport()->click();
    EXPECT_TRUE(S->dialogs->messages().isEmpty()) << S->dialogs->messages().join("|").toStdString();
    EXPECT_EQ(requestsTo("GET", "/wp-json/wc/v3/orders"), 0) << "shop A was asked";
    QStringList asked;
    for (const auto& v : other.requests()) {
        const QJsonObject r = v.toObject();
        if (r.value("method").toString() == "GET" && r.value("path").toString() == "/wp-json/wc/v3/orders" &&
            r.value("query").toObject().contains("include"))
            asked = r.value("query").toObject().value("include").toString().split(',');
    }
    asked.sort();
    QStringList chosenSorted = chosen;
    chosenSorted.sort();
    EXPECT_EQ(asked, chosenSorted);
    QStringList idsBLeft = idsB;
    for (const QString& id : chosen) idsBLeft.removeAll(id);
    EXPECT_EQ(listedIds(list), idsBLeft);
    for (const QString& f : QDir(S->exportDir->path()).entryList(QDir::Files)) QFile::remove(S->exportDir->filePath(f));

    // A's archive again: A's orders and dates are back.
    EXPECT_EQ(importArchive(archiveA), imported);
    {
        SCOPED_TRACE("A's archive imported");
        expectShown(shopA, S->shop->url(), idsA, dateA, QStringLiteral("2026-01-02T08:00:00"));
    }
    // The same shop's archive once more (a backup): its orders stay.
    EXPECT_EQ(importArchive(archiveA), imported);
    {
        SCOPED_TRACE("A's archive imported over shop A");
        expectShown(shopA, S->shop->url(), idsA, dateA, QStringLiteral("2026-01-02T08:00:00"));
    }
    // And B, chosen in "Shop-Profile", has its orders without the exported ones.
    activateShop(w(), shopB);
    {
        SCOPED_TRACE("shop B chosen");
        expectShown(shopB, other.url(), idsBLeft, dateB, QStringLiteral("2026-02-03T09:00:00"));
    }
    activateShop(w(), shopA);

    // Refused archives: the message names the field; the list, the dates and
    // the files stay as they were.
    const QString broken = archives.filePath(QStringLiteral("kaputt.zip"));
    QJsonObject configB = S->program->readJson("config.json");
    configB["woo.api.url"] = other.url();
    const QString textB = QString::fromUtf8(QJsonDocument(configB).toJson());
    QJsonObject switchNoSwitch = configB;
    switchNoSwitch["woo.api.queryByTimestamp"] = QStringLiteral("ja");
    const struct {
        const char* what;
        QJsonObject members;
        QString message;
    } refusals[] = {
        {"an address that is no text",
         {{"config.json", R"({"woo.api.url": 5})"}},
         QStringLiteral("In config.json nehmen die Einstellungen den Wert des Feldes „URL“ (woo.api.url) nicht an. "
                        "Er muss ein Text sein, ist aber die Zahl 5.")},
        {"a switch that is no switch",
         {{"config.json", QString::fromUtf8(QJsonDocument(switchNoSwitch).toJson())}},
         QStringLiteral("In config.json nehmen die Einstellungen den Wert des Feldes „woo.api.queryByTimestamp“ nicht "
                        "an. Er muss ein Schalterwert sein (true oder false), ist aber der Text „ja“.")},
        {"a fetch date that is no text",
         {{"config.json", textB}, {"sync-orders-status.json", R"({"woo.api.lastSyncOrders": 5})"}},
         QStringLiteral("In sync-orders-status.json nimmt Quorix den Wert des Feldes „woo.api.lastSyncOrders“ nicht "
                        "an. Er muss ein Datum als Text sein, ist aber die Zahl 5.")},
    };
    const QStringList files = {"config.json", "sync-orders-status.json", "sync-stock-status.json",
                               "sync-articles-status.json", "sync-status-shop.json",
                               MainWindowBehaviour::keptOrdersFileName()};
    for (const auto& refusal : refusals) {
        SCOPED_TRACE(refusal.what);
        QFile::remove(broken);
        ASSERT_TRUE(writeArchive(broken, refusal.members));
        QMap<QString, QByteArray> before;
        for (const QString& f : files) before[f] = fileBytes(S->program->file(f));
        EXPECT_EQ(importArchive(broken),
                  QStringList{QStringLiteral("Die Konfiguration konnte nicht importiert werden:\r\n"
                                             "Das Archiv wurde nicht importiert, es wurde nichts geändert: ") +
                              refusal.message});
        expectShown(shopA, S->shop->url(), idsA, dateA, QStringLiteral("2026-01-02T08:00:00"));
        for (const QString& f : files) EXPECT_EQ(fileBytes(S->program->file(f)), before[f]) << f.toStdString();
    }
    maybeScreenshot(w(), "e2e-archive-refused");

    // B deleted here (with its orders and dates), its archive imported: B
    // starts with the archive's dates and without orders.
    deleteShop(w(), shopB);
    EXPECT_EQ(importArchive(archiveB), imported);
    {
        SCOPED_TRACE("B's archive imported after B was deleted");
        expectShown(shopB, other.url(), {}, dateB, QStringLiteral("2026-02-03T09:00:00"));
    }

    // B's archive imported while A's stock job runs: the job is stopped
    // first, and the date its pass saves stays A's. The suite's jobs end
    // after one pass; this one waits for its next pass (as the program's
    // jobs do), so the import finds it running. The engine's jobs take the
    // interval from the environment the engine started with.
    closeWindow();
    ASSERT_TRUE(S->window.isNull()) << "the window did not close";
    qputenv("QUORIX_SYNC_INTERVAL", "3600");
    const auto oneStockPassAgain = qScopeGuard([] {
        qputenv("QUORIX_SYNC_INTERVAL", "0");
        closeWindow();
    });
    startWindow();
    ASSERT_TRUE(S->window);
    activateShop(w(), shopA);
    ASSERT_TRUE(pumpUntil([&] { return stockDate() == QStringLiteral("2026-01-02T08:00:00"); }));
    w()->btnSyncStockClear()->click();
    const QString started = QDateTime::currentDateTime().addSecs(-1).toString("yyyy-MM-ddTHH:mm:ss");
    w()->btnSyncStockStart()->click();
    auto stockLogged = [this](const QString& text) {
        for (int r = 0; r < w()->lstIPCStock()->RowCount(); ++r)
            if (w()->lstIPCStock()->CellTextAt(r, 0).contains(text)) return true;
        return false;
    };
    ASSERT_TRUE(pumpUntil([&] { return stockLogged(QStringLiteral("Status gespeichert")); }));
    EXPECT_EQ(importArchive(archiveB), imported);
    EXPECT_TRUE(pumpUntil([&] { return stockLogged(QStringLiteral("weil ein anderer Shop aktiviert wird")); }));
    {
        SCOPED_TRACE("B's archive imported while A's stock job ran");
        expectShown(shopB, other.url(), {}, dateB, QStringLiteral("2026-02-03T09:00:00"));
        EXPECT_EQ(S->program->readJson("sync-stock-status.json").value("lastSync").toString(),
                  QStringLiteral("2026-02-03T09:00:00"));
    }
    activateShop(w(), shopA);
    EXPECT_TRUE(pumpUntil([&] { return stockDate() >= started; })) << stockDate().toStdString();
    EXPECT_EQ(listedIds(w()->lstOrders()), idsA);
}

// The fetch time lands in the status file with the fetch, whatever the date
// page is doing meanwhile (here: loading anew), many times in a row.
TEST_F(WindowE2E, TheFetchTimeAlwaysReachesItsFile)
{
    for (int round = 0; round < 12; ++round) {
        SCOPED_TRACE(round);
        ASSERT_TRUE(S->shop->reset());
        w()->jsDateTimePicker()->run(QStringLiteral("pomuWidgetSet"), QStringLiteral("2020-01-01T00:00:00"), false);
        const QString before = QDateTime::currentDateTime().addSecs(-1).toString("yyyy-MM-ddTHH:mm:ss");
        // Every other round the date page starts loading anew just as the
        // engine's closing message closes the progress window.
        ReloadAtTheFetchsEnd reload(w()->jsDateTimePicker(), round % 2 == 1);
        w()->btnGetOrders()->click();
        EXPECT_EQ(reload.reloaded, round % 2 == 1);
        // Read at once, before anything else runs.
        const QString saved =
            S->program->readJson("sync-orders-status.json").value("woo.api.lastSyncOrders").toString();
        EXPECT_GE(saved, before);
        EXPECT_TRUE(S->dialogs->messages().isEmpty()) << S->dialogs->messages().join("|").toStdString();
        EXPECT_TRUE(pumpUntil([&] { return pickerValue(w()->jsDateTimePicker()) == saved; }))
            << pickerValue(w()->jsDateTimePicker()).toStdString() << " / " << saved.toStdString();
        S->dialogs->shown.clear();
    }
}

// A full disk: the fetched orders stay listed and the user learns that the
// fetch time was not written, and why; the file keeps the old date.
TEST_F(WindowE2E, AFetchTimeThatCannotBeWrittenIsToldAndTheOrdersStay)
{
    fetchAll();
    const QString old = S->program->readJson("sync-orders-status.json").value("woo.api.lastSyncOrders").toString();
    ASSERT_TRUE(S->shop->reset());
    QString cause;
    {
        // Past this size no file of this process grows (as on a full disk).
        const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit oldLimit{};
        ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &oldLimit), 0);
        rlimit small = oldLimit;
        small.rlim_cur = 8;
        // The disk fills up once the fetch has begun (its date stored, the list emptied for the fetched orders).
        QObject scope;
        inFirstTurnWhen(&scope, [this] { return w()->lstOrders()->RowCount() == 0; },
                        [&] { ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0); });
        w()->btnGetOrders()->click();
        setrlimit(RLIMIT_FSIZE, &oldLimit);
        std::signal(SIGXFSZ, oldHandler);
    }
    EXPECT_EQ(w()->lstOrders()->RowCount(), 25);
    EXPECT_EQ(S->program->readJson("sync-orders-status.json").value("woo.api.lastSyncOrders").toString(), old);
    ASSERT_EQ(S->dialogs->messages().size(), 1) << S->dialogs->messages().join("|").toStdString();
    const QString message = S->dialogs->messages().first();
    EXPECT_TRUE(message.startsWith(QStringLiteral("Der Zeitpunkt des Abrufs konnte nicht gespeichert werden:\r") +
                                   QDir::toNativeSeparators(S->program->file("sync-orders-status.json")) +
                                   QStringLiteral("\rGrund: ")))
        << message.toStdString();
    EXPECT_TRUE(message.contains(QStringLiteral("Die Liste der offenen Bestellungen konnte nicht gespeichert werden:")));
}

// Shop A's dates and orders never reach a shop made active by saving its
// address on a settings page: it starts with empty dates, and its first
// fetch without the time-stamp switch asks for no date at all.
TEST_F(WindowE2E, AShopSavedOnASettingsPageStartsWithoutTheOldShopsDates)
{
    fetchAll();
    const QString shopA = w()->currentShop;
    ASSERT_FALSE(pickerValue(w()->jsDateTimePicker()).isEmpty());
    QJsonObject stock;
    stock["lastSync"] = QStringLiteral("2026-01-02T08:00:00");
    ASSERT_TRUE(S->program->writeJson("sync-stock-status.json", stock));
    MainWindowBehaviour::loadStatusForm(w(), w()->FrmCtrlLastSyncStock(), QStringLiteral("sync-stock-status.json"));
    ASSERT_TRUE(pumpUntil([this] { return pickerValue(w()->jsDateTimePicker2()) == "2026-01-02T08:00:00"; }));
    FakeShop other;
    ASSERT_TRUE(other.running());
    // Back to shop A; the shops saved here are deleted again, and with them
    // their dates and kept orders.
    struct BackToShopA {
        QString shop, url;
        QStringList added;
        ~BackToShopA()
        {
            if (!S->window) return;
            S->window->txtAPIURL()->setText(url);
            if (!asciiEquals(S->window->currentShop, shop)) activateShop(S->window, shop);
            for (const QString& address : added) deleteShop(S->window, address);
        }
    } backToShopA{shopA, w()->txtAPIURL()->text(), {}};

    const struct {
        const char* page;
        QString url;
        std::function<void()> save;
    } saves[] = {
        {"API", QStringLiteral("https://neuer-shop.example.de"), [this] { w()->btnSaveAPI_Pressed(w()->btnSaveAPI()); }},
        {"Sync", other.url(), [this] { w()->btnSaveSyncStock_Pressed(w()->btnSaveSyncStock()); }},
    };
    for (const auto& save : saves) {
        SCOPED_TRACE(save.page);
        w()->txtAPIURL()->setText(save.url);
        save.save();
        ASSERT_NE(w()->currentShop, shopA);
        backToShopA.added << w()->currentShop;
        for (JSONWidget* picker : {w()->jsDateTimePicker(), w()->jsDateTimePicker2(), w()->jsDateTimePicker3()})
            EXPECT_TRUE(pumpUntil([picker] { return pickerValue(picker).isEmpty(); }))
                << picker->objectName().toStdString() << ": " << pickerValue(picker).toStdString();
        EXPECT_EQ(w()->lstOrders()->RowCount(), 0);
        EXPECT_TRUE(S->program->readJson("sync-orders-status.json").value("woo.api.lastSyncOrders").toString().isEmpty());
    }
    maybeScreenshot(w(), "e2e-saved-new-shop");

    // Its first fetch, time-stamp switch off: all its orders, no "after",
    // whatever date the field would hold.
    w()->switchQueryByTimeStamp()->setValue(false);
    w()->jsDateTimePicker()->run(QStringLiteral("pomuWidgetSet"), QStringLiteral("2026-01-20T00:00:00"), false);
    w()->btnGetOrders()->click();
    EXPECT_EQ(w()->lstOrders()->RowCount(), 25) << S->dialogs->messages().join("|").toStdString();
    int lists = 0;
    for (const auto& v : other.requests()) {
        const QJsonObject r = v.toObject();
        if (r.value("path").toString() != QStringLiteral("/wp-json/wc/v3/orders")) continue;
        ++lists;
        EXPECT_FALSE(r.value("query").toObject().contains("after"));
    }
    EXPECT_GT(lists, 0);
}

// The fake shop's orders changed as in the shop's administration: fields
// set, or the order deleted (null).
bool changeOrders(const QJsonObject& changes)
{
    const QByteArray json = QJsonDocument(changes).toJson(QJsonDocument::Compact);
    return S->shop->control(QStringLiteral("orders=") + QString::fromLatin1(QUrl::toPercentEncoding(QString::fromUtf8(json))));
}

QStringList listedIds(JSONListbox* list) { return columnTexts(list, 0); }

// The kept orders follow the shop at every fetch, an exported order can be
// fetched and exported again with the closed orders switched on, a failed
// fetch leaves the list alone, and a damaged kept-orders or status file is
// named and kept aside.
TEST_F(WindowE2E, TheKeptOrdersFollowTheShop)
{
    fetchAll();
    JSONListbox* list = w()->lstOrders();
    // Deleted, trashed and changed in the shop; the next fetch asks only for
    // orders after all of them, so the list changes only by reading the kept
    // ones again.
    QJsonObject billing;
    billing["first_name"] = QStringLiteral("Erika");
    billing["last_name"] = QStringLiteral("Neumann");
    QJsonObject changed, trashed;
    changed["billing"] = billing;
    trashed["status"] = QStringLiteral("trash");
    ASSERT_TRUE(changeOrders({{"102", QJsonValue::Null}, {"103", trashed}, {"104", changed}}));
    w()->switchQueryByTimeStamp()->setValue(true);
    w()->jsDateTimePicker()->run(QStringLiteral("pomuWidgetSet"), QStringLiteral("2026-06-01T00:00:00"), false);
    w()->btnGetOrders()->click();
    EXPECT_TRUE(S->dialogs->messages().isEmpty()) << S->dialogs->messages().join("|").toStdString();
    QStringList listed = listedIds(list);
    EXPECT_EQ(listed.size(), 23);
    EXPECT_FALSE(listed.contains("102"));
    EXPECT_FALSE(listed.contains("103"));
    EXPECT_EQ(list->CellTextAt(rowOfId("104"), 2), QStringLiteral("Erika Neumann"));
    EXPECT_EQ(w()->sidebar()->getBadge(QStringLiteral("Bestellungen")).toString(), QStringLiteral("23"));
    QJsonObject keptHere;
    for (const auto& entry : S->program->readJson("sync-orders-kept.json").value("shops").toObject())
        if (entry.toObject().value("shop").toString() == w()->currentShop) keptHere = entry.toObject();
    EXPECT_EQ(keptHere.value("rows").toArray().size(), 23);
    for (const auto& v : S->shop->requests()) {
        const QJsonObject q = v.toObject().value("query").toObject();
        if (q.contains("include")) EXPECT_LE(q.value("include").toString().split(',').size(), 100);
    }

    // Exported (the shop completes it), then fetched again with the closed
    // orders switched on: listed, and exported a second time.
    auto exportOne = [&](const QString& id) {
        list->setSelectedRowIndex(-1);
        list->setRowSelectedAt(rowOfId(id), true);
        w()->btnOrdersExport()->click();
        EXPECT_TRUE(S->dialogs->messages().isEmpty()) << S->dialogs->messages().join("|").toStdString();
        EXPECT_EQ(rowOfId(id), -1);
    };
    exportOne(QStringLiteral("105"));
    w()->switchQueryByTimeStamp()->setValue(false);
    w()->jsDateTimePicker()->run(QStringLiteral("pomuWidgetSet"), QString(), false);
    w()->btnGetOrders()->click();
    EXPECT_NE(rowOfId(QStringLiteral("105")), -1);
    EXPECT_EQ(list->RowCount(), 23);
    exportOne(QStringLiteral("105"));
    int withOrder = 0;
    for (const QString& f : QDir(S->exportDir->path()).entryList(QDir::Files)) {
        QFile file(S->exportDir->filePath(f));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        if (file.readAll().contains("\r\n105;")) ++withOrder;
    }
    EXPECT_EQ(withOrder, 2);

    // A failed fetch leaves the list as it was, ready for an export.
    listed = listedIds(list);
    ASSERT_TRUE(S->shop->control(QStringLiteral("fail_status=500")));
    w()->btnGetOrders()->click();
    EXPECT_EQ(S->dialogs->messages().size(), 1);
    S->dialogs->shown.clear();
    EXPECT_EQ(listedIds(list), listed);
    EXPECT_EQ(w()->sidebar()->getBadge(QStringLiteral("Bestellungen")).toString(), QString::number(listed.size()));
    w()->btnOrdersSelectAll()->click();
    EXPECT_TRUE(w()->btnOrdersExport()->isEnabled());
    w()->btnOrdersSelectNone()->click();
    ASSERT_TRUE(S->shop->reset());

    // Damaged files of the program: named, kept aside unchanged, not written over.
    const QString keptFile = S->program->file(MainWindowBehaviour::keptOrdersFileName());
    QFile kept(keptFile);
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    const QByteArray whole = kept.readAll();
    kept.close();
    struct Damage {
        QString file;
        QByteArray bytes;
        QString why;
    } damages[] = {
        {MainWindowBehaviour::keptOrdersFileName(), whole.left(whole.size() - 10), QStringLiteral("kein gültiges JSON")},
        {MainWindowBehaviour::keptOrdersFileName(), R"({"shops": []})", QStringLiteral("„shops“ ist keine Gruppe")},
        {QStringLiteral("sync-orders-status.json"), "\x01garbage", QStringLiteral("kein gültiges JSON")},
        {QStringLiteral("sync-orders-status.json"), QByteArray(150, '[') + QByteArray(150, ']'),
         QStringLiteral("tiefer als 100 Ebenen")},
        {QStringLiteral("sync-orders-status.json"), R"({"woo.api.lastSyncOrders": 5})",
         QStringLiteral("„woo.api.lastSyncOrders“ ist kein Datum als Text")},
    };
    for (const Damage& d : damages) {
        SCOPED_TRACE(d.bytes.toStdString());
        QFile f(S->program->file(d.file));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(d.bytes);
        f.close();
        S->dialogs->shown.clear();
        // What the start does: the kept orders listed, the fetch date loaded.
        MainWindowBehaviour::showKeptOrders(w());
        MainWindowBehaviour::loadStatusForm(w(), w()->FrmCtrlLastSyncOrders(), QStringLiteral("sync-orders-status.json"));
        ASSERT_EQ(S->dialogs->messages().size(), 1) << S->dialogs->messages().join("|").toStdString();
        const QString message = S->dialogs->messages().first();
        EXPECT_TRUE(message.contains(QDir::toNativeSeparators(S->program->file(d.file)))) << message.toStdString();
        EXPECT_TRUE(message.contains(d.why)) << message.toStdString();
        if (d.file == MainWindowBehaviour::keptOrdersFileName())
            EXPECT_TRUE(message.contains(QStringLiteral("früheren Abholdatum"))) << message.toStdString();
        const QStringList aside = QDir(S->program->path()).entryList({d.file + ".*.defekt"}, QDir::Files);
        ASSERT_EQ(aside.size(), 1);
        EXPECT_TRUE(message.contains(aside.first())) << message.toStdString();
        QFile a(S->program->file(aside.first()));
        ASSERT_TRUE(a.open(QIODevice::ReadOnly));
        EXPECT_EQ(a.readAll(), d.bytes);
        ASSERT_TRUE(a.remove());
        EXPECT_FALSE(QFileInfo::exists(S->program->file(d.file)));
    }
    EXPECT_EQ(list->RowCount(), 0);
    maybeScreenshot(w(), "e2e-kept-damaged");

    // The later tests start from a shop whose orders were never exported.
    for (const QString& f : QDir(S->exportDir->path()).entryList(QDir::Files)) QFile::remove(S->exportDir->filePath(f));
    S->dialogs->shown.clear();
    fetchAll();
}

// An order the shop takes while it answers a fetch comes with the next fetch,
// listed once beside the orders listed before, also with the PC's clock two
// minutes ahead of the shop's.
TEST_F(WindowE2E, AnOrderTheShopTakesDuringAFetchIsListedByTheNextOnce)
{
    readyToFetchAll();
    w()->switchQueryByTimeStamp()->setValue(true);
    w()->jsDateTimePicker()->run(QStringLiteral("pomuWidgetSet"), QStringLiteral("2026-01-20T00:00:00"), false);
    const struct {
        const char* clock; // the shop's clock against the PC's, in seconds
        QString taken;     // the number of the order it takes
    } rounds[] = {{"0", QStringLiteral("214")}, {"-120", QStringLiteral("215")}};
    for (const auto& round : rounds) {
        SCOPED_TRACE(round.clock);
        ASSERT_TRUE(S->shop->control(QStringLiteral("clock_offset=") + QLatin1String(round.clock)));
        ASSERT_TRUE(S->shop->control(QStringLiteral("order_during_list=true")));
        w()->btnGetOrders()->click();
        EXPECT_TRUE(S->dialogs->messages().isEmpty()) << S->dialogs->messages().join("|").toStdString();
        EXPECT_EQ(rowOfId(round.taken), -1);
        const QStringList before = listedIds(w()->lstOrders());

        w()->btnGetOrders()->click();
        const QStringList listed = listedIds(w()->lstOrders());
        EXPECT_EQ(listed.count(round.taken), 1) << listed.join(",").toStdString();
        EXPECT_EQ(QSet<QString>(listed.begin(), listed.end()).size(), listed.size()) << "an order listed twice";
        EXPECT_EQ(listed.size(), before.size() + 1) << listed.join(",").toStdString();
        for (const QString& id : before) EXPECT_TRUE(listed.contains(id)) << id.toStdString();
    }
    ASSERT_TRUE(S->shop->reset());
}

// How many export files hold the order `id`.
int exportFilesWith(const QString& id)
{
    int n = 0;
    for (const QString& f : QDir(S->exportDir->path()).entryList(QDir::Files)) {
        QFile file(S->exportDir->filePath(f));
        if (file.open(QIODevice::ReadOnly) && file.readAll().contains("\r\n" + id.toUtf8() + ";")) ++n;
    }
    return n;
}

// config.json as it was when the test began, written back when it ends,
// and the shop's profile with it (a start meanwhile saved the changed one).
// config.json back as it was, and the window showing it again: a test that
// restarted the window meanwhile left its settings pages showing the changed
// file, which the next save on such a page would write back.
struct ConfigRestore {
    QJsonObject config;
    ~ConfigRestore()
    {
        S->program->writeJson("config.json", config);
        if (S->window) S->window->loadConfig();
    }
};

// config.json set to fetch the open orders only; returns it as it was.
QJsonObject openOrdersOnly()
{
    const QJsonObject config = S->program->readJson("config.json");
    QJsonObject openOnly = config;
    openOnly["woo.api.queryClosedOrders"] = false;
    EXPECT_TRUE(S->program->writeJson("config.json", openOnly));
    return config;
}

// With "Export-Datei ohne Zeitstempel." every export takes the one name the
// accounting import reads. An earlier file still there (not imported yet)
// is renamed beside it; its orders count as exported, so the user is told,
// when the export ends, where it lies now.
TEST_F(WindowE2E, AnEarlierExportFileStillAtTheFixedNameIsToldWhereItLiesNow)
{
    const QJsonObject config = S->program->readJson("config.json");
    const ConfigRestore restore{config};
    for (const QString& f : QDir(S->exportDir->path()).entryList(QDir::Files)) QFile::remove(S->exportDir->filePath(f));
    QJsonObject fixedName = config;
    fixedName["lexware.api.exportFileNoDate"] = true;
    ASSERT_TRUE(S->program->writeJson("config.json", fixedName));
    fetchAll();
    JSONListbox* list = w()->lstOrders();
    const QString fixed = S->exportDir->filePath(QStringLiteral("Quorix-Export.csv"));
    const QString aside = S->exportDir->filePath(QStringLiteral("Quorix-Export-20260302-113005.csv"));
    for (const QString id : {QStringLiteral("101"), QStringLiteral("102")}) {
        list->setSelectedRowIndex(-1);
        list->setRowSelectedAt(rowOfId(id), true);
        S->dialogs->shown.clear();
        w()->btnOrdersExport()->click();
        expectNoModalLeft();
        if (id == QLatin1String("101")) {
            EXPECT_TRUE(S->dialogs->messages().isEmpty()) << S->dialogs->messages().join("|").toStdString();
            QFile first(fixed);
            ASSERT_TRUE(first.open(QIODevice::ReadWrite));
            ASSERT_TRUE(first.setFileTime(QDateTime(QDate(2026, 3, 2), QTime(11, 30, 5)),
                                          QFileDevice::FileModificationTime));
        }
    }
    ASSERT_EQ(S->dialogs->messages().size(), 1) << S->dialogs->messages().join("|").toStdString();
    const QString told = S->dialogs->messages().first();
    EXPECT_TRUE(told.startsWith(QStringLiteral("Im Export-Pfad lag noch die frühere Exportdatei „%1“")
                                    .arg(QDir::toNativeSeparators(fixed))))
        << told.toStdString();
    EXPECT_TRUE(told.contains(QStringLiteral("Sie wurde unverändert in „%1“ umbenannt")
                                  .arg(QDir::toNativeSeparators(aside))))
        << told.toStdString();
    EXPECT_TRUE(told.contains(QStringLiteral("Bitte importieren Sie „Quorix-Export-20260302-113005.csv“ in die "
                                             "Buchhaltung")))
        << told.toStdString();
    EXPECT_EQ(exportFilesWith(QStringLiteral("101")), 1);
    EXPECT_EQ(exportFilesWith(QStringLiteral("102")), 1);
    QFile earlier(aside);
    ASSERT_TRUE(earlier.open(QIODevice::ReadOnly));
    EXPECT_TRUE(earlier.readAll().contains("\r\n101;"));

    startFromOrdersNeverExported(config);
}

// Exported orders the shop still has open (the shop does not complete them
// here) are listed by a fetch of the closed orders, for an export on
// purpose, and left out again by the next fetch without them: everything
// listed then can be exported without booking an order twice.
TEST_F(WindowE2E, ExportedOrdersTheShopHasOpenStayUnlistedAfterAFetchOfTheClosedOnes)
{
    const QJsonObject config = S->program->readJson("config.json");
    const ConfigRestore restore{config};
    auto fetchWith = [&](bool closed) {
        QJsonObject changed = config;
        changed["woo.api.queryClosedOrders"] = closed;
        changed["woo.api.updateOrders"] = false;
        ASSERT_TRUE(S->program->writeJson("config.json", changed));
        w()->jsDateTimePicker()->run(QStringLiteral("pomuWidgetSet"), QString(), false);
        w()->btnGetOrders()->click();
        EXPECT_TRUE(S->dialogs->messages().isEmpty()) << S->dialogs->messages().join("|").toStdString();
    };
    JSONListbox* list = w()->lstOrders();
    const QStringList exported = {QStringLiteral("101"), QStringLiteral("102")}; // processing, on-hold
    readyToFetchAll();
    fetchWith(false);
    list->setSelectedRowIndex(-1);
    for (const QString& id : exported) list->setRowSelectedAt(rowOfId(id), true);
    w()->btnOrdersExport()->click();
    ASSERT_TRUE(S->dialogs->messages().isEmpty()) << S->dialogs->messages().join("|").toStdString();
    for (const QString& id : exported) ASSERT_EQ(exportFilesWith(id), 1);

    fetchWith(true);
    for (const QString& id : exported) EXPECT_NE(rowOfId(id), -1) << id.toStdString();
    fetchWith(false);
    for (const QString& id : exported) EXPECT_EQ(rowOfId(id), -1) << id.toStdString();
    ASSERT_GT(list->RowCount(), 0);
    w()->btnOrdersSelectAll()->click();
    w()->btnOrdersExport()->click();
    EXPECT_TRUE(S->dialogs->messages().isEmpty()) << S->dialogs->messages().join("|").toStdString();
    EXPECT_EQ(list->RowCount(), 0);
    for (const QString& id : exported) EXPECT_EQ(exportFilesWith(id), 1) << id.toStdString();

    startFromOrdersNeverExported(config);
}

// Once an order is in a written export file it is exported: a shop that
// refuses the status update, or an engine ended between the file and the
// status updates (also over a restart), never gets it listed and written
// into a second file.
TEST_F(WindowE2E, AnOrderInAWrittenFileIsNeverWrittenIntoASecondOne)
{
    const QJsonObject config = openOrdersOnly();
    const ConfigRestore restore{config};
    JSONListbox* list = w()->lstOrders();
    auto fetch = [&] {
        w()->jsDateTimePicker()->run(QStringLiteral("pomuWidgetSet"), QString(), false);
        w()->btnGetOrders()->click();
        EXPECT_TRUE(S->dialogs->messages().isEmpty()) << S->dialogs->messages().join("|").toStdString();
        S->dialogs->shown.clear();
    };
    auto exportIds = [&](const QStringList& ids) {
        list->setSelectedRowIndex(-1);
        for (const QString& id : ids) list->setRowSelectedAt(rowOfId(id), true);
        w()->btnOrdersExport()->click();
        expectNoModalLeft();
    };
    auto expectExportedOnce = [&](const QStringList& ids, const char* when) {
        SCOPED_TRACE(when);
        for (const QString& id : ids) {
            EXPECT_EQ(rowOfId(id), -1) << id.toStdString();
            EXPECT_EQ(exportFilesWith(id), 1) << id.toStdString();
        }
    };
    readyToFetchAll();
    fetch();

    // 1. The shop refuses the status update with an HTTP error.
    const QStringList refused = {QStringLiteral("101"), QStringLiteral("102"), QStringLiteral("103")};
    const QJsonObject refusal{{"status", 503}, {"code", "woocommerce_rest_cannot_edit"}, {"message", "Wartungsmodus."}};
    ASSERT_TRUE(S->shop->control(QStringLiteral("status_refusal=") +
                                 QString::fromLatin1(QUrl::toPercentEncoding(QString::fromUtf8(
                                     QJsonDocument(refusal).toJson(QJsonDocument::Compact))))));
    exportIds(refused);
    ASSERT_EQ(S->dialogs->messages().size(), 1) << S->dialogs->messages().join("|").toStdString();
    const QString told = S->dialogs->messages().first();
    // What to do first, for the three orders; then the file with them.
    EXPECT_TRUE(told.contains(QStringLiteral("Bitte setzen Sie den Status der 3 Bestellungen 101, 102, 103 im Shop von "
                                             "Hand auf „Fertiggestellt“")))
        << told.toStdString();
    EXPECT_TRUE(told.contains(QStringLiteral("mit diesen Bestellungen wurde gespeichert"))) << told.toStdString();
    EXPECT_TRUE(told.contains(QStringLiteral("Wartungsmodus."))) << told.toStdString();
    maybeScreenshot(w(), "e2e-status-refused");
    S->dialogs->shown.clear();
    expectExportedOnce(refused, "after the message");
    ASSERT_TRUE(S->shop->reset());
    fetch();
    expectExportedOnce(refused, "after a new fetch");

    // 2. The engine ends as the first status update reaches the shop.
    const QStringList ended = {QStringLiteral("105"), QStringLiteral("109")};
    const qint64 pid = w()->PythonEngineV21()->shell->PID();
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(S->shop->control(QStringLiteral("end_on_status=") + QString::number(pid)));
    exportIds(ended);
    ASSERT_GE(S->dialogs->messages().size(), 1);
    const QString endedText = S->dialogs->messages().join("|");
    EXPECT_TRUE(endedText.contains(QStringLiteral("Die Script-Engine wurde unerwartet beendet"))) << endedText.toStdString();
    EXPECT_TRUE(endedText.contains(QStringLiteral("mit den Bestellungen 105, 109 des Shops"))) << endedText.toStdString();
    // The record proves the file written: that comes first, and the folder
    // need not be checked.
    EXPECT_TRUE(endedText.startsWith(QStringLiteral("Die Exportdatei „"))) << endedText.toStdString();
    EXPECT_FALSE(endedText.contains(QStringLiteral("ob die Exportdatei geschrieben wurde"))) << endedText.toStdString();
    S->dialogs->shown.clear();
    expectExportedOnce(ended, "after the engine ended");
    closeWindow();
    ASSERT_TRUE(S->window.isNull());
    startWindow();
    ASSERT_TRUE(S->window);
    list = w()->lstOrders();
    readyToFetchAll();
    fetch();
    expectExportedOnce(ended, "after a restart and a fetch");
    expectExportedOnce(refused, "after a restart and a fetch");

    // Everything listed now goes into one more file; nothing written before
    // is written again.
    ASSERT_GT(list->RowCount(), 0);
    const QStringList rest = listedIds(list);
    w()->btnOrdersSelectAll()->click();
    w()->btnOrdersExport()->click();
    EXPECT_TRUE(S->dialogs->messages().isEmpty()) << S->dialogs->messages().join("|").toStdString();
    EXPECT_EQ(list->RowCount(), 0);
    for (const QString& id : refused + ended + rest) EXPECT_EQ(exportFilesWith(id), 1) << id.toStdString();

    startFromOrdersNeverExported(config);
}

// The power fails while the shop sets an export's orders to completed: the
// export file is complete and the engine's record of it confirmed, but the
// program never took the record in. The restart lists none of the file's
// orders again; another record, damaged (cut in half), is set aside and told.
TEST_F(WindowE2E, ARestartAfterAPowerLossMidExportListsNoWrittenOrderAgain)
{
    const QJsonObject config = openOrdersOnly();
    const ConfigRestore restore{config};
    readyToFetchAll();
    w()->btnGetOrders()->click();
    JSONListbox* list = w()->lstOrders();
    ASSERT_GT(list->RowCount(), 2) << S->dialogs->messages().join("|").toStdString();
    const QStringList all = listedIds(list), exported = {all.at(0), all.at(1)};

    // What the disk holds when the status update begins: that is what the
    // power loss leaves.
    const QDir program(S->program->path());
    QHash<QString, QByteArray> atPowerLoss;
    auto readAll = [](const QString& path) {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    };
    struct Snapshot {
        QMetaObject::Connection connection;
        ~Snapshot() { QObject::disconnect(connection); }
    } snapshot{QObject::connect(w()->PythonEngineV21(), &PythonEngineV2::onIPCDataReceived, w(), [&](const QString& data) {
        const QJsonObject m = QJsonDocument::fromJson(data.toUtf8()).object();
        if (m.value("_sender").toString() != QLatin1String("exportOrders") ||
            m.value("_msg").toString() != QLatin1String("updateStatus"))
            return;
        for (const QString& name : program.entryList({"sync-orders-kept.json", "sync-orders-export-*.json"}, QDir::Files))
            atPowerLoss.insert(name, readAll(program.filePath(name)));
    })};
    list->setSelectedRowIndex(-1);
    for (const QString& id : exported) list->setRowSelectedAt(rowOfId(id), true);
    w()->btnOrdersExport()->click();
    expectNoModalLeft();
    ASSERT_TRUE(S->dialogs->messages().isEmpty()) << S->dialogs->messages().join("|").toStdString();
    QObject::disconnect(snapshot.connection);
    ASSERT_EQ(atPowerLoss.size(), 2) << QStringList(atPowerLoss.keys()).join(",").toStdString();

    closeWindow();
    ASSERT_TRUE(S->window.isNull());
    QByteArray cutRecord;
    // The cut record's time, from the clock the program reads (the system stamps files with its own).
    const QDateTime cutAt = QDateTime::currentDateTime();
    for (auto it = atPowerLoss.cbegin(); it != atPowerLoss.cend(); ++it) {
        QFile f(program.filePath(it.key()));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(it.value());
        if (it.key().startsWith(QLatin1String("sync-orders-export-"))) {
            cutRecord = it.value().left(it.value().size() / 2);
            QFile cut(program.filePath(QStringLiteral("sync-orders-export-cut.json")));
            ASSERT_TRUE(cut.open(QIODevice::WriteOnly));
            cut.write(cutRecord);
            ASSERT_TRUE(cut.flush());
            ASSERT_TRUE(cut.setFileTime(cutAt, QFileDevice::FileModificationTime));
        }
    }
    S->dialogs->shown.clear();
    startWindow();
    ASSERT_TRUE(S->window);
    list = w()->lstOrders();
    const QStringList listed = listedIds(list);
    EXPECT_EQ(listed.size(), all.size() - 2);
    for (const QString& id : exported) EXPECT_FALSE(listed.contains(id)) << id.toStdString();
    const QString told = S->dialogs->messages().join("|");
    EXPECT_TRUE(told.contains(QStringLiteral("mit den Bestellungen %1 des Shops").arg(exported.join(", ")) +
                              QStringLiteral(" ") + w()->currentShop + QStringLiteral(" wurde vollständig gespeichert")))
        << told.toStdString();
    // The damaged record named by when its export ran, with the export folder to check.
    EXPECT_TRUE(told.contains(QStringLiteral("Das Protokoll des Exports vom %1 um ")
                                  .arg(cutAt.toString(QStringLiteral("dd.MM.yyyy")))))
        << told.toStdString();
    EXPECT_TRUE(told.contains(QStringLiteral("Bitte prüfen Sie im Export-Pfad „%1“")
                                  .arg(QDir::toNativeSeparators(S->exportDir->path()))))
        << told.toStdString();
    EXPECT_TRUE(told.contains(QStringLiteral("sync-orders-export-cut.json"))) << told.toStdString();
    EXPECT_EQ(program.entryList({"sync-orders-export-*.json"}, QDir::Files), QStringList());
    const QStringList aside = program.entryList({"sync-orders-export-cut.json.*.defekt"}, QDir::Files);
    ASSERT_EQ(aside.size(), 1);
    EXPECT_EQ(readAll(program.filePath(aside.first())), cutRecord); // unchanged, for a person to read
    maybeScreenshot(w(), "e2e-restart-after-power-loss");

    // Everything listed goes into one more file; nothing is written twice.
    S->dialogs->shown.clear();
    w()->btnOrdersSelectAll()->click();
    w()->btnOrdersExport()->click();
    EXPECT_TRUE(S->dialogs->messages().isEmpty()) << S->dialogs->messages().join("|").toStdString();
    for (const QString& id : all) EXPECT_EQ(exportFilesWith(id), 1) << id.toStdString();

    for (const QString& name : aside) QFile::remove(program.filePath(name));
    startFromOrdersNeverExported(config);
}

namespace {

// The boxes the operator gets from the program's own dialogs, in place of the
// suite's recording ones while this lives: each box's whole text, whether it
// offered "Alle Nummern kopieren", what a click on it put on the clipboard,
// and whether the box fitted its screen. Each box is then closed with OK.
class RealBoxes : public QObject {
public:
    struct Box {
        QString text;
        bool button = false;
        QString copied;
        bool fits = false;
    };
    QList<Box> boxes;
    QString picture; // the file name's beginning of the boxes' screenshots

    RealBoxes()
    {
        Dialogs::setBackend(nullptr);
        qApp->installEventFilter(this);
    }
    ~RealBoxes() override
    {
        qApp->removeEventFilter(this);
        Dialogs::setBackend(S->dialogs.get());
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        auto* box = qobject_cast<QMessageBox*>(watched);
        if (box && event->type() == QEvent::Show && !m_seen.contains(box)) {
            m_seen << box;
            // Answered from the box's own wait.
            QTimer::singleShot(0, this, [this, b = QPointer<QMessageBox>(box)] {
                if (b) answer(b);
            });
        }
        return false;
    }

private:
    void answer(QMessageBox* b)
    {
        Box seen;
        seen.text = b->detailedText().isEmpty() ? b->text() : b->detailedText();
        seen.fits = b->screen()->availableGeometry().contains(b->frameGeometry());
        const QByteArray dir = qgetenv("QUORIX_SCREENSHOT_DIR");
        if (!dir.isEmpty())
            b->grab().save(QStringLiteral("%1/%2-%3.png").arg(QString::fromLocal8Bit(dir), picture).arg(boxes.size()));
        QGuiApplication::clipboard()->clear();
        for (QAbstractButton* button : b->buttons())
            if (button->text() == QStringLiteral("Alle Nummern kopieren")) {
                seen.button = true;
                button->click();
                seen.copied = QGuiApplication::clipboard()->text();
            }
        boxes << seen;
        b->button(QMessageBox::Ok)->click();
    }

    QList<QPointer<QMessageBox>> m_seen;
};

QString percentJson(const QJsonValue& value)
{
    const QByteArray json = value.isObject() ? QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact)
                                             : QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact);
    return QString::fromLatin1(QUrl::toPercentEncoding(QString::fromUtf8(json)));
}

// The fixture orders whose status the shop has open (an export sets them to
// completed; it leaves the closed ones as they are).
const QStringList kOpenFixtureOrders = {"101", "102", "103", "105", "109", "110", "111",
                                        "201", "205", "206", "207", "209", "213"};

} // namespace

// Each box that asks the operator to deal with orders copies exactly those
// orders with "Alle Nummern kopieren", all of them, on one line in the order
// it names them, whatever its wording: the export's refusal of 20 orders that
// cannot be written, or that the shop sent malformed; the shop's refusal of
// the status of 3 of 20; the start-up box of two export files gone since
// (3 + 20, 20 + 30 orders). A box that names no orders has no such button.
// Each message as the engine and the window make it, in the program's own
// box; each box fits its screen.
TEST_F(WindowE2E, EachBoxCopiesTheOrdersItAsksTheOperatorToDealWith)
{
    const QJsonObject config = S->program->readJson("config.json");
    const ConfigRestore restore{config};
    const QDir program(S->program->path());
    auto list = [&] { return w()->lstOrders(); };
    auto select = [&](const QStringList& ids) {
        list()->setSelectedRowIndex(-1);
        for (const QString& id : ids) list()->setRowSelectedAt(rowOfId(id), true);
    };
    // Nothing exported yet, and the shop's orders fetched, with `more` new
    // ones beside the fixture's 25.
    auto fresh = [&](int more) {
        for (const QString& f : QDir(S->exportDir->path()).entryList(QDir::Files))
            QFile::remove(S->exportDir->filePath(f));
        for (const QString& f : program.entryList({"sync-orders-export-*.json"}, QDir::Files))
            QFile::remove(program.filePath(f));
        QFile::remove(S->program->file(MainWindowBehaviour::keptOrdersFileName()));
        ASSERT_TRUE(S->program->writeJson("config.json", config));
        MainWindowBehaviour::showKeptOrders(w());
        readyToFetchAll();
        if (more) ASSERT_TRUE(S->shop->control(QStringLiteral("take_order=%1").arg(more)));
        w()->btnGetOrders()->click();
        ASSERT_EQ(list()->RowCount(), 25 + more) << S->dialogs->messages().join("|").toStdString();
        S->dialogs->shown.clear();
    };
    // Orders changed in the shop after the fetch.
    auto change = [&](const QStringList& ids, const QJsonObject& fields) {
        QJsonObject orders;
        for (const QString& id : ids) orders[id] = fields;
        ASSERT_TRUE(S->shop->control(QStringLiteral("orders=") + percentJson(orders)));
    };
    auto exportSelected = [&](const QStringList& ids) {
        select(ids);
        w()->btnOrdersExport()->click();
    };
    // An export that ends well, and the engine's record of its file as it
    // was once the file was complete, before the window took it in.
    auto exportKeepingItsRecord = [&](const QStringList& ids) {
        QByteArray record;
        const QMetaObject::Connection seen = QObject::connect(
            w()->PythonEngineV21(), &PythonEngineV2::onIPCDataReceived, w(), [&](const QString& data) {
                const QJsonObject m = QJsonDocument::fromJson(data.toUtf8()).object();
                if (m.value("_msg").toString() != QLatin1String("updateStatus")) return;
                for (const QString& name : program.entryList({"sync-orders-export-*.json"}, QDir::Files)) {
                    QFile f(program.filePath(name));
                    if (f.open(QIODevice::ReadOnly)) record = f.readAll();
                }
            });
        exportSelected(ids);
        QObject::disconnect(seen);
        EXPECT_TRUE(S->dialogs->messages().isEmpty()) << S->dialogs->messages().join("|").toStdString();
        EXPECT_FALSE(record.isEmpty());
        return record;
    };
    // Two exports whose files are gone since (imported, moved), and whose
    // records the window never took in (the power failed): the next start
    // tells them.
    auto twoExportsGone = [&](const QStringList& first, const QStringList& second) {
        const QByteArray records[] = {exportKeepingItsRecord(first), exportKeepingItsRecord(second)};
        closeWindow();
        ASSERT_TRUE(S->window.isNull());
        for (int n = 0; n < 2; ++n) {
            QFile f(program.filePath(QStringLiteral("sync-orders-export-vorher-%1.json").arg(n)));
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            ASSERT_EQ(f.write(records[n]), records[n].size());
            ASSERT_TRUE(f.flush());
            ASSERT_TRUE(f.setFileTime(QDateTime::currentDateTime().addSecs(n - 60), QFileDevice::FileModificationTime));
        }
        for (const QString& f : QDir(S->exportDir->path()).entryList(QDir::Files))
            ASSERT_TRUE(QFile::remove(S->exportDir->filePath(f)));
    };

    QStringList asked; // what the box asks the operator to deal with, as the case's `ready` finds it
    const struct {
        const char* what;
        const char* picture;
        int more;                          // orders beside the fixture's
        std::function<void()> ready, act;  // before the box, what shows it
    } cases[] = {
        {"the export's refusal of 20 orders that cannot be written", "e2e-copy-refused-export", 0,
         [&] {
             asked = listedIds(list()).mid(0, 20);
             change(asked, {{"line_items", QJsonArray()}, {"tax_lines", QJsonArray()}, {"total", "0.00"}});
         },
         [&] { exportSelected(asked); }},
        {"the export's refusal of 20 orders the shop sent malformed", "e2e-copy-malformed", 0,
         [&] {
             asked = listedIds(list()).mid(5, 20);
             change(asked, {{"total", QStringLiteral("zwölf")}});
         },
         [&] { exportSelected(asked); }},
        {"the shop's refusal of the status of 3 of 20", "e2e-copy-status-refused", 0,
         [&] {
             const QStringList ids = listedIds(list()).mid(0, 20);
             for (const QString& id : ids)
                 if (kOpenFixtureOrders.contains(id) && asked.size() < 3) asked << id;
             ASSERT_EQ(asked.size(), 3);
             // named to the shop in another order: the box names them in the selection's
             const QJsonObject refusal{{"status", 400}, {"message", "Die Bestellung ist gesperrt."},
                                       {"ids", QJsonArray{asked[2].toInt(), asked[0].toInt(), asked[1].toInt()}}};
             ASSERT_TRUE(S->shop->control(QStringLiteral("status_refusal=") + percentJson(refusal)));
             select(ids);
         },
         [&] { w()->btnOrdersExport()->click(); }},
        {"the start-up box of two export files gone since, of 3 and 20 orders", "e2e-copy-start-3-20", 0,
         [&] {
             const QStringList ids = listedIds(list());
             twoExportsGone(ids.mid(0, 3), ids.mid(3, 20));
             asked = ids.mid(0, 23);
         },
         [&] { startWindow(); }},
        {"the start-up box of two export files gone since, of 20 and 30 orders", "e2e-copy-start-20-30", 25,
         [&] {
             const QStringList ids = listedIds(list());
             twoExportsGone(ids.mid(0, 20), ids.mid(20, 30));
             asked = ids.mid(0, 50);
         },
         [&] { startWindow(); }},
        {"a shop's failure naming 20 numbers that are no orders", "e2e-copy-no-orders", 0,
         [&] {
             QStringList numbers;
             for (int n = 1; n <= 20; ++n) numbers << QString::number(n);
             ASSERT_TRUE(S->shop->control(
                 QStringLiteral("fail_status=500&fail_message=") +
                 QString::fromLatin1(QUrl::toPercentEncoding(QStringLiteral("Fehler in den Zeilen ") + numbers.join(", ")))));
         },
         [&] { w()->btnGetOrders()->click(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (!S->window) startWindow();
        fresh(c.more);
        if (HasFatalFailure()) return;
        asked.clear();
        c.ready();
        if (HasFatalFailure()) return;
        RealBoxes boxes;
        boxes.picture = QLatin1String(c.picture);
        c.act();
        ASSERT_TRUE(S->window);
        ASSERT_EQ(boxes.boxes.size(), 1) << S->dialogs->messages().join("|").toStdString();
        const RealBoxes::Box& box = boxes.boxes.first();
        EXPECT_EQ(box.button, !asked.isEmpty()) << box.text.toStdString();
        EXPECT_EQ(box.copied, asked.join(QStringLiteral(", "))) << box.text.toStdString();
        for (const QString& n : asked) EXPECT_TRUE(box.text.contains(n)) << n.toStdString();
        EXPECT_TRUE(box.fits);
    }
    fresh(0);
}

// A fetch's answer that comes after its wait ended, when the operator has
// switched to another shop, leaves that shop's list and kept orders alone.
TEST_F(WindowE2E, ALateFetchAnswerAfterAShopSwitchLeavesTheNewShopsListAlone)
{
    fetchAll();
    const QString shopA = w()->currentShop;
    const QString keptFile = S->program->file(MainWindowBehaviour::keptOrdersFileName());
    // The engine stays silent past the wait's bound: the shop holds its
    // answers until the wait has ended, and gives them within the engine's
    // own time-out.
    QStringList senders;
    struct Heard {
        QMetaObject::Connection connection;
        ~Heard() { QObject::disconnect(connection); }
    } heard{QObject::connect(w()->PythonEngineV21(), &PythonEngineV2::onIPCDataReceived, w(),
                             [&senders](const QString& data) {
                                 senders << QJsonDocument::fromJson(data.toUtf8()).object().value("_sender").toString();
                             })};
    ASSERT_TRUE(S->shop->hold());
    w()->jsDateTimePicker()->run(QStringLiteral("pomuWidgetSet"), QString(), false); // all of A's orders
    MainWindowBehaviour::setOrderWaitInactivityMs(w(), 300);
    w()->btnGetOrders()->click();
    MainWindowBehaviour::setOrderWaitInactivityMs(w(), 0);
    ASSERT_EQ(S->dialogs->messages().size(), 1) << S->dialogs->messages().join("|").toStdString();
    ASSERT_FALSE(senders.contains(QStringLiteral("listOrdersDone")));
    S->dialogs->shown.clear();
    // The operator switches to shop B (its kept orders: none).
    w()->currentShop = QStringLiteral("shop-b.example.de");
    MainWindowBehaviour::showKeptOrders(w());
    ASSERT_EQ(w()->lstOrders()->RowCount(), 0);
    const QByteArray keptBefore = [&] {
        QFile f(keptFile);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }();
    // Shop A's late end arrives, and is dropped.
    ASSERT_TRUE(S->shop->release());
    EXPECT_TRUE(pumpUntil([&] { return senders.contains(QStringLiteral("listOrdersDone")); }))
        << senders.join(",").toStdString();
    EXPECT_EQ(w()->lstOrders()->RowCount(), 0);
    EXPECT_EQ(w()->sidebar()->getBadge(QStringLiteral("Bestellungen")).toString(), QStringLiteral("0"));
    QFile after(keptFile);
    EXPECT_EQ(QString::fromUtf8(after.open(QIODevice::ReadOnly) ? after.readAll() : QByteArray()),
              QString::fromUtf8(keptBefore));
    w()->currentShop = shopA;
    MainWindowBehaviour::showKeptOrders(w());
    ASSERT_TRUE(S->shop->reset());
    S->dialogs->shown.clear();
}

TEST_F(WindowE2E, LogDatagramsBecomeTaggedRowsAndConsoleLines)
{
    JSONListbox* list = w()->lstIPCStock();
    DesktopTextArea* console = w()->txtIPCStockConsole();
    w()->btnSyncStockClear()->click();
    w()->btnSyncArticlesClear()->click();

    struct Case {
        QByteArray payload;
        bool row;
        QString text, tag;
    } cases[] = {
        {R"({"msg": "Abgleich gestartet", "type": "info"})", true, "Abgleich gestartet", "INFO"},
        {R"({"msg": "Artikel A-200 ohne Bestand", "type": "WARN"})", true, "Artikel A-200 ohne Bestand", "WARNING"},
        {R"({"msg": "Lexware nicht erreichbar", "type": "error"})", true, "Lexware nicht erreichbar", "ERROR"},
        {R"({"msg": "ohne Art"})", true, "ohne Art", ""},
        {R"({"msg": "neue Art", "type": "debug"})", true, "neue Art", ""},
        {R"({"msg": 42, "type": "info"})", true, "42", "INFO"},
        {"  {\"msg\": \"Zahl\u00fc\", \"type\": \"info\"}  ", true, QStringLiteral("Zahl\u00fc"), "INFO"},
        {R"({"type": "info"})", false, "", ""},
        {"", false, "", ""},
        {"   ", false, "", ""},
        {R"(["msg", "type"])", false, "", ""},
        {"kein json", false, "", ""},
    };
    int expected = 0;
    for (const Case& c : cases) {
        ASSERT_TRUE(sendDatagram(S->stockPort, fromJob(c.payload)));
        if (c.row) ++expected;
    }
    // A last datagram marks the end, so the ones that add nothing are known to be handled.
    ASSERT_TRUE(sendDatagram(S->stockPort, fromJob(R"({"msg": "Ende", "type": "info"})")));
    ASSERT_TRUE(pumpUntil([&] { return list->RowCount() == expected + 1; })) << [&] {
        QStringList rows;
        for (int r = 0; r < list->RowCount(); ++r) rows << list->CellTextAt(r, 0);
        return rows.join(" | ").toStdString();
    }();
    int row = 0;
    for (const Case& c : cases) {
        if (!c.row) continue;
        EXPECT_EQ(list->CellTextAt(row, 0), c.text);
        EXPECT_EQ(list->RowTagAt(row).toString(), c.tag) << c.text.toStdString();
        ++row;
    }
    EXPECT_EQ(console->Text(), QStringLiteral("\nArtikel A-200 ohne Bestand\nLexware nicht erreichbar"));
    EXPECT_EQ(w()->lstIPCArticles()->RowCount(), 0); // the other console saw nothing

    // The article channel is the twin.
    ASSERT_TRUE(sendDatagram(S->articlesPort, fromJob(R"({"msg": "Artikel fehlt", "type": "error"})")));
    ASSERT_TRUE(pumpUntil([&] { return w()->lstIPCArticles()->RowCount() == 1; }));
    EXPECT_EQ(w()->lstIPCArticles()->RowTagAt(0).toString(), QStringLiteral("ERROR"));
    EXPECT_EQ(w()->txtIPCArticlesConsole()->Text(), QStringLiteral("\nArtikel fehlt"));
    EXPECT_EQ(list->RowCount(), expected + 1);

    // Each tagged row is drawn in its tag's colour, selected or not; an
    // untagged row keeps the colour the list has set.
    QImage canvas(200, 25, QImage::Format_ARGB32);
    for (auto [row, colour] : {std::pair{0, QColor(0x00, 0x73, 0x28)}, {1, QColor(0xF5, 0xB4, 0x0F)},
                               {2, QColor(0xD7, 0x00, 0x14)}, {3, QColor(0x12, 0x34, 0x56)}}) {
        QPainter g(&canvas);
        g.setPen(QColor(0x12, 0x34, 0x56));
        list->setRowSelectedAt(row, true);
        EXPECT_TRUE(w()->lstIPCStock_PaintCellText(list, &g, row, 0, 4, 18));
        EXPECT_EQ(g.pen().color(), colour) << "row " << row;
    }
    list->setSelectedRowIndex(-1);
}

TEST_F(WindowE2E, StatusSavedReloadsTheStatusDocument)
{
    QJsonObject status;
    status["lastSync"] = QStringLiteral("2026-05-01T10:15:00");
    status["lastSyncImages"] = QStringLiteral("2026-05-01T10:20:00");
    ASSERT_TRUE(S->program->writeJson("sync-stock-status.json", status));
    const int rows = w()->lstIPCStock()->RowCount();
    ASSERT_TRUE(sendDatagram(S->stockPort, fromJob(R"({"msg": "Lager: STATUS GESPEICHERT", "type": "info"})")));
    ASSERT_TRUE(pumpUntil([&] { return w()->lstIPCStock()->RowCount() == rows + 1; }));
    EXPECT_TRUE(pumpUntil([&] { return pickerValue(w()->jsDateTimePicker2()) == "2026-05-01T10:15:00"; }));
    EXPECT_EQ(w()->JSONTextField1()->text(), QStringLiteral("2026-05-01T10:20:00"));

    // The page's "onChange" (any letter case) saves the document with the
    // widget's value and keeps what the job wrote; other requests save nothing.
    w()->jsDateTimePicker2()->run(QStringLiteral("pomuWidgetSet"), QStringLiteral("2026-06-02T08:00:00"), false);
    ASSERT_TRUE(pumpUntil([&] { return pickerValue(w()->jsDateTimePicker2()) == "2026-06-02T08:00:00"; }));
    EXPECT_EQ(w()->jsDateTimePicker2_JavaScriptRequest(w()->jsDateTimePicker2(), "console.log", {}), QString());
    EXPECT_EQ(S->program->readJson("sync-stock-status.json").value("lastSync").toString(), "2026-05-01T10:15:00");
    EXPECT_EQ(w()->jsDateTimePicker2_JavaScriptRequest(w()->jsDateTimePicker2(), "ONCHANGE", {}), QString());
    const QJsonObject saved = S->program->readJson("sync-stock-status.json");
    EXPECT_EQ(saved.value("lastSync").toString(), QStringLiteral("2026-06-02T08:00:00"));
    EXPECT_EQ(saved.value("lastSyncImages").toString(), QStringLiteral("2026-05-01T10:20:00"));
}

// A date typed on the Lager page while another process holds the status
// document's lock. While the save waits the window takes clicks, and the
// page's next change starts no second wait. The lock held past the wait: the
// user learns that the date was not saved and why, the field shows the
// stored date, and "Start" starts no job. A python/ folder the program may
// not write to is told the same way. Once the lock is free the date is saved.
TEST_F(WindowE2E, ADateTypedWhileAnotherProcessHoldsTheStatusIsToldWhenNotSaved)
{
    JSONWidget* picker = w()->jsDateTimePicker2();
    JSONFormController* form = w()->FrmCtrlLastSyncStock();
    const auto pressSidebar = [this](const QString& caption) {
        w()->sidebar()->pressRow(w()->sidebar()->findRowByName(caption));
    };
    const QString statusFile = S->program->file("sync-stock-status.json");
    const QString stored = QStringLiteral("2026-05-01T10:15:00");
    // What the job wrote beside the date; the next test finds the document as it was.
    const std::optional<QByteArray> previous =
        QFile::exists(statusFile) ? std::optional(testsupport::fileBytes(statusFile)) : std::nullopt;
    const auto putBack = qScopeGuard([&] {
        if (previous) (void)testsupport::putFileBytes(statusFile, *previous);
        else QFile::remove(statusFile);
    });
    QJsonObject status;
    status["lastSync"] = stored;
    status["lastSyncImages"] = QStringLiteral("2026-05-01T10:20:00");
    ASSERT_TRUE(S->program->writeJson("sync-stock-status.json", status));
    pressSidebar(QStringLiteral("Lager"));
    ASSERT_TRUE(pumpUntil([&] { return pickerValue(picker) == stored; }));
    const QByteArray before = testsupport::fileBytes(statusFile);
    const auto type = [picker](const QString& date) {
        // The user types a date and presses Enter: the page reports the change.
        picker->ExecuteJavaScript(QStringLiteral("$('.dtp-input').val('%1'); commitTypedDate();").arg(date));
    };
    const QString notSaved = QStringLiteral("Das Datum der letzten Synchronisation konnte nicht gespeichert werden:\r") +
                             QDir::toNativeSeparators(statusFile) + QStringLiteral("\rGrund: ");
    const QString shownAgain = QStringLiteral("\rDas Feld zeigt wieder das gespeicherte Datum.");
    const QString lockFile = QDir::toNativeSeparators(S->program->file("python/sync-stock-status.lock"));
    struct Restore {
        JSONFormController* form;
        int waitMs;
        ~Restore() { form->SharedLockWaitMs = waitMs; }
    } restore{form, form->SharedLockWaitMs};

    {
        LockHolder holder(statusFile);
        ASSERT_TRUE(holder.holds());
        form->SharedLockWaitMs = 1; // past at once: the test does not wait out the bound
        QObject scope;
        bool during = false;
        int pageDuring = -1;
        QStringList messagesDuring;
        inFirstTurnWhen(&scope, [form] { return form->waitingForLock(); }, [&] {
            during = true;
            pressSidebar(QStringLiteral("Artikel"));
            pageDuring = w()->containerMain()->SelectedPanelIndex();
            pressSidebar(QStringLiteral("Lager"));
            // The page reports the next change while the first one waits.
            w()->jsDateTimePicker2_JavaScriptRequest(picker, QStringLiteral("onChange"), {});
            messagesDuring = S->dialogs->messages();
        });
        type(QStringLiteral("02.06.2026 08:00:00"));
        ASSERT_TRUE(pumpUntil([&] { return !S->dialogs->messages().isEmpty(); }));
        EXPECT_TRUE(during);
        EXPECT_EQ(pageDuring, 6);
        EXPECT_TRUE(messagesDuring.isEmpty()) << messagesDuring.join("|").toStdString();
        const QString busy =
            QStringLiteral("Die Datei wird gerade von einem anderen Vorgang geschrieben (Sperrdatei „%1“).").arg(lockFile);
        EXPECT_EQ(S->dialogs->messages(), QStringList{notSaved + busy + shownAgain});
        EXPECT_TRUE(pumpUntil([&] { return pickerValue(picker) == stored; })) << pickerValue(picker).toStdString();
        EXPECT_EQ(testsupport::fileBytes(statusFile), before);
        maybeScreenshot(w(), "e2e-stock-date-not-saved");

        // "Start" with the lock still held: no job goes on from a date the file does not hold.
        S->dialogs->shown.clear();
        w()->lstIPCStock()->RemoveAllRows();
        w()->btnSyncStockStart()->click();
        EXPECT_EQ(S->dialogs->messages(),
                  QStringList{notSaved + busy + shownAgain + QStringLiteral("\rDie Synchronisation wurde nicht gestartet.")});
        w()->btnSyncStockStop()->click();
        EXPECT_TRUE(pumpUntil([&] {
            const int rows = w()->lstIPCStock()->RowCount();
            return rows > 0 && w()->lstIPCStock()->CellTextAt(rows - 1, 0) == QStringLiteral("Sync Lager läuft nicht.");
        }));
        EXPECT_EQ(testsupport::fileBytes(statusFile), before);
        ASSERT_TRUE(holder.ended());
    }
#ifdef Q_OS_LINUX
    {
        // python/, where the lock files are, may not be written to (the immutable flag binds root too).
        const QByteArray python = QFile::encodeName(S->program->file("python"));
        QFile::remove(lockFile);
        if (std::system(("chattr +i '" + python + "' 2>/dev/null").constData()) == 0) {
            const auto unfreeze = qScopeGuard([&] { (void)std::system(("chattr -i '" + python + "'").constData()); });
            S->dialogs->shown.clear();
            type(QStringLiteral("03.06.2026 08:00:00"));
            ASSERT_TRUE(pumpUntil([&] { return !S->dialogs->messages().isEmpty(); }));
            const QString message = S->dialogs->messages().first();
            EXPECT_TRUE(message.startsWith(notSaved + QStringLiteral("Die Sperrdatei „%1“ ließ sich nicht öffnen. ")
                                                          .arg(lockFile)))
                << message.toStdString();
            EXPECT_TRUE(message.endsWith(shownAgain)) << message.toStdString();
            EXPECT_TRUE(pumpUntil([&] { return pickerValue(picker) == stored; })) << pickerValue(picker).toStdString();
            EXPECT_EQ(testsupport::fileBytes(statusFile), before);
        } else {
            std::printf("(no immutable folders here)\n");
        }
    }
#endif
    // The lock free: the typed date is saved, beside what the job wrote.
    S->dialogs->shown.clear();
    type(QStringLiteral("04.06.2026 08:00:00"));
    EXPECT_TRUE(pumpUntil([&] {
        return S->program->readJson("sync-stock-status.json").value("lastSync").toString() == "2026-06-04T08:00:00";
    }));
    EXPECT_EQ(S->program->readJson("sync-stock-status.json").value("lastSyncImages").toString(), "2026-05-01T10:20:00");
    EXPECT_EQ(pickerValue(picker), QStringLiteral("2026-06-04T08:00:00"));
    EXPECT_TRUE(S->dialogs->messages().isEmpty()) << S->dialogs->messages().join("|").toStdString();
}

// A date typed for one shop waits for its status file's lock while another
// process holds it, and meanwhile the files become another shop's: another
// shop chosen, another shop's archive imported, or, for a fetch pressed for
// the first shop, another shop chosen before the fetch could start (its date
// saved by the fetch, or typed and taken by the fetch). Nothing of the first
// shop's date lands in the second shop's file, no order is asked for, the
// operator is told, and each shop keeps its own dates.
TEST_F(WindowE2E, ADateWaitingForItsFileIsNeverWrittenIntoAnotherShopsStatus)
{
    readyToFetchAll();
    const QString shopA = w()->currentShop;
    FakeShop other;
    ASSERT_TRUE(other.running());
    BackToShopA backToShopA{shopA, {}};
    const QString shopB = becomeOtherShop(other.url(), backToShopA);
    ASSERT_NE(shopA, shopB);

    const auto press = [this](const QString& caption) {
        const int row = w()->sidebar()->findRowByName(caption);
        w()->sidebar_onListItemClicked(w()->sidebar(), row, caption, w()->sidebar()->RowTagAt(row));
    };
    const QString ordersFile = S->program->file("sync-orders-status.json");
    const QString stockFile = S->program->file("sync-stock-status.json");
    const QString ordersA = QStringLiteral("2024-01-02T00:00:00"), stockA = QStringLiteral("2024-01-02T00:00:00");
    const QString ordersB = QStringLiteral("2023-03-03T00:00:00"), stockB = QStringLiteral("2023-03-03T00:00:00");
    const auto setDates = [&](const QString& orders, const QString& stock) {
        QJsonObject o, s;
        o["woo.api.lastSyncOrders"] = orders;
        s["lastSync"] = stock;
        ASSERT_TRUE(S->program->writeJson("sync-orders-status.json", o));
        ASSERT_TRUE(S->program->writeJson("sync-stock-status.json", s));
        MainWindowBehaviour::loadStatusForm(w(), w()->FrmCtrlLastSyncOrders(), QStringLiteral("sync-orders-status.json"));
        MainWindowBehaviour::loadStatusForm(w(), w()->FrmCtrlLastSyncStock(), QStringLiteral("sync-stock-status.json"));
        ASSERT_TRUE(pumpUntil([&] {
            return pickerValue(w()->jsDateTimePicker()) == orders && pickerValue(w()->jsDateTimePicker2()) == stock;
        }));
    };
    setDates(ordersB, stockB);
    // Shop B's archive, with its dates.
    QTemporaryDir archives;
    ASSERT_TRUE(archives.isValid());
    S->dialogs->shown.clear();
    S->dialogs->answers = {QDir::toNativeSeparators(archives.path())};
    press(QStringLiteral("Export"));
    ASSERT_EQ(S->dialogs->messages(), QStringList{QStringLiteral("Die Daten wurden in Quorix-Konfiguration.zip gespeichert.")});
    const QString archiveB = archives.filePath(QStringLiteral("Quorix-Konfiguration.zip"));

    JSONFormController* forms[] = {w()->FrmCtrlLastSyncOrders(), w()->FrmCtrlLastSyncStock()};
    const auto restore = qScopeGuard([&, waits = forms[0]->SharedLockWaitMs] {
        for (JSONFormController* f : forms) f->SharedLockWaitMs = waits;
    });
    const QString otherShop =
        QStringLiteral("Bevor die Datei frei wurde, wurde ein anderer Shop aktiviert. Das Datum galt dem bisherigen Shop.");
    const QString imported = QStringLiteral("Bevor die Datei frei wurde, wurde eine Konfiguration importiert.");
    const QString shownB = QStringLiteral("\rDas Feld zeigt das gespeicherte Datum des jetzt aktiven Shops.");
    const QString stockNotSaved = QStringLiteral("Das Datum der letzten Synchronisation konnte nicht gespeichert werden:\r") +
                                  QDir::toNativeSeparators(stockFile) + QStringLiteral("\rGrund: ");
    const QString ordersNotSaved = QStringLiteral("Das Abholdatum konnte nicht gespeichert werden:\r") +
                                   QDir::toNativeSeparators(ordersFile) + QStringLiteral("\rGrund: ");
    const QString notFetched = QStringLiteral("\rDie Bestellungen wurden nicht abgerufen.");
    enum class Road { StockDateThenShop, StockDateThenImport, FetchThenShop, TypedFetchThenShop };
    const struct Case {
        const char* name;
        Road road;
        QList<QStringList> told; // one of these
    } cases[] = {
        {"another shop chosen while the stock date waits", Road::StockDateThenShop,
         {{stockNotSaved + otherShop + shownB}}},
        {"another shop's archive imported while the stock date waits", Road::StockDateThenImport,
         {{QStringLiteral("Import abgeschlossen."), stockNotSaved + imported + shownB}}},
        {"another shop chosen while the date of a fetch waits", Road::FetchThenShop,
         {{ordersNotSaved + otherShop + shownB + notFetched}}},
        // The fetch takes the typed date: the field's own save may begin first and be the one that waits.
        {"another shop chosen while the date typed for a fetch waits", Road::TypedFetchThenShop,
         {{ordersNotSaved + otherShop + shownB + notFetched},
          {ordersNotSaved + otherShop + shownB, QStringLiteral("Inzwischen wurde ein anderer Shop aktiviert.") + notFetched}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        activateShop(w(), shopA);
        ASSERT_EQ(w()->currentShop, shopA);
        setDates(ordersA, stockA);
        const bool fetch = c.road == Road::FetchThenShop || c.road == Road::TypedFetchThenShop;
        JSONFormController* form = fetch ? forms[0] : forms[1];
        form->SharedLockWaitMs = testsupport::kBoundMs; // the change of shop ends the wait, not its bound
        LockHolder holder(fetch ? ordersFile : stockFile);
        ASSERT_TRUE(holder.holds());
        const qsizetype asked = S->shop->requests().size(), askedB = other.requests().size();
        S->dialogs->shown.clear();
        QObject scope;
        bool during = false;
        inFirstTurnWhen(&scope, [form] { return form->waitingForLock(); }, [&] {
            during = true;
            if (c.road == Road::StockDateThenImport) {
                S->dialogs->answers = {QDir::toNativeSeparators(archiveB)};
                press(QStringLiteral("Import"));
            } else {
                activateShop(w(), shopB);
            }
        });
        if (c.road == Road::TypedFetchThenShop) {
            w()->jsDateTimePicker()->ExecuteJavaScriptSync(
                QStringLiteral("document.querySelector('.dtp-input').value = '14.05.2025 08:09:10'"));
            w()->btnGetOrders()->click();
        } else if (fetch) {
            w()->jsDateTimePicker()->run(QStringLiteral("pomuWidgetSet"), QStringLiteral("2025-05-14T08:09:10"), false);
            ASSERT_TRUE(pumpUntil([&] { return pickerValue(w()->jsDateTimePicker()) == "2025-05-14T08:09:10"; }));
            w()->btnGetOrders()->click();
        } else {
            press(QStringLiteral("Lager"));
            w()->jsDateTimePicker2()->ExecuteJavaScript(
                QStringLiteral("$('.dtp-input').val('14.05.2025 08:09:10'); commitTypedDate();"));
        }
        ASSERT_TRUE(pumpUntil([&] { return S->dialogs->messages().size() >= c.told.first().size(); }));
        EXPECT_TRUE(during);
        EXPECT_EQ(w()->currentShop, shopB);
        QStringList told = S->dialogs->messages();
        if (c.road == Road::StockDateThenImport && !told.isEmpty()) told.first() = told.first().section('\r', 0, 0);
        EXPECT_TRUE(c.told.contains(told)) << told.join("|").toStdString();
        // Shop B's own dates, in its files and in the fields; nothing asked of either shop.
        EXPECT_EQ(S->program->readJson("sync-orders-status.json").value("woo.api.lastSyncOrders").toString(), ordersB);
        EXPECT_EQ(S->program->readJson("sync-stock-status.json").value("lastSync").toString(), stockB);
        EXPECT_TRUE(pumpUntil([&] { return pickerValue(w()->jsDateTimePicker2()) == stockB; }))
            << pickerValue(w()->jsDateTimePicker2()).toStdString();
        EXPECT_TRUE(pumpUntil([&] { return pickerValue(w()->jsDateTimePicker()) == ordersB; }))
            << pickerValue(w()->jsDateTimePicker()).toStdString();
        EXPECT_EQ(S->shop->requests().size(), asked);
        EXPECT_EQ(other.requests().size(), askedB);
        ASSERT_TRUE(holder.ended());
        // Shop A's dates are as they were.
        activateShop(w(), shopA);
        EXPECT_EQ(S->program->readJson("sync-orders-status.json").value("woo.api.lastSyncOrders").toString(), ordersA);
        EXPECT_EQ(S->program->readJson("sync-stock-status.json").value("lastSync").toString(), stockA);
        EXPECT_TRUE(w()->btnGetOrders()->isEnabled());
        expectNoModalLeft();
    }
    S->dialogs->shown.clear();
}

// "Start" pressed while the date typed on the Lager page waits for its file:
// the box says that the date still waits (the field keeps it) and that the
// job was not started; once the file is free the date is saved, with no
// second box.
TEST_F(WindowE2E, StartPressedWhileTheDateWaitsSaysThatItStillWaits)
{
    JSONWidget* picker = w()->jsDateTimePicker2();
    JSONFormController* form = w()->FrmCtrlLastSyncStock();
    const QString statusFile = S->program->file("sync-stock-status.json");
    QJsonObject status;
    status["lastSync"] = QStringLiteral("2026-05-01T10:15:00");
    status["lastSyncImages"] = QStringLiteral("2026-05-01T10:20:00");
    ASSERT_TRUE(S->program->writeJson("sync-stock-status.json", status));
    w()->sidebar()->pressRow(w()->sidebar()->findRowByName(QStringLiteral("Lager")));
    ASSERT_TRUE(pumpUntil([&] { return pickerValue(picker) == "2026-05-01T10:15:00"; }));
    const auto restore = qScopeGuard([form, waits = form->SharedLockWaitMs] { form->SharedLockWaitMs = waits; });
    form->SharedLockWaitMs = testsupport::kBoundMs;
    S->dialogs->shown.clear();
    LockHolder holder(statusFile);
    ASSERT_TRUE(holder.holds());
    QObject scope;
    QStringList toldDuring;
    QString shownDuring;
    inFirstTurnWhen(&scope, [form] { return form->waitingForLock(); }, [&] {
        w()->btnSyncStockStart()->click();
        toldDuring = S->dialogs->messages();
        shownDuring = pickerValue(picker);
        holder.letGo();
    });
    picker->ExecuteJavaScript(QStringLiteral("$('.dtp-input').val('14.05.2025 08:09:10'); commitTypedDate();"));
    EXPECT_TRUE(pumpUntil([&] {
        return S->program->readJson("sync-stock-status.json").value("lastSync").toString() == "2025-05-14T08:09:10";
    }));
    const QStringList stillWaits{
        QStringLiteral("Das Datum der letzten Synchronisation ist noch nicht gespeichert:\r") +
        QDir::toNativeSeparators(statusFile) +
        QStringLiteral("\rGrund: Ein anderer Vorgang schreibt die Datei gerade. Das Datum im Feld wird gespeichert, "
                       "sobald sie frei ist.\rDie Synchronisation wurde nicht gestartet. Bitte versuchen Sie es noch "
                       "einmal, sobald das Datum gespeichert ist. Kann es nicht gespeichert werden, erhalten Sie eine "
                       "Meldung.")};
    EXPECT_EQ(toldDuring, stillWaits);
    EXPECT_EQ(shownDuring, QStringLiteral("2025-05-14T08:09:10"));
    EXPECT_TRUE(pumpUntil([form] { return !form->waitingForLock(); }));
    EXPECT_EQ(S->dialogs->messages(), stillWaits);
    EXPECT_EQ(pickerValue(picker), QStringLiteral("2025-05-14T08:09:10"));
    EXPECT_EQ(S->program->readJson("sync-stock-status.json").value("lastSyncImages").toString(), "2026-05-01T10:20:00");
    S->dialogs->shown.clear();
}

// A date being typed when a pass ends ("Status gespeichert" reloads the
// form) stays in the field and is saved once it is committed, beside what
// the job wrote.
TEST_F(WindowE2E, ADateBeingTypedWhenAPassEndsIsKeptAndSaved)
{
    JSONWidget* picker = w()->jsDateTimePicker2();
    QJsonObject status;
    status["lastSync"] = QStringLiteral("2026-05-01T10:15:00");
    ASSERT_TRUE(S->program->writeJson("sync-stock-status.json", status));
    w()->sidebar()->pressRow(w()->sidebar()->findRowByName(QStringLiteral("Lager")));
    ASSERT_TRUE(pumpUntil([&] { return pickerValue(picker) == "2026-05-01T10:15:00"; }));
    S->dialogs->shown.clear();
    const QString input = QStringLiteral("document.querySelector('.dtp-input').value");
    // Typed, as a key press changes the field, not yet committed.
    picker->ExecuteJavaScript(QStringLiteral("var i = document.querySelector('.dtp-input'); i.value = '14.05.2025 "
                                             "08:09:10'; i.dispatchEvent(new Event('input'));"));
    // The pass ends: the job has written its date.
    status["lastSync"] = QStringLiteral("2026-05-02T11:00:00");
    status["lastSyncImages"] = QStringLiteral("2026-05-02T11:05:00");
    ASSERT_TRUE(S->program->writeJson("sync-stock-status.json", status));
    const int rows = w()->lstIPCStock()->RowCount();
    ASSERT_TRUE(sendDatagram(S->stockPort, fromJob(R"({"msg": "Lager: Status gespeichert", "type": "info"})")));
    ASSERT_TRUE(pumpUntil([&] { return w()->lstIPCStock()->RowCount() > rows; }));
    EXPECT_EQ(w()->JSONTextField1()->text(), QStringLiteral("2026-05-02T11:05:00"));
    EXPECT_EQ(picker->ExecuteJavaScriptSync(input), QStringLiteral("14.05.2025 08:09:10"));

    picker->ExecuteJavaScript(QStringLiteral("commitTypedDate();"));
    EXPECT_TRUE(pumpUntil([&] {
        return S->program->readJson("sync-stock-status.json").value("lastSync").toString() == "2025-05-14T08:09:10";
    }));
    EXPECT_EQ(S->program->readJson("sync-stock-status.json").value("lastSyncImages").toString(), "2026-05-02T11:05:00");
    EXPECT_EQ(pickerValue(picker), QStringLiteral("2025-05-14T08:09:10"));
    EXPECT_TRUE(S->dialogs->messages().isEmpty()) << S->dialogs->messages().join("|").toStdString();

    // Not typing: the pass's date is shown.
    status["lastSync"] = QStringLiteral("2026-05-03T12:00:00");
    ASSERT_TRUE(S->program->writeJson("sync-stock-status.json", status));
    ASSERT_TRUE(sendDatagram(S->stockPort, fromJob(R"({"msg": "Lager: Status gespeichert", "type": "info"})")));
    EXPECT_TRUE(pumpUntil([&] { return picker->ExecuteJavaScriptSync(input) == "03.05.2026 12:00:00"; }))
        << picker->ExecuteJavaScriptSync(input).toStdString();
}

// A drive that refuses locks (the lock call fails, no process holds the
// lock): the dates are saved and the orders fetched without the lock, with
// no box and one line in the log for each lock file. A save that finds the
// lock held and writes nothing says of an empty field that it is empty.
TEST_F(WindowE2E, ADriveThatRefusesLocksSavesAndFetchesWithoutThem)
{
    JSONWidget* picker = w()->jsDateTimePicker2();
    const QString statusFile = S->program->file("sync-stock-status.json");
    const QString lockFile = QDir::toNativeSeparators(S->program->file("python/sync-stock-status.lock"));
    const auto logLines = [&] {
        QFile log(ProgramLog::path());
        if (!log.open(QIODevice::ReadOnly)) return qsizetype(0);
        return qsizetype(QString::fromUtf8(log.readAll())
                             .count(QStringLiteral("Das Laufwerk lässt die Sperrdatei „%1“ nicht sperren").arg(lockFile)));
    };
    QJsonObject status;
    status["lastSyncImages"] = QStringLiteral("2026-05-01T10:20:00");
    ASSERT_TRUE(S->program->writeJson("sync-stock-status.json", status));
    w()->sidebar()->pressRow(w()->sidebar()->findRowByName(QStringLiteral("Lager")));
    const auto showStored = [&] {
        w()->FrmCtrlLastSyncStock()->clear();
        MainWindowBehaviour::loadStatusForm(w(), w()->FrmCtrlLastSyncStock(), QStringLiteral("sync-stock-status.json"));
    };
    showStored();
    ASSERT_TRUE(pumpUntil([&] { return pickerValue(picker).isEmpty(); }));
    const auto type = [picker](const QString& date) {
        picker->ExecuteJavaScript(QStringLiteral("$('.dtp-input').val('%1'); commitTypedDate();").arg(date));
    };
    S->dialogs->shown.clear();
    {
        FileLock::refuseLockCalls(true);
        const auto lockCallsBack = qScopeGuard([] { FileLock::refuseLockCalls(false); });
        const qsizetype logged = logLines();
        for (const QString& date : {QStringLiteral("14.05.2025 08:09:10"), QStringLiteral("15.05.2025 08:09:10")}) {
            type(date);
            const QString iso = QDateTime::fromString(date, QStringLiteral("dd.MM.yyyy HH:mm:ss"))
                                    .toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss"));
            EXPECT_TRUE(pumpUntil([&] {
                return S->program->readJson("sync-stock-status.json").value("lastSync").toString() == iso;
            })) << date.toStdString();
        }
        EXPECT_EQ(S->program->readJson("sync-stock-status.json").value("lastSyncImages").toString(),
                  "2026-05-01T10:20:00");
        EXPECT_EQ(logLines(), logged > 0 ? logged : 1);
        // A fetch goes on from its saved date.
        readyToFetchAll();
        w()->btnGetOrders()->click();
        EXPECT_EQ(w()->lstOrders()->RowCount(), 25);
        EXPECT_FALSE(S->program->readJson("sync-orders-status.json").value("woo.api.lastSyncOrders").toString().isEmpty());
        EXPECT_TRUE(S->dialogs->messages().isEmpty()) << S->dialogs->messages().join("|").toStdString();
    }
    // The lock held and the file holding no date: the box names the holder and an empty field.
    status.remove("lastSync");
    ASSERT_TRUE(S->program->writeJson("sync-stock-status.json", status));
    showStored();
    ASSERT_TRUE(pumpUntil([&] { return pickerValue(picker).isEmpty(); }));
    JSONFormController* form = w()->FrmCtrlLastSyncStock();
    const auto restore = qScopeGuard([form, waits = form->SharedLockWaitMs] { form->SharedLockWaitMs = waits; });
    form->SharedLockWaitMs = 1;
    LockHolder holder(statusFile);
    ASSERT_TRUE(holder.holds());
    type(QStringLiteral("16.05.2025 08:09:10"));
    ASSERT_TRUE(pumpUntil([&] { return !S->dialogs->messages().isEmpty(); }));
    EXPECT_EQ(S->dialogs->messages(),
              QStringList{QStringLiteral("Das Datum der letzten Synchronisation konnte nicht gespeichert werden:\r") +
                          QDir::toNativeSeparators(statusFile) +
                          QStringLiteral("\rGrund: Die Datei wird gerade von einem anderen Vorgang geschrieben "
                                         "(Sperrdatei „%1“).\rDas Feld ist leer: Die Datei enthält kein Datum.")
                              .arg(lockFile)});
    EXPECT_TRUE(pumpUntil([&] { return pickerValue(picker).isEmpty(); }));
    S->dialogs->shown.clear();
}

TEST_F(WindowE2E, StockConsoleStartsTheJobWhichLogsIntoIt)
{
    w()->sidebar_onListItemClicked(w()->sidebar(), 2, QStringLiteral("Lager"), nullptr);
    EXPECT_EQ(w()->containerMain()->SelectedPanelIndex(), 5);
    w()->btnSyncStockClear()->click();
    EXPECT_EQ(w()->lstIPCStock()->RowCount(), 0);
    EXPECT_EQ(w()->txtIPCStockConsole()->Text(), QString());
    QFile::remove(S->program->file("sync-stock-status.json"));
    // No last sync: the job passes over every article.
    w()->jsDateTimePicker2()->run(QStringLiteral("pomuWidgetSet"), QString(), false);
    ASSERT_TRUE(pumpUntil([this] { return pickerValue(w()->jsDateTimePicker2()).isEmpty(); }));
    ASSERT_TRUE(S->shop->reset());

    w()->btnSyncStockStart()->click();

    EXPECT_TRUE(QFile::exists(S->program->file("sync-stock-status.json"))); // saved before the start
    ASSERT_TRUE(pumpUntil([&] { return w()->lstIPCStock()->RowCount() >= 2; }))
        << "the stock job logged nothing";
    // The job's pass over the demo articles ends with its status saved.
    EXPECT_TRUE(pumpUntil([&] {
        for (int r = 0; r < w()->lstIPCStock()->RowCount(); ++r)
            if (w()->lstIPCStock()->CellTextAt(r, 0).contains("Status gespeichert", Qt::CaseInsensitive)) return true;
        return false;
    }));
    EXPECT_GE(requestsTo("POST", "/wp-json/wc/v3/products/batch"), 1) << [&] {
        QStringList rows;
        for (int r = 0; r < w()->lstIPCStock()->RowCount(); ++r) rows << w()->lstIPCStock()->CellTextAt(r, 0);
        return rows.join(" | ").toStdString();
    }();
    w()->btnSyncStockStop()->click();
    EXPECT_TRUE(S->dialogs->messages().isEmpty()) << S->dialogs->messages().join("|").toStdString();

    // "Einzelnen Artikel testen" tests the typed article number; the answer comes through the log.
    const int rows = w()->lstIPCStock()->RowCount();
    w()->txtTestSingleStock()->setText(QStringLiteral("A-100"));
    QTest::mouseClick(w()->linkTestSingleStock(), Qt::LeftButton);
    EXPECT_TRUE(pumpUntil([&] {
        for (int r = rows; r < w()->lstIPCStock()->RowCount(); ++r)
            if (w()->lstIPCStock()->CellTextAt(r, 0).startsWith(QStringLiteral("Artikel A-100"))) return true;
        return false;
    }));
    // The test's last row, after it has read the shop: no row of it comes later into another test's console.
    EXPECT_TRUE(pumpUntil([&] {
        for (int r = rows; r < w()->lstIPCStock()->RowCount(); ++r)
            if (w()->lstIPCStock()->CellTextAt(r, 0) == QStringLiteral("Artikel A-100: Shop und Lexware stimmen überein."))
                return true;
        return false;
    }));
    maybeScreenshot(w(), "e2e-stock-console");
}

// A sync console started with a typed text that is no date would pass
// over the articles from the last valid date: it is refused, no job starts.
TEST_F(WindowE2E, ASyncConsoleStartedWithATypedTextThatIsNoDateStartsNoJob)
{
    const struct {
        const char* caption;
        JSONWidget* picker;
        QPushButton *start, *stop;
        JSONListbox* list;
        const char *statusFile, *notRunning;
    } consoles[] = {
        {"Lager", w()->jsDateTimePicker2(), w()->btnSyncStockStart(), w()->btnSyncStockStop(), w()->lstIPCStock(),
         "sync-stock-status.json", "Sync Lager läuft nicht."},
        {"Artikel", w()->jsDateTimePicker3(), w()->btnSyncArticlesStart(), w()->btnSyncArticlesStop(),
         w()->lstIPCArticles(), "sync-articles-status.json", "Sync Artikel läuft nicht."},
    };
    const QString message = QStringLiteral(
        "Das eingegebene Datum der letzten Synchronisation ist kein gültiges Datum.\r\rBitte geben Sie es als "
        "TT.MM.JJJJ hh:mm:ss ein oder wählen Sie es im Kalender.");
    for (const auto& c : consoles) {
        SCOPED_TRACE(c.caption);
        w()->sidebar_onListItemClicked(w()->sidebar(), 0, QString::fromUtf8(c.caption), nullptr);
        c.picker->run(QStringLiteral("pomuWidgetSet"), QStringLiteral("2026-01-02T03:04:05"), false);
        ASSERT_TRUE(pumpUntil([&] { return !pickerValue(c.picker).isEmpty(); }));
        c.picker->ExecuteJavaScriptSync(QStringLiteral("$('.dtp-input').val('32.13.2026'); 1"));
        const QByteArray statusBefore = testsupport::fileBytes(S->program->file(QString::fromUtf8(c.statusFile)));
        c.list->RemoveAllRows();
        S->dialogs->shown.clear();

        c.start->click();

        EXPECT_EQ(S->dialogs->messages(), QStringList{message});
        EXPECT_EQ(testsupport::fileBytes(S->program->file(QString::fromUtf8(c.statusFile))), statusBefore);
        c.stop->click();
        EXPECT_TRUE(pumpUntil([&] {
            return c.list->RowCount() > 0 && c.list->CellTextAt(c.list->RowCount() - 1, 0) == c.notRunning;
        }));
        expectNoModalLeft();
    }
    // A date typed and not yet committed is the one the job goes on from.
    w()->sidebar_onListItemClicked(w()->sidebar(), 0, QStringLiteral("Lager"), nullptr);
    w()->jsDateTimePicker2()->ExecuteJavaScriptSync(QStringLiteral("$('.dtp-input').val('01.02.2026 03:04:05'); 1"));
    w()->lstIPCStock()->RemoveAllRows();
    S->dialogs->shown.clear();
    w()->btnSyncStockStart()->click();
    EXPECT_TRUE(S->dialogs->messages().isEmpty()) << S->dialogs->messages().join("|").toStdString();
    EXPECT_TRUE(pumpUntil([&] {
        for (int r = 0; r < w()->lstIPCStock()->RowCount(); ++r)
            if (w()->lstIPCStock()->CellTextAt(r, 0).contains(QStringLiteral("seit 01.02.2026 03:04:05"))) return true;
        return false;
    })) << [&] {
        QStringList rows;
        for (int r = 0; r < w()->lstIPCStock()->RowCount(); ++r) rows << w()->lstIPCStock()->CellTextAt(r, 0);
        return rows.join(" | ").toStdString();
    }();
    w()->btnSyncStockStop()->click();
}

TEST_F(WindowE2E, SidebarEntries)
{
    auto press = [this](const QString& caption) {
        const int row = w()->sidebar()->findRowByName(caption);
        w()->sidebar_onListItemClicked(w()->sidebar(), row, caption, w()->sidebar()->RowTagAt(row));
    };
    press(QStringLiteral("API"));
    EXPECT_EQ(w()->containerMain()->SelectedPanelIndex(), 3);
    press(QStringLiteral("Artikel"));
    EXPECT_EQ(w()->containerMain()->SelectedPanelIndex(), 6);

    // "Sync" shows the notice every time.
    int notices = 0;
    QTimer closer;
    QObject::connect(&closer, &QTimer::timeout, [&] {
        if (auto* m = qobject_cast<winMessage*>(QApplication::activeModalWidget())) {
            ++notices;
            m->btnSelect()->click();
        }
    });
    closer.start(20);
    {
        ModalBound bound; // a notice that "OK" does not close fails here instead of hanging
        press(QStringLiteral("Sync"));
        press(QStringLiteral("SYNC"));
    }
    closer.stop();
    EXPECT_EQ(notices, 2);
    EXPECT_EQ(w()->containerMain()->SelectedPanelIndex(), 4);

    press(QStringLiteral("EINSTELLUNGEN")); // a heading does nothing
    EXPECT_EQ(w()->containerMain()->SelectedPanelIndex(), 4);

    press(QStringLiteral("Kontakt"));
    ASSERT_EQ(S->urls->opened.size(), 1);
    EXPECT_EQ(S->urls->opened.first().scheme(), QStringLiteral("https"));
    EXPECT_EQ(S->urls->opened.first().query(), QStringLiteral("product=Quorix"));
    EXPECT_EQ(w()->containerMain()->SelectedPanelIndex(), 4);

    // The desktop's opener is "false" here: the engine reports "ERROR".
    press(QStringLiteral("Logdateien"));
    EXPECT_EQ(S->dialogs->messages(), QStringList{QStringLiteral("Der Log-Ordner konnte nicht geöffnet werden.")});
    // "Konfiguration" reports its failure the same way, naming the file.
    press(QStringLiteral("Konfiguration"));
    ASSERT_EQ(S->dialogs->messages().size(), 2);
    EXPECT_EQ(S->dialogs->messages().last(), QStringLiteral("Die Konfigurationsdatei konnte nicht geöffnet werden:\r") +
                                                 QDir::toNativeSeparators(S->program->file("config.json")));

    press(QStringLiteral("Über Quorix"));
    EXPECT_EQ(w()->containerMain()->SelectedPanelIndex(), 2);
    EXPECT_TRUE(pumpUntil([this] {
        return w()->jsInfo()->ExecuteJavaScriptSync(QStringLiteral("document.getElementById('app').textContent")) ==
               QStringLiteral("Quorix 26.0.0");
    }));

    press(QStringLiteral("Bestellungen"));
    EXPECT_EQ(w()->containerMain()->SelectedPanelIndex(), 0);
}

TEST_F(WindowE2E, HelpLinksOpenTheirManualPageInOneViewer)
{
    w()->containerMain()->setSelectedPanelIndex(5);
    QTest::mouseClick(w()->lnkHelp8(), Qt::LeftButton);
    PythonEngineV2Doc* doc = PythonEngineV2Doc::openInstance();
    ASSERT_NE(doc, nullptr);
    auto shows = [doc](const char* path) {
        return pumpUntil([&] { return doc->docViewer()->url().toString().endsWith(QString::fromUtf8(path)); });
    };
    EXPECT_TRUE(shows("/docs/manual/lager/#manueller-sync")) << doc->docViewer()->url().toString().toStdString();
    QTest::mouseClick(w()->lnkHelp9(), Qt::LeftButton);
    EXPECT_EQ(PythonEngineV2Doc::openInstance(), doc);
    EXPECT_TRUE(shows("/docs/manual/artikel/#manueller-sync")) << doc->docViewer()->url().toString().toStdString();
    doc->close();

    // The pointing hand over a link, the arrow again outside.
    DesktopLabel* link = w()->lnkHelp();
    QEnterEvent enter(QPointF(2, 2), QPointF(2, 2), QPointF(2, 2));
    QApplication::sendEvent(link, &enter);
    EXPECT_EQ(link->cursor().shape(), Qt::PointingHandCursor);
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(link, &leave);
    EXPECT_EQ(link->cursor().shape(), Qt::ArrowCursor);
}

// What reaches the main window, the shop chooser and the manual while the
// chooser is open, and the warning of a dialog run a second time.
class ChooserWatch : public QObject {
public:
    explicit ChooserWatch(QWidget* main) : m_main(main)
    {
        qApp->installEventFilter(this);
        s_self = this;
        m_previous = qInstallMessageHandler(&ChooserWatch::message);
    }
    ~ChooserWatch() override
    {
        qInstallMessageHandler(m_previous);
        s_self = nullptr;
        qApp->removeEventFilter(this);
    }
    int mainPresses = 0, mainKeys = 0, chooserPresses = 0, chooserShows = 0, secondRuns = 0;

protected:
    bool eventFilter(QObject* o, QEvent* e) override
    {
        auto* w = qobject_cast<QWidget*>(o);
        if (!w) return false;
        if (e->type() == QEvent::Show && qobject_cast<winSelectShop*>(w)) ++chooserShows;
        if (e->type() == QEvent::MouseButtonPress && qobject_cast<winSelectShop*>(w->window())) ++chooserPresses;
        if (w->window() == m_main) {
            if (e->type() == QEvent::MouseButtonPress) ++mainPresses;
            if (e->type() == QEvent::KeyPress) ++mainKeys;
        }
        return false;
    }

private:
    static void message(QtMsgType type, const QMessageLogContext& context, const QString& text)
    {
        if (s_self && text.contains(QLatin1String("Recursive call"))) ++s_self->secondRuns;
        if (s_self && s_self->m_previous) s_self->m_previous(type, context, text);
    }
    static inline ChooserWatch* s_self = nullptr;
    QPointer<QWidget> m_main;
    QtMessageHandler m_previous = nullptr;
};

// Every shop chooser there is, open or not.
QList<winSelectShop*> choosers()
{
    QList<winSelectShop*> found;
    for (QWidget* w : QApplication::allWidgets())
        if (auto* c = qobject_cast<winSelectShop*>(w)) found << c;
    return found;
}

// The windows as the screen shows them, the last one on top.
void desktopScreenshot(const QList<QWidget*>& windows, const char* name)
{
    const QByteArray dir = qgetenv("QUORIX_SCREENSHOT_DIR");
    if (dir.isEmpty()) return;
    QRect area;
    for (QWidget* w : windows) area |= w->geometry();
    QImage shot(area.size(), QImage::Format_RGB32);
    shot.fill(Qt::darkGray);
    QPainter painter(&shot);
    for (QWidget* w : windows) painter.drawPixmap(w->geometry().topLeft() - area.topLeft(), w->grab());
    painter.end();
    shot.save(QString::fromLocal8Bit(dir) + "/" + name + ".png");
}

// A press and release where the user clicks: through the window, as the
// window system delivers it (a window blocked by a modal one gets nothing).
void clickInWindow(QWidget* widget, QPoint at)
{
    QWidget* top = widget->window();
    QTest::mouseClick(top->windowHandle(), Qt::LeftButton, {}, widget->mapTo(top, at));
}

TEST_F(WindowE2E, TheShopChooserHoldsTheMainWindowButLeavesItsManualUsable)
{
    const QString shop = w()->currentShop;
    ASSERT_FALSE(shop.isEmpty());
    VerticalMenu* menu = w()->sidebar();
    const QRect shopRow = menu->RowRect(menu->findRowByName(QStringLiteral("Shop")));
    ChooserWatch watch(w());

    struct Seen {
        bool manualShown = false, scrolled = false, linkFollowed = false, openAfterManual = false,
             selected = false;
    } seen;
    // The user: clicks "Shop" once more while the chooser opens, presses a key
    // and clicks "Shop" again over the open chooser, opens "Hilfe", scrolls
    // the manual with the keyboard, follows one of its links, closes it, then
    // picks the row of the current shop and presses "Auswählen".
    bool acted = false;
    QElapsedTimer finished;
    QTimer user;
    user.setInterval(20);
    QObject::connect(&user, &QTimer::timeout, w(), [&] {
        winSelectShop* chooser = nullptr;
        for (winSelectShop* c : choosers())
            if (c->isVisible() && c->lstShops()->RowCount() > 0) chooser = c; // its list is filled
        if (acted || !chooser) return;
        acted = true;
        struct Done {
            QElapsedTimer& t;
            ~Done() { t.start(); }
        } done{finished};
        QTest::keyClick(w()->windowHandle(), Qt::Key_Space);
        clickInWindow(menu, shopRow.center());
        // A screen reader's press on "Shop" gets past the modality.
        QAccessibleInterface* entry =
            QAccessible::queryAccessibleInterface(menu)->child(menu->findRowByName(QStringLiteral("Shop")));
        entry->actionInterface()->doAction(QAccessibleActionInterface::pressAction());

        clickInWindow(chooser->lnkHelp3(), chooser->lnkHelp3()->rect().center());
        QPointer<PythonEngineV2Doc> doc = PythonEngineV2Doc::openInstance();
        if (!doc) return;
        JSEngineV2* viewer = doc->docViewer();
        seen.manualShown = pumpUntil(
            [&] {
                return viewer->url().path() == QStringLiteral("/docs/manual/multishop/") &&
                       viewer->ExecuteJavaScriptSync(QStringLiteral("document.readyState")) == QStringLiteral("complete");
            });
        doc->resize(780, 350); // short enough to scroll
        pumpUntil(
            [&] {
                if (doc->isActiveWindow()) return true;
                doc->raise();
                doc->activateWindow();
                return false;
            }); // other test programs may share the display
        const QImage unscrolled = doc->grab().toImage();
        // A busy machine may not have the page's focus ready for the first key:
        // the user presses End again now and then, as a person would.
        QElapsedTimer sinceKey;
        seen.scrolled = pumpUntil(
            [&] {
                if (!sinceKey.isValid() || sinceKey.elapsed() > 2000) {
                    QTest::keyClick(doc->windowHandle(), Qt::Key_End);
                    sinceKey.start();
                }
                return viewer->ExecuteJavaScriptSync(QStringLiteral("String(window.scrollY > 0)")) == "true";
            });
        if (seen.scrolled && !qEnvironmentVariableIsEmpty("QUORIX_SCREENSHOT_DIR")) {
            pumpUntil([&] { return doc->grab().toImage() != unscrolled; }); // the page's next frame
            desktopScreenshot({w(), chooser, doc}, "e2e-chooser-with-manual");
        }
        viewer->ExecuteJavaScriptSync(QStringLiteral("window.scrollTo(0, 0)"));
        const QStringList link = viewer
                                     ->ExecuteJavaScriptSync(QStringLiteral(
                                         "(function(){var r=document.querySelectorAll('nav a')[1]."
                                         "getBoundingClientRect();return (r.left+r.width/2)+' '+(r.top+r.height/2);})()"))
                                     .split(' ');
        if (link.size() == 2)
            clickInWindow(viewer, QPointF(link[0].toDouble(), link[1].toDouble()).toPoint());
        seen.linkFollowed = pumpUntil(
            [&] { return viewer->url().path() == QStringLiteral("/docs/manual/installation/"); });
        doc->close();

        seen.openAfterManual = chooser->isVisible();
        JSONListbox* list = chooser->lstShops();
        for (int r = 0; r < list->RowCount(); ++r)
            if (ShopProfiles::isCurrentShop(list->CellTextAt(r, 0), shop))
                clickInWindow(list->viewport(), list->visualRect(list->model()->index(r, 0)).center());
        QObject::connect(chooser, &QDialog::accepted, &user, [&] { seen.selected = true; });
        clickInWindow(chooser->btnSelect(), chooser->btnSelect()->rect().center());
    });
    // Whatever went wrong, no chooser stays open for ever: the bound runs
    // from the start, and once more from the end of the user's doings.
    QTimer cleanUp;
    cleanUp.setInterval(100);
    QElapsedTimer since;
    since.start();
    QObject::connect(&cleanUp, &QTimer::timeout, w(), [&] {
        if (since.elapsed() < 2 * testsupport::kBoundMs &&
            !(finished.isValid() && finished.elapsed() > testsupport::kBoundMs))
            return;
        for (winSelectShop* c : choosers()) c->reject();
    });
    cleanUp.start();
    // The user presses "Shop"; the button comes up while the chooser asks the
    // engine for its list, and a second click follows at once.
    QWindow* mainWindow = w()->windowHandle();
    const QPoint shopAt = menu->mapTo(w(), shopRow.center());
    QTimer::singleShot(0, w(), [&] {
        QTest::mouseRelease(mainWindow, Qt::LeftButton, {}, shopAt);
        QTest::mouseClick(mainWindow, Qt::LeftButton, {}, shopAt);
    });
    user.start();
    QTest::mousePress(mainWindow, Qt::LeftButton, {}, shopAt);
    user.stop();
    pumpUntil([] { return choosers().isEmpty(); });
    cleanUp.stop();

    EXPECT_TRUE(acted) << "no chooser showed its list";
    EXPECT_TRUE(seen.manualShown);
    EXPECT_TRUE(seen.scrolled) << "the manual took no key";
    EXPECT_TRUE(seen.linkFollowed) << "the manual took no click";
    EXPECT_TRUE(seen.openAfterManual);
    EXPECT_TRUE(seen.selected) << "\"Auswählen\" did not close the chooser";
    EXPECT_EQ(watch.chooserPresses, 3) << "\"Hilfe\", the row and \"Auswählen\"";
    EXPECT_EQ(watch.chooserShows, 1);
    EXPECT_EQ(watch.secondRuns, 0);
    EXPECT_EQ(watch.mainPresses, 1) << "only the click that opened the chooser";
    EXPECT_EQ(watch.mainKeys, 0);
    EXPECT_TRUE(choosers().isEmpty());
    EXPECT_EQ(w()->currentShop, shop);
    expectNoModalLeft();
}

TEST_F(WindowE2E, AClickOnAnEmptyAreaClosesTheOrdersDatePopup)
{
    w()->containerMain()->setSelectedPanelIndex(0);
    JSONWidget* picker = w()->jsDateTimePicker();
    auto popupOpen = [picker] {
        return picker->ExecuteJavaScriptSync(QStringLiteral("!document.querySelector('.dtp-popup').hidden")) ==
               QStringLiteral("true");
    };
    picker->ExecuteJavaScript(QStringLiteral("document.querySelector('.dtp-open').click()"));
    ASSERT_TRUE(pumpUntil(popupOpen));
    // Below the sidebar's last entry: the window's own surface.
    QTest::mouseClick(w()->centralWidget(), Qt::LeftButton, {}, QPoint(80, 700));
    EXPECT_TRUE(pumpUntil([&] { return !popupOpen(); }));
}

TEST_F(WindowE2E, ARestartShowsTheLastFetchTimeAndTheKeptOrders)
{
    fetchAll();
    const QString lastFetch = pickerValue(w()->jsDateTimePicker());
    ASSERT_FALSE(lastFetch.isEmpty());
    const int keptBeforeClose = w()->lstOrders()->RowCount();
    closeWindow();
    ASSERT_TRUE(S->window.isNull());
    // The status document keeps the time of the last fetch.
    const QString kept = S->program->readJson("sync-orders-status.json").value("woo.api.lastSyncOrders").toString();
    EXPECT_GE(kept, lastFetch);
    startWindow();
    ASSERT_TRUE(S->window);
    EXPECT_TRUE(pumpUntil([&] { return pickerValue(S->window->jsDateTimePicker()) == kept; }))
        << pickerValue(S->window->jsDateTimePicker()).toStdString();
    // The fetched orders not exported are listed again after the restart.
    EXPECT_GT(keptBeforeClose, 0);
    EXPECT_EQ(S->window->lstOrders()->RowCount(), keptBeforeClose);
    EXPECT_EQ(S->window->sidebar()->getBadge(QStringLiteral("Bestellungen")).toString(),
              QString::number(keptBeforeClose));
    maybeScreenshot(S->window, "e2e-restart");
}

TEST_F(WindowE2E, ClosingHidesTheWindowThenStopsSocketsAndEngine)
{
    winMainWindow* window = w();
    QPointer<UDPSocket> stock = window->IpcSyncStock();
    QPointer<QUdpSocket> engineSocket = window->PythonEngineV21()->ipcSocket;
    ASSERT_TRUE(stock && engineSocket);
    // What each closing step finds when it happens.
    int visibleAtSocketClose = -1, visibleAtEngineStop = -1, socketOpenAtEngineStop = -1;
    QObject::connect(stock, &QAbstractSocket::stateChanged, [&](QAbstractSocket::SocketState st) {
        if (st == QAbstractSocket::UnconnectedState && visibleAtSocketClose < 0)
            visibleAtSocketClose = window->isVisible();
    });
    QObject::connect(engineSocket, &QAbstractSocket::stateChanged, [&](QAbstractSocket::SocketState st) {
        if (st != QAbstractSocket::UnconnectedState || visibleAtEngineStop >= 0) return;
        visibleAtEngineStop = window->isVisible();
        socketOpenAtEngineStop = stock && stock->IsConnected();
    });
    const QString pid = S->program->file("python/main.pid");

    // A fetch, and the window closed at once: the fetch time is in its file.
    ASSERT_TRUE(S->shop->reset());
    window->jsDateTimePicker()->run(QStringLiteral("pomuWidgetSet"), QStringLiteral("2020-01-01T00:00:00"), false);
    const QString before = QDateTime::currentDateTime().addSecs(-1).toString("yyyy-MM-ddTHH:mm:ss");
    window->btnGetOrders()->click();
    window->close();
    EXPECT_GE(S->program->readJson("sync-orders-status.json").value("woo.api.lastSyncOrders").toString(), before);

    EXPECT_EQ(visibleAtSocketClose, 0); // hidden first
    EXPECT_EQ(visibleAtEngineStop, 0);
    EXPECT_EQ(socketOpenAtEngineStop, 0); // the sockets closed before the engine was stopped
    EXPECT_TRUE(pumpUntil([&] { return !QFile::exists(pid); })) << "the engine did not end";
    pumpUntil([] { return S->window.isNull(); });
}

#include "window_e2e_test.moc"
