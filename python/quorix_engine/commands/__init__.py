"""Command registry: every command is a handler in one of the modules listed here.

A handler is called as handler(ctx, params) with the engine context and the request's
parameter object (protocol keys removed) and returns the reply's "_result".
"""
import importlib

MODULES = (
    "core",
    "orders",
    "profiles",
    "archive",
    "files",
    "connection",
    "sync",
    "update",
)


def load_commands():
    table = {}
    for name in MODULES:
        module = importlib.import_module("%s.%s" % (__name__, name))
        for command, handler in module.COMMANDS.items():
            if command in table:
                raise RuntimeError("command %s registered twice" % command)
            table[command] = handler
    return table
