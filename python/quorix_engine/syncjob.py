"""A stock or article synchronisation job as its own process (the job itself is quorix_engine.sync).

Started as:  python -m quorix_engine.syncjob stock|articles <program folder> [--stop-on-input]
Each job logs one UDP datagram {"msg", "type"} per line to the program's sync console
(config "sync.<kind>.ipcIP"/"sync.<kind>.ipcPort", by default 127.0.0.1:8124 for stock
and 127.0.0.1:8123 for articles), rewrites its status document when a pass is done and
then logs "Status gespeichert". It repeats every "syncInterval" seconds until stopped
(0: one pass only). With --stop-on-input it stops when its standard input says so or closes.
"""
import os
import signal
import sys
import threading

from .settings import Settings
from .sync import KINDS
from .sync.log import log, log_to_job_file, open_log
from .sync.run import SyncRun

# The exit status of a job that heard the request to stop before it logged its closing row: the
# engine said "wird gestoppt." before asking, so that row came after it and closes the console's
# account of the job. A job asked after its closing row ends otherwise, and the engine closes it.
EXIT_STOPPED_WHEN_ASKED = 3


class _Closing:
    """Whether the request to stop came before the closing row."""

    def __init__(self):
        self.lock = threading.Lock()
        self.closed = False
        self.asked = False


def _stop_on_input(run, closing):
    """Stops the job when its standard input says "stop" or closes (the engine that started it has ended)."""
    def watch():
        try:
            for _line in sys.stdin:
                break
        except (OSError, ValueError):
            pass
        with closing.lock:
            if not closing.closed:
                closing.asked = True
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
    if watch_input:
        _stop_on_input(run, closing)
    title = KINDS[kind]["title"]
    synclog.info("Sync %s gestartet." % title)
    interval = settings.sync_interval
    status = 0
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
        status = 1
    finally:
        with closing.lock:
            closing.closed = True
            asked = closing.asked
        synclog.info("Sync %s beendet." % title)
        synclog.close()
    return EXIT_STOPPED_WHEN_ASKED if asked else status


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
