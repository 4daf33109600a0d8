"""What every command handler gets: paths, token, messages, stored results, background work."""
import collections
import logging
import os
import threading
import uuid


class CommandError(Exception):
    """A failure a handler reports to the program as a clear (German) text."""

    def __init__(self, message, code="error"):
        super().__init__(message)
        self.code = code
        self.message = message


class ResultStore:
    """Results kept under a key for "_get_stored_result" (bounded, oldest dropped first)."""

    def __init__(self, limit=32):
        self._limit = limit
        self._items = collections.OrderedDict()
        self._lock = threading.Lock()

    def put(self, value, prefix="result"):
        key = "%s-%s" % (prefix, uuid.uuid4().hex)
        with self._lock:
            self._items[key] = value
            while len(self._items) > self._limit:
                self._items.popitem(last=False)
        return key

    def get(self, key):
        with self._lock:
            return self._items.get(key)


class EngineContext:
    def __init__(self, script_path, token, messenger, host="127.0.0.1", port=0):
        self.script_path = os.path.abspath(script_path)
        self.python_dir = os.path.dirname(self.script_path)
        self.program_dir = os.path.dirname(self.python_dir)
        self.logs_dir = os.path.join(self.python_dir, "logs")
        self.docs_dir = os.path.join(self.program_dir, "docs")
        self.token = token
        self.messenger = messenger
        self.host = host
        self.port = port
        self.store = ResultStore()
        self.log = logging.getLogger("quorix.engine")
        self.shutdown_requested = threading.Event()
        self._cleanup = []
        self._threads = []

    def send(self, sender, msg, extra=None):
        if extra:
            return self.messenger.send(sender, msg, extra)
        return self.messenger.send(sender, msg)

    def send_error(self, code, message):
        """The "error" message the program's progress windows wait for."""
        return self.send("error", {"errorCode": code, "errorMessage": message})

    def background(self, name, func, *args):
        """Runs func(*args) after the reply; an escaping exception is logged, never lost silently."""

        def runner():
            try:
                func(*args)
            except Exception:  # noqa: BLE001 - the worker must report, not die quietly
                self.log.exception("background job '%s' failed", name)

        thread = threading.Thread(target=runner, name=name, daemon=True)
        self._threads = [t for t in self._threads if t.is_alive()]
        self._threads.append(thread)
        thread.start()
        return thread

    def on_shutdown(self, func):
        self._cleanup.append(func)

    def run_cleanup(self):
        for func in reversed(self._cleanup):
            try:
                func()
            except Exception:  # noqa: BLE001
                self.log.exception("clean-up failed")

    def program_path(self, *parts):
        return os.path.join(self.program_dir, *parts)
