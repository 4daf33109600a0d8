""""exportConfig" / "importConfig": the configuration archive Quorix-Konfiguration.zip.

The archive holds config.json, the shop profiles config-<shop>.json and the sync status
documents: a bounded number of small JSON files. The export writes only to a file of that
name in an existing folder and never over a file that is not such an archive. The import
checks the archive's totals before it writes anything, and replaces its files all together
or not at all.
"""
import json
import os
import re
import zipfile

from ..context import CommandError
from ..files import FileBatch, atomic_writer, files_matching, native_path
from ..reasons import reason, with_reason
from .profiles import STATUS_FILES, STATUS_OWNER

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
        else:
            chosen[_target_name(info.filename)] = info
    return chosen, skipped


def _document_bytes(zf, info):
    """The member's bytes, stored as they are; None when it holds no JSON object."""
    try:
        with zf.open(info) as member:
            data = member.read(MAX_MEMBER_SIZE + 1)
        if len(data) > MAX_MEMBER_SIZE:
            return None
        doc = json.loads(data.decode("utf-8-sig"))
        if not isinstance(doc, dict):
            return None
        del doc
        return data
    except (zipfile.BadZipFile, OSError, UnicodeError, ValueError, RuntimeError, RecursionError, NotImplementedError):
        return None


def import_config(ctx, params):
    source = native_path(params.get("path"))
    if not source or not os.path.isfile(source):
        raise CommandError("Die Archivdatei wurde nicht gefunden: %s" % (source or "(leer)"))
    try:
        zf = zipfile.ZipFile(source)
    except (zipfile.BadZipFile, OSError, ValueError, RuntimeError):
        raise CommandError("Die Datei ist kein Quorix-Konfigurationsarchiv (ZIP).") from None
    batch = FileBatch(private=True)
    try:
        with zf:
            chosen, skipped = _chosen_entries(zf)
            for name, info in chosen.items():
                # One member at a time: it goes to its temporary file before the next one is read.
                data = _document_bytes(zf, info)
                if data is None:
                    skipped.append(info.filename)
                    continue
                batch.add(os.path.join(ctx.program_dir, name), data)
                del data
        if skipped:
            ctx.log.warning("importConfig: %d archive entries skipped", len(skipped))
        if not batch:
            raise CommandError("Das Archiv enthält keine Quorix-Konfiguration.")
        batch.commit()
        # The imported status documents belong to the imported configuration's shop.
        try:
            os.remove(os.path.join(ctx.program_dir, STATUS_OWNER))
        except OSError:
            pass
    except OSError as exc:
        name = os.path.basename(exc.filename) if isinstance(exc.filename, str) else ""
        raise CommandError("Der Import wurde abgebrochen, es wurde nichts geändert: %s konnte nicht geschrieben werden (%s)."
                           % (name or "eine Datei", reason(exc))) from None
    finally:
        batch.discard()
    return "OK"


COMMANDS = {
    "exportConfig": export_config,
    "importConfig": import_config,
}
