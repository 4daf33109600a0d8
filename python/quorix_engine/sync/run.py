"""A sync job's run: its passes (what a pass reads, sends and tells, and the status it keeps) and the
test of one article."""
import os
import threading

from ..config import flag, load_config, text
from ..datasource import DataSource, DataSourceError, now_text
from ..files import damage_cause, read_json_object, read_own_json
from ..orders import parse_fetch_date
from ..reasons import german_number, german_time, with_reason
from ..settings import Settings
from ..shopapi import ShopError, ShopSession
from . import KINDS
from .articles import ArticleRules
from .batches import BatchSending
from .images import ImageSync
from .locks import FileLock, Stopped, status_lock_path
from .installation import installation_id, keep_verdict, mark_write, note_write, written_here
from .memory import (IMAGES_KEY, LEFT_OUT_KEY, RETRY_KEY, UNKNOWN_MAKER, left_out_locks, lock_makers, locked_products,
                     moment, own_locks, put_uploading_mark, record_locks, write_status)
from .prices import PriceRules, gross_price
from .shop import Malformed, change_text, sentence, sku_key


class SyncRun(ArticleRules, PriceRules, BatchSending, ImageSync):
    """The passes of one job, "stock" or "articles", for the program folder, telling its lines to synclog
    (a ConsoleLines). Its parts: which articles a pass takes and what it sends of them (ArticleRules),
    prices and the shop's tax setup (PriceRules), the batches (BatchSending), the images (ImageSync)."""

    def __init__(self, kind, program_dir, synclog, settings=None):
        self.kind = kind
        self.kind_settings = KINDS[kind]
        self.program_dir = program_dir
        self.settings = settings or Settings(os.path.join(program_dir, "python"))
        self.log = synclog
        self.stop_event = threading.Event()
        self._sessions = []
        self._sessions_lock = threading.Lock()
        # the products the stock job keeps private for stock 0 (read by the article job each pass)
        self._stock_locks = frozenset()
        # what the shop's tax setup means for the prices, read once per pass (gross until read);
        # "unknown": why the shop's tax settings could not be read (prices and classes are not sent)
        self._taxes = {"gross": True, "classes": None, "names": "", "unknown": None}

    def stop(self):
        """Ends the pass at once, a pending shop request included (from any thread)."""
        self.stop_event.set()
        with self._sessions_lock:
            sessions = list(self._sessions)
        for session in sessions:
            session.abort()

    # -- shared ---------------------------------------------------------------
    def _config(self):
        return load_config(self.program_dir, self.settings.field_key)

    def _opt(self, config, name, default=False):
        return flag(config, self.kind_settings["prefix"] + name, default)

    def _open_session(self, session):
        with self._sessions_lock:
            self._sessions.append(session)
            if self.stop_event.is_set():
                session.abort()
        return session

    def _session(self, config):
        self._shop = self._open_session(ShopSession(text(config, "woo.api.url"), text(config, "woo.api.key"),
                                              text(config, "woo.api.secret"), timeout=self.settings.shop_timeout))
        return self._shop

    def _media_session(self, config):
        return self._open_session(ShopSession(text(config, "woo.api.url"), text(config, "woo.api.restUsr"),
                                              text(config, "woo.api.restPwd"), timeout=self.settings.shop_timeout,
                                              api_path="/wp-json/wp/v2"))

    def _close_sessions(self):
        with self._sessions_lock:
            sessions, self._sessions = self._sessions, []
        for session in sessions:
            session.close()

    # -- one pass -------------------------------------------------------------
    def run_pass(self):
        """One synchronisation pass; True when it completed and the status was saved."""
        self._figures = {"done": 0, "unchanged": 0, "failed": 0, "images": 0}
        self._told_waiting = False  # the row of a stop that ended a wait for the status document's lock
        self._met = set()  # the ids of the shop's products this pass has looked at
        try:
            return self._pass()
        finally:
            self._close_sessions()

    def _pass(self):
        title = self.kind_settings["title"]
        status_path = os.path.join(self.program_dir, self.kind_settings["status"])
        started = now_text()
        try:
            config = self._config()
        except ValueError as exc:
            self.log.error("Die Konfiguration (config.json) ist beschädigt.%s Sync %s abgebrochen."
                           % (damage_cause(exc), title))
            return False
        try:
            status = read_own_json(status_path, self.log.warn)
        except OSError as exc:
            self.log.error(with_reason("Der Status (%s) ist beschädigt und konnte nicht beiseitegelegt werden; Sync "
                                       "%s abgebrochen" % (self.kind_settings["status"], title), exc))
            return False
        last_text = status.get("lastSync")
        try:
            last = parse_fetch_date(str(last_text or ""))
        except ValueError:
            self.log.warn("Das Datum des letzten Syncs ist ungültig; alle Artikel werden übertragen.")
            last = None
        retry = {s for s in (status.get(RETRY_KEY) or []) if isinstance(s, str)} \
            if isinstance(status.get(RETRY_KEY), list) else set()
        locked = locked_products(status)
        locked_before = self._locked_before = set(locked)
        self._kept_locks = set(locked)  # the locks the status document holds
        self._kept_locks_failed = False
        self._read_locks(config, status, status_path)
        own_before = set(self._own_locks)
        self._told_left_out = left_out_locks(status) if self.kind == "stock" else set()
        if self._told_left_out:
            self._tell_left_out(sorted(self._told_left_out))
        give_back = self.kind == "stock" and bool(locked) and not self._opt(config, "lockOutOfStock")
        if give_back and last is not None:
            # the products the job locked are found by their articles: every article is looked at once
            self.log.info("„Artikel mit Bestand NULL in WooCommerce sperren.“ ist ausgeschaltet: %s; dazu "
                          "werden alle Artikel geprüft." % (
                              "1 vom Sync gesperrter Artikel wird wieder veröffentlicht" if len(locked) == 1 else
                              "%d vom Sync gesperrte Artikel werden wieder veröffentlicht" % len(locked)))
            last = None
        images = self._image_plan(config, status) if self.kind == "articles" else None
        if self.kind == "articles":
            self._stock_locks = self._read_stock_locks()
        try:
            session = self._session(config)
            source = DataSource(self.settings.accounting_database)
        except (DataSourceError, ShopError) as exc:
            if self.stop_event.is_set():
                return self._stopped()
            self.log.error("%s Sync %s abgebrochen." % (sentence(exc.message), title))
            return False
        try:
            self._taxes = self._read_taxes(session, config)
        except ShopError as exc:
            source.close()
            if exc.code == "stopped" or self.stop_event.is_set():
                return self._stopped()
            self.log.error("Die Steuereinstellungen des Shops konnten nicht gelesen werden. %s Ohne sie ist nicht "
                           "bekannt, ob der Shop Preise mit oder ohne Steuer erwartet. Sync %s abgebrochen."
                           % (sentence(exc.message), title))
            return False
        with source:
            try:
                columns = self._columns(config)
                changed = source.articles(changed_since=last, columns=columns)
                known = {a["artikelnr"] for a in changed}
                again = source.articles_by_number(sorted(retry - known), columns)
                retry &= known | {a["artikelnr"] for a in again}  # articles gone from the accounting are dropped
                extra = []
                if images and images.changed:
                    numbers = {sku_key(n): n for n in source.numbers()}
                    wanted = {numbers[k] for k in images.changed if k in numbers} - known - retry
                    extra = source.articles_by_number(sorted(wanted), columns)
                twins = self._twins(config, source)
            except DataSourceError as exc:
                if self.stop_event.is_set():
                    return self._stopped()
                self.log.error("%s Sync %s abgebrochen." % (sentence(exc.message), title))
                return False
            work, counted, held = [], 0, []
            for article in sorted(changed + again + extra, key=lambda a: a["artikelnr"]):
                if self._skip_reason(config, article):
                    retry.add(article["artikelnr"])
                    continue
                counted += article["artikelnr"] in known
                if sku_key(article["artikelnr"]) in twins:
                    # neither may write the one product: looked at again until the numbers differ
                    held.append(article)
                    retry.add(article["artikelnr"])
                    continue
                work.append(article)
            parts = ["%d Artikel zu synchronisieren%s" % (counted, " (geändert seit %s)" % german_time(last)
                                                          if last else "")]
            if len(work) > counted:
                more = len(work) - counted
                parts.append("1 weiterer Artikel wird erneut versucht oder hat neue Bilder" if more == 1 else
                             "%d weitere Artikel werden erneut versucht oder haben neue Bilder" % more)
            self.log.info("; ".join(parts) + ".")
            for key in sorted({sku_key(a["artikelnr"]) for a in held}):
                self.log.error(self._twins_text(twins[key]))
            self._figures["failed"] += len(held)
            if flag(config, "sync.articles.tieredPrices") and self.kind == "articles":
                self.log.warn("Staffelpreise werden von dieser Version nicht übertragen; WooCommerce kennt sie ohne "
                              "Erweiterung nicht. Der reguläre Preis wird wie sonst übertragen.")
            outcome = self._send_all(config, session, source, work, retry, locked, images)
        if give_back and outcome == "done" and locked - self._met:
            # every article was looked at: what is still unmet has no article the job could give it back by
            gone = sorted(locked - self._met)
            ids = ", ".join(map(str, gone))
            self.log.warn(
                "1 vom Sync gesperrtes Produkt (ID %s) gehört zu keinem Artikel, den der Sync überträgt; es bleibt "
                "privat. Bitte veröffentlichen Sie es im Shop selbst, wenn es wieder verkauft werden soll." % ids
                if len(gone) == 1 else
                "%d vom Sync gesperrte Produkte (ID %s) gehören zu keinem Artikel, den der Sync überträgt; sie "
                "bleiben privat. Bitte veröffentlichen Sie sie im Shop selbst, wenn sie wieder verkauft werden "
                "sollen." % (len(gone), ids))
            locked -= set(gone)
        figures = self._figures
        summary = "Sync %s fertig: %d übertragen, %d unverändert, %d Fehler." % (
            title, figures["done"], figures["unchanged"], figures["failed"])
        if images is not None and (images.uploaded or images.found or images.held):
            summary += " Bilder: %d hochgeladen%s%s." % (
                images.uploaded, ", %d in der Mediathek gefunden" % images.found if images.found else "",
                ", %d zurückgehalten" % images.held if images.held else "")
        if figures["images"]:
            summary += " Bilder von %d %s nicht übertragen; sie werden beim nächsten Sync erneut versucht." % (
                figures["images"], "Artikel" if figures["images"] == 1 else "Artikeln")
        # An unfinished pass keeps the last-sync time, so the next one meets the same articles again;
        # only the products it made private and the images that went through must be remembered at once.
        memory_changed = locked != locked_before or bool(images and images.dirty) or bool(self._told_left_out) \
            or self._own_locks != own_before
        if outcome == "stopped":
            saved = memory_changed and self._save_status(status_path, last_text, None, retry, locked, images)
            self.log.warn("Sync %s gestoppt; %s" % (title, "der Zeitpunkt des letzten Syncs bleibt unverändert."
                                                     if saved else "der Status wurde nicht gespeichert."))
            return False
        if outcome == "aborted":
            self.log.error("Sync %s abgebrochen." % title)
            if memory_changed:
                self._save_status(status_path, last_text, None, retry, locked, images)
            return False
        self.log.info(summary)
        if outcome == "unsent" or self._taxes.get("unknown"):
            # Articles are picked by their change since the last sync: moving that date past
            # an article that did not reach the shop would leave it out of every later pass.
            if outcome == "unsent":
                self.log.warn("1 Artikel wurde nicht übertragen; der Zeitpunkt des letzten Syncs bleibt unverändert, "
                              "damit der nächste Sync ihn erneut überträgt." if figures["unsent"] == 1 else
                              "%d Artikel wurden nicht übertragen; der Zeitpunkt des letzten Syncs bleibt "
                              "unverändert, damit der nächste Sync sie erneut überträgt." % figures["unsent"])
            if self._taxes.get("unknown"):
                self.log.warn("Preise und Steuerklassen wurden nicht übertragen, weil die Steuereinstellungen des "
                              "Shops nicht gelesen werden konnten; der Zeitpunkt des letzten Syncs bleibt "
                              "unverändert, damit der nächste Sync sie überträgt.")
            if memory_changed:
                self._save_status(status_path, last_text, None, retry, locked, images)
            return False
        if self._save_status(status_path, last_text, started, retry, locked, images):
            return True
        if self._told_waiting:  # stopped while it waited to save
            self.log.warn("Sync %s gestoppt; der Zeitpunkt des letzten Syncs bleibt unverändert." % title)
        return False

    def _tell_left_out(self, gone):
        """The products an import did not take as made private by the job: the job does not publish them."""
        ids = ", ".join(map(str, gone))
        self.log.warn(
            "1 vom Sync gesperrtes Produkt (ID %s) aus der importierten Sicherung wurde nicht übernommen: Die "
            "Sicherung stammt von einer älteren Version, die nicht festhielt, wann sie ein Produkt gesperrt hat, und "
            "der Sync dieser Installation hat es seitdem nicht gesperrt. Der Sync veröffentlicht es nicht wieder; "
            "bitte veröffentlichen Sie es im Shop selbst, wenn es wieder verkauft werden soll." % ids
            if len(gone) == 1 else
            "%d vom Sync gesperrte Produkte (ID %s) aus der importierten Sicherung wurden nicht übernommen: Die "
            "Sicherung stammt von einer älteren Version, die nicht festhielt, wann sie ein Produkt gesperrt hat, und "
            "der Sync dieser Installation hat sie seitdem nicht gesperrt. Der Sync veröffentlicht sie nicht wieder; "
            "bitte veröffentlichen Sie sie im Shop selbst, wenn sie wieder verkauft werden sollen." % (len(gone), ids))

    def _read_locks(self, config, status, path):
        """What the status document (read from path) says of the job's locks: who made each, and which are
        this installation's job's own (with their time, or found as the job left them), in a document this
        installation wrote as it stands. A lock that is not names its maker as read; one that names this
        installation or none (of an older copy of a document written here, or of a version that named none)
        is written as UNKNOWN_MAKER's, so that no later pass takes it for its own unseen."""
        self._me = self._installation(config, status)
        self._own_locks = own_locks(status, self._me, self._me is not None and written_here(
            status, path, self._me, self.settings.user_dir, self.log.warn, self.stop_event))
        makers = lock_makers(status)
        self._makers = {pid: UNKNOWN_MAKER if makers.get(pid) in (None, self._me) else makers[pid]
                        for pid in locked_products(status) - self._own_locks}
        self._found_locks = set()  # locks found this pass as the job left them: its own from now on
        self._write_noted = False

    def _installation(self, config, status):
        """This installation's id, where the stock job has locks to judge or may make some; None without it
        (the console says why: no lock is then taken for the job's own before it is found as the job left it)."""
        if self.kind != "stock" or not (locked_products(status) or self._opt(config, "lockOutOfStock")):
            return None
        folder = self.settings.user_dir
        if not folder:
            why = "Die Kennung dieser Installation fehlt: Das System nennt keinen Benutzerordner, in dem sie liegt."
        else:
            try:
                return installation_id(folder, self.log.warn)
            except (OSError, ValueError) as exc:
                why = with_reason("Die Kennung dieser Installation konnte in %s weder gelesen noch angelegt werden"
                                  % folder, exc)
        self.log.warn(why + " Ohne sie nimmt der Sync kein gesperrtes Produkt als sein eigenes, bevor er es so "
                            "vorfindet, wie er es bei Bestand 0 verborgen hat; hat der Shop den Bestand seitdem selbst "
                            "erhöht, bleibt es privat.")
        return None

    def _makers_of(self, locked):
        """The maker of each lock as it is written: this installation for the job's own, else as read."""
        mine = self._me or UNKNOWN_MAKER
        return {pid: mine if pid in self._own_locks else self._makers.get(pid, UNKNOWN_MAKER) for pid in locked}

    def _put_status(self, path, status):
        """Writes the stock job's status document, marked as this installation's next write of it (where its
        id is known), and keeps that write's count beside the id once it is written. OSError when the document
        is not written; Stopped when the job was stopped while it waited to read the counts (a damaged file
        set aside under their lock)."""
        folder = self.settings.user_dir if self._me is not None else None
        written = mark_write(status, path, self._me, folder, self.log.warn, self.stop_event) \
            if self._me is not None else None
        write_status(path, status)
        if written is None:
            return
        try:
            note_write(folder, written, self.log.warn, self.stop_event)
        except Stopped:
            return  # stopped while another process held the count: the document is written all the same
        except OSError as exc:
            # the document names this write all the same; what is lost is only the tell of a copy older than it
            if not self._write_noted:
                self._write_noted = True
                self.log.warn(with_reason("Wie oft diese Installation den Status geschrieben hat, konnte in %s "
                                          "nicht festgehalten werden" % self.settings.user_dir, exc)
                              + " Eine ältere Kopie des Status wird dann nicht als solche erkannt.")

    def _read_stock_locks(self):
        """The products the stock job keeps private for their stock 0, by its status document (none when
        it cannot be read: the stock job sets the document aside itself)."""
        try:
            return frozenset(locked_products(read_json_object(os.path.join(self.program_dir,
                                                                           KINDS["stock"]["status"]))))
        except (ValueError, OSError, RecursionError):
            return frozenset()

    def _stopped(self):
        """The stop's row of a pass stopped before it sent anything: it keeps nothing new."""
        self.log.warn("Sync %s gestoppt; der Status wurde nicht gespeichert." % self.kind_settings["title"])
        return False

    def _status_lock(self, path):
        """The lock of the status document at path, as the job waits for it: until it is free, or until the job
        is stopped (Stopped, its row told once a pass)."""
        return FileLock(status_lock_path(path), self.stop_event, self._stopped_waiting)

    def _stopped_waiting(self, lock_path):
        if not self._told_waiting:
            self._told_waiting = True
            self.log.warn("Der Status (%s) war beim Stopp von einem anderen Vorgang gesperrt (etwa vom Programmfenster, "
                          "das ein Datum speichert); der Sync hat nicht länger gewartet, um ihn zu schreiben (Sperre "
                          "%s)." % (self.kind_settings["status"], lock_path))

    def _save_status(self, path, last_text, started, retry, locked, images):
        """Writes the status document: the job's keys into the document as it is now, under its lock (the
        window writes its dates into it so), the last-sync time only with started (a pass that finished), the
        images that went through with the image plan. A last-sync time the operator set during the pass
        stays. True when written; False too when the job was stopped while it waited for the lock."""
        try:
            with self._status_lock(path):
                return self._write_status(path, last_text, started, retry, locked, images)
        except Stopped:
            return False
        except OSError as exc:  # its lock
            self.log.error(with_reason("Der Status konnte nicht gespeichert werden", exc))
            return False

    def _write_status(self, path, last_text, started, retry, locked, images):
        try:
            status = keep_verdict(read_own_json(path, self.log.warn), path)
        except OSError as exc:
            self.log.error(with_reason("Der Status ist beschädigt und konnte nicht beiseitegelegt werden", exc))
            return False
        now_last = status.get("lastSync")
        if started is not None:
            if now_last != last_text and not self._same_time(now_last, last_text):
                self.log.warn("Der Zeitpunkt des letzten Syncs wurde während des Abgleichs geändert (%s); diese "
                              "Änderung bleibt erhalten." % (now_last or "geleert"))
            else:
                status["lastSync"] = started
        if images is not None:
            if started is not None and not images.off:
                status["lastSyncImages"] = started
            status[IMAGES_KEY] = images.memory
            # the pass did not come to every image a pass cut off before it may have uploaded; else what this
            # pass uploaded is in its memory
            put_uploading_mark(status, images.left if images.left and (started is None or images.off) else None)
        status[RETRY_KEY] = sorted(retry)
        record_locks(status, locked, self._locked_before, moment(), self._makers_of(locked), self._found_locks)
        untold = left_out_locks(status) - self._told_left_out
        if untold:
            status[LEFT_OUT_KEY] = sorted(untold)
        else:
            status.pop(LEFT_OUT_KEY, None)
        try:
            self._put_status(path, status)
        except OSError as exc:
            self.log.error(with_reason("Der Status konnte nicht gespeichert werden", exc))
            return False
        self.log.info("Status gespeichert")
        return True

    def _keep_locks(self, locked):
        """Writes the products the job has made private, or is about to, into the status document at once,
        its other keys as they are."""
        path = os.path.join(self.program_dir, self.kind_settings["status"])
        try:
            with self._status_lock(path):  # Stopped ends the pass before the request that would lock them
                status = keep_verdict(read_own_json(path, self.log.warn), path)
                record_locks(status, locked, self._locked_before, moment(), self._makers_of(locked),
                             self._found_locks)
                self._put_status(path, status)
        except OSError as exc:
            if not self._kept_locks_failed:  # said once a pass; tried again with the next locks
                self._kept_locks_failed = True
                self.log.error(with_reason("Die vom Sync gesperrten Produkte konnten nicht im Status festgehalten "
                                           "werden", exc))
            return
        self._kept_locks = set(locked)

    @staticmethod
    def _same_time(a, b):
        try:
            return parse_fetch_date(str(a or "")) == parse_fetch_date(str(b or ""))
        except ValueError:
            return False

    # -- test of one article ---------------------------------------------------
    def test_sku(self, sku):
        sku = (sku or "").strip()
        if not sku:
            self.log.warn("Bitte geben Sie eine Artikelnummer ein.")
            return
        try:
            config = self._config()
            session = self._session(config)
            with DataSource(self.settings.accounting_database) as source:
                article = source.article(sku)
                twins = self._twins(config, source) if article else {}
            if article is None:
                self.log.warn("Artikel %s: in den Lexware-Daten nicht gefunden." % sku)
                return
            self.log.info("Artikel %s (Lexware): %s, Bestand %s, Preis brutto %s." % (
                sku, article["bezeichnung"], german_number(article["bestand"]), german_number(gross_price(article), 2)))
            skip = self._skip_reason(config, article)
            if skip:
                self.log.warn("Artikel %s: wird nicht synchronisiert. %s" % (sku, skip))
                return
            twins = twins.get(sku_key(article["artikelnr"]))
            if twins:
                self.log.error(self._twins_text(twins))
                return
            self._taxes = self._read_taxes(session, config)
            product = self._lookup(session, [sku]).get(sku_key(sku))
            if isinstance(product, Malformed):
                self.log.error("Artikel %s: %s" % (sku, product.why))
                return
            refusal = self._refusal(config, article, product)
            if refusal:
                self.log.error("Artikel %s: %s" % (sku, refusal))
                return
            if product is None:
                self.log.warn("Artikel %s: nicht im Shop gefunden." % sku
                              + (" Der Sync würde ihn anlegen." if self.kind == "articles" else ""))
                return
            stock = product.get("stock_quantity")
            self.log.info("Artikel %s (Shop): %s, Bestand %s." % (
                sku, product.get("name", ""), "unbekannt" if stock is None else german_number(stock)))
            if product.get("manage_stock") is not True:
                self.log.info("Artikel %s: der Shop verwaltet für diesen Artikel keinen Bestand; der Sync überträgt "
                              "keinen Bestand." % sku)
            try:
                status = read_json_object(os.path.join(self.program_dir, self.kind_settings["status"]))
            except ValueError:
                status = {}
            if self.kind == "articles":
                self._stock_locks = self._read_stock_locks()
            locked = locked_products(status)
            self._read_locks(config, status, os.path.join(self.program_dir, self.kind_settings["status"]))
            self._let_go_of_lock(sku, product, locked)  # as a pass judges the job's lock on it
            changes = self._changes(config, article, product, locked)
            if changes:
                self.log.info("Artikel %s: der Sync würde ändern: %s." % (
                    sku, ", ".join(change_text(k, v) for k, v in changes.items())))
            else:
                self.log.info("Artikel %s: Shop und Lexware stimmen überein." % sku)
        except ValueError:
            self.log.error("Die Konfiguration (config.json) ist beschädigt.")
        except (DataSourceError, ShopError) as exc:
            self.log.error("Artikel %s: %s" % (sku, exc.message))
        finally:
            self._close_sessions()
