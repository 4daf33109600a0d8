"""Engine settings: environment variables first, then python/engine.json, then defaults.

| setting            | environment variable   | engine.json key      | default                     |
| field cipher key   | QUORIX_FIELD_KEY       | fieldKey             | the program's built-in key  |
| update feed        | QUORIX_UPDATE_FEED     | updateFeed           | none (no update check)      |
| accounting data    | QUORIX_ACCOUNTING_DB   | accountingDatabase   | python/accounting.sqlite    |
| shop time-out (s)  | QUORIX_SHOP_TIMEOUT    | shopTimeout          | 60                          |
| sync interval (s)  | QUORIX_SYNC_INTERVAL   | syncInterval         | 300 (0: one pass, then end) |
| opener program     | QUORIX_OPENER          | opener               | the desktop's own opener    |
| update progress    | QUORIX_UPDATE_PORT     | updatePort           | 60123 (UDP on 127.0.0.1)    |
| update download (s)| QUORIX_UPDATE_TIMEOUT  | updateTimeout        | 1800 (the whole download)   |
| the user's folder  | QUORIX_USER_DIR        | (none)               | %LOCALAPPDATA%\\Quorix on Windows, |
|                    |                        |                      | else $XDG_CONFIG_HOME/Quorix or  |
|                    |                        |                      | ~/.config/Quorix                 |

The user's folder holds what belongs to the PC's user, not to the program folder (the installation's id,
quorix_engine.sync.installation); it is no member of engine.json, which is copied with the program folder.

A member of engine.json counts when it is a text that is not empty or a number; a whole number
counts as its digits (61001.0 as "61001"), as the program reads the file too. The file is read
only when it is a regular file of at most MAX_FILE_BYTES, and never through a link (a named pipe in
its place would hold every reader, a link to a device would fill the memory). The program sets a damaged engine.json
aside when it starts, before it starts the engine; the engine only reads it.
"""
import logging
import math
import os
import re
import threading

from .files import parse_json, read_bounded

DEFAULT_FIELD_KEY = "5e20a7d13c84f6b9"
# engine.json holds a few settings; a larger file is none (the program's reader has the same bound).
MAX_FILE_BYTES = 1024 * 1024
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
    "updateTimeout": ("QUORIX_UPDATE_TIMEOUT", "1800"),
}
_PORT = re.compile(r"[0-9]{1,5}")


def engine_seconds(variable, default):
    """One of the engine's own waits (a grace, a time-out), in seconds: the environment variable's
    number when it is a positive finite one, else default. Only the engine's tests set them, to
    give a wait the length their case needs instead of racing a busy machine against it."""
    try:
        value = float(os.environ.get(variable, ""))
    except ValueError:
        return default
    return min(value, MAX_SECONDS) if math.isfinite(value) and value > 0 else default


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
            data = parse_json(settings_file_bytes(path), MAX_FILE_BYTES, parse_constant=_no_constant)
        except FileNotFoundError:
            return
        except (OSError, ValueError, RecursionError) as exc:
            _report_once(path, exc)
            return
        if isinstance(data, dict):
            self._file = data
        else:
            _report_once(path, "no JSON object")

    def _given(self, name):
        """(the setting's text, where it comes from), or ("", None) when it is not given."""
        env_name = _ENTRIES[name][0]
        value = os.environ.get(env_name, "")
        if value:
            return value, "Umgebungsvariable %s" % env_name
        value = _member_text(self._file.get(name))
        if value:
            return value, os.path.join(self.python_dir, "engine.json")
        return "", None

    def get(self, name):
        return self._given(name)[0] or _ENTRIES[name][1]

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
    def user_dir(self):
        """The folder of the user's own files of the program, outside the program folder; None when the
        system names no home folder."""
        given = os.environ.get("QUORIX_USER_DIR", "")
        if given:
            return given
        if os.name == "nt":
            base = os.environ.get("LOCALAPPDATA", "") or os.path.join(os.path.expanduser("~"), "AppData", "Local")
        else:
            base = os.environ.get("XDG_CONFIG_HOME", "")
            if not os.path.isabs(base):  # a relative one is to be ignored, as the standard says
                base = os.path.join(os.path.expanduser("~"), ".config")
        return os.path.join(base, "Quorix") if os.path.isabs(base) else None

    @property
    def opener(self):
        return self.get("opener")

    @property
    def update_timeout(self):
        """The longest time one update download may take, in seconds."""
        return self.number("updateTimeout", 1.0)

    @property
    def update_port(self):
        """UDP port on 127.0.0.1 the update window listens on for install progress; None when the setting
        is no port number (update_port_problem says so), which is not replaced by a guess."""
        return self._port("updatePort")[0]

    @property
    def update_port_problem(self):
        """Why the update port setting is unusable, in German; "" when it is usable."""
        return self._port("updatePort")[1]

    def _port(self, name):
        """(port, "") or (None, the German reason). The program reads a port setting by the same rule."""
        value, origin = self._given(name)
        if origin is None:
            return int(_ENTRIES[name][1]), ""
        text = value.strip()
        if _PORT.fullmatch(text) and 0 < int(text) < 65536:
            return int(text), ""
        return None, ("Die Einstellung „%s“ (%s) ist keine Portnummer: „%s“. Erlaubt ist eine "
                      "ganze Zahl von 1 bis 65535." % (name, origin, value))


def settings_file_bytes(path):
    """The bytes of the settings file at path. FileNotFoundError when there is none; ValueError when
    it is a link, no regular file or larger than MAX_FILE_BYTES (read_bounded). Never waits for a
    writer."""
    return read_bounded(path, MAX_FILE_BYTES)


def _no_constant(name):
    # NaN and Infinity are no JSON: the program's reader refuses them, so the engine does too.
    raise ValueError("%s is no JSON value" % name)


def _member_text(value):
    """A member of engine.json as the program reads it: a text as it is, a number as its text (a whole
    one as its digits), anything else as not given."""
    if isinstance(value, str):
        return value
    if isinstance(value, bool) or not isinstance(value, (int, float)):
        return ""
    if isinstance(value, float):
        if not math.isfinite(value):
            return ""
        if value == math.floor(value) and abs(value) < 1e15:
            return str(int(value))
        return repr(value)
    return str(value)
