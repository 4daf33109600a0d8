#include "platform/Process.h"

#include <QCoreApplication>

#ifdef _WIN32
#include <windows.h>
#else
#include <cerrno>
#include <csignal>
#include <sys/types.h>
#endif

namespace Platform {

qint64 currentProcessId() { return QCoreApplication::applicationPid(); }

#ifdef _WIN32
bool killProcess(qint64 pid)
{
    if (pid <= 0 || pid == currentProcessId()) return false;
    HANDLE h = OpenProcess(PROCESS_TERMINATE, FALSE, static_cast<DWORD>(pid));
    if (!h) return false;
    BOOL ok = TerminateProcess(h, 1);
    CloseHandle(h);
    return ok != 0;
}

bool processExists(qint64 pid)
{
    if (pid <= 0) return false;
    HANDLE h = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid));
    if (!h) return false;
    DWORD code = 0;
    BOOL ok = GetExitCodeProcess(h, &code);
    CloseHandle(h);
    return ok && code == STILL_ACTIVE;
}
#else
bool killProcess(qint64 pid)
{
    if (pid <= 0 || pid == currentProcessId() || pid > 0x7fffffff) return false;
    return ::kill(static_cast<pid_t>(pid), SIGKILL) == 0;
}

bool processExists(qint64 pid)
{
    if (pid <= 0 || pid > 0x7fffffff) return false;
    return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}
#endif

} // namespace Platform
