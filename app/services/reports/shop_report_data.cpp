/*
 * Feeds the report tables: one ShopReportData and one ShopReportTableCell per kind. A change in a
 * listened provider makes ShopReportData signal, the table cell then marks itself stale, and the
 * computing waits for request(). request() lets the sales list finish first, then starts a job:
 * inputs() takes the snapshots up front, while assembleShopReports() and ShopReports::buildShown()
 * run inside the job on those snapshots alone. The conditions on the kind recur in inputs(),
 * assembleShopReports() and createShopReportData() and have to stay in step, or a table misses a
 * list, a merge or a change.
 */
#include "app/services/reports/shop_report_data.h"

#include <optional>

#include "app/core/providers/app_cells.h"
#include "app/core/report_period.h"
#include "app/services/books/after_sales_store.h"
#include "app/services/books/expense_store.h"
#include "app/services/books/stock_withdraw_store.h"
#include "app/services/catalog/catalog_index.h"
#include "app/services/catalog/catalog_state.h"
#include "app/services/catalog/stock_ledger_cells.h"
#include "app/services/members/member_cells.h"
#include "app/services/reports/report_sales_lists.h"
#include "app/services/reports/report_search_index.h"
#include "app/services/shift/shift_store.h"
#include "app/services/tax/purchase_tax_cells.h"

namespace korvanta {

using platform::DateTime;
using Time = std::optional<DateTime>;
using K = ShopReportKind;

namespace {

// Used both to take the products in inputs() and to listen to the catalog in
// createShopReportData(), so a kind added here gets the two together. The daily table is among
// them because a line without a cost of its own takes the product's.
bool readsProducts(K k) {
    return k == K::daily || k == K::products || k == K::categories || k == K::expiry ||
           k == K::stock || k == K::withdrawals;
}
bool readsMembers(K k) { return k == K::members || k == K::memberBalances; }
bool readsShifts(K k) { return k == K::shifts || k == K::cashMoves; }

// Cancelled bills are picked by their cancel time, so one sold before the period can still belong
// to the table; the other kinds go by the sale's own time. prepare(), inputs() and the listening
// all ask here, which keeps them on the same list.
const platform::StoreProvider<ReportSalesList>& salesListOf(K k) {
    return k == K::cancellations ? reportSalesProvider : periodReportSalesProvider;
}

// The record's identity as handed to mergeReportRecords() for the device's list and the cloud's.
template <typename T>
QString idOf(const T& row) {
    return row.id;
}

// One shared instance, made on first use, that inputs() starts from; kinds without cloud
// collections keep it.
const std::shared_ptr<const ReportSupplement>& emptySupplement() {
    static const auto empty = std::make_shared<const ReportSupplement>();
    return empty;
}

}  // namespace

// Both sides of the merge count, since both are walked: 300 expenses on the device and 280 cloud
// copies give 580. Lists the kind doesn't read were left empty by inputs() and add nothing.
qsizetype ShopReportInputs::size() const {
    const ShopReports& r = reports;
    qsizetype n = r.sales.size() + r.products.size() + r.members.size() + r.pointsHistory.size() +
                  r.creditHistory.size() + r.expenses.size() + r.purchaseTaxes.size() +
                  r.shifts.size() + r.withdrawals.size() + r.afterSales.size();
    if (supplement) {
        const ReportSupplement& s = *supplement;
        n += s.members.size() + s.pointsHistory.size() + s.creditHistory.size() +
             s.expenses.size() + s.shifts.size() + s.withdrawals.size() + s.cases.size();
    }
    return n;
}

ShopReports assembleShopReports(const ShopReportInputs& in) {
    // The merges below work on this copy, so the snapshot itself stays as taken. A list that isn't
    // merged for the kind goes through unchanged.
    ShopReports r = in.reports;
    if (!in.supplement) return r;
    const ReportSupplement& s = *in.supplement;
    const K k = in.kind;
    if (readsMembers(k))
        r.members = mergeReportRecords(s.members, r.members, idOf<Member>, [](const Member& m) {
            // The creation time stands in for a member that was never updated; when that is
            // missing too, the merge gets no time.
            return m.updatedAt ? m.updatedAt : m.createdAt;
        });
    if (k == K::points)
        r.pointsHistory =
            mergeReportRecords(s.pointsHistory, r.pointsHistory, idOf<MemberPointsEvent>,
                               [](const MemberPointsEvent& e) { return Time(e.createdAt); });
    if (k == K::credit)
        r.creditHistory =
            mergeReportRecords(s.creditHistory, r.creditHistory, idOf<MemberCreditEvent>,
                               [](const MemberCreditEvent& e) { return Time(e.createdAt); });
    if (k == K::expenses)
        r.expenses = mergeReportRecords(s.expenses, r.expenses, idOf<ShopExpense>,
                                        [](const ShopExpense& e) { return Time(e.createdAt); });
    if (readsShifts(k))
        r.shifts = mergeReportRecords(s.shifts, r.shifts, idOf<CashShift>, [](const CashShift& c) {
            // A closed shift is dated by its closing. For a shift opened at 08:00 and closed at
            // 17:00, the closed copy carries 17:00 and a copy taken while it was open carries
            // 08:00.
            return c.closedAt ? c.closedAt : Time(c.openedAt);
        });
    if (k == K::withdrawals)
        r.withdrawals =
            mergeReportRecords(s.withdrawals, r.withdrawals, idOf<StockWithdraw>,
                               [](const StockWithdraw& w) { return Time(w.createdAt); });
    if (k == K::afterSales)
        r.afterSales =
            mergeReportRecords(s.cases, r.afterSales, idOf<AfterSalesTicket>,
                               [](const AfterSalesTicket& t) { return Time(t.updatedAt); });
    return r;
}

// ---- data -------------------------------------------------------------------

ShopReportData::ShopReportData(platform::Ref ref, ShopReportKind kind)
    : ref_(std::move(ref)), kind_(kind) {}

bool ShopReportData::prepare() {
    // True means there is nothing to wait for, which also holds for a kind without sales and after
    // the ref is gone.
    if (!ref_.mounted() || !reportNeedsSales(kind_)) return true;
    ReportSalesList& list = ref_.read(salesListOf(kind_));
    list.request();
    return !list.computing();
}

ShopReportInputs ShopReportData::inputs() const {
    ShopReportInputs in;
    in.kind = kind_;
    in.supplement = emptySupplement();
    // Without a mounted ref no provider may be read; the caller gets the kind with empty lists and
    // builds an empty table.
    if (!ref_.mounted()) return in;
    ShopReports& r = in.reports;
    const SessionPtr session = ref_.read(sessionProvider);
    // No session leaves the store id empty, and the builder then accepts no record as the shop's.
    r.storeId = session ? session->storeId : QString();
    r.period = ref_.read(reportPeriodProvider);
    r.approxCostPercent = ref_.read(shopSettingsProvider).approxCostPercent;
    const K k = kind_;
    if (reportNeedsSales(k)) r.sales = *ref_.read(salesListOf(k)).value();
    if (readsProducts(k)) r.products = ref_.read(catalogIndexProvider).products();
    if (readsMembers(k)) r.members = ref_.read(membersProvider);
    if (k == K::points) r.pointsHistory = ref_.read(memberPointsHistoryProvider);
    if (k == K::credit) r.creditHistory = ref_.read(memberCreditHistoryProvider);
    if (k == K::expenses) r.expenses = ref_.read(expenseStoreProvider).forStore(r.storeId);
    if (k == K::purchaseTax) r.purchaseTaxes = ref_.read(purchaseTaxProvider);
    if (readsShifts(k)) r.shifts = ref_.read(shiftStoreProvider).forStore(r.storeId);
    if (k == K::withdrawals)
        r.withdrawals = ref_.read(stockWithdrawStoreProvider).forStore(r.storeId);
    if (k == K::afterSales) r.afterSales = ref_.read(afterSalesStoreProvider).forStore(r.storeId);
    if (k == K::stock) {
        // A copy of the counts: the table may be built on a worker while
        // the till moves stock.
        const QHash<QString, double> counts = ref_.read(stockLedgerProvider).counts();
        // The function owns its hash, so it stays usable after this method returns and on another
        // thread. An id without a count reads as 0.
        r.stockOf = [counts](const QString& id) { return counts.value(id, 0.0); };
    }
    if (!reportCollections(k).isEmpty())
        in.supplement = ref_.read(reportSupplementForKindProvider(k)).supplement;
    return in;
}

std::unique_ptr<ShopReportData> createShopReportData(platform::Ref& ref,
                                                     const ShopReportKind& kind) {
    auto data = std::make_unique<ShopReportData>(ref, kind);
    ShopReportData* raw = data.get();
    // The object lives on the heap, so its address survives the return of the unique_ptr and the
    // callbacks can hold it raw.
    auto changed = [raw] { raw->markChanged(); };
    // Listened, not watched: the data object stays, its readers recompute.
    ref.listen(sessionProvider, changed);
    ref.listen(reportPeriodProvider, changed);
    ref.listen(shopSettingsProvider, changed);
    const K k = kind;
    // From here on the conditions mirror those in inputs(): a list that is read but not listened
    // to would leave an old table looking current.
    if (reportNeedsSales(k)) ref.listen(salesListOf(k), changed);
    if (readsProducts(k)) {
        ref.listen(catalogRevisionProvider, changed);
        ref.listen(catalogReadyProvider, changed);
    }
    if (readsMembers(k)) ref.listen(membersProvider, changed);
    if (k == K::points) ref.listen(memberPointsHistoryProvider, changed);
    if (k == K::credit) ref.listen(memberCreditHistoryProvider, changed);
    if (k == K::expenses) ref.listen(expenseStoreProvider, changed);
    if (k == K::purchaseTax) ref.listen(purchaseTaxProvider, changed);
    if (readsShifts(k)) ref.listen(shiftStoreProvider, changed);
    if (k == K::withdrawals) ref.listen(stockWithdrawStoreProvider, changed);
    if (k == K::afterSales) ref.listen(afterSalesStoreProvider, changed);
    if (!reportCollections(k).isEmpty()) ref.listen(reportSupplementForKindProvider(k), changed);
    return data;
}

// ---- table ------------------------------------------------------------------

ShopReportTableCell::ShopReportTableCell(platform::Ref ref, ShopReportKind kind)
    : ref_(std::move(ref)),
      kind_(kind),
      table_([this]() -> ReportComputation<ShopReportTable>::Job {
          ShopReportInputs in;
          in.kind = kind_;
          if (ref_.mounted()) in = ref_.read(shopReportDataProvider(kind_)).inputs();
          // Taken before the inputs are moved into the job, which would leave nothing to count.
          const qsizetype size = in.size();
          return {[in = std::move(in)] {
                      // The merged inputs go into a shared pointer because the table may make its
                      // rows later and has to keep them alive until then.
                      ShopReportTable table = ShopReports::buildShown(
                          std::make_shared<const ShopReports>(assembleShopReports(in)), in.kind);
                      // Made in the same run on the workers, as soon as the
                      // rows exist: a page's first search never waits for it.
                      if (table.rowCount() >= kReportIndexedRows)
                          table.searchIndex = ReportSearchIndex::of(table, true);
                      return table;
                  },
                  size};
      }) {
    table_.setOnReady([this] { Q_EMIT changed(); });
}

void ShopReportTableCell::request() {
    if (!table_.isStale() || !ref_.mounted()) return;
    // While the sales list merges, the table stays stale and busy() answers true. A change of the
    // list comes back through markStale(), whose signal lets the page ask again.
    waiting_ = !ref_.read(shopReportDataProvider(kind_)).prepare();
    if (waiting_) return;
    table_.request();
}

void ShopReportTableCell::markStale() {
    // Marked before the signal, so a listener that calls request() straight away finds it stale
    // and isn't turned back.
    table_.markStale();
    Q_EMIT changed();
}

std::unique_ptr<ShopReportTableCell> createShopReportTable(platform::Ref& ref,
                                                           const ShopReportKind& kind) {
    auto cell = std::make_unique<ShopReportTableCell>(ref, kind);
    ShopReportTableCell* raw = cell.get();
    ref.listen(shopReportDataProvider(kind), [raw] { raw->markStale(); });
    return cell;
}

}  // namespace korvanta
