"""Where a sync job's lines go: the program's sync console (signed UDP datagrams) and the job's log file."""
import json
import logging
import os

from ..config import load_config, text
from ..files import log_to_file
from ..protocol import SignedDatagrams
from ..reasons import shop_text
from . import KINDS

log = logging.getLogger("quorix.sync")


# A job started by the engine gets the engine's token in its environment, which only the
# job's own account can read; the command line, which every account can read, never holds it.
TOKEN_VARIABLE = "QUORIX_SYNC_TOKEN"


def job_environment(env, token):
    """The engine's side of the token handover: the environment of a job it starts."""
    env = dict(env)
    env[TOKEN_VARIABLE] = token
    return env


def token_from_engine():
    """The job's side: the token its engine handed over (taken out of its environment), or ""."""
    return os.environ.pop(TOKEN_VARIABLE, "")


class ConsoleLines:
    """What a sync pass writes its rows to: send(msg, kind) with kind "info", "warn" or "error"."""

    def send(self, msg, kind="info"):
        raise NotImplementedError

    def info(self, msg):
        self.send(msg, "info")

    def warn(self, msg):
        self.send(msg, "warn")

    def error(self, msg):
        self.send(msg, "error")


class SyncLog(ConsoleLines):
    """Log lines to the program's sync console (UDP) and to the job's log file.

    Each line is an engine message (sender "sync") whose "_msg" is the JSON text of
    {"msg", "type"}, with the proof of the engine's token: the program shows no line
    that another local program sends to its console port.
    """

    SENDER = "sync"

    def __init__(self, host, port, token=None):
        self.target = (host, port)
        self._datagrams = SignedDatagrams(token_from_engine() if token is None else token)

    def send(self, msg, kind="info"):
        msg = shop_text(msg)  # one line, whatever a shop's name or message in it holds
        getattr(log, {"warn": "warning"}.get(kind, kind), log.info)("%s", msg)
        self._datagrams.send_to(self.target, self.SENDER, json.dumps({"msg": msg, "type": kind}, ensure_ascii=False))

    def close(self):
        self._datagrams.close()


def log_target(config, kind):
    kind_settings = KINDS[kind]
    host = text(config, kind_settings["prefix"] + "ipcIP") or "127.0.0.1"
    try:
        port = int(text(config, kind_settings["prefix"] + "ipcPort") or kind_settings["port"])
        if not 0 < port < 65536:
            raise ValueError
    except ValueError:
        port = kind_settings["port"]
    return host, port


def open_log(program_dir, kind, settings, token=None):
    """The sync console of that kind, at the address config.json names (a broken file: the default).
    Without a token the job's own (handed over by the engine) proves its lines."""
    try:
        config = load_config(program_dir, settings.field_key)
    except ValueError:
        config = {}
    return SyncLog(*log_target(config, kind), token=token)


def log_to_job_file(program_dir, kind):
    """The job's log file: python/logs/sync-<kind>.log of the program folder."""
    log_to_file(os.path.join(program_dir, "python", "logs"), "sync-%s.log" % kind,
                "%(asctime)s %(levelname)s %(message)s")
