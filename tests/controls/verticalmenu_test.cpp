#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QLineEdit>
#include <QMouseEvent>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "common/Bound.h"
#include "common/ScaledPicture.h"
#include "common/QtPrinters.h"
#include "app/OS.h"
#include "controls/TextMeasure.h"
#include "controls/VerticalMenu.h"

namespace {

struct Click {
    int row;
    QString caption;
    QString type;
};

// A sidebar laid out like the main window's, with fixed text metrics.
class VerticalMenuTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        menu.setTextMeasure(&measure);
        menu.resize(171, 600);
        menu.open();
        QObject::connect(&menu, &VerticalMenu::onListItemClicked,
                         [this](int row, const QString& caption, VerticalMenuRowTag* tag) {
                             clicks.push_back({row, caption, tag ? tag->type : QString()});
                         });
    }
    void fill()
    {
        menu.addMenu(QStringLiteral("AUSWAHL"));                                   // 0
        menu.addLink(QStringLiteral("Bestellungen"), QStringLiteral("img/Orders.png"), false); // 1
        menu.addLink(QStringLiteral("Lager"), QStringLiteral("img/Stock.png"), false);        // 2
        menu.addLink(QStringLiteral("Shop"), QStringLiteral("img/MultiShop.png"), true);      // 3
        menu.addSpace();                                                             // 4
        menu.addMenu(QStringLiteral("INFO"));                                        // 5
        menu.addLink(QStringLiteral("Über Quorix"), QStringLiteral("img/Info.png"), false);   // 6
    }
    QPoint rowCentre(int row) const { return menu.RowRect(row).center(); }
    void press(int row) { QTest::mouseClick(&menu, Qt::LeftButton, {}, rowCentre(row)); }
    QStringList captions() const
    {
        QStringList c;
        for (int i = 0; i < menu.RowCount(); ++i) c << menu.CellTextAt(i);
        return c;
    }

    FixedTextMeasure measure{10, 12, 10};
    VerticalMenu menu;
    std::vector<Click> clicks;
};

TEST_F(VerticalMenuTest, RowsAreFoundByCaptionIgnoringAsciiCaseOnly)
{
    fill();
    menu.addLink(QStringLiteral("Lager"), QString(), false); // a second "Lager" at row 7
    struct Case { QString caption; int row; };
    const Case cases[] = {
        {"bestellungen", 1}, {"LAGER", 2}, {"Lager", 2}, {"", 4},
        {"ÜBER QUORIX", 6}, {"über quorix", -1}, // Ü and ü are not folded {"Bestellung", -1}, {"Gibt es nicht", -1},
    };
    for (const Case& c : cases) EXPECT_EQ(menu.findRowByName(c.caption), c.row) << c.caption.toStdString();
}

TEST_F(VerticalMenuTest, OperationsOnAMissingCaptionDoNothing)
{
    fill();
    menu.selectLink(QStringLiteral("Lager"));
    const QStringList before = captions();
    const QString missing = QStringLiteral("Gibt es nicht");
    menu.setBadge(missing, 5);
    menu.setBadgeColor(missing, Qt::red, Qt::white);
    menu.enableLink(missing);
    menu.disableLink(missing);
    menu.selectLink(missing);
    menu.removeLink(missing);
    menu.addLinkAfter(missing, QStringLiteral("Neu"), QString(), false);
    EXPECT_EQ(captions(), before);
    EXPECT_EQ(menu.selectedRow, 2);
    EXPECT_EQ(menu.selectedName, "Lager");
    EXPECT_EQ(menu.getBadge(missing), QVariant(0));
    // A badge never set reads as the integer 0; a set one as stored.
    EXPECT_EQ(menu.getBadge(QStringLiteral("Lager")), QVariant(0));
    menu.setBadge(QStringLiteral("lager"), 17);
    EXPECT_EQ(menu.getBadge(QStringLiteral("Lager")), QVariant(17));
}

TEST_F(VerticalMenuTest, SelectLinkKeepsTheCaptionAsPassedAndRaisesNothing)
{
    fill();
    menu.selectLink(QStringLiteral("bestellungen"));
    EXPECT_EQ(menu.selectedName, "bestellungen");
    EXPECT_EQ(menu.selectedRow, 1);
    menu.selectLink(QStringLiteral("INFO")); // a heading can be selected this way
    EXPECT_EQ(menu.selectedRow, 5);
    EXPECT_TRUE(clicks.empty());
}

TEST_F(VerticalMenuTest, PressesOnEachKindOfRow)
{
    fill();
    menu.selectLink(QStringLiteral("Bestellungen"));
    struct Case { int row; QString caption, type; int selectedAfter; };
    const Case cases[] = {
        {2, "Lager", "link", 2},        // a link becomes the selection
        {3, "Shop", "external", 2},     // an external entry leaves it
        {0, "AUSWAHL", "menu", 2},      // so do headings
        {4, "", "space", 2},            // and spacers
        {6, "Über Quorix", "link", 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.caption.toStdString());
        clicks.clear();
        press(c.row);
        ASSERT_EQ(clicks.size(), 1u);
        EXPECT_EQ(clicks[0].row, c.row);
        EXPECT_EQ(clicks[0].caption, c.caption);
        EXPECT_EQ(clicks[0].type, c.type);
        EXPECT_EQ(menu.selectedRow, c.selectedAfter);
        EXPECT_EQ(menu.selectedName, menu.CellTextAt(c.selectedAfter));
        // The list's own selection follows every press.
        EXPECT_EQ(menu.SelectedRowIndex(), c.row);
    }
    // Below the last row nothing is raised.
    clicks.clear();
    QTest::mouseClick(&menu, Qt::LeftButton, {}, QPoint(50, 590));
    EXPECT_TRUE(clicks.empty());
}

TEST_F(VerticalMenuTest, DisabledRowsIgnorePressesUntilEnabledAgain)
{
    fill();
    menu.selectLink(QStringLiteral("Bestellungen"));
    menu.disableLink(QStringLiteral("lager"));
    press(2);
    EXPECT_TRUE(clicks.empty());
    EXPECT_EQ(menu.selectedRow, 1);
    EXPECT_EQ(menu.selectedName, "Bestellungen");

    menu.enableLink(QStringLiteral("Lager"));
    press(2);
    ASSERT_EQ(clicks.size(), 1u);
    EXPECT_EQ(menu.selectedRow, 2);

    // A disabled sidebar takes no clicks at all.
    clicks.clear();
    menu.setEnabled(false);
    press(6);
    EXPECT_TRUE(clicks.empty());
}

TEST_F(VerticalMenuTest, OpeningClearsRowsAndTakesTheRowHeight)
{
    VerticalMenu fresh;
    QSignalSpy opened(&fresh, &VerticalMenu::onOpen);
    fresh.addLink(QStringLiteral("Vorher"), QString(), false);
    fresh.RowHeight = 30;
    fresh.open();
    EXPECT_EQ(fresh.RowCount(), 0);
    EXPECT_EQ(opened.count(), 1);
    EXPECT_EQ(fresh.rowHeight(), 30);
    fresh.RowHeight = 50; // later changes take no effect
    fresh.addMenu(QStringLiteral("A"));
    fresh.addMenu(QStringLiteral("B"));
    EXPECT_EQ(fresh.RowRect(1).top(), 30);
    EXPECT_EQ(fresh.RowAt(QPoint(5, 45)), 1);

    // Opening happens once; the first show opens a sidebar the owner has not.
    fresh.open();
    EXPECT_EQ(fresh.RowCount(), 2);
    VerticalMenu shown;
    shown.addMenu(QStringLiteral("Vorher"));
    shown.show();
    EXPECT_TRUE(shown.isOpen());
    EXPECT_EQ(shown.RowCount(), 0);
}

TEST_F(VerticalMenuTest, InsertingBelowARow)
{
    fill();
    QTemporaryDir dir;
    const QString icon = dir.filePath(QStringLiteral("icon.png"));
    QImage(8, 8, QImage::Format_ARGB32).save(icon);

    EXPECT_TRUE(menu.addLinkAt(-1, QStringLiteral("Oben"), icon, false));
    EXPECT_EQ(menu.CellTextAt(0), "Oben");
    EXPECT_FALSE(menu.RowTagAt(0)->icon.isNull()) << "a complete path";

    // A program folder that holds img/probe.png, and a working folder that
    // does not: the same relative name is an icon for addLink only.
    QTemporaryDir program, work;
    ASSERT_TRUE(QDir(program.path()).mkpath("img"));
    ASSERT_TRUE(QImage(8, 8, QImage::Format_ARGB32).save(program.filePath("img/probe.png")));
    const QString oldWork = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(work.path()));
    OS::setAppResourcesPathForTesting(program.path());
    menu.addLinkAfter(QStringLiteral("lager"), QStringLiteral("Neu"), QStringLiteral("img/probe.png"), true);
    menu.addLink(QStringLiteral("Verbunden"), QStringLiteral("img/probe.png"), false);
    OS::setAppResourcesPathForTesting(QStringLiteral(QUORIX_PROGRAM_DIR));
    QDir::setCurrent(oldWork);
    const int lager = menu.findRowByName(QStringLiteral("Lager"));
    EXPECT_EQ(menu.CellTextAt(lager + 1), "Neu");
    EXPECT_EQ(menu.RowTagAt(lager + 1)->type, "external");
    EXPECT_TRUE(menu.RowTagAt(lager + 1)->icon.isNull()) << "not joined to the program folder";
    EXPECT_FALSE(menu.RowTagAt(menu.findRowByName(QStringLiteral("Verbunden")))->icon.isNull());
    menu.removeLink(QStringLiteral("Verbunden"));

    const int count = menu.RowCount();
    EXPECT_FALSE(menu.addLinkAt(-2, QStringLiteral("X"), QString(), false));
    EXPECT_FALSE(menu.addLinkAt(count, QStringLiteral("X"), QString(), false));
    EXPECT_TRUE(menu.addLinkAt(count - 1, QStringLiteral("Unten"), QString(), false));
    EXPECT_EQ(menu.CellTextAt(count), "Unten");
}

TEST_F(VerticalMenuTest, IconsComeFromTheProgramFolderAndAMissingOneIsNoError)
{
    fill();
    EXPECT_FALSE(menu.RowTagAt(1)->icon.isNull()) << "img/Orders.png in the program folder";
    menu.addLink(QStringLiteral("Ohne Bild"), QStringLiteral("img/GibtEsNicht.png"), false);
    const int row = menu.findRowByName(QStringLiteral("Ohne Bild"));
    ASSERT_GE(row, 0);
    EXPECT_TRUE(menu.RowTagAt(row)->icon.isNull());
    EXPECT_EQ(menu.RowTagAt(row)->type, "link");
}

#ifndef _WIN32
// What someone who may write into the program folder puts in the place of an
// icon: a named pipe (a picture loader would wait on it for good), a link to
// a picture elsewhere, a folder, a file far too large, a small file that
// decodes to a picture far larger than an icon. Each is left out at once, the entry is made without its icon, and the program's log names the
// file and why; a plain picture beside them is shown.
TEST_F(VerticalMenuTest, AnIconThatIsNotAPlainFileIsLeftOutAndLoggedAndNothingWaits)
{
    QTemporaryDir program, elsewhere;
    ASSERT_TRUE(QDir(program.path()).mkpath("img") && QDir(program.path()).mkpath("python/logs"));
    const QString picture = elsewhere.filePath("bild.png");
    ASSERT_TRUE(QImage(8, 8, QImage::Format_ARGB32).save(picture));
    const QString pipe = program.filePath("img/Pipe.png");
    ASSERT_EQ(::mkfifo(QFile::encodeName(pipe).constData(), 0644), 0);
    ASSERT_TRUE(QFile::link(picture, program.filePath("img/Link.png")));
    ASSERT_TRUE(QDir(program.path()).mkpath("img/Ordner.png"));
    {
        QFile large(program.filePath("img/Gross.png"));
        ASSERT_TRUE(large.open(QIODevice::WriteOnly) && large.resize(17 * 1024 * 1024));
    }
    ASSERT_TRUE(QImage(8, 8, QImage::Format_ARGB32).save(program.filePath("img/Gut.png")));
    // Small files that decode to pictures far larger than an icon (120 MB and 4 MB as 32-bit pixels).
    const struct {
        const char* name;
        QSize size;
    } huge[] = {{"img/Riesig.png", QSize(5600, 5600)}, {"img/Breit.png", QSize(1025, 1)}};
    for (const auto& h : huge) {
        QImage picture(h.size, QImage::Format_Mono);
        picture.fill(0);
        ASSERT_TRUE(picture.save(program.filePath(h.name)));
        ASSERT_LT(QFileInfo(program.filePath(h.name)).size(), 1024 * 1024);
    }

    // A load that waited for the pipe's writer would never end: after the bound a writer comes, so
    // that the test can say so.
    std::mutex lock;
    std::condition_variable finished;
    bool done = false;
    std::atomic<bool> released{false};
    std::thread writer([&] {
        std::unique_lock<std::mutex> held(lock);
        if (finished.wait_for(held, std::chrono::milliseconds(testsupport::kBoundMs), [&] { return done; })) return;
        released = true;
        const int fd = ::open(QFile::encodeName(pipe).constData(), O_WRONLY | O_NONBLOCK);
        if (fd >= 0) ::close(fd);
    });
    OS::setAppResourcesPathForTesting(program.path());
    struct Case { const char* file; const char* cause; } cases[] = {
        {"img/Pipe.png", "Sie ist keine gewöhnliche Datei"},
        {"img/Link.png", "An ihrer Stelle steht ein Link; ihm wird nicht gefolgt."},
        {"img/Ordner.png", "Sie ist keine gewöhnliche Datei"},
        {"img/Gross.png", "Sie ist größer als 16 MB."},
        {"img/Riesig.png", "Das Bild ist 5600 × 5600 Pixel groß; gelesen werden höchstens 1024 × 1024 Pixel."},
        {"img/Breit.png", "Das Bild ist 1025 × 1 Pixel groß; gelesen werden höchstens 1024 × 1024 Pixel."},
        {"img/Gut.png", nullptr},
    };
    for (const Case& c : cases) menu.addLink(QString::fromLatin1(c.file), QString::fromLatin1(c.file), false);
    {
        std::lock_guard<std::mutex> held(lock);
        done = true;
    }
    finished.notify_all();
    writer.join();
    EXPECT_FALSE(released) << "the sidebar waited for a named pipe";
    QFile logFile(program.filePath("python/logs/quorix.log"));
    const QString log = logFile.open(QIODevice::ReadOnly) ? QString::fromUtf8(logFile.readAll()) : QString();
    OS::setAppResourcesPathForTesting(QStringLiteral(QUORIX_PROGRAM_DIR));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const int row = menu.findRowByName(QString::fromLatin1(c.file));
        ASSERT_GE(row, 0);
        EXPECT_EQ(menu.RowTagAt(row)->icon.isNull(), c.cause != nullptr);
        const QString line = QStringLiteral("Die Bilddatei %1 wurde nicht geladen. Grund: ")
                                 .arg(QDir::toNativeSeparators(program.filePath(QString::fromLatin1(c.file))));
        EXPECT_EQ(log.contains(line + QString::fromUtf8(c.cause ? c.cause : "")), c.cause != nullptr)
            << log.toStdString();
    }
    EXPECT_EQ(QImage(picture).size(), QSize(8, 8)) << "the picture a link led to stays as it was";
}
#endif

TEST_F(VerticalMenuTest, RemovingARowKeepsSelectionAndHoverOnTheirRows)
{
    fill();
    menu.selectLink(QStringLiteral("Über Quorix")); // row 6
    menu.hoverRow = 2;                               // "Lager"
    menu.removeLink(QStringLiteral("Bestellungen")); // above both
    EXPECT_EQ(menu.selectedRow, 5);
    EXPECT_EQ(menu.CellTextAt(menu.selectedRow), "Über Quorix");
    EXPECT_EQ(menu.hoverRow, 1);
    EXPECT_EQ(menu.CellTextAt(menu.hoverRow), "Lager");

    menu.removeLink(QStringLiteral("Lager")); // the hovered row goes
    EXPECT_EQ(menu.hoverRow, -1);
    EXPECT_EQ(menu.selectedRow, 4);

    menu.removeLink(QStringLiteral("ÜBER QUORIX")); // the selected row goes
    EXPECT_EQ(menu.selectedRow, -1);
    EXPECT_TRUE(menu.selectedName.isEmpty());

    // Inserting above the selection moves it along as well.
    menu.selectLink(QStringLiteral("Shop"));
    menu.addLinkAt(-1, QStringLiteral("Oben"), QString(), false);
    EXPECT_EQ(menu.CellTextAt(menu.selectedRow), "Shop");
}

TEST_F(VerticalMenuTest, BadgeColoursAreCopiedWhenTheRowIsMade)
{
    menu.BadgeColor = QColor(0xC7, 0x03, 0x00);
    menu.addMenu(QStringLiteral("Kopf"));
    menu.addLink(QStringLiteral("Eintrag"), QString(), false);
    menu.addSpace();
    menu.BadgeColor = QColor(0x00, 0x00, 0xFF);
    EXPECT_EQ(menu.RowTagAt(0)->badgeColor, QColor(0xC7, 0x03, 0x00));
    EXPECT_EQ(menu.RowTagAt(1)->badgeColor, QColor(0xC7, 0x03, 0x00));
    EXPECT_EQ(menu.RowTagAt(2)->badgeColor, QColor(0xC4, 0xC4, 0xC4));
    menu.setBadgeColor(QStringLiteral("eintrag"), Qt::green, Qt::black);
    EXPECT_EQ(menu.RowTagAt(1)->badgeColor, QColor(Qt::green));
    EXPECT_EQ(menu.RowTagAt(1)->badgeColorFont, QColor(Qt::black));
}

TEST_F(VerticalMenuTest, AdjustWidthFollowsTheWidestCaption)
{
    const QString hundred = QStringLiteral("abcdefghij"); // 100 pixels
    menu.adjustWidth(hundred);
    EXPECT_EQ(menu.width(), 171) << "AutoWidth off";

    menu.AutoWidth = true;
    menu.addLink(hundred, QString(), false);
    EXPECT_EQ(menu.width(), 38 + 100 + 14 + 16);
    menu.addMenu(QStringLiteral("kurz"));
    EXPECT_EQ(menu.width(), 168);
    menu.removeLink(hundred);
    EXPECT_EQ(menu.width(), 168) << "never narrows";

    VerticalMenu other;
    other.setTextMeasure(&measure);
    other.resize(300, 100);
    other.AutoWidth = true;
    other.LinkOffset = 20;
    other.adjustWidth(hundred);
    EXPECT_EQ(other.width(), 120) << "the first call sets the width even when narrower";
}

TEST_F(VerticalMenuTest, BadgeSizesFollowTextAndPadding)
{
    // Fixed metrics: 10 pixels a character, 12 a line.
    struct Case { QString text; int size; QSize expected; };
    const Case cases[] = {
        {"5", 10, {10 + 12, 12 + 4}},
        {"123", 10, {30 + 12, 12 + 4}},
        {" 7 ", 10, {10 + 12, 12 + 4}},    // trimmed
        {"5", 6, {10 + 10, 12 + 4}},       // below 8 counts as 8: padding 5 and 2
        {"5", 20, {10 + 26, 12 + 10}},
    };
    for (const Case& c : cases) {
        const QImage badge = menu.renderBadge(c.text, c.size, Qt::red, Qt::red);
        EXPECT_EQ(badge.size(), c.expected) << c.text.toStdString() << " at " << c.size;
        // The pill's ends are transparent corners, its middle opaque.
        EXPECT_EQ(qAlpha(badge.pixel(0, 0)), 0);
        EXPECT_EQ(QColor(badge.pixel(badge.width() / 2, 1)), QColor(Qt::red));
    }
    EXPECT_TRUE(menu.renderBadge(QStringLiteral("  "), 10, Qt::red, Qt::white).isNull());
}

// Pixel probes on flat areas of a painted sidebar.
class VerticalMenuPaintTest : public VerticalMenuTest {
protected:
    QColor at(int x, int row, int dy = 0)
    {
        const QImage img = menu.grab().toImage();
        return QColor(img.pixel(x, menu.RowRect(row).center().y() + dy));
    }
};

TEST_F(VerticalMenuPaintTest, BadgeShowsUnlessItsTextIsZero)
{
    fill();
    menu.setBadgeColor(QStringLiteral("Lager"), QColor(0xFF, 0x00, 0x00), QColor(0xFF, 0x00, 0x00));
    // Fixed metrics make a one-digit badge 22 x 16, its top at IconY + 1.
    const int y = 3 + 1 + 8;
    auto badgeShown = [&] {
        const QImage img = menu.grab().toImage();
        return QColor(img.pixel(171 - 10 - 3, menu.RowRect(2).top() + y)) == QColor(0xFF, 0x00, 0x00);
    };
    EXPECT_FALSE(badgeShown()) << "a new entry's 0";
    menu.setBadge(QStringLiteral("Lager"), 5);
    EXPECT_TRUE(badgeShown());
    menu.setBadge(QStringLiteral("Lager"), QStringLiteral("0"));
    EXPECT_FALSE(badgeShown());
    menu.setBadge(QStringLiteral("Lager"), 123);
    EXPECT_TRUE(badgeShown());
    menu.setBadge(QStringLiteral("Lager"), 0);
    EXPECT_FALSE(badgeShown());
}

// An entry keeps its icon no larger than it is drawn on the densest screen,
// and the picture it draws scaled once for the screen it is on: painting
// again scales nothing.
TEST_F(VerticalMenuPaintTest, AnEntryKeepsItsIconAtTheSizeItIsDrawn)
{
    QTemporaryDir dir;
    const struct {
        const char* file;
        QSize size;
        QSize held;
    } cases[] = {
        {"gross.png", QSize(1024, 768), QSize(64, 64)},
        {"hoch.png", QSize(20, 900), QSize(20, 64)},
        {"klein.png", QSize(40, 40), QSize(40, 40)},
    };
    for (const auto& c : cases) {
        QImage picture(c.size, QImage::Format_ARGB32);
        picture.fill(Qt::blue);
        ASSERT_TRUE(picture.save(dir.filePath(QString::fromLatin1(c.file))));
        ASSERT_TRUE(menu.addLinkAt(-1, QString::fromLatin1(c.file), dir.filePath(QString::fromLatin1(c.file)), false));
    }
    menu.grab();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const VerticalMenuRowTag* tag = menu.RowTagAt(menu.findRowByName(QString::fromLatin1(c.file)));
        ASSERT_NE(tag, nullptr);
        EXPECT_EQ(tag->icon.size(), c.held);
        const qreal dpr = menu.devicePixelRatioF();
        EXPECT_EQ(tag->shownIcon.size(), QSize(qRound(16 * dpr), qRound(16 * dpr)));
        const qint64 drawn = tag->shownIcon.cacheKey();
        menu.grab();
        EXPECT_EQ(tag->shownIcon.cacheKey(), drawn) << "scaled again at a later paint";
    }
    EXPECT_EQ(at(14 + 8, menu.findRowByName(QStringLiteral("klein.png"))), QColor(Qt::blue));
}

// On a screen scaled by a fraction (125 %, 150 % …) a row's icon starts
// inside a device pixel. It is drawn from a whole pixel all the same: a
// square of one colour covers as many pixels as it is wide at that scale,
// each in its colour, none blended with the sidebar's background (drawn
// from where the row puts it, its edges were resampled half into it).
TEST_F(VerticalMenuPaintTest, IconsLieOnWholeDevicePixelsAtEveryScale)
{
    QTemporaryDir dir;
    QImage picture(40, 40, QImage::Format_ARGB32);
    picture.fill(Qt::blue);
    ASSERT_TRUE(picture.save(dir.filePath(QStringLiteral("blau.png"))));
    menu.addMenu(QStringLiteral("AUSWAHL"));
    ASSERT_TRUE(menu.addLinkAt(0, QStringLiteral("Blau"), dir.filePath(QStringLiteral("blau.png")), false));
    const QRect cell = menu.RowRect(1);
    for (const qreal scale : {1.0, 1.25, 1.5, 1.75}) {
        SCOPED_TRACE(scale);
        const QImage img = pictureAt(menu, scale);
        const int across = int((cell.top() + menu.IconY + menu.IconHeight / 2.0) * scale);
        const int down = int((menu.IconX + menu.IconWidth / 2.0) * scale);
        int wide = 0, high = 0;
        for (int x = 0; x < int(menu.LinkOffset * scale); ++x) {
            const QColor c = img.pixelColor(x, across);
            wide += c == QColor(Qt::blue);
            EXPECT_TRUE(c == QColor(Qt::blue) || c == menu.ColorBackground) << "at " << x << " " << c.name().toStdString();
        }
        for (int y = int(cell.top() * scale); y < int((cell.bottom() + 1) * scale); ++y) {
            const QColor c = img.pixelColor(down, y);
            high += c == QColor(Qt::blue);
            EXPECT_TRUE(c == QColor(Qt::blue) || c == menu.ColorBackground) << "at " << y << " " << c.name().toStdString();
        }
        EXPECT_EQ(wide, qRound(menu.IconWidth * scale));
        EXPECT_EQ(high, qRound(menu.IconHeight * scale));
    }
}

TEST_F(VerticalMenuPaintTest, HighlightsBehindSelectedLinksAndHoveredEntries)
{
    fill();
    const QColor back = menu.ColorBackground, sel = menu.ColorBackgroundSelected, hov = menu.ColorBackgroundHover;
    menu.hoverRow = -1;
    menu.selectLink(QStringLiteral("Lager"));
    EXPECT_EQ(at(10, 2), sel);
    EXPECT_EQ(at(4, 2), back) << "inset 8";
    menu.selectLink(QStringLiteral("Shop"));
    EXPECT_EQ(at(10, 3), back) << "external entries show no selection";
    menu.disableLink(QStringLiteral("Lager"));
    menu.selectLink(QStringLiteral("Lager"));
    EXPECT_EQ(at(10, 2), sel) << "a disabled selected link keeps its background";

    menu.hoverRow = 3;
    EXPECT_EQ(at(10, 3), hov) << "external entries do hover";
    menu.Hover = false;
    EXPECT_EQ(at(10, 3), back);
    menu.Hover = true;
    menu.hoverRow = 2;
    EXPECT_EQ(at(10, 2), sel) << "disabled: no hover";

    menu.LinkOffset = 5;
    EXPECT_EQ(at(1, 2), sel) << "inset 0";
    menu.PaintBackground = false;
    EXPECT_EQ(at(10, 2), sel) << "highlights without the background";
}

TEST_F(VerticalMenuTest, HoverFollowsThePointerOverEnabledEntries)
{
    fill();
    menu.FingerPointer = true;
    menu.disableLink(QStringLiteral("Lager"));
    menu.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&menu, testsupport::kBoundMs));
    struct Step { int row; int hoverAfter; Qt::CursorShape cursor; };
    const Step steps[] = {
        {1, 1, Qt::PointingHandCursor},
        {0, 1, Qt::ArrowCursor},        // a heading keeps the last entry
        {2, 1, Qt::ArrowCursor},        // so does a disabled entry
        {3, 3, Qt::PointingHandCursor}, // external entries hover
        {4, 3, Qt::ArrowCursor},        // spacer
    };
    // Moves go straight to the sidebar: on a display shared with other tests
    // a window appearing elsewhere can send a stray leave between two moves.
    const auto moveTo = [&](QPoint p) {
        QMouseEvent move(QEvent::MouseMove, p, menu.mapToGlobal(p), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(&menu, &move);
    };
    for (const Step& s : steps) {
        moveTo(rowCentre(s.row));
        EXPECT_EQ(menu.hoverRow, s.hoverAfter) << "row " << s.row;
        EXPECT_EQ(menu.cursor().shape(), s.cursor) << "row " << s.row;
    }
    moveTo(QPoint(50, 590)); // below the rows
    EXPECT_EQ(menu.hoverRow, 3);
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(&menu, &leave);
    EXPECT_EQ(menu.hoverRow, -1);
}

TEST_F(VerticalMenuTest, CaptionStylesPerRowType)
{
    fill();
    menu.disableLink(QStringLiteral("Lager"));
    menu.ColorLinkSelected = QColor(0x11, 0x22, 0x33);
    const auto heading = menu.captionStyle(0);
    EXPECT_TRUE(heading.bold);
    EXPECT_EQ(heading.offset, 12);
    EXPECT_EQ(heading.color, QColor(0x6E, 0x6E, 0x6E));
    EXPECT_EQ(heading.size, 10);
    EXPECT_EQ(menu.captionStyle(1).offset, 38);
    EXPECT_EQ(menu.captionStyle(2).color, QColor(0xA0, 0xA0, 0xA0));
    press(3); // the list selects the external entry
    EXPECT_EQ(menu.captionStyle(3).color, QColor(0x11, 0x22, 0x33));
}

// Only the keyboard: Tab into the sidebar, arrows over the entries, Return
// and Space act like presses.
TEST_F(VerticalMenuTest, KeyboardMovesOverEntriesAndReturnPresses)
{
    fill();
    menu.disableLink(QStringLiteral("Lager"));
    menu.selectLink(QStringLiteral("Bestellungen"));
    QWidget window;
    auto* before = new QLineEdit(&window);
    menu.setParent(&window);
    struct GiveBack { // the fixture owns the sidebar, not the window
        VerticalMenu& m;
        ~GiveBack() { m.setParent(nullptr); }
    } giveBack{menu};
    menu.move(0, 30);
    window.resize(171, 640);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window, testsupport::kBoundMs));
    // Tab moves the focus inside the window whether or not the window system
    // has made it the active one (other tests may hold the display's focus).
    before->setFocus();
    ASSERT_EQ(window.focusWidget(), before);

    QTest::keyClick(before, Qt::Key_Tab);
    ASSERT_EQ(window.focusWidget(), &menu);
    EXPECT_EQ(menu.keyboardRow(), 1) << "the keyboard starts on the selected entry";

    struct Step { Qt::Key key; int row; };
    const Step steps[] = {
        {Qt::Key_Down, 3},  // over the disabled "Lager"
        {Qt::Key_Down, 6},  // over spacer and heading
        {Qt::Key_Down, 6},  // the last entry stays
        {Qt::Key_Up, 3},
        {Qt::Key_Home, 1},
        {Qt::Key_End, 6},
    };
    for (const Step& s : steps) {
        QTest::keyClick(&menu, s.key);
        EXPECT_EQ(menu.SelectedRowIndex(), s.row) << "after key " << s.key;
    }
    EXPECT_TRUE(clicks.empty()) << "moving presses nothing";
    EXPECT_EQ(menu.selectedRow, 1);

    QTest::keyClick(&menu, Qt::Key_Return);
    ASSERT_EQ(clicks.size(), 1u);
    EXPECT_EQ(clicks[0].caption, "Über Quorix");
    EXPECT_EQ(menu.selectedRow, 6);
    EXPECT_EQ(menu.selectedName, "Über Quorix");
    QTest::keyClick(&menu, Qt::Key_Up);
    QTest::keyClick(&menu, Qt::Key_Space); // the external entry: raised, selection kept
    ASSERT_EQ(clicks.size(), 2u);
    EXPECT_EQ(clicks[1].type, "external");
    EXPECT_EQ(menu.selectedRow, 6);
    QTest::keyClick(&menu, Qt::Key_Tab);
    EXPECT_NE(window.focusWidget(), &menu) << "Tab leaves the sidebar";
}

TEST_F(VerticalMenuTest, ScreenReadersSeeTheRowsWithCaptionsBadgesAndStates)
{
    fill();
    menu.disableLink(QStringLiteral("Lager"));
    menu.selectLink(QStringLiteral("Bestellungen"));
    menu.setBadge(QStringLiteral("Bestellungen"), 12);
    QAccessibleInterface* list = QAccessible::queryAccessibleInterface(&menu);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->role(), QAccessible::List);
    EXPECT_TRUE(list->state().focusable);
    ASSERT_EQ(list->childCount(), 7);

    QAccessibleInterface* heading = list->child(0);
    QAccessibleInterface* orders = list->child(1);
    QAccessibleInterface* stock = list->child(2);
    ASSERT_TRUE(heading && orders && stock);
    EXPECT_EQ(heading->role(), QAccessible::Heading);
    EXPECT_EQ(heading->text(QAccessible::Name), "AUSWAHL");
    EXPECT_EQ(orders->role(), QAccessible::ListItem);
    EXPECT_EQ(orders->text(QAccessible::Name), "Bestellungen");
    EXPECT_EQ(orders->text(QAccessible::Description), "12");
    EXPECT_TRUE(orders->state().selected);
    EXPECT_FALSE(orders->state().disabled);
    EXPECT_TRUE(stock->state().disabled);
    EXPECT_EQ(stock->text(QAccessible::Description), "");
    EXPECT_EQ(list->indexOfChild(stock), 2);
    EXPECT_EQ(stock->parent(), list);
    EXPECT_EQ(list->child(4)->role(), QAccessible::Separator);

    // A screen reader's press is a press.
    QAccessibleActionInterface* act = list->child(6)->actionInterface();
    ASSERT_NE(act, nullptr);
    act->doAction(QAccessibleActionInterface::pressAction());
    ASSERT_EQ(clicks.size(), 1u);
    EXPECT_EQ(clicks[0].caption, "Über Quorix");
    EXPECT_TRUE(list->child(6)->state().selected);
    EXPECT_TRUE(stock->actionInterface()->actionNames().isEmpty()) << "a disabled entry offers nothing";
}

} // namespace
