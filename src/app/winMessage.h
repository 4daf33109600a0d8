#pragma once
#include <QDialog>
#include <QPushButton>
#include <QTextEdit>

// The fixed notice "Wichtiger Hinweis", shown modally; "OK" is the only way
// out. One instance at a time, like every secondary window.
class winMessage : public QDialog {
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
    void closeEvent(QCloseEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    void done(int r) override;

private:
    winMessage();
    QTextEdit* m_text;
    QPushButton* m_ok;
    bool m_allowClose = false;
};
