#pragma once
// A window manager on the test's display, as the user's desktop has one: it
// frames every window with a title bar and its buttons, places, maximises
// and moves them. Openbox (scripts/setup installs it) is started unless one
// already runs; it ends with the object.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>
#include <cstdlib>
#include <xcb/xcb.h>

#include "common/Bound.h"
#include "common/XClient.h"

class WindowManager {
public:
    WindowManager()
    {
        if (running()) return;
        const QString openbox = QStandardPaths::findExecutable(QStringLiteral("openbox"));
        if (openbox.isEmpty()) {
            m_problem = QStringLiteral("openbox is not installed (scripts/setup installs it)");
            return;
        }
        m_process.setProgram(openbox);
        m_process.setArguments({QStringLiteral("--sm-disable")});
        m_process.setProcessChannelMode(QProcess::ForwardedChannels);
        m_process.start();
        if (!QTest::qWaitFor([this] { return running() || m_process.state() == QProcess::NotRunning; },
                             testsupport::kBoundMs) ||
            !running())
            m_problem = QStringLiteral("openbox did not take the display");
        else if (!mapsWindows())
            m_problem = QStringLiteral("openbox maps no window");
    }
    ~WindowManager()
    {
        if (m_process.state() == QProcess::NotRunning) return;
        m_process.terminate();
        if (!m_process.waitForFinished(testsupport::kBoundMs)) m_process.kill();
        m_process.waitForFinished(testsupport::kBoundMs);
    }
    WindowManager(const WindowManager&) = delete;
    WindowManager& operator=(const WindowManager&) = delete;

    // Empty when a window manager runs; else why none does.
    const QString& problem() const { return m_problem; }

    // Whether a window manager runs on the display, as every EWMH window
    // manager announces it: the root window's _NET_SUPPORTING_WM_CHECK names
    // a window of the manager's that names itself the same way. One that has
    // ended leaves the root's property behind, naming a window gone with it.
    static bool running()
    {
        xcb_connection_t* c = xclient::connection();
        if (!c) return false;
        const xcb_atom_t check = xclient::atom(c, "_NET_SUPPORTING_WM_CHECK");
        const auto named = [&](xcb_window_t w) -> xcb_window_t {
            auto* prop = xcb_get_property_reply(c, xcb_get_property(c, 0, w, check, XCB_ATOM_WINDOW, 0, 1), nullptr);
            const xcb_window_t n = prop && xcb_get_property_value_length(prop) == 4
                                       ? *static_cast<xcb_window_t*>(xcb_get_property_value(prop))
                                       : XCB_WINDOW_NONE;
            std::free(prop);
            return n;
        };
        const xcb_window_t wm = named(xcb_setup_roots_iterator(xcb_get_setup(c)).data->root);
        const bool announced = wm != XCB_WINDOW_NONE && named(wm) == wm;
        xcb_disconnect(c);
        return announced;
    }

    // Whether the window manager maps a window that asks to be shown. One
    // that has just taken the display may still drop what reaches it while
    // it starts, and a window shown then would stay unmapped for good: a
    // window of the test's own is shown (asked again each second) until it
    // is, which the manager does only once it runs.
    static bool mapsWindows()
    {
        xcb_connection_t* c = xclient::connection();
        if (!c) return false;
        const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
        const xcb_window_t probe = xcb_generate_id(c);
        xcb_create_window(c, XCB_COPY_FROM_PARENT, probe, screen->root, 0, 0, 1, 1, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, 0, nullptr);
        QElapsedTimer asked;
        const bool mapped = QTest::qWaitFor(
            [&] {
                if (!asked.isValid() || asked.elapsed() >= 1000) {
                    xcb_map_window(c, probe);
                    xcb_flush(c);
                    asked.start();
                }
                auto* a = xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, probe), nullptr);
                const bool viewable = a && a->map_state == XCB_MAP_STATE_VIEWABLE;
                std::free(a);
                return viewable;
            },
            testsupport::kBoundMs);
        xcb_destroy_window(c, probe);
        xcb_disconnect(c);
        return mapped;
    }

    // The frame the window manager made around the top-level window
    // `window`, on the root window (the window itself where it has none).
    static QRect frameOf(quintptr window)
    {
        xcb_connection_t* c = xclient::connection();
        if (!c) return QRect();
        const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
        xcb_window_t w = xcb_window_t(window);
        for (int depth = 0; depth < 8; ++depth) {
            auto* tree = xcb_query_tree_reply(c, xcb_query_tree(c, w), nullptr);
            const xcb_window_t parent = tree ? tree->parent : root;
            std::free(tree);
            if (parent == root || parent == XCB_WINDOW_NONE) break;
            w = parent;
        }
        QRect frame;
        if (auto* geo = xcb_get_geometry_reply(c, xcb_get_geometry(c, w), nullptr)) {
            const int border = geo->border_width;
            frame = QRect(geo->x, geo->y, geo->width + 2 * border, geo->height + 2 * border);
            std::free(geo);
        }
        xcb_disconnect(c);
        return frame;
    }

private:
    QProcess m_process;
    QString m_problem;
};
