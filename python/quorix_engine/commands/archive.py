""""exportConfig" / "importConfig": the configuration archive Quorix-Konfiguration.zip.

The archive holds config.json, the shop profiles config-<shop>.json, the sync status documents
and each other shop's store of them (status-<shop>.json, with the products its stock job made
private and the images its article job uploaded): a bounded number of JSON files, each within the
size its kind needs (the status documents of the largest shops fit, as the job writes them). The
export reads them as the engine reads every file (no link followed), checks them as the import
does, so that it never writes an archive its import would refuse, and writes only to a file of
that name in an existing folder and never over a file that is not such an archive. Status documents
of another shop than the configuration's (changed by hand, not loaded since) go in as the next load of
the configuration puts them: in that shop's store, and the kept ones of the configuration's shop live.
The import checks the archive's totals before it writes anything, and replaces its files all
together or not at all. An archive with a file of the program that the program could not read
(no JSON object, past its size, NaN, bytes that are no UTF-8), with a configuration that the
settings page would not save (a value of another type, a folder with control characters), with
status documents the program would not take from its own, or that every later request would
carry to a refusal, is refused whole, naming the file and the field, before anything is written
or any sync job stopped.

An imported configuration of another shop takes the place of the active one as a profile switch
does: the status documents so far are kept for their shop, its running sync jobs end, and the
imported shop gets the archive's status documents, else its own kept ones, else none. An archive
without a configuration brings status documents of the active shop. The sync jobs end before
status documents change, and what their documents in place know (the products the stock job made
private, the images that went up) is joined with what the archive's know. Of the two fetch dates
of the orders the later holds: the orders fetched until then are kept here, not in the archive.

The archive restores its own shop only: another shop's store that this installation keeps already
holds its own dates and state (the archive's copy may be older), and takes of the archive's only the
later records of the products the stock job made private and of the images that went up. The store
of a shop new to this installation comes from the archive whole, as when an installation is moved.
"""
import base64
import binascii
import datetime
import json
import math
import os
import re
import stat
import unicodedata
import urllib.parse
import zipfile
import zlib

from .. import fieldcipher
from ..context import CommandError
from ..files import (MAX_STORE_BYTES, FileBatch, UnusableFile, atomic_writer, files_matching, json_values,
                     max_json_values, native_path, read_bounded, read_own_json)
from ..orders import parse_fetch_date
from ..reasons import german_number, reason, with_reason
from ..settings import Settings
from ..shopapi import is_loopback_host
from ..sync.installation import keep_verdict
from ..sync.memory import STATUS_BYTES, join_kept_status, join_status, status_bytes
from .profiles import (PROFILE_PATTERN, STATUS_FILES, active_address, follow_configuration, give_back,
                       keep_active_configuration, newest_profiles, profile_key, profile_target, shop_address,
                       store_name, stores_before_load)
from .sync import stop_jobs

ARCHIVE_FILE = "Quorix-Konfiguration.zip"
ARCHIVE_NAME = re.compile(r"^(config\.json|config-[^/\\\x00-\x1f:]+\.json|sync-(orders|stock|articles)-status\.json|"
                          r"status-[^/\\\x00-\x1f:]+\.json)$", re.IGNORECASE)
STORE_NAME = re.compile(r"^status-[^/\\\x00-\x1f:]+\.json$", re.IGNORECASE)
MB = 1024 * 1024
# A configuration or profile is a few KB; a status document as large as the job writes and the program
# reads one (one bound for all three), a shop's store three of them.
MAX_CONFIG_SIZE = 1 * MB
MAX_STATUS_SIZE = STATUS_BYTES
MAX_STORE_SIZE = MAX_STORE_BYTES
MAX_ENTRIES = 256
MAX_TOTAL_SIZE = 256 * MB
NOTHING_CHANGED = "Das Archiv wurde nicht importiert, es wurde nichts geändert: "
NOT_EXPORTED = "Das Archiv wurde nicht gespeichert: "


def _is_store(name):
    return bool(STORE_NAME.match(name))


def _size_limit(name):
    if _is_store(name):
        return MAX_STORE_SIZE
    return MAX_STATUS_SIZE if name.lower() in STATUS_FILES else MAX_CONFIG_SIZE


def _megabytes(size):
    return german_number(math.ceil(size * 10 / MB) / 10)


def _past_limits(name, size, values):
    """Why a file of the program does not fit an archive, or None."""
    limit = _size_limit(name)
    if size > limit:
        return "%s ist %s MB groß; ein Archiv nimmt diese Datei bis %d MB auf." % (name, _megabytes(size), limit // MB)
    if values > max_json_values(limit):
        return "%s enthält mehr Werte, als ein Archiv aufnimmt (mehr als %s)." % (
            name, "{:,}".format(max_json_values(limit)).replace(",", "."))
    return None


def is_config_archive(path):
    """Whether path is a ZIP file that holds nothing but the files of a configuration archive."""
    try:
        with zipfile.ZipFile(path) as zf:
            return all(not info.is_dir() and ARCHIVE_NAME.match(info.filename) for info in zf.infolist())
    except (zipfile.BadZipFile, OSError, ValueError, RuntimeError):
        return False


def _exported_files(folder):
    """The files an archive of folder carries: config.json and the status documents by their exact
    names, one file per shop profile (its newest, as the chooser lists it) and the other shops' stores
    of status documents."""
    fixed = [n for n in ("config.json",) + STATUS_FILES if os.path.lexists(os.path.join(folder, n))]
    stores = [n for n in files_matching(folder, STORE_NAME) if ARCHIVE_NAME.match(n)]
    return sorted(fixed + [n for n in newest_profiles(folder) if ARCHIVE_NAME.match(n)] + stores)


def _read_for_export(folder, name):
    """A file of the program folder for the archive, read as the engine reads its files (no link
    followed, no pipe, within the size its kind may have); CommandError naming it and why not."""
    path = os.path.join(folder, name)
    limit = _size_limit(name)
    try:
        return read_bounded(path, limit)
    except UnusableFile as exc:
        try:
            info = os.lstat(path)
        except OSError:
            info = None
        if info is not None and stat.S_ISREG(info.st_mode) and info.st_size > limit:
            raise CommandError(NOT_EXPORTED + _past_limits(name, info.st_size, 0)) from None
        raise CommandError(NOT_EXPORTED + "%s wird nicht gelesen. Grund: %s" % (name, exc.cause)) from None
    except OSError as exc:
        raise CommandError(with_reason(NOT_EXPORTED + "%s ließ sich nicht lesen" % name, exc)) from None


def _documents_at_load(folder, stores, field_key):
    """{file name: bytes} of the status documents as the next load of the configuration puts them:
    the live ones in the store of their shop (stores[0]), those of the store of config.json's shop
    (stores[1]) as the live ones."""
    kept, taken = stores
    docs = {}
    for name in STATUS_FILES:
        if os.path.lexists(os.path.join(folder, name)):
            doc = _checked(name, _read_for_export(folder, name), field_key, NOT_EXPORTED)
            if doc:
                docs[name] = doc
    made = {kept: status_bytes(docs)}
    if taken and os.path.lexists(os.path.join(folder, taken)):
        store = _checked(taken, _read_for_export(folder, taken), field_key, NOT_EXPORTED)
        made.update({name: status_bytes(store[name]) for name in STATUS_FILES
                     if isinstance(store.get(name), dict) and store[name]})
    return made


def export_config(ctx, params):
    target = native_path(params.get("path"))
    if not target:
        raise CommandError("Kein Zielpfad für das Archiv angegeben.")
    if not os.path.isabs(target) or os.path.basename(target) != ARCHIVE_FILE:
        raise CommandError("Das Archiv wird nur als \"%s\" in einem Ordner gespeichert, nicht als: %s"
                           % (ARCHIVE_FILE, target))
    folder = os.path.dirname(target)
    if not os.path.isdir(folder):
        raise CommandError("Der Ordner für das Archiv existiert nicht: %s" % folder)
    if os.path.lexists(target) and (os.path.islink(target) or not os.path.isfile(target)
                                    or not is_config_archive(target)):
        raise CommandError("Die vorhandene Datei %s ist kein Quorix-Konfigurationsarchiv und wird nicht überschrieben."
                           % target)
    field_key = Settings(ctx.python_dir).field_key
    names = _exported_files(ctx.program_dir)
    # Status documents of another shop than the configuration's go in as the program holds them after
    # its next load of the configuration: as that shop's store, and the configuration's shop's kept
    # ones as the status documents. Imported, no shop gets another's dates, locks and images.
    made = {}
    stores = stores_before_load(ctx.program_dir)
    if stores:
        made = _documents_at_load(ctx.program_dir, stores, field_key)
        names = sorted({n for n in names if n.lower() not in STATUS_FILES and n.lower() != stores[0].lower()}
                       | set(made))
    if len(names) > MAX_ENTRIES:
        raise CommandError("Das Archiv wurde nicht gespeichert: Es wären %d Dateien, ein Archiv nimmt bis %d auf."
                           % (len(names), MAX_ENTRIES))
    total = 0
    try:
        with atomic_writer(target, private=True) as fh, zipfile.ZipFile(fh, "w", zipfile.ZIP_DEFLATED) as zf:
            for name in names:
                data = made[name] if name in made else _read_for_export(ctx.program_dir, name)
                total += len(data)
                if total > MAX_TOTAL_SIZE:
                    raise CommandError(NOT_EXPORTED + "Die Dateien sind zusammen größer als %d MB."
                                       % (MAX_TOTAL_SIZE // MB))
                # an archive that its import would refuse is not written: nothing of the shop is left out
                _checked(name, data, field_key, NOT_EXPORTED)
                # dated now: ZIP cannot date a file from before 1980
                zf.writestr(name, data)
                del data
    except OSError as exc:
        raise CommandError(with_reason("Das Archiv konnte nicht gespeichert werden", exc)) from None
    return "OK"


def _target_name(name):
    lower = name.lower()
    if lower in ("config.json",) + STATUS_FILES:
        return lower
    if _is_store(name):
        return store_name(name)
    return name


def _identity(name):
    """What makes two members one file of the program: a profile is its shop's."""
    return ("profile", profile_key(name)) if PROFILE_PATTERN.match(name) and name.lower() != "config.json" \
        else ("file", name)


def _chosen_entries(zf):
    """The entries to import, by the file name they get; refuses archives past the limits, and any
    file of the program past the size of its kind or present twice."""
    infos = zf.infolist()
    if len(infos) > MAX_ENTRIES:
        raise CommandError("Das Archiv enthält zu viele Einträge (%d, erlaubt sind %d). Es wurde nichts importiert."
                           % (len(infos), MAX_ENTRIES))
    total = sum(info.file_size for info in infos)
    if total > MAX_TOTAL_SIZE:
        raise CommandError("Das Archiv ist entpackt zu groß (%d MB, erlaubt sind %d MB). Es wurde nichts importiert."
                           % (-(-total // MB), MAX_TOTAL_SIZE // MB))
    chosen, seen, skipped = {}, {}, []
    for info in infos:
        # Only plain top-level names this program writes itself; any folder part is refused.
        if info.is_dir() or not ARCHIVE_NAME.match(info.filename):
            skipped.append(info.filename)
            continue
        name = _target_name(info.filename)
        problem = _past_limits(_shown_key(info.filename), info.file_size, 0)
        if problem:
            raise CommandError(NOTHING_CHANGED + problem)
        identity = _identity(name)
        if identity in seen:
            # which of the two is meant, nobody can tell: neither is taken
            first = seen[identity]
            raise CommandError(NOTHING_CHANGED + "Es enthält %s zweimal (als %s und als %s)." % (
                _target_name(first.filename), _shown_key(first.filename), _shown_key(info.filename)))
        seen[identity] = info
        chosen[name] = info
    return chosen, skipped


class _NotJson:
    """NaN, Infinity or -Infinity where a JSON value stands: no JSON, which the program cannot read."""

    def __init__(self, text):
        self.text = text


def _first_place(doc, wrong):
    """The keys (and list positions) that lead to the first value or key of doc for which wrong()
    holds, None when there is none. Walks the document with one iterator per level entered."""
    path, levels = [], [iter(doc.items())]
    while levels:
        step = next(levels[-1], None)
        if step is None:
            levels.pop()
            if path:
                path.pop()
            continue
        key, value = step
        if isinstance(key, str) and wrong(key):
            return path + [key]
        if isinstance(value, dict):
            path.append(key)
            levels.append(iter(value.items()))
        elif isinstance(value, list):
            path.append(key)
            levels.append(enumerate(value))
        elif wrong(value):
            return path + [key]
    return None


def _where(path):
    """Where below its field a value stands, as the message says it: " bei „a“ › „b“" ("" for the field itself)."""
    if len(path) < 2:
        return ""
    return " bei " + " › ".join("„%s“" % _shown_key(str(key)) for key in path[1:])


def _not_a_number(value):
    return isinstance(value, _NotJson) or (isinstance(value, float) and not math.isfinite(value))


def _undecodable(value):
    """A text holding bytes that were no UTF-8 (kept as U+DC80..U+DCFF by the reading)."""
    return isinstance(value, str) and any("\udc80" <= ch <= "\udcff" for ch in value)


def _document(zf, info, name, prefix=NOTHING_CHANGED):
    """The member's bytes and the JSON object they hold. CommandError, naming the file and where it
    can the field, for a member the program could not read as its own file."""
    shown = _shown_key(info.filename)
    limit = _size_limit(name)
    try:
        with zf.open(info) as member:
            data = member.read(limit + 1)
    except (zipfile.BadZipFile, OSError, ValueError, RuntimeError, NotImplementedError, EOFError, zlib.error):
        raise CommandError(prefix + "%s lässt sich aus dem Archiv nicht entpacken (das Archiv ist beschädigt "
                           "oder verschlüsselt)." % shown) from None
    return data, _parsed(data, shown, name, prefix)


def _parsed(data, shown, name, prefix):
    """The JSON object a file of the program holds; CommandError (prefix, the file, where it can the field)
    for one the program could not read as its own."""
    problem = _past_limits(shown, len(data), json_values(data, max_json_values(_size_limit(shown))))
    if problem:
        raise CommandError(prefix + problem)
    try:
        text, undecodable = data.decode("utf-8-sig"), False
    except UnicodeDecodeError:
        text, undecodable = data.decode("utf-8-sig", "surrogateescape"), True
    try:
        doc = json.loads(text, parse_constant=_NotJson)
    except RecursionError:
        raise CommandError(prefix + "%s ist zu tief verschachtelt, um gelesen zu werden." % shown) from None
    except ValueError as exc:
        raise CommandError(prefix + "%s ist keine gültige JSON-Datei (Fehler in Zeile %s, Spalte %s)." % (
            shown, getattr(exc, "lineno", "?"), getattr(exc, "colno", "?"))) from None
    del text
    if not isinstance(doc, dict):
        raise CommandError(prefix + "%s enthält kein JSON-Objekt mit Feldern, sondern %s." % (
            shown, _kind_of(doc) if not isinstance(doc, _NotJson) else doc.text))
    place = _first_place(doc, _not_a_number)
    if place:
        value = _first_value(doc, place)
        what = "„%s“, das ist keine Zahl, die JSON kennt" % value.text if isinstance(value, _NotJson) \
            else "eine Zahl, die zu groß ist, um gelesen zu werden"
        _refuse_document(name, place[0], "Er %s %s." % ("enthält" + _where(place) if len(place) > 1 else "ist", what),
                         prefix)
    if undecodable:
        place = _first_place(doc, _undecodable) or [""]
        _refuse_document(name, place[0], "Er enthält%s Bytes, die kein UTF-8-Text sind." % _where(place), prefix)
    return doc


def _checked(name, data, field_key, prefix):
    """The document of a file of the program as its import takes it; CommandError (prefix) naming the
    file and the field for one it would refuse: a configuration the settings would not save, status
    documents the program would not take from its own."""
    doc = _parsed(data, _shown_key(name), name, prefix)
    if _is_store(name):
        for key, status in doc.items():
            if key not in STATUS_FILES:
                continue
            if not isinstance(status, dict):
                _refuse_document(name, key, "Er muss ein Status-Dokument sein, ist aber %s." % _kind_of(status), prefix)
            problem = status_problem(status)
            if problem:
                _refuse_document(name, key, "Bei „%s“: %s" % (_shown_key(problem[0]), problem[1]), prefix)
        return doc
    problem = status_problem(doc) if name.lower() in STATUS_FILES else configuration_problem(doc, field_key)
    if problem:
        _refuse_document(name, *problem, prefix)
    return doc


def _first_value(doc, path):
    for key in path:
        doc = doc[key]
    return doc


# The names the settings page gives its fields (in its messages of missing values, or as captions).
FIELD_NAMES = {"woo.api.url": "URL", "woo.api.key": "Consumer Key", "woo.api.secret": "Consumer Secret",
               "woo.api.exportPath": "Export-Pfad", "lexware.api.taxZone": "Steuerzone",
               "sync.articles.pathImages": "Pfad Artikelbilder"}
BAD_CHARACTERS = "Er enthält ein Nullzeichen oder ein unvollständiges Unicode-Zeichen."

# What the settings page saves under the keys of its configuration: a switch's true or false, a
# field's text. A key of no control of the page is kept as it is.
SWITCH_KEYS = frozenset((
    "woo.api.queryByTimestamp", "woo.api.queryClosedOrders", "woo.api.updateOrders", "woo.api.fullPrecision",
    "lexware.api.exportGros", "lexware.api.odbc", "lexware.api.orderIDReference", "lexware.api.noteOrderNote",
    "lexware.api.shippingAsPos", "lexware.api.shippingGross", "lexware.api.exportFileNoDate",
    "sync.stock.lockOutOfStock", "sync.stock.onlyWebArticles", "sync.articles.drafts", "sync.articles.outOfStock",
    "sync.articles.replaceImagesOnUpdate", "sync.articles.tieredPrices", "sync.articles.syncImages",
    "sync.articles.updateCategories", "sync.articles.onlyWebArticles", "sync.articles.imageCategory",
    "sync.articles.shortDescription", "sync.articles.syncDescription", "sync.articles.protectRegularPrice",
    "sync.articles.syncPrices", "sync.articles.protectTitle", "sync.articles.syncWeight",
    "sync.articles.syncBarcode"))
TEXT_KEYS = frozenset((
    "woo.api.url", "woo.api.key", "woo.api.secret", "woo.api.exportPath", "woo.api.restUsr", "woo.api.restPwd",
    "woo.api.taxStandard", "woo.api.taxReduced", "lexware.api.taxZone", "lexware.api.company", "lexware.api.user",
    "lexware.api.password", "lexware.api.dsName", "lexware.api.revenueStandard", "lexware.api.revenueReduced",
    "sync.stock.ipcIP", "sync.stock.ipcPort", "sync.articles.ipcIP", "sync.articles.ipcPort",
    "sync.articles.pathImages"))
# The two folders, which the page takes only from the folder dialog.
PATH_KEYS = ("woo.api.exportPath", "sync.articles.pathImages")
# What no folder path of the settings may hold, as the settings page refuses it too (one rule, so that
# what the page saves the archive restores; tests/common/folder_paths.json holds the cases of both):
# control characters, line and paragraph separators (the path would break onto another line), and the
# marks that turn the direction of the text (it would show in another order than it is). Every other
# character a Windows folder name may hold is taken, the soft hyphen U+00AD and the zero-width space
# U+200B among them.
_PATH_CATEGORIES = frozenset(("Cc", "Zl", "Zp"))
_DIRECTION_MARKS = frozenset("\u061c\u200e\u200f\u202a\u202b\u202c\u202d\u202e\u2066\u2067\u2068\u2069")
# The dates of the status documents, which the program reads as texts.
STATUS_DATE_KEYS = ("woo.api.lastSyncOrders", "lastSync", "lastSyncImages")


def _bad_text(text):
    """A NUL or a lone surrogate: the engine refuses every request that carries such a text."""
    if "\x00" in text:
        return True
    try:
        text.encode("utf-8")
    except UnicodeEncodeError:
        return True
    return False


def _holds_bad_text(value):
    if isinstance(value, str):
        return _bad_text(value)
    if isinstance(value, dict):
        return any(_bad_text(k) or _holds_bad_text(v) for k, v in value.items())
    if isinstance(value, list):
        return any(_holds_bad_text(v) for v in value)
    return False


def _shown_text(value):
    """A member's value as the settings page shows it in its field."""
    if value is None or isinstance(value, (dict, list)):
        return ""
    if isinstance(value, str):
        return value
    return json.dumps(value)


def _starts_with(text, prefix):
    return text[:len(prefix)].isascii() and text[:len(prefix)].lower() == prefix


def _on_this_computer(url):
    """An http:// address of a shop on this computer, which the engine reaches without TLS (and
    an installation working with it exports in its archive)."""
    if not _starts_with(url, "http://"):
        return False
    try:
        return is_loopback_host(urllib.parse.urlsplit(url).hostname)
    except ValueError:
        return False


def _kind_of(value):
    """What a JSON value is, as a message names it."""
    if value is None:
        return "leer (null)"
    if isinstance(value, bool):
        return "der Schalterwert %s" % json.dumps(value)
    if isinstance(value, (int, float)):
        return "die Zahl %s" % json.dumps(value)
    if isinstance(value, str):
        return "der Text „%s“" % _shown_key(value[:40] + ("…" if len(value) > 40 else ""))
    return "eine Liste" if isinstance(value, list) else "ein Objekt"


def _path_marks(text):
    """The characters of text that no folder path holds, as U+ numbers."""
    marks = sorted({ch for ch in text if unicodedata.category(ch) in _PATH_CATEGORIES or ch in _DIRECTION_MARKS})
    return ", ".join("U+%04X" % ord(ch) for ch in marks)


def _type_problem(doc):
    """(field, why) for the first value of a field of the settings page that the page would not
    save so: a switch holds true or false, a field a text, a folder no control character."""
    for key, value in doc.items():
        if key in SWITCH_KEYS and not isinstance(value, bool):
            return key, "Er muss ein Schalterwert sein (true oder false), ist aber %s." % _kind_of(value)
        if key in TEXT_KEYS and not isinstance(value, str):
            return key, "Er muss ein Text sein, ist aber %s." % _kind_of(value)
        if key in PATH_KEYS and _path_marks(value):
            return key, "Er enthält Zeichen, die in keinem Ordnerpfad stehen (%s)." % _path_marks(value)
    return None


def configuration_problem(doc, field_key):
    """(field, why) for the first value of a configuration document that the settings page would
    not save as typed, or that would make the engine refuse every request carrying it; None when
    there is none. An empty field stays empty, as a new installation's."""
    for key, value in doc.items():
        if _bad_text(key) or _holds_bad_text(value):
            return key, BAD_CHARACTERS
    problem = _type_problem(doc)
    if problem:
        return problem
    url = _shown_text(doc.get("woo.api.url"))
    if url and not _starts_with(url, "https://") and not _on_this_computer(url):
        return "woo.api.url", "Die API-URL muss mit https:// beginnen und Ihr Shop benötigt ein gültiges SSL-Zertifikat."
    for key, prefix, text in (("woo.api.key", "ck_", "Der Consumer Key muß mit ck_ beginnen."),
                              ("woo.api.secret", "cs_", "Das Consumer Secret muß mit cs_ beginnen.")):
        stored = doc.get(key)
        if not isinstance(stored, str) or not stored:
            continue
        clear = _deciphered(stored, field_key)
        if clear is None:
            continue  # not this installation's to decipher: the field shows empty and keeps it
        if clear and (_bad_text(clear) or not _starts_with(clear, prefix)):
            return key, BAD_CHARACTERS if _bad_text(clear) else text
    return None


def _deciphered(stored, field_key):
    """The clear text of an enciphered field as the settings page takes it; None when the page
    cannot decipher it (no Base64 text, or no UTF-8 text under this installation's key)."""
    try:
        raw = base64.b64decode("".join(stored.split()).encode("ascii"), validate=True)
        return fieldcipher.rc4(raw, field_key.encode("utf-8")).decode("utf-8")
    except (binascii.Error, UnicodeError, ValueError):
        return None


def _shown_key(key):
    """A member's name as the message shows it: control characters escaped."""
    return json.dumps(key, ensure_ascii=False)[1:-1].encode("utf-8", "backslashreplace").decode("utf-8")


def status_problem(doc):
    """(field, why) for the first value of a status document that the program does not take from
    its own (a date that is no text), or that would make the engine refuse every request carrying
    it; None when there is none."""
    for key, value in doc.items():
        if _bad_text(key) or _holds_bad_text(value):
            return key, BAD_CHARACTERS
    for key in STATUS_DATE_KEYS:
        value = doc.get(key)
        if value is not None and not isinstance(value, str):
            return key, "Er muss ein Datum als Text sein, ist aber %s." % _kind_of(value)
    return None


def _refuse_document(name, key, why, prefix=NOTHING_CHANGED):
    field = "„%s“ (%s)" % (FIELD_NAMES[key], key) if key in FIELD_NAMES else "„%s“" % _shown_key(key)
    who = "nimmt Quorix" if name.lower() in STATUS_FILES or _is_store(name) else "nehmen die Einstellungen"
    raise CommandError("%sIn %s %s den Wert des Feldes %s nicht an. %s" % (prefix, _shown_key(name), who, field, why))


def import_config(ctx, params):
    """"OK" when the archive is imported. What the import kept instead of the archive's or set aside the
    user is told: with {"notes": true} the answer is {"result": "OK", "notes": [texts]}, a failure's
    text ends with what was set aside."""
    told, kept = [], []  # what the import set aside (or warns of); what it kept instead of the archive's

    def tell(text):
        ctx.log.warning(text)
        told.append(text)

    def keep(text):
        ctx.log.warning(text)
        kept.append(text)

    try:
        _import(ctx, native_path(params.get("path")), tell, keep)
    except CommandError as exc:
        if not told:
            raise
        raise CommandError(" ".join([exc.message] + told)) from None
    if params.get("notes") is True:
        return {"result": "OK", "notes": told + kept}
    return "OK"


def _import(ctx, source, tell, keep):
    if not source or not os.path.isfile(source):
        raise CommandError("Die Archivdatei wurde nicht gefunden: %s" % (source or "(leer)"))
    try:
        zf = zipfile.ZipFile(source)
    except (zipfile.BadZipFile, OSError, ValueError, RuntimeError):
        raise CommandError("Die Datei ist kein Quorix-Konfigurationsarchiv (ZIP).") from None
    field_key = Settings(ctx.python_dir).field_key
    batch = FileBatch(private=True)
    configuration = None  # the archive's config.json, when it has one
    statuses = {}  # status document -> what it holds, joined with the one in place when written
    stores = {}  # a shop's store of status documents -> its member, read again to be joined when written
    try:
        with zf:
            chosen, skipped = _chosen_entries(zf)
            for name, info in chosen.items():
                # One member at a time: it goes to its temporary file before the next one is read.
                data, _doc = _document(zf, info, name)
                doc = _checked(name, data, field_key, NOTHING_CHANGED)
                if name in STATUS_FILES:
                    statuses[name] = doc
                elif _is_store(name):
                    stores[name] = info
                else:
                    if name == "config.json":
                        configuration = doc
                    target = name if name == "config.json" else profile_target(ctx.program_dir, name)
                    batch.add(os.path.join(ctx.program_dir, target), data)
                del data, doc, _doc
            if skipped:
                ctx.log.warning("importConfig: %d archive entries skipped", len(skipped))
            if not batch and not statuses and not stores:
                raise CommandError("Das Archiv enthält keine Quorix-Konfiguration.")
            _commit(ctx, batch, configuration, statuses, stores, zf, tell, keep)
    except OSError as exc:
        name = os.path.basename(exc.filename) if isinstance(exc.filename, str) else ""
        raise CommandError("Der Import wurde abgebrochen, es wurde nichts geändert: %s konnte nicht geschrieben werden (%s)."
                           % (name or "eine Datei", reason(exc))) from None
    finally:
        batch.discard()


ORDERS_STATUS = "sync-orders-status.json"
ORDERS_DATE = "woo.api.lastSyncOrders"


def _fetch_moment(doc):
    """The fetch date of an orders status document as a comparable text; None when it has none
    that can be read."""
    try:
        return parse_fetch_date(doc.get(ORDERS_DATE) if isinstance(doc.get(ORDERS_DATE), str) else "")
    except ValueError:
        return None


def _shown_date(moment):
    """A fetch moment (ISO 8601, the PC's wall time) as the date field shows it: 05.03.2026 10:00:00."""
    return datetime.datetime.strptime(moment, "%Y-%m-%dT%H:%M:%S").strftime("%d.%m.%Y %H:%M:%S")


def _joined_orders(incoming, in_place, keep):
    """The archive's orders status joined with the one in place for the same shop: its date is the
    later of the two. The orders fetched until the later one are in the kept orders here (listed, or
    kept as exported), which no archive carries; a fetch from the archive's earlier date would list the
    orders exported since again, with the closed orders as new ones. keep(text) tells the user so."""
    ours, theirs = _fetch_moment(in_place), _fetch_moment(incoming)
    if ours is None or (theirs is not None and theirs >= ours):
        return incoming
    archived = incoming.get(ORDERS_DATE) if isinstance(incoming.get(ORDERS_DATE), str) else ""
    if theirs is not None:
        instead = "und wurde nicht auf das ältere Datum der Sicherung (%s) zurückgesetzt" % _shown_date(theirs)
    elif archived.strip():
        instead = "statt des ungültigen Datums der Sicherung („%s“)" % _shown_key(archived)
    else:
        instead = "statt des leeren Datums der Sicherung"
    keep("Das Abrufdatum der Bestellungen bleibt beim %s %s: Sonst würden die seither abgerufenen und exportierten "
         "Bestellungen erneut als neu aufgelistet. Ein früheres Datum können Sie im Feld „Letzter Abruf“ eintragen."
         % (_shown_date(ours), instead))
    return dict(incoming, **{ORDERS_DATE: in_place[ORDERS_DATE]})


def _joined(name, incoming, in_place, keep):
    """A status document of the archive joined with the one in place for the same shop."""
    return _joined_orders(incoming, in_place, keep) if name == ORDERS_STATUS else join_status(incoming, in_place)


def _kept_store(incoming, in_place):
    """The archive's store of another shop's status documents joined with the one this installation
    keeps of that shop: this installation's dates and state of the shop hold, as the shop was when it
    was last active here, and of the products the job made private and the images that went up each
    takes the later record."""
    joined = dict(in_place)
    for doc_name in STATUS_FILES:
        theirs, here = incoming.get(doc_name), in_place.get(doc_name)
        if isinstance(theirs, dict):
            doc = join_kept_status(theirs, here if isinstance(here, dict) else {})
            if doc:
                joined[doc_name] = doc
    return joined


def _store_from_elsewhere(incoming):
    """The archive's store of a shop new to this installation, whole: the products its stock job made
    private are the archive's word there, made by no job here, as those of the archive's documents of a
    shop here are (join_status)."""
    return {name: join_status(doc, {}) if name in STATUS_FILES and isinstance(doc, dict) else doc
            for name, doc in incoming.items()}


def _within_bound(name, data, bound):
    if len(data) > bound:
        raise CommandError(NOTHING_CHANGED + "Zusammen mit dem, was diese Installation sich schon gemerkt hat, "
                           "wäre %s %s MB groß; Quorix liest diese Datei bis %d MB." % (
                               name, _megabytes(len(data)), bound // MB))
    return data


def _commit(ctx, batch, configuration, statuses, stores, zf, tell, keep):
    """Writes the checked archive. An imported configuration takes the place of the active one as a
    profile switch does: the status documents so far go to the shop they belong to (its sync jobs
    end first), and the imported shop gets the archive's, else its own kept ones, else none. Without
    a configuration the archive's status documents are the active shop's. The sync jobs end before
    status documents change, and each of the archive's is joined with the one in place; each other
    shop's store of them is the archive's where the shop has none here, else this one joined with
    the archive's later records (_kept_store). tell(text): a file set aside or a warning; keep(text): a
    value of the archive the one in place was kept for."""
    folder = ctx.program_dir
    hand_back = None
    if configuration is not None or statuses or stores:
        if configuration is not None:
            url = configuration.get("woo.api.url")
            address = shop_address(url if isinstance(url, str) else "")
            keep_active_configuration(folder, address, NOTHING_CHANGED)
        else:
            address = active_address(folder)
        hand_back = follow_configuration(ctx, folder, address, tell, brought=bool(statuses))
    try:
        if statuses:
            # the jobs of the same shop: what they know is in their documents once they have ended
            stop_jobs(ctx, "weil eine Konfiguration importiert wird")
        for name in list(statuses):
            incoming = statuses.pop(name)
            path = os.path.join(folder, name)
            joined = _joined(name, incoming, keep_verdict(read_own_json(path, tell, MAX_STATUS_SIZE), path), keep)
            del incoming
            batch.add(os.path.join(folder, name), _within_bound(name, status_bytes(joined), MAX_STATUS_SIZE))
            del joined
        for name, info in stores.items():
            # one store at a time, read again from the archive: only one is held in memory
            incoming = _document(zf, info, name)[1]
            path = os.path.join(folder, name)
            in_place = read_own_json(path, tell, MAX_STORE_SIZE)
            # a damaged store in place is set aside by the reading: the shop has none here then
            joined = _kept_store(incoming, in_place) if os.path.lexists(path) else _store_from_elsewhere(incoming)
            del incoming, in_place
            batch.add(path, _within_bound(name, status_bytes(joined), MAX_STORE_SIZE))
            del joined
        batch.commit()
    except (OSError, CommandError):
        if hand_back is not None:
            give_back(hand_back, tell)
        raise


COMMANDS = {
    "exportConfig": export_config,
    "importConfig": import_config,
}
