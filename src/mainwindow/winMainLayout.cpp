// The five creation steps of the main window.
#include "mainwindow/winMain.h"

#include "mainwindow/Anchors.h"

namespace {
template <class T> struct Placed { using type = T; };
template <> struct Placed<JSONListboxSearch> { using type = winMain_lstOrdersSearch_; };
template <> struct Placed<PythonEngineV2> { using type = PaneChild<PythonEngineV2>; };
template <> struct Placed<JSONFormController> { using type = PaneChild<JSONFormController>; };
template <> struct Placed<UDPSocket> { using type = PaneChild<UDPSocket>; };

template <class T>
T* makeControl(winMainWindow& w, QWidget* parent, const char* name)
{
    using Made = typename Placed<T>::type;
    Made* c;
    if constexpr (std::is_base_of_v<QWidget, T>) c = new Made(parent);
    else c = new Made(&w);
    if constexpr (!std::is_same_v<Made, T>) c->_SetWindow(&w);
    w._AddControl(QString::fromLatin1(name), c);
    return c;
}
} // namespace

#define WINMAIN_MAKE(name, Type, page) makeControl<Type>(*this, page == -2 ? nullptr : pageWidget(page), #name);

void winMain::_CreateControls0()
{
    // The sidebar and the page container come first: every page control
    // needs its page.
    auto* side = makeControl<VerticalMenu>(*this, centralWidget(), "sidebar");
    side->setGeometry(0, 0, 171, 780);
    auto* panel = makeControl<DesktopPagePanel>(*this, centralWidget(), "containerMain");
    panel->setGeometry(172, 25, 1028, 755);
    panel->setPanelCount(7);
    m_anchors->add(side, Anchors::Left | Anchors::Top | Anchors::Bottom);
    m_anchors->add(panel, Anchors::Left | Anchors::Top | Anchors::Right | Anchors::Bottom);
#define SKIP_FIRST_TWO(name, Type, page) \
    if (QLatin1String(#name) != QLatin1String("sidebar") && QLatin1String(#name) != QLatin1String("containerMain")) \
        WINMAIN_MAKE(name, Type, page)
    WINMAIN_STEP0(SKIP_FIRST_TWO)
#undef SKIP_FIRST_TWO
}

void winMain::_CreateControls1() { WINMAIN_STEP1(WINMAIN_MAKE) }
void winMain::_CreateControls2() { WINMAIN_STEP2(WINMAIN_MAKE) }
void winMain::_CreateControls3() { WINMAIN_STEP3(WINMAIN_MAKE) }
void winMain::_CreateControls4() { WINMAIN_STEP4(WINMAIN_MAKE) }

void winMain::runControlOpenings() {}
