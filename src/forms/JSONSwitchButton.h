#pragma once
#include "controls/SwitchButton.h"
#include "forms/JSONBinding.h"

// The on/off switch bound to a key of a form document. A user's flip is told
// first to the form controller that registered the switch, then raised as
// onChanged to the owner; an unregistered switch flips and tells nobody.
// Setting Value from code (the form's set and clear) raises nothing.
class JSONSwitchButton : public SwitchButton, public JSONLinkedBinding {
    Q_OBJECT
public:
    explicit JSONSwitchButton(QWidget* parent = nullptr);

    // true: the document holds JSON true/false; false: the number 1 or 0.
    bool isBoolean = true;

protected:
    void userChanged() override;
};
