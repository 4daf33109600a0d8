#pragma once
#include <QPointer>
#include <QString>

#include "forms/FormJson.h"

class JSONFormController;

// The properties every bound control carries. The JSON-bound list
// (JSONListbox) has its own JSONKey and FormTag and takes part in forms
// without these.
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
