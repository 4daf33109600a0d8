"""The amounts of an order's lines in the accounting import file: the shop's nets and taxes, its
rounding, its refunds, and the units (a cent, or 0.0001 in a shop with four price decimals) moved so
that the lines add up to the shop's own sums.

The shop gives each line of an order its net and its tax rounded, each line's taxes also unrounded
("taxes"), a tax line per rate and the order's total; a refund gives the same of its lines and its
amount. orders.py reads them into parts (Part, Refund); this module settles their amounts:

- Taxes. Each rate's tax is the shop's: the order's tax line, and of a refund the refund's own tax
  line, which the shop keeps as its lines' unrounded taxes added up (WC_Abstract_Order::update_taxes)
  and shows rounded once. The lines keep the shop's rounding where they add up to it, else each takes
  its share of the rate's unrounded tax (settle_taxes). So a refund's rounding cent is tax, as the shop
  books it.
- Totals. The order's lines add up to its total, a refund's lines to its amount. A shop that rounds
  the taxes at the subtotal rounds the total once from the unrounded nets and taxes while it rounds
  each tax line on its own: the lines, with nets entered with their tax spread from the unrounded
  nets, miss the total by a unit or two, which goes to the largest line of the rate whose tax rounding
  caused it (rounding_takers), never to an untaxed line. A refund cut to what is left of the order's
  total is met the same way, or by the order's own unit where the two even out.
- Refunded lines. A line the refunds give back as a whole keeps nothing in the file: it carries what
  its refund lines give back, to the unit, and the rounding units of its rate go to the order's other
  lines (and a refund's to its other lines where it has any). Where every line of a rate is given back
  as a whole and the shop's amounts of that rate do not cancel, the order is refused: a unit on a
  returned item would be booked wrongly.
- Precision. A file with fewer decimals than the shop gets each rate's tax and the order's total as
  the shop's sums rounded (to_file_step); a line and the refund lines that give it back as a whole stay
  equal and opposite there too.

Money is decimal and rounded half up (commercial rounding). Refused names, in German, why an order's
lines cannot give the shop's amounts.
"""
from decimal import ROUND_HALF_UP, Decimal, InvalidOperation

from .reasons import german_number


class Refused(Exception):
    """An order whose lines cannot give the shop's amounts; its text is the German reason."""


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


def at(value, step):
    """A shop amount rounded half up to step (0.01 for cents)."""
    return number(value).quantize(step, rounding=ROUND_HALF_UP)


def places(step):
    return -step.as_tuple().exponent


def _money(value, step):
    return german_number(value, places(step))


def rate_text(rate):
    """A tax rate as German text with only the decimals it has: "19", "5,5", "7,75"."""
    rate = number(rate)
    decimals = max(0, -rate.normalize().as_tuple().exponent)
    return german_number(rate, min(decimals, 4))


def spread(values, step):
    """values rounded half up to step so that they add up to their rounded sum: each takes the
    rounding of the running total, so none is more than a step off."""
    result, running, done = [], Decimal(0), Decimal(0)
    for value in values:
        running += value
        rounded = running.quantize(step, rounding=ROUND_HALF_UP)
        result.append(rounded - done)
        done = rounded
    return result


class Part:
    """An amount of an order as the file writes it: net and tax at one rate. line is the order's tax
    line of that rate (rate, key, items_tax, shipping_tax), raw the shop's unrounded tax,
    unrounded_net the shop's unrounded net where the shop tells it (items). A refund's part names the
    order's part it gives back (gives_back); an order's part, once settled, the refund parts that give
    it back (backs)."""

    def __init__(self, sku, name, qty, net, tax, rate, tax_class=None, shipping=False, line=None, raw=None,
                 unrounded_net=None):
        self.sku, self.name, self.qty = sku, name, qty
        self.net, self.tax, self.rate = net, tax, rate
        self.tax_class = tax_class  # None: the shop names none (shipping, a refund without positions)
        self.shipping = shipping
        self.line = line
        self.raw = tax if raw is None else raw
        self.unrounded_net = unrounded_net
        self.shop_net = net
        self.kind = None  # "standard" or "reduced", which decides the account
        self.entries = []  # how the order's entries it stands for are named (orders._entry_names)
        self.refunded = None  # None, "part" or "whole": how much of it the order refunds
        self.gives_back = None
        self.backs = []
        self.mirrored = False  # carries what its refund lines give back, to the unit

    @property
    def gross(self):
        return self.net + self.tax

    def given_back(self):
        """As a refund's line: negative, whichever way the shop gave it."""
        self.net, self.tax, self.raw = -abs(self.net), -abs(self.tax), -abs(self.raw)
        self.shop_net = self.net

    @property
    def unrounded(self):
        """The gross amount before the shop rounded it: its unrounded net and tax where it tells them."""
        return (self.shop_net if self.unrounded_net is None else self.unrounded_net) + self.raw


class Refund:
    """A refund of the order: the shop's refund ID, its amount (negative, at the shop's step), its
    reason, and its lines as parts (negative), None when the shop gave no lines of it."""

    def __init__(self, key, amount, reason, parts):
        self.key, self.amount, self.reason, self.parts = key, amount, reason, parts


def shipping_shares(net, tax, charged, step, own_rounding=False):
    """[(tax line, net, tax, unrounded tax)] of a shipping line of net and tax, charged at the rates of
    charged, [(tax line, unrounded tax)] (none: untaxed). The shop splits such shipping over the
    rates of the order's items; the unrounded tax of each rate tells the net share it was charged on,
    and the last share (of the lowest rate) takes what is left of the net, and of the tax unless
    own_rounding gives each share its own tax, its unrounded tax rounded (as a refunded line has it)."""
    if not charged:
        return [(None, net, tax, Decimal(0))]
    if len(charged) == 1:
        info, raw = charged[0]
        return [(info, net, tax, raw)]
    ordered = sorted(charged, key=lambda pair: pair[0].rate, reverse=True)
    shares, net_left, tax_left = [], net, tax
    for info, raw in ordered[:-1]:
        share_net, share_tax = at(raw * 100 / info.rate, step), at(raw, step)
        shares.append((info, share_net, share_tax, raw))
        net_left -= share_net
        tax_left -= share_tax
    last, raw = ordered[-1]
    shares.append((last, net_left, at(raw, step) if own_rounding else tax_left, raw))
    return shares


def mark_refunded(own, given):
    """Marks each of the order's own parts with how much of it the refunds give back: "whole" when
    they give back its quantity or its net, "part" when less, None when nothing. given maps a name of
    an entry (Part.entries) to [quantity, net] given back, both without sign."""
    for part in own:
        backs = [given[name] for name in part.entries if name in given]
        if not backs:
            continue
        qty = sum((b[0] for b in backs), Decimal(0))
        net = sum((b[1] for b in backs), Decimal(0))
        whole = net >= abs(part.net) or (not part.shipping and part.qty and qty >= part.qty)
        part.refunded = "whole" if whole else "part"


def _key(part):
    return part.line.key if part.line else None


def _tax_groups(parts):
    """The taxed parts by tax line and by whether they are shipping, in the shop's order."""
    groups = {}
    for part in parts:
        if part.line is not None and part.rate:
            groups.setdefault((part.line.key, part.shipping), []).append(part)
    return groups


def settle_taxes(parts, step):
    """Each rate's tax as the order's tax line has it. The shop rounds the tax of a rate once over
    the order (taxes rounded at the subtotal) or line by line: the lines keep the shop's rounding of
    each where that adds up, else each takes its share of the rate's unrounded tax; where neither
    adds up, the units left go to the lines whose tax is furthest from their unrounded tax."""
    for (_, shipping), group in _tax_groups(parts).items():
        line = group[0].line
        target = line.shipping_tax if shipping else line.items_tax
        if target is not None:
            _settle_group(group, at(target, step), step)


def _settle_refund_taxes(parts, step):
    """A refund's tax at each rate as the shop keeps it: its lines' unrounded taxes added up, rounded
    once (on its items and on its shipping, each on its own, as the refund's tax line has them)."""
    for group in _tax_groups(parts).values():
        _settle_group(group, at(sum((p.raw for p in group), Decimal(0)), step), step)


def _settle_group(group, target, step):
    have = sum((p.tax for p in group), Decimal(0))
    if have == target:
        return
    shares = spread([p.raw for p in group], step)
    if sum(shares, Decimal(0)) == target:
        for part, share in zip(group, shares):
            part.tax = share
        return
    if abs(target - have) > step * len(group):
        line = group[0].line
        raise Refused("Die Steuer zu %s %% auf %s ergibt %s, die Steuerzeile des Shops nennt %s. So würde sie "
                      "falsch gebucht." % (rate_text(line.rate), "die Versandkosten" if group[0].shipping else
                                           "die Positionen", _money(have, step), _money(target, step)))
    _add_units(group, target - have, step)


def _add_units(parts, missing, step, value="tax", exact="raw"):
    """Adds missing to the parts' value (their tax, or their net) one unit at a time, each to the part
    whose value is furthest from its exact one (unrounded tax or net) the other way (of equal ones the
    first)."""
    sign = 1 if missing > 0 else -1
    for _ in range(int(abs(missing) / step)):
        part = max(parts, key=lambda p: (getattr(p, exact) - getattr(p, value)) * sign)
        setattr(part, value, getattr(part, value) + sign * step)


def settle(own, refunds, total, step):
    """Settles the amounts of an order's own parts (items, fees, shipping; their taxes settled by
    settle_taxes) and of the refunds its list names (Refund; those of no amount count for nothing), and
    returns the refunds' parts: each refund's lines at its tax and amount, a refund or the part of one
    that its lines do not give as a line at the order's only rate, the order's parts given back as a
    whole carrying what their refund lines give back, and the order's lines adding up to its total
    (total: rounded to step). Where a refund's rounding unit can only go to lines it gives back as a
    whole, it goes to the rate whose rounding caused it; where that leaves the order a unit it cannot
    place, to a rate of which the order keeps a line, which gives it back. Raises Refused where the
    shop's amounts do not give its total."""
    parts = own + [p for refund in refunds for p in refund.parts or []]
    amounts = [(p.net, p.tax) for p in parts]
    try:
        return _settle(own, refunds, total, step, kept_first=False)
    except Refused as first:
        for part, (net, tax) in zip(parts, amounts):
            part.net, part.tax = net, tax
        try:
            return _settle(own, refunds, total, step, kept_first=True)
        except Refused:
            raise first from None


def _settle(own, refunds, total, step, kept_first):
    expected = total + sum((r.amount for r in refunds), Decimal(0))
    result, leftover, cut = [], [], {}
    for refund in refunds:
        if refund.parts is None and refund.amount:
            leftover.append((refund.key, refund.amount, refund.reason))
    for refund in refunds:
        if refund.parts is None:
            continue
        _settle_refund_taxes(refund.parts, step)
        itemized = [p for p in refund.parts if p.gross or p.unrounded_net]
        _meet_refund(itemized, refund.amount, step, own, kept_first)
        itemized = [p for p in itemized if p.gross]
        result += itemized
        rest = refund.amount - sum((p.gross for p in itemized), Decimal(0))
        if rest:
            leftover.append((refund.key, rest, refund.reason))
            if itemized and rest > 0:
                cut[refund.key] = itemized
    leftover = _meet_cut(own, result, leftover, cut, expected, step)
    result += _without_positions(own, leftover, step)
    _meet_total(own, result, expected, total, step, bool(refunds))
    return result


def _meet_cut(own, refunded, leftover, cut, expected, step):
    """The leftover refunds once a refund cut to what is left of the order's total is met. The shop
    takes no refund beyond that, so the refund that refunds the order in full is cut to it when its
    lines, each rounded, come to more. Where the order's own lines exceed its total (rounded once) by
    as much, the refunds' lines give them back as they are, and the two units even out; else the
    refunds' rounding took them, and the cut refund's lines give them back as rounding_takers places
    them."""
    if not cut or {key for key, _, _ in leftover} != set(cut) or expected:
        return leftover
    if sum((p.gross for p in own + refunded), Decimal(0)) == expected:
        return []
    rest = []
    for key, missing, reason in leftover:
        takers = rounding_takers(cut[key], missing, step, largest=lambda p: -p.net, own=own, kept_first=True)
        if takers:
            for part, unit in takers:
                part.net += unit
        else:
            rest.append((key, missing, reason))
    return rest


def _without_positions(own, leftover, step):
    """Lines for refunds (or the parts of refunds) that no line of theirs gives: at the order's only
    rate, the tax contained in the amount."""
    result = []
    for _, amount, reason in leftover:
        order_rates = sorted({p.rate for p in own if p.gross})
        if len(order_rates) != 1:
            raise Refused("Die Rückerstattung über %s ist im Shop keiner Position zugeordnet, und die Bestellung hat "
                          "nicht genau einen Steuersatz (%s); der Steuersatz der Erstattung ist daher unbekannt."
                          % (_money(abs(amount), step),
                             ", ".join(rate_text(r) + " %" for r in order_rates) or "keinen"))
        rate = order_rates[0]
        tax = (amount * rate / (100 + rate)).quantize(step, rounding=ROUND_HALF_UP)
        part = Part("", "Erstattung" + (": " + reason if reason else ""), Decimal(1), amount - tax, tax, rate)
        part.tax_class = next(p for p in own if p.rate == rate and p.gross).tax_class
        result.append(part)
    return result


def _spread_nets(items, step):
    """The items' nets as their shares of their unrounded nets (prices entered with their tax, rounded
    once). Returns the nets they had."""
    nets = [p.net for p in items]
    for part, net in zip(items, spread([p.unrounded_net for p in items], step)):
        part.net = net
    return nets


def _meet_refund(itemized, amount, step, own, kept_first):
    """Makes a refund's lines add up to its amount where the shop rounded the amount once from the
    lines' unrounded nets and taxes while it gives each line rounded on its own: the lines take their
    shares of their unrounded nets, and a unit still missing goes where the order's own rounding unit
    goes (rounding_takers). Lines whose amounts do not round to the refund's are left as they are."""
    if not itemized or sum((p.gross for p in itemized), Decimal(0)) == amount or \
            not rounded_once(itemized, amount, step):
        return
    items = [p for p in itemized if p.unrounded_net is not None]
    nets = _spread_nets(items, step)
    missing = amount - sum((p.gross for p in itemized), Decimal(0))
    if not missing:
        return
    takers = rounding_takers(itemized, missing, step, largest=lambda p: -p.net, own=own, kept_first=kept_first)
    if takers is None:
        for part, net in zip(items, nets):
            part.net = net
        return
    for part, unit in takers:
        part.net += unit


def _gives_back_whole(part):
    return part.gives_back is not None and part.gives_back.refunded == "whole"


def _mirror(own, refunded, step):
    """Gives each of the order's parts that the refunds give back as a whole what its refund lines
    give back, where they give it back to the rounding (a unit for it and each of them), so that the
    two cancel in the file. What that moves of its net the largest other part of its rate gives back;
    the units of its rate's tax line that it no longer carries go to the rate's other lines, on items
    or on shipping (_add_units). Raises Refused where every line of a rate is given back so and the
    rate's tax does not cancel: the shop rounds each refund's tax on its own."""
    for part in own:
        part.backs, part.mirrored = [], False
    for part in refunded:
        if part.gives_back is not None:
            part.gives_back.backs.append(part)
    changed, moved = False, {}
    for part in own:
        if part.refunded != "whole" or not part.backs:
            continue
        net = -sum((b.net for b in part.backs), Decimal(0))
        tax = -sum((b.tax for b in part.backs), Decimal(0))
        near = step * (1 + len(part.backs))
        if abs(net - part.net) > near or abs(tax - part.tax) > near:
            continue
        changed = changed or tax != part.tax
        if net != part.net:
            key = (_key(part), part.rate)
            moved[key] = moved.get(key, Decimal(0)) + net - part.net
        part.net, part.tax, part.mirrored = net, tax, True
    # What the mirrored parts' nets moved (a refund's rounding unit, the shop's rounding of a refunded
    # net) the largest other part of their rate gives back, so that the order's lines keep their sum.
    for (key, rate), delta in moved.items():
        for allowed in ((None,), ("part",)):
            kept = [p for p in own if not p.mirrored and p.refunded in allowed and p.rate == rate and _key(p) == key]
            if kept and delta:
                max(kept, key=lambda p: p.net).net -= delta
                delta = 0
    if not changed:
        return
    by_line = {}
    for (key, shipping), group in _tax_groups(own).items():
        by_line.setdefault(key, []).append((shipping, group))
    for groups in by_line.values():
        carried = Decimal(0)  # what a group of the rate with no line left to take it leaves to the other
        for shipping, group in sorted(groups, key=lambda pair: any(not p.mirrored for p in pair[1])):
            line = group[0].line
            target = line.shipping_tax if shipping else line.items_tax
            if target is None:
                continue
            missing = at(target, step) - sum((p.tax for p in group), Decimal(0)) + carried
            kept = [p for p in group if not p.mirrored]
            carried = Decimal(0)
            if not missing:
                continue
            if not kept:
                carried = missing
                continue
            if abs(missing) > step * len(kept):
                raise Refused("Die Steuer zu %s %% auf %s ergibt %s, die Steuerzeile des Shops nennt %s. So würde sie "
                              "falsch gebucht." % (rate_text(line.rate), "die Versandkosten" if shipping else
                                                   "die Positionen", _money(at(target, step) - missing, step),
                                                   _money(at(target, step), step)))
            _add_units(kept, missing, step)
        if carried:
            line = groups[0][1][0].line
            raise Refused("Alle Positionen zu %s %% sind vollständig erstattet, aber die Erstattungen geben %s %s "
                          "Steuer zurück, als die Steuerzeile des Shops nennt (der Shop rundet die Steuer jeder "
                          "Erstattung für sich). Den Unterschied trüge eine zurückgegebene Position; so würde er "
                          "falsch gebucht." % (rate_text(line.rate), _money(abs(carried), step),
                                               "mehr" if carried < 0 else "weniger"))


def _meet_total(own, refunded, expected, total, step, refunds):
    """Makes the gross amounts of the order's own parts (items, fees, shipping) and of its refunded
    parts add up to expected, the shop's total less its refunds, by moving nets only: each rate's tax
    stays the shop's tax line. The shop's line nets are kept where they add up; else the items take
    their shares of the shop's unrounded nets (prices entered with their tax, rounded once over the
    order). The parts given back as a whole then carry what their refund lines give back (_mirror). A
    shop that rounds the taxes at the subtotal rounds its total once, from the unrounded nets and taxes,
    while its tax lines are each rounded on their own: the parts then miss the total by a unit or two,
    which rounding_takers places. Raises Refused where the shop's amounts do not give its total."""
    def written():
        return sum((p.gross for p in own + refunded), Decimal(0))

    before = written()
    if before != expected:
        _spread_nets([p for p in own if p.unrounded_net is not None], step)
    _mirror(own, refunded, step)
    if written() == expected:
        return
    if own and rounded_once(own, total, step):
        takers = rounding_takers(own, expected - written(), step)
        if takers is not None:
            for part, unit in takers:
                part.net += unit
            return
    raise Refused("Ihre Positionen ergeben %s, der Shop nennt als Gesamtbetrag %s%s. So würde sie falsch "
                  "gebucht." % (_money(before, step), _money(expected, step),
                                " nach Abzug der Rückerstattungen" if refunds else ""))


def rounded_once(parts, amount, step):
    """Whether amount is the parts' unrounded amounts added up and rounded once. The shop gives the
    unrounded nets only as a unit price with the float's digits, so a sum a hair beside half a unit
    is taken as either rounding."""
    unrounded = sum((p.unrounded for p in parts), Decimal(0))
    return abs(unrounded - amount) <= step / 2 + Decimal("1e-9")


def rounding_takers(parts, missing, step, largest=lambda part: part.net, own=None, kept_first=True):
    """[(part, unit)] that place missing, the units by which the parts of an order (or of a refund)
    whose shop rounds the taxes at the subtotal miss its total, one unit at a time; None when no tax
    line was rounded the way that explains them. A unit comes from the rounding of a tax line: the
    parts add up to the tax lines rounded, the total to the taxes before rounding. It goes to the tax
    line whose rounding moved its parts' tax furthest the other way (rounded down when the parts fall
    short of the total, up when they exceed it; of equal ones the first in the shop's order) and there
    to the part with the largest net (of equal ones the first). Untaxed parts take none; nor does a part
    the order refunds as a whole, nor one it refunds in part while a line rounded that way has a part it
    does not refund: Refused when every part of the lines rounded that way is refunded as a whole. The
    parts of a refund (own: the order's parts) take units as well, but one that gives back an order's
    part as a whole only where no other part of those lines can, and with kept_first one of a rate the
    order keeps a line of first (_mirror has that line give the unit back)."""
    sign = 1 if missing > 0 else -1
    off = {}  # tax line key -> (tax line, how far its parts' tax is from the shop's unrounded tax)
    for part in parts:
        if part.line is not None and part.rate:
            line, gap = off.get(part.line.key, (part.line, Decimal(0)))
            off[part.line.key] = (line, gap + part.tax - part.raw)

    def standing(part):  # how much of it the order refunds, as far as taking a unit goes
        if own is None:
            return part.refunded
        if not _gives_back_whole(part):
            return None
        return "kept" if any(o.refunded != "whole" and o.rate == part.rate and _key(o) == _key(part)
                             for o in own) else "whole"

    if own is None:
        choices = ((None,), (None, "part"))
    else:
        choices = ((None,), (None, "kept"), (None, "kept", "whole")) if kept_first else ((None,), (None, "kept", "whole"))
    takers = []
    for _ in range(int(abs(missing) / step)):
        rounded_away = [key for key, (_, gap) in off.items() if gap * sign < 0]
        if not rounded_away:
            return None
        for allowed in choices:
            takes = [p for p in parts if p.line is not None and p.line.key in rounded_away and standing(p) in allowed]
            if takes:
                break
        else:
            raise Refused("Der Shop rundet die Steuer auf die Zwischensumme: sein Gesamtbetrag liegt %s %s der "
                          "Summe der Positionen. Dieser Rundungsunterschied stammt aus der Steuer zu %s, deren "
                          "Positionen die Bestellung alle vollständig erstattet; einer erstatteten oder einer "
                          "steuerfreien Position zugerechnet, würde er falsch gebucht."
                          % (_money(abs(missing), step), "über" if sign > 0 else "unter",
                             " und ".join(rate_text(r) + " %" for r in sorted({off[k][0].rate for k in rounded_away}))))
        key = max({p.line.key for p in takes}, key=lambda k: (abs(off[k][1]), -k))
        line, gap = off[key]
        off[key] = (line, gap + sign * step)
        takers.append((max((p for p in takes if p.line.key == key), key=largest), sign * step))
    return takers


def to_file_step(parts, step):
    """The parts' amounts at the file's step: each rate's tax and the order's gross add up to their
    own sums rounded, so a shop with more decimals than the file still adds up to the cent. A part and
    the refund parts that give it back to the unit round together, so they cancel in the file too."""
    together = [[p] + p.backs for p in parts
                if p.mirrored and p.net == -sum((b.net for b in p.backs), Decimal(0))
                and p.tax == -sum((b.tax for b in p.backs), Decimal(0))]
    apart = {id(p) for group in together for p in group}
    for group in together + [[p for p in parts if id(p) not in apart]]:
        taxes = {}
        by_rate = {}
        for part in group:
            by_rate.setdefault(part.rate, []).append(part)
        for rated in by_rate.values():
            for part, tax in zip(rated, spread([p.tax for p in rated], step)):
                taxes[id(part)] = tax
        for part, gross in zip(group, spread([p.gross for p in group], step)):
            part.tax = taxes[id(part)]
            part.net = gross - part.tax


def split(total, qty, decimals):
    """[(quantity, unit price)] whose products add up to total exactly: a line whose total
    is no multiple of its quantity becomes two quantities with unit prices one step apart."""
    step = Decimal(1).scaleb(-decimals)
    if qty == qty.to_integral_value() and qty > 0:
        count = int(qty)
        unit, rest = divmod(int(total / step), count)
        result = [(Decimal(count - rest), unit * step)]
        if rest:
            result.append((Decimal(rest), (unit + 1) * step))
        return [(q, u) for q, u in result if q]
    unit = (total / qty).quantize(step, rounding=ROUND_HALF_UP)
    if unit * qty != total:
        raise Refused("Die Menge %s lässt sich nicht mit einem Einzelpreis auf %d Nachkommastellen darstellen."
                      % (german_number(qty, 3), decimals))
    return [(qty, unit)]
