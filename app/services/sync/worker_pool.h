#pragma once
// The end of the sale-history workers (sale_history_worker.h), for the
// program's main and the tests that stop them.

namespace korvanta {

// Stops the workers for good and joins them: queued jobs skip their work
// (frees still run), results are no longer delivered, running jobs end at
// their next chunk. Runs by itself when the application object goes (or at
// exit without one), so no job is left when main returns.
void stopSaleHistoryWorkers();
bool saleHistoryWorkersStopped();

}  // namespace korvanta
