#pragma once
#include "app/ProgramClosedDialog.h"
#include <QLabel>
#include <QPointer>
#include <QProgressBar>

// A progress bar whose indeterminate mode keeps its maximum (a plain
// QProgressBar expresses that mode as the range 0..0).
class ProgressBar : public QProgressBar {
    Q_OBJECT
public:
    using QProgressBar::QProgressBar;
    void setMaximumValue(int max);
    int maximumValue() const { return m_max; }
    void setIndeterminate(bool on);
    bool indeterminate() const { return m_indeterminate; }
    void setCurrentValue(int v);
    int currentValue() const { return m_value; }

private:
    int m_max = 100;
    int m_value = 0;
    bool m_indeterminate = false;
};

// The small modal "Status" window shown while an order job runs on the
// engine. One instance at a time: instance() returns the open one or builds
// a new, hidden one; a closed window is never handed out again.
class winProgress : public ProgramClosedDialog {
    Q_OBJECT
public:
    static winProgress* instance();

    ProgressBar* pbProgressbar() const { return m_bar; }
    QLabel* lblStatus() const { return m_status; }
    QLabel* lblCounter() const { return m_counter; }

    // Shows the window modally; returns when it has been closed.
    int showModal();

    // Lets the engine delay pump events like every waiting call.
    void delay(int ticks);

protected:
    void closing() override;

private:
    winProgress();
    void Event_Closing();

    ProgressBar* m_bar;
    QLabel* m_status;
    QLabel* m_counter;
    bool m_closing = false;

public:
    // Closes the window on the program's request (the only way it closes).
    bool close();
};
