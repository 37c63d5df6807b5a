/*
 * A pull ignores the store id, logs a line and answers the default result, which reads as success.
 */
#include "app/core/seams/expense_store.h"

#include "platform/log/log.h"

namespace korvanta {

QCoro::Task<ExpensePullResult> ExpenseStore::pullFromCloud(QString) {
    platform::debugLog(QStringLiteral("ExpenseStore not available yet"));
    co_return ExpensePullResult{};
}

}  // namespace korvanta
