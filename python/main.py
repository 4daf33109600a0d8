"""Quorix script engine.

Started by the program as:  "<interpreter>" "<this script>" host port
with the token in the environment variable QUORIX_ENGINE_TOKEN (a command line can be read by
every account on the computer) and the program's process id in QUORIX_PROGRAM_PID. Tools and
tests may still give the token as a last argument.
Importing this module has no side effects; the engine lives in quorix_engine.
"""
import os
import sys


def _run():
    here = os.path.dirname(os.path.abspath(sys.argv[0] if sys.argv and sys.argv[0] else __file__))
    if here not in sys.path:
        sys.path.insert(0, here)
    from quorix_engine.server import main
    return main(sys.argv)


if __name__ == "__main__":
    sys.exit(_run())
