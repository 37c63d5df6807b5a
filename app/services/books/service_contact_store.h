#pragma once
// The counter-service customers of every shop on the device (money
// transfer, top-up, bill payment), kept under (shop, id) in
// "korvanta_service_contacts_v1" and one cloud list per shop
// ("shopServiceContacts"); at most the 200 latest per shop. The till
// remembers a contact for every request it sells; the contact editor
// upserts.

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <memory>
#include <optional>

#include "app/domain/models/service_fees.h"
#include "app/services/sync/shop_cloud_sync.h"
#include "platform/async/async.h"
#include "platform/state/change_notifier.h"
#include "platform/state/provider_container.h"

namespace korvanta {

class ServiceContactStore : public platform::ChangeNotifier {
public:
    static constexpr const char* kKey = "korvanta_service_contacts_v1";
    static constexpr int kShopLimit = 200;

    explicit ServiceContactStore(platform::EngineContext& ctx);
    ~ServiceContactStore() override;

    QCoro::Task<void> hydrate();
    // Newest change first.
    QList<ServiceContact> all() const;
    QList<ServiceContact> forStore(const QString& storeId,
                                   std::optional<ShopServiceKind> kind = std::nullopt) const;
    // Without a store id: the one contact of that id in any shop, none when
    // two shops hold it.
    std::optional<ServiceContact> byId(const QString& id,
                                       const std::optional<QString>& storeId = std::nullopt) const;
    // Names, bank, bill reference and account number by the trimmed
    // lower-cased query; phone and national id by its digits.
    QList<ServiceContact> search(const QString& storeId, const QString& query,
                                 std::optional<ShopServiceKind> kind = std::nullopt) const;

    // Merges a contact seen at the till with the shop's matching contact of
    // the kind (phone, bill reference, or account number at the same bank;
    // the name only when neither phone nor bill reference is known). A
    // contact with nothing to remember is answered as given, unstored. A
    // contact without a shop fails with "ไม่พบรหัสร้าน" once it is in memory.
    QCoro::Task<ServiceContact> remember(ServiceContact contact);
    QCoro::Task<ServiceContact> upsert(ServiceContact contact);
    QCoro::Task<void> remove(QString id, QString storeId);

    QCoro::Task<ShopCloudSyncResult> pullFromCloud(QString storeId);
    const ShopCloudSyncResult& lastCloudResult() const;

    struct Impl;

private:
    std::shared_ptr<Impl> d_;
};

inline const platform::StoreProvider<ServiceContactStore> serviceContactStoreProvider{
    "serviceContactStore", [](platform::Ref& ref) {
        auto store = std::make_unique<ServiceContactStore>(ref.engine());
        platform::detach(store->hydrate(), QStringLiteral("service contact hydrate"));
        return store;
    }};

}  // namespace korvanta
