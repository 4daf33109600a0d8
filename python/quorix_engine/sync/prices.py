"""Prices and the shop's tax setup as the article job sends them: gross or net prices, the shop's
tax settings ("Steuern aktivieren", "Preise inklusive Steuer") and its tax classes."""
import re
from decimal import ROUND_HALF_UP, Decimal

from ..config import flag, text
from ..reasons import german_number
from ..shopapi import ShopError

CALC_TAXES = "woocommerce_calc_taxes"  # the shop's setting "Steuern aktivieren" (group "general")
PRICES_INCLUDE_TAX = "woocommerce_prices_include_tax"  # the shop's setting: prices entered with tax ("tax")


def gross_price(article):
    """The gross price to the cent, computed in decimal and rounded half up (12,495 -> 12,50)."""
    # a float's shortest text (8.32, not 8.3200000000000002842...) taken as exact
    net, rate = (Decimal(repr(float(article[key]))) for key in ("vk_netto", "steuersatz"))
    gross = net * (1 + rate / 100)
    return gross.quantize(Decimal("0.01"), rounding=ROUND_HALF_UP)


def net_price(article):
    """The net price as the accounting holds it: to the cent, or to four places where it has more
    (8,3193 stays 8,3193, so the shop's tax on it gives the gross price the accounting means)."""
    net = Decimal(repr(float(article["vk_netto"])))
    cents = net.quantize(Decimal("0.01"), rounding=ROUND_HALF_UP)
    return cents if cents == net else net.quantize(Decimal("0.0001"), rounding=ROUND_HALF_UP)


def _class_key(name):
    """A tax class as the shop turns a name into its slug ("Reduced Rate" -> "reduced-rate")."""
    return re.sub(r"[\s_]+", "-", str(name).strip().lower())


# The settings of the sync page that name the shop's tax classes
_TAX_CLASS_SETTINGS = {"woo.api.taxStandard": "Steuerklassen Shop: Standard",
                       "woo.api.taxReduced": "Steuerklassen Shop: Reduziert"}


def _tax_class_setting(rate):
    return "woo.api.taxReduced" if rate < 10 else "woo.api.taxStandard"


def _shop_tax_class(config, rate):
    key = _tax_class_setting(rate)
    name = text(config, key, "reduzierter-preis" if key == "woo.api.taxReduced" else "standard")
    return "" if _class_key(name) == "standard" else name


class PriceRules:
    """The prices and tax classes of a sync run (SyncRun): the shop's tax setup it has read for the
    pass (self._taxes), what it sends of an article's price and class, and when it holds one back."""

    @staticmethod
    def _price_protected(config, product):
        """Whether the shop's regular price stays because the product has a sale price."""
        return bool(flag(config, "sync.articles.protectRegularPrice", True) and product and product.get("sale_price"))

    def _price_sent(self, config, product):
        """Whether the pass sends the article's price: not where a sale price protects the shop's, nor to
        a variable product, which has no price of its own (the shop ignores it; its variations carry it)."""
        return not self._price_protected(config, product) and not (product and product.get("type") == "variable")

    def _price(self, article):
        """The regular price as the shop expects it: with tax or without, as its settings say."""
        return gross_price(article) if self._taxes["gross"] else net_price(article)

    def _tax_class(self, config, rate):
        """The shop's slug of the tax class the settings name for that rate ("" for the standard class)."""
        name = _shop_tax_class(config, rate)
        classes = self._taxes.get("classes")
        if not name or classes is None:
            return name
        slug = classes.get(_class_key(name), name)
        # the standard class by the name the shop shows ("Standard rate"): the shop keeps it as ""
        return "" if _class_key(slug) == "standard" else slug

    @staticmethod
    def _setting(session, group, ident, label, values=("yes", "no")):
        """The value of one of the shop's settings, read with its group. Raises ShopError."""
        options, _ = session.request("GET", "/settings/%s" % group)
        option = next((o for o in options if isinstance(o, dict) and o.get("id") == ident),
                      None) if isinstance(options, list) else None
        value = option.get("value") if option else None
        if value not in values:
            raise ShopError("invalid_response", "Der Shop hat seine Einstellung „%s“ nicht geliefert." % label)
        return value

    def _read_taxes(self, session, config):
        """Reads what the shop's tax setup means for the prices this pass sends: whether it calculates
        taxes at all ("Steuern aktivieren"), whether it takes prices with tax ("Preise inklusive Steuer")
        and which tax classes it has. A key that may not read the shop's settings leaves them unknown
        (the prices and classes then wait); any other failure raises ShopError."""
        taxes = {"gross": True, "classes": None, "names": "", "unknown": None}
        if self.kind != "articles" or not flag(config, "sync.articles.syncPrices", True):
            return taxes
        try:
            # a shop that calculates no taxes charges the price it holds: that is the gross price,
            # whatever its (then unused) "Preise inklusive Steuer" says
            calculates = self._setting(session, "general", CALC_TAXES, "Steuern aktivieren") == "yes"
            if calculates:
                taxes["gross"] = self._setting(session, "tax", PRICES_INCLUDE_TAX, "Preise inklusive Steuer") == "yes"
            classes, _ = session.request("GET", "/taxes/classes")
        except ShopError as exc:
            if exc.code != 403:
                raise
            taxes["unknown"] = exc.message
            self.log.error("Die Steuereinstellungen des Shops konnten nicht gelesen werden: Der Benutzer des "
                           "API-Schlüssels darf die Einstellungen von WooCommerce nicht lesen (HTTP 403). Dazu "
                           "braucht er das Recht „WooCommerce verwalten“ (manage_woocommerce), das die Rollen "
                           "Shop-Manager und Administrator haben. "
                           "Bis dahin werden keine Preise, Steuerklassen und Steuerstatus übertragen und keine "
                           "neuen Artikel angelegt; Bestand und die übrigen Felder werden übertragen.")
            return taxes
        if not isinstance(classes, list):
            raise ShopError("invalid_response", "Der Shop hat statt seiner Steuerklassen etwas anderes geliefert.")
        known, names = {}, []
        for item in classes:
            if isinstance(item, dict) and isinstance(item.get("slug"), str) and item["slug"].strip():
                slug = item["slug"].strip()
                known[_class_key(slug)] = slug
                if isinstance(item.get("name"), str) and item["name"].strip():
                    known.setdefault(_class_key(item["name"]), slug)
                names.append("„%s“" % slug)
        known.setdefault("standard", "standard")
        taxes["classes"], taxes["names"] = known, ", ".join(names)
        if not calculates:
            self.log.info("Der Shop berechnet keine Steuern (Einstellung „Steuern aktivieren“ ist aus); die Preise "
                          "werden brutto übertragen.")
        elif not taxes["gross"]:
            self.log.info("Der Shop erwartet Preise ohne Steuer (Einstellung „Preise exklusive Steuer“); die Preise "
                          "werden netto übertragen.")
        return taxes

    def _price_refusal(self, config, article, product):
        """Why the article job holds an article back for its price or tax class, since the shop would
        take it wrongly; None when it may go."""
        if not flag(config, "sync.articles.syncPrices", True):
            return None
        if self._taxes.get("unknown"):
            if product is None:
                return ("Der Artikel wird erst im Shop angelegt, wenn die Steuereinstellungen des Shops gelesen werden "
                        "können; ohne sie ist nicht bekannt, mit welchem Preis und welcher Steuerklasse der Shop ihn "
                        "führen würde.")
            return None  # its price and class are not sent; the rest may go
        if self._price_sent(config, product):
            price = self._price(article)
            if price <= 0:
                return ("Der Preis %s ist kein gültiger Verkaufspreis; der Artikel wird nicht übertragen, bis er in "
                        "Lexware einen Preis über 0 hat." % german_number(price, 2))
        rate = float(article["steuersatz"])
        classes = self._taxes.get("classes")
        name = _shop_tax_class(config, rate) if rate else ""
        if name and classes is not None and _class_key(name) not in classes:
            return ("Die Steuerklasse „%s“ gibt es im Shop nicht (Einstellung „%s“ auf der Seite Sync); der Shop "
                    "würde den Artikel mit der Standard-Steuerklasse führen. Der Artikel wird nicht übertragen. "
                    "Steuerklassen des Shops: %s." % (name, _TAX_CLASS_SETTINGS[_tax_class_setting(rate)],
                                                      self._taxes["names"]))
        return None
