#include "forms/JSONTool.h"

#include <QTreeWidget>
#include <stdexcept>

#include "app/Delay.h"
#include "app/OS.h"
#include "forms/FormFiles.h"

namespace {
QVariant toVariant(const Json& v)
{
    if (v.is_object()) {
        QVariantMap m;
        for (auto it = v.begin(); it != v.end(); ++it)
            m.insert(FormJson::toQString(it.key()), toVariant(it.value()));
        return m;
    }
    if (v.is_array()) {
        QVariantList l;
        for (const Json& e : v) l.append(toVariant(e));
        return l;
    }
    if (v.is_string()) return FormJson::toQString(v.get_ref<const std::string&>());
    if (v.is_boolean()) return v.get<bool>();
    if (v.is_number_integer()) return v.get<qint64>();
    if (v.is_number_unsigned()) return v.get<quint64>();
    if (v.is_number_float()) return v.get<double>();
    return QVariant();
}

// The text of a cell value: strings as they are, numbers and Booleans in
// their JSON text, null as the empty text. Objects and arrays have none.
QString cellText(const Json& v)
{
    if (v.is_null()) return QString();
    return FormJson::toText(v);
}
}

void JSONTool::populateListbox(QTreeWidget* list, const Json& document, const QString& key)
{
    if (!list) throw std::invalid_argument("populateListbox: no list box");
    const Json* source = &document;
    if (!key.isEmpty()) {
        const std::string k = FormJson::toStd(key);
        source = (document.is_object() && document.contains(k)) ? &document[k] : nullptr;
    }
    list->clear();
    if (!source || !source->is_array()) return;
    // A copy: handlers run by the pump below may change the caller's document.
    const Json rows = *source;
    try {
        for (const Json& element : rows) {
            if (!element.is_object()) break;
            QStringList texts;
            for (auto it = element.begin(); it != element.end(); ++it) texts << cellText(it.value());
            list->addTopLevelItem(new QTreeWidgetItem(texts));
            pumpOnce();
        }
    } catch (const std::exception&) {
        // Filling ends at the first value without a text form.
    }
}

QVariant JSONTool::parseResult(const Json& document, const QString& key)
{
    const Json& child = document.at(FormJson::toStd(key));
    if (!child.is_array()) throw std::runtime_error("parseResult: member is no array");
    return toVariant(Json::parse(child.dump()));
}

QString JSONTool::prettify(const Json& document) { return QString::fromUtf8(FormJson::prettyBytes(document)); }

QString JSONTool::prettify(const QString& text)
{
    return prettify(FormJson::parseDocument(text.toUtf8()));
}

Json JSONTool::jsonFromListbox(QTreeWidget* list, const QString& key, bool onlySelected)
{
    if (!list) throw std::invalid_argument("jsonFromListbox: no list box");
    Json rows = Json::object(); // becomes an array with its first row
    const int columns = list->columnCount();
    for (int r = 0; r < list->topLevelItemCount(); ++r) {
        QTreeWidgetItem* item = list->topLevelItem(r);
        if (onlySelected && !item->isSelected()) continue;
        Json row = Json::object();
        for (int c = 0; c < columns; ++c)
            row[FormJson::toStd(list->headerItem()->text(c))] = FormJson::toStd(item->text(c));
        if (!rows.is_array()) rows = Json::array();
        rows.push_back(std::move(row));
    }
    if (key.isEmpty()) return rows;
    Json result = Json::object();
    result[FormJson::toStd(key)] = std::move(rows);
    return result;
}

Json JSONTool::loadJSON(const QString& path, bool relative, bool silent, FileLoadStatus* status)
{
    const QString file = FormFiles::resolve(getAppResourcesPath(), path, relative);
    Json doc;
    QString error;
    const FileLoadStatus s = FormFiles::read(file, silent, doc, &error);
    if (status) *status = s;
    if (s == FileLoadStatus::Invalid) throw std::runtime_error(FormJson::toStd(error));
    return doc;
}

bool JSONTool::saveJSON(const QString& path, const Json& document, bool relative)
{
    return FormFiles::write(FormFiles::resolve(getAppResourcesPath(), path, relative), document);
}

QString JSONTool::getAppResourcesPath() { return OS::app_resources_path(); }

void JSONTool::loadListbox(QTreeWidget* list, const QString& path, bool relative, const QString& key)
{
    populateListbox(list, loadJSON(path, relative, true), key);
}

bool JSONTool::saveListbox(QTreeWidget* list, const QString& path, const QString& key,
                           bool onlySelected, bool relative)
{
    return saveJSON(path, jsonFromListbox(list, key, onlySelected), relative);
}

QString JSONTool::fixJSON(const QString& text) { return FormJson::fixQuotes(text); }
