#pragma once
#include <QCheckBox>
#include <QDateTimeEdit>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QSlider>
#include <optional>

#include "forms/JSONBinding.h"

// The toolkit's standard input controls bound to a key of a form document.
// Each reports every change of its value first to its form controller, then
// raises its own event; without a linked controller the change is dropped.

class JSONTextField : public QLineEdit, public JSONLinkedBinding {
    Q_OBJECT
public:
    explicit JSONTextField(QWidget* parent = nullptr);
    // The document holds the text enciphered; the field shows the clear text.
    bool Encrypted = false;

    // A stored value that could not be deciphered is shown empty and kept
    // here, so saving the form writes it back unchanged until the user edits
    // the field. Managed by the form controller.
    std::optional<QString> keptStoredValue;

signals:
    void TextChanged();

private:
    void onTextChanged();
};

class JSONTextArea : public QPlainTextEdit, public JSONLinkedBinding {
    Q_OBJECT
public:
    explicit JSONTextArea(QWidget* parent = nullptr);
signals:
    void TextChanged();
};

class JSONCheckbox : public QCheckBox, public JSONLinkedBinding {
    Q_OBJECT
public:
    explicit JSONCheckbox(QWidget* parent = nullptr);
signals:
    void ValueChanged();
};

class JSONDateTimePicker : public QDateTimeEdit, public JSONLinkedBinding {
    Q_OBJECT
public:
    explicit JSONDateTimePicker(QWidget* parent = nullptr);
signals:
    void DateChanged(const QDateTime& value);
};

class JSONSlider : public QSlider, public JSONLinkedBinding {
    Q_OBJECT
public:
    explicit JSONSlider(QWidget* parent = nullptr);
signals:
    void ValueChanged();
};
