/*
 * Builds one parent widget holding a bound control of every kind the controller handles, each
 * given a key and the shared form tag "cfg", so a single tag lookup registers them all. The
 * controls are created as children in the order they are declared, and the tests rely on that
 * order when checking what validation lists.
 */
#pragma once
// A window with one bound control of every kind, all in the form "cfg".
#include <QWidget>

#include "FormFakes.h"
#include "forms/JSONChoice.h"
#include "forms/JSONControls.h"
#include "forms/JSONSwitchButton.h"
#include "jsonlist/JSONListbox.h"

struct FormWindow : QWidget {
    JSONTextField* txt = new JSONTextField(this);
    JSONTextField* enc = new JSONTextField(this);
    JSONTextArea* area = new JSONTextArea(this);
    JSONCheckbox* check = new JSONCheckbox(this);
    JSONPopupMenu* popup = new JSONPopupMenu(this);
    JSONComboBox* combo = new JSONComboBox(this);
    JSONSlider* slider = new JSONSlider(this);
    JSONListbox* list = new JSONListbox(this);
    JSONDateTimePicker* date = new JSONDateTimePicker(this);
    FakeWidget* widget = new FakeWidget(this);
    JSONSwitchButton* swBool = new JSONSwitchButton(this);
    JSONSwitchButton* swInt = new JSONSwitchButton(this);

    FormWindow()
    {
        bind(txt, "t.plain");
        bind(enc, "t.enc");
        // The document carries this field's value as ciphertext while the control shows the
        // decrypted text.
        enc->Encrypted = true;
        bind(area, "t.area");
        bind(check, "c");
        bind(popup, "p");
        popup->addItems({QStringLiteral("Alpha"), QStringLiteral("Beta")});
        // Starts with no row chosen, so the cleared and unset states both read as index -1.
        popup->setCurrentIndex(-1);
        bind(combo, "cb");
        combo->addItems({QStringLiteral("Eins"), QStringLiteral("Zwei")});
        bind(slider, "s");
        // The list gets its key and tag by hand; the columns name and qty let a {"rows":[...]}
        // document fill one row per object.
        list->JSONKey = QStringLiteral("l");
        list->FormTag = QStringLiteral("cfg");
        list->setColumns({QStringLiteral("name"), QStringLiteral("qty")});
        bind(date, "d");
        bind(widget, "w");
        bind(swBool, "sb");
        bind(swInt, "si");
        // Makes this switch store 1 or 0 instead of true or false.
        swInt->isBoolean = false;
    }
    static void bind(JSONBinding* b, const char* key)
    {
        b->JSONKey = QString::fromLatin1(key);
        b->FormTag = QStringLiteral("cfg");
    }
};
