#include "app/services/promo/promotion_store.h"

#include <algorithm>

#include "app/core/engine_services.h"
#include "app/core/shop_scope/account_deletion_local_fence.h"
#include "app/core/shop_scope/demo_shop.h"
#include "app/services/promo/promotion_cloud.h"
#include "app/services/promo/promotion_entries.h"
#include "platform/async/async.h"
#include "platform/log/log.h"
#include "platform/prefs/preference_store.h"
#include "platform/state/engine_context.h"
#include "platform/time/time_source.h"

namespace korvanta {

using platform::EngineContext;
using platform::Json;

// Coroutines hold the Impl by shared_ptr, never the store; `owner` turns
// null when the store is destroyed.
struct PromotionStore::Impl {
    EngineContext* ctx = nullptr;
    PromotionStore* owner = nullptr;
    QString storeId;
    bool demo = false;
    PromotionCloud cloud;
    Json entries = Json::object();
    Json pending = Json::object();
    std::shared_ptr<PromotionCloud::Watch> watch;
    bool watchFailed = false;
    platform::ScopedTimer timer;
    bool disposed = false;
    bool syncing = false;
    bool loaded = false;
    std::optional<platform::SharedTask<void>> loadTask;
    platform::SerialChain writes;
    std::optional<QString> lastError;
    qint64 lastRevisionUs = 0;
    // items() of the entries as they stand; dropped on every change.
    mutable std::optional<QList<Promotion>> items;

    void setEntries(Json next) {
        entries = std::move(next);
        items.reset();
    }
    void putEntry(const std::string& id, const Json& entry) {
        entries[id] = entry;
        pending[id] = entry;
        items.reset();
    }

    explicit Impl(EngineContext& c) : ctx(&c), cloud(c), timer(c.timers()) {}

    void notify() const {
        if (owner && !disposed) owner->notifyListeners();
    }
    QString key() const { return QLatin1String(kKeyPrefix) + storeId; }
    // Strictly increasing per store, so a change made within the same
    // microsecond as the one being pushed is never taken for it.
    QString nextRevision() {
        lastRevisionUs = std::max(ctx->clock().nowUtc().micros(), lastRevisionUs + 1);
        return QString::number(lastRevisionUs);
    }
    void requireReady() const {
        if (!loaded || disposed)
            throw platform::StateError(lastError.value_or(PromotionStore::notReadyMessage()));
    }

    static QCoro::Task<void> load(std::shared_ptr<Impl> d);
    static QCoro::Task<void> hydrate(std::shared_ptr<Impl> d);
    static QCoro::Task<void> persist(std::shared_ptr<Impl> d);
    static QCoro::Task<void> syncLoop(std::shared_ptr<Impl> d);
    static void startSync(const std::shared_ptr<Impl>& d);
    static void startWatch(const std::shared_ptr<Impl>& d);
    static void onCloudEntries(const std::shared_ptr<Impl>& d, const Json& received);
};

namespace {

QCoro::Task<void> writeRecord(EngineContext* ctx, QString key, QString text) {
    const bool written = co_await deletionGuardedSetString(
        *ctx, installedService<platform::PreferenceStore>(*ctx), key, text);
    if (!written) throw platform::StateError(PromotionStore::localWriteFailedMessage());
}

// The map under key of the stored record, taken out of it; an empty map
// when missing.
Json takeStoredMap(Json& record, const char* key) {
    const auto it = record.find(key);
    return it == record.end() || it->is_null() ? Json::object() : std::move(*it);
}

}  // namespace

QString PromotionStore::notThisShopMessage() { return QStringLiteral("โปรโมชั่นไม่ใช่ร้านนี้"); }
QString PromotionStore::notReadyMessage() { return QStringLiteral("โปรโมชั่นยังไม่พร้อม"); }
QString PromotionStore::loadFailedMessage() {
    return QStringLiteral("อ่านโปรโมชั่นในเครื่องไม่สำเร็จ · เก็บข้อมูลเดิมไว้");
}
QString PromotionStore::notSyncedMessage() {
    return QStringLiteral("โปรโมชั่นยังไม่ซิงค์ เก็บไว้ในเครื่องและจะลองใหม่");
}
QString PromotionStore::pullFailedMessage() {
    return QStringLiteral("โหลดโปรโมชั่นจากคลาวด์ไม่สำเร็จ · ข้อมูลในเครื่องยังอยู่");
}
QString PromotionStore::cloudUnreadableMessage() {
    return QStringLiteral("ข้อมูลโปรโมชั่นจากคลาวด์อ่านไม่ได้ · เก็บข้อมูลในเครื่องไว้");
}
QString PromotionStore::watchFailedMessage() { return QStringLiteral("รับโปรโมชั่นจากคลาวด์ไม่สำเร็จ"); }
QString PromotionStore::localWriteFailedMessage() {
    return QStringLiteral("บันทึกโปรโมชั่นในเครื่องไม่สำเร็จ");
}

// ---- lifecycle -------------------------------------------------------------------

PromotionStore::PromotionStore(EngineContext& ctx, QString storeId)
    : d_(std::make_shared<Impl>(ctx)) {
    d_->owner = this;
    d_->storeId = std::move(storeId);
    d_->demo = DemoShop::isDemo(d_->storeId);
}

PromotionStore::~PromotionStore() {
    dispose();
    d_->owner = nullptr;
}

void PromotionStore::dispose() {
    if (d_->disposed) return;
    d_->disposed = true;
    if (d_->watch) d_->watch->cancel();
    d_->watch.reset();
    d_->timer.cancel();
    QObject::disconnect(this, nullptr, nullptr, nullptr);
}

QCoro::Task<void> PromotionStore::hydrate() { return Impl::hydrate(d_); }

QCoro::Task<void> PromotionStore::Impl::hydrate(std::shared_ptr<Impl> d) {
    if (!d->loadTask) d->loadTask = platform::SharedTask<void>(load(d));
    co_await *d->loadTask;
}

QCoro::Task<void> PromotionStore::Impl::load(std::shared_ptr<Impl> d) {
    try {
        const std::optional<QString> text =
            installedService<platform::PreferenceStore>(*d->ctx).getString(d->key());
        if (text) {
            Json record = platform::jsonParse(*text);
            if (!record.is_object())
                throw platform::FormatError(QStringLiteral("promotion record is not a map"));
            d->setEntries(mergePromotionEntries(d->storeId, Json::object(),
                                                takeStoredMap(record, "entries")));
            d->pending =
                mergePromotionEntries(d->storeId, Json::object(), takeStoredMap(record, "pending"));
        }
    } catch (...) {
        platform::debugLog(QStringLiteral("promotions load failed: ") +
                           platform::errorTypeName(std::current_exception()));
        d->lastError = loadFailedMessage();
        d->notify();
        co_return;
    }
    if (d->disposed) co_return;
    d->loaded = true;
    d->notify();
    if (d->demo) co_return;
    startWatch(d);
    std::weak_ptr<Impl> weak = d;
    d->timer.startPeriodic(kPromotionTickMs, [weak] {
        auto s = weak.lock();
        if (!s || s->disposed) return;
        if (s->lastError || s->watchFailed) startWatch(s);
        startSync(s);
    });
    startSync(d);
}

// ---- reads -----------------------------------------------------------------------

QList<Promotion> PromotionStore::items() const {
    if (d_->items) return *d_->items;
    QList<Promotion> out;
    for (auto it = d_->entries.begin(); it != d_->entries.end(); ++it) {
        const Json& entry = it.value();
        if (isPromotionTombstone(entry)) continue;
        try {
            out.append(Promotion::fromJson(entry.at("promotion")));
        } catch (...) {
            // Merged entries were read once already; this only guards memory.
            platform::debugLog(QStringLiteral("promotion item read failed: ") +
                               platform::errorTypeName(std::current_exception()));
        }
    }
    std::sort(out.begin(), out.end(), [](const Promotion& a, const Promotion& b) {
        if (a.name != b.name) return a.name < b.name;
        return a.id < b.id;
    });
    d_->items = out;
    return out;
}

int PromotionStore::pendingCount() const { return d_->demo ? 0 : int(d_->pending.size()); }
const QString& PromotionStore::storeId() const { return d_->storeId; }
std::optional<QString> PromotionStore::lastError() const { return d_->lastError; }
bool PromotionStore::loaded() const { return d_->loaded; }
bool PromotionStore::isDisposed() const { return d_->disposed; }
Json PromotionStore::entries() const { return d_->entries; }
Json PromotionStore::pending() const { return d_->pending; }

// ---- writes ----------------------------------------------------------------------

QCoro::Task<void> PromotionStore::Impl::persist(std::shared_ptr<Impl> d) {
    Json record = Json::object();
    record["entries"] = d->entries;
    record["pending"] = d->pending;
    const QString text = platform::jsonDump(record);
    EngineContext* ctx = d->ctx;
    const QString key = d->key();
    co_await d->writes.run([ctx, key, text] { return writeRecord(ctx, key, text); });
}

QCoro::Task<void> PromotionStore::upsert(Promotion promotion) {
    std::shared_ptr<Impl> d = d_;
    if (d->storeId.isEmpty() || promotion.storeId != d->storeId)
        throw platform::ArgumentError(notThisShopMessage());
    co_await Impl::hydrate(d);
    d->requireReady();
    const Json entry = livePromotionEntry(promotion, d->storeId, d->nextRevision());
    const std::string id = promotion.id.toStdString();
    d->putEntry(id, entry);
    d->notify();
    co_await Impl::persist(d);
    Impl::startSync(d);
}

QCoro::Task<void> PromotionStore::remove(QString promotionId) {
    std::shared_ptr<Impl> d = d_;
    co_await Impl::hydrate(d);
    d->requireReady();
    const std::string id = promotionId.toStdString();
    if (!d->entries.contains(id)) co_return;
    const Json tombstone = promotionTombstone(promotionId, d->storeId, d->nextRevision());
    d->putEntry(id, tombstone);
    d->notify();
    co_await Impl::persist(d);
    Impl::startSync(d);
}

// ---- cloud -----------------------------------------------------------------------

QCoro::Task<void> PromotionStore::sync() { return Impl::syncLoop(d_); }

void PromotionStore::Impl::startSync(const std::shared_ptr<Impl>& d) {
    platform::detach(syncLoop(d), QStringLiteral("promotions sync"));
}

QCoro::Task<void> PromotionStore::Impl::syncLoop(std::shared_ptr<Impl> d) {
    if (d->demo || d->disposed || d->syncing || d->storeId.isEmpty() || !d->loaded ||
        d->pending.empty())
        co_return;
    d->syncing = true;
    try {
        while (true) {
            if (d->pending.empty() || d->disposed) {
                d->lastError.reset();
                break;
            }
            const Json sent = d->pending;
            Json pushed = co_await d->cloud.push(d->storeId, sent);
            if (d->disposed) {
                d->syncing = false;
                co_return;
            }
            // An entry changed while the push ran keeps its new revision
            // and goes in the next pass.
            for (auto it = sent.begin(); it != sent.end(); ++it) {
                const auto now = d->pending.find(it.key());
                if (now != d->pending.end() &&
                    promotionRevision(*now) == promotionRevision(it.value()))
                    d->pending.erase(now);
            }
            d->setEntries(mergePromotionEntries(d->storeId, std::move(pushed), d->pending));
            co_await persist(d);
        }
    } catch (...) {
        platform::debugLog(QStringLiteral("promotions push failed: ") +
                           platform::errorTypeName(std::current_exception()));
        d->lastError = notSyncedMessage();
    }
    d->syncing = false;
    d->notify();
}

QCoro::Task<void> PromotionStore::refresh() {
    std::shared_ptr<Impl> d = d_;
    co_await Impl::hydrate(d);
    if (d->demo) co_return;
    d->requireReady();
    Impl::startWatch(d);
    co_await Impl::syncLoop(d);
    try {
        Json pulled = co_await d->cloud.pull(d->storeId);
        if (d->disposed) co_return;
        d->setEntries(mergePromotionEntries(d->storeId, std::move(pulled), d->pending));
        if (d->pending.empty()) d->lastError.reset();
        co_await Impl::persist(d);
        d->notify();
    } catch (...) {
        platform::debugLog(QStringLiteral("promotions pull failed: ") +
                           platform::errorTypeName(std::current_exception()));
        d->lastError = pullFailedMessage();
        d->notify();
    }
    if (d->lastError) throw platform::StateError(*d->lastError);
}

void PromotionStore::Impl::startWatch(const std::shared_ptr<Impl>& d) {
    if (d->demo || d->disposed || d->storeId.isEmpty()) return;
    if (d->watch) d->watch->cancel();
    d->watch.reset();
    d->watchFailed = false;
    std::weak_ptr<Impl> weak = d;
    auto watch = std::make_shared<std::weak_ptr<PromotionCloud::Watch>>();
    // Only the current subscription may change the store.
    auto current = [weak, watch]() -> std::shared_ptr<Impl> {
        auto s = weak.lock();
        if (!s || s->disposed || !s->watch || s->watch != watch->lock()) return nullptr;
        return s;
    };
    d->watch = d->cloud.watch(
        d->storeId,
        [current](const Json& received) {
            if (auto s = current()) onCloudEntries(s, received);
        },
        [current](std::exception_ptr error) {
            auto s = current();
            if (!s) return;
            platform::debugLog(QStringLiteral("promotions watch failed: ") +
                               platform::errorTypeName(error));
            s->watchFailed = true;
            s->lastError = watchFailedMessage();
            s->notify();
        });
    *watch = d->watch;
}

void PromotionStore::Impl::onCloudEntries(const std::shared_ptr<Impl>& d, const Json& received) {
    Json merged;
    try {
        merged = mergePromotionEntries(d->storeId, received, d->pending);
    } catch (...) {
        platform::debugLog(QStringLiteral("promotions watch merge failed: ") +
                           platform::errorTypeName(std::current_exception()));
        d->lastError = cloudUnreadableMessage();
        d->notify();
        return;
    }
    d->setEntries(std::move(merged));
    // Entries a failed push left pending are still not in the cloud: that
    // failure stays shown (and refresh still fails with it).
    if (!(d->lastError == notSyncedMessage() && !d->pending.empty())) d->lastError.reset();
    d->notify();
    platform::detach(
        [](std::shared_ptr<Impl> s) -> QCoro::Task<void> {
            try {
                co_await persist(s);
            } catch (...) {
                platform::debugLog(QStringLiteral("promotions local write failed: ") +
                                   platform::errorTypeName(std::current_exception()));
                if (s->disposed) co_return;
                s->lastError = localWriteFailedMessage();
                s->notify();
            }
        }(d),
        QStringLiteral("promotions local write"));
}

}  // namespace korvanta
