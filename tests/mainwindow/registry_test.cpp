// The window's control registry and typed accessors.
#include <gtest/gtest.h>

#include "WindowFixture.h"

// Each entry of WINMAIN_CONTROLS is checked in expansion order: a second call returns the same
// object, its objectName is the entry's name, and a lookup by name finds it; the collected names
// must equal controlNames().
TEST(Registry, EveryNameYieldsOneObjectOfItsClassInCreationOrder)
{
    auto window = buildWindow();
    winMainWindow& w = *window;
    QStringList expected;
#define CHECK_CONTROL(name, Type, page) \
    { \
        expected << QStringLiteral(#name); \
        Type* a = w.name(); \
        ASSERT_NE(a, nullptr) << #name; \
        EXPECT_EQ(a, w.name()) << #name; \
        EXPECT_EQ(a->objectName(), QStringLiteral(#name)); \
        EXPECT_EQ(w._ControlByName(QStringLiteral(#name)), a); \
    }
    WINMAIN_CONTROLS(CHECK_CONTROL)
#undef CHECK_CONTROL
    EXPECT_EQ(w.controlNames(), expected);
    EXPECT_EQ(expected.size(), 137); // 130 controls and 7 members
}

TEST(Registry, MissingOrMistypedNameFailsLoudly)
{
    auto window = buildWindow();
    winMainWindow& w = *window;
    // An unknown name, a known name asked for as the wrong class, and a name already in the
    // registry such as sidebar each throw ControlLookupError.
    try {
        w._ControlByName(QStringLiteral("btnNichtDa"));
        FAIL() << "no error";
    } catch (const ControlLookupError& e) {
        EXPECT_STREQ(e.what(), "Kein Steuerelement namens »btnNichtDa« im Hauptfenster.");
    }
    try {
        w.control<DesktopBevelButton>(QStringLiteral("btnPathExport"));
        FAIL() << "no error";
    } catch (const ControlLookupError& e) {
        EXPECT_STREQ(e.what(), "Das Steuerelement »btnPathExport« ist kein DesktopBevelButton.");
    }
    EXPECT_THROW(w._AddControl(QStringLiteral("sidebar"), new QObject(&w)), ControlLookupError);
}

TEST(Registry, PlacedSearchFieldAndMembersKnowTheirWindowWeakly)
{
    auto window = buildWindow();
    winMainWindow& w = *window;
    // The search field is placed as winMain_lstOrdersSearch_ at index 0 and points back to this
    // window.
    auto* search = dynamic_cast<winMain_lstOrdersSearch_*>(w.lstOrdersSearch());
    ASSERT_NE(search, nullptr);
    EXPECT_EQ(search->Window(), &w);
    EXPECT_EQ(search->Index, 0);
    auto* engine = dynamic_cast<winMainWindow::_wrapper_PythonEngineV21*>(w.PythonEngineV21());
    ASSERT_NE(engine, nullptr);
    EXPECT_EQ(engine->Window(), &w);
    // Each IPC member is its own object, not one shared instance.
    EXPECT_NE(static_cast<QObject*>(w.IpcSyncStock()), static_cast<QObject*>(w.IpcSyncArticles()));

    // A member that outlives its window reports no window.
    auto* other = new winMainWindow(nullptr);
    QPointer<JSONFormController> kept = other->FrmCtrlCfg();
    auto* placed = dynamic_cast<PaneChild<JSONFormController>*>(kept.data());
    ASSERT_NE(placed, nullptr);
    // Detached from its parent, the controller survives deleting the other window as a Qt child
    // would not, so Window() can be asked afterwards.
    placed->setParent(nullptr);
    delete other;
    EXPECT_EQ(placed->Window(), nullptr);
    // The index can still be set and read with no window.
    placed->_SetIndex(7);
    EXPECT_EQ(placed->_Index(), 7);
    delete placed;
}
