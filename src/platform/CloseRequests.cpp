#include "platform/CloseRequests.h"

#include <QCoreApplication>
#include <QGuiApplication>

#ifdef _WIN32
#include <windows.h>
#elif defined(QUORIX_HAVE_XCB)
#include <cstdlib>
#include <cstring>
#include <xcb/xcb.h>
#endif

namespace Platform {

#if defined(QUORIX_HAVE_XCB)
namespace {
xcb_atom_t atom(xcb_connection_t* c, const char* name)
{
    xcb_intern_atom_reply_t* reply =
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr);
    if (!reply) return XCB_ATOM_NONE;
    const xcb_atom_t a = reply->atom;
    std::free(reply);
    return a;
}

xcb_connection_t* applicationConnection()
{
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 ? x11->connection() : nullptr;
}
} // namespace
#endif

CloseRequestWatch::CloseRequestWatch(QWidget* window, std::function<void()> onRequest,
                                     std::function<void()> onGone)
    : m_window(window), m_onRequest(std::move(onRequest)), m_onGone(std::move(onGone))
{
#if defined(QUORIX_HAVE_XCB)
    if (xcb_connection_t* c = applicationConnection()) {
        m_protocols = atom(c, "WM_PROTOCOLS");
        m_deleteWindow = atom(c, "WM_DELETE_WINDOW");
    }
#endif
    if (QCoreApplication* app = QCoreApplication::instance()) app->installNativeEventFilter(this);
}

CloseRequestWatch::~CloseRequestWatch()
{
    if (QCoreApplication* app = QCoreApplication::instance()) app->removeNativeEventFilter(this);
}

void CloseRequestWatch::nativeWindowDestroyed(quintptr id)
{
    // The toolkit marks a window it destroys itself as no longer created
    // before it lets go of it, and forgets its id; a window that is created
    // anew has another id.
    if (!m_window || !m_onGone || m_goneTold || !id || m_window->internalWinId() != id ||
        !m_window->testAttribute(Qt::WA_WState_Created))
        return;
    m_goneTold = true;
    m_onGone();
}

bool CloseRequestWatch::nativeEventFilter(const QByteArray& eventType, void* message, qintptr*)
{
    if (!m_window || !message) return false;
    const WId own = m_window->internalWinId();
    if (!own) return false;
#ifdef _WIN32
    if (eventType != "windows_generic_MSG") return false;
    const MSG* msg = static_cast<const MSG*>(message);
    if (msg->hwnd != reinterpret_cast<HWND>(own)) return false;
    if (msg->message == WM_CLOSE && m_onRequest) m_onRequest();
    if (msg->message == WM_DESTROY) nativeWindowDestroyed(quintptr(own));
#elif defined(QUORIX_HAVE_XCB)
    if (eventType != "xcb_generic_event_t") return false;
    const auto* ev = static_cast<const xcb_generic_event_t*>(message);
    const uint8_t type = ev->response_type & 0x7f;
    if (type == XCB_DESTROY_NOTIFY) {
        nativeWindowDestroyed(static_cast<const xcb_destroy_notify_event_t*>(message)->window);
        return false;
    }
    if (type != XCB_CLIENT_MESSAGE || !m_onRequest || !m_protocols || !m_deleteWindow) return false;
    const auto* cm = static_cast<const xcb_client_message_event_t*>(message);
    if (cm->window == own && cm->format == 32 && cm->type == m_protocols && cm->data.data32[0] == m_deleteWindow)
        m_onRequest();
#else
    Q_UNUSED(eventType);
#endif
    return false; // the toolkit handles the request as usual
}

} // namespace Platform
