"""The accounting side of the sync jobs.

On Windows the articles would come from Lexware's database through ODBC; the engine
has no ODBC access (standard library only), so a SQLite file stands in for it. Its
path is the setting "accountingDatabase" (QUORIX_ACCOUNTING_DB). A demo file can be
made with:  python -m quorix_engine.datasource --create-demo <file>
"""
import datetime
import os
import sqlite3
import sys

from .reasons import with_reason

ODBC_REASON = ("Auf diesem System ist kein ODBC-Treiber für die Lexware-Datenbank verfügbar. "
               "Die Synchronisation liest die Artikeldaten stattdessen aus einer SQLite-Datei.")

SCHEMA = """
CREATE TABLE IF NOT EXISTS artikel (
    artikelnr        TEXT PRIMARY KEY,
    bezeichnung      TEXT NOT NULL,
    beschreibung     TEXT NOT NULL DEFAULT '',
    kurzbeschreibung TEXT NOT NULL DEFAULT '',
    vk_netto         REAL NOT NULL DEFAULT 0,
    steuersatz       REAL NOT NULL DEFAULT 19,
    bestand          REAL NOT NULL DEFAULT 0,
    gewicht          REAL,
    ean              TEXT NOT NULL DEFAULT '',
    internet         INTEGER NOT NULL DEFAULT 1,
    geaendert        TEXT NOT NULL
);
"""

DEMO_ARTICLES = [
    # artikelnr, bezeichnung, beschreibung, vk_netto, steuersatz, bestand, gewicht, ean, internet
    ("A-100", "Tasse weiß", "Porzellantasse, 0,3 l", 8.32, 19, 12, 0.35, "4012345000017", 1),
    ("A-200", "Teller blau", "Speiseteller, 27 cm", 12.52, 19, 0, 0.6, "4012345000024", 1),
    ("A-300", "Schale", "Müslischale", 4.67, 7, 4, 0.3, "", 1),
    ("A-400", "Becher grün", "Kaffeebecher", 6.71, 19, 25, 0.4, "4012345000048", 1),
    ("B-500", "Lagerregal", "Nur im Laden", 84.03, 19, 3, 12.0, "", 0),
]


# The columns a job may ask for; each job reads only those it needs.
COLUMNS = ("artikelnr", "bezeichnung", "beschreibung", "kurzbeschreibung", "vk_netto", "steuersatz", "bestand",
           "gewicht", "ean", "internet", "geaendert")


def _column_list(columns):
    unknown = set(columns) - set(COLUMNS)
    if unknown:
        raise ValueError("unknown columns: %s" % ", ".join(sorted(unknown)))
    return ", ".join(columns)


class DataSourceError(Exception):
    def __init__(self, message):
        super().__init__(message)
        self.message = message


def odbc_status():
    """(available, reason): whether an ODBC data source for Lexware can be set up here."""
    return False, ODBC_REASON


def create_demo(path, changed="2026-01-01T00:00:00"):
    """Creates (or refills) a demo accounting database."""
    conn = sqlite3.connect(path)
    try:
        with conn:
            conn.executescript(SCHEMA)
            conn.execute("DELETE FROM artikel")
            conn.executemany(
                "INSERT INTO artikel (artikelnr, bezeichnung, beschreibung, kurzbeschreibung, vk_netto, steuersatz,"
                " bestand, gewicht, ean, internet, geaendert) VALUES (?, ?, ?, '', ?, ?, ?, ?, ?, ?, ?)",
                [row + (changed,) for row in DEMO_ARTICLES])
    finally:
        conn.close()


def _unreadable(exc):
    return DataSourceError(with_reason("Die Lexware-Daten konnten nicht gelesen werden", exc))


class DataSource:
    def __init__(self, path):
        if not path or not os.path.isfile(path):
            raise DataSourceError("Die Lexware-Daten wurden nicht gefunden (%s). %s" % (path or "kein Pfad", ODBC_REASON))
        try:
            # read-only needs the URI form, where "%", "?" and "#" in the path must be escaped ("%" first)
            uri_path = path.replace("%", "%25").replace("?", "%3f").replace("#", "%23")
            self._conn = sqlite3.connect("file:%s?mode=ro" % uri_path, uri=True)
            self._conn.row_factory = sqlite3.Row
            self._conn.execute("SELECT 1 FROM artikel LIMIT 1")
        except sqlite3.Error as exc:
            raise _unreadable(exc) from None

    def close(self):
        self._conn.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def articles(self, changed_since=None, only_web=False, columns=COLUMNS):
        """The articles changed since then (all without a time), only the columns asked for."""
        sql = "SELECT %s FROM artikel WHERE 1=1" % _column_list(columns)
        args = []
        if changed_since:
            # times are kept to the second: a change later in the second a pass started is taken again
            sql += " AND geaendert >= ?"
            args.append(changed_since)
        if only_web:
            sql += " AND internet = 1"
        sql += " ORDER BY artikelnr"
        return self._rows(sql, args)

    def articles_by_number(self, skus, columns=COLUMNS):
        """The articles with these numbers (those that exist), in article number order."""
        rows = []
        skus = list(skus)
        for start in range(0, len(skus), 500):
            part = skus[start:start + 500]
            rows += self._rows("SELECT %s FROM artikel WHERE artikelnr IN (%s)" % (
                _column_list(columns), ",".join("?" * len(part))), part)
        return sorted(rows, key=lambda row: row["artikelnr"])

    def numbers(self):
        """Every article number."""
        return [row["artikelnr"] for row in self._rows("SELECT artikelnr FROM artikel", [])]

    def article(self, sku):
        rows = self._rows("SELECT %s FROM artikel WHERE artikelnr = ?" % _column_list(COLUMNS), [sku])
        return rows[0] if rows else None

    def _rows(self, sql, args):
        try:
            return [dict(row) for row in self._conn.execute(sql, args)]
        except sqlite3.Error as exc:
            raise _unreadable(exc) from None


def now_text():
    return datetime.datetime.now().replace(microsecond=0).strftime("%Y-%m-%dT%H:%M:%S")


if __name__ == "__main__":
    if len(sys.argv) == 3 and sys.argv[1] == "--create-demo":
        create_demo(sys.argv[2])
        print("Demo-Datenbank angelegt: %s" % sys.argv[2])
    else:
        sys.stderr.write("usage: python -m quorix_engine.datasource --create-demo <file>\n")
        sys.exit(2)
