#pragma once
#include <QString>
#include <QStringList>

namespace Platform {
// The command line of the running process with this id, split into its
// arguments (the program first); empty when there is no such process or its
// command line cannot be read (another account's process, for instance).
QStringList processArguments(qint64 pid);
// True when the running process with this id is a Python interpreter that
// runs `file` (the same file, however its path is spelled) as its program,
// under the calling account: the script is the interpreter's first argument
// after its own options. A process that only names the file among its
// arguments (an editor, "tail -f", another script given it as data) is not.
// A process id can be reused by another program once its process has ended:
// this tells whether the process behind an id still is the one that was meant.
bool processRunsFile(qint64 pid, const QString& file);
// True when the process with this id runs under the calling account.
bool runsUnderCurrentAccount(qint64 pid);
}
