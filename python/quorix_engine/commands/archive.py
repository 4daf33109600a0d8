""""exportConfig" / "importConfig": the configuration archive Quorix-Konfiguration.zip.

The archive holds config.json, the shop profiles config-<shop>.json and the sync status
documents: a bounded number of small JSON files. The export writes only to a file of that
name in an existing folder and never over a file that is not such an archive. The import
checks the archive's totals before it writes anything, and replaces its files all together
or not at all. An archive with a configuration that the settings page would not save (a value
of another type, a folder with control characters), with status documents the program would not
take from its own, or that every later request would carry to a refusal, is refused whole,
naming the field, before anything is written or any sync job stopped.

An imported configuration of another shop takes the place of the active one as a profile switch
does: the status documents so far are kept for their shop, its running sync jobs end, and the
imported shop gets the archive's status documents, else its own kept ones, else none.
"""
import base64
import binascii
import json
import os
import re
import unicodedata
import urllib.parse
import zipfile

from .. import fieldcipher
from ..context import CommandError
from ..files import FileBatch, atomic_writer, files_matching, native_path
from ..reasons import reason, with_reason
from ..settings import Settings
from ..shopapi import is_loopback_host
from .profiles import PROFILE_PATTERN, STATUS_FILES, follow_configuration, give_back, shop_address

ARCHIVE_FILE = "Quorix-Konfiguration.zip"
ARCHIVE_NAME = re.compile(r"^(config\.json|config-[^/\\\x00-\x1f:]+\.json|sync-(orders|stock|articles)-status\.json)$",
                          re.IGNORECASE)
MAX_MEMBER_SIZE = 1024 * 1024
MAX_ENTRIES = 256
MAX_TOTAL_SIZE = 64 * 1024 * 1024


def _archive_names(folder):
    return sorted(files_matching(folder, ARCHIVE_NAME))


def is_config_archive(path):
    """Whether path is a ZIP file that holds nothing but the files of a configuration archive."""
    try:
        with zipfile.ZipFile(path) as zf:
            return all(not info.is_dir() and ARCHIVE_NAME.match(info.filename) for info in zf.infolist())
    except (zipfile.BadZipFile, OSError, ValueError, RuntimeError):
        return False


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
    try:
        with atomic_writer(target, private=True) as fh, zipfile.ZipFile(fh, "w", zipfile.ZIP_DEFLATED) as zf:
            for name in _archive_names(ctx.program_dir):
                zf.write(os.path.join(ctx.program_dir, name), arcname=name)
    except OSError as exc:
        raise CommandError(with_reason("Das Archiv konnte nicht gespeichert werden", exc)) from None
    return "OK"


def _target_name(name):
    lower = name.lower()
    return lower if lower in ("config.json",) + STATUS_FILES else name


def _chosen_entries(zf):
    """The entries to import, by the file name they get; refuses archives past the limits."""
    infos = zf.infolist()
    if len(infos) > MAX_ENTRIES:
        raise CommandError("Das Archiv enthält zu viele Einträge (%d, erlaubt sind %d). Es wurde nichts importiert."
                           % (len(infos), MAX_ENTRIES))
    total = sum(info.file_size for info in infos)
    if total > MAX_TOTAL_SIZE:
        raise CommandError("Das Archiv ist entpackt zu groß (%d MB, erlaubt sind %d MB). Es wurde nichts importiert."
                           % (-(-total // (1024 * 1024)), MAX_TOTAL_SIZE // (1024 * 1024)))
    chosen, skipped = {}, []
    for info in infos:
        # Only plain top-level names this program writes itself; any folder part is refused.
        if info.is_dir() or not ARCHIVE_NAME.match(info.filename) or info.file_size > MAX_MEMBER_SIZE:
            skipped.append(info.filename)
            continue
        name = _target_name(info.filename)
        if name in chosen:
            # which of the two is meant, nobody can tell: neither is taken
            raise CommandError("Das Archiv wurde nicht importiert, es wurde nichts geändert: Es enthält %s zweimal "
                               "(als %s und als %s)." % (name, _shown_key(chosen[name].filename),
                                                         _shown_key(info.filename)))
        chosen[name] = info
    return chosen, skipped


def _document(zf, info):
    """The member's bytes, stored as they are, and the JSON object they hold; None when they hold none."""
    try:
        with zf.open(info) as member:
            data = member.read(MAX_MEMBER_SIZE + 1)
        if len(data) > MAX_MEMBER_SIZE:
            return None
        doc = json.loads(data.decode("utf-8-sig"), parse_constant=_no_constant)
        if not isinstance(doc, dict):
            return None
        return data, doc
    except (zipfile.BadZipFile, OSError, UnicodeError, ValueError, RuntimeError, RecursionError, NotImplementedError):
        return None


def _no_constant(name):
    # NaN and Infinity are no JSON: the program could not read a file that holds them
    raise ValueError("not JSON: %s" % name)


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
# Characters no folder the dialog offers has in its path: control characters, and the marks that
# turn the direction of the text, so that a path shows other than it is.
_DIRECTION_MARKS = frozenset("\u200e\u200f\u202a\u202b\u202c\u202d\u202e\u2066\u2067\u2068\u2069")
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
    marks = sorted({ch for ch in text if unicodedata.category(ch) == "Cc" or ch in _DIRECTION_MARKS})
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


def _refuse_document(name, key, why):
    field = "„%s“ (%s)" % (FIELD_NAMES[key], key) if key in FIELD_NAMES else "„%s“" % _shown_key(key)
    who = "nimmt Quorix" if name in STATUS_FILES else "nehmen die Einstellungen"
    raise CommandError("Das Archiv wurde nicht importiert, es wurde nichts geändert: In %s %s den Wert des Feldes %s "
                       "nicht an. %s" % (_shown_key(name), who, field, why))


def import_config(ctx, params):
    source = native_path(params.get("path"))
    if not source or not os.path.isfile(source):
        raise CommandError("Die Archivdatei wurde nicht gefunden: %s" % (source or "(leer)"))
    try:
        zf = zipfile.ZipFile(source)
    except (zipfile.BadZipFile, OSError, ValueError, RuntimeError):
        raise CommandError("Die Datei ist kein Quorix-Konfigurationsarchiv (ZIP).") from None
    field_key = Settings(ctx.python_dir).field_key
    batch = FileBatch(private=True)
    configuration = None  # the archive's config.json, when it has a usable one
    try:
        with zf:
            chosen, skipped = _chosen_entries(zf)
            for name, info in chosen.items():
                # One member at a time: it goes to its temporary file before the next one is read.
                document = _document(zf, info)
                if document is None:
                    skipped.append(info.filename)
                    continue
                data, doc = document
                if name in STATUS_FILES:
                    problem = status_problem(doc)
                elif name == "config.json" or PROFILE_PATTERN.match(name):
                    problem = configuration_problem(doc, field_key)
                else:
                    problem = None
                if problem:
                    _refuse_document(name, *problem)
                if name == "config.json":
                    configuration = doc
                batch.add(os.path.join(ctx.program_dir, name), data)
                del data, document
        if skipped:
            ctx.log.warning("importConfig: %d archive entries skipped", len(skipped))
        if not batch:
            raise CommandError("Das Archiv enthält keine Quorix-Konfiguration.")
        _commit(ctx, batch, configuration)
    except OSError as exc:
        name = os.path.basename(exc.filename) if isinstance(exc.filename, str) else ""
        raise CommandError("Der Import wurde abgebrochen, es wurde nichts geändert: %s konnte nicht geschrieben werden (%s)."
                           % (name or "eine Datei", reason(exc))) from None
    finally:
        batch.discard()
    return "OK"


def _commit(ctx, batch, configuration):
    """Writes the checked archive. An imported configuration takes the place of the active one as a
    profile switch does: the status documents so far go to the shop they belong to (its sync jobs
    end first), and the imported shop gets the archive's, else its own kept ones, else none."""
    if configuration is None:
        # the configuration stays: the archive's status documents are those of its shop
        batch.commit()
        return
    url = configuration.get("woo.api.url")
    hand_back = follow_configuration(ctx, ctx.program_dir, shop_address(url if isinstance(url, str) else ""),
                                     ctx.log.warning)
    try:
        batch.commit()
    except OSError:
        give_back(hand_back, ctx.log.warning)
        raise


COMMANDS = {
    "exportConfig": export_config,
    "importConfig": import_config,
}
