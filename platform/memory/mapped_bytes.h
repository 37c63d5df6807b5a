#pragma once
// A block of bytes on pages of its own, given back to the system whole when
// it goes. For large buffers that outlive what is allocated around them and
// go at other times: from the heap they would leave holes it can rarely
// fill again.

#include <cstddef>
#include <memory>

namespace korvanta::platform {

class MappedBytes {
public:
    // Where the bytes come from: pages of their own, or the heap (where the
    // system maps none, and for tests of that path).
    enum class Source { mapped, heap };
    // size bytes, zeroed.
    explicit MappedBytes(size_t size, Source source = Source::mapped);
    // size bytes at data inside a larger mapping, which the block keeps.
    MappedBytes(std::shared_ptr<const void> whole, char* data, size_t size);
    ~MappedBytes();
    MappedBytes(const MappedBytes&) = delete;
    MappedBytes& operator=(const MappedBytes&) = delete;

    char* data() { return data_; }
    const char* data() const { return data_; }
    size_t size() const { return size_; }
    bool mapped() const { return mapped_ || whole_; }

private:
    char* data_ = nullptr;
    size_t size_ = 0;
    bool mapped_ = false;
    std::shared_ptr<const void> whole_;
};

// Blocks filled one after another, each as it is taken, carved from large
// mappings on huge pages made present before they are filled (the room of
// the next blocks on another thread): on a virtual machine the first write
// to each fresh 4 KB page costs microseconds, hundreds of megabytes of texts
// seconds. A mapping goes once every block of it went. Used by one thread
// at a time.
class BytesArena {
public:
    std::shared_ptr<MappedBytes> take(size_t size);

private:
    struct Region;
    std::weak_ptr<Region> region_;
    size_t used_ = 0;
    size_t present_ = 0;
};

}  // namespace korvanta::platform
