#pragma once
// What another X client does to a program's window, through a connection of
// its own, so that the program learns of it from the X server as it learns
// of the user's doings: the window manager's close request, the window's
// destruction, a press and a release of the left mouse button.
#include <QPoint>
#include <cstdlib>
#include <cstring>
#include <xcb/xcb.h>

namespace xclient {

// The atom of `name` on connection `c`, or XCB_ATOM_NONE.
inline xcb_atom_t atom(xcb_connection_t* c, const char* name)
{
    auto* r = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr);
    const xcb_atom_t a = r ? r->atom : XCB_ATOM_NONE;
    std::free(r);
    return a;
}

// A connection of its own to the X server, or null.
inline xcb_connection_t* connection()
{
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    if (c && !xcb_connection_has_error(c)) return c;
    if (c) xcb_disconnect(c);
    return nullptr;
}

// Sends the top-level window `window` the window manager's close request
// (WM_DELETE_WINDOW), as a click on its × does: a client message that the
// X server hands to the program that made the window. False when it could
// not be sent.
inline bool sendCloseRequest(quintptr window)
{
    if (!window) return false;
    xcb_connection_t* c = connection();
    if (!c) return false;
    xcb_client_message_event_t ev;
    std::memset(&ev, 0, sizeof ev);
    ev.response_type = XCB_CLIENT_MESSAGE;
    ev.format = 32;
    ev.window = static_cast<xcb_window_t>(window);
    ev.type = atom(c, "WM_PROTOCOLS");
    ev.data.data32[0] = atom(c, "WM_DELETE_WINDOW");
    ev.data.data32[1] = XCB_CURRENT_TIME;
    bool ok = ev.type != XCB_ATOM_NONE && ev.data.data32[0] != XCB_ATOM_NONE;
    if (ok) {
        xcb_generic_error_t* error = xcb_request_check(
            c, xcb_send_event_checked(c, 0, ev.window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&ev)));
        ok = !error;
        std::free(error);
    }
    xcb_disconnect(c);
    return ok;
}

// Destroys the top-level window `window` as another X client can (as
// "xdotool windowclose" does, or a window manager that crashes): the program
// that made it learns of it only afterwards. False when it could not be done.
inline bool destroyWindow(quintptr window)
{
    if (!window) return false;
    xcb_connection_t* c = connection();
    if (!c) return false;
    xcb_generic_error_t* error = xcb_request_check(c, xcb_destroy_window_checked(c, xcb_window_t(window)));
    const bool ok = !error;
    std::free(error);
    xcb_disconnect(c);
    return ok;
}

// Sends the left button's press and, when `release`, its release at `at`
// (window pixels) to the top-level window `window`, as the X server hands
// a click to the program under the mouse. False when the events could not
// be sent.
inline bool sendButton(quintptr window, QPoint at, bool release)
{
    xcb_connection_t* c = connection();
    if (!c) return false;
    const xcb_window_t w = static_cast<xcb_window_t>(window);
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    auto* place = xcb_translate_coordinates_reply(
        c, xcb_translate_coordinates(c, w, root, int16_t(at.x()), int16_t(at.y())), nullptr);
    if (!place) {
        xcb_disconnect(c);
        return false;
    }
    bool ok = true;
    for (const uint8_t type : {uint8_t(XCB_BUTTON_PRESS), uint8_t(XCB_BUTTON_RELEASE)}) {
        if (type == XCB_BUTTON_RELEASE && !release) break;
        xcb_button_press_event_t ev;
        std::memset(&ev, 0, sizeof ev);
        ev.response_type = type;
        ev.detail = 1;
        ev.time = XCB_CURRENT_TIME;
        ev.root = root;
        ev.event = w;
        ev.child = XCB_WINDOW_NONE;
        ev.root_x = place->dst_x;
        ev.root_y = place->dst_y;
        ev.event_x = int16_t(at.x());
        ev.event_y = int16_t(at.y());
        ev.state = type == XCB_BUTTON_RELEASE ? XCB_BUTTON_MASK_1 : 0;
        ev.same_screen = 1;
        const uint32_t mask = type == XCB_BUTTON_PRESS ? XCB_EVENT_MASK_BUTTON_PRESS : XCB_EVENT_MASK_BUTTON_RELEASE;
        xcb_generic_error_t* error =
            xcb_request_check(c, xcb_send_event_checked(c, 0, w, mask, reinterpret_cast<const char*>(&ev)));
        ok = ok && !error;
        std::free(error);
    }
    std::free(place);
    xcb_disconnect(c);
    return ok;
}

// Presses and releases the left button at `at` in `window`.
inline bool sendClick(quintptr window, QPoint at) { return sendButton(window, at, true); }

} // namespace xclient
