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
#include <unistd.h>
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

namespace {
// Whether the program of a command line is a Python interpreter
// ("python3", "python3.11", "python.exe", "pypy3", with or without a path).
bool isInterpreter(const QString& program)
{
    QString name = QFileInfo(QDir::fromNativeSeparators(program)).fileName().toLower();
    if (name.endsWith(QLatin1String(".exe"))) name.chop(4);
    return name.startsWith(QLatin1String("python")) || name.startsWith(QLatin1String("pypy"));
}

// The script that an interpreter's command line runs as its program: the
// first argument after the interpreter's own options. Empty when it runs
// none (a command given with -c, a module with -m, the standard input).
QString scriptOf(const QStringList& arguments)
{
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString& a = arguments.at(i);
        if (a == QLatin1String("--")) return i + 1 < arguments.size() ? arguments.at(i + 1) : QString();
        if (a == QLatin1String("-")) return QString();
        if (!a.startsWith(QLatin1Char('-'))) return a;
        if (a.startsWith(QLatin1String("--"))) {
            if (a == QLatin1String("--check-hash-based-pycs")) ++i; // its value follows
            continue;
        }
        // A cluster of one-letter options: -c and -m end the options with
        // something that is no script; -W and -X take the rest, or the next
        // argument, as their value.
        for (qsizetype k = 1; k < a.size(); ++k) {
            const QChar option = a.at(k);
            if (option == QLatin1Char('c') || option == QLatin1Char('m')) return QString();
            if (option == QLatin1Char('W') || option == QLatin1Char('X')) {
                if (k + 1 == a.size()) ++i;
                break;
            }
        }
    }
    return QString();
}

bool sameFile(const QString& argument, const QString& file)
{
#ifdef _WIN32
    if (QDir::fromNativeSeparators(argument).compare(QDir::fromNativeSeparators(file), Qt::CaseInsensitive) == 0)
        return true;
#else
    if (argument == file || QDir::fromNativeSeparators(argument) == QDir::fromNativeSeparators(file)) return true;
#endif
    const QString canonical = QFileInfo(file).canonicalFilePath();
    const QFileInfo given(argument);
    return !canonical.isEmpty() && given.isAbsolute() && given.canonicalFilePath() == canonical;
}

#ifdef _WIN32
// The account (user SID) of a process token.
bool tokenUser(HANDLE process, std::vector<unsigned char>& user)
{
    HANDLE token = nullptr;
    if (!OpenProcessToken(process, TOKEN_QUERY, &token)) return false;
    DWORD needed = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &needed);
    bool ok = false;
    if (needed > 0 && needed < 64 * 1024) {
        user.resize(needed);
        ok = GetTokenInformation(token, TokenUser, user.data(), needed, &needed) != 0;
    }
    CloseHandle(token);
    return ok;
}
#endif
} // namespace

bool runsUnderCurrentAccount(qint64 pid)
{
#ifdef _WIN32
    if (pid <= 0 || pid > 0xffffffffLL) return false;
    HANDLE h = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid));
    if (!h) return false;
    std::vector<unsigned char> theirs, ours;
    const bool known = tokenUser(h, theirs) && tokenUser(GetCurrentProcess(), ours);
    CloseHandle(h);
    return known && EqualSid(reinterpret_cast<TOKEN_USER*>(theirs.data())->User.Sid,
                             reinterpret_cast<TOKEN_USER*>(ours.data())->User.Sid);
#else
    if (pid <= 0 || pid > 0x7fffffff) return false;
    // The real and the effective account, as the system lists them.
    QFile f(QStringLiteral("/proc/%1/status").arg(pid));
    if (!f.open(QIODevice::ReadOnly)) return false;
    for (const QByteArray& line : f.readAll().split('\n')) {
        if (!line.startsWith("Uid:")) continue;
        const QList<QByteArray> ids = line.mid(4).simplified().split(' ');
        const QByteArray own = QByteArray::number(static_cast<qulonglong>(::getuid()));
        return ids.size() >= 2 && ids.at(0) == own && ids.at(1) == own;
    }
    return false;
#endif
}

bool processRunsFile(qint64 pid, const QString& file)
{
    if (file.isEmpty() || !processExists(pid) || !runsUnderCurrentAccount(pid)) return false;
    const QStringList arguments = processArguments(pid);
    if (arguments.isEmpty() || !isInterpreter(arguments.first())) return false;
    const QString script = scriptOf(arguments);
    return !script.isEmpty() && sameFile(script, file);
}

} // namespace Platform
