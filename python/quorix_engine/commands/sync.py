"""Stock and article sync: start/stop the job process, test one article."""
import os
import subprocess
import sys
import threading

from ..settings import Settings, engine_seconds
from ..sync import KINDS
from ..sync.log import job_environment, open_log
from ..sync.run import SyncRun
from ..syncjob import EXIT_STOPPED_WHEN_ASKED
from ..files import native_path
from ..reasons import with_reason

# A job asked to stop ends its pending shop request and itself at once; one that has not
# ended after this many seconds is ended by force, and its closing lines are logged for it.
STOP_GRACE = engine_seconds("QUORIX_SYNC_STOP_SECONDS", 4)
# A job logs its last line just before it ends; a start right after that waits for the end.
FINISH_GRACE = engine_seconds("QUORIX_SYNC_FINISH_SECONDS", 2)
_MANAGER_LOCK = threading.Lock()


def _ask_to_stop(proc):
    """Tells a job started with --stop-on-input to stop (closing its input says the same)."""
    try:
        proc.stdin.write(b"stop\n")
        proc.stdin.flush()
    except (OSError, ValueError):
        pass
    try:
        proc.stdin.close()
    except (OSError, ValueError):
        pass


class JobManager:
    def __init__(self):
        self.lock = threading.Lock()
        self.procs = {}
        self.waiting = set()  # kinds whose start waits for the job before it to end

    def running(self, kind):
        """A job of that kind runs, or was stopped and its closing rows are not told yet."""
        proc = self.procs.get(kind)
        if proc is None:
            return False
        if getattr(proc, "stopping", False):
            return not proc.ended.is_set()
        return proc.poll() is None

    def stop(self, kind, on_forced=None, acknowledge=None, on_unheard=None):
        """Asks the job to stop and returns at once (acknowledge() first, so its line comes before the
        job's last ones); the job is ended by force after STOP_GRACE seconds (then on_forced() is
        called). A job that ends without having heard the request logged its closing row before the
        acknowledgement, and on_unheard() then closes the account. Returns the job, whose ended event
        is set once its closing rows are told, and whether this call asked it to stop (False: it was
        being stopped already); None and False when no job runs."""
        with self.lock:
            self.waiting.discard(kind)
            if not self.running(kind):
                return None, False
            proc = self.procs[kind]
            if getattr(proc, "stopping", False):
                return proc, False
            proc.stopping = True
            proc.ended = threading.Event()
        if acknowledge is not None:
            acknowledge()
        _ask_to_stop(proc)
        threading.Thread(target=self._end, args=(kind, proc, on_forced, on_unheard), name="stop-" + kind,
                         daemon=True).start()
        return proc, True

    def _end(self, kind, proc, on_forced, on_unheard):
        try:
            try:
                proc.wait(timeout=STOP_GRACE)
            except subprocess.TimeoutExpired:
                proc.kill()
                proc.wait()
                if on_forced is not None:
                    on_forced()
            else:
                if proc.returncode != EXIT_STOPPED_WHEN_ASKED and on_unheard is not None:
                    on_unheard()
            with self.lock:
                if self.procs.get(kind) is proc:
                    del self.procs[kind]
        finally:
            proc.ended.set()

    def stop_all(self):
        with self.lock:
            procs = [p for p in self.procs.values() if p.poll() is None]
        for proc in procs:
            _ask_to_stop(proc)
        for proc in procs:
            try:
                proc.wait(timeout=STOP_GRACE)
            except subprocess.TimeoutExpired:
                proc.kill()
                proc.wait()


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
               ctx.program_dir, "--stop-on-input"]
    env = job_environment(os.environ, ctx.token)
    env["PYTHONPATH"] = ctx.python_dir + (os.pathsep + env["PYTHONPATH"] if env.get("PYTHONPATH") else "")
    try:
        manager.procs[kind] = subprocess.Popen(command, cwd=ctx.python_dir, env=env, stdin=subprocess.PIPE,
                                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    except OSError as exc:
        ctx.log.error("sync %s could not start: %s", kind, exc)
        _tell(ctx, kind, "error", with_reason("Sync %s konnte nicht gestartet werden" % KINDS[kind]["title"], exc))
        return False
    return True


def _start_after(ctx, manager, kind, params, proc):
    """The job before may be just ending: waits a little for it (off the request), then starts or says why not."""
    if getattr(proc, "stopping", False):
        proc.ended.wait(timeout=STOP_GRACE + 1)
    else:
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


def _closed(ctx, kind):
    """The closing row of a job that ended before it heard the request to stop."""
    _tell(ctx, kind, "info", "Sync %s beendet." % KINDS[kind]["title"])


def _forced_end(ctx, kind):
    """The closing rows of a job that did not end when asked and was ended."""
    title = KINDS[kind]["title"]
    ctx.log.warning("sync %s did not end when asked and was ended", kind)
    _tell(ctx, kind, "warn", "Sync %s gestoppt; der Status wurde nicht gespeichert." % title)
    _closed(ctx, kind)


def stop_for_another_shop(ctx):
    """Stops the running sync jobs and waits for their end before another shop becomes the active
    one: they work for the shop that was active, and the date a pass saves at its end must not land
    in the status documents of the shop that follows."""
    stop_jobs(ctx, "weil ein anderer Shop aktiviert wird")


def stop_jobs(ctx, because):
    """Stops the running sync jobs and waits for their end, each console told why ("weil ...");
    what a stopped pass keeps (its locks, its uploads) is in its status document then."""
    manager = getattr(ctx, "sync_jobs", None)
    if manager is None:
        return
    ending = []
    for kind in KINDS:
        title = KINDS[kind]["title"]
        proc, _asked = manager.stop(kind, lambda kind=kind: _forced_end(ctx, kind),
                                    lambda title=title, kind=kind: _tell(
                                        ctx, kind, "warn", "Sync %s wird gestoppt, %s." % (title, because)),
                                    lambda kind=kind: _closed(ctx, kind))
        if proc is not None:
            ending.append(proc)
    for proc in ending:
        proc.ended.wait(timeout=STOP_GRACE + 2)


def stop(ctx, kind, params):
    title = KINDS[kind]["title"]
    proc, asked = _manager(ctx).stop(kind, lambda: _forced_end(ctx, kind),
                                     lambda: _tell(ctx, kind, "info", "Sync %s wird gestoppt." % title),
                                     lambda: _closed(ctx, kind))
    if asked:
        return "OK"
    if proc is not None:
        # stopped once already and ending now: answered when it has ended and its rows are told
        def after_end():
            proc.ended.wait(timeout=STOP_GRACE + 1)
            _tell(ctx, kind, "info", "Sync %s läuft nicht." % title)

        ctx.background("stopped-" + kind, after_end)
        return "OK"
    _tell(ctx, kind, "info", "Sync %s läuft nicht." % title)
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
