"""Shop orders: fetching the list rows, German texts, and the accounting import file.

Import file layout (semicolon-separated CSV, UTF-8 with byte-order mark, CRLF, one line
per record, numbers with a decimal comma and no thousands separator):

  Bestellnummer; Bestelldatum (TT.MM.JJJJ); Kunde Firma; Kunde Vorname; Kunde Nachname;
  Straße; PLZ; Ort; Land; E-Mail; Zahlungsart; Position; Artikelnummer; Bezeichnung;
  Menge; Einzelpreis; Steuersatz; Gesamtpreis; Preisart ("Brutto"/"Netto"); Erlöskonto;
  Steuerzone; Versandkosten; Bemerkung; Steuerbetrag; Steuer Versandkosten; Währung

One line per item, fee, refund and (where it is not in the column) shipping share. What an
importer can rely on for every line: Menge × Einzelpreis is Gesamtpreis exactly (a line whose
total is no multiple of its quantity is written as two lines, the unit prices one step
apart); "Steuersatz" is the rate the shop charged (from the order's tax lines, never worked out
from rounded cents), "Erlöskonto" the account of that rate in the tax country (from the line's
own rate and class alone), "Steuerbetrag" the shop's tax on Gesamtpreis (contained in it when
"Brutto", on top of it when "Netto"); the taxes of a rate add up to the shop's tax line of
that rate. "Versandkosten" (first
line only) is shipping at that line's rate and account, gross when the order is gross or
shipping is to be gross, with its tax in "Steuer Versandkosten"; shipping at another rate, or
split over several, is written as lines "VERSAND", one per rate. The gross amounts of an
order's lines add up to the shop's order total less what was refunded before the export,
checked at the shop's own precision (none, two or four price decimals) and written at the file's; where
the shop rounds the taxes at the subtotal, its total is rounded once from the unrounded amounts
and its tax lines each on their own; the unit or two by which they miss the total goes to the
largest line of the rate whose tax rounding caused it, never to an untaxed line nor to one the
order refunds as a whole. A refund's tax at each rate is its own tax line, and its lines add up to
its amount in the same way; an item, a fee or the shipping that the refunds give back as a whole
comes to nothing with its refund lines, to the cent. What the shop keeps of a rate whose lines the
refunds all give back (its rounding) is a line "Rundungsdifferenz" at that rate, without tax. A fee
the shop taxed at several rates (a discount added as a negative fee, whose tax WooCommerce shares
over the tax classes of the order's items, fees and shipping) is a line per rate, split as shipping
is, its share of untaxed items or items at 0 % a line without tax; a fee whose rates were charged on
the same amount, and an
item at several rates, is refused. Refunded shipping and fees taxed at several rates are split over
them as the order's own; a refunded discount is positive. An amount refunded without lines is split
over the order's rates in proportion to what each still holds after the other refunds ("Erstattung",
with the refund's reason); a refund of items cut by the discount the refund screen left out gives back
the share of the discount that covered them at the discount's rates, and as far as it was cut, the
rest of the discount. No refund takes a rate below what it holds: what it gives beyond that goes over
the rates that still hold something. The refund that leaves nothing of the order ends every rate at
nothing, net and tax; a rate whose goods, shipping and fees the refunds all give back keeps no tax.
The arithmetic is amounts.py's. An order that cannot be written so, its figures contradicting each
other as the file shows them, is refused as a whole (ExportRefused names it and why).

Settings: "lexware.api.exportGros" gross prices (else net); "woo.api.fullPrecision" net
amounts with 4 decimals (else 2); "lexware.api.shippingAsPos" shipping as item lines
"VERSAND"; "lexware.api.shippingGross" shipping gross; "lexware.api.revenueStandard"/
"...Reduced" revenue accounts "other countries,tax zone" (one number serves both);
"lexware.api.taxZone" the home country, compared with the country whose tax the shop charged;
"woo.api.taxStandard"/"woo.api.taxReduced" the shop's tax classes, which decide the account
where the line's rate cannot (0 %, a country whose rates are not known); "lexware.api.orderIDReference" and "lexware.api.noteOrderNote"
fill "Bemerkung"; "lexware.api.exportFileNoDate" names the file without a time stamp: that name then holds the
newest export, and an earlier file found there is renamed beside it, unchanged.

Money is computed in decimal arithmetic and rounded half up (commercial rounding). The order number
and the numbers reach the file as the shop sent them; every text of the shop (names, address,
postcode, e-mail, payment method, article numbers, item names, currency, remark) by one rule
(file_text): line breaks become spaces, NUL characters are left out, other control characters and
direction marks are replaced as the program's boxes show them, and a text a spreadsheet would run as
a formula gets a leading apostrophe. An order whose date is no date, without a billing address or
with an item of a negative quantity is refused.
"""
import csv
import datetime
import io
import logging
import re
from decimal import Decimal, InvalidOperation

from .amounts import (Part, Refund, Refused, at, contained_taxes, mark_refunded, number, rate_text, refunded_split,
                      settle, settle_taxes, shares_by_weight, shipping_shares, split_rows, to_file_step)
from .config import flag, text
from .protocol import well_formed
from .reasons import german_number, shop_text

log = logging.getLogger("quorix.orders")

STATUS_DE = {
    "pending": "Zahlung ausstehend",
    "processing": "In Bearbeitung",
    "on-hold": "In Wartestellung",
    "completed": "Fertiggestellt",
    "cancelled": "Storniert",
    "refunded": "Rückerstattet",
    "failed": "Fehlgeschlagen",
    "checkout-draft": "Entwurf",
    "trash": "Papierkorb",
}
OPEN_STATUSES = "pending,processing,on-hold"
# Orders the shop has closed already: the export leaves their status as it is (set to completed, a
# cancelled or refunded order would take its stock again and tell the customer it was completed)
CLOSED_STATUSES = ("completed", "cancelled", "refunded", "failed")
EXPORT_BASENAME = "Quorix-Export"

HEADER = ["Bestellnummer", "Bestelldatum", "Kunde Firma", "Kunde Vorname", "Kunde Nachname", "Straße", "PLZ",
          "Ort", "Land", "E-Mail", "Zahlungsart", "Position", "Artikelnummer", "Bezeichnung", "Menge",
          "Einzelpreis", "Steuersatz", "Gesamtpreis", "Preisart", "Erlöskonto", "Steuerzone", "Versandkosten",
          "Bemerkung", "Steuerbetrag", "Steuer Versandkosten", "Währung"]


def german(value, decimals=2):
    """1234.5 -> "1234,50": rounded half up, decimal comma, no thousands separator, never "-0,00"."""
    return german_number(value if isinstance(value, Decimal) else number(value), decimals)


# A text a spreadsheet would run as a formula: "=" first, or "+", "-", "@" first with a call,
# a pipe (DDE), a sheet reference or a comparison in it. Leading blanks do not stop either.
_FORMULA = re.compile(r"^[ \t]*(=|[+\-@].*[(|!=])", re.S)


def file_text(value):
    """A text from the shop (what the customer typed at the checkout, article numbers, item names,
    the currency, the remark) as the import file holds it, every field alike: on one line (a line
    break becomes a blank, a NUL character, which ends the text for many importers, is left out),
    every other control character and direction mark replaced as the program's boxes show them
    (reasons.shop_text: ␛, ␇ …, U+FFFD), and kept from being run as a formula by a spreadsheet (a
    leading apostrophe)."""
    value = shop_text(flat_text(value))
    return "'" + value if _FORMULA.match(value) else value


def parse_fetch_date(value):
    """The fetch date as the date widget writes it -> ISO 8601 for the shop, or None."""
    value = (value or "").strip()
    if not value:
        return None
    for fmt in ("%Y-%m-%dT%H:%M:%S", "%Y-%m-%d %H:%M:%S", "%Y-%m-%dT%H:%M", "%Y-%m-%d %H:%M", "%Y-%m-%d",
                "%d.%m.%Y %H:%M:%S", "%d.%m.%Y %H:%M", "%d.%m.%Y"):
        try:
            return datetime.datetime.strptime(value, fmt).strftime("%Y-%m-%dT%H:%M:%S")
        except ValueError:
            pass
    raise ValueError(value)


# How far before the last fetch's time the next one asks the shop. The program notes the time of a
# fetch when its orders have arrived: an order the shop took after reading its list and before that
# moment (while the last pages, the kept orders and the list were still on their way) lies before
# it, and so does one the shop's clock stamps earlier than the PC's would. The overlap covers both;
# what it brings again is recognised by its number. A PC's clock ahead of the shop's by more than
# CLOCK_TOLERANCE is corrected by the shop's own clock (read from its first answer, which then costs
# one request more), so at least the rest of the overlap is left for the fetch itself: minutes,
# where a fetch takes seconds.
FETCH_OVERLAP = datetime.timedelta(minutes=10)
CLOCK_TOLERANCE = datetime.timedelta(minutes=5)
# The shop's dates the fetch sends and reads: UTC, as "dates_are_gmt" makes the shop read them
SHOP_TIME = "%Y-%m-%dT%H:%M:%S"
_EPOCH = datetime.datetime(1970, 1, 1)


def fetch_since(doc):
    """The moment of the configuration's fetch date (the PC's local wall time, as the date widget
    writes it) in UTC, as a naive datetime; None when the fetch asks for every order ("Abruf ab
    Datum / Uhrzeit." off, or no date). ValueError for a text that is no date."""
    if not flag(doc, "woo.api.queryByTimestamp", True):
        return None
    iso = parse_fetch_date(text(doc, "woo.api.lastSyncOrders"))
    if iso is None:
        return None
    return local_to_utc(datetime.datetime.strptime(iso, SHOP_TIME))


def local_to_utc(wall):
    """A wall time of this PC's zone in UTC (naive). One that occurs twice (the hour the clocks
    go back) or never (the hour they skip) is taken at its earlier reading; one that no clock
    reaches (year 1) is taken as UTC."""
    try:
        stamp = min(wall.replace(fold=fold).timestamp() for fold in (0, 1))
        return _EPOCH + datetime.timedelta(seconds=stamp)
    except (OverflowError, OSError, ValueError):
        return wall


def after_text(moment, later=datetime.timedelta(0)):
    """The shop's "after" for a UTC moment, FETCH_OVERLAP before it (never before 1970), later
    by later."""
    try:
        after = moment - FETCH_OVERLAP
    except OverflowError:
        after = _EPOCH
    return (max(after, _EPOCH) + later).strftime(SHOP_TIME)


def order_query(doc, after=None, changed=False):
    """Query of the orders list for the configuration document, with the orders after the UTC
    moment after (fetch_since, corrected by the shop's clock) when given: taken after it, or with
    changed taken before it (to its second) and changed after it ("modified_after"). The shop
    reads "after" and "before" strictly, in its site's zone unless
    "dates_are_gmt" is set; with it set, a time without an offset is read as UTC (a time with an
    offset would be moved into the site's zone first, and so read wrongly)."""
    # By number: the shop's pages of a list sorted by date give orders of one second in no fixed
    # order, so one could come on two pages and another on none. A new order has a higher number,
    # so it comes last, as by date.
    query = {"orderby": "id", "order": "asc"}
    query["status"] = "any" if flag(doc, "woo.api.queryClosedOrders") else OPEN_STATUSES
    if after is not None:
        if changed:
            query["before"] = after_text(after, datetime.timedelta(seconds=1))
            query["modified_after"] = after_text(after)
        else:
            query["after"] = after_text(after)
        query["dates_are_gmt"] = "true"
    return query


def created_utc(order, key="date_created_gmt"):
    """When the shop took the order (key "date_modified_gmt": last changed it), in UTC by its own
    clock (naive); None when it does not say."""
    try:
        moment = datetime.datetime.fromisoformat(str(order.get(key) or "").replace("Z", "+00:00"))
    except ValueError:
        return None
    if moment.tzinfo is not None:
        moment = moment.astimezone(datetime.timezone.utc).replace(tzinfo=None)
    return moment


def listed_status(query, status):
    """Whether an order of this status is one the orders list of query lists ("any" lists all
    but the trash, as the shop's own list does)."""
    wanted = query.get("status", "any")
    if wanted == "any":
        return status != "trash"
    return status in wanted.split(",")


def _shop_date(value, fmt):
    """A shop time stamp ("2024-05-01T10:00:00", maybe with "Z") in fmt; None when it is none."""
    try:
        return datetime.datetime.fromisoformat(str(value or "").replace("Z", "")).strftime(fmt)
    except ValueError:
        return None


def _date_text(value):
    """The list's order date, German and short enough for its column: "01.11.2026 08:15"."""
    return _shop_date(value, "%d.%m.%Y %H:%M") or str(value or "")


# What the list and the import file read of a shop order, with the names the user knows them by
_ORDER_FIELDS = {"status": "Status", "date_created": "Bestelldatum", "total": "Betrag",
                 "payment_method_title": "Zahlungsart", "customer_note": "Kundennotiz",
                 "shipping_total": "Versandkosten", "shipping_tax": "Steuer auf die Versandkosten",
                 "currency": "Währung"}
_BILLING_FIELDS = {"first_name": "Vorname", "last_name": "Nachname", "company": "Firma", "address_1": "Straße",
                   "postcode": "PLZ", "city": "Ort", "country": "Land", "email": "E-Mail"}
_SHIPPING_ADDRESS_FIELDS = {"country": "Land"}
_ENTRY_FIELDS = {"sku": "Artikelnummer", "name": "Bezeichnung", "quantity": "Menge", "price": "Einzelpreis",
                 "total": "Betrag", "total_tax": "Steuer", "tax_class": "Steuerklasse",
                 "method_title": "Versandart"}
_ORDER_LISTS = {"line_items": "Artikelpositionen", "fee_lines": "Gebühren", "shipping_lines": "Versandarten",
                "tax_lines": "Steuerzeilen", "refunds": "Rückerstattungen"}
_TAX_LINE_FIELDS = {"rate_code": "Steuercode", "rate_id": "Steuersatz-ID", "rate_percent": "Steuersatz",
                    "tax_total": "Steuerbetrag", "shipping_tax_total": "Steuer auf die Versandkosten"}
_TAXES_FIELDS = {"id": "Steuersatz-ID", "total": "Steuerbetrag"}
_REFUND_FIELDS = {"total": "Betrag", "reason": "Grund"}
# The fields of these that hold amounts or quantities: a number, or a text that is one ("12.45")
_NUMBER_KEYS = {"amount", "total", "shipping_total", "shipping_tax", "quantity", "price", "total_tax", "rate_percent",
                "tax_total", "shipping_tax_total"}


def _kind(value):
    if isinstance(value, list):
        return "eine Liste"
    if isinstance(value, dict):
        return "eine Gruppe von Feldern"
    if isinstance(value, str):
        return "ein Text"
    if value is None:
        return "leer"
    return "eine Zahl"


# No amount or quantity of a shop comes near this; a larger one ("1e400") is no real value
# and could not be rounded to cents.
AMOUNT_LIMIT = Decimal(10) ** 15


def _as_amount(value):
    """The amount a shop value stands for (a number, a text that is one, also with a decimal comma;
    nothing, null or an empty text, is 0); None when it stands for none."""
    if value is None:
        return Decimal(0)
    if isinstance(value, bool):
        return None
    if isinstance(value, (int, float)):
        amount = Decimal(repr(value) if isinstance(value, float) else value)
    elif isinstance(value, str):
        if not value.strip():
            return Decimal(0)
        try:
            amount = Decimal(value.strip().replace(",", "."))
        except InvalidOperation:
            return None
    else:
        return None
    return amount if amount.is_finite() else None


def is_number(value):
    """Whether a shop value can stand for an amount or a quantity: a number, a text that is
    one (also with a decimal comma), or nothing (null or an empty text, read as 0), below
    AMOUNT_LIMIT either way."""
    amount = _as_amount(value)
    return amount is not None and abs(amount) < AMOUNT_LIMIT


def _shown(value):
    if isinstance(value, bool):
        return "true" if value else "false"
    value = shop_text(value)
    return "„%s“" % (value if len(value) <= 40 else value[:40] + "…")


def _not_a_value(fields, doc, where=""):
    for key, label in fields.items():
        value = doc.get(key)
        if isinstance(value, (list, dict)):
            return "Das Feld „%s“ (%s)%s ist %s statt eines Textes oder einer Zahl." % (label, key, where, _kind(value))
        if key in _NUMBER_KEYS and not is_number(value):
            if _as_amount(value) is None:
                return "Das Feld „%s“ (%s)%s enthält %s statt einer Zahl." % (label, key, where, _shown(value))
            return "Das Feld „%s“ (%s)%s enthält %s, eine zu große Zahl: Beträge und Mengen müssen ohne Vorzeichen " \
                   "unter %s liegen." % (label, key, where, _shown(value), "{:,}".format(AMOUNT_LIMIT).replace(",", "."))
    return None


def _entry_problem(entry, fields, where):
    problem = _not_a_value(fields, entry, where)
    if problem or "taxes" not in entry:
        return problem
    taxes = entry.get("taxes")
    if taxes is None:
        return None
    if not isinstance(taxes, list):
        return "Die Steuern (taxes)%s sind %s statt einer Liste." % (where, _kind(taxes))
    for tax in taxes:
        if not isinstance(tax, dict):
            return "Ein Eintrag der Steuern (taxes)%s ist %s statt einer Gruppe von Feldern." % (where, _kind(tax))
        problem = _not_a_value(_TAXES_FIELDS, tax, " in den Steuern%s" % where)
        if problem:
            return problem
    return None


def order_id(order):
    """The order number of a shop order as text, or None when it has no usable one."""
    oid = order.get("id") if isinstance(order, dict) else None
    if isinstance(oid, int) and not isinstance(oid, bool) and 0 < oid < 10 ** 18:
        return str(oid)
    if isinstance(oid, str) and re.fullmatch(r"\d{1,18}", oid.strip()) and int(oid):
        return oid.strip()
    return None


def order_problem(order):
    """Why a shop order cannot be listed or exported, as a German sentence; None when it can."""
    if not isinstance(order, dict):
        return "Der Eintrag ist keine Bestellung, sondern %s." % _kind(order)
    if order_id(order) is None:
        return "Die Bestellung hat keine gültige Bestellnummer (id)."
    for key, label in (("billing", "Rechnungsadresse"), ("shipping", "Lieferadresse")):
        address = order.get(key)
        if address is not None and not isinstance(address, dict):
            return "Die %s (%s) ist %s statt einer Adresse." % (label, key, _kind(address))
    total = order.get("total")
    if total is None or (isinstance(total, str) and not total.strip()):
        return "Das Feld „Betrag“ (total) ist leer statt einer Zahl."
    problem = _not_a_value(_ORDER_FIELDS, order) or \
        _not_a_value(_BILLING_FIELDS, order.get("billing") or {}, " der Rechnungsadresse") or \
        _not_a_value(_SHIPPING_ADDRESS_FIELDS, order.get("shipping") or {}, " der Lieferadresse")
    if problem:
        return problem
    for key, label in _ORDER_LISTS.items():
        entries = order.get(key)
        if entries is None:
            continue
        if not isinstance(entries, list):
            return "Die %s (%s) sind %s statt einer Liste." % (label, key, _kind(entries))
        fields = {"tax_lines": _TAX_LINE_FIELDS, "refunds": _REFUND_FIELDS}.get(key, _ENTRY_FIELDS)
        for entry in entries:
            if not isinstance(entry, dict):
                return "Ein Eintrag der %s (%s) ist %s statt einer Gruppe von Feldern." % (label, key, _kind(entry))
            problem = _entry_problem(entry, fields, " in einem Eintrag der %s" % label)
            if problem:
                return problem
    return None


# The texts of an order's entries (and of its refund objects' entries) that the import file writes
_WRITTEN_ENTRY_TEXTS = {"name": "Bezeichnung", "sku": "Artikelnummer", "method_title": "Versandart",
                        "reason": "Grund"}


def unwritable_text(order, refunds=None):
    """Why the import file cannot hold a text of the order or of its refund objects: half of a
    character (a lone surrogate), which the shop's JSON can carry but no UTF-8 file, as a German
    sentence; None when it can. The order and the refunds are ones order_problem and
    refund_problem let pass."""
    texts = [(order.get("billing"), key, label, " der Rechnungsadresse") for key, label in _BILLING_FIELDS.items()]
    texts += [(order.get("shipping"), "country", "Land", " der Lieferadresse")]
    texts += [(order, key, _ORDER_FIELDS[key], "") for key in ("payment_method_title", "customer_note", "currency")]
    for source, whose in [(order, "")] + [(refund, " einer Rückerstattung") for refund in refunds or []]:
        if whose:
            texts.append((source, "reason", "Grund", whose))
        for list_key, list_label in _ORDER_LISTS.items():
            for entry in source.get(list_key) or []:
                texts += [(entry, key, label, " in einem Eintrag der %s%s" % (list_label, whose))
                          for key, label in _WRITTEN_ENTRY_TEXTS.items()]
    for group, key, label, where in texts:
        value = group.get(key) if isinstance(group, dict) else None
        if isinstance(value, str) and well_formed(value) != value:
            return "Das Feld „%s“ (%s)%s enthält ein ungültiges Zeichen (ein unvollständiges Unicode-Zeichen), das " \
                   "die Exportdatei nicht aufnehmen kann." % (label, key, where)
    return None


def refund_problem(refund):
    """Why a refund object of the shop cannot be read, as a German sentence; None when it can."""
    if not isinstance(refund, dict):
        return "Eine Rückerstattung ist %s statt einer Gruppe von Feldern." % _kind(refund)
    problem = _not_a_value({"amount": "Betrag", "reason": "Grund"}, refund, " einer Rückerstattung")
    if problem:
        return problem
    for key, label in _ORDER_LISTS.items():
        if key == "refunds" or refund.get(key) is None:
            continue
        entries = refund.get(key)
        if not isinstance(entries, list):
            return "Die %s (%s) einer Rückerstattung sind %s statt einer Liste." % (label, key, _kind(entries))
        for entry in entries:
            if not isinstance(entry, dict):
                return "Ein Eintrag der %s einer Rückerstattung ist %s statt einer Gruppe von Feldern." % (
                    label, _kind(entry))
            problem = _entry_problem(entry, _TAX_LINE_FIELDS if key == "tax_lines" else _ENTRY_FIELDS,
                                     " in einem Eintrag der %s einer Rückerstattung" % label)
            if problem:
                return problem
    return None


def _which(oid, position):
    if oid:
        return "Bestellung %s" % oid
    return "Bestellliste" if position is None else "Bestellung an Stelle %d der Liste (ohne Bestellnummer)" % position


def _named(problems, shown=5):
    """The first problems as "Bestellung 101: reason" one after the other, and the numbers of the
    others after them: every order is named, the reasons of the first ones."""
    text = " ".join("%s: %s" % (_which(oid, position), why) for oid, position, why in problems[:shown])
    rest = problems[shown:]
    if rest:
        text += " … und %d weitere: %s" % (len(rest), ", ".join(
            oid or _which(oid, position) for oid, position, _ in rest))
    return text


def named_orders(problems):
    """The numbers of the orders a message of these problems (malformed_text, refusal_text) names,
    in its order, each once; a problem without an order number (a place in the list) names none."""
    numbers, seen = [], set()
    for oid, _, _ in problems:
        if oid and oid not in seen:
            seen.add(oid)
            numbers.append(oid)
    return numbers


def malformed_text(problems, consequence):
    """The message for orders the shop sent malformed: problems is a list of (order number or
    None, position in the shop's list or None for the whole list, German reason)."""
    if len(problems) == 1:
        oid, position, why = problems[0]
        head = "Der Shop hat die %s fehlerhaft geliefert: %s" % (_which(oid, position), why)
    else:
        more = "." if len(problems) > 5 else ""
        head = "Der Shop hat %d Bestellungen fehlerhaft geliefert. %s%s" % (len(problems), _named(problems), more)
    return "%s %s Bitte prüfen Sie %s im Shop (zum Beispiel auf ein Plugin, das die Bestelldaten verändert) " \
           "und versuchen Sie es dann erneut." % (head, consequence,
                                                  "die Bestellung" if len(problems) == 1 else "diese Bestellungen")


REASONS_IN_LOG = "die Gründe aller stehen in der Logdatei der Engine (Ordner „logs“ neben main.py)."


def refusal_text(problems, malformed, consequence):
    """The one message for the selected orders an export cannot write: problems, a list of (order
    number, None, German reason) in the order of the selection; malformed, the numbers of those the
    shop sent malformed (the others the import file cannot hold as the shop has them). Every order
    is named, with the reasons of the first five; the log has all reasons."""
    sent = [p for p in problems if p[0] in malformed]
    kept = [p for p in problems if p[0] not in malformed]
    if not kept:
        return malformed_text(sent, consequence)
    if len(problems) == 1:
        oid, _, why = problems[0]
        return "Die Bestellung %s kann nicht exportiert werden: %s %s Bitte nehmen Sie diese Bestellung aus der " \
               "Auswahl und übertragen Sie sie von Hand in die Buchhaltung." % (oid, why, consequence)
    named = _named([(oid, position, "Der Shop hat sie fehlerhaft geliefert: " + why if oid in malformed else why)
                    for oid, position, why in problems])
    head = "%d Bestellungen können nicht exportiert werden. %s%s" % (
        len(problems), named, "; " + REASONS_IN_LOG if len(problems) > 5 else "")
    if not sent:
        advice = "Bitte nehmen Sie diese Bestellungen aus der Auswahl und übertragen Sie sie von Hand in die " \
                 "Buchhaltung."
    else:
        advice = "Bitte prüfen Sie %s %s im Shop (zum Beispiel auf ein Plugin, das die Bestelldaten verändert), und " \
                 "nehmen Sie %s %s aus der Auswahl und übertragen Sie sie von Hand in die Buchhaltung." % (
                     "die fehlerhaft gelieferte Bestellung" if len(sent) == 1 else
                     "die fehlerhaft gelieferten Bestellungen", ", ".join(oid for oid, _, _ in sent),
                     "die Bestellung" if len(kept) == 1 else "die Bestellungen", ", ".join(oid for oid, _, _ in kept))
    return "%s %s %s" % (head, consequence, advice)


def order_row(order, base_url):
    billing = order.get("billing") or {}
    name = " ".join(p for p in (str(billing.get("first_name") or "").strip(),
                                str(billing.get("last_name") or "").strip()) if p)
    company = str(billing.get("company") or "").strip()
    if company:
        name = "%s (%s)" % (company, name) if name else company
    status = str(order.get("status") or "")
    oid = str(order.get("id", ""))
    row = {
        "id": oid,
        "datetime": _date_text(order.get("date_created")),
        "name": name,
        # a plain German number, so that the list sorts the column by value
        "total": german(number(order.get("total"))),
        "payment_method_title": str(order.get("payment_method_title") or ""),
        "status": status,
        "note": str(order.get("customer_note") or ""),
        "status_DE": STATUS_DE.get(status, status),
        "url": "%s/wp-admin/post.php?post=%s&action=edit" % (base_url, oid),
    }
    # A text with half of a character (a lone surrogate) is listed with U+FFFD in its place; its
    # export is refused (unwritable_text).
    return {key: well_formed(value) for key, value in row.items()}


def parse_selected(value):
    """"101,205" -> [101, 205]; ValueError for anything that is no list of order numbers."""
    if not isinstance(value, str) or not value.strip():
        raise ValueError("empty")
    ids = []
    for part in value.split(","):
        part = part.strip()
        if not re.fullmatch(r"\d{1,18}", part):
            raise ValueError(part)
        if int(part) not in ids:
            ids.append(int(part))
    return ids


def _accounts(doc, key, default):
    accounts = [a.strip() for a in text(doc, key, default).split(",") if a.strip()]
    if not accounts:
        accounts = [a for a in default.split(",")]
    return accounts[0], accounts[-1]


# The standard and the highest reduced VAT rate of a tax country (None: it has no reduced rate). A
# line's rate books to the account of the nearer of the two: 16 % in Germany to the standard account,
# 5 % to the reduced one, and a class whose rate was changed (food in restaurants back to 19 %, a
# reduced class at 25 % in Denmark) to the account of the rate it was charged at. A country missing
# here leaves the account to the line's tax class.
VAT_RATES = {
    "AT": (20, 13), "BE": (21, 12), "BG": (20, 9), "CH": ("8.1", "3.8"), "CY": (19, 9), "CZ": (21, 12),
    "DE": (19, 7), "DK": (25, None), "EE": (24, 13), "ES": (21, 10), "FI": ("25.5", 14), "FR": (20, 10),
    "GB": (20, 5), "GR": (24, 13), "HR": (25, 13), "HU": (27, 18), "IE": (23, "13.5"), "IT": (22, 10),
    "LI": ("8.1", "3.8"), "LT": (21, 12), "LU": (17, 14), "LV": (21, 12), "MT": (18, 12), "NL": (21, 9),
    "NO": (25, 15), "PL": (23, 8), "PT": (23, 13), "RO": (21, 11), "SE": (25, 12), "SI": (22, "9.5"),
    "SK": (23, 19),
}


class ExportRefused(Exception):
    """Orders that cannot be written so that the file gives the shop's amounts: a list of
    (order number, None, German reason), as malformed_text takes it."""

    def __init__(self, problems):
        super().__init__("; ".join(why for _, _, why in problems))
        self.problems = problems


# The amounts of an order the shop gives at its own precision (the REST API's "dp", by default the
# shop's price decimals); the taxes of a line ("taxes") come unrounded and do not count.
_ROUNDED_KEYS = ("total", "total_tax", "tax_total", "shipping_tax_total")


def _shop_step(order):
    """The smallest step of the order's amounts: 0.01 for a shop with two price decimals, 0.0001 for four,
    1 for a shop without decimals (yen, forint), whose every amount the shop writes without a decimal
    point."""
    places, whole = 2, True

    def see(value):
        nonlocal places, whole
        if value is None or isinstance(value, bool):
            return
        if not (isinstance(value, str) and re.fullmatch(r"\s*-?\d+\s*", value)):
            whole = False
        exponent = number(value).as_tuple().exponent
        if isinstance(exponent, int) and -exponent > places:
            places = min(-exponent, 6)

    for key in ("total", "shipping_total", "shipping_tax"):
        see(order.get(key))
    for key in ("line_items", "fee_lines", "shipping_lines", "tax_lines"):
        for entry in order.get(key) or []:
            for field in _ROUNDED_KEYS:
                see(entry.get(field))
    return Decimal(1) if whole and order.get("total") is not None else Decimal(1).scaleb(-places)


_LINE_BREAKS = re.compile(r"\r\n|[\r\n\x0b\x0c\x85\u2028\u2029]")


def flat_text(value):
    """A shop text on one line: each line break becomes a space, so a record stays one line; a NUL
    character, which ends the text for many importers, is left out."""
    return _LINE_BREAKS.sub(" ", str(value if value is not None else "")).replace("\0", "")


_RATE_CODE_COUNTRY = re.compile(r"([A-Z]{2})(?:-|$)")


class _TaxLine:
    """One tax line of an order: its rate (None when the shop names none), the country its rate
    code names ("" for a rate valid in every country), the shop's tax at this rate on items and
    fees and on shipping (None when the line does not say), and whether it is compound."""

    def __init__(self, key, line):
        percent = line.get("rate_percent")
        self.key = key
        self.rate = None if percent is None or str(percent).strip() == "" else number(percent)
        code = _RATE_CODE_COUNTRY.match(str(line.get("rate_code") or "").strip().upper())
        self.country = code.group(1) if code else ""
        self.items_tax = None if line.get("tax_total") in (None, "") else number(line.get("tax_total"))
        self.shipping_tax = None if line.get("shipping_tax_total") in (None, "") else \
            number(line.get("shipping_tax_total"))
        self.compound = line.get("compound") is True  # charged on the amount and the other rates' taxes


def _tax_rates(order):
    """The order's tax lines: (by rate ID, by tax line ID, all in the shop's order). Refused where a
    line's rate is none from 0 to 100 %, with which no net and tax can be worked out."""
    by_rate_id, by_id, lines = {}, {}, []
    for n, line in enumerate(order.get("tax_lines") or []):
        info = _TaxLine(n, line)
        if info.rate is not None and not 0 <= info.rate <= 100:
            raise Refused("Die Steuerzeile %s nennt als Steuersatz (rate_percent) %s; ein Steuersatz liegt zwischen 0 "
                          "und 100 %%, mit diesem lassen sich Netto und Steuer nicht berechnen." % (
                              shop_text(line.get("rate_id") if line.get("rate_id") not in (None, "") else n + 1),
                              _shown(line.get("rate_percent"))))
        lines.append(info)
        if line.get("rate_id") not in (None, ""):
            by_rate_id.setdefault(str(line.get("rate_id")), info)
        if line.get("id") not in (None, ""):
            by_id.setdefault(str(line.get("id")), info)
    return by_rate_id, by_id, lines


def _entry_taxes(entry, rates, what):
    """[(tax line, unrounded tax)] of an entry's "taxes", each pointing to a tax line of the order."""
    by_rate_id, by_id, _ = rates
    found = []
    for tax in entry.get("taxes") or []:
        key = str(tax.get("id"))
        info = by_rate_id.get(key) or by_id.get(key)
        amount = number(tax.get("total"))
        if info is None or info.rate is None:
            if amount:
                raise Refused("Für die Steuer %s nennt der Shop keinen Steuersatz (die Steuerzeile %s fehlt oder hat "
                              "keinen Satz „rate_percent“)." % (what, key))
            continue
        if info.rate == 0 and amount:
            # what the shop reports for a tax line stored without its rate (older orders, imports)
            raise Refused("Für die Steuer %s nennt der Shop keinen Steuersatz: die Steuerzeile %s hat den Satz 0 %%, "
                          "aber eine Steuer von %s." % (what, key, german(amount)))
        found.append((info, amount))
    return found


def _charged(found):
    """[(tax line, unrounded tax)] of the rates found (_entry_taxes) that charged a tax, one per line."""
    per_rate = {}
    for info, amount in found:
        if amount:
            per_rate[info.key] = (info, per_rate.get(info.key, (info, Decimal(0)))[1] + amount)
    return list(per_rate.values())


def _several_rates(what, entry, charged, step, stacked=None):
    """Refused: a line taxed at several rates at once, where the file cannot give it (an item's
    quantity and price are one line, whose one rate an importer takes the tax of; a fee whose rates
    were charged on the same amount). stacked: whether the rates' taxes account for more than the
    line's net (None: worked out here)."""
    if stacked is None:
        stacked = shipping_shares(at(entry.get("total"), step), Decimal(0), charged, step, apart=(None, False)) is None
    rates = " + ".join(rate_text(line.rate) for line, _ in charged)
    compound = [rate_text(line.rate) for line, _ in charged if line.compound]
    on_tax = ", %s %% davon auch auf die Steuer der anderen" % " und ".join(compound) if compound else ""
    if stacked:
        return Refused("Die Steuer %s ist nach mehreren Steuersätzen zugleich auf denselben Betrag berechnet "
                       "(%s %%%s); eine Zeile der Importdatei hat nur einen Steuersatz. So würde sie falsch gebucht."
                       % (what, rates, on_tax))
    return Refused("Die Steuer %s ist auf Teile ihres Betrags nach mehreren Steuersätzen berechnet (%s %%); eine "
                   "Position der Importdatei hat nur einen Steuersatz, und ihre Menge lässt sich nicht auf mehrere "
                   "Zeilen teilen." % (what, rates))


def _line_rate(entry, rates, what, step):
    """(rate, tax line, unrounded tax) the shop charged on an item or fee line."""
    found = _entry_taxes(entry, rates, what)
    charged = [(line, amount) for line, amount in found if amount]
    if len({line.key for line, _ in charged}) > 1:
        raise _several_rates(what, entry, _charged(found), step)
    if charged:
        return charged[0][0].rate, charged[0][0], sum((a for _, a in charged), Decimal(0))
    if at(entry.get("total_tax"), step) != 0:
        raise Refused("Für die Steuer %s nennt der Shop keinen Steuersatz." % what)
    # a rate whose tax rounds to nothing on a small amount is still the rate; no rate at all: untaxed
    if found:
        return found[0][0].rate, found[0][0], Decimal(0)
    return Decimal(0), None, Decimal(0)


def _shipping_parts(order, rates, step):
    """The shipping of an order as one part per rate the shop charged on it."""
    lines = list(order.get("shipping_lines") or [])
    if not lines and (at(order.get("shipping_total"), step) or at(order.get("shipping_tax"), step)):
        lines = [{"method_title": "Versand", "total": order.get("shipping_total"),
                  "total_tax": order.get("shipping_tax"),
                  "taxes": [{"id": t.get("rate_id"), "total": t.get("shipping_tax_total")}
                            for t in order.get("tax_lines") or []]}]
    shares = {}
    for line in lines:
        title = flat_text(line.get("method_title") or "Versand")
        for info, share_net, share_tax, raw in _shipping_shares(line, rates, step, "auf die Versandkosten"):
            if share_net or share_tax:
                key = info.key if info else None
                part = shares.get(key)
                if part is None:
                    part = shares[key] = Part("VERSAND", title, Decimal(1), share_net, share_tax,
                                               info.rate if info else Decimal(0), shipping=True, line=info, raw=raw)
                else:   # another shipping line at that rate: what the shop gives of the two, each rounded
                    part.net += share_net
                    part.tax += share_tax
                    part.raw += raw
                    part.shop_net, part.shop_tax = part.net, part.tax
                part.entries += _entry_names(line)
                part.whole_net = (part.whole_net or 0) + abs(at(line.get("total"), step))
    return list(shares.values())


def _shipping_shares(line, rates, step, what, own_rounding=False):
    """[(tax line or None, net, tax, unrounded tax)] of a shipping line, one share per rate the shop
    charged on it (amounts.shipping_shares)."""
    charged = _charged(_entry_taxes(line, rates, what))
    tax = at(line.get("total_tax"), step)
    if not charged and tax:
        raise Refused("Für die Steuer %s nennt der Shop keinen Steuersatz." % what)
    return shipping_shares(at(line.get("total"), step), tax, charged, step, own_rounding)


def _fee_shares(fee, rates, step, what, own_rounding=False, apart=None):
    """[(tax line or None, net, tax, unrounded tax)] of a fee taxed at several rates, one share per
    rate, as the shop split it (amounts.shipping_shares): a discount added as a negative fee is shared
    over the tax classes of the order's items, shipping and fees, and a share of untaxed ones or ones
    at 0 % carries no tax (the share without unrounded tax). [] for a fee at one rate. apart, of a
    refund's fee: as the order's fee has such a share, (its tax line, True), else False; None: told from
    the fee. Refused where its rates were charged on the same amount."""
    found = _entry_taxes(fee, rates, what)
    charged = _charged(found)
    zero = next((info for info, _ in found if info.rate == 0), None)
    net = at(fee.get("total"), step)
    if apart is None:
        apart = (zero, False)
    if len(charged) < 2 and not (charged and apart and (apart[1] or zero is not None or net < 0)):
        return []
    shares = shipping_shares(net, at(fee.get("total_tax"), step), charged, step, own_rounding, apart or None)
    if shares is None:
        raise _several_rates(what, fee, charged, step, stacked=True)
    return shares if len(shares) > 1 else []


def _fee_parts(fee, rates, step, what, items):
    """A fee as parts: one per rate where the shop taxed it at several (_fee_shares), each with the
    tax class of the order's items of that rate (the shop split it by those), else the one part."""
    shares = _fee_shares(fee, rates, step, what)
    if not shares:
        return [_item_part(dict(fee, quantity=1, sku=""), rates, what, step)]
    name = flat_text(fee.get("name") or "")
    own_class = str(fee.get("tax_class") or "").strip().lower()
    parts = []
    for info, net, tax, raw in shares:
        if not (net or tax):
            continue
        key = info.key if info else None
        tax_class = next((p.tax_class for p in items if (p.line.key if p.line else None) == key), own_class)
        part = Part("", name, Decimal(1), net, tax, info.rate if info else Decimal(0), tax_class=tax_class,
                    line=info, raw=raw)
        part.entries = _entry_names(fee)
        part.whole_net = abs(at(fee.get("total"), step))
        parts.append(part)
    return parts


def _unrounded_net(entry, net, qty, step):
    """An item's net before rounding: "price" is the shop's unrounded line total per unit (with
    prices entered with their tax, the net has fractions of a cent); None when it does not fit."""
    if entry.get("price") is None or not qty or not is_number(entry.get("price")):
        return None
    unrounded = number(entry.get("price")) * qty
    return unrounded if abs(unrounded - net) <= step / 2 + Decimal("1e-9") else None


def _item_part(entry, rates, what, step, refund=False):
    net, tax = at(entry.get("total"), step), at(entry.get("total_tax"), step)
    rate, line, raw = _line_rate(entry, rates, what, step)
    qty = number(entry.get("quantity"))
    if qty < 0 and not refund:  # a refund gives its quantities either way
        raise Refused("Das Feld „Menge“ (quantity) %s enthält die negative Menge %s; so würde sie falsch gebucht."
                      % (what, _shown(entry.get("quantity"))))
    qty = abs(qty)
    name = flat_text(entry.get("name") or "")
    if refund:
        name = "Erstattung: " + name if name else "Erstattung"
    part = Part(flat_text(entry.get("sku") or ""), name, qty or Decimal(1), net, tax, rate,
                 tax_class=str(entry.get("tax_class") or "").strip().lower(), line=line, raw=raw if line else tax,
                 unrounded_net=None if refund else _unrounded_net(entry, net, qty, step))
    part.entries = _entry_names(entry)
    return part


def _entry_names(entry):
    """How an entry of an order (an item, a fee, a shipping line) can be named by a refund: its ID in
    the order, and its product and variation."""
    names = []
    if entry.get("id") not in (None, ""):
        names.append(("id", str(entry.get("id"))))
    if entry.get("product_id") not in (None, "", 0, "0"):
        names.append(("product", str(entry.get("product_id")), str(entry.get("variation_id") or 0)))
    return names


def _link(entry):
    """The name (_entry_names) of the order's entry that a refund's line gives back, None when it names
    none. The shop links a refunded line to the order's by its ID ("_refunded_item_id"); a line without
    the link names its entry by product and variation."""
    linked = [meta.get("value") for meta in entry.get("meta_data") or []
              if isinstance(meta, dict) and meta.get("key") == "_refunded_item_id"]
    if linked and isinstance(linked[0], (str, int)) and not isinstance(linked[0], bool):
        return "id", str(linked[0]).strip()
    return next((name for name in _entry_names(entry) if name[0] == "product"), None)


def _given_back(refund_objects):
    """What the refunds give back of the order's entries: name (_entry_names) -> [quantity, net],
    both without sign."""
    given = {}
    for refund in refund_objects or []:
        for list_key in ("line_items", "fee_lines", "shipping_lines"):
            for entry in refund.get(list_key) or []:
                if not isinstance(entry, dict) or _link(entry) is None:
                    continue
                back = given.setdefault(_link(entry), [Decimal(0), Decimal(0)])
                back[0] += abs(number(entry.get("quantity")))
                back[1] += abs(number(entry.get("total")))
    return given


def _given_back_part(own, entry, part):
    """The order's part that the refund's line entry (read as part) gives back: the one part (of the
    same rate, for shipping and for a fee split over rates) its link names; None when none or several."""
    name = _link(entry)
    key = part.line.key if part.line else None
    found = [o for o in own if name in o.entries and o.shipping == part.shipping
             and (not part.shipping or (o.line.key if o.line else None) == key)]
    if len(found) > 1:
        found = [o for o in found if (o.line.key if o.line else None) == key]
    return found[0] if name is not None and len(found) == 1 else None


def _named_line(order, entry, list_key):
    """The order's entry of list_key (line_items, fee_lines, shipping_lines) that a refund's line gives
    back, None when it names none."""
    name = _link(entry)
    return next((line for line in order.get(list_key) or [] if isinstance(line, dict) and name in _entry_names(line)),
                None) if name is not None else None


def _refunds(order, refund_objects, own, rates, step):
    """The order's refunds (amounts.Refund): those of its list the shop gave as objects, in their order,
    with their lines as parts (refunded shipping and fees split over their rates as the order's own),
    each naming the order's part it gives back and given back the other way than that (a refunded
    discount is positive); then the others without lines."""
    listed = {}
    for refund in order.get("refunds") or []:
        listed[str(refund.get("id"))] = (-abs(at(refund.get("total"), step)), flat_text(refund.get("reason") or ""))
    result = []
    for refund in refund_objects or []:
        key = str(refund.get("id"))
        if key not in listed or not listed[key][0]:
            continue
        amount, reason = listed.pop(key)
        itemized = []
        for list_key, what in (("line_items", "einer erstatteten Position"), ("fee_lines", "einer erstatteten Gebühr"),
                               ("shipping_lines", "erstatteter Versandkosten")):
            for entry in refund.get(list_key) or []:
                ordered = _named_line(order, entry, list_key)
                untaxed = _typed_without_tax(entry, list_key, ordered, own, rates, what, step)
                if untaxed:
                    itemized += untaxed
                    continue
                if list_key != "line_items":
                    shares = _refunded_split(entry, ordered, list_key, rates, step, what)
                    if shares is not None:
                        for part in shares:
                            part.gives_back = _given_back_part(own, entry, part)
                            if list_key == "fee_lines":
                                part.tax_class = part.gives_back.tax_class if part.gives_back else \
                                    str(entry.get("tax_class") or "").strip().lower()
                            itemized.append(part)
                        continue
                if list_key == "shipping_lines":
                    entry = dict(entry, name=entry.get("method_title") or "Versand", sku="VERSAND", quantity=1)
                part = _item_part(entry, rates, what, step, refund=True)
                if list_key == "shipping_lines":
                    # Like the order's own shipping: no tax class, so its rate decides the account.
                    part.shipping, part.tax_class = True, None
                elif entry.get("price") is not None and is_number(entry.get("price")):
                    # the shop's unrounded net of the line, at the six decimals it keeps of a refund
                    unrounded = (number(entry.get("price")) * part.qty).quantize(Decimal("1e-6"))
                    if abs(abs(unrounded) - abs(part.net)) <= step / 2:
                        part.unrounded_net = -abs(unrounded)
                part.given_back(-1 if ordered is not None and number(ordered.get("total")) < 0 else 1)
                part.gives_back = _given_back_part(own, entry, part)
                _rate_of_given_back(part, entry, rates, what, step)
                itemized.append(part)
        contained_taxes(itemized, step)
        result.append(Refund(key, amount, reason, itemized, _refund_taxes(refund, rates, step)))
    return result + [Refund(key, amount, reason, None) for key, (amount, reason) in listed.items()]


def _rate_of_given_back(part, entry, rates, what, step):
    """A refund's line that names several rates at nothing, among them the rate of the order's line it
    gives back (a fee the shop shared over 0 % and a rate whose share of tax rounds to nothing), is
    booked at that line's rate, with no tax, so that the two cancel on one account."""
    back = part.gives_back
    if back is None or back.line is None or part.raw or part.tax or part.line is back.line:
        return
    named = [info.key for info, _ in _entry_taxes(entry, rates, what)]
    if len(set(named)) > 1 and back.line.key in named:
        part.rate, part.line = back.rate, back.line
        if back.tax_class is not None:
            part.tax_class = back.tax_class


def _typed_without_tax(entry, list_key, ordered, own, rates, what, step):
    """A refund's line that names no tax at all while the order's line it gives back was charged at a
    rate (an item, a fee or the shipping): the shop keeps it so where the admin types the line's refund
    total and leaves its tax field empty (it keeps no tax of 0). The amount typed is what goes back,
    gross at the rate of that line, so its parts give back the net and the tax it contains there, as
    the line typed with its tax would (a tax that rounds to nothing, as of a small fee, is none); a
    line the shop split over rates (shipping, a discount added as a fee, also with an untaxed share)
    gives it back over its shares in proportion to their gross amounts, as a part of each net and
    tax typed whose tax rounds to nothing does (all of such a line: as its nets). None for an untaxed
    line and any other."""
    if _entry_taxes(entry, rates, what) or at(entry.get("total_tax"), step):
        return None
    shipping = list_key == "shipping_lines"
    name = _link(entry)
    backs = [o for o in own if name is not None and name in o.entries and o.shipping == shipping]
    if not backs or len(backs) == 1 and not backs[0].rate or len(backs) > 1 and list_key == "line_items":
        return None   # (an untaxed line's amount contains no tax)
    # all of a line whose tax rounds to nothing is shared as the order shares its net
    as_ordered = ordered is not None and not at(ordered.get("total_tax"), step) and \
        abs(at(entry.get("total"), step)) == abs(at(ordered.get("total"), step))
    sign = -1 if ordered is not None and number(ordered.get("total")) < 0 else 1
    amount = -sign * abs(at(entry.get("total"), step))
    if not amount:
        return None
    if shipping:
        sku, title = "VERSAND", flat_text(entry.get("method_title") or "Versand")
    else:
        sku, title = flat_text(entry.get("sku") or ""), flat_text(entry.get("name") or "")
    qty = abs(number(entry.get("quantity"))) if list_key == "line_items" else Decimal(0)
    weights = {n: o.net if as_ordered else o.gross for n, o in enumerate(backs) if o.gross} or {0: Decimal(1)}
    made = []
    for n, share in shares_by_weight(amount, weights, step).items():
        back = backs[n]
        tax = at(share * back.rate / (100 + back.rate), step)
        part = Part(sku, "Erstattung: " + title if title else "Erstattung", qty or Decimal(1), share - tax, tax,
                    back.rate, tax_class=back.tax_class if back.tax_class is not None or shipping else
                    str(entry.get("tax_class") or "").strip().lower(), shipping=shipping, line=back.line)
        part.gives_back, part.contained = back, True
        made.append(part)
    return made


def _refund_taxes(refund, rates, step):
    """A refund's own tax lines: {(order's tax line key, on shipping): tax without sign}, from the
    refund's "tax_lines" (each rate's taxes of its lines as the shop keeps them); {} where it gives
    none."""
    by_rate_id, by_id, _ = rates
    taxes = {}
    lines = refund.get("tax_lines")
    for line in lines if isinstance(lines, list) else []:
        if not isinstance(line, dict):
            continue
        info = by_rate_id.get(str(line.get("rate_id")))
        if info is None:
            continue
        for field, shipping in (("tax_total", False), ("shipping_tax_total", True)):
            if is_number(line.get(field)):
                key = (info.key, shipping)
                taxes[key] = taxes.get(key, Decimal(0)) + abs(at(line.get(field), step))
    return taxes


def _refunded_split(entry, ordered, list_key, rates, step, what):
    """Refunded shipping or a refunded fee taxed at several rates as parts, one per rate
    (amounts.refunded_split), read from the refund's line entry and the order's line ordered that it
    names; None for one at one rate."""
    shipping = list_key == "shipping_lines"
    sign = -1 if ordered is not None and number(ordered.get("total")) < 0 else 1
    # what the line gives back, signed as the order's line
    given = dict(entry, total=sign * abs(number(entry.get("total"))),
                 total_tax=sign * abs(number(entry.get("total_tax"))),
                 taxes=[dict(t, total=sign * abs(number(t.get("total")))) for t in entry.get("taxes") or []
                        if isinstance(t, dict)])
    if shipping:
        sku, title = "VERSAND", "Erstattung: " + flat_text(entry.get("method_title") or "Versand")

        def shares_of(line, **how):
            return _shipping_shares(line, rates, step, how.pop("what", "auf die Versandkosten"), **how)
    else:
        name = flat_text(entry.get("name") or "")
        sku, title = "", "Erstattung: " + name if name else "Erstattung"

        def shares_of(line, **how):
            return _fee_shares(line, rates, step, how.pop("what", "der Gebühr „%s“" % name), **how)

    def taxes():
        found = {}
        for info, amount in _entry_taxes(given, rates, what):
            found[info.key] = found.get(info.key, Decimal(0)) + amount
        return found

    whole = ordered if ordered is not None and at(ordered.get("total"), step) == at(given["total"], step) else None
    return refunded_split(shares_of(whole) if whole is not None else [],
                          lambda **how: shares_of(given, what=what, **how), taxes,
                          len([t for t in given["taxes"] if t["total"]]), at(given["total"], step),
                          (lambda: shares_of(ordered)) if ordered is not None else None,
                          shipping, sku, title, step)


def _tax_country(order, rates, zone):
    """The country whose tax the shop charged: the country its tax lines name; a rate that names
    none is the shop's home rate (the tax zone). An order without a charged rate is taxed where the
    shipping address is, without one where the billing address is."""
    lines = rates[2]
    for line in lines:
        if line.country:
            return line.country
    if any(line.rate for line in lines):
        return zone
    for key in ("shipping", "billing"):
        country = str((order.get(key) or {}).get("country") or "").strip().upper()
        if country:
            return country
    return ""


def _class_kind(tax_class, standard_class, reduced_class):
    if tax_class is None:
        return None
    if reduced_class and tax_class == reduced_class:
        return "reduced"
    if tax_class in ("", "standard") or tax_class == standard_class:
        return "standard"
    return None


def _rate_kind(rate, country, class_kind):
    """The account class of a line charged at rate in the tax country: the nearer of the
    country's standard and reduced rate; the line's tax class where the rate cannot tell (0 %, a
    rate halfway, a country whose rates are not known)."""
    if rate == 0:
        return class_kind or "standard"
    rates = VAT_RATES.get(country)
    if rates is None:
        if class_kind:
            return class_kind
        raise Refused("Für den Steuersatz %s %% (Steuerland %s) lässt sich kein Erlöskonto bestimmen: die "
                      "Steuerklasse der Position ist keine der beiden Steuerklassen der Einstellungen. Bitte tragen "
                      "Sie die Steuerklassen des Shops unter „Steuerklassen Shop“ ein."
                      % (rate_text(rate), country or "unbekannt"))
    standard, reduced = rates
    if reduced is None:
        return "standard"
    to_standard, to_reduced = abs(rate - Decimal(standard)), abs(rate - Decimal(reduced))
    if to_standard != to_reduced:
        return "standard" if to_standard < to_reduced else "reduced"
    return class_kind or "standard"


def _order_parts(order, step, file_step=None):
    """The order's tax lines, its items and fees as parts, and its shipping as parts."""
    rates = _tax_rates(order)
    parts = []
    for n, entry in enumerate(order.get("line_items") or [], 1):
        parts.append(_item_part(entry, rates, "der Position %d („%s“)" % (n, flat_text(entry.get("name") or "")),
                                step))
    items = list(parts)
    for entry in order.get("fee_lines") or []:
        what = "der Gebühr „%s“" % flat_text(entry.get("name") or "")
        parts += _fee_parts(entry, rates, step, what, items)
    shipping = _shipping_parts(order, rates, step)
    settle_taxes(parts + shipping, step, file_step)
    return rates, parts, shipping


def export_lines(orders, doc, refunds=None):
    """The import file's rows (without header) for the given shop orders; refunds maps an
    order number to the shop's refund objects of that order. Raises ExportRefused naming
    every order that cannot be written so that its lines give the shop's amounts. Each order's
    lines depend on that order alone."""
    gross = flag(doc, "lexware.api.exportGros")
    layout = _Layout(gross=gross, decimals=4 if (flag(doc, "woo.api.fullPrecision") and not gross) else 2,
                     shipping_as_pos=flag(doc, "lexware.api.shippingAsPos"),
                     shipping_gross=gross or flag(doc, "lexware.api.shippingGross"),
                     zone=text(doc, "lexware.api.taxZone", "DE").strip().upper() or "DE",
                     accounts={"standard": _accounts(doc, "lexware.api.revenueStandard", "8191,8400"),
                               "reduced": _accounts(doc, "lexware.api.revenueReduced", "8300,8334")},
                     standard_class=text(doc, "woo.api.taxStandard", "standard").strip().lower(),
                     reduced_class=text(doc, "woo.api.taxReduced", "reduzierter-preis").strip().lower(),
                     doc=doc)
    refunds = refunds or {}
    problems, rows = [], []
    for order in orders:
        oid = str(order.get("id"))
        try:
            rows += _order_rows(order, refunds.get(oid), layout)
        except Refused as exc:
            problems.append((oid, None, shop_text(str(exc))))  # (it names the shop's fields)
        except Exception as exc:  # noqa: BLE001 - an order's amounts the engine cannot work with: named like a refusal
            log.exception("order %s cannot be written", oid)
            problems.append((oid, None, "Mit ihren Beträgen lässt sich nicht rechnen (%s); so würde sie falsch "
                                        "gebucht. Einzelheiten stehen in der Logdatei der Engine."
                            % type(exc).__name__))
    if problems:
        raise ExportRefused(problems)
    return rows


class _Layout:
    def __init__(self, **settings):
        self.__dict__.update(settings)


def _order_rows(order, refund_objects, o):
    oid = str(order.get("id"))
    doc = o.doc
    date = _shop_date(order.get("date_created"), "%d.%m.%Y")
    if date is None:
        created = order.get("date_created")
        raise Refused("Das Feld „Bestelldatum“ (date_created) %s statt eines Datums." % (
            "ist leer" if created in (None, "") else "enthält " + _shown(created)))
    if not isinstance(order.get("billing"), dict):
        raise Refused("Die Rechnungsadresse (billing) ist leer statt einer Adresse; ohne sie fehlten Name und "
                      "Anschrift des Kunden.")
    shop_step = _shop_step(order)
    step = Decimal(1).scaleb(-o.decimals)
    rates, parts, shipping = _order_parts(order, shop_step, step)
    country = _tax_country(order, rates, o.zone)
    own = parts + shipping
    listed = {str(r.get("id")) for r in order.get("refunds") or []}
    mark_refunded(own, _given_back([r for r in refund_objects or [] if str(r.get("id")) in listed]))
    refunds = _refunds(order, refund_objects, own, rates, shop_step)

    def account(part):
        part.kind = _rate_kind(part.rate, country, _class_kind(part.tax_class, o.standard_class, o.reduced_class))

    for part in own:
        account(part)
    home = not country or country == o.zone
    empty = "Die Bestellung enthält keine Position: keine Artikel, keine Gebühren und keine Versandkosten."
    if not own and not any(r.amount for r in refunds):
        raise Refused(empty)
    refunded = settle(own, refunds, at(order.get("total"), shop_step), shop_step, step)
    for part in refunded:
        account(part)
    parts = parts + refunded
    if not parts and not shipping:
        raise Refused(empty)
    to_file_step(parts + shipping, step)
    parts = [p for p in parts if not p.rest or p.net or p.tax]  # a rest below the file's last digit
    billing = order["billing"]
    remarks = []
    if flag(doc, "lexware.api.orderIDReference"):
        remarks.append("Bestellung %s" % oid)
    if flag(doc, "lexware.api.noteOrderNote") and order.get("customer_note"):
        remarks.append(str(order.get("customer_note")))
    remark = file_text(" / ".join(flat_text(r) for r in remarks))
    # Every text of the shop by one rule, what the customer typed at the checkout as its identifiers
    head = [oid, date, file_text(billing.get("company")), file_text(billing.get("first_name")),
            file_text(billing.get("last_name")), file_text(billing.get("address_1")),
            file_text(billing.get("postcode")), file_text(billing.get("city")),
            file_text(flat_text(billing.get("country") or "").upper()),
            file_text(billing.get("email")), file_text(order.get("payment_method_title"))]
    tax_zone = o.zone if home else country
    currency = file_text(flat_text(order.get("currency") or "").upper())
    accounts = {kind: pair[1] if home else pair[0] for kind, pair in o.accounts.items()}

    lines = [(p, None) for p in parts]
    extra = list(shipping)
    if not o.shipping_as_pos and lines:
        first = parts[0]
        if not shipping:
            lines[0] = (first, "zero")
        elif len(shipping) == 1 and shipping[0].rate == first.rate and shipping[0].kind == first.kind:
            lines[0] = (first, shipping[0])
            extra = []
        else:
            lines[0] = (first, "zero")
    lines += [(p, None) for p in extra]

    rows = []
    for part, ship in lines:
        priced_gross = o.shipping_gross if part.shipping else o.gross
        total = part.gross if priced_gross else part.net
        for qty, unit, split_tax in split_rows(total, part.tax, part.qty, o.decimals):
            split_total = qty * unit
            ship_col = ship_tax = ""
            if ship == "zero":
                ship_col = ship_tax = german(0, o.decimals)
            elif ship is not None:
                ship_col = german(ship.gross if o.shipping_gross else ship.net, o.decimals)
                ship_tax = german(ship.tax, o.decimals)
            ship = None
            rows.append(head + [str(len(rows) + 1), file_text(part.sku), file_text(part.name),
                                german(qty, 3 if qty != qty.to_integral_value() else 0), german(unit, o.decimals),
                                rate_text(part.rate), german(split_total, o.decimals),
                                "Brutto" if priced_gross else "Netto", accounts[part.kind], tax_zone,
                                ship_col, remark, german(split_tax, o.decimals), ship_tax, currency])
    return rows


def export_bytes(orders, doc, refunds=None):
    """The file's bytes: byte-order mark, header and the rows."""
    buf = io.StringIO()
    writer = csv.writer(buf, delimiter=";", quoting=csv.QUOTE_MINIMAL, lineterminator="\r\n")
    writer.writerow(HEADER)
    writer.writerows(export_lines(orders, doc, refunds))
    return ("\ufeff" + buf.getvalue()).encode("utf-8")


def export_file_name(doc, now=None):
    if flag(doc, "lexware.api.exportFileNoDate"):
        return EXPORT_BASENAME + ".csv"
    now = now or datetime.datetime.now()
    return "%s-%s.csv" % (EXPORT_BASENAME, now.strftime("%Y%m%d-%H%M%S"))
