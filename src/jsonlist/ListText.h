#pragma once
#include <QString>
#include <QStringList>
#include <nlohmann/json.hpp>

// Text rules shared by the JSON list: numbers in cells, caption lists and
// the text form of JSON values.
namespace ListText {

// True when `text` (blanks around it ignored) is a number, either in point
// form ("12.5", "-3", "1e3") or in German form with a decimal comma and
// optional thousands points ("12,50", "1.234,56"). The value goes to *value.
bool isNumeric(const QString& text, double* value = nullptr);

// The point form of a German number: "1.234,56" gives "1234.56", "12,50"
// gives "12.50". Every other text comes back unchanged.
QString decimalPointForm(const QString& text);

// A key that sorts German dates in time order: "01.11.2026 08:15" (the time,
// with or without seconds, may be left out) gives "20261101081500". Empty for
// every text that is no such date.
QString dateSortKey(const QString& text);

// Splits a list of names at every ",", untrimmed: "" gives no names, a
// text without a comma is the one name, ",," yields empty names.
QStringList splitNames(const QString& text);

}
