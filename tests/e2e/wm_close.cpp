// Closes a program's window as the window manager does when the user clicks
// its ×: waits until the process `pid` shows a window (with or without a
// window manager), waits `delay` ms more, then sends that window the close
// request (WM_DELETE_WINDOW) and prints "sent". With "destroy" it destroys the window instead, as another
// X client (or a window manager that crashes) can. Exits with 2 when no
// window showed within the bound.
// Usage: wm_close <pid> <delay-ms> [destroy]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <xcb/xcb.h>

#include "common/Bound.h"
#include "common/XClient.h"

int main(int argc, char** argv)
{
    if (argc != 3 && !(argc == 4 && std::strcmp(argv[3], "destroy") == 0)) return 64;
    const bool destroy = argc == 4;
    const uint32_t pid = static_cast<uint32_t>(std::strtoul(argv[1], nullptr, 10));
    const long delayMs = std::strtol(argv[2], nullptr, 10);
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    if (!c || xcb_connection_has_error(c)) return 3;
    xcb_window_t window = 0;
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(testsupport::kBoundMs);
    while (!(window = xclient::shownWindowOf(c, pid))) {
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
