// Large blocks of the converter's storage. Touching a fresh page of memory
// costs a fault of the system, and a document's storage runs to many
// thousands of pages: where the system offers it, the large blocks are
// backed by huge pages (2 MiB each), which take one fault where 512 small
// ones would take one each.
#pragma once

#include <cstddef>
#include <vector>

namespace MKMemory {

// Asks the system to back the whole huge pages inside [p, p + bytes) with
// huge pages, when they are touched. The contents do not change. Does
// nothing where the system has no such request, or for a range that holds
// no whole huge page.
void AdviseHugePages(void* p, std::size_t bytes);

// From this size on a block is worth the request.
constexpr std::size_t kHugePage = std::size_t(2) << 20;

// A block of memory of its own, its contents undefined; a large one begins
// on a huge page and is advised for huge pages.
class Block {
public:
    Block() = default;
    explicit Block(std::size_t bytes);
    Block(Block&& other) noexcept;
    Block& operator=(Block&& other) noexcept;
    ~Block();
    char* data() const { return mData; }
    std::size_t size() const { return mSize; }

private:
    void* mRaw = nullptr;
    char* mData = nullptr;
    std::size_t mSize = 0;
};

} // namespace MKMemory

// Storage handed out in pieces that stay where they are until the whole
// goes: slabs that grow with what is taken (from 128 KiB to 64 MiB), each
// advised for huge pages. Pages of a slab that are never touched cost no
// memory.
class MKSlabs {
public:
    MKSlabs() = default;
    MKSlabs(const MKSlabs&) = delete;
    MKSlabs& operator=(const MKSlabs&) = delete;
    ~MKSlabs();
    // bytes of storage at a multiple of alignment (a power of two, at most
    // 64 KiB); its contents are undefined.
    void* Take(std::size_t bytes, std::size_t alignment);

private:
    static constexpr std::size_t kFirstSlab = std::size_t(128) << 10;
    static constexpr std::size_t kLargestSlab = std::size_t(64) << 20;
    std::vector<void*> mSlabs;
    char* mCursor = nullptr;
    char* mEnd = nullptr;
    std::size_t mNextSize = kFirstSlab;
};
