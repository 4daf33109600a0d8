"""The stock and article synchronisation jobs (accounting data -> shop products).

Run as its own process:  python -m quorix_engine.syncjob stock|articles <program folder>
Each job logs one UDP datagram {"msg", "type"} per line to the program's sync console
(config "sync.<kind>.ipcIP"/"sync.<kind>.ipcPort", by default 127.0.0.1:8124 for stock
and 127.0.0.1:8123 for articles), rewrites its status document when a pass is done and
then logs "Status gespeichert". It repeats every "syncInterval" seconds until stopped
(0: one pass only).
"""
import json
import logging
import os
import signal
import socket
import sys
import threading
from decimal import ROUND_HALF_UP, Decimal

from .config import flag, load_config, text
from .datasource import DataSource, DataSourceError, now_text
from .files import atomic_write_json, log_to_file, read_json_object
from .orders import parse_fetch_date
from .protocol import dumps, message_document
from .reasons import german_number, german_time, with_reason
from .settings import Settings
from .shopapi import ShopClient, ShopError

KINDS = {
    "stock": {"title": "Lager", "port": 8124, "status": "sync-stock-status.json", "prefix": "sync.stock."},
    "articles": {"title": "Artikel", "port": 8123, "status": "sync-articles-status.json", "prefix": "sync.articles."},
}

log = logging.getLogger("quorix.sync")


# A job started by the engine gets the engine's token in its environment, which only the
# job's own account can read; the command line, which every account can read, never holds it.
TOKEN_VARIABLE = "QUORIX_SYNC_TOKEN"


def job_environment(env, token):
    """The engine's side of the token handover: the environment of a job it starts."""
    env = dict(env)
    env[TOKEN_VARIABLE] = token
    return env


def token_from_engine():
    """The job's side: the token its engine handed over (taken out of its environment), or ""."""
    return os.environ.pop(TOKEN_VARIABLE, "")


class SyncLog:
    """Log lines to the program's sync console (UDP) and to the job's log file.

    Each line is an engine message (sender "sync") whose "_msg" is the JSON text of
    {"msg", "type"}, with the proof of the engine's token: the program shows no line
    that another local program sends to its console port.
    """

    SENDER = "sync"

    def __init__(self, host, port, token=None):
        self.target = (host, port)
        self.token = token_from_engine() if token is None else token
        self.sock = socket.socket(socket.AF_INET6 if ":" in host else socket.AF_INET, socket.SOCK_DGRAM)

    def send(self, msg, kind="info"):
        getattr(log, {"warn": "warning"}.get(kind, kind), log.info)("%s", msg)
        line = json.dumps({"msg": msg, "type": kind}, ensure_ascii=False)
        data = dumps(message_document(self.SENDER, line, self.token)).encode("utf-8")
        try:
            self.sock.sendto(data, self.target)
        except OSError:
            pass

    def info(self, msg):
        self.send(msg, "info")

    def warn(self, msg):
        self.send(msg, "warn")

    def error(self, msg):
        self.send(msg, "error")

    def close(self):
        self.sock.close()


def log_target(config, kind):
    spec = KINDS[kind]
    host = text(config, spec["prefix"] + "ipcIP") or "127.0.0.1"
    try:
        port = int(text(config, spec["prefix"] + "ipcPort") or spec["port"])
        if not 0 < port < 65536:
            raise ValueError
    except ValueError:
        port = spec["port"]
    return host, port


def open_log(program_dir, kind, settings, token=None):
    """The sync console of that kind, at the address config.json names (a broken file: the default).
    Without a token the job's own (handed over by the engine) proves its lines."""
    try:
        config = load_config(program_dir, settings.field_key)
    except ValueError:
        config = {}
    return SyncLog(*log_target(config, kind), token=token)


def gross_price(article):
    """The gross price to the cent, computed in decimal and rounded half up (12,495 -> 12,50)."""
    # a float's shortest text (8.32, not 8.3200000000000002842...) taken as exact
    net, rate = (Decimal(repr(float(article[key]))) for key in ("vk_netto", "steuersatz"))
    gross = net * (1 + rate / 100)
    return gross.quantize(Decimal("0.01"), rounding=ROUND_HALF_UP)


def _shop_tax_class(config, rate):
    name = text(config, "woo.api.taxReduced", "reduzierter-preis") if rate < 10 else \
        text(config, "woo.api.taxStandard", "standard")
    return "" if name.lower() == "standard" else name


# The product fields a sync changes, as the shop's administration names them
_FIELD_NAMES = {"manage_stock": "Lagerbestand verwalten", "stock_quantity": "Bestand", "status": "Status",
                "name": "Bezeichnung", "regular_price": "Preis", "tax_class": "Steuerklasse",
                "description": "Beschreibung", "short_description": "Kurzbeschreibung", "weight": "Gewicht",
                "global_unique_id": "EAN", "sku": "Artikelnummer", "type": "Produkttyp"}
_STATUS_NAMES = {"publish": "veröffentlicht", "private": "privat", "draft": "Entwurf", "pending": "ausstehend"}


def _change_text(field, value):
    """One change of a product for the console: "Bestand auf 12", "Preis auf 9,90"."""
    if field == "regular_price":
        shown = german_number(value, 2)
    elif field in ("stock_quantity", "weight", "manage_stock"):
        shown = german_number(value)
    elif field == "status":
        shown = _STATUS_NAMES.get(value, value)
    elif field == "tax_class":
        shown = value or "Standard"
    else:
        shown = "„%s“" % value
    return "%s auf %s" % (_FIELD_NAMES.get(field, field), shown)


class SyncRun:
    def __init__(self, kind, program_dir, synclog, settings=None):
        self.kind = kind
        self.spec = KINDS[kind]
        self.program_dir = program_dir
        self.settings = settings or Settings(os.path.join(program_dir, "python"))
        self.log = synclog
        self.stop_event = threading.Event()

    # -- shared ---------------------------------------------------------------
    def _config(self):
        return load_config(self.program_dir, self.settings.field_key)

    def _client(self, config):
        return ShopClient(text(config, "woo.api.url"), text(config, "woo.api.key"), text(config, "woo.api.secret"),
                          timeout=self.settings.shop_timeout)

    def _find_product(self, client, sku):
        data, _ = client.request("GET", "/products", {"sku": sku})
        if not isinstance(data, list):
            raise ShopError("invalid_response", "Der Shop hat auf die Artikelsuche keine Liste geliefert.")
        return next((p for p in data if isinstance(p, dict) and p.get("sku") == sku), None)

    def _changes(self, config, article, product):
        """The product fields to update (or to create, product None)."""
        opt = lambda name: flag(config, self.spec["prefix"] + name)  # noqa: E731
        stock = int(float(article["bestand"]))
        changes = {"manage_stock": True, "stock_quantity": stock}
        if self.kind == "stock":
            if opt("lockOutOfStock"):
                if stock <= 0:
                    changes["status"] = "private"
                elif product and product.get("status") == "private":
                    changes["status"] = "publish"
            return changes
        if product is None or not flag(config, "sync.articles.protectTitle", True):
            changes["name"] = article["bezeichnung"]
        if flag(config, "sync.articles.syncPrices", True):
            protected = flag(config, "sync.articles.protectRegularPrice", True) and product and product.get("sale_price")
            if not protected:
                changes["regular_price"] = str(gross_price(article))
            changes["tax_class"] = _shop_tax_class(config, float(article["steuersatz"]))
        if opt("syncDescription"):
            field = "short_description" if opt("shortDescription") else "description"
            text_value = article.get("kurzbeschreibung") if opt("shortDescription") else article.get("beschreibung")
            changes[field] = text_value or ""
        if opt("syncWeight") and article.get("gewicht") is not None:
            changes["weight"] = ("%.3f" % float(article["gewicht"])).rstrip("0").rstrip(".")
        if opt("syncBarcode") and article.get("ean"):
            changes["global_unique_id"] = article["ean"]
        if product is None:
            changes["sku"] = article["artikelnr"]
            changes["type"] = "simple"
            changes["status"] = "draft" if flag(config, "sync.articles.drafts", True) else "publish"
        return changes

    def _wanted(self, config, article):
        if self.kind == "articles" and not flag(config, "sync.articles.outOfStock", True):
            return float(article["bestand"]) > 0
        return True

    # -- one pass -------------------------------------------------------------
    def run_pass(self):
        """One synchronisation pass; True when it completed and the status was saved."""
        title = self.spec["title"]
        status_path = os.path.join(self.program_dir, self.spec["status"])
        started = now_text()
        try:
            config = self._config()
        except ValueError:
            self.log.error("Die Konfiguration (config.json) ist beschädigt. Sync %s abgebrochen." % title)
            return False
        try:
            status = read_json_object(status_path)
        except ValueError:
            self.log.warn("Der Status (%s) war beschädigt und wird neu angelegt." % self.spec["status"])
            status = {}
        try:
            last = parse_fetch_date(str(status.get("lastSync") or ""))
        except ValueError:
            self.log.warn("Das Datum des letzten Syncs ist ungültig; alle Artikel werden übertragen.")
            last = None
        only_web = flag(config, self.spec["prefix"] + "onlyWebArticles", True)
        try:
            client = self._client(config)
            with DataSource(self.settings.accounting_database) as source:
                articles = [a for a in source.articles(changed_since=last, only_web=only_web)
                            if self._wanted(config, a)]
        except (DataSourceError, ShopError) as exc:
            self.log.error("%s Sync %s abgebrochen." % (exc.message, title))
            return False
        self.log.info("%d Artikel zu synchronisieren%s." % (
            len(articles), " (geändert seit %s)" % german_time(last) if last else ""))
        done = failed = 0
        unsent = 0  # articles the shop refused or lost: the next pass must send them again
        if flag(config, "sync.articles.syncImages") and self.kind == "articles":
            self.log.warn("Der Bildabgleich wird von dieser Version nicht unterstützt; Bilder bleiben unverändert.")
        if flag(config, "sync.articles.tieredPrices") and self.kind == "articles":
            self.log.warn("Staffelpreise werden von dieser Version nicht übertragen.")
        for article in articles:
            if self.stop_event.is_set():
                self.log.warn("Sync %s gestoppt; der Status wurde nicht gespeichert." % title)
                return False
            sku = article["artikelnr"]
            try:
                product = self._find_product(client, sku)
                if product is None and self.kind == "stock":
                    self.log.warn("Artikel %s: nicht im Shop gefunden." % sku)
                    failed += 1
                    continue
                changes = self._changes(config, article, product)
                if product is None:
                    client.request("POST", "/products", body=changes)
                    self.log.info("Artikel %s: im Shop angelegt." % sku)
                else:
                    client.request("PUT", "/products/%s" % product["id"], body=changes)
                    self.log.info("Artikel %s: Bestand %d übertragen." % (sku, changes["stock_quantity"])
                                  if self.kind == "stock" else "Artikel %s: aktualisiert." % sku)
                done += 1
            except ShopError as exc:
                failed += 1
                unsent += 1
                self.log.error("Artikel %s: %s" % (sku, exc.message))
                if exc.code in (401, 403, "connection", "timeout", "ssl", "config"):
                    self.log.error("Sync %s abgebrochen." % title)
                    return False
        if unsent:
            # Articles are picked by their change since the last sync: moving that date past
            # an article that did not reach the shop would leave it out of every later pass.
            self.log.info("Sync %s fertig: %d übertragen, %d Fehler." % (title, done, failed))
            self.log.warn("%d Artikel wurden nicht übertragen; der Zeitpunkt des letzten Syncs bleibt unverändert, "
                          "damit der nächste Sync sie erneut überträgt." % unsent)
            return False
        status["lastSync"] = started
        try:
            atomic_write_json(status_path, status)
        except OSError as exc:
            self.log.error(with_reason("Der Status konnte nicht gespeichert werden", exc))
            return False
        self.log.info("Sync %s fertig: %d übertragen, %d Fehler." % (title, done, failed))
        self.log.info("Status gespeichert")
        return True

    # -- test of one article ---------------------------------------------------
    def test_sku(self, sku):
        sku = (sku or "").strip()
        if not sku:
            self.log.warn("Bitte geben Sie eine Artikelnummer ein.")
            return
        try:
            config = self._config()
            client = self._client(config)
            with DataSource(self.settings.accounting_database) as source:
                article = source.article(sku)
            if article is None:
                self.log.warn("Artikel %s: in den Lexware-Daten nicht gefunden." % sku)
                return
            self.log.info("Artikel %s (Lexware): %s, Bestand %s, Preis brutto %s." % (
                sku, article["bezeichnung"], german_number(article["bestand"]), german_number(gross_price(article), 2)))
            product = self._find_product(client, sku)
            if product is None:
                self.log.warn("Artikel %s: nicht im Shop gefunden." % sku
                              + (" Der Sync würde ihn anlegen." if self.kind == "articles" else ""))
                return
            stock = product.get("stock_quantity")
            self.log.info("Artikel %s (Shop): %s, Bestand %s." % (
                sku, product.get("name", ""), "unbekannt" if stock is None else german_number(stock)))
            changes = self._changes(config, article, product)
            differ = {k: v for k, v in changes.items() if str(product.get(k)) != str(v)}
            if differ:
                self.log.info("Artikel %s: der Sync würde ändern: %s." % (
                    sku, ", ".join(_change_text(k, v) for k, v in differ.items())))
            else:
                self.log.info("Artikel %s: Shop und Lexware stimmen überein." % sku)
        except ValueError:
            self.log.error("Die Konfiguration (config.json) ist beschädigt.")
        except (DataSourceError, ShopError) as exc:
            self.log.error("Artikel %s: %s" % (sku, exc.message))


def _setup_logging(program_dir, kind):
    log_to_file(os.path.join(program_dir, "python", "logs"), "sync-%s.log" % kind,
                "%(asctime)s %(levelname)s %(message)s")


def main(argv):
    if len(argv) != 2 or argv[0] not in KINDS or not os.path.isdir(argv[1]):
        sys.stderr.write("usage: python -m quorix_engine.syncjob stock|articles <program folder>\n")
        return 2
    kind, program_dir = argv[0], os.path.abspath(argv[1])
    _setup_logging(program_dir, kind)
    settings = Settings(os.path.join(program_dir, "python"))
    synclog = open_log(program_dir, kind, settings)
    run = SyncRun(kind, program_dir, synclog, settings)

    def on_signal(signum, frame):
        run.stop_event.set()

    for name in ("SIGTERM", "SIGINT", "SIGBREAK"):
        if hasattr(signal, name):
            signal.signal(getattr(signal, name), on_signal)
    title = KINDS[kind]["title"]
    synclog.info("Sync %s gestartet." % title)
    interval = settings.sync_interval
    try:
        while not run.stop_event.is_set():
            run.run_pass()
            if interval <= 0:
                break
            run.stop_event.wait(interval)
    except Exception:  # noqa: BLE001 - say so in the console before the job ends
        log.exception("sync job failed")
        synclog.error("Sync %s mit einem unerwarteten Fehler beendet. Details stehen in der Logdatei "
                      "sync-%s.log." % (title, kind))
        return 1
    finally:
        synclog.info("Sync %s beendet." % title)
        synclog.close()
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
