#pragma once
// The member store's cells. One store per engine follows the signed-in shop:
// its members and histories are published into the three list cells, its
// join requests and a 30 s timer keep it pulled from the cloud.

#include <QCoro/QCoroTask>
#include <QList>
#include <functional>
#include <memory>

#include "app/domain/models/member.h"
#include "app/domain/models/session_records.h"
#include "app/services/members/member_store.h"
#include "platform/state/provider_container.h"

namespace korvanta {

inline constexpr qint64 kMemberAutoSyncMs = 30'000;

// The current shop's members; empty without a shop.
inline const platform::StateProvider<QList<Member>> membersProvider{
    "members", [](platform::Ref&) { return QList<Member>(); }};

// The current shop's points events, newest first.
inline const platform::StateProvider<QList<MemberPointsEvent>> memberPointsHistoryProvider{
    "memberPointsHistory", [](platform::Ref&) { return QList<MemberPointsEvent>(); }};

// The current shop's credit events, newest first.
inline const platform::StateProvider<QList<MemberCreditEvent>> memberCreditHistoryProvider{
    "memberCreditHistory", [](platform::Ref&) { return QList<MemberCreditEvent>(); }};

// Needs the provider container's engine.
std::unique_ptr<MemberStore> createMemberStore(platform::Ref& ref);

inline const platform::StoreProvider<MemberStore> memberStoreProvider{"memberStore",
                                                                      createMemberStore};

// The catalog bootstrap's member step: waits for the member store's load,
// then, while authorize still answers true, publishes the session shop's
// members into membersProvider.
QCoro::Task<void> loadSessionShopMembers(platform::EngineContext& ctx, StoreSession session,
                                         std::function<bool()> authorize);

}  // namespace korvanta
