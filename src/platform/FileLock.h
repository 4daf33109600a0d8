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
    //
    // A drive that refuses the lock call itself (a network drive without
    // lock support: no process holds the lock, none ever will) is no holder
    // to wait for: lock() then returns true at once without the lock, as the
    // file was written before there was a lock, and refused() says why.
    bool lock(int waitMs, QString* problem = nullptr, const std::function<bool()>& pause = {});
    // Lets go of the lock (also done by the destructor).
    void unlock();
    bool held() const { return m_held; }
    // The last lock() went on without the lock because the drive refused the
    // lock call: the system's reason, in German where it has one; empty
    // otherwise.
    QString refused() const { return m_refused; }
    // For tests: every lock call fails as on a drive without lock support
    // (ENOLCK; on Windows ERROR_NOT_SUPPORTED), or calls the system again.
    static void refuseLockCalls(bool refuse);
    // The lock file is open: the last lock() got past opening it.
    bool isOpen() const { return m_file.isOpen(); }
    QString path() const { return m_path; }

private:
    enum class Try { Taken, Held, Refused };
    Try tryOnce();

    QString m_path;
    QFile m_file;
    bool m_held = false;
    QString m_refused;
#ifdef _WIN32
    void* m_handle = nullptr;
#endif
};
