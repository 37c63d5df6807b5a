#pragma once
// The device's queue of contributions to the central catalog, one store per
// engine, for every shop on the device. Every contribution is kept under
// "korvanta_catalog_contributions_v1" and the digests of the submissions
// already written under "korvanta_catalog_contributions_v1_sent"; neither
// is ever pruned. A flush sends what is unsent, one submission after
// another; it starts after hydrate and after every upsert and nothing
// retries on a timer, so a failed send goes out with the next contribution
// or at the next start.

#include <QCoro/QCoroTask>
#include <QList>
#include <QSet>
#include <QString>
#include <memory>

#include "app/services/catalog/catalog_contribution.h"
#include "platform/async/async.h"
#include "platform/state/change_notifier.h"
#include "platform/state/provider_container.h"

namespace korvanta::platform {
class EngineContext;
}

namespace korvanta {

class CatalogContributionStore : public platform::ChangeNotifier {
public:
    static constexpr const char* kListKey = "korvanta_catalog_contributions_v1";
    static constexpr const char* kSentKey = "korvanta_catalog_contributions_v1_sent";
    // A longer stored list is decoded on a worker: it may hold data-URL photos.
    static constexpr qsizetype kInlineDecodeMax = 200000;

    explicit CatalogContributionStore(platform::EngineContext& ctx);
    ~CatalogContributionStore() override;

    // "contrib_" + shop id + "_" + "b:" + trimmed barcode, or "n:" + the
    // trimmed, lower-cased name when there is no barcode.
    static QString contributionId(const QString& barcode, const QString& name,
                                  const QString& shopId);

    // Loads once; every call answers the first run.
    QCoro::Task<void> hydrate();
    // Adds or replaces (a replaced entry keeps its place); the demo shop's
    // are ignored. One notification and one write per call, then a flush.
    QCoro::Task<void> upsert(CatalogContribution contribution);
    QCoro::Task<void> upsertAll(QList<CatalogContribution> contributions);
    // Sends the unsent submissions in order and stops at the first failing
    // send. A call during a run asks for exactly one more run.
    QCoro::Task<void> flushPending();

    // In insertion order.
    QList<CatalogContribution> contributions() const;
    QSet<QString> sentDigests() const;
    bool isHydrated() const;

    struct Impl;

private:
    std::shared_ptr<Impl> d_;
};

// The stored list decoded; throws unless it is a JSON array.
platform::Json parseContributionList(const QString& text);

// The engine's store; its first read starts the hydrate without waiting.
inline const platform::StoreProvider<CatalogContributionStore> catalogContributionStoreProvider{
    "catalogContributionStore", [](platform::Ref& ref) {
        auto store = std::make_unique<CatalogContributionStore>(ref.engine());
        platform::detach(store->hydrate(), QStringLiteral("catalog contributions hydrate"));
        return store;
    }};

}  // namespace korvanta
