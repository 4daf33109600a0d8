#include "platform/ProcessIdentity.h"

#include <QDir>
#include <QFileInfo>

#include "platform/Process.h"

#ifdef _WIN32
#include <windows.h>
#include <shellapi.h>
#include <vector>
#else
#include <QFile>
#endif

namespace Platform {

#ifdef _WIN32
namespace {
struct UnicodeString {
    USHORT Length;
    USHORT MaximumLength;
    PWSTR Buffer;
};
using QueryInformationProcess = LONG(WINAPI*)(HANDLE, ULONG, PVOID, ULONG, PULONG);
constexpr ULONG ProcessCommandLineInformation = 60;
} // namespace

QStringList processArguments(qint64 pid)
{
    if (pid <= 0 || pid > 0xffffffffLL) return {};
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    if (!ntdll) return {};
    auto query = reinterpret_cast<QueryInformationProcess>(GetProcAddress(ntdll, "NtQueryInformationProcess"));
    if (!query) return {};
    HANDLE h = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid));
    if (!h) return {};
    QStringList arguments;
    ULONG needed = 0;
    query(h, ProcessCommandLineInformation, nullptr, 0, &needed);
    if (needed > 0 && needed < 1024 * 1024) {
        std::vector<unsigned char> buffer(needed);
        if (query(h, ProcessCommandLineInformation, buffer.data(), needed, &needed) >= 0) {
            const auto* text = reinterpret_cast<const UnicodeString*>(buffer.data());
            const QString line = QString::fromWCharArray(text->Buffer, text->Length / sizeof(wchar_t));
            int count = 0;
            if (LPWSTR* parts = CommandLineToArgvW(reinterpret_cast<LPCWSTR>(line.utf16()), &count)) {
                for (int i = 0; i < count; ++i) arguments << QString::fromWCharArray(parts[i]);
                LocalFree(parts);
            }
        }
    }
    CloseHandle(h);
    return arguments;
}
#else
QStringList processArguments(qint64 pid)
{
    if (pid <= 0 || pid > 0x7fffffff) return {};
    QFile f(QStringLiteral("/proc/%1/cmdline").arg(pid));
    if (!f.open(QIODevice::ReadOnly)) return {};
    QByteArray text = f.readAll();
    if (text.endsWith('\0')) text.chop(1);
    QStringList arguments;
    if (text.isEmpty()) return arguments; // a process that is ending, or a kernel thread
    for (const QByteArray& part : text.split('\0')) arguments << QString::fromLocal8Bit(part);
    return arguments;
}
#endif

bool processRunsFile(qint64 pid, const QString& file)
{
    if (file.isEmpty() || !processExists(pid)) return false;
    const QFileInfo wanted(file);
    const QString canonical = wanted.canonicalFilePath();
    const QStringList arguments = processArguments(pid);
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString& argument = arguments.at(i);
#ifdef _WIN32
        if (QDir::fromNativeSeparators(argument).compare(QDir::fromNativeSeparators(file), Qt::CaseInsensitive) == 0)
            return true;
#else
        if (argument == file || QDir::fromNativeSeparators(argument) == QDir::fromNativeSeparators(file)) return true;
#endif
        const QFileInfo given(argument);
        if (!canonical.isEmpty() && given.isAbsolute() && given.canonicalFilePath() == canonical) return true;
    }
    return false;
}

} // namespace Platform
