"""Which installation this is: a random id, made once and kept for the user outside the program folder
(in the user's folder of the program, Settings.user_dir). The stock job marks the products it makes
private with it, so that a status document this installation's job did not write (a program folder copied
onto a new PC, a status file copied in from another installation) is known as such: the id stays with
the PC's user, not with the files. Beside it the installation keeps how often it has written each status
document in each program folder (WRITES_FILE): an older copy of a document it wrote (a file backup put back,
a file copied aside and back) names this installation too, but a write behind the last it made there."""
import json
import os
import uuid

from ..files import atomic_write_bytes, damage_cause, parse_json, read_bounded, set_aside, temp_file_for
from .locks import FileLock, Stopped
from .memory import FOUND_IN_PLACE_KEY, LOCKED_KEY, WRITTEN_KEY

ID_FILE = "installation-id"
_MAX_BYTES = 1024  # the file holds one id
# count key (count_key) -> the count of this installation's last write of that status document in that folder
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


# The bounds of a sound mark and count: an id is a UUID's text (no more than MAX_ID_CHARS), a count of writes
# one of at most MAX_WRITES (a write a second would take some 30,000 years to reach it). Anything past them is
# no mark, and a counts file that holds such is damaged.
MAX_ID_CHARS = 64
MAX_WRITES = 10 ** 12
# A count's key: the document's id, and the program folder whose copy of the document it counts (another
# program folder of the same user, a copy of this one, writes its own copy of the document on from the same
# count); the version before counted by the id alone, which stands for any folder that has no count of its own.
_KEY_CHARS = MAX_ID_CHARS + 1 + 32 * 1024


def _sound_count(count):
    return isinstance(count, int) and not isinstance(count, bool) and 1 <= count <= MAX_WRITES


def write_mark(status):
    """(installation id, document id, count) of the last write a stock job made of a status document, by its
    mark; None when it has none, a malformed one or one past the bounds of a sound mark."""
    mark = status.get(WRITTEN_KEY)
    if not isinstance(mark, dict):
        return None
    by, document, count = mark.get("by"), mark.get("document"), mark.get("write")
    if not isinstance(by, str) or not isinstance(document, str) or not document \
            or len(by) > MAX_ID_CHARS or len(document) > MAX_ID_CHARS or not _sound_count(count):
        return None
    return by, document, count


def count_key(document, path):
    """The key of the count of a status document (its id) in the program folder of the file at path."""
    return "%s %s" % (document, os.path.normcase(os.path.abspath(os.path.dirname(path))))


def _count(writes, document, path):
    """This installation's count of its last write of a document in the folder of path (0: none kept)."""
    return writes.get(count_key(document, path), writes.get(document, 0))


def _read_writes(path):
    """(key -> count of the sound entries of the counts file at path, why it is damaged or None). A file that
    is missing holds none."""
    try:
        doc = parse_json(read_bounded(path, _MAX_WRITES_BYTES), _MAX_WRITES_BYTES)
    except FileNotFoundError:
        return {}, None
    except (ValueError, RecursionError) as exc:
        return {}, exc
    if not isinstance(doc, dict):
        return {}, ValueError("no object")
    writes = {k: v for k, v in doc.items() if len(k) <= _KEY_CHARS and _sound_count(v)}
    return writes, None if len(writes) == len(doc) else ValueError("unsound counts")


def _settled_writes(folder, tell):
    """The counts of the file in folder, with its lock held: a damaged file is set aside unchanged, its sound
    counts written anew, and tell(text) says so in German. OSError when it can be neither read nor set aside."""
    path = os.path.join(folder, WRITES_FILE)
    writes, damage = _read_writes(path)
    if damage is None:
        return writes
    aside = set_aside(path)
    if writes:
        _put_writes(path, writes)
    tell("Die Zählung, wie oft diese Installation ihre Status geschrieben hat (%s), war beschädigt und wurde "
         "unverändert als %s beiseitegelegt; %s Bis der Sync einen Status wieder schreibt, wird eine ältere Kopie "
         "davon nicht als solche erkannt.%s"
         % (path, os.path.basename(aside), "ihre lesbaren Zählungen wurden übernommen." if writes else
            "eine neue wird angelegt.", damage_cause(damage)))
    return writes


def _put_writes(path, writes):
    atomic_write_bytes(path, json.dumps(writes, separators=(",", ":"), sort_keys=True).encode("utf-8"), private=True)


def _writes(folder, tell, stop_event):
    """key -> the count of this installation's last write of a status document in a program folder; {} when
    none is kept (the documents' marks are then believed, as before any was kept). A damaged file is set aside
    under its lock, waited for until stop_event is set (Stopped) (_settled_writes); OSError when it cannot be."""
    writes, damage = _read_writes(os.path.join(folder, WRITES_FILE))
    if damage is None:
        return writes
    with FileLock(os.path.join(folder, _WRITES_LOCK), stop_event):
        return _settled_writes(folder, tell)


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


def found_in_place(status, path):
    """Of a status document without a mark, read from path: whether its file was written where it lies, by
    the file's times as they are, unless a verdict kept in it says it was copied in."""
    return status.get(FOUND_IN_PLACE_KEY) is not False and written_in_place(path)


def keep_verdict(status, path):
    """Keeps in a status document with the job's locks and without a mark, read from path and about to be
    written by this program (there or elsewhere), that its file was copied in with its time of change kept:
    the write would make it look written in place. (One written in place needs no verdict: a later copy of
    it with its time kept is told by its own times.)"""
    if LOCKED_KEY in status and WRITTEN_KEY not in status and not found_in_place(status, path):
        status[FOUND_IN_PLACE_KEY] = False
    return status


def written_here(status, path, me, folder, tell, stop_event=None):
    """Whether this installation (its id me, its counts kept in folder) wrote the status document read from
    path as it stands: its mark names this installation with a write not behind the last this installation
    made of it in that program folder. One without a mark (of a version that kept none) only where its file
    was written in place (by the verdict kept in it before this program first wrote it): a file copied in with
    its time of change kept (from a new PC's backup, a folder moved) cannot be known as this installation's.
    tell and stop_event: as _writes has them; a counts file that can be neither read nor set aside is none."""
    if WRITTEN_KEY not in status:
        return found_in_place(status, path)
    mark = write_mark(status)
    if mark is None:
        return False
    by, document, count = mark
    if by != me:
        return False
    try:
        writes = _writes(folder, tell, stop_event)
    except (OSError, Stopped):  # (a stop ends the pass before it writes)
        writes = {}
    return count >= _count(writes, document, path)


def mark_write(status, path, me, folder, tell, stop_event=None):
    """Marks the status document, to be written to path, as this installation's next write of it: (count key,
    count), which note_write keeps once the document is written. Stopped as _writes."""
    mark = write_mark(status)
    document = mark[1] if mark else str(uuid.uuid4())
    try:
        kept = _count(_writes(folder, tell, stop_event), document, path)
    except OSError:
        kept = 0  # (note_write says why the count cannot be kept)
    count = max(kept, mark[2] if mark and mark[0] == me else 0)
    if count >= MAX_WRITES:  # (no job writes so often: a count past it is read as none)
        document, count = str(uuid.uuid4()), 0
    status[WRITTEN_KEY] = {"by": me, "document": document, "write": count + 1}
    status.pop(FOUND_IN_PLACE_KEY, None)
    return count_key(document, path), count + 1


def note_write(folder, written, tell, stop_event=None):
    """Keeps the count of a write of a status document (mark_write's), once the document is written; the
    counts file's lock is waited for until stop_event is set (Stopped). OSError when it cannot be kept."""
    key, count = written
    with FileLock(os.path.join(folder, _WRITES_LOCK), stop_event):
        writes = _settled_writes(folder, tell)
        if writes.get(key, 0) >= count:
            return
        writes[key] = count
        _put_writes(os.path.join(folder, WRITES_FILE), writes)
