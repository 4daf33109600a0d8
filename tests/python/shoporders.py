"""Orders and refunds as a WooCommerce shop computes them and its REST API gives them.

The checkout (WC_Cart_Totals) works in the shop's smallest unit ("cents": 10^-dp of the currency,
dp the shop's price decimals):
- an item's price is its unit price times its quantity; a coupon takes its discount off that price
  in whole units (a percentage of each item rounded down, a fixed amount shared in proportion to
  the prices and rounded down, the units still missing one a piece from the first items on), with
  the tax in it where prices are entered with their tax;
- each line's taxes (WC_Tax::calc_tax) are kept unrounded (to six decimals of a unit); an item
  whose price holds its tax keeps as its net the price less the unrounded taxes;
- rounding per line (woocommerce_tax_round_at_subtotal off, the default) rounds each line's tax per
  rate before anything is added (wc_round_tax_total: half down where prices are entered with their
  tax, WC_TAX_ROUNDING_MODE; the shipping's taxes half up, rounded once more at the cart before), and
  since WooCommerce 3.9 each item's net too; rounding at the subtotal keeps both unrounded;
- a fee is taxed on its amount at the rate of its class; a negative fee (a discount added as a fee,
  WC_Cart_Totals::get_fees_from_cart) no lower than the items, the shipping and the fees before it
  come to, and its taxes shared over the tax classes of those (get_tax_class_costs: the items' nets,
  the shipping at the class of the first item, the fees; untaxed ones count but carry no tax), each
  class's share of the amount taxed at its rates;
- the order's total is the sum of the items' nets, the fees, the shipping and the taxes so kept,
  rounded once; each tax line holds its rate's taxes of items (as kept) and fees (unrounded) and,
  apart, of the shipping (unrounded), and the REST API gives every amount rounded to dp except the
  lines' "taxes", which come as stored.

The refund screen (meta-boxes-order.js) proposes for each refunded item its share of the stored net
and of each stored tax, to six decimals; shipping and fees have no quantity, and the admin types
their net and taxes as the screen shows them (rounded to dp), or a part of each. The shop keeps each
typed field with its sign turned (wc_format_refund_total), so a refunded discount gives back a
negative amount, and it takes no refund of a negative amount. The amount it proposes is the sum of
those fields, each rounded to dp first in a shop that rounds per line, rounded once in a shop that
rounds at the subtotal; the shop refuses a refund beyond what is left of the order's total ("Invalid
refund amount"), so for one that comes to more the admin types what is left. The refund keeps the
fields as its lines' nets and taxes, but no tax of 0 (WC_AJAX::refund_line_items filters them out: the
refund line of a 0 % item, or of a fee whose tax rounds to nothing, names no rate); its tax lines hold
each rate's taxes of its lines, rounded per line or not as the shop rounds
(WC_Abstract_Order::update_taxes). A refund of an amount alone has no lines and no tax lines.
"""
from decimal import ROUND_DOWN, ROUND_HALF_DOWN, ROUND_HALF_UP, Decimal

SIX = Decimal("0.000001")


def _half_up(value, step):
    return value.quantize(step, rounding=ROUND_HALF_UP)


class _Entry:
    """An order's item, fee or shipping line as the shop stores it: net and taxes per rate key in
    currency units (unrounded where the shop keeps them so), its tax as stored (total_tax)."""

    def __init__(self, kind, number, qty, net, taxes, total_tax, rest):
        self.kind, self.number, self.qty = kind, number, qty
        self.net, self.taxes, self.total_tax = net, taxes, total_tax
        self.rest = rest  # the line as the REST API gives it


class ShopOrder:
    """An order of a WooCommerce shop (WooCommerce), its refunds made on the refund screen."""

    def __init__(self, shop, oid, document, entries):
        self.shop, self.oid = shop, oid
        self.document = document  # the order as the REST API gives it
        self.entries = entries    # key ("item", n), ("fee", n), ("shipping", n) -> _Entry
        self.refunds = []         # the refund objects, as the REST API gives them

    def refunded(self):
        return sum((Decimal(r["amount"]) for r in self.refunds), Decimal(0))

    def refund(self, rid, items=(), shipping=(), fees=(), amount=None, reason="", typed=()):
        """A refund made on the refund screen: items [(item number from 1, quantity)], shipping and
        fees [their numbers from 1], each given back as a whole, or a shipping line or a fee (number,
        fraction) of which the admin types that part of its net and of each tax; typed: items [(item
        number, fraction, with its tax)] of which the admin types that part of the line's total without
        a quantity, and of its taxes or none (the screen works out no tax for a total typed alone); a
        shipping line or a fee typed so is named ("shipping", number) or ("fee", number);
        amount: the amount typed instead of the proposed one (a refund of an amount alone when nothing
        else is given). Returns the refund object, or None when nothing is left to refund (or the
        refund would come to less than nothing)."""
        shop = self.shop
        step = shop.step
        fields = []   # every amount field of the screen: (entry, net, {rate key: tax}, quantity)
        for number, qty in items:
            entry = self.entries[("item", number)]
            net = _half_up(entry.net * qty / entry.qty, SIX)
            taxes = {key: _half_up(tax * qty / entry.qty, SIX) if tax > 0 else Decimal(0)
                     for key, tax in entry.taxes.items()}
            fields.append((entry, net, taxes, qty))
        for number, part, with_tax in typed:
            entry = self.entries[number if isinstance(number, tuple) else ("item", number)]
            fields.append((entry, _half_up(entry.net * part, step),
                           {key: _half_up(tax * part, step) if with_tax else Decimal(0)
                            for key, tax in entry.taxes.items()}, 0 if entry.kind == "item" else None))
        for kind, numbers in (("shipping", shipping), ("fee", fees)):
            for number in numbers:
                number, part = number if isinstance(number, tuple) else (number, Decimal(1))
                entry = self.entries[(kind, number)]
                fields.append((entry, _half_up(entry.net * part, step),
                               {key: _half_up(tax * part, step) for key, tax in entry.taxes.items()}, None))
        if amount is None:
            values = [v for _, net, taxes, _ in fields for v in [net] + list(taxes.values())]
            if shop.round_at_subtotal:
                amount = _half_up(sum(values, Decimal(0)), step)
            else:
                amount = sum((_half_up(v, step) for v in values), Decimal(0))
        left = Decimal(self.document["total"]) - self.refunded()
        amount = min(Decimal(amount), left)
        if amount <= 0:
            return None
        refund = {"id": rid, "date_created": self.document.get("date_created"), "amount": shop.money(amount),
                  "reason": reason, "refunded_by": 1, "refunded_payment": False, "meta_data": [],
                  "line_items": [], "shipping_lines": [], "fee_lines": [], "tax_lines": []}
        tax_lines = {}   # rate key -> [tax on items and fees, tax on shipping]
        for n, (entry, net, taxes, qty) in enumerate(fields, 1):
            kept = {key: -tax for key, tax in taxes.items() if tax}
            if shop.round_at_subtotal:
                total_tax = sum(kept.values(), Decimal(0))
            else:
                total_tax = sum((shop.refund_tax(t) for t in kept.values()), Decimal(0))
            for key, tax in kept.items():
                line = tax_lines.setdefault(key, [Decimal(0), Decimal(0)])
                line[entry.kind == "shipping"] += tax if shop.round_at_subtotal else shop.refund_tax(tax)
            line = {"id": rid * 100 + n, "total": shop.money(-net), "total_tax": shop.money(total_tax),
                    "taxes": [{"id": shop.rates[key][0], "total": _stored(t), "subtotal": _stored(t)}
                              for key, t in kept.items()],
                    "meta_data": [{"id": rid * 100 + n, "key": "_refunded_item_id",
                                   "value": str(entry.rest["id"])}]}
            if entry.kind == "item":
                source = entry.rest
                line.update({k: source[k] for k in ("name", "product_id", "variation_id", "sku", "tax_class")},
                            quantity=-qty, subtotal=line["total"], subtotal_tax=line["total_tax"],
                            price=float(net / qty) if qty else 0.0)
                refund["line_items"].append(line)
            elif entry.kind == "fee":
                line.update(name=entry.rest["name"], tax_class=entry.rest.get("tax_class", ""),
                            tax_status=entry.rest.get("tax_status", "taxable"))
                refund["fee_lines"].append(line)
            else:
                line.update(method_title=entry.rest["method_title"], method_id=entry.rest["method_id"])
                refund["shipping_lines"].append(line)
        for key, (tax, shipping_tax) in tax_lines.items():
            rate_id, code, percent = shop.rates[key]
            refund["tax_lines"].append({"id": rid * 100 + 90 + rate_id, "rate_code": code, "rate_id": rate_id,
                                        "label": "MwSt.", "compound": False, "rate_percent": percent,
                                        "tax_total": shop.money(tax), "shipping_tax_total": shop.money(shipping_tax)})
        self.refunds.append(refund)
        self.document["refunds"].append({"id": rid, "reason": reason, "total": shop.money(-amount)})
        return refund


def _stored(value):
    """An unrounded amount as the shop stores it."""
    return str(value.normalize()) if value else "0"


class WooCommerce:
    """The arithmetic of a WooCommerce shop: dp price decimals, taxes rounded per line or at the
    subtotal, prices entered with or without their tax; rounds_item_nets: a shop since
    WooCommerce 3.9, which rounds each item's net before adding them up where it rounds per line
    (before, the items' nets were added unrounded). rates: key -> (rate ID, rate code, percent)."""

    def __init__(self, rates, dp=2, round_at_subtotal=False, prices_include_tax=False, rounds_item_nets=True):
        self.rates, self.dp = rates, dp
        self.step = Decimal(1).scaleb(-dp)
        self.round_at_subtotal, self.prices_include_tax = round_at_subtotal, prices_include_tax
        self.rounds_item_nets = rounds_item_nets

    def money(self, value):
        """An amount as the REST API gives it: rounded to dp."""
        return str(_half_up(Decimal(value), self.step))

    def _cents(self, value):
        return Decimal(str(value)).scaleb(self.dp)

    def _units(self, cents):
        return cents.scaleb(-self.dp)

    def tax_class(self, key):
        """The tax class of the items taxed at a rate key: a class of its own for 0 %, the reduced
        class below 10 %, else the standard class."""
        percent = self._percent(key)
        return "zero-rate" if key and not percent else "" if percent > 10 else "reduzierter-preis"

    def _percent(self, key):
        return Decimal(str(self.rates[key][2])) if key else Decimal(0)

    def _taxes(self, cents, key, inclusive):
        """The unrounded taxes (in cents) of an amount at a rate key (None: untaxed)."""
        if key is None:
            return {}
        rate = self._percent(key)
        tax = cents * rate / (100 + rate) if inclusive else cents * rate / 100
        return {key: _half_up(tax, SIX)}

    def _line_tax(self, cents, shipping=False):
        """A line's tax (in cents) as the order keeps it: rounded where the shop rounds per line, half
        down where prices are entered with their tax, the shipping's half up."""
        if self.round_at_subtotal:
            return cents
        return cents.quantize(Decimal(1), rounding=ROUND_HALF_DOWN if self.prices_include_tax and not shipping
                              else ROUND_HALF_UP)

    def refund_tax(self, value):
        """A refund line's tax as the shop keeps it where it rounds per line (wc_round_tax_total)."""
        return self._units(self._line_tax(self._cents(value)))

    def order(self, oid, lines, shipping=None, fees=(), coupon=None, **fields):
        """An order taken at the checkout. lines: (quantity, unit price as entered, rate key);
        shipping: (net, {rate key: the share of the net taxed at it}), a list of such packages (a
        shipping line each, its taxes rounded on its own where the shop rounds per line) or None; fees: (name, net, rate
        key or None), a negative net a discount taxed over the order's tax classes whatever the key;
        coupon: ("percent", 10) or ("fixed_cart", "5.00") or None."""
        inclusive = self.prices_include_tax
        prices = [self._cents(price) * qty for qty, price, _ in lines]
        discounts = self._discounts(coupon, prices, [qty for qty, _, _ in lines])
        entries, items_total, merged, tax_lines = {}, Decimal(0), Decimal(0), {}
        rest_items, item_nets = [], []
        for n, ((qty, _, key), price, discount) in enumerate(zip(lines, prices, discounts), 1):
            total = price - discount
            taxes = self._taxes(total, key, inclusive)
            sub_taxes = self._taxes(price, key, inclusive)
            net = total - sum(taxes.values(), Decimal(0)) if inclusive else total
            sub_net = price - sum(sub_taxes.values(), Decimal(0)) if inclusive else price
            total_tax = sum((self._line_tax(t) for t in taxes.values()), Decimal(0))
            for k, t in taxes.items():
                tax_lines.setdefault(k, [Decimal(0), Decimal(0)])[0] += self._line_tax(t)
                merged += self._line_tax(t)
            items_total += _half_up(net, Decimal(1)) if self.rounds_item_nets and not self.round_at_subtotal else net
            item_nets.append((key, net))
            rest = {"id": oid * 100 + n, "name": "Artikel %d" % n, "product_id": 1000 + n, "variation_id": 0,
                    "sku": "A%d" % n, "quantity": qty, "price": float(self._units(net) / qty),
                    "subtotal": self.money(self._units(sub_net)), "subtotal_tax": self.money(self._units(
                        sum((self._line_tax(t) for t in sub_taxes.values()), Decimal(0)))),
                    "total": self.money(self._units(net)), "total_tax": self.money(self._units(total_tax)),
                    "tax_class": self.tax_class(key),
                    "taxes": [{"id": self.rates[k][0], "total": _stored(self._units(t)),
                               "subtotal": _stored(self._units(sub_taxes[k]))} for k, t in taxes.items()],
                    "meta_data": []}
            rest_items.append(rest)
            entries[("item", n)] = _Entry("item", n, qty, self._units(net),
                                          {k: self._units(t) for k, t in taxes.items()}, self._units(total_tax), rest)
        # what a negative fee's taxes are shared over: tax class -> [its rate key, the amount in cents]
        # (the items' nets, the shipping at the first item's class, the fees before it)
        classes = {}

        def cost(key, cents):
            if cents > 0:
                entry = classes.setdefault(self.tax_class(key) if key else None, [key, Decimal(0)])
                entry[1] += cents

        for key, cents in item_nets:
            cost(key, cents)
        packages = shipping if isinstance(shipping, list) else [shipping] if shipping else []
        for package in packages if lines else []:
            cost(lines[0][2], self._cents(package[0]))
        shipping_cents = sum((self._cents(package[0]) for package in packages), Decimal(0))
        fees_total, rest_fees = Decimal(0), []
        for n, (name, amount, key) in enumerate(fees, 1):
            total = self._cents(amount)
            if total < 0:
                total = max(total, -_half_up(items_total + fees_total + shipping_cents, Decimal(1)))
                whole = sum((c for _, c in classes.values()), Decimal(0))
                taxes = {}
                for taxed, (class_key, cents) in classes.items():
                    if taxed is not None and whole:
                        for k, t in self._taxes(total * cents / whole, class_key, False).items():
                            taxes[k] = taxes.get(k, Decimal(0)) + t
            else:
                taxes = self._taxes(total, key, False)
                cost(key, total)
            total_tax = sum((self._line_tax(t) for t in taxes.values()), Decimal(0))
            for k, t in taxes.items():
                tax_lines.setdefault(k, [Decimal(0), Decimal(0)])[0] += t   # a fee's taxes go in unrounded
                merged += self._line_tax(t)
            fees_total += total
            taxed = key is not None or total < 0
            rest = {"id": oid * 100 + 50 + n, "name": name,
                    "tax_class": (self.tax_class(key) if key else "") if taxed else "0",
                    "tax_status": "taxable" if taxed else "none", "amount": amount,
                    "total": self.money(self._units(total)), "total_tax": self.money(self._units(total_tax)),
                    "taxes": [{"id": self.rates[k][0], "total": _stored(self._units(t)), "subtotal": ""}
                              for k, t in taxes.items()], "meta_data": []}
            rest_fees.append(rest)
            entries[("fee", n)] = _Entry("fee", n, 1, self._units(total),
                                         {k: self._units(t) for k, t in taxes.items()}, self._units(total_tax), rest)
        shipping_total = shipping_tax = Decimal(0)
        rest_shipping = []
        for n, (cost, shares) in enumerate(packages, 1):
            package_total = self._cents(cost)
            shipping_total += package_total
            taxes = {}
            for key, share in shares.items():
                taxes.update(self._taxes(self._cents(share), key, False))
            total_tax = sum((self._line_tax(t, shipping=True) for t in taxes.values()), Decimal(0))
            for k, t in taxes.items():
                tax_lines.setdefault(k, [Decimal(0), Decimal(0)])[1] += self._line_tax(t, shipping=True)
                merged += self._line_tax(t, shipping=True)
            shipping_tax += total_tax
            rest = {"id": oid * 100 + 100 - n, "method_title": "Paket", "method_id": "flat_rate",
                    "total": self.money(self._units(package_total)), "total_tax": self.money(self._units(total_tax)),
                    "taxes": [{"id": self.rates[k][0], "total": _stored(self._units(t))} for k, t in taxes.items()],
                    "meta_data": []}
            rest_shipping.append(rest)
            entries[("shipping", n)] = _Entry("shipping", n, 1, self._units(package_total),
                                              {k: self._units(t) for k, t in taxes.items()},
                                              self._units(total_tax), rest)
        total = _half_up(items_total + fees_total + shipping_total + merged, Decimal(1))
        below = total < 0   # a discount for all of the order whose tax exceeds the goods' taxes
        total = max(total, Decimal(0))   # (WC_Cart_Totals::calculate_totals takes no total below 0)
        cart_tax = sum((t for t, _ in tax_lines.values()), Decimal(0))
        document = {
            "id": oid, "status": "processing", "currency": "EUR", "date_created": "2026-03-02T11:30:00",
            "prices_include_tax": inclusive, "total": self.money(self._units(total)),
            "total_tax": self.money(self._units(cart_tax + shipping_tax)),
            "shipping_total": self.money(self._units(shipping_total)),
            "shipping_tax": self.money(self._units(shipping_tax)),
            "discount_total": self.money(self._units(sum(discounts, Decimal(0)))),
            "payment_method_title": "PayPal", "customer_note": "",
            "billing": {"first_name": "Erika", "last_name": "Muster", "company": "", "address_1": "Hauptstraße 1",
                        "postcode": "10115", "city": "Berlin", "country": "DE", "email": "erika@example.org"},
            "shipping": {"country": "DE"},
            "line_items": rest_items, "fee_lines": rest_fees, "shipping_lines": rest_shipping,
            "coupon_lines": [{"code": "rabatt", "discount": self.money(self._units(sum(discounts, Decimal(0))))}]
            if coupon else [],
            "tax_lines": [{"id": 900 + self.rates[k][0], "rate_id": self.rates[k][0], "rate_code": self.rates[k][1],
                           "label": "MwSt.", "rate_percent": self.rates[k][2], "compound": False,
                           "tax_total": self.money(self._units(t)), "shipping_tax_total": self.money(self._units(s))}
                          for k, (t, s) in tax_lines.items()],
            "refunds": [],
        }
        document.update(fields)
        order = ShopOrder(self, oid, document, entries)
        order.total_cut = below   # the shop's total is 0,00 where its lines come to less
        return order

    def _discounts(self, coupon, prices, quantities):
        """Each item's discount in whole units (WC_Discounts): a percentage of its price or its share
        of a fixed amount in proportion to the prices, rounded down, and the units the order's
        discount still misses one a piece of each item's quantity, from the first item on."""
        if not coupon or not prices or not sum(prices, Decimal(0)):
            return [Decimal(0)] * len(prices)
        kind, value = coupon
        whole = sum(prices, Decimal(0))
        if kind == "percent":
            percent = Decimal(str(value))
            discounts = [(p * percent / 100).to_integral_value(ROUND_DOWN) for p in prices]
            wanted = _half_up(whole * percent / 100, Decimal(1))
        else:
            wanted = min(self._cents(value), whole)
            discounts = [(p * wanted / whole).to_integral_value(ROUND_DOWN) for p in prices]
        missing = wanted - sum(discounts, Decimal(0))
        for n, qty in enumerate(quantities):
            for _ in range(int(qty)):
                if missing <= 0 or discounts[n] >= prices[n]:
                    break
                discounts[n] += 1
                missing -= 1
        return discounts


# The rates the random orders use: German VAT, and a 0 % rate of its own tax class
GERMAN_RATES = {"DE19": (1, "DE-MWST-1", 19), "DE7": (2, "DE-MWST ERMAESSIGT-1", 7), "DE0": (12, "DE-NULL-1", 0)}


def _random_taken(rnd, oid, rates=None):
    """(shop, ShopOrder, what it is made of, its item lines, fees and shipping) of random_order, as the
    shop takes it, before any refund."""
    rates = rates or GERMAN_RATES
    dp = rnd.choice([2, 2, 2, 4])
    at_subtotal = rnd.random() < 0.4
    shop = WooCommerce(rates, dp=dp, round_at_subtotal=at_subtotal, prices_include_tax=rnd.random() < 0.5,
                       rounds_item_nets=at_subtotal or rnd.random() < 0.6)
    money = "%d.%0" + str(dp) + "d"
    lines = [(rnd.choice([1, 1, 1, 2, 3, 5]), money % (rnd.randint(0, 60), rnd.randrange(10 ** dp)),
              rnd.choice(["DE19", "DE19", "DE19", "DE7", "DE7", "DE0"])) for _ in range(rnd.randint(1, 4))]
    kinds = ["%s %s" % ("brutto" if shop.prices_include_tax else "netto",
                        "Zwischensumme" if at_subtotal else "je Zeile" if shop.rounds_item_nets else
                        "je Zeile (vor 3.9)"), "%d Nachkommastellen" % dp]
    coupon = None
    draw = rnd.random()
    if draw < 0.15:
        coupon = ("percent", rnd.choice([5, 10, 15, 20, 25, 33]))
    elif draw < 0.25:
        coupon = ("fixed_cart", "%d.%02d" % (rnd.randint(1, 15), rnd.randrange(100)))
    if coupon:
        kinds.append("Gutschein")
    fees = []
    draw = rnd.random()
    if draw < 0.15:
        fees.append(("Nachnahmegebühr", money % (rnd.randint(0, 5), rnd.randrange(10 ** dp)),
                     rnd.choice(["DE19", "DE7"])))
    elif draw < 0.2:
        fees.append(("Bearbeitung", money % (rnd.randint(0, 5), rnd.randrange(10 ** dp)), None))
    if fees:
        kinds.append("Gebühr")
    if rnd.random() < 0.25:   # a discount added as a fee, its tax shared over the order's tax classes
        fees.append(("Rabatt", "-" + money % (rnd.randint(0, 12), rnd.randrange(10 ** dp)), None))
        kinds.append("Rabatt als Gebühr")
    net = money % (rnd.randint(0, 9), rnd.randrange(10 ** dp))
    draw = rnd.random()
    shipping = None
    if draw < 0.45:
        shipping = (net, {rnd.choice(["DE19", "DE19", "DE7"]): net})
        kinds.append("Versand")
    elif draw < 0.75:
        share = (Decimal(net) * rnd.randint(0, 100) / 100).quantize(shop.step)
        shipping = (net, {"DE19": str(share), "DE7": str(Decimal(net) - share)})
        kinds.append("Versand aufgeteilt")
    order = shop.order(oid, lines, shipping=shipping, fees=fees, coupon=coupon)
    return shop, order, kinds, lines, fees, shipping


def random_order(rnd, oid, rates=None):
    """(ShopOrder with its refunds, what it is made of) as a shop of random settings takes and refunds
    it: two or four decimals, taxes rounded per line (by a shop since WooCommerce 3.9 or before) or at
    the subtotal, prices entered net or gross, one to four items at 19, 7 and 0 %, coupons, fees,
    shipping at one rate or split over two; then none, one or several refunds: whole items, pieces of
    one, one item in two refunds, the shipping, the fees, the whole order at once or line by line,
    amounts without lines, the whole order as one amount, goodwill and then the rest as an amount, and
    several of these one after the other; a discount added as a negative fee, shared over the tax
    classes of the items, the fees and the shipping, given back with the whole order, with the largest
    item, or a part of it with an item; items given back without the discount, the amount lowered by
    their share of it or by all of it (then the shipping and the fees by their lines) or cut to what is
    left of the order; the shipping, then items."""
    shop, order, kinds, lines, fees, shipping = _random_taken(rnd, oid, rates)
    discount = [n for n, fee in enumerate(fees, 1) if fee[1].startswith("-")]
    charges = [n for n, fee in enumerate(fees, 1) if not fee[1].startswith("-")]
    rid = iter(range(oid * 10, oid * 10 + 10))
    items = list(range(1, len(lines) + 1))
    draw = rnd.random()
    if draw < 0.3:
        return order, kinds
    if draw < 0.4:
        kinds.append("Artikel erstattet")
        order.refund(next(rid), items=[(n, lines[n - 1][0]) for n in rnd.sample(items, rnd.randint(1, len(items)))])
    elif draw < 0.47:
        kinds.append("Stücke erstattet")
        n = rnd.choice(items)
        order.refund(next(rid), items=[(n, rnd.randint(1, lines[n - 1][0]))])
    elif draw < 0.54:
        kinds.append("ein Artikel in zwei Erstattungen")
        n = rnd.choice(items)
        qty = lines[n - 1][0]
        first = rnd.randint(1, max(1, qty - 1))
        order.refund(next(rid), items=[(n, first)])
        if qty > first:
            order.refund(next(rid), items=[(n, qty - first)])
    elif draw < 0.61:
        kinds.append("ganze Bestellung")
        order.refund(next(rid), items=[(n, lines[n - 1][0]) for n in items], shipping=[1] if shipping else [],
                     fees=list(range(1, len(fees) + 1)))
    elif draw < 0.7:
        kinds.append("ganze Bestellung Zeile für Zeile")
        # the discount given back with the largest item, which the shop takes as long as it comes to more
        largest = max(items, key=lambda n: Decimal(order.document["line_items"][n - 1]["total"]))
        for n in rnd.sample(items, len(items)):
            order.refund(next(rid), items=[(n, lines[n - 1][0])], fees=discount if n == largest else [])
        if shipping:
            order.refund(next(rid), shipping=[1])
        for n in charges:
            order.refund(next(rid), fees=[n])
    elif draw < 0.76 and discount:
        kinds.append("Artikel mit Rabattanteil erstattet")
        # an item returned, and of the discount its share, as the admin types it, or all of it
        n = rnd.choice(items)
        qty = rnd.randint(1, lines[n - 1][0])
        part = Decimal(rnd.choice([1, 2, 3, 4, 10])) / 10
        order.refund(next(rid), items=[(n, qty)], fees=[(discount[0], part)])
    elif draw < 0.76 and (shipping or charges):
        kinds.append("Versand oder Gebühr erstattet")
        order.refund(next(rid), shipping=[1] if shipping and (not charges or rnd.random() < 0.5) else [],
                     fees=charges[:1] if charges and rnd.random() < 0.7 else [])
    elif draw < 0.86:
        kinds.append("gemischte Erstattungen")
        left = {n: lines[n - 1][0] for n in items}
        shipping_left = bool(shipping)   # the admin gives the shipping back once
        for _ in range(rnd.randint(2, 4)):
            action = rnd.random()
            open_items = [n for n, q in left.items() if q]
            if action < 0.5 and open_items:
                given = []
                for n in rnd.sample(open_items, rnd.randint(1, len(open_items))):
                    qty = rnd.randint(1, left[n])
                    left[n] -= qty
                    given.append((n, qty))
                with_shipping = shipping_left and rnd.random() < 0.2
                shipping_left = shipping_left and not with_shipping
                order.refund(next(rid), items=given, shipping=[1] if with_shipping else [])
            elif action < 0.7 and shipping_left:
                shipping_left = False
                order.refund(next(rid), shipping=[1])
            else:
                remaining = Decimal(order.document["total"]) - order.refunded()
                if remaining > 0:
                    order.refund(next(rid), amount=shop.step * rnd.randint(1, max(1, int(remaining / shop.step) // 3)),
                                 reason="Kulanz")
    elif draw < 0.88 or not items:
        kinds.append("Betrag ohne Positionen")
        left = Decimal(order.document["total"])
        if rnd.random() < 0.4:   # an item returned first
            n = rnd.choice(items)
            order.refund(next(rid), items=[(n, lines[n - 1][0])])
            left -= order.refunded()
        if left > 0:
            cents = int(left / shop.step)
            order.refund(next(rid), amount=shop.step * rnd.randint(1, max(1, cents)), reason="Kulanz")
    elif draw < 0.93:
        # the whole order refunded as one amount, or goodwill first and then the rest as an amount
        total = Decimal(order.document["total"])
        if rnd.random() < 0.5:
            kinds.append("ganze Bestellung als Betrag")
        else:
            kinds.append("Kulanz, dann der Rest als Betrag")
            order.refund(next(rid), amount=shop.step * rnd.randint(1, max(1, int(total / shop.step) - 1)),
                         reason="Kulanz")
        order.refund(next(rid), amount=str(total - order.refunded()), reason="Rest")
    else:
        _refund_sequence(rnd, order, rid, lines, items, discount, shipping, charges)
        kinds.append(order.sequence)
    return order, kinds


def typed_order(rnd, oid, rates=None):
    """(ShopOrder with its refunds, what it is made of) of random_order's shapes, refunded by line totals
    the admin types on the refund screen (no quantity: a part of a line's total, or all of it), with the
    line's taxes as the screen shows them or with the tax field left empty (the refund's line then names
    no tax); one item or several in one refund, typed with and without tax beside each other, and the
    shipping or a fee beside them; then
    nothing more, the rest as one amount, goodwill, or the other items returned whole."""
    shop, order, kinds, lines, fees, shipping = _random_taken(rnd, oid, rates)
    rid = iter(range(oid * 10, oid * 10 + 10))
    items = list(range(1, len(lines) + 1))
    typed = []
    for n in rnd.sample(items, rnd.randint(1, len(items)) if rnd.random() < 0.3 else 1):
        typed.append((n, Decimal(rnd.choice([1, 2, 5, 10, 10])) / 10, rnd.random() < 0.4))
    # the shipping or a fee typed beside them, with or without its tax
    others = [("shipping", 1)] * bool(shipping) + [("fee", n) for n in range(1, len(fees) + 1)]
    if others and rnd.random() < 0.4:
        typed.append((rnd.choice(others), Decimal(rnd.choice([2, 5, 10, 10])) / 10, rnd.random() < 0.4))
        kinds.append("Versand oder Gebühr getippt")
    with_tax = {t[2] for t in typed}
    kinds.append("getippt " + ("mit und ohne Steuer" if len(with_tax) > 1 else "mit Steuer" if typed[0][2]
                               else "ohne Steuer"))
    order.refund(next(rid), typed=typed)
    left = Decimal(order.document["total"]) - order.refunded()
    draw = rnd.random()
    if draw < 0.4 or left <= 0:
        return order, kinds
    if draw < 0.7:
        kinds.append("dann der Rest als Betrag")
        order.refund(next(rid), amount=str(left), reason="Rest")
    elif draw < 0.85:
        kinds.append("dann Kulanz")
        order.refund(next(rid), amount=shop.step * rnd.randint(1, max(1, int(left / shop.step) // 3)), reason="Kulanz")
    else:
        others = [n for n in items if n not in {t[0] for t in typed}]
        if others:
            kinds.append("dann die anderen Artikel")
            order.refund(next(rid), items=[(n, lines[n - 1][0]) for n in others])
    return order, kinds


def _refund_sequence(rnd, order, rid, lines, items, discount, shipping, charges=()):
    """Several refunds one after the other, as an admin makes them: items, then an amount; the
    shipping, then items (and maybe an amount); or, on an order with a discount added as a fee, items
    given back without the discount, the amount lowered by their share of it (the refund screen adds
    each item's full price) or by all of it, then the shipping and the fees by their lines, or cut by
    the shop to what is left of the order."""
    shop = order.shop
    choice = "cut" if discount and rnd.random() < 0.75 else rnd.choice(["items", "shipping"])
    if choice == "cut":
        document = order.document
        nets = [Decimal(e["total"]) for e in document["line_items"]]
        fee = document["fee_lines"][discount[0] - 1]
        off = -(Decimal(fee["total"]) + Decimal(fee["total_tax"]))
        if (shipping or charges) and rnd.random() < 0.3:
            order.sequence = "Artikel abzüglich des ganzen Rabatts, dann Versand und Gebühren"
            entries = document["line_items"]
            gross = sum((Decimal(e["total"]) + Decimal(e["total_tax"]) for e in entries), Decimal(0))
            order.refund(next(rid), items=[(n, lines[n - 1][0]) for n in items], amount=str(gross - off))
            order.refund(next(rid), shipping=[1] if shipping else [], fees=list(charges))
            return
        if rnd.random() < 0.6:
            order.sequence = "ganze Bestellung ohne Rabatt, vom Shop gekürzt"
            order.refund(next(rid), items=[(n, lines[n - 1][0]) for n in items], shipping=[1] if shipping else [])
            return
        order.sequence = "Artikel ohne Rabatt, Betrag um ihren Anteil gekürzt"
        given = rnd.sample(items, rnd.randint(1, len(items)))
        entries = document["line_items"]
        gross = sum((Decimal(entries[n - 1]["total"]) + Decimal(entries[n - 1]["total_tax"]) for n in given),
                    Decimal(0))
        whole = sum(nets, Decimal(0))
        share = _half_up(off * sum((nets[n - 1] for n in given), Decimal(0)) / whole, shop.step) if whole else 0
        order.refund(next(rid), items=[(n, lines[n - 1][0]) for n in given], amount=str(gross - share))
        return
    if choice == "shipping" and shipping:
        order.sequence = "Versand, dann Artikel"
        order.refund(next(rid), shipping=[1])
        given = rnd.sample(items, rnd.randint(1, len(items)))
        order.refund(next(rid), items=[(n, rnd.randint(1, lines[n - 1][0])) for n in given])
    else:
        order.sequence = "Artikel, dann Betrag"
        n = rnd.choice(items)
        order.refund(next(rid), items=[(n, lines[n - 1][0])])
    left = Decimal(order.document["total"]) - order.refunded()
    if left > 0 and (choice != "shipping" or rnd.random() < 0.5):
        order.refund(next(rid), amount=shop.step * rnd.randint(1, max(1, int(left / shop.step))), reason="Kulanz")


# An Austrian shop's rates: standard, reduced and a 0 % class, as GERMAN_RATES are keyed
AUSTRIAN_RATES = {"DE19": (21, "AT-UST-1", 20), "DE7": (22, "AT-UST ERM-1", 10), "DE0": (23, "AT-NULL-1", 0)}


def more_orders(rnd, oid):
    """(ShopOrder with its refunds, what it is made of) of the shapes random_order leaves out: shops
    without decimals (forint; prices a hundred times larger) and Austrian ones (20 %, and a tax of half
    a cent rounded down where prices hold their tax), items of 0,00 and untaxed ones, a surcharge at a
    rate no item has and one too small for a cent of tax, two discounts added as fees (one for all of the
    order, whose total the shop cuts to 0,00 where their tax exceeds the goods'), free shipping,
    shipping taxed as WooCommerce does with the class "inherit" (the standard rate where an item has it),
    two packages, the rounding setting switched between the order and its refunds; refunds: many small
    amounts (and then the rest), the rest in two refunds, an item and then goodwill, the shipping alone or
    a part of it, items less a charge the shop keeps back, the whole order line by line and then the
    rest, the whole order as one amount, pieces and then the rest, a part of a line's total typed with
    or without its tax, everything in one refund as proposed."""
    dp = rnd.choice([0, 2, 2, 2, 4])
    rates = AUSTRIAN_RATES if rnd.random() < 0.2 else GERMAN_RATES
    at_subtotal = rnd.random() < 0.4
    shop = WooCommerce(rates, dp=dp, round_at_subtotal=at_subtotal, prices_include_tax=rnd.random() < 0.5,
                       rounds_item_nets=at_subtotal or rnd.random() < 0.7)
    scale = 100 if dp == 0 else 1

    def price(most):
        return str(Decimal(rnd.randint(0, most * scale * 10 ** dp)).scaleb(-dp))

    kinds = ["%s %s" % ("brutto" if shop.prices_include_tax else "netto", "Zwischensumme" if at_subtotal else
                        "je Zeile"), "%d Nachkommastellen" % dp, "AT" if rates is AUSTRIAN_RATES else "DE"]
    lines = []
    for _ in range(rnd.randint(1, 4)):
        free = rnd.random() < 0.07
        kinds += ["Artikel zu 0"] if free else []
        lines.append((rnd.choice([1, 1, 1, 2, 3]), "0" if free else price(60),
                      rnd.choice(["DE19", "DE19", "DE19", "DE7", "DE7", "DE0", None])))
    coupon = rnd.choice([None, None, None, ("percent", rnd.choice([10, 20, 33])),
                         ("fixed_cart", str(Decimal(rnd.randint(1, 15) * scale)))])
    kinds += ["Gutschein"] if coupon else []
    fees = []
    if rnd.random() < 0.15:
        fees.append(("Nachnahmegebühr", price(5), rnd.choice(["DE19", "DE7"])))
        kinds.append("Gebühr")
    if rnd.random() < 0.05:
        fees.append(("Mindermengenzuschlag", str(shop.step * rnd.randint(1, 3)), rnd.choice(["DE19", "DE7"])))
        kinds.append("winzige Gebühr")
    if rnd.random() < 0.25:
        fees.append(("Rabatt", "-" + price(12), None))
        kinds.append("Rabatt als Gebühr")
        if rnd.random() < 0.2:
            fees.append(("Treuerabatt", "-" + price(4), None))
            kinds.append("zwei Rabatte")
    charges = [n for n, fee in enumerate(fees, 1) if not fee[1].startswith("-")]
    discounts = [n for n, fee in enumerate(fees, 1) if fee[1].startswith("-")]
    net, draw, keys = price(9), rnd.random(), [key for _, _, key in lines]
    shipping = None
    if draw < 0.1:
        shipping = ("0", {})
        kinds.append("Versand frei")
    elif draw < 0.5:
        key = next((k for k in ("DE19", "DE7", "DE0") if k in keys), None)
        shipping = (net, {key: net} if key else {})
        kinds.append("Versand nach Artikeln")
    elif draw < 0.65:
        shipping = (net, {rnd.choice(["DE19", "DE7"]): net})
        kinds.append("Versand eigene Klasse")
    elif draw < 0.85:
        share = (Decimal(net) * rnd.randint(0, 100) / 100).quantize(shop.step)
        shipping = (net, {"DE19": str(share), "DE7": str(Decimal(net) - share)})
        kinds.append("Versand aufgeteilt")
    if shipping and rnd.random() < 0.15:
        shipping = [shipping, shipping]
        kinds.append("zwei Pakete")
    order = shop.order(oid, lines, shipping=shipping, fees=fees, coupon=coupon, currency="HUF" if dp == 0 else "EUR")
    if order.total_cut:
        kinds.append("Gesamtbetrag auf 0 begrenzt")
    if rnd.random() < 0.1:
        shop.round_at_subtotal = not at_subtotal
        kinds.append("Rundung umgestellt")
    rid = iter(range(oid * 100, oid * 100 + 100))
    items = list(range(1, len(lines) + 1))
    packages = list(range(1, len(order.document["shipping_lines"]) + 1))
    step = shop.step

    def left():
        return Decimal(order.document["total"]) - order.refunded()

    def some(most):   # an amount of at least a unit and at most most
        return str(step * rnd.randint(1, max(1, int(most / step))))

    draw = rnd.random()
    if draw < 0.1:
        kinds.append("viele kleine Erstattungen")
        for _ in range(rnd.randint(5, 30)):
            if left() > 0:
                order.refund(next(rid), amount=some(min(left(), step * (100 if dp else 5))), reason="Kulanz")
        if left() > 0 and rnd.random() < 0.5:
            order.refund(next(rid), amount=str(left()), reason="Rest")
    elif draw < 0.2:
        kinds.append("Rest in zwei Erstattungen")
        if rnd.random() < 0.5:
            n = rnd.choice(items)
            order.refund(next(rid), items=[(n, lines[n - 1][0])])
        if left() > step:
            order.refund(next(rid), amount=some(left() - step), reason="Teil")
        if left() > 0:
            order.refund(next(rid), amount=str(left()), reason="Rest")
    elif draw < 0.3:
        kinds.append("Position ganz, dann Kulanz")
        n = rnd.choice(items)
        order.refund(next(rid), items=[(n, lines[n - 1][0])])
        if left() > 0:
            order.refund(next(rid), amount=some(left()), reason="Kulanz")
    elif draw < 0.4:
        part = rnd.choice([Decimal(1), Decimal(1), Decimal("0.5")])
        kinds.append("nur Versand" + (" zum Teil" if part < 1 else ""))
        order.refund(next(rid), shipping=[(n, part) for n in packages])
    elif draw < 0.5:
        kinds.append("Artikel abzüglich einbehaltener Kosten")
        given = [(n, lines[n - 1][0]) for n in rnd.sample(items, rnd.randint(1, len(items)))]
        proposed = order.refund(next(rid), items=given)
        if proposed is not None:   # typed lower instead
            order.refunds.pop()
            order.document["refunds"].pop()
            whole = Decimal(proposed["amount"])
            kept_back = Decimal(some(whole / 5)) if whole > step else Decimal(0)
            order.refund(next(rid), items=given, amount=str(whole - kept_back))
    elif draw < 0.6:
        kinds.append("ganze Bestellung Zeile für Zeile, dann Rest")
        for n in items:
            order.refund(next(rid), items=[(n, lines[n - 1][0])])
        for n in packages:
            order.refund(next(rid), shipping=[n])
        for n in charges:
            order.refund(next(rid), fees=[n])
        if left() > 0:
            order.refund(next(rid), amount=str(left()), reason="Rest")
    elif draw < 0.7:
        kinds.append("ganze Bestellung als Betrag")
        order.refund(next(rid), amount=order.document["total"], reason="Storno")
    elif draw < 0.78:
        kinds.append("Stücke, dann Rest als Betrag")
        n = rnd.choice(items)
        if lines[n - 1][0] > 1:
            order.refund(next(rid), items=[(n, 1)])
        if left() > 0:
            order.refund(next(rid), amount=str(left()), reason="Rest")
    elif draw < 0.88:
        with_tax = rnd.random() < 0.7
        kinds.append("Teilbetrag einer Position getippt" + ("" if with_tax else " ohne Steuer"))
        n = rnd.choice(items)
        order.refund(next(rid), typed=[(n, Decimal(rnd.choice([1, 2, 5])) / 10, with_tax)])
    elif draw < 0.95:
        kinds.append("alles in einer Erstattung")
        order.refund(next(rid), items=[(n, lines[n - 1][0]) for n in items], shipping=packages,
                     fees=charges + discounts)
    return order, kinds
