#pragma once
#include <QComboBox>

#include "forms/JSONBinding.h"

// Choice lists bound to a key of a form document. Their rows are filled from
// a JSON array of records; each row keeps its record's identifier (the value
// of PrimaryKey) as its tag, and selectedID follows the selected row.
class JSONChoiceBase : public QComboBox {
    Q_OBJECT
public:
    explicit JSONChoiceBase(bool editable, QWidget* parent = nullptr);

    QString PrimaryKey = QStringLiteral("id");
    bool PrependPrimaryKey = false;
    // Identifier of the row last selected; kept when the rows change.
    QString selectedID;

    // Replaces all rows by one row per record of the array under `key` of
    // `json` (of `json` itself for an empty key). Bad input gives fewer rows
    // or none, never an error. Selects nothing, raises nothing.
    void populate(const Json& json, const QString& key);

    // The row tag of row `index` (empty for an untagged row).
    QString rowTag(int index) const;

signals:
    void SelectionChanged();

protected:
    virtual bool forwardSelectionChange() = 0;
    virtual QString& boundJSONKey() = 0;

private:
    void onCurrentIndexChanged(int index);
    bool m_populating = false;
};

class JSONPopupMenu : public JSONChoiceBase, public JSONBinding {
    Q_OBJECT
public:
    explicit JSONPopupMenu(QWidget* parent = nullptr);

protected:
    bool forwardSelectionChange() override { return true; }
    QString& boundJSONKey() override { return JSONKey; }
};

class JSONComboBox : public JSONChoiceBase, public JSONLinkedBinding {
    Q_OBJECT
public:
    explicit JSONComboBox(QWidget* parent = nullptr);

protected:
    bool forwardSelectionChange() override { return reportChange(); }
    QString& boundJSONKey() override { return JSONKey; }
};
