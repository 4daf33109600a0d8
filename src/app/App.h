#pragma once
#include <QApplication>
#include <memory>

#include "app/DialogTool.h"
#include "platform/HiddenWindowPresses.h"
#include "platform/NamedMutex.h"

// The application object: one per process. Holds the single-instance mutex
// and the shared dialog helper, quits when the last window closes and
// swallows every exception that escapes an event handler, so the program
// keeps running.
class App : public QApplication {
    Q_OBJECT
public:
    App(int& argc, char** argv);
    ~App() override;

    // The process's application object (the program's App() accessor).
    static App* instance();

    static constexpr int MajorVersion = 26;
    static constexpr int MinorVersion = 0;
    static constexpr int BugVersion = 0;
    static constexpr int NonReleaseVersion = 0;
    static constexpr int StageCode = 3; // final release
    static QString Version() { return QStringLiteral("26.0.0"); }

    // The single-instance guard; null until the main window's opening sets it.
    std::unique_ptr<NamedMutex> Mutex;
    // Created by the opening, kept for the process's lifetime.
    std::unique_ptr<::DialogTool> DialogTool;

    // Lets exceptions from event handlers count as handled.
    bool notify(QObject* receiver, QEvent* event) override;

    // Number of exceptions swallowed so far (for diagnostics and tests).
    int swallowedExceptions() const { return m_swallowed; }

    // The exit code the program ends with when its event loop returns 0: a
    // start without a window that could not do its work ends with 1.
    int requestedExitCode = 0;

private:
    void Event_Opening();
    void Event_Closing();
    int m_swallowed = 0;
    std::unique_ptr<Platform::HiddenWindowPresses> m_hiddenWindowPresses;
};
