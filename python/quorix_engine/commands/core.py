"""The engine client's own functions: "_version", "_get_stored_result", "_shutdown"."""
import platform
import sys

from .. import ENGINE_NAME, ENGINE_VERSION


def version(ctx, params):
    lines = [
        "Engine:",
        "  %s %s" % (ENGINE_NAME, ENGINE_VERSION),
        "  Python %s" % sys.version.replace("\n", " "),
        "  %s" % platform.platform(),
        "SEARCH_PATH:",
    ]
    lines.extend("  " + entry for entry in sys.path if entry)
    return "\n".join(lines)


def get_stored_result(ctx, params):
    key = params.get("key")
    value = ctx.store.get(key) if isinstance(key, str) else None
    if value is None:
        return {"rows": [], "error": "Unter diesem Schlüssel ist kein Ergebnis gespeichert."}
    return value


def shutdown(ctx, params):
    # The server ends the process once this reply has been sent.
    ctx.shutdown_requested.set()
    return "OK"


COMMANDS = {
    "_version": version,
    "_get_stored_result": get_stored_result,
    "_shutdown": shutdown,
}
