""""listOrders" and "exportOrders": answer at once, work afterwards, report by messages."""
import datetime
import email.utils
import errno
import hashlib
import os
import re
import stat
import threading
import time
import uuid

try:
    import fcntl
except ImportError:  # Windows: a file another process has open cannot be removed there
    fcntl = None

from .. import orders as orderlib
from ..config import CONFIG_NAME, flag, request_config, text
from ..files import PRIVATE_MODE, STALE_TEMP_AGE, TEMP_PREFIX, TEMP_SUFFIX, atomic_write_json, native_path, \
    read_json_object, temp_file_for
from ..settings import Settings
from ..reasons import reason, shop_text, with_reason
from ..shopapi import TRY_LATER, ShopClient, ShopError, message_text
from .profiles import EXPORT_RECORD_PREFIX, shop_address


def _client(ctx, doc):
    settings = Settings(ctx.python_dir)
    return ShopClient(text(doc, "woo.api.url"), text(doc, "woo.api.key"), text(doc, "woo.api.secret"),
                      timeout=settings.shop_timeout)


FETCH_CONSEQUENCE = "Es wurden keine Bestellungen abgerufen; das Abholdatum bleibt unverändert."
EXPORT_CONSEQUENCE = "Es wurde keine Exportdatei geschrieben und kein Bestellstatus geändert."
TOO_DEEP = "Ihre Daten sind zu tief verschachtelt, um sie zu lesen."


def _job_of(doc):
    """The program's name for the job of this request ("orderJob"), echoed in its result and its
    error, so that a late answer is never taken by another job; None when the request names none."""
    job = doc.get("orderJob")
    return job if isinstance(job, str) and job else None


def _send_error(ctx, code, message, job, orders=()):
    """orders: the numbers of the orders the message asks the user to deal with ("errorOrders",
    beside the text, as numbers, which a datagram too long never cuts); an error that cannot be sent
    with them goes without them."""
    error = {"errorCode": code, "errorMessage": message}
    if job:
        error["job"] = job
    numbers = [int(n) for n in map(str, orders) if re.fullmatch(r"\d{1,18}", n)]
    if numbers and ctx.send("error", dict(error, errorOrders=numbers)):
        return
    ctx.send("error", error)


def _fail(ctx, what, exc, job=None):
    if isinstance(exc, ShopError):
        ctx.log.warning("%s failed: %s %s", what, exc.code, exc.message)
        _send_error(ctx, exc.code, exc.message, job, exc.orders)
    else:
        # the log keeps the trace; the user gets no text of Python's
        ctx.log.exception("%s failed", what)
        _send_error(ctx, "internal", "In der Script-Engine ist ein unerwarteter Fehler aufgetreten. Details stehen "
                    "in der Logdatei der Engine (Ordner „logs“ neben main.py).", job)


def _malformed(problems, consequence):
    return ShopError("invalid_order", orderlib.malformed_text(problems, consequence),
                     orders=orderlib.named_orders(problems))


def _start(ctx, params, command, job):
    """Answers at once and runs job(ctx, doc) with the request's configuration afterwards."""
    doc = request_config(params, Settings(ctx.python_dir).field_key)
    ctx.background(command, _run_job, ctx, command, job, doc)
    return "OK"


def _run_job(ctx, command, job, doc):
    try:
        job(ctx, doc)
    except Exception as exc:  # noqa: BLE001 - the program waits for a closing message
        _fail(ctx, command, exc, _job_of(doc))


def _keep_alive(ctx, sender, every=5.0):
    """A page callback that tells the program, at most every few seconds, that a long
    fetch is still going, so its wait for the closing message does not give up."""
    last = [time.monotonic()]

    def on_page(page, count):
        now = time.monotonic()
        if now - last[0] >= every:
            last[0] = now
            ctx.send(sender, {"page": page, "cnt": count})

    return on_page


def list_orders(ctx, params):
    return _start(ctx, params, "listOrders", _list_orders_job)


def _list_orders_job(ctx, doc):
    try:
        since = orderlib.fetch_since(doc)
    except ValueError:
        raise ShopError("config", "Das Abholdatum \"%s\" ist ungültig." % text(doc, "woo.api.lastSyncOrders")) from None
    query = orderlib.order_query(doc)
    client = _client(ctx, doc)
    if not text(doc, "woo.api.key") or not text(doc, "woo.api.secret"):
        raise ShopError("config", "Consumer Key und Consumer Secret müssen eingetragen sein.")
    try:
        orders, since = _list_since(ctx, client, doc, since)
    except ShopError as exc:
        if exc.code != "too_deep":
            raise
        raise _malformed([(exc.item_id, None, TOO_DEEP)], FETCH_CONSEQUENCE) from None
    # One malformed order fails the whole fetch: listed without it, the next fetch (from the
    # time of this one) would never show it again.
    problems = [(orderlib.order_id(o), n, why) for n, o in enumerate(orders, 1)
                for why in [orderlib.order_problem(o)] if why]
    if problems:
        raise _malformed(problems, FETCH_CONSEQUENCE)
    listed = {}
    for order in orders:
        # An order the list gives twice (its date changed while the pages were read) is listed
        # once, in the shop's latest state.
        listed[int(orderlib.order_id(order))] = order
    kept = _numbers(doc.get("keptOrders"))
    exported = _numbers(doc.get("exportedOrders"))
    # An exported order that the overlap before the fetch date brings again was dealt with: not
    # listed, also with the closed orders on, and its number is kept while the overlap can bring it.
    again = {n for n in exported if n in listed and since is not None and _before(listed[n], since)}
    rows, seen = [], set()
    for order in orders:
        number = int(orderlib.order_id(order))
        if number not in again and number not in seen:
            seen.add(number)
            rows.append(orderlib.order_row(listed[number], client.base_url))
    # The job and the shop the result answers, for the program to take it only for them.
    result = {"rows": rows, "shop": shop_address(text(doc, "woo.api.url"))}
    if _job_of(doc):
        result["job"] = _job_of(doc)
    if kept or exported or "keptOrders" in doc:
        # Without a date the list holds every order of the listed statuses: what it does not hold
        # has none of them. With a date only the numbers it did not return are read again.
        current = dict(listed)
        if since is not None:
            current.update(_read_again(client, [n for n in kept + [n for n in exported if n not in kept]
                                                if n not in listed]))
        # The kept orders the list did not return, as the shop has them now; those it no longer
        # lists leave.
        result["kept"] = [orderlib.order_row(current[n], client.base_url) for n in kept
                          if n not in listed and n in current
                          and orderlib.listed_status(query, current[n].get("status"))]
        # An exported number is kept only while the shop has its order open.
        result["openExported"] = [str(n) for n in exported if n in again or (
            n in current and orderlib.listed_status({"status": orderlib.OPEN_STATUSES}, current[n].get("status")))]
    key = ctx.store.put(result, prefix="orders")
    ctx.log.info("listOrders: %d orders, %d kept ones read again", len(rows), len(result.get("kept", [])))
    ctx.send("listOrdersDone", key)


def _utc_now():
    return datetime.datetime.now(datetime.timezone.utc).replace(tzinfo=None)


def _shop_clock_ahead(headers, received):
    """How far the shop's clock is ahead of this PC's (negative: behind), from the "Date" of an
    answer that arrived at received (UTC, naive); None when the answer tells no time. The shop
    stamps its answer before it arrives and to the second only, so the figure errs towards the
    shop's clock being behind, never ahead of what it is."""
    try:
        stamp = email.utils.parsedate_to_datetime(headers.get("Date"))
    except (TypeError, ValueError, IndexError):
        return None
    if stamp is None:
        return None
    if stamp.tzinfo is not None:
        stamp = stamp.astimezone(datetime.timezone.utc).replace(tzinfo=None)
    return stamp - received


class _ClockBehind(Exception):
    def __init__(self, ahead):
        super().__init__("shop clock behind")
        self.ahead = ahead


# An order stamped up to this long after the fetch date still counts as brought by the overlap: the
# shop's clock is read to the second only, and late rather than early.
_STAMP_SLACK = datetime.timedelta(seconds=5)


def _before(order, since):
    """Whether the shop took the order before the fetch date (since, in the shop's time); an order
    without its date counts as taken before it."""
    created = orderlib.created_utc(order)
    return created is None or created <= since + _STAMP_SLACK


def _list_since(ctx, client, doc, since):
    """The shop's orders of the fetch, and the fetch date (UTC) by the shop's clock (None when every
    order is asked for). The first answer tells the shop's clock: a PC's clock ahead of it by more
    than the tolerance would make the fetch date later than the shop's time of it, so the list is
    asked again from the shop's time."""
    on_page = _keep_alive(ctx, "listOrdersProgress")
    if since is None:
        return _whole_list(client, orderlib.order_query(doc), on_page), None
    orders, since = _taken_since(ctx, client, doc, since, on_page)
    return orders + _opened_since(client, doc, since, on_page, {orderlib.order_id(o) for o in orders}), since


# How often an orders list is read again while orders leave it as it is read
_LIST_READINGS = 3


def _whole_list(client, query, on_page, on_answer=None):
    """Every order of an orders list. The shop gives a page by its place in the list: when an order
    of a page already read leaves the list (closed, deleted) before the next page is asked for, the
    orders after it move forward a place, and the next page begins one later. So when the shop's
    count of the list ("X-WP-Total") falls from one page to the next, the list is read again, up to
    _LIST_READINGS times; a reading that sees none fall is whole. When none is, each order that any
    reading brought is taken, in its latest state. (A count that rises is new orders, which come
    last, or an order that came back, which at worst comes twice.)"""
    readings = []
    for _ in range(_LIST_READINGS):
        totals = []

        def answer(headers):
            if on_answer is not None:
                on_answer(headers)
            try:
                totals.append(int(headers.get("X-WP-Total")))
            except (TypeError, ValueError):
                pass

        readings.append(client.get_all("/orders", query, on_page=on_page, on_answer=answer))
        if all(later >= earlier for earlier, later in zip(totals, totals[1:])):
            return readings[-1]
    latest = readings[-1]
    known = {orderlib.order_id(o) for o in latest}
    for reading in reversed(readings[:-1]):
        for order in reading:
            if orderlib.order_id(order) not in known:
                known.add(orderlib.order_id(order))
                latest.append(order)
    return latest


def _opened_since(client, doc, since, on_page, listed):
    """The open orders the shop took before the fetch date and changed after it, which the list of
    the orders taken after it does not hold (listed: their numbers): a failed payment made good, a
    checkout the customer began before the last fetch and ended after it (the shop dates the order
    from the beginning). One that was completed once is left out: it was dealt with, and its number
    is no longer kept as exported once it was closed. Not asked for when the list holds the closed
    orders too: every order it brought stays listed until exported, whatever its status. A shop
    that does not know "modified_after" sends every open order; only the changed ones are taken."""
    query = orderlib.order_query(doc, since, changed=True)
    if query["status"] == "any":
        return []
    after = datetime.datetime.strptime(query["modified_after"], orderlib.SHOP_TIME)
    return [o for o in _whole_list(client, query, on_page)
            if orderlib.order_id(o) not in listed and not o.get("date_completed_gmt")
            and (orderlib.created_utc(o, "date_modified_gmt") or after) > after]


def _taken_since(ctx, client, doc, since, on_page):
    """The orders the shop took after the fetch date, and the fetch date corrected by its clock."""
    clock = []

    def on_answer(headers):
        if clock:
            return
        clock.append(_shop_clock_ahead(headers, _utc_now()) or datetime.timedelta(0))
        if clock[0] < -orderlib.CLOCK_TOLERANCE:
            raise _ClockBehind(clock[0])

    try:
        orders = _whole_list(client, orderlib.order_query(doc, since), on_page, on_answer)
    except _ClockBehind as behind:
        ctx.log.info("listOrders: the shop's clock is %d s behind this PC's", -behind.ahead.total_seconds())
        since += behind.ahead
        return _whole_list(client, orderlib.order_query(doc, since), on_page), since
    return orders, since + (clock[0] if clock else datetime.timedelta(0))


def _numbers(value):
    """The order numbers of a comma-separated text ("101,205"); none for anything else."""
    try:
        return orderlib.parse_selected(value)
    except ValueError:
        return []


def _read_again(client, ids):
    """The shop's orders of these numbers: number -> order. A number the shop does not answer for
    is missing from the result. A malformed order fails the fetch as one of the list would."""
    return _orders_by_number(client, ids, FETCH_CONSEQUENCE)


def export_orders(ctx, params):
    return _start(ctx, params, "exportOrders", _export_job)


# The shop's lists and its batch endpoint take at most this many orders a request
PAGE = 100


def _orders_by_number(client, ids, consequence, on_chunk=None, collect=None):
    """The shop's orders of these numbers, read a hundred a request through the orders list
    filtered by number: number -> order (one the shop does not answer for is missing). A malformed
    order fails with the malformed-order message and its consequence, or with collect (a list) is
    added to it; on_chunk(found, start, chunk) follows each request."""
    found = {}
    for start in range(0, len(ids), PAGE):
        chunk = ids[start:start + PAGE]
        try:
            # by number: a shop that gives fewer a page would give orders of one second in no fixed order
            page = client.get_all("/orders", {"include": ",".join(map(str, chunk)), "status": "any", "orderby": "id",
                                              "order": "asc"}, per_page=PAGE)
        except ShopError as exc:
            if exc.code == "too_deep":
                raise _malformed([(exc.item_id, None, TOO_DEEP)], consequence) from None
            raise
        problems = []
        for position, order in enumerate(page, 1):
            oid = orderlib.order_id(order)
            if oid is None:
                problems.append((None, position, orderlib.order_problem(order)))
                continue
            if int(oid) not in chunk:
                continue  # not one that was asked for
            problem = orderlib.order_problem(order)
            if problem:
                problems.append((oid, None, problem))
            found.setdefault(int(oid), order)
        if problems and collect is None:
            raise _malformed(problems, consequence)
        if collect is not None:
            collect += problems
        if on_chunk:
            on_chunk(found, start, chunk)
    return found


def _job_members(doc):
    """The members an export's messages carry beside their own ("orderJob"), so that the program
    takes a step only for the export that asked for it; None when the request names no job."""
    job = _job_of(doc)
    return {"orderJob": job} if job else None


def _fetch_selected(ctx, client, ids, malformed, extra=None):
    """The selected orders, in the order of ids; every one must be in the shop. Those the shop sends
    malformed are added to malformed (and returned too). extra: members beside each progress message."""
    def progress(found, start, chunk):
        for n in range(start + 1, start + len(chunk) + 1):
            if ids[n - 1] in found:
                ctx.send("exportOrdersProgress", {"cnt": n, "total": len(ids)}, extra)

    found = _orders_by_number(client, ids, EXPORT_CONSEQUENCE, progress, malformed)
    missing = [oid for oid in ids if oid not in found]
    if missing:
        raise ShopError(404, "Die Bestellung%s %s gibt es im Shop nicht (mehr). Bitte rufen Sie die Bestellungen neu "
                        "ab." % ("en" if len(missing) > 1 else "", ", ".join(map(str, missing))), orders=missing)
    return [found[oid] for oid in ids]


def _fetch_refunds(client, orders, malformed):
    """The shop's refund objects of the orders that have refunds: order number -> list. An order
    whose refunds the shop sends malformed is added to malformed instead."""
    refunds = {}
    for order in orders:
        if not order.get("refunds"):
            continue
        oid = orderlib.order_id(order)
        try:
            objects = client.get_all("/orders/%s/refunds" % oid, per_page=PAGE)
        except ShopError as exc:
            if exc.code == "too_deep":
                raise _malformed([(oid, None, TOO_DEEP)], EXPORT_CONSEQUENCE) from None
            raise
        problems = [(oid, None, why) for why in map(orderlib.refund_problem, objects) if why]
        if problems:
            malformed.append(problems[0])
            continue
        refunds[oid] = objects
    return refunds


def _refused(problems, malformed):
    """The one message for the selected orders the export cannot write (orderlib.refusal_text)."""
    return ShopError("invalid_order" if all(p[0] in malformed for p in problems) else "order_not_exportable",
                     orderlib.refusal_text(problems, malformed, EXPORT_CONSEQUENCE),
                     orders=orderlib.named_orders(problems))


def _remove_quietly(path):
    try:
        os.remove(path)
    except OSError:
        pass


_EXCLUSIVE = os.O_WRONLY | os.O_CREAT | os.O_EXCL | getattr(os, "O_BINARY", 0) | getattr(os, "O_NOFOLLOW", 0)


def _write_fd(fd, data):
    """Writes data through the unbuffered fd and onto the drive, and closes fd: also when a write
    fails, so that nothing is left to write when it is closed."""
    try:
        view = memoryview(data)
        while view:
            view = view[os.write(fd, view):]
        os.fsync(fd)
    finally:
        os.close(fd)


def _move_to_free_name(src, dst, before=None):
    """Renames src to dst, which must be free: FileExistsError when anything is there, a link
    included, which is never followed. The name is first taken by an empty file of our own, which
    the rename then replaces, so nothing that was at dst before can be replaced, on any drive.
    before(dst) is called before that empty file is made, so that one a crash leaves can be named
    (not when dst is plainly taken)."""
    if before is not None and not os.path.lexists(dst):
        before(dst)
    os.close(os.open(dst, _EXCLUSIVE, PRIVATE_MODE))
    try:
        os.replace(src, dst)
    except BaseException:
        _remove_quietly(dst)
        raise


def _publish(tmp, path, before=None):
    """Gives the complete file tmp the free name path: FileExistsError when path is taken. A hard
    link makes it appear whole in one step; on a drive without hard links (FAT, exFAT, many network
    shares) a rename does, and the drive never needs room for a second copy (before: as for
    _move_to_free_name)."""
    try:
        os.link(tmp, path)  # unlike a rename, never replaces what is there
        return
    except FileExistsError:
        raise
    except (OSError, AttributeError, NotImplementedError):
        pass
    _move_to_free_name(tmp, path, before)


def _set_aside(path, before=None):
    """Renames the file found at path, unchanged, to the free name its last change gives it in the
    form of a time-stamped export ("Quorix-Export-20260302-113005.csv", then "-2", "-3", …; the time
    of the rename when its time of change is no date). before(new path, the file's size) is called
    before each try of a name, so that what a crash leaves can be told (the file there, or the empty
    file that holds the name for the rename). Returns the new path; None when nothing is at path any
    more."""
    try:
        found = os.lstat(path)
    except FileNotFoundError:
        return None
    stamp = found.st_mtime
    try:
        changed = datetime.datetime.fromtimestamp(stamp)
    except (OverflowError, OSError, ValueError):  # a time no date holds (a device with a wrong clock): now
        changed = datetime.datetime.now()
    base = os.path.join(os.path.dirname(path), orderlib.export_file_name({}, changed)[:-len(".csv")])
    for n in range(1, 10000):
        aside = "%s%s.csv" % (base, "" if n == 1 else "-%d" % n)
        if os.path.lexists(aside):
            continue
        if before is not None:
            before(aside, found.st_size)
        try:
            _move_to_free_name(path, aside)
            return aside
        except FileExistsError:
            continue
        except FileNotFoundError:
            if os.path.lexists(path):
                raise
            return None
    raise FileExistsError(errno.EEXIST, "kein freier Dateiname", base + ".csv")


# The temporary file an export is written to before it gets its name, beside it in the export folder:
# ".~Quorix-Export-20260302-113005.csv.k2j4x9_a.tmp" (temp_file_for). It holds the orders' customers'
# names and addresses, so one that a write never finished (the engine ended while writing) is removed
# the next time the engine starts or exports: by this exact name, and only while no export writes it.
_EXPORT_TEMP = re.compile(r"^%s%s(-\d{8}-\d{6})?\.csv\.[a-z0-9_]{8}%s$" % (
    re.escape(TEMP_PREFIX), re.escape(orderlib.EXPORT_BASENAME), re.escape(TEMP_SUFFIX)))
_writing = set()  # the temporary files this engine's exports are writing now
_writing_lock = threading.Lock()


def _export_temp(target):
    """A new temporary file (fd, name, hold) for the export file target, held for its writer until
    _release(name, hold): while it is held, clear_export_leftovers leaves it alone (this engine's
    exports by name, another engine's by an exclusive lock on the file where the drive has locks)."""
    while True:
        fd, tmp = temp_file_for(target, private=True)
        with _writing_lock:
            _writing.add(tmp)
        if fcntl is None:
            return fd, tmp, None
        hold = os.open(tmp, os.O_RDONLY)
        try:
            fcntl.flock(hold, fcntl.LOCK_EX)
        except OSError:  # a drive without locks
            os.close(hold)
            return fd, tmp, None
        try:
            if os.path.samestat(os.fstat(hold), os.lstat(tmp)):
                return fd, tmp, hold
        except OSError:
            pass
        # another engine took it for a leftover before it was held: a new one
        os.close(fd)
        _release(tmp, hold)


def _release(tmp, hold):
    if hold is not None:
        os.close(hold)
    with _writing_lock:
        _writing.discard(tmp)


def clear_export_leftovers(folder):
    """Removes from folder the temporary export files that writes which never finished left there
    (_EXPORT_TEMP), and nothing else: no link, no file of another name, none an export is writing.
    Returns how many were removed."""
    try:
        names = os.listdir(folder)
    except OSError:
        return 0
    removed = 0
    for name in names:
        path = os.path.join(folder, name)
        if not _EXPORT_TEMP.match(name):
            continue
        with _writing_lock:
            if path in _writing:
                continue
        try:
            if fcntl is None:
                if stat.S_ISREG(os.lstat(path).st_mode):
                    os.remove(path)  # fails while another process has it open
                    removed += 1
                continue
            fd = os.open(path, os.O_RDONLY | getattr(os, "O_NOFOLLOW", 0) | getattr(os, "O_NONBLOCK", 0))
        except OSError:
            continue
        try:
            info = os.fstat(fd)
            try:
                fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
            except BlockingIOError:
                continue  # written now
            except OSError:  # a drive without locks: only what no write can still be busy with
                if time.time() - info.st_mtime < STALE_TEMP_AGE:
                    continue
            if stat.S_ISREG(info.st_mode) and os.path.samestat(info, os.lstat(path)):
                os.remove(path)
                removed += 1
        except OSError:
            pass  # gone
        finally:
            os.close(fd)
    return removed


def clear_configured_export_leftovers(ctx):
    """At the engine's start: the leftovers (clear_export_leftovers) in the export folder of the
    program's configuration."""
    try:
        folder = native_path(text(read_json_object(os.path.join(ctx.program_dir, CONFIG_NAME)), "woo.api.exportPath"))
    except (OSError, ValueError):
        return
    if folder and os.path.isdir(folder):
        removed = clear_export_leftovers(folder)
        if removed:
            ctx.log.info("%d unfinished export files removed from %s", removed, folder)


def write_export(folder, doc, orders, refunds, now=None, log=None, record=None, data=None, asides=None):
    """Writes the orders' import file into folder and returns its path. No file is ever added to
    or written over (an import would book its orders twice, or never). With time stamps each export
    is a file of its own; when the name is taken (two exports in one second), the file gets the
    next free name, "-2", "-3", … Without them the fixed name holds the newest export, as the
    import definition reads that name: an earlier file found there is first renamed, unchanged, to
    a free name beside it (_set_aside), and log(text) is told both names. The new file is written
    whole before anything is renamed; when the export fails, the earlier file gets its name back.
    asides (a list) receives (fixed name, new name) of each earlier file that lies under a new name
    when this returns or raises, for the user to import it from there.
    record (an _ExportRecord) is told the file's content before the file gets its name, the new name
    of an earlier file before that file is renamed, each name an empty file is to hold for a rename
    before it is made, and the file's name once it has it; when the file gets no name, the record
    goes once the earlier file has its name back. data: the file's bytes where the caller has them
    (export_bytes of the orders), so that they are made once."""
    if data is None:
        data = orderlib.export_bytes(orders, doc, refunds)
    name = orderlib.export_file_name(doc, now)
    fixed = flag(doc, "lexware.api.exportFileNoDate")
    target = os.path.join(folder, name)
    fd, tmp, hold = _export_temp(target)
    kept = []
    holding = None if record is None else lambda name, size=len(data): record.holding(name, size)
    try:
        _write_fd(fd, data)
        if record is not None:
            record.writing(target, data, _earlier_size(target) if fixed else None)
        for n in range(1, 10000):
            if not fixed:
                target = os.path.join(folder, "%s%s.csv" % (name[:-len(".csv")], "" if n == 1 else "-%d" % n))
            if os.path.isdir(target):
                raise IsADirectoryError(errno.EISDIR, "Ordner", target)
            try:
                _publish(tmp, target, holding)
                break
            except FileExistsError:
                if fixed:
                    try:
                        aside = _set_aside(target, None if record is None else lambda name, size, target=target: (
                            record.setting_aside(kept, (target, name, size))))
                    except FileExistsError:
                        raise
                    except OSError as exc:
                        raise EarlierFileStuck(target, exc) from None
                    if aside:
                        kept.append(aside)
        else:
            raise FileExistsError(errno.EEXIST, "kein freier Dateiname", target)
    except BaseException:
        if kept:
            try:
                size = os.lstat(kept[0]).st_size
                _move_to_free_name(kept[0], target, holding and (lambda name: _quietly(holding, name, size)))
                kept.pop(0)
            except OSError:
                pass
        if record is not None:
            record.dropped()
        for aside in kept:
            if log:
                log("Die frühere Datei %s liegt unverändert als %s im Export-Pfad." % (target, aside))
        if asides is not None:
            asides.extend((target, aside) for aside in kept)
        raise
    finally:
        _remove_quietly(tmp)
        _release(tmp, hold)
    if record is not None:
        record.written(target, kept)
    for aside in kept:
        if log:
            log("Die frühere Datei %s wurde unverändert in %s umbenannt; %s enthält jetzt diesen Export." % (
                target, aside, target))
    if asides is not None:
        asides.extend((target, aside) for aside in kept)
    return target


def _earlier_size(path):
    """The size of the file at path, None when none is there."""
    try:
        found = os.lstat(path)
    except OSError:
        return None
    return found.st_size if stat.S_ISREG(found.st_mode) else None


def _quietly(call, *args):
    """call(*args), where a failure must not stop what comes next (it is the failure's own mend)."""
    try:
        call(*args)
    except Exception:  # noqa: BLE001 - the failure being mended is what the caller reports
        pass


class EarlierFileStuck(OSError):
    """The earlier file at the fixed export name could not be renamed to make room (held open by
    another program, no right to rename it): the new file got no name."""

    def __init__(self, path, cause):
        super().__init__(cause.errno, cause.strerror, path)
        self.cause = cause


def set_aside_text(asides, written=True):
    """What the user must know of the earlier export files that lie under a new name (asides: pairs
    of write_export): the import that reads the fixed name would never book their orders, which
    count as exported, if it has not booked them yet (whether it has, the file's presence does not
    tell: an import may leave the file in place). written: the new file has the fixed name (else the
    export failed or ended, and the earlier file did not get its name back)."""
    parts = []
    for fixed, aside in asides:
        if written:
            moved = "Sie wurde unverändert in „%s“ umbenannt, „%s“ enthält jetzt den neuen Export." % (
                aside, os.path.basename(fixed))
        else:
            moved = "Sie liegt unverändert als „%s“ im Export-Pfad; ihren Namen bekam sie nicht zurück." % aside
        parts.append("Im Export-Pfad lag noch die frühere Exportdatei „%s“. %s Die Bestellungen der früheren Datei "
                     "gelten als exportiert und werden nicht mehr aufgelistet. Bitte importieren Sie „%s“ in die "
                     "Buchhaltung, falls diese Bestellungen dort noch nicht gebucht sind." % (
                         fixed, moved, os.path.basename(aside)))
    return " ".join(parts)


# The record of an export, one file each in the program folder: which orders went into which
# file, for the shop they were exported from. The program reads it, keeps its orders as exported
# and removes it; so an order in a written file is never listed for a second export, whatever
# happens to the engine after the file is complete (EXPORT_RECORD_PREFIX: the records' names).
class _ExportRecord:
    """Written before the complete file gets its name (its content's size and SHA-256, so that the
    program can find the file when the engine ends before the name is confirmed, and the size of an
    earlier file at the fixed name: "earlier"), again before an earlier file at the fixed name is
    renamed to make room ("asides": where it lay, its new name, its size, and what to tell the user
    once it lies there, as the new file did or did not get the fixed name: so a start after a crash
    at any moment tells which file holds its orders), before an empty file is made to hold a name
    for any other rename ("holding"), then with "written" true and the file's name; removed only by
    the program, which also removes an empty file a crash left at a name the record holds."""

    def __init__(self, ctx, doc, ids, log):
        self.path = os.path.join(ctx.program_dir, "%s%s.json" % (EXPORT_RECORD_PREFIX, uuid.uuid4().hex))
        self.doc = {"shop": shop_address(text(doc, "woo.api.url")), "orders": [str(n) for n in ids],
                    "written": False}
        if _job_of(doc):
            self.doc["job"] = _job_of(doc)
        self.log = log

    def _write(self):
        try:
            atomic_write_json(self.path, self.doc)
        except OSError as exc:
            raise ShopError("save_file", with_reason(
                "Der Vermerk der exportierten Bestellungen (%s) konnte nicht geschrieben werden; ohne ihn würden "
                "sie beim nächsten Abruf wieder aufgelistet" % self.path, exc) + " " + EXPORT_CONSEQUENCE) from None

    def writing(self, target, data, earlier=None):
        """The file's content is complete; earlier: the size of the earlier file at its fixed name
        target (None: none is there), which stays there until it is renamed."""
        self.doc.update(file=target, size=len(data), sha256=hashlib.sha256(data).hexdigest())
        if earlier is not None:
            self.doc["earlier"] = {"file": target, "size": earlier}
        self._write()

    def holding(self, name, size):
        """An empty file is made next to hold the free name `name` for a rename of a file of `size`
        bytes into it (the export's file on a drive without hard links, or an earlier file given its
        name back): named here, so that one a crash leaves can be removed."""
        self.doc["holding"] = {"name": name, "size": size}
        self._write()

    def _name_asides(self, renamed, next_one=None):
        """The record's earlier files: those renamed (their new names), each as it was named before its
        rename, and the one renamed next (next_one: fixed name, new name, the file's size)."""
        named = [entry for entry in self.doc.get("asides", []) if entry["aside"] in renamed]
        if next_one is not None:
            fixed, aside, size = next_one
            named.append({"file": fixed, "aside": aside, "size": size, "notice": set_aside_text([(fixed, aside)]),
                          "noticeUnnamed": set_aside_text([(fixed, aside)], written=False)})
        if named:
            self.doc["asides"] = named
        else:
            self.doc.pop("asides", None)

    def setting_aside(self, renamed, next_one):
        """The earlier file next_one names (fixed name, new name, its size) is renamed next; renamed: the
        new names of those renamed before it."""
        self._name_asides(renamed, next_one)
        self._write()

    def dropped(self):
        """The file got no name: its orders are in no file, and the record proves nothing."""
        _remove_quietly(self.path)

    def written(self, target, asides=()):
        """The file has its name target; asides: the new names of the earlier files renamed to make room
        for it."""
        self.doc.update(file=target, written=True)
        self.doc.pop("holding", None)
        self._name_asides(asides)
        try:
            atomic_write_json(self.path, self.doc)
        except OSError as exc:
            # the first record names the content: the program finds the file by it
            self.log(with_reason("Der Vermerk %s konnte nicht als abgeschlossen markiert werden" % self.path, exc))


class _StatusNotSet(Exception):
    """The shop did not set these orders to completed (ids: those not confirmed), and why."""

    def __init__(self, ids, detail):
        super().__init__(detail)
        self.ids, self.detail = ids, detail


def _complete(ctx, client, orders):
    """Sets the exported orders that are not closed yet to completed, a hundred a request through the
    shop's batch endpoint. Raises _StatusNotSet naming every order not confirmed completed when the
    shop refuses one."""
    open_ids = [int(orderlib.order_id(o)) for o in orders if o.get("status") not in orderlib.CLOSED_STATUSES]
    alive = _keep_alive(ctx, "exportOrdersAlive")
    confirmed = set()

    def not_set(detail):
        return _StatusNotSet([oid for oid in open_ids if oid not in confirmed], detail)

    for start in range(0, len(open_ids), PAGE):
        chunk = open_ids[start:start + PAGE]
        alive(start // PAGE + 1, start)
        try:
            answer, _ = client.request("POST", "/orders/batch",
                                       body={"update": [{"id": oid, "status": "completed"} for oid in chunk]})
        except ShopError as exc:
            if exc.code not in (404, 405):
                raise not_set(exc.message) from None
            answer = None  # a shop without the batch endpoint: one request each
        if answer is None:
            for oid in chunk:
                try:
                    client.request("PUT", "/orders/%d" % oid, body={"status": "completed"})
                except ShopError as exc:
                    raise not_set(exc.message) from None
                confirmed.add(oid)
            continue
        updated = answer.get("update") if isinstance(answer, dict) else None
        if not isinstance(updated, list):
            raise not_set("Der Shop hat keine gültige Antwort geliefert.")
        messages = []
        for entry in updated:
            if not isinstance(entry, dict):
                continue
            error = entry.get("error")
            if error is None and orderlib.order_id(entry) is not None and int(orderlib.order_id(entry)) in chunk:
                confirmed.add(int(orderlib.order_id(entry)))
            elif isinstance(error, dict) and error.get("message"):
                messages.append(message_text(error.get("message")))
        if any(oid not in confirmed for oid in chunk):
            raise not_set("Meldung des Shops: " + messages[0] if messages else "")


def _numbered(ids, plural="der Bestellungen"):
    return "%s %s" % ("der Bestellung" if len(ids) == 1 else plural, ", ".join(map(str, ids)))


def _status_failed(target, ids, failed, notice=""):
    """The message for a file written whose orders' status the shop did not set: first what the
    user must do (set the status of the orders named by hand), then the shop's message (without its
    advice to try again later: the file is written, its orders are not exported again), then the
    file and its orders, which count as exported, and last notice (an earlier file renamed to make
    room, set_aside_text). Each number once; the grammar fits their count."""
    refused = list(failed.ids)
    if len(refused) == 1:
        todo = "Bitte setzen Sie den Status der Bestellung %s im Shop von Hand auf „Fertiggestellt“; der Shop " \
               "hat ihn nicht geändert." % refused[0]
    else:
        todo = "Bitte setzen Sie den Status der %d Bestellungen %s im Shop von Hand auf „Fertiggestellt“; der " \
               "Shop hat ihn nicht geändert." % (len(refused), ", ".join(map(str, refused)))
    detail = re.sub(" {2,}", " ", failed.detail.replace(TRY_LATER, "")).strip()
    if sorted(refused) == sorted(int(i) for i in ids):
        held = "dieser Bestellung" if len(ids) == 1 else "diesen Bestellungen"
    else:
        held = _numbered(ids, "den Bestellungen")
    counted = ("gilt", "wird") if len(ids) == 1 else ("gelten", "werden")
    saved = "Die Exportdatei %s mit %s wurde gespeichert; %s als exportiert und %s nicht mehr aufgelistet." % (
        target, held, "sie " + counted[0], counted[1])
    return ShopError("update_status", " ".join(part for part in (todo, detail, saved, notice) if part), orders=refused)


def _export_job(ctx, doc):
    try:
        ids = orderlib.parse_selected(doc.get("selectedOrders"))
    except ValueError:
        raise ShopError("input", "Es wurden keine gültigen Bestellnummern zum Export übergeben.") from None
    folder = native_path(text(doc, "woo.api.exportPath"))
    if not folder or not os.path.isdir(folder):
        raise ShopError("export_path", "Der Export-Pfad existiert nicht: %s" % (folder or "(leer)"))
    client = _client(ctx, doc)
    # Every order that cannot be written is named at once: malformed, with a text the file cannot
    # hold, or with amounts it cannot give; one of them stops the export.
    problems = []
    extra = _job_members(doc)
    orders = _fetch_selected(ctx, client, ids, problems, extra)
    refunds = _fetch_refunds(client, [o for o in orders if orderlib.order_id(o) not in {p[0] for p in problems}],
                             problems)
    malformed = {p[0] for p in problems}
    problems += [(orderlib.order_id(o), None, why) for o in orders if orderlib.order_id(o) not in malformed
                 for why in [orderlib.unwritable_text(o, refunds.get(orderlib.order_id(o)))] if why]
    data = None
    try:
        data = orderlib.export_bytes([o for o in orders if orderlib.order_id(o) not in {p[0] for p in problems}],
                                     doc, refunds)
    except orderlib.ExportRefused as exc:
        problems += exc.problems
    if problems:
        selected = {str(oid): n for n, oid in enumerate(ids)}
        problems.sort(key=lambda p: selected.get(p[0], -1))
        for oid, _, why in problems:
            ctx.log.warning("exportOrders: Bestellung %s nicht exportierbar: %s", oid, why)
        raise _refused(problems, malformed)
    ctx.send("exportOrders", "saveFile", extra)
    log = lambda line: ctx.log.info("exportOrders: %s", line)  # noqa: E731
    removed = clear_export_leftovers(folder)
    if removed:
        ctx.log.info("exportOrders: %d unfinished export files removed from %s", removed, folder)
    asides = []
    try:
        target = write_export(folder, doc, orders, refunds, log=log, record=_ExportRecord(ctx, doc, ids, log),
                              data=data, asides=asides)
    except EarlierFileStuck as exc:
        raise ShopError("save_file", " ".join(filter(None, (
            "Die Exportdatei wurde nicht gespeichert: die frühere Exportdatei %s, deren Namen sie bekommt, ließ "
            "sich nicht umbenennen (%s). Ist sie noch in einem anderen Programm geöffnet? Die Bestellungen bleiben "
            "aufgelistet." % (exc.filename, reason(exc.cause)), set_aside_text(asides, written=False))))) from None
    except OSError as exc:
        where = exc.filename or os.path.join(folder, orderlib.export_file_name(doc))
        raise ShopError("save_file", " ".join(filter(None, (
            with_reason("Die Exportdatei %s konnte nicht gespeichert werden" % where, exc),
            set_aside_text(asides, written=False))))) from None
    ctx.log.info("exportOrders: %d orders written to %s", len(orders), target)
    # An earlier file renamed to make room is told at the export's end, however it ends.
    notice = set_aside_text(asides)
    if flag(doc, "woo.api.updateOrders"):
        ctx.send("exportOrders", "updateStatus", extra)
        try:
            _complete(ctx, client, orders)
        except _StatusNotSet as failed:
            raise _status_failed(target, ids, failed, notice) from None
    if not notice or not ctx.send("exportOrders", "done", dict(extra or {}, notice=notice)):
        ctx.send("exportOrders", "done", extra)  # a notice too long to be sent: the log has it


COMMANDS = {
    "listOrders": list_orders,
    "exportOrders": export_orders,
}
