/*
 * Runs detached loads of a shop's link, started by the constructor and by invalidate(), and turns
 * each outcome into a Ready or Failed state, unless the cell has gone or a later load has begun.
 */
#include "app/services/price_check/price_check_cells.h"

#include "platform/log/log.h"

namespace korvanta {

PriceCheckLinkCell::PriceCheckLinkCell(PriceCheckStore& store, QString storeId)
    : StateNotifier(PriceCheckLinkState{}), store_(&store), storeId_(std::move(storeId)) {
    platform::detach(load(store_, storeId_, alive_.weak(), this, generation_),
                     QStringLiteral("price check link load"));
}

void PriceCheckLinkCell::invalidate() {
    const quint64 generation = ++generation_;
    setState(PriceCheckLinkState{});
    platform::detach(load(store_, storeId_, alive_.weak(), this, generation),
                     QStringLiteral("price check link load"));
}

QCoro::Task<void> PriceCheckLinkCell::load(PriceCheckStore* store, QString storeId,
                                           platform::AliveToken::Weak alive,
                                           PriceCheckLinkCell* self, quint64 generation) {
    PriceCheckLinkState next;
    try {
        const std::optional<PriceCheckLink> link = co_await store->load(storeId);
        next.phase = PriceCheckLinkState::Phase::Ready;
        if (link) next.link = std::make_shared<const PriceCheckLink>(*link);
    } catch (...) {
        next.phase = PriceCheckLinkState::Phase::Failed;
        next.error = std::current_exception();
        platform::debugLog(QStringLiteral("price check link load failed: ") +
                           platform::errorTypeName(next.error));
    }
    // alive is tested first, as self may dangle once the cell is destroyed. Example: the first
    // load runs with generation 0, invalidate() raises generation_ to 1, and the first result,
    // arriving late, is dropped since 1 != 0.
    if (!alive || self->generation_ != generation) co_return;
    self->setState(std::move(next));
}

}  // namespace korvanta
