"""File helpers: atomic writes, JSON documents, paths handed over by the program, log files."""
import json
import logging
import logging.handlers
import os
import sys
import tempfile


def native_path(path):
    """A path from the program; on this system a backslash separates folders too."""
    if not isinstance(path, str):
        return ""
    path = path.strip()
    if os.sep == "/" and "\\" in path:
        path = path.replace("\\", "/")
    return path


def atomic_write_bytes(path, data):
    """Writes to a temporary file beside the target and renames it over the target."""
    folder = os.path.dirname(os.path.abspath(path))
    fd, tmp = tempfile.mkstemp(prefix=".~" + os.path.basename(path) + ".", suffix=".tmp", dir=folder)
    try:
        with os.fdopen(fd, "wb") as fh:
            fh.write(data)
            fh.flush()
            os.fsync(fh.fileno())
        os.replace(tmp, path)
    except BaseException:
        try:
            os.remove(tmp)
        except OSError:
            pass
        raise


def atomic_write_json(path, document):
    atomic_write_bytes(path, json.dumps(document, ensure_ascii=False, indent=2).encode("utf-8"))


def read_json_object(path):
    """The JSON object in the file, {} when the file is missing; ValueError when it is broken."""
    try:
        with open(path, "rb") as fh:
            raw = fh.read()
    except FileNotFoundError:
        return {}
    text = raw.decode("utf-8-sig")
    if not text.strip():
        return {}
    data = json.loads(text)
    if not isinstance(data, dict):
        raise ValueError("%s holds no JSON object" % os.path.basename(path))
    return data


def files_matching(folder, pattern):
    """The names of the plain files in folder that pattern matches; none when the folder cannot be read."""
    try:
        names = os.listdir(folder)
    except OSError:
        return []
    return [n for n in names if pattern.match(n) and os.path.isfile(os.path.join(folder, n))]


def log_to_file(logs_dir, file_name, fmt):
    """Writes the "quorix" loggers' records from INFO up to a rotating file in logs_dir
    (to stderr when the file cannot be opened)."""
    root = logging.getLogger("quorix")
    root.setLevel(logging.INFO)
    try:
        os.makedirs(logs_dir, exist_ok=True)
        handler = logging.handlers.RotatingFileHandler(
            os.path.join(logs_dir, file_name), maxBytes=1024 * 1024, backupCount=3, encoding="utf-8")
    except OSError:
        handler = logging.StreamHandler(sys.stderr)
    handler.setFormatter(logging.Formatter(fmt))
    root.addHandler(handler)
