"""The shop's products as the sync jobs compare and name them: article numbers as the shop compares
them, product ids, field values, the console's text of a change, and the failures that end a pass."""
import unicodedata
from decimal import Decimal, InvalidOperation

from ..reasons import german_number

# The failures of a shop request that end a pass: no access, no answer, a stop
ABORT_CODES = (401, 403, "connection", "timeout", "ssl", "config", "stopped")

# The product fields a sync changes, as the shop's administration names them
_FIELD_NAMES = {"manage_stock": "Lagerbestand verwalten", "stock_quantity": "Bestand", "status": "Status",
                "name": "Bezeichnung", "regular_price": "Preis", "tax_class": "Steuerklasse",
                "tax_status": "Steuerstatus", "description": "Beschreibung", "short_description": "Kurzbeschreibung",
                "weight": "Gewicht", "global_unique_id": "EAN", "sku": "Artikelnummer", "type": "Produkttyp"}
_STATUS_NAMES = {"publish": "veröffentlicht", "private": "privat", "draft": "Entwurf", "pending": "ausstehend"}
_TAX_STATUS_NAMES = {"none": "steuerfrei", "taxable": "steuerpflichtig"}


def change_text(field, value):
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


def sentence(text):
    """A message as a sentence another may follow: a shop's own words ("... Meldung des Shops: Der
    Server ist überlastet") get the full stop they lack."""
    text = (text or "").rstrip()
    return text if not text or text[-1] in ".!?…" else text + "."


def sku_key(sku):
    """An article number as the shop's database compares it: without letter case, accents and outer
    blanks ("TÜR-1" is "TUR-1", "Straße" is "STRASSE")."""
    decomposed = unicodedata.normalize("NFKD", str(sku).strip())
    return "".join(c for c in decomposed if not unicodedata.combining(c)).casefold()


def product_id(value):
    """A product's id as a positive number, None when it has none."""
    if isinstance(value, bool):
        return None
    if isinstance(value, int):
        return value if value > 0 else None
    if isinstance(value, str) and value.strip().isdigit():
        return int(value) or None
    return None


def parent_id(product):
    """The variable product a variation belongs to; 0 for a product of its own, None when malformed."""
    if product.get("type") != "variation" and not product.get("parent_id"):
        return 0
    return product_id(product.get("parent_id"))


def same_value(field, shop_value, value):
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


def left_hidden(product):
    """Whether a product stands as the stock job leaves one it makes private: private, its stock
    managed and at 0 or below (the test of a lock the job kept no record of)."""
    stock = product.get("stock_quantity")
    if product.get("status") != "private" or product.get("manage_stock") is not True or isinstance(stock, bool):
        return False
    try:
        return float(stock) <= 0
    except (TypeError, ValueError):
        return False


class Malformed:
    """A product of the shop's answer that cannot be updated (no id, no parent)."""

    def __init__(self, why):
        self.why = why
