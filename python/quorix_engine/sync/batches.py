"""How a sync pass sends its work: in batches of the shop's batch endpoints, each under the stock
lock, every article's answer counted and told on the console."""
from ..datasource import DataSourceError
from ..shopapi import ShopError
from ..reasons import german_number
from .shop import ABORT_CODES, Malformed, change_text, left_hidden, parent_id, product_id, same_value, sku_key
from .locks import FileLock, Stopped, stock_lock_path

BATCH_SIZE = 100            # the shop's batch endpoints take at most 100 items per request
SERVER_ERRORS_IN_A_ROW = 3  # then the shop is taken to be down and the pass ends
# Fields whose value the shop's answer must show as sent before a change counts as done
_CHECKED_FIELDS = ("regular_price", "tax_class", "tax_status")


def _server_error(exc):
    """Whether a failed request is the shop's own trouble (5xx, too many requests)."""
    return exc.code == 429 or (isinstance(exc.code, int) and exc.code >= 500)


class BatchSending:
    """The sending part of a sync run (SyncRun): its pass's work list, batch by batch, with the pass's
    figures (self._figures) and the products it has met (self._met)."""

    def _send_all(self, config, session, source, work, retry, locked, images):
        """Sends the work list in batches: "done", "unsent", "aborted" or "stopped"."""
        figures = self._figures
        figures["unsent"] = 0
        server_errors = [0]

        def shop_is_down(failure):
            """Counts a failed request of the shop's own trouble (the others reset the count);
            True once the shop has failed so often in a row that it is taken to be down."""
            if failure is None or not _server_error(failure):
                server_errors[0] = 0
                return False
            server_errors[0] += 1
            if server_errors[0] < SERVER_ERRORS_IN_A_ROW:
                return False
            self.log.error("Der Shop hat %d Mal in Folge mit einem Serverfehler geantwortet." % server_errors[0])
            return True

        lock_path = stock_lock_path(self.program_dir)
        for start in range(0, len(work), BATCH_SIZE):
            chunk = work[start:start + BATCH_SIZE]
            if self.stop_event.is_set():
                return "stopped"
            self._settled = set()  # the chunk's articles counted already, should a later request of it fail
            self._refused = set()  # the chunk's articles the job holds back: nothing of them is sent
            try:
                with FileLock(lock_path, self.stop_event):
                    products = self._lookup(session, [a["artikelnr"] for a in chunk])
                    # the stock as it is now: the other job may have sent a newer one since the pass began
                    fresh = {a["artikelnr"]: a for a in source.articles_by_number(
                        [a["artikelnr"] for a in chunk], ("artikelnr", "bestand"))}
                    created, failed = self._send_chunk(config, session, chunk, fresh, products, retry, locked)
                # a failed batch of the chunk is said and counted already; the others went
                if shop_is_down(failed):
                    return "aborted"
                if images:
                    self._send_images(config, chunk, products, created, images)
            except Stopped:
                return "stopped"
            except DataSourceError as exc:
                self.log.error(exc.message)
                return "aborted"
            except ShopError as exc:
                if self.stop_event.is_set():
                    return "stopped"
                pending = [a for a in chunk if a["artikelnr"] not in self._settled]
                figures["failed"] += len(pending)
                figures["unsent"] += len(pending)
                if pending:
                    first, last = pending[0]["artikelnr"], pending[-1]["artikelnr"]
                    self.log.error("Artikel %s: %s" % (first if first == last else "%s bis %s (%d Artikel)" % (
                        first, last, len(pending)), exc.message))
                else:  # the articles went through; their images ended the pass
                    self.log.error("Bilder: %s" % exc.message)
                if exc.code in ABORT_CODES:
                    return "aborted"
                if shop_is_down(exc):
                    return "aborted"
        return "unsent" if figures["unsent"] else "done"

    def _send_chunk(self, config, session, chunk, fresh, products, retry, locked):
        """Looks at one batch of articles and sends what differs; returns {article number: new product id}."""
        figures = self._figures
        creates, updates = [], {}  # updates: parent id (0: products) -> [(article, product, changes)]
        for article in chunk:
            sku = article["artikelnr"]
            self._settled.add(sku)  # unless it waits for a request below
            if sku not in fresh:
                retry.discard(sku)
                continue  # removed from the accounting meanwhile
            article = dict(article, bestand=fresh[sku]["bestand"])
            product = products.get(sku_key(sku))
            if isinstance(product, Malformed):
                self.log.error("Artikel %s: %s" % (sku, product.why))
                figures["failed"] += 1
                retry.add(sku)
                self._refused.add(sku)
                continue
            if product is None and self.kind == "stock":
                self.log.warn("Artikel %s: nicht im Shop gefunden." % sku)
                figures["failed"] += 1
                retry.add(sku)
                continue
            if product is not None:
                self._met.add(product_id(product["id"]))
                self._let_go_of_lock(sku, product, locked)
            refusal = self._refusal(config, article, product)
            if refusal:
                self.log.error("Artikel %s: %s" % (sku, refusal))
                figures["failed"] += 1
                retry.add(sku)  # looked at again on every pass until the cause is gone
                self._refused.add(sku)
                continue
            changes = self._changes(config, article, product, locked)
            if product is not None and not changes:
                figures["unchanged"] += 1
                retry.discard(sku)
                continue
            self._settled.discard(sku)
            if product is None:
                creates.append((article, None, changes))
            else:
                updates.setdefault(parent_id(product), []).append((article, product, changes))
        # A product is remembered as locked before the request that locks it: a request that ends
        # unanswered (a stop, a time-out) may still have locked it. One that was not locked is
        # forgotten again when a later pass finds it not private.
        for entries in updates.values():
            for _a, product, changes in entries:
                if changes.get("status") == "private":
                    locked.add(product_id(product["id"]))
                    self._own_locks.add(product_id(product["id"]))
        if not locked <= self._kept_locks:
            # in the status document before the request: a pass cut off without its end (the PC shut
            # down, the job ended by force) still gives them back when their stock returns
            self._keep_locks(locked)
        created = {}
        failed = None  # the last failed request of the chunk; every batch is sent all the same
        if creates or updates.get(0):
            try:
                result = self._batch(session, "/products/batch", creates, updates.get(0, []))
            except ShopError as exc:
                failed = self._batch_failed(exc, [a for a, _p, _c in creates + updates.get(0, [])])
            else:
                for (article, _p, changes), item in zip(creates, result["create"]):
                    if self._item_done(article, None, changes, item, retry, locked):
                        created[article["artikelnr"]] = product_id(item.get("id"))
                for (article, product, changes), item in zip(updates.get(0, []), result["update"]):
                    self._item_done(article, product, changes, item, retry, locked)
        for parent, entries in sorted(updates.items()):
            if parent:
                try:
                    result = self._batch(session, "/products/%d/variations/batch" % parent, [], entries)
                except ShopError as exc:
                    failed = self._batch_failed(exc, [a for a, _p, _c in entries])
                    continue
                for (article, product, changes), item in zip(entries, result["update"]):
                    self._item_done(article, product, changes, item, retry, locked)
        return created, failed

    def _let_go_of_lock(self, sku, product, locked):
        """Drops the job's lock on the product where it no longer is the job's own: the operator has set
        its status since, or it is private but not as the job left it (told). A lock this installation's job
        made holds whatever stock the shop set since (a cancelled order or a refund with restock raises it),
        while the shop manages the stock. One of a version that kept no record, or one another installation's
        job made (a status file copied in, a program folder moved to a new PC) or an archive brought (the owner
        may have published and hidden the product again since), is the job's own only once the job finds the
        product as it leaves one (private at stock 0); found otherwise, the product was made private by hand
        since, and stays so."""
        pid = product_id(product["id"])
        if pid not in locked:
            return
        if product.get("status") != "private":
            locked.discard(pid)  # the operator has set its status since
            return
        if pid in self._own_locks:
            if product.get("manage_stock") is True:
                return
        elif left_hidden(product):
            # as the job left it: its own from now on
            self._own_locks.add(pid)
            self._found_locks.add(pid)
            return
        locked.discard(pid)
        stock = product.get("stock_quantity")
        self.log.warn("Artikel %s: Das Produkt ist im Shop privat, aber nicht so, wie der Sync es bei "
                      "Bestand 0 verborgen hat (Bestand im Shop: %s); es wurde seitdem im Shop geändert "
                      "und bleibt privat." % (sku, "unbekannt" if stock is None else german_number(stock)))

    def _batch_failed(self, exc, articles):
        """A batch request of a chunk failed: its articles are that error's rows, not sent; the chunk's
        other batches still go. A stop or a lost shop ends the pass instead."""
        if exc.code in ABORT_CODES or self.stop_event.is_set():
            raise exc
        figures = self._figures
        figures["failed"] += len(articles)
        figures["unsent"] += len(articles)
        for article in articles:
            self._settled.add(article["artikelnr"])
        first, last = articles[0]["artikelnr"], articles[-1]["artikelnr"]
        self.log.error("Artikel %s: %s" % (first if len(articles) == 1 else "%s bis %s (%d Artikel)" % (
            first, last, len(articles)), exc.message))
        return exc

    def _batch(self, session, path, creates, updates):
        body = {}
        if creates:
            body["create"] = [changes for _a, _p, changes in creates]
        if updates:
            body["update"] = [dict(changes, id=product_id(product["id"])) for _a, product, changes in updates]
        data, _ = session.request("POST", path, body=body)
        data = data if isinstance(data, dict) else {}
        result = {}
        for name, sent in (("create", creates), ("update", updates)):
            items = data.get(name) if isinstance(data.get(name), list) else []
            result[name] = list(items[:len(sent)]) + [None] * (len(sent) - len(items))
        return result

    def _item_done(self, article, product, changes, item, retry, locked):
        """One article's answer within a batch: logs it; True when the shop took it."""
        sku = article["artikelnr"]
        figures = self._figures
        self._settled.add(sku)
        error = None
        if not isinstance(item, dict):
            error = "Der Shop hat zu diesem Artikel keine Antwort geliefert."
        elif isinstance(item.get("error"), dict):
            error = "Der Shop hat die Änderung abgelehnt: %s" % (item["error"].get("message") or
                                                                item["error"].get("code") or "ohne Begründung")
        elif product is None and product_id(item.get("id")) is None:
            error = "Der Shop hat den angelegten Artikel ohne ID bestätigt."
        if error:
            self.log.error("Artikel %s: %s" % (sku, error))
            figures["failed"] += 1
            if product is not None and changes.get("status") == "private":
                locked.discard(product_id(product["id"]))
            if product is None and isinstance(item, dict) and isinstance(item.get("error"), dict) \
                    and item["error"].get("code") == "product_invalid_sku":
                # the number is taken in the shop by something its search did not return: tried again
                # on later passes, without holding back the others
                retry.add(sku)
            else:
                figures["unsent"] += 1
            return False
        if product is not None and "status" in changes:
            pid = product_id(product["id"])
            if changes["status"] == "private":
                locked.add(pid)
            else:
                locked.discard(pid)
        # the shop may keep something else than it was sent (a tax class it lacks becomes the standard one)
        kept = [(k, v) for k, v in changes.items()
                if k in _CHECKED_FIELDS and k in item and not same_value(k, item[k], v)]
        if kept:
            self.log.error("Artikel %s: Der Shop hat die Änderung %s nicht übernommen; im Shop steht %s." % (
                sku, " und ".join(change_text(k, v) for k, v in kept),
                " und ".join(change_text(k, item[k]).replace(" auf ", " ", 1) for k, _v in kept)))
            figures["failed"] += 1
            retry.add(sku)  # sent again on every pass until the shop takes it
            return True
        figures["done"] += 1
        retry.discard(sku)
        if product is None:
            self.log.info("Artikel %s: im Shop angelegt." % sku)
        elif self.kind == "stock":
            self.log.info("Artikel %s: %s." % (sku, ", ".join(change_text(k, v) for k, v in changes.items())))
        else:
            self.log.info("Artikel %s: aktualisiert (%s)." % (
                sku, ", ".join(change_text(k, v) for k, v in changes.items())))
        return True
