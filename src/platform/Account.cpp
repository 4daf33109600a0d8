#include "platform/Account.h"

#ifndef _WIN32
#include <unistd.h>
#endif

namespace Platform {

#ifdef _WIN32
bool runsAsRoot() { return false; }
#else
bool runsAsRoot() { return ::geteuid() == 0; }
#endif

} // namespace Platform
