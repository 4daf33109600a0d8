/*
 * Builds JSONListbox instances and order data shared by the list tests, and reads a list's cells
 * back as text rows for comparison. makeOrdersList pairs each document key with its caption, and
 * orderRow emits its members in that same key order, so a fill followed by getJSON can be compared
 * as whole dumps.
 */
#pragma once
#include <QApplication>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <memory>

#include "common/QtPrinters.h"
#include "jsonlist/JSONListbox.h"

using Json = nlohmann::ordered_json;

// A list with the given captions, opened, sized like a small window.
inline std::unique_ptr<JSONListbox> makeList(const QStringList& captions)
{
    auto l = std::make_unique<JSONListbox>();
    l->setColumns(captions);
    l->resize(600, 300);
    return l;
}

inline QStringList rowTexts(const JSONListbox& l, int row)
{
    QStringList r;
    // Reads every column, zero-width ones included, so each row has ColumnCount entries.
    for (int c = 0; c < l.ColumnCount(); ++c) r << l.CellTextAt(row, c);
    return r;
}

inline QList<QStringList> allRows(const JSONListbox& l)
{
    QList<QStringList> r;
    for (int i = 0; i < l.RowCount(); ++i) r << rowTexts(l, i);
    return r;
}

// The orders list of the main window: nine columns, the key map of its
// opening handler.
inline std::unique_ptr<JSONListbox> makeOrdersList()
{
    auto l = makeList({"ID", "Datum", "Name", "Betrag", "Zahlungsart", "StatusEN", "Notiz", "Status", "url"});
    const char* map[][2] = {{"id", "ID"}, {"datetime", "Datum"}, {"name", "Name"}, {"total", "Betrag"},
                            {"payment_method_title", "Zahlungsart"}, {"status", "StatusEN"},
                            {"note", "Notiz"}, {"status_DE", "Status"}, {"url", "url"}};
    for (auto& m : map) l->KeyMap.set(m[0], m[1]);
    return l;
}

inline Json orderRow(int i, const std::string& name)
{
    Json o = Json::object();
    o["id"] = std::to_string(i);
    o["datetime"] = "2026-12-01 10:00";
    o["name"] = name;
    // For i = 3 the total is "13,50", with a decimal comma.
    o["total"] = std::to_string(10 + i) + ",50";
    o["payment_method_title"] = "PayPal";
    o["status"] = "processing";
    o["note"] = "";
    o["status_DE"] = "In Bearbeitung";
    o["url"] = "https://shop.example/wp-admin/post.php?post=" + std::to_string(i);
    return o;
}
