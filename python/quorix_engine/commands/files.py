""""showLogs" and "showConfig": open the engine's log folder or config.json for the user."""
import os
import subprocess
import sys
import threading

from ..config import CONFIG_NAME
from ..files import own_folder, replaced_folder_note
from ..settings import Settings

OPENER_WAIT = 10


def _opener_command(ctx):
    opener = Settings(ctx.python_dir).opener
    if opener:
        return [opener]
    if sys.platform.startswith("win"):
        return None
    if sys.platform == "darwin":
        return ["open"]
    return ["xdg-open"]


def open_with_desktop(ctx, path):
    """True when the desktop's opener took the path."""
    command = _opener_command(ctx)
    try:
        if command is None:
            os.startfile(path)  # noqa: S606 - the Windows shell's own opener, no command line
            return True
        proc = subprocess.Popen(command + [path], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL)
    except OSError as exc:
        ctx.log.warning("opener failed: %s", exc)
        return False
    try:
        return proc.wait(timeout=OPENER_WAIT) == 0
    except subprocess.TimeoutExpired:
        # Some openers stay until the window they opened is closed: that is success.
        threading.Thread(target=proc.wait, name="opener", daemon=True).start()
        return True


def show_logs(ctx, params):
    # Only the engine's own log folder is opened, whatever path the request names.
    try:
        own_folder(ctx.logs_dir, lambda what: ctx.log.warning("%s", replaced_folder_note(ctx.logs_dir, what)))
    except OSError:
        return "ERROR"
    return "OK" if open_with_desktop(ctx, ctx.logs_dir) else "ERROR"


def show_config(ctx, params):
    path = ctx.program_path(CONFIG_NAME)
    if not os.path.isfile(path):
        return "ERROR"
    return "OK" if open_with_desktop(ctx, path) else "ERROR"


COMMANDS = {
    "showLogs": show_logs,
    "showConfig": show_config,
}
