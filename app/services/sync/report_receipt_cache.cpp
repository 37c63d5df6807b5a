/*
 * Decides which receipts a stretch of days holds and keeps one shop's set of them between report
 * pulls. A set is shared through a pointer to const, so a refresh copies it, calls apply on the
 * copy and hands that to replace, while readers go on with the old one. Sets let go are passed to
 * a worker, as freeing a big one would hold up the caller.
 */
#include "app/services/sync/report_receipt_cache.h"

#include <algorithm>

#include "platform/async/workers.h"
#include "platform/cloud/cloud_database.h"
#include "platform/errors/errors.h"

namespace korvanta {

using platform::CloudValue;

namespace {

// Compared as cloud values, so the order matches the one holds uses.
bool textBefore(const QString& a, const QString& b) {
    return CloudValue(a).compare(CloudValue(b)) < 0;
}

}  // namespace

bool ReportReceiptWindow::holds(const CloudValue* createdAt) const {
    if (!createdAt) return false;
    if (!bounded()) return true;
    // Range filters match texts only.
    if (!createdAt->isText()) return false;
    if (from && createdAt->compare(CloudValue(*from)) < 0) return false;
    if (until && createdAt->compare(CloudValue(*until)) >= 0) return false;
    return true;
}

bool ReportReceiptWindow::covers(const ReportReceiptWindow& other) const {
    if (!bounded()) return true;
    if (!other.bounded()) return false;
    // A missing end reaches without limit, so a set bounded on that side cannot cover it: from
    // 2025-03-01 covers from 2025-03-05, not the reverse.
    if (from && (!other.from || textBefore(*other.from, *from))) return false;
    if (until && (!other.until || textBefore(*until, *other.until))) return false;
    return true;
}

void ReportReceiptSet::apply(std::vector<std::pair<QString, CachedReceipt>> changed) {
    for (auto& [id, receipt] : changed) {
        if (window.holds(receipt.createdAt))
            receipts.insert(id, std::move(receipt));
        else
            receipts.remove(id);
    }
}

QList<Sale> ReportReceiptSet::salesIn(const ReportReceiptWindow& within) const {
    std::vector<std::pair<const QString*, const CachedReceipt*>> held;
    held.reserve(size_t(receipts.size()));
    for (auto it = receipts.cbegin(); it != receipts.cend(); ++it) {
        if (!within.holds(it->createdAt)) continue;
        // Thrown just for a receipt inside the asked stretch; an unreadable one elsewhere in the
        // set does not fail this report.
        if (!it->sale) throw platform::StateError(unreadableReceiptMessage());
        held.emplace_back(&it.key(), &*it);
    }
    std::sort(held.begin(), held.end(), [](const auto& a, const auto& b) {
        // Both hold a createdAt: the window held them.
        const auto c = a.second->createdAt->compare(*b.second->createdAt);
        if (c != 0) return c > 0;
        return *b.first < *a.first;
    });
    QList<Sale> out;
    out.reserve(qsizetype(held.size()));
    for (const auto& [id, receipt] : held)
        if (receipt->sale->storeId == storeId) out.append(*receipt->sale);
    return out;
}

std::shared_ptr<const ReportReceiptSet> ReportReceiptCache::find(
    const QString& storeId, const std::shared_ptr<platform::CloudDatabase>& db) const {
    // An expired database locks to null and so does not match a live one.
    if (!current_ || current_->storeId != storeId || current_->db.lock() != db) return nullptr;
    return current_;
}

void ReportReceiptCache::keep(std::shared_ptr<const ReportReceiptSet> next) {
    // Checked before the exchange, so a set too big leaves the one held in place.
    if (next && next->receipts.size() > kMaxReceipts) {
        platform::freeOnWorker(std::const_pointer_cast<ReportReceiptSet>(std::move(next)));
        return;
    }
    std::shared_ptr<const ReportReceiptSet> old = std::exchange(current_, std::move(next));
    if (old) platform::freeOnWorker(std::const_pointer_cast<ReportReceiptSet>(std::move(old)));
}

void ReportReceiptCache::replace(const std::shared_ptr<const ReportReceiptSet>& expected,
                                 std::shared_ptr<const ReportReceiptSet> next) {
    // Compared by pointer: a set kept meanwhile wins, even for the same shop.
    if (current_ != expected) {
        if (next)
            platform::freeOnWorker(std::const_pointer_cast<ReportReceiptSet>(std::move(next)));
        return;
    }
    keep(std::move(next));
}

}  // namespace korvanta
