#pragma once

namespace Platform {
// True when the program runs with the rights of the system's administrator
// account itself (root: effective user id 0). Windows has no such single
// account: there it is always false.
bool runsAsRoot();
}
