"""The locks the sync jobs take: the stock lock both jobs hold while they read the accounting stock and
write it to the shop, and the lock of a status document, which the job holds while it writes the
document and the program's window while it writes its members into it (the dates it shows)."""
import os
import threading

try:
    import fcntl
except ImportError:  # Windows
    fcntl = None
    import msvcrt

from ..files import open_own_file
from .log import log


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
    on_stopped(path)); without one, until it is free. A lock that is free is taken, set or not."""

    def __init__(self, path, stop_event=None, on_stopped=None):
        self.path = path
        self.stop_event = stop_event or threading.Event()
        self.on_stopped = on_stopped
        self.fh = None

    def _try(self):
        try:
            if fcntl is not None:
                fcntl.flock(self.fh.fileno(), fcntl.LOCK_EX | fcntl.LOCK_NB)
            else:
                self.fh.seek(0)
                msvcrt.locking(self.fh.fileno(), msvcrt.LK_NBLCK, 1)
            return True
        except OSError:
            return False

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
            if fcntl is not None:
                fcntl.flock(self.fh.fileno(), fcntl.LOCK_UN)
            else:
                self.fh.seek(0)
                msvcrt.locking(self.fh.fileno(), msvcrt.LK_UNLCK, 1)
        finally:
            self.fh.close()
