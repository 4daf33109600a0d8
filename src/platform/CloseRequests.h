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
// the toolkit handles it. Where the platform has no such request (a start
// without a display) nothing is ever reported.
class CloseRequestWatch : public QAbstractNativeEventFilter {
public:
    CloseRequestWatch(QWidget* window, std::function<void()> onRequest);
    ~CloseRequestWatch() override;
    CloseRequestWatch(const CloseRequestWatch&) = delete;
    CloseRequestWatch& operator=(const CloseRequestWatch&) = delete;

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

private:
    QPointer<QWidget> m_window;
    std::function<void()> m_onRequest;
    quint32 m_protocols = 0, m_deleteWindow = 0; // the X11 atoms, once known
};

// Sends the window manager's close request to the top-level window `window`
// (an X11 window id or a Windows window handle), as a click on its × does.
// For tests and tools. False when it could not be sent.
bool sendCloseRequest(quintptr window);
} // namespace Platform
