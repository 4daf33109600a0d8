#pragma once
#include <QAbstractNativeEventFilter>
#include <QPointer>
#include <QWidget>
#include <functional>

namespace Platform {
// Notices the window manager's request to close a top-level window (a click
// on its ×, Alt+F4, "Fenster schließen" of the task bar) as the system
// delivers it, also while a modal window blocks that window: the toolkit
// then drops such a request without a word, so a window that must carry it
// out later has to see it here. Calls `onRequest` once per request, before
// the toolkit handles it.
//
// Notices as well when the window's native window is destroyed by someone
// else than the toolkit (X11: another client destroys it, as
// "xdotool windowclose" does; Windows: the window is destroyed behind the
// toolkit's back): `onGone` is called once, and the window can then neither
// be shown nor closed by the user any more. Where the platform has no such
// window (a start without a display) nothing is ever reported.
class CloseRequestWatch : public QAbstractNativeEventFilter {
public:
    CloseRequestWatch(QWidget* window, std::function<void()> onRequest, std::function<void()> onGone = {});
    ~CloseRequestWatch() override;
    CloseRequestWatch(const CloseRequestWatch&) = delete;
    CloseRequestWatch& operator=(const CloseRequestWatch&) = delete;

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

private:
    // The native window `id` is being destroyed: tells `onGone` unless the
    // toolkit destroys it itself (it has let go of the window by then).
    void nativeWindowDestroyed(quintptr id);

    QPointer<QWidget> m_window;
    std::function<void()> m_onRequest;
    std::function<void()> m_onGone;
    bool m_goneTold = false;
    quint32 m_protocols = 0, m_deleteWindow = 0; // the X11 atoms, once known
};

} // namespace Platform
