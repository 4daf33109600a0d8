#pragma once
#include <QByteArray>

// What the web engine must know before the application object exists (it
// reads the process's environment when it starts).
namespace WebEngineStart {

// Prepares the environment for the web engine:
// - as root, and only then, its sandbox off: the sandbox cannot run for
//   root, and the web engine would end the program at start-up with its own
//   English text;
// - the diagnostics of the web engine and of the toolkit quiet (only
//   critical ones), so that the standard error output carries the program's
//   own messages. A user's own QTWEBENGINE_CHROMIUM_FLAGS come after these
//   and win; a user's own QT_LOGGING_RULES stand.
void prepare(bool asRoot);

// Lets the web engine give an assistive technology (a screen reader) the
// controls of its pages with their names, while one is active: without it,
// the web engine on Linux never does, and a page's controls are announced as
// the nameless widget that takes the view's keys. The web engine reads it
// when it starts (once the application object exists); a user's own
// setting stands.
void allowAccessibility();

QByteArray quietChromiumFlags();
QByteArray quietLoggingRules();

} // namespace WebEngineStart
