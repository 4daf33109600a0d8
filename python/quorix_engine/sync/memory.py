"""What a sync job keeps in its status document between passes, beyond its dates: the products the
stock job made private (and when it made them private or gave them back), the articles it tries
again, and the images that went through. Two such documents of one shop (an imported backup and
the one in place) are joined here so that neither loses what the other knows."""
import datetime
import json
import time

from ..files import MAX_DOCUMENT_BYTES, atomic_write_bytes
from .shop import product_id

RETRY_KEY = "retryArticles"          # articles passed over for a reason that can go away
LOCKED_KEY = "lockedProducts"        # products the stock job made private for stock 0
LOCKED_SINCE_KEY = "lockedSince"     # product id -> when the job made it private
RELEASED_KEY = "releasedProducts"    # product id -> when the job gave it back or let it go
LEFT_OUT_KEY = "locksLeftOut"        # products an import did not take as locked: told on the next stock pass
# maker -> the products of lockedProducts it made private: the id of the installation whose stock job wrote
# the lock (sync.installation), or UNKNOWN_MAKER. A lock with its time is this installation's job's own when
# this installation is its maker or none is named (the version before named none); any other is the job's own
# only once the job has found the product as it left it (private at stock 0).
LOCKED_BY_KEY = "lockedBy"
# The maker of a lock no installation's job can be taken for: an archive's word (restored on a new PC or over
# a lost status file: its owner may have published and hidden the product again since), or a lock made while
# the installation's id could be neither read nor made
UNKNOWN_MAKER = "unknown"
# Of the version before: the locks an archive brought, read as UNKNOWN_MAKER's
ELSEWHERE_KEY = "lockedElsewhere"
# The document's last write by a stock job: {"by": the installation's id, "document": the document's own id
# (made with its first such write, kept by its later ones and by its copies), "write": the count of that
# installation's writes of it}. The installation keeps its own count beside its id (sync.installation): a
# copy of the document with a write behind it is older than what this installation's job last wrote.
WRITTEN_KEY = "writtenBy"
# Of a document with the job's locks and without that mark (of a version that kept none): false when its file
# was copied in with its time of change kept, judged by the file's times before this program first writes it,
# since any write makes it look written in place (the window's write of a date as well as the job's). A file
# written in place gets none: a later copy of it is told by its own times. A mark makes it needless.
FOUND_IN_PLACE_KEY = "foundInPlace"
IMAGES_KEY = "syncedImages"          # image file (path in the image folder) -> what of it reached the shop
RECORDED = "at"                      # in an image's entry: when the job recorded it (ms since 1970, UTC)
# Written before a pass's first upload, removed when the pass's memory is saved: left over, it says a
# pass was cut off (the PC shut down, the job ended by force) with uploads its memory does not know,
# made after that moment (WordPress's clock, UTC), which the next pass looks up before it uploads again
UPLOADING_KEY = "imagesUploadingSince"
# With it, the id of the media library's newest image at that moment (where known): that image and the ones
# before it were there before the uploads
UPLOADING_NEWEST_KEY = "imagesUploadingNewest"

# The most a status document holds, as one bound for the job that writes it, the program and the job
# that read it, and the configuration archive: written without indentation (some 105 bytes an image
# of the article job's memory with a shop's names, tests/python/image_memory_bound.py), it holds the
# memory of some 275,000 to 310,000 images.
STATUS_BYTES = MAX_DOCUMENT_BYTES


def status_bytes(doc):
    """A status document as it is written: UTF-8 JSON without indentation."""
    return json.dumps(doc, ensure_ascii=False, separators=(",", ":")).encode("utf-8")


def entry_bytes(key, entry):
    """What one image's entry adds to the written document."""
    return len(status_bytes({key: entry})) - 1


def write_status(path, doc, bound=STATUS_BYTES):
    """Writes a status document (or a shop's store of them, with its own bound) for its owner alone;
    never one larger than its readers read: OSError then, and the file stays as it was."""
    data = status_bytes(doc)
    if len(data) > bound:
        raise OSError(None, "es wäre %d MB groß, gelesen werden höchstens %d MB"
                      % (-(-len(data) // (1024 * 1024)), bound // (1024 * 1024)), path)
    atomic_write_bytes(path, data, private=True)


def moment():
    """Now, as the lock records keep it (UTC, to the microsecond): later texts sort later."""
    return datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%dT%H:%M:%S.%fZ")


def locked_products(status):
    """The products a status document names as made private by the job."""
    return _ids(status, LOCKED_KEY)


def left_out_locks(status):
    """The products an import named as made private by the job without taking them as such (a lock of a
    version that kept no times, where this installation's job keeps records): not yet told."""
    return _ids(status, LEFT_OUT_KEY)


def _ids(status, key):
    value = status.get(key)
    return {i for i in map(product_id, value) if i} if isinstance(value, list) else set()


def lock_makers(status):
    """product id -> the maker of the job's lock on it (LOCKED_BY_KEY), for the locks that name one."""
    makers = {}
    value = status.get(LOCKED_BY_KEY)
    if isinstance(value, dict):
        for maker, ids in value.items():
            if isinstance(ids, list):
                makers.update((pid, maker) for pid in map(product_id, ids) if pid)
    makers.update((pid, UNKNOWN_MAKER) for pid in _ids(status, ELSEWHERE_KEY))
    locked = locked_products(status)
    return {pid: maker for pid, maker in makers.items() if pid in locked}


def own_locks(status, me, written=True):
    """The products this installation's job (its id me) made private and recorded so (with the time), or
    took for its own having found them as it left them: those me made, and those of a version that named no
    maker. A lock of a version that kept no times is none, nor one of another maker; without its id (me
    None), or in a document this installation did not write as it stands (not written: an older copy of its
    own, one of a version that named no maker copied in from elsewhere), the job takes no lock for its own
    before it has found it as it left it."""
    if me is None or not written:
        return set()
    makers = lock_makers(status)
    return {pid for pid in set(_times(status, LOCKED_SINCE_KEY)) & locked_products(status)
            if makers.get(pid, me) == me}


def _times(status, key):
    """product id -> time text of one of the lock records."""
    value = status.get(key)
    if not isinstance(value, dict):
        return {}
    return {pid: when for pid, when in ((product_id(k), v) for k, v in value.items())
            if pid and isinstance(when, str)}


def record_locks(status, locked, before, when, makers, found=frozenset()):
    """Writes the job's locks into the status document: the products locked now, when each was
    locked, and when each lock of before that is gone ended (given back, or found published); the maker
    of each (makers: product id -> maker, for those that name one), and a time for each found as the job
    left it that had none (found)."""
    since, released = _times(status, LOCKED_SINCE_KEY), _times(status, RELEASED_KEY)
    for pid in locked - before:
        since[pid] = when
    for pid in found:
        since.setdefault(pid, when)
    for pid in before - locked:
        released[pid] = when
    since = {pid: t for pid, t in since.items() if pid in locked}
    released = {pid: t for pid, t in released.items() if pid not in locked}
    _put_locks(status, locked, since, released, makers)


def _put_locks(status, locked, since, released, makers):
    status[LOCKED_KEY] = sorted(locked)
    for key, times in ((LOCKED_SINCE_KEY, since), (RELEASED_KEY, released)):
        if times:
            status[key] = {str(pid): times[pid] for pid in sorted(times)}
        else:
            status.pop(key, None)
    by_maker = {}
    for pid in sorted(locked):
        if pid in makers:
            by_maker.setdefault(makers[pid], []).append(pid)
    if by_maker:
        status[LOCKED_BY_KEY] = {maker: by_maker[maker] for maker in sorted(by_maker)}
    else:
        status.pop(LOCKED_BY_KEY, None)
    status.pop(ELSEWHERE_KEY, None)


def _lock_events(status):
    """product id -> (time, locked) of the job's last word on it in one document. A lock of a
    version that kept no times counts as older than any recorded change."""
    events = {pid: (when, False) for pid, when in _times(status, RELEASED_KEY).items()}
    since = _times(status, LOCKED_SINCE_KEY)
    for pid in locked_products(status):
        event = (since.get(pid, ""), True)
        if pid not in events or event >= events[pid]:
            events[pid] = event
    return events


def _join_locks(joined, incoming, in_place):
    """The products the job made private, by what each document knows: of a product both name, the
    later word holds (made private, or given back and maybe made private by hand since); a product
    only one names keeps that one's word. A lock whose word comes from the document that comes in has
    UNKNOWN_MAKER for its maker: the job here did not write it, whoever's job did, and the owner may have
    published and hidden the product again since (a new PC, or a status lost here). A lock without its
    time in the document that comes in (a backup of a version that kept no times) holds only where no
    record of the job is in place: the job may have given that product back before it kept records of
    that, and its owner hidden it since."""
    events = _lock_events(in_place)
    makers = lock_makers(in_place)
    records_here = LOCKED_KEY in in_place
    left_out = left_out_locks(incoming) | left_out_locks(in_place)
    for pid, event in _lock_events(incoming).items():
        if records_here and pid not in events and event == ("", True):
            left_out.add(pid)
            continue
        if pid not in events or event > events[pid]:
            events[pid] = event
            makers[pid] = UNKNOWN_MAKER
    left_out -= {pid for pid, (_t, is_locked) in events.items() if is_locked}
    if left_out:
        joined[LEFT_OUT_KEY] = sorted(left_out)
    else:
        joined.pop(LEFT_OUT_KEY, None)
    if not events and LOCKED_KEY not in incoming and LOCKED_KEY not in in_place:
        joined.pop(LOCKED_BY_KEY, None)
        joined.pop(ELSEWHERE_KEY, None)
        return
    locked = {pid for pid, (_t, is_locked) in events.items() if is_locked}
    _put_locks(joined, locked, {pid: t for pid, (t, is_locked) in events.items() if is_locked and t},
               {pid: t for pid, (t, is_locked) in events.items() if not is_locked}, makers)


def _file_time(entry):
    """The time of change an image memory entry was made for (its signature "size:mtime"), -1 when unknown."""
    sig = entry.get("sig") if isinstance(entry, dict) else None
    try:
        return int(sig.split(":")[1]) if isinstance(sig, str) else -1
    except (IndexError, ValueError):
        return -1


def recorded(entry):
    """When the job recorded an image's entry; None for an entry of a version that kept no such time."""
    value = entry.get(RECORDED) if isinstance(entry, dict) else None
    return value if isinstance(value, int) and not isinstance(value, bool) else None


def record_time():
    return int(time.time() * 1000)


def _entry_rank(entry):
    """Which of two entries of one image file is the later word: the one recorded later (an entry with
    its time of record is later than any without: those came from before such times were kept); of
    two without, the one of the newer file; then one attached, one uploaded, one waiting for the media
    library."""
    if not isinstance(entry, dict):
        return (-2, -2, False, False, False)
    when = recorded(entry)
    return (-1 if when is None else when, _file_time(entry) if when is None else 0, entry.get("done") is True,
            bool(product_id(entry.get("media"))), isinstance(entry.get("late"), str))


def _join_images(joined, incoming, in_place):
    """The image memory of both: each file's later entry, so no file that went up goes up again."""
    ours, theirs = in_place.get(IMAGES_KEY), incoming.get(IMAGES_KEY)
    if not isinstance(ours, dict) or not isinstance(theirs, dict):
        if isinstance(ours, dict) and not isinstance(theirs, dict):
            joined[IMAGES_KEY] = ours
        return
    memory = dict(ours)
    for path, entry in theirs.items():
        if path not in memory:
            memory[path] = entry
            continue
        rank, here = _entry_rank(entry), _entry_rank(memory[path])
        # of two records of one moment, the one in place holds
        if rank > here or (rank == here and recorded(entry) is None):
            memory[path] = entry
    joined[IMAGES_KEY] = memory


def uploading_since(status):
    """The moment a pass cut off began its uploads, by a status document; None when none was cut off."""
    value = status.get(UPLOADING_KEY)
    try:
        return value if isinstance(value, str) and datetime.datetime.strptime(value, "%Y-%m-%dT%H:%M:%S") else None
    except ValueError:
        return None


def uploading_mark(status):
    """(moment, id of the media library's newest image then or None) of a pass cut off during its uploads,
    by a status document; None when none was cut off."""
    moment = uploading_since(status)
    if moment is None:
        return None
    newest = status.get(UPLOADING_NEWEST_KEY)
    return moment, newest if isinstance(newest, int) and not isinstance(newest, bool) and newest >= 0 else None


def put_uploading_mark(status, mark):
    """Writes a pass's mark (moment, newest id or None) into a status document; None removes it."""
    status.pop(UPLOADING_NEWEST_KEY, None)
    if mark is None:
        status.pop(UPLOADING_KEY, None)
        return
    status[UPLOADING_KEY] = mark[0]
    if mark[1] is not None:
        status[UPLOADING_NEWEST_KEY] = mark[1]


def _join_uploading(joined, incoming, in_place):
    """The uploads of a pass cut off in either are looked up from the earlier of their moments, above the
    lower of their newest images (not known where either does not know its own)."""
    marks = [m for m in (uploading_mark(incoming), uploading_mark(in_place)) if m]
    newest = [n for _m, n in marks]
    put_uploading_mark(joined, (min(m for m, _n in marks), None if None in newest else min(newest)) if marks else None)


def _join_retries(joined, incoming, in_place):
    numbers = set()
    for doc in (incoming, in_place):
        value = doc.get(RETRY_KEY)
        if isinstance(value, list):
            numbers.update(n for n in value if isinstance(n, str))
    if numbers or RETRY_KEY in incoming or RETRY_KEY in in_place:
        joined[RETRY_KEY] = sorted(numbers)


def join_status(incoming, in_place):
    """A sync job's status document that comes in (an imported one), joined with the one in place
    for the same shop: the incoming dates and settings, and what the job knows from both."""
    joined = dict(incoming)
    # the document is the one in place, with what came in: its last write is the one in place's (none of
    # the incoming locks counts as the job's own here)
    for key in (WRITTEN_KEY, FOUND_IN_PLACE_KEY):
        joined.pop(key, None)
        if key in in_place:
            joined[key] = in_place[key]
    _join_locks(joined, incoming, in_place)
    _join_retries(joined, incoming, in_place)
    _join_images(joined, incoming, in_place)
    _join_uploading(joined, incoming, in_place)
    return joined


def join_kept_status(incoming, in_place):
    """Another shop's status document that this installation keeps already, joined with a copy of it
    that comes in (an archive's, maybe older): the one in place keeps its dates, settings and what the
    job tries again; of the products the job made private and of the images that went up, each takes
    the later record of the two, so that no product the job hid is lost or published by mistake and
    no image goes up again."""
    joined = dict(in_place)
    _join_locks(joined, incoming, in_place)
    _join_images(joined, incoming, in_place)
    _join_uploading(joined, incoming, in_place)
    if not isinstance(in_place.get(IMAGES_KEY), dict) and isinstance(incoming.get(IMAGES_KEY), dict):
        joined[IMAGES_KEY] = incoming[IMAGES_KEY]
    return joined
