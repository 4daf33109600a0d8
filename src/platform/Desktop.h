#pragma once
#include <QString>

namespace Platform {
// Opens a web address in the default browser. Never goes through a shell.
bool openUrl(const QString& url);
// Opens a file or folder with the desktop's opener. Never goes through a shell.
bool openPath(const QString& path);
}
