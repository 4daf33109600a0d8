"""A stock or article synchronisation job as its own process (the job itself is quorix_engine.sync).

Started as:  python -m quorix_engine.syncjob stock|articles <program folder> [--stop-on-input]
Each job logs one UDP datagram {"msg", "type"} per line to the program's sync console
(config "sync.<kind>.ipcIP"/"sync.<kind>.ipcPort", by default 127.0.0.1:8124 for stock
and 127.0.0.1:8123 for articles), rewrites its status document when a pass is done and
then logs "Status gespeichert". It repeats every "syncInterval" seconds until stopped
(0: one pass only). With --stop-on-input it stops when its standard input says so (stop_request) or closes.
"""
import os
import signal
import sys
import threading

from .settings import Settings
from .sync import KINDS
from .sync.log import log, log_to_job_file, open_log
from .sync.run import SyncRun

# How a job ended, for the engine that asked it to stop (the job's rows and the engine's never both
# close the console's account of one job): it heard the request before its closing row (it told
# "wird gestoppt." itself, so the rows of the stop and its closing row follow in order), or it told
# its closing row before any request came (the pass had ended: there is nothing left to stop). Any
# other end (killed, crashed before its closing row) leaves the closing rows to the engine.
EXIT_CLOSED = 0
EXIT_STOPPED_WHEN_ASKED = 3
EXIT_CLOSED_AFTER_ERROR = 4
CLOSED_EXITS = (EXIT_CLOSED, EXIT_STOPPED_WHEN_ASKED, EXIT_CLOSED_AFTER_ERROR)


def stop_request(because=None):
    """The line the engine writes to a job's input to stop it; because: why ("weil ..."), told with it."""
    return ("stop" + (" " + because if because else "") + "\n").encode("utf-8")


class _Closing:
    """Whether the request to stop came before the closing row."""

    def __init__(self):
        self.lock = threading.Lock()
        self.closed = False
        self.asked = False


def _stop_on_input(run, closing, synclog, title):
    """Stops the job when its standard input says "stop" (told on the console, with the reason the line
    gives) or closes (the engine that started it has ended)."""
    def watch():
        # Read from the file descriptor itself: a thread blocked in a read of sys.stdin holds the lock of
        # its buffer, and the interpreter, ending, cannot take it and aborts the process.
        request = b""
        try:
            fd = sys.stdin.fileno()
            while b"\n" not in request:
                part = os.read(fd, 256)
                if not part:
                    break
                request += part
        except (OSError, ValueError, AttributeError):
            pass
        words = request.decode("utf-8", "replace").strip()
        with closing.lock:
            if not closing.closed:
                closing.asked = True
                if words.startswith("stop"):
                    because = words[len("stop"):].strip()
                    synclog.info("Sync %s wird gestoppt%s." % (title, ", " + because if because else ""))
        run.stop()

    threading.Thread(target=watch, name="stop-on-input", daemon=True).start()


def main(argv):
    watch_input = argv[2:] == ["--stop-on-input"]
    if len(argv) not in (2, 3) or (len(argv) == 3 and not watch_input) or argv[0] not in KINDS \
            or not os.path.isdir(argv[1]):
        sys.stderr.write("usage: python -m quorix_engine.syncjob stock|articles <program folder> [--stop-on-input]\n")
        return 2
    kind, program_dir = argv[0], os.path.abspath(argv[1])
    log_to_job_file(program_dir, kind)
    settings = Settings(os.path.join(program_dir, "python"))
    synclog = open_log(program_dir, kind, settings)
    run = SyncRun(kind, program_dir, synclog, settings)

    def on_signal(signum, frame):
        # not here: the interrupted code may hold a lock that stop() takes
        threading.Thread(target=run.stop, daemon=True).start()

    for name in ("SIGTERM", "SIGINT", "SIGBREAK"):
        if hasattr(signal, name):
            signal.signal(getattr(signal, name), on_signal)
    closing = _Closing()
    title = KINDS[kind]["title"]
    synclog.info("Sync %s gestartet." % title)
    if watch_input:
        _stop_on_input(run, closing, synclog, title)
    interval = settings.sync_interval
    status = EXIT_CLOSED
    try:
        while not run.stop_event.is_set():
            run.run_pass()
            if interval <= 0:
                break
            run.stop_event.wait(interval)
    except Exception:  # noqa: BLE001 - say so in the console before the job ends
        log.exception("sync job failed")
        synclog.error("Sync %s mit einem unerwarteten Fehler beendet. Details stehen in der Logdatei "
                      "sync-%s.log." % (title, kind))
        status = EXIT_CLOSED_AFTER_ERROR
    finally:
        with closing.lock:
            closing.closed = True
            asked = closing.asked
        synclog.info("Sync %s beendet." % title)
        synclog.close()
    return EXIT_STOPPED_WHEN_ASKED if asked else status


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
