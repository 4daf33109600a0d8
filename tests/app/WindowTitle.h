#pragma once
// The title a window carries on the screen, as the window system has it.
#include <QString>
#include <QWidget>
#include <optional>

#if defined(QUORIX_TEST_XCB)
#include <QGuiApplication>
#include <QtGui/qguiapplication_platform.h>
#include <cstdlib>
#include <cstring>
#include <xcb/xcb.h>

namespace {
xcb_atom_t xcbAtom(xcb_connection_t* c, const char* name)
{
    xcb_intern_atom_reply_t* r = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(strlen(name)), name), nullptr);
    const xcb_atom_t atom = r ? r->atom : XCB_ATOM_NONE;
    std::free(r);
    return atom;
}
} // namespace
#endif

// The window's _NET_WM_NAME on X11; nothing where that cannot be read.
inline std::optional<QString> shownWindowTitle(QWidget* w)
{
#if defined(QUORIX_TEST_XCB)
    auto* x11 = qApp->nativeInterface<QNativeInterface::QX11Application>();
    if (!x11) return std::nullopt;
    xcb_connection_t* c = x11->connection();
    const xcb_atom_t name = xcbAtom(c, "_NET_WM_NAME"), utf8 = xcbAtom(c, "UTF8_STRING");
    xcb_get_property_reply_t* r =
        xcb_get_property_reply(c, xcb_get_property(c, 0, xcb_window_t(w->winId()), name, utf8, 0, 1024), nullptr);
    if (!r) return std::nullopt;
    const QString title = QString::fromUtf8(static_cast<const char*>(xcb_get_property_value(r)),
                                            xcb_get_property_value_length(r));
    std::free(r);
    return title;
#else
    Q_UNUSED(w);
    return std::nullopt;
#endif
}
