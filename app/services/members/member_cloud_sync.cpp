/*
 * Connects the member merge to the shared change-document engine. A single description holds the
 * collections, limits and callbacks; push, pull and watchChanges each pass it on with their
 * arguments and leave transactions, retries and listening to the engine.
 */
#include "app/services/members/member_cloud_sync.h"

#include "app/services/books/shop_change_doc.h"
#include "app/services/members/member_cloud_payload.h"
#include "platform/json/json.h"

namespace korvanta {

using platform::EngineContext;

namespace {

// Fixes the member limit, so that the description can hold a function of just three arguments.
Json changeOf(const QString& storeId, const Json& before, const Json& merged) {
    return memberCloudChange(storeId, before, merged, MemberCloudSync::kChangeMembers);
}

const books::ShopChangeDoc& memberDoc() {
    // Built on the first call and shared afterwards. The values are matched by position, so
    // swapping two neighbouring limits could still compile and silently change the timing.
    static const books::ShopChangeDoc shape{
        MemberCloudSync::kCollection,
        MemberCloudSync::kChangesCollection,
        MemberCloudSync::kSchema,
        {"members", "pointsHistory", "creditHistory"},
        "members.transaction",
        "members.pull",
        MemberCloudSync::kPushTimeoutMs,
        MemberCloudSync::kTransactionTimeoutMs,
        MemberCloudSync::kTransactionAttempts,
        MemberCloudSync::kPullAttempts,
        MemberCloudSync::kPullTimeoutMs,
        &MemberCloudSync::cloudNotReadyMessage,
        &mergeMemberCloudPayload,
        &changeOf,
    };
    return shape;
}

}  // namespace

platform::ListenerRegistration MemberCloudSync::watchChanges(
    EngineContext& ctx, const QString& storeId, std::function<void(Json)> onChange,
    std::function<void(std::exception_ptr)> onError) {
    return books::watchShopChanges(ctx, memberDoc(), storeId, std::move(onChange),
                                   std::move(onError));
}

QString MemberCloudSync::cloudNotReadyMessage() { return QStringLiteral("คลาวด์ยังไม่พร้อม"); }

QCoro::Task<Json> MemberCloudSync::push(EngineContext& ctx, QString storeId, Json payload) {
    return books::pushShopChangeDoc(ctx, memberDoc(), std::move(storeId), std::move(payload));
}

QCoro::Task<Json> MemberCloudSync::pull(EngineContext& ctx, QString storeId) {
    return books::pullShopChangeDoc(ctx, memberDoc(), std::move(storeId));
}

}  // namespace korvanta
