"""The lock both sync jobs hold while they read the accounting stock and write it to the shop."""
import os

try:
    import fcntl
except ImportError:  # Windows
    fcntl = None
    import msvcrt

from ..files import open_own_file
from .log import log


class Stopped(Exception):
    """The job was stopped while it waited for the lock."""


class StockLock:
    """The lock both jobs hold while they read the accounting stock and write it to the shop."""

    def __init__(self, path, stop_event):
        self.path = path
        self.stop_event = stop_event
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
