#include "platform/NamedMutex.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#endif

NamedMutex::NamedMutex(const QString& name) : m_name(name) {}

NamedMutex::~NamedMutex() { leave(); }

#ifdef _WIN32
bool NamedMutex::tryEnter()
{
    if (m_held) return true;
    if (!m_handle) {
        m_handle = CreateMutexW(nullptr, FALSE, reinterpret_cast<LPCWSTR>(m_name.utf16()));
        if (!m_handle) return false;
    }
    DWORD r = WaitForSingleObject(static_cast<HANDLE>(m_handle), 0);
    m_held = (r == WAIT_OBJECT_0 || r == WAIT_ABANDONED);
    return m_held;
}

void NamedMutex::leave()
{
    if (m_held) ReleaseMutex(static_cast<HANDLE>(m_handle));
    m_held = false;
    if (m_handle) CloseHandle(static_cast<HANDLE>(m_handle));
    m_handle = nullptr;
}
#else
QString NamedMutex::lockFilePath() const
{
    QString safe;
    for (QChar c : m_name) safe += (c.isLetterOrNumber() || c == '-' || c == '_') ? c : QChar('_');
    // The runtime folder belongs to this user alone; where there is none
    // (no session), the user's own cache folder.
    QString folder = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (folder.isEmpty()) {
        folder = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
        if (!folder.isEmpty()) QDir().mkpath(folder);
    }
    if (folder.isEmpty()) return {};
    return QDir(folder).filePath(safe + ".mutex");
}

bool NamedMutex::tryEnter()
{
    if (m_held) return true;
    const QString file = lockFilePath();
    if (file.isEmpty()) return false;
    const QByteArray path = QFile::encodeName(file);
    m_fd = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (m_fd < 0) return false;
    if (::flock(m_fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(m_fd);
        m_fd = -1;
        return false;
    }
    m_held = true;
    return true;
}

void NamedMutex::leave()
{
    if (m_fd >= 0) {
        if (m_held) ::flock(m_fd, LOCK_UN);
        ::close(m_fd);
    }
    m_fd = -1;
    m_held = false;
}
#endif
