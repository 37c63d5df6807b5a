/*
 * Keeps a shop's shared stock in step with its sales and withdrawals by writing differences inside
 * cloud transactions. A sale passes the shop and id checks, then the transaction body reads the
 * shop root, the receipts and the patches, lets managedStockPlan compare wanted with recorded
 * quantities, and writes the new stock beside the receipts that record it. A withdrawal takes a
 * similar path, but is applied once and leaves a mark document instead of a receipt. Both
 * transaction bodies finish their reads before their first write, and stock and record travel in
 * the same transaction, because a record without its move, or the reverse, would skew the next
 * difference.
 */
#include "app/services/sync/managed_stock.h"

#include <QHash>
#include <QSet>
#include <cmath>
#include <exception>
#include <memory>

#include "app/core/cloud_bootstrap.h"
#include "app/core/shop_scope/demo_shop.h"
#include "app/core/shop_scope/local_shop_cloud_scope.h"
#include "platform/async/workers.h"
#include "platform/cloud/cloud_database.h"
#include "platform/json/json.h"

namespace korvanta {

using platform::CloudDocumentRef;
using platform::CloudTransaction;
using platform::EngineContext;
using platform::jsonDouble;
using platform::jsonText;
using platform::qstr;

namespace {

QString returnedBillMessage() {
    return QStringLiteral("บิลนี้มีการคืนสินค้าแล้ว กรุณาโหลดประวัติล่าสุด ห้ามแก้ไขหรือยกเลิก");
}
// One text for several refusals: a malformed product patch, an id that cannot be used in a
// document path, and sales of different shops in one step.
QString badSharedStockMessage() { return QStringLiteral("ข้อมูลสต็อกที่ใช้ร่วมกันไม่ถูกต้อง"); }

// An empty id is refused as well as one with a slash, since both would change the depth of a path
// such as "shopSales/" + storeId.
bool isSinglePathSegment(const QString& id) { return !id.isEmpty() && !id.contains(u'/'); }

// The instant from which each product's stock is shared.
QHash<QString, platform::DateTime> sharedSince(const Json& stockManagedSince) {
    QHash<QString, platform::DateTime> out;
    if (!stockManagedSince.is_object()) return out;
    for (const auto& [key, value] : stockManagedSince.items()) {
        // A value that is not a string is parsed from its JSON text form, so it goes through the
        // same check as a string.
        const QString text =
            value.is_string() ? qstr(value.get<std::string>()) : platform::jsonTextForm(value);
        // A product whose instant cannot be parsed is left out and therefore counts as not shared:
        // its sales and withdrawals move nothing in the cloud.
        if (const auto at = platform::DateTime::tryParse(text)) out.insert(qstr(key), *at);
    }
    return out;
}

// Signed quantities a sale takes from shared products, negative for goods sold. Lines of the same
// product add up, so two lines of 1 and 2 give -3.
OrderedSums sharedQuantities(const Sale& sale, const QHash<QString, platform::DateTime>& since) {
    OrderedSums sums;
    // A voided sale wants nothing. The plan then compares zero with what the receipt recorded,
    // which puts the earlier quantities back.
    if (sale.status == SaleStatus::voided) return sums;
    const auto add = [&](const QString& product, double v) {
        if (since.contains(product)) sums.add(product, v);
    };
    for (const CartLine& line : sale.lines) {
        if (line.productId.startsWith(QLatin1String(kShopServicePrefix)) ||
            line.productId.startsWith(u'_'))
            continue;
        add(line.productId, -line.qty);
        // A pack line also draws on the product it is a pack of: 2 packs of 6 add -2 to the pack
        // and -12 to the base product, each only if that product is shared. A line naming itself
        // as its base is not counted twice.
        if (line.packOfId && *line.packOfId != line.productId && line.packQty > 0)
            add(*line.packOfId, -line.qty * line.packQty);
    }
    return sums;
}

// The parts of a sale that may not change once goods were returned. The status is among them, so
// voiding counts as a change, while the sale's id, creation time and refund ids are not compared
// at this level.
Json financialForm(const Sale& sale) {
    Json lines = Json::array();
    for (const CartLine& l : sale.lines) lines.push_back(l.toJson());
    Json payments = Json::array();
    for (const auto& p : sale.payments) payments.push_back(p.toJson());
    Json m = Json::object();
    m["lines"] = std::move(lines);
    m["subtotal"] = jsonDouble(sale.subtotal);
    m["total"] = jsonDouble(sale.total);
    m["vat"] = jsonDouble(sale.vatAmount);
    m["discount"] = jsonDouble(sale.discount);
    m["status"] = platform::json::enumName(sale.status, kSaleStatusNames);
    m["change"] = jsonDouble(sale.change);
    m["payments"] = std::move(payments);
    return m;
}

// What a receipt says was already applied. A receipt without the field yields no quantities, but a
// malformed one throws: read as zero, it would make the plan move the same stock a second time.
OrderedSums recordedQuantities(const Json& receipt) {
    OrderedSums recorded;
    const Json* field = platform::json::field(receipt, "managedStockQuantities");
    if (!field) return recorded;
    if (!field->is_object())
        throw platform::FormatError(QStringLiteral("managedStockQuantities: expected map"));
    for (const auto& [key, value] : field->items()) {
        if (!value.is_number())
            throw platform::FormatError(
                QStringLiteral("managedStockQuantities.%1: expected number").arg(qstr(key)));
        recorded.add(qstr(key), value.get<double>());
    }
    return recorded;
}

// The moved products' shared patches with the deltas added, the others
// left out (a merge write keeps them); fails on a product whose patch is
// not the shop's shared stock.
Json withSharedDeltas(const Json& patchData, const QString& storeId,
                      const ManagedStockQuantities& deltas) {
    const Json* held = platform::json::field(patchData, "patches");
    if (held && !held->is_object()) throw platform::StateError(badSharedStockMessage());
    Json patches = Json::object();
    for (const auto& [product, delta] : deltas) {
        const std::string key = product.toStdString();
        // The copy already in the result comes first, so a product listed twice would build on its
        // own updated stock. A product without a held patch becomes an empty object and fails the
        // check below, so no stock figure is invented for it.
        Json patch = patches.contains(key)         ? patches[key]
                     : held && held->contains(key) ? held->at(key)
                                                   : Json::object();
        // The order matters: the object test must come first, and the reads of stockManaged and
        // storeId each follow their own type test.
        const bool valid = patch.is_object() && patch.value("stockManaged", Json()).is_boolean() &&
                           patch["stockManaged"].get<bool>() &&
                           patch.value("storeId", Json()).is_string() &&
                           qstr(patch["storeId"].get<std::string>()) == storeId &&
                           patch.value("stock", Json()).is_number();
        if (!valid) throw platform::StateError(badSharedStockMessage());
        // Only the stock figure changes; the patch's other fields are carried along as read. There
        // is no floor at zero: 3 with a delta of -5 becomes -2.
        patch["stock"] = jsonDouble(patch["stock"].get<double>() + delta);
        patches[key] = std::move(patch);
    }
    return patches;
}

// Thrown out of a transaction body that has nothing to write, so that it
// ends without a commit (an empty commit still costs the server one).
struct NothingToMove : std::exception {};

// The patches of the moved products alone, as withSharedDeltas reads
// them: converting the shop's whole catalog for a sale costs the loop.
Json movedPatchesOf(const platform::CloudDocumentSnapshot& snap,
                    const ManagedStockQuantities& deltas) {
    Json out = Json::object();
    // Without a document the result has no patches at all, and withSharedDeltas then refuses the
    // first moved product.
    if (!snap.exists) return out;
    const platform::CloudValue* held = snap.data.find(QStringLiteral("patches"));
    if (!held) return out;
    // A value of the wrong type is passed on unchanged so that withSharedDeltas rejects it, rather
    // than being mistaken for a map without the product.
    if (!held->isMap()) {
        out["patches"] = held->toJson();
        return out;
    }
    out["patches"] = Json::object();
    for (const auto& [product, delta] : deltas)
        if (const platform::CloudValue* patch = held->toMap().find(product))
            out["patches"][product.toStdString()] = patch->toJson();
    return out;
}

// From this many receipts on, their bodies are made on a worker.
constexpr size_t kBodiesOnWorker = 4;

// A receipt's merge body: the whole upload when given (a new receipt keeps
// what the sale's own map holds beside it), and what the stock step applied.
platform::CloudMap receiptBody(const Sale& sale, const std::optional<Json>& upload, bool exists,
                               const ManagedStockPlan& plan) {
    // For an existing receipt the body starts empty, so the merge leaves stored fields alone
    // unless the upload or the stock step names them.
    Json body = exists ? Json::object() : sale.toJson();
    if (upload)
        for (auto it = upload->begin(); it != upload->end(); ++it) body[it.key()] = it.value();
    // Set after the upload's fields, so the ids and the applied quantities come from this step
    // whatever the upload holds under those keys.
    body["id"] = jsonText(sale.id);
    body["storeId"] = jsonText(sale.storeId);
    // Zeros are written too. If a product recorded as -2 is removed from the sale, its 0.0 must
    // replace the -2; left out, the merge would keep -2 and every later push would add 2 to the
    // stock again.
    Json quantities = Json::object();
    for (const auto& [product, q] : plan.quantities)
        quantities[product.toStdString()] = jsonDouble(q);
    body["managedStockQuantities"] = std::move(quantities);
    return platform::CloudMap::fromJson(body);
}

// One sale of a stock step and the receipt body that goes with it.
struct StockStepItem {
    Sale sale;
    // When absent, the receipt is still written with the stock step's fields, but its id is not
    // reported as written.
    std::optional<Json> upload;
};

// The sales' shared stock in one transaction: one read of the shop's root
// and patches, the moves of all of them summed into one write of the
// patches, and each receipt that records a move. Answers the ids whose
// receipts it wrote.
QCoro::Task<QStringList> applyManagedStock(EngineContext* ctx,
                                           std::shared_ptr<platform::CloudDatabase> db,
                                           std::shared_ptr<const std::vector<StockStepItem>> items,
                                           CloudTransaction& tx) {
    // Relies on a list that is not empty and holds one shop's sales only; runStockStep and
    // syncManagedSalesStock see to that.
    const QString storeId = items->front().sale.storeId;
    const CloudDocumentRef root = db->doc(QStringLiteral("shopSales/") + storeId);
    const CloudDocumentRef patchesRef = db->doc(QStringLiteral("shopProductPatches/") + storeId);

    const platform::CloudDocumentSnapshot rootSnap = co_await tx.get(root);
    const Json rootData = rootSnap.json().value_or(Json::object());
    const auto sinceIt = rootData.find("stockManagedSince");
    const Json since =
        sinceIt != rootData.end() && sinceIt->is_object() ? *sinceIt : Json::object();
    if (since.empty()) throw NothingToMove{};

    struct Planned {
        // Points into the shared items list, so that list must outlive every use of the plan, on
        // the worker too.
        const StockStepItem* item;
        std::optional<Json> receipt;
        ManagedStockPlan plan;
    };
    std::vector<Planned> planned;
    OrderedSums moved;
    for (const StockStepItem& item : *items) {
        const CloudDocumentRef receiptRef =
            root.collection(QStringLiteral("receipts")).doc(item.sale.id);
        const platform::CloudDocumentSnapshot receiptSnap = co_await tx.get(receiptRef);
        std::optional<Json> receipt = receiptSnap.exists ? receiptSnap.json() : std::nullopt;
        ManagedStockPlan plan = managedStockPlan(item.sale, since, receipt);
        // Nothing wanted and nothing recorded: the sale touches no shared product, so its receipt
        // is left out here and its id is missing from the answer. A sale pushed again unchanged
        // does have quantities; it stays in and rewrites its receipt with no deltas.
        if (plan.quantities.empty()) continue;
        for (const auto& [product, d] : plan.deltas) moved.add(product, d);
        planned.push_back({&item, std::move(receipt), std::move(plan)});
    }
    if (planned.empty()) throw NothingToMove{};

    // The threshold is applied to the sum over all sales. If one sale takes 2 and a voided one
    // gives 2 back, the patches document is neither read nor written, yet both receipts still
    // record their quantities.
    ManagedStockQuantities deltas;
    for (const auto& [product, d] : moved.items())
        if (std::abs(d) > kManagedStockEpsilon) deltas.emplace_back(product, d);
    LocalShopCloudScope& scope = ctx->get<LocalShopCloudScope>();
    if (!deltas.empty()) {
        const platform::CloudDocumentSnapshot patchSnap = co_await tx.get(patchesRef);
        Json patches = withSharedDeltas(movedPatchesOf(patchSnap, deltas), storeId, deltas);
        // Required after the awaited reads and before the first write, as the shop's scope may
        // have changed while they ran.
        co_await scope.requireCloud(storeId);
        Json doc = Json::object();
        doc["storeId"] = jsonText(storeId);
        doc["schema"] = kProductPatchesSchema;
        // Only the moved products travel, not the shop's whole catalog.
        doc["patches"] = std::move(patches);
        doc["updatedAt"] = jsonText(ctx->clock().nowUtc().toIso());
        tx.set(patchesRef, doc, platform::kCloudMerge);
    }

    // Also covers the case without deltas, where the check above was skipped. A failure here
    // leaves the body by exception, after the patches were set but before any receipt is.
    co_await scope.requireCloud(storeId);
    // Collected before planned is moved away below.
    QStringList written;
    for (const Planned& p : planned)
        if (p.item->upload) written.append(p.item->sale.id);
    // Many receipts' bodies and their cloud form are made on a worker.
    auto shared = std::make_shared<const std::vector<Planned>>(std::move(planned));
    // Captures items beside the plans because each plan holds a bare pointer into that list.
    std::function<std::vector<platform::CloudMap>()> build = [shared, items]() {
        std::vector<platform::CloudMap> out;
        out.reserve(shared->size());
        for (const Planned& p : *shared)
            out.push_back(receiptBody(p.item->sale, p.item->upload, p.receipt.has_value(), p.plan));
        return out;
    };
    std::vector<platform::CloudMap> bodies =
        shared->size() < kBodiesOnWorker
            ? build()
            : co_await platform::onWorker<std::vector<platform::CloudMap>>(std::move(build));
    // The bodies come back in the order of the plans, and the shared index pairs each one with its
    // receipt.
    for (size_t i = 0; i < bodies.size(); ++i)
        tx.set(root.collection(QStringLiteral("receipts")).doc((*shared)[i].item->sale.id),
               std::move(bodies[i]), platform::kCloudMerge);
    co_return written;
}

// Unlike a sale, a withdrawal is not followed by difference: once its mark exists, later calls
// change nothing, even with other lines.
QCoro::Task<void> applyManagedWithdraw(EngineContext* ctx,
                                       std::shared_ptr<platform::CloudDatabase> db,
                                       std::shared_ptr<const StockWithdraw> withdraw,
                                       CloudTransaction& tx) {
    const StockWithdraw& w = *withdraw;
    const CloudDocumentRef root = db->doc(QStringLiteral("shopSales/") + w.storeId);
    const CloudDocumentRef markRef = root.collection(QStringLiteral("stockWithdrawals")).doc(w.id);
    const CloudDocumentRef patchesRef = db->doc(QStringLiteral("shopProductPatches/") + w.storeId);

    const platform::CloudDocumentSnapshot rootSnap = co_await tx.get(root);
    const Json rootData = rootSnap.json().value_or(Json::object());
    const auto sinceIt = rootData.find("stockManagedSince");
    if (sinceIt == rootData.end() || !sinceIt->is_object() || sinceIt->empty()) co_return;
    const platform::CloudDocumentSnapshot markSnap = co_await tx.get(markRef);
    if (markSnap.exists) co_return;  // applied before

    // A withdrawal made before its product's stock became shared is in the
    // shared starting quantity already.
    const QHash<QString, platform::DateTime> since = sharedSince(*sinceIt);
    OrderedSums sums;
    for (const StockWithdrawLine& line : w.lines) {
        const auto at = since.constFind(line.productId);
        // A withdrawal at the very instant of sharing counts as after it: with stock shared from
        // 10:00, one made at 09:59 is skipped and one at 10:00 is moved.
        if (at != since.cend() && !(w.createdAt < *at)) sums.add(line.productId, -line.qty);
    }
    ManagedStockQuantities deltas;
    for (const auto& [product, q] : sums.items())
        if (std::abs(q) > kManagedStockEpsilon) deltas.emplace_back(product, q);
    // No mark is left when nothing moved, so a later call weighs the withdrawal afresh against the
    // sharing instants it then finds.
    if (deltas.empty()) co_return;

    const platform::CloudDocumentSnapshot patchSnap = co_await tx.get(patchesRef);
    Json patches = withSharedDeltas(movedPatchesOf(patchSnap, deltas), w.storeId, deltas);
    LocalShopCloudScope& scope = ctx->get<LocalShopCloudScope>();
    co_await scope.requireCloud(w.storeId);
    Json doc = Json::object();
    doc["storeId"] = jsonText(w.storeId);
    doc["schema"] = kProductPatchesSchema;
    doc["patches"] = std::move(patches);
    doc["updatedAt"] = jsonText(ctx->clock().nowUtc().toIso());
    tx.set(patchesRef, doc, platform::kCloudMerge);

    Json mark = Json::object();
    mark["id"] = jsonText(w.id);
    mark["storeId"] = jsonText(w.storeId);
    mark["createdAt"] = jsonText(w.createdAt.toIso());
    Json quantities = Json::object();
    for (const auto& [product, q] : deltas) quantities[product.toStdString()] = jsonDouble(q);
    mark["managedStockQuantities"] = std::move(quantities);
    // Set in the same transaction as the patches, so the move and the mark that prevents its
    // repetition are committed together.
    tx.set(markRef, mark);
}

}  // namespace

// Takes wanted minus recorded for every product on either side. A receipt recording -2 for a sale
// now at 3 pieces gives a quantity of -3 and a delta of -1; if the sale is voided instead, the
// quantity is 0.0 and the delta +2.
ManagedStockPlan managedStockPlan(const Sale& sale, const Json& stockManagedSince,
                                  const std::optional<Json>& receipt) {
    const QHash<QString, platform::DateTime> since = sharedSince(stockManagedSince);
    const OrderedSums desired = sharedQuantities(sale, since);
    OrderedSums recorded = receipt ? recordedQuantities(*receipt) : OrderedSums{};

    if (receipt) {
        const Sale existing = Sale::fromJson(*receipt);
        // The forms are compared as dumped text. An identical push of a bill with returns goes
        // through, so uploading it again stays possible.
        if (!existing.refundDocumentIds.isEmpty() &&
            platform::jsonDump(financialForm(existing)) != platform::jsonDump(financialForm(sale)))
            throw platform::StateError(returnedBillMessage());
        // A sale made before its product's stock became shared is already in
        // the shared starting quantity.
        const OrderedSums before = sharedQuantities(existing, since);
        // Fills in products the receipt does not mention, using the quantities of the stored sale.
        // A sale of 2 made before sharing counts as recorded -2: pushed unchanged it moves
        // nothing, and edited to 3 it moves -1 instead of -3. The lookup in since cannot miss,
        // because before holds shared products only.
        for (const auto& [product, q] : before.items()) {
            if (recorded.contains(product)) continue;
            if (existing.createdAt < since.value(product)) recorded.add(product, q);
        }
    }

    ManagedStockPlan plan;
    // Used as an ordered set: the sale's own products first, then those only recorded, each once.
    OrderedSums keys;
    for (const auto& [product, q] : desired.items()) keys.add(product, 0);
    for (const auto& [product, q] : recorded.items()) keys.add(product, 0);
    for (const auto& [product, unused] : keys.items()) {
        const double want = desired.value(product).value_or(0.0);
        const double d = want - recorded.value(product).value_or(0.0);
        // Kept even when the delta is negligible, because the receipt must state the full applied
        // quantity and not just this push's change.
        plan.quantities.emplace_back(product, want);
        if (std::abs(d) > kManagedStockEpsilon) plan.deltas.emplace_back(product, d);
    }
    return plan;
}

namespace {

// The checks of a sale before its stock step; false: it has none.
QCoro::Task<bool> takesStockStep(EngineContext& ctx, const Sale& sale) {
    const bool deviceOnly = co_await ctx.get<LocalShopCloudScope>().isDeviceOnly(sale.storeId);
    // Decided before the ids are checked, so an unusual id in a device-only or demo shop does not
    // fail.
    if (deviceOnly || DemoShop::isDemo(sale.storeId)) co_return false;
    // An id that is not a single path segment would address other documents;
    // the upload builds the receipt path from the same ids, credit notes too.
    if (!isSinglePathSegment(sale.storeId) || !isSinglePathSegment(sale.id))
        throw platform::StateError(badSharedStockMessage());
    // Return documents stop here, after the id check, and move no stock through this step.
    co_return !sale.returnInfo;
}

QCoro::Task<QStringList> runStockStep(EngineContext& ctx, std::vector<StockStepItem> items) {
    // Tested before the cloud client, so a call with nothing to move succeeds even while the cloud
    // is not ready.
    if (items.empty()) co_return QStringList();
    CloudClient* client = cloudClient(ctx);
    if (!client) throw platform::StateError(QStringLiteral("คลาวด์ยังไม่พร้อม"));
    auto db = client->database;
    EngineContext* c = &ctx;
    // Shared and constant, so that every run of the transaction body and the worker read the same
    // sales without copying them.
    auto shared = std::make_shared<const std::vector<StockStepItem>>(std::move(items));
    // Stays empty when the body ends with NothingToMove, the one exception treated as success; all
    // others pass to the caller.
    QStringList written;
    try {
        // The lambda is no coroutine itself. It hands its pointers by value to applyManagedStock,
        // whose frame then keeps the database and the sales alive while suspended; the engine
        // context is a plain pointer and must outlive the call.
        written = co_await db->runTransaction(
            [c, db, shared](CloudTransaction& tx) -> QCoro::Task<QStringList> {
                return applyManagedStock(c, db, shared, tx);
            });
    } catch (const NothingToMove&) {
    }
    co_return written;
}

}  // namespace

// False does not prove that no stock moved: it is also the answer when the sale came without an
// upload, though its receipt then recorded the move.
QCoro::Task<bool> syncManagedSaleStock(EngineContext& ctx, Sale sale, std::optional<Json> upload) {
    if (!co_await takesStockStep(ctx, sale)) co_return false;
    std::vector<StockStepItem> one;
    one.push_back({std::move(sale), std::move(upload)});
    co_return !(co_await runStockStep(ctx, std::move(one))).isEmpty();
}

QCoro::Task<QStringList> syncManagedSalesStock(EngineContext& ctx, QList<Sale> sales,
                                               QList<Json> uploads) {
    std::vector<StockStepItem> items;
    QSet<QString> seen;
    for (qsizetype i = 0; i < sales.size(); ++i) {
        // A sale twice in one transaction would read one receipt for both.
        if (seen.contains(sales[i].id) || !co_await takesStockStep(ctx, sales[i])) continue;
        // Compared among the accepted sales only; one skipped above may belong to another shop.
        // The throw comes before the transaction starts, so nothing has been written.
        if (!items.empty() && items.front().sale.storeId != sales[i].storeId)
            throw platform::StateError(badSharedStockMessage());
        seen.insert(sales[i].id);
        // Uploads belong to sales by position. When the list is shorter, the remaining sales go
        // without one and their ids are not reported as written.
        items.push_back({sales[i], i < uploads.size() ? std::optional<Json>(std::move(uploads[i]))
                                                      : std::nullopt});
    }
    co_return co_await runStockStep(ctx, std::move(items));
}

}  // namespace korvanta

namespace korvanta {

QCoro::Task<void> syncManagedWithdrawStock(EngineContext& ctx, StockWithdraw withdraw) {
    const bool deviceOnly = co_await ctx.get<LocalShopCloudScope>().isDeviceOnly(withdraw.storeId);
    // A withdrawal without lines ends here, before its ids or the cloud client are looked at.
    if (deviceOnly || DemoShop::isDemo(withdraw.storeId) || withdraw.lines.isEmpty()) co_return;
    if (!isSinglePathSegment(withdraw.storeId) || !isSinglePathSegment(withdraw.id))
        throw platform::StateError(badSharedStockMessage());
    CloudClient* client = cloudClient(ctx);
    if (!client) throw platform::StateError(QStringLiteral("คลาวด์ยังไม่พร้อม"));
    auto db = client->database;
    EngineContext* c = &ctx;
    // Moved only after the checks above have read it; from here on the transaction body shares
    // ownership of it.
    auto shared = std::make_shared<const StockWithdraw>(std::move(withdraw));
    co_await db->runTransaction([c, db, shared](CloudTransaction& tx) -> QCoro::Task<void> {
        return applyManagedWithdraw(c, db, shared, tx);
    });
}

}  // namespace korvanta
