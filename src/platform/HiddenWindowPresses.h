#pragma once
#include <QAbstractNativeEventFilter>

namespace Platform {
// Drops a mouse press that the window system delivers to a window the
// program has already hidden: the user pressed the mouse in it just before
// it closed (or the press was on its way when the program hid it). Such a
// press must not start anything, and on X11 the toolkit would remember that
// window as the one the mouse is held in, without forgetting it when the
// window is deleted: hiding any other window afterwards (on the way out the
// program hides them all) then reads the deleted window and crashes.
// One per process, for its lifetime; a no-op where the platform needs none.
class HiddenWindowPresses : public QAbstractNativeEventFilter {
public:
    HiddenWindowPresses();
    ~HiddenWindowPresses() override;
    HiddenWindowPresses(const HiddenWindowPresses&) = delete;
    HiddenWindowPresses& operator=(const HiddenWindowPresses&) = delete;

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

private:
    quint8 m_xinput = 0; // the X server's opcode of XInput (its device events), once known
};

} // namespace Platform
