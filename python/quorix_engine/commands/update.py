""""autoupdate": check an update feed, download and install a package.

The feed (setting "updateFeed", QUORIX_UPDATE_FEED) is a JSON object:
  {"version": "26.1.0", "notes": "<Markdown>", "url": "<package address>", "sha256": "<hex>"}
It must be served over https (plain http only from this machine); every hop of a redirect
is held to the same rule. One install runs at a time. The package is downloaded to a file
of its own and run only when the SHA-256 of that closed file equals the feed's. The whole download
ends after setting "updateTimeout" (QUORIX_UPDATE_TIMEOUT, by default 30 minutes), and at once when
the program gives the install up ({"cmd": "cancel"}); either frees the install for a new one.
Progress goes as datagrams to 127.0.0.1 on the
port of setting "updatePort" (QUORIX_UPDATE_PORT, by default 60123), each an engine message of the sender
"autoupdate" whose "_msg" is the JSON text of {"function": "progress", "percent": n, "msg": text},
{"function": "error", "msg": text} or {"function": "quit"}, with the token proof of that text, so the program
can tell them from datagrams of any other local program.
"""
import hashlib
import http.client
import json
import os
import re
import ssl
import subprocess
import sys
import threading
import time
import urllib.error
import urllib.parse
import urllib.request

from ..files import UnusableFile, own_folder, parse_json, read_bounded, replaced_folder_note, temp_file_for
from ..protocol import SignedDatagrams
from ..reasons import german_number, with_reason
from ..settings import Settings
from ..shopapi import Deadline, WatchedHTTPHandler, WatchedHTTPSHandler, is_loopback_host, shown_address

PROGRESS_HOST = "127.0.0.1"
PROGRESS_SENDER = "autoupdate"
MAX_PACKAGE = 1024 * 1024 * 1024
MAX_FEED = 1024 * 1024
# The program waits for the check at start-up: a slow feed must not hold it long.
CHECK_TIMEOUT = 10.0
INTERNAL_FAILURE = "Das Update ist mit einem internen Fehler abgebrochen. Details stehen in der Logdatei der Engine."
# One install at a time: a second request while one runs is answered as busy.
_INSTALL_LOCK = threading.Lock()
# The download time of the install that holds the lock (None between installs).
_RUNNING = [None]
# How long a cancel waits for the install it ends to let go of the lock.
CANCEL_WAIT = 10.0
CANCELLED = "Das Update wurde abgebrochen, weil Quorix nicht mehr auf die Installation wartet."


class UpdateError(Exception):
    pass


def _check_address(url):
    parts = urllib.parse.urlsplit(url)
    if parts.scheme == "https" and parts.hostname:
        return
    if parts.scheme == "http" and is_loopback_host(parts.hostname):
        return
    raise UpdateError("Die Update-Adresse muss mit https:// beginnen: %s" % url)


class _CheckedRedirects(urllib.request.HTTPRedirectHandler):
    """Follows a redirect only to an address the feed itself could have named, never from https to http."""

    def redirect_request(self, req, fp, code, msg, headers, newurl):
        try:
            _check_address(newurl)
            if urllib.parse.urlsplit(req.full_url).scheme == "https" and urllib.parse.urlsplit(newurl).scheme != "https":
                raise UpdateError("Die Update-Adresse muss mit https:// beginnen: %s" % newurl)
        except UpdateError:
            fp.close()
            raise
        return super().redirect_request(req, fp, code, msg, headers, newurl)


def _opener(deadline=None):
    context = ssl.create_default_context()
    if deadline is None:
        return urllib.request.build_opener(urllib.request.HTTPSHandler(context=context), _CheckedRedirects())
    return urllib.request.build_opener(WatchedHTTPHandler(deadline), WatchedHTTPSHandler(context, deadline),
                                       _CheckedRedirects())


def _open(url, timeout, deadline=None):
    """The answer of the update server; with a deadline the request's connections end with it."""
    _check_address(url)
    req = urllib.request.Request(url, headers={"User-Agent": "Quorix-Engine"})
    try:
        return _opener(deadline).open(req, timeout=timeout)
    except urllib.error.HTTPError as exc:
        exc.close()
        raise UpdateError("Der Update-Server hat mit HTTP %d geantwortet." % exc.code) from None
    except (urllib.error.URLError, http.client.HTTPException, OSError, ValueError) as exc:
        # urllib wraps the system's cause (a refused connection, an unknown host) in URLError.reason
        cause = exc.reason if isinstance(getattr(exc, "reason", None), BaseException) else exc
        raise UpdateError(with_reason("Der Update-Server ist nicht erreichbar", cause)) from None


def _read(resp, size, some=False):
    """Up to size bytes of the answer (with some, what has arrived, at least one byte before its end);
    a cut-off or broken answer is an UpdateError."""
    try:
        return resp.read1(size) if some else resp.read(size)
    except (http.client.HTTPException, OSError, ValueError) as exc:
        raise UpdateError(with_reason("Die Verbindung zum Update-Server wurde unterbrochen", exc)) from None


class DownloadTime(Deadline):
    """The whole time the package's download may take. The program giving the install up ends it
    early (cancel): its connection is shut down as when the time is over."""

    cancelled = False

    def cancel(self):
        self.cancelled = True
        self._expire()


def read_feed(ctx):
    settings = Settings(ctx.python_dir)
    url = settings.update_feed
    if not url:
        return None
    # The program waits for the check: its whole time is bounded, also for a server that sends
    # its answer a byte at a time.
    timeout = min(settings.shop_timeout, CHECK_TIMEOUT)
    with Deadline(timeout) as deadline:
        try:
            with _open(url, timeout, deadline) as resp:
                raw = _read(resp, MAX_FEED)
        except UpdateError:
            if not deadline.expired:
                raise
            raw = None
        if deadline.expired:
            raise UpdateError("Der Update-Server %s hat nicht rechtzeitig geantwortet (Zeitüberschreitung nach %s %s)."
                              % (shown_address(url), german_number(timeout), "Sekunde" if timeout == 1 else "Sekunden"))
    try:
        feed = parse_json(raw, MAX_FEED)
    except (ValueError, RecursionError):
        raise UpdateError("Der Update-Server hat keine gültigen Angaben geliefert.") from None
    if not isinstance(feed, dict) or not isinstance(feed.get("version"), (str, int, float)):
        raise UpdateError("Der Update-Server hat keine gültigen Angaben geliefert.")
    return feed


def version_key(text):
    return tuple(int(n) for n in re.findall(r"\d+", str(text)))


def check(ctx, params):
    current = params.get("version")
    if not isinstance(current, str) or not version_key(current):
        return ""
    try:
        feed = read_feed(ctx)
    except UpdateError as exc:
        ctx.log.warning("update check: %s", exc)
        return ""
    if feed is None or version_key(feed["version"]) <= version_key(current):
        return ""
    return json.dumps({"version": str(feed["version"]), "notes": str(feed.get("notes") or "")}, ensure_ascii=False)


def progress_address(settings):
    return (PROGRESS_HOST, settings.update_port)


class Progress:
    """The install's progress datagrams to the update window."""

    def __init__(self, address, token):
        self.address = address
        self._datagrams = SignedDatagrams(token)

    def send(self, doc):
        self._datagrams.send_to(self.address, PROGRESS_SENDER, doc)

    def close(self):
        self._datagrams.close()


def _package_name(url):
    name = os.path.basename(urllib.parse.urlsplit(url).path) or "update.bin"
    return re.sub(r"[^A-Za-z0-9._-]", "_", name).lstrip(".") or "update.bin"


def _content_length(resp):
    try:
        return max(0, int(resp.headers.get("Content-Length") or 0))
    except ValueError:
        return 0


def _file_sha256(path):
    """The package's checksum; None when what stands there is no regular file of a package's size."""
    digest = hashlib.sha256()
    try:
        read_bounded(path, MAX_PACKAGE, digest.update)
    except UnusableFile:
        return None
    return digest.hexdigest()


# The program ends an install it has not heard from for a while; a download whose
# percentage does not move (no Content-Length, or a slow line) still reports this often.
PROGRESS_HEARTBEAT = 20.0


def _download(url, timeout, out, progress, deadline=None, clock=time.monotonic):
    """Writes the package at url to out. Each read waits at most timeout; a deadline bounds the whole
    download. Whatever arrives is taken at once, so a slow line still reports now and then."""
    with _open(url, timeout, deadline) as resp:
        total = _content_length(resp)
        done = last = 0
        last_sent = clock()
        while True:
            chunk = _read(resp, 65536, some=True)
            if not chunk:
                break
            done += len(chunk)
            if done > MAX_PACKAGE:
                raise UpdateError("Das Update-Paket ist zu groß.")
            out.write(chunk)
            percent = min(99, int(done * 100 / total)) if total else 0
            now = clock()
            if percent != last or now - last_sent >= PROGRESS_HEARTBEAT:
                last, last_sent = percent, now
                progress.send({"function": "progress", "percent": percent, "msg": "Download ..."})
    if total and done < total:
        raise UpdateError("Die Verbindung zum Update-Server wurde vor dem Ende des Pakets unterbrochen.")


def _timed_download(url, settings, out, progress, time_bound):
    """_download within time_bound (entered here); its end by time or by the program is said as such."""
    with time_bound:
        try:
            _download(url, settings.shop_timeout, out, progress, time_bound)
        except UpdateError:
            if not time_bound.expired:
                raise
        if time_bound.cancelled:
            raise UpdateError(CANCELLED)
        if time_bound.expired:
            minutes = time_bound.seconds / 60.0
            raise UpdateError("Das Update-Paket wurde nicht innerhalb von %s geladen (%s). Der Download wurde "
                              "abgebrochen." % ("%s Minuten" % german_number(round(minutes, 1)) if minutes >= 2 else
                                                "%s Sekunden" % german_number(round(time_bound.seconds, 1)),
                                                shown_address(url)))


def _download_and_start(ctx, settings, progress, time_bound):
    feed = read_feed(ctx)
    if feed is None:
        raise UpdateError("Es ist kein Update-Server eingestellt.")
    url, expected = str(feed.get("url") or ""), str(feed.get("sha256") or "").strip().lower()
    if not url or not re.fullmatch(r"[0-9a-f]{64}", expected):
        raise UpdateError("Die Update-Angaben enthalten keine Download-Adresse mit Prüfsumme (SHA-256).")
    # The engine's own folder: a link put in its place is not followed (the package would land, and
    # run, wherever it points).
    folder = os.path.join(ctx.python_dir, "download")
    own_folder(folder, lambda what: ctx.log.warning("%s", replaced_folder_note(folder, what)))
    target = os.path.join(folder, _package_name(url))
    progress.send({"function": "progress", "percent": 0, "msg": "Download ..."})
    # Each download has a file of its own; only the finished, closed file takes the package's name.
    fd, partial = temp_file_for(target)
    try:
        with os.fdopen(fd, "wb") as out:
            _timed_download(url, settings, out, progress, time_bound)
        os.replace(partial, target)
    finally:
        if os.path.exists(partial):
            os.remove(partial)
    # The check is made on the file that runs, just before it runs.
    if _file_sha256(target) != expected:
        os.remove(target)
        raise UpdateError("Die Prüfsumme des heruntergeladenen Pakets stimmt nicht. Das Update wurde nicht ausgeführt.")
    if time_bound.cancelled:  # the program no longer waits for its end: nothing is started
        raise UpdateError(CANCELLED)
    progress.send({"function": "progress", "percent": 100, "msg": "Installation wird gestartet ..."})
    try:
        if not sys.platform.startswith("win"):
            os.chmod(target, 0o755)
        subprocess.Popen([target], cwd=folder, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                         stderr=subprocess.DEVNULL, start_new_session=True)
    except OSError as exc:
        raise UpdateError(with_reason("Das Update-Paket konnte nicht gestartet werden", exc)) from None
    ctx.log.info("update %s started", feed.get("version"))


def _install_job(ctx, settings, time_bound):
    """Downloads, checks and starts the package; every way out sends the closing datagram."""
    progress = None
    closing = {"function": "error", "msg": INTERNAL_FAILURE}
    try:
        progress = Progress(progress_address(settings), ctx.token)
        _download_and_start(ctx, settings, progress, time_bound)
        closing = {"function": "quit"}
    except UpdateError as exc:
        ctx.log.warning("update install failed: %s", exc)
        closing = {"function": "error", "msg": str(exc)}
    except OSError as exc:
        ctx.log.warning("update install failed: %s", exc)
        closing = {"function": "error", "msg": with_reason("Das Update-Paket konnte nicht gespeichert werden", exc)}
    except Exception:  # noqa: BLE001 - the update window waits for the closing datagram
        ctx.log.exception("update install failed")
    finally:
        # Free for the next install before the window hears that this one has ended.
        _RUNNING[0] = None
        _INSTALL_LOCK.release()
        if progress is not None:
            progress.send(closing)
            progress.close()


def install(ctx):
    settings = Settings(ctx.python_dir)
    if settings.update_port is None:
        # The window would wait for progress that goes elsewhere: said, not guessed.
        ctx.log.warning("update install refused: %s", settings.update_port_problem)
        return "ERROR: %s Das Update wurde nicht gestartet." % settings.update_port_problem
    if not _INSTALL_LOCK.acquire(blocking=False):
        return "ERROR: Es wird bereits ein Update installiert."
    try:
        _RUNNING[0] = time_bound = DownloadTime(settings.update_timeout)
        ctx.background("autoupdate-install", _install_job, ctx, settings, time_bound)
    except BaseException:
        _RUNNING[0] = None
        _INSTALL_LOCK.release()
        raise
    return "OK"


def cancel(ctx):
    """The program has given the install up: its download ends and nothing is started, so that the
    next install begins anew. Waits a little for the install to let go."""
    time_bound = _RUNNING[0]
    if time_bound is None:
        return "OK"
    ctx.log.warning("update install given up by the program")
    time_bound.cancel()
    if _INSTALL_LOCK.acquire(timeout=CANCEL_WAIT):
        _INSTALL_LOCK.release()
    return "OK"


def autoupdate(ctx, params):
    cmd = params.get("cmd")
    if cmd == "check":
        return check(ctx, params)
    if cmd == "install":
        return install(ctx)
    if cmd == "cancel":
        return cancel(ctx)
    return "ERROR: Unbekannter Update-Befehl."


COMMANDS = {
    "autoupdate": autoupdate,
}
