""""autoupdate": check an update feed, download and install a package.

The feed (setting "updateFeed", QUORIX_UPDATE_FEED) is a JSON object:
  {"version": "26.1.0", "notes": "<Markdown>", "url": "<package address>", "sha256": "<hex>"}
It must be served over https (plain http only from this machine). The package is run
only when its SHA-256 equals the feed's. Progress goes as datagrams to 127.0.0.1 on the
port of setting "updatePort" (QUORIX_UPDATE_PORT, by default 60123):
{"function": "progress", "percent": n, "msg": text}, {"function": "error", "msg": text},
{"function": "quit"}.
"""
import hashlib
import json
import os
import re
import socket
import ssl
import subprocess
import sys
import urllib.error
import urllib.parse
import urllib.request

from ..settings import Settings

PROGRESS_HOST = "127.0.0.1"
LOOPBACK_HOSTS = ("127.0.0.1", "localhost", "::1")
MAX_PACKAGE = 1024 * 1024 * 1024
# The program waits for the check at start-up: a slow feed must not hold it long.
CHECK_TIMEOUT = 10.0


class UpdateError(Exception):
    pass


def _check_address(url):
    parts = urllib.parse.urlsplit(url)
    if parts.scheme == "https" and parts.hostname:
        return
    if parts.scheme == "http" and parts.hostname in LOOPBACK_HOSTS:
        return
    raise UpdateError("Die Update-Adresse muss mit https:// beginnen: %s" % url)


def _open(url, timeout):
    _check_address(url)
    req = urllib.request.Request(url, headers={"User-Agent": "Quorix-Engine"})
    try:
        return urllib.request.urlopen(req, timeout=timeout, context=ssl.create_default_context())
    except urllib.error.HTTPError as exc:
        raise UpdateError("Der Update-Server hat mit HTTP %d geantwortet." % exc.code) from None
    except (urllib.error.URLError, OSError, ValueError) as exc:
        raise UpdateError("Der Update-Server ist nicht erreichbar: %s" % getattr(exc, "reason", exc)) from None


def read_feed(ctx):
    settings = Settings(ctx.python_dir)
    url = settings.update_feed
    if not url:
        return None
    with _open(url, min(settings.shop_timeout, CHECK_TIMEOUT)) as resp:
        raw = resp.read(1024 * 1024)
    try:
        feed = json.loads(raw.decode("utf-8-sig"))
    except (UnicodeDecodeError, ValueError):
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
    def __init__(self, address):
        self.address = address
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)

    def send(self, doc):
        try:
            self.sock.sendto(json.dumps(doc, ensure_ascii=False).encode("utf-8"), self.address)
        except OSError:
            pass

    def close(self):
        self.sock.close()


def _install_job(ctx):
    progress = Progress(progress_address(Settings(ctx.python_dir)))
    target = None
    try:
        feed = read_feed(ctx)
        if feed is None:
            raise UpdateError("Es ist kein Update-Server eingestellt.")
        url, expected = str(feed.get("url") or ""), str(feed.get("sha256") or "").strip().lower()
        if not url or not re.fullmatch(r"[0-9a-f]{64}", expected):
            raise UpdateError("Die Update-Angaben enthalten keine Download-Adresse mit Prüfsumme (SHA-256).")
        name = os.path.basename(urllib.parse.urlsplit(url).path) or "update.bin"
        name = re.sub(r"[^A-Za-z0-9._-]", "_", name).lstrip(".") or "update.bin"
        folder = os.path.join(ctx.python_dir, "download")
        os.makedirs(folder, exist_ok=True)
        target = os.path.join(folder, name)
        partial = target + ".part"
        digest = hashlib.sha256()
        progress.send({"function": "progress", "percent": 0, "msg": "Download ..."})
        with _open(url, Settings(ctx.python_dir).shop_timeout) as resp, open(partial, "wb") as out:
            total = int(resp.headers.get("Content-Length") or 0)
            done = last = 0
            while True:
                chunk = resp.read(65536)
                if not chunk:
                    break
                done += len(chunk)
                if done > MAX_PACKAGE:
                    raise UpdateError("Das Update-Paket ist zu groß.")
                digest.update(chunk)
                out.write(chunk)
                percent = int(done * 100 / total) if total else 0
                if percent != last and percent < 100:
                    last = percent
                    progress.send({"function": "progress", "percent": percent, "msg": "Download ..."})
        if digest.hexdigest() != expected:
            os.remove(partial)
            raise UpdateError("Die Prüfsumme des heruntergeladenen Pakets stimmt nicht. Das Update wurde nicht ausgeführt.")
        os.replace(partial, target)
        progress.send({"function": "progress", "percent": 100, "msg": "Installation wird gestartet ..."})
        if not sys.platform.startswith("win"):
            os.chmod(target, 0o755)
        subprocess.Popen([target], cwd=folder, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                         stderr=subprocess.DEVNULL, start_new_session=True)
        ctx.log.info("update %s started", feed.get("version"))
        progress.send({"function": "quit"})
    except (UpdateError, OSError) as exc:
        ctx.log.warning("update install failed: %s", exc)
        if target and os.path.exists(target + ".part"):
            try:
                os.remove(target + ".part")
            except OSError:
                pass
        progress.send({"function": "error", "msg": str(exc)})
    finally:
        progress.close()


def autoupdate(ctx, params):
    cmd = params.get("cmd")
    if cmd == "check":
        return check(ctx, params)
    if cmd == "install":
        ctx.background("autoupdate-install", _install_job, ctx)
        return "OK"
    return "ERROR: Unbekannter Update-Befehl."


COMMANDS = {
    "autoupdate": autoupdate,
}
