/*
 * Builders fill in only the fields the till tests care about, and the fakes implement the queue,
 * printer and scheduler interfaces behind public counters and lists. A test sets a failure
 * counter, runs the code under test and reads back the rows, attempts or entries. The fake queue
 * finds a sale by its id together with its store id. The printer needs the test's timers to
 * advance before a print ends, while the recording scheduler leaves all running and retrying to
 * the scheduler it wraps.
 */
#pragma once
// Fakes shared by the till runtime tests: an in-memory sale queue, a
// printer that can be made to fail and a scheduler that records what was
// queued.

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <optional>

#include "app/services/catalog/catalog_index.h"
#include "app/services/print/receipt_printer.h"
#include "app/services/sync/sale_queue.h"
#include "app/services/sync/till_scheduler.h"
#include "platform/async/async.h"
#include "platform/errors/errors.h"
#include "platform/json/json.h"

namespace korvanta::testing {

inline CartLine line(const QString& productId, double qty) {
    CartLine l;
    // Derived from the product, so two lines of the same product share a line id: P12 gives
    // P12-line both times.
    l.lineId = productId + QStringLiteral("-line");
    l.productId = productId;
    l.qty = qty;
    return l;
}

inline Sale sale(const QString& id, const QString& storeId, QList<CartLine> lines = {},
                 const QString& receiptNo = QStringLiteral("261214030012")) {
    Sale s;
    s.id = id;
    s.storeId = storeId;
    s.receiptNo = receiptNo;
    s.lines = std::move(lines);
    return s;
}

// Without packOfId the product is plain. An empty id is a different case from no id, and the
// ledger tests use both.
inline Product product(const QString& id, double stock = 0,
                       std::optional<QString> packOfId = std::nullopt, double packQty = 0) {
    Product p;
    p.id = id;
    p.stock = stock;
    p.packOfId = std::move(packOfId);
    p.packQty = packQty;
    return p;
}

class FakeSaleQueue : public SaleQueue {
public:
    QList<Sale> rows;
    int markStockCalls = 0;
    int failMarkStock = 0;  // the next n marks fail
    int markSyncedCalls = 0;

    QCoro::Task<void> enqueue(Sale s) override {
        rows.append(std::move(s));
        co_return;
    }
    std::optional<Sale> get(const QString& saleId, const QString& storeId) const override {
        const int i = indexOf(saleId, storeId);
        // Hands out a copy, so edits reach the stored row only through update().
        return i < 0 ? std::nullopt : std::optional<Sale>(rows[i]);
    }
    QCoro::Task<QList<Sale>> pending() override {
        QList<Sale> out;
        for (const Sale& s : rows)
            if (!s.cloudSynced) out.append(s);
        co_return out;
    }
    QCoro::Task<void> markStockApplied(QString saleId, QString storeId) override {
        // Counted before the failure check, so failed marks are included. With failMarkStock = 1
        // the first call throws and leaves the row alone, the second sets the flag, and the count
        // is 2.
        ++markStockCalls;
        if (failMarkStock > 0) {
            --failMarkStock;
            throw platform::StateError(QStringLiteral("journal write failed"));
        }
        if (const int i = indexOf(saleId, storeId); i >= 0) rows[i].stockApplied = true;
        co_return;
    }
    QCoro::Task<void> markSynced(QString saleId, QString storeId, Sale uploaded) override {
        ++markSyncedCalls;
        // A row that was edited while its older content was uploading no longer matches, so it
        // stays pending and the new content can still be sent. An unknown sale is ignored.
        if (const int i = indexOf(saleId, storeId); i >= 0 && sameUpload(rows[i], uploaded))
            rows[i].cloudSynced = true;
        co_return;
    }
    QCoro::Task<void> update(Sale s) override {
        // Replaces the whole row, including the synced, stock and printed flags.
        if (const int i = indexOf(s.id, s.storeId); i >= 0) rows[i] = std::move(s);
        co_return;
    }

    static bool sameUpload(const Sale& a, const Sale& b) {
        auto strip = [](const Sale& s) {
            platform::Json j = s.toJson();
            // These flags record progress on the till and can change during an upload, so a
            // difference in them must not count as an edit.
            for (const char* k : {"cloudSynced", "stockApplied", "receiptPrinted"}) j.erase(k);
            return j.dump();
        };
        return strip(a) == strip(b);
    }

private:
    int indexOf(const QString& saleId, const QString& storeId) const {
        for (int i = 0; i < rows.size(); ++i)
            if (rows[i].id == saleId && rows[i].storeId == storeId) return i;
        return -1;
    }
};

class FakePrinter : public ReceiptPrinter {
public:
    // Keeps only a reference, so the timers must outlive the printer.
    explicit FakePrinter(platform::Timers& timers) : timers_(timers) {}
    int failNext = 0;         // the next n prints fail
    QStringList neverPrints;  // receipt numbers that always fail
    QStringList attempts;     // receipt numbers, one per call
    QList<qint64> attemptTimes;
    QStringList printed;
    const platform::Clock* clock = nullptr;

    QCoro::Task<void> warmUp() override { co_return; }
    QCoro::Task<void> printSale(Sale sale, ReceiptPrintOptions) override {
        // Noted before the wait, so an attempt is visible as soon as it starts, whether or not it
        // succeeds.
        attempts.append(sale.receiptNo);
        if (clock) attemptTimes.append(clock->elapsedMs());
        co_await platform::delay(timers_, 10);  // the printer takes a moment
        // A number in neverPrints fails without using up failNext. Otherwise the counter drops on
        // every call, also below zero, so a test should assign it and not add to it.
        const bool fail = neverPrints.contains(sale.receiptNo) || failNext-- > 0;
        if (fail)
            throw platform::PlatformError(QStringLiteral("unavailable"),
                                          QStringLiteral("printer offline"));
        printed.append(sale.receiptNo);
    }

private:
    platform::Timers& timers_;
};

// Records each queued job and hands it on to the real scheduler.
class RecordingScheduler : public TillScheduler {
public:
    struct Entry {
        QString label;
        qint64 delayMs;  // -1 for the receipt queue
        qint64 retryMs;
        bool respectShelf;
        bool operator==(const Entry&) const = default;
    };
    explicit RecordingScheduler(TillScheduler& inner) : inner_(inner) {}
    QList<Entry> entries;

    void scheduleBackground(TillJobTask task, qint64 delayMs, const QString& label,
                            bool respectShelf, qint64 retryMs) override {
        // Recorded before forwarding, so a job the inner scheduler refuses is still listed.
        // Retries happen inside the inner scheduler and add no entry.
        entries.append({label, delayMs, retryMs, respectShelf});
        inner_.scheduleBackground(std::move(task), delayMs, label, respectShelf, retryMs);
    }
    void scheduleReceipt(TillJobTask task, const QString& label, qint64 retryMs) override {
        entries.append({label, -1, retryMs, false});
        inner_.scheduleReceipt(std::move(task), label, retryMs);
    }
    void cancelAll() override { inner_.cancelAll(); }
    void dispose() override { inner_.dispose(); }
    QStringList labels() const {
        QStringList out;
        for (const auto& e : entries) out << e.label;
        return out;
    }

private:
    TillScheduler& inner_;
};

}  // namespace korvanta::testing
