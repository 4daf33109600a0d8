#!/usr/bin/env python3
"""The import file tried as an accountant would: random orders as WooCommerce makes and refunds them
(shoporders.random_order), each exported on its own under all 16 export settings, by this tree's
engine and by the engine of another revision (the baseline, by default main).

Counted per export: refusals by reason, before (baseline) and after (this tree); then of every file
this tree writes: that its lines add up to the shop's total less its refunds, that each rate's tax is
the shop's tax lines less the refunds' own (an amount refunded without lines: its share's tax), that
no item, fee or shipping the refunds give back as a whole keeps a cent, that every rate of a fully
refunded order ends at 0 net and 0 tax (but for its rounding rests), that no refund takes a rate's
revenue below nothing (these two of the baseline's files too), and that the file of an order
without refunds, or without a fee at several rates or a negative one, is byte for byte the
baseline's.

    python3 tests/python/export_sweep.py [--orders 8000] [--seed 69] [--baseline main] [--jobs 2]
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

from shoporders import random_order  # noqa: E402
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


def split_fee(fee):
    """Whether the shop taxed a fee at several rates (a discount added as a fee, shared over the order's
    tax classes) or a negative one."""
    return len(fee["taxes"]) > 1 or Decimal(fee["total"]) < 0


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
    for entry in items:
        rate = rates[entry["taxes"][0]["id"]] if entry["taxes"] else "0"
        gross[rate] += Decimal(entry["total_tax"]) + (0 if taxes else Decimal(entry["total"]))
    for entry in fees + shipping:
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


def in_time(refunds):
    """The refunds in the order the shop made them: by their IDs."""
    return sorted(refunds, key=lambda r: int(r["id"]))


def discount_given_back(order, refund):
    """{rate: (gross, tax)} of the order's discount (a negative fee) that a refund of items gives back
    where the refund screen left it out: at each rate of the discount, the share its items there hold
    of the order's items at that rate (their nets)."""
    if any(Decimal(line["total"]) > 0 for line in refund["fee_lines"]) or not refund["line_items"]:
        return {}
    charges = [fee for fee in order["fee_lines"] if Decimal(fee["total"]) > 0]
    ordered = lines_gross_by_rate(order, order["line_items"], charges, [])
    ordered_tax = lines_gross_by_rate(order, order["line_items"], charges, [], taxes=True)
    returned = lines_gross_by_rate(order, refund["line_items"], [], [])
    returned_tax = lines_gross_by_rate(order, refund["line_items"], [], [], taxes=True)
    given = {}
    for fee in order["fee_lines"]:
        if Decimal(fee["total"]) >= 0:
            continue
        gross = lines_gross_by_rate(order, [], [fee], [])
        tax = lines_gross_by_rate(order, [], [fee], [], taxes=True)
        for rate in gross:
            net = ordered[rate] - ordered_tax[rate]
            back = -(returned[rate] - returned_tax[rate])
            if net > 0 and back > 0:
                share = min(back / net, Decimal(1))
                was = given.get(rate, (Decimal(0), Decimal(0)))
                given[rate] = (was[0] - gross[rate] * share, was[1] - tax[rate] * share)
    return given


def rows_of(data):
    text = data.decode("utf-8")[1:]
    rows = list(csv.reader(text[:-2].split("\r\n"), delimiter=";"))
    return [dict(zip(rows[0], r)) for r in rows[1:]]


def by_rate(data, doc):
    """{rate: [net of the order's own lines, net of all lines, net and tax of all lines but the
    rounding rests, net of the order's own discounts, tax of all lines]} of a file, shipping in its
    column included."""
    ship_gross = bool(doc["lexware.api.exportGros"]) or bool(doc["lexware.api.shippingGross"])
    result = collections.defaultdict(lambda: [Decimal(0)] * 6)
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
        sums[0] += 0 if refund or rest else net
        sums[4] += net if not (refund or rest) and net < 0 else 0
        sums[1] += net
        sums[5] += tax
        if not rest:
            sums[2] += net
            sums[3] += tax
    return result


JUDGED = ("ganz erstattet, ein Satz nicht bei 0", "Erlös eines Satzes durch Erstattung unter 0")


def judge(order, refunds, data, doc):
    """What the books show that they should not: a fully refunded order with a rate not at 0 net and
    0 tax (with or without its rounding rest), a rate whose revenue a refund takes below nothing (below the
    share of the order's discount it has)."""
    found = []
    sums = by_rate(data, doc)
    left = Decimal(order["total"]) - sum((Decimal(r["amount"]) for r in refunds), Decimal(0))
    if refunds and not left and any((net or tax) and (net_all or tax_all)
                                    for _, net_all, net, tax, _, tax_all in sums.values()):
        found.append(JUDGED[0])
    # (a rate whose items the refunds give back at their full price keeps its share of a discount)
    if refunds and any(max(final, final_all) < min(own, off) for own, final_all, final, _, off, _ in sums.values()):
        found.append(JUDGED[1])
    return found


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
    gross_by_rate = shop_gross_by_rate(order)
    if len(gross_by_rate) > 1:   # a rate whose amount a discount exceeds has nothing to be reduced
        gross_by_rate = {rate: gross for rate, gross in gross_by_rate.items() if gross > 0}
    whole = sum(gross_by_rate.values(), Decimal(0))
    # what each rate still holds, refund after refund
    held = collections.Counter({rate: gross for rate, gross in shop_gross_by_rate(order).items()})
    refunds_so_far = Decimal(0)
    for refund in in_time(refunds):
        for line in refund["tax_lines"]:   # negative where they give back, positive for a discount
            shop_taxes[rates[line["rate_id"]]] += Decimal(line["tax_total"]) + Decimal(line["shipping_tax_total"])
        # what a refund gives back beyond its lines (all of it without lines), by more than their rounding:
        # where it gives back less, first the returned items' share of a discount the refund screen left
        # out; then shared over what the order's rates still hold after the refunds before and the lines
        # of those after (where it gives back less, over the rates they took below nothing), each share
        # with its tax
        lines = refund["line_items"] + refund["shipping_lines"] + refund["fee_lines"]
        beyond = Decimal(refund["amount"]) + sum((Decimal(l["total"]) + Decimal(l["total_tax"]) for l in lines),
                                                 Decimal(0))
        held.update(lines_gross_by_rate(order, refund["line_items"], refund["fee_lines"], refund["shipping_lines"]))
        if beyond < -shop_step * len(lines):
            for rate, (gross, tax) in discount_given_back(order, refund).items():
                shop_taxes[rate] += tax
                loose[rate] += 2   # (the file's discount shares are rounded, these are not)
                held[rate] += gross
                beyond += gross
                lines = lines + [None]
        made_before = refunds_so_far
        refunds_so_far += Decimal(refund["amount"])
        own_lines = refund["line_items"] + refund["shipping_lines"] + refund["fee_lines"]
        # (beside its lines by no more than their rounding, where a rate still holds more than that)
        beside = abs(beyond) > shop_step * len(lines) or \
            (own_lines and any(abs(value) > shop_step * len(lines) for value in held.values()))
        if beside and refunds_so_far == Decimal(order["total"]) and \
                (own_lines or (made_before and len(gross_by_rate) > 1)):
            # the refund that leaves nothing of the order gives back what each rate still holds
            for rate in shop_taxes:
                shop_taxes[rate] = Decimal(0)
                loose[rate] += 1
            continue
        if abs(beyond) > shop_step * len(lines) and whole:
            weights = gross_by_rate
            if beyond > 0 and len(gross_by_rate) > 1:   # what is held once the later refunds' lines are back too
                after = collections.Counter(held)
                for later in in_time(refunds):
                    if int(later["id"]) > int(refund["id"]):
                        after.update(lines_gross_by_rate(order, later["line_items"], later["fee_lines"],
                                                         later["shipping_lines"]))
                weights = {rate: after[rate] for rate in gross_by_rate if after[rate] > 0} or gross_by_rate
            elif len(gross_by_rate) > 1:   # back to the rates the refunds took below nothing
                own = shop_gross_by_rate(order)
                weights = {rate: min(own[rate], 0) - held[rate] for rate in gross_by_rate
                           if held[rate] < min(own[rate], 0) - shop_step} or gross_by_rate
            part = sum(weights.values(), Decimal(0))
            for rate, gross in weights.items():
                share = beyond * gross / part
                shop_taxes[rate] -= share * dec(rate) / (100 + dec(rate))
                held[rate] -= share
                loose[rate] += 2
    for rate in set(taxes) | set(shop_taxes):
        want = at(Decimal(shop_taxes[rate]))
        if abs(Decimal(taxes[rate]) - want) > shop_step * loose[rate]:
            wrong.append("Steuer %s %%: %s statt %s" % (rate, taxes[rate], want))
    # what the refunds give back as a whole: all of an item's quantity, all of the shipping, all of a fee
    ordered = {i["sku"]: abs(Decimal(str(i["quantity"]))) for i in order["line_items"]}
    back = collections.Counter()
    shipping_back = Decimal(0)
    fees_back = collections.Counter()   # fee ID -> its net given back, without sign
    for refund in refunds:
        for line in refund["line_items"]:
            back[line["sku"]] += abs(Decimal(str(line["quantity"])))
        shipping_back += sum((abs(Decimal(l["total"])) for l in refund["shipping_lines"]), Decimal(0))
        for line in refund["fee_lines"]:
            fees_back[str(line["meta_data"][0]["value"])] += abs(Decimal(line["total"]))
    returned = {sku for sku, qty in back.items() if qty == ordered.get(sku)}
    if order["shipping_lines"] and shipping_back == Decimal(order["shipping_total"]):
        returned.add("VERSAND")
    returned |= {f["name"] for f in order["fee_lines"] if fees_back[str(f["id"])] == abs(Decimal(f["total"]))}
    kept = {key: value for key, value in left.items() if key[0] in returned and value}
    if kept:
        wrong.append("auf Erstattetem: %s" % kept)
    return wrong


def sweep(task):
    """The counts of one slice of the orders: task = (seed, first, count, baseline revision)."""
    seed, first, count, revision = task
    import random
    baseline = load_baseline(revision) if revision else None
    counts = collections.Counter()
    listed = [("ohne Rückerstattung anders als vorher",), ("falsch", "Summe"), ("vorher falsch geschrieben", "Summe")]
    for key in listed + [(when, problem) for when in ("vorher", "nachher") for problem in JUDGED]:
        counts[key] += 0   # listed also when none
    examples = {}
    for oid in range(first, first + count):
        rnd = random.Random(seed * 1000003 + oid)
        shop_order, kinds = random_order(rnd, oid)
        order, refunds = shop_order.document, shop_order.refunds
        counts["Bestellungen"] += 1
        counts["mit Rückerstattung"] += bool(refunds)
        refused_before, refused_after = set(), set()
        for doc in DOCS:
            counts["Exporte"] += 1
            data, why = export(current, order, refunds, doc)
            old, old_why = export(baseline, order, refunds, doc) if baseline else (None, None)
            if old_why:
                counts[("vorher abgelehnt", reason_of(old_why))] += 1
                refused_before.add(reason_of(old_why))
            elif old is not None:
                for problem in check(order, refunds, old, doc):
                    counts[("vorher falsch geschrieben", problem.split(":")[0].split(" ")[0])] += 1
                for problem in judge(order, refunds, old, doc):
                    counts[("vorher", problem)] += 1
            if refunds and Decimal(order["total"]) == sum((Decimal(r["amount"]) for r in refunds), Decimal(0)):
                counts[("Exporte ganz erstatteter Bestellungen",)] += 1
            if why:
                key = ("nachher abgelehnt", reason_of(why))
                counts[key] += 1
                refused_after.add(reason_of(why))
                examples.setdefault(key, (oid, kinds, why))
                continue
            text = data.decode("utf-8")
            if ";Rundungsdifferenz;" in text:
                counts[("geschrieben mit einer Zeile Rundungsdifferenz",)] += 1
            if sum(";Erstattung: Kulanz;" in line for line in text.split("\r\n")) > 1:
                counts[("geschrieben mit einem Betrag ohne Positionen auf mehrere Sätze verteilt",)] += 1
            if sum(";Rabatt;" in line for line in text.split("\r\n")) > 1:
                counts[("geschrieben mit einer Gebühr auf mehrere Sätze verteilt",)] += 1
            for problem in check(order, refunds, data, doc):
                key = ("falsch", problem.split(":")[0].split(" ")[0])
                counts[key] += 1
                examples.setdefault(key, (oid, kinds, problem))
            for problem in judge(order, refunds, data, doc):
                key = ("nachher", problem)
                counts[key] += 1
                examples.setdefault(key, (oid, kinds, problem))
            if baseline and not refunds and old != data:
                counts[("ohne Rückerstattung anders als vorher",)] += 1
                examples.setdefault(("ohne Rückerstattung anders",), (oid, kinds, ""))
            if baseline and old is not None and old != data and not any(map(split_fee, order["fee_lines"])):
                counts[("anders als vorher ohne Gebühr zu mehreren Sätzen",)] += 1
                examples.setdefault(("anders",), (oid, kinds, ""))
        for when, reasons in (("Bestellungen vorher abgelehnt", refused_before),
                              ("Bestellungen nachher abgelehnt", refused_after)):
            for why in reasons:
                counts[(when, why)] += 1
                counts[(when, why, kinds[1])] += 1
        if refunds and "je Zeile (vor 3.9)" in kinds[0] and "ganze Bestellung" in kinds[-1]:
            counts[("ganz erstattet, je Zeile gerundet vor 3.9",)] += 1
            counts[("ganz erstattet, je Zeile gerundet vor 3.9", "vorher abgelehnt")] += bool(refused_before)
            counts[("ganz erstattet, je Zeile gerundet vor 3.9", "nachher abgelehnt")] += bool(refused_after)
    return counts, examples


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--orders", type=int, default=8000)
    parser.add_argument("--seed", type=int, default=69)
    parser.add_argument("--baseline", default="main", help="the revision to compare with ('' for none)")
    parser.add_argument("--jobs", type=int, default=2)
    args = parser.parse_args()
    size = max(1, args.orders // (args.jobs * 4))
    tasks = [(args.seed, first, min(size, args.orders + 1 - first), args.baseline)
             for first in range(1, args.orders + 1, size)]
    counts, examples = collections.Counter(), {}
    with multiprocessing.Pool(args.jobs) as pool:
        for part, seen in pool.imap_unordered(sweep, tasks):
            counts.update(part)
            for key, value in seen.items():
                examples.setdefault(key, value)
    print("%d Bestellungen (%d mit Rückerstattung), %d Exporte unter 16 Einstellungen" % (
        counts["Bestellungen"], counts["mit Rückerstattung"], counts["Exporte"]))
    for key in sorted(k for k in counts if isinstance(k, tuple)):   # (also those at 0)
        print("  %-90s %6d" % (" / ".join(key), counts[key]))
    for key, (oid, kinds, what) in sorted(examples.items()):
        print("Beispiel %s: Bestellung %d (%s): %s" % (" / ".join(key), oid, ", ".join(kinds), what[:300]))


if __name__ == "__main__":
    main()
