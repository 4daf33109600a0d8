// Closes a program's window as the window manager does when the user clicks
// its ×: waits until the process `pid` shows a window, waits `delay` ms
// more, then sends that window the close request (WM_DELETE_WINDOW) and
// prints "sent". With "destroy" it destroys the window instead, as another
// X client (or a window manager that crashes) can. Exits with 2 when no
// window showed within the bound.
// Usage: wm_close <pid> <delay-ms> [destroy]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <xcb/xcb.h>

#include "common/XClient.h"

namespace {
using xclient::atom;

// The largest viewable top-level window of the process, or 0.
xcb_window_t shownWindow(xcb_connection_t* c, xcb_window_t root, xcb_atom_t pidAtom, uint32_t pid)
{
    xcb_window_t best = 0;
    uint32_t bestArea = 0;
    auto* tree = xcb_query_tree_reply(c, xcb_query_tree(c, root), nullptr);
    if (!tree) return 0;
    const xcb_window_t* children = xcb_query_tree_children(tree);
    for (int i = 0; i < xcb_query_tree_children_length(tree); ++i) {
        const xcb_window_t w = children[i];
        auto* attr = xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, w), nullptr);
        const bool viewable = attr && attr->map_state == XCB_MAP_STATE_VIEWABLE;
        std::free(attr);
        if (!viewable) continue;
        auto* prop = xcb_get_property_reply(c, xcb_get_property(c, 0, w, pidAtom, XCB_ATOM_CARDINAL, 0, 1), nullptr);
        const bool ours = prop && xcb_get_property_value_length(prop) == 4 &&
                          *static_cast<uint32_t*>(xcb_get_property_value(prop)) == pid;
        std::free(prop);
        if (!ours) continue;
        auto* geo = xcb_get_geometry_reply(c, xcb_get_geometry(c, w), nullptr);
        const uint32_t area = geo ? uint32_t(geo->width) * geo->height : 0;
        std::free(geo);
        if (area > bestArea) best = w, bestArea = area;
    }
    std::free(tree);
    return best;
}
} // namespace

int main(int argc, char** argv)
{
    if (argc != 3 && !(argc == 4 && std::strcmp(argv[3], "destroy") == 0)) return 64;
    const bool destroy = argc == 4;
    const uint32_t pid = static_cast<uint32_t>(std::strtoul(argv[1], nullptr, 10));
    const long delayMs = std::strtol(argv[2], nullptr, 10);
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    if (!c || xcb_connection_has_error(c)) return 3;
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    const xcb_atom_t pidAtom = atom(c, "_NET_WM_PID");
    xcb_window_t window = 0;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (!(window = shownWindow(c, root, pidAtom, pid))) {
        if (std::chrono::steady_clock::now() > until) return 2;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // The moment of the click after the window appeared.
    std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
    xcb_disconnect(c);
    if (!(destroy ? xclient::destroyWindow(window) : xclient::sendCloseRequest(window))) return 4;
    std::printf("sent\n");
    return 0;
}
