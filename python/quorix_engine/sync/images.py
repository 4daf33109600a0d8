"""The article job's images: the image files of the image folder (which article they belong to, read
only from within the folder, their names for WordPress), what the status remembers of the files that
went through, their uploads to the media library and their attachment to the products."""
import collections
import datetime
import os
import re
import unicodedata
import urllib.parse

from ..config import flag, text
from ..files import UnusableFile, read_bounded, read_own_json
from ..orders import parse_fetch_date
from ..reasons import with_reason
from ..shopapi import ShopError, ShopSession
from .locks import Stopped
from .memory import (IMAGES_KEY, RECORDED, STATUS_BYTES, entry_bytes, put_uploading_mark, record_time, recorded,
                     status_bytes, uploading_mark, write_status)
from .shop import ABORT_CODES, parent_id, product_id, sentence, sku_key

IMAGE_TYPES = (".jpg", ".jpeg", ".png", ".gif", ".webp")
MAX_IMAGE_BYTES = 20 * 1024 * 1024  # larger files are no product images; no shop takes them
UPLOAD_FAILURES_IN_A_ROW = 3    # uploads that found no shop to answer; then the pass's other images wait
# Uploads whose answer did not come: WordPress may have taken the file all the same, so the media
# library is asked before it goes up again. The job's own time-out and a server in front of
# WordPress that gave up waiting for it (504) mean that WordPress did not answer in time.
UNANSWERED = ("connection", "timeout", "ssl", 504)
NO_ANSWER_IN_TIME = ("timeout", 504)
# The moment an upload was sent is kept on WordPress's own clock where it can be: the date WordPress gave
# the newest item of the library, or the job's latest upload, before it (never the "Date" of its answers,
# which a proxy or CDN in front of it may set by another clock); the job's own clock when the library
# gave no such date or one ahead of the job's clock (an item dated in the future). WordPress compares
# the look-up's "after" with the items' dates in the site's zone, not in UTC: an upload in the hour
# repeated when summer time ends, or after the site's zone was changed, is dated earlier in that zone
# than an instant before it. The look-up asks from far enough before the moment of sending to cover
# any change of the site's offset (WordPress's zones run from UTC-12 to UTC+14), and the content of
# each candidate tells which is the upload.
ZONE_MARGIN = datetime.timedelta(hours=26)
# What the image memory may take of its status document: the rest is left for the document's other
# keys (the dates, the articles tried again), so that the document stays within its bound
MEMORY_BYTES = STATUS_BYTES - 1024 * 1024
# A remembered file missing from the folder (a share not mounted, a photographer sorting) is kept, so that
# it does not go up again when it is back unchanged; one missing for this many days is forgotten. Its
# entry notes the day it was first missed (days since 1970, UTC), in the pass that misses it: each entry
# keeps the room of that note within MEMORY_BYTES, so that no note waits for room.
FORGET_DAYS = 30
GONE = "gone"
DAY_MS = 24 * 60 * 60 * 1000
# A file of the library that cannot be read where it is served: whether it is the upload cannot be told.
# Its upload waits for the next passes; when it still cannot be told after this many, it goes up again.
UNREADABLE = "unreadable"
UNTOLD_PASSES = 3
ERROR_PAGE_BYTES = 64 * 1024
_FETCH_FAILURES = {"connection": "keine Verbindung", "timeout": "keine Antwort in der Wartezeit",
                   "ssl": "die sichere Verbindung ist fehlgeschlagen"}
# A look-up reads the media library LOOKUP_PAGE images a request (the most WordPress gives), and at most
# LOOKUP_ITEMS images kept after the moment of sending (the first kept first); past them it gives up and says so
LOOKUP_PAGE = 100
LOOKUP_ITEMS = 5000
# A look-up of an upload sent while the library's newest image was not known has nothing but the moment of
# sending (less ZONE_MARGIN) to start from: it reads at most this many pages, and a photo it cannot tell so is
# held (HELD), never uploaded again
UNBOUNDED_PAGES = 10
HELD = "held"
# The library's list refused (401, 403) where uploads may still be taken: a security plugin that closes the
# REST API's lists to others, a role that may upload but not list. Its failure is the list's, not the access
# data's: an upload refused so tells those.
LIST_REFUSED = "list_refused"


def _list(images, query):
    """A GET of the media library's list: (document, headers); ShopError, with LIST_REFUSED for a refusal."""
    try:
        return images.session.request("GET", "/media", query=query)
    except ShopError as exc:
        if exc.code not in (401, 403):
            raise
        said = exc.message.partition(" Meldung des Shops: ")[2]
        raise ShopError(LIST_REFUSED, "WordPress gibt die Liste der Mediathek nicht heraus (HTTP %d)%s" % (
            exc.code, ". Meldung des Shops: " + said if said else ".")) from None


def _note(day):
    """The note of a missed file in its entry, as the status document holds it."""
    return ',"%s":%d' % (GONE, day)


def _maybe_kept(exc):
    """Whether WordPress may have kept an upload that failed so: one without an answer, cut off by a
    stop, or answered with a server error (its sizes are made after the file is kept, and a failure
    there answers 500)."""
    return exc.code in UNANSWERED or exc.code == "stopped" or (isinstance(exc.code, int) and exc.code >= 500)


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


class LookupGaveUp(Exception):
    """The media library holds more images of the search after the moment of sending than a look-up reads:
    after the upload was sent (after_upload), or after a moment before it when the library's newest image
    then is not known."""

    def __init__(self, search, after_upload, read):
        super().__init__(search)
        self.search = search
        self.after_upload = after_upload
        self.read = read  # the images it read that count toward its limit


class Sending(collections.namedtuple("Sending", "moment newest")):
    """When an upload was sent, as a look-up asks from it: the moment (_sending; "" from a version that kept
    none where the library held nothing dated) and the id of the media library's newest image then (None
    when it is not known). The images up to that one were there before the upload."""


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
        data = read_bounded(real, MAX_IMAGE_BYTES)
    except UnusableFile as exc:
        raise ImageRefused(exc.cause) from None
    except OSError as exc:
        raise ImageRefused(with_reason("Die Datei lässt sich nicht lesen", exc)) from None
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
    photographer sorting) is forgotten only after FORGET_DAYS (ImagePass.forget_gone), so it is not uploaded
    again when it is back unchanged.
    A status from before the memory takes the files older than its last image sync as gone
    through (not as uploaded)."""
    stored = status.get(IMAGES_KEY)
    memory = {}
    if isinstance(stored, dict):
        for key, entry in stored.items():
            if isinstance(entry, dict) and isinstance(entry.get("sig"), str):
                memory[key] = {"sig": entry["sig"], "media": product_id(entry.get("media")),
                               "done": entry.get("done") is True}
                if isinstance(entry.get("late"), str):
                    memory[key]["late"] = entry["late"]
                    for name in ("newest", "asked"):
                        if isinstance(entry.get(name), int) and not isinstance(entry[name], bool):
                            memory[key][name] = entry[name]
                if isinstance(entry.get(GONE), int) and not isinstance(entry[GONE], bool):
                    memory[key][GONE] = entry[GONE]
                if recorded(entry) is not None:
                    memory[key][RECORDED] = entry[RECORDED]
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


def _library_names(item):
    """The file names the media library gives an item: of its address, its file and its original."""
    names = set()
    url = item.get("source_url")
    if isinstance(url, str):
        names.add(urllib.parse.unquote(urllib.parse.urlsplit(url).path.rsplit("/", 1)[-1]))
    details = item.get("media_details")
    if isinstance(details, dict):
        for key in ("file", "original_image"):
            if isinstance(details.get(key), str):
                names.add(details[key].rsplit("/", 1)[-1])
    return names


def _kept_name(plain):
    """The name WordPress keeps an upload named plain under, before it makes it unique: a run of
    "-" as one, no ".", "-" or "_" at either end."""
    return re.sub(r"-+", "-", plain).strip(".-_")


def _named_as_upload(names, plain):
    """Whether one of names is the one WordPress gives an upload named plain: "-1", "-2" ... added when
    the name is taken, "-scaled" for a large image scaled down, the extension in small letters."""
    stem, ext = os.path.splitext(_kept_name(plain))
    pattern = re.compile(re.escape(stem) + r"(?:-[0-9]+)?(?:-scaled)?" + re.escape(ext), re.IGNORECASE)
    return any(pattern.fullmatch(name) for name in names)


def _shown_url(url):
    """An address as a row names it: without access data or a signed query a storage service may carry."""
    parts = urllib.parse.urlsplit(url)
    host = parts.netloc.rpartition("@")[2]
    return urllib.parse.urlunsplit((parts.scheme, host, parts.path, "", ""))


def _thousands(count):
    """A count as the console shows large ones: 200.000."""
    return "{:,}".format(count).replace(",", ".")


def _utc(text):
    try:
        return datetime.datetime.strptime(text, "%Y-%m-%dT%H:%M:%S") if isinstance(text, str) else None
    except ValueError:
        return None


class ImagePass:
    """What one article pass knows of its images: the image folder as the pass found it, the memory of
    what went through (kept within its bound), the pass's dealings with the media library, and what it
    counts and gives up. One object a pass; ImageSync's steps read and change it."""

    def __init__(self, folder, files, signatures, keys, memory, size, replace, category, left):
        # the image folder as the pass began
        self.folder = folder
        self.files = files              # article number key -> [(path, category)], in their order
        self.signatures = signatures    # path -> "size:mtime" of the file now (None: unreadable)
        self.keys = keys                # path -> the file's key in the memory
        self.present = set(keys.values())
        self.changed = set()            # article number keys with a file that has not gone through as it is
        # the settings the pass runs with
        self.replace = replace          # "Bilder bei Artikel-Update ersetzen."
        self.category = category        # "Kategorie aus Bildordner zuweisen."
        # the memory: key -> {"sig", "media", "done", ["late", "newest", "asked"], ["gone"], ["at"]}
        self.memory = memory
        self.bytes = size               # the status document's size with this memory, written
        self.today = record_time() // DAY_MS
        self.note = len(_note(self.today))  # what a note of a file missed today adds
        self.unnoted = 0                # entries without a note: each keeps the room of one (forget_gone)
        self.missing = []               # the files the memory lets go at its bound, the first to go last
        self.dirty = False              # the memory changed: the status is saved
        self.full = False               # the console was told the memory is full
        self._known = None              # the media ids of the memory's files, once a look-up asked for them
        # the media library and the shop
        self.session = None             # WordPress, opened with the first upload
        self.elsewhere = {}             # origin -> a session to an address the library's files are served from
        self.stamp = None               # WordPress's date of the library's newest item (None: none known)
        self.newest = None              # the id of the library's newest item (0: none, None: not known)
        self.unread = 0                 # reads of the newest item that failed in a row
        self.unread_said = False        # the console was told the newest item could not be read
        self.categories = {}            # category name (small letters) -> the shop's category id
        # a pass cut off before: when it began its uploads (a Sending; its uploads may be in the library
        # unremembered)
        self.left = left
        self.marked = False             # this pass's beginning of uploads is in the status document
        self.unmarked = False           # writing it failed: tried again with the next batch's uploads
        self.unmarked_said = False
        # what the pass does and counts
        self.off = False                # no more uploads in this pass (refused access, no answer, memory full)
        self.lost = 0                   # uploads in a row that found no answer
        self.uploaded = 0               # photos that went up
        self.found = 0                  # photos found in the media library that an earlier pass had sent
        self.held = 0                   # photos left for a later pass once uploads stopped

    def key(self, path):
        """The file's key in the memory: its path in the image folder, "/" between folders."""
        key = self.keys.get(path)
        if key is None:
            key = self.keys[path] = os.path.relpath(path, self.folder).replace(os.sep, "/")
        return key

    def entry(self, path):
        """What went through of that file as it is now (its media id, whether attached), or None."""
        entry = self.memory.get(self.key(path))
        signature = self.signatures.get(path)
        return entry if entry is not None and signature is not None and entry["sig"] == signature else None

    def done(self, path):
        entry = self.entry(path)
        return entry is not None and entry["done"]

    def owed(self, path):
        """Whether the job still owes its product that file: its upload or attachment failed (in this
        version of the file or an earlier one), so it is tried again until it is in the shop."""
        entry = self.memory.get(self.key(path))
        return entry is not None and not entry["done"]

    def forget_gone(self):
        """Notes the day each remembered file is first missed from the folder (a file back drops the note),
        and forgets the files missing for FORGET_DAYS: a shop's memory holds what its folder holds, not every
        photo it ever had. Every entry without a note keeps the room of one within the memory's bound, so
        that a file is noted in the pass that misses it, however full the memory. At the bound the memory
        lets go of missing files (make_room): first those missed since an earlier day, the longest missed
        first, then those it held no note of as the pass began, the oldest first (a previous version noted
        none; its memory makes room so)."""
        memory, present, today = self.memory, self.present, self.today
        unnoted, earlier = [], []  # missing files: without a note, noted on an earlier day
        for key in list(memory):
            entry = memory[key]
            gone = entry.get(GONE)
            if key in present:
                self.unnoted += 1
                if gone is not None:
                    self.bytes -= len(_note(gone))
                    del entry[GONE]
                    self.dirty = True
            elif gone is None:
                self.unnoted += 1
                unnoted.append((recorded(entry) or 0, key))
            elif today - gone >= FORGET_DAYS:
                self.bytes -= entry_bytes(key, entry)
                del memory[key]
                self.dirty = True
            elif gone < today:
                earlier.append((gone, recorded(entry) or 0, key))
        earlier.sort()
        unnoted.sort()
        self.missing = [key for *_order, key in earlier + unnoted][::-1]
        self.make_room(0)
        for _at, key in unnoted:
            entry = memory.get(key)
            if entry is not None:  # not let go above
                entry[GONE] = today
                self.bytes += self.note
                self.unnoted -= 1
                self.dirty = True

    def remember(self, path, media, done, late=None, asked=0):
        """Records what went through of the file (late: when its upload went without an answer, a Sending);
        False when the memory cannot take it (at its bound)."""
        signature = self.signatures.get(path)
        if signature is None:
            return True
        key = self.key(path)
        entry = {"sig": signature, "media": media, "done": done}
        if late is not None:
            entry["late"] = late.moment
            if late.newest is not None:
                entry["newest"] = late.newest
            if asked:
                entry["asked"] = asked
        old = self.memory.get(key)
        if old is not None and {k: v for k, v in old.items() if k != RECORDED} == entry:
            return True  # nothing new to record
        entry[RECORDED] = record_time()
        grows = entry_bytes(key, entry) - (entry_bytes(key, old) if old is not None else 0)
        if not self.make_room(grows + (self.note if old is None else 0)):
            return False
        self.memory[key] = entry
        self.bytes += grows
        self.unnoted += old is None
        self.dirty = True
        if self._known is not None and media:
            self._known.add(media)
        return True

    def make_room(self, grows):
        """Whether the memory, with the room of a note for each entry without one, can grow by that many
        bytes within its bound; at the bound it lets go of missing files (forget_gone) before it refuses."""
        while self.bytes + self.unnoted * self.note + grows > MEMORY_BYTES and self.missing:
            key = self.missing.pop()
            entry = self.memory.pop(key, None)
            if entry is not None:
                self.bytes -= entry_bytes(key, entry)
                self.unnoted -= GONE not in entry
                self.dirty = True
        return self.bytes + self.unnoted * self.note + grows <= MEMORY_BYTES

    def room_for_upload(self, path):
        """Whether the memory can still record the upload of that file, whatever becomes of it."""
        key = self.key(path)
        old = self.memory.get(key)
        largest = {"sig": self.signatures.get(path) or "", "media": 10 ** 19, "done": False,
                   "late": "0000-00-00T00:00:00", "newest": 10 ** 19, "asked": UNTOLD_PASSES, RECORDED: 10 ** 14}
        grows = entry_bytes(key, largest) - entry_bytes(key, old) if old is not None else \
            entry_bytes(key, largest) + self.note  # a new entry keeps the room of its note
        return self.make_room(grows)

    def known_media(self):
        """The media ids the memory has for its files."""
        if self._known is None:
            self._known = {entry["media"] for entry in self.memory.values() if entry.get("media")}
        return self._known

    def note_stamp(self, item):
        """An item of the library WordPress gave (its newest, or an upload): its date the stamp when later,
        its id the newest."""
        taken = _utc(item.get("date_gmt")) if item else None
        if taken is not None and (not self.stamp or taken > _utc(self.stamp)):
            self.stamp = taken.strftime("%Y-%m-%dT%H:%M:%S")
        ident = product_id(item.get("id")) if item else None
        if ident is not None and ident > (self.newest or 0):
            self.newest = ident


class ImageSync:
    """The image part of a sync run (SyncRun): a pass's images (an ImagePass, handed through the pass),
    the uploads over the run's WordPress session, the attachment through its shop session (self._shop)."""

    def _image_plan(self, config, status):
        """The images of this pass (an ImagePass), or None without image synchronisation."""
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
        signatures, keys = {}, {}
        for entries in files.values():
            for path, category in entries:
                signatures[path] = _image_signature(path)
                keys[path] = (category + "/" if category else "") + os.path.basename(path)
        memory = _image_memory(status, folder, signatures)
        # the memory grows only as far as the status document, written, stays within its bound
        images = ImagePass(folder, files, signatures, keys, memory,
                           len(status_bytes(dict(status, **{IMAGES_KEY: memory}))),
                           flag(config, "sync.articles.replaceImagesOnUpdate"),
                           flag(config, "sync.articles.imageCategory"),
                           Sending(*uploading_mark(status)) if uploading_mark(status) else None)
        if images.left:
            self.log.info("Ein Sync wurde während des Hochladens von Bildern abgebrochen, bevor er festhalten konnte, "
                          "welche er hochgeladen hat; ein Bild wird deshalb erst in der Mediathek gesucht, bevor es "
                          "hochgeladen wird.")
        images.forget_gone()
        # the articles with an image that has not gone through as it is now (new, changed, refused before)
        images.changed = {key for key, entries in files.items()
                          if any(not images.done(path) for path, _c in entries)}
        return images

    def _remember_image(self, images, path, media, done, late=None, asked=0):
        """late: when an upload of the file went without an answer, the moment it was sent (_sending_moment;
        "" from a version that kept none when the library held nothing dated): the media library is asked
        for it before it goes up again; asked: in how many passes the look-up could not tell whether a file of the
        library is the upload (UNTOLD_PASSES)."""
        if not images.remember(path, media, done, late, asked):
            self._memory_full(images)

    def _room_for_upload(self, images, path):
        """Whether the memory can still record the upload of that file, whatever becomes of it; when it
        cannot, no image goes up for the rest of the pass, and the console says why."""
        if images.room_for_upload(path):
            return True
        self._memory_full(images)
        return False

    def _memory_full(self, images):
        images.off = True
        if not images.full:
            images.full = True
            self.log.warn("Die Liste der übertragenen Bilder hat ihre Grenze erreicht (%s Bilder, der Status darf "
                          "höchstens %d MB groß werden). Neue und geänderte Bilder werden nicht mehr hochgeladen; "
                          "bereits übertragene werden nicht erneut hochgeladen, und die Artikel werden weiter "
                          "übertragen." % (_thousands(len(images.memory)), STATUS_BYTES // (1024 * 1024)))

    def _send_images(self, config, chunk, products, created, images):
        """Uploads and attaches the images of one batch of articles. Each image goes up once: a refused
        one is its article's error row and is tried alone on the next pass, whatever the product holds
        meanwhile. Nothing goes for an article the job held back."""
        updates = {}  # parent id -> [(sku, update, paths attached, whether one was refused)]
        images.unmarked = False  # a mark not written is tried again with this batch's first upload
        for index, article in enumerate(chunk):
            if self.stop_event.is_set():
                break
            if images.off:
                self._hold_back(images, chunk[index:], products, created)
                break
            found = self._article_images(config, article, products, created, images)
            if found is False:
                if self.stop_event.is_set():
                    return
                # the uploads ended within this article: what went up for the articles before it is attached
                self._hold_back(images, chunk[index:], products, created)
                break
            if found is not None:
                parent, entry = found
                updates.setdefault(parent, []).append(entry)
        if not self.stop_event.is_set():
            self._attach(images, updates)

    def _article_images(self, config, article, products, created, images):
        """Uploads what one article's product lacks of its image files: (parent id, its entry of the
        attachment) when something is to be attached, None when nothing is, False when the pass was stopped
        or its uploads ended before the article was done."""
        sku = article["artikelnr"]
        entries = images.files.get(sku_key(sku))
        if not entries or sku in self._refused:
            return None
        product = products.get(sku_key(sku))
        if sku in created:
            pid, parent, has_images = created[sku], 0, False
        elif isinstance(product, dict):
            pid, parent = product_id(product["id"]), parent_id(product)
            has_images = bool(product.get("images") or product.get("image"))
        else:
            return None
        used = entries[:1] if parent else entries
        for path, _c in entries[len(used):]:  # a variation shows one image; the others are not its
            if not images.done(path):
                self._remember_image(images, path, None, True)
        changed = [path for path, _c in used if not images.done(path)]
        owed = {path for path in changed if images.owed(path)}
        # A product with images keeps them (unless changed files replace them); the job only completes
        # what it owes it: the files that failed go up and join the job's others it still shows, the
        # shop's own images after them.
        completing = has_images and not (changed and images.replace)
        if completing:
            for path in changed:
                if path not in owed:  # the shop's own images stay: these files count as seen
                    entry = images.entry(path)
                    self._remember_image(images, path, entry["media"] if entry else None, True)
            if not owed:
                return None
        shown = [img.get("id") for img in (product or {}).get("images") or [] if isinstance(img, dict)] \
            if completing and not parent else []
        media, attached, refused, uploaded = [], [], False, False
        for path, _c in used:
            if self.stop_event.is_set() or images.off:
                return False
            entry = images.entry(path)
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
            if not self._room_for_upload(images, path):
                return False
            try:
                media.append(self._upload(config, images, path, sku, pid))
                attached.append(path)
                uploaded = True
            except ImageRefused as exc:
                refused = True
                self._remember_image(images, path, None, False)
                self.log.error("Artikel %s: Bild „%s“ nicht übertragen: %s" % (sku, images.key(path), exc.message))
            except ShopError as exc:
                refused = True
                self._remember_image(images, path, None, False, getattr(exc, "late", None), getattr(exc, "asked", 0))
                self._upload_failed(sku, images.key(path), exc, images)
        if refused:
            self._figures["images"] += 1
        if not media or (completing and not uploaded):
            return None
        media += [m for m in shown if m not in media]
        update = {"id": pid}
        if parent:
            update["image"] = {"id": media[0]}
        else:
            update["images"] = [{"id": m} for m in media]
            category = entries[0][1]
            if images.category and category:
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
        return parent, (sku, update, attached, refused)

    def _attach(self, images, updates):
        """Attaches the batch's uploaded images to their products (parent id -> [(sku, update, paths
        attached, whether one was refused)]), one request per parent; each product's answer its row."""
        session = self._shop
        for parent, entries in sorted(updates.items()):
            path = "/products/%d/variations/batch" % parent if parent else "/products/batch"
            try:
                data, _ = session.request("POST", path, body={"update": [u for _s, u, _p, _r in entries]})
            except ShopError as exc:
                if exc.code in ABORT_CODES or self.stop_event.is_set():
                    raise
                for sku, _u, _p, refused in entries:
                    self._figures["images"] += not refused
                    self.log.error("Artikel %s: Der Shop hat die Bilder nicht übernommen: %s" % (sku, exc.message))
                continue
            items = data.get("update") if isinstance(data, dict) and isinstance(data.get("update"), list) else []
            for n, (sku, _u, attached, refused) in enumerate(entries):
                item = items[n] if n < len(items) else None
                if isinstance(item, dict) and not isinstance(item.get("error"), dict):
                    for image_path in attached:
                        entry = images.entry(image_path)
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

    def _hold_back(self, images, articles, products, created):
        """Counts the photos of these articles that the pass, its uploads stopped, leaves for later: those
        not in the media library as they are now."""
        for article in articles:
            sku = article["artikelnr"]
            entries = images.files.get(sku_key(sku))
            product = products.get(sku_key(sku))
            if not entries or sku in self._refused or (sku not in created and not isinstance(product, dict)):
                continue
            for path, _c in entries[:1] if sku not in created and parent_id(product) else entries:
                entry = images.entry(path)
                images.held += not images.done(path) and (entry is None or not entry["media"])

    def _upload_failed(self, sku, name, exc, images):
        """One image's upload failed: that article's error row. A stop ends the pass; refused access,
        or no answer from WordPress several times in a row, leaves the pass's other images for later.
        An upload that found no answer while WordPress answers otherwise is that file's failure alone:
        one that came too late is looked for in the media library first next time, and a server that
        drops a file too large for it is asked to take a smaller one."""
        if exc.code == "stopped" or self.stop_event.is_set():
            raise exc
        if exc.code in (401, 403) and exc.message:
            images.off = True
            self.log.error("Bilder nicht übertragen: %s Die übrigen Bilder dieses Abgleichs werden "
                           "ausgelassen." % sentence(exc.message))
            return
        lost = getattr(exc, "answered", True) is False
        unasked = getattr(exc, "unasked", None)
        if unasked is not None and unasked.code == HELD:
            self.log.error("Artikel %s: Bild „%s“ gesendet, aber WordPress hat nicht geantwortet: %s %s"
                           % (sku, name, sentence(exc.message), unasked.message))
        elif exc.code in NO_ANSWER_IN_TIME and getattr(exc, "gave_up", False):
            self.log.error("Artikel %s: Bild „%s“ gesendet, aber WordPress hat nicht rechtzeitig geantwortet: %s Der "
                           "nächste Sync lädt es erneut hoch." % (sku, name, sentence(exc.message)))
        elif exc.code in NO_ANSWER_IN_TIME and not lost:
            found = ("In der Mediathek ließ sich nicht nachsehen, ob es angekommen ist: %s Der nächste Sync sieht "
                     "dort zuerst nach" % sentence(unasked.message) if unasked is not None else
                     "In der Mediathek ist es noch nicht zu finden; der nächste Sync sucht es dort zuerst")
            self.log.error("Artikel %s: Bild „%s“ gesendet, aber WordPress hat nicht rechtzeitig geantwortet: %s %s und "
                           "lädt es nur hoch, wenn es nicht angekommen ist." % (sku, name, sentence(exc.message), found))
        else:
            hint = ""
            if exc.code == 413:
                hint = " Der Server nimmt so große Dateien nicht an; bitte verkleinern Sie das Bild."
            elif exc.code in UNANSWERED and not lost:
                hint = (" WordPress antwortet, hat aber diese Datei nicht angenommen; meist ist sie für den Server "
                        "zu groß. Bitte verkleinern Sie das Bild.")
            self.log.error("Artikel %s: Bild „%s“ nicht übertragen: %s%s" % (
                sku, name, sentence(exc.message) if hint else exc.message, hint))
        if lost:
            images.lost += 1
            if images.lost >= UPLOAD_FAILURES_IN_A_ROW:
                images.off = True
                self.log.error("Bilder: WordPress hat %d Mal in Folge nicht geantwortet. Die übrigen Bilder dieses "
                               "Abgleichs werden ausgelassen und beim nächsten Sync übertragen." % images.lost)
        else:
            images.lost = 0

    def _newest_unknown(self, exc, images):
        """An upload sent without the media library's newest image, which could not be read before it (exc:
        why): said once a pass; after several such reads in a row the pass's other images are left for later."""
        if not images.unread_said:
            images.unread_said = True
            self.log.warn("Bilder: Die Mediathek ließ sich nicht nach ihrem neuesten Bild fragen: %s Die Bilder werden "
                          "trotzdem hochgeladen; eines, auf dessen Hochladen WordPress nicht antwortet, wartet, bis sich "
                          "in der Mediathek nachsehen lässt, ob es angekommen ist."
                          % sentence(exc.message))
        if images.unread >= UPLOAD_FAILURES_IN_A_ROW:
            images.off = True
            self.log.error("Bilder: Die Mediathek hat %d Mal in Folge ihr neuestes Bild nicht genannt. Die übrigen "
                           "Bilder dieses Abgleichs werden ausgelassen und beim nächsten Sync übertragen."
                           % images.unread)

    def _find_upload(self, images, plain, data, sent, product, pages=None):
        """Looks the upload of a file named plain (its content data) for the product up in the media library:
        its media id, or None when it is not there. That is an image named as WordPress names that upload,
        taken after it was sent (sent: a Sending), holding that content (the original of an image WordPress
        keeps scaled down), and no image the job has as another file's or WordPress attaches to another
        product. The library's search (title and file name) is asked for what came after the moment of
        sending, from ZONE_MARGIN before it ("" for the whole library), in the order WordPress keeps its
        images in, the first kept first: the upload comes before the images that went up after it, however
        many of them hold the article number. The images up to the library's newest before the sending were
        there before the upload: a page of them is passed over unread (the first image after them looked for
        by halves), and none of them counts toward the LOOKUP_ITEMS a look-up reads at most. Raises ShopError
        when WordPress does not answer, or when an image that may be the upload cannot be told from another
        (its file not served now); LookupGaveUp when LOOKUP_ITEMS images after the sending (or those of that many
        pages, when given) hold no upload."""
        known = images.known_media()
        # in the order WordPress keeps them in (by id: its local dates repeat an hour when the clocks go back)
        query = {"search": os.path.splitext(_kept_name(plain))[0], "media_type": "image", "orderby": "id",
                 "order": "asc"}
        since = _utc(sent.moment)
        if since is not None:
            query["after"] = (since - ZONE_MARGIN).strftime("%Y-%m-%dT%H:%M:%S") + "+00:00"
        newest = sent.newest
        unknown, counted, offset, read = None, 0, 0, 0
        skipping, checking = bool(newest), False
        while True:
            items, total = self._library_page(images, query, offset, LOOKUP_PAGE)
            read += 1
            ids = [product_id(item.get("id")) or 0 for item in items]
            if checking:
                checking = False
                if ids and ids[0] > newest and offset > 0:
                    # images taken out of the library before this place meanwhile: read from further back
                    offset, checking = max(0, offset - LOOKUP_PAGE), True
                    continue
            elif skipping and ids and ids[-1] <= newest and total is not None and offset + len(items) < total:
                # a page of images from before the sending, and more behind it: the first one after the sending
                # is looked for, and the list read from the one before it, which must be older still (an image
                # taken out of the library meanwhile moves the places)
                offset = self._first_after(images, query, newest, offset + len(items), total) - 1
                skipping, checking = False, True
                continue
            skipping = False
            # without the list's length (a server in front of WordPress that drops it) no page of earlier images
            # is passed over unread: they count toward the limit then
            after_only = newest is not None and total is not None
            for item in items:
                media = product_id(item.get("id"))
                before = media is None or (newest is not None and media <= newest)
                counted += not (before and after_only)
                if before:
                    continue  # in the library before the upload was sent
                attached = product_id(item.get("post"))
                if media in known or (attached and attached != product) \
                        or not _named_as_upload(_library_names(item), plain):
                    continue
                try:
                    if self._holds(images, item, data):
                        return media
                except ShopError as exc:
                    if exc.code == "stopped" or self.stop_event.is_set():
                        raise
                    unknown = exc  # an image of that name that cannot be read now: it may be the upload
            offset += len(items)
            if not items or (offset >= total if total is not None else len(items) < LOOKUP_PAGE):
                break
            paged = pages is not None and read >= pages
            if counted >= LOOKUP_ITEMS or paged:
                if unknown is None or paged:  # (past its pages, what it did not read may be the upload)
                    raise LookupGaveUp(query["search"], after_only, counted)
                break
        if unknown is not None:
            raise unknown
        return None

    def _first_after(self, images, query, newest, low, high):
        """The place in the library's list (query) of its first image after newest (an id), between low (the
        images before it are not) and high (the list's length), looked for by halves down to a page: each
        request reads one image's id."""
        while high - low > LOOKUP_PAGE:
            middle = (low + high) // 2
            items, _total = self._library_page(images, dict(query, _fields="id"), middle, 1)
            ident = product_id(items[0].get("id")) if items else None
            if ident is not None and ident <= newest:
                low = middle + 1
            else:  # after the sending, or the list shorter meanwhile
                high = middle
        return low

    @staticmethod
    def _library_page(images, query, offset, count):
        """(items, the list's length from X-WP-Total or None) of count images of the library's list from
        offset on."""
        doc, headers = _list(images, dict(query, offset=offset, per_page=count))
        try:
            total = int(headers.get("X-WP-Total"))
        except (TypeError, ValueError):
            total = None
        return [item for item in doc if isinstance(item, dict)] if isinstance(doc, list) else [], total

    def _holds(self, images, item, data):
        """Whether the library's image holds data: its original file (the upload as it was sent, of an image
        WordPress keeps scaled down too) read from where the shop serves it; a file at another address (a
        CDN, the shop's "www." address) is read there without the access data. Raises ShopError when it
        cannot be read now: only its content tells it, never its size."""
        details = item.get("media_details") if isinstance(item.get("media_details"), dict) else {}
        original = details.get("original_image") if isinstance(details.get("original_image"), str) else None
        size = details.get("filesize") if isinstance(details.get("filesize"), int) else None
        if size is not None and original is None and size != len(data):
            return False
        url = item.get("source_url") if isinstance(item.get("source_url"), str) else ""
        url = urllib.parse.urljoin(images.session.base_url + "/", url)  # some plugins give the path alone
        if original:
            url = url.rsplit("/", 1)[0] + "/" + urllib.parse.quote(original)
        # read up to a size that takes an error page whole, so that a refusal is told from another file
        limit = max(len(data), ERROR_PAGE_BYTES)
        try:
            try:
                kept = images.session.fetch(url, limit)
            except ValueError:
                kept = self._served_elsewhere(images, url).fetch(url, limit)
        except ShopError as exc:
            if exc.code in (404, 410):
                return False
            if exc.code == "stopped" or self.stop_event.is_set():
                raise
            # the address a file is served from is not the shop's API: what it refuses (a CDN or a storage
            # bucket that turns script clients away) says nothing of the access data, and holds back only
            # that file
            raise ShopError(UNREADABLE, "Die Datei ließ sich dort, wo WordPress sie zeigt (%s), nicht lesen (%s)."
                            % (_shown_url(url), _FETCH_FAILURES.get(exc.code) or (
                                "HTTP %d" % exc.code if isinstance(exc.code, int) else exc.code))) from None
        except ValueError:
            raise ShopError(UNREADABLE, "WordPress nennt für die Datei keine gültige Adresse (%s)." % _shown_url(url)) \
                from None
        return kept == data

    def _served_elsewhere(self, images, url):
        """A connection without the access data to the address a file of the library is served from."""
        parts = urllib.parse.urlsplit(url)
        origin = "%s://%s" % (parts.scheme.lower(), parts.netloc.lower())
        sessions = images.elsewhere
        if origin not in sessions:
            try:
                sessions[origin] = self._open_session(ShopSession(origin, None, None, timeout=self.settings.shop_timeout,
                                                                  api_path="", credentials=False))
            except ShopError:
                raise ValueError("no address to read from") from None
        return sessions[origin]

    def _library_stamp(self, images):
        """WordPress's date of the newest item of its media library (by the order it keeps them in), read
        before the pass's first upload, then the date of each upload it answers: a moment on WordPress's clock
        no later than the next upload is sent. "" when the library holds nothing dated. The newest item's id
        goes to images.newest (0 for an empty library): while it is not known, it is read again before each
        upload, a read that fails once more at once. ShopError when it cannot be read now."""
        if images.newest is None:
            try:
                try:
                    self._read_newest(images)
                except ShopError as exc:
                    if exc.code in ("stopped", LIST_REFUSED) or self.stop_event.is_set():
                        raise
                    self._read_newest(images)
            except ShopError:
                images.unread += 1
                raise
            images.unread = 0
        return images.stamp or ""

    def _read_newest(self, images):
        doc, _ = _list(images, {"per_page": 1, "orderby": "id", "order": "desc", "_fields": "id,date_gmt"})
        if doc == []:
            images.newest = 0
        images.note_stamp(doc[0] if isinstance(doc, list) and doc and isinstance(doc[0], dict) else None)
        if images.newest is None:
            raise ShopError("invalid_response", "WordPress hat das neueste Bild der Mediathek ohne ID genannt.")

    def _sending(self, images):
        """The moment an upload is sent, as the look-up asks from it (the library's stamp, or the job's own
        clock when the library gave none or one ahead of it), with the library's newest image then; and why
        that image could not be read now (a ShopError) or None: the moment is then the latest the pass knows,
        and the newest image None (an upload whose answer does not come is then looked for through all the
        library holds after that moment)."""
        try:
            stamp, unread = self._library_stamp(images), None
        except ShopError as exc:
            if exc.code == "stopped" or self.stop_event.is_set():
                raise
            stamp, unread = images.stamp or "", exc
        stamp = _utc(stamp)
        own = datetime.datetime.now(datetime.timezone.utc).replace(tzinfo=None, microsecond=0)
        return Sending((stamp if stamp is not None and stamp <= own else own).strftime("%Y-%m-%dT%H:%M:%S"),
                       images.newest), unread

    def _look_for_upload(self, images, plain, data, sent, product, sku, path, uploaded):
        """_find_upload, its giving up told on the console: the file then goes up again (False). An upload sent
        (uploaded), or one a pass cut off may have sent, while the library's newest image was not known is looked
        for through UNBOUNDED_PAGES pages at most; one not told so is held: ShopError HELD."""
        unbounded = sent.newest is None
        try:
            return self._find_upload(images, plain, data, sent, product, UNBOUNDED_PAGES if unbounded else None)
        except LookupGaveUp as gave_up:
            if unbounded:
                whether, when = ("Ob das Hochladen angekommen ist", " des Hochladens") if uploaded else (
                    "Ob ein abgebrochener Sync das Bild schon hochgeladen hat", ", zu dem er mit dem Hochladen begann,")
                raise ShopError(HELD, "%s, lässt sich in der Mediathek nicht feststellen: Ihr neuestes Bild vor dem "
                                "Hochladen ist nicht bekannt, und um den Zeitpunkt%s stehen dort mehr als %s Bilder, "
                                "deren Name „%s“ enthält. Damit es nicht doppelt in der Mediathek steht, wird das Bild "
                                "nicht erneut hochgeladen; ist es dort nicht zu finden, speichern Sie die Datei bitte "
                                "neu, dann lädt der nächste Sync sie hoch."
                                % (whether, when, _thousands(gave_up.read), gave_up.search)) \
                    from None
            self.log.warn("Artikel %s: Bild „%s“: In der Mediathek stehen %s mehr als %s Bilder, deren Name „%s“ "
                          "enthält; ob das Hochladen angekommen ist, lässt sich dort nicht mehr nachsehen. Das Bild "
                          "wird erneut hochgeladen; steht es danach doppelt in der Mediathek, kann die ältere Kopie "
                          "dort gelöscht werden."
                          % (sku, images.key(path), "seit dem letzten Hochladen" if gave_up.after_upload else
                             "um den Zeitpunkt des letzten Hochladens", _thousands(LOOKUP_ITEMS), gave_up.search))
            return False

    def _upload(self, config, images, path, sku, product):
        """Uploads one image file to the media library for the product; its media id. Raises ImageRefused
        for a file that is no image of the folder, ShopError when WordPress does not take it. A file
        whose upload may have reached WordPress without its answer is taken from the media library when
        it is there, and not uploaded again; one the library cannot be asked about waits for the next pass."""
        data, mime = read_image(images.folder, path)
        if images.session is None:
            images.session = self._media_session(config)
        name = os.path.basename(path)
        plain = upload_name(name)
        entry = images.entry(path)
        late = Sending(entry["late"], entry.get("newest")) if entry is not None and "late" in entry else None
        uploaded = late is not None  # (sent: not only maybe, by a pass cut off)
        if late is None and images.left:
            late = images.left  # a pass cut off may have uploaded it without remembering it
        if late is not None:
            sent = late
            if not sent.moment and recorded(entry) is not None:
                # a version that kept no moment where the library gave none: the job's record came after it
                sent = sent._replace(moment=datetime.datetime.fromtimestamp(
                    recorded(entry) / 1000, datetime.timezone.utc).strftime("%Y-%m-%dT%H:%M:%S"))
            try:
                media = self._look_for_upload(images, plain, data, sent, product, sku, path, uploaded)
            except ShopError as exc:
                asked = (entry or {}).get("asked", 0) + (exc.code == UNREADABLE)
                if exc.code == UNREADABLE and asked >= UNTOLD_PASSES:
                    media = False  # still not to be told: it goes up again
                    self.log.warn("Artikel %s: Bild „%s“: Ob das Hochladen angekommen ist, ließ sich in %d Syncs nicht "
                                  "feststellen: %s Das Bild wird erneut hochgeladen; steht es danach doppelt in der "
                                  "Mediathek, kann die ältere Kopie dort gelöscht werden."
                                  % (sku, images.key(path), asked, sentence(exc.message)))
                else:
                    # still not known whether it arrived: it waits, and is looked for again before it goes up
                    if exc.code not in ("stopped", HELD) and not self.stop_event.is_set():
                        exc.message = ("In der Mediathek lässt sich nicht nachsehen, ob das letzte Hochladen "
                                       "angekommen ist: %s Der nächste Sync sieht erneut nach, bevor er die Datei "
                                       "hochlädt." % sentence(exc.message))
                    exc.answered, exc.late, exc.asked = exc.code not in UNANSWERED, late, asked
                    raise
            if media:
                if entry is not None and entry.get("late") is not None:
                    self.log.info("Artikel %s: Bild „%s“ ist nach dem Hochladen doch in der Mediathek angekommen und "
                                  "wird verwendet, nicht noch einmal hochgeladen." % (sku, images.key(path)))
                else:
                    self.log.info("Artikel %s: Bild „%s“ wurde schon von einem abgebrochenen Sync hochgeladen und wird "
                                  "verwendet, nicht noch einmal hochgeladen." % (sku, images.key(path)))
                images.found += 1
                return self._went_up(images, path, media)
        # WordPress reads the name only from filename=; filename* keeps the original for other servers
        disposition = 'attachment; filename="%s"' % plain
        if plain != name:
            disposition += "; filename*=UTF-8''%s" % urllib.parse.quote(name)
        sent, unread = self._sending(images)
        unbounded = self._mark_uploading(images, sent) and unread is not None
        try:
            doc, _ = images.session.request("POST", "/media", raw=data,
                                            headers={"Content-Type": mime, "Content-Disposition": disposition})
        except ShopError as exc:
            if unread is not None and exc.code not in ("stopped", 401, 403) and not self.stop_event.is_set():
                self._newest_unknown(unread, images)  # (a refused upload is the access data's row alone)
            if not _maybe_kept(exc):
                raise
            exc.late = sent  # looked for in the library before the file goes up again
            if exc.code not in UNANSWERED or exc.code == "stopped" or self.stop_event.is_set():
                raise
            # WordPress may have taken the file though its answer did not come: the library tells
            try:
                media = self._look_for_upload(images, plain, data, sent, product, sku, path, True)
            except ShopError as missing:
                if missing.code == "stopped" or self.stop_event.is_set():
                    missing.late = exc.late
                    raise missing
                exc.answered = missing.code not in UNANSWERED
                exc.unasked = missing  # why the library could not tell
                exc.asked = int(missing.code == UNREADABLE)
                raise exc
            if not media:
                # it may still arrive: the next pass asks the library again before it uploads the file
                # (after a look-up that gave up, it uploads it again)
                exc.answered = True
                if media is False:
                    exc.late, exc.gave_up = None, True
                raise exc
            self.log.info("Artikel %s: Bild „%s“: WordPress hat erst nach der Wartezeit geantwortet; das Bild ist in "
                          "der Mediathek angekommen und wird verwendet." % (sku, images.key(path)))
            images.uploaded += 1
            return self._went_up(images, path, media)
        if unread is not None:
            self._newest_unknown(unread, images)
        media = product_id(doc.get("id")) if isinstance(doc, dict) else None
        if media is None:
            raise ShopError("invalid_response", "WordPress hat das hochgeladene Bild ohne ID bestätigt.")
        if unbounded:
            # the pass's first upload, sent without the library's newest image: the images before it are the
            # ones before its id
            try:
                self._write_uploading_mark(images, sent._replace(newest=media - 1))
            except Stopped:
                pass  # the mark stays without it: this upload is remembered all the same
        images.note_stamp(doc)
        images.uploaded += 1
        return self._went_up(images, path, media)

    def _mark_uploading(self, images, sent):
        """Before the pass's first upload: the moment it began uploading (a Sending), written into the status
        document at once (its other keys as they are), so that a pass cut off before it saves its memory
        leaves the next one a moment to look its uploads up from. A mark left over already covers this pass's
        uploads. True when it is written now: where the library's newest image could not be read, the answer of
        the upload names a closer one (_write_uploading_mark)."""
        if images.left or images.marked or images.unmarked:
            return False
        images.marked = self._write_uploading_mark(images, sent)
        return images.marked

    def _write_uploading_mark(self, images, sent):
        """Writes the pass's mark (a Sending) into the status document, its other keys as they are; False when
        it cannot be written (said once a pass: it is tried again with the next batch's uploads)."""
        path = os.path.join(self.program_dir, self.kind_settings["status"])
        try:
            with self._status_lock(path):  # Stopped ends the pass before the upload
                status = read_own_json(path, self.log.warn)
                put_uploading_mark(status, sent)
                write_status(path, status)
        except OSError as exc:
            if not images.unmarked_said:
                images.unmarked_said = True
                self.log.error(with_reason("Der Beginn des Hochladens konnte nicht im Status festgehalten werden; "
                                           "wird der Sync vor seinem Ende abgebrochen, lädt der nächste die Bilder "
                                           "dieses Syncs erneut hoch", exc))
            images.unmarked = True
            return False
        return True

    def _went_up(self, images, path, media):
        """The file is in the media library (uploaded, or found there): remembered, to be attached."""
        images.lost = 0
        self._remember_image(images, path, media, False)
        return media

    def _category(self, images, name):
        """The id of the shop's product category of that name, created when missing."""
        key = name.strip().lower()
        if key not in images.categories:
            session = self._shop
            found = [c for c in session.get_all("/products/categories", {"search": name})
                     if isinstance(c, dict) and str(c.get("name", "")).strip().lower() == key
                     and product_id(c.get("id"))]
            if found:
                images.categories[key] = product_id(found[0]["id"])
            else:
                doc, _ = session.request("POST", "/products/categories", body={"name": name})
                cid = product_id(doc.get("id")) if isinstance(doc, dict) else None
                if cid is None:
                    raise ShopError("invalid_response", "Der Shop hat die neue Kategorie ohne ID bestätigt.")
                images.categories[key] = cid
        return images.categories[key]
