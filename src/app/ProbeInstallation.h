#pragma once
#include <QStringList>

// Start-up probes: are the program's folders there and writable, are ports free.
class ProbeInstallation {
public:
    // True when every folder exists and takes a probe file. Stops at the first
    // failure, which it reports to the user in a message box.
    bool testPermission(const QStringList& folders);
    // True when no listed port is in use on this machine. Stops at the first
    // busy port, which it reports to the user.
    bool testPort(const QStringList& ports);
    // The program folder, ending with a separator.
    QString getAppResourcesPath() const;
};
