#pragma once
// Changes to members that several screens make: each updates the shared
// cells at once, so every screen shows it, and hands the durable write to
// the owning store without waiting.

#include <QString>
#include <optional>

#include "app/domain/models/member.h"
#include "platform/state/provider_container.h"
#include "platform/time/date_time.h"

namespace korvanta {

// The named arguments of adjustMemberPoints.
struct PointsAdjustment {
    std::optional<platform::DateTime> at;  // now when none
    bool setFirstTxnAt = false;
};

// Saves the member (its card code from the phone) into the shop's list, in
// place or at the end; answers it as saved.
Member upsertMember(platform::ProviderContainer& cells, Member member);
// Sets the member's points (below 0 stores 0) with a history entry when
// they change or a reason is given. None without a session or member.
std::optional<Member> adjustMemberPoints(platform::ProviderContainer& cells,
                                         const QString& memberId, qint64 newPoints,
                                         const QString& reason, const QString& source,
                                         PointsAdjustment named = {});
std::optional<Member> adjustMemberPoints(const platform::Ref& ref, const QString& memberId,
                                         qint64 newPoints, const QString& reason,
                                         const QString& source, PointsAdjustment named = {});
// Sets the member's store credit in baht (below 0 stores 0) with a history
// entry. None without a session or member. The till cart is not touched.
std::optional<Member> adjustMemberCredit(platform::ProviderContainer& cells,
                                         const QString& memberId, const QString& reason,
                                         const QString& source, double newBalance);

}  // namespace korvanta
