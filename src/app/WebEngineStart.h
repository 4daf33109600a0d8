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

QByteArray quietChromiumFlags();
QByteArray quietLoggingRules();

} // namespace WebEngineStart
