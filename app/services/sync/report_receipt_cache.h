#pragma once
// The shop's cloud receipts the reports read last, kept by the engine so
// that a later report pull within the same stretch of days reads only the
// receipts written since (by the server's commit numbers): an edited or
// voided receipt replaces its copy, one whose day moved out of the stretch
// leaves it. One shop's set at a time, at most kMaxReceipts receipts.
// Receipts are never deleted but with their shop, so a deletion is not
// looked for.

#include <QHash>
#include <QString>
#include <memory>
#include <optional>
#include <vector>

#include "app/domain/models/sale.h"
#include "platform/cloud/cloud_value.h"

namespace korvanta::platform {
class CloudDatabase;
}

namespace korvanta {

// The report's failure when a receipt of its days cannot be read.
inline QString unreadableReceiptMessage() {
    return QStringLiteral("มีใบเสร็จอ่านไม่ได้ กรุณาตรวจข้อมูลก่อนสรุปรายงาน");
}

// A stretch of receipts by their createdAt value, as the report query asks:
// with an end, only texts in [from, until) by UTF-8 bytes; without either,
// every receipt that has a createdAt.
struct ReportReceiptWindow {
    std::optional<QString> from;
    std::optional<QString> until;

    bool bounded() const { return from || until; }
    bool holds(const platform::CloudValue* createdAt) const;
    bool holds(const std::optional<platform::CloudValue>& createdAt) const {
        return holds(createdAt ? &*createdAt : nullptr);
    }
    // Whether every receipt other holds is one this holds.
    bool covers(const ReportReceiptWindow& other) const;
};

struct CachedReceipt {
    std::optional<platform::CloudValue> createdAt;  // none: the document has none
    // None: the document could not be read as a sale of the shop.
    std::optional<Sale> sale;
};

struct ReportReceiptSet {
    QString storeId;
    std::weak_ptr<platform::CloudDatabase> db;
    ReportReceiptWindow window;
    // Every commit up to this one shows in receipts.
    quint64 version = 0;
    // By document id: the window's receipts.
    QHash<QString, CachedReceipt> receipts;

    // Each changed receipt in place of its copy, or out of the set when the
    // window no longer holds it.
    void apply(std::vector<std::pair<QString, CachedReceipt>> changed);
    // The sales of storeId (exact) the window holds, newest createdAt first
    // (then the greater id), as the report query answers them. Throws a
    // StateError when one of them could not be read.
    QList<Sale> salesIn(const ReportReceiptWindow& within) const;
};

class ReportReceiptCache {
public:
    static constexpr qsizetype kMaxReceipts = 150000;

    ReportReceiptCache() = default;
    ~ReportReceiptCache() { keep(nullptr); }
    ReportReceiptCache(const ReportReceiptCache&) = delete;
    ReportReceiptCache& operator=(const ReportReceiptCache&) = delete;

    // The set for this shop and database, or null.
    std::shared_ptr<const ReportReceiptSet> find(
        const QString& storeId, const std::shared_ptr<platform::CloudDatabase>& db) const;
    // Keeps next in place of the set held (a bigger one is not kept); the
    // set let go is freed on a worker.
    void keep(std::shared_ptr<const ReportReceiptSet> next);
    // Replaces expected only: a pull that began from another set lost.
    void replace(const std::shared_ptr<const ReportReceiptSet>& expected,
                 std::shared_ptr<const ReportReceiptSet> next);

private:
    std::shared_ptr<const ReportReceiptSet> current_;
};

}  // namespace korvanta
