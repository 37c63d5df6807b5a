/*
 * Keeps the shops' catalog contributions in memory and in the preference store, and sends those
 * whose content has not been sent yet. An upsert waits for the stored list, changes the items,
 * tells listeners, saves the whole list and then starts a flush without waiting for it. A flush
 * walks a snapshot of the items, one walk at a time, and records the digest of each submission
 * sent, so that unchanged content is skipped next time. The coroutines share the Impl, which may
 * outlive the store; the cleared owner pointer tells a walk to stop.
 */
#include "app/services/catalog/catalog_contribution_store.h"

#include <QHash>
#include <algorithm>
#include <optional>

#include "app/core/engine_services.h"
#include "app/core/shop_scope/account_deletion_local_fence.h"
#include "app/core/shop_scope/demo_shop.h"
#include "app/core/shop_scope/local_shop_cloud_scope.h"
#include "platform/async/workers.h"
#include "platform/json/json.h"
#include "platform/log/log.h"
#include "platform/prefs/preference_store.h"
#include "platform/state/engine_context.h"

namespace korvanta {

using platform::Json;

namespace {

QString failureText(std::exception_ptr e) {
    return platform::errorTypeName(e) + QStringLiteral(": ") + platform::errorText(e);
}

// The stored list decoded on a worker; the parsed value comes back to the
// event loop.
QCoro::Task<Json> parseOnWorker(QString text) {
    // The lambda holds its own copy of the text, so the worker depends on nothing the event loop
    // may change meanwhile.
    co_return co_await platform::onWorker([text] { return parseContributionList(text); });
}

}  // namespace

Json parseContributionList(const QString& text) {
    Json list = platform::jsonParse(text);
    // Valid JSON of another shape, such as {}, is refused like broken text; runHydrate logs either
    // case.
    if (!list.is_array()) throw platform::FormatError(QStringLiteral("contributions: not a list"));
    return list;
}

// Coroutines hold the Impl by shared_ptr; `owner` turns null when the store
// is destroyed.
struct CatalogContributionStore::Impl {
    // Not cleared when the store goes, so the engine has to outlive the coroutines still running.
    platform::EngineContext* ctx = nullptr;
    CatalogContributionStore* owner = nullptr;

    QList<CatalogContribution> items;
    // Contribution id to index in items. Items are replaced or appended but not removed or
    // reordered, which keeps the indexes right; a removal would have to rebuild this map.
    QHash<QString, qsizetype> positions;
    // Set once loading has ended, even if it failed; until then a flush does nothing.
    bool hydrated = false;
    bool flushRunning = false;
    bool flushAgain = false;
    QSet<QString> sent;
    std::optional<platform::SharedTask<void>> hydrateTask;

    void notify() const {
        if (owner) owner->notifyListeners();
    }
    platform::PreferenceStore& prefs() const {
        return installedService<platform::PreferenceStore>(*ctx);
    }
    // A known id keeps its place and takes the new content: with A at 0 and B at 1, putting A
    // again overwrites index 0. A new id takes the current size as its index, so it must enter the
    // map before the append.
    void put(CatalogContribution c) {
        const auto it = positions.constFind(c.id);
        if (it != positions.constEnd()) {
            items[*it] = std::move(c);
            return;
        }
        positions.insert(c.id, items.size());
        items.append(std::move(c));
    }
    void startFlush(const std::shared_ptr<Impl>& self) {
        platform::detach(flush(self), QStringLiteral("catalog contributions flush"));
    }

    // The first call starts the load and later calls get the same shared task, so the stored
    // entries are read in once.
    static QCoro::Task<void> hydrate(const std::shared_ptr<Impl>& d) {
        if (!d->hydrateTask) d->hydrateTask.emplace(runHydrate(d));
        return d->hydrateTask->get();
    }
    static QCoro::Task<void> runHydrate(std::shared_ptr<Impl> d);
    static QCoro::Task<void> upsertAll(std::shared_ptr<Impl> d, QList<CatalogContribution> list);
    static QCoro::Task<void> persist(std::shared_ptr<Impl> d);
    static QCoro::Task<void> flush(std::shared_ptr<Impl> d);
    static QCoro::Task<void> walk(std::shared_ptr<Impl> d);
};

QCoro::Task<void> CatalogContributionStore::Impl::runHydrate(std::shared_ptr<Impl> d) {
    try {
        platform::PreferenceStore& store = d->prefs();
        if (const auto sent = store.getStringList(QLatin1String(kSentKey)))
            for (const QString& digest : *sent) d->sent.insert(digest);
        const std::optional<QString> text = store.getString(QLatin1String(kListKey));
        if (text && !text->isEmpty()) {
            // A text up to kInlineDecodeMax is parsed on the spot; a longer one goes to a worker
            // so that the event loop is not held up.
            const Json list = text->size() <= kInlineDecodeMax ? parseContributionList(*text)
                                                               : co_await parseOnWorker(*text);
            const platform::DateTime now = d->ctx->clock().now();
            int skipped = 0;
            for (const Json& entry : list) {
                // Caught per entry, so one unreadable contribution costs only itself. An entry
                // without an id is skipped too, since ids are the keys of positions and such
                // entries would overwrite each other.
                try {
                    CatalogContribution c = CatalogContribution::fromJson(entry, now);
                    if (c.id.isEmpty()) {
                        ++skipped;
                        continue;
                    }
                    d->put(std::move(c));
                } catch (const std::exception&) {
                    ++skipped;
                }
            }
            if (skipped > 0)
                platform::debugLog(
                    QStringLiteral("catalog contributions skipped %1 unreadable entries")
                        .arg(skipped));
        }
    } catch (...) {
        platform::debugLog(QStringLiteral("catalog contributions hydrate failed: ") +
                           failureText(std::current_exception()));
    }
    // Must come before startFlush, since a flush returns at once while this is false. That flush
    // picks up contributions an earlier run left unsent.
    d->hydrated = true;
    d->startFlush(d);
    d->notify();
}

QCoro::Task<void> CatalogContributionStore::Impl::upsertAll(std::shared_ptr<Impl> d,
                                                            QList<CatalogContribution> list) {
    // Waiting first lets new content win over a stored entry of the same id, and lets persist
    // write the full list rather than the new items alone.
    co_await hydrate(d);
    for (CatalogContribution& c : list)
        if (!DemoShop::isDemo(c.shopId)) d->put(std::move(c));
    // Listeners hear of the change before it is saved. persist logs its failures instead of
    // throwing, so the flush starts even when the save did not succeed.
    d->notify();
    co_await persist(d);
    d->startFlush(d);
}

QCoro::Task<void> CatalogContributionStore::Impl::persist(std::shared_ptr<Impl> d) {
    try {
        Json list = Json::array();
        QSet<QString> shops;
        // The list is written whole, and the guarded write is told which shops it names.
        for (const CatalogContribution& c : d->items) {
            list.push_back(c.toJson());
            shops.insert(c.shopId);
        }
        if (!co_await deletionGuardedSetString(*d->ctx, d->prefs(), QLatin1String(kListKey),
                                               platform::jsonDump(list), shops))
            platform::debugLog(QStringLiteral("catalog contributions persist failed: not written"));
    } catch (...) {
        platform::debugLog(QStringLiteral("catalog contributions persist failed: ") +
                           failureText(std::current_exception()));
    }
}

QCoro::Task<void> CatalogContributionStore::Impl::flush(std::shared_ptr<Impl> d) {
    if (!d->hydrated) co_return;
    // Requests made during a walk only raise flushAgain, so three of them lead to a single further
    // walk.
    if (d->flushRunning) {
        d->flushAgain = true;
        co_return;
    }
    d->flushRunning = true;
    // The error is held back until flushRunning is cleared and any further flush started; thrown
    // straight through, it would leave the flag set and block later flushes.
    std::exception_ptr raised;
    try {
        co_await walk(d);
    } catch (...) {
        raised = std::current_exception();
    }
    d->flushRunning = false;
    if (d->flushAgain && d->owner) {
        d->flushAgain = false;
        d->startFlush(d);
    }
    if (raised) std::rethrow_exception(raised);
}

QCoro::Task<void> CatalogContributionStore::Impl::walk(std::shared_ptr<Impl> d) {
    // put may change items during the waits below, so the loop runs over a copy. A contribution
    // added meanwhile is left to the flush its own upsert asks for.
    const QList<CatalogContribution> snapshot = d->items;
    for (const CatalogContribution& c : snapshot) {
        if (!d->owner) co_return;
        if (DemoShop::isDemo(c.shopId)) continue;
        // A contribution that cannot be built or hashed fails the flush.
        const std::optional<Json> submission = centralSubmission(c.toJson());
        if (!submission) continue;
        const QString digest = centralSubmissionId(*submission);
        // The digest follows the content: an edited name gives a new one and is sent, while an
        // unchanged contribution is skipped.
        if (d->sent.contains(digest)) continue;
        try {
            // A device-only shop is passed over and the others go on, whereas an error from the
            // calls here ends the walk.
            if (co_await d->ctx->get<LocalShopCloudScope>().isDeviceOnly(c.shopId)) continue;
            co_await d->ctx->get<AccountDeletionLocalFence>().assertCloudWritable(c.shopId);
            co_await sendCentralSubmission(*d->ctx, *submission);
            // If the store went during the send, the digest is not recorded. A later run may send
            // it again, which leaves an existing document as it is.
            if (!d->owner) co_return;
            d->sent.insert(digest);
            QStringList all(d->sent.begin(), d->sent.end());
            // A set has no fixed order; sorting makes the same digests give the same stored list.
            std::sort(all.begin(), all.end());
            if (!co_await d->prefs().setStringList(QLatin1String(kSentKey), all))
                throw platform::StateError(QStringLiteral("sent digests not written"));
        } catch (...) {
            // The rest waits for the next flush.
            platform::debugLog(QStringLiteral("catalog contribution send failed: ") +
                               platform::errorTypeName(std::current_exception()));
            co_return;
        }
    }
}

// ---- the store -------------------------------------------------------------------

CatalogContributionStore::CatalogContributionStore(platform::EngineContext& ctx)
    : d_(std::make_shared<Impl>()) {
    d_->ctx = &ctx;
    d_->owner = this;
}

// Running coroutines keep the Impl alive; the null owner stops a walk at its next check and
// silences notify.
CatalogContributionStore::~CatalogContributionStore() { d_->owner = nullptr; }

QString CatalogContributionStore::contributionId(const QString& barcode, const QString& name,
                                                 const QString& shopId) {
    // The barcode identifies the product, and the name only when there is none. For shop "s1",
    // barcode " 8850 " gives "contrib_s1_b:8850", and an empty barcode with the name " Tea " gives
    // "contrib_s1_n:tea". The b: and n: marks keep a name of digits from meeting an equal barcode.
    const QString code = barcode.trimmed();
    const QString key = code.isEmpty() ? QStringLiteral("n:") + name.trimmed().toLower()
                                       : QStringLiteral("b:") + code;
    return QStringLiteral("contrib_") + shopId + u'_' + key;
}

QCoro::Task<void> CatalogContributionStore::hydrate() { return Impl::hydrate(d_); }

QCoro::Task<void> CatalogContributionStore::upsert(CatalogContribution contribution) {
    // Ignored before anything else: the demo shop's contributions are
    // neither stored nor sent.
    if (DemoShop::isDemo(contribution.shopId)) co_return;
    co_await Impl::upsertAll(d_, {std::move(contribution)});
}

QCoro::Task<void> CatalogContributionStore::upsertAll(QList<CatalogContribution> contributions) {
    // The coroutine gets its own reference to the Impl, so the work can go on if the store is
    // destroyed meanwhile.
    return Impl::upsertAll(d_, std::move(contributions));
}

QCoro::Task<void> CatalogContributionStore::flushPending() { return Impl::flush(d_); }

QList<CatalogContribution> CatalogContributionStore::contributions() const { return d_->items; }

QSet<QString> CatalogContributionStore::sentDigests() const { return d_->sent; }

bool CatalogContributionStore::isHydrated() const { return d_->hydrated; }

}  // namespace korvanta
