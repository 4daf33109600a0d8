#pragma once
#include <QString>

namespace Platform {
// Ends the process with this id directly (no shell involved). Refuses ids
// that are not positive and the calling process itself. True when the signal
// or termination request was delivered.
bool killProcess(qint64 pid);
// True when a process with this id exists.
bool processExists(qint64 pid);
// The id of the calling process.
qint64 currentProcessId();
}
