#pragma once
// A stored sale history of the benchmarks' realistic sales, written as the
// program keeps it, for the benches and the start-and-exit loop.

#include <QCoreApplication>
#include <QDir>
#include <QString>
#include <optional>

#include "app/services/sync/sale_history_rows.h"
#include "bench_sales.h"
#include "platform/json/json.h"
#include "platform/prefs/preference_backing.h"
#include "platform/prefs/preference_collection.h"
#include "platform/prefs/preference_store.h"

namespace korvanta::bench {

// Runs the event loop until the task ends; its value.
template <typename T>
T runToEnd(QCoro::Task<T> task) {
    std::optional<T> value;
    auto wrap = [](QCoro::Task<T> t, std::optional<T>& v) -> QCoro::Task<void> {
        v.emplace(co_await std::move(t));
    }(std::move(task), value);
    while (!value) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return std::move(*value);
}

// Stores sales first .. first + count - 1 as the history's rows, 1,000 to a
// commit; false when a commit is refused.
inline bool storeSaleHistory(platform::PreferenceStore& prefs, int count, int first = 0) {
    const QString collection = QString::fromLatin1(kSaleHistoryCollection);
    platform::PreferenceBatch batch;
    for (int i = 0; i < count; ++i) {
        const Sale s = realisticSale(first + i);
        batch.upsertRow(collection, saleRowKeyText(saleKeyOf(s)), platform::jsonDump(s.toJson()));
        if (i % 1000 == 999 || i == count - 1) {
            if (!runToEnd(prefs.commit(std::move(batch)))) return false;
            batch = platform::PreferenceBatch();
        }
    }
    return true;
}

// The same into the preference file of a data folder.
inline bool storeSaleHistoryIn(const QString& dataDir, int count) {
    QDir().mkpath(dataDir);
    auto backing = platform::openPreferenceBacking(
        QDir(dataDir).filePath(QStringLiteral("preferences.sqlite")));
    platform::PreferenceStore prefs(backing);
    const bool stored = storeSaleHistory(prefs, count);
    backing->settle();
    return stored;
}

}  // namespace korvanta::bench
