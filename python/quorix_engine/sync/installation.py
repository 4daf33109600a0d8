"""Which installation this is: a random id, made once and kept for the user outside the program folder
(in the user's folder of the program, Settings.user_dir). The stock job marks the products it makes
private with it, so that a status document this installation's job did not write (a program folder copied
onto a new PC, a status file copied in from another installation) is known as such: the id stays with
the PC's user, not with the files. Beside it the installation keeps how often it has written each status
document (WRITES_FILE): an older copy of a document it wrote (a file backup put back, a file copied aside
and back) names this installation too, but a write behind the last it made."""
import json
import os
import uuid

from ..files import atomic_write_bytes, damage_cause, parse_json, read_bounded, set_aside, temp_file_for
from .locks import FileLock
from .memory import WRITTEN_KEY

ID_FILE = "installation-id"
_MAX_BYTES = 1024  # the file holds one id
# document id -> the count of this installation's last write of that status document
WRITES_FILE = "status-writes.json"
_WRITES_LOCK = "status-writes.lock"
_MAX_WRITES_BYTES = 1024 * 1024
# A copy of a file keeps its time of change and is made anew where it is put (Windows keeps that time of
# making; elsewhere the time of the last change of the file's state, which a copy sets too): a file made
# later than its last change by more than the job's own write takes (its data flushed, then renamed into
# place) was copied there with its time kept.
COPY_MARGIN = 10.0


def _read(path):
    """The id in the file; FileNotFoundError when there is none, ValueError when it holds none."""
    text = read_bounded(path, _MAX_BYTES).decode("ascii", "replace").strip()
    if str(uuid.UUID(text)) != text.lower():  # (ValueError for no id at all)
        raise ValueError("no id: %r" % text[:40])
    return text.lower()


def _write_new(path):
    """Makes the file with a new id, never over one another process made meanwhile (the stock job and a
    test of one article may start together)."""
    fd, tmp = temp_file_for(path, private=True)
    try:
        with os.fdopen(fd, "w", encoding="ascii") as fh:
            fh.write(str(uuid.uuid4()) + "\n")
            fh.flush()
            os.fsync(fh.fileno())
        try:
            os.link(tmp, path)
        except FileExistsError:
            pass  # made by another process: its id holds
        except OSError:
            if not os.path.lexists(path):  # a drive without hard links
                os.replace(tmp, path)
    finally:
        if os.path.lexists(tmp):
            os.remove(tmp)


def installation_id(folder, tell):
    """This installation's id, by the file in folder (Settings.user_dir), made there when it is missing; a file
    that holds no id (damaged) is set aside unchanged and a new one made, which tell(text) says in German.
    OSError or ValueError when the id can be neither read nor made."""
    path = os.path.join(folder, ID_FILE)
    try:
        return _read(path)
    except FileNotFoundError:
        pass
    except ValueError as exc:
        aside = set_aside(path)
        tell("Die Kennung dieser Installation in %s war unlesbar und wurde unverändert als %s beiseitegelegt; "
             "eine neue wurde angelegt.%s" % (path, os.path.basename(aside), damage_cause(exc)))
    os.makedirs(folder, exist_ok=True)
    _write_new(path)
    return _read(path)


def write_mark(status):
    """(installation id, document id, count) of the last write a stock job made of a status document, by its
    mark; None when it has none or a malformed one."""
    mark = status.get(WRITTEN_KEY)
    if not isinstance(mark, dict):
        return None
    by, document, count = mark.get("by"), mark.get("document"), mark.get("write")
    if not isinstance(by, str) or not isinstance(document, str) or not document \
            or not isinstance(count, int) or isinstance(count, bool) or count < 1:
        return None
    return by, document, count


def _writes(folder):
    """document id -> the count of this installation's last write of it; {} when none is kept or the file
    holds nothing readable (the documents' marks are then believed, as before any was kept)."""
    try:
        doc = parse_json(read_bounded(os.path.join(folder, WRITES_FILE), _MAX_WRITES_BYTES), _MAX_WRITES_BYTES)
    except (OSError, ValueError, RecursionError):
        return {}
    if not isinstance(doc, dict):
        return {}
    return {k: v for k, v in doc.items() if isinstance(v, int) and not isinstance(v, bool)}


def written_in_place(path):
    """Whether the file at path was written where it lies, not copied there with its time of change kept."""
    try:
        info = os.stat(path)
    except OSError:
        return False
    made = getattr(info, "st_birthtime", None)
    if made is None:
        made = info.st_ctime  # Windows: when it was made; elsewhere: the last change of its state
    return made <= info.st_mtime + COPY_MARGIN


def written_here(status, path, me, folder):
    """Whether this installation (its id me, kept in folder) wrote the status document read from path as it
    stands: its mark names this installation with a write not behind the last this installation made of
    it. One without a mark (of a version that kept none) only where its file was written in place: a file
    copied in with its time of change kept (from a new PC's backup, a folder moved) cannot be known as this
    installation's."""
    if WRITTEN_KEY not in status:
        return written_in_place(path)
    mark = write_mark(status)
    if mark is None:
        return False
    by, document, count = mark
    return by == me and count >= _writes(folder).get(document, 0)


def mark_write(status, me, folder):
    """Marks the status document as this installation's next write of it: (document id, count), which
    note_write keeps once the document is written."""
    mark = write_mark(status)
    document = mark[1] if mark else str(uuid.uuid4())
    count = max(_writes(folder).get(document, 0), mark[2] if mark and mark[0] == me else 0) + 1
    status[WRITTEN_KEY] = {"by": me, "document": document, "write": count}
    return document, count


def note_write(folder, written):
    """Keeps the count of a write of a status document (mark_write's), once the document is written;
    OSError when it cannot be kept."""
    document, count = written
    with FileLock(os.path.join(folder, _WRITES_LOCK)):
        writes = _writes(folder)
        if writes.get(document, 0) >= count:
            return
        writes[document] = count
        atomic_write_bytes(os.path.join(folder, WRITES_FILE),
                           json.dumps(writes, separators=(",", ":"), sort_keys=True).encode("ascii"), private=True)
