/*
 * Replaces the global operator new and delete so that every block goes through take and give,
 * which add or subtract the block's real size to an atomic in-use total and raise an atomic peak.
 * resetPeak sets the peak to what is in use now, so peak() minus an earlier inUse() gives the most
 * that the code in between added.
 */
#include "common/CountingHeap.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <new>

#if defined(__GLIBC__) || defined(_WIN32)
#include <malloc.h>
#endif

namespace {

std::atomic<std::size_t> g_inUse{0};
std::atomic<std::size_t> g_peak{0};

// What the block at p takes.
std::size_t blockOf(void* p)
{
#if defined(__GLIBC__)
    return malloc_usable_size(p) + sizeof(std::size_t); // the block's header beside what it gives
#elif defined(_WIN32)
    return _msize(p);
#else
#error "the size of a heap block is not known on this system"
#endif
}

void* take(std::size_t size)
{
    // A zero-byte request asks for one byte, so that a null result can only mean failure and
    // throws bad_alloc.
    void* p = std::malloc(size ? size : 1);
    if (!p) throw std::bad_alloc();
    const std::size_t now = g_inUse += blockOf(p);
    std::size_t seen = g_peak.load();
    // On failure compare_exchange_weak reloads seen, so the loop stops once the peak is at least
    // now, even if another thread raises it meanwhile.
    while (now > seen && !g_peak.compare_exchange_weak(seen, now)) {
    }
    return p;
}

void give(void* p)
{
    if (!p) return;
    // The block is measured before free, while it still belongs to this program.
    g_inUse -= blockOf(p);
    std::free(p);
}

} // namespace

namespace countingheap {
std::size_t inUse() { return g_inUse.load(); }
std::size_t peak() { return g_peak.load(); }
void resetPeak() { g_peak = g_inUse.load(); }
} // namespace countingheap

void* operator new(std::size_t size) { return take(size); }
void* operator new[](std::size_t size) { return take(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept
{
    try {
        return take(size);
    } catch (...) {
        return nullptr;
    }
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept { return operator new(size, tag); }
void operator delete(void* p) noexcept { give(p); }
void operator delete[](void* p) noexcept { give(p); }
void operator delete(void* p, std::size_t) noexcept { give(p); }
void operator delete[](void* p, std::size_t) noexcept { give(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { give(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { give(p); }
