#pragma once
// Kept while its users move to platform/async/workers.h, the one door to the
// workers.

#include "platform/async/workers.h"

namespace korvanta {

using platform::forEachChunk;
using platform::freeOnWorker;
using platform::LoopSlice;
using platform::onWorker;
using platform::runOnWorker;
using platform::SideJob;
using platform::WaitScope;
using platform::yieldToLoop;

inline void waitForSaleHistoryWorkers() { platform::waitForWorkers(); }
inline bool saleHistoryWorkersIdle() { return platform::workersIdle(); }

}  // namespace korvanta
