/*
 * Keeps a shop's purchase-tax invoices as decoded, sorted entries on top of a shared base that
 * holds, saves and syncs the raw JSON. One static description tells that base the key prefix, the
 * payload field, the timer period and the messages for each kind of failure. Reads go through
 * items(), which decodes the base's entries and caches the result under the base's version number.
 * Writes go through upsert(), which checks the shop, encodes the invoice and hands the JSON to the
 * base's put().
 */
#include "app/services/tax/purchase_tax_store.h"

#include <algorithm>

#include "app/services/books/ledger_entries.h"
#include "app/services/books/synced_entries_cloud.h"
#include "app/services/tax/purchase_tax_cloud.h"
#include "app/services/tax/purchase_tax_entries.h"
#include "platform/errors/errors.h"
#include "platform/log/log.h"

namespace korvanta {

using platform::EngineContext;
using platform::Json;

namespace {

// Built once, on the first call, and kept until the program ends, so the reference handed to the
// base stays good after the constructor returns. The fields are filled by position: two message
// functions of the same type could be swapped and still compile.
const SyncedEntriesShape& purchaseTaxLedgerKind() {
    static const SyncedEntriesShape kind{
        PurchaseTaxStore::kKeyPrefix,
        "purchaseTax",
        &purchaseTaxRecordKind(),
        &purchaseTaxDocumentKind(),
        kPurchaseTaxTickMs,
        &PurchaseTaxStore::notReadyMessage,
        &PurchaseTaxStore::loadFailedMessage,
        &PurchaseTaxStore::cloudUnreadableMessage,
        &PurchaseTaxStore::watchFailedMessage,
        &PurchaseTaxStore::localWriteFailedMessage,
        [](std::exception_ptr e) {
            return PurchaseTaxStore::notSyncedMessage(purchaseTaxSyncError(e));
        },
        [](std::exception_ptr e) {
            return PurchaseTaxStore::pullFailedMessage(purchaseTaxSyncError(e));
        }};
    return kind;
}

}  // namespace

QString PurchaseTaxStore::notThisShopMessage() { return QStringLiteral("ภาษีซื้อไม่ใช่ร้านนี้"); }
QString PurchaseTaxStore::notReadyMessage() { return QStringLiteral("ภาษีซื้อยังไม่พร้อม"); }
QString PurchaseTaxStore::loadFailedMessage() {
    return QStringLiteral("อ่านภาษีซื้อในเครื่องไม่สำเร็จ · เก็บข้อมูลเดิมไว้");
}
QString PurchaseTaxStore::cloudUnreadableMessage() {
    return QStringLiteral("ข้อมูลภาษีซื้อจากคลาวด์อ่านไม่ได้ · เก็บข้อมูลในเครื่องไว้");
}
QString PurchaseTaxStore::watchFailedMessage() { return QStringLiteral("รับภาษีซื้อจากคลาวด์ไม่สำเร็จ"); }
QString PurchaseTaxStore::localWriteFailedMessage() {
    return QStringLiteral("บันทึกภาษีซื้อในเครื่องไม่สำเร็จ");
}
QString PurchaseTaxStore::notSyncedMessage(const QString& reason) {
    return QStringLiteral("ภาษีซื้อยังไม่ซิงค์ · ") + reason +
           QStringLiteral(" · เก็บไว้ในเครื่องและจะลองใหม่");
}
QString PurchaseTaxStore::pullFailedMessage(const QString& reason) {
    return QStringLiteral("ภาษีซื้อ · ") + reason + QStringLiteral(" · ข้อมูลในเครื่องยังอยู่");
}

PurchaseTaxStore::PurchaseTaxStore(EngineContext& ctx, QString storeId)
    : PurchaseTaxStore(ctx, std::move(storeId), nullptr) {}

PurchaseTaxStore::PurchaseTaxStore(EngineContext& ctx, QString storeId,
                                   std::unique_ptr<SyncedEntriesCloud> cloud)
    : SyncedEntriesStore(ctx, std::move(storeId), purchaseTaxLedgerKind(), std::move(cloud)) {}

PurchaseTaxStore::~PurchaseTaxStore() = default;

QList<PurchaseTaxEntry> PurchaseTaxStore::items() const {
    // The test of items_ has to come first: itemsVersion_ starts at 0, which alone could match a
    // version for which no list was built yet.
    if (items_ && itemsVersion_ == version()) return *items_;
    QList<PurchaseTaxEntry> out;
    const Json& all = entries();
    out.reserve(qsizetype(all.size()));
    // Collected afresh instead of editing decoded_, so entries that were deleted or dropped since
    // the last call fall out of the cache.
    std::unordered_map<std::string, Decoded> decoded;
    decoded.reserve(all.size());
    for (auto it = all.begin(); it != all.end(); ++it) {
        const Json& entry = it.value();
        if (isLedgerTombstone(entry)) continue;
        try {
            const Json& record = entry.at("purchaseTax");
            const auto known = decoded_.find(it.key());
            // The whole record is compared, not just the id: an invoice edited under the same id
            // no longer matches and is decoded again.
            if (known != decoded_.end() && known->second.record == record) {
                out.append(known->second.entry);
                // Moving out of decoded_ is fine here because object keys are unique, so this slot
                // is not looked up again before decoded_ is replaced after the loop.
                decoded.emplace(it.key(), std::move(known->second));
                continue;
            }
            Decoded fresh{record, PurchaseTaxEntry::fromJson(record)};
            out.append(fresh.entry);
            decoded.emplace(it.key(), std::move(fresh));
        } catch (...) {
            // Merged entries were read once already; this only guards memory.
            platform::debugLog(QStringLiteral("purchaseTax.items: ") +
                               platform::errorTypeName(std::current_exception()));
        }
    }
    decoded_ = std::move(decoded);
    std::sort(out.begin(), out.end(), [](const PurchaseTaxEntry& a, const PurchaseTaxEntry& b) {
        if (a.invoiceDate.micros() != b.invoiceDate.micros())
            return a.invoiceDate.micros() > b.invoiceDate.micros();
        // std::sort does not keep the order of equal elements, so invoices with the same date need
        // the id to come out the same way on each rebuild.
        return a.id < b.id;
    });
    items_ = out;
    itemsVersion_ = version();
    return out;
}

QCoro::Task<void> PurchaseTaxStore::upsert(PurchaseTaxEntry entry) {
    requireOwnShop(entry.storeId, notThisShopMessage());
    // A figure JSON cannot hold fails here, before anything changes.
    Json record = entry.toJson();
    co_await put(entry.id, std::move(record));
}

}  // namespace korvanta
