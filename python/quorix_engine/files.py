"""File helpers: atomic writes, JSON documents, paths handed over by the program, log files."""
import contextlib
import errno
import json
import logging
import logging.handlers
import os
import re
import shutil
import stat
import sys
import tempfile
import time

from .reasons import escaped_line


def native_path(path):
    """A path from the program; on this system a backslash separates folders too."""
    if not isinstance(path, str):
        return ""
    path = path.strip()
    if os.sep == "/" and "\\" in path:
        path = path.replace("\\", "/")
    return path


TEMP_PREFIX = ".~"
TEMP_SUFFIX = ".tmp"
# A temporary file of ours this old belongs to a write that never finished (a crash).
STALE_TEMP_AGE = 60.0
_TEMP_NAME = re.compile(r"^\.~.+\.[A-Za-z0-9_]{6,}\.tmp$")


def _read_umask():
    try:
        with open("/proc/self/status", encoding="ascii") as fh:
            for line in fh:
                if line.startswith("Umask:"):
                    return int(line.split()[1], 8)
    except (OSError, ValueError, IndexError):
        pass
    mask = os.umask(0o022)
    os.umask(mask)
    return mask


_UMASK = _read_umask()


# Files that can hold a secret (the configuration with the shop's access data, the shop
# profiles, the status documents, the configuration archive) are for their owner alone,
# also when they replace a file that others could read.
PRIVATE_MODE = 0o600


def new_file_mode(path):
    """The mode a file written over path gets: the replaced file's own, else the usual one."""
    try:
        return stat.S_IMODE(os.stat(path).st_mode)
    except OSError:
        return 0o666 & ~_UMASK


def temp_file_for(path, private=False):
    """A new temporary file (fd, name) beside path, with the mode path has or will have
    (owner-only when private)."""
    folder = os.path.dirname(os.path.abspath(path))
    fd, tmp = tempfile.mkstemp(prefix=TEMP_PREFIX + os.path.basename(path) + ".", suffix=TEMP_SUFFIX, dir=folder)
    try:
        os.chmod(tmp, PRIVATE_MODE if private else new_file_mode(path))
    except OSError:
        pass
    return fd, tmp


def _remove_quietly(path):
    try:
        os.remove(path)
    except OSError:
        pass


def atomic_write_bytes(path, data, private=False):
    """Writes to a temporary file beside the target and renames it over the target."""
    with atomic_writer(path, private) as fh:
        fh.write(data)


@contextlib.contextmanager
def atomic_writer(path, private=False):
    """A binary file to write; it replaces path when the block ends normally, else it is dropped.
    A private file is for its owner alone."""
    fd, tmp = temp_file_for(path, private)
    try:
        with os.fdopen(fd, "wb") as fh:
            yield fh
            fh.flush()
            os.fsync(fh.fileno())
        os.replace(tmp, path)
    except BaseException:
        _remove_quietly(tmp)
        raise


def atomic_write_json(path, document):
    """A JSON document of the program (configuration, profile, status): owner-only, as it can hold secrets."""
    atomic_write_bytes(path, json.dumps(document, ensure_ascii=False, indent=2).encode("utf-8"), private=True)


class FileBatch:
    """Replaces several files together: either all of them change or none.

    add() writes each new content to a temporary file beside its target;
    commit() then renames them over their targets, and puts the old files
    back when one rename fails. discard() drops whatever was not committed.
    """

    def __init__(self, private=False):
        self._private = private
        self._pending = []  # (temporary file, target)

    def __len__(self):
        return len(self._pending)

    def add(self, path, data):
        try:
            fd, tmp = temp_file_for(path, self._private)
            self._pending.append((tmp, path))
            with os.fdopen(fd, "wb") as fh:
                fh.write(data)
                fh.flush()
                os.fsync(fh.fileno())
        except OSError as exc:
            raise OSError(exc.errno, exc.strerror, path) from exc

    def commit(self):
        for _tmp, path in self._pending:
            if os.path.lexists(path) and not os.path.isfile(path):
                raise IsADirectoryError(errno.EISDIR, "keine gewöhnliche Datei", path)
        done = []  # (target, backup of the replaced file or None)
        try:
            for tmp, path in self._pending:
                try:
                    backup = self._keep_old(path)
                    done.append((path, backup))
                    os.replace(tmp, path)
                except OSError as exc:
                    raise OSError(exc.errno, exc.strerror, path) from exc
        except BaseException:
            for path, backup in reversed(done):
                try:
                    if backup:
                        os.replace(backup, path)
                    else:
                        _remove_quietly(path)
                except OSError:
                    pass
            raise
        finally:
            for _path, backup in done:
                if backup:
                    _remove_quietly(backup)
            self.discard()

    @staticmethod
    def _keep_old(path):
        """A second name for the file at path (a hard link, else a copy); None when there is none."""
        if not os.path.exists(path):
            return None
        fd, backup = temp_file_for(path)
        os.close(fd)
        os.remove(backup)
        try:
            os.link(path, backup)
        except OSError:
            shutil.copy2(path, backup)
        return backup

    def discard(self):
        for tmp, _path in self._pending:
            _remove_quietly(tmp)
        self._pending = []


def clear_stale_temp_files(folder, max_age=STALE_TEMP_AGE):
    """Removes temporary files of our own naming that an interrupted write left in folder."""
    now = time.time()
    removed = 0
    try:
        names = os.listdir(folder)
    except OSError:
        return 0
    for name in names:
        if not _TEMP_NAME.match(name):
            continue
        path = os.path.join(folder, name)
        try:
            info = os.lstat(path)
            if stat.S_ISREG(info.st_mode) and now - info.st_mtime >= max_age:
                os.remove(path)
                removed += 1
        except OSError:
            pass
    return removed


# What a file of the program's documents may hold: the configuration, a status document, a shop
# profile, an export record. The status documents grow with the shop (the article job's memory of
# its images takes about 100 bytes an image, the stock job's record of the products it made private
# about 40 a product; both written without indentation): 32 MB hold some 300,000 images, and the
# job, the program and the archive keep to it. The kept orders are a list; a shop's store of status
# documents holds three of them.
MAX_DOCUMENT_BYTES = 32 * 1024 * 1024
MAX_STORE_BYTES = 3 * MAX_DOCUMENT_BYTES
MAX_LIST_BYTES = 64 * 1024 * 1024


# The JSON values a document may hold: one for every BYTES_A_VALUE bytes its kind may have (an image
# of the article job's memory, some 100 bytes, takes five; a product in the stock job's records, some
# 40 bytes, two). They are counted (json_values) before the document is parsed, so that reading one
# costs memory in proportion to the bytes it may have, not about 45 bytes for each byte of a document
# of empty objects.
BYTES_A_VALUE = 16


class UnusableFile(ValueError):
    """A file that is not read: a link, no regular file, or larger than its kind may be. str() says
    why in English (for the engine's log), cause in German (for the user)."""

    def __init__(self, reason, cause):
        super().__init__(reason)
        self.cause = cause


def _not_regular():
    return UnusableFile("not a regular file", "Sie ist keine gewöhnliche Datei (sondern zum Beispiel eine benannte "
                                              "Pipe, ein Gerät oder ein Ordner).")


def _too_large(max_bytes):
    size = ("%d MB" % (max_bytes // (1024 * 1024))) if max_bytes % (1024 * 1024) == 0 else "%d Bytes" % max_bytes
    return UnusableFile("larger than %d bytes" % max_bytes, "Sie ist größer als %s." % size)


def _check_regular(info, path):
    """A folder is an OSError, as a file's open finds it; anything else but a regular file is unusable."""
    if stat.S_ISDIR(info.st_mode):
        raise IsADirectoryError(errno.EISDIR, os.strerror(errno.EISDIR), path)
    if not stat.S_ISREG(info.st_mode):
        raise _not_regular()


def read_bounded(path, max_bytes, take=None):
    """The bytes of the file at path when it is a regular file of at most max_bytes (with take: each
    piece handed to take(piece) instead, and the count returned; pieces may have been handed over
    before an UnusableFile for a file that grew past the bound). It is opened
    without waiting (a named pipe in its place would hold the reader for good) and without following
    a link (one to a device without end would fill the memory); where the system cannot be told so
    (Windows), what stands there is looked at first. FileNotFoundError when there is nothing,
    IsADirectoryError for a folder; UnusableFile for a link, anything else but a regular file, or a
    larger file; other OSErrors as they come."""
    if not _NOFOLLOW:
        if is_link(path):
            raise UnusableFile("a link, not followed", "An ihrer Stelle steht ein Link; ihm wird nicht gefolgt.")
        _check_regular(os.lstat(path), path)
    try:
        fd = os.open(path, os.O_RDONLY | _OPEN_FLAGS)
    except OSError as exc:
        if exc.errno in (errno.ELOOP, getattr(errno, "EMLINK", errno.ELOOP)) and is_link(path):
            raise UnusableFile("a link, not followed", "An ihrer Stelle steht ein Link; ihm wird nicht gefolgt.") \
                from None
        if exc.errno in (errno.ENXIO, getattr(errno, "ENODEV", errno.ENXIO)):
            raise _not_regular() from None
        raise
    try:
        info = os.fstat(fd)
        _check_regular(info, path)
        if info.st_size > max_bytes:
            raise _too_large(max_bytes)
        parts, size = [], 0
        while True:
            part = os.read(fd, min(1024 * 1024, max_bytes + 1 - size))
            if not part:
                break
            size += len(part)
            if size > max_bytes:
                raise _too_large(max_bytes)  # grew since its size was looked at
            if take is None:
                parts.append(part)
            else:
                take(part)
    finally:
        os.close(fd)
    return b"".join(parts) if take is None else size


# The values of a text are counted outside its strings: a string of comma-separated lines (an import
# file shown in release notes) is one value. What lies outside the strings is looked at a piece of
# COUNT_PIECE bytes at a time, so that another thread may take the interpreter between pieces.
COUNT_PIECE = 1024 * 1024
_STRUCTURE = (b",", b"[", b"{")


def _structure_count(data):
    return sum(data.count(mark) for mark in _STRUCTURE)


def json_values(data, at_most=None):
    """At least half as many as the JSON values the text (bytes) holds: its commas and opening brackets
    outside its strings. With at_most: the count is given up once it is known to be larger (a number
    larger than at_most is returned)."""
    count = _structure_count(data)
    if count == 0 or (at_most is not None and count <= at_most):
        return count  # (what strings hold could only lower it)
    if b"\\" in data:
        # an escaped character never ends a string (outside strings a backslash is no JSON anyway)
        data = data.replace(b"\\\\", b"__").replace(b'\\"', b"__")
    count, inside = 0, False
    for start in range(0, len(data), COUNT_PIECE):
        parts = data[start:start + COUNT_PIECE].split(b'"')
        count += _structure_count(b"".join(parts[1 if inside else 0::2]))
        inside = inside != (len(parts) % 2 == 0)  # an odd number of quotes in the piece
        if at_most is not None and count > at_most:
            break
    return count


def max_json_values(max_bytes):
    return max_bytes // BYTES_A_VALUE


def too_many_values(max_bytes):
    limit = max_json_values(max_bytes)
    return UnusableFile("more than %d JSON values" % limit, "Sie enthält mehr Werte, als gelesen werden (mehr als %s)."
                        % "{:,}".format(limit).replace(",", "."))


def parse_json(data, max_bytes, **options):
    """The JSON value in data (UTF-8 bytes, with or without a byte order mark) of a kind that may
    have max_bytes: UnusableFile (a ValueError) when it holds more values than that kind may
    (max_json_values, counted before anything is parsed); ValueError (UnicodeDecodeError among
    them) or RecursionError when it is no JSON. options go to json.loads."""
    _check_values(data, max_bytes)
    return json.loads(data.decode("utf-8-sig"), **options)


def parse_json_in_turns(data, max_bytes):
    """parse_json(data, max_bytes), the text parsed in turns (loads_in_turns): for a text from
    outside whose parsing must not keep the engine's other requests waiting."""
    _check_values(data, max_bytes)
    return loads_in_turns(data.decode("utf-8-sig"))


def _check_values(data, max_bytes):
    limit = max_json_values(max_bytes)
    if json_values(data, limit) > limit:
        raise too_many_values(max_bytes)


# A text parsed in turns is parsed by the C decoder a piece of at most TURN_CHARS characters at a time
# (some 10 to 20 ms at the costliest text): between pieces another thread may take the interpreter.
# Inside each array or object too long for a piece, a piece is half as long, down to LEAST_CHARS.
TURN_CHARS = 64 * 1024
LEAST_CHARS = 64
_WHITESPACE = re.compile(r"[ \t\n\r]*")
_SCAN = json.JSONDecoder().scan_once


def loads_in_turns(text):
    """What json.loads(text) gives (text: a str), with the same errors (ValueError, RecursionError).

    A value of at most TURN_CHARS characters is parsed in one call. An array or object longer than that
    is opened here and its members are parsed one after another, each in a copy of the text from its
    start of half as many characters (the members that follow it within that copy from it too); a
    string or number longer than that is parsed on its own, in one call that costs its length. (A copy
    that does not hold its value is parsed in vain: the copies shorten as arrays and objects open, so
    that what is parsed in vain comes to a few times the text at most, however they nest.)"""
    skip = _WHITESPACE.match
    end = len(text)
    window, window_at = "", 0  # a copy of text[window_at:window_at + TURN_CHARS]

    def whole(at):
        """The value at `at` parsed in the text itself: (value, its end)."""
        try:
            return _SCAN(text, at)
        except StopIteration as err:
            raise json.JSONDecodeError("Expecting value", text, err.value) from None

    def in_window(at):
        """The value at `at` from the window, when the window shows what follows it (a comma or the end
        of what holds it: a number cut by the window's end would be taken for a shorter one); else None."""
        try:
            value, stop = _SCAN(window, at - window_at)
        except (StopIteration, ValueError):
            return None  # beyond the window, or no JSON: looked at again from its own start
        follows = skip(window, stop).end()
        return (value, stop + window_at) if window[follows:follows + 1] in (",", "]", "}") else None

    def key_at(at):
        """(the member name at `at`, where its value starts)."""
        if text[at:at + 1] != '"':
            raise json.JSONDecodeError("Expecting property name enclosed in double quotes", text, at)
        name, at = json.decoder.scanstring(text, at + 1)
        at = skip(text, at).end()
        if text[at:at + 1] != ":":
            raise json.JSONDecodeError("Expecting ':' delimiter", text, at)
        return name, skip(text, at + 1).end()

    open_values = []  # the arrays and objects opened here: [the list or dict, the name of the member being read]
    at = skip(text, 0).end()
    while True:
        # the value at `at`
        reach = max(TURN_CHARS >> len(open_values), LEAST_CHARS)
        if end - at <= reach:
            got = whole(at)
        else:
            got = in_window(at) if window_at < at < window_at + len(window) <= at + reach else None
            if got is None:
                window, window_at = text[at:at + reach], at
                got = in_window(at)
            if got is None and text[at] in "[{":
                if len(open_values) >= sys.getrecursionlimit():
                    raise RecursionError("maximum recursion depth exceeded while decoding a JSON document")
                opened = {} if text[at] == "{" else []
                at = skip(text, at + 1).end()
                if text[at:at + 1] == ("}" if isinstance(opened, dict) else "]"):
                    got = opened, at + 1  # empty, and long for its blanks
                else:
                    name = None
                    if isinstance(opened, dict):
                        name, at = key_at(at)
                    open_values.append([opened, name])
                    continue
            if got is None:
                got = whole(at)  # a long string or number, or the place where the text is no JSON
        value, at = got
        # the value goes into the innermost open one; then its next member, or its end (and so on out)
        while open_values:
            opened, name = open_values[-1]
            is_object = isinstance(opened, dict)
            if is_object:
                opened[name] = value
            else:
                opened.append(value)
            at = skip(text, at).end()
            mark = text[at:at + 1]
            if mark == ",":
                at = skip(text, at + 1).end()
                if is_object:
                    open_values[-1][1], at = key_at(at)
                break
            if mark != ("}" if is_object else "]"):
                raise json.JSONDecodeError("Expecting ',' delimiter", text, at)
            at += 1
            open_values.pop()
            value = opened
        else:
            at = skip(text, at).end()
            if at != end:
                raise json.JSONDecodeError("Extra data", text, at)
            return value


_BLANK = re.compile(rb"(?:\xef\xbb\xbf)?[ \t\r\n\f\v]*\Z")


def read_json_object(path, max_bytes=MAX_DOCUMENT_BYTES):
    """The JSON object in the file (read_bounded, parse_json), {} when the file is missing; ValueError
    when it is broken, UnusableFile (a ValueError) when it is not read."""
    try:
        raw = read_bounded(path, max_bytes)
    except FileNotFoundError:
        return {}
    if _BLANK.match(raw):
        return {}
    data = parse_json(raw, max_bytes)
    if not isinstance(data, dict):
        raise ValueError("%s holds no JSON object" % os.path.basename(path))
    return data


def set_aside(path):
    """Moves a damaged file of the program out of the way, unchanged: to path + "." + local time
    + ".defekt" ("-2", "-3", ... added when that name is taken). Returns the new path; OSError
    when it cannot be moved."""
    stamp = time.strftime("%Y%m%d-%H%M%S")
    for n in range(1, 1000):
        target = "%s.%s%s.defekt" % (path, stamp, "" if n == 1 else "-%d" % n)
        if os.path.lexists(target):
            continue
        os.rename(path, target)
        return target
    raise OSError(errno.EEXIST, "kein freier Dateiname", path)


def damage_cause(exc):
    """" Grund: …" for a file not read (UnusableFile), else ""."""
    return " Grund: %s" % exc.cause if isinstance(exc, UnusableFile) else ""


def read_own_json(path, log, max_bytes=MAX_DOCUMENT_BYTES):
    """The JSON object in one of the program's own files ({} when it is missing). A file that
    is there but broken or not read (read_json_object) is set aside unchanged (set_aside) and the
    log names it and why it was not read, so that the caller can write a new one; OSError when it
    cannot be set aside."""
    try:
        return read_json_object(path, max_bytes)
    except (ValueError, RecursionError) as exc:
        aside = set_aside(path)
        log("Die Datei %s war beschädigt und wurde unverändert als %s beiseitegelegt.%s" % (
            os.path.basename(path), os.path.basename(aside), damage_cause(exc)))
        return {}


def files_matching(folder, pattern):
    """The names of the plain files in folder that pattern matches; none when the folder cannot be read."""
    try:
        names = os.listdir(folder)
    except OSError:
        return []
    return [n for n in names if pattern.match(n) and os.path.isfile(os.path.join(folder, n))]


# Flags of os.open that not every system has (Windows has neither O_NOFOLLOW nor O_NONBLOCK).
_NOFOLLOW = getattr(os, "O_NOFOLLOW", 0)
_OPEN_FLAGS = getattr(os, "O_BINARY", 0) | getattr(os, "O_CLOEXEC", 0) | getattr(os, "O_NONBLOCK", 0) | _NOFOLLOW
# The Windows reparse points that lead elsewhere: symbolic links and junctions.
_LINK_TAGS = {getattr(stat, "IO_REPARSE_TAG_SYMLINK", 0xA000000C), getattr(stat, "IO_REPARSE_TAG_MOUNT_POINT", 0xA0000003)}


def is_link(path):
    """Whether a link (on Windows also a junction) stands at path."""
    try:
        info = os.lstat(path)
    except (OSError, ValueError):
        return False
    return stat.S_ISLNK(info.st_mode) or getattr(info, "st_reparse_tag", 0) in _LINK_TAGS


def _link_target(path):
    try:
        return os.readlink(path)
    except (OSError, ValueError):
        return "?"


def _remove_link(path):
    """Removes the link (or what is no plain file) at path, never what it points to; gone already is fine."""
    try:
        os.unlink(path)
    except FileNotFoundError:
        pass
    except OSError:
        if not os.path.lexists(path):
            return
        os.rmdir(path)  # a link to a folder on Windows, or a junction


def _what_stood(path):
    if is_link(path):
        return "ein Link auf „%s“" % _link_target(path)
    try:
        info = os.lstat(path)
    except (OSError, ValueError):
        info = None
    if info is not None and stat.S_ISREG(info.st_mode) and info.st_nlink > 1:
        return "ein harter Link auf eine Datei mit %d Namen" % info.st_nlink
    return "keine gewöhnliche Datei"


def _account_name(uid):
    try:
        import pwd
        return pwd.getpwuid(uid).pw_name
    except (ImportError, KeyError, OSError):
        return None


def _foreign_owner(info=None, fd=None):
    """None when the file (its os.stat result, or its descriptor) belongs to the account the engine
    runs under, else a German description of the account it belongs to."""
    if hasattr(os, "geteuid"):
        if info is None:
            info = os.fstat(fd)
        if info.st_uid == os.geteuid():
            return None
        name = _account_name(info.st_uid)
        return ("dem Benutzerkonto „%s“ (Kennung %d)" % (name, info.st_uid)) if name else \
            "dem Benutzerkonto mit der Kennung %d" % info.st_uid
    if fd is None or _windows_owned_by_us(fd):
        return None
    return "einem anderen Benutzerkonto"


def _windows_owned_by_us(fd):
    """Whether the file's owner is this process's account (or the owner it gives new files, the
    administrators' group when it runs elevated). What cannot be told counts as ours."""
    import ctypes
    import msvcrt
    from ctypes import wintypes
    advapi32 = ctypes.WinDLL("advapi32", use_last_error=True)
    kernel32 = ctypes.WinDLL("kernel32", use_last_error=True)
    advapi32.GetSecurityInfo.restype = wintypes.DWORD
    advapi32.GetSecurityInfo.argtypes = (wintypes.HANDLE, ctypes.c_int, wintypes.DWORD, ctypes.POINTER(ctypes.c_void_p),
                                         ctypes.c_void_p, ctypes.c_void_p, ctypes.c_void_p,
                                         ctypes.POINTER(ctypes.c_void_p))
    advapi32.OpenProcessToken.argtypes = (wintypes.HANDLE, wintypes.DWORD, ctypes.POINTER(wintypes.HANDLE))
    advapi32.GetTokenInformation.argtypes = (wintypes.HANDLE, ctypes.c_int, ctypes.c_void_p, wintypes.DWORD,
                                             ctypes.POINTER(wintypes.DWORD))
    advapi32.EqualSid.argtypes = (ctypes.c_void_p, ctypes.c_void_p)
    kernel32.GetCurrentProcess.restype = wintypes.HANDLE
    kernel32.LocalFree.argtypes = (ctypes.c_void_p,)
    kernel32.CloseHandle.argtypes = (wintypes.HANDLE,)
    se_file_object, owner_information, token_query, token_user, token_owner = 1, 1, 8, 1, 4
    owner, descriptor = ctypes.c_void_p(), ctypes.c_void_p()
    if advapi32.GetSecurityInfo(msvcrt.get_osfhandle(fd), se_file_object, owner_information, ctypes.byref(owner),
                                None, None, None, ctypes.byref(descriptor)) != 0:
        return True
    token = wintypes.HANDLE()
    try:
        if not advapi32.OpenProcessToken(kernel32.GetCurrentProcess(), token_query, ctypes.byref(token)):
            return True
        for information in (token_user, token_owner):
            size = wintypes.DWORD()
            advapi32.GetTokenInformation(token, information, None, 0, ctypes.byref(size))
            buffer = ctypes.create_string_buffer(size.value)
            if not advapi32.GetTokenInformation(token, information, buffer, size, ctypes.byref(size)):
                return True
            sid = ctypes.cast(buffer, ctypes.POINTER(ctypes.c_void_p))[0]  # the first member of either
            if advapi32.EqualSid(owner, sid):
                return True
        return False
    finally:
        if token:
            kernel32.CloseHandle(token)
        kernel32.LocalFree(descriptor)


def open_own_file(path, flags, mode=PRIVATE_MODE, on_replaced=None, kind="Datei"):
    """os.open for a file the engine writes in a folder of its own (its logs, the stock lock),
    never through a link: a link in the file's place, as someone who may write into the folder
    could plant it, is removed (what it points to stays as it is) and the file is made anew; so is
    a file with another name besides (a hard link: writing to it writes to the other one), and
    anything else that is no plain file (a named pipe would hold the engine). A plain file that
    another account owns (which could read what is written) is set aside unchanged, and the file
    made anew. on_replaced(sentence) is told, in German, what stood there and what became of it
    (kind: what the file is, "Logdatei", "Sperrdatei"). Where os.open cannot refuse a link
    (Windows), it is looked for first."""
    flags |= _OPEN_FLAGS

    def replaced(what):
        if on_replaced:
            on_replaced("An der Stelle der %s %s stand %s. Es wurde entfernt, ohne dem Link zu folgen (die Datei, auf "
                        "die er zeigt, blieb unverändert), und die %s neu angelegt." % (kind, path, what, kind))

    def foreign(owner):
        aside = set_aside(path)
        if on_replaced:
            on_replaced("Die %s %s gehörte nicht dem Benutzerkonto, unter dem Quorix läuft, sondern %s, das sie "
                        "hätte lesen können. Sie wurde unverändert als %s beiseitegelegt und die %s neu angelegt."
                        % (kind, path, owner, aside, kind))

    for _attempt in range(5):
        if not _NOFOLLOW and is_link(path):
            what = _what_stood(path)
            _remove_link(path)
            replaced(what)
        try:
            fd = os.open(path, flags, mode)
        except OSError:
            if not os.path.lexists(path) or os.path.isfile(path) and not is_link(path):
                info = _lstat_or_none(path)
                owner = _foreign_owner(info) if info is not None and stat.S_ISREG(info.st_mode) else None
                if owner is None:
                    raise
                foreign(owner)  # (one the engine may not even write to)
                continue
            fd = None  # a link (O_NOFOLLOW refused it), a named pipe without a reader, a folder
        if fd is not None:
            info = os.fstat(fd)
            if stat.S_ISREG(info.st_mode) and info.st_nlink <= 1:
                owner = _foreign_owner(info if hasattr(os, "geteuid") else None, fd)
                if owner is None:
                    return fd
                os.close(fd)
                foreign(owner)
                continue
            os.close(fd)
        what = _what_stood(path)
        _remove_link(path)
        replaced(what)
    raise OSError(errno.ELOOP, "An ihre Stelle wird immer wieder etwas anderes gesetzt", path)


def _lstat_or_none(path):
    try:
        return os.lstat(path)
    except (OSError, ValueError):
        return None


def replaced_folder_note(path, what):
    """The log's line for a folder of the engine's own in whose place `what` stood."""
    return ("An der Stelle des Ordners %s stand %s. Es wurde entfernt, ohne dem Link zu folgen, und der Ordner "
            "neu angelegt." % (path, what))


def own_folder(path, on_replaced=None):
    """Makes one of the engine's own folders (python/logs, python/download) where it is missing.
    A link (or junction) in its place is removed, never followed, and a folder made instead;
    on_replaced(text) is told. Returns path."""
    if is_link(path):
        what = _what_stood(path)
        _remove_link(path)
        if on_replaced:
            on_replaced(what)
    os.makedirs(path, exist_ok=True)
    if is_link(path):
        raise OSError(errno.ELOOP, "An die Stelle des Ordners wurde ein Link gesetzt", path)
    return path


class PrivateLogFile(logging.handlers.RotatingFileHandler):
    """A rotating log file for its owner alone (it names shops, paths and failures), that never
    lets a failed write go further: a line that cannot be written (a full disk) is dropped, and
    the request or job that logged it goes on. It is never written through a link: one found in
    its place is replaced by the log, which says so in its first line."""

    def _open(self):
        replaced = []
        fd = open_own_file(self.baseFilename, os.O_WRONLY | os.O_APPEND | os.O_CREAT, PRIVATE_MODE, replaced.append,
                           "Logdatei")
        try:
            # A log written before, readable by everyone: for its owner alone from now on.
            if hasattr(os, "fchmod"):
                os.fchmod(fd, PRIVATE_MODE)
        except OSError:
            pass
        stream = open(fd, "a", encoding=self.encoding, errors=self.errors)
        for sentence in replaced:
            note = logging.LogRecord("quorix.files", logging.WARNING, __file__, 0, "%s", (sentence,), None)
            try:
                stream.write(self.format(note) + self.terminator)
                stream.flush()
            except (OSError, ValueError):
                pass
        return stream

    def handleError(self, record):
        # The standard handler reports the failure on stderr, which may itself lead into this log.
        try:
            if self.stream is not None:
                self.stream.close()
        except OSError:
            pass
        self.stream = None  # opened again for the next line, which may find room again


class LineFormatter(logging.Formatter):
    """A log entry whose text cannot pass for another: its message stays on its line, with what it
    holds of control characters and direction marks (a shop's text, for one) escaped, and the lines
    of a traceback after it are indented, so that every line at the margin is an entry's first."""

    def format(self, record):
        given = record.msg, record.args
        record.msg, record.args = escaped_line(record.getMessage()), None
        try:
            text = super().format(record)
        finally:
            record.msg, record.args = given
        return "\n    ".join(escaped_line(line) for line in text.split("\n"))


class _QuietStream(logging.StreamHandler):
    def handleError(self, record):
        pass


def log_to_file(logs_dir, file_name, fmt):
    """Writes the "quorix" loggers' records from INFO up to a rotating file in logs_dir
    (to stderr when the file cannot be opened); True when the file is used. The folder is the
    engine's own: a link in its place is replaced by a folder, and the log says so."""
    root = logging.getLogger("quorix")
    root.setLevel(logging.INFO)
    replaced = []
    try:
        own_folder(logs_dir, replaced.append)
        handler = PrivateLogFile(os.path.join(logs_dir, file_name), maxBytes=1024 * 1024, backupCount=3,
                                 encoding="utf-8", delay=True)
        handler.setFormatter(LineFormatter(fmt))
        handler.stream = handler._open()  # now, with its format: a file that cannot be opened means stderr
    except OSError:
        handler = _QuietStream(sys.stderr)
        handler.setFormatter(LineFormatter(fmt))
    root.addHandler(handler)
    for what in replaced:
        logging.getLogger("quorix.files").warning("%s", replaced_folder_note(logs_dir, what))
    return isinstance(handler, logging.FileHandler)
