#pragma once
#include <QFile>
#include <QString>
#include <functional>

// An exclusive lock on a lock file that the engine's processes take too: the
// sync job holds the lock of its status document while it writes it, and the
// window while it writes its members into it. flock; on Windows the file's
// first byte (LockFileEx), as the engine takes it there (msvcrt.locking). The
// lock file is opened as the program's own files are (PlainFile::
// openOwnForAppend): made for its owner alone when missing (its folder too),
// never through a link (what stands in its place, a link or no plain file, is
// removed first).
class FileLock {
public:
    explicit FileLock(const QString& path);
    ~FileLock();
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

    // Takes the lock, waiting up to `waitMs` for another process to let go of
    // it. Between two tries it calls `pause` when given (the caller lets its
    // event loop turn there for a moment; its false ends the wait at once),
    // else it sleeps a moment (nothing else happens meanwhile). False when it
    // could not be opened or was not free in time; `problem` (when given)
    // then says so in German, naming the lock file. A wait ended by `pause`
    // leaves `problem` as it was.
    bool lock(int waitMs, QString* problem = nullptr, const std::function<bool()>& pause = {});
    // Lets go of the lock (also done by the destructor).
    void unlock();
    bool held() const { return m_held; }
    // The lock file is open: the last lock() got past opening it.
    bool isOpen() const { return m_file.isOpen(); }
    QString path() const { return m_path; }

private:
    bool tryOnce();

    QString m_path;
    QFile m_file;
    bool m_held = false;
#ifdef _WIN32
    void* m_handle = nullptr;
#endif
};
