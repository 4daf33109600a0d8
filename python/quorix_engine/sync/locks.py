"""The locks the sync jobs take: the stock lock both jobs hold while they read the accounting stock and
write it to the shop, and the lock of a status document, which the job holds while it writes the
document and the program's window while it writes its members into it (the dates it shows)."""
import errno
import os
import threading

try:
    import fcntl
except ImportError:  # Windows
    fcntl = None
    import msvcrt

from ..files import open_own_file
from ..reasons import reason
from .log import log

# What the lock call says when another process holds the lock (flock: EWOULDBLOCK; msvcrt.locking:
# EACCES, or EDEADLOCK once its own tries are used up). Any other error is the drive refusing locks
# altogether (a network drive without lock support: ENOLCK), which no wait ends.
_HELD = {errno.EWOULDBLOCK, errno.EAGAIN, errno.EACCES, errno.EDEADLK}

# The lock files whose drive refused the lock in this process: told once each.
_refused_told = set()
_refused_guard = threading.Lock()


def _tell_refused(path, exc):
    with _refused_guard:
        if path in _refused_told:
            return
        _refused_told.add(path)
    log.warning("Das Laufwerk lässt die Sperrdatei %s nicht sperren (%s). Es wird ohne Sperre weitergearbeitet, "
                "wie vor der Einführung der Sperre.", path, reason(exc))


class Stopped(Exception):
    """The job was stopped while it waited for the lock."""


def stock_lock_path(program_dir):
    return os.path.join(program_dir, "python", "sync-stock.lock")


def status_lock_path(status_path):
    """The lock of a status document of the program folder: python/<its name without ".json">.lock there,
    as the program's window names it too."""
    folder, name = os.path.split(status_path)
    return os.path.join(folder, "python", os.path.splitext(name)[0] + ".lock")


class FileLock:
    """An exclusive lock on a file, which other processes take too: flock, on Windows its first byte
    (the window takes it so as well). Waits for it until stop_event is set (then Stopped, after
    on_stopped(path)); without one, until it is free. A lock that is free is taken, set or not.
    On a drive that refuses locks (no process holds it, none ever will) the block runs without it,
    as before there was a lock, and the log says so once for each lock file."""

    def __init__(self, path, stop_event=None, on_stopped=None):
        self.path = path
        self.stop_event = stop_event or threading.Event()
        self.on_stopped = on_stopped
        self.fh = None
        self.held = False

    def _try(self):
        """True once the lock is taken, or refused by the drive (then not held); False while another
        process holds it."""
        try:
            if fcntl is not None:
                fcntl.flock(self.fh.fileno(), fcntl.LOCK_EX | fcntl.LOCK_NB)
            else:
                self.fh.seek(0)
                msvcrt.locking(self.fh.fileno(), msvcrt.LK_NBLCK, 1)
        except OSError as exc:
            if exc.errno in _HELD:
                return False
            _tell_refused(self.path, exc)
            return True
        self.held = True
        return True

    def __enter__(self):
        os.makedirs(os.path.dirname(self.path), exist_ok=True)
        # never through a link planted in its place: that would make or lock another file
        self.fh = os.fdopen(open_own_file(self.path, os.O_RDWR | os.O_CREAT, on_replaced=self._replaced,
                                          kind="Sperrdatei"), "r+b")
        while not self._try():
            if self.stop_event.wait(0.05):
                self.fh.close()
                if self.on_stopped is not None:
                    self.on_stopped(self.path)
                raise Stopped()
        return self

    def _replaced(self, sentence):
        log.warning("%s", sentence)

    def __exit__(self, *exc):
        try:
            if not self.held:
                return
            self.held = False
            if fcntl is not None:
                fcntl.flock(self.fh.fileno(), fcntl.LOCK_UN)
            else:
                self.fh.seek(0)
                msvcrt.locking(self.fh.fileno(), msvcrt.LK_UNLCK, 1)
        finally:
            self.fh.close()
