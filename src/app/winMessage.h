#pragma once
#include "app/ProgramClosedDialog.h"
#include <QPushButton>
#include <QTextEdit>

// The fixed notice "Wichtiger Hinweis", shown modally; "OK" is the only way
// out. One instance at a time, like every secondary window.
class winMessage : public ProgramClosedDialog {
    Q_OBJECT
public:
    static winMessage* instance();
    // The notice text as laid out, with its CR LF line ends.
    static QString noticeText();

    QTextEdit* TextArea1() const { return m_text; }
    QPushButton* btnSelect() const { return m_ok; }

    int showModal() { return exec(); }
    void btnSelect_Pressed();

protected:
    void closing() override;

private:
    winMessage();
    QTextEdit* m_text;
    QPushButton* m_ok;
};
