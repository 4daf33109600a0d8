/*
 * Builds a thirty-row order document under the member "rows" and copies how the main window sets
 * up the orders list and draws a status badge, so tests can measure layout against realistic text.
 * realisticOrders cycles short tables of payments, statuses and notes by index, while names and
 * totals have one entry per row. layOutOrdersList sets the captions and key map that a later fill
 * relies on. paintStatusBadge draws inside the rectangle that statusBadgeRect returns for the same
 * text and position.
 */
#pragma once
// Thirty orders as a German shop delivers them to the orders list: long
// names with companies, the common payment methods, notes, every status.
#include <QColor>
#include <QPainter>
#include <QPainterPath>
#include <nlohmann/json.hpp>
#include <string>

#include "app/LayoutFont.h"
#include "jsonlist/JSONListbox.h"

inline nlohmann::ordered_json realisticOrders()
{
    // Thirty names and thirty totals are indexed by i directly, so the loop bound of 30 must not
    // exceed either table.
    static const char* names[] = {
        "Anna-Lena Meier-Schwarzenberger",
        "Schreinerei Müller-Lüdenscheidt GmbH & Co. KG (Hans-Jürgen Müller)",
        "Bernd Schulz",
        "Dr. Maximiliane von Hohenstein-Wartenberg",
        "Jörg Müller",
        "Praxis für Physiotherapie Schäfer (Eva Schäfer)",
        "Felix Koch",
        "Greta Richter",
        "Hans Meinert",
        "Ida Wolf",
        "Gärtnerei Neumann & Söhne (Jan Neumann)",
        "Karla Braun",
        "Lutz Zimmermann",
        "Maria Krüger",
        "Nils Hartmann",
        "Olga Lange",
        "Ökologischer Landbau Weißenfels e. V. (Paul Weiß)",
        "Quirin Schmitt",
        "Rosa Schmidt",
        "Stefan Bäcker",
        "Theresa Fuchs",
        "Ulrike Peters",
        "Volker Jung",
        "Wilhelmine Hoffmann-Straßburger",
        "Xaver Huber",
        "Yvonne Keller",
        "Zoë Lehmann",
        "Autohaus Günther (Kai Günther)",
        "Beate Vogel",
        "Christoph Möller"};
    static const char* payments[] = {"Vorkasse (Überweisung)", "PayPal", "Kreditkarte (Stripe)", "Kauf auf Rechnung",
                                     "Direkte Banküberweisung", "Nachnahme"};
    // Each entry pairs the stored status with its German label, and both are read with the same
    // index i % 8, so a row's StatusEN and Status always belong together.
    static const char* statuses[][2] = {
        {"pending", "Zahlung ausstehend"}, {"processing", "In Bearbeitung"}, {"on-hold", "In Wartestellung"},
        {"completed", "Fertiggestellt"},   {"cancelled", "Storniert"},       {"refunded", "Rückerstattet"},
        {"failed", "Fehlgeschlagen"},      {"checkout-draft", "Entwurf"}};
    static const char* totals[] = {"9,00",    "75,58",  "1105,48", "12,45",  "249,90",  "3,99",    "18450,00",
                                   "100,25",  "59,95",  "0,00",    "999,99", "2499,00", "14,90",   "38,20",
                                   "7,50",    "129,00", "45,80",   "310,10", "66,66",   "12345,67", "89,00",
                                   "23,40",   "1,00",   "780,00",  "54,32",  "199,00",  "9999,99", "5,55",
                                   "420,00",  "33,33"};
    // Four of the seven entries are empty, so most rows have no note and the pattern repeats every
    // seven rows.
    static const char* notes[] = {"", "Bitte klingeln", "", "Lieferung an die Nachbarin (Haus Nr. 12), falls nicht da.",
                                  "", "", "Rechnung bitte per E-Mail an buchhaltung@beispiel.de"};
    nlohmann::ordered_json rows = nlohmann::ordered_json::array();
    for (int i = 0; i < 30; ++i) {
        nlohmann::ordered_json o = nlohmann::ordered_json::object();
        const int id = 104690 + i * 7;
        // For i = 3, day is 1 + 33 % 28 = 6, month is 1 + 15 % 12 = 4, hour is 21 and minute is
        // 39; day stays within 1..28, so every month is valid.
        const int day = 1 + (i * 11) % 28, month = 1 + (i * 5) % 12, hour = (i * 7) % 24, minute = (i * 13) % 60;
        char date[32];
        std::snprintf(date, sizeof date, "%02d.%02d.2026 %02d:%02d", day, month, hour, minute);
        o["id"] = std::to_string(id);
        o["datetime"] = date;
        o["name"] = names[i];
        o["total"] = totals[i];
        // Payments repeat every six rows and statuses every eight, so i = 3 gets the fourth
        // payment method and the fourth status pair.
        o["payment_method_title"] = payments[i % 6];
        o["status"] = statuses[i % 8][0];
        o["note"] = notes[i % 7];
        o["status_DE"] = statuses[i % 8][1];
        o["url"] = "https://shop.example/wp-admin/post.php?post=" + std::to_string(id) + "&action=edit";
        rows.push_back(o);
    }
    nlohmann::ordered_json doc = nlohmann::ordered_json::object();
    doc["rows"] = rows;
    return doc;
}

// The orders list as the main window lays it out: nine columns at their
// widths, JetBrains Mono 12, the key map of its opening.
inline void layOutOrdersList(JSONListbox& list)
{
    // The captions arrive as one tab-separated string, and the key map below reads them back with
    // HeaderAt, so this call has to come first.
    list.setInitialValue(QStringLiteral("ID\tDatum\tName\tBetrag\tZahlungsart\tStatusEN\tNotiz\tStatus\turl"));
    // One width per caption: Name takes "*", and the StatusEN and url columns get width 0.
    list.setColumnWidths(QStringLiteral("60,155,*,80,175,0,55,140,0"));
    list.RightAlignedColumns = QStringLiteral("ID,Datum,Betrag");
    list.setHasBorder(false);
    list.setGridLineStyle(2);
    list.setRowSelectionType(1);
    list.RequiresSelection = true;
    list.setLayoutFont(QStringLiteral("JetBrains Mono"), 12);
    const char* keys[] = {"id", "datetime", "name", "total", "payment_method_title", "status", "note", "status_DE", "url"};
    // Pairs each key with the caption at the same position, so this key list must keep the caption
    // order used above.
    for (int i = 0; i < 9; ++i) list.KeyMap.set(QLatin1String(keys[i]), list.HeaderAt(i));
}

// The status badge as the main window paints it into a "Status" cell:
// Arial 11 bold, white on the status colour, a rounded box from x + 2.
inline QRectF statusBadgeRect(const QString& text, int x, int y)
{
    const QFontMetricsF fm(layoutFont(QStringLiteral("Arial"), 11, true));
    // The box starts 2 px right of x, reaches 15 px above y and 5 px below it, and is 12 px wider
    // than the text.
    return QRectF(x + 2, y - 15, fm.horizontalAdvance(text) + 12, 20);
}

inline void paintStatusBadge(QPainter* g, const QString& text, int x, int y)
{
    static const std::pair<const char*, QRgb> colours[] = {
        {"Zahlung ausstehend", 0xFF8000}, {"In Bearbeitung", 0x00B000}, {"In Wartestellung", 0xFFA500},
        {"Fertiggestellt", 0xAAAAAA},     {"Storniert", 0xFF0000},      {"Rückerstattet", 0x000000},
        {"Fehlgeschlagen", 0xFF0000}};
    // This is the fill for any label without an entry, such as "Entwurf".
    QColor fill(0x00, 0x00, 0xFF);
    for (const auto& [name, rgb] : colours)
        if (QString::fromUtf8(name).compare(text, Qt::CaseInsensitive) == 0) fill = QColor(rgb);
    g->save();
    g->setRenderHint(QPainter::Antialiasing);
    g->setFont(layoutFont(QStringLiteral("Arial"), 11, true));
    g->setPen(Qt::NoPen);
    g->setBrush(fill);
    g->drawRoundedRect(statusBadgeRect(text, x, y), 4.5, 4.5);
    g->setPen(Qt::white);
    // The text starts at x + 8, 6 px inside the box's left edge, which matches the 12 px added to
    // the box width; the baseline is 1 px above y.
    g->drawText(QPointF(x + 8, y - 1), text);
    g->restore();
}
