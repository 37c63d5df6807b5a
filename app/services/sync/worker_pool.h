#pragma once
// Kept while its users move to platform/async/workers.h.

#include "platform/async/workers.h"

namespace korvanta {

inline void stopSaleHistoryWorkers() { platform::stopWorkers(); }
inline bool saleHistoryWorkersStopped() { return platform::workersStopped(); }

}  // namespace korvanta
