""""listOrders" and "exportOrders": answer at once, work afterwards, report by messages."""
import os
import time

from .. import orders as orderlib
from ..config import flag, request_config, text
from ..files import atomic_write_bytes, native_path
from ..settings import Settings
from ..reasons import with_reason
from ..shopapi import ShopClient, ShopError


def _client(ctx, doc):
    settings = Settings(ctx.python_dir)
    return ShopClient(text(doc, "woo.api.url"), text(doc, "woo.api.key"), text(doc, "woo.api.secret"),
                      timeout=settings.shop_timeout)


FETCH_CONSEQUENCE = "Es wurden keine Bestellungen abgerufen; das Abholdatum bleibt unverändert."
EXPORT_CONSEQUENCE = "Es wurde keine Exportdatei geschrieben und kein Bestellstatus geändert."
TOO_DEEP = "Ihre Daten sind zu tief verschachtelt, um sie zu lesen."


def _fail(ctx, what, exc):
    if isinstance(exc, ShopError):
        ctx.log.warning("%s failed: %s %s", what, exc.code, exc.message)
        ctx.send_error(exc.code, exc.message)
    else:
        # the log keeps the trace; the user gets no text of Python's
        ctx.log.exception("%s failed", what)
        ctx.send_error("internal", "In der Script-Engine ist ein unerwarteter Fehler aufgetreten. Details stehen "
                       "in der Logdatei der Engine (Ordner „logs“ neben main.py).")


def _malformed(problems, consequence):
    return ShopError("invalid_order", orderlib.malformed_text(problems, consequence))


def _start(ctx, params, command, job):
    """Answers at once and runs job(ctx, doc) with the request's configuration afterwards."""
    doc = request_config(params, Settings(ctx.python_dir).field_key)
    ctx.background(command, _run_job, ctx, command, job, doc)
    return "OK"


def _run_job(ctx, command, job, doc):
    try:
        job(ctx, doc)
    except Exception as exc:  # noqa: BLE001 - the program waits for a closing message
        _fail(ctx, command, exc)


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
        query = orderlib.order_query(doc)
    except ValueError:
        raise ShopError("config", "Das Abholdatum \"%s\" ist ungültig." % text(doc, "woo.api.lastSyncOrders")) from None
    client = _client(ctx, doc)
    if not text(doc, "woo.api.key") or not text(doc, "woo.api.secret"):
        raise ShopError("config", "Consumer Key und Consumer Secret müssen eingetragen sein.")
    try:
        orders = client.get_all("/orders", query, on_page=_keep_alive(ctx, "listOrdersProgress"))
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
    rows = [orderlib.order_row(o, client.base_url) for o in orders]
    key = ctx.store.put({"rows": rows}, prefix="orders")
    ctx.log.info("listOrders: %d orders", len(rows))
    ctx.send("listOrdersDone", key)


def export_orders(ctx, params):
    return _start(ctx, params, "exportOrders", _export_job)


def _export_job(ctx, doc):
    try:
        ids = orderlib.parse_selected(doc.get("selectedOrders"))
    except ValueError:
        raise ShopError("input", "Es wurden keine gültigen Bestellnummern zum Export übergeben.") from None
    folder = native_path(text(doc, "woo.api.exportPath"))
    if not folder or not os.path.isdir(folder):
        raise ShopError("export_path", "Der Export-Pfad existiert nicht: %s" % (folder or "(leer)"))
    client = _client(ctx, doc)
    orders = []
    for n, oid in enumerate(ids, 1):
        try:
            order, _ = client.request("GET", "/orders/%d" % oid)
        except ShopError as exc:
            if exc.code == 404:
                raise ShopError(404, "Die Bestellung %d gibt es im Shop nicht (mehr). Bitte rufen Sie die "
                                "Bestellungen neu ab." % oid) from None
            if exc.code == "too_deep":
                raise _malformed([(oid, n, TOO_DEEP)], EXPORT_CONSEQUENCE) from None
            raise
        if not isinstance(order, dict) or orderlib.order_id(order) != str(oid):
            raise ShopError("invalid_response", "Der Shop hat für Bestellung %d keine gültigen Daten geliefert." % oid)
        problem = orderlib.order_problem(order)
        if problem:
            raise _malformed([(oid, n, problem)], EXPORT_CONSEQUENCE)
        orders.append(order)
        ctx.send("exportOrdersProgress", {"cnt": n, "total": len(ids)})
    ctx.send("exportOrders", "saveFile")
    target = os.path.join(folder, orderlib.export_file_name(doc))
    try:
        atomic_write_bytes(target, orderlib.export_bytes(orders, doc))
    except OSError as exc:
        raise ShopError("save_file", with_reason("Die Exportdatei %s konnte nicht gespeichert werden" % target,
                                                 exc)) from None
    ctx.log.info("exportOrders: %d orders written to %s", len(orders), os.path.basename(target))
    if flag(doc, "woo.api.updateOrders"):
        ctx.send("exportOrders", "updateStatus")
        alive = _keep_alive(ctx, "exportOrdersAlive")
        for n, (oid, order) in enumerate(zip(ids, orders), 1):
            alive(n, n)
            if order.get("status") == "completed":
                continue
            try:
                client.request("PUT", "/orders/%d" % oid, body={"status": "completed"})
            except ShopError as exc:
                raise ShopError(exc.code, "Die Exportdatei wurde gespeichert, aber der Status von Bestellung %d "
                                "konnte nicht aktualisiert werden. %s" % (oid, exc.message)) from None
    ctx.send("exportOrders", "done")


COMMANDS = {
    "listOrders": list_orders,
    "exportOrders": export_orders,
}
