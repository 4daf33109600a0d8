#pragma once
#include <QString>

// A named mutex: only one process at a time can hold a name.
// Windows: a named kernel mutex. Elsewhere: an exclusive advisory lock on a
// file in the user's runtime folder (a folder only this user can write, so
// no other user can take the name first), which the system drops when the
// holder ends, also when it crashed.
class NamedMutex {
public:
    explicit NamedMutex(const QString& name);
    ~NamedMutex();
    NamedMutex(const NamedMutex&) = delete;
    NamedMutex& operator=(const NamedMutex&) = delete;

    // Tries to take the mutex without waiting; true when this object holds it.
    bool tryEnter();
    // Releases the mutex if this object holds it; harmless otherwise.
    void leave();
    bool held() const { return m_held; }
    QString name() const { return m_name; }
#ifndef _WIN32
    // The lock file that stands for `name`.
    QString lockFilePath() const;
#endif

private:
    QString m_name;
    bool m_held = false;
#ifdef _WIN32
    void* m_handle = nullptr;
#else
    int m_fd = -1;
#endif
};
