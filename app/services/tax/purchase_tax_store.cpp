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
    : ledger_(ctx, std::move(storeId), purchaseTaxLedgerKind(), this, std::move(cloud)) {}

PurchaseTaxStore::~PurchaseTaxStore() = default;

void PurchaseTaxStore::dispose() {
    if (ledger_.isDisposed()) return;
    ledger_.dispose();
    QObject::disconnect(this, nullptr, nullptr, nullptr);
}

QCoro::Task<void> PurchaseTaxStore::hydrate() { return ledger_.hydrate(); }

QList<PurchaseTaxEntry> PurchaseTaxStore::items() const {
    if (items_ && itemsVersion_ == ledger_.version()) return *items_;
    QList<PurchaseTaxEntry> out;
    const Json& entries = ledger_.entries();
    out.reserve(qsizetype(entries.size()));
    std::unordered_map<std::string, Decoded> decoded;
    decoded.reserve(entries.size());
    for (auto it = entries.begin(); it != entries.end(); ++it) {
        const Json& entry = it.value();
        if (isLedgerTombstone(entry)) continue;
        try {
            const Json& record = entry.at("purchaseTax");
            const auto known = decoded_.find(it.key());
            if (known != decoded_.end() && known->second.record == record) {
                out.append(known->second.entry);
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
        return a.id < b.id;
    });
    items_ = out;
    itemsVersion_ = ledger_.version();
    return out;
}

int PurchaseTaxStore::pendingCount() const { return ledger_.pendingCount(); }
bool PurchaseTaxStore::isReady() const { return ledger_.loaded(); }
std::optional<QString> PurchaseTaxStore::lastError() const { return ledger_.lastError(); }
const QString& PurchaseTaxStore::storeId() const { return ledger_.storeId(); }
bool PurchaseTaxStore::isDisposed() const { return ledger_.isDisposed(); }
const Json& PurchaseTaxStore::entries() const { return ledger_.entries(); }
const Json& PurchaseTaxStore::pending() const { return ledger_.pending(); }

QCoro::Task<void> PurchaseTaxStore::upsert(PurchaseTaxEntry entry) {
    if (ledger_.storeId().isEmpty() || entry.storeId != ledger_.storeId())
        throw platform::ArgumentError(notThisShopMessage());
    // A figure JSON cannot hold fails here, before anything changes.
    Json record = entry.toJson();
    co_await ledger_.put(entry.id, std::move(record));
}

QCoro::Task<void> PurchaseTaxStore::remove(QString entryId) {
    co_await ledger_.remove(std::move(entryId));
}

QCoro::Task<void> PurchaseTaxStore::sync() { return ledger_.sync(); }
QCoro::Task<void> PurchaseTaxStore::refresh() { return ledger_.refresh(); }

}  // namespace korvanta
