"""Which articles a sync pass takes and what it sends of each: the accounting's columns it reads, the
shop's products it finds for them, the fields that differ, and the reasons it leaves one out or holds
one back."""
from ..config import flag
from .shop import Malformed, parent_id, product_id, same_value, sku_key


class ArticleRules:
    """The article rules of a sync run (SyncRun), by its kind ("stock" or "articles"), the settings of
    that kind (self._opt) and, for prices and tax classes, its PriceRules."""

    def _columns(self, config):
        if self.kind == "stock":
            return ("artikelnr", "bestand", "internet")
        columns = ["artikelnr", "bezeichnung", "vk_netto", "steuersatz", "bestand", "gewicht", "ean", "internet"]
        if self._opt(config, "syncDescription"):
            columns.append("kurzbeschreibung" if self._opt(config, "shortDescription") else "beschreibung")
        return tuple(columns)

    def _lookup(self, session, skus):
        """Article number key -> the shop's product (or a Malformed) for these article numbers."""
        wanted = {sku_key(s) for s in skus}
        # the shop takes several numbers separated by commas; a number with a comma is asked alone
        groups = [[s for s in skus if "," not in s]] + [[s] for s in skus if "," in s]
        found = {}
        for group in groups:
            if not group:
                continue
            for item in session.get_all("/products", {"sku": ",".join(group), "context": "edit"}):
                if not isinstance(item, dict) or not isinstance(item.get("sku"), str):
                    continue
                key = sku_key(item["sku"])
                if key not in wanted or (key in found and not isinstance(found[key], Malformed)):
                    continue
                if product_id(item.get("id")) is None:
                    found[key] = Malformed("Der Shop hat den Artikel ohne gültige ID geliefert.")
                elif parent_id(item) is None:
                    found[key] = Malformed("Der Shop hat die Variante ohne gültiges Hauptprodukt geliefert.")
                else:
                    found[key] = item
        return found

    def _changes(self, config, article, product, locked=frozenset()):
        """The product fields a pass sends: all of a new product (product None), else only those that differ."""
        stock = int(float(article["bestand"]))
        variation = product is not None and bool(parent_id(product))
        managed = product is None or product.get("manage_stock") is True
        changes = {}
        if product is None:
            changes["manage_stock"] = True
        # a product the stock job keeps private for its stock 0 gets its stock back with its publishing,
        # from the stock job: so the stock job finds it as it left it
        if managed and not (self.kind == "articles" and product is not None
                            and product_id(product.get("id")) in self._stock_locks):
            changes["stock_quantity"] = stock
        if self.kind == "stock" and product is not None:
            status = product.get("status")
            own_lock = product_id(product.get("id")) in locked
            if self._opt(config, "lockOutOfStock"):
                if managed and stock <= 0 and status == "publish":
                    changes["status"] = "private"
                elif managed and stock > 0 and status == "private" and own_lock:
                    changes["status"] = "publish"
            elif status == "private" and own_lock:
                changes["status"] = "publish"  # locking switched off: the job gives back what it locked
        elif self.kind == "articles":
            title = str(article.get("bezeichnung") or "")
            if (product is None or not flag(config, "sync.articles.protectTitle", True)) and not variation \
                    and title.strip():  # an empty name never blanks the shop's title
                changes["name"] = title
            if flag(config, "sync.articles.syncPrices", True) and not self._taxes.get("unknown"):
                if self._price_sent(config, product):
                    changes["regular_price"] = str(self._price(article))
                rate = float(article["steuersatz"])
                if rate == 0:
                    changes["tax_status"] = "none"  # tax-free: no tax class charges tax on it
                else:
                    changes["tax_class"] = self._tax_class(config, rate)
                    if product is not None and product.get("tax_status") == "none":
                        changes["tax_status"] = "taxable"
            if self._opt(config, "syncDescription"):
                short = self._opt(config, "shortDescription")
                value = article.get("kurzbeschreibung" if short else "beschreibung")
                if value and value.strip() and not (short and variation):
                    changes["short_description" if short else "description"] = value
            if self._opt(config, "syncWeight") and article.get("gewicht") is not None:
                changes["weight"] = ("%.3f" % float(article["gewicht"])).rstrip("0").rstrip(".")
            if self._opt(config, "syncBarcode") and article.get("ean"):
                changes["global_unique_id"] = article["ean"]
            if product is None:
                changes["sku"] = article["artikelnr"]
                changes["type"] = "simple"
                changes["status"] = "draft" if flag(config, "sync.articles.drafts", True) else "publish"
        if product is not None:
            changes = {k: v for k, v in changes.items() if not same_value(k, product.get(k), v)}
        return changes

    def _refusal(self, config, article, product):
        """Why the article job holds an article back in this pass, since the shop would take it wrongly;
        None when it may go."""
        if self.kind != "articles":
            return None
        if product is None and not str(article.get("bezeichnung") or "").strip():
            return "Der Artikel hat in Lexware keine Bezeichnung; ohne Titel wird er im Shop nicht angelegt."
        return self._price_refusal(config, article, product)

    def _twins(self, config, source):
        """Article number key -> the numbers (sorted, more than one) of the accounting's articles the job
        transfers that the shop takes for one product, as it compares numbers without letter case and
        accents. Raises DataSourceError."""
        first, doubtful = {}, set()
        for number in source.numbers():
            other = first.setdefault(sku_key(number), number)
            if other != number:
                doubtful.update((other, number))
        groups = {}
        if doubtful:
            for article in source.articles_by_number(sorted(doubtful), ("artikelnr", "internet", "bestand")):
                if not self._skip_reason(config, article):
                    groups.setdefault(sku_key(article["artikelnr"]), set()).add(article["artikelnr"])
        return {key: sorted(numbers) for key, numbers in groups.items() if len(numbers) > 1}

    @staticmethod
    def _twins_text(numbers):
        """Why articles whose numbers are one product in the shop are not transferred."""
        names = ", ".join(numbers[:-1]) + " und " + numbers[-1]
        return ("Artikel %s: Die Artikelnummern unterscheiden sich nur in Groß- und Kleinschreibung oder Akzenten; "
                "der Shop hält sie für denselben Artikel. Keiner %s wird übertragen, bis die Nummern in Lexware "
                "verschieden sind." % (names, "der beiden" if len(numbers) == 2 else "von ihnen"))

    def _skip_reason(self, config, article):
        """Why a pass leaves this article out for now (each reason can go away), or None."""
        if self._opt(config, "onlyWebArticles", True) and not int(article.get("internet") or 0):
            return "Der Artikel ist in Lexware kein Internetartikel (Einstellung „Synchronisiere nur Internetartikel.“)."
        if self.kind == "articles" and not flag(config, "sync.articles.outOfStock", True) \
                and float(article["bestand"]) <= 0:
            return ("Der Artikel hat keinen Bestand (Einstellung „Artikel mit Lagerbetand NULL synchronisieren.“ "
                    "ist aus).")
        return None
