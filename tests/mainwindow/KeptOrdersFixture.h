#pragma once
// The kept orders in a folder of their own, and order rows written short:
// for the tests of the kept orders and of the order job's decisions.
#include <QDir>
#include <QTemporaryDir>
#include <set>
#include <string>
#include <vector>

#include "forms/FormFiles.h"
#include "mainwindow/behaviour/KeptOrders.h"

namespace keptfixture {

using Json = KeptOrders::Json;


// An order row as the engine lists it, written "101" or "101 Name".
inline Json order(const std::string& text)
{
    const auto blank = text.find(' ');
    Json row = Json::object();
    row["id"] = text.substr(0, blank);
    row["name"] = blank == std::string::npos ? std::string() : text.substr(blank + 1);
    row["status"] = "processing";
    return row;
}

inline Json orders(const std::vector<std::string>& texts)
{
    Json rows = Json::array();
    for (const std::string& t : texts) rows.push_back(order(t));
    return rows;
}

// A list document's rows written back as "101" or "101 Name".
inline std::vector<std::string> listed(const Json& document)
{
    std::vector<std::string> out;
    for (const Json& row : document.at("rows")) {
        std::string text = row.value("id", std::string());
        if (const std::string name = row.value("name", std::string()); !name.empty()) text += " " + name;
        out.push_back(text);
    }
    return out;
}

inline std::vector<std::string> sorted(const QSet<QString>& numbers)
{
    QStringList list(numbers.begin(), numbers.end());
    list.sort();
    std::vector<std::string> out;
    for (const QString& n : list) out.push_back(n.toStdString());
    return out;
}

// The kept orders in a folder of their own, read as the program reads its
// own files: a file that cannot be used gives an empty document.
struct KeptFolder {
    QTemporaryDir dir;
    bool writable = true;
    KeptOrders kept{[](const QString& path, const KeptOrders::ShapeCheck& shapeProblem, const QString&) {
                        Json doc;
                        if (FormFiles::read(path, true, doc) != FileLoadStatus::Loaded || !shapeProblem(doc).isEmpty())
                            return Json(Json::object());
                        return doc;
                    },
                    [this](const QString&) { return writable; }, dir.path() + QDir::separator()};

    bool write(const Json& doc) const { return FormFiles::write(kept.path(), doc); }
    Json read() const
    {
        Json doc;
        FormFiles::read(kept.path(), true, doc);
        return doc;
    }
};

} // namespace keptfixture
