#include "app/services/reports/report_computation.h"

#include <QElapsedTimer>
#include <atomic>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace korvanta {

namespace {

// Free heap below this is left to the allocator: trimming it costs more
// than it gives, and the next run faults the pages in again.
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
    const qint64 now = clock.elapsed();
    qint64 before = last.load(std::memory_order_relaxed);
    if (now - before < kGiveBackEveryMs) return;
    if (mallinfo2().fordblks < kGiveBackFromBytes) return;
    // One worker trims; the others that got here meanwhile leave it.
    if (!last.compare_exchange_strong(before, now, std::memory_order_relaxed)) return;
    malloc_trim(0);
#endif
}

}  // namespace korvanta
