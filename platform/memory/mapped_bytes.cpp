#include "platform/memory/mapped_bytes.h"

#include <sys/mman.h>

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

}  // namespace korvanta::platform
