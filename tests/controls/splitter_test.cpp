/*
 * Tests Splitter, a bar that the pointer drags along one axis, moving itself and resizing or
 * shifting the widgets registered on either side. The fixture rebuilds the orders page layout for
 * each test and routes the bar's pointer readings to pointerPos through setPointerSource, so drags
 * need no real cursor. It also logs each signal as text, so a test can compare the order of
 * SplitterMoved, Docked, Undocked, MouseDrag, MouseUp and DoubleClick. The tests cover the
 * inclusive travel limits, refused moves, neighbours that follow, and docking at either end by
 * release, double press or Dock(). They also read the grip's pixels.
 */
#include <gtest/gtest.h>

#include <QMouseEvent>
#include <QSignalSpy>
#include <QTest>

#include "common/QtPrinters.h"
#include "controls/Splitter.h"

namespace {

// The main window's orders page: a window 780 high, a page panel at
// (172, 25), a list above the bar and a console below it. Positions in the
// comments are window coordinates. The list and console are registered only
// where a test needs them: they limit how far the bar may travel.
class SplitterTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        win.resize(1200, 780);
        page = new QWidget(&win);
        page->setGeometry(172, 25, 1028, 755);
        list = new QWidget(page);
        list->setGeometry(20, 120, 988, 400);      // Top 145, Height 400
        bar = new Splitter(page);
        // Page 522 plus the page's 25 gives window Top 547; the list ends at page 519 and the
        // console starts at 540, leaving gaps of 2 and 4 pixels around the 14-high bar.
        bar->setGeometry(20, 522, 988, 14);        // Left 192, Top 547
        console = new QWidget(page);
        console->setGeometry(20, 540, 988, 187);   // Top 565, Height 187
        bar->MinBeforeArea = 30;
        bar->MinAfterArea = 20;
        // The bar asks this lambda for the pointer, so dragBy drives a drag by changing
        // pointerPos; the bar is a child of win and goes with the fixture, so the captured this
        // stays valid.
        bar->setPointerSource([this] { return pointerPos; });
        bar->open();
        // Connected after open(), so Opening never enters the log.
        record();
    }
    // As the main window does in the bar's Opening handler.
    void registerNeighbours()
    {
        bar->AddControl(list, true);
        bar->AddControl(console, false);
    }

    void record()
    {
        QObject::connect(bar, &Splitter::SplitterMoved, [this](int l, int t) { log << QStringLiteral("SplitterMoved(%1,%2)").arg(l).arg(t); });
        QObject::connect(bar, &Splitter::Docked, [this](bool b) { log << QStringLiteral("Docked(%1)").arg(b); });
        QObject::connect(bar, &Splitter::Undocked, [this](bool b) { log << QStringLiteral("Undocked(%1)").arg(b); });
        QObject::connect(bar, &Splitter::MouseUp, [this](int, int) { log << QStringLiteral("MouseUp"); });
        QObject::connect(bar, &Splitter::MouseDrag, [this](int, int) { log << QStringLiteral("MouseDrag"); });
        QObject::connect(bar, &Splitter::DoubleClick, [this](int x, int y) { log << QStringLiteral("DoubleClick(%1,%2)").arg(x).arg(y); });
    }

    // The bar's Top in window coordinates, the unit the expected SplitterMoved entries and limits
    // are written in.
    int top() const { return bar->windowPosition().y(); }
    // A press, then drag steps to pointer offsets from the press.
    void press() { QTest::mousePress(bar, Qt::LeftButton, {}, QPoint(5, 5)); }
    void dragBy(int dx, int dy)
    {
        pointerPos += QPoint(dx, dy);
        // The local position stays at the press point (5, 5) and only the global position carries
        // pointerPos, so any movement the bar makes comes through its pointer source.
        QMouseEvent move(QEvent::MouseMove, QPointF(5, 5), QPointF(pointerPos), Qt::NoButton, Qt::LeftButton, {});
        QApplication::sendEvent(bar, &move);
    }
    void release() { QTest::mouseRelease(bar, Qt::LeftButton, {}, QPoint(5, 5)); }
    // Puts the bar at a window Top with an explicit move.
    void placeAt(int windowTop) { bar->MoveSplitter(0, windowTop - top()); }

    QWidget win;
    QWidget* page = nullptr;
    QWidget* list = nullptr;
    QWidget* console = nullptr;
    Splitter* bar = nullptr;
    QPoint pointerPos{700, 600};
    QStringList log;
};

TEST(SplitterOpening, AxisAndCursorFromTheShapeAtOpening)
{
    // A bar wider than tall becomes horizontal with the vertical-split cursor; one taller than
    // wide, or square, becomes vertical. Opening fires once per open(), and a fresh bar starts
    // undocked.
    struct Case { QSize size; bool horizontal; Qt::CursorShape cursor; };
    const Case cases[] = {
        {{988, 14}, true, Qt::SplitVCursor},
        {{14, 300}, false, Qt::SplitHCursor},
        {{20, 20}, false, Qt::SplitHCursor},
    };
    for (const Case& c : cases) {
        Splitter bar;
        bar.resize(c.size);
        QSignalSpy opening(&bar, &Splitter::Opening);
        bar.open();
        EXPECT_EQ(bar.isHorizontal(), c.horizontal);
        EXPECT_EQ(bar.cursor().shape(), c.cursor);
        EXPECT_EQ(bar.IsDockedPosition(), Splitter::NotDocked);
        EXPECT_FALSE(bar.IsDocked());
        EXPECT_EQ(opening.count(), 1);
    }
}

TEST_F(SplitterTest, MovesStayWithinInclusiveLimits)
{
    struct Case { int target; bool accepted; };
    // Accepted tops run from 30 to 760 inclusive: MinBeforeArea, and the 780-high window less
    // MinAfterArea; one pixel beyond either end is refused.
    const Case cases[] = {{30, true}, {29, false}, {760, true}, {761, false}, {400, true}};
    // Each case starts from the Top the previous one left; an accepted move emits exactly one
    // SplitterMoved, a refused one nothing.
    for (const Case& c : cases) {
        const int before = top();
        log.clear();
        placeAt(c.target);
        EXPECT_EQ(top(), c.accepted ? c.target : before) << c.target;
        EXPECT_EQ(log.size(), c.accepted ? 1 : 0) << c.target;
    }
}

TEST_F(SplitterTest, ARefusedDragKeepsThePointerBaseSoTheBarCatchesUp)
{
    placeAt(60);
    press();
    log.clear();
    dragBy(0, -31); // would be 29: refused, only MouseDrag
    EXPECT_EQ(top(), 60);
    dragBy(0, 11); // the motion adds up: 60 - 31 + 11 = 40
    EXPECT_EQ(top(), 40);
    dragBy(0, 0); // no motion: only MouseDrag
    // A refused step still reports MouseDrag, an accepted one reports SplitterMoved before
    // MouseDrag, and a drag with no motion reports only MouseDrag.
    EXPECT_EQ(log, (QStringList{"MouseDrag", "SplitterMoved(192,40)", "MouseDrag", "MouseDrag"}));
}

TEST_F(SplitterTest, NeighboursFollowTheBar)
{
    registerNeighbours();
    press();
    dragBy(17, 30); // sideways motion is ignored by a horizontal bar
    // 547 + 30 = 577; the list above grows by 30 to 430, while the console below moves down 30 to
    // page 570 and shrinks to 157.
    EXPECT_EQ(top(), 577);
    EXPECT_EQ(list->geometry(), QRect(20, 120, 988, 430));
    EXPECT_EQ(console->geometry(), QRect(20, 570, 988, 157)); // window Top 595
    // Now 30 above the start in all: the list is 400 - 30 high, and the console starts at page 540
    // - 30 = 510, 187 + 30 high.
    dragBy(0, -60);
    EXPECT_EQ(list->height(), 370);
    EXPECT_EQ(console->geometry(), QRect(20, 510, 988, 217)); // window Top 535
    // The gaps above and below the bar stay as laid out.
    EXPECT_EQ(bar->y() - list->geometry().bottom() - 1, 2);
    EXPECT_EQ(console->y() - bar->geometry().bottom() - 1, 4);
}

TEST_F(SplitterTest, ShiftedNeighboursRepeatsAndHiddenOnes)
{
    registerNeighbours();
    auto* above = new QWidget(page);
    above->setGeometry(0, 10, 50, 50);
    auto* below = new QWidget(page);
    below->setGeometry(0, 700, 50, 20);
    below->hide();
    // The no-resize neighbours only shift by the bar's step, whichever side they are on and even
    // while hidden.
    bar->AddControlNoResize(above, true);
    bar->AddControlNoResize(below, false);
    bar->AddControl(list, true); // the list now follows twice as far
    bar->MoveSplitter(0, 10);
    EXPECT_EQ(above->geometry(), QRect(0, 20, 50, 50));
    EXPECT_EQ(below->geometry(), QRect(0, 710, 50, 20));
    // The list, registered twice, grows twice: 400 + 2 × 10; the console, registered once, shrinks
    // by 10 to 177.
    EXPECT_EQ(list->height(), 420);
    EXPECT_EQ(console->height(), 177);
}

TEST_F(SplitterTest, AMoveThatWouldLeaveANeighbourWithANegativeSizeIsRefused)
{
    registerNeighbours();
    placeAt(547 + 190); // the console would be 187 - 190 high
    EXPECT_EQ(top(), 547);
    EXPECT_EQ(console->height(), 187);
    EXPECT_TRUE(log.isEmpty());
    placeAt(547 + 187); // exactly zero is allowed
    EXPECT_EQ(console->height(), 0);
    placeAt(146); // the list would be 400 + 187 - 588 high
    // From 734 the step to 146 is -588 and would leave the list at -1, so Top stays at 734; 147
    // leaves it exactly 0 and gives the console all 587.
    EXPECT_EQ(top(), 734);
    placeAt(147);
    EXPECT_EQ(list->height(), 0);
    EXPECT_EQ(console->height(), 587);
}

TEST_F(SplitterTest, VerticalBarsWorkOnLeftAndWidth)
{
    QWidget w;
    w.resize(800, 400);
    auto* left = new QWidget(&w);
    left->setGeometry(0, 0, 300, 400);
    auto* v = new Splitter(&w);
    v->setGeometry(300, 0, 10, 400);
    auto* right = new QWidget(&w);
    right->setGeometry(310, 0, 490, 400);
    v->setPointerSource([] { return QPoint(0, 0); });
    v->open();
    v->AddControl(left, true);
    v->AddControl(right, false);
    // A vertical bar moves along x only: the 33 is ignored, the left neighbour narrows to 250, and
    // the right one starts 50 further left, 540 wide.
    v->MoveSplitter(-50, 33);
    EXPECT_EQ(v->geometry(), QRect(250, 0, 10, 400));
    EXPECT_EQ(left->geometry(), QRect(0, 0, 250, 400));
    EXPECT_EQ(right->geometry(), QRect(260, 0, 540, 400));
}

TEST_F(SplitterTest, ReleaseDocksNearEitherEnd)
{
    struct Case { int at; QStringList events; int topAfter; Splitter::SplitterIs state; };
    // Tops 39 and 741 dock, 40 and 740 do not. A docking release reports MouseUp first, then the
    // move to the end, then Docked with true for the start and false for the far end.
    const Case cases[] = {
        {39, {"MouseUp", "SplitterMoved(192,30)", "Docked(1)"}, 30, Splitter::DockedBefore},
        {40, {"MouseUp"}, 40, Splitter::NotDocked},
        {740, {"MouseUp"}, 740, Splitter::NotDocked},
        {741, {"MouseUp", "SplitterMoved(192,760)", "Docked(0)"}, 760, Splitter::DockedAfter},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.at);
        // Each case passes through 400 first, so the step to c.at starts from one known Top.
        placeAt(400);
        placeAt(c.at);
        log.clear();
        press();
        release();
        EXPECT_EQ(log, c.events);
        EXPECT_EQ(top(), c.topAfter);
        EXPECT_EQ(bar->IsDockedPosition(), c.state);
        EXPECT_EQ(bar->IsDocked(), c.state != Splitter::NotDocked);
        if (bar->IsDocked()) {
            // Undock for the next case with a drag away from the end.
            press();
            dragBy(0, c.state == Splitter::DockedBefore ? 20 : -20);
            release();
            EXPECT_FALSE(bar->IsDocked());
        }
    }
}

TEST_F(SplitterTest, ADockedBarIgnoresReleasesUntilDraggedAway)
{
    bar->Dock(true);
    ASSERT_TRUE(bar->IsDocked());
    log.clear();
    press();
    // Still docked after a refused drag, the bar docks nothing further on release: only MouseDrag
    // and MouseUp appear.
    dragBy(0, -5); // further towards the start: refused, still docked
    EXPECT_TRUE(bar->IsDocked());
    release();
    EXPECT_EQ(log, (QStringList{"MouseDrag", "MouseUp"}));
    log.clear();
    bar->Dock(false); // docked: nothing
    QTest::mouseDClick(bar, Qt::LeftButton, {}, QPoint(5, 5)); // nothing, not even DoubleClick
    EXPECT_TRUE(log.isEmpty());
    press();
    dragBy(0, 12); // 12 below this press
    // The drag counts from the new press, so 30 + 12 = 42; leaving the dock reports the move, then
    // Undocked with the side it left, then MouseDrag.
    EXPECT_EQ(log, (QStringList{"SplitterMoved(192,42)", "Undocked(1)", "MouseDrag"}));
    EXPECT_EQ(bar->IsDockedPosition(), Splitter::NotDocked);
}

TEST_F(SplitterTest, SidewaysMotionUndocksWithoutMoving)
{
    bar->Dock(false);
    log.clear();
    press();
    dragBy(25, 0);
    // A horizontal bar ignores motion along x, but any drag of a docked bar undocks it; the move
    // is still reported, to the unchanged 760.
    EXPECT_EQ(log, (QStringList{"SplitterMoved(192,760)", "Undocked(0)", "MouseDrag"}));
    EXPECT_EQ(top(), 760);
}

TEST_F(SplitterTest, DoublePressActions)
{
    struct Case { int action; QStringList events; };
    // Action 1 docks at the start and 2 at the far end before DoubleClick; 0 and 7 only report
    // DoubleClick, with the press position in bar coordinates.
    const Case cases[] = {
        {0, {"DoubleClick(4,6)"}},
        {7, {"DoubleClick(4,6)"}},
        {1, {"SplitterMoved(192,30)", "Docked(1)", "DoubleClick(4,6)"}},
        {2, {"SplitterMoved(192,760)", "Docked(0)", "DoubleClick(4,6)"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.action);
        // Undocks what the previous case left docked, so each action starts free.
        if (bar->IsDocked()) {
            press();
            dragBy(0, bar->IsDockedPosition() == Splitter::DockedBefore ? 100 : -100);
            release();
        }
        log.clear();
        bar->DoubleClickAction = c.action;
        QTest::mouseDClick(bar, Qt::LeftButton, {}, QPoint(4, 6));
        EXPECT_EQ(log, c.events);
    }
}

TEST_F(SplitterTest, DockingCanBeForbiddenPerSide)
{
    bar->DockBefore = false;
    bar->DoubleClickAction = 1;
    placeAt(39);
    log.clear();
    press();
    release();
    bar->Dock(true);
    QTest::mouseDClick(bar, Qt::LeftButton, {}, QPoint(4, 6));
    // With DockBefore false, neither the release at 39, nor Dock(true), nor double-click action 1
    // docks, and no Docked appears.
    EXPECT_EQ(log, (QStringList{"MouseUp", "DoubleClick(4,6)"}));
    EXPECT_FALSE(bar->IsDocked());
    bar->Dock(false); // the other side still docks
    EXPECT_EQ(bar->IsDockedPosition(), Splitter::DockedAfter);
}

TEST_F(SplitterTest, DockMarksTheBarDockedEvenWhenTheMoveIsRefused)
{
    placeAt(30);
    log.clear();
    bar->Dock(true); // zero delta, still pointer: nothing moves
    // Already at 30, the dock needs no move, so only Docked is emitted, yet the bar counts as
    // docked.
    EXPECT_EQ(log, QStringList{"Docked(1)"});
    EXPECT_TRUE(bar->IsDocked());

    QWidget tiny;
    tiny.resize(400, 40);
    auto* b = new Splitter(&tiny);
    // This bar cannot move, as the refused MoveSplitter shows; Dock(false) still marks it docked
    // at the far end without any SplitterMoved.
    b->setGeometry(0, 20, 400, 4);
    b->MinBeforeArea = 30;
    b->MinAfterArea = 20;
    b->setPointerSource([] { return QPoint(0, 0); });
    b->open();
    QSignalSpy moved(b, &Splitter::SplitterMoved);
    b->MoveSplitter(0, 5);
    b->Dock(false);
    EXPECT_EQ(moved.count(), 0);
    EXPECT_EQ(b->IsDockedPosition(), Splitter::DockedAfter);
}

TEST_F(SplitterTest, TheParentsDrawingIsHeldBackWhileNeighboursFollow)
{
    registerNeighbours();
    win.show();
    // Each flag starts at the opposite of what is expected, so a handler that never runs fails the
    // test.
    bool updatesDuringMoved = false, updatesDuringAdjust = true;
    QObject::connect(bar, &Splitter::SplitterMoved, [&] { updatesDuringMoved = page->updatesEnabled(); });
    struct Watcher : QObject {
        QWidget* page;
        bool* seen;
        bool eventFilter(QObject*, QEvent* e) override
        {
            // Reads the page's state when the list receives the resize caused by the move.
            if (e->type() == QEvent::Resize) *seen = page->updatesEnabled();
            return false;
        }
    } watcher;
    watcher.page = page;
    watcher.seen = &updatesDuringAdjust;
    list->installEventFilter(&watcher);
    bar->MoveSplitter(0, 10);
    // Drawing is off on the page while the neighbours resize, and it is back on by the time
    // SplitterMoved is emitted and after the move.
    EXPECT_TRUE(updatesDuringMoved);
    EXPECT_FALSE(updatesDuringAdjust);
    EXPECT_TRUE(page->updatesEnabled());
}

TEST(SplitterPaint, GripPixels)
{
    const QColor grip(0xB0, 0xB0, 0xB0), back(Qt::white);
    Splitter bar;
    bar.resize(988, 14);
    bar.HasBackColor = true;
    bar.setBackColor(back);
    QSignalSpy painted(&bar, &Splitter::Paint);
    // Grabs anew on every call, so a pixel read after a property change sees a fresh paint.
    auto px = [&](int x, int y) { return QColor(bar.grab().toImage().pixel(x, y)); };

    // Dots centred on 494, 504 and 484; gaps between them.
    for (int x : {494, 504, 484}) EXPECT_EQ(px(x, 7), grip) << x;
    for (int x : {489, 499, 479, 509}) EXPECT_EQ(px(x, 7), back) << x;

    bar.HandleType = Splitter::Lines; // x 479 to 509 at y 7, 10 and 4
    // The lines run 494 ± 15 across and sit at the middle row 7 and 3 rows either side; row 5
    // between them stays background.
    for (int y : {4, 7, 10}) {
        EXPECT_EQ(px(479, y), grip) << y;
        EXPECT_EQ(px(509, y), grip) << y;
        EXPECT_EQ(px(478, y), back) << y;
        EXPECT_EQ(px(510, y), back) << y;
    }
    EXPECT_EQ(px(494, 5), back);

    bar.HandleType = 2; // no grip, but the owner still paints
    bar.HasBackColor = false;
    const int before = painted.count();
    const QImage img = bar.grab().toImage();
    EXPECT_NE(QColor(img.pixel(494, 7)), grip);
    // The Paint signal is emitted during the grab even with no grip drawn.
    EXPECT_GT(painted.count(), before);

    Splitter standing; // 14 x 300: lines at x 7, 4, 10 from y 135 to 165
    standing.resize(14, 300);
    standing.HasBackColor = true;
    standing.setBackColor(back);
    standing.HandleType = Splitter::Lines;
    const QImage s = standing.grab().toImage();
    // The standing bar turns the same pattern: lines at columns 7 ± 3, running 150 ± 15 down.
    for (int x : {4, 7, 10}) {
        EXPECT_EQ(QColor(s.pixel(x, 135)), grip);
        EXPECT_EQ(QColor(s.pixel(x, 165)), grip);
        EXPECT_EQ(QColor(s.pixel(x, 166)), back);
    }
}

} // namespace
