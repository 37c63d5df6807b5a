#include "app/services/reports/report_computation.h"

#include <QElapsedTimer>
#include <algorithm>
#include <atomic>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace korvanta {

namespace {

// Free heap grown by less than this since the last time is left to the
// allocator: trimming it costs more than it gives (the allocator's locks
// are held meanwhile, and the next run faults the pages in again).
constexpr size_t kGiveBackFromBytes = size_t(32) << 20;
constexpr qint64 kGiveBackEveryMs = 1000;

}  // namespace

void giveBackReportHeap() {
#if defined(__GLIBC__)
    static const QElapsedTimer clock = [] {
        QElapsedTimer t;
        t.start();
        return t;
    }();
    static std::atomic<qint64> last{-kGiveBackEveryMs};
    // Pages given back stay counted as free: only what was freed since counts.
    static std::atomic<size_t> freeThen{0};
    const qint64 now = clock.elapsed();
    qint64 before = last.load(std::memory_order_relaxed);
    if (now - before < kGiveBackEveryMs) return;
    const size_t free = mallinfo2().fordblks;
    if (free < freeThen.load(std::memory_order_relaxed) + kGiveBackFromBytes) {
        // Memory reused since lowers the mark.
        freeThen.store(std::min(free, freeThen.load(std::memory_order_relaxed)),
                       std::memory_order_relaxed);
        return;
    }
    // One worker trims; the others that got here meanwhile leave it.
    if (!last.compare_exchange_strong(before, now, std::memory_order_relaxed)) return;
    malloc_trim(0);
    freeThen.store(free, std::memory_order_relaxed);
#endif
}

}  // namespace korvanta
