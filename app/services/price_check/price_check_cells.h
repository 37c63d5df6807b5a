#pragma once
// The engine's price-check cells: the store (with its short-code cache), the
// function client, and per shop the loaded link.

#include <QString>
#include <exception>
#include <memory>

#include "app/services/price_check/price_check_api.h"
#include "app/services/price_check/price_check_link.h"
#include "app/services/price_check/price_check_store.h"
#include "platform/async/async.h"
#include "platform/state/engine_context.h"
#include "platform/state/provider_container.h"

namespace korvanta {

inline const platform::Provider<PriceCheckApi> priceCheckApiProvider{
    "priceCheckApi",
    [](platform::Ref& ref) { return std::make_unique<PriceCheckApi>(ref.engine()); }};

inline const platform::Provider<PriceCheckStore> priceCheckStoreProvider{
    "priceCheckStore", [](platform::Ref& ref) {
        return std::make_unique<PriceCheckStore>(ref.engine(), ref.read(priceCheckApiProvider));
    }};

// A shop's link as its cell holds it. Each load gives a new link object, so
// holders can tell a reload from the link they already saw.
struct PriceCheckLinkState {
    enum class Phase { Loading, Ready, Failed };
    Phase phase = Phase::Loading;
    std::shared_ptr<const PriceCheckLink> link;  // Ready: the link, or null for none
    std::exception_ptr error;                    // Failed

    // The link, or null while loading, failed or when there is none.
    std::shared_ptr<const PriceCheckLink> current() const {
        return phase == Phase::Ready ? link : nullptr;
    }
};

// Loads its shop's link with PriceCheckStore::load when made and again on
// every invalidate(); a load overtaken by a newer one is dropped.
class PriceCheckLinkCell : public platform::StateNotifier<PriceCheckLinkState> {
public:
    PriceCheckLinkCell(PriceCheckStore& store, QString storeId);
    // Reads the link again (the setup screen calls it after switching or
    // publishing); the state shows loading meanwhile.
    void invalidate();
    const QString& storeId() const { return storeId_; }

private:
    static QCoro::Task<void> load(PriceCheckStore* store, QString storeId,
                                  platform::AliveToken::Weak alive, PriceCheckLinkCell* self,
                                  quint64 generation);

    PriceCheckStore* store_;
    QString storeId_;
    quint64 generation_ = 0;
    platform::AliveToken alive_;
};

inline const platform::NotifierProviderFamily<PriceCheckLinkCell, QString> priceCheckLinkProvider{
    "priceCheckLink", [](platform::Ref& ref, const QString& storeId) {
        return std::make_unique<PriceCheckLinkCell>(ref.read(priceCheckStoreProvider), storeId);
    }};

}  // namespace korvanta
