#include "platform/memory/mapped_bytes.h"

#include <sys/mman.h>

#include <QThreadPool>
#include <algorithm>
#include <cstdint>
#include <new>

#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23
#endif

namespace korvanta::platform {

namespace {

constexpr size_t kHuge = size_t(2) << 20;
// Room of one arena mapping; a larger block gets a mapping of its own. A
// mapping stays whole while any block of it is held.
constexpr size_t kRegionBytes = size_t(32) << 20;

size_t roundUp(size_t n, size_t to) { return (n + to - 1) / to * to; }

}  // namespace

MappedBytes::MappedBytes(size_t size) : size_(size) {
    if (size == 0) return;
    // Populated at once: every user fills the block whole, and touching its
    // pages one fault at a time costs several times more.
    void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
    if (p != MAP_FAILED) {
        data_ = static_cast<char*>(p);
        mapped_ = true;
        return;
    }
    // No mapping to be had: the heap's bytes serve as well.
    data_ = new char[size];
}

MappedBytes::MappedBytes(std::shared_ptr<const void> whole, char* data, size_t size)
    : data_(data), size_(size), whole_(std::move(whole)) {}

MappedBytes::~MappedBytes() {
    if (whole_) return;
    if (mapped_)
        munmap(data_, size_);
    else
        delete[] data_;
}

// One mapping of the arena, aligned to a huge page.
struct BytesArena::Region {
    char* mapping = nullptr;
    size_t mapped = 0;
    char* base = nullptr;  // 2 MB-aligned, kRegionBytes long
    Region() {
        mapped = kRegionBytes + kHuge;
        void* p = mmap(nullptr, mapped, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        if (p == MAP_FAILED) {
            mapping = nullptr;
            return;
        }
        mapping = static_cast<char*>(p);
        base = reinterpret_cast<char*>(roundUp(uintptr_t(mapping), kHuge));
        // Refused where huge pages are off: then only the pages come present
        // in advance.
        madvise(base, kRegionBytes, MADV_HUGEPAGE);
    }
    ~Region() {
        if (mapping) munmap(mapping, mapped);
    }
    Region(const Region&) = delete;
    Region& operator=(const Region&) = delete;
};

std::shared_ptr<MappedBytes> BytesArena::take(size_t size) {
    if (size == 0 || size > kRegionBytes / 4) return std::make_shared<MappedBytes>(size);
    std::shared_ptr<Region> region = region_.lock();
    if (!region || used_ + size > kRegionBytes) {
        region = std::make_shared<Region>();
        // No mapping to be had: a block of its own.
        if (!region->mapping) return std::make_shared<MappedBytes>(size);
        region_ = region;
        used_ = present_ = 0;
    }
    char* at = region->base + used_;
    used_ = roundUp(used_ + size, 64);
    // A kernel without it leaves the pages to fault in as they are written.
    const size_t present = std::min(kRegionBytes, roundUp(used_, kHuge));
    for (; present_ < present; present_ += kHuge)
        madvise(region->base + present_, kHuge, MADV_POPULATE_WRITE);
    // The room of the next two blocks of this size is made present on
    // another thread meanwhile: the one filling the blocks has the reading
    // to do, and a core is often free while it does. Written before it is
    // present, a page only faults in as it would have.
    // Only where such blocks still fit: the rest of the mapping stays unused.
    size_t fits = used_;
    for (int n = 0; n < 2 && fits + size <= kRegionBytes; ++n) fits = roundUp(fits + size, 64);
    const size_t ahead = std::min(kRegionBytes, roundUp(fits, kHuge));
    if (ahead > present_) {
        char* from = region->base + present_;
        const size_t bytes = ahead - present_;
        present_ = ahead;
        // A huge page a call: the call holds the process's map lock, which
        // the event loop's own page faults may wait on behind a writer.
        QThreadPool::globalInstance()->start([region, from, bytes] {
            for (size_t done = 0; done < bytes; done += kHuge)
                madvise(from + done, std::min(kHuge, bytes - done), MADV_POPULATE_WRITE);
        });
    }
    return std::make_shared<MappedBytes>(std::shared_ptr<const void>(region), at, size);
}

}  // namespace korvanta::platform
