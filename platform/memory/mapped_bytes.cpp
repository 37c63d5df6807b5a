#include "platform/memory/mapped_bytes.h"

#include <algorithm>
#include <cstdint>
#include <new>

#include "platform/async/workers.h"

// Pages of their own where the system has them; elsewhere every block is
// the heap's (the same bytes, only without the page tuning).
#if __has_include(<sys/mman.h>)
#include <sys/mman.h>
#define KORVANTA_MAPPED 1
#else
#define KORVANTA_MAPPED 0
#endif

// Linux's advice to make pages present ahead; the kernel of an older Linux
// refuses it and the pages fault in as they are written.
#if KORVANTA_MAPPED && defined(__linux__) && !defined(MADV_POPULATE_WRITE)
#define MADV_POPULATE_WRITE 23
#endif

namespace korvanta::platform {

namespace {

constexpr size_t kHuge = size_t(2) << 20;
// Room of one arena mapping; a larger block gets a mapping of its own. A
// mapping stays whole while any block of it is held.
constexpr size_t kRegionBytes = size_t(32) << 20;

size_t roundUp(size_t n, size_t to) { return (n + to - 1) / to * to; }

#if KORVANTA_MAPPED
// A fresh anonymous mapping, or null. Populated at once where the system can:
// every user fills the block whole, and touching its pages one fault at a
// time costs several times more; a system that refuses the flag maps plain.
char* mapFresh(size_t size) {
#ifdef MAP_POPULATE
    void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
    if (p != MAP_FAILED) return static_cast<char*>(p);
#endif
    void* plain = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return plain == MAP_FAILED ? nullptr : static_cast<char*>(plain);
}
#endif

// Makes the pages present before they are written, where the system can.
void prefault([[maybe_unused]] char* at, [[maybe_unused]] size_t bytes) {
#if KORVANTA_MAPPED && defined(MADV_POPULATE_WRITE)
    madvise(at, bytes, MADV_POPULATE_WRITE);
#endif
}

}  // namespace

MappedBytes::MappedBytes(size_t size, Source source) : size_(size) {
    if (size == 0) return;
#if KORVANTA_MAPPED
    if (source == Source::mapped) {
        if (char* p = mapFresh(size)) {
            data_ = p;
            mapped_ = true;
            return;
        }
    }
#else
    (void)source;
#endif
    // No mapping to be had: the heap's bytes serve as well, zeroed as a
    // fresh mapping's are.
    data_ = new char[size]();
}

MappedBytes::MappedBytes(std::shared_ptr<const void> whole, char* data, size_t size)
    : data_(data), size_(size), whole_(std::move(whole)) {}

MappedBytes::~MappedBytes() {
    if (whole_) return;
#if KORVANTA_MAPPED
    if (mapped_) {
        munmap(data_, size_);
        return;
    }
#endif
    delete[] data_;
}

// One mapping of the arena, aligned to a huge page.
struct BytesArena::Region {
    char* mapping = nullptr;
    size_t mapped = 0;
    char* base = nullptr;  // 2 MB-aligned, kRegionBytes long
    Region() {
#if KORVANTA_MAPPED
        mapped = kRegionBytes + kHuge;
#ifdef MAP_NORESERVE
        constexpr int kFlags = MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE;
#else
        constexpr int kFlags = MAP_PRIVATE | MAP_ANONYMOUS;
#endif
        void* p = mmap(nullptr, mapped, PROT_READ | PROT_WRITE, kFlags, -1, 0);
        if (p == MAP_FAILED) return;
        mapping = static_cast<char*>(p);
        base = reinterpret_cast<char*>(roundUp(uintptr_t(mapping), kHuge));
#ifdef MADV_HUGEPAGE
        // Refused where huge pages are off: then only the pages come present
        // in advance.
        madvise(base, kRegionBytes, MADV_HUGEPAGE);
#endif
#endif
    }
    ~Region() {
#if KORVANTA_MAPPED
        if (mapping) munmap(mapping, mapped);
#endif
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
    for (; present_ < present; present_ += kHuge) prefault(region->base + present_, kHuge);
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
        runOnWorker(
            [region, from, bytes] {
                for (size_t done = 0; done < bytes; done += kHuge)
                    prefault(from + done, std::min(kHuge, bytes - done));
            },
            nullptr);
    }
    return std::make_shared<MappedBytes>(std::shared_ptr<const void>(region), at, size);
}

}  // namespace korvanta::platform
