#!/usr/bin/env python3
"""The import file tried as an accountant would: random orders as WooCommerce makes and refunds them
(shoporders.random_order), each exported on its own under all 16 export settings, as its refunds leave
it and as an export made between two of its refunds finds it, by this tree's engine and by the engine of
another revision (the baseline, by default main).

Counted per export and per order, before (baseline) and after (this tree): refusals; files whose lines
do not add up to the shop's total less its refunds, whose rate's tax is not the shop's tax lines less
the refunds' own (an amount refunded without lines: its share's tax; none left where the refunds give
back all of the order or all of a rate's goods), that have a line whose tax is not its rate's on its
amount beyond the shop's rounding, or that keep a cent on an item, fee or shipping the refunds give back
as a whole; fully refunded orders with a rate not at 0 net and 0 tax, rounding rests
included; rates whose revenue or tax a refund takes below nothing. And whether the file of an order
without refunds, or with one refund on an order of one rate that it does not empty, is byte for byte
the baseline's.

    python3 tests/python/export_sweep.py [--orders 8000] [--seed 69] [--baseline main] [--jobs 2]
                                         [--more | --typed]

--more takes the orders of shoporders.more_orders instead (shops without decimals, Austrian ones, items
of 0,00, two packages, many small refunds, charges kept back, parts of a line typed with or without tax);
--typed those of shoporders.typed_order (random_order's orders refunded by line totals typed with their
tax or with the tax field left empty, then the rest, goodwill or the other items). Every file of this
tree that is not byte for byte the baseline's is counted too ("anders als vorher"), by what the order is
made of: between two revisions of a rework that should change no file, the count to hold at 0.
"""
import argparse
import collections
import csv
import itertools
import multiprocessing
import os
import subprocess
import sys
import tempfile
from decimal import ROUND_HALF_UP, Decimal

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(SOURCE, "python"))

from shoporders import more_orders, random_order, typed_order  # noqa: E402
from quorix_engine import orders as current  # noqa: E402

SWITCHES = ["lexware.api.exportGros", "woo.api.fullPrecision", "lexware.api.shippingAsPos",
            "lexware.api.shippingGross"]
SETTINGS = {"woo.api.taxStandard": "", "woo.api.taxReduced": "reduzierter-preis", "lexware.api.taxZone": "DE",
            "lexware.api.orderIDReference": True}
DOCS = [dict(SETTINGS, **dict(zip(SWITCHES, values))) for values in itertools.product((False, True), repeat=4)]

# What a refusal says, by the words that name its reason
REASONS = [("mehreren Steuersätzen", "Steuer nach mehreren Sätzen zugleich"),
           ("keiner Position zugeordnet", "Betrag ohne Positionen bei mehreren Steuersätzen"),
           ("vollständig erstattet", "Rundungsrest auf vollständig erstatteten Positionen"),
           ("Gesamtbetrag", "Positionen ergeben nicht den Gesamtbetrag"),
           ("Steuerzeile", "Steuer eines Satzes weicht von der Steuerzeile ab")]


def reason_of(text):
    for words, name in REASONS:
        if words in text:
            return name
    return text[:80]


def load_baseline(revision):
    """The engine's orders module of another revision, as the package quorix_baseline."""
    folder = tempfile.mkdtemp(prefix="quorix-baseline-")
    archive = subprocess.run(["git", "-C", SOURCE, "archive", revision, "python/quorix_engine"],
                             check=True, capture_output=True).stdout
    subprocess.run(["tar", "-x", "-C", folder], input=archive, check=True)
    os.rename(os.path.join(folder, "python", "quorix_engine"), os.path.join(folder, "quorix_baseline"))
    sys.path.insert(0, folder)
    from quorix_baseline import orders as baseline
    return baseline


def dec(text):
    return Decimal(text.replace(",", "."))


def export(module, order, refunds, doc):
    try:
        return module.export_bytes([order], doc, {str(order["id"]): refunds} if refunds else None), None
    except module.ExportRefused as exc:
        return None, exc.problems[0][2]


def rate_of(order):
    """rate ID -> rate as the file writes it ("19", "7", "0")."""
    return {line["rate_id"]: current.rate_text(Decimal(str(line["rate_percent"]))) for line in order["tax_lines"]}


def shop_gross_by_rate(order):
    """The order's gross amount at each rate, as the shop charged it (untaxed lines at "0"): a line
    split over rates by its taxes, each rate's share of its net the rate's tax over the rate; what is
    left of a split fee beyond a unit untaxed, of shipping at its last rate."""
    return lines_gross_by_rate(order, order["line_items"], order["fee_lines"], order["shipping_lines"])


def lines_gross_by_rate(order, items, fees, shipping, taxes=False):
    """The gross amounts (with taxes: the taxes) at each rate of an order's or a refund's lines, as
    shop_gross_by_rate shares them."""
    rates = rate_of(order)
    unit = Decimal(1).scaleb(Decimal(order["total"]).as_tuple().exponent)   # the shop's last digit
    gross = collections.Counter()
    for entry in items + fees + shipping:
        untaxed = typed_without_tax(order, entry)
        if untaxed is not None:   # what it gives back at the rates of its line, with the tax that contains
            for rate, (amount, contained) in untaxed.items():
                gross[rate] += contained if taxes else amount
    for entry in items:
        if typed_without_tax(order, entry) is not None:
            continue
        rate = rates[entry["taxes"][0]["id"]] if entry["taxes"] else "0"
        gross[rate] += Decimal(entry["total_tax"]) + (0 if taxes else Decimal(entry["total"]))
    for entry in fees + shipping:
        if typed_without_tax(order, entry) is not None:
            continue
        net_left = Decimal(entry["total"])
        charged = [(rates[t["id"]], Decimal(t["total"])) for t in entry["taxes"] if Decimal(t["total"])]
        for rate, tax in charged:
            share = tax * 100 / dec(rate)
            gross[rate] += tax + (0 if taxes else share)
            net_left -= share
        apart = "method_title" not in entry and abs(net_left) > unit
        if not taxes:
            gross[charged[-1][0] if charged and not apart else "0"] += net_left
    return gross


def typed_without_tax(order, entry):
    """{rate: (gross, tax contained)} of a refund's line typed without its tax (the refund screen's tax
    field left empty: the line names no tax) that gives back a taxed item, fee or shipping line of the
    order: its amount is gross at the line's rate, of a line the shop split over rates in proportion to
    the line's gross amount at each. None for any other line."""
    if entry.get("taxes") or not entry.get("meta_data") or Decimal(entry["total_tax"]):
        return None
    linked = str(entry["meta_data"][0]["value"])
    ordered = next((line for key in ("line_items", "fee_lines", "shipping_lines") for line in order[key]
                    if str(line["id"]) == linked), None)
    if ordered is None or not any(Decimal(t["total"]) for t in ordered.get("taxes") or []):
        return None
    shares = lines_gross_by_rate(order, [ordered] if "quantity" in ordered else [],
                                 [ordered] if "name" in ordered and "quantity" not in ordered else [],
                                 [ordered] if "method_title" in ordered else [])
    whole = sum(shares.values(), Decimal(0))
    sign = -1 if Decimal(ordered["total"]) < 0 else 1
    amount = -sign * abs(Decimal(entry["total"]))
    return {rate: (amount * gross / whole, amount * gross / whole * dec(rate) / (100 + dec(rate)))
            for rate, gross in shares.items() if gross}


def refund_gross_by_rate(order, refund, taxes=False):
    """lines_gross_by_rate of a refund's lines, a fee or the shipping it gives back whole shared as the
    order's line is (its rounding splits the refund's line as the order's)."""
    whole = collections.Counter()
    parts = {"fee_lines": [], "shipping_lines": []}
    for key in parts:
        for line in refund[key]:
            linked = str(line["meta_data"][0]["value"]) if line.get("meta_data") else None
            ordered = next((o for o in order[key] if str(o["id"]) == linked), None)
            if ordered is not None and abs(Decimal(ordered["total"])) == abs(Decimal(line["total"])) and \
                    typed_without_tax(order, line) is None:
                shares = lines_gross_by_rate(order, [], [ordered] if key == "fee_lines" else [],
                                             [ordered] if key == "shipping_lines" else [], taxes)
                whole.update({rate: -value for rate, value in shares.items()})
            else:
                parts[key].append(line)
    whole.update(lines_gross_by_rate(order, refund["line_items"], parts["fee_lines"], parts["shipping_lines"], taxes))
    return whole


def shop_rounding(refund, beyond, count, ends, unit):
    """Whether beyond, what a refund gives back beyond its lines (count: its lines and the discount
    shares given back with them, each rounded), is what the shop's rounding makes of the lines: the
    rest its proposed amount leaves beside them, each net and tax rounded (a shop that rounds per line)
    or their unrounded sum rounded once (at the subtotal), however many lines there are; a unit for
    each discount share. Where the refund leaves nothing of the order, cut to what is left, a unit for
    each line."""
    if ends:
        return abs(beyond) <= unit * count
    lines = refund["line_items"] + refund["shipping_lines"] + refund["fee_lines"]
    nets = [Decimal(str(l["price"])) * Decimal(str(l["quantity"])) if l.get("price") and l.get("quantity")
            else Decimal(l["total"]) for l in lines]
    taxes = [Decimal(t["total"]) for l in lines for t in l.get("taxes") or []]
    shown = sum((Decimal(l["total"]) + Decimal(l["total_tax"]) for l in lines), Decimal(0))

    def half_up(value):
        return value.quantize(unit, rounding=ROUND_HALF_UP)
    made = {-sum((half_up(v) for v in nets + taxes), Decimal(0)) + shown, -half_up(sum(nets + taxes, Decimal(0))) + shown}
    return any(abs(beyond - m) <= unit * (count - len(lines)) for m in made)


def in_time(refunds):
    """The refunds in the order the shop made them: by their IDs."""
    return sorted(refunds, key=lambda r: int(r["id"]))


def discounts_by_rate(order):
    """{rate: (gross, tax)} of the order's discounts (negative fees), each shared over its rates."""
    discounts = [fee for fee in order["fee_lines"] if Decimal(fee["total"]) < 0]
    gross = lines_gross_by_rate(order, [], discounts, [])
    tax = lines_gross_by_rate(order, [], discounts, [], taxes=True)
    return {rate: (gross[rate], tax[rate]) for rate in gross if gross[rate]}


def discount_given_back(order, refund, left, short, unit):
    """{rate: (gross, tax)} of the order's discount (a negative fee) that a refund gives back where the
    refund screen left it out, the refund lowered by short below its lines: at each rate of the
    discount, the share its lines there hold of the order's items, fees and shipping at that rate (their
    nets), no more than is left of it there (left: rate -> gross without sign); where the refund still
    gives back less than its lines by more than a unit, more of what is left of the discount, in
    proportion, as far as the refund was lowered."""
    if any(Decimal(line["total"]) > 0 for line in refund["fee_lines"]):
        return {}
    charges = [fee for fee in order["fee_lines"] if Decimal(fee["total"]) > 0]
    covered = lines_gross_by_rate(order, order["line_items"], charges, order["shipping_lines"])
    covered_tax = lines_gross_by_rate(order, order["line_items"], charges, order["shipping_lines"], taxes=True)
    returned = refund_gross_by_rate(order, refund)
    returned_tax = refund_gross_by_rate(order, refund, taxes=True)
    discounts = discounts_by_rate(order)
    given = {}
    for rate, (gross, _) in discounts.items():
        net = covered[rate] - covered_tax[rate]
        back = -(returned[rate] - returned_tax[rate])
        if net > 0 and back > 0:
            given[rate] = min(-gross * min(back / net, Decimal(1)), left[rate])
    short -= sum(given.values(), Decimal(0))
    rest = {rate: left[rate] - given.get(rate, 0) for rate in discounts if left[rate] - given.get(rate, 0) > 0}
    if short > unit and rest:
        extra = min(short, sum(rest.values(), Decimal(0)))
        for rate, value in rest.items():
            given[rate] = given.get(rate, 0) + extra * value / sum(rest.values(), Decimal(0))
    return {rate: (gross, gross * discounts[rate][1] / discounts[rate][0]) for rate, gross in given.items() if gross}


def rows_of(data):
    text = data.decode("utf-8")[1:]
    rows = list(csv.reader(text[:-2].split("\r\n"), delimiter=";"))
    return [dict(zip(rows[0], r)) for r in rows[1:]]


def by_rate(data, doc):
    """{rate: [net of the order's own lines, net of all lines, net and tax of all lines but the
    rounding rests, net of the order's own discounts, tax of all lines, tax of the order's own lines]}
    of a file, shipping in its column included."""
    ship_gross = bool(doc["lexware.api.exportGros"]) or bool(doc["lexware.api.shippingGross"])
    result = collections.defaultdict(lambda: [Decimal(0)] * 7)
    for row in rows_of(data):
        amount, tax = dec(row["Gesamtpreis"]), dec(row["Steuerbetrag"])
        net = amount - tax if row["Preisart"] == "Brutto" else amount
        sums = result[row["Steuersatz"]]
        refund = row["Bezeichnung"].startswith("Erstattung")
        rest = row["Bezeichnung"] == "Rundungsdifferenz"
        if row["Versandkosten"]:
            ship, ship_tax = dec(row["Versandkosten"]), dec(row["Steuer Versandkosten"])
            ship_net = ship - ship_tax if ship_gross else ship
            sums[0] += ship_net
            sums[1] += ship_net
            sums[2] += ship_net
            sums[3] += ship_tax
            sums[5] += ship_tax
            sums[6] += ship_tax
        sums[0] += 0 if refund or rest else net
        sums[6] += 0 if refund or rest else tax
        sums[4] += net if not (refund or rest) and net < 0 else 0
        sums[1] += net
        sums[5] += tax
        if not rest:
            sums[2] += net
            sums[3] += tax
    return result


JUDGED = ("ganz erstattet, ein Satz nicht bei 0 / 0", "ein Satz unter 0", "ein Satz unter 0 um mehr als 2 Einheiten",
          "Zeile von 0,00 netto mit Steuer")


def judge(order, refunds, data, doc):
    """What the books show that they should not, rounding rests included: a fully refunded order with a
    rate not at 0 net and 0 tax; a rate whose revenue or tax the refunds take below nothing (below what
    the order's own lines give it where a discount exceeds its goods already; by more than 2 units of
    the file: also so named); a row of a refund or a rounding rest of 0,00 net that carries tax (the
    order's own lines are the shop's: a surcharge whose tax line's cent makes it 0,00 and 0,01 of tax)."""
    found = []
    if any(dec(row["Steuerbetrag"]) and not dec(row["Gesamtpreis"]) - (dec(row["Steuerbetrag"])
                                                                     if row["Preisart"] == "Brutto" else 0)
           for row in rows_of(data) if row["Bezeichnung"].startswith("Erstattung") or
           row["Bezeichnung"] == "Rundungsdifferenz"):
        found.append(JUDGED[3])
    sums = by_rate(data, doc)
    unit = Decimal(1).scaleb(-(4 if doc["woo.api.fullPrecision"] and not doc["lexware.api.exportGros"] else 2))
    left = Decimal(order["total"]) - sum((Decimal(r["amount"]) for r in refunds), Decimal(0))
    if refunds and not left and any(net_all or tax_all for _, net_all, _, _, _, tax_all, _ in sums.values()):
        found.append(JUDGED[0])
    lowest = min((min(net_all - min(own, 0), tax_all - min(own_tax, 0))
                  for own, net_all, _, _, _, tax_all, own_tax in sums.values()), default=0)
    if refunds and lowest < 0:
        found.append(JUDGED[1])
        if lowest < -2 * unit:
            found.append(JUDGED[2])
    return found


def between(order, refunds):
    """(order, refunds) as an export made after each refund but the last one finds them: the order's
    list of refunds and the refund objects up to that refund."""
    made = in_time(refunds)
    for count in range(1, len(made)):
        keys = {str(r["id"]) for r in made[:count]}
        yield dict(order, refunds=[r for r in order["refunds"] if str(r["id"]) in keys]), made[:count]


def check(order, refunds, data, doc):
    """What is wrong with the file of one order: a list of words, empty when nothing."""
    gross_file = bool(doc["lexware.api.exportGros"])
    ship_gross = gross_file or bool(doc["lexware.api.shippingGross"])
    places = 4 if doc["woo.api.fullPrecision"] and not gross_file else 2
    step = Decimal(1).scaleb(-places)

    def at(value):
        return value.quantize(step, rounding=ROUND_HALF_UP)

    rows = rows_of(data)
    total, taxes, left = Decimal(0), collections.Counter(), collections.Counter()
    for row in rows:
        amount, tax = dec(row["Gesamtpreis"]), dec(row["Steuerbetrag"])
        gross = amount if row["Preisart"] == "Brutto" else amount + tax
        total += gross
        taxes[row["Steuersatz"]] += tax
        name = row["Bezeichnung"].replace("Erstattung: ", "", 1)
        key = row["Artikelnummer"] or name
        left[(key, row["Steuersatz"])] += gross
        left[(key, row["Steuersatz"], "tax")] += tax
        if row["Versandkosten"]:
            ship, ship_tax = dec(row["Versandkosten"]), dec(row["Steuer Versandkosten"])
            ship = ship if ship_gross else ship + ship_tax
            total += ship
            taxes[row["Steuersatz"]] += ship_tax
            left[("VERSAND", row["Steuersatz"])] += ship
            left[("VERSAND", row["Steuersatz"], "tax")] += ship_tax
    wrong = []
    expected_total = at(Decimal(order["total"]) - sum((Decimal(r["amount"]) for r in refunds), Decimal(0)))
    if total != expected_total:
        wrong.append("Summe %s statt %s" % (total, expected_total))
    rates = rate_of(order)
    shop_taxes = collections.Counter()
    for line in order["tax_lines"]:
        shop_taxes[rates[line["rate_id"]]] += Decimal(line["tax_total"]) + Decimal(line["shipping_tax_total"])
    # how far a rate's tax may be from that (amounts without lines: their rounding, in the shop's units)
    loose = collections.Counter()
    shop_step = max(step, Decimal(1).scaleb(Decimal(order["total"]).as_tuple().exponent))
    # each line's tax is its rate's on its amount, as an importer may work it out, give or take the
    # shop's rounding per line
    for row in rows:
        amount, tax = dec(row["Gesamtpreis"]), dec(row["Steuerbetrag"])
        net = amount - tax if row["Preisart"] == "Brutto" else amount
        if abs(net * dec(row["Steuersatz"]) / 100 - tax) > max(Decimal("0.02"), 2 * shop_step):
            wrong.append("Zeile %s: %s mit Steuer %s zu %s %%" % (row["Position"], net, tax, row["Steuersatz"]))
    gross_by_rate = shop_gross_by_rate(order)
    if len(gross_by_rate) > 1:   # a rate whose amount a discount exceeds has nothing to be reduced
        gross_by_rate = {rate: gross for rate, gross in gross_by_rate.items() if gross > 0}
    whole = sum(gross_by_rate.values(), Decimal(0))
    # what each rate still holds, refund after refund, and what is left of the discount at each rate
    held = collections.Counter({rate: gross for rate, gross in shop_gross_by_rate(order).items()})
    discount_left = collections.Counter({rate: -gross for rate, (gross, _) in discounts_by_rate(order).items()})
    refunds_so_far = Decimal(0)
    kept_back = collections.Counter()
    for refund in in_time(refunds):
        for line in refund["tax_lines"]:   # negative where they give back, positive for a discount
            shop_taxes[rates[line["rate_id"]]] += Decimal(line["tax_total"]) + Decimal(line["shipping_tax_total"])
        for line in refund["line_items"] + refund["fee_lines"] + refund["shipping_lines"]:
            untaxed = typed_without_tax(order, line)   # a line typed without its tax: the tax its amount contains
            for rate, (_, contained) in (untaxed or {}).items():
                shop_taxes[rate] += contained
                loose[rate] += 1
        if any(Decimal(line["total"]) > 0 for line in refund["fee_lines"]):   # a discount given back as a line
            discount_left.subtract({rate: gross for rate, gross in refund_gross_by_rate(order, refund).items()
                                    if gross > 0})
        # what a refund gives back beyond its lines (all of it without lines), by more than their rounding:
        # where it gives back less, first the returned items' share of a discount the refund screen left
        # out; then shared over what the order's rates still hold after the refunds before and the lines
        # of those after (where it gives back less, over the rates they took below nothing), each share
        # with its tax
        lines = refund["line_items"] + refund["shipping_lines"] + refund["fee_lines"]
        own_lines = len(lines)
        beyond = Decimal(refund["amount"]) + sum((Decimal(l["total"]) + Decimal(l["total_tax"]) for l in lines),
                                                 Decimal(0))
        given_back = refund_gross_by_rate(order, refund)
        held.update(given_back)
        ends = refunds_so_far + Decimal(refund["amount"]) == Decimal(order["total"])
        if beyond < 0 and not shop_rounding(refund, beyond, len(lines), ends, shop_step):
            for rate, (gross, tax) in discount_given_back(order, refund, discount_left, -beyond, shop_step).items():
                shop_taxes[rate] += tax
                loose[rate] += 2   # (the file's discount shares are rounded, these are not)
                held[rate] += gross
                discount_left[rate] -= gross
                beyond += gross
                lines = lines + [None]
        refunds_so_far += Decimal(refund["amount"])
        if refunds_so_far == Decimal(order["total"]):
            continue   # the refund that leaves nothing of the order gives back what each rate still holds

        def weights_after(rates_of):   # what is held once the later refunds' lines are back too
            after = collections.Counter(held)
            for later in in_time(refunds):
                if int(later["id"]) > int(refund["id"]):
                    after.update(refund_gross_by_rate(order, later))
            return {rate: after[rate] for rate in rates_of if after[rate] > 0}

        def spread(amount, weights):
            part = sum(weights.values(), Decimal(0))
            for rate, gross in weights.items():
                share = amount * gross / part
                shop_taxes[rate] -= share * dec(rate) / (100 + dec(rate))
                if amount < 0:   # kept back below the lines: an amount that keeps its tax
                    kept_back[rate] -= share * dec(rate) / (100 + dec(rate))
                held[rate] -= share
                loose[rate] += 2

        if beyond and not shop_rounding(refund, beyond, len(lines), ends, shop_step) and whole:
            weights = gross_by_rate
            if beyond > 0 and len(gross_by_rate) > 1:
                weights = weights_after(gross_by_rate) or gross_by_rate
            elif len(gross_by_rate) > 1:   # back to the rates the refunds took below nothing
                own = shop_gross_by_rate(order)
                weights = {rate: min(own[rate], 0) - held[rate] for rate in gross_by_rate
                           if held[rate] < min(own[rate], 0) - shop_step} or gross_by_rate
            spread(beyond, weights)
        # a rate its lines take below what it holds gives back only that (unless a later refund gives back
        # the discount there as a line), the rest over the other rates
        back_later = collections.Counter()
        for later in in_time(refunds):
            if int(later["id"]) > int(refund["id"]):
                back_later.update({rate: gross for rate, gross in refund_gross_by_rate(order, later).items()
                                   if gross > 0})
        low = [rate for rate in given_back if held[rate] + back_later[rate] < -shop_step * (1 + own_lines)]
        others = weights_after([rate for rate in held if rate not in low])
        if low and others:
            for rate in low:
                shop_taxes[rate] = Decimal(0)
                loose[rate] += 2
                spread(-held[rate], others)
                discount_left[rate] -= -held[rate]
                held[rate] = Decimal(0)
    returned = returned_whole(order, refunds)
    if refunds and not expected_total:   # refunded in full: no tax is left at any rate
        shop_taxes, loose = collections.Counter(), collections.Counter()
    for rate in emptied_rates(order, returned):   # a rate whose goods are all given back: none there either,
        shop_taxes[rate] = kept_back[rate]          # but of what a refund kept back below its lines
    for rate in set(taxes) | set(shop_taxes):
        want = at(Decimal(shop_taxes[rate]))
        if abs(Decimal(taxes[rate]) - want) > shop_step * loose[rate]:
            wrong.append("Steuer %s %%: %s statt %s" % (rate, taxes[rate], want))
    kept = {key: value for key, value in left.items() if key[0] in returned and value}
    if kept:
        wrong.append("auf Erstattetem: %s" % kept)
    return wrong


def returned_whole(order, refunds):
    """The article numbers, fee names and "VERSAND" of what the refunds give back as a whole: all of an
    item's quantity (or its whole total typed with its tax), all of a fee, all of the shipping."""
    ordered = {i["sku"]: abs(Decimal(str(i["quantity"]))) for i in order["line_items"]}
    ordered_net = {i["sku"]: abs(Decimal(i["total"])) for i in order["line_items"]}
    back, net_back = collections.Counter(), collections.Counter()
    shipping_back = Decimal(0)
    fees_back = collections.Counter()   # fee ID -> its net given back, without sign
    for refund in refunds:
        for line in refund["line_items"]:
            back[line["sku"]] += abs(Decimal(str(line["quantity"])))
            if typed_without_tax(order, line) is None:   # (with its tax, or of an untaxed item)
                net_back[line["sku"]] += abs(Decimal(line["total"]))
        shipping_back += sum((abs(Decimal(l["total"])) for l in refund.get("shipping_lines") or []
                              if typed_without_tax(order, l) is None), Decimal(0))
        for line in refund.get("fee_lines") or []:
            if typed_without_tax(order, line) is None:
                fees_back[str(line["meta_data"][0]["value"])] += abs(Decimal(line["total"]))
    returned = {sku for sku, qty in back.items() if qty == ordered.get(sku) or net_back[sku] == ordered_net.get(sku)}
    if order["shipping_lines"] and shipping_back == Decimal(order["shipping_total"]):
        returned.add("VERSAND")
    return returned | {f["name"] for f in order["fee_lines"]
                       if fees_back[str(f.get("id"))] == abs(Decimal(f["total"]))}


def emptied_rates(order, returned):
    """The rates of the order whose items, fees and shipping (returned: the article numbers, fee names and
    "VERSAND" of those the refunds give back as a whole) are all given back."""
    goods = collections.defaultdict(set)
    for item in order["line_items"]:
        if Decimal(item["total"]) + Decimal(item["total_tax"]) > 0:
            goods[rate_of(order)[item["taxes"][0]["id"]] if item["taxes"] else "0"].add(item["sku"])
    for fee in order["fee_lines"]:
        if Decimal(fee["total"]) > 0:
            for rate in lines_gross_by_rate(order, [], [fee], []):
                goods[rate].add(fee["name"])
    for line in order["shipping_lines"]:
        for rate, gross in lines_gross_by_rate(order, [], [], [line]).items():
            if gross:
                goods[rate].add("VERSAND")
    return [rate for rate, names in goods.items() if names <= returned]


def one_rate(order):
    return len(shop_gross_by_rate(order)) == 1


SHAPES = {"random": random_order, "more": more_orders, "typed": typed_order}


def sweep(task):
    """The counts of one slice of the orders: task = (seed, first, count, baseline revision). Each order
    is exported under every setting as its refunds leave it, and, where it has several, as an export
    made between two of them finds it."""
    seed, first, count, revision, shapes = task
    import random
    baseline = load_baseline(revision) if revision else None
    counts = collections.Counter()
    listed = [("abgelehnt",), ("falsch", "Summe"), ("ohne Rückerstattung anders als vorher",),
              ("eine Rückerstattung, ein Satz, nicht ganz erstattet: anders als vorher",)]
    for key in listed + [(problem,) for problem in JUDGED]:
        for when in ("vorher", "nachher"):
            counts[(when,) + key] += 0   # listed also when none
    examples = {}
    for oid in range(first, first + count):
        rnd = random.Random(seed * 1000003 + oid)
        shop_order, kinds = SHAPES[shapes](rnd, oid)
        order, refunds = shop_order.document, shop_order.refunds
        counts["Bestellungen"] += 1
        counts["mit Rückerstattung"] += bool(refunds)
        full = bool(refunds) and Decimal(order["total"]) == sum((Decimal(r["amount"]) for r in refunds), Decimal(0))
        counts["ganz erstattet"] += full
        rates = "ein Satz" if one_rate(order) else "mehrere Sätze"
        places = "%s Nachkommastellen" % kinds[1].split()[0]
        seen = collections.defaultdict(set)   # (when, problem) -> how the order was exported
        for doc in DOCS:
            for state, (document, made) in enumerate([(order, refunds)] + list(between(order, refunds))):
                counts["Exporte" if not state else "Exporte zwischen Rückerstattungen"] += 1
                files = {}
                for when, module in (("vorher", baseline), ("nachher", current)):
                    if module is None:
                        continue
                    data, why = export(module, document, made, doc)
                    files[when] = data
                    problems = ["abgelehnt"] if why else \
                        [p.split(":")[0].split(" ")[0] for p in check(document, made, data, doc)] + \
                        judge(document, made, data, doc)
                    if why:
                        counts[(when, "abgelehnt", reason_of(why))] += 1
                    for problem in problems:
                        key = (when, "falsch", problem) if problem not in JUDGED and problem != "abgelehnt" \
                            else (when, problem)
                        counts[key] += 1
                        seen[key].add(state)
                        if when == "nachher":
                            examples.setdefault(key, (oid, kinds, why or problem))
                if baseline is None:
                    continue
                counts[("verglichen: alle Dateien",)] += 1
                if files["vorher"] != files["nachher"]:
                    counts[("nachher", "anders als vorher", kinds[-1])] += 1
                    examples.setdefault(("anders als vorher", kinds[-1]), (oid, kinds, ""))
                if state:
                    continue
                counts[("verglichen: ohne Rückerstattung",)] += not refunds
                if not refunds and files["vorher"] != files["nachher"]:
                    counts[("nachher", "ohne Rückerstattung anders als vorher")] += 1
                    examples.setdefault(("ohne Rückerstattung anders",), (oid, kinds, ""))
                one = len(refunds) == 1 and not full and one_rate(order)
                counts[("verglichen: eine Rückerstattung, ein Satz, nicht ganz erstattet",)] += one
                if one and files["vorher"] != files["nachher"]:
                    counts[("nachher", "eine Rückerstattung, ein Satz, nicht ganz erstattet: anders als vorher")] += 1
                    examples.setdefault(("eine Rückerstattung anders",), (oid, kinds, ""))
        for (when, *problem), states in seen.items():
            counts[("Bestellungen", when) + tuple(problem)] += 1
            if 0 not in states:
                counts[("Bestellungen", when) + tuple(problem) + ("nur zwischen Rückerstattungen",)] += 1
            if problem == [JUDGED[0]]:
                counts[("Bestellungen", when, JUDGED[0], places, rates, kinds[-1])] += 1
        if full:
            counts[("ganz erstattete Bestellungen", places, rates, kinds[-1])] += 1
    return counts, examples


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--orders", type=int, default=8000)
    parser.add_argument("--seed", type=int, default=69)
    parser.add_argument("--baseline", default="main", help="the revision to compare with ('' for none)")
    parser.add_argument("--jobs", type=int, default=2)
    shapes = parser.add_mutually_exclusive_group()
    shapes.add_argument("--more", action="store_true", help="the shapes of shoporders.more_orders")
    shapes.add_argument("--typed", action="store_true", help="the refunds of shoporders.typed_order")
    args = parser.parse_args()
    shape = "more" if args.more else "typed" if args.typed else "random"
    size = max(1, args.orders // (args.jobs * 4))
    tasks = [(args.seed, first, min(size, args.orders + 1 - first), args.baseline, shape)
             for first in range(1, args.orders + 1, size)]
    counts, examples = collections.Counter(), {}
    with multiprocessing.Pool(args.jobs) as pool:
        for part, seen in pool.imap_unordered(sweep, tasks):
            counts.update(part)
            for key, value in seen.items():
                examples.setdefault(key, value)
    print("%d Bestellungen (%d mit Rückerstattung, %d ganz erstattet), %d Exporte unter 16 Einstellungen, "
          "%d zwischen Rückerstattungen" % (counts["Bestellungen"], counts["mit Rückerstattung"],
                                            counts["ganz erstattet"], counts["Exporte"],
                                            counts["Exporte zwischen Rückerstattungen"]))
    for key in sorted(k for k in counts if isinstance(k, tuple)):   # (also those at 0)
        print("  %-90s %6d" % (" / ".join(key), counts[key]))
    for key, (oid, kinds, what) in sorted(examples.items()):
        print("Beispiel %s: Bestellung %d (%s): %s" % (" / ".join(key), oid, ", ".join(kinds), what[:300]))


if __name__ == "__main__":
    main()
