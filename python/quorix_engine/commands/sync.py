"""Stock and article sync: start/stop the job process, test one article."""
import os
import subprocess
import sys
import threading

from ..settings import Settings
from ..syncjob import KINDS, SyncRun, job_environment, open_log
from ..files import native_path
from ..reasons import with_reason

STOP_TIMEOUT = 10
# A job logs its last line just before it ends; a start right after that waits for the end.
FINISH_GRACE = 2
_MANAGER_LOCK = threading.Lock()


class JobManager:
    def __init__(self):
        self.lock = threading.Lock()
        self.procs = {}
        self.waiting = set()  # kinds whose start waits for the job before it to end

    def running(self, kind):
        proc = self.procs.get(kind)
        return proc is not None and proc.poll() is None

    def stop(self, kind):
        with self.lock:
            self.waiting.discard(kind)
            proc = self.procs.pop(kind, None)
        if proc is None or proc.poll() is not None:
            return False
        proc.terminate()
        try:
            proc.wait(timeout=STOP_TIMEOUT)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()
        return True

    def stop_all(self):
        for kind in list(self.procs):
            self.stop(kind)


def _manager(ctx):
    with _MANAGER_LOCK:
        manager = getattr(ctx, "sync_jobs", None)
        if manager is None:
            manager = ctx.sync_jobs = JobManager()
            ctx.on_shutdown(manager.stop_all)
        return manager


def choose_interpreter(ctx, requested):
    """The interpreter the program names, when it is this engine's own or lies in the program folder."""
    path = native_path(requested)
    if path and not os.path.isabs(path):
        path = os.path.join(ctx.program_dir, path)
    if path:
        path = os.path.realpath(path)
        inside = path.startswith(os.path.realpath(ctx.program_dir) + os.sep)
        if (inside or path == os.path.realpath(sys.executable)) and os.path.isfile(path) and os.access(path, os.X_OK):
            return path
        ctx.log.warning("sync: interpreter not usable, the engine's own is used")
    return sys.executable


def _console(ctx, kind):
    return open_log(ctx.program_dir, kind, Settings(ctx.python_dir), ctx.token)


def _tell(ctx, kind, level, msg):
    """One line on the sync console of that kind: level "info", "warn" or "error"."""
    console = _console(ctx, kind)
    console.send(msg, level)
    console.close()


def _launch(ctx, manager, kind, params):
    """Starts the job process; called with manager.lock held."""
    command = [choose_interpreter(ctx, params.get("interpreter")), "-m", "quorix_engine.syncjob", kind,
               ctx.program_dir]
    env = job_environment(os.environ, ctx.token)
    env["PYTHONPATH"] = ctx.python_dir + (os.pathsep + env["PYTHONPATH"] if env.get("PYTHONPATH") else "")
    try:
        manager.procs[kind] = subprocess.Popen(command, cwd=ctx.python_dir, env=env, stdin=subprocess.DEVNULL,
                                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    except OSError as exc:
        ctx.log.error("sync %s could not start: %s", kind, exc)
        _tell(ctx, kind, "error", with_reason("Sync %s konnte nicht gestartet werden" % KINDS[kind]["title"], exc))
        return False
    return True


def _start_after(ctx, manager, kind, params, proc):
    """The job before may be just ending: waits a little for it (off the request), then starts or says why not."""
    try:
        proc.wait(timeout=FINISH_GRACE)
    except subprocess.TimeoutExpired:
        pass
    with manager.lock:
        if kind not in manager.waiting:
            return  # stopped meanwhile
        manager.waiting.discard(kind)
        if manager.running(kind):
            busy = True
        else:
            busy = False
            _launch(ctx, manager, kind, params)
    if busy:
        _tell(ctx, kind, "warn", "Sync %s läuft bereits." % KINDS[kind]["title"])


def start(ctx, kind, params):
    manager = _manager(ctx)
    with manager.lock:
        if kind in manager.waiting:
            busy = True
        elif manager.running(kind):
            manager.waiting.add(kind)
            try:
                ctx.background("start-" + kind, _start_after, ctx, manager, kind, params, manager.procs[kind])
            except BaseException:
                manager.waiting.discard(kind)
                raise
            return "OK"
        else:
            busy = False
            if not _launch(ctx, manager, kind, params):
                return "ERROR"
    if busy:
        _tell(ctx, kind, "warn", "Sync %s läuft bereits." % KINDS[kind]["title"])
    return "OK"


def stop(ctx, kind, params):
    if _manager(ctx).stop(kind):
        return "OK"
    _tell(ctx, kind, "info", "Sync %s läuft nicht." % KINDS[kind]["title"])
    return "OK"


def test(ctx, kind, params):
    sku = params.get("sku")
    sku = sku if isinstance(sku, str) else ""

    def job():
        console = _console(ctx, kind)
        try:
            SyncRun(kind, ctx.program_dir, console).test_sku(sku)
        except Exception:  # noqa: BLE001 - the console must hear of it
            ctx.log.exception("sync test failed")
            console.error("Der Test ist mit einem unerwarteten Fehler abgebrochen. Details stehen in der Logdatei "
                          "der Engine.")
        finally:
            console.close()

    ctx.background("test-" + kind, job)
    return "OK"


COMMANDS = {
    "startSyncStock": lambda ctx, p: start(ctx, "stock", p),
    "stopSyncStock": lambda ctx, p: stop(ctx, "stock", p),
    "testSyncStock": lambda ctx, p: test(ctx, "stock", p),
    "startSyncArticles": lambda ctx, p: start(ctx, "articles", p),
    "stopSyncArticles": lambda ctx, p: stop(ctx, "articles", p),
    "testSyncArticles": lambda ctx, p: test(ctx, "articles", p),
}
