/*
 * Stores a stock count draft as a JSON map of product lines, on the device and in a cloud
 * document, and reconciles the two by each line's time. Edits load the stored map with its removal
 * marks, change it and hand it to _saveLocal, which writes it and then pushes. A push merges the
 * cloud's lines into the device's inside the cloud write; a pull merges them on the device, saves,
 * and pushes back if the cloud was behind. Deleting a line means replacing it with a mark, so code
 * that changes the draft must start from _loadAll, not from load, which hides the marks.
 */
#include "app/services/catalog/shop_stock_count_draft_store.h"

#include "app/core/engine_services.h"
#include "app/core/shop_scope/account_deletion_local_fence.h"
#include "app/core/shop_scope/durable_text.h"
#include "app/domain/store_id.h"
#include "app/services/sync/cloud_retry.h"
#include "app/services/sync/shop_cloud_sync.h"
#include "platform/log/log.h"
#include "platform/prefs/preference_store.h"
#include "platform/state/engine_context.h"

namespace korvanta {

using platform::EngineContext;

namespace {

ShopMapDoc mapDoc(const QString& storeId) {
    return ShopMapDoc{QLatin1String(ShopStockCountDraftStore::kCollection),
                      QLatin1String(ShopStockCountDraftStore::kLabel),
                      QLatin1String(ShopStockCountDraftStore::kSchema), storeId};
}

// A removal mark is kept this long, so a device that held the line and was
// away meanwhile still learns of the removal.
constexpr qint64 kRemovalKeepDays = 30;

// A line that is neither a mark nor carries anything holds no information, so it is left out on
// both writing and reading.
bool isKept(const StockCountDraftLine& line) { return line.removed || line.carriesSomething(); }

// The lines and removal marks to store; marks past their keep are dropped.
Json linesJson(const StockCountDraft& draft, const DateTime& now) {
    const DateTime oldestMark = now.addDays(-kRemovalKeepDays);
    Json out = Json::object();
    for (auto it = draft.cbegin(); it != draft.cend(); ++it) {
        const QString key = it.key().trimmed();
        if (key.isEmpty() || !isKept(it.value())) continue;
        // Only marks expire; counted lines stay however old they are. On 31 March the limit is 1
        // March at the same time of day: a mark from 28 February is dropped, one exactly at the
        // limit is kept.
        if (it.value().removed && it.value().at.isBefore(oldestMark)) continue;
        out[key.toStdString()] = it.value().toJson();
    }
    return out;
}

// The usable lines and removal marks of a stored or cloud map; a line that
// cannot be read throws FormatError.
StockCountDraft readLines(const Json& lines, const DateTime& now, bool keyNamesProduct) {
    StockCountDraft out;
    for (const auto& [rawKey, value] : lines.items()) {
        const QString key = platform::qstr(rawKey).trimmed();
        // Entries with a blank key or a value that is not an object are skipped, while an object
        // that fromJson rejects throws and fails the whole read.
        if (key.isEmpty() || !value.is_object()) continue;
        StockCountDraftLine line = StockCountDraftLine::fromJson(value, now);
        // The line needs a product id of its own even when the key is about to replace it;
        // otherwise it is skipped.
        if (line.productId.isEmpty() || !isKept(line)) continue;
        // For cloud maps the key decides the product, so the id inside a line cannot disagree with
        // the key it is merged under.
        if (keyNamesProduct) line.productId = key;
        out.insert(key, line);
    }
    return out;
}

StockCountDraftLine removalMark(const QString& productId, const QString& by, const DateTime& at) {
    StockCountDraftLine mark;
    mark.productId = productId;
    mark.removed = true;
    mark.by = by;
    mark.at = at;
    return mark;
}

// `next`'s lines over the stored ones; a stored line `next` lacks becomes a
// removal mark at `now`, and stored marks stay.
StockCountDraft replacing(const StockCountDraft& stored, const StockCountDraft& next,
                          const DateTime& now) {
    StockCountDraft out;
    for (auto it = stored.cbegin(); it != stored.cend(); ++it) {
        // An existing mark keeps its original time, so repeated saves do not extend its 30 days.
        if (it.value().removed)
            out.insert(it.key(), it.value());
        else if (!next.contains(it.key()) || !next.value(it.key()).carriesSomething())
            out.insert(it.key(), removalMark(it.value().productId, QString(), now));
    }
    // Runs second so that a product counted again replaces its old mark. With stored A (line), B
    // (mark) and C (line), and next holding B and C, the result is A as a mark and B and C as
    // next's lines.
    for (auto it = next.cbegin(); it != next.cend(); ++it) {
        if (it.value().carriesSomething()) out.insert(it.key(), it.value());
    }
    return out;
}

// Whether a stored text reads as a draft (an empty one does).
bool readsAsDraft(const QString& text, const DateTime& now) {
    if (text.isEmpty()) return true;
    try {
        const Json parsed = platform::jsonParse(text);
        if (!parsed.is_object()) return false;
        // Called only to see whether it throws; the lines themselves are not needed.
        readLines(parsed, now, /*keyNamesProduct=*/false);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

void logSaveFailure(const QString& what) {
    platform::debugLog(QStringLiteral("stock count draft save failed: ") + what);
}

}  // namespace

QString ShopStockCountDraftStore::_key(const QString& storeId) {
    return QLatin1String(kKeyPrefix) + storeId;
}

StockCountDraft ShopStockCountDraftStore::load(EngineContext& ctx, const QString& storeId) {
    StockCountDraft draft = _loadAll(ctx, storeId);
    // The marks are hidden from callers. Saving this result through saveAll loses none of them,
    // because saveAll reads the stored marks again.
    draft.removeIf([](const auto& it) { return it.value().removed; });
    return draft;
}

QSet<QString> ShopStockCountDraftStore::removedProductIds(EngineContext& ctx,
                                                          const QString& storeId) {
    QSet<QString> ids;
    const StockCountDraft all = _loadAll(ctx, storeId);
    for (auto it = all.cbegin(); it != all.cend(); ++it) {
        if (it.value().removed) ids.insert(it.key());
    }
    return ids;
}

// Any failure to read gives an empty draft, so an edit made on top of unreadable text starts from
// nothing; _saveLocal sets that text aside before replacing it.
StockCountDraft ShopStockCountDraftStore::_loadAll(EngineContext& ctx, const QString& storeId) {
    const QString id = StoreId::normalized(storeId);
    if (id.isEmpty()) return {};
    try {
        const QString text =
            installedService<platform::PreferenceStore>(ctx).getString(_key(id)).value_or(
                QString());
        if (text.isEmpty()) return {};
        const Json parsed = platform::jsonParse(text);
        if (!parsed.is_object()) return {};
        return readLines(parsed, ctx.clock().now(), /*keyNamesProduct=*/false);
    } catch (const std::exception& e) {
        platform::debugLog(QStringLiteral("stock count draft load failed: ") + cloudLogError(e));
    }
    return {};
}

// The order matters: unreadable text is kept aside first, then the key is written or removed, and
// only then comes the push, since pushToCloud reads the draft back from the store. A failure at
// one step skips those after it.
QCoro::Task<bool> ShopStockCountDraftStore::_saveLocal(EngineContext& ctx, QString storeId,
                                                       StockCountDraft draft, bool push) {
    const QString id = StoreId::normalized(storeId);
    if (id.isEmpty()) co_return false;
    try {
        // Turned into JSON first, so that expired marks and empty lines are already gone when
        // deciding between writing and removing the key. A draft holding nothing but expired marks
        // counts as empty.
        const Json lines = linesJson(draft, ctx.clock().now());
        platform::PreferenceStore* prefs = &installedService<platform::PreferenceStore>(ctx);
        const QString key = _key(id);
        // A stored draft this device cannot read is kept aside before
        // anything replaces it; when that fails nothing is written.
        const QString stored = prefs->getString(key).value_or(QString());
        if (!readsAsDraft(stored, ctx.clock().now()) &&
            !co_await keepDamagedText(ctx, key, stored, QLatin1String(kLabel))) {
            logSaveFailure(QStringLiteral("unreadable stored draft not kept"));
            co_return false;
        }
        if (lines.empty()) {
            // On the fence's chain, so a removal never overtakes a write of
            // this key still on its way.
            const bool removed = co_await ctx.get<AccountDeletionLocalFence>().serialized(
                [prefs, key]() -> QCoro::Task<bool> { co_return co_await prefs->remove(key); });
            if (!removed) {
                logSaveFailure(QStringLiteral("not removed"));
                co_return false;
            }
        } else {
            const bool written =
                co_await deletionGuardedSetString(ctx, *prefs, key, platform::jsonDump(lines));
            // A refused write loses this draft: pushing now would send the
            // stale stored one instead.
            if (!written) {
                logSaveFailure(QStringLiteral("not written"));
                co_return false;
            }
        }
        // The push gives back no result to check, so true means that the draft is stored on the
        // device, not that it reached the cloud.
        if (push) co_await pushToCloud(ctx, id);
        co_return true;
    } catch (const std::exception& e) {
        logSaveFailure(cloudLogError(e));
    }
    co_return false;
}

QCoro::Task<void> ShopStockCountDraftStore::upsertLine(EngineContext& ctx, QString storeId,
                                                       StockCountDraftLine line) {
    const QString id = StoreId::normalized(storeId);
    line.productId = line.productId.trimmed();
    if (id.isEmpty() || line.productId.isEmpty()) co_return;
    // Loaded with its marks, since the whole map is written back and a mark missing from it would
    // be lost.
    StockCountDraft draft = _loadAll(ctx, id);
    if (line.carriesSomething()) {
        draft.insert(line.productId, line);
    } else if (draft.contains(line.productId) && !draft.value(line.productId).removed) {
        // A line without a time takes the clock's. A mark at time zero would lose to any later
        // line in merge and be dropped by linesJson as expired.
        const DateTime at = line.at.micros() > 0 ? line.at : ctx.clock().now();
        draft.insert(line.productId, removalMark(line.productId, line.by.trimmed(), at));
    }
    co_await _saveLocal(ctx, id, std::move(draft));
}

QCoro::Task<void> ShopStockCountDraftStore::saveAll(EngineContext& ctx, QString storeId,
                                                    StockCountDraft draft) {
    const StockCountDraft stored = _loadAll(ctx, storeId);
    // The stored draft is needed only to find which lines have gone: writing the new draft alone
    // would leave no marks, and the next merge would bring those lines back from the cloud.
    co_await _saveLocal(ctx, std::move(storeId), replacing(stored, draft, ctx.clock().now()));
}

QCoro::Task<void> ShopStockCountDraftStore::clear(EngineContext& ctx, QString storeId) {
    // With an empty draft, each stored line becomes a mark and existing marks stay, so the key is
    // normally rewritten, not removed.
    co_await saveAll(ctx, std::move(storeId), StockCountDraft{});
}

QCoro::Task<void> ShopStockCountDraftStore::pushToCloud(EngineContext& ctx, QString storeId) {
    const QString id = StoreId::normalized(storeId);
    if (id.isEmpty()) co_return;
    // Merged with the cloud's draft in the write's transaction: another
    // till's lines pushed since this one last pulled are kept.
    const StockCountDraft device = _loadAll(ctx, id);
    const DateTime now = ctx.clock().now();
    // The callback receives the cloud's current document and returns the map to write. Its
    // captures are copies, so the draft and the clock reading stay fixed for this push.
    co_await ShopCloudSync::pushMapDocMerged(ctx, mapDoc(id), [device, now](const Json& cloud) {
        StockCountDraft merged = device;
        const auto lines = cloud.find("lines");
        if (lines != cloud.end() && lines->is_object())
            merged = merge(device, readLines(*lines, now, /*keyNamesProduct=*/true));
        // Built by linesJson again, so expired marks that came from the cloud's copy are not
        // written back to it.
        Json map = Json::object();
        map["lines"] = linesJson(merged, now);
        return map;
    });
}

QCoro::Task<ShopCloudSyncResult> ShopStockCountDraftStore::pullFromCloud(EngineContext& ctx,
                                                                         QString storeId) {
    const QString id = StoreId::normalized(storeId);
    if (id.isEmpty()) co_return ShopCloudSyncResult::failure(ShopCloudSync::missingStoreMessage());
    EngineContext* c = &ctx;
    // This early copy serves only the payload callback below; the merge reads the device's draft
    // afresh.
    const StockCountDraft atStart = _loadAll(ctx, id);
    const DateTime startedAt = ctx.clock().now();
    co_return co_await ShopCloudSync::pullMapDoc(
        ctx, mapDoc(id),
        [atStart, startedAt] {
            Json payload = Json::object();
            payload["lines"] = linesJson(atStart, startedAt);
            return payload;
        },
        [c, id](Json data) -> QCoro::Task<void> {
            const auto lines = data.find("lines");
            // A document without a usable "lines" object leaves the device's draft untouched,
            // instead of counting as an empty draft.
            if (lines == data.end() || !lines->is_object()) co_return;
            const StockCountDraft cloud =
                readLines(*lines, c->clock().now(), /*keyNamesProduct=*/true);
            // The device's draft as it is now, not as it was when the pull
            // started: a line saved while the read waited is merged too.
            const StockCountDraft device = _loadAll(*c, id);
            // The push is held back here because it is needed only if the cloud lacks something,
            // which is decided below.
            const bool saved = co_await _saveLocal(*c, id, merge(device, cloud), /*push=*/false);
            // Without a stored merge there is nothing new to send: pushToCloud would read the old
            // stored draft.
            if (!saved) co_return;
            bool cloudBehind = false;
            for (auto it = device.cbegin(); it != device.cend() && !cloudBehind; ++it) {
                const auto there = cloud.constFind(it.key());
                // Compares the device's draft from before the merge. A product the cloud lacks, or
                // one changed here at 10:05 and there at 10:00, asks for a push; equal times do
                // not, and neither do lines found only in the cloud. One such product is enough,
                // so the loop stops there.
                cloudBehind = there == cloud.cend() || it.value().at.isAfter(there.value().at);
            }
            if (cloudBehind) co_await pushToCloud(*c, id);
        },
        [c, id]() { return pushToCloud(*c, id); });
}

StockCountDraft ShopStockCountDraftStore::merge(const StockCountDraft& device,
                                                const StockCountDraft& cloud) {
    StockCountDraft out = device;
    for (auto it = cloud.cbegin(); it != cloud.cend(); ++it) {
        const auto mine = out.constFind(it.key());
        // Only a strictly older cloud line is passed over. Marks compete by time like lines: a
        // removal at 10:05 beats a count from 10:00, and a count from 10:10 beats that removal.
        // Because ties go to the cloud, devices holding different lines with the same time settle
        // on one.
        if (mine != out.cend() && it.value().at.isBefore(mine.value().at)) continue;
        out.insert(it.key(), it.value());
    }
    return out;
}

}  // namespace korvanta
