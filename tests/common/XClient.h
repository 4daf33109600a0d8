#pragma once
// What another X client does to a program's window, through a connection of
// its own, so that the program learns of it from the X server as it learns
// of the user's doings: the window manager's close request, the window's
// destruction, a press and a release of the left mouse button; and how it
// finds the window of a process, with or without a window manager.
#include <QPoint>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>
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

// The largest shown top-level window of the process `pid` (by its
// _NET_WM_PID), or 0. The window tree is walked from the root: without a
// window manager the program's windows are children of the root, under a
// reparenting one (most desktops) they lie inside the frames it made for
// them. A window that names a process is a program's own window: the walk
// does not go into it.
inline xcb_window_t shownWindowOf(xcb_connection_t* c, uint32_t pid)
{
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    const xcb_atom_t pidAtom = atom(c, "_NET_WM_PID");
    xcb_window_t best = 0;
    uint32_t bestArea = 0;
    std::vector<std::pair<xcb_window_t, int>> todo = {{root, 0}};
    while (!todo.empty()) {
        const auto [parent, depth] = todo.back();
        todo.pop_back();
        auto* tree = xcb_query_tree_reply(c, xcb_query_tree(c, parent), nullptr);
        if (!tree) continue;
        const xcb_window_t* children = xcb_query_tree_children(tree);
        for (int i = 0; i < xcb_query_tree_children_length(tree); ++i) {
            const xcb_window_t w = children[i];
            auto* prop = xcb_get_property_reply(c, xcb_get_property(c, 0, w, pidAtom, XCB_ATOM_CARDINAL, 0, 1), nullptr);
            const bool named = prop && xcb_get_property_value_length(prop) == 4;
            const bool ours = named && *static_cast<uint32_t*>(xcb_get_property_value(prop)) == pid;
            std::free(prop);
            if (!named) {
                // a frame of a window manager (a few levels at most), or a window of no program's
                if (depth < 4) todo.push_back({w, depth + 1});
                continue;
            }
            if (!ours) continue;
            auto* attr = xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, w), nullptr);
            const bool viewable = attr && attr->map_state == XCB_MAP_STATE_VIEWABLE; // it and its frames mapped
            std::free(attr);
            if (!viewable) continue;
            auto* geo = xcb_get_geometry_reply(c, xcb_get_geometry(c, w), nullptr);
            const uint32_t area = geo ? uint32_t(geo->width) * geo->height : 0;
            std::free(geo);
            if (area > bestArea) best = w, bestArea = area;
        }
        std::free(tree);
    }
    return best;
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
