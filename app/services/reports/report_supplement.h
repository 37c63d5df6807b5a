#pragma once
// The shop's other records behind the report tables, read straight from the
// server (members with their histories, expenses, shifts, withdrawals and
// after-sales cases), and the one rule that merges a cloud list with the
// device's own.

#include <QCoro/QCoroTask>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <exception>
#include <memory>
#include <optional>

#include "app/core/providers/app_cells.h"
#include "app/domain/models/cash_shift.h"
#include "app/domain/models/member.h"
#include "app/domain/models/shop_books.h"
#include "app/services/reports/shop_reports.h"
#include "platform/async/async.h"
#include "platform/json/json.h"
#include "platform/state/provider_container.h"
#include "platform/time/date_time.h"

namespace korvanta {

// One server read of a supplement; no retry.
inline constexpr qint64 kReportSupplementReadTimeoutMs = 12'000;

namespace reportcollections {
inline const QString members = QStringLiteral("shopMembers");
inline const QString expenses = QStringLiteral("shopExpenses");
inline const QString shifts = QStringLiteral("shopShifts");
inline const QString withdrawals = QStringLiteral("shopStockWithdraw");
inline const QString afterSales = QStringLiteral("shopAfterSales");
}  // namespace reportcollections

QSet<QString> allReportCollections();
// The cloud families a table reads besides sales.
QSet<QString> reportCollections(ShopReportKind kind);
bool reportNeedsSales(ShopReportKind kind);

struct ReportSupplement {
    QList<Member> members;
    QList<MemberPointsEvent> pointsHistory;
    QList<MemberCreditEvent> creditHistory;
    QList<ShopExpense> expenses;
    QList<CashShift> shifts;
    QList<StockWithdraw> withdrawals;
    QList<AfterSalesTicket> cases;

    // Device-only shop or no collections: empty. The demo shop reads the
    // device's copies; other shops the server, after app attestation.
    // Fails with StateError "คลาวด์ยังไม่พร้อม" without a store id or (not
    // demo) a cloud client, and with the first failing read.
    static QCoro::Task<ReportSupplement> load(platform::EngineContext& ctx, QString storeId,
                                              QSet<QString> collections = allReportCollections());

    // Collection name -> its document (a missing one as an empty map). Drops
    // non-maps, deleted rows, ids in the document's deletedMemberIds and rows
    // of another shop; a row its reader refuses fails the whole parse.
    static ReportSupplement parse(const QHash<QString, platform::Json>& documents,
                                  const QString& storeId, const platform::DateTime& now);
};

// The cloud rows first (first-seen order, a repeated id replaced in place),
// then the device-only rows in device order. A device row replaces its cloud
// copy unless the cloud copy is timed and the device row is untimed or older.
template <typename T, typename IdOf, typename TimeOf>
QList<T> mergeReportRecords(const QList<T>& cloud, const QList<T>& local, IdOf idOf,
                            TimeOf updatedAtOf) {
    QList<T> out;
    out.reserve(cloud.size() + local.size());
    QHash<QString, qsizetype> at;
    at.reserve(cloud.size() + local.size());
    for (const T& row : cloud) {
        const QString id = idOf(row);
        auto it = at.constFind(id);
        if (it != at.constEnd()) {
            out[*it] = row;
        } else {
            at.insert(id, out.size());
            out.append(row);
        }
    }
    for (const T& row : local) {
        const QString id = idOf(row);
        auto it = at.constFind(id);
        if (it == at.constEnd()) {
            at.insert(id, out.size());
            out.append(row);
            continue;
        }
        const std::optional<platform::DateTime> theirs = updatedAtOf(out[*it]);
        const std::optional<platform::DateTime> ours = updatedAtOf(row);
        if (!theirs || (ours && !ours->isBefore(*theirs))) out[*it] = row;
    }
    return out;
}

// A supplement as its cell holds it: the last one that loaded (empty before
// the first), whether a load is out, and how the last load failed.
struct ReportSupplementState {
    std::shared_ptr<const ReportSupplement> supplement = std::make_shared<const ReportSupplement>();
    bool loading = false;
    std::exception_ptr error;  // the last load failed
};

// Loads its shop's supplement when made and on every invalidate(); a load
// overtaken by a newer one is dropped.
class ReportSupplementCell : public platform::StateNotifier<ReportSupplementState> {
public:
    ReportSupplementCell(platform::EngineContext& ctx, QString storeId, QSet<QString> collections);
    void invalidate();
    const QString& storeId() const { return storeId_; }

private:
    void start();
    static QCoro::Task<void> run(platform::EngineContext* ctx, QString storeId,
                                 QSet<QString> collections, platform::AliveToken::Weak alive,
                                 ReportSupplementCell* self, quint64 generation);

    platform::EngineContext* ctx_;
    QString storeId_;
    QSet<QString> collections_;
    quint64 generation_ = 0;
    platform::AliveToken alive_;
};

// The kind's supplement for the signed-in shop (empty text when signed out).
inline const platform::NotifierProviderFamily<ReportSupplementCell, ShopReportKind>
    reportSupplementForKindProvider{
        "reportSupplementForKind", [](platform::Ref& ref, const ShopReportKind& kind) {
            const SessionPtr session = ref.watch(sessionProvider);
            return std::make_unique<ReportSupplementCell>(
                ref.engine(), session ? session->storeId : QString(), reportCollections(kind));
        }};

// Every family at once (the reports hub).
inline const platform::NotifierProvider<ReportSupplementCell> reportSupplementProvider{
    "reportSupplement", [](platform::Ref& ref) {
        const SessionPtr session = ref.watch(sessionProvider);
        return std::make_unique<ReportSupplementCell>(
            ref.engine(), session ? session->storeId : QString(), allReportCollections());
    }};

}  // namespace korvanta
