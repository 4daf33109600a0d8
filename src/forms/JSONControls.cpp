/*
 * Connects each bound control's own change signal to reportChange. reportChange calls the linked
 * controller's changeHandler and returns whether a controller is linked, and the control raises
 * its own event only in that case. A controller is linked only when the control is registered, so
 * an unregistered control raises none of these events.
 */
#include "forms/JSONControls.h"

#include "forms/JSONFormController.h"

bool JSONLinkedBinding::reportChange()
{
    // Unlinked: nothing is reported and the caller skips its own event.
    if (!controller) return false;
    controller->changeHandler();
    return true;
}

JSONTextField::JSONTextField(QWidget* parent) : QLineEdit(parent)
{
    connect(this, &QLineEdit::textChanged, this, [this] { onTextChanged(); });
}

void JSONTextField::onTextChanged()
{
    // An edit outside loading replaces a kept undecipherable value.
    if (controller && !controller->isLoading) keptStoredValue.reset();
    // Runs after the reset above, so changeHandler sees the same isLoading state that decided
    // whether the kept value was dropped.
    if (reportChange()) emit TextChanged();
}

JSONTextArea::JSONTextArea(QWidget* parent) : QPlainTextEdit(parent)
{
    connect(this, &QPlainTextEdit::textChanged, this, [this] {
        if (reportChange()) emit TextChanged();
    });
}

JSONCheckbox::JSONCheckbox(QWidget* parent) : QCheckBox(parent)
{
    connect(this, &QCheckBox::toggled, this, [this] {
        if (reportChange()) emit ValueChanged();
    });
}

JSONDateTimePicker::JSONDateTimePicker(QWidget* parent) : QDateTimeEdit(parent)
{
    setDisplayFormat(QStringLiteral("dd.MM.yyyy HH:mm"));
    setCalendarPopup(true);
    connect(this, &QDateTimeEdit::dateTimeChanged, this, [this](const QDateTime& value) {
        if (reportChange()) emit DateChanged(value);
    });
}

JSONSlider::JSONSlider(QWidget* parent) : QSlider(Qt::Horizontal, parent)
{
    connect(this, &QSlider::valueChanged, this, [this] {
        if (reportChange()) emit ValueChanged();
    });
}
