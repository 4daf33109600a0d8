"""Compiles the engine's main script to main.pyc beside it (the program starts the compiled form)."""
import pathlib
import py_compile
import sys

folder = pathlib.Path(sys.argv[1])
main = folder / "main.py"
if main.exists():
    py_compile.compile(str(main), cfile=str(folder / "main.pyc"), doraise=True)
