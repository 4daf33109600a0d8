#pragma once
#include <QCloseEvent>
#include <QDialog>
#include <QKeyEvent>

// A modal window that only the program closes (and the application quitting):
// no close box, Escape and the keyboard's accept/reject do nothing, and a close
// request of the window system is refused until the program allows it.
// closing() runs once, as the window closes; the modal wait then ends.
class ProgramClosedDialog : public QDialog {
public:
    using QDialog::QDialog;

protected:
    // From now on the window may close.
    void allowClose() { m_allowClose = true; }
    // The window closes (its own closing steps).
    virtual void closing() {}

    void done(int r) override
    {
        if (m_allowClose) QDialog::done(r);
    }
    void keyPressEvent(QKeyEvent* e) override
    {
        if (e->key() == Qt::Key_Escape) {
            e->accept();
            return;
        }
        QDialog::keyPressEvent(e);
    }
    void closeEvent(QCloseEvent* e) override
    {
        if (e->spontaneous() && !m_allowClose) {
            e->ignore();
            return;
        }
        m_allowClose = true;
        closing();
        QDialog::closeEvent(e);
        // Ends a modal wait, if any.
        QDialog::done(QDialog::Accepted);
    }

private:
    bool m_allowClose = false;
};
