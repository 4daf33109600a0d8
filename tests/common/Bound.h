#pragma once
// The bound of the tests' waits.

namespace testsupport {

// How long a test waits at most for what it awaits, in ms: far beyond what
// it takes on a machine that is busy with other work as well. The bound only
// keeps a broken test from hanging; it is no expectation of speed. A test
// that needs the shop or the engine to be slow holds them until it releases
// them, and never races a wait against a delay.
inline constexpr int kBoundMs = 120000;

} // namespace testsupport
