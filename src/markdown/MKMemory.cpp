#include "markdown/MKMemory.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <new>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace MKMemory {

void AdviseHugePages(void* p, std::size_t bytes)
{
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    if (bytes < kHugePage)
        return;
    const auto begin = reinterpret_cast<std::uintptr_t>(p);
    const std::uintptr_t first = (begin + kHugePage - 1) & ~(kHugePage - 1);
    const std::uintptr_t last = (begin + bytes) & ~(kHugePage - 1);
    if (last > first)
        madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);   // a refusal changes nothing
#else
    (void)p;
    (void)bytes;
#endif
}

Block::Block(std::size_t bytes) : mSize(bytes)
{
    const bool huge = bytes >= kHugePage;
    mRaw = std::malloc(huge ? bytes + kHugePage : std::max<std::size_t>(bytes, 1));
    if (!mRaw)
        throw std::bad_alloc();
    mData = static_cast<char*>(mRaw);
    if (huge) {
        const auto a = reinterpret_cast<std::uintptr_t>(mRaw);
        mData = reinterpret_cast<char*>((a + kHugePage - 1) & ~(kHugePage - 1));
        AdviseHugePages(mData, bytes);
    }
}

Block::Block(Block&& other) noexcept : mRaw(other.mRaw), mData(other.mData), mSize(other.mSize)
{
    other.mRaw = nullptr;
    other.mData = nullptr;
    other.mSize = 0;
}

Block& Block::operator=(Block&& other) noexcept
{
    if (this != &other) {
        std::free(mRaw);
        mRaw = other.mRaw;
        mData = other.mData;
        mSize = other.mSize;
        other.mRaw = nullptr;
        other.mData = nullptr;
        other.mSize = 0;
    }
    return *this;
}

Block::~Block()
{
    std::free(mRaw);
}

} // namespace MKMemory

MKSlabs::~MKSlabs()
{
    for (void* slab : mSlabs)
        std::free(slab);
}

void* MKSlabs::Take(std::size_t bytes, std::size_t alignment)
{
    auto aligned = [alignment](char* p) {
        const auto a = reinterpret_cast<std::uintptr_t>(p);
        return reinterpret_cast<char*>((a + alignment - 1) & ~(std::uintptr_t(alignment) - 1));
    };
    if (mCursor) {
        char* p = aligned(mCursor);
        if (p <= mEnd && static_cast<std::size_t>(mEnd - p) >= bytes) {
            mCursor = p + bytes;
            return p;
        }
    }
    // A new slab; one for a large piece alone is as large as the piece.
    // A slab of huge pages begins on one, so that none of it is left to
    // small pages (the room before the start is never touched).
    std::size_t size = std::max(mNextSize, bytes + alignment);
    mNextSize = std::min(mNextSize * 2, kLargestSlab);
    const bool huge = size >= MKMemory::kHugePage;
    if (huge)
        size = (size + MKMemory::kHugePage - 1) & ~(MKMemory::kHugePage - 1);
    mSlabs.reserve(mSlabs.size() + 1);
    void* slab = std::malloc(huge ? size + MKMemory::kHugePage : size);
    if (!slab)
        throw std::bad_alloc();
    mSlabs.push_back(slab);
    char* begin = static_cast<char*>(slab);
    if (huge) {
        const auto a = reinterpret_cast<std::uintptr_t>(slab);
        begin = reinterpret_cast<char*>((a + MKMemory::kHugePage - 1) & ~(MKMemory::kHugePage - 1));
        MKMemory::AdviseHugePages(begin, size);
    }
    char* p = aligned(begin);
    char* end = begin + size;
    if (!mCursor || static_cast<std::size_t>(end - p) - bytes >= static_cast<std::size_t>(mEnd - mCursor)) {
        // The rest of the new slab serves the next pieces, when it is more
        // than the old one has left.
        mCursor = p + bytes;
        mEnd = end;
    }
    return p;
}
