#include "platform/memory/mapped_bytes.h"

#include <sys/mman.h>

#include <cstdint>
#include <new>

namespace korvanta::platform {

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

MappedBytes::~MappedBytes() {
    if (mapped_)
        munmap(data_, size_);
    else
        delete[] data_;
}

bool preferHugePages(const void* data, size_t bytes) {
    constexpr uintptr_t kHuge = uintptr_t(2) << 20;
    const uintptr_t from = (uintptr_t(data) + kHuge - 1) & ~(kHuge - 1);
    const uintptr_t to = (uintptr_t(data) + uintptr_t(bytes)) & ~(kHuge - 1);
    if (to <= from) return true;
    return madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE) == 0;
}

}  // namespace korvanta::platform
