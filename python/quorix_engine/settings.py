"""Engine settings: environment variables first, then python/engine.json, then defaults.

| setting            | environment variable   | engine.json key      | default                     |
| field cipher key   | QUORIX_FIELD_KEY       | fieldKey             | the program's built-in key  |
| update feed        | QUORIX_UPDATE_FEED     | updateFeed           | none (no update check)      |
| accounting data    | QUORIX_ACCOUNTING_DB   | accountingDatabase   | python/accounting.sqlite    |
| shop time-out (s)  | QUORIX_SHOP_TIMEOUT    | shopTimeout          | 60                          |
| sync interval (s)  | QUORIX_SYNC_INTERVAL   | syncInterval         | 300 (0: one pass, then end) |
| opener program     | QUORIX_OPENER          | opener               | the desktop's own opener    |
| update progress    | QUORIX_UPDATE_PORT     | updatePort           | 60123 (UDP on 127.0.0.1)    |
"""
import json
import logging
import math
import os
import threading

DEFAULT_FIELD_KEY = "5e20a7d13c84f6b9"
# Time settings beyond a day are taken as a day (sockets and waits take no endless values).
MAX_SECONDS = 86400.0

_ENTRIES = {
    "fieldKey": ("QUORIX_FIELD_KEY", DEFAULT_FIELD_KEY),
    "updateFeed": ("QUORIX_UPDATE_FEED", ""),
    "accountingDatabase": ("QUORIX_ACCOUNTING_DB", ""),
    "shopTimeout": ("QUORIX_SHOP_TIMEOUT", "60"),
    "syncInterval": ("QUORIX_SYNC_INTERVAL", "300"),
    "opener": ("QUORIX_OPENER", ""),
    "updatePort": ("QUORIX_UPDATE_PORT", "60123"),
}


log = logging.getLogger("quorix.settings")
_reported = set()
_reported_lock = threading.Lock()


def _report_once(path, reason):
    """Says in the log that engine.json is not used; once per state of the file."""
    try:
        info = os.stat(path)
        key = (path, info.st_mtime_ns, info.st_size)
    except OSError:
        key = (path, None, None)
    with _reported_lock:
        if key in _reported:
            return
        _reported.add(key)
    log.warning("%s is not used (%s): the built-in settings and the environment apply", path, reason)


class Settings:
    def __init__(self, python_dir):
        self.python_dir = python_dir
        self._file = {}
        path = os.path.join(python_dir, "engine.json")
        try:
            with open(path, encoding="utf-8-sig") as fh:
                data = json.load(fh)
        except FileNotFoundError:
            return
        except (OSError, ValueError) as exc:
            _report_once(path, exc)
            return
        if isinstance(data, dict):
            self._file = data
        else:
            _report_once(path, "no JSON object")

    def get(self, name):
        env_name, default = _ENTRIES[name]
        value = os.environ.get(env_name, "")
        if value:
            return value
        value = self._file.get(name)
        if value not in (None, ""):
            return str(value)
        return default

    def number(self, name, minimum=0.0, maximum=MAX_SECONDS):
        """A finite number within [minimum, maximum]; the default when the setting is no number."""
        try:
            value = float(self.get(name))
        except ValueError:
            value = float("nan")
        if not math.isfinite(value):
            value = float(_ENTRIES[name][1])
        return min(maximum, max(minimum, value))

    @property
    def field_key(self):
        return self.get("fieldKey")

    @property
    def update_feed(self):
        return self.get("updateFeed").strip()

    @property
    def accounting_database(self):
        path = self.get("accountingDatabase")
        return path or os.path.join(self.python_dir, "accounting.sqlite")

    @property
    def shop_timeout(self):
        return self.number("shopTimeout", 0.1)

    @property
    def sync_interval(self):
        return self.number("syncInterval", 0.0)

    @property
    def opener(self):
        return self.get("opener")

    @property
    def update_port(self):
        """UDP port on 127.0.0.1 the update window listens on for install progress."""
        default = int(_ENTRIES["updatePort"][1])
        try:
            port = int(self.get("updatePort").strip())
        except ValueError:
            return default
        return port if 0 < port < 65536 else default
