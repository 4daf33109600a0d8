#pragma once
#include <QDialog>
#include <QPushButton>
#include <QTextEdit>
#include <functional>

// Shows one text under a caller's title, modally, with a "Continue" button.
// One instance at a time: the accessor returns the open window or builds a
// new one; a closed window is gone.
class PythonEngineV2Info : public QDialog {
    Q_OBJECT
public:
    // The open window, or a new one as laid out.
    static PythonEngineV2Info* instance();
    // The open window, or null.
    static PythonEngineV2Info* openInstance();

    // Fills the window and shows it modally at left 0, top 50 of the
    // desktop; returns once it has been closed. A call while the window is
    // already shown modally only replaces its title, text and position.
    static void showInfo(const QString& title, const QString& text);

    // Called (from inside the modal wait) each time the window has been
    // shown, so tests can read and close it.
    static void setShownHook(std::function<void(PythonEngineV2Info*)> hook);

    QTextEdit* txtMessage() const { return m_text; }
    QPushButton* btnClose() const { return m_close; }

    void btnClose_Pressed();
    void txtMessage_TextChanged() {}

protected:
    void resizeEvent(QResizeEvent* e) override;
    void showEvent(QShowEvent* e) override;

private:
    PythonEngineV2Info();
    QTextEdit* m_text;
    QPushButton* m_close;
    bool m_inModal = false;
};
