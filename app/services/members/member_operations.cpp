/*
 * Changes a member in the shared list and passes the same row on to the member store. Each change
 * copies the list out of its cell, edits the copy and sets it back; a balance change then puts an
 * event at the head of its history, and the store write is started last. The cells therefore
 * already hold the new value when the write begins, and the answer says nothing about whether the
 * store succeeded. Points and credit need a session, because their events carry its store and
 * staff; a plain save does not.
 */
#include "app/services/members/member_operations.h"

#include <algorithm>
#include <cmath>

#include "app/core/providers/app_cells.h"
#include "app/services/members/member_cells.h"
#include "platform/async/async.h"
#include "platform/ids/ids.h"
#include "platform/log/log.h"
#include "platform/state/engine_context.h"

namespace korvanta {

namespace {

// Credit is a double, so balances are compared with a margin: 100.00005 against 100 counts as
// unchanged, 100.01 as a change.
constexpr double kCreditTolerance = 0.0001;

platform::DateTime localNow(platform::ProviderContainer& cells) {
    return cells.engine()->clock().now();
}

// A reason of only spaces counts as none. That matters because a reason forces a history event
// even when the balance stays the same.
std::optional<QString> reasonOrNone(const QString& reason) {
    const QString t = reason.trimmed();
    if (t.isEmpty()) return std::nullopt;
    return t;
}

// Gives the first match, or -1 when the id is absent; callers test for that before using it as an
// index.
qsizetype indexOf(const QList<Member>& members, const QString& id) {
    for (qsizetype i = 0; i < members.size(); ++i)
        if (members[i].id == id) return i;
    return -1;
}

// Unlike reasonOrNone this does not trim, so only a truly empty staff id or name is left out of
// the event.
std::optional<QString> textOrNone(const QString& text) {
    if (text.isEmpty()) return std::nullopt;
    return text;
}

// The member store's write runs on; a failure to start it is no reason to
// lose the change the screens already show.
void startStoreWrite(platform::ProviderContainer& cells, const Member& member,
                     std::optional<MemberPointsEvent> points,
                     std::optional<MemberCreditEvent> credit) {
    // The cells are already set by now, so an exception leaving here would report failure for a
    // change that is on screen.
    try {
        platform::detach(cells.read(memberStoreProvider)
                             .upsertMember(member, std::move(points), std::move(credit)),
                         QStringLiteral("member store upsert"));
    } catch (const std::exception& e) {
        platform::debugLog(QStringLiteral("member store upsert failed: ") +
                           platform::errorTypeName(e));
    }
}

// The event of one balance change, put first in its history cell.
template <typename Event, typename Value>
Event recordBalanceEvent(platform::ProviderContainer& cells,
                         const platform::StateProvider<QList<Event>>& historyCell,
                         const char* idPrefix, const QString& memberId, const StoreSession& session,
                         Value before, Value after, const platform::DateTime& at,
                         const std::optional<QString>& why, const QString& source) {
    Event e;
    // The prefix tells point events ("pe_") from credit events ("ce_"), and the uuid keeps two
    // events of the same moment apart.
    e.id = QLatin1String(idPrefix) + platform::uuidV4();
    e.memberId = memberId;
    e.storeId = session.storeId;
    e.before = before;
    e.after = after;
    e.createdAt = at;
    e.reason = why;
    e.staffId = textOrNone(session.staffId);
    e.staffName = textOrNone(session.staffName);
    e.source = source;
    QList<Event> history = cells.read(historyCell);
    history.prepend(e);
    cells.set(historyCell, std::move(history));
    return e;
}

}  // namespace

// A member with the same id is replaced whole, points and credit included, and no history event is
// made. Balance changes that must be traceable go through the adjust functions instead.
Member upsertMember(platform::ProviderContainer& cells, Member member) {
    QList<Member> list = cells.read(membersProvider);
    Member saved = member.withBarcode();
    if (!saved.createdAt) saved.createdAt = localNow(cells);
    const qsizetype at = indexOf(list, saved.id);
    if (at >= 0)
        list[at] = saved;
    else
        list.append(saved);
    cells.set(membersProvider, std::move(list));
    startStoreWrite(cells, saved, std::nullopt, std::nullopt);
    return saved;
}

std::optional<Member> adjustMemberPoints(platform::ProviderContainer& cells,
                                         const QString& memberId, qint64 newPoints,
                                         const QString& reason, const QString& source,
                                         PointsAdjustment named) {
    const SessionPtr session = cells.read(sessionProvider);
    if (!session) return std::nullopt;
    QList<Member> list = cells.read(membersProvider);
    const qsizetype at = indexOf(list, memberId);
    if (at < 0) return std::nullopt;
    const Member current = list[at];

    // The event records the clamped value too: a request for -5 stores 0 and writes 0 as its
    // "after".
    const qint64 points = std::max<qint64>(newPoints, 0);
    const platform::DateTime time = named.at.value_or(localNow(cells));
    const std::optional<QString> why = reasonOrNone(reason);
    // A given time keeps the call going even with equal points, since it may still date the first
    // transaction below.
    if (points == current.points && !why && !named.setFirstTxnAt && !named.at) return current;

    Member changed = current;
    changed.points = points;
    // setFirstTxnAt overwrites an existing first date, while a given time only fills a missing
    // one. Failing both, a member with neither date gets a creation date.
    if (named.setFirstTxnAt)
        changed.firstTxnAt = time;
    else if (!changed.firstTxnAt && named.at)
        changed.firstTxnAt = time;
    else if (!changed.firstTxnAt && !changed.createdAt)
        changed.createdAt = time;
    list[at] = changed;
    cells.set(membersProvider, std::move(list));

    std::optional<MemberPointsEvent> event;
    // 50 to 50 with a reason still makes an event; a change of dates alone reaches the store
    // without one.
    if (points != current.points || why) {
        event = recordBalanceEvent<MemberPointsEvent>(cells, memberPointsHistoryProvider, "pe_",
                                                      changed.id, *session, current.points, points,
                                                      time, why, source);
    }
    startStoreWrite(cells, changed, event, std::nullopt);

    return changed;
}

std::optional<Member> adjustMemberPoints(const platform::Ref& ref, const QString& memberId,
                                         qint64 newPoints, const QString& reason,
                                         const QString& source, PointsAdjustment named) {
    return adjustMemberPoints(ref.container(), memberId, newPoints, reason, source, named);
}

// Here the new balance is the last argument, whereas the points version takes it right after the
// member id.
std::optional<Member> adjustMemberCredit(platform::ProviderContainer& cells,
                                         const QString& memberId, const QString& reason,
                                         const QString& source, double newBalance) {
    const SessionPtr session = cells.read(sessionProvider);
    if (!session) return std::nullopt;
    QList<Member> list = cells.read(membersProvider);
    const qsizetype at = indexOf(list, memberId);
    if (at < 0) return std::nullopt;
    const Member current = list[at];
    // A value that is not a number leaves the balance alone.
    if (!std::isfinite(newBalance)) return current;
    // Must follow the finite check: std::max(0.0, NaN) answers 0.0, which would wipe the balance.
    const double balance = std::max(0.0, newBalance);
    const platform::DateTime time = localNow(cells);
    const std::optional<QString> why = reasonOrNone(reason);
    if (std::fabs(balance - current.creditBalance) < kCreditTolerance && !why) return current;

    Member changed = current;
    changed.creditBalance = balance;
    list[at] = changed;
    cells.set(membersProvider, std::move(list));

    // No condition is needed here, since the early return has already dropped calls with neither a
    // real change nor a reason.
    const MemberCreditEvent e = recordBalanceEvent<MemberCreditEvent>(
        cells, memberCreditHistoryProvider, "ce_", changed.id, *session, current.creditBalance,
        balance, time, why, source);
    startStoreWrite(cells, changed, std::nullopt, e);
    return changed;
}

}  // namespace korvanta
