/*
 * Carries sales between the device and the shop's receipt documents in the cloud. pushManyIds
 * drops demo and device-only shops, lets the stock step write the receipts it handles within its
 * transaction, and sends the rest through boundedBatchSync; its result tells written ids from
 * blocked sales. pull reads the newest receipts, while pullAllForReports reads a whole period,
 * page by page or from the set ReportReceiptCache holds plus what changed since. syncPendingSales
 * pushes the queue and marks what was written, and runManualSync runs several sync steps at once
 * and gathers their failures. Shop ids are normalised before they form a path.
 */
#include "app/services/sync/sale_cloud_sync.h"

#include <QSet>
#include <memory>

#include "app/core/cloud_bootstrap.h"
#include "app/core/shop_scope/account_deletion_local_fence.h"
#include "app/core/shop_scope/demo_shop.h"
#include "app/core/shop_scope/local_shop_cloud_scope.h"
#include "app/domain/store_id.h"
#include "app/services/sync/cloud_retry.h"
#include "app/services/sync/managed_stock.h"
#include "app/services/sync/report_receipt_cache.h"
#include "app/services/sync/report_sales_pages.h"
#include "app/services/sync/sale_queue.h"
#include "app/services/sync/shop_cloud_sync.h"
#include "platform/async/workers.h"
#include "platform/cloud/cloud_database.h"
#include "platform/json/json.h"
#include "platform/log/log.h"

namespace korvanta {

using platform::CloudDocumentSnapshot;
using platform::CloudQuerySnapshot;
using platform::EngineContext;

namespace {

// From this many sales on, their receipt bodies are made on a worker.
constexpr qsizetype kPayloadsOnWorker = 4;

// One receipt the stock step did not write. The path and body are fixed before the first attempt,
// so a batch and a single write send the same document.
struct SaleUpload {
    QString id;
    QString storeId;  // normalised
    QString path;
    Json payload;
};

// Expects the normalised id: another spelling of the same shop would lead to a different
// collection.
QString receiptsPath(const QString& storeId) {
    return QStringLiteral("shopSales/") + storeId + QStringLiteral("/receipts");
}

QString normalize(const QString& storeId) { return StoreId::normalized(storeId); }

QString userMessage(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const platform::StateError& e) {
        return e.message();
    } catch (...) {
        return ShopCloudSync::cloudErrorMessage(error);
    }
}

bool isInvalidArgument(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const platform::CloudError& e) {
        return e.is(platform::CloudErrorCode::InvalidArgument);
    } catch (...) {
        return false;
    }
}

QCoro::Task<void> writeSaleBatch(EngineContext* ctx, std::shared_ptr<platform::CloudDatabase> db,
                                 QList<SaleUpload> chunk) {
    // The fence is asked for each sale inside the attempt, so a retry asks again. If it throws,
    // the batch is not yet built and none of the chunk is written.
    auto& fence = ctx->get<AccountDeletionLocalFence>();
    for (const SaleUpload& u : chunk) co_await fence.assertCloudWritable(u.storeId);
    platform::CloudWriteBatch batch = db->batch();
    for (const SaleUpload& u : chunk) batch.set(db->doc(u.path), u.payload, platform::kCloudMerge);
    co_await batch.commit();
}

QCoro::Task<void> writeSaleOne(EngineContext* ctx, std::shared_ptr<platform::CloudDatabase> db,
                               SaleUpload upload) {
    co_await ctx->get<AccountDeletionLocalFence>().assertCloudWritable(upload.storeId);
    co_await db->doc(upload.path).set(upload.payload, platform::kCloudMerge);
}

// A receipt document of storeId as a sale; an unreadable document is logged
// and none, a document of another shop none silently.
std::optional<Sale> parseReceipt(const CloudDocumentSnapshot& doc, const QString& storeId) {
    try {
        std::optional<Json> data = doc.exists ? doc.json() : std::nullopt;
        if (!data || !data->is_object())
            throw platform::FormatError(QStringLiteral("receipt document has no data"));
        Json copy = std::move(*data);
        // Fields the document lacks are taken from where it was found: its id from the document
        // name, its shop from the collection that was read.
        if (!platform::json::has(copy, "id")) copy["id"] = platform::jsonText(doc.id);
        if (!platform::json::has(copy, "storeId")) copy["storeId"] = platform::jsonText(storeId);
        const Json& sid = copy["storeId"];
        // The shop id may be stored as something other than a string; its text form is then
        // compared, normalised. storeId must already be in normal form, or nothing would match.
        const QString text =
            sid.is_string() ? platform::qstr(sid.get<std::string>()) : platform::jsonTextForm(sid);
        if (normalize(text) != storeId) return std::nullopt;
        return Sale::fromJson(copy);
    } catch (const std::exception& e) {
        platform::debugLog(
            QStringLiteral("sale cloud parse skip %1: %2").arg(doc.id, cloudLogError(e)));
    }
    return std::nullopt;
}

// Receipt documents of storeId as sales, in order; unreadable documents are
// logged and skipped, documents of another shop skipped silently.
QList<Sale> parseReceipts(const std::vector<CloudDocumentSnapshot>& docs, const QString& storeId) {
    QList<Sale> out;
    for (const CloudDocumentSnapshot& doc : docs)
        if (std::optional<Sale> sale = parseReceipt(doc, storeId)) out.append(std::move(*sale));
    return out;
}

const QString& createdAtField() {
    static const QString name = QStringLiteral("createdAt");
    return name;
}

// A document as the report cache keeps it.
CachedReceipt cachedReceipt(const CloudDocumentSnapshot& doc, const QString& storeId) {
    CachedReceipt out;
    // Kept apart from the sale, as stored, so that the window can still place a receipt whose body
    // cannot be read, and salesIn can refuse the report over it.
    if (const platform::CloudValue* at = doc.field(createdAtField())) out.createdAt = *at;
    out.sale = parseReceipt(doc, storeId);
    return out;
}

// The newest limit sales by their instant, each id once, newest first.
QList<Sale> newestByInstant(QList<Sale> sales, int limit) {
    // Stable, so copies with the same instant stay in the order given and the first of them is the
    // one kept below.
    std::stable_sort(sales.begin(), sales.end(), [](const Sale& a, const Sale& b) {
        return b.createdAt.isBefore(a.createdAt);
    });
    QList<Sale> out;
    QSet<QString> seen;
    for (Sale& s : sales) {
        // The limit counts distinct ids: with limit 2 and A 10:00, A 09:00, B 08:00 the result is
        // A 10:00 and B 08:00.
        if (out.size() >= limit) break;
        if (seen.contains(s.id)) continue;
        seen.insert(s.id);
        out.append(std::move(s));
    }
    return out;
}

QCoro::Task<CloudQuerySnapshot> readQuery(platform::Timers* timers,
                                          std::shared_ptr<platform::CloudDatabase> db,
                                          platform::CloudQuery query,
                                          std::optional<qint64> limitMs) {
    if (!limitMs) {
        CloudQuerySnapshot snap = co_await query.get(platform::CloudGetSource::Server);
        co_return snap;
    }
    CloudQuerySnapshot snap = co_await platform::withTimeout(
        *timers, query.get(platform::CloudGetSource::Server), *limitMs);
    co_return snap;
}

QCoro::Task<ReportSalesPage> loadReceiptPage(EngineContext* ctx,
                                             std::shared_ptr<platform::CloudDatabase> db,
                                             QString storeId, std::optional<QString> fromText,
                                             std::optional<QString> untilText,
                                             std::optional<CloudDocumentSnapshot> cursor,
                                             bool keep) {
    platform::CloudQuery query = db->collection(receiptsPath(storeId));
    if (fromText)
        query = query.where(createdAtField(), platform::CloudFilterOp::GreaterOrEqual, *fromText);
    if (untilText) query = query.where(createdAtField(), platform::CloudFilterOp::Less, *untilText);
    // The order must be the same on each page, since the cursor marks a place in it. Newest first
    // also gives loadReportSalesPages its order of first sight.
    query = query.orderBy(createdAtField(), platform::CloudDirection::Descending)
                .limit(SaleCloudSync::kReportPageSize);
    if (cursor) query = query.startAfter(*cursor);
    platform::Timers* timers = &ctx->timers();
    // Makes a new task per call, because a task runs once and cloudRetry may need several. The
    // time limit sits inside, so it bounds one attempt, not the whole retry.
    std::function<QCoro::Task<CloudQuerySnapshot>()> read = [timers, db, query]() {
        return readQuery(timers, db, query, SaleCloudSync::kReportReadTimeoutMs);
    };
    CloudRetryOptions options;
    options.storeId = storeId;
    CloudQuerySnapshot snap = co_await cloudRetry<CloudQuerySnapshot>(*ctx, read, options);
    // Decoding a full page costs tens of milliseconds: it runs on a worker.
    auto docs = std::make_shared<std::vector<CloudDocumentSnapshot>>(std::move(snap.docs));
    // Works on shared documents, as std::function needs a copyable callable and a copy of the page
    // would be costly. With keep, unreadable documents are collected too, but add no sale.
    std::function<ReportSalesPage()> parse = [docs, storeId, keep] {
        ReportSalesPage page;
        if (!keep) {
            page.sales = parseReceipts(*docs, storeId);
            return page;
        }
        page.kept.reserve(docs->size());
        for (const CloudDocumentSnapshot& doc : *docs) {
            CachedReceipt r = cachedReceipt(doc, storeId);
            if (r.sale) page.sales.append(*r.sale);
            page.kept.emplace_back(doc.id, std::move(r));
        }
        return page;
    };
    ReportSalesPage page = co_await platform::onWorker<ReportSalesPage>(std::move(parse));
    // A document that gave no sale, whether unreadable or of another shop, fails the report rather
    // than leaving its totals short: 500 documents with 499 sales throw.
    if (page.sales.size() < qsizetype(docs->size()))
        throw platform::StateError(unreadableReceiptMessage());
    // A full page may have more behind it. When the count is an exact multiple of the page size,
    // one more read comes back empty and ends the loop.
    if (docs->size() == size_t(SaleCloudSync::kReportPageSize)) page.nextCursor = docs->back();
    platform::freeOnWorker(std::move(docs));
    co_return page;
}

using KeptPages = std::vector<std::vector<std::pair<QString, CachedReceipt>>>;

// A page of the report read; what the cache is to keep of it goes to kept.
QCoro::Task<ReportSalesPage> loadKeptPage(EngineContext* ctx,
                                          std::shared_ptr<platform::CloudDatabase> db,
                                          QString storeId, std::optional<QString> fromText,
                                          std::optional<QString> untilText,
                                          std::optional<CloudDocumentSnapshot> cursor, bool keep,
                                          std::shared_ptr<KeptPages> kept) {
    ReportSalesPage page =
        co_await loadReceiptPage(ctx, db, storeId, fromText, untilText, std::move(cursor), keep);
    if (keep) kept->push_back(std::move(page.kept));
    page.kept = {};
    co_return page;
}

// A page of the receipts written after a commit, through the retry frame.
QCoro::Task<platform::CloudChangedPage> readChanged(EngineContext* ctx,
                                                    std::shared_ptr<platform::CloudDatabase> db,
                                                    QString storeId,
                                                    platform::CloudChangedQuery query) {
    platform::Timers* timers = &ctx->timers();
    std::function<QCoro::Task<platform::CloudChangedPage>()> read = [timers, db, query]() {
        return platform::withTimeout(*timers, db->getChanged(query),
                                     SaleCloudSync::kReportReadTimeoutMs);
    };
    CloudRetryOptions options;
    options.label = QStringLiteral("sale.report_changes");
    options.storeId = storeId;
    platform::CloudChangedPage page =
        co_await cloudRetry<platform::CloudChangedPage>(*ctx, read, options);
    co_return page;
}

bool isUnimplemented(const platform::CloudError& e) {
    return e.is(platform::CloudErrorCode::Unimplemented);
}

// The kept set brought up to date: the receipts written since it was read
// replace their copies (read page by page, decoded on a worker), and the
// window's sales are taken from it on a worker.
struct Refreshed {
    std::shared_ptr<const ReportReceiptSet> set;
    QList<Sale> sales;
};

// Pages through the receipts written after held->version, then applies them in one go. A failure
// leaves held untouched, as changes go to a copy.
QCoro::Task<Refreshed> refreshKept(EngineContext* ctx, std::shared_ptr<platform::CloudDatabase> db,
                                   std::shared_ptr<const ReportReceiptSet> held,
                                   ReportReceiptWindow want) {
    const QString storeId = held->storeId;
    platform::CloudChangedQuery query;
    query.collectionPath = receiptsPath(storeId);
    query.afterVersion = held->version;
    query.limit = SaleCloudSync::kReportPageSize;
    auto changed = std::make_shared<std::vector<std::pair<QString, CachedReceipt>>>();
    // Starts at the held version, so the new set's version cannot fall behind the old one.
    quint64 head = held->version;
    for (;;) {
        platform::CloudChangedPage page = co_await readChanged(ctx, db, storeId, query);
        head = std::max(head, page.headVersion);
        // Taken before page.docs is moved from below; afterwards its size tells nothing.
        const bool last = page.docs.size() < size_t(query.limit);
        // Version and id together mark the place, because one commit can write several receipts
        // (writeSaleBatch does) and a page may end among them.
        if (!page.docs.empty())
            query.startAfter = std::make_pair(page.docs.back().version, page.docs.back().doc.id);
        auto docs =
            std::make_shared<std::vector<platform::CloudChangedDocument>>(std::move(page.docs));
        std::function<void()> parse = [docs, changed, storeId] {
            // Unreadable receipts are added as well: dropping one would leave its older copy in
            // the set as if still current.
            for (const platform::CloudChangedDocument& d : *docs)
                changed->emplace_back(d.doc.id, cachedReceipt(d.doc, storeId));
            docs->clear();
        };
        // Awaited before the next page is read, so changed is touched by one worker at a time and
        // keeps the order of the pages.
        if (!docs->empty()) co_await platform::onWorker<void>(std::move(parse));
        if (last) break;
    }
    std::function<Refreshed()> update = [held, changed, head, want] {
        std::shared_ptr<const ReportReceiptSet> set = held;
        // The head may have moved with no receipt written: from version 40 to 47 the copy differs
        // in its version alone, and the next refresh asks from 47.
        if (!changed->empty() || head != held->version) {
            // The receipts are shared until apply changes them.
            auto next = std::make_shared<ReportReceiptSet>(*held);
            next->apply(std::move(*changed));
            next->version = head;
            set = std::move(next);
        }
        // Cut to the asked stretch, which may be narrower than the set's. An unreadable receipt in
        // it throws here, before the cache is changed.
        QList<Sale> sales = set->salesIn(want);
        return Refreshed{std::move(set), std::move(sales)};
    };
    Refreshed out = co_await platform::onWorker<Refreshed>(std::move(update));
    co_return out;
}

// Midnight UTC of the calendar day `days` away from the value's own date.
QString dayBoundary(const platform::DateTime& at, int days) {
    return platform::DateTime::utcOf(at.year(), at.month(), at.day()).addDays(days).toIso();
}

}  // namespace

// The body both the stock step and the plain write store. storeId replaces the sale's own
// spelling, and builtAt is one value for the whole push, so its receipts share updatedAt.
Json SaleCloudSync::receiptPayload(const Sale& sale, const QString& storeId,
                                   const platform::DateTime& builtAt) {
    Json payload = sale.toJson();
    // The return flow owns these on the receipt; a merge keeps what it wrote.
    payload.erase("returnedQuantities");
    payload.erase("refundDocumentIds");
    payload["storeId"] = platform::jsonText(storeId);
    payload["cloudSynced"] = true;
    payload["updatedAt"] = platform::jsonText(builtAt.toLocal().toIso());
    return payload;
}

// The sale id stands in when a bill has no receipt number. The two-argument arg fills both places
// in one pass, so a %1 or %2 inside a message is not taken for a place marker.
QString SaleCloudSync::blockedMessage(const QList<SaleCloudPushBlock>& blocked) {
    QStringList parts;
    for (const SaleCloudPushBlock& b : blocked)
        parts.append(QStringLiteral("บิล %1: %2")
                         .arg(b.receiptNo.isEmpty() ? b.saleId : b.receiptNo, b.message));
    return parts.join(QStringLiteral(" / "));
}

// False covers a blocked sale as well as a demo or device-only one; callers who need the reason
// use pushManyIds.
QCoro::Task<bool> SaleCloudSync::push(EngineContext& ctx, Sale sale) {
    QList<Sale> one{std::move(sale)};
    const SaleCloudPushResult result = co_await pushManyIds(ctx, std::move(one));
    co_return !result.writtenIds.isEmpty();
}

QCoro::Task<SaleCloudPushResult> SaleCloudSync::pushManyIds(EngineContext& ctx, QList<Sale> sales) {
    SaleCloudPushResult result;
    QList<Sale> eligible;
    auto& scope = ctx.get<LocalShopCloudScope>();
    for (const Sale& sale : sales) {
        // The scope is asked with the normal form: "66…" names the same shop.
        const QString storeId = normalize(sale.storeId);
        // A skipped sale appears neither in writtenIds nor in blocked, so the caller sees it as
        // not written, without an error.
        if (DemoShop::isDemo(storeId)) continue;
        const bool deviceOnly = co_await scope.isDeviceOnly(storeId);
        if (!deviceOnly) eligible.append(sale);
    }
    CloudClient* client = cloudClient(ctx);
    // With no cloud client the result is empty rather than a failure, and syncPendingSales then
    // marks nothing as synced.
    if (eligible.isEmpty() || !client) co_return result;
    auto db = client->database;
    co_await ensureAttestationReady(ctx);

    auto& fence = ctx.get<AccountDeletionLocalFence>();
    // The sales in the order given, scoped to their shop's normal id.
    struct Candidate {
        Sale scoped;
        Json payload;
    };
    QList<Sale> scopedSales;
    for (const Sale& sale : eligible) {
        const QString storeId = normalize(sale.storeId);
        if (storeId.isEmpty() || sale.id.isEmpty()) continue;
        // Checked for the whole list before the first stock step, so a throw here ends the push
        // with nothing written.
        co_await fence.assertCloudWritable(storeId);
        // The stock step and the receipt write address the same document.
        Sale scoped = sale;
        scoped.storeId = storeId;
        scopedSales.append(std::move(scoped));
    }
    // Many sales' bodies are made on a worker.
    const platform::DateTime builtAt = ctx.clock().now();
    std::function<QList<Json>()> build = [scopedSales, builtAt]() {
        QList<Json> out;
        out.reserve(scopedSales.size());
        for (const Sale& s : scopedSales) out.append(receiptPayload(s, s.storeId, builtAt));
        return out;
    };
    QList<Json> payloads = scopedSales.size() < kPayloadsOnWorker
                               ? build()
                               : co_await platform::onWorker<QList<Json>>(std::move(build));
    QList<Candidate> candidates;
    candidates.reserve(scopedSales.size());
    for (qsizetype i = 0; i < scopedSales.size(); ++i)
        candidates.append({scopedSales[i], std::move(payloads[i])});
    // A sale that moves shared stock has its receipt written by the same
    // transaction, once; a run of sales of one shop shares one transaction.
    // Ids in the order given, and those the stock step wrote itself.
    QStringList order;
    QSet<QString> written;
    QList<SaleUpload> uploads;
    // Moves the payload out, so a candidate must be done with its stock step by then.
    const auto toUpload = [&](Candidate& c) {
        order.append(c.scoped.id);
        uploads.append({c.scoped.id, c.scoped.storeId,
                        receiptsPath(c.scoped.storeId) + QLatin1Char('/') + c.scoped.id,
                        std::move(c.payload)});
    };
    // Cuts the list into runs of neighbouring sales of one shop, at most kStockStepChunk long,
    // without reordering: with a chunk of 2 or more, shops A, A, B, A give runs of 2, 1 and 1.
    for (qsizetype begin = 0; begin < candidates.size();) {
        qsizetype end = begin + 1;
        while (end < candidates.size() && end - begin < kStockStepChunk &&
               candidates[end].scoped.storeId == candidates[begin].scoped.storeId)
            ++end;
        if (end - begin > 1) {
            QList<Sale> run;
            QList<Json> bodies;
            for (qsizetype i = begin; i < end; ++i) {
                run.append(candidates[i].scoped);
                // Copied, not moved: if the joint step fails, the one-by-one step needs the body
                // again.
                bodies.append(candidates[i].payload);
            }
            // Stays empty when the joint step throws or answers none; both lead to the one-by-one
            // loop.
            std::optional<QStringList> took;
            try {
                took = co_await syncManagedSalesStock(ctx, std::move(run), std::move(bodies));
            } catch (...) {
                // One by one below, so a sale that fails holds back no other.
                platform::debugLog(QStringLiteral("sale cloud push: stock of %1 sales together "
                                                  "failed (%2)")
                                       .arg(end - begin)
                                       .arg(platform::errorTypeName(std::current_exception())));
            }
            if (took) {
                const QSet<QString> done(took->begin(), took->end());
                for (qsizetype i = begin; i < end; ++i) {
                    // Sales the joint step does not name as written still need a plain write.
                    if (!done.contains(candidates[i].scoped.id)) {
                        toUpload(candidates[i]);
                    } else if (!written.contains(candidates[i].scoped.id)) {
                        // An id given twice in the run is listed once.
                        order.append(candidates[i].scoped.id);
                        written.insert(candidates[i].scoped.id);
                    }
                }
                begin = end;
                continue;
            }
        }
        for (qsizetype i = begin; i < end; ++i) {
            Candidate& c = candidates[i];
            std::exception_ptr failure;
            try {
                // True means the stock transaction stored the receipt too; uploading it again
                // would be a second write.
                if (co_await syncManagedSaleStock(ctx, c.scoped, c.payload)) {
                    order.append(c.scoped.id);
                    written.insert(c.scoped.id);
                    continue;
                }
            } catch (...) {
                failure = std::current_exception();
            }
            if (failure) {
                // One sale that can never pass its stock step must not hold
                // back the others.
                platform::debugLog(QStringLiteral("sale cloud push skipped %1: %2")
                                       .arg(c.scoped.id, cloudLogError(failure)));
                // A blocked sale gets no upload, so this push does not store its receipt without
                // its stock move.
                result.blocked.append({c.scoped.id, c.scoped.receiptNo, userMessage(failure)});
                continue;
            }
            toUpload(c);
        }
        begin = end;
    }
    if (uploads.isEmpty()) {
        result.writtenIds = order;
        co_return result;
    }

    EngineContext* c = &ctx;
    // ctx is captured as a pointer and must outlive the calls, which holds because pushManyIds
    // awaits them. A chunk can mix shops, so the options name none.
    std::function<QCoro::Task<void>(QList<SaleUpload>)> writeBatch = [c,
                                                                      db](QList<SaleUpload> chunk) {
        CloudRetryOptions options;
        options.label = QStringLiteral("sale.pushBatch");
        options.maxAttempts = kPushBatchAttempts;
        options.timeoutMs = kPushBatchTimeoutMs;
        std::function<QCoro::Task<void>()> attempt = [c, db, chunk]() {
            return writeSaleBatch(c, db, chunk);
        };
        return cloudRetry<void>(*c, attempt, options);
    };
    // A sale written alone gets one attempt and its own time limit, so a row of failing ones does
    // not multiply the wait by retries.
    std::function<QCoro::Task<void>(SaleUpload)> writeOne = [c, db](SaleUpload upload) {
        CloudRetryOptions options;
        options.label = QStringLiteral("sale.push");
        options.maxAttempts = 1;
        options.timeoutMs = kPushOneTimeoutMs;
        options.storeId = upload.storeId;
        std::function<QCoro::Task<void>()> attempt = [c, db, upload]() {
            return writeSaleOne(c, db, upload);
        };
        return cloudRetry<void>(*c, attempt, options);
    };
    for (const QString& id :
         co_await boundedBatchSync<SaleUpload>(ctx, uploads, isInvalidArgument, writeBatch,
                                               writeOne, [](const SaleUpload& u) { return u.id; }))
        written.insert(id);
    // Goes through order, not the set, because a QSet has no fixed order; an id whose write did
    // not succeed drops out.
    for (const QString& id : order)
        if (written.contains(id)) result.writtenIds.append(id);
    co_return result;
}

// Demo and device-only shops answer an empty list before the client is looked for, so they get no
// error while the cloud is not ready; other shops do.
QCoro::Task<QList<Sale>> SaleCloudSync::pull(EngineContext& ctx, QString storeIdIn) {
    const QString storeId = normalize(storeIdIn);
    auto& scope = ctx.get<LocalShopCloudScope>();
    if (DemoShop::isDemo(storeId)) co_return QList<Sale>{};
    const bool deviceOnly = co_await scope.isDeviceOnly(storeId);
    if (deviceOnly) co_return QList<Sale>{};
    CloudClient* client = cloudClient(ctx);
    if (storeId.isEmpty() || !client)
        throw platform::StateError(ShopCloudSync::cloudNotReadyMessage());
    co_await ensureAttestationReady(ctx);

    // co_await is not allowed inside a catch block, so the failure is carried out of it to where
    // the scope can be asked again.
    std::exception_ptr failure;
    try {
        auto db = client->database;
        const platform::CloudQuery query =
            db->collection(receiptsPath(storeId))
                .orderBy(QStringLiteral("createdAt"), platform::CloudDirection::Descending)
                .limit(kPullLimit);
        platform::Timers* timers = &ctx.timers();
        std::function<QCoro::Task<CloudQuerySnapshot>()> read = [timers, db, query]() {
            return readQuery(timers, db, query, std::nullopt);
        };
        CloudRetryOptions options;
        options.label = QStringLiteral("sale.pull");
        options.maxAttempts = kPullAttempts;
        options.timeoutMs = kPullTimeoutMs;
        options.storeId = storeId;
        const CloudQuerySnapshot snap = co_await cloudRetry<CloudQuerySnapshot>(ctx, read, options);
        QList<Sale> sales = parseReceipts(snap.docs, storeId);
        // Credit notes carry a UTC createdAt, sales the device's local one:
        // by the text, a new note sorts hours back. The newest notes by
        // number join, and the newest by the instant are kept.
        const platform::CloudQuery notes =
            db->collection(receiptsPath(storeId))
                .where(QStringLiteral("receiptNo"), platform::CloudFilterOp::GreaterOrEqual,
                       QStringLiteral("CN"))
                .where(QStringLiteral("receiptNo"), platform::CloudFilterOp::Less,
                       QStringLiteral("CO"))
                .orderBy(QStringLiteral("receiptNo"), platform::CloudDirection::Descending)
                .limit(kPullLimit);
        // Runs the notes query, whose half-open range from CN to CO picks numbers starting with
        // CN: CN0012 is in, CO0001 is out.
        std::function<QCoro::Task<CloudQuerySnapshot>()> readNotes = [timers, db, notes]() {
            return readQuery(timers, db, notes, std::nullopt);
        };
        options.label = QStringLiteral("sale.pull_notes");
        const CloudQuerySnapshot noteSnap =
            co_await cloudRetry<CloudQuerySnapshot>(ctx, readNotes, options);
        // A note found by both reads is counted once. The cut to kPullLimit must follow the join,
        // or up to twice that many would be returned.
        co_return newestByInstant(sales + parseReceipts(noteSnap.docs, storeId), kPullLimit);
    } catch (...) {
        failure = std::current_exception();
    }
    bool nowDeviceOnly = false;
    try {
        // The shop may have become device-only during the read; the failure then no longer matters
        // and the answer is an empty list, as at the start.
        nowDeviceOnly = co_await scope.isDeviceOnly(storeId);
    } catch (...) {
        platform::debugLog(QStringLiteral("sale cloud pull scope check failed (%1)")
                               .arg(platform::errorTypeName(std::current_exception())));
        // A failed check counts as not device-only, so the read's own failure is the one reported.
        nowDeviceOnly = false;
    }
    if (nowDeviceOnly) co_return QList<Sale>{};
    platform::debugLog(QStringLiteral("sale cloud pull failed: ") + cloudLogError(failure));
    std::rethrow_exception(failure);
}

QCoro::Task<QList<Sale>> SaleCloudSync::pullAllForReports(
    EngineContext& ctx, QString storeIdIn, std::optional<platform::DateTime> start,
    std::optional<platform::DateTime> endExclusive) {
    const QString storeId = normalize(storeIdIn);
    if (DemoShop::isDemo(storeId)) co_return QList<Sale>{};
    const bool deviceOnly = co_await ctx.get<LocalShopCloudScope>().isDeviceOnly(storeId);
    if (deviceOnly) co_return QList<Sale>{};
    CloudClient* client = cloudClient(ctx);
    if (storeId.isEmpty() || !client)
        throw platform::StateError(ShopCloudSync::cloudNotReadyMessage());
    co_await ensureAttestationReady(ctx);

    std::optional<QString> fromText;
    std::optional<QString> untilText;
    // createdAt is compared as text and holds local as well as UTC times, so the stretch is
    // widened by a day on both sides. For 7 March, with 8 March as the exclusive end, texts from 6
    // March up to 9 March are read, so the result can hold sales outside the period.
    if (start) fromText = dayBoundary(*start, -1);
    if (endExclusive) untilText = dayBoundary(*endExclusive, 1);
    const ReportReceiptWindow want{fromText, untilText};
    EngineContext* c = &ctx;
    auto db = client->database;
    auto& cache = ctx.get<ReportReceiptCache>();

    // What an earlier pull kept, when it holds this window: only the
    // receipts written since are read.
    if (std::shared_ptr<const ReportReceiptSet> held = cache.find(storeId, db);
        held && held->window.covers(want)) {
        Refreshed refreshed = co_await refreshKept(c, db, held, want);
        // Leaves the cache alone if another set took its place meanwhile; refreshed.sales is a
        // list of its own and is returned either way.
        cache.replace(held, std::move(refreshed.set));
        // This may be the last reference to the old set, and freeing it here would hold the event
        // loop.
        platform::freeOnWorker(std::const_pointer_cast<ReportReceiptSet>(std::move(held)));
        co_return refreshed.sales;
    }

    // The head before the read: whatever is written during it is read again
    // next time. A server that cannot tell keeps nothing.
    std::optional<quint64> head;
    try {
        platform::CloudChangedQuery ask;
        ask.collectionPath = receiptsPath(storeId);
        ask.limit = 0;
        head = (co_await readChanged(c, db, storeId, ask)).headVersion;
    } catch (const platform::CloudError& e) {
        if (!isUnimplemented(e)) throw;
    }
    const bool keep = head.has_value();
    auto kept = std::make_shared<KeptPages>();
    ReportSalesPageLoader loader = [c, db, storeId, fromText, untilText, keep,
                                    kept](std::optional<CloudDocumentSnapshot> cursor) {
        return loadKeptPage(c, db, storeId, fromText, untilText, std::move(cursor), keep, kept);
    };
    QList<Sale> sales = co_await loadReportSalesPages(loader, storeId);
    if (keep) {
        std::function<std::shared_ptr<const ReportReceiptSet>()> build =
            [kept, storeId, db, want,
             version = *head]() -> std::shared_ptr<const ReportReceiptSet> {
            qsizetype count = 0;
            for (const auto& page : *kept) count += qsizetype(page.size());
            // Counted over the pages before the hash is built, so a period too big to keep costs
            // no second structure in memory.
            if (count > ReportReceiptCache::kMaxReceipts) return nullptr;
            auto set = std::make_shared<ReportReceiptSet>();
            set->storeId = storeId;
            set->db = db;
            set->window = want;
            set->version = version;
            set->receipts.reserve(count);
            // A later copy of a receipt replaces an earlier one.
            for (auto& page : *kept)
                for (auto& [id, receipt] : page) set->receipts.insert(id, std::move(receipt));
            kept->clear();
            return set;
        };
        std::shared_ptr<const ReportReceiptSet> set =
            co_await platform::onWorker<std::shared_ptr<const ReportReceiptSet>>(std::move(build));
        // A null set is not passed on, since keep would drop the set held for it.
        if (set) cache.keep(std::move(set));
    }
    co_return sales;
}

// Marks written sales before it reports blocked ones, so a bill that cannot pass does not leave
// the others pending. Sales that were skipped are left unmarked without an error.
QCoro::Task<void> syncPendingSales(EngineContext& ctx, SaleQueue& queue) {
    const QList<Sale> pending = co_await queue.pending();
    const SaleCloudPushResult result = co_await SaleCloudSync::pushManyIds(ctx, pending);
    const QSet<QString> written(result.writtenIds.begin(), result.writtenIds.end());
    for (const Sale& sale : pending)
        if (written.contains(sale.id)) co_await queue.markSynced(sale.id, sale.storeId, sale);
    if (!result.blocked.isEmpty())
        throw platform::StateError(SaleCloudSync::blockedMessage(result.blocked));
}

// ---- manual sync ----------------------------------------------------------------

namespace {

using Failures = QList<std::pair<QString, QString>>;

// Turns whatever the step throws, a timeout included, into an entry with its label, so awaiting it
// does not throw and the other steps are still awaited.
QCoro::Task<void> runManualStep(platform::Timers& timers, ManualSyncStep step, qint64 limitMs,
                                std::shared_ptr<Failures> failures) {
    std::exception_ptr failure;
    try {
        co_await platform::withTimeout(timers, platform::runOwned(step.run), limitMs);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) failures->append({step.label, userMessage(failure)});
}

}  // namespace

QCoro::Task<ManualSyncReport> runManualSync(EngineContext& ctx, QList<ManualSyncStep> steps) {
    // Shared with the steps, which append as they fail; entries therefore come in order of
    // failing, not of steps.
    auto failures = std::make_shared<Failures>();
    std::vector<QCoro::Task<void>> running;
    running.reserve(size_t(steps.size()));
    // QCoro tasks start when they are called, so the steps run side by side from here and each has
    // its own time limit.
    for (const ManualSyncStep& step : steps) {
        // Chosen by the label's exact text, so renaming the step without the constant gives it the
        // ordinary limit.
        const qint64 limit = step.label == QString::fromUtf8(kManualSyncProductsLabel)
                                 ? kManualSyncProductsTimeoutMs
                                 : kManualSyncStepTimeoutMs;
        running.push_back(runManualStep(ctx.timers(), step, limit, failures));
    }
    for (auto& run : running) co_await std::move(run);
    ManualSyncReport report;
    report.failures = *failures;
    co_return report;
}

bool ManualSyncReport::complete(int pendingBills) const {
    return failures.isEmpty() && pendingBills == 0;
}

// With one failed step and 3 bills the text reads: sync not complete, label and message, 3 bills
// kept on the device, check and try again.
QString ManualSyncReport::failureMessage(int pendingBills) const {
    QString text = QStringLiteral("ซิงค์ยังไม่ครบ");
    if (!failures.isEmpty()) {
        QStringList parts;
        for (const auto& [label, message] : failures)
            parts.append(label + QStringLiteral(": ") + message);
        text += QStringLiteral(" · ") + parts.join(QStringLiteral(" / "));
    }
    // arg works on its own literal before the text is joined, so a %1 in a failure message above
    // stays as it is.
    if (pendingBills >= 1) text += QStringLiteral(" · เก็บ %1 บิลไว้ในเครื่อง").arg(pendingBills);
    return text + QStringLiteral(" — ตรวจสถานะแล้วลองใหม่");
}

}  // namespace korvanta
