#include "platform/FileLock.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QThread>

#include "platform/PlainFile.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <cerrno>
#include <sys/file.h>
#endif

namespace {
bool s_refuseLockCalls = false; // tests: the lock call fails as on a drive without lock support
}

FileLock::FileLock(const QString& path) : m_path(path) {}

void FileLock::refuseLockCalls(bool refuse) { s_refuseLockCalls = refuse; }

FileLock::~FileLock() { unlock(); }

bool FileLock::lock(int waitMs, QString* problem, const std::function<bool()>& pause)
{
    if (m_held) return true;
    m_refused.clear();
    if (!m_file.isOpen()) {
        QDir().mkpath(QFileInfo(m_path).absolutePath());
        QString foreign;
        if (!PlainFile::openOwnForAppend(m_path, m_file, nullptr, &foreign)) {
            if (problem)
                *problem = foreign.isEmpty()
                               ? QStringLiteral("Die Sperrdatei „%1“ ließ sich nicht öffnen.")
                                     .arg(QDir::toNativeSeparators(m_path))
                               : QStringLiteral("Die Sperrdatei „%1“ gehört %2.")
                                     .arg(QDir::toNativeSeparators(m_path), foreign);
            return false;
        }
#ifdef _WIN32
        // The lock needs read or write access to the file; the file opened for appending has neither.
        m_handle = CreateFileW(reinterpret_cast<LPCWSTR>(QDir::toNativeSeparators(m_path).utf16()),
                               GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                               nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
        if (m_handle == INVALID_HANDLE_VALUE) {
            m_handle = nullptr;
            m_file.close();
            if (problem)
                *problem = QStringLiteral("Die Sperrdatei „%1“ ließ sich nicht öffnen.").arg(QDir::toNativeSeparators(m_path));
            return false;
        }
#endif
    }
    const QDeadlineTimer deadline(waitMs);
    bool paused = false; // a wait of some time pauses once at least, however slowly it began
    for (Try outcome = tryOnce(); outcome != Try::Taken; outcome = tryOnce()) {
        if (outcome == Try::Refused) return true; // no holder to wait for: on without the lock
        if (deadline.hasExpired() && (paused || waitMs <= 0)) {
            if (problem)
                *problem = QStringLiteral("Die Datei wird gerade von einem anderen Vorgang geschrieben (Sperrdatei „%1“).")
                               .arg(QDir::toNativeSeparators(m_path));
            return false;
        }
        if (!pause) QThread::msleep(10);
        else if (!pause()) return false;
        paused = true;
    }
    m_held = true;
    return true;
}

#ifdef _WIN32
FileLock::Try FileLock::tryOnce()
{
    OVERLAPPED at{}; // the first byte
    DWORD error = ERROR_NOT_SUPPORTED;
    if (!s_refuseLockCalls) {
        if (LockFileEx(static_cast<HANDLE>(m_handle), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at))
            return Try::Taken;
        error = GetLastError();
    }
    if (error == ERROR_LOCK_VIOLATION || error == ERROR_IO_PENDING) return Try::Held;
    m_refused = qt_error_string(int(error));
    return Try::Refused;
}

void FileLock::unlock()
{
    if (m_held) {
        OVERLAPPED at{};
        UnlockFileEx(static_cast<HANDLE>(m_handle), 0, 1, 0, &at);
    }
    m_held = false;
    if (m_handle) CloseHandle(static_cast<HANDLE>(m_handle));
    m_handle = nullptr;
    m_file.close();
}
#else
FileLock::Try FileLock::tryOnce()
{
    int result;
    do {
        if (s_refuseLockCalls) {
            errno = ENOLCK;
            result = -1;
        } else {
            result = ::flock(m_file.handle(), LOCK_EX | LOCK_NB);
        }
    } while (result != 0 && errno == EINTR);
    if (result == 0) return Try::Taken;
    if (errno == EWOULDBLOCK || errno == EAGAIN) return Try::Held;
    m_refused = qt_error_string(errno);
    return Try::Refused;
}

void FileLock::unlock()
{
    if (m_held) ::flock(m_file.handle(), LOCK_UN);
    m_held = false;
    m_file.close();
}
#endif
