#pragma once
// The one keeper of the members of every shop signed in on this device,
// with their points and store-credit histories and each shop's deletion
// record from its cloud member document. Every change is written on the
// device first, then merged into the shop's cloud document.
//
// On the device each member, points event and credit event is one row of
// the row collection named after its key (kMembersKey, kPointsKey,
// kCreditKey), keyed by the JSON pair [normalised shop id, record id], its
// text the record's JSON; a change writes only its own rows. The older form,
// one JSON array text per key, is moved into rows once. The deletion records
// stay one JSON text under kDeletionsKey.
//
// Local writes of all shops run one at a time; pushes of one shop run one
// after another; pulls of one shop are single flight. The generic parts are
// the engine's in books/ (record_rows.h, shop_cloud_runs.h,
// shop_change_doc.h, overtaken_merge.h); this store gives the records and
// their merge rule.

#include <QCoro/QCoroTask>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "app/domain/models/member.h"
#include "app/services/sync/shop_cloud_sync.h"
#include "platform/state/change_notifier.h"

namespace korvanta::platform {
class EngineContext;
}

namespace korvanta {

class MemberStore : public platform::ChangeNotifier {
public:
    static constexpr const char* kMembersKey = "korvanta_members_v1";
    static constexpr const char* kPointsKey = "korvanta_member_points_history_v1";
    static constexpr const char* kCreditKey = "korvanta_member_credit_history_v1";
    static constexpr const char* kDeletionsKey = "korvanta_member_deletions_v1";

    // The cloud operations; tests swap them.
    using PullFn = std::function<QCoro::Task<Json>(QString storeId)>;
    using PushFn = std::function<QCoro::Task<Json>(QString storeId, Json payload)>;
    using PullPendingFn =
        std::function<QCoro::Task<QList<QPair<QString, Member>>>(QString storeId)>;
    using MarkConsumedFn = std::function<QCoro::Task<void>(QStringList documentIds)>;

    explicit MemberStore(platform::EngineContext& ctx);
    ~MemberStore() override;

    // Loads once; every call answers the first call's run. Never fails.
    QCoro::Task<void> hydrate();
    bool isHydrated() const;

    // All members of all shops by lower-cased name (phone when unnamed).
    QList<Member> members() const;
    QList<Member> forStore(const QString& storeId) const;
    // All shops, newest first.
    QList<MemberPointsEvent> history() const;
    QList<MemberCreditEvent> creditHistory() const;

    // One shop's part of the store: its members by name (as forStore), its
    // points and credit events newest first.
    struct ShopLists {
        QList<Member> members;
        QList<MemberPointsEvent> points;
        QList<MemberCreditEvent> credit;
    };
    // The shop's lists as the store stands now; a large store's are sorted
    // and filtered on a worker (a small one's before the call returns).
    QCoro::Task<ShopLists> shopLists(QString storeId) const;

    // Where the store's counts of changes stand: lists made from the store
    // as it stands now can later be patched with what changed since.
    struct ListsMark {
        quint64 members = 0;
        quint64 points = 0;
        quint64 credit = 0;
    };
    ListsMark listsMark() const;
    // The shop's lists made at mark (shown), patched on a worker with what
    // changed since: each changed member in its place, new events in front.
    // Nothing when that cannot be done in place (many changes, a member new
    // to the list, gone or renamed, an event older than those shown): the
    // caller makes them whole with shopLists.
    QCoro::Task<std::optional<ShopLists>> patchedShopLists(QString storeId,
                                                           std::shared_ptr<const ShopLists> shown,
                                                           ListsMark mark) const;

    // When hydrated, the change is visible before the call first yields.
    QCoro::Task<void> upsertMember(Member member,
                                   std::optional<MemberPointsEvent> pointsEvent = std::nullopt,
                                   std::optional<MemberCreditEvent> creditEvent = std::nullopt);
    QCoro::Task<void> upsertMembers(QList<Member> members);
    QCoro::Task<ShopCloudSyncResult> pullFromCloud(QString storeId);
    // A change another till wrote to the shop's member document, as
    // MemberCloudSync::watchChanges gives it: merged alone when it is the
    // next of the changes this store saw of the shop, otherwise (the first,
    // one after a gap, or one too large to carry) the shop is pulled whole.
    // {"seq": 0} first (none written yet) only notes that.
    QCoro::Task<void> mergeCloudChange(QString storeId, Json change);
    // The number of members created from the shop's sign-up requests.
    QCoro::Task<int> importPendingJoins(QString storeId);

    // Of the last pull, or of the last background push that failed.
    std::optional<ShopCloudSyncResult> lastSyncResult() const;

    void setPull(PullFn fn);
    void setPush(PushFn fn);
    void setPullPending(PullPendingFn fn);
    void setMarkConsumed(MarkConsumedFn fn);

    static QString noShopMessage();         // "ไม่พบรหัสร้าน"
    static QString eventMismatchMessage();  // "รายการสมาชิกไม่ตรงกับร้านหรือสมาชิกที่กำลังแก้ไข"
    static QString mergedMemberMessage();  // "สมาชิกนี้ถูกรวมรายการแล้ว กรุณาสแกนเบอร์สมาชิกอีกครั้ง"
    static QString demoMessage();  // "โหมดเดโม่ · บันทึกข้อมูลในเครื่องนี้ ..."
    static QString deletionsWriteMessage();  // "บันทึกข้อมูลการรวมสมาชิกไม่สำเร็จ"
    static QString localWriteMessage();  // "บันทึกข้อมูลสมาชิกในเครื่องไม่สำเร็จ"
    static QString barcodeWriteMessage();  // "บันทึกสมาชิกในเครื่องไม่สำเร็จ"

    struct State;

private:
    std::shared_ptr<State> s_;
};

}  // namespace korvanta
