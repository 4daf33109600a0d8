""""exportConfig" / "importConfig": the configuration archive Quorix-Konfiguration.zip."""
import io
import json
import os
import re
import zipfile

from ..context import CommandError
from ..files import atomic_write_bytes, atomic_write_json, files_matching, native_path

STATUS_FILES = ("sync-orders-status.json", "sync-stock-status.json", "sync-articles-status.json")
ARCHIVE_NAME = re.compile(r"^(config\.json|config-[^/\\\x00-\x1f:]+\.json|sync-(orders|stock|articles)-status\.json)$",
                          re.IGNORECASE)
MAX_MEMBER_SIZE = 8 * 1024 * 1024


def _archive_names(folder):
    return sorted(files_matching(folder, ARCHIVE_NAME))


def export_config(ctx, params):
    target = native_path(params.get("path"))
    if not target:
        raise CommandError("Kein Zielpfad für das Archiv angegeben.")
    folder = os.path.dirname(os.path.abspath(target))
    if not os.path.isdir(folder):
        raise CommandError("Der Ordner für das Archiv existiert nicht: %s" % folder)
    buf = io.BytesIO()
    with zipfile.ZipFile(buf, "w", zipfile.ZIP_DEFLATED) as zf:
        for name in _archive_names(ctx.program_dir):
            zf.write(os.path.join(ctx.program_dir, name), arcname=name)
    try:
        atomic_write_bytes(target, buf.getvalue())
    except OSError as exc:
        raise CommandError("Das Archiv konnte nicht gespeichert werden: %s" % exc.strerror) from None
    return "OK"


def import_config(ctx, params):
    source = native_path(params.get("path"))
    if not source or not os.path.isfile(source):
        raise CommandError("Die Archivdatei wurde nicht gefunden: %s" % (source or "(leer)"))
    try:
        zf = zipfile.ZipFile(source)
    except (zipfile.BadZipFile, OSError):
        raise CommandError("Die Datei ist kein Quorix-Konfigurationsarchiv (ZIP).") from None
    documents = {}
    skipped = []
    with zf:
        for info in zf.infolist():
            # Only plain top-level names this program writes itself; any folder part is refused.
            name = info.filename
            if info.is_dir() or not ARCHIVE_NAME.match(name):
                skipped.append(name)
                continue
            if info.file_size > MAX_MEMBER_SIZE:
                skipped.append(name)
                continue
            try:
                with zf.open(info) as member:
                    data = member.read(MAX_MEMBER_SIZE + 1)
                doc = json.loads(data.decode("utf-8-sig"))
            except (zipfile.BadZipFile, OSError, UnicodeDecodeError, ValueError, RuntimeError):
                skipped.append(name)
                continue
            if len(data) > MAX_MEMBER_SIZE or not isinstance(doc, dict):
                skipped.append(name)
                continue
            documents[name.lower() if name.lower() in ("config.json",) + STATUS_FILES else name] = doc
    if skipped:
        ctx.log.warning("importConfig: %d archive entries skipped", len(skipped))
    if not documents:
        raise CommandError("Das Archiv enthält keine Quorix-Konfiguration.")
    for name, doc in documents.items():
        atomic_write_json(os.path.join(ctx.program_dir, name), doc)
    return "OK"


COMMANDS = {
    "exportConfig": export_config,
    "importConfig": import_config,
}
