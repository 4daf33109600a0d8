#pragma once
// SingleInstance<T>: the one open window of a kind, for the secondary
// windows of which there is one instance at a time. The window is held by a
// guarded pointer, so a deleted window is gone by itself; a window that is
// closed but deleted later lets go of its place with release().
//
// Usage (the window's constructor may stay private: the maker runs inside
// the class's own accessor):
//     winMessage* winMessage::instance()
//     {
//         return SingleInstance<winMessage>::get([] { return new winMessage(); });
//     }
//     void winMessage::closeEvent(QCloseEvent* e)
//     {
//         SingleInstance<winMessage>::release(this);
//         ...
//     }
#include <QPointer>

template <typename T>
class SingleInstance {
public:
    // The window, or nullptr when there is none.
    static T* current() { return slot(); }

    // The window; when there is none, make() builds the one that is then
    // current.
    template <typename Make>
    static T* get(Make make)
    {
        if (!slot()) slot() = make();
        return slot();
    }

    // Makes window the current one, in place of any other; returns it.
    static T* set(T* window)
    {
        slot() = window;
        return window;
    }

    // Forgets window if it is the current one.
    static void release(const T* window)
    {
        if (slot().data() == window) slot() = nullptr;
    }

private:
    static QPointer<T>& slot()
    {
        static QPointer<T> p;
        return p;
    }
};
