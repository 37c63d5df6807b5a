// Blocks on pages of their own and their heap fallback hold the same bytes:
// zeroed when made, and what is written stays, block apart from block.

#include "platform/memory/mapped_bytes.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "platform/async/workers.h"

using namespace korvanta::platform;

namespace {

void fill(char* at, size_t size, unsigned seed) {
    for (size_t i = 0; i < size; ++i) at[i] = char((i * 131 + seed) & 0xff);
}

bool allZero(const char* at, size_t size) {
    for (size_t i = 0; i < size; ++i)
        if (at[i] != 0) return false;
    return true;
}

TEST(MappedBytes, TheHeapFallbackHoldsTheSameBytesAsAMapping) {
    for (const size_t size :
         {size_t(1), size_t(4095), size_t(4096), size_t(70000), size_t(3) << 20}) {
        SCOPED_TRACE(size);
        MappedBytes mapped(size);
        // Freed dirty bytes the heap is likely to hand out again.
        delete[] static_cast<char*>(std::memset(new char[size], 0xab, size));
        MappedBytes heap(size, MappedBytes::Source::heap);
        EXPECT_FALSE(heap.mapped());
        ASSERT_EQ(mapped.size(), size);
        ASSERT_EQ(heap.size(), size);
        EXPECT_TRUE(allZero(mapped.data(), size));
        EXPECT_TRUE(allZero(heap.data(), size));
        fill(mapped.data(), size, 7);
        fill(heap.data(), size, 7);
        EXPECT_EQ(std::memcmp(mapped.data(), heap.data(), size), 0);
    }
    MappedBytes none(0, MappedBytes::Source::heap);
    EXPECT_EQ(none.size(), 0u);
}

// Blocks carved from the arena (its mappings made present ahead on a
// worker) keep what was written into each, across several mappings.
TEST(MappedBytes, ArenaBlocksKeepTheirBytesApart) {
    BytesArena arena;
    std::vector<std::shared_ptr<MappedBytes>> blocks;
    std::vector<size_t> sizes;
    for (unsigned k = 0; k < 30; ++k) {
        const size_t size = 1000 + size_t(k) * 37'000 + (k % 5 == 0 ? (size_t(9) << 20) : 0);
        auto block = arena.take(size);
        ASSERT_EQ(block->size(), size);
        ASSERT_TRUE(allZero(block->data(), size)) << k;
        fill(block->data(), size, k);
        blocks.push_back(block);
        sizes.push_back(size);
    }
    waitForWorkers();
    for (unsigned k = 0; k < blocks.size(); ++k) {
        MappedBytes expected(sizes[k], MappedBytes::Source::heap);
        fill(expected.data(), sizes[k], k);
        EXPECT_EQ(std::memcmp(blocks[k]->data(), expected.data(), sizes[k]), 0) << k;
    }
}

}  // namespace
