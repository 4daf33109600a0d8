"""Shop profiles: copies of config.json named after the shop's address, kept beside it.

A shop address is the shop URL without its scheme and trailing "/" ("shop.example.com/de").
Its profile file is "config-" + address with "." as "_" and "/" as "=" + ".json".
"""
import os
import re
import urllib.parse

from ..config import CONFIG_NAME
from ..context import CommandError
from ..files import atomic_write_json, files_matching, native_path, read_json_object

PROFILE_PATTERN = re.compile(r"^config-[^/\\\x00-\x1f]+\.json$", re.IGNORECASE)


def shop_address(url):
    url = (url or "").strip()
    if not url:
        return ""
    parts = urllib.parse.urlsplit(url if "://" in url else "//" + url)
    address = parts.netloc + parts.path
    return address.rstrip("/")


def profile_file_name(address):
    """Profile file of a shop address in either form ("a.b/c" or "a.b=c"); None when unusable."""
    address = (address or "").strip()
    if not address or any(ch in address for ch in "\\\x00:*?\"<>|") or any(ord(ch) < 32 for ch in address):
        return None
    name = "config-" + address.replace(".", "_").replace("/", "=") + ".json"
    return name if PROFILE_PATTERN.match(name) and len(name) < 240 else None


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


def _active_address(folder):
    try:
        doc = read_json_object(os.path.join(folder, CONFIG_NAME))
    except ValueError:
        # The answer is shown as the current shop: a broken file means no current shop.
        return "", {}
    url = doc.get("woo.api.url")
    return shop_address(url if isinstance(url, str) else ""), doc


def create_profile(ctx, params):
    folder = config_folder(ctx, params)
    address, doc = _active_address(folder)
    name = profile_file_name(address)
    if name is None:
        return ""
    atomic_write_json(os.path.join(folder, name), doc)
    return name


def active_profile_url(ctx, params):
    return _active_address(config_folder(ctx, params))[0]


def list_profiles(ctx, params):
    return sorted(files_matching(config_folder(ctx, params), PROFILE_PATTERN), key=str.lower)


def _profile_path(ctx, params):
    url = params.get("url")
    name = profile_file_name(url if isinstance(url, str) else "")
    if name is None:
        raise CommandError("Kein gültiges Shop-Profil angegeben.")
    folder = config_folder(ctx, params)
    # The shop list shows names case-insensitively; find the stored file that way too.
    for existing in list_profiles(ctx, {}):
        if existing.lower() == name.lower():
            return os.path.join(folder, existing)
    return os.path.join(folder, name)


def activate_profile(ctx, params):
    path = _profile_path(ctx, params)
    try:
        doc = read_json_object(path)
    except ValueError:
        raise CommandError("Das Shop-Profil ist beschädigt.") from None
    if not doc:
        raise CommandError("Das Shop-Profil gibt es nicht.")
    atomic_write_json(os.path.join(os.path.dirname(path), CONFIG_NAME), doc)
    return "OK"


def delete_profile(ctx, params):
    path = _profile_path(ctx, params)
    try:
        os.remove(path)
    except FileNotFoundError:
        return "OK"
    except OSError as exc:
        raise CommandError("Das Shop-Profil konnte nicht gelöscht werden: %s" % exc.strerror) from None
    return "OK"


COMMANDS = {
    "createProfile": create_profile,
    "activeProfileUrl": active_profile_url,
    "listProfiles": list_profiles,
    "activateProfile": activate_profile,
    "deleteProfile": delete_profile,
}
