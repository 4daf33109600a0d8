#pragma once
#include <QString>
#include <QStringList>

namespace Platform {
// The command line of the running process with this id, split into its
// arguments (the program first); empty when there is no such process or its
// command line cannot be read (another account's process, for instance).
QStringList processArguments(qint64 pid);
// True when the running process with this id was started with `file` as one
// of its arguments (the same file, however its path is spelled). A process id
// can be reused by another program once its process has ended: this tells
// whether the process behind an id still is the one that was meant.
bool processRunsFile(qint64 pid, const QString& file);
}
