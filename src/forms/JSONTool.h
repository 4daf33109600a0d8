#pragma once
#include <QString>
#include <QVariant>

#include "forms/FormJson.h"

class QTreeWidget;

// JSON files and texts, and the rows of a plain list box (a QTreeWidget used
// as a flat list with a header) as JSON. Holds no state.
class JSONTool {
public:
    virtual ~JSONTool() = default;

    // Fills `list` from the array of flat objects under `key` of `document`
    // (the document itself for an empty key): one row per object, its values
    // in the object's member order. All rows are removed first in every case;
    // bad input ends the filling silently, keeping the rows added so far.
    virtual void populateListbox(QTreeWidget* list, const Json& document, const QString& key);
    // The array under `key` of `document` as generic values (QVariantList of
    // QVariantMap, ...). Throws when there is no such member or it is no array.
    virtual QVariant parseResult(const Json& document, const QString& key);
    // Pretty JSON text of a document.
    virtual QString prettify(const Json& document);
    // A JSON text parsed and written pretty; empty text gives "{}". Throws
    // Json::parse_error for text that is not JSON.
    virtual QString prettify(const QString& text);
    // One object per row (all rows, or only the selected ones), members named
    // by the column captions, cell texts as strings; under `key` when it is
    // not empty. No rows give an empty object, as the row files have it.
    virtual Json jsonFromListbox(QTreeWidget* list, const QString& key, bool onlySelected);
    // Reads a JSON file. Missing or unreadable: an empty object, with
    // "No such file: " / "Error accessing file: " + path unless `silent`.
    // Text that is not JSON throws std::runtime_error. `status` (when given)
    // tells which of these it was.
    virtual Json loadJSON(const QString& path, bool relative, bool silent,
                          FileLoadStatus* status = nullptr);
    // Writes `document` pretty-printed and atomically; false when the file
    // could not be written.
    virtual bool saveJSON(const QString& path, const Json& document, bool relative);
    // The program folder, ending with a separator.
    virtual QString getAppResourcesPath();
    virtual void loadListbox(QTreeWidget* list, const QString& path, bool relative, const QString& key);
    virtual bool saveListbox(QTreeWidget* list, const QString& path, const QString& key,
                             bool onlySelected, bool relative);
    // Typographic quotation marks replaced by ASCII ones.
    virtual QString fixJSON(const QString& text);
};
