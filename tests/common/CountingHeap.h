#pragma once
// The heap a test program takes through operator new, counted: what is in
// use and the most that was at once, in the allocator's blocks (with
// glibc: what each block really takes). Link CountingHeap.cpp into the
// program: it replaces the global operator new and delete.
#include <cstddef>

namespace countingheap {

std::size_t inUse();
// The most in use since the last resetPeak().
std::size_t peak();
void resetPeak();

} // namespace countingheap
