#pragma once
#include <QPointer>
#include <QString>

#include "forms/FormJson.h"

class JSONFormController;

// The properties every bound control carries (the list carries only the key
// and the form tag, see JSONBoundList).
class JSONBinding {
public:
    virtual ~JSONBinding() = default;
    QString JSONKey;        // member of the form document that holds the value
    bool Required = false;  // must not be empty when the form is validated
    QString ValidationHint; // line listed for it when it is required and empty
    QString FormTag;        // the form the control belongs to
};

// Bound controls that report their changes to the form controller that
// registered them.
class JSONLinkedBinding : public JSONBinding {
public:
    // Set by JSONFormController::registerControl; empty until then.
    QPointer<JSONFormController> controller;

protected:
    // Tells the linked controller about a change of the value. Returns false
    // (and the control drops the change, its own event included) when no
    // controller is linked.
    bool reportChange();
};

// A list control that takes part in forms: its rows live in the form
// document under its key as {"rows": [ {field: text, ...}, ... ]}. The
// program's JSON-bound list implements it.
class JSONBoundList {
public:
    virtual ~JSONBoundList() = default;
    virtual QString boundJSONKey() const = 0;
    virtual QString boundFormTag() const = 0;
    // Removes every row, then fills the list from the array under `key` of
    // `json` (from `json` itself for an empty key); a null `json` or a missing
    // key leaves it empty.
    virtual void populate(const Json& json, const QString& key) = 0;
    // The rows as {key: [row objects]} (the array itself for an empty key).
    virtual Json getJSON(const QString& key, bool selectedOnly) const = 0;
    virtual void removeAllRows() = 0;
};

// The page side of a form-bound HTML widget, as the form controller uses it.
class JSONWidgetBinding : public JSONBinding {
public:
    // Hands `script` to the page and returns at once.
    virtual void runAsync(const QString& script) = 0;
    // Hands the call `func`('text') to the page and returns at once; `text`
    // travels as an escaped JavaScript string literal, so quotes, backslashes
    // and line breaks arrive as they are and never run as code.
    virtual void runWithText(const QString& func, const QString& text) = 0;
    // Evaluates `script` in the page, waits for its value and returns it as a
    // document value (a text as a string, no value as null).
    virtual Json evaluate(const QString& script) = 0;
    // Raises the widget's onChanged to its owner.
    virtual void raiseChangedEvent() = 0;
};
