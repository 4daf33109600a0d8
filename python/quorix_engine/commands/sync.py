"""Stock and article sync: start/stop the job process, test one article."""
import logging
import os
import subprocess
import sys
import threading

from ..settings import Settings, engine_seconds
from ..sync import KINDS
from ..sync.log import job_environment, open_log
from ..sync.run import SyncRun
from ..syncjob import CLOSED_EXITS, EXIT_STOPPED_WHEN_ASKED, stop_request
from ..files import native_path
from ..reasons import with_reason

# A job asked to stop ends its pending shop request and itself at once; one that has not
# ended after this many seconds is ended by force, and its closing rows are told for it.
STOP_GRACE = engine_seconds("QUORIX_SYNC_STOP_SECONDS", 4)
# A job logs its last line just before it ends; a start right after that waits for the end.
FINISH_GRACE = engine_seconds("QUORIX_SYNC_FINISH_SECONDS", 2)
_MANAGER_LOCK = threading.Lock()
log = logging.getLogger("quorix.sync")


def _ask_to_stop(proc, because=None):
    """Tells a job started with --stop-on-input to stop, and why (closing its input says the same)."""
    try:
        proc.stdin.write(stop_request(because))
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

    def stop(self, kind, because=None, on_unclosed=None, on_closed_before=None):
        """Asks the job to stop and returns at once; the job tells "wird gestoppt" (with because) and its
        closing rows itself. One that does not end within STOP_GRACE seconds is ended by force, and one
        that ends without its closing row (ended so, or crashed) gets them from on_unclosed(); one whose
        closing row came before the request (its pass had ended) calls on_closed_before(). Returns the
        job, whose ended event is set once its closing rows are told, and whether this call asked it to
        stop (False: it was being stopped already); None and False when no job runs."""
        with self.lock:
            self.waiting.discard(kind)
            if not self.running(kind):
                return None, False
            proc = self.procs[kind]
            if getattr(proc, "stopping", False):
                return proc, False
            proc.stopping = True
            proc.ended = threading.Event()
        _ask_to_stop(proc, because)
        threading.Thread(target=self._end, args=(kind, proc, on_unclosed, on_closed_before), name="stop-" + kind,
                         daemon=True).start()
        return proc, True

    def _end(self, kind, proc, on_unclosed, on_closed_before):
        try:
            try:
                proc.wait(timeout=STOP_GRACE)
            except subprocess.TimeoutExpired:
                proc.kill()
                proc.wait()
            if proc.returncode not in CLOSED_EXITS:
                log.warning("sync %s ended without its closing rows (exit status %s)", kind, proc.returncode)
                if on_unclosed is not None:
                    on_unclosed()
            elif proc.returncode != EXIT_STOPPED_WHEN_ASKED and on_closed_before is not None:
                on_closed_before()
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


def _unclosed_end(ctx, kind):
    """The closing rows of a job that ended without them: it did not end when asked and was ended, or
    it died."""
    title = KINDS[kind]["title"]
    _tell(ctx, kind, "warn", "Sync %s gestoppt; der Status wurde nicht gespeichert." % title)
    _tell(ctx, kind, "info", "Sync %s beendet." % title)


def _not_running(ctx, kind):
    _tell(ctx, kind, "info", "Sync %s läuft nicht." % KINDS[kind]["title"])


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
        proc, _asked = manager.stop(kind, because, lambda kind=kind: _unclosed_end(ctx, kind))
        if proc is not None:
            ending.append(proc)
    for proc in ending:
        proc.ended.wait(timeout=STOP_GRACE + 2)


def stop(ctx, kind, params):
    """The operator's stop: the job tells its rows; a stop that finds the job's pass over already
    (its closing row told) is answered as one that finds no job."""
    proc, asked = _manager(ctx).stop(kind, None, lambda: _unclosed_end(ctx, kind), lambda: _not_running(ctx, kind))
    if asked:
        return "OK"
    if proc is not None:
        # stopped once already and ending now: answered when it has ended and its rows are told
        def after_end():
            proc.ended.wait(timeout=STOP_GRACE + 1)
            _not_running(ctx, kind)

        ctx.background("stopped-" + kind, after_end)
        return "OK"
    _not_running(ctx, kind)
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
