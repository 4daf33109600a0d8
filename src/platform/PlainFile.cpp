#include "platform/PlainFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <vector>
#include <windows.h>
#include <aclapi.h>
#include <cstring>
#else
#include <cerrno>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>
#endif

namespace PlainFile {

namespace {
constexpr qint64 kPiece = 64 * 1024;

QString hardLinkText(qint64 names) { return QStringLiteral("ein harter Link auf eine Datei mit %1 Namen").arg(names); }

QString linkText(const QString& path)
{
    const QFileInfo info(path);
    const QString target = info.isJunction() ? info.junctionTarget() : info.symLinkTarget();
    return QStringLiteral("ein Link auf „%1“").arg(QDir::toNativeSeparators(target));
}

const QString kNotPlain = QStringLiteral("keine gewöhnliche Datei");

// Reads the file piece by piece with `readSome` (the bytes it read, 0 at the end, -1 on a failure it
// says in `systemText`) and hands each piece to `take`, never past maxBytes.
State readPieces(qint64 maxBytes, const std::function<void(const char*, qint64)>& take, QString* systemText,
                 const std::function<qint64(char*, qint64, QString*)>& readSome)
{
    qint64 total = 0;
    char piece[kPiece];
    for (;;) {
        const qint64 n = readSome(piece, kPiece, systemText);
        if (n < 0) return State::Unreadable;
        if (n == 0) return State::Read;
        if (total + n > maxBytes) return State::TooLarge; // grew since its size was looked at
        take(piece, n);
        total += n;
    }
}
constexpr QIODevice::OpenMode kAppend = QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text;
} // namespace

#ifdef _WIN32
namespace {
std::wstring native(const QString& path) { return QDir::toNativeSeparators(path).toStdWString(); }

// Whether the reparse point behind `handle` leads elsewhere (a symbolic link or a junction); other
// reparse points (files a cloud service keeps, for one) are the file itself.
bool leadsElsewhere(HANDLE handle)
{
    FILE_ATTRIBUTE_TAG_INFO tag{};
    if (!GetFileInformationByHandleEx(handle, FileAttributeTagInfo, &tag, sizeof tag)) return true;
    return tag.ReparseTag == IO_REPARSE_TAG_SYMLINK || tag.ReparseTag == IO_REPARSE_TAG_MOUNT_POINT;
}

// Whether the file behind `handle` (opened with READ_CONTROL) belongs to this process's account, or
// to the owner it gives the files it makes (the administrators' group when it runs elevated). What
// cannot be told counts as its own.
bool ownedByThisAccount(HANDLE handle)
{
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (GetSecurityInfo(handle, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr, nullptr,
                        &descriptor) != ERROR_SUCCESS)
        return true;
    bool own = true;
    HANDLE token = nullptr;
    if (OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
        own = false;
        for (const TOKEN_INFORMATION_CLASS kind : {TokenUser, TokenOwner}) {
            DWORD size = 0;
            GetTokenInformation(token, kind, nullptr, 0, &size);
            std::vector<BYTE> buffer(size ? size : 1);
            if (!GetTokenInformation(token, kind, buffer.data(), size, &size)) {
                own = true;
                break;
            }
            // TOKEN_USER and TOKEN_OWNER both begin with the SID
            PSID sid = nullptr;
            memcpy(&sid, buffer.data(), sizeof sid);
            if (EqualSid(owner, sid)) {
                own = true;
                break;
            }
        }
        CloseHandle(token);
    }
    LocalFree(descriptor);
    return own;
}
} // namespace

State read(const QString& path, qint64 maxBytes, const std::function<void(const char*, qint64)>& take,
           QString* systemText)
{
    const std::wstring name = native(path);
    const DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    // The link itself is opened, never what it points to; a folder opens too (to be told apart).
    HANDLE handle = CreateFileW(name.c_str(), GENERIC_READ, share, nullptr, OPEN_EXISTING,
                                FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return State::Missing;
        if (systemText) *systemText = qt_error_string(int(error));
        return State::Unreadable;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    State state = State::Read;
    if (GetFileType(handle) != FILE_TYPE_DISK) state = State::NotRegular;
    else if (!GetFileInformationByHandle(handle, &info)) state = State::Unreadable;
    else if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) && leadsElsewhere(handle)) state = State::Link;
    else if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) state = State::NotRegular;
    else if ((qint64(info.nFileSizeHigh) << 32 | info.nFileSizeLow) > maxBytes) state = State::TooLarge;
    if (state == State::Unreadable && systemText) *systemText = qt_error_string(int(GetLastError()));
    if (state == State::Read)
        state = readPieces(maxBytes, take, systemText, [handle](char* piece, qint64 size, QString* text) -> qint64 {
            DWORD got = 0;
            if (ReadFile(handle, piece, DWORD(size), &got, nullptr)) return got;
            if (text) *text = qt_error_string(int(GetLastError()));
            return -1;
        });
    CloseHandle(handle);
    return state;
}

bool openOwnForAppend(const QString& path, QFile& file, QStringList* replaced, QString* foreignOwner)
{
    const std::wstring name = native(path);
    const DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    for (int attempt = 0; attempt < 5; ++attempt) {
        HANDLE handle = CreateFileW(name.c_str(), FILE_APPEND_DATA | READ_CONTROL, share, nullptr, OPEN_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
        QString what = kNotPlain;
        if (handle != INVALID_HANDLE_VALUE) {
            BY_HANDLE_FILE_INFORMATION info{};
            const bool known = GetFileType(handle) == FILE_TYPE_DISK && GetFileInformationByHandle(handle, &info);
            const bool link = known && (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) && leadsElsewhere(handle);
            if (known && !link && !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && info.nNumberOfLinks <= 1) {
                if (!ownedByThisAccount(handle)) {
                    CloseHandle(handle);
                    if (foreignOwner) *foreignOwner = QStringLiteral("einem anderen Benutzerkonto");
                    return false;
                }
                const int fd = _open_osfhandle(intptr_t(handle), _O_WRONLY | _O_APPEND);
                if (fd < 0) {
                    CloseHandle(handle);
                    return false;
                }
                if (file.open(fd, kAppend, QFileDevice::AutoCloseHandle)) return true;
                _close(fd);
                return false;
            }
            if (link) what = linkText(path);
            else if (known && info.nNumberOfLinks > 1) what = hardLinkText(info.nNumberOfLinks);
            CloseHandle(handle);
        }
        const DWORD attributes = GetFileAttributesW(name.c_str());
        if (attributes == INVALID_FILE_ATTRIBUTES) {
            if (handle == INVALID_HANDLE_VALUE) return false;
            continue; // gone meanwhile
        }
        if (handle == INVALID_HANDLE_VALUE) {
            // A folder, a link to one or a junction cannot be opened as a file.
            if (!(attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT))) return false;
            if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) what = linkText(path);
        }
        // Only the name is removed: a link goes, what it points to stays.
        const bool removed = (attributes & FILE_ATTRIBUTE_DIRECTORY) ? RemoveDirectoryW(name.c_str())
                                                                      : DeleteFileW(name.c_str());
        if (!removed) return false;
        if (replaced) replaced->append(what);
    }
    return false;
}
#else
State read(const QString& path, qint64 maxBytes, const std::function<void(const char*, qint64)>& take,
           QString* systemText)
{
    const QByteArray name = QFile::encodeName(path);
    int fd = -1;
    do {
        fd = ::open(name.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        const int error = errno;
        if (error == ENOENT) return State::Missing;
        if (error == ELOOP || error == EMLINK) return State::Link; // what O_NOFOLLOW says of a link
        if (error == ENXIO || error == ENODEV) return State::NotRegular;
        if (systemText) *systemText = qt_error_string(error);
        return State::Unreadable;
    }
    struct stat info {};
    State state = State::Read;
    if (::fstat(fd, &info) != 0) state = State::Unreadable;
    else if (!S_ISREG(info.st_mode)) state = State::NotRegular;
    else if (info.st_size > maxBytes) state = State::TooLarge;
    if (state == State::Unreadable && systemText) *systemText = qt_error_string(errno);
    if (state == State::Read)
        state = readPieces(maxBytes, take, systemText, [fd](char* piece, qint64 size, QString* text) -> qint64 {
            ssize_t n = -1;
            do {
                n = ::read(fd, piece, size_t(size));
            } while (n < 0 && errno == EINTR);
            if (n < 0 && text) *text = qt_error_string(errno);
            return n;
        });
    ::close(fd);
    return state;
}

namespace {
QString accountText(uid_t uid)
{
    std::vector<char> buffer(16384);
    struct passwd entry {};
    struct passwd* found = nullptr;
    if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_name)
        return QStringLiteral("dem Benutzerkonto „%1“ (Kennung %2)").arg(QString::fromLocal8Bit(found->pw_name)).arg(uid);
    return QStringLiteral("dem Benutzerkonto mit der Kennung %1").arg(uid);
}
} // namespace

bool openOwnForAppend(const QString& path, QFile& file, QStringList* replaced, QString* foreignOwner)
{
    const QByteArray name = QFile::encodeName(path);
    const mode_t ownerOnly = S_IRUSR | S_IWUSR;
    for (int attempt = 0; attempt < 5; ++attempt) {
        // Without waiting: a named pipe with no reader refuses at once (ENXIO) instead of holding
        // the program.
        const int fd = ::open(name.constData(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC,
                              ownerOnly);
        if (fd >= 0) {
            struct stat info {};
            if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_nlink <= 1) {
                if (info.st_uid != ::geteuid()) {
                    ::close(fd);
                    if (foreignOwner) *foreignOwner = accountText(info.st_uid);
                    return false;
                }
                // A log written before, readable by others: the owner's alone from now on (it is
                // this file's own mode: it has no other name).
                if ((info.st_mode & 0777) != ownerOnly) ::fchmod(fd, ownerOnly);
                ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
                if (file.open(fd, kAppend, QFileDevice::AutoCloseHandle)) return true;
                ::close(fd);
                return false;
            }
            ::close(fd);
        } else if (errno != ELOOP && errno != EMLINK && errno != ENXIO && errno != EISDIR) {
            // (one of another account's that this one may not even write to)
            struct stat there {};
            if (errno == EACCES && ::lstat(name.constData(), &there) == 0 && S_ISREG(there.st_mode) &&
                there.st_uid != ::geteuid() && foreignOwner)
                *foreignOwner = accountText(there.st_uid);
            return false;
        }
        struct stat there {};
        if (::lstat(name.constData(), &there) != 0) continue; // gone meanwhile
        const QString what = S_ISLNK(there.st_mode)                          ? linkText(path)
                             : S_ISREG(there.st_mode) && there.st_nlink > 1 ? hardLinkText(qint64(there.st_nlink))
                                                                             : kNotPlain;
        // Only the name is removed: a link goes, what it points to (or the file's other name) stays.
        if ((S_ISDIR(there.st_mode) ? ::rmdir(name.constData()) : ::unlink(name.constData())) != 0) return false;
        if (replaced) replaced->append(what);
    }
    return false;
}
#endif

State read(const QString& path, qint64 maxBytes, QByteArray* bytes, QString* systemText)
{
    QByteArray data;
    const State state = read(
        path, maxBytes, [&data](const char* piece, qint64 size) { data.append(piece, size); }, systemText);
    if (state == State::Read) *bytes = std::move(data);
    return state;
}

QString cause(State state, qint64 maxBytes, const QString& systemText)
{
    switch (state) {
    case State::Read:
    case State::Missing: return QString();
    case State::Link: return QStringLiteral("An ihrer Stelle steht ein Link; ihm wird nicht gefolgt.");
    case State::NotRegular:
        return QStringLiteral("Sie ist keine gewöhnliche Datei (sondern zum Beispiel eine benannte Pipe, ein Gerät "
                              "oder ein Ordner).");
    case State::TooLarge:
        if (maxBytes % (1024 * 1024) == 0)
            return QStringLiteral("Sie ist größer als %1 MB.").arg(maxBytes / (1024 * 1024));
        return QStringLiteral("Sie ist größer als %1 Bytes.").arg(maxBytes);
    case State::Unreadable:
        return systemText.isEmpty() ? QStringLiteral("Das System verweigert das Lesen.")
                                    : QStringLiteral("Das System meldet: %1").arg(systemText);
    }
    return QString();
}

} // namespace PlainFile
