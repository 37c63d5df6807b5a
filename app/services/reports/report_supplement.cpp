/*
 * Gathers the non-sales records behind the report tables into a ReportSupplement. A cell's start()
 * launches run(), which awaits load(); load() collects one JSON document per collection, from the
 * server or from the demo shop's device copies, and hands them to parse() on a worker. Both
 * sources are brought to the same document shape, so one set of row filters serves them. The
 * cell's generation number decides whether a finished load may still write its state.
 */
#include "app/services/reports/report_supplement.h"

#include <utility>
#include <vector>

#include "app/core/cloud_bootstrap.h"
#include "app/core/engine_services.h"
#include "app/core/shop_scope/demo_shop.h"
#include "app/core/shop_scope/local_shop_cloud_scope.h"
#include "app/domain/store_id.h"
#include "app/services/members/member_cells.h"
#include "platform/async/workers.h"
#include "platform/cloud/cloud_database.h"
#include "platform/errors/errors.h"
#include "platform/json/json.h"
#include "platform/log/log.h"
#include "platform/prefs/preference_store.h"
#include "platform/state/engine_context.h"

namespace korvanta {

using platform::CloudDocumentSnapshot;
using platform::DateTime;
using platform::EngineContext;
using platform::Json;

namespace {

// One list inside a document: `field` is its key there, `demoKey` the preference key for the bare
// list.
struct ListField {
    const char* field;
    const char* demoKey;
};

// The list fields of a collection and the demo shop's copies of them.
std::vector<ListField> listFields(const QString& collection) {
    if (collection == reportcollections::members)
        return {{"members", "korvanta_members_v1"},
                {"pointsHistory", "korvanta_member_points_history_v1"},
                {"creditHistory", "korvanta_member_credit_history_v1"}};
    if (collection == reportcollections::expenses) return {{"expenses", "korvanta_expenses_v1"}};
    if (collection == reportcollections::shifts) return {{"shifts", "korvanta_cash_shifts_v1"}};
    if (collection == reportcollections::withdrawals)
        return {{"withdrawals", "korvanta_stock_withdraw_v1"}};
    if (collection == reportcollections::afterSales) return {{"cases", "korvanta_after_sales_v1"}};
    // An unknown collection has no lists, so readDemo() gives it an empty object.
    return {};
}

// Brings ids to one text form, so a deleted id and a row's id compare alike: a string without its
// quotes, null as empty text, anything else through jsonTextForm().
QString idText(const Json& v) {
    if (v.is_string()) return platform::qstr(v.get<std::string>());
    if (v.is_null()) return {};
    return platform::jsonTextForm(v);
}

// The kept rows of one list field, each through its reader.
template <typename T, typename Read>
QList<T> parseField(const Json& document, const char* field, const QString& storeId, Read read) {
    QList<T> out;
    if (!document.is_object()) return out;
    QSet<QString> deleted;
    if (auto it = document.find("deletedMemberIds"); it != document.end() && it->is_array())
        for (const Json& id : *it) deleted.insert(idText(id));
    auto list = document.find(field);
    if (list == document.end() || !list->is_array()) return out;
    out.reserve(qsizetype(list->size()));
    for (const Json& row : *list) {
        if (!row.is_object()) continue;
        // Only a boolean true removes a row; a 1 or the text "true" leaves it in.
        if (auto d = row.find("deleted"); d != row.end() && d->is_boolean() && d->get<bool>())
            continue;
        if (auto id = row.find("id"); id != row.end() && deleted.contains(idText(*id))) continue;
        // An exact match with the shop id as given, not with the normalized form load() uses in
        // the document path. A row without a text storeId is dropped too.
        auto owner = row.find("storeId");
        if (owner == row.end() || !owner->is_string() ||
            platform::qstr(owner->get<std::string>()) != storeId)
            continue;
        out.append(read(row));
    }
    return out;
}

// Turns the store's models back into JSON, so the demo members pass the same filters and readers
// in parseField() as a cloud document.
template <typename T>
Json jsonList(const QList<T>& rows) {
    Json list = Json::array();
    for (const T& row : rows) list.push_back(row.toJson());
    return list;
}

// Takes the database and the path by value: the coroutine's frame then owns both for as long as
// the read is pending.
QCoro::Task<CloudDocumentSnapshot> readServerDocument(std::shared_ptr<platform::CloudDatabase> db,
                                                      QString path) {
    CloudDocumentSnapshot snap = co_await db->doc(path).get(platform::CloudGetSource::Server);
    co_return snap;
}

// The demo shop's copies: the member store's rows, the other families from
// their preference texts.
QCoro::Task<QHash<QString, Json>> readDemo(EngineContext& ctx, QSet<QString> collections) {
    QHash<QString, Json> docs;
    if (collections.contains(reportcollections::members)) {
        co_await ctx.providers().read(memberStoreProvider).hydrate();
        // Read again: the cell may have made a new store meanwhile.
        MemberStore& store = ctx.providers().read(memberStoreProvider);
        Json doc = Json::object();
        doc["members"] = jsonList(store.members());
        doc["pointsHistory"] = jsonList(store.history());
        doc["creditHistory"] = jsonList(store.creditHistory());
        docs.insert(reportcollections::members, std::move(doc));
    }
    auto& prefs = installedService<platform::PreferenceStore>(ctx);
    for (const QString& collection : collections) {
        // Done above from the store; going on would overwrite that document with one built from
        // the preference texts.
        if (collection == reportcollections::members) continue;
        Json doc = Json::object();
        for (const ListField& f : listFields(collection)) {
            // The stored text is just the list, and filing it under its field name gives the shape
            // of a cloud document. A missing key counts as an empty list.
            const QString text =
                prefs.getString(QString::fromLatin1(f.demoKey)).value_or(QStringLiteral("[]"));
            doc[f.field] = platform::jsonParse(text);  // throws on an undecodable text
        }
        docs.insert(collection, std::move(doc));
    }
    co_return docs;
}

}  // namespace

QSet<QString> allReportCollections() {
    return {reportcollections::members, reportcollections::expenses, reportcollections::shifts,
            reportcollections::withdrawals, reportcollections::afterSales};
}

// Four kinds share the members family because the points and credit histories sit in the same
// document as the members. The empty set under default makes load() return early without a read.
QSet<QString> reportCollections(ShopReportKind kind) {
    switch (kind) {
        case ShopReportKind::members:
        case ShopReportKind::memberBalances:
        case ShopReportKind::points:
        case ShopReportKind::credit:
            return {reportcollections::members};
        case ShopReportKind::expenses:
            return {reportcollections::expenses};
        case ShopReportKind::shifts:
        case ShopReportKind::cashMoves:
            return {reportcollections::shifts};
        case ShopReportKind::withdrawals:
            return {reportcollections::withdrawals};
        case ShopReportKind::afterSales:
            return {reportcollections::afterSales};
        default:
            return {};
    }
}

// Independent of reportCollections(): the members kind is in both, so it needs sales as well as
// its cloud document, while expenses needs only the latter.
bool reportNeedsSales(ShopReportKind kind) {
    switch (kind) {
        case ShopReportKind::daily:
        case ShopReportKind::receipts:
        case ShopReportKind::products:
        case ShopReportKind::categories:
        case ShopReportKind::payments:
        case ShopReportKind::staff:
        case ShopReportKind::members:
        case ShopReportKind::cancellations:
        case ShopReportKind::delivery:
        case ShopReportKind::stock:
            return true;
        default:
            return false;
    }
}

ReportSupplement ReportSupplement::parse(const QHash<QString, Json>& documents,
                                         const QString& storeId, const DateTime& now) {
    ReportSupplement s;
    // Stands in for an absent collection. doc() returns a reference to it, so it must outlive the
    // parseField() calls below.
    const Json empty = Json::object();
    auto doc = [&](const QString& collection) -> const Json& {
        auto it = documents.constFind(collection);
        return it == documents.constEnd() ? empty : *it;
    };
    // One document feeds the next three lists, so its deletedMemberIds applies to each of them.
    const Json& members = doc(reportcollections::members);
    s.members = parseField<Member>(members, "members", storeId,
                                   [](const Json& j) { return Member::fromJson(j); });
    s.pointsHistory = parseField<MemberPointsEvent>(
        members, "pointsHistory", storeId,
        [&now](const Json& j) { return MemberPointsEvent::fromJson(j, now); });
    s.creditHistory = parseField<MemberCreditEvent>(
        members, "creditHistory", storeId,
        [&now](const Json& j) { return MemberCreditEvent::fromJson(j, now); });
    s.expenses =
        parseField<ShopExpense>(doc(reportcollections::expenses), "expenses", storeId,
                                [&now](const Json& j) { return ShopExpense::fromJson(j, now); });
    s.shifts = parseField<CashShift>(doc(reportcollections::shifts), "shifts", storeId,
                                     [&now](const Json& j) { return CashShift::fromJson(j, now); });
    s.withdrawals = parseField<StockWithdraw>(
        doc(reportcollections::withdrawals), "withdrawals", storeId,
        [&now](const Json& j) { return StockWithdraw::fromJson(j, now); });
    s.cases = parseField<AfterSalesTicket>(
        doc(reportcollections::afterSales), "cases", storeId,
        [&now](const Json& j) { return AfterSalesTicket::fromJson(j, now); });
    return s;
}

QCoro::Task<ReportSupplement> ReportSupplement::load(EngineContext& ctx, QString storeId,
                                                     QSet<QString> collections) {
    const bool deviceOnly = co_await ctx.get<LocalShopCloudScope>().isDeviceOnly(storeId);
    // Comes before the checks below, so a kind without collections gets an empty supplement even
    // with no store id or cloud client.
    if (deviceOnly || collections.isEmpty()) co_return ReportSupplement{};
    const bool demo = DemoShop::isDemo(storeId);
    CloudClient* client = demo ? nullptr : cloudClient(ctx);
    // Names the shop's document in each collection; the rows are still matched by storeId as
    // given.
    const QString docId = StoreId::normalized(storeId);
    if (storeId.isEmpty() || docId.isEmpty() || (!demo && !client))
        throw platform::StateError(QStringLiteral("คลาวด์ยังไม่พร้อม"));

    QHash<QString, Json> documents;
    std::vector<CloudDocumentSnapshot> snaps;
    // Ties each read to its collection: order[i], reads[i] and snaps[i] belong together, and the
    // worker files the snapshots by it.
    QStringList order;
    if (demo) {
        documents = co_await readDemo(ctx, collections);
    } else {
        co_await ensureAttestationReady(ctx);
        std::shared_ptr<platform::CloudDatabase> db = client->database;
        // All reads start before the first is awaited.
        std::vector<platform::SharedTask<CloudDocumentSnapshot>> reads;
        for (const QString& collection : collections) {
            order.append(collection);
            // Each read has its own limit, but they run side by side: five collections wait about
            // 12 seconds at worst, not 60.
            reads.emplace_back(platform::withTimeout(
                ctx.timers(), readServerDocument(db, collection + QLatin1Char('/') + docId),
                kReportSupplementReadTimeoutMs));
        }
        // A failed or timed-out read throws here and ends load(), so the reads that did succeed
        // are not used on their own.
        for (const auto& read : reads) snaps.push_back(co_await read);
    }
    // Read here because the worker's lambda does not capture ctx; it works on values alone.
    const DateTime now = ctx.clock().now();
    ReportSupplement parsed = co_await platform::onWorker<ReportSupplement>(
        [documents = std::move(documents), snaps = std::move(snaps), order, storeId,
         now]() mutable {
            // For the demo shop snaps is empty and documents arrives filled, so this loop does
            // nothing.
            for (size_t i = 0; i < snaps.size(); ++i) {
                std::optional<Json> data = snaps[i].json();
                // A snapshot without an object becomes an empty one and yields empty lists; it is
                // not an error.
                documents.insert(order[qsizetype(i)],
                                 data && data->is_object() ? std::move(*data) : Json::object());
            }
            return ReportSupplement::parse(documents, storeId, now);
        });
    co_return parsed;
}

// ---- cell -------------------------------------------------------------------

ReportSupplementCell::ReportSupplementCell(EngineContext& ctx, QString storeId,
                                           QSet<QString> collections)
    : StateNotifier(ReportSupplementState{}),
      ctx_(&ctx),
      storeId_(std::move(storeId)),
      collections_(std::move(collections)) {
    start();
}

void ReportSupplementCell::invalidate() { start(); }

void ReportSupplementCell::start() {
    // Raised before the new run begins, which makes a run still out stale.
    const quint64 generation = ++generation_;
    // Starts from the present state, so the last supplement and error stay in place while the new
    // load is out.
    ReportSupplementState next = state();
    next.loading = true;
    setState(std::move(next));
    platform::detach(run(ctx_, storeId_, collections_, alive_.weak(), this, generation),
                     QStringLiteral("report supplement load"));
}

// Static, since it may resume after the cell is destroyed: `self` may be touched only once `alive`
// has been checked.
QCoro::Task<void> ReportSupplementCell::run(EngineContext* ctx, QString storeId,
                                            QSet<QString> collections,
                                            platform::AliveToken::Weak alive,
                                            ReportSupplementCell* self, quint64 generation) {
    std::shared_ptr<const ReportSupplement> loaded;
    std::exception_ptr error;
    try {
        ReportSupplement s = co_await ReportSupplement::load(*ctx, storeId, collections);
        loaded = std::make_shared<const ReportSupplement>(std::move(s));
    } catch (...) {
        // The failure is held as a value so that it can go into the state below; the log gets only
        // its type name.
        error = std::current_exception();
        platform::debugLog(QStringLiteral("report supplement load failed: ") +
                           platform::errorTypeName(error));
    }
    // The alive test must come first, as it guards the read through self. After an invalidate()
    // during the first load generation_ is 2, so run 1 returns here and loading stays true until
    // run 2 ends.
    if (!alive || self->generation_ != generation) co_return;
    ReportSupplementState next = self->state();
    next.loading = false;
    // Null after a success, which clears an earlier failure. After a failure the supplement is
    // left alone, so the last loaded records remain beside the error.
    next.error = error;
    if (loaded) next.supplement = std::move(loaded);
    self->setState(std::move(next));
}

}  // namespace korvanta
