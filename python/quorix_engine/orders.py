"""Shop orders: fetching the list rows, German texts, and the accounting import file.

Import file layout (semicolon-separated CSV, UTF-8 with byte-order mark, CRLF, one line
per order item and per fee, numbers with a decimal comma and no thousands separator):

  Bestellnummer; Bestelldatum (TT.MM.JJJJ); Kunde Firma; Kunde Vorname; Kunde Nachname;
  Straße; PLZ; Ort; Land; E-Mail; Zahlungsart; Position; Artikelnummer; Bezeichnung;
  Menge; Einzelpreis; Steuersatz; Gesamtpreis; Preisart ("Brutto"/"Netto"); Erlöskonto;
  Steuerzone; Versandkosten; Bemerkung

Settings: "lexware.api.exportGros" gross prices (else net); "woo.api.fullPrecision" net
amounts with 4 decimals (else 2); "lexware.api.shippingAsPos" shipping as an item line
"VERSAND" (else in the "Versandkosten" column of the order's first line);
"lexware.api.shippingGross" shipping gross; "lexware.api.revenueStandard"/"...Reduced"
revenue accounts "other countries,tax zone" (one number serves both); "lexware.api.taxZone"
the home country; "woo.api.taxStandard"/"woo.api.taxReduced" the shop's tax classes;
"lexware.api.orderIDReference" and "lexware.api.noteOrderNote" fill "Bemerkung";
"lexware.api.exportFileNoDate" names the file without a time stamp.

Money is computed in decimal arithmetic and rounded half up (commercial rounding) only when
it is written; text cells that come from the shop and begin with "=", "+", "-", "@", TAB or
CR get a leading apostrophe so that a spreadsheet opening the file shows them as text and never runs
them as a formula. The numbers the export writes itself stay plain numbers.
"""
import csv
import datetime
import io
import re
from decimal import ROUND_HALF_UP, Decimal, InvalidOperation

from .config import flag, text
from .reasons import german_number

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
EXPORT_BASENAME = "Quorix-Export"

HEADER = ["Bestellnummer", "Bestelldatum", "Kunde Firma", "Kunde Vorname", "Kunde Nachname", "Straße", "PLZ",
          "Ort", "Land", "E-Mail", "Zahlungsart", "Position", "Artikelnummer", "Bezeichnung", "Menge",
          "Einzelpreis", "Steuersatz", "Gesamtpreis", "Preisart", "Erlöskonto", "Steuerzone", "Versandkosten",
          "Bemerkung"]


def number(value):
    """A shop amount ("12.45", 12.45, "12,45", 3) as an exact Decimal; 0 for anything else."""
    if value is None or isinstance(value, bool):
        return Decimal(0)
    if isinstance(value, float):
        value = repr(value)  # the shortest text that reads back as this float: 8.40336, not 8.4033599...
    try:
        result = Decimal(str(value).strip().replace(",", "."))
    except InvalidOperation:
        return Decimal(0)
    return result if result.is_finite() else Decimal(0)


def german(value, decimals=2):
    """1234.5 -> "1234,50": rounded half up, decimal comma, no thousands separator, never "-0,00"."""
    return german_number(value if isinstance(value, Decimal) else number(value), decimals)


# A spreadsheet reads a cell starting with one of these as a formula (TAB and CR come before
# a formula that would otherwise pass for text).
FORMULA_STARTS = ("=", "+", "-", "@", "\t", "\r")


def spreadsheet_text(value):
    """A text cell from shop data, kept from being read as a formula by a spreadsheet."""
    value = str(value or "")
    return "'" + value if value[:1] in FORMULA_STARTS else value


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


def order_query(doc):
    """Query of the orders list for the configuration document."""
    query = {"orderby": "date", "order": "asc"}
    query["status"] = "any" if flag(doc, "woo.api.queryClosedOrders") else OPEN_STATUSES
    after = parse_fetch_date(text(doc, "woo.api.lastSyncOrders"))
    if after:
        query["after"] = after
    return query


def _shop_date(value, fmt):
    """A shop time stamp ("2024-05-01T10:00:00", maybe with "Z") in fmt; None when it is none."""
    try:
        return datetime.datetime.fromisoformat(str(value or "").replace("Z", "")).strftime(fmt)
    except ValueError:
        return None


def _date_text(value):
    """The list's order date, German and short enough for its column: "01.11.2026 08:15"."""
    return _shop_date(value, "%d.%m.%Y %H:%M") or str(value or "")


def _german_rate(rate):
    """A tax rate with one decimal only when it has one: "19", "5,5"."""
    return german(rate, 1 if rate != rate.to_integral_value() else 0)


# What the list and the import file read of a shop order, with the names the user knows them by
_ORDER_FIELDS = {"status": "Status", "date_created": "Bestelldatum", "total": "Betrag",
                 "payment_method_title": "Zahlungsart", "customer_note": "Kundennotiz",
                 "shipping_total": "Versandkosten", "shipping_tax": "Steuer auf die Versandkosten"}
_BILLING_FIELDS = {"first_name": "Vorname", "last_name": "Nachname", "company": "Firma", "address_1": "Straße",
                   "postcode": "PLZ", "city": "Ort", "country": "Land", "email": "E-Mail"}
_ENTRY_FIELDS = {"sku": "Artikelnummer", "name": "Bezeichnung", "quantity": "Menge", "price": "Einzelpreis",
                 "total": "Betrag", "total_tax": "Steuer", "tax_class": "Steuerklasse",
                 "method_title": "Versandart"}
_ORDER_LISTS = {"line_items": "Artikelpositionen", "fee_lines": "Gebühren", "shipping_lines": "Versandarten"}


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


def _not_a_value(fields, doc, where=""):
    for key, label in fields.items():
        value = doc.get(key)
        if isinstance(value, (list, dict)):
            return "Das Feld „%s“ (%s)%s ist %s statt eines Textes oder einer Zahl." % (label, key, where, _kind(value))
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
    billing = order.get("billing")
    if billing is not None and not isinstance(billing, dict):
        return "Die Rechnungsadresse (billing) ist %s statt einer Adresse." % _kind(billing)
    problem = _not_a_value(_ORDER_FIELDS, order) or \
        _not_a_value(_BILLING_FIELDS, billing or {}, " der Rechnungsadresse")
    if problem:
        return problem
    for key, label in _ORDER_LISTS.items():
        entries = order.get(key)
        if entries is None:
            continue
        if not isinstance(entries, list):
            return "Die %s (%s) sind %s statt einer Liste." % (label, key, _kind(entries))
        for entry in entries:
            if not isinstance(entry, dict):
                return "Ein Eintrag der %s (%s) ist %s statt einer Gruppe von Feldern." % (label, key, _kind(entry))
            problem = _not_a_value(_ENTRY_FIELDS, entry, " in einem Eintrag der %s" % label)
            if problem:
                return problem
    return None


def malformed_text(problems, consequence):
    """The message for orders the shop sent malformed: problems is a list of (order number or
    None, position in the shop's list or None for the whole list, German reason)."""
    def which(oid, position):
        if oid:
            return "Bestellung %s" % oid
        return "Bestellliste" if position is None else "Bestellung an Stelle %d der Liste (ohne Bestellnummer)" % position

    if len(problems) == 1:
        oid, position, why = problems[0]
        head = "Der Shop hat die %s fehlerhaft geliefert: %s" % (which(oid, position), why)
    else:
        shown = ["%s: %s" % (which(oid, position), why) for oid, position, why in problems[:5]]
        more = " … und %d weitere." % (len(problems) - 5) if len(problems) > 5 else ""
        head = "Der Shop hat %d Bestellungen fehlerhaft geliefert. %s%s" % (len(problems), " ".join(shown), more)
    return "%s %s Bitte prüfen Sie %s im Shop (zum Beispiel auf ein Plugin, das die Bestelldaten verändert) " \
           "und versuchen Sie es dann erneut." % (head, consequence,
                                                  "die Bestellung" if len(problems) == 1 else "diese Bestellungen")


def order_row(order, base_url):
    billing = order.get("billing") or {}
    name = " ".join(p for p in (str(billing.get("first_name") or "").strip(),
                                str(billing.get("last_name") or "").strip()) if p)
    company = str(billing.get("company") or "").strip()
    if company:
        name = "%s (%s)" % (company, name) if name else company
    status = str(order.get("status") or "")
    oid = str(order.get("id", ""))
    return {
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


USUAL_RATES = tuple(Decimal(r) for r in (0, 5, 7, 10, 13, 16, 19, 20, 21))


def _rate(tax, net):
    """The tax rate in percent; a rate within 0.6 points of a usual one is that one."""
    if net == 0:
        return Decimal(0)
    rate = tax / net * 100
    for usual in USUAL_RATES:
        if abs(rate - usual) < Decimal("0.6"):
            return usual
    return rate.quantize(Decimal("0.1"), rounding=ROUND_HALF_UP)


def export_lines(orders, doc):
    """The import file's rows (without header) for the given shop orders."""
    gross = flag(doc, "lexware.api.exportGros")
    decimals = 4 if (flag(doc, "woo.api.fullPrecision") and not gross) else 2
    shipping_as_pos = flag(doc, "lexware.api.shippingAsPos")
    shipping_gross = flag(doc, "lexware.api.shippingGross")
    zone = text(doc, "lexware.api.taxZone", "DE").upper() or "DE"
    std_foreign, std_home = _accounts(doc, "lexware.api.revenueStandard", "8191,8400")
    red_foreign, red_home = _accounts(doc, "lexware.api.revenueReduced", "8300,8334")
    reduced_class = text(doc, "woo.api.taxReduced", "reduzierter-preis").lower()
    rows = []
    for order in orders:
        billing = order.get("billing") or {}
        country = str(billing.get("country") or "").upper()
        home = not country or country == zone
        date = _shop_date(order.get("date_created"), "%d.%m.%Y") or ""
        remarks = []
        if flag(doc, "lexware.api.orderIDReference"):
            remarks.append("Bestellung %s" % order.get("id"))
        if flag(doc, "lexware.api.noteOrderNote") and order.get("customer_note"):
            remarks.append(str(order.get("customer_note")))
        remark = spreadsheet_text(" / ".join(r.replace("\r", " ").replace("\n", " ") for r in remarks))
        head = [str(order.get("id")), date] + [spreadsheet_text(v) for v in (
            billing.get("company"), billing.get("first_name"), billing.get("last_name"), billing.get("address_1"),
            billing.get("postcode"), billing.get("city"), country, billing.get("email"),
            order.get("payment_method_title"))]
        tax_zone = zone if home else spreadsheet_text(country)
        ship_net = number(order.get("shipping_total"))
        ship_tax = number(order.get("shipping_tax"))
        ship_value = ship_net + ship_tax if shipping_gross else ship_net
        items = list(order.get("line_items") or [])
        # fees (cash on delivery, payment surcharges, discounts as negative fees) are money of the
        # order as well: a line each, like an article without an article number
        items += [dict(fee, quantity=1, sku="") for fee in order.get("fee_lines") or [] if isinstance(fee, dict)]
        position = 0
        for item in items:
            position += 1
            qty = number(item.get("quantity")) or Decimal(1)
            net = number(item.get("total"))
            tax = number(item.get("total_tax"))
            rate = _rate(tax, net)
            total = net + tax if gross else net
            unit = total / qty
            if decimals > 2 and item.get("price") not in (None, ""):
                # the shop's unrounded net unit price
                unit = number(item.get("price"))
                total = unit * qty
            reduced = str(item.get("tax_class") or "").lower() == reduced_class and reduced_class != ""
            account = (red_home if home else red_foreign) if reduced else (std_home if home else std_foreign)
            shipping_col = ""
            if not shipping_as_pos and position == 1:
                shipping_col = german(ship_value)
            rows.append(head + [str(position), spreadsheet_text(item.get("sku")), spreadsheet_text(item.get("name")),
                                german(qty, 3 if qty != qty.to_integral_value() else 0), german(unit, decimals),
                                _german_rate(rate), german(total, decimals),
                                "Brutto" if gross else "Netto", account, tax_zone,
                                shipping_col, remark])
        if shipping_as_pos and (ship_net or ship_tax):
            position += 1
            lines = order.get("shipping_lines") or [{}]
            title = spreadsheet_text(lines[0].get("method_title") or "Versand")
            value = ship_net + ship_tax if (gross or shipping_gross) else ship_net
            rate = _rate(ship_tax, ship_net)
            rows.append(head + [str(position), "VERSAND", title, "1", german(value, decimals),
                                _german_rate(rate), german(value, decimals),
                                "Brutto" if (gross or shipping_gross) else "Netto",
                                std_home if home else std_foreign, tax_zone, "", remark])
        if not items and not shipping_as_pos and (ship_net or ship_tax):
            rows.append(head + ["1", "VERSAND", "Versand", "1", german(ship_value, decimals), "",
                                german(ship_value, decimals), "Brutto" if shipping_gross else "Netto",
                                std_home if home else std_foreign, tax_zone, "", remark])
    return rows


def export_bytes(orders, doc):
    buf = io.StringIO()
    writer = csv.writer(buf, delimiter=";", quoting=csv.QUOTE_MINIMAL, lineterminator="\r\n")
    writer.writerow(HEADER)
    writer.writerows(export_lines(orders, doc))
    return ("\ufeff" + buf.getvalue()).encode("utf-8")


def export_file_name(doc, now=None):
    if flag(doc, "lexware.api.exportFileNoDate"):
        return EXPORT_BASENAME + ".csv"
    now = now or datetime.datetime.now()
    return "%s-%s.csv" % (EXPORT_BASENAME, now.strftime("%Y%m%d-%H%M%S"))
