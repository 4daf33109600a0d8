"""Reading the program's configuration ("config.json") and its enciphered fields."""
import logging
import os

from . import fieldcipher
from .files import read_json_object

ENCRYPTED_KEYS = ("woo.api.key", "woo.api.secret", "lexware.api.password", "woo.api.restPwd")
CONFIG_NAME = "config.json"

log = logging.getLogger("quorix.config")


def text(doc, key, default=""):
    value = doc.get(key, default)
    if value is None:
        return default
    if isinstance(value, bool):
        return "true" if value else "false"
    return str(value).strip() if isinstance(value, str) else str(value)


def flag(doc, key, default=False):
    value = doc.get(key, default)
    if isinstance(value, bool):
        return value
    if isinstance(value, (int, float)):
        return value != 0
    if isinstance(value, str):
        return value.strip().lower() in ("true", "1", "yes", "ja", "on")
    return default


def decrypt_field(doc, key, field_key):
    """The clear text of an enciphered field; "" when it cannot be deciphered."""
    value = doc.get(key)
    if not isinstance(value, str) or not value:
        return ""
    try:
        return fieldcipher.decrypt(value, field_key)
    except ValueError:
        log.warning("field %s could not be deciphered", key)
        return ""


def decrypted(doc, field_key, keys=ENCRYPTED_KEYS):
    """A copy of doc with the named enciphered fields in clear text."""
    out = dict(doc)
    for key in keys:
        if key in out:
            out[key] = decrypt_field(doc, key, field_key)
    return out


def load_config(program_dir, field_key):
    """config.json of the program folder with every enciphered field deciphered."""
    doc = read_json_object(os.path.join(program_dir, CONFIG_NAME))
    return decrypted(doc, field_key)


def request_config(params, field_key):
    """The configuration document as "listOrders"/"exportOrders" send it.

    Key and secret come in clear text (the program puts the fields' texts there);
    the other enciphered fields come as stored.
    """
    return decrypted(params, field_key, keys=("lexware.api.password", "woo.api.restPwd"))
