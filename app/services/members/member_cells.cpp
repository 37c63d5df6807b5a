/*
 * Keeps the three list cells equal to the member store's lists for the signed-in shop. A session
 * change reaches follow, which moves the two watches and the timer to the new shop; these pull or
 * merge cloud data into the store. The store's changed signal then runs publish, which allows one
 * publishLists pass at a time. The closures and coroutines share one MemberStoreLife and hold the
 * store weakly, so late ones see that it is gone and stop. loadSessionShopMembers is a separate
 * one-time path that fills only the members cell.
 */
#include "app/services/members/member_cells.h"

#include <QPointer>
#include <QScopeGuard>
#include <utility>

#include "app/core/providers/app_cells.h"
#include "app/domain/store_id.h"
#include "app/services/members/member_cloud_sync.h"
#include "app/services/members/member_join_cloud.h"
#include "platform/async/async.h"
#include "platform/async/listener_registration.h"
#include "platform/async/workers.h"
#include "platform/errors/errors.h"
#include "platform/log/log.h"
#include "platform/state/engine_context.h"

namespace korvanta {

namespace {

// What the store follows: the shop, its join-request watch, the watch of
// the changes other tills make, and the timer.
struct MemberStoreLife {
    // Empty while no shop is signed in. Running work compares its own shop with this to notice a
    // switch.
    QString storeId;
    platform::ListenerRegistration watch;
    platform::ListenerRegistration changes;
    platform::ScopedTimer timer;
    bool disposed = false;
    // A large store's lists are made on a worker: changes while one is out
    // publish once more after it, from the store as it then stands.
    bool publishing = false;
    // Set by publish while a pass is out; however many changes arrive, they cost one more pass.
    bool again = false;
    // What the cells hold, so that the lists they let go of are freed on a
    // worker: a shop's history of 100,000 events takes milliseconds. Of
    // shownShop, made at shownAt: a few changes later are patched into them.
    std::shared_ptr<MemberStore::ShopLists> shown;
    QString shownShop;
    // Belongs to shown and shownShop; the three are replaced together, since a patch from a
    // mismatched mark would miss changes.
    MemberStore::ListsMark shownAt;
};

// Publishes the followed shop's lists until no change came in meanwhile.
QCoro::Task<void> publishLists(QPointer<MemberStore> store, std::shared_ptr<MemberStoreLife> life,
                               platform::Ref cells) {
    // A failure must not leave later changes unpublished.
    const auto done = qScopeGuard([life] { life->publishing = false; });
    do {
        // Cleared before the mark and the lists are taken, so a change during the waits below sets
        // it again and is not lost.
        life->again = false;
        const QString id = life->storeId;
        // Taken before the lists are made. Anything that changes meanwhile counts as later than
        // the mark and is picked up by the next patch.
        const MemberStore::ListsMark mark = store->listsMark();
        MemberStore::ShopLists lists;
        if (!id.isEmpty()) {
            std::optional<MemberStore::ShopLists> patched;
            // Lists of another shop cannot be patched into this one's. Without a patch the full
            // lists are built below.
            if (life->shown && life->shownShop == id)
                patched = co_await store->patchedShopLists(id, life->shown, life->shownAt);
            // Each wait may outlast the engine or the store, so both are tested before the store
            // is used again.
            if (life->disposed || !store) break;
            if (patched)
                lists = std::move(*patched);
            else
                lists = co_await store->shopLists(id);
        }
        // The engine ended or the store went while the lists were made.
        if (life->disposed || !store) break;
        // Also covers a shop switch: follow calls publish, which sets the flag, so the former
        // shop's lists never reach the cells. The flag is still true at the loop condition, so
        // continue starts another round.
        if (life->again) {
            // Lists of a large shop take milliseconds to free.
            platform::freeOnWorker(std::make_shared<MemberStore::ShopLists>(std::move(lists)));
            continue;
        }
        // The old lists stay referenced by before until the cells below hold the new ones.
        // Otherwise the cells could drop the last reference and free a long history on the event
        // loop.
        auto before = std::exchange(life->shown, std::make_shared<MemberStore::ShopLists>(lists));
        life->shownShop = id;
        life->shownAt = mark;
        // With no shop the lists are empty, so signing out clears the cells by this same path.
        cells.set(membersProvider, std::move(lists.members));
        cells.set(memberPointsHistoryProvider, std::move(lists.points));
        cells.set(memberCreditHistoryProvider, std::move(lists.credit));
        if (before) platform::freeOnWorker(std::move(before));
    } while (life->again && !life->disposed && store);
}

QCoro::Task<void> refreshMembers(QPointer<MemberStore> store, std::shared_ptr<MemberStoreLife> life,
                                 QString storeId) {
    if (life->disposed || storeId.isEmpty() || !store) co_return;
    try {
        // A failure is only logged; the periodic timer calls again.
        co_await store->pullFromCloud(storeId);
    } catch (const std::exception& e) {
        platform::debugLog(QStringLiteral("member auto sync failed: ") +
                           platform::errorTypeName(e));
    } catch (...) {
        platform::debugLog(QStringLiteral("member auto sync failed: unknown"));
    }
}

QCoro::Task<void> mergeChange(QPointer<MemberStore> store, std::shared_ptr<MemberStoreLife> life,
                              QString storeId, Json change) {
    // The change may come from a watch of the shop followed earlier, so its shop is compared with
    // the current one before merging.
    if (life->disposed || storeId != life->storeId || !store) co_return;
    try {
        co_await store->mergeCloudChange(storeId, std::move(change));
    } catch (...) {
        platform::debugLog(QStringLiteral("member change failed: ") +
                           platform::errorTypeName(std::current_exception()));
    }
}

QCoro::Task<void> hydrateAndPublish(QPointer<MemberStore> store,
                                    std::shared_ptr<MemberStoreLife> life,
                                    std::function<void()> publish) {
    if (!store) co_return;
    co_await store->hydrate();
    // Publishes even if loading raised no change signal, so the cells get their first lists.
    if (!life->disposed && store) publish();
}

}  // namespace

std::unique_ptr<MemberStore> createMemberStore(platform::Ref& ref) {
    platform::EngineContext& ctx = ref.engine();
    auto store = std::make_unique<MemberStore>(ctx);
    QPointer<MemberStore> weak(store.get());
    auto life = std::make_shared<MemberStoreLife>();
    life->timer.bind(ctx.timers());
    // A copy, because the closures run long after the reference passed in has gone out of use.
    const platform::Ref cells = ref;

    auto publish = [weak, life, cells] {
        if (life->disposed || !weak) return;
        if (life->publishing) {
            life->again = true;
            return;
        }
        // Must be set before the coroutine starts. With no shop it can finish without ever
        // waiting, and its guard would reset the flag before a later assignment set it for good.
        life->publishing = true;
        platform::detach(publishLists(weak, life, cells), QStringLiteral("member publish"));
    };
    auto refresh = [weak, life] {
        // The shop is read when the timer or watch fires, not when the closure was made.
        platform::detach(refreshMembers(weak, life, life->storeId),
                         QStringLiteral("member refresh"));
    };
    auto follow = [&ctx, weak, life, publish, refresh](const SessionPtr& session, bool first) {
        const QString id = session ? session->storeId : QString();
        // A session update that keeps the same shop leaves its watches and timer running. The
        // first call must pass even when both ids are empty.
        if (!first && id == life->storeId) return;
        life->storeId = id;
        life->watch = platform::ListenerRegistration();
        life->changes = platform::ListenerRegistration();
        life->timer.cancel();
        // The first call skips this because the store is not loaded yet; hydrateAndPublish does it
        // then.
        if (!first) publish();
        if (id.isEmpty()) return;
        life->watch = MemberJoinCloud::watchPending(
            ctx, id,
            [refresh](bool pending) {
                if (pending) refresh();
            },
            [](std::exception_ptr error) {
                platform::debugLog(QStringLiteral("member signup watch failed: ") +
                                   platform::errorTypeName(error));
            });
        life->changes = MemberCloudSync::watchChanges(
            ctx, id,
            [weak, life, id](Json change) {
                // Passes the id this watch was opened for, which lets mergeChange recognise a
                // change from a former shop.
                platform::detach(mergeChange(weak, life, id, std::move(change)),
                                 QStringLiteral("member change"));
            },
            [](std::exception_ptr error) {
                platform::debugLog(QStringLiteral("member change watch failed: ") +
                                   platform::errorTypeName(error));
            });
        life->timer.startPeriodic(kMemberAutoSyncMs, refresh);
        // The periodic timer first fires after a full interval, so the newly followed shop is
        // pulled at once.
        refresh();
    };

    const QMetaObject::Connection onChange =
        QObject::connect(store.get(), &platform::ChangeNotifier::changed, store.get(), publish);
    follow(ref.read(sessionProvider), true);
    ref.listen(sessionProvider, [follow](const SessionPtr& session) { follow(session, false); });
    platform::detach(hydrateAndPublish(weak, life, publish), QStringLiteral("member hydrate"));
    ref.onDispose([life, onChange] {
        // Set first, so that anything triggered by the teardown below already finds the store's
        // life ended.
        life->disposed = true;
        life->watch = platform::ListenerRegistration();
        life->changes = platform::ListenerRegistration();
        life->timer.cancel();
        QObject::disconnect(onChange);
    });
    return store;
}

QCoro::Task<void> loadSessionShopMembers(platform::EngineContext& ctx, StoreSession session,
                                         std::function<bool()> authorize) {
    QPointer<MemberStore> store(&ctx.providers().read(memberStoreProvider));
    co_await store->hydrate();
    // Asked after each wait, since the session may have changed meanwhile. An empty authorize
    // counts as consent.
    if (!store || ctx.isEnding() || (authorize && !authorize())) co_return;
    MemberStore::ShopLists lists = co_await store->shopLists(session.storeId);
    if (!store || ctx.isEnding() || (authorize && !authorize())) co_return;
    ctx.providers().set(membersProvider, std::move(lists.members));
}

}  // namespace korvanta
