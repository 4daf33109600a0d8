/*
 * Builds and tracks the rows of the choice lists. populate rebuilds the rows from an array of
 * records and tags each row with its record's identifier. The index-change handler copies the
 * selected row's tag into selectedID, then lets the subclass decide whether SelectionChanged goes
 * out. The m_populating flag silences that handler during populate, so rebuilding the rows changes
 * neither selectedID nor raises the event.
 */
#include "forms/JSONChoice.h"

#include <QLineEdit>

#include "app/Delay.h"

JSONChoiceBase::JSONChoiceBase(bool editable, QWidget* parent) : QComboBox(parent)
{
    setEditable(editable);
    // NoInsert keeps typed text from becoming a new, untagged row; such text lives only in the
    // edit field.
    if (editable) setInsertPolicy(QComboBox::NoInsert);
    connect(this, &QComboBox::currentIndexChanged, this,
            [this](int index) { onCurrentIndexChanged(index); });
}

QString JSONChoiceBase::rowTag(int index) const
{
    const QVariant tag = itemData(index, Qt::UserRole);
    return tag.isValid() ? tag.toString() : QString();
}

void JSONChoiceBase::onCurrentIndexChanged(int index)
{
    if (m_populating) return;
    // An untagged row, or index -1 after clearing, leaves selectedID as it was.
    if (index >= 0 && itemData(index, Qt::UserRole).isValid())
        selectedID = itemData(index, Qt::UserRole).toString();
    if (forwardSelectionChange()) emit SelectionChanged();
}

void JSONChoiceBase::populate(const Json& json, const QString& key)
{
    // Read before the rows are cleared and put back at the end, so rebuilding the rows leaves the
    // typed text unchanged.
    const QString keptText = isEditable() ? currentText() : QString();
    m_populating = true;
    clear();
    const Json* source = &json;
    if (!key.isEmpty()) {
        const std::string k = FormJson::toStd(key);
        // A missing key, or a json that is no object, leaves source null and the box empty.
        source = (json.is_object() && json.contains(k)) ? &json[k] : nullptr;
    }
    const std::string idKey = FormJson::toStd(PrimaryKey);
    const std::string textKey = FormJson::toStd(boundJSONKey());
    if (source && source->is_array()) {
        // A copy: handlers run by the pump below may change the caller's document.
        const Json rows = *source;
        try {
            for (const Json& element : rows) {
                // The first element that is no record stops the filling: [{...}, 5, {...}] gives
                // one row.
                if (!element.is_object()) break;
                QString text;
                // at() throws when the record lacks the identifier or text member, which ends the
                // filling through the catch below.
                if (PrependPrimaryKey)
                    text = FormJson::toText(element.at(idKey)) + QLatin1Char(' ')
                           + FormJson::toText(element.at(textKey));
                else
                    text = FormJson::toText(element.at(textKey));
                addItem(text);
                setItemData(count() - 1, FormJson::toText(element.at(idKey)), Qt::UserRole);
                pumpOnce();
            }
        } catch (const std::exception&) {
            // The filling ends here; the rows added so far stay.
        }
    }
    // Nothing is selected after filling; selectedID keeps its old value because the handler is
    // still silenced.
    setCurrentIndex(-1);
    if (isEditable()) setEditText(keptText);
    m_populating = false;
}

JSONPopupMenu::JSONPopupMenu(QWidget* parent) : JSONChoiceBase(false, parent) {}

JSONComboBox::JSONComboBox(QWidget* parent) : JSONChoiceBase(true, parent) {}
