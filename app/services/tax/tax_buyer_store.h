#pragma once
// The tax-invoice buyers of every shop on the device: one buyer per tax id
// and shop, kept under (shop, id) in "korvanta_tax_buyers_v1" and one cloud
// list per shop ("shopTaxBuyers"). Filled by hand, by each tax invoice and
// from the buyers already on the shop's stored sales.

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <memory>
#include <optional>

#include "app/domain/models/shop_books.h"
#include "app/services/sync/shop_cloud_sync.h"
#include "platform/async/async.h"
#include "platform/state/change_notifier.h"
#include "platform/state/provider_container.h"

namespace korvanta {

struct TaxBuyerCloudSyncResult {
    bool ok = true;
    QString message;
    int count = 0;

    static TaxBuyerCloudSyncResult from(const ShopCloudSyncResult& r) {
        return {r.ok, r.message, r.count};
    }
    bool operator==(const TaxBuyerCloudSyncResult&) const = default;
};

// A sale's buyer fields, as the import reads them.
struct SaleBuyerRow {
    std::optional<QString> buyerAddress;
    std::optional<QString> buyerName;
    std::optional<QString> buyerTaxId;
};

class TaxBuyerStore : public platform::ChangeNotifier {
public:
    static constexpr const char* kKey = "korvanta_tax_buyers_v1";

    explicit TaxBuyerStore(platform::EngineContext& ctx);
    ~TaxBuyerStore() override;

    QCoro::Task<void> hydrate();
    // Newest change first.
    QList<TaxBuyer> all() const;
    QList<TaxBuyer> forStore(const QString& storeId) const;
    std::optional<TaxBuyer> byId(const QString& id,
                                 const std::optional<QString>& storeId = std::nullopt) const;
    // The shop's newest buyer of those digits; none for no digits.
    std::optional<TaxBuyer> byTaxId(const QString& storeId, const QString& taxId) const;
    // Name, address, branch and note in any letter case, the phone as
    // stored, and the tax id by the query's digits.
    QList<TaxBuyer> search(const QString& storeId, const QString& query) const;

    // Keeps the id of the shop's buyer of that tax id. Fails with
    // "ต้องระบุเลขประจำตัวผู้เสียภาษี", then "ต้องระบุชื่อผู้ซื้อ / บริษัท".
    QCoro::Task<TaxBuyer> saveForStore(QString address, QString branch, QString name, QString phone,
                                       QString storeId, QString taxId, QString note = {});
    // Stores the buyer, leaving the newest of each tax id in its shop; answers
    // what is stored under its key, or the buyer as given when an older one
    // gave way. Fails with "ไม่พบรหัสร้าน" (kept in memory) without a shop.
    QCoro::Task<TaxBuyer> upsert(TaxBuyer buyer);
    QCoro::Task<void> remove(QString id, QString storeId);
    // Adds the buyers of rows with a tax id of at least ten digits and a
    // name, fills a known buyer's missing address; writes and pushes the
    // shop once. Answers the number added.
    QCoro::Task<int> importFromSales(QList<SaleBuyerRow> rows, QString storeId);

    QCoro::Task<TaxBuyerCloudSyncResult> pullFromCloud(QString storeId);
    const TaxBuyerCloudSyncResult& lastCloudResult() const;

    struct Impl;

private:
    std::shared_ptr<Impl> d_;
};

inline const platform::StoreProvider<TaxBuyerStore> taxBuyerStoreProvider{
    "taxBuyerStore", [](platform::Ref& ref) {
        auto store = std::make_unique<TaxBuyerStore>(ref.engine());
        platform::detach(store->hydrate(), QStringLiteral("tax buyer hydrate"));
        return store;
    }};

}  // namespace korvanta
