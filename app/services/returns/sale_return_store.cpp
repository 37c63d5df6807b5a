/*
 * Takes a return from a checked request to a stored credit note, through one cloud transaction or,
 * for a device-only or demo shop, from the device's own sale history. A commit validates, writes
 * the request to the shop's journal, commits, copies the result to the device and clears the
 * journal last, so an interrupted return can be found and finished. The request's fingerprint is
 * kept in the credit note and tells a retry from another return with the same id. Both routes
 * share the quote checks, the restock sums and the building of the note.
 */
#include "app/services/returns/sale_return_store.h"

#include <sodium.h>

#include <QHash>
#include <QRegularExpression>
#include <QSet>
#include <algorithm>
#include <cmath>
#include <vector>

#include "app/core/engine_services.h"
#include "app/core/shop_scope/account_deletion_local_fence.h"
#include "app/core/shop_scope/demo_shop.h"
#include "app/core/shop_scope/durable_text.h"
#include "app/core/shop_scope/local_shop_cloud_scope.h"
#include "app/domain/models/money.h"
#include "app/services/catalog/catalog_index.h"
#include "app/services/catalog/catalog_state.h"
#include "app/services/catalog/shop_product_patch_store.h"
#include "app/services/catalog/stock_ledger_cells.h"
#include "app/services/catalog/stock_patch_writer.h"
#include "app/services/returns/return_quote.h"
#include "app/services/sync/managed_stock.h"
#include "app/services/sync/memory_sale_queue.h"
#include "app/services/sync/sale_history_rows.h"
#include "app/services/sync/sale_queue_provider.h"
#include "platform/crypto/crypto.h"
#include "platform/json/json.h"
#include "platform/log/log.h"
#include "platform/prefs/preference_store.h"
#include "platform/state/engine_context.h"

namespace korvanta {

using platform::EngineContext;
using platform::jsonDouble;
using platform::jsonText;
using platform::qstr;
namespace json = platform::json;

// Shared state of the store. The coroutines below each take a share of it, so one still running
// does not depend on the store object; the context is a plain pointer and must outlive them.
struct SaleReturnStore::Core {
    EngineContext* ctx;
    std::shared_ptr<ReturnDatabase> db;
    SaleReturnStore::Checkpoint checkpoint;
};

namespace {

[[noreturn]] void refuse(const char* message) {
    throw platform::StateError(QString::fromUtf8(message));
}

const char* const kJournalNotWritten = "บันทึกรายการรอตรวจสอบไม่ได้ กรุณาลองใหม่";

// Anchors the pattern at both ends, so a valid piece inside a longer text does not pass.
bool matchesWhole(const QString& text, const char* pattern) {
    return QRegularExpression(QRegularExpression::anchoredPattern(QLatin1String(pattern)))
        .match(text)
        .hasMatch();
}

bool blank(const QString& s) { return s.trimmed().isEmpty(); }

bool finiteNumbers(const Product& p) {
    bool finite = std::isfinite(p.price) && std::isfinite(p.cost) && std::isfinite(p.stock) &&
                  std::isfinite(p.promoPrice) && std::isfinite(p.packQty);
    for (const WholesaleTier& t : p.wholesaleTiers)
        finite = finite && std::isfinite(t.minQty) && std::isfinite(t.price);
    return finite;
}

// ---- request JSON ------------------------------------------------------------------

PaymentMethod methodNamed(const QString& name) {
    for (const auto& [value, n] : kPaymentMethodNames)
        if (name == QLatin1String(n)) return value;
    throw platform::FormatError(QStringLiteral("method: unknown payment method"));
}

qint64 requiredCents(const Json& map, const char* key) {
    return json::truncateToInt(json::requireNumber(map, key));
}

// ---- journal ------------------------------------------------------------------------

struct JournalEntry {
    // Empty with no damage flag means that the shop has no return waiting.
    std::optional<ReturnRequest> request;
    // An unreadable text still under the journal key: nothing may write over it.
    bool damagedInPlace = false;
};

// Gives the waiting request, nothing, or the damage flag. Unreadable text is first copied aside;
// only when that copy fails does it stay under its key, and commitIn then refuses to write over
// it.
QCoro::Task<JournalEntry> readJournal(EngineContext* ctx, QString storeId) {
    const QString key = SaleReturnStore::journalKey(storeId);
    const std::optional<QString> text = co_await readDurableText(*ctx, key);
    if (!text) co_return JournalEntry{};
    std::exception_ptr failure;
    try {
        co_return JournalEntry{ReturnRequest::fromJson(platform::jsonParse(*text)), false};
    } catch (const platform::Error&) {
        // co_await is not allowed inside a catch handler, so the exception is carried out and
        // dealt with below.
        failure = std::current_exception();
    }
    // A refund may already have been paid for it: keep the text for the
    // staff, and let the shop's returns go on.
    const std::optional<QString> side = co_await keepDamagedText(
        *ctx, key, *text,
        QStringLiteral("sale return journal (%1)").arg(platform::errorTypeName(failure)));
    if (!side) co_return JournalEntry{std::nullopt, true};
    // A refused removal is only logged: the text has been kept aside by now, so a later journal
    // may replace it.
    const bool removed = co_await installedService<platform::PreferenceStore>(*ctx).remove(key);
    if (!removed) platform::debugLog(QStringLiteral("sale return journal clear failed: refused"));
    co_return JournalEntry{};
}

// ---- the transaction --------------------------------------------------------------

void addRestock(OrderedSums& deltas, const Product& product, const QString& storeId,
                double quantity) {
    // A foreign shop's product or a number that is not finite would spoil the stored stock, so it
    // is refused before it enters the sums.
    const bool sound = product.storeId == storeId && std::isfinite(product.stock) &&
                       std::isfinite(product.packQty) && product.packQty >= 0 &&
                       std::isfinite(quantity) && quantity > 0 && !product.id.isEmpty();
    if (!sound) refuse("ข้อมูลสต็อกสินค้าไม่ถูกต้อง");
    deltas.add(product.id, quantity);
}

// The map key and the product's own id must agree; a mismatch counts as not found.
const Product* stockProduct(const ReturnRequest& request, const QString& id) {
    const auto it = request.stockProducts.constFind(id);
    if (it == request.stockProducts.cend() || it->id != id) return nullptr;
    return &*it;
}

// Sums what goes back to stock for the lines chosen for it. Returning 2 packs of 12 adds 2 to the
// pack product and 24 to its unit product.
OrderedSums restockDeltas(const ReturnRequest& request, const ReturnQuote& quote) {
    const QSet<QString> restocked(request.restockLineIds.begin(), request.restockLineIds.end());
    OrderedSums deltas;
    for (const CartLine& line : quote.lines) {
        if (!restocked.contains(line.lineId)) continue;
        // Quote lines carry negative quantities; the restock is the positive amount.
        const double r = -line.qty;
        const Product* product = stockProduct(request, line.productId);
        if (!product) refuse("ไม่พบสินค้าในคลัง กรุณาคืนเงินโดยไม่คืนเข้าสต็อก");
        addRestock(deltas, *product, request.storeId, r);
        // The pack link stored on the bill line wins over the product's present one, so a pack
        // redefined since the sale still gives back what was sold.
        const bool lineLinks = line.packOfId && !line.packOfId->isEmpty();
        const QString packOf = lineLinks ? *line.packOfId : product->packOfId.value_or(QString());
        const double packQty = lineLinks ? line.packQty : product->packQty;
        if (!std::isfinite(packQty) || packQty < 0) refuse("ข้อมูลแพ็กในบิลเดิมไม่ถูกต้อง");
        // Not a pack, or one that names itself as its unit: adding more here would count the same
        // goods twice.
        if (packOf.isEmpty() || packQty == 0 || packOf == product->id) continue;
        const Product* unit = stockProduct(request, packOf);
        if (!unit) refuse("ไม่พบสินค้าหน่วยย่อยของแพ็ก");
        addRestock(deltas, *unit, request.storeId, r * packQty);
    }
    return deltas;
}

// The text of an instant a shared-stock reader accepts, or none.
std::optional<QString> instantText(const Json& patch, const char* key) {
    const Json* v = json::field(patch, key);
    if (!v || !v->is_string()) return std::nullopt;
    const QString text = qstr(v->get<std::string>());
    if (!platform::DateTime::tryParse(text)) return std::nullopt;
    return text;
}

// Year 2030 and counter 42 give CN2030-000042; counters beyond six digits simply make the number
// longer.
QString creditNoteNumber(int year, qint64 counter) {
    return QStringLiteral("CN%1-%2").arg(year).arg(QString::number(counter), 6, u'0');
}

// Money is written negative. The amounts come from the request, which checkedQuote has already
// found equal to the quote, so note and refund cannot differ.
Sale buildCreditNote(const ReturnRequest& request, const Sale& source, const ReturnQuote& quote,
                     const QString& receiptNo, const platform::DateTime& now,
                     const QString& fingerprint) {
    Sale note;
    note.id = request.id;
    note.receiptNo = receiptNo;
    note.storeId = request.storeId;
    note.soldBy = request.actor;
    note.createdAt = now;
    note.lines = quote.lines;
    note.subtotal = money::fromSatang(-request.expectedCents);
    note.total = note.subtotal;
    note.discount = 0;
    note.vatAmount = money::fromSatang(-request.expectedVatCents);
    note.change = 0;
    PaymentSplit payment;
    payment.method = request.method;
    payment.amount = money::fromSatang(-request.expectedCents);
    if (request.method == PaymentMethod::promptPay) payment.label = QStringLiteral("เงินโอน");
    note.payments = {payment};
    note.memberId = source.memberId;
    note.memberPhone = source.memberPhone;
    note.memberName = source.memberName;
    note.setBuyerName(request.buyerName);
    note.setBuyerTaxId(request.buyerTaxId);
    note.setBuyerAddress(request.buyerAddress);
    note.status = SaleStatus::active;
    note.cloudSynced = true;
    // Both routes move the restock themselves, so the note is born with its stock marked as
    // applied.
    note.stockApplied = true;
    note.receiptPrinted = false;

    auto info = std::make_shared<SaleReturnInfo>();
    info->sourceSaleId = source.id;
    info->sourceReceiptNo = source.receiptNo;
    info->sourceDate = source.createdAt;
    info->reason = request.reason.trimmed();
    info->requestHash = fingerprint;
    info->originalNetCents = moneyCents(source.total - source.vatAmount);
    info->previousCreditNetCents = quote.previousCreditNetCents;
    // The credit without its VAT: a refund of 10700 with VAT of 700 gives 10000.
    info->creditNetCents = request.expectedCents - request.expectedVatCents;
    info->taxDocument = request.taxDocument;
    info->issuerName = request.issuerName;
    info->issuerAddress = request.issuerAddress;
    info->issuerTaxId = request.issuerTaxId;
    info->issuerBranch = request.issuerBranch;
    info->caseId = request.caseId;
    info->paymentReference = request.paymentReference;
    info->restockLineIds = request.restockLineIds;
    note.returnInfo = std::move(info);
    return note;
}

// The checks of a return against its source as it stands now; its quote.
ReturnQuote checkedQuote(const ReturnRequest& request, const Sale& source) {
    if (source.refundDocumentIds.size() >= SaleReturnStore::kMaxRefundDocuments)
        refuse("บิลนี้มีเอกสารคืนครบ 100 รายการแล้ว");
    // The credit note lists its lines as the bill does; ids the bill lacks
    // follow, for the quote to refuse.
    ReturnQuantities asked;
    // Guards against a line id that the bill repeats: the quantity is asked for once, and the
    // quote refuses the bill for its duplicate.
    QSet<QString> placed;
    for (const CartLine& l : source.lines) {
        const auto found = request.quantities.constFind(l.lineId);
        if (found == request.quantities.cend() || placed.contains(l.lineId)) continue;
        placed.insert(l.lineId);
        asked.emplace_back(found.key(), found.value());
    }
    for (auto it = request.quantities.cbegin(); it != request.quantities.cend(); ++it)
        if (!placed.contains(it.key())) asked.emplace_back(it.key(), it.value());
    const ReturnQuote quote = quoteSaleReturn(source, asked);
    // The amounts the staff confirmed must come out again to the satang; an earlier return stored
    // meanwhile can shift them.
    if (quote.refundCents != request.expectedCents || quote.vatCents != request.expectedVatCents)
        refuse("ยอดหรือจำนวนคืนเปลี่ยนแล้ว กรุณาตรวจบิลเดิมก่อนคืนเงิน");
    if (source.vatAmount > 0 && !request.taxDocument) refuse("บิลที่มีภาษีต้องออกใบลดหนี้ภาษี");
    if (request.taxDocument) {
        // A buyer is tied to the source only when the bill names a tax id. Then id, name and
        // address must all match, apart from surrounding spaces.
        const QString sourceTaxId = source.buyerTaxId().value_or(QString()).trimmed();
        if (!sourceTaxId.isEmpty() &&
            (sourceTaxId != request.buyerTaxId.trimmed() ||
             source.buyerName().value_or(QString()).trimmed() != request.buyerName.trimmed() ||
             source.buyerAddress().value_or(QString()).trimmed() != request.buyerAddress.trimmed()))
            refuse("ผู้ซื้อในใบลดหนี้ต้องตรงกับใบกำกับภาษีเดิม");
    }
    QSet<QString> returnedLines;
    for (const CartLine& l : quote.lines) returnedLines.insert(l.lineId);
    const QSet<QString> restock(request.restockLineIds.begin(), request.restockLineIds.end());
    // A size difference reveals duplicates, and the set test requires that each restocked line is
    // among those returned.
    if (restock.size() != request.restockLineIds.size() || !returnedLines.contains(restock))
        refuse("รายการคืนเข้าสต็อกไม่ถูกต้อง");
    return quote;
}

// The body of the cloud transaction. It may run more than once, so it works on its own copy of the
// request and changes nothing outside the transaction; the device is updated after the commit. All
// four gets come before the first set, as the transaction requires.
QCoro::Task<ReturnCommit> commitBody(std::shared_ptr<SaleReturnStore::Core> core,
                                     ReturnTransaction& tx, ReturnRequest request) {
    EngineContext* ctx = core->ctx;
    const QString& storeId = request.storeId;
    co_await ctx->get<LocalShopCloudScope>().requireCloud(storeId);

    const QString sourcePath = SaleReturnStore::receiptPath(storeId, request.saleId);
    const QString notePath = SaleReturnStore::receiptPath(storeId, request.id);
    const QString rootPath = QStringLiteral("shopSales/") + storeId;
    const QString patchPath = QStringLiteral("shopProductPatches/") + storeId;
    const std::optional<Json> sourceDoc = co_await tx.get(sourcePath);
    const std::optional<Json> noteDoc = co_await tx.get(notePath);
    // A shop without these documents yet starts from empty maps.
    const Json root = (co_await tx.get(rootPath)).value_or(Json::object());
    const Json patchDoc = (co_await tx.get(patchPath)).value_or(Json::object());

    if (!sourceDoc) refuse("บิลเดิมยังไม่ซิงก์ กรุณาซิงก์ประวัติขายก่อน");
    const Sale source = Sale::fromJson(*sourceDoc);
    if (source.id != request.saleId || source.storeId != storeId) refuse("บิลไม่ได้อยู่ในร้านนี้");
    Json patches = json::mapOr(patchDoc, "patches");

    const QString fingerprint = request.fingerprint();
    if (noteDoc) {
        // A commit that reached the cloud before its answer was lost.
        const Sale stored = Sale::fromJson(*noteDoc);
        // Same id but another fingerprint means another return took the id, so the stored note
        // must not be handed out as the answer.
        if (stored.storeId != storeId || !stored.returnInfo ||
            stored.returnInfo->requestHash != fingerprint)
            refuse("เลขรายการนี้ถูกใช้แล้ว กรุณาตรวจประวัติการคืน");
        // Nothing is written on a retry. The patches now in the cloud for the request's products
        // go back, so that the device can still catch up with the stock.
        ReturnCommit again{source, stored, {}};
        for (auto it = request.stockProducts.cbegin(); it != request.stockProducts.cend(); ++it) {
            const auto found = patches.find(it.key().toStdString());
            if (found != patches.end() && found->is_object())
                again.patches.insert(it.key(), *found);
        }
        co_return again;
    }

    const ReturnQuote quote = checkedQuote(request, source);

    const platform::DateTime now = ctx->clock().nowUtc();
    const QString nowText = now.toIso();
    const OrderedSums deltas = restockDeltas(request, quote);

    ReturnCommit result;
    Json since = json::mapOr(root, "stockManagedSince");
    for (const auto& [productId, delta] : deltas.items()) {
        const std::string key = productId.toStdString();
        const auto found = patches.find(key);
        const Json old = found != patches.end() && found->is_object() ? *found : Json::object();
        // A patch that names another shop, or holds a shop id that is not text, is refused; one
        // without a shop id is accepted.
        if (!old.empty()) {
            const Json* owner = json::field(old, "storeId");
            if (owner && (!owner->is_string() || qstr(owner->get<std::string>()) != storeId))
                refuse("ข้อมูลคลังไม่ได้อยู่ในร้านนี้");
        }
        const Product& snapshot = *stockProduct(request, productId);
        const Json* managed = json::field(old, "stockManaged");
        // Once stock is managed in the cloud, its count there is the truth. With a snapshot of 5,
        // a cloud count of 8 and 2 returned, the result is 10, not 7.
        const bool shared = managed && managed->is_boolean() && managed->get<bool>();
        double start = snapshot.stock;
        if (shared) {
            const Json* stock = json::field(old, "stock");
            if (!stock || !stock->is_number()) refuse("ข้อมูลสต็อกสินค้าไม่ถูกต้อง");
            start = stock->get<double>();
        }
        // Cloud fields are laid over the snapshot, so newer edits survive and the snapshot only
        // fills gaps. The stock fields are set after that and win over both.
        Json patch = snapshot.toJson();
        for (const auto& [field, value] : old.items()) patch[field] = value;
        patch["stock"] = jsonDouble(start + delta);
        patch["stockManaged"] = true;
        // The first instant of management is kept when it is readable; only a missing or
        // unreadable one becomes now.
        const QString sharedSince = instantText(old, "stockManagedSince").value_or(nowText);
        patch["stockManagedSince"] = jsonText(sharedSince);
        since[key] = jsonText(sharedSince);
        patches[key] = patch;
        result.patches.insert(productId, patch);
    }

    Json counters = json::mapOr(root, "creditNoteCounters");
    // The year is taken from shop time, not UTC, so a return in the first hours of the shop's new
    // year starts that year's numbering.
    const int year = platform::Clock::toShopTime(now).year();
    const std::string yearKey = QString::number(year).toStdString();
    // Read and raised inside the transaction, along with the note that uses it, so the number and
    // the note are committed together or not at all.
    const qint64 counter = json::intFromNumberOr(counters, yearKey.c_str(), 0) + 1;
    counters[yearKey] = counter;

    result.creditNote =
        buildCreditNote(request, source, quote, creditNoteNumber(year, counter), now, fingerprint);
    result.original = source;
    result.original.returnedQuantities = quote.returnedQuantities;
    result.original.refundDocumentIds.append(request.id);

    // Asked again because the reads above suspended, and the shop's cloud scope may have changed
    // since the first check.
    co_await ctx->get<LocalShopCloudScope>().requireCloud(storeId);
    Json rootWrite = Json::object();
    rootWrite["storeId"] = jsonText(storeId);
    rootWrite["creditNoteCounters"] = counters;
    rootWrite["stockManagedSince"] = since;
    tx.set(rootPath, rootWrite);

    Json returned = Json::object();
    for (auto it = quote.returnedQuantities.cbegin(); it != quote.returnedQuantities.cend(); ++it)
        returned[it.key().toStdString()] = jsonDouble(it.value());
    Json sourceWrite = Json::object();
    sourceWrite["returnedQuantities"] = std::move(returned);
    sourceWrite["refundDocumentIds"] = platform::jsonTextList(result.original.refundDocumentIds);
    // A merge that names two fields, so the rest of the bill stays as stored.
    tx.set(sourcePath, sourceWrite);

    Json noteWrite = result.creditNote.toJson();
    Json applied = Json::object();
    for (const auto& [productId, delta] : deltas.items())
        applied[productId.toStdString()] = jsonDouble(delta);
    // Records on the note itself how much stock this return moved for each product.
    noteWrite["managedStockQuantities"] = std::move(applied);
    // Written without merge: the note did not exist when it was read above, so there are no fields
    // to keep.
    tx.set(notePath, noteWrite, false);

    // A refund without restock leaves the shared patch document alone.
    if (!deltas.items().empty()) {
        Json patchWrite = Json::object();
        patchWrite["storeId"] = jsonText(storeId);
        patchWrite["schema"] = kProductPatchesSchema;
        patchWrite["patches"] = patches;
        patchWrite["updatedAt"] = jsonText(nowText);
        tx.set(patchPath, patchWrite);
    }
    co_return result;
}

// A device-only shop, or the demo shop: its returns never leave the device.
QCoro::Task<bool> keptOnDevice(EngineContext* ctx, QString storeId) {
    if (DemoShop::isDemo(storeId)) co_return true;
    co_return co_await ctx->get<LocalShopCloudScope>().isDeviceOnly(storeId);
}

// ---- returns kept on the device ----------------------------------------------------

void step(const SaleReturnStore::Core& core, SaleReturnStore::Step s) {
    // Tells the checkpoint, if one is set, that a step is done. Each step comes before the journal
    // is cleared, so a checkpoint that throws leaves the request there to be finished.
    if (core.checkpoint) core.checkpoint(s);
}

const char* const kNoDeviceSource = "ไม่พบบิลเดิมในเครื่อง กรุณาตรวจสอบประวัติขาย";

MemorySaleQueue& deviceSales(EngineContext* ctx) {
    return ctx->providers().read(saleQueueProvider);
}

// The stock-move row that goes with a device restock: its stock is stored.
QString restockRow(const QString& returnId) { return QStringLiteral("r:") + returnId; }

// True when the row written with the restock is still there: the stock has moved, though the note
// may be missing. A shop the writer does not store for has no such row, and the answer is no.
QCoro::Task<bool> restockStored(EngineContext* ctx, QString storeId, QString returnId) {
    if (!StockPatchWriter::storesFor(storeId)) co_return false;
    const QString row = restockRow(returnId);
    for (const auto& [key, text] : co_await ShopProductPatchStore::stockMoves(*ctx, storeId))
        if (key == row) co_return true;
    co_return false;
}

// The next credit-note number of the shop year among the device's notes.
QString nextDeviceCreditNote(EngineContext* ctx, const QString& storeId,
                             const platform::DateTime& now) {
    // Goes one above the highest number found instead of counting notes, so a gap cannot lead to a
    // number already used. Notes of other years fail the prefix, and endings that are not numbers
    // are skipped.
    const int year = platform::Clock::toShopTime(now).year();
    const QString prefix = QStringLiteral("CN%1-").arg(year);
    const QString shop = StoreId::normalized(storeId);
    qint64 last = 0;
    deviceSales(ctx).forEachReceipt([&](const SaleRef& row) {
        const Sale& head = row->head();
        if (row->shopId() != shop || !head.receiptNo.startsWith(prefix)) return;
        bool ok = false;
        const qint64 n = head.receiptNo.mid(prefix.size()).toLongLong(&ok);
        if (ok) last = std::max(last, n);
    });
    return creditNoteNumber(year, last + 1);
}

// The return on the device alone: the bill and the credit note from the
// device's history, the restock added to the device's stock with its
// record, durable before the note is stored; a retry after a kill finds
// its note or its record and never moves the stock twice.
QCoro::Task<ReturnCommit> deviceCommitBody(std::shared_ptr<SaleReturnStore::Core> core,
                                           ReturnRequest request) {
    EngineContext* ctx = core->ctx;
    const QString storeId = request.storeId;
    MemorySaleQueue& queue = deviceSales(ctx);
    // The history must be loaded first; otherwise a stored bill or note could look absent, and a
    // retry would be taken for a new return.
    co_await queue.hydrate(storeId);
    const std::optional<Sale> source = queue.get(request.saleId, storeId);
    if (!source || source->id != request.saleId) refuse(kNoDeviceSource);
    const QString fingerprint = request.fingerprint();
    // The note is already stored: it is returned with no patches, so keepOnDevice leaves the stock
    // as it is.
    if (const std::optional<Sale> stored = queue.get(request.id, storeId)) {
        if (!stored->returnInfo || stored->returnInfo->requestHash != fingerprint)
            refuse("เลขรายการนี้ถูกใช้แล้ว กรุณาตรวจประวัติการคืน");
        co_return ReturnCommit{*source, *stored, {}};
    }
    const ReturnQuote quote = checkedQuote(request, *source);
    const OrderedSums deltas = restockDeltas(request, quote);
    // Nothing to restock counts as done. Otherwise the row from an earlier attempt decides, so a
    // kill between stock and note does not add the goods twice.
    const bool restocked =
        deltas.items().empty() || co_await restockStored(ctx, storeId, request.id);
    if (!restocked) {
        StockLedger& ledger = ctx->providers().read(stockLedgerProvider);
        QStringList ids;
        QList<StockDelta> moved;
        for (const auto& [productId, delta] : deltas.items()) {
            ledger.set(productId, ledger.of(productId) + delta);
            ids.append(productId);
            moved.append({productId, delta});
        }
        // The marker row is handed over in the same store call as the counts, since restockStored
        // later relies on it as proof that they were saved.
        StockMoveRows moves;
        moves.put.append({restockRow(request.id), QStringLiteral("1")});
        // The restock travels as a move too, so a shop that later joins a
        // server hands its count over whole.
        co_await ctx->get<StockPatchWriter>().store(
            storeId, carryLedgerCounts(ctx->providers(), ids), std::move(moves), std::move(moved),
            restockRow(request.id));
        step(*core, SaleReturnStore::Step::stockStored);
    }
    const platform::DateTime now = ctx->clock().nowUtc();
    // Patches stay empty: the stock was moved above, and keepOnDevice would otherwise take them
    // for cloud stock to copy.
    ReturnCommit result;
    result.creditNote = buildCreditNote(request, *source, quote,
                                        nextDeviceCreditNote(ctx, storeId, now), now, fingerprint);
    result.original = *source;
    result.original.returnedQuantities = quote.returnedQuantities;
    result.original.refundDocumentIds.append(request.id);
    co_return result;
}

// ---- the device's copy, then the journal ---------------------------------------------

// Stores a committed return on the device: the cloud's stock, then the bill
// and its credit note together; the journal goes only after both.
QCoro::Task<void> keepOnDevice(std::shared_ptr<SaleReturnStore::Core> core, ReturnCommit commit,
                               bool device) {
    EngineContext* ctx = core->ctx;
    platform::ProviderContainer& cells = ctx->providers();
    const QString storeId = commit.creditNote.storeId;
    // Only the cloud route brings patches. They go to the stored cache first, then into the
    // catalog and ledger in memory.
    if (!commit.patches.isEmpty()) {
        ProductPatchMap patches;
        for (auto it = commit.patches.cbegin(); it != commit.patches.cend(); ++it)
            patches.set(it.key(), it.value());
        co_await ShopProductPatchStore::cacheCommittedStock(*ctx, storeId, patches);
        CatalogIndex& catalog = cells.read(catalogIndexProvider);
        StockLedger& ledger = cells.read(stockLedgerProvider);
        for (const auto& [id, patch] : patches) {
            const std::optional<Product> product = ShopProductPatchStore::productFromPatch(patch);
            // A patch that gives no product is still cached; only the cells in memory are skipped.
            if (!product) continue;
            catalog.upsert(*product);
            ledger.set(product->id, product->stock);
        }
        step(*core, SaleReturnStore::Step::stockStored);
    }
    MemorySaleQueue& queue = deviceSales(ctx);
    co_await queue.hydrate(storeId);
    // Bill and note are handed over in one call, so the returned quantities and the note that
    // explains them are not stored by separate steps.
    co_await queue.cacheReturnCommit(commit.original, commit.creditNote, device);
    step(*core, SaleReturnStore::Step::noteStored);
    // The marker may go only now. From here the note itself shows that the return went through;
    // dropped earlier, a kill in between would let a retry restock again.
    if (device && StockPatchWriter::storesFor(storeId)) {
        StockMoveRows done;
        done.drop.append(restockRow(commit.creditNote.id));
        co_await ShopProductPatchStore::writeStockMoves(*ctx, storeId, std::move(done));
    }
    // Raised once at the end, when the cells already hold the new values, and also when no stock
    // moved.
    cells.update(catalogRevisionProvider, [](qint64 r) { return r + 1; });
}

// The part that may be repeated: a second run with the same request finds the stored note by its
// fingerprint and only brings the device up to date. That is why the journal can be cleared last.
QCoro::Task<ReturnCommit> commitAndKeep(std::shared_ptr<SaleReturnStore::Core> core,
                                        ReturnRequest request, bool device) {
    ReturnCommit result;
    if (device)
        result = co_await deviceCommitBody(core, request);
    else
        result = co_await core->db->transaction(
            [core, request](ReturnTransaction& tx) { return commitBody(core, tx, request); });
    step(*core, SaleReturnStore::Step::committed);
    co_await keepOnDevice(core, result, device);
    // A refused removal is logged and the return still succeeds, because the note is stored and
    // the leftover entry can be finished again without another refund.
    const bool removed = co_await installedService<platform::PreferenceStore>(*core->ctx)
                             .remove(SaleReturnStore::journalKey(request.storeId));
    if (!removed) platform::debugLog(QStringLiteral("sale return journal clear failed: refused"));
    co_return result;
}

// Whether the request went further than its journal: its credit note (or,
// on the device, its restock) is stored.
QCoro::Task<bool> wentThrough(std::shared_ptr<SaleReturnStore::Core> core, ReturnRequest request,
                              bool device) {
    if (!device)
        co_return (
            co_await core->db->get(SaleReturnStore::receiptPath(request.storeId, request.id)))
            .has_value();
    MemorySaleQueue& queue = deviceSales(core->ctx);
    co_await queue.hydrate(request.storeId);
    if (queue.get(request.id, request.storeId)) co_return true;
    co_return co_await restockStored(core->ctx, request.storeId, request.id);
}

// Finishes a return that a kill cut short. It answers nothing when no request waits, and also when
// one waits but left no trace beyond the journal; that entry stays for the staff to repeat or
// abandon.
QCoro::Task<std::optional<Sale>> finishIn(std::shared_ptr<SaleReturnStore::Core> core,
                                          QString storeId) {
    const JournalEntry entry = co_await readJournal(core->ctx, storeId);
    if (!entry.request) co_return std::nullopt;
    const bool device = co_await keptOnDevice(core->ctx, storeId);
    if (!co_await wentThrough(core, *entry.request, device)) co_return std::nullopt;
    const ReturnCommit done = co_await commitAndKeep(core, *entry.request, device);
    co_return done.creditNote;
}

// Finds the bill by its printed number, from the device's history or the server. Two matches are
// as bad as none, because the staff could not tell which bill is being refunded.
QCoro::Task<Sale> findOriginalIn(std::shared_ptr<SaleReturnStore::Core> core, QString storeId,
                                 QString receiptNo) {
    const QString number = receiptNo.trimmed();
    std::vector<Sale> found;
    if (co_await keptOnDevice(core->ctx, storeId)) {
        MemorySaleQueue& queue = deviceSales(core->ctx);
        co_await queue.hydrate(storeId);
        const QString shop = StoreId::normalized(storeId);
        QList<SaleRef> rows;
        queue.forEachReceipt([&](const SaleRef& row) {
            // Collecting stops at two rows, enough to show a duplicate; the full sales are read
            // only after the walk.
            if (rows.size() < 2 && row->shopId() == shop && row->head().receiptNo == number)
                rows.append(row);
        });
        for (const SaleRef& row : rows) found.push_back(row->sale());
    } else {
        co_await core->ctx->get<LocalShopCloudScope>().requireCloud(storeId);
        for (const Json& doc : co_await core->db->findReceipt(storeId, number))
            found.push_back(Sale::fromJson(doc));
    }
    if (found.size() != 1) refuse("ไม่พบบิล หรือเลขบิลซ้ำ กรุณาตรวจสอบประวัติขาย");
    const Sale& sale = found.front();
    // A credit note has return details of its own and cannot be returned again; neither can a
    // voided bill.
    if (StoreId::normalized(sale.storeId) != StoreId::normalized(storeId) || sale.returnInfo ||
        sale.status == SaleStatus::voided)
        refuse("บิลนี้คืนสินค้าไม่ได้");
    co_return sale;
}

// Gives up a waiting request, but only after making sure that it left nothing beyond the journal.
// Otherwise the refund would stand while its request is forgotten.
QCoro::Task<void> abandonIn(std::shared_ptr<SaleReturnStore::Core> core, ReturnRequest request) {
    const bool device = co_await keptOnDevice(core->ctx, request.storeId);
    if (!device) co_await core->ctx->get<LocalShopCloudScope>().requireCloud(request.storeId);
    if (co_await wentThrough(core, request, device))
        refuse("รายการบันทึกแล้ว กรุณาตรวจสอบรายการเดิมเพื่อรับใบลดหนี้");
    const JournalEntry entry = co_await readJournal(core->ctx, request.storeId);
    // The journal may hold another return by now, so it is removed only when its fingerprint is
    // that of the request given up.
    if (entry.request && entry.request->fingerprint() == request.fingerprint())
        co_await removeDurableText(*core->ctx, SaleReturnStore::journalKey(request.storeId));
}

// The journal must hold the request before anything is committed, and a shop has one entry at a
// time. So any other waiting return is settled first, while a waiting entry with the same
// fingerprint is simply run again.
QCoro::Task<ReturnCommit> commitIn(std::shared_ptr<SaleReturnStore::Core> core,
                                   ReturnRequest request, StaffPermissionSet permissions) {
    EngineContext* ctx = core->ctx;
    const bool device = co_await keptOnDevice(ctx, request.storeId);
    if (!device) co_await ctx->get<LocalShopCloudScope>().requireCloud(request.storeId);
    // Comes before the journal is touched, so a request that cannot be carried out does not block
    // the shop's later returns.
    SaleReturnStore::validate(request, permissions);

    const QString key = SaleReturnStore::journalKey(request.storeId);
    JournalEntry entry = co_await readJournal(ctx, request.storeId);
    if (entry.request && entry.request->fingerprint() != request.fingerprint()) {
        // One that went through before a kill is finished first.
        if (!co_await wentThrough(core, *entry.request, device))
            refuse("มีรายการคืนที่ยังไม่ยืนยันผล กรุณาตรวจรายการเดิมก่อน");
        co_await commitAndKeep(core, *entry.request, device);
        // Read again because commitAndKeep only logs a failed removal; an entry still there would
        // be lost under the new one.
        entry = co_await readJournal(ctx, request.storeId);
        if (entry.request) refuse("มีรายการคืนที่ยังไม่ยืนยันผล กรุณาตรวจรายการเดิมก่อน");
    }
    if (entry.damagedInPlace) refuse(kJournalNotWritten);
    auto& prefs = installedService<platform::PreferenceStore>(*ctx);
    // A refusal here ends the return while nothing has been committed, so the staff can simply try
    // again.
    const bool written =
        co_await deletionGuardedSetString(*ctx, prefs, key, platform::jsonDump(request.toJson()));
    if (!written) refuse(kJournalNotWritten);
    step(*core, SaleReturnStore::Step::journalWritten);

    // From here on the entry stays until the device holds the return.
    co_return co_await commitAndKeep(core, std::move(request), device);
}

}  // namespace

// ---- ReturnRequest --------------------------------------------------------------------

namespace {

// The request's JSON form; the snapshots only when asked for.
Json requestJson(const ReturnRequest& r, bool withProducts) {
    Json m = Json::object();
    m["id"] = jsonText(r.id);
    m["storeId"] = jsonText(r.storeId);
    m["saleId"] = jsonText(r.saleId);
    m["actor"] = jsonText(r.actor);
    m["reason"] = jsonText(r.reason);
    m["caseId"] = jsonText(r.caseId);
    m["paymentReference"] = jsonText(r.paymentReference);
    Json q = Json::object();
    for (auto it = r.quantities.cbegin(); it != r.quantities.cend(); ++it)
        q[it.key().toStdString()] = jsonDouble(it.value());
    m["quantities"] = std::move(q);
    // Sorted on a copy, so the order in which lines were ticked does not make the same return look
    // like another.
    QStringList restock = r.restockLineIds;
    std::sort(restock.begin(), restock.end());
    m["restockLineIds"] = platform::jsonTextList(restock);
    // Up to 600 snapshots: the keys are unique and sorted already, so they
    // are appended in place instead of searched for and copied on growth.
    Json products = Json::object();
    auto& entries = products.get_ref<Json::object_t&>();
    if (withProducts) entries.reserve(size_t(r.stockProducts.size()));
    for (auto it = r.stockProducts.cbegin(); withProducts && it != r.stockProducts.cend(); ++it)
        entries.Json::object_t::Container::emplace_back(it.key().toStdString(), it->toJson());
    m["stockProducts"] = std::move(products);
    m["expectedCents"] = r.expectedCents;
    m["expectedVatCents"] = r.expectedVatCents;
    m["method"] = json::enumName(r.method, kPaymentMethodNames);
    m["taxDocument"] = r.taxDocument;
    m["issuerName"] = jsonText(r.issuerName);
    m["issuerAddress"] = jsonText(r.issuerAddress);
    m["issuerTaxId"] = jsonText(r.issuerTaxId);
    m["issuerBranch"] = jsonText(r.issuerBranch);
    m["buyerName"] = jsonText(r.buyerName);
    m["buyerAddress"] = jsonText(r.buyerAddress);
    m["buyerTaxId"] = jsonText(r.buyerTaxId);
    return m;
}

}  // namespace

Json ReturnRequest::toJson() const { return requestJson(*this, true); }

// Reads a journal entry back. Missing required texts, non-numeric quantities and snapshots that
// are not maps throw, while the case id and payment reference may be absent.
ReturnRequest ReturnRequest::fromJson(const Json& map) {
    if (!map.is_object()) throw platform::FormatError(QStringLiteral("return request: not a map"));
    ReturnRequest r;
    r.id = json::requireText(map, "id");
    r.storeId = json::requireText(map, "storeId");
    r.saleId = json::requireText(map, "saleId");
    r.actor = json::requireText(map, "actor");
    r.reason = json::requireText(map, "reason");
    r.caseId = json::textOr(map, "caseId");
    r.paymentReference = json::textOr(map, "paymentReference");
    const Json q = json::mapOr(map, "quantities");
    for (const auto& [lineId, value] : q.items()) {
        if (!value.is_number())
            throw platform::FormatError(QStringLiteral("quantities: expected numbers"));
        r.quantities.insert(qstr(lineId), value.get<double>());
    }
    r.restockLineIds = json::textList(map, "restockLineIds");
    const Json products = json::mapOr(map, "stockProducts");
    for (const auto& [productId, value] : products.items()) {
        if (!value.is_object())
            throw platform::FormatError(QStringLiteral("stockProducts: expected maps"));
        r.stockProducts.insert(qstr(productId), Product::fromJson(value));
    }
    r.expectedCents = requiredCents(map, "expectedCents");
    r.expectedVatCents = requiredCents(map, "expectedVatCents");
    r.method = methodNamed(json::requireText(map, "method"));
    const Json* tax = json::field(map, "taxDocument");
    // A missing field or one that is not a boolean reads as false.
    r.taxDocument = tax && tax->is_boolean() && tax->get<bool>();
    r.issuerName = json::requireText(map, "issuerName");
    r.issuerAddress = json::requireText(map, "issuerAddress");
    r.issuerTaxId = json::requireText(map, "issuerTaxId");
    r.issuerBranch = json::requireText(map, "issuerBranch");
    r.buyerName = json::requireText(map, "buyerName");
    r.buyerAddress = json::requireText(map, "buyerAddress");
    r.buyerTaxId = json::requireText(map, "buyerTaxId");
    return r;
}

// SHA-256 in hex over the request's JSON text, snapshots included. Two requests count as the same
// return only if all their fields agree, apart from the order of the restock lines.
QString ReturnRequest::fingerprint() const {
    // libsodium's SHA-256 runs about twice as fast as Qt's on the half
    // megabyte a request of 600 snapshots dumps to.
    static const bool ready = sodium_init() >= 0;
    // The snapshots are dumped one by one into the text the whole form
    // dumps to: a tree of hundreds of them costs more to build and free than
    // the text costs to hash. Every quote inside a text is escaped, so the
    // first bare empty "stockProducts" is the key itself.
    std::string text = platform::jsonDumpUtf8(requestJson(*this, false));
    if (!stockProducts.isEmpty()) {
        static const std::string empty = "\"stockProducts\":{}";
        std::string inner;
        for (auto it = stockProducts.cbegin(); it != stockProducts.cend(); ++it) {
            // Builds key and value pairs such as "p1":{...},"p2":{...}, with a comma before each
            // pair but the first.
            if (!inner.empty()) inner += ',';
            inner += platform::jsonDumpUtf8(Json(it.key().toStdString()));
            inner += ':';
            inner += platform::jsonDumpUtf8(it->toJson());
        }
        // The offset points at the closing brace of the empty map, so the pairs land between its
        // braces.
        text.insert(text.find(empty) + empty.size() - 1, inner);
    }
    // Used when sodium_init reported a failure; it hashes the same text.
    if (!ready) return platform::crypto::sha256Hex(QByteArray::fromStdString(text));
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(text.data()), text.size());
    return QString::fromLatin1(
        QByteArray(reinterpret_cast<const char*>(digest), sizeof digest).toHex());
}

// ---- SaleReturnStore ------------------------------------------------------------------

SaleReturnStore::SaleReturnStore(EngineContext& ctx, std::shared_ptr<ReturnDatabase> db)
    : core_(std::make_shared<Core>(Core{&ctx, std::move(db), {}})) {}

void SaleReturnStore::setCheckpoint(Checkpoint checkpoint) {
    core_->checkpoint = std::move(checkpoint);
}

QCoro::Task<bool> SaleReturnStore::keptOnDevice(QString storeId) {
    // The qualified name is needed because the member hides the free function of the same name.
    return korvanta::keptOnDevice(core_->ctx, std::move(storeId));
}

QCoro::Task<std::optional<Sale>> SaleReturnStore::finishCommitted(QString storeId) {
    // This and the wrappers below are plain functions that pass the shared core on by value, so
    // the task they return holds no pointer to the store.
    return finishIn(core_, std::move(storeId));
}

QString SaleReturnStore::receiptPath(const QString& storeId, const QString& id) {
    return QStringLiteral("shopSales/%1/receipts/%2").arg(storeId, id);
}

// One key for each shop, which is what limits a shop to one waiting return.
QString SaleReturnStore::journalKey(const QString& storeId) {
    return QLatin1String(kJournalPrefix) + storeId;
}

// Checks what can be told from the request alone; whether it fits the bill is left to
// checkedQuote. Adjusting products is required only when something goes back to stock.
void SaleReturnStore::validate(const ReturnRequest& r, const StaffPermissionSet& permissions) {
    const bool allowed =
        permissions.count(StaffPermission::orders) &&
        permissions.count(StaffPermission::voidBill) &&
        (r.restockLineIds.isEmpty() || permissions.count(StaffPermission::products));
    if (!allowed) refuse("ต้องมีสิทธิ์จัดการคืนสินค้า คืน/ยกเลิกบิล และปรับสต็อก");

    const auto within = [](const QString& s, qsizetype limit) { return s.size() <= limit; };
    // Shop, sale and return ids become parts of a document path, so their form is strict and a
    // slash in the sale id is refused. A zero refund is allowed, but the VAT may not exceed the
    // refund. Text limits count UTF-16 units.
    bool sound = (matchesWhole(r.storeId, "0[0-9]{9}") ||
                  (DemoShop::isDemo(r.storeId) && matchesWhole(r.storeId, "0[0-9]{9,37}"))) &&
                 matchesWhole(r.id, "refund_[A-Za-z0-9_-]{16,64}") && !r.saleId.isEmpty() &&
                 !r.saleId.contains(u'/') && !blank(r.reason) && within(r.reason, 500) &&
                 r.quantities.size() <= kMaxReturnBillLines && r.stockProducts.size() <= 600 &&
                 r.expectedCents >= 0 && r.expectedVatCents >= 0 &&
                 r.expectedVatCents <= r.expectedCents && within(r.issuerName, 200) &&
                 within(r.buyerName, 200) && within(r.issuerTaxId, 200) &&
                 within(r.buyerTaxId, 200) && within(r.paymentReference, 200) &&
                 within(r.actor, 200) && within(r.issuerAddress, 1000) &&
                 within(r.buyerAddress, 1000) && !blank(r.actor) && !blank(r.issuerName) &&
                 (r.method == PaymentMethod::cash || r.method == PaymentMethod::promptPay ||
                  r.method == PaymentMethod::card);
    // The journal and the fingerprint need a JSON form: no NaN or infinity.
    sound = sound && std::all_of(r.quantities.cbegin(), r.quantities.cend(),
                                 [](double q) { return std::isfinite(q); });
    sound = sound && std::all_of(r.stockProducts.cbegin(), r.stockProducts.cend(), finiteNumbers);
    if (!sound) refuse("ข้อมูลการคืนเงินไม่ครบหรือไม่ถูกต้อง");

    // Cash leaves no trace elsewhere, but a card or transfer refund must name the payment it can
    // be matched to.
    if (r.method != PaymentMethod::cash && blank(r.paymentReference))
        refuse("ระบุเลขอ้างอิงการโอนคืนหรือคืนเงินผ่านผู้ให้บริการ");
    // A tax document needs 13-digit ids for both sides; the issuer's name was already required
    // above for every return.
    if (r.taxDocument &&
        (!matchesWhole(r.issuerTaxId, "[0-9]{13}") || !matchesWhole(r.buyerTaxId, "[0-9]{13}") ||
         blank(r.issuerAddress) || blank(r.buyerName) || blank(r.buyerAddress)))
        refuse("ใบลดหนี้ภาษีต้องมีชื่อ ที่อยู่ และเลขผู้เสียภาษีของร้านกับผู้ซื้อครบ");
}

QCoro::Task<Sale> SaleReturnStore::findOriginal(QString storeId, QString receiptNo) {
    return findOriginalIn(core_, std::move(storeId), std::move(receiptNo));
}

// Looking is not quite passive: an unreadable entry is moved aside on the way, and the answer is
// then none.
QCoro::Task<std::optional<ReturnRequest>> SaleReturnStore::pending(QString storeId) {
    const JournalEntry entry = co_await readJournal(core_->ctx, std::move(storeId));
    co_return entry.request;
}

QCoro::Task<void> SaleReturnStore::abandonPending(ReturnRequest request) {
    return abandonIn(core_, std::move(request));
}

QCoro::Task<ReturnCommit> SaleReturnStore::commit(ReturnRequest request,
                                                  StaffPermissionSet permissions) {
    return commitIn(core_, std::move(request), std::move(permissions));
}

// Runs the transaction body alone on a transaction the caller supplies: no validation, no journal
// and no copy to the device.
QCoro::Task<ReturnCommit> SaleReturnStore::commitInTransaction(ReturnTransaction& tx,
                                                               ReturnRequest request) {
    return commitBody(core_, tx, std::move(request));
}

// Builds the store on the cloud database. The cloud client is looked up at each call, so the store
// can be made before the client has started.
const platform::Provider<SaleReturnStore> saleReturnStoreProvider{
    "saleReturnStore", [](platform::Ref& ref) {
        platform::EngineContext& ctx = ref.engine();
        return std::make_shared<SaleReturnStore>(ctx, std::make_shared<CloudReturnDatabase>(ctx));
    }};

}  // namespace korvanta
