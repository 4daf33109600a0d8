#include "platform/HiddenWindowPresses.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QWindow>

#if defined(QUORIX_HAVE_XCB)
#include <cstdlib>
#include <cstring>
#include <xcb/xcb.h>
#endif

namespace Platform {

#if defined(QUORIX_HAVE_XCB)
namespace {
// XInput 2 device events come as generic events; a button press is event
// type 4, and its window (the "event" field) is the 32-bit word at byte 24,
// as in every XInput 2 device event.
constexpr uint16_t XInputButtonPress = 4;
constexpr size_t XInputEventWindowOffset = 24;

// Whether the toolkit's window with the native id `id` is hidden, or lies
// in a hidden window. False for a window that is not the program's.
bool isHiddenWindow(quintptr id)
{
    for (QWindow* w : QGuiApplication::allWindows()) {
        if (!w->handle() || w->winId() != id) continue;
        for (const QWindow* x = w; x; x = x->parent())
            if (!x->isVisible()) return true;
        return false;
    }
    return false;
}
} // namespace
#endif

HiddenWindowPresses::HiddenWindowPresses()
{
#if defined(QUORIX_HAVE_XCB)
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    if (xcb_connection_t* c = x11 ? x11->connection() : nullptr) {
        static const char name[] = "XInputExtension";
        xcb_query_extension_reply_t* reply =
            xcb_query_extension_reply(c, xcb_query_extension(c, sizeof name - 1, name), nullptr);
        if (reply && reply->present) m_xinput = reply->major_opcode;
        std::free(reply);
    }
#endif
    if (QCoreApplication* app = QCoreApplication::instance()) app->installNativeEventFilter(this);
}

HiddenWindowPresses::~HiddenWindowPresses()
{
    if (QCoreApplication* app = QCoreApplication::instance()) app->removeNativeEventFilter(this);
}

bool HiddenWindowPresses::nativeEventFilter(const QByteArray& eventType, void* message, qintptr*)
{
#if defined(QUORIX_HAVE_XCB)
    if (!message || eventType != "xcb_generic_event_t") return false;
    const auto* ev = static_cast<const xcb_generic_event_t*>(message);
    const uint8_t type = ev->response_type & 0x7f;
    quint32 window = XCB_WINDOW_NONE;
    if (type == XCB_BUTTON_PRESS) {
        window = static_cast<const xcb_button_press_event_t*>(message)->event;
    } else if (type == XCB_GE_GENERIC && m_xinput) {
        const auto* ge = static_cast<const xcb_ge_generic_event_t*>(message);
        if (ge->extension != m_xinput || ge->event_type != XInputButtonPress) return false;
        std::memcpy(&window, static_cast<const char*>(message) + XInputEventWindowOffset, sizeof window);
    }
    return window != XCB_WINDOW_NONE && isHiddenWindow(window);
#else
    Q_UNUSED(eventType);
    Q_UNUSED(message);
    return false;
#endif
}

} // namespace Platform
