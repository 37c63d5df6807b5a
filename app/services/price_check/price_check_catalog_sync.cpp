/*
 * Turns changes of the session, the catalog and the shop settings into delayed publishes of the
 * price-check catalog. rebuild() follows the signed-in shop's link cell and keeps its current
 * link, schedule() restarts the delay, and fire() starts sync(), which builds a snapshot, compares
 * it with what was last published and hands it to PriceCheckStore. sync() is static and holds a
 * QPointer because this object can be destroyed while it waits.
 */
#include "app/services/price_check/price_check_catalog_sync.h"

#include "app/core/providers/app_cells.h"
#include "app/services/catalog/catalog_index.h"
#include "app/services/catalog/catalog_state.h"
#include "app/services/price_check/price_check_cells.h"
#include "platform/async/async.h"
#include "platform/log/log.h"
#include "platform/state/engine_context.h"

namespace korvanta {

PriceCheckCatalogSync::PriceCheckCatalogSync(platform::EngineContext& ctx, QObject* owner)
    : QObject(owner), ctx_(ctx) {
    auto& cells = ctx_.providers();
    cells.watch(sessionProvider, this, [this] { rebuild(); });
    cells.watch(catalogReadyProvider, this, [this] { rebuild(); });
    revisionListener_ = cells.listen(catalogRevisionProvider, [this] { schedule(); });
    settingsListener_ = cells.listen(shopSettingsProvider, [this] { schedule(); });
    rebuild();
}

PriceCheckCatalogSync::~PriceCheckCatalogSync() {
    if (timer_) ctx_.timers().cancel(timer_);
    for (const platform::TimerId id : std::as_const(earlierTimers_)) ctx_.timers().cancel(id);
}

bool PriceCheckCatalogSync::hasPendingTimer() const {
    if (timer_ && ctx_.timers().isActive(timer_)) return true;
    for (const platform::TimerId id : earlierTimers_)
        if (ctx_.timers().isActive(id)) return true;
    return false;
}

void PriceCheckCatalogSync::rebuild() {
    auto& cells = ctx_.providers();
    const SessionPtr session = cells.read(sessionProvider);
    std::shared_ptr<const PriceCheckLink> link;
    if (session && cells.read(catalogReadyProvider)) {
        const QString store = session->storeId;
        // Subscribes again only when the store changed or the watch was cancelled, so a rebuild()
        // called by the cell itself keeps the subscription it came from.
        if (store != watchedStore_ || !linkWatch_.isActive()) {
            watchedStore_ = store;
            linkWatch_ = cells.watch(priceCheckLinkProvider(store), [this] { rebuild(); });
        }
        link = cells.read(priceCheckLinkProvider(store)).current();
    } else {
        linkWatch_.cancel();
        watchedStore_.clear();
    }
    // Compares pointers, not contents: a reload makes a new link object, so even an equal link
    // drops the remembered digest and name and schedules a run. While the cell loads, current() is
    // null, and schedule() then just cancels timer_.
    if (link == link_) return;
    link_ = std::move(link);
    lastSha256_.reset();
    lastShopName_.reset();
    schedule();
}

void PriceCheckCatalogSync::schedule() {
    if (timer_) ctx_.timers().cancel(timer_);
    timer_ = 0;
    if (link_ && link_->enabled) startTimer(kDebounceMs);
}

void PriceCheckCatalogSync::startTimer(qint64 ms) {
    // Matters for the retry in sync(): a change during the run may have left a debounce timer in
    // timer_. Its id moves to earlierTimers_ so that the destructor can still cancel it.
    // schedule() clears timer_ first and never gets here with an active one.
    if (timer_ && ctx_.timers().isActive(timer_)) earlierTimers_.insert(timer_);
    auto id = std::make_shared<platform::TimerId>(0);
    QPointer<PriceCheckCatalogSync> self(this);
    *id = ctx_.timers().singleShot(ms, [self, id] {
        if (self) self->fire(*id);
    });
    timer_ = *id;
}

void PriceCheckCatalogSync::fire(platform::TimerId id) {
    if (id == timer_)
        timer_ = 0;
    else
        earlierTimers_.remove(id);
    platform::detach(sync(QPointer<PriceCheckCatalogSync>(this)),
                     QStringLiteral("price check sync"));
}

QCoro::Task<void> PriceCheckCatalogSync::sync(QPointer<PriceCheckCatalogSync> self) {
    if (!self) co_return;
    if (self->running_) {
        self->rerun_ = true;
        co_return;
    }
    auto& cells = self->ctx_.providers();
    const std::shared_ptr<const PriceCheckLink> link = self->link_;
    const SessionPtr session = cells.read(sessionProvider);
    // Session and link are updated separately, so both must name the same store before its catalog
    // goes out.
    if (!link || !link->enabled || !session || session->storeId != link->storeId ||
        !cells.read(catalogReadyProvider))
        co_return;
    self->running_ = true;
    bool failed = false;
    try {
        // An implicitly shared copy: the build reads it on a worker.
        PriceCheckSnapshot snapshot = co_await priceCheckSnapshotOf(
            link->storeId, cells.read(catalogIndexProvider).products());
        if (!self) co_return;
        QString name = cells.read(shopSettingsProvider).shopName.trimmed();
        if (name.isEmpty()) name = session->storeName.trimmed();
        // Publishing here does not reload the link, so link_ keeps the old digest. The remembered
        // values come first, or the next run would start another transaction for an unchanged
        // catalog.
        const QString knownSha = self->lastSha256_.value_or(link->catalogSha256);
        const QString knownName = self->lastShopName_.value_or(link->shopName);
        if (snapshot.catalogSha256 != knownSha || name != knownName) {
            PriceCheckStore& store = cells.read(priceCheckStoreProvider);
            const PriceCheckLink published =
                co_await store.publishSnapshot(std::move(snapshot), name, link->storeId);
            if (self && self->link_ && self->link_->storeId == published.storeId) {
                self->lastSha256_ = published.catalogSha256;
                self->lastShopName_ = published.shopName;
            }
        }
    } catch (...) {
        failed = true;
        platform::debugLog(QStringLiteral("price check sync failed: ") +
                           platform::errorTypeName(std::current_exception()));
    }
    if (!self) co_return;
    if (failed && self->link_ && self->link_->enabled) self->startTimer(kRetryMs);
    self->running_ = false;
    // After a failure with a request waiting, schedule() cancels the 30 s retry just started, and
    // the next run comes after 3 s instead.
    if (self->rerun_) {
        self->rerun_ = false;
        self->schedule();
    }
}

}  // namespace korvanta
