#pragma once
#include <QString>

// Where the program lives, and the line-end texts.
namespace OS {
// The folder holding the program file, native form, ending with the native
// separator, so names can be appended directly.
QString app_resources_path();
// Joins a relative resource path to the program folder. Both '\' and '/' in
// `relative` become the native separator. An absolute path is returned
// normalised but not re-rooted.
QString joinPath(const QString& relative);
// Turns both separators into the native one.
QString nativeSeparators(const QString& path);
// The program folder in the form command lines take, ending with a separator.
QString shellPath();

QString CR();
QString LF();
QString CRLF();

// Tests point the program folder at the assembled program folder.
void setAppResourcesPathForTesting(const QString& folder);
}
