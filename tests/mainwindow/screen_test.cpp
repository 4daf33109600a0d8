// The main window on the screen it starts on, framed by a window manager as
// on the user's desktop. The suite runs once on each of several screens
// (1024 x 768, 1366 x 768, 1280 x 1024, 1600 x 1200: one CTest test each).
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QWindow>

#include "common/Bound.h"
#include "common/WindowManager.h"
#include "OrderRows.h"
#include "ScreenFixture.h"

namespace {

QRect globalRect(const QWidget* w) { return QRect(w->mapToGlobal(QPoint(0, 0)), w->size()); }

// What the window shows of `w` as it stands: its rectangle on the screen cut
// by every widget it lies in (a page's view shows a part of its page).
QRect shownPart(const QWidget* w)
{
    QRect r = globalRect(w);
    for (const QWidget* p = w->parentWidget(); p; p = p->parentWidget()) r = r.intersected(globalRect(p));
    return r;
}

QString screenName()
{
    const QSize s = QGuiApplication::primaryScreen()->size();
    return QStringLiteral("%1x%2").arg(s.width()).arg(s.height());
}

// A picture of the whole screen (the window manager's frame included) for a
// person to look at, when QUORIX_SCREENSHOT_DIR names a folder.
void picture(const QString& what)
{
    const QString dir = qEnvironmentVariable("QUORIX_SCREENSHOT_DIR");
    if (dir.isEmpty()) return;
    QApplication::processEvents();
    QGuiApplication::primaryScreen()->grabWindow(0).save(
        QDir(dir).filePath(QStringLiteral("screen-%1-%2.png").arg(screenName(), what)));
}

const int kPages[] = {0, 2, 3, 4, 5, 6};

} // namespace

// Title bar, close button and sidebar lie on the screen from the start; on a
// screen that cannot hold the window's designed size the window takes the
// screen's free area and every control of every page can be scrolled into
// view, "Speichern" and the consoles also with the keyboard; on a screen
// that holds it, the window shows at its designed size with nothing to
// scroll.
TEST(Screen, TheWindowsFrameSidebarAndEveryControlCanBeReached)
{
    const WindowManager wm;
    ASSERT_TRUE(wm.problem().isEmpty()) << wm.problem().toStdString();
    auto w = buildWindow();
    w->setWindowTitle(QStringLiteral("Quorix"));
    w->openControls();
    w->buildSidebar();
    w->showOnScreen();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w.get(), testsupport::kBoundMs));
    const QRect area = w->screen()->availableGeometry();
    SCOPED_TRACE(screenName().toStdString());

    // The window manager has framed the window: the frame's margins.
    QRect frame;
    ASSERT_TRUE(QTest::qWaitFor([&] {
        frame = WindowManager::frameOf(w->winId());
        return frame.isValid() && frame.contains(w->geometry()) && frame.top() < w->geometry().top();
    }, testsupport::kBoundMs)) << "no frame around the window";
    const QMargins margins(w->geometry().left() - frame.left(), w->geometry().top() - frame.top(),
                           frame.right() - w->geometry().right(), frame.bottom() - w->geometry().bottom());
    const int menuBar = w->menuWidget()->height();
    const bool holds = area.width() >= 1200 + margins.left() + margins.right() &&
                       area.height() >= 780 + menuBar + margins.top() + margins.bottom();
    if (holds) {
        // At its designed size, not maximised, centred.
        ASSERT_TRUE(QTest::qWaitFor([&] { return w->centralWidget()->size() == QSize(1200, 780); },
                                    testsupport::kBoundMs));
        EXPECT_FALSE(w->isMaximized());
    } else {
        // Maximised: the frame fills the screen's free area.
        EXPECT_TRUE(QTest::qWaitFor([&] { return WindowManager::frameOf(w->winId()) == area; }, testsupport::kBoundMs))
            << "frame " << WindowManager::frameOf(w->winId()) << " on the free area " << area;
        EXPECT_TRUE(w->isMaximized());
    }
    frame = WindowManager::frameOf(w->winId());
    // Title bar with its buttons (the frame's top edge, the close button at
    // its right end) and the window on the screen.
    EXPECT_TRUE(area.contains(frame)) << "frame " << frame << " on the free area " << area;
    const QRect client = globalRect(w->centralWidget());
    EXPECT_TRUE(area.contains(client)) << client;

    // Every sidebar entry on the screen.
    VerticalMenu* side = w->sidebar();
    ASSERT_EQ(side->RowCount(), 17);
    for (int row = 0; row < side->RowCount(); ++row) {
        const QRect r(side->mapToGlobal(side->RowRect(row).topLeft()), side->RowRect(row).size());
        EXPECT_TRUE(area.contains(r) && client.contains(r)) << side->CellTextAt(row).toStdString() << " at " << r;
    }
    picture(QStringLiteral("start"));

    // Every control of every page can be brought into view: each corner of
    // it, with the page's scroll bars.
    ASSERT_TRUE(makeActive(*w));
    for (const int page : kPages) {
        w->containerMain()->setSelectedPanelIndex(page);
        QScrollArea* view = w->containerMain()->pageView(page);
        QApplication::processEvents();
        if (holds) {
            EXPECT_EQ(view->horizontalScrollBar()->maximum(), 0) << "page " << page;
            EXPECT_EQ(view->verticalScrollBar()->maximum(), 0) << "page " << page;
        }
        for (const QString& name : w->controlNames()) {
            auto* c = qobject_cast<QWidget*>(w->_ControlByName(name));
            if (!c || w->pageOf(c) != page || c->isHidden()) continue;
            if (!w->pageWidget(page)->isAncestorOf(c)) {
                // Kept below the scrolling page: in view as it is.
                EXPECT_EQ(shownPart(c), globalRect(c)) << name.toStdString();
                EXPECT_TRUE(area.contains(globalRect(c))) << name.toStdString() << " at " << globalRect(c);
                continue;
            }
            if (!c->isVisibleTo(w->pageWidget(page))) continue;
            const QRect inPage(c->mapTo(w->pageWidget(page), QPoint(0, 0)), c->size());
            for (const QPoint corner : {inPage.topLeft(), inPage.bottomRight()}) {
                view->ensureVisible(corner.x(), corner.y(), 1, 1);
                QApplication::processEvents();
                const QPoint shown = w->pageWidget(page)->mapToGlobal(corner);
                const QRect seen = globalRect(view->viewport()).intersected(area);
                EXPECT_TRUE(seen.contains(shown)) << name.toStdString() << " corner " << corner << " at " << shown
                                                  << ", the page shows " << seen;
            }
        }
        view->horizontalScrollBar()->setValue(0);
        view->verticalScrollBar()->setValue(0);
    }

    // With the keyboard: from the sidebar, Tab until the control has the
    // focus; it is then in view, its whole height from its left edge (a
    // console's last line).
    const std::pair<int, const char*> byKeyboard[] = {
        {3, "btnSaveAPI"}, {4, "btnSaveSyncStock"}, {5, "txtIPCStockConsole"}, {6, "txtIPCArticlesConsole"}};
    for (const auto& [page, name] : byKeyboard) {
        SCOPED_TRACE(name);
        w->containerMain()->setSelectedPanelIndex(page);
        auto* target = qobject_cast<QWidget*>(w->_ControlByName(QString::fromLatin1(name)));
        side->setFocus(Qt::OtherFocusReason);
        QApplication::processEvents();
        for (int presses = 0; presses < 100 && w->focusWidget() && w->focusWidget() != target; ++presses)
            QTest::keyClick(w->focusWidget(), Qt::Key_Tab);
        ASSERT_EQ(w->focusWidget(), target);
        QApplication::processEvents();
        const QRect seen = shownPart(target).intersected(area);
        const QRect r = globalRect(target);
        EXPECT_TRUE(r.width() <= seen.width() ? seen == r : seen.left() == r.left() && seen.height() == r.height())
            << r << " shown " << seen;
        picture(QString::fromLatin1(name));
    }
}

// After a change on a settings page, its "Speichern" and the notice of
// unsaved changes are shown whole without scrolling, wherever the page
// stands: on a screen too small for the page below its scrolling part, on a
// screen that holds it at their designed places. Tab reaches the button.
TEST(Screen, ASettingsPageShowsItsSaveButtonAfterAChangeWithoutScrolling)
{
    const WindowManager wm;
    ASSERT_TRUE(wm.problem().isEmpty()) << wm.problem().toStdString();
    auto w = buildWindow();
    ASSERT_TRUE(showActive(*w));
    SCOPED_TRACE(screenName().toStdString());
    const QRect area = w->screen()->availableGeometry();
    const bool designed = w->centralWidget()->size() == QSize(1200, 780);
    // The settings fields report their changes, as after the configuration's loading.
    w->FrmCtrlCfg()->registerByTag(w.get(), QStringLiteral("config"));
    const struct {
        int page;
        const char* button;
        const char* notice;
        QRect noticeAt; // designed, window coordinates
        const char* field;
    } pages[] = {{3, "btnSaveAPI", "lblSaveMessageAPI", {957, 677, 223, 20}, "txtAPIURL"},
                 {4, "btnSaveSyncStock", "lblSaveMessageSync", {956, 701, 223, 20}, "txtLexSteuerzone"}};
    for (const auto& p : pages) {
        SCOPED_TRACE(p.button);
        w->containerMain()->setSelectedPanelIndex(p.page);
        auto* button = qobject_cast<QWidget*>(w->_ControlByName(QString::fromLatin1(p.button)));
        auto* notice = qobject_cast<QWidget*>(w->_ControlByName(QString::fromLatin1(p.notice)));
        auto* field = qobject_cast<QLineEdit*>(w->_ControlByName(QString::fromLatin1(p.field)));
        ASSERT_TRUE(button && notice && field);
        field->setFocus(Qt::TabFocusReason);
        QTest::keyClicks(field, QStringLiteral("1"));
        QApplication::processEvents();
        ASSERT_TRUE(notice->isVisible());
        QScrollArea* view = w->containerMain()->pageView(p.page);
        for (const QPoint at : {QPoint(0, 0), QPoint(view->horizontalScrollBar()->maximum(),
                                                     view->verticalScrollBar()->maximum())}) {
            view->horizontalScrollBar()->setValue(at.x());
            view->verticalScrollBar()->setValue(at.y());
            QApplication::processEvents();
            for (QWidget* c : {button, notice}) {
                EXPECT_EQ(shownPart(c), globalRect(c)) << c->objectName().toStdString() << " with the page at " << at;
                EXPECT_TRUE(area.contains(globalRect(c))) << c->objectName().toStdString() << " at " << globalRect(c);
            }
        }
        if (designed) {
            EXPECT_EQ(w->windowRect(button), QRect(1063, 730, 117, 30));
            EXPECT_EQ(w->windowRect(notice), p.noticeAt);
        }
        view->horizontalScrollBar()->setValue(0);
        view->verticalScrollBar()->setValue(0);
        picture(QStringLiteral("changed-page%1").arg(p.page));

        // Tab from the field reaches the button, which is shown whole.
        field->setFocus(Qt::TabFocusReason);
        for (int presses = 0; presses < 60 && w->focusWidget() && w->focusWidget() != button; ++presses)
            QTest::keyClick(w->focusWidget(), Qt::Key_Tab);
        EXPECT_EQ(w->focusWidget(), button);
        QApplication::processEvents();
        EXPECT_EQ(shownPart(button), globalRect(button));

        // The page made small and large again (a window restored and
        // maximised): button and notice are where they were.
        const QRect buttonAt = w->windowRect(button), noticeAt = w->windowRect(notice);
        DesktopPagePanel* panel = w->containerMain();
        const QSize size = panel->size();
        for (const QSize other : {QSize(600, 400), size + QSize(300, 200), QSize(600, 400), size}) {
            panel->resize(other);
            QApplication::processEvents();
        }
        EXPECT_EQ(w->windowRect(button), buttonAt);
        EXPECT_EQ(w->windowRect(notice), noticeAt);
        EXPECT_EQ(shownPart(button), globalRect(button));
    }
}

// A page moves only as far as it takes to show the control that gets the
// focus: not at all while the control is in view, nor when a pressed button
// hands the focus on as it disables itself for its work, nor when the window
// takes the focus back from a box (the date field's caption and "Hilfe" at
// the page's top stay in view), nor for a click on an order; from its top
// left corner when it is wider or taller than the view.
TEST(Screen, APageMovesOnlyToShowTheControlThatGetsTheFocus)
{
    const WindowManager wm;
    ASSERT_TRUE(wm.problem().isEmpty()) << wm.problem().toStdString();
    auto w = buildWindow();
    ASSERT_TRUE(showActive(*w));
    SCOPED_TRACE(screenName().toStdString());
    w->containerMain()->setSelectedPanelIndex(0);
    QScrollArea* view = w->containerMain()->pageView(0);
    const auto offset = [&] {
        QApplication::processEvents();
        return QPoint(view->horizontalScrollBar()->value(), view->verticalScrollBar()->value());
    };
    ASSERT_EQ(offset(), QPoint(0, 0));

    DesktopBevelButton* fetch = w->btnGetOrders();
    fetch->setFocus(Qt::TabFocusReason);
    EXPECT_EQ(offset(), QPoint(0, 0));
    fetch->setEnabled(false);
    EXPECT_EQ(w->focusWidget(), w->lstOrders());
    EXPECT_EQ(offset(), QPoint(0, 0));
    // A box over the window while the button works, then answered: the
    // window takes the focus back to where it was.
    {
        QWidget box;
        box.setWindowTitle(QStringLiteral("Quorix"));
        box.resize(300, 100);
        box.show();
        ASSERT_TRUE(makeActive(box));
    }
    ASSERT_TRUE(makeActive(*w));
    EXPECT_EQ(QApplication::focusWidget(), w->lstOrders());
    EXPECT_EQ(offset(), QPoint(0, 0));

    fetch->setEnabled(true);
    // The key goes to the active window: the box's end may still move the
    // system's focus after the window took it back, and a focus moved in a
    // window that is not the active one moves no page. (No event is handled
    // between the window found active and the key.)
    ASSERT_TRUE(makeActive(*w));
    fetch->setFocus(Qt::TabFocusReason);
    ASSERT_EQ(QApplication::focusWidget(), fetch);
    QTest::keyClick(fetch, Qt::Key_Tab);
    ASSERT_EQ(w->focusWidget(), w->lstOrders());
    // (the page's place taken first: what the window manager still does to
    // the window is done before the list and the view are measured)
    const QPoint moved = offset();
    const QRect list(w->lstOrders()->mapTo(w->pageWidget(0), QPoint(0, 0)), w->lstOrders()->size());
    const QSize seen = view->viewport()->size();
    const QPoint least(list.width() > seen.width() ? list.left() : std::max(0, list.right() + 1 - seen.width()),
                       list.height() > seen.height() ? list.top() : std::max(0, list.bottom() + 1 - seen.height()));
    EXPECT_EQ(moved, least) << "the list " << list << " in a view of " << seen;

    // A click on an order while the list's bottom is out of view: the page
    // stays under the pointer, so the second click of a double click meets
    // the same order and no other one gets selected.
    view->horizontalScrollBar()->setValue(0);
    view->verticalScrollBar()->setValue(0);
    fetch->setFocus(Qt::TabFocusReason);
    ASSERT_EQ(offset(), QPoint(0, 0));
    JSONListbox* orders = w->lstOrders();
    orders->populate(orderRowsWithNote("Bitte klingeln"), QStringLiteral("rows"));
    orders->setSelectedRowIndex(-1);
    const QPoint aimed = orders->mapToGlobal(orders->visualRect(orders->model()->index(1, 2)).center() +
                                           orders->viewport()->pos());
    const auto rowUnderPointer = [&] { return orders->indexAt(orders->viewport()->mapFromGlobal(aimed)).row(); };
    ASSERT_EQ(rowUnderPointer(), 1);
    // (at a place of the window: the pointer stays where it is while the page
    // moves under it)
    QTest::mouseDClick(w->windowHandle(), Qt::LeftButton, {}, w->windowHandle()->mapFromGlobal(aimed));
    EXPECT_EQ(w->focusWidget(), orders);
    EXPECT_EQ(offset(), QPoint(0, 0));
    EXPECT_EQ(rowUnderPointer(), 1);
    EXPECT_EQ(orders->SelectedRowIndex(), 1);
    EXPECT_FALSE(orders->RowSelectedAt(0));
}
