#pragma once
#include <QString>
#include <QStringList>

// Every message box and file or folder chooser of the program goes through
// the current DialogBackend, so tests can record the texts shown and script
// the answers instead of blocking. Texts are passed exactly as composed
// (CR or CR LF line ends); only the Qt backend turns lone CRs into breaks,
// and it shows every text as plain text (never as markup or links).
class DialogBackend {
public:
    virtual ~DialogBackend() = default;
    // A plain modal message box with one button to close it. `orders`: the
    // numbers of the orders the text asks the user to deal with, in the
    // order it names them (given beside it, never read out of it); the box
    // offers to copy them where it shows its text shortened.
    virtual void message(const QString& text, const QString& title, const QStringList& orders) = 0;
    // Returns the caption of the button pressed, or "" when closed otherwise.
    virtual QString confirm(const QString& message, const QString& actionCaption,
                            const QString& cancelCaption) = 0;
    // Each chooser returns "" (or an empty list) when cancelled.
    virtual QString selectFolder(const QString& initialFolder, const QString& title,
                                 const QString& actionCaption, const QString& cancelCaption) = 0;
    virtual QStringList selectFiles(const QString& initialFolder, const QString& title,
                                    const QString& prompt, const QString& actionCaption,
                                    const QString& cancelCaption, bool multiple) = 0;
};

namespace Dialogs {
// The backend in use; the Qt one unless a test installed another.
DialogBackend& backend();
// Installs a backend (nullptr restores the Qt one). The caller keeps ownership.
void setBackend(DialogBackend* b);
// A start without a window: from now on, in place of the Qt backend, every
// message goes to the standard error output and the program's log, and every
// question or chooser counts as cancelled. A backend installed with
// setBackend still comes first.
void useHeadless();
// A message for the user of a start without a window: to the standard error
// output and the program's log.
void tellWithoutWindow(const QString& text);
// How many messages went that way.
int headlessMessageCount();
// True once useHeadless() was called: no window may wait for the user.
bool isHeadless();
// A problem that kept the program from working: shown like MsgBox and also
// written to the program's log.
void report(const QString& text);
// Turns lone CRs (and CR LF) into LF for display.
QString displayText(const QString& text);
}

// The program's plain message box; `orders` as DialogBackend::message.
void MsgBox(const QString& text, const QString& title = QString(), const QStringList& orders = {});

// Confirm, folder and file dialogs. Keeps no state between calls.
class DialogTool {
public:
    virtual ~DialogTool() = default;
    // The caption of the button pressed, or "" when closed another way.
    virtual QString ConfirmDialog(const QString& message, const QString& actionCaption,
                                  const QString& cancelCaption);
    // The chosen folder, or "" when cancelled. An empty initial folder starts
    // at the default place.
    virtual QString SelectFolderDialog(const QString& initialFolder, const QString& title,
                                       const QString& actionCaption, const QString& cancelCaption);
    // The chosen file, or "" when cancelled.
    virtual QString SelectFileDialog(const QString& initialFolder, const QString& title,
                                     const QString& prompt, const QString& actionCaption,
                                     const QString& cancelCaption);
    // All chosen files.
    virtual QStringList SelectFileMultiDialog(const QString& initialFolder, const QString& title,
                                              const QString& prompt, const QString& actionCaption,
                                              const QString& cancelCaption);
};
