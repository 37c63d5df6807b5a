#pragma once
// A block of bytes on pages of its own, given back to the system whole when
// it goes. For large buffers that outlive what is allocated around them and
// go at other times: from the heap they would leave holes it can rarely
// fill again.

#include <cstddef>

namespace korvanta::platform {

class MappedBytes {
public:
    explicit MappedBytes(size_t size);
    ~MappedBytes();
    MappedBytes(const MappedBytes&) = delete;
    MappedBytes& operator=(const MappedBytes&) = delete;

    char* data() { return data_; }
    const char* data() const { return data_; }
    size_t size() const { return size_; }

private:
    char* data_ = nullptr;
    size_t size_ = 0;
    bool mapped_ = false;
};

}  // namespace korvanta::platform
