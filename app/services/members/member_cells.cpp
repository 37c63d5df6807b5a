#include "app/services/members/member_cells.h"

#include <QPointer>

#include "app/core/providers/app_providers.h"
#include "app/domain/store_id.h"
#include "app/services/members/member_join_cloud.h"
#include "platform/async/async.h"
#include "platform/async/listener_registration.h"
#include "platform/errors/errors.h"
#include "platform/log/log.h"
#include "platform/state/engine_context.h"

namespace korvanta {

namespace {

// What the store follows: the shop, its join-request watch and the timer.
struct MemberStoreLife {
    QString storeId;
    platform::ListenerRegistration watch;
    platform::ScopedTimer timer;
    bool disposed = false;
};

QCoro::Task<void> refreshMembers(QPointer<MemberStore> store, std::shared_ptr<MemberStoreLife> life,
                                 QString storeId) {
    if (life->disposed || storeId.isEmpty() || !store) co_return;
    try {
        co_await store->pullFromCloud(storeId);
    } catch (const std::exception& e) {
        platform::debugLog(QStringLiteral("member auto sync failed: ") +
                           platform::errorTypeName(e));
    } catch (...) {
        platform::debugLog(QStringLiteral("member auto sync failed: unknown"));
    }
}

QCoro::Task<void> hydrateAndPublish(QPointer<MemberStore> store,
                                    std::shared_ptr<MemberStoreLife> life,
                                    std::function<void()> publish) {
    if (!store) co_return;
    co_await store->hydrate();
    if (!life->disposed && store) publish();
}

}  // namespace

std::unique_ptr<MemberStore> createMemberStore(platform::Ref& ref) {
    platform::EngineContext& ctx = ref.engine();
    auto store = std::make_unique<MemberStore>(ctx);
    QPointer<MemberStore> weak(store.get());
    auto life = std::make_shared<MemberStoreLife>();
    life->timer.bind(ctx.timers());
    const platform::Ref cells = ref;

    auto publish = [weak, life, cells] {
        if (life->disposed || !weak) return;
        const QString id = life->storeId;
        const QString key = StoreId::normalized(id);
        QList<MemberPointsEvent> points;
        QList<MemberCreditEvent> credit;
        if (!key.isEmpty()) {
            for (const MemberPointsEvent& e : weak->history())
                if (StoreId::normalized(e.storeId) == key) points.append(e);
            for (const MemberCreditEvent& e : weak->creditHistory())
                if (StoreId::normalized(e.storeId) == key) credit.append(e);
        }
        cells.set(membersProvider, id.isEmpty() ? QList<Member>() : weak->forStore(id));
        cells.set(memberPointsHistoryProvider, std::move(points));
        cells.set(memberCreditHistoryProvider, std::move(credit));
    };
    auto refresh = [weak, life] {
        platform::detach(refreshMembers(weak, life, life->storeId),
                         QStringLiteral("member refresh"));
    };
    auto follow = [&ctx, life, publish, refresh](const SessionPtr& session, bool first) {
        const QString id = session ? session->storeId : QString();
        if (!first && id == life->storeId) return;
        life->storeId = id;
        life->watch = platform::ListenerRegistration();
        life->timer.cancel();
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
        life->timer.startPeriodic(kMemberAutoSyncMs, refresh);
        refresh();
    };

    const QMetaObject::Connection onChange =
        QObject::connect(store.get(), &platform::ChangeNotifier::changed, store.get(), publish);
    follow(ref.read(sessionProvider), true);
    ref.listen(sessionProvider, [follow](const SessionPtr& session) { follow(session, false); });
    platform::detach(hydrateAndPublish(weak, life, publish), QStringLiteral("member hydrate"));
    ref.onDispose([life, onChange] {
        life->disposed = true;
        life->watch = platform::ListenerRegistration();
        life->timer.cancel();
        QObject::disconnect(onChange);
    });
    return store;
}

QCoro::Task<void> loadSessionShopMembers(platform::EngineContext& ctx, StoreSession session,
                                         std::function<bool()> authorize) {
    QPointer<MemberStore> store(&ctx.providers().read(memberStoreProvider));
    co_await store->hydrate();
    if (!store || ctx.isEnding() || (authorize && !authorize())) co_return;
    const QString key = StoreId::normalized(session.storeId);
    QList<Member> members;
    for (const Member& m : store->members())
        if (!key.isEmpty() && StoreId::normalized(m.storeId) == key) members.append(m);
    ctx.providers().set(membersProvider, std::move(members));
}

}  // namespace korvanta
