"""Shop profiles: copies of config.json named after the shop's address, kept beside it.

A shop address is the shop URL without its scheme and trailing "/" ("shop.example.com/de").
Its profile is named "config-" + address with "." as "_" and "/" as "=" + ".json"; that
name is what "listProfiles" answers. On disk a ":" (the port of "127.0.0.1:8080") is kept
as "#", which no file system refuses and no address can hold (it starts a URL's fragment).

The host of an address is compared without letter case: one shop has one profile, and
files that differ only in the case of their host are shown, activated and deleted as one.

Each shop keeps its own fetch and sync dates. The status documents the program and the
sync jobs read ("sync-orders-status.json" and the stock and article ones) stay where they
are, in their formats; "sync-status-shop.json" names the shop they belong to. When the
shop of config.json changes (a profile is activated, an archive imported, the address
saved), they are kept as "status-<shop>.json" for their shop and the new shop's are put in
their place; a shop without any gets none, so its dates start empty. An installation from before (no owner
named yet) keeps its status documents for its active shop.
"""
import os
import re
import urllib.parse

from ..config import CONFIG_NAME
from ..context import CommandError
from ..files import MAX_LIST_BYTES, MAX_STORE_BYTES, atomic_write_json, damage_cause, files_matching, native_path, read_json_object, \
    read_own_json
from ..reasons import reason, with_reason
from ..sync.installation import keep_verdict
from ..sync.memory import write_status
from .sync import stop_for_another_shop

STATUS_FILES = ("sync-orders-status.json", "sync-stock-status.json", "sync-articles-status.json")
STATUS_OWNER = "sync-status-shop.json"
KEPT_ORDERS = "sync-orders-kept.json"  # the program's fetched, not yet exported orders, one entry per shop
# The record of one export, one file each beside the kept orders, until the program takes it in.
EXPORT_RECORD_PREFIX = "sync-orders-export-"
EXPORT_RECORD_PATTERN = re.compile(r"^" + re.escape(EXPORT_RECORD_PREFIX) + r".*\.json$")
PROFILE_PATTERN = re.compile(r"^config-[^/\\\x00-\x1f:]+\.json$", re.IGNORECASE)
PORT_ON_DISK = "#"


def shop_address(url):
    url = (url or "").strip()
    if not url:
        return ""
    parts = urllib.parse.urlsplit(url if "://" in url else "//" + url)
    address = parts.netloc + parts.path
    return address.rstrip("/")


def _address_problem(address):
    """Why no profile can be named after address, or None."""
    if not address:
        return "die Konfiguration nennt keine Shop-Adresse"
    if PORT_ON_DISK in address:
        return "die Shop-Adresse enthält das Zeichen \"#\""
    bad = sorted({ch for ch in address if ch in "\\\x00*?\"<>|" or ord(ch) < 32})
    if bad:
        return "die Shop-Adresse enthält ein Zeichen, das in Dateinamen nicht erlaubt ist (%s)" % " ".join(
            repr(ch) for ch in bad)
    return None


def profile_name(address):
    """The profile's name as listed: "config-" + encoded address + ".json"; None when unusable."""
    address = (address or "").strip()
    if _address_problem(address):
        return None
    name = "config-" + address.replace(".", "_").replace("/", "=") + ".json"
    return name if len(name) < 240 else None


def file_name(listed_name):
    """The file on disk of a listed profile name."""
    return listed_name.replace(":", PORT_ON_DISK)


def listed_name(file_on_disk):
    """The listed profile name of a file on disk."""
    return file_on_disk.replace(PORT_ON_DISK, ":")


def profile_file_name(address):
    """Profile file on disk of a shop address in either form ("a.b/c" or "a.b=c"); None when unusable."""
    name = profile_name(address)
    return file_name(name) if name else None


def _shop_key(name):
    """What makes two profile file names one shop: the host (and port) without letter case,
    the path as it is."""
    stem = name[len("config-"):-len(".json")]
    host, sep, path = stem.partition("=")
    return host.lower() + sep + path


def config_folder(ctx, params):
    """The folder of config.json. Profiles live in the program folder only; the "path"
    the program sends names that folder (or its config.json) and moves nothing elsewhere."""
    path = native_path(params.get("path"))
    if path:
        if os.path.basename(path).lower() == CONFIG_NAME:
            path = os.path.dirname(path)
        if os.path.abspath(path) != ctx.program_dir:
            ctx.log.warning("profile request names another folder; the program folder is used")
    return ctx.program_dir


def _profile_files(folder):
    """The profile files of folder grouped by shop: {key: [names, newest first]}."""
    groups = {}
    for name in files_matching(folder, PROFILE_PATTERN):
        groups.setdefault(_shop_key(name), []).append(name)

    def age(name):
        try:
            return -os.stat(os.path.join(folder, name)).st_mtime_ns
        except OSError:
            return 0

    for names in groups.values():
        names.sort(key=lambda n: (age(n), n))
    return groups


def _files_of(folder, name):
    """The files on disk of one shop's profile named as name (any letter case of its host)."""
    return _profile_files(folder).get(_shop_key(name), [])


def profile_key(name):
    """What makes two profile file names one shop's profile (their host's letter case aside)."""
    return _shop_key(name)


def newest_profiles(folder):
    """One file name on disk per shop's profile in folder: its newest."""
    return [names[0] for names in _profile_files(folder).values()]


def profile_target(folder, name):
    """The file a profile named name is written to: the shop's profile on disk (its newest file,
    whatever the letter case of its host there), else name."""
    existing = _files_of(folder, name)
    return existing[0] if existing else name


def _active_address(folder):
    try:
        doc = read_json_object(os.path.join(folder, CONFIG_NAME))
    except ValueError:
        # The answer is shown as the current shop: a broken file means no current shop.
        return "", {}
    url = doc.get("woo.api.url")
    return shop_address(url if isinstance(url, str) else ""), doc


def active_address(folder):
    """The shop address of the configuration in place ("" when it names none or cannot be read)."""
    return _active_address(folder)[0]


def _status_store(folder, address):
    """The file that keeps a shop's status documents while another shop is active; None without a usable address."""
    name = profile_file_name(address)
    return os.path.join(folder, "status-" + _shop_key(name) + ".json") if name else None


def store_name(name):
    """The file name of a shop's store of status documents as the program names it ("status-<shop>.json",
    the host in small letters), whatever the letter case of name."""
    return "status-" + _shop_key("config-" + name[len("status-"):-len(".json")] + ".json") + ".json"


def _same_shop(a, b):
    na, nb = profile_file_name(a), profile_file_name(b)
    if na and nb:
        return _shop_key(na) == _shop_key(nb)
    return (a or "") == (b or "")


def _status_owner(folder):
    """The shop the status documents belong to; None when no owner is named (an installation from before)."""
    try:
        doc = read_json_object(os.path.join(folder, STATUS_OWNER))
    except ValueError:
        return None
    shop = doc.get("shop")
    return shop if isinstance(shop, str) else None


def stores_before_load(folder):
    """When the live status documents belong to another shop than config.json's (config.json changed
    by hand or by another program, and not loaded since), the names of the stores ("status-<shop>.json")
    that the next load of the configuration keeps them in and takes the documents of config.json's shop
    from (None for a configuration without a shop); None when the live ones are config.json's shop's,
    or belong to none named."""
    owner = _status_owner(folder)
    active = active_address(folder)
    if not owner or _same_shop(owner, active):
        return None
    kept = _status_store(folder, owner)
    if not kept:
        return None
    taken = _status_store(folder, active) if active else None
    return os.path.basename(kept), os.path.basename(taken) if taken else None


def _keep_for_owner(folder, owner, tell):
    """Keeps the live status documents in the store of owner, their shop; returns them ({file name:
    document}), None when owner has no store."""
    kept = _status_store(folder, owner)
    if not kept:
        return None
    docs = {}
    for name in STATUS_FILES:
        # a broken document is kept aside as it is, not carried over and not lost
        path = os.path.join(folder, name)
        doc = keep_verdict(read_own_json(path, lambda text: tell(
            "%s Die darin gemerkten Abrufdaten des Shops %s fehlen deshalb." % (text, owner))), path)
        if doc:
            docs[name] = doc
    write_status(kept, docs, MAX_STORE_BYTES)
    return docs


def _put_one(folder, name, doc):
    path = os.path.join(folder, name)
    if isinstance(doc, dict) and doc:
        write_status(path, doc)
    else:
        try:
            os.remove(path)
        except FileNotFoundError:
            pass


def _put_live(folder, saved, before=None):
    """Makes the documents of saved ({file name: document}) the live status documents; a file
    saved lacks is removed. When one cannot be put in place (a file another program holds open,
    a full disk), those already changed get back what before holds and OSError is raised: the
    live documents are never half one shop's and half another's."""
    changed = []
    try:
        for name in STATUS_FILES:
            _put_one(folder, name, saved.get(name))
            changed.append(name)
    except OSError:
        if before is not None:
            for name in changed:
                try:
                    _put_one(folder, name, before.get(name))
                except OSError:
                    pass
        raise


def _hand_over(folder, saved, before, record_owner):
    """Puts saved in place of the live status documents (_put_live), then record_owner() names
    their new owner; when that fails, the documents of before (the owner's so far) are put back."""
    _put_live(folder, saved, before)
    try:
        record_owner()
    except OSError:
        if before is not None:
            try:
                _put_live(folder, before)
            except OSError:
                pass
        raise


def _any_live(folder):
    return any(os.path.lexists(os.path.join(folder, name)) for name in STATUS_FILES)


def follow_shop(folder, address, before_change=None, log=None, adopt=True, brought=False):
    """Puts the status documents of the shop at address in place, keeping the previous shop's;
    before_change() is called first when they change hands. Documents without an owner become
    the shop's own (with adopt False they are dropped for the shop's kept ones); with none, the
    shop gets its kept ones. Raises OSError
    when they cannot be moved; the live documents are then still the previous shop's (which may
    be kept in its store already). brought: the caller then writes status documents of its own for
    the shop (an archive's), which a broken store's note names."""
    owner = _status_owner(folder)
    owner_path = os.path.join(folder, STATUS_OWNER)
    if not address:
        return  # no shop to give dates to: they stay with their owner
    if not owner and adopt and _any_live(folder):
        # Dates set before any shop was named (or before shops kept their own) are this shop's.
        atomic_write_json(owner_path, {"shop": address})
        return
    if owner and _same_shop(owner, address):
        return
    if owner and before_change is not None:
        before_change()
    tell = log or (lambda text: None)
    before = _keep_for_owner(folder, owner, tell) if owner else None
    store = _status_store(folder, address)
    # a broken store is kept aside as it is: the shop starts without dates, and nothing writes over it
    outcome = ("wurden deshalb nicht übernommen; es gelten die des Archivs, soweit es welche enthält, die übrigen "
               "beginnen leer") if brought else "beginnen deshalb leer"
    saved = read_own_json(store, lambda text: tell(
        "%s Die Abrufdaten des Shops %s (Abholdatum, letzter Lager- und Artikel-Sync) %s."
        % (text, address, outcome)), MAX_STORE_BYTES) if store else {}
    for doc in saved.values():
        if isinstance(doc, dict):  # kept by a version that kept no verdict: the store's file tells
            keep_verdict(doc, store)
    _hand_over(folder, saved, before, lambda: atomic_write_json(owner_path, {"shop": address}))


def release_shop(folder, before_change=None, log=None):
    """A configuration without a shop takes the place of the shop the status documents belong to:
    that shop's are kept for it (before_change() is called first), and no documents and no owner
    are left. Raises OSError as follow_shop does."""
    owner = _status_owner(folder)
    if not owner:
        return
    if before_change is not None:
        before_change()
    before = _keep_for_owner(folder, owner, log or (lambda text: None))
    _hand_over(folder, {}, before, lambda: os.remove(os.path.join(folder, STATUS_OWNER)))


def follow_configuration(ctx, folder, address, tell, stop=None, brought=False):
    """Gives the status documents to the shop at address, whose configuration is about to take the
    place of the active one (a profile activated, an archive imported): the documents so far go to
    the shop they belong to, running sync jobs end first when the shop changes, and the shop at
    address gets its own kept ones, or none. Returns a function that hands them back as they were,
    for a change of configuration that then fails. stop: ends the running jobs (by default as for
    another shop). brought: the caller then writes status documents for the shop at address (an
    archive's). Raises OSError as follow_shop does."""
    stop = stop or (lambda: stop_for_another_shop(ctx))
    current, _ = _active_address(folder)
    # The documents so far belong to the shop that was active until now.
    follow_shop(folder, current, stop, tell)
    before = _status_owner(folder)
    if address:
        follow_shop(folder, address, stop, tell, brought=brought)
    else:
        release_shop(folder, stop, tell)

    def hand_back():
        if before:
            follow_shop(folder, before, log=tell, adopt=False)
        else:
            try:
                os.remove(os.path.join(folder, STATUS_OWNER))
            except FileNotFoundError:
                pass
    return hand_back


def give_back(hand_back, tell):
    """Hands the status documents back after a change of configuration that failed; says so when
    even that fails."""
    try:
        hand_back()
    except OSError as exc:
        tell(with_reason("Die Abrufdaten der Shops konnten nicht zurückgetauscht werden", exc)
             + " Quorix ordnet sie beim nächsten Laden der Einstellungen ihrem Shop zu.")


def create_profile(ctx, params):
    folder = config_folder(ctx, params)
    address, doc = _active_address(folder)
    try:
        follow_shop(folder, address, lambda: stop_for_another_shop(ctx), ctx.log.warning)
    except OSError as exc:
        ctx.log.warning("Die Abrufdaten des Shops %s konnten nicht übernommen werden (%s).", address, reason(exc))
    name = profile_file_name(address)
    if name is None:
        if address or doc:
            ctx.log.warning("Kein Shop-Profil gespeichert: %s.",
                            _address_problem(address) or "die Shop-Adresse ist zu lang")
        return ""
    # The shop's profile that exists already (in any letter case of its host) is updated.
    target = profile_target(folder, name)
    try:
        atomic_write_json(os.path.join(folder, target), doc)
    except OSError as exc:
        ctx.log.warning("Das Shop-Profil %s konnte nicht gespeichert werden (%s).", target, reason(exc))
        return ""
    return listed_name(target)


def active_profile_url(ctx, params):
    return _active_address(config_folder(ctx, params))[0]


def list_profiles(ctx, params):
    """One name per shop (its newest file's), in the order the chooser shows them."""
    names = [listed_name(files[0]) for files in _profile_files(config_folder(ctx, params)).values()]
    return sorted(names, key=str.lower)


def _profile_paths(ctx, params):
    """The files of the profile that "url" names, newest first (none when it has none)."""
    url = params.get("url")
    name = profile_file_name(url if isinstance(url, str) else "")
    if name is None:
        raise CommandError("Kein gültiges Shop-Profil angegeben.")
    folder = config_folder(ctx, params)
    return [os.path.join(folder, n) for n in _files_of(folder, name)], folder


def keep_active_configuration(folder, incoming, refusal):
    """Writes the configuration in place into its shop's profile before the configuration of the shop
    at address incoming takes its place: the settings saved last live in config.json, and the profile
    is older when it could not be written at that save (a full disk, a file held open). CommandError
    (refusal, the shop and why) when it cannot be written now: nothing is changed then. A configuration
    that names no shop a profile is named after has no profile to keep it in; one of the incoming shop
    is its own to replace."""
    address, doc = _active_address(folder)
    name = profile_file_name(address)
    if not name or not doc or _same_shop(address, incoming):
        return
    try:
        atomic_write_json(os.path.join(folder, profile_target(folder, name)), doc)
    except OSError as exc:
        raise CommandError(refusal + with_reason("Die Einstellungen des aktiven Shops %s konnten nicht in seinem "
                                                 "Shop-Profil gesichert werden" % address, exc)) from None


def activate_profile(ctx, params):
    paths, folder = _profile_paths(ctx, params)
    if not paths:
        raise CommandError("Das Shop-Profil gibt es nicht.")
    try:
        doc = read_json_object(paths[0])
    except ValueError as exc:
        raise CommandError("Das Shop-Profil ist beschädigt.%s" % damage_cause(exc)) from None
    if not doc:
        raise CommandError("Das Shop-Profil gibt es nicht.")
    target = doc.get("woo.api.url")
    target = shop_address(target if isinstance(target, str) else "")
    keep_active_configuration(folder, target, "Der Shop wurde nicht gewechselt: ")
    told = []

    def tell(text):
        ctx.log.warning(text)
        told.append(text)

    try:
        hand_back = follow_configuration(ctx, folder, target, tell)
    except OSError as exc:
        raise CommandError(with_reason("Die Abrufdaten der Shops konnten nicht getauscht werden", exc)) from None
    try:
        atomic_write_json(os.path.join(folder, CONFIG_NAME), doc)
    except OSError as exc:
        give_back(hand_back, tell)
        raise CommandError(with_reason("Das Shop-Profil konnte nicht aktiviert werden", exc)) from None
    # The program shows an answer other than "OK" after the switch.
    return " ".join(told) if told else "OK"


def _forget_kept_orders(ctx, folder, address):
    """Drops the deleted shop's kept orders and exported numbers: a shop added again later
    starts without them. A file that cannot be read is left for the program to report."""
    path = os.path.join(folder, KEPT_ORDERS)
    try:
        doc = read_json_object(path, MAX_LIST_BYTES)
    except (ValueError, RecursionError, OSError):
        return
    shops = doc.get("shops")
    if not isinstance(shops, dict):
        return
    kept = {key: entry for key, entry in shops.items()
            if not (isinstance(entry, dict) and _same_shop(str(entry.get("shop") or ""), address))}
    if len(kept) == len(shops):
        return
    doc["shops"] = kept
    try:
        atomic_write_json(path, doc)
    except OSError as exc:
        ctx.log.warning(with_reason("Die Bestellungen des gelöschten Shops %s konnten nicht entfernt werden" % address,
                                    exc))


def _forget_export_records(ctx, folder, address):
    """Drops the deleted shop's export records not yet taken in by the program: taken in later,
    they would bring back the exported numbers that went with the shop. A record that cannot be
    read is left for the program, as are the other shops' records."""
    for name in files_matching(folder, EXPORT_RECORD_PATTERN):
        path = os.path.join(folder, name)
        try:
            shop = read_json_object(path).get("shop")
        except (ValueError, RecursionError, OSError):
            continue
        if not isinstance(shop, str) or not _same_shop(shop, address):
            continue
        try:
            os.remove(path)
        except FileNotFoundError:
            pass
        except OSError as exc:
            ctx.log.warning(with_reason("Der Export-Vermerk %s des gelöschten Shops %s konnte nicht entfernt werden"
                                        % (path, address), exc))


def delete_profile(ctx, params):
    paths, folder = _profile_paths(ctx, params)
    url = params.get("url") if isinstance(params.get("url"), str) else ""
    store = _status_store(folder, url)
    if store and paths:
        paths = paths + [store]
    for path in paths:
        try:
            os.remove(path)
        except FileNotFoundError:
            pass
        except OSError as exc:
            raise CommandError(with_reason("Das Shop-Profil konnte nicht gelöscht werden", exc)) from None
    if paths and url:
        _forget_export_records(ctx, folder, url)
        _forget_kept_orders(ctx, folder, url)
    return "OK"


COMMANDS = {
    "createProfile": create_profile,
    "activeProfileUrl": active_profile_url,
    "listProfiles": list_profiles,
    "activateProfile": activate_profile,
    "deleteProfile": delete_profile,
}
