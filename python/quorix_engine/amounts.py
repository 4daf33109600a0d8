"""The amounts of an order's lines in the accounting import file: the shop's nets and taxes, its
rounding, its refunds, and the units (a cent, 0.0001 in a shop with four price decimals, a whole
unit in one without decimals) moved so that the lines add up to the shop's own sums.

The shop gives each line of an order its net and its tax rounded, each line's taxes also unrounded
("taxes"), a tax line per rate and the order's total; a refund gives the same of its lines and its
amount. orders.py reads them into parts (Part, Refund); this module settles their amounts:

- Taxes. Each rate's tax is the shop's: the order's tax line, and of a refund the refund's own tax
  line (WC_Abstract_Order::update_taxes: its lines' taxes added up, each rounded first where the shop
  rounds per line, unrounded and shown rounded once where it rounds at the subtotal; where a refund
  gives no tax lines, the latter). The lines keep the shop's rounding where they add up to it, else
  each takes its share of the rate's unrounded tax (settle_taxes). So a refund's rounding cent is
  tax, as the shop books it, but where the refunds leave nothing of a rate (What a rate holds).
- Totals. The order's lines add up to its total, a refund's lines to its amount. A shop that rounds
  the taxes at the subtotal rounds the total once from the unrounded nets and taxes while it rounds
  each tax line on its own: the lines, with nets entered with their tax spread from the unrounded
  nets, miss the total by a unit or two, which goes to the largest line of the rate whose tax rounding
  caused it (rounding_takers), never to an untaxed line; where the refunds give back every line of
  that rate, it is the rate's rest. A shop that rounds per line adds up its total from the lines' taxes
  rounded but its tax lines from its fees' taxes unrounded: a fee whose tax the tax line moves keeps its
  gross amount. A refund cut to what is left of the order's total is met the same way, on its own
  lines, or by the order's own unit where the two even out. One step places these units, on a line's
  net or as a rate's rest (_meet_units): they belong to the line and the rate whose tax rounding made
  them, which the closing account (What a rate holds), knowing only what each rate holds, cannot tell.
- Refund lines without a tax. A refund's line that names no tax while the order's line it gives back
  was taxed (the admin typed the line's refund total and left its tax field empty) gives back its
  amount at that line's rate, as gross: the net and the tax it contains (orders._rate_of_given_back).
- Refunded lines. A line the refunds give back as a whole keeps nothing in the file: it carries what
  its refund lines give back, to the unit, and the rounding units of its rate go to the order's other
  lines of that rate (and a refund's to its other lines where it has any). Where the order keeps no
  line of the rate, what the shop keeps of it (a cent of a total rounded from unrounded nets, the
  refunds' own rounding of the tax) is a line of its own, "Rundungsdifferenz", at that rate: never a
  unit on a returned item.
- Lines at several rates. Shipping and fees that the shop split over rates (a discount added as a
  negative fee over the tax classes of the order) are a part per rate (shipping_shares), each share's
  net the one its unrounded tax was charged on; a refund gives each back, the other way than the
  order's line (a refunded discount is positive).
- Amounts without lines. What a refund gives back beyond its lines and their rounding (a goodwill
  refund, a reduction of the price) is split over the order's rates in proportion to what each still
  holds once the refunds made before it, its own lines and the lines of the refunds after it are
  given back (a rate with nothing left takes nothing), each part at its rate with the tax it
  contains (rounded over the amounts at the rate so far, but no part so small that the cent leaves it
  no net), the parts rounded to add up to it exactly (the rest on the largest); what a refund gives
  back less than its lines goes back to the rates the refunds took below nothing, else over the
  order's gross amounts. A refund of items that gives back less than its lines on an order with a
  discount added as a negative fee gives back the discount first (the refund screen adds each item's
  full price): at each of the discount's rates the share its lines hold of what the discount covered
  there (the items, fees and shipping of that rate), then, as far as the amount was lowered, what is
  left of the discount; shares that give back all of a discount cancel it net for net and tax for
  tax. A rounding rest of a refund's lines is a rest of the rate of its largest line, but for the
  refund that leaves nothing of the order while a rate holds more than that.
- What a rate holds. No refund takes a rate below what it holds: where its lines do (items given back
  at their full price, the only goods of their rate, which keeps its share of a discount), the rate
  gives back only what it held, and the rest is an amount over the rates that still hold something.
  The refund that leaves nothing of the order, however it is made (one amount, lines, both), gives
  back what each rate holds, net and tax, so every rate ends at nothing, also where the shop's own
  rounding of the refunds' taxes leaves a unit on its tax lines. A rate whose goods, shipping and fees
  the refunds all give back keeps no tax either (its rest, what the shop kept of the total, is
  revenue; an amount a refund kept back below its lines keeps its tax, however many lines it
  gives back), and what the refunds' rounding gave back beyond it is a rest of the rate that holds
  the most. One account closes the rates once every line is settled (_close_rates).
- Precision. A file with fewer decimals than the shop gets each rate's tax and the order's total as
  the shop's sums rounded (to_file_step); a line and the refund lines that give it back as a whole stay
  equal and opposite there too, and a rate that holds nothing or more does so in the file too: a unit
  the file's rounding takes below nothing comes from the rate whose nets it raised the most (read from
  the same account, placed by the same step as the shop's rounding units). The
  shop's figures are judged as the file shows them: a rest below the file's last digit is no
  contradiction.

Money is decimal and rounded half up (commercial rounding). Refused names, in German, why an order's
lines cannot give the shop's amounts.
"""
from decimal import ROUND_CEILING, ROUND_FLOOR, ROUND_HALF_UP, Decimal, InvalidOperation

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
        self.shop_net, self.shop_tax = net, tax  # as the shop gives them, each rounded
        self.kind = None  # "standard" or "reduced", which decides the account
        self.entries = []  # how the order's entries it stands for are named (orders._entry_names)
        self.refunded = None  # None, "part" or "whole": how much of it the order refunds
        self.gives_back = None
        self.backs = []
        self.mirrored = False  # carries what its refund lines give back, to the unit
        self.rest = False  # a rounding rest of the order (_Rests)
        self.whole_net = None  # of a share of a line split over rates: the net of the line(s), without sign
        self.evens = False  # gives back what its rate holds once every other line is settled (_close_rates)
        self.contained = False  # with the tax its amount contains: a part of an amount refunded without lines,
        # or a refund's line typed without its tax (it gives back a line of the order: gives_back)

    @property
    def gross(self):
        return self.net + self.tax

    def given_back(self, sign=1):
        """As a refund's line: the other way than the order's line it gives back (sign: of that line,
        -1 for a discount), whichever way the shop gave it."""
        self.net, self.tax, self.raw = -sign * abs(self.net), -sign * abs(self.tax), -sign * abs(self.raw)
        self.shop_net, self.shop_tax = self.net, self.tax

    def turned(self):
        """As a refund's line of a share given as the order's line has it: each amount turned."""
        self.net, self.tax, self.raw = -self.net, -self.tax, -self.raw
        self.shop_net, self.shop_tax = self.net, self.tax

    @property
    def unrounded(self):
        """The gross amount before the shop rounded it: its unrounded net and tax where it tells them."""
        return (self.shop_net if self.unrounded_net is None else self.unrounded_net) + self.raw


class Refund:
    """A refund of the order: the shop's refund ID, its amount (negative, at the shop's step), its
    reason, and its lines as parts (negative), None when the shop gave no lines of it; taxes, its own
    tax lines where the shop gives them: {(order's tax line key, on shipping): tax at the shop's step}."""

    def __init__(self, key, amount, reason, parts, taxes=None):
        self.key, self.amount, self.reason, self.parts = key, amount, reason, parts
        self.taxes = taxes or {}


ROUNDING_NAME = "Rundungsdifferenz"


class _Rests:
    """The order's rounding rests that no line of theirs can carry: each an amount of a rate (net and
    tax), written as a line of its own ("Rundungsdifferenz") at the rate and account it belongs to,
    never on a line the refunds give back. own: the order's parts (they name each rate's tax class)."""

    def __init__(self, own):
        self.own = own
        self.by_rate = {}

    def add(self, rate, line=None, net=Decimal(0), tax=Decimal(0)):
        part = self.by_rate.get(rate)
        if part is None:
            # the tax class of the rate's lines decides its account where the rate cannot: an item's first
            same = [p for p in self.own if p.rate == rate and (line is None or _key(p) in (None, line.key))]
            source = next((p for p in same if p.tax_class is not None), same[0] if same else None)
            part = Part("", ROUNDING_NAME, Decimal(1), Decimal(0), Decimal(0), rate,
                        tax_class=source.tax_class if source else "")
            part.rest = True
            self.by_rate[rate] = part
        part.net += net
        part.tax += tax

    def parts(self):
        return [p for p in self.by_rate.values() if p.net or p.tax]


def shipping_shares(net, tax, charged, step, own_rounding=False, apart=None):
    """[(tax line, net, tax, unrounded tax)] of a line of net and tax, charged at the rates of charged,
    [(tax line, unrounded tax)] (none: untaxed), that the shop split over them: shipping over the rates
    of the order's items, a discount added as a negative fee over the tax classes of the items, the
    shipping and the fees in proportion to their amounts (WC_Cart_Totals::get_fees_from_cart). The
    unrounded tax of each rate tells the net share it was charged on, and the last share (of the lowest
    rate) takes what is left of the net, and of the tax unless own_rounding gives each share its own tax,
    its unrounded tax rounded (as a refunded line has it).

    apart, for a line of which the shop may have left a share untaxed (a discount shared over untaxed
    items or items at 0 %): (tax line of 0 % or None, whether that share takes the rest of the net
    whatever its size). That share takes the net that the rates' taxes do not account for, where it is
    more than they and their rounding explain, or always; the tax left the last taxed share. None where
    the rates' taxes account for more than the net: they were charged on the same amount (several rates
    of one tax class, a compound rate), not on shares of it."""
    if not charged:
        return [(None, net, tax, Decimal(0))]
    ordered = sorted(charged, key=lambda pair: pair[0].rate, reverse=True)
    if apart is not None:
        shares = [(info, at(raw * 100 / info.rate, step), at(raw, step), raw) for info, raw in ordered]
        left = net - sum((share[1] for share in shares), Decimal(0))
        # how far the shares' nets may be off: their own rounding, and what the taxes' rounding makes of
        # it (a tax the shop gives rounded, as a refund's typed one, at most to its step)
        slack = sum((step / 2 + min(step, Decimal(1).scaleb(raw.as_tuple().exponent)) / 2 * 100 / info.rate
                     for info, raw in ordered), Decimal(0))
        if len(ordered) > 1 and abs(left) > slack and (not net or (left > 0) != (net > 0)):
            return None
        line, always = apart
        if always or (abs(left) > slack and (left > 0) == (net > 0)):
            info, share_net, share_tax, raw = shares[-1]
            if not own_rounding:
                shares[-1] = (info, share_net, tax - sum((share[2] for share in shares[:-1]), Decimal(0)), raw)
            return shares + [(line, left, Decimal(0), Decimal(0))]
    if len(charged) == 1:
        info, raw = charged[0]
        return [(info, net, tax, raw)]
    shares, net_left, tax_left = [], net, tax
    for info, raw in ordered[:-1]:
        share_net, share_tax = at(raw * 100 / info.rate, step), at(raw, step)
        shares.append((info, share_net, share_tax, raw))
        net_left -= share_net
        tax_left -= share_tax
    last, raw = ordered[-1]
    shares.append((last, net_left, at(raw, step) if own_rounding else tax_left, raw))
    return shares


def refunded_split(whole, given, taxes, charged, net, ordered, shipping, sku, title, step):
    """Refunded shipping or a refunded fee taxed at several rates as a refund's parts, one per rate,
    each given back (the other way than the order's line); None for one at one rate. whole: the shares
    of the order's line where the refund gives it back whole (its net), else []; given(own_rounding,
    apart): the shares of the refund's line; taxes(): its unrounded tax per tax line key; charged: how
    many rates it charges a tax at; net: its net; ordered(): the shares of the order's line it names
    (None: it names none). A line refunded whole is split as the order has it, each rate with the
    refund's tax of that rate rounded (also where it rounds to nothing); refunded shipping that names
    no tax, as the order's shipping of one rate (a share too small to carry one); a part of one as the
    order's own is split, each share its own tax rounded, a fee's share without tax as the order's fee
    has one."""
    def parts(shares):
        made = [Part(sku, title, Decimal(1), share_net, tax, info.rate if info else Decimal(0), shipping=shipping,
                     line=info, raw=raw) for info, share_net, tax, raw in shares if shipping or share_net or tax]
        for part in made:
            part.turned()
        return made

    if len(whole) > 1:
        found = taxes()
        return parts([(info, share_net, at(found.get(info.key, 0), step) if info else Decimal(0),
                       found.get(info.key, Decimal(0)) if info else Decimal(0)) for info, share_net, _, _ in whole])
    if shipping:
        if len(whole) == 1 and not charged and whole[0][0] is not None:
            return parts([(whole[0][0], net, Decimal(0), Decimal(0))])
        if charged < 2:
            return None
        return parts(given(own_rounding=True))
    split_ordered = ordered() if ordered is not None else []
    apart = next(((info, True) for info, _, _, raw in split_ordered if not raw), False) if split_ordered else None
    shares = given(own_rounding=True, apart=apart)
    return parts(shares) if shares else None


def mark_refunded(own, given):
    """Marks each of the order's own parts with how much of it the refunds give back: "whole" when
    they give back its quantity or the net of the entries it stands for (all of a line split over
    rates), "part" when less, None when nothing. given maps a name of an entry (Part.entries) to
    [quantity, net] given back, both without sign."""
    for part in own:
        backs = [given[name] for name in part.entries if name in given]
        if not backs:
            continue
        qty = sum((b[0] for b in backs), Decimal(0))
        net = sum((b[1] for b in backs), Decimal(0))
        whole_net = abs(part.net) if part.whole_net is None else part.whole_net
        whole = net >= whole_net or (not part.shipping and part.qty and qty >= part.qty)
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


def _unit(step, file_step):
    """The unit a figure is judged at: the file's last digit where the file has fewer decimals than
    the shop, else the shop's."""
    return max(step, file_step or step)


def _contradiction(target, values, step, file_step):
    """None where the shop's sum target and the values it stands for agree as the file shows them
    (each rounded to the file's digits where it has fewer than the shop's): at most a unit apart for
    each value, what rounding each of them once can make. Else (their sum, target) as German text at
    that precision, which then differ."""
    unit = _unit(step, file_step)
    if unit > step:
        target, values = at(target, unit), [at(v, unit) for v in values]
    have = sum(values, Decimal(0))
    if abs(target - have) <= unit * len(values):
        return None
    return _money(have, unit), _money(target, unit)


def settle_taxes(parts, step, file_step=None):
    """Each rate's tax as the order's tax line has it. The shop rounds the tax of a rate once over
    the order (taxes rounded at the subtotal) or line by line: the lines keep the shop's rounding of
    each where that adds up, else each takes its share of the rate's unrounded tax; where neither
    adds up, the units left go to the lines whose tax is furthest from their unrounded tax. Refused
    where the tax line and the lines' taxes contradict each other as the file shows them."""
    for (_, shipping), group in _tax_groups(_charged(parts)).items():
        line = group[0].line
        target = line.shipping_tax if shipping else line.items_tax
        if target is not None:
            _settle_group(group, at(target, step), step, file_step, "die Steuerzeile des Shops")


def _settle_refund_taxes(refund, step, file_step):
    """A refund's tax at each rate as the shop keeps it: as its own tax line says (on its items and
    on its shipping, each on its own), or where the shop gives none its lines' unrounded taxes added
    up and rounded once, as a shop that rounds at the subtotal keeps them. It gives back the way its
    lines of that rate do: negative, but positive where they give back more of a discount than of
    anything else. A line typed without its tax keeps the tax its amount contains, which no tax line
    of the shop holds."""
    for (key, shipping), group in _tax_groups([p for p in refund.parts if not p.contained]).items():
        raw = sum((p.raw for p in group), Decimal(0))
        target = refund.taxes.get((key, shipping))
        if target is None:
            target = at(raw, step)
        target = abs(target) if raw > 0 else -abs(target)
        _settle_group(group, target, step, file_step, "die Steuerzeile der Rückerstattung %s" % refund.key)


def contained_taxes(parts, step):
    """The lines of one refund typed without their tax (contained) at each rate carry the tax their
    gross amounts there contain together, rounded once, as the refund's own tax line of that rate
    would: each line's tax rounded on its own adds up over the lines (a cent short on each of three)
    and leaves the rate a tax no longer its rate's on what it holds. The units go to the lines whose
    tax is furthest from what their amount contains (_add_units), never to one of a single unit,
    which a cent of tax would leave no net; each keeps its gross amount."""
    by_rate = {}
    for part in parts:
        if part.contained and part.rate and abs(part.gross) > step:
            by_rate.setdefault(part.rate, []).append(part)
    for rate, group in by_rate.items():
        gross = [p.gross for p in group]
        for part, amount in zip(group, gross):
            part.raw = amount * rate / (100 + rate)
        _add_units(group, at(sum((p.raw for p in group), Decimal(0)), step) - sum((p.tax for p in group), Decimal(0)),
                   step)
        for part, amount in zip(group, gross):
            part.net = amount - part.tax
            part.raw, part.shop_net, part.shop_tax = part.tax, part.net, part.tax


def _settle_group(group, target, step, file_step, whose):
    have = sum((p.tax for p in group), Decimal(0))
    if have == target:
        return
    shares = spread([p.raw for p in group], step)
    if sum(shares, Decimal(0)) == target:
        for part, share in zip(group, shares):
            part.tax = share
        return
    failed = _contradiction(target, [p.tax for p in group], step, file_step)
    if failed:
        line = group[0].line
        raise Refused("Die Steuer zu %s %% auf %s ergibt %s, %s nennt %s. So würde sie falsch gebucht."
                      % (rate_text(line.rate), "die Versandkosten" if group[0].shipping else "die Positionen",
                         failed[0], whose, failed[1]))
    _add_units(group, target - have, step)


def _add_units(parts, missing, step, value="tax", exact="raw"):
    """Adds missing to the parts' value (their tax, or their net) one unit at a time, each to the part
    whose value is furthest from its exact one (unrounded tax or net) the other way (of equal ones the
    first)."""
    sign = 1 if missing > 0 else -1
    for _ in range(int(abs(missing) / step)):
        part = max(parts, key=lambda p: (getattr(p, exact) - getattr(p, value)) * sign)
        setattr(part, value, getattr(part, value) + sign * step)


def settle(own, refunds, total, step, file_step=None):
    """Settles the amounts of an order's own parts (items, fees, shipping; their taxes settled by
    settle_taxes) and of the refunds its list names (Refund; those of no amount count for nothing), and
    returns the lines the refunds add: each refund's lines at its tax and amount; a refund or the part
    of one that its lines do not give, split over the order's rates (_without_positions); and the
    order's rounding rests that no line of theirs can carry (_Rests). The order's parts given back as
    a whole carry what their refund lines give back, and all lines add up to the order's total less
    its refunds (total: rounded to step). Where a refund's rounding unit can only go to lines it gives
    back as a whole, it goes to the rate whose rounding caused it; where that leaves the order a unit
    it cannot place, to a rate of which the order keeps a line, which gives it back, and where the
    order keeps no line of that rate, to a rest of its own. file_step: the last digit of the file,
    at which the shop's figures are judged where it has fewer decimals than the shop. Raises Refused
    where the shop's amounts, as the file shows them, do not give its total."""
    own = _charged(own)
    restore = _kept(own + [p for refund in refunds for p in refund.parts or []])
    try:
        return _settle(own, refunds, total, step, file_step, kept_first=False)
    except Refused as first:
        restore()
        try:
            return _settle(own, refunds, total, step, file_step, kept_first=True)
        except Refused:
            raise first from None


def _charged(parts):
    """The parts but the items the shop charged nothing for: an item of 0,00 (a free sample), with neither
    a net nor a tax, also unrounded, takes no unit of the order's or the refunds' rounding and stays at
    nothing."""
    return [p for p in parts if p.rest or p.shop_net or p.shop_tax or p.raw or p.unrounded_net]


def _kept(parts, rests=None):
    """A function that gives the parts back the nets and taxes they have now, and rests (_Rests) the
    rests it has now with theirs: a second try starts where the first did."""
    amounts = [(p, p.net, p.tax) for p in parts]
    kept = dict(rests.by_rate) if rests is not None else {}
    amounts += [(p, p.net, p.tax) for p in kept.values()]

    def restore():
        for part, net, tax in amounts:
            part.net, part.tax = net, tax
        if rests is not None:
            rests.by_rate = dict(kept)
    return restore


def _settle(own, refunds, total, step, file_step, kept_first):
    expected = total + sum((r.amount for r in refunds), Decimal(0))
    result, leftover, cut = [], [], {}
    lines_of = {}   # refund key -> the lines it gives, its discount given back among them
    rests = _Rests(own)
    for refund in refunds:
        if refund.parts is None and refund.amount:
            leftover.append((refund.key, refund.amount, refund.reason, []))
    in_time = _in_time(refunds)
    by_key = {r.key: r for r in refunds}   # (the shop's refund IDs: one refund each)
    rests_of = {}   # refund key -> what it gives beside its lines
    rounding_of = {}   # refund key -> whether what it gives beside its lines is the shop's rounding of them
    left = total
    for key in in_time:   # (a refund's discount share counts what the refunds before it gave back)
        refund = by_key[key]
        left += refund.amount
        if refund.parts is None:
            continue
        _settle_refund_taxes(refund, step, file_step)
        itemized = [p for p in refund.parts if p.gross or p.unrounded_net]
        _meet_refund(itemized, refund.amount, step, own, kept_first)
        itemized = [p for p in itemized if p.gross]
        rest = refund.amount - sum((p.gross for p in itemized), Decimal(0))
        rounding_of[key] = _shop_rounding(itemized, step, ends=not left)
        if itemized and rest > 0 and not rounding_of[key](rest, itemized):
            earlier = [p for k in in_time[:in_time.index(key)] for p in lines_of.get(k, [])]
            itemized += _discount_given_back(own, refund, itemized, earlier, step, rest)
            rest = refund.amount - sum((p.gross for p in itemized), Decimal(0))
        lines_of[key], rests_of[key] = itemized, rest
    for refund in refunds:   # in the shop's order
        if refund.key not in rests_of:
            continue
        itemized, rest = lines_of[refund.key], rests_of[refund.key]
        result += itemized
        if rest:
            leftover.append((refund.key, rest, refund.reason, itemized))
            if itemized and rest > 0:
                cut[refund.key] = itemized
    leftover = _meet_cut(own, result, leftover, cut, expected, step, rests)
    # the refund that leaves nothing of the order gives back what each rate still holds beside its lines too
    last = next((by_key[key] for key in reversed(in_time) if by_key[key].amount), None)
    if not expected and last is not None and last.parts is not None and \
            last.key not in {entry[0] for entry in leftover}:
        leftover.append((last.key, Decimal(0), last.reason, lines_of.get(last.key, [])))
    result += _without_positions(own, leftover, step, rests, lines_of, in_time, total,
                                 {r.key: r.amount for r in refunds}, {r.key: r.reason for r in refunds}, rounding_of)
    _meet_total(own, result, rests, expected, total, step, file_step, bool(refunds))
    _discounts_given_back(own)
    _close_rates(own, own + result, rests, step, expected, any(r.amount for r in refunds))
    return [p for p in result if not p.evens or p.net or p.tax] + rests.parts()


def _shop_rounding(lines, step, ends=False):
    """A function of (rest, parts): whether rest, what a refund gives beside its lines (lines, each as
    the shop gives it; parts: those and what was added to them, the discount shares that the refund
    screen left out), is what the shop's rounding makes of the lines, not an amount of its own (a
    charge kept back, goodwill). A shop that rounds at the subtotal proposes the lines' unrounded nets
    and taxes added up and rounded once, one that rounds per line each net and each tax rounded and
    then added up (either, as the shop's setting when the refund was made, which may be another than
    the order's): the refund's rest is the one a proposal leaves beside the lines, whatever their
    count, give or take a unit for each discount share the refund screen left out, which is rounded
    here. The refund that leaves nothing of the order (ends), cut by the shop to what is left, keeps
    nothing back: there a unit for each line is its rounding."""
    shown, count = sum((p.gross for p in lines), Decimal(0)), len(lines)
    made = {at(sum((p.unrounded for p in lines), Decimal(0)), step) - shown,
            sum((at(p.shop_net if p.unrounded_net is None else p.unrounded_net, step) + at(p.raw, step)
                 for p in lines), Decimal(0)) - shown}

    def rounding(rest, parts):
        if ends:
            return abs(rest) <= step * len(parts)
        return any(abs(rest - m) <= step * (len(parts) - count) for m in made)
    return rounding


def _holdings(parts):
    """{rate: (net, tax)} that the parts come to at each rate: what a rate holds."""
    held = {}
    for part in parts:
        net, tax = held.get(part.rate, (Decimal(0), Decimal(0)))
        held[part.rate] = (net + part.net, tax + part.tax)
    return held


def _left(parts):
    """What the parts leave of the order, gross: what its rates hold together (_holdings)."""
    return sum((net + tax for net, tax in _holdings(parts).values()), Decimal(0))


def _close_rates(own, parts, rests, step, left, refunded):
    """What each rate holds once every line is settled (parts: the order's own and the refunds' lines;
    rests, what no line of theirs carries), one account of it.

    Where the refunds leave nothing of the order (left: the total less the refunds is 0; refunded: a
    refund gave something back), every rate ends at nothing: each part that gives back what its rate
    holds (the refund that leaves nothing of the order, _what_is_held) gives back what the order's other
    lines of that rate come to once the total is met (_meet_total moves a unit of net where the shop's
    rounding asks for it), and a rate without such a part that still holds a unit (the shop's rounding
    of the refunds' taxes) has it as its rest.

    Else a rate whose goods, shipping and fees the refunds all give back (the order's other rates keep
    some) keeps no tax, as a supply cancelled in full: what the refunds' own rounding of their taxes
    leaves there (the rate's holding but what refunds gave without lines, within a unit for each of the
    refunds' lines there) moves into the rate's rest, net for tax, while an amount a refund kept back
    below its lines stays the amount it is, with its tax, as at an order of one rate, however many lines
    the return has. And no rate holds revenue below nothing: what the refunds' rounding takes a rate
    below it (a refund gave back a unit more of a rate than its lines held, a discount share a unit less
    than what was left of it there, while the order keeps no line of that rate to take it) is a rest of
    the rate that holds the most instead, as an amount refunded beyond what a rate holds goes to the
    rates that still hold something."""
    evens = [p for p in parts if p.evens]
    if evens or (refunded and not left):
        _even_out_parts(evens, parts + rests.parts())
        for rate, (net, tax) in _holdings(parts + rests.parts()).items():
            if net or tax:
                rests.add(rate, net=-net, tax=-tax)
    if not left:
        return
    held = _holdings(parts + rests.parts())
    count = {rate: sum(1 for p in parts + rests.parts() if p.rate == rate) for rate in held}
    # the refunds' rounding: what a rate holds but the amounts refunded without lines
    rounding = _holdings([p for p in parts + rests.parts() if not (p.contained and p.gives_back is None)])
    for rate, (net, tax) in rounding.items():
        goods = [p for p in own if p.rate == rate and p.gross > 0]
        near = step * (1 + sum(1 for p in parts if p.rate == rate and p.gives_back is not None))
        if tax and abs(tax) <= near and abs(net) <= near and goods and all(p.refunded == "whole" for p in goods):
            rests.add(rate, net=tax, tax=-tax)
            held[rate] = (held[rate][0] + tax, held[rate][1] - tax)
    for rate in list(held):
        below = held[rate][0]
        if below >= 0 or below < -step * count[rate]:
            continue
        target = max((r for r in held if r != rate and held[r][0] + below >= 0), key=lambda r: held[r][0],
                     default=None)
        if target is not None:
            rests.add(rate, net=-below)
            rests.add(target, net=below)
            held[rate] = (held[rate][0] - below, held[rate][1])
            held[target] = (held[target][0] + below, held[target][1])


def _discounts_given_back(own):
    """Each of the order's discounts that the refunds' discount shares (_discount_given_back) give back
    in full, by its gross amount, is given back net for net and tax for tax too, once the order's own
    rounding (_meet_total) has placed its units: the last share takes what the discount's net and tax
    then differ by, and the two cancel in the file as a line and its refund lines do (mirrored)."""
    for part in own:
        shares = [b for b in part.backs if b.gives_back is part]
        if part.mirrored or part.shipping or part.net >= 0 or not shares or len(shares) != len(part.backs) \
                or sum((b.gross for b in shares), Decimal(0)) != -part.gross:
            continue
        last = shares[-1]
        last.net -= part.net + sum((b.net for b in shares), Decimal(0))
        last.tax -= part.tax + sum((b.tax for b in shares), Decimal(0))
        part.mirrored = True


def _even_out_parts(evens, parts):
    """Each of evens gives back what the other parts of its rate come to, net and tax."""
    for part in evens:
        others = [p for p in parts if p is not part and p.rate == part.rate]
        part.net = -sum((p.net for p in others), Decimal(0))
        part.tax = -sum((p.tax for p in others), Decimal(0))


def _in_time(refunds):
    """The refunds' keys in the order the shop made them: by their IDs, which it gives in turn (its
    lists give the newest first); those whose ID is no number after them, in the list's order."""
    def when(pair):
        position, key = pair
        return (0, int(key), position) if str(key).isdigit() else (1, 0, position)
    return [key for _, key in sorted(enumerate(r.key for r in refunds), key=when)]


def _discount_given_back(own, refund, itemized, earlier, step, short):
    """The order's discount that a refund of items gives back where the shop's refund screen left it
    out: each returned item comes with its full price and tax, and the admin lowers the amount (by
    short, without sign) by the items' share of a discount added as a negative fee. Each of the
    discount's parts (one per rate it was shared over) covered the order's items, fees and shipping of
    its rate; it gives back the share of it that the refund's lines hold of those (their nets), no more
    than the refunds have left of it. Where the refund still gives back less than its lines by more than
    a unit, the rest of the discount goes back with it too (the admin took all of it off, also the
    shares of the fees and the shipping that stay), in proportion to what is left of each part, as far
    as the amount was lowered. Each at its rate and account, the other way than the order's
    discount (positive). [] where the refund gives back a discount of its own or the order has none."""
    if any(p.gives_back is not None and p.gives_back.net < 0 for p in refund.parts):
        return []
    discounts = [p for p in own if not p.shipping and p.net < 0]
    given, left = {}, {}
    for discount in discounts:
        left[discount] = -discount.gross - sum((p.gross for p in earlier if p.gives_back is discount), Decimal(0))
        covered = [p for p in own if p.net > 0 and p.rate == discount.rate]
        whole = sum((p.net for p in covered), Decimal(0))
        returned = -sum((p.net for p in itemized if p.gives_back in covered), Decimal(0))
        if whole and returned > 0:
            given[discount] = max(min(at(-discount.gross * min(returned / whole, Decimal(1)), step), left[discount]),
                                  Decimal(0))
    short -= sum(given.values(), Decimal(0))
    rest = {d: left[d] - given.get(d, Decimal(0)) for d in discounts if left[d] - given.get(d, Decimal(0)) > 0}
    if short > step and rest:
        for discount, gross in shares_by_weight(min(short, sum(rest.values(), Decimal(0))), rest, step).items():
            given[discount] = given.get(discount, Decimal(0)) + gross
    made = []
    for discount in discounts:
        gross = given.get(discount, Decimal(0))
        if gross <= 0:
            continue
        tax = at(-discount.tax * gross / -discount.gross, step)
        made.append(_discount_part(discount, gross - tax, tax))
    return made


def _discount_part(discount, net, tax):
    """A refund's part that gives back net and tax of the order's discount (a negative fee) at its
    rate and account: "Erstattung: <its name>", positive where it gives back."""
    part = Part("", "Erstattung: " + discount.name if discount.name else "Erstattung", Decimal(1), net, tax,
                discount.rate, tax_class=discount.tax_class)
    part.gives_back = discount
    return part


def _meet_cut(own, refunded, leftover, cut, expected, step, rests):
    """The leftover refunds once a refund cut to what is left of the order's total is met. The shop
    takes no refund beyond that, so the refund that refunds the order in full is cut to it when its
    lines, each rounded, come to more. Where the order's own lines exceed its total (rounded once) by
    as much, the refunds' lines give them back as they are, and the two units even out; else the
    refunds' rounding took them, and the cut refund's lines give them back as rounding_takers places
    them (_meet_units), but for a line that gives back an order's part as a whole and no other of its
    rate: the shop keeps that unit, the rest of that rate. Where a line takes it, the order's line it
    gives back follows (_mirror), so that the order keeps its total and the refund its amount."""
    if not cut or {entry[0] for entry in leftover} != set(cut) or expected:
        return leftover
    if _left(own + refunded) == expected:
        return []
    return [(key, missing, reason, itemized) for key, missing, reason, itemized in leftover
            if not _meet_units(cut[key], missing, step, rests, largest=lambda p: -p.net, own=own, kept_first=True,
                               whole=False)]


def _without_positions(own, leftover, step, rests, lines_of, in_time, total, amounts, reasons, rounding_of):
    """Lines for refunds (or the parts of refunds) that no line of theirs gives. What is left of a
    refund with lines after their rounding (what the shop's rounding can make of them, rounding_of:
    refund key -> _shop_rounding) is its rounding rest, which the rate of its largest line keeps
    (rests). Any other amount is refunded without lines (a goodwill refund, a reduction of the price,
    a charge kept back): split over the order's rates in proportion to the gross amount
    each still holds after the refunds made before (their lines and their amounts, in the order the
    shop made them, in_time), the refund's own lines and the lines of the refunds after it (which
    give back at the full price what they return), the usual rule for a reduction of an invoice of
    several rates; a rate with nothing left takes nothing (what a refund gives back less than its
    lines: to the rates taken below nothing, _split_amount). Each part is rounded, the parts' rounding
    rest on the largest, each part with the tax it contains. The refund that leaves nothing of the
    order's total (total; amounts: refund key -> its amount) gives back what each rate still holds, its
    net and its tax, so that every rate ends at nothing. A refund whose lines take a rate below what it
    holds gives back only that there (_beyond_held), the rest over the rates that still hold something.
    lines_of: refund key -> the lines it gives; reasons: refund key -> its reason."""
    made = {}
    order = {key: n for n, key in enumerate(in_time)}
    entries = {entry[0]: entry for entry in leftover}   # (one a refund)
    for key in sorted(set(entries) | {k for k, lines in lines_of.items() if lines}, key=lambda k: order.get(k, 0)):
        made_before = in_time[:order.get(key, 0)]
        before = [p for k in made_before for p in lines_of.get(k, []) + made.get(k, [])]
        later = [p for k in in_time[order.get(key, 0) + 1:] for p in lines_of.get(k, [])]
        left = total + sum((amounts.get(k, 0) for k in made_before + [key]), Decimal(0))
        ends = not left
        if key in entries:
            _, amount, reason, itemized = entries[key]
            # (what the refund that leaves nothing of the order gives back beside its lines is more than their
            # rounding where a rate still holds more: shipping or a discount that no refund gave back as a line)
            if itemized and rounding_of[key](amount, itemized) and \
                    not (ends and any(abs(p.gross) > step * len(itemized)
                                      for p in _what_is_held(own, before + itemized, amount, reason))):
                if amount:
                    largest = max(itemized, key=lambda p: abs(p.gross))
                    rests.add(largest.rate, largest.line, net=amount)
            else:
                made[key] = _split_amount(own, before + lines_of.get(key, []), later, amount, reason, step, ends)
        if lines_of.get(key) and not ends:
            made.setdefault(key, []).extend(_beyond_held(own, before + lines_of[key] + made.get(key, []), lines_of[key],
                                                         later, reasons.get(key, ""), step))
    keys = list(dict.fromkeys(e[0] for e in leftover))
    keys += [k for k in in_time if k in made and k not in keys]
    return [p for key in keys for p in made.get(key, [])]


def _beyond_held(own, before, lines, later, reason, step):
    """Parts for a refund whose lines take a rate of the order below what it holds (items given back at
    their full price where they were the only goods of their rate, while the rate keeps its share of a
    discount): at that rate the refund gives back only what the rate held, so a part gives back what its
    lines took beyond it there (the discount's share, "Erstattung: <discount>"), and the same amount is
    an amount refunded over the rates that still hold something, as an amount without lines is
    (_split_amount). before: the lines up to this refund's own, its own included; lines: its lines;
    later: the lines of the refunds after it. [] where no rate is taken below what its rounding
    explains or what the refunds after it give back there (the discount itself, as a line), or where no
    other rate holds anything."""
    held = _held(own, before)
    back_later = {}   # what the refunds after it give back at a rate beside what they return (a discount)
    for part in later:
        if part.gross > 0:
            back_later[part.rate] = back_later.get(part.rate, Decimal(0)) + part.gross
    low = [rate for rate in dict.fromkeys(p.rate for p in lines) if rate in held and
           sum(held[rate]) + back_later.get(rate, 0) < -step * (1 + sum(1 for p in lines if p.rate == rate))]
    if not low or not _weights(own, before, later, [rate for rate in held if rate not in low]):
        return []
    back = []
    for rate in low:
        net, tax = held[rate]
        discounts = [p for p in own if p.rate == rate and not p.shipping and p.net < 0]
        if discounts:
            back.append(_discount_part(min(discounts, key=lambda p: p.net), -net, -tax))
        else:
            back.append(_amount_part(own, reason, -net, -tax, rate))
    beyond = -sum((p.gross for p in back), Decimal(0))
    return back + _split_amount(own, before + back, later, beyond, reason, step)


def _held(own, before):
    """{rate: (net, tax)} that each rate of the order holds after the lines before."""
    held = _holdings([p for p in own if p.gross])
    return _holdings([p for p in own if p.gross] + [p for p in before if p.rate in held])


def _weights(own, before, later, rates=None):
    """{rate: gross} of the rates of the order (of rates, where given) that still hold something after
    the lines before, once the lines of the refunds after them (later) are given back too."""
    held = {rate: net + tax for rate, (net, tax) in _held(own, before).items()}
    for part in later:
        if part.rate in held:
            held[part.rate] += part.gross
    return {rate: value for rate, value in held.items() if value > 0 and (rates is None or rate in rates)}


def _split_amount(own, before, later, amount, reason, step, ends=False):
    """An amount refunded without lines as parts, one per rate of the order (_without_positions):
    in proportion to what each rate of the order holds less what the refunds before gave back of it
    (before) and the lines of the refunds after it give back (later: what they return at its price,
    the amount reduced none of). An amount a refund gives back less than its lines (positive: the shop cut the refund to
    what an earlier amount left of the order) goes back to the rates the refunds took below nothing, in
    proportion to how far. Where no rate qualifies, to the order's own gross amounts. Each part has the
    tax it contains, rounded over the parts of amounts at its rate so far (before). ends: the refund
    leaves nothing of the order; then each rate gives back what it holds."""
    gross = {}
    for part in own:
        if part.gross:
            gross[part.rate] = gross.get(part.rate, Decimal(0)) + part.gross
    if ends:
        result = _what_is_held(own, before, amount, reason)
        if result:
            return result
    if len(gross) > 1:
        if amount < 0:
            weights = _weights(own, before, later)
        else:
            held = _held(own, before)
            weights = {rate: min(gross[rate], 0) - (net + tax) for rate, (net, tax) in held.items()
                       if net + tax < min(gross[rate], 0)}
        gross = weights or {rate: value for rate, value in gross.items() if value > 0}
    else:   # one rate: all of it there
        gross = {rate: Decimal(1) for rate in gross}
    if not gross:
        raise Refused("Die Rückerstattung über %s ist im Shop keiner Position zugeordnet, und die Bestellung hat "
                      "keine Position mit einem Betrag, nach deren Steuersatz sie gebucht werden könnte."
                      % _money(abs(amount), step))
    made = []
    for rate, share in shares_by_weight(amount, gross, step).items():
        if not share:
            continue
        # the tax it contains, rounded over all the amounts refunded at the rate so far, so that many small
        # refunds do not add up their roundings, which the refund that leaves nothing would give back; but
        # no further from its own than a unit rounded up or down, and never all of it: a share too small
        # to hold a net beside the rate's cent leaves that cent to the next amount at the rate
        earlier = [p for p in before if p.contained and p.gives_back is None and p.rate == rate]
        so_far = sum((p.gross for p in earlier), Decimal(0)) + share
        its_own = share * rate / (100 + rate)
        tax = (so_far * rate / (100 + rate)).quantize(step, rounding=ROUND_HALF_UP) - \
            sum((p.tax for p in earlier), Decimal(0))
        tax = min(max(tax, its_own.quantize(step, rounding=ROUND_FLOOR)),
                  its_own.quantize(step, rounding=ROUND_CEILING))
        if tax == share:
            tax = Decimal(0)
        part = _amount_part(own, reason, share - tax, tax, rate)
        part.contained = True
        made.append(part)
    return made


def _amount_part(own, reason, net, tax, rate):
    part = Part("", "Erstattung" + (": " + reason if reason else ""), Decimal(1), net, tax, rate)
    part.tax_class = next(p for p in own if p.rate == rate and p.gross).tax_class
    return part


def _what_is_held(own, before, amount, reason):
    """Parts that give back the net and the tax each rate of the order still holds after the lines
    before, one per rate; what they miss of amount (the shop's rounding of its total) on the largest.
    Where no rate holds anything yet, amount is the order's own rounding, which _meet_total places
    later: a part for each rate of the order, amount on that of its largest line, and _close_rates has
    each give back what its rate then holds (those left at nothing are dropped)."""
    held, largest = _held(own, before), {}
    for part in own:
        largest[part.rate] = max(largest.get(part.rate, Decimal(0)), abs(part.gross))
    result = [_amount_part(own, reason, -net, -tax, rate) for rate, (net, tax) in held.items() if net or tax]
    if result:
        max(result, key=lambda p: abs(p.gross)).net += amount - sum((p.gross for p in result), Decimal(0))
    elif held:
        result = [_amount_part(own, reason, Decimal(0), Decimal(0), rate) for rate in held]
        max(result, key=lambda p: largest[p.rate]).net = amount
    for part in result:
        part.evens = True
    return result


def shares_by_weight(amount, weights, step):
    """{key: share} of amount in proportion to weights ({key: weight}, not all 0), each rounded half up
    to step and the rounding rest on the largest share (the first of equal ones), so that they add up
    to amount exactly."""
    whole = sum(weights.values(), Decimal(0))
    shares = {key: (amount * weight / whole).quantize(step, rounding=ROUND_HALF_UP)
              for key, weight in weights.items()}
    largest = max(shares, key=lambda key: abs(shares[key]))
    shares[largest] += amount - sum(shares.values(), Decimal(0))
    return shares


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
    if takers is None or any(part is None for part, _, _ in takers):
        for part, net in zip(items, nets):
            part.net = net
        return
    _place(takers, None)


def _gives_back_whole(part):
    return part.gives_back is not None and part.gives_back.refunded == "whole"


def _mirror(own, refunded, step, rests):
    """Gives each of the order's parts that the refunds give back as a whole what its refund lines
    give back, where they give it back to the rounding (a unit for it and each of them), so that the
    two cancel in the file. What that moves of its net the largest other part of its rate gives back;
    the units of its rate's tax line that it no longer carries go to the rate's other lines, on items
    or on shipping (_add_units), a unit to each. Where the order keeps no other line of the rate (or
    more units are left than such lines), what is left is the order's rounding rest at that rate
    (rests): the shop rounds each refund's tax on its own, and it keeps what the refunds leave."""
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
            line, delta = moved.get(key, (part.line, Decimal(0)))
            moved[key] = (line, delta + net - part.net)
        part.net, part.tax, part.mirrored = net, tax, True
    # What the mirrored parts' nets moved (a refund's rounding unit, the shop's rounding of a refunded
    # net) the largest other part of their rate gives back, so that the order's lines keep their sum.
    for (key, rate), (line, delta) in moved.items():
        for allowed in ((None,), ("part",)):
            kept = [p for p in own if not p.mirrored and p.refunded in allowed and p.rate == rate and _key(p) == key]
            if kept and delta:
                max(kept, key=lambda p: p.net).net -= delta
                delta = 0
        if delta:
            rests.add(rate, line, net=-delta)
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
            placed = max(-step * len(kept), min(missing, step * len(kept)))
            _add_units(kept, placed, step)
            carried = missing - placed
        if carried:
            # no line of the rate left to carry it: the rest the shop keeps at the rate, which is revenue
            # where the refunds give back every line of the rate, as of a rate they empty (_close_rates)
            line = groups[0][1][0].line
            if any(not p.mirrored for _, group in groups for p in group):
                rests.add(line.rate, line, tax=carried)
            else:
                rests.add(line.rate, line, net=carried)


def _meet_total(own, refunded, rests, expected, total, step, file_step, refunds):
    """Makes the gross amounts of the order's own parts (items, fees, shipping), of its refunded
    parts and of its rests add up to expected, the shop's total less its refunds, by moving nets
    only: each rate's tax stays the shop's tax line. The shop's line nets are kept where they add up;
    else the items take their shares of the shop's unrounded nets (prices entered with their tax,
    rounded once over the order). The parts given back as a whole then carry what their refund lines
    give back (_mirror). A shop that rounds the taxes at the subtotal rounds its total once, from the
    unrounded nets and taxes, while its tax lines are each rounded on its own: the parts then miss the
    total by a unit or two, which rounding_takers places (_meet_units), at a rate whose lines the order
    all gives back on the rate's rest. A shop that rounds per line adds up its total from each line's tax
    rounded, but puts its fees' and shipping's taxes into its tax lines unrounded: where two of them
    round apart, a tax line keeps a unit fewer or more than its lines, and the line whose tax that
    moves keeps its gross amount as the shop gives it (where the refunds give it back, the unit is
    placed as above, on a net of that rate). Raises Refused where the shop's amounts do not give its
    total."""
    def written():
        return _left(own + refunded + rests.parts())

    restore = _kept(own + refunded, rests)
    before = written()
    if before != expected:
        _spread_nets([p for p in own if p.unrounded_net is not None], step)
    gaps = rounding_gaps(own)   # each tax line's rounding, before the refunds' own rounding is carried
    line_gaps = rounding_gaps(own, exact="shop_tax")   # and how far from its lines' taxes, each rounded
    _mirror(own, refunded, step, rests)
    if written() == expected:
        return
    if own and rounded_once(own, total, step):
        if _meet_units(own, expected - written(), step, rests, gaps=gaps):
            return
    unit = _unit(step, file_step)
    if abs(expected - written()) < unit:
        # a rest below the file's last digit, which the file never shows: the rate of the order's
        # largest line keeps it, so that the file gives the shop's total rounded
        largest = max(own or refunded, key=lambda p: abs(p.gross))
        rests.add(largest.rate, largest.line, net=expected - written())
        return
    if own and rounded_per_line(own, total, step):
        # again from the shop's nets, which a shop since WooCommerce 3.9 adds up as they are given
        failed = written()
        restore()
        if sum((p.shop_net + p.shop_tax for p in own), Decimal(0)) != total:
            _spread_nets([p for p in own if p.unrounded_net is not None], step)
        _mirror(own, refunded, step, rests)
        # a line whose tax the tax line moved keeps its gross amount, the unit on its net ...
        moved = [(p, p.net) for p in own if not p.mirrored and p.tax != p.shop_tax]
        for part, _ in moved:
            part.net += part.shop_tax - part.tax
        if written() == expected:
            return
        for part, net in moved:
            part.net = net
        # ... or, where the refunds give it back, on the net of the largest line of that rate
        if _meet_units(own, expected - written(), step, rests, gaps=line_gaps):
            return
    else:
        failed = written()
    # what the lines give beside the shop's total, at the file's precision: at least a unit apart
    raise Refused("Ihre Positionen ergeben %s, der Shop nennt als Gesamtbetrag %s%s. So würde sie falsch "
                  "gebucht." % (_money(failed, unit), _money(expected, unit),
                                " nach Abzug der Rückerstattungen" if refunds else ""))


def rounded_once(parts, amount, step):
    """Whether amount is the parts' unrounded amounts added up and rounded once. The shop gives the
    unrounded nets only as a unit price with the float's digits, so a sum a hair beside half a unit
    is taken as either rounding."""
    unrounded = sum((p.unrounded for p in parts), Decimal(0))
    return abs(unrounded - amount) <= step / 2 + Decimal("1e-9")


def rounded_per_line(parts, amount, step):
    """Whether amount is the parts' amounts as the shop rounds them per line added up: their nets
    (as it gives them, or unrounded and rounded once, as a shop before WooCommerce 3.9 adds them) and
    each line's tax rounded."""
    taxes = sum((p.shop_tax for p in parts), Decimal(0))
    return sum((p.shop_net for p in parts), taxes) == amount or \
        abs(sum((p.shop_net if p.unrounded_net is None else p.unrounded_net for p in parts), taxes) - amount) \
        <= step / 2 + Decimal("1e-9")


def rounding_gaps(parts, exact="raw"):
    """{tax line key: (tax line, how far its parts' tax is from the shop's unrounded tax)}: how the
    shop rounded each tax line, as the parts have it; with exact "shop_tax", how far from the taxes
    of its lines, each rounded."""
    off = {}
    for part in parts:
        if part.line is not None and part.rate:
            line, gap = off.get(part.line.key, (part.line, Decimal(0)))
            off[part.line.key] = (line, gap + part.tax - getattr(part, exact))
    return off


def rounding_takers(parts, missing, step, largest=lambda part: part.net, own=None, kept_first=True, gaps=None,
                    whole=True):
    """[(part, unit, tax line)] that place missing, the units by which the parts of an order (or of a
    refund) whose shop rounds the taxes at the subtotal miss its total, one unit at a time; None when
    no tax line was rounded the way that explains them. A unit comes from the rounding of a tax line:
    the parts add up to the tax lines rounded, the total to the taxes before rounding. It goes to the
    tax line whose rounding moved its parts' tax furthest the other way (rounded down when the parts
    fall short of the total, up when they exceed it; of equal ones the first in the shop's order) and
    there to the part with the largest net (of equal ones the first). Untaxed parts take none; nor does
    a part the order refunds as a whole, nor one it refunds in part while a line rounded that way has
    a part it does not refund: the part is None where every part of the lines rounded that way is
    refunded as a whole (the unit is the rest of that tax line's rate). The parts of a refund (own: the
    order's parts) take units as well, but one that gives back an order's part as a whole only where
    no other part of those lines can, and with kept_first one of a rate the order keeps a line of first
    (_mirror has that line give the unit back); without whole, never one that gives back an order's
    part as a whole (the part is None). gaps: how the shop rounded each tax line (rounding_gaps),
    where the parts no longer tell it."""
    sign = 1 if missing > 0 else -1
    off = dict(gaps) if gaps is not None else rounding_gaps(parts)

    def standing(part):  # how much of it the order refunds, as far as taking a unit goes
        if own is None:
            return part.refunded
        if not _gives_back_whole(part):
            return None
        return "kept" if any(o.refunded != "whole" and o.rate == part.rate and _key(o) == _key(part)
                             for o in own) else "whole"

    if own is None:
        choices = ((None,), (None, "part"))
    elif not whole:
        choices = ((None,), (None, "kept"))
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
        key = max({p.line.key for p in takes} or rounded_away, key=lambda k: (abs(off[k][1]), -k))
        line, gap = off[key]
        off[key] = (line, gap + sign * step)
        taker = max((p for p in takes if p.line.key == key), key=largest, default=None)
        takers.append((taker, sign * step, line))
    return takers


def _meet_units(parts, missing, step, rests, **how):
    """Places missing, the units by which the parts miss the shop's sum (the order's total, what a cut
    refund gives back), where rounding_takers (how: its options) finds the tax lines whose rounding
    explains them: on the nets of the parts it names, or, where no part of those lines may take one,
    as the rest of their rate (_place). False where no tax line was rounded that way: nothing placed."""
    takers = rounding_takers(parts, missing, step, **how)
    if takers is None:
        return False
    _place(takers, rests)
    return True


def _place(takers, rests):
    """Moves the units of takers, [(part, unit, tax line)], onto the nets of their parts; a unit
    without a part is the rest of its tax line's rate (rests)."""
    for part, unit, line in takers:
        if part is None:
            rests.add(line.rate, line, net=unit)
        else:
            part.net += unit


def to_file_step(parts, step):
    """The parts' amounts at the file's step: each rate's tax and the order's gross add up to their
    own sums rounded, so a shop with more decimals than the file still adds up to the cent. A part and
    the refund parts that give it back to the unit round together, so they cancel in the file too, and
    the lines of the refund that leaves nothing of the order still end each rate at nothing. A rate that
    holds nothing or more at the shop's step holds no less in the file: each unit its rounding took below
    nothing (the lines' roundings add up, a unit or more) comes from the rate whose nets the rounding
    raised the most."""
    exact = _nets_by_rate(parts)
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
    # what gives back all a rate holds does so at the file's step too, where the rates then keep the total
    evens = [p for p in parts if p.evens]
    written = _left(parts)
    restore = _kept(evens)
    _even_out_parts(evens, parts)
    if _left(parts) != written:
        restore()
    # a unit the rounding took below nothing on a rate that held nothing or more: from the rate it raised most
    rounded = _nets_by_rate(parts)
    free = [p for p in _charged(parts) if id(p) not in apart and not p.evens]
    for rate in rounded:
        while rounded[rate] < 0 <= exact[rate]:
            raised = max((r for r in rounded if r != rate and rounded[r] - exact[r] > 0),
                         key=lambda r: rounded[r] - exact[r], default=None)
            takers = [p for p in free if p.rate == rate]
            givers = [p for p in free if p.rate == raised]
            if not (takers and givers):
                break
            _place([(max(takers, key=lambda p: abs(p.net)), step, None),
                    (max(givers, key=lambda p: abs(p.net)), -step, None)], None)
            rounded[rate] += step
            rounded[raised] -= step


def _nets_by_rate(parts):
    return {rate: net for rate, (net, _) in _holdings(parts).items()}


def split_rows(total, tax, qty, decimals):
    """[(quantity, unit price, tax)] of a line of total (net or gross, as the file prices it) and tax:
    its rows (split) each with its share of the tax, rounded half up, the last with what is left, so
    that the rows' taxes add up to the line's."""
    step = Decimal(1).scaleb(-decimals)
    rows, left = [], tax
    splits = split(total, qty, decimals)
    for n, (quantity, unit) in enumerate(splits):
        share = left if n == len(splits) - 1 else \
            (tax * (quantity * unit) / total).quantize(step, rounding=ROUND_HALF_UP)
        left -= share
        rows.append((quantity, unit, share))
    return rows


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
