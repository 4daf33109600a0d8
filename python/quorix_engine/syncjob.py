"""The stock and article synchronisation jobs (accounting data -> shop products).

Run as its own process:  python -m quorix_engine.syncjob stock|articles <program folder> [--stop-on-input]
Each job logs one UDP datagram {"msg", "type"} per line to the program's sync console
(config "sync.<kind>.ipcIP"/"sync.<kind>.ipcPort", by default 127.0.0.1:8124 for stock
and 127.0.0.1:8123 for articles), rewrites its status document when a pass is done and
then logs "Status gespeichert". It repeats every "syncInterval" seconds until stopped
(0: one pass only). With --stop-on-input it stops when its standard input says so or closes.

A pass looks up the shop's products for up to 100 articles at a time, sends only what
differs, through the shop's batch endpoints, over one kept-alive connection. Reading the
accounting stock and writing it to the shop happen under a lock both jobs share, so neither
job sends a stock value older than one the other has already sent. The article job reads the
shop's tax settings and tax classes once per pass and sends prices as the shop takes them; it
uploads each image file of the image folder once (its status remembers what went through) and
tries a failed one again on later passes until it is up. Articles whose numbers the shop takes
for one product are held back, each of them.
"""
import datetime
import json
import logging
import os
import re
import signal
import stat
import sys
import threading
import unicodedata
import urllib.parse
from decimal import ROUND_HALF_UP, Decimal, InvalidOperation

try:
    import fcntl
except ImportError:  # Windows
    fcntl = None
    import msvcrt

from .config import flag, load_config, text
from .datasource import DataSource, DataSourceError, now_text
from .files import atomic_write_json, log_to_file, open_own_file, read_json_object, read_own_json
from .orders import parse_fetch_date
from .protocol import SignedDatagrams
from .reasons import german_number, german_time, with_reason
from .settings import Settings
from .shopapi import ShopError, ShopSession

# Each kind's console title, console port, status document and configuration key prefix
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


class ConsoleLines:
    """What a sync pass writes its rows to: send(msg, kind) with kind "info", "warn" or "error"."""

    def send(self, msg, kind="info"):
        raise NotImplementedError

    def info(self, msg):
        self.send(msg, "info")

    def warn(self, msg):
        self.send(msg, "warn")

    def error(self, msg):
        self.send(msg, "error")


class SyncLog(ConsoleLines):
    """Log lines to the program's sync console (UDP) and to the job's log file.

    Each line is an engine message (sender "sync") whose "_msg" is the JSON text of
    {"msg", "type"}, with the proof of the engine's token: the program shows no line
    that another local program sends to its console port.
    """

    SENDER = "sync"

    def __init__(self, host, port, token=None):
        self.target = (host, port)
        self._datagrams = SignedDatagrams(token_from_engine() if token is None else token)

    def send(self, msg, kind="info"):
        getattr(log, {"warn": "warning"}.get(kind, kind), log.info)("%s", msg)
        self._datagrams.send_to(self.target, self.SENDER, json.dumps({"msg": msg, "type": kind}, ensure_ascii=False))

    def close(self):
        self._datagrams.close()


def log_target(config, kind):
    kind_settings = KINDS[kind]
    host = text(config, kind_settings["prefix"] + "ipcIP") or "127.0.0.1"
    try:
        port = int(text(config, kind_settings["prefix"] + "ipcPort") or kind_settings["port"])
        if not 0 < port < 65536:
            raise ValueError
    except ValueError:
        port = kind_settings["port"]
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


def net_price(article):
    """The net price as the accounting holds it: to the cent, or to four places where it has more
    (8,3193 stays 8,3193, so the shop's tax on it gives the gross price the accounting means)."""
    net = Decimal(repr(float(article["vk_netto"])))
    cents = net.quantize(Decimal("0.01"), rounding=ROUND_HALF_UP)
    return cents if cents == net else net.quantize(Decimal("0.0001"), rounding=ROUND_HALF_UP)


def _class_key(name):
    """A tax class as the shop turns a name into its slug ("Reduced Rate" -> "reduced-rate")."""
    return re.sub(r"[\s_]+", "-", str(name).strip().lower())


# The settings of the sync page that name the shop's tax classes
_TAX_CLASS_SETTINGS = {"woo.api.taxStandard": "Steuerklassen Shop: Standard",
                       "woo.api.taxReduced": "Steuerklassen Shop: Reduziert"}


def _tax_class_setting(rate):
    return "woo.api.taxReduced" if rate < 10 else "woo.api.taxStandard"


def _shop_tax_class(config, rate):
    key = _tax_class_setting(rate)
    name = text(config, key, "reduzierter-preis" if key == "woo.api.taxReduced" else "standard")
    return "" if _class_key(name) == "standard" else name


# The product fields a sync changes, as the shop's administration names them
_FIELD_NAMES = {"manage_stock": "Lagerbestand verwalten", "stock_quantity": "Bestand", "status": "Status",
                "name": "Bezeichnung", "regular_price": "Preis", "tax_class": "Steuerklasse",
                "tax_status": "Steuerstatus", "description": "Beschreibung", "short_description": "Kurzbeschreibung",
                "weight": "Gewicht", "global_unique_id": "EAN", "sku": "Artikelnummer", "type": "Produkttyp"}
# Fields whose value the shop's answer must show as sent before a change counts as done
_CHECKED_FIELDS = ("regular_price", "tax_class", "tax_status")
_STATUS_NAMES = {"publish": "veröffentlicht", "private": "privat", "draft": "Entwurf", "pending": "ausstehend"}
_TAX_STATUS_NAMES = {"none": "steuerfrei", "taxable": "steuerpflichtig"}


def _change_text(field, value):
    """One change of a product for the console: "Bestand auf 12", "Preis auf 9,90"."""
    if field == "regular_price":
        shown = german_number(value, 2)
    elif field in ("stock_quantity", "weight", "manage_stock"):
        shown = german_number(value)
    elif field == "status":
        shown = _STATUS_NAMES.get(value, value)
    elif field == "tax_status":
        shown = _TAX_STATUS_NAMES.get(value, value)
    elif field == "tax_class":
        shown = value or "Standard"
    else:
        shown = "„%s“" % value
    return "%s auf %s" % (_FIELD_NAMES.get(field, field), shown)


def sku_key(sku):
    """An article number as the shop's database compares it: without letter case, accents and outer
    blanks ("TÜR-1" is "TUR-1", "Straße" is "STRASSE")."""
    decomposed = unicodedata.normalize("NFKD", str(sku).strip())
    return "".join(c for c in decomposed if not unicodedata.combining(c)).casefold()


def _product_id(value):
    """A product's id as a positive number, None when it has none."""
    if isinstance(value, bool):
        return None
    if isinstance(value, int):
        return value if value > 0 else None
    if isinstance(value, str) and value.strip().isdigit():
        return int(value) or None
    return None


def _parent_id(product):
    """The variable product a variation belongs to; 0 for a product of its own, None when malformed."""
    if product.get("type") != "variation" and not product.get("parent_id"):
        return 0
    return _product_id(product.get("parent_id"))


def _same(field, shop_value, value):
    """Whether the shop already holds that value (prices and weights compared as numbers)."""
    if field in ("regular_price", "weight"):
        try:
            return Decimal(str(shop_value)) == Decimal(str(value))
        except (InvalidOperation, ValueError):
            return False
    if field == "stock_quantity":
        try:
            return shop_value is not None and int(float(shop_value)) == int(value)
        except (TypeError, ValueError):
            return False
    return ("" if shop_value is None else str(shop_value)) == str(value)


class _Malformed:
    """A product of the shop's answer that cannot be updated (no id, no parent)."""

    def __init__(self, why):
        self.why = why


class _Stopped(Exception):
    pass


def _server_error(exc):
    """Whether a failed request is the shop's own trouble (5xx, too many requests)."""
    return exc.code == 429 or (isinstance(exc.code, int) and exc.code >= 500)


BATCH_SIZE = 100            # the shop's batch endpoints take at most 100 items per request
SERVER_ERRORS_IN_A_ROW = 3  # then the shop is taken to be down and the pass ends
ABORT_CODES = (401, 403, "connection", "timeout", "ssl", "config", "stopped")
RETRY_KEY = "retryArticles"     # articles passed over for a reason that can go away
LOCKED_KEY = "lockedProducts"   # products the stock job made private for stock 0
CALC_TAXES = "woocommerce_calc_taxes"  # the shop's setting "Steuern aktivieren" (group "general")
PRICES_INCLUDE_TAX = "woocommerce_prices_include_tax"  # the shop's setting: prices entered with tax ("tax")
IMAGE_TYPES = (".jpg", ".jpeg", ".png", ".gif", ".webp")
IMAGES_KEY = "syncedImages"     # image file (path in the image folder) -> what of it reached the shop
MAX_IMAGE_BYTES = 20 * 1024 * 1024  # larger files are no product images; no shop takes them
UPLOAD_FAILURES_IN_A_ROW = 3    # uploads that found no shop to answer; then the pass's other images wait


def _locked_products(status):
    """The products a status document names as made private by the job."""
    value = status.get(LOCKED_KEY)
    return {i for i in map(_product_id, value) if i} if isinstance(value, list) else set()


class StockLock:
    """The lock both jobs hold while they read the accounting stock and write it to the shop."""

    def __init__(self, path, stop_event):
        self.path = path
        self.stop_event = stop_event
        self.fh = None

    def _try(self):
        try:
            if fcntl is not None:
                fcntl.flock(self.fh.fileno(), fcntl.LOCK_EX | fcntl.LOCK_NB)
            else:
                self.fh.seek(0)
                msvcrt.locking(self.fh.fileno(), msvcrt.LK_NBLCK, 1)
            return True
        except OSError:
            return False

    def __enter__(self):
        os.makedirs(os.path.dirname(self.path), exist_ok=True)
        # never through a link planted in its place: that would make or lock another file
        self.fh = os.fdopen(open_own_file(self.path, os.O_RDWR | os.O_CREAT, on_replaced=self._replaced), "r+b")
        while not self._try():
            if self.stop_event.wait(0.05):
                self.fh.close()
                raise _Stopped()
        return self

    def _replaced(self, what):
        log.warning("An der Stelle der Sperrdatei %s stand %s. Es wurde entfernt, ohne dem Link zu folgen, und die "
                    "Sperrdatei neu angelegt.", self.path, what)

    def __exit__(self, *exc):
        try:
            if fcntl is not None:
                fcntl.flock(self.fh.fileno(), fcntl.LOCK_UN)
            else:
                self.fh.seek(0)
                msvcrt.locking(self.fh.fileno(), msvcrt.LK_UNLCK, 1)
        finally:
            self.fh.close()


def image_files(folder):
    """Article number (as the shop compares it) -> [(path, folder name or "")] of the images in folder.

    "A-100.jpg" is an article's main image, "A-100_2.jpg", "A-100_3.jpg" ... follow in that order;
    images in a subfolder (one level) belong to the same article numbers, the subfolder naming the
    category."""
    found = {}
    for root, dirs, files in os.walk(folder):
        category = ""
        if root != folder:  # a subfolder: its own subfolders are not read
            dirs[:] = []
            category = os.path.basename(root)
        for name in files:
            stem, ext = os.path.splitext(name)
            if ext.lower() not in IMAGE_TYPES:
                continue
            order = 1
            base, sep, number = stem.rpartition("_")
            if sep and number.isdigit() and base:
                stem, order = base, int(number)
            found.setdefault(sku_key(stem), []).append((order, name, os.path.join(root, name), category))
    return {key: [(path, category) for _o, _n, path, category in sorted(entries)] for key, entries in found.items()}


class ImageRefused(Exception):
    """An image file the job does not upload, with the German reason."""

    def __init__(self, message):
        super().__init__(message)
        self.message = message


def image_type(data):
    """The MIME type of an image by its first bytes (JPEG, PNG, GIF, WebP), None for anything else."""
    if data.startswith(b"\xff\xd8\xff"):
        return "image/jpeg"
    if data.startswith(b"\x89PNG\r\n\x1a\n"):
        return "image/png"
    if data[:6] in (b"GIF87a", b"GIF89a"):
        return "image/gif"
    if data[:4] == b"RIFF" and data[8:12] == b"WEBP":
        return "image/webp"
    return None


def read_image(folder, path):
    """(content, MIME type) of an image file of the folder. ImageRefused for a file that does not lie
    in the folder or one of its subfolders (a link out of it), is no regular file (a pipe, a device),
    is empty or larger than MAX_IMAGE_BYTES, or is no image by its content."""
    real = os.path.realpath(path)
    try:
        inside = os.path.relpath(real, os.path.realpath(folder))
    except ValueError:  # another drive
        inside = os.pardir
    if inside == os.pardir or inside.startswith(os.pardir + os.sep) or os.path.isabs(inside) \
            or len(inside.split(os.sep)) > 2:
        raise ImageRefused("Die Datei verweist auf eine Datei außerhalb des Bildordners.")
    try:
        info = os.stat(real)
        if not stat.S_ISREG(info.st_mode):
            raise ImageRefused("Das ist keine gewöhnliche Datei.")
        if info.st_size > MAX_IMAGE_BYTES:
            raise ImageRefused("Die Datei ist größer als %d MB." % (MAX_IMAGE_BYTES // (1024 * 1024)))
        # not blocking: a pipe put there in the meantime is refused below rather than waited for
        flags = os.O_RDONLY | getattr(os, "O_BINARY", 0) | getattr(os, "O_NONBLOCK", 0) | getattr(os, "O_NOFOLLOW", 0)
        with os.fdopen(os.open(real, flags), "rb") as fh:
            if not stat.S_ISREG(os.fstat(fh.fileno()).st_mode):
                raise ImageRefused("Das ist keine gewöhnliche Datei.")
            data = fh.read(MAX_IMAGE_BYTES + 1)
    except OSError as exc:
        raise ImageRefused(with_reason("Die Datei lässt sich nicht lesen", exc)) from None
    if len(data) > MAX_IMAGE_BYTES:
        raise ImageRefused("Die Datei ist größer als %d MB." % (MAX_IMAGE_BYTES // (1024 * 1024)))
    if not data:
        raise ImageRefused("Die Datei ist leer.")
    mime = image_type(data)
    if mime is None:
        raise ImageRefused("Die Datei ist kein Bild (erlaubt sind JPEG, PNG, GIF und WebP).")
    return data, mime


def upload_name(name):
    """The file name for WordPress, which reads only the plain filename=: letters without accents
    (ß as ss), digits, "-", "_" and ".", so the article number stays as the shop compares it
    ("TÜR-1.jpg" -> "TUR-1.jpg")."""
    stem, ext = os.path.splitext(name)

    def plain(part):
        part = unicodedata.normalize("NFKD", part.replace("ß", "ss").replace("ẞ", "SS"))
        part = "".join(c for c in part if not unicodedata.combining(c))
        return re.sub(r"[^A-Za-z0-9._-]+", "-", part)

    return (plain(stem).strip("-.") or "bild") + plain(ext)


def _image_signature(path):
    """The size and time of change of an image file (of what a link points to); None when unreadable."""
    try:
        info = os.stat(path)
    except OSError:
        return None
    return "%d:%d" % (info.st_size, info.st_mtime_ns)


def _image_memory(status, folder, signatures):
    """What the status remembers of the folder's images that went through: path in the folder ->
    {"sig", "media", "done"}. A file missing from the folder for now (a share not mounted, a
    photographer sorting) is not forgotten, so it is not uploaded again when it is back unchanged.
    A status from before the memory takes the files older than its last image sync as gone
    through (not as uploaded)."""
    stored = status.get(IMAGES_KEY)
    memory = {}
    if isinstance(stored, dict):
        for key, entry in stored.items():
            if isinstance(entry, dict) and isinstance(entry.get("sig"), str):
                memory[key] = {"sig": entry["sig"], "media": _product_id(entry.get("media")),
                               "done": entry.get("done") is True}
        return memory
    try:
        last = parse_fetch_date(str(status.get("lastSyncImages") or ""))
    except ValueError:
        last = None
    if last:
        since = datetime.datetime.strptime(last, "%Y-%m-%dT%H:%M:%S").timestamp()
        for path, sig in signatures.items():
            if sig is not None and int(sig.split(":")[1]) / 1e9 < since:
                key = os.path.relpath(path, folder).replace(os.sep, "/")
                memory[key] = {"sig": sig, "media": None, "done": True}
    return memory


class SyncRun:
    def __init__(self, kind, program_dir, synclog, settings=None):
        self.kind = kind
        self.kind_settings = KINDS[kind]
        self.program_dir = program_dir
        self.settings = settings or Settings(os.path.join(program_dir, "python"))
        self.log = synclog
        self.stop_event = threading.Event()
        self._sessions = []
        self._sessions_lock = threading.Lock()
        # what the shop's tax setup means for the prices, read once per pass (gross until read);
        # "unknown": why the shop's tax settings could not be read (prices and classes are not sent)
        self._taxes = {"gross": True, "classes": None, "names": "", "unknown": None}

    def stop(self):
        """Ends the pass at once, a pending shop request included (from any thread)."""
        self.stop_event.set()
        with self._sessions_lock:
            sessions = list(self._sessions)
        for session in sessions:
            session.abort()

    # -- shared ---------------------------------------------------------------
    def _config(self):
        return load_config(self.program_dir, self.settings.field_key)

    def _opt(self, config, name, default=False):
        return flag(config, self.kind_settings["prefix"] + name, default)

    def _open_session(self, session):
        with self._sessions_lock:
            self._sessions.append(session)
            if self.stop_event.is_set():
                session.abort()
        return session

    def _session(self, config):
        self._shop = self._open_session(ShopSession(text(config, "woo.api.url"), text(config, "woo.api.key"),
                                              text(config, "woo.api.secret"), timeout=self.settings.shop_timeout))
        return self._shop

    def _media_session(self, config):
        return self._open_session(ShopSession(text(config, "woo.api.url"), text(config, "woo.api.restUsr"),
                                              text(config, "woo.api.restPwd"), timeout=self.settings.shop_timeout,
                                              api_path="/wp-json/wp/v2"))

    def _close_sessions(self):
        with self._sessions_lock:
            sessions, self._sessions = self._sessions, []
        for session in sessions:
            session.close()

    def _columns(self, config):
        if self.kind == "stock":
            return ("artikelnr", "bestand", "internet")
        columns = ["artikelnr", "bezeichnung", "vk_netto", "steuersatz", "bestand", "gewicht", "ean", "internet"]
        if self._opt(config, "syncDescription"):
            columns.append("kurzbeschreibung" if self._opt(config, "shortDescription") else "beschreibung")
        return tuple(columns)

    def _lookup(self, session, skus):
        """Article number key -> the shop's product (or a _Malformed) for these article numbers."""
        wanted = {sku_key(s) for s in skus}
        # the shop takes several numbers separated by commas; a number with a comma is asked alone
        groups = [[s for s in skus if "," not in s]] + [[s] for s in skus if "," in s]
        found = {}
        for group in groups:
            if not group:
                continue
            for item in session.get_all("/products", {"sku": ",".join(group), "context": "edit"}):
                if not isinstance(item, dict) or not isinstance(item.get("sku"), str):
                    continue
                key = sku_key(item["sku"])
                if key not in wanted or (key in found and not isinstance(found[key], _Malformed)):
                    continue
                if _product_id(item.get("id")) is None:
                    found[key] = _Malformed("Der Shop hat den Artikel ohne gültige ID geliefert.")
                elif _parent_id(item) is None:
                    found[key] = _Malformed("Der Shop hat die Variante ohne gültiges Hauptprodukt geliefert.")
                else:
                    found[key] = item
        return found

    def _changes(self, config, article, product, locked=frozenset()):
        """The product fields a pass sends: all of a new product (product None), else only those that differ."""
        stock = int(float(article["bestand"]))
        variation = product is not None and bool(_parent_id(product))
        managed = product is None or product.get("manage_stock") is True
        changes = {}
        if product is None:
            changes["manage_stock"] = True
        if managed:
            changes["stock_quantity"] = stock
        if self.kind == "stock" and product is not None:
            status = product.get("status")
            own_lock = _product_id(product.get("id")) in locked
            if self._opt(config, "lockOutOfStock"):
                if managed and stock <= 0 and status == "publish":
                    changes["status"] = "private"
                elif managed and stock > 0 and status == "private" and own_lock:
                    changes["status"] = "publish"
            elif status == "private" and own_lock:
                changes["status"] = "publish"  # locking switched off: the job gives back what it locked
        elif self.kind == "articles":
            title = str(article.get("bezeichnung") or "")
            if (product is None or not flag(config, "sync.articles.protectTitle", True)) and not variation \
                    and title.strip():  # an empty name never blanks the shop's title
                changes["name"] = title
            if flag(config, "sync.articles.syncPrices", True) and not self._taxes.get("unknown"):
                if self._price_sent(config, product):
                    changes["regular_price"] = str(self._price(article))
                rate = float(article["steuersatz"])
                if rate == 0:
                    changes["tax_status"] = "none"  # tax-free: no tax class charges tax on it
                else:
                    changes["tax_class"] = self._tax_class(config, rate)
                    if product is not None and product.get("tax_status") == "none":
                        changes["tax_status"] = "taxable"
            if self._opt(config, "syncDescription"):
                short = self._opt(config, "shortDescription")
                value = article.get("kurzbeschreibung" if short else "beschreibung")
                if value and value.strip() and not (short and variation):
                    changes["short_description" if short else "description"] = value
            if self._opt(config, "syncWeight") and article.get("gewicht") is not None:
                changes["weight"] = ("%.3f" % float(article["gewicht"])).rstrip("0").rstrip(".")
            if self._opt(config, "syncBarcode") and article.get("ean"):
                changes["global_unique_id"] = article["ean"]
            if product is None:
                changes["sku"] = article["artikelnr"]
                changes["type"] = "simple"
                changes["status"] = "draft" if flag(config, "sync.articles.drafts", True) else "publish"
        if product is not None:
            changes = {k: v for k, v in changes.items() if not _same(k, product.get(k), v)}
        return changes

    @staticmethod
    def _price_protected(config, product):
        """Whether the shop's regular price stays because the product has a sale price."""
        return bool(flag(config, "sync.articles.protectRegularPrice", True) and product and product.get("sale_price"))

    def _price_sent(self, config, product):
        """Whether the pass sends the article's price: not where a sale price protects the shop's, nor to
        a variable product, which has no price of its own (the shop ignores it; its variations carry it)."""
        return not self._price_protected(config, product) and not (product and product.get("type") == "variable")

    def _price(self, article):
        """The regular price as the shop expects it: with tax or without, as its settings say."""
        return gross_price(article) if self._taxes["gross"] else net_price(article)

    def _tax_class(self, config, rate):
        """The shop's slug of the tax class the settings name for that rate ("" for the standard class)."""
        name = _shop_tax_class(config, rate)
        classes = self._taxes.get("classes")
        if not name or classes is None:
            return name
        slug = classes.get(_class_key(name), name)
        # the standard class by the name the shop shows ("Standard rate"): the shop keeps it as ""
        return "" if _class_key(slug) == "standard" else slug

    @staticmethod
    def _setting(session, group, ident, label, values=("yes", "no")):
        """The value of one of the shop's settings, read with its group. Raises ShopError."""
        options, _ = session.request("GET", "/settings/%s" % group)
        option = next((o for o in options if isinstance(o, dict) and o.get("id") == ident),
                      None) if isinstance(options, list) else None
        value = option.get("value") if option else None
        if value not in values:
            raise ShopError("invalid_response", "Der Shop hat seine Einstellung „%s“ nicht geliefert." % label)
        return value

    def _read_taxes(self, session, config):
        """Reads what the shop's tax setup means for the prices this pass sends: whether it calculates
        taxes at all ("Steuern aktivieren"), whether it takes prices with tax ("Preise inklusive Steuer")
        and which tax classes it has. A key that may not read the shop's settings leaves them unknown
        (the prices and classes then wait); any other failure raises ShopError."""
        taxes = {"gross": True, "classes": None, "names": "", "unknown": None}
        if self.kind != "articles" or not flag(config, "sync.articles.syncPrices", True):
            return taxes
        try:
            # a shop that calculates no taxes charges the price it holds: that is the gross price,
            # whatever its (then unused) "Preise inklusive Steuer" says
            calculates = self._setting(session, "general", CALC_TAXES, "Steuern aktivieren") == "yes"
            if calculates:
                taxes["gross"] = self._setting(session, "tax", PRICES_INCLUDE_TAX, "Preise inklusive Steuer") == "yes"
            classes, _ = session.request("GET", "/taxes/classes")
        except ShopError as exc:
            if exc.code != 403:
                raise
            taxes["unknown"] = exc.message
            self.log.error("Die Steuereinstellungen des Shops konnten nicht gelesen werden: Der Benutzer des "
                           "API-Schlüssels darf die Einstellungen von WooCommerce nicht lesen (HTTP 403). Dazu "
                           "braucht er das Recht „WooCommerce verwalten“ (manage_woocommerce), das die Rollen "
                           "Shop-Manager und Administrator haben. "
                           "Bis dahin werden keine Preise, Steuerklassen und Steuerstatus übertragen und keine "
                           "neuen Artikel angelegt; Bestand und die übrigen Felder werden übertragen.")
            return taxes
        if not isinstance(classes, list):
            raise ShopError("invalid_response", "Der Shop hat statt seiner Steuerklassen etwas anderes geliefert.")
        known, names = {}, []
        for item in classes:
            if isinstance(item, dict) and isinstance(item.get("slug"), str) and item["slug"].strip():
                slug = item["slug"].strip()
                known[_class_key(slug)] = slug
                if isinstance(item.get("name"), str) and item["name"].strip():
                    known.setdefault(_class_key(item["name"]), slug)
                names.append("„%s“" % slug)
        known.setdefault("standard", "standard")
        taxes["classes"], taxes["names"] = known, ", ".join(names)
        if not calculates:
            self.log.info("Der Shop berechnet keine Steuern (Einstellung „Steuern aktivieren“ ist aus); die Preise "
                          "werden brutto übertragen.")
        elif not taxes["gross"]:
            self.log.info("Der Shop erwartet Preise ohne Steuer (Einstellung „Preise exklusive Steuer“); die Preise "
                          "werden netto übertragen.")
        return taxes

    def _refusal(self, config, article, product):
        """Why the article job holds an article back in this pass, since the shop would take it wrongly;
        None when it may go."""
        if self.kind != "articles":
            return None
        if product is None and not str(article.get("bezeichnung") or "").strip():
            return "Der Artikel hat in Lexware keine Bezeichnung; ohne Titel wird er im Shop nicht angelegt."
        if not flag(config, "sync.articles.syncPrices", True):
            return None
        if self._taxes.get("unknown"):
            if product is None:
                return ("Der Artikel wird erst im Shop angelegt, wenn die Steuereinstellungen des Shops gelesen werden "
                        "können; ohne sie ist nicht bekannt, mit welchem Preis und welcher Steuerklasse der Shop ihn "
                        "führen würde.")
            return None  # its price and class are not sent; the rest may go
        if self._price_sent(config, product):
            price = self._price(article)
            if price <= 0:
                return ("Der Preis %s ist kein gültiger Verkaufspreis; der Artikel wird nicht übertragen, bis er in "
                        "Lexware einen Preis über 0 hat." % german_number(price, 2))
        rate = float(article["steuersatz"])
        classes = self._taxes.get("classes")
        name = _shop_tax_class(config, rate) if rate else ""
        if name and classes is not None and _class_key(name) not in classes:
            return ("Die Steuerklasse „%s“ gibt es im Shop nicht (Einstellung „%s“ auf der Seite Sync); der Shop "
                    "würde den Artikel mit der Standard-Steuerklasse führen. Der Artikel wird nicht übertragen. "
                    "Steuerklassen des Shops: %s." % (name, _TAX_CLASS_SETTINGS[_tax_class_setting(rate)],
                                                      self._taxes["names"]))
        return None

    def _twins(self, config, source):
        """Article number key -> the numbers (sorted, more than one) of the accounting's articles the job
        transfers that the shop takes for one product, as it compares numbers without letter case and
        accents. Raises DataSourceError."""
        first, doubtful = {}, set()
        for number in source.numbers():
            other = first.setdefault(sku_key(number), number)
            if other != number:
                doubtful.update((other, number))
        groups = {}
        if doubtful:
            for article in source.articles_by_number(sorted(doubtful), ("artikelnr", "internet", "bestand")):
                if not self._skip_reason(config, article):
                    groups.setdefault(sku_key(article["artikelnr"]), set()).add(article["artikelnr"])
        return {key: sorted(numbers) for key, numbers in groups.items() if len(numbers) > 1}

    @staticmethod
    def _twins_text(numbers):
        """Why articles whose numbers are one product in the shop are not transferred."""
        names = ", ".join(numbers[:-1]) + " und " + numbers[-1]
        return ("Artikel %s: Die Artikelnummern unterscheiden sich nur in Groß- und Kleinschreibung oder Akzenten; "
                "der Shop hält sie für denselben Artikel. Keiner %s wird übertragen, bis die Nummern in Lexware "
                "verschieden sind." % (names, "der beiden" if len(numbers) == 2 else "von ihnen"))

    def _skip_reason(self, config, article):
        """Why a pass leaves this article out for now (each reason can go away), or None."""
        if self._opt(config, "onlyWebArticles", True) and not int(article.get("internet") or 0):
            return "Der Artikel ist in Lexware kein Internetartikel (Einstellung „Synchronisiere nur Internetartikel.“)."
        if self.kind == "articles" and not flag(config, "sync.articles.outOfStock", True) \
                and float(article["bestand"]) <= 0:
            return ("Der Artikel hat keinen Bestand (Einstellung „Artikel mit Lagerbetand NULL synchronisieren.“ "
                    "ist aus).")
        return None

    # -- one pass -------------------------------------------------------------
    def run_pass(self):
        """One synchronisation pass; True when it completed and the status was saved."""
        self._figures = {"done": 0, "unchanged": 0, "failed": 0, "images": 0}
        self._met = set()  # the ids of the shop's products this pass has looked at
        try:
            return self._pass()
        finally:
            self._close_sessions()

    def _pass(self):
        title = self.kind_settings["title"]
        status_path = os.path.join(self.program_dir, self.kind_settings["status"])
        started = now_text()
        try:
            config = self._config()
        except ValueError:
            self.log.error("Die Konfiguration (config.json) ist beschädigt. Sync %s abgebrochen." % title)
            return False
        try:
            status = read_own_json(status_path, self.log.warn)
        except OSError as exc:
            self.log.error(with_reason("Der Status (%s) ist beschädigt und konnte nicht beiseitegelegt werden; Sync "
                                       "%s abgebrochen" % (self.kind_settings["status"], title), exc))
            return False
        last_text = status.get("lastSync")
        try:
            last = parse_fetch_date(str(last_text or ""))
        except ValueError:
            self.log.warn("Das Datum des letzten Syncs ist ungültig; alle Artikel werden übertragen.")
            last = None
        retry = {s for s in (status.get(RETRY_KEY) or []) if isinstance(s, str)} \
            if isinstance(status.get(RETRY_KEY), list) else set()
        locked = _locked_products(status)
        locked_before = set(locked)
        give_back = self.kind == "stock" and bool(locked) and not self._opt(config, "lockOutOfStock")
        if give_back and last is not None:
            # the products the job locked are found by their articles: every article is looked at once
            self.log.info("„Artikel mit Bestand NULL in WooCommerce sperren.“ ist ausgeschaltet: %d vom Sync "
                          "gesperrte Artikel werden wieder veröffentlicht; dazu werden alle Artikel geprüft."
                          % len(locked))
            last = None
        images = self._image_plan(config, status) if self.kind == "articles" else None
        try:
            session = self._session(config)
            source = DataSource(self.settings.accounting_database)
        except (DataSourceError, ShopError) as exc:
            self.log.error("%s Sync %s abgebrochen." % (exc.message, title))
            return False
        try:
            self._taxes = self._read_taxes(session, config)
        except ShopError as exc:
            source.close()
            self.log.error("Die Steuereinstellungen des Shops konnten nicht gelesen werden. %s Ohne sie ist nicht "
                           "bekannt, ob der Shop Preise mit oder ohne Steuer erwartet. Sync %s abgebrochen."
                           % (exc.message, title))
            return False
        with source:
            try:
                columns = self._columns(config)
                changed = source.articles(changed_since=last, columns=columns)
                known = {a["artikelnr"] for a in changed}
                again = source.articles_by_number(sorted(retry - known), columns)
                retry &= known | {a["artikelnr"] for a in again}  # articles gone from the accounting are dropped
                extra = []
                if images and images["changed"]:
                    numbers = {sku_key(n): n for n in source.numbers()}
                    wanted = {numbers[k] for k in images["changed"] if k in numbers} - known - retry
                    extra = source.articles_by_number(sorted(wanted), columns)
                twins = self._twins(config, source)
            except DataSourceError as exc:
                self.log.error("%s Sync %s abgebrochen." % (exc.message, title))
                return False
            work, counted, held = [], 0, []
            for article in sorted(changed + again + extra, key=lambda a: a["artikelnr"]):
                if self._skip_reason(config, article):
                    retry.add(article["artikelnr"])
                    continue
                counted += article["artikelnr"] in known
                if sku_key(article["artikelnr"]) in twins:
                    # neither may write the one product: looked at again until the numbers differ
                    held.append(article)
                    retry.add(article["artikelnr"])
                    continue
                work.append(article)
            parts = ["%d Artikel zu synchronisieren%s" % (counted, " (geändert seit %s)" % german_time(last)
                                                          if last else "")]
            if len(work) > counted:
                parts.append("%d weitere Artikel werden erneut versucht oder haben neue Bilder" % (len(work) - counted))
            self.log.info("; ".join(parts) + ".")
            for key in sorted({sku_key(a["artikelnr"]) for a in held}):
                self.log.error(self._twins_text(twins[key]))
            self._figures["failed"] += len(held)
            if flag(config, "sync.articles.tieredPrices") and self.kind == "articles":
                self.log.warn("Staffelpreise werden von dieser Version nicht übertragen; WooCommerce kennt sie ohne "
                              "Erweiterung nicht. Der reguläre Preis wird wie sonst übertragen.")
            outcome = self._send_all(config, session, source, work, retry, locked, images)
        if give_back and outcome == "done" and locked - self._met:
            # every article was looked at: what is still unmet has no article the job could give it back by
            gone = sorted(locked - self._met)
            self.log.warn("%d vom Sync gesperrte Produkte (ID %s) gehören zu keinem Artikel, den der Sync überträgt; "
                          "sie bleiben privat. Bitte veröffentlichen Sie sie im Shop selbst, wenn sie wieder "
                          "verkauft werden sollen." % (len(gone), ", ".join(map(str, gone))))
            locked -= set(gone)
        figures = self._figures
        summary = "Sync %s fertig: %d übertragen, %d unverändert, %d Fehler." % (
            title, figures["done"], figures["unchanged"], figures["failed"])
        if figures["images"]:
            summary += " Bilder von %d Artikeln nicht übertragen; sie werden beim nächsten Sync erneut versucht." \
                % figures["images"]
        # An unfinished pass keeps the last-sync time, so the next one meets the same articles again;
        # only the products it made private and the images that went through must be remembered at once.
        memory_changed = locked != locked_before or bool(images and images["memory"] != images["memory_before"])
        if outcome == "stopped":
            saved = memory_changed and self._save_status(status_path, last_text, None, retry, locked, images)
            self.log.warn("Sync %s gestoppt; %s" % (title, "der Zeitpunkt des letzten Syncs bleibt unverändert."
                                                     if saved else "der Status wurde nicht gespeichert."))
            return False
        if outcome == "aborted":
            self.log.error("Sync %s abgebrochen." % title)
            if memory_changed:
                self._save_status(status_path, last_text, None, retry, locked, images)
            return False
        self.log.info(summary)
        if outcome == "unsent" or self._taxes.get("unknown"):
            # Articles are picked by their change since the last sync: moving that date past
            # an article that did not reach the shop would leave it out of every later pass.
            if outcome == "unsent":
                self.log.warn("%d Artikel wurden nicht übertragen; der Zeitpunkt des letzten Syncs bleibt "
                              "unverändert, damit der nächste Sync sie erneut überträgt." % figures["unsent"])
            if self._taxes.get("unknown"):
                self.log.warn("Preise und Steuerklassen wurden nicht übertragen, weil die Steuereinstellungen des "
                              "Shops nicht gelesen werden konnten; der Zeitpunkt des letzten Syncs bleibt "
                              "unverändert, damit der nächste Sync sie überträgt.")
            if memory_changed:
                self._save_status(status_path, last_text, None, retry, locked, images)
            return False
        return self._save_status(status_path, last_text, started, retry, locked, images)

    def _save_status(self, path, last_text, started, retry, locked, images):
        """Writes the status document: the job's keys into the document as it is now, the last-sync
        time only with started (a pass that finished), the images that went through with the image
        plan. A last-sync time the operator set during the pass stays. True when written."""
        try:
            status = read_own_json(path, self.log.warn)
        except OSError as exc:
            self.log.error(with_reason("Der Status ist beschädigt und konnte nicht beiseitegelegt werden", exc))
            return False
        now_last = status.get("lastSync")
        if started is not None:
            if now_last != last_text and not self._same_time(now_last, last_text):
                self.log.warn("Der Zeitpunkt des letzten Syncs wurde während des Abgleichs geändert (%s); diese "
                              "Änderung bleibt erhalten." % (now_last or "geleert"))
            else:
                status["lastSync"] = started
        if images is not None:
            if started is not None and not images.get("off"):
                status["lastSyncImages"] = started
            status[IMAGES_KEY] = images["memory"]
        status[RETRY_KEY] = sorted(retry)
        status[LOCKED_KEY] = sorted(locked)
        try:
            atomic_write_json(path, status)
        except OSError as exc:
            self.log.error(with_reason("Der Status konnte nicht gespeichert werden", exc))
            return False
        self.log.info("Status gespeichert")
        return True

    @staticmethod
    def _same_time(a, b):
        try:
            return parse_fetch_date(str(a or "")) == parse_fetch_date(str(b or ""))
        except ValueError:
            return False

    def _send_all(self, config, session, source, work, retry, locked, images):
        """Sends the work list in batches: "done", "unsent", "aborted" or "stopped"."""
        figures = self._figures
        figures["unsent"] = 0
        server_errors = [0]

        def shop_is_down(failure):
            """Counts a failed request of the shop's own trouble (the others reset the count);
            True once the shop has failed so often in a row that it is taken to be down."""
            if failure is None or not _server_error(failure):
                server_errors[0] = 0
                return False
            server_errors[0] += 1
            if server_errors[0] < SERVER_ERRORS_IN_A_ROW:
                return False
            self.log.error("Der Shop hat %d Mal in Folge mit einem Serverfehler geantwortet." % server_errors[0])
            return True

        lock_path = os.path.join(self.program_dir, "python", "sync-stock.lock")
        for start in range(0, len(work), BATCH_SIZE):
            chunk = work[start:start + BATCH_SIZE]
            if self.stop_event.is_set():
                return "stopped"
            self._settled = set()  # the chunk's articles counted already, should a later request of it fail
            self._refused = set()  # the chunk's articles the job holds back: nothing of them is sent
            try:
                with StockLock(lock_path, self.stop_event):
                    products = self._lookup(session, [a["artikelnr"] for a in chunk])
                    # the stock as it is now: the other job may have sent a newer one since the pass began
                    fresh = {a["artikelnr"]: a for a in source.articles_by_number(
                        [a["artikelnr"] for a in chunk], ("artikelnr", "bestand"))}
                    created, failed = self._send_chunk(config, session, chunk, fresh, products, retry, locked)
                # a failed batch of the chunk is said and counted already; the others went
                if shop_is_down(failed):
                    return "aborted"
                if images:
                    self._send_images(config, chunk, products, created, images)
            except _Stopped:
                return "stopped"
            except DataSourceError as exc:
                self.log.error(exc.message)
                return "aborted"
            except ShopError as exc:
                if self.stop_event.is_set():
                    return "stopped"
                pending = [a for a in chunk if a["artikelnr"] not in self._settled]
                figures["failed"] += len(pending)
                figures["unsent"] += len(pending)
                if pending:
                    first, last = pending[0]["artikelnr"], pending[-1]["artikelnr"]
                    self.log.error("Artikel %s: %s" % (first if first == last else "%s bis %s (%d Artikel)" % (
                        first, last, len(pending)), exc.message))
                else:  # the articles went through; their images ended the pass
                    self.log.error("Bilder: %s" % exc.message)
                if exc.code in ABORT_CODES:
                    return "aborted"
                if shop_is_down(exc):
                    return "aborted"
        return "unsent" if figures["unsent"] else "done"

    def _send_chunk(self, config, session, chunk, fresh, products, retry, locked):
        """Looks at one batch of articles and sends what differs; returns {article number: new product id}."""
        figures = self._figures
        creates, updates = [], {}  # updates: parent id (0: products) -> [(article, product, changes)]
        for article in chunk:
            sku = article["artikelnr"]
            self._settled.add(sku)  # unless it waits for a request below
            if sku not in fresh:
                retry.discard(sku)
                continue  # removed from the accounting meanwhile
            article = dict(article, bestand=fresh[sku]["bestand"])
            product = products.get(sku_key(sku))
            if isinstance(product, _Malformed):
                self.log.error("Artikel %s: %s" % (sku, product.why))
                figures["failed"] += 1
                retry.add(sku)
                self._refused.add(sku)
                continue
            if product is None and self.kind == "stock":
                self.log.warn("Artikel %s: nicht im Shop gefunden." % sku)
                figures["failed"] += 1
                retry.add(sku)
                continue
            if product is not None:
                pid = _product_id(product["id"])
                self._met.add(pid)
                if pid in locked and product.get("status") != "private":
                    locked.discard(pid)  # the operator has set its status since
            refusal = self._refusal(config, article, product)
            if refusal:
                self.log.error("Artikel %s: %s" % (sku, refusal))
                figures["failed"] += 1
                retry.add(sku)  # looked at again on every pass until the cause is gone
                self._refused.add(sku)
                continue
            changes = self._changes(config, article, product, locked)
            if product is not None and not changes:
                figures["unchanged"] += 1
                retry.discard(sku)
                continue
            self._settled.discard(sku)
            if product is None:
                creates.append((article, None, changes))
            else:
                updates.setdefault(_parent_id(product), []).append((article, product, changes))
        # A product is remembered as locked before the request that locks it: a request that ends
        # unanswered (a stop, a time-out) may still have locked it. One that was not locked is
        # forgotten again when a later pass finds it not private.
        for entries in updates.values():
            for _a, product, changes in entries:
                if changes.get("status") == "private":
                    locked.add(_product_id(product["id"]))
        created = {}
        failed = None  # the last failed request of the chunk; every batch is sent all the same
        if creates or updates.get(0):
            try:
                result = self._batch(session, "/products/batch", creates, updates.get(0, []))
            except ShopError as exc:
                failed = self._batch_failed(exc, [a for a, _p, _c in creates + updates.get(0, [])])
            else:
                for (article, _p, changes), item in zip(creates, result["create"]):
                    if self._item_done(article, None, changes, item, retry, locked):
                        created[article["artikelnr"]] = _product_id(item.get("id"))
                for (article, product, changes), item in zip(updates.get(0, []), result["update"]):
                    self._item_done(article, product, changes, item, retry, locked)
        for parent, entries in sorted(updates.items()):
            if parent:
                try:
                    result = self._batch(session, "/products/%d/variations/batch" % parent, [], entries)
                except ShopError as exc:
                    failed = self._batch_failed(exc, [a for a, _p, _c in entries])
                    continue
                for (article, product, changes), item in zip(entries, result["update"]):
                    self._item_done(article, product, changes, item, retry, locked)
        return created, failed

    def _batch_failed(self, exc, articles):
        """A batch request of a chunk failed: its articles are that error's rows, not sent; the chunk's
        other batches still go. A stop or a lost shop ends the pass instead."""
        if exc.code in ABORT_CODES or self.stop_event.is_set():
            raise exc
        figures = self._figures
        figures["failed"] += len(articles)
        figures["unsent"] += len(articles)
        for article in articles:
            self._settled.add(article["artikelnr"])
        first, last = articles[0]["artikelnr"], articles[-1]["artikelnr"]
        self.log.error("Artikel %s: %s" % (first if len(articles) == 1 else "%s bis %s (%d Artikel)" % (
            first, last, len(articles)), exc.message))
        return exc

    def _batch(self, session, path, creates, updates):
        body = {}
        if creates:
            body["create"] = [changes for _a, _p, changes in creates]
        if updates:
            body["update"] = [dict(changes, id=_product_id(product["id"])) for _a, product, changes in updates]
        data, _ = session.request("POST", path, body=body)
        data = data if isinstance(data, dict) else {}
        result = {}
        for name, sent in (("create", creates), ("update", updates)):
            items = data.get(name) if isinstance(data.get(name), list) else []
            result[name] = list(items[:len(sent)]) + [None] * (len(sent) - len(items))
        return result

    def _item_done(self, article, product, changes, item, retry, locked):
        """One article's answer within a batch: logs it; True when the shop took it."""
        sku = article["artikelnr"]
        figures = self._figures
        self._settled.add(sku)
        error = None
        if not isinstance(item, dict):
            error = "Der Shop hat zu diesem Artikel keine Antwort geliefert."
        elif isinstance(item.get("error"), dict):
            error = "Der Shop hat die Änderung abgelehnt: %s" % (item["error"].get("message") or
                                                                item["error"].get("code") or "ohne Begründung")
        elif product is None and _product_id(item.get("id")) is None:
            error = "Der Shop hat den angelegten Artikel ohne ID bestätigt."
        if error:
            self.log.error("Artikel %s: %s" % (sku, error))
            figures["failed"] += 1
            if product is not None and changes.get("status") == "private":
                locked.discard(_product_id(product["id"]))
            if product is None and isinstance(item, dict) and isinstance(item.get("error"), dict) \
                    and item["error"].get("code") == "product_invalid_sku":
                # the number is taken in the shop by something its search did not return: tried again
                # on later passes, without holding back the others
                retry.add(sku)
            else:
                figures["unsent"] += 1
            return False
        if product is not None and "status" in changes:
            pid = _product_id(product["id"])
            if changes["status"] == "private":
                locked.add(pid)
            else:
                locked.discard(pid)
        # the shop may keep something else than it was sent (a tax class it lacks becomes the standard one)
        kept = [(k, v) for k, v in changes.items() if k in _CHECKED_FIELDS and k in item and not _same(k, item[k], v)]
        if kept:
            self.log.error("Artikel %s: Der Shop hat die Änderung %s nicht übernommen; im Shop steht %s." % (
                sku, " und ".join(_change_text(k, v) for k, v in kept),
                " und ".join(_change_text(k, item[k]).replace(" auf ", " ", 1) for k, _v in kept)))
            figures["failed"] += 1
            retry.add(sku)  # sent again on every pass until the shop takes it
            return True
        figures["done"] += 1
        retry.discard(sku)
        if product is None:
            self.log.info("Artikel %s: im Shop angelegt." % sku)
        elif self.kind == "stock":
            self.log.info("Artikel %s: %s." % (sku, ", ".join(_change_text(k, v) for k, v in changes.items())))
        else:
            self.log.info("Artikel %s: aktualisiert (%s)." % (
                sku, ", ".join(_change_text(k, v) for k, v in changes.items())))
        return True

    # -- images ---------------------------------------------------------------
    def _image_plan(self, config, status):
        """The images of this pass, or None without image synchronisation."""
        if not flag(config, "sync.articles.syncImages"):
            return None
        folder = text(config, "sync.articles.pathImages")
        if not folder or not os.path.isdir(folder):
            self.log.error("Der Ordner der Artikelbilder (%s) wurde nicht gefunden; es werden keine Bilder "
                           "übertragen." % (folder or "kein Pfad eingetragen"))
            return None
        if not text(config, "woo.api.restUsr") or not text(config, "woo.api.restPwd"):
            self.log.error("Für die Bilder fehlt der Zugang zur WordPress REST API (Benutzer und Anwendungspasswort "
                           "auf der Seite API); es werden keine Bilder übertragen.")
            return None
        files = image_files(folder)
        signatures = {}
        for entries in files.values():
            for path, _c in entries:
                signatures[path] = _image_signature(path)
        memory = _image_memory(status, folder, signatures)
        images = {"folder": folder, "files": files, "signatures": signatures, "memory": memory,
                  "memory_before": json.loads(json.dumps(memory)), "categories": {}, "off": False,
                  "replace": flag(config, "sync.articles.replaceImagesOnUpdate"),
                  "category": flag(config, "sync.articles.imageCategory"), "session": None, "lost": 0}
        # the articles with an image that has not gone through as it is now (new, changed, refused before)
        images["changed"] = {key for key, entries in files.items()
                             if any(not self._image_done(images, path) for path, _c in entries)}
        return images

    @staticmethod
    def _image_key(images, path):
        return os.path.relpath(path, images["folder"]).replace(os.sep, "/")

    def _image_entry(self, images, path):
        """What went through of that file as it is now (its media id, whether attached), or None."""
        entry = images["memory"].get(self._image_key(images, path))
        signature = images["signatures"].get(path)
        return entry if entry is not None and signature is not None and entry["sig"] == signature else None

    def _image_done(self, images, path):
        entry = self._image_entry(images, path)
        return entry is not None and entry["done"]

    def _image_owed(self, images, path):
        """Whether the job still owes its product that file: its upload or attachment failed (in this
        version of the file or an earlier one), so it is tried again until it is in the shop."""
        entry = images["memory"].get(self._image_key(images, path))
        return entry is not None and not entry["done"]

    def _remember_image(self, images, path, media, done):
        signature = images["signatures"].get(path)
        if signature is not None:
            images["memory"][self._image_key(images, path)] = {"sig": signature, "media": media, "done": done}

    def _send_images(self, config, chunk, products, created, images):
        """Uploads and attaches the images of one batch of articles. Each image goes up once: a refused
        one is its article's error row and is tried alone on the next pass, whatever the product holds
        meanwhile. Nothing goes for an article the job held back."""
        updates = {}  # parent id -> [(sku, update, paths attached, whether one was refused)]
        for article in chunk:
            if images["off"] or self.stop_event.is_set():
                break
            sku = article["artikelnr"]
            entries = images["files"].get(sku_key(sku))
            if not entries or sku in self._refused:
                continue
            product = products.get(sku_key(sku))
            if sku in created:
                pid, parent, has_images = created[sku], 0, False
            elif isinstance(product, dict):
                pid, parent = _product_id(product["id"]), _parent_id(product)
                has_images = bool(product.get("images") or product.get("image"))
            else:
                continue
            used = entries[:1] if parent else entries
            for path, _c in entries[len(used):]:  # a variation shows one image; the others are not its
                if not self._image_done(images, path):
                    self._remember_image(images, path, None, True)
            changed = [path for path, _c in used if not self._image_done(images, path)]
            owed = {path for path in changed if self._image_owed(images, path)}
            # A product with images keeps them (unless changed files replace them); the job only completes
            # what it owes it: the files that failed go up and join the job's others it still shows, the
            # shop's own images after them.
            completing = has_images and not (changed and images["replace"])
            if completing:
                for path in changed:
                    if path not in owed:  # the shop's own images stay: these files count as seen
                        entry = self._image_entry(images, path)
                        self._remember_image(images, path, entry["media"] if entry else None, True)
                if not owed:
                    continue
            shown = [img.get("id") for img in (product or {}).get("images") or [] if isinstance(img, dict)] \
                if completing and not parent else []
            media, attached, refused, uploaded = [], [], False, False
            for path, _c in used:
                if images["off"] or self.stop_event.is_set():
                    return
                entry = self._image_entry(images, path)
                if completing and path not in owed:
                    if entry is not None and entry["done"] and entry["media"] in shown:
                        media.append(entry["media"])  # the job's image the product still shows
                        attached.append(path)
                    continue
                if entry is not None and entry["media"]:
                    media.append(entry["media"])  # went up before: attached again, not uploaded again
                    attached.append(path)
                    uploaded = uploaded or not entry["done"]
                    continue
                try:
                    media.append(self._upload(config, images, path))
                    attached.append(path)
                    uploaded = True
                except ImageRefused as exc:
                    refused = True
                    self._remember_image(images, path, None, False)
                    self.log.error("Artikel %s: Bild „%s“ nicht übertragen: %s" % (
                        sku, self._image_key(images, path), exc.message))
                except ShopError as exc:
                    refused = True
                    self._remember_image(images, path, None, False)
                    self._upload_failed(sku, self._image_key(images, path), exc, images)
            if refused:
                self._figures["images"] += 1
            if not media or (completing and not uploaded):
                continue
            media += [m for m in shown if m not in media]
            update = {"id": pid}
            if parent:
                update["image"] = {"id": media[0]}
            else:
                update["images"] = [{"id": m} for m in media]
                category = entries[0][1]
                if images["category"] and category:
                    try:
                        cid = self._category(images, category)
                    except ShopError as exc:
                        if exc.code in ABORT_CODES or self.stop_event.is_set():
                            raise
                        self.log.error("Artikel %s: Kategorie „%s“ nicht zugewiesen: %s" % (sku, category, exc.message))
                    else:
                        have = [c for c in (product or {}).get("categories") or [] if isinstance(c, dict)]
                        if cid not in [c.get("id") for c in have]:
                            update["categories"] = [{"id": c["id"]} for c in have if "id" in c] + [{"id": cid}]
            updates.setdefault(parent, []).append((sku, update, attached, refused))
        session = self._shop
        for parent, entries in sorted(updates.items()):
            path = "/products/%d/variations/batch" % parent if parent else "/products/batch"
            try:
                data, _ = session.request("POST", path, body={"update": [u for _s, u, _p, _r in entries]})
            except ShopError as exc:
                if exc.code in ABORT_CODES or self.stop_event.is_set():
                    raise
                data = None
                for sku, _u, _p, refused in entries:
                    self._figures["images"] += not refused
                    self.log.error("Artikel %s: Der Shop hat die Bilder nicht übernommen: %s" % (sku, exc.message))
                continue
            items = data.get("update") if isinstance(data, dict) and isinstance(data.get("update"), list) else []
            for n, (sku, _u, attached, refused) in enumerate(entries):
                item = items[n] if n < len(items) else None
                if isinstance(item, dict) and not isinstance(item.get("error"), dict):
                    for image_path in attached:
                        entry = self._image_entry(images, image_path)
                        self._remember_image(images, image_path, entry["media"] if entry else None, True)
                    count = len(attached)
                    self.log.info("Artikel %s: %d %s übertragen." % (sku, count, "Bild" if count == 1 else "Bilder"))
                    continue
                error = item.get("error") if isinstance(item, dict) else None
                if isinstance(error, dict) and "image" in str(error.get("code", "")):
                    # the media library no longer has an image the job uploaded: it goes up again next time
                    for image_path in attached:
                        self._remember_image(images, image_path, None, False)
                self._figures["images"] += not refused
                reason = (error.get("message") or error.get("code")) if isinstance(error, dict) else None
                self.log.error("Artikel %s: Der Shop hat die Bilder nicht übernommen%s" % (
                    sku, ": %s" % reason if reason else "."))

    def _upload_failed(self, sku, name, exc, images):
        """One image's upload failed: that article's error row. A stop ends the pass; refused access,
        or no answer from WordPress several times in a row, leaves the pass's other images for later.
        An upload that found no answer while WordPress answers otherwise (a server that drops a file too
        large for it) is that file's failure alone."""
        if exc.code == "stopped" or self.stop_event.is_set():
            raise exc
        if exc.code in (401, 403) and exc.message:
            images["off"] = True
            self.log.error("Bilder nicht übertragen: %s Die übrigen Bilder dieses Abgleichs werden "
                           "ausgelassen." % exc.message)
            return
        lost = exc.code in ABORT_CODES and not self._wordpress_answers(images)
        hint = ""
        if exc.code == 413:
            hint = " Der Server nimmt so große Dateien nicht an; bitte verkleinern Sie das Bild."
        elif exc.code in ABORT_CODES and not lost:
            hint = (" WordPress antwortet, hat aber diese Datei nicht angenommen; meist ist sie für den Server zu "
                    "groß. Bitte verkleinern Sie das Bild.")
        self.log.error("Artikel %s: Bild „%s“ nicht übertragen: %s%s" % (sku, name, exc.message, hint))
        if lost:
            images["lost"] += 1
            if images["lost"] >= UPLOAD_FAILURES_IN_A_ROW:
                images["off"] = True
                self.log.error("Bilder: WordPress hat %d Mal in Folge nicht geantwortet. Die übrigen Bilder dieses "
                               "Abgleichs werden ausgelassen und beim nächsten Sync übertragen." % images["lost"])
        else:
            images["lost"] = 0

    def _wordpress_answers(self, images):
        """Whether WordPress answers a small request of its media library (with any status)."""
        try:
            images["session"].request("GET", "/media", query={"per_page": 1})
        except ShopError as exc:
            if exc.code == "stopped" or self.stop_event.is_set():
                raise
            return exc.code not in ("connection", "timeout", "ssl")  # any other failure is an answer
        return True

    def _upload(self, config, images, path):
        """Uploads one image file to the media library; its media id. Raises ImageRefused for a file that
        is no image of the folder, ShopError when WordPress does not take it."""
        data, mime = read_image(images["folder"], path)
        if images["session"] is None:
            images["session"] = self._media_session(config)
        name = os.path.basename(path)
        plain = upload_name(name)
        # WordPress reads the name only from filename=; filename* keeps the original for other servers
        disposition = 'attachment; filename="%s"' % plain
        if plain != name:
            disposition += "; filename*=UTF-8''%s" % urllib.parse.quote(name)
        doc, _ = images["session"].request("POST", "/media", raw=data,
                                           headers={"Content-Type": mime, "Content-Disposition": disposition})
        media = _product_id(doc.get("id")) if isinstance(doc, dict) else None
        if media is None:
            raise ShopError("invalid_response", "WordPress hat das hochgeladene Bild ohne ID bestätigt.")
        images["lost"] = 0
        self._remember_image(images, path, media, False)
        return media

    def _category(self, images, name):
        """The id of the shop's product category of that name, created when missing."""
        key = name.strip().lower()
        if key not in images["categories"]:
            session = self._shop
            found = [c for c in session.get_all("/products/categories", {"search": name})
                     if isinstance(c, dict) and str(c.get("name", "")).strip().lower() == key
                     and _product_id(c.get("id"))]
            if found:
                images["categories"][key] = _product_id(found[0]["id"])
            else:
                doc, _ = session.request("POST", "/products/categories", body={"name": name})
                cid = _product_id(doc.get("id")) if isinstance(doc, dict) else None
                if cid is None:
                    raise ShopError("invalid_response", "Der Shop hat die neue Kategorie ohne ID bestätigt.")
                images["categories"][key] = cid
        return images["categories"][key]

    # -- test of one article ---------------------------------------------------
    def test_sku(self, sku):
        sku = (sku or "").strip()
        if not sku:
            self.log.warn("Bitte geben Sie eine Artikelnummer ein.")
            return
        try:
            config = self._config()
            session = self._session(config)
            with DataSource(self.settings.accounting_database) as source:
                article = source.article(sku)
                twins = self._twins(config, source) if article else {}
            if article is None:
                self.log.warn("Artikel %s: in den Lexware-Daten nicht gefunden." % sku)
                return
            self.log.info("Artikel %s (Lexware): %s, Bestand %s, Preis brutto %s." % (
                sku, article["bezeichnung"], german_number(article["bestand"]), german_number(gross_price(article), 2)))
            skip = self._skip_reason(config, article)
            if skip:
                self.log.warn("Artikel %s: wird nicht synchronisiert. %s" % (sku, skip))
                return
            twins = twins.get(sku_key(article["artikelnr"]))
            if twins:
                self.log.error(self._twins_text(twins))
                return
            self._taxes = self._read_taxes(session, config)
            product = self._lookup(session, [sku]).get(sku_key(sku))
            if isinstance(product, _Malformed):
                self.log.error("Artikel %s: %s" % (sku, product.why))
                return
            refusal = self._refusal(config, article, product)
            if refusal:
                self.log.error("Artikel %s: %s" % (sku, refusal))
                return
            if product is None:
                self.log.warn("Artikel %s: nicht im Shop gefunden." % sku
                              + (" Der Sync würde ihn anlegen." if self.kind == "articles" else ""))
                return
            stock = product.get("stock_quantity")
            self.log.info("Artikel %s (Shop): %s, Bestand %s." % (
                sku, product.get("name", ""), "unbekannt" if stock is None else german_number(stock)))
            if product.get("manage_stock") is not True:
                self.log.info("Artikel %s: der Shop verwaltet für diesen Artikel keinen Bestand; der Sync überträgt "
                              "keinen Bestand." % sku)
            try:
                status = read_json_object(os.path.join(self.program_dir, self.kind_settings["status"]))
            except ValueError:
                status = {}
            changes = self._changes(config, article, product, _locked_products(status))
            if changes:
                self.log.info("Artikel %s: der Sync würde ändern: %s." % (
                    sku, ", ".join(_change_text(k, v) for k, v in changes.items())))
            else:
                self.log.info("Artikel %s: Shop und Lexware stimmen überein." % sku)
        except ValueError:
            self.log.error("Die Konfiguration (config.json) ist beschädigt.")
        except (DataSourceError, ShopError) as exc:
            self.log.error("Artikel %s: %s" % (sku, exc.message))
        finally:
            self._close_sessions()


def _setup_logging(program_dir, kind):
    log_to_file(os.path.join(program_dir, "python", "logs"), "sync-%s.log" % kind,
                "%(asctime)s %(levelname)s %(message)s")


def _stop_on_input(run):
    """Stops the job when its standard input says "stop" or closes (the engine that started it has ended)."""
    def watch():
        try:
            for _line in sys.stdin:
                break
        except (OSError, ValueError):
            pass
        run.stop()

    threading.Thread(target=watch, name="stop-on-input", daemon=True).start()


def main(argv):
    watch_input = argv[2:] == ["--stop-on-input"]
    if len(argv) not in (2, 3) or (len(argv) == 3 and not watch_input) or argv[0] not in KINDS \
            or not os.path.isdir(argv[1]):
        sys.stderr.write("usage: python -m quorix_engine.syncjob stock|articles <program folder> [--stop-on-input]\n")
        return 2
    kind, program_dir = argv[0], os.path.abspath(argv[1])
    _setup_logging(program_dir, kind)
    settings = Settings(os.path.join(program_dir, "python"))
    synclog = open_log(program_dir, kind, settings)
    run = SyncRun(kind, program_dir, synclog, settings)

    def on_signal(signum, frame):
        # not here: the interrupted code may hold a lock that stop() takes
        threading.Thread(target=run.stop, daemon=True).start()

    for name in ("SIGTERM", "SIGINT", "SIGBREAK"):
        if hasattr(signal, name):
            signal.signal(getattr(signal, name), on_signal)
    if watch_input:
        _stop_on_input(run)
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
