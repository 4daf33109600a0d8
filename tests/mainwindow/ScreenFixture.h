#pragma once
// The main window on a display with a window manager (the screen and
// keyboard walk tests).
#include <QTest>

#include "common/Bound.h"
#include "WindowFixture.h"

// Makes the shown window `w` the active one; false when it did not become
// active in time.
inline bool makeActive(QWidget& w)
{
    w.activateWindow();
    return QTest::qWaitForWindowActive(&w, testsupport::kBoundMs);
}

// The window with its controls and sidebar, shown as the program shows it
// and active; false when it was not shown or activated in time.
inline bool showActive(winMainWindow& w)
{
    w.openControls();
    w.buildSidebar();
    w.showOnScreen();
    return QTest::qWaitForWindowExposed(&w, testsupport::kBoundMs) && makeActive(w);
}
