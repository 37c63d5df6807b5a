/*
 * Keeps the shop registry and the central catalog in memory, fills them from the preference store,
 * the seed and the cloud, and writes changes back as whole JSON lists. The work is done by static
 * coroutines on a shared Impl, so a run that outlives the store still has its state. Stored values
 * must be read before anything is changed or written, which is why both the hydrate run and the
 * registry calls begin with readStored. Loading the seed empties the catalog map, so approved
 * items are also held in a map of their own and laid over the catalog again afterwards. Listeners
 * are told after changes in memory, often before the matching write has finished.
 */
#include "app/services/platform/platform_store.h"

#include <QFile>
#include <QHash>
#include <algorithm>
#include <optional>

#include "app/core/cloud_bootstrap.h"
#include "app/core/engine_services.h"
#include "app/core/shop_scope/account_deletion_local_fence.h"
#include "app/services/platform/central_seed.h"
#include "platform/async/async.h"
#include "platform/cloud/cloud_database.h"
#include "platform/ids/ids.h"
#include "platform/json/json.h"
#include "platform/log/log.h"
#include "platform/prefs/preference_store.h"
#include "platform/state/engine_context.h"
#include "platform/time/time_source.h"

namespace korvanta {

using platform::CloudDocumentSnapshot;
using platform::CloudQuerySnapshot;
using platform::CloudValue;
using platform::EngineContext;

namespace {

// Values by id in insertion order; replacing a value keeps its place.
template <typename V>
class OrderedMap {
public:
    // With a, b, c stored, putting a new b overwrites position 1 and leaves the order alone, while
    // putting d appends it at position 3. The id is copied out first because value is moved from
    // before the function ends.
    void put(V value) {
        const QString id = idOf(value);
        const auto it = index_.constFind(id);
        if (it != index_.constEnd()) {
            values_[*it] = std::move(value);
            return;
        }
        index_.insert(id, values_.size());
        values_.append(std::move(value));
    }
    bool remove(const QString& id) {
        const auto it = index_.constFind(id);
        if (it == index_.constEnd()) return false;
        values_.removeAt(*it);
        // Removal shifts the later values down, so the positions are counted anew: after a is
        // removed from a, b, c, the index must say b is 0 and c is 1.
        index_.clear();
        for (qsizetype i = 0; i < values_.size(); ++i) index_.insert(idOf(values_[i]), i);
        return true;
    }
    bool contains(const QString& id) const { return index_.contains(id); }
    V* find(const QString& id) {
        const auto it = index_.constFind(id);
        return it == index_.constEnd() ? nullptr : &values_[*it];
    }
    void clear() {
        values_.clear();
        index_.clear();
    }
    qsizetype size() const { return values_.size(); }
    bool isEmpty() const { return values_.isEmpty(); }
    const QList<V>& values() const { return values_; }
    // Callers may change fields in place but must leave the ids and the length alone, because
    // index_ is not updated here.
    QList<V>& mutableValues() { return values_; }

private:
    static const QString& idOf(const V& v) { return v.id; }
    QList<V> values_;
    // Position of each id in values_. The two must change together, or put would overwrite the
    // wrong row.
    QHash<QString, qsizetype> index_;
};

// A missing URL and one made only of spaces both count as no photo.
bool hasPhoto(const CentralProduct& p) { return p.imageUrl && !p.imageUrl->trimmed().isEmpty(); }

QList<CentralProduct> builtInItems() {
    auto item = [](const char* id, const char16_t* name, const char16_t* category,
                   const char16_t* unit) {
        CentralProduct p;
        p.id = QLatin1String(id);
        p.name = QString::fromUtf16(name);
        p.category = QString::fromUtf16(category);
        p.unit = QString::fromUtf16(unit);
        return p;
    };
    return {
        item("c1", u"น้ำดื่ม 600ml", u"เครื่องดื่ม", u"ขวด"),
        item("c2", u"มาม่าต้มยำ", u"ของใช้", u"ซอง"),
        item("c3", u"ไข่ไก่เบอร์ 2", u"ของสด", u"ฟอง"),
        item("c4", u"ข้าวหอมมะลิ 5กก.", u"ของแห้ง", u"ถุง"),
    };
}

// Takes its own copy, so the map's order is untouched. The stable sort leaves items of equal name
// in the order they came in.
QList<CentralProduct> sortedByName(QList<CentralProduct> items) {
    std::stable_sort(
        items.begin(), items.end(),
        [](const CentralProduct& a, const CentralProduct& b) { return a.name < b.name; });
    return items;
}

template <typename V>
QString jsonListText(const QList<V>& values) {
    Json list = Json::array();
    for (const V& v : values) list.push_back(v.toJson());
    return platform::jsonDump(list);
}

// An approved document's optional text field; another kind fails the pull.
std::optional<QString> docText(const CloudDocumentSnapshot& doc, const char* key) {
    const CloudValue* v = doc.field(QLatin1String(key));
    if (!v || v->isNull()) return std::nullopt;
    if (!v->isText())
        throw platform::FormatError(
            QStringLiteral("approved item: %1 is %2")
                .arg(QLatin1String(key), QLatin1String(CloudValue::typeName(v->type()))));
    return v->toText();
}

// The fallbacks apply only to absent or null fields: a unit stored as empty text stays empty,
// while a missing one becomes "ชิ้น". A field of the wrong type throws, and since pullApproved
// converts the pages before it touches the maps, one such document keeps the whole pull out of
// them.
CentralProduct approvedItem(const CloudDocumentSnapshot& doc) {
    CentralProduct p;
    p.id = doc.id;
    p.barcode = docText(doc, "barcode").value_or(doc.id);
    p.name = docText(doc, "name").value_or(QString());
    p.category = docText(doc, "category").value_or(QString());
    p.unit = docText(doc, "unit").value_or(QStringLiteral("ชิ้น"));
    p.imageUrl = docText(doc, "imageUrl");
    if (const CloudValue* at = doc.field(QStringLiteral("approvedAt")); at && !at->isNull()) {
        if (!at->isTimestamp())
            throw platform::FormatError(QStringLiteral("approved item: approvedAt is %1")
                                            .arg(QLatin1String(CloudValue::typeName(at->type()))));
        p.updatedAt = at->toTimestamp().toLocal();
    }
    return p;
}

// Logs the error's type only, not its text.
QString failureLine(const QString& what, std::exception_ptr e) {
    return what + QStringLiteral(" (") + platform::errorTypeName(e) + u')';
}

}  // namespace

// Coroutines hold the Impl by shared_ptr, never the store; `owner` turns
// null when the store is destroyed.
struct PlatformStore::Impl {
    EngineContext* ctx = nullptr;
    PlatformStore* owner = nullptr;
    SeedSource seed;

    OrderedMap<PlatformShop> shops;
    OrderedMap<PlatformBranch> branches;
    PlatformSettings registrySettings;
    OrderedMap<CentralProduct> catalog;
    platform::SingleFlight<void> approvedFlight;
    // Items from the approved cache and the pulls of this run. loadSeed clears catalog but not
    // this map, which lets ensureReady put the approved items back without another pull.
    OrderedMap<CentralProduct> approved;
    // Monotonic time of the end of the last successful pull.
    std::optional<qint64> lastPullMs;
    // Set by the first hydrate call and never reset, so later calls get the same run, whether it
    // is still going or finished.
    std::optional<platform::SharedTask<void>> hydrateTask;
    // Set once the stored values have been read. A second read would put old stored rows over
    // newer ones in memory.
    bool read = false;

    // Does nothing once the store is gone, so a coroutine that is still running can call it at its
    // end.
    void notify() const {
        if (owner) owner->notifyListeners();
    }
    platform::PreferenceStore& prefs() const {
        return installedService<platform::PreferenceStore>(*ctx);
    }
    DateTime now() const { return ctx->clock().now(); }

    void readStored();

    static QCoro::Task<void> hydrate(const std::shared_ptr<Impl>& d) {
        if (!d->hydrateTask) d->hydrateTask.emplace(runHydrate(d));
        return d->hydrateTask->get();
    }
    static QCoro::Task<void> runHydrate(std::shared_ptr<Impl> d);
    static QCoro::Task<void> ensureReady(std::shared_ptr<Impl> d);
    static QCoro::Task<int> loadSeed(std::shared_ptr<Impl> d);
    static QCoro::Task<void> refresh(std::shared_ptr<Impl> d);
    static QCoro::Task<void> pullApproved(std::shared_ptr<Impl> d);
    static QCoro::Task<void> upsertShop(std::shared_ptr<Impl> d, PlatformShop shop);
    static QCoro::Task<void> upsertBranch(std::shared_ptr<Impl> d, PlatformBranch branch);
    static QCoro::Task<PlatformShop> registerShop(std::shared_ptr<Impl> d, QString email,
                                                  QString shopName, QString ownerName,
                                                  QString phone, QString requestedShopId);

    // Whole-list writes; a refused or failed write is only logged.
    static QCoro::Task<void> writeText(std::shared_ptr<Impl> d, QString key, QString text);
    // The list is turned into text when this is called, before the write can suspend. A change
    // made while the write is pending therefore needs a write of its own.
    static QCoro::Task<void> persistShops(std::shared_ptr<Impl> d) {
        return writeText(d, QLatin1String(kShopsKey), jsonListText(d->shops.values()));
    }
    static QCoro::Task<void> persistBranches(std::shared_ptr<Impl> d) {
        return writeText(d, QLatin1String(kBranchesKey), jsonListText(d->branches.values()));
    }
    static QCoro::Task<void> persistCatalog(std::shared_ptr<Impl> d);
    // Seed version 3, then the stored catalog removed; a refused version
    // write keeps the stored catalog.
    static QCoro::Task<void> markSeedLoaded(std::shared_ptr<Impl> d);
};

// ---- reading -----------------------------------------------------------------

void PlatformStore::Impl::readStored() {
    if (read) return;
    // Set before the reading starts, so a failed read is not tried again in this run.
    read = true;
    platform::PreferenceStore& store = prefs();
    const DateTime at = now();
    // Each key on its own: one unreadable value must not leave the others
    // unread, or hydrate would write the sample rows over them. An entry
    // that does not decode is skipped.
    auto readList = [&store](const char* key, const auto& take) {
        try {
            const std::optional<QString> text = store.getString(QLatin1String(key));
            if (!text) return;
            const Json list = platform::jsonParse(*text);
            if (!list.is_array()) throw platform::FormatError(QStringLiteral("not a list"));
            int skipped = 0;
            for (const Json& entry : list) {
                // This inner try covers one entry: of ten entries with one bad, nine are taken and
                // one is counted as skipped. The outer try covers text that is not JSON or not a
                // list, and then nothing of that key is taken.
                try {
                    take(entry);
                } catch (const std::exception&) {
                    ++skipped;
                }
            }
            if (skipped > 0)
                platform::debugLog(
                    QStringLiteral("platform store skipped %1 unreadable entries of %2")
                        .arg(skipped)
                        .arg(QLatin1String(key)));
        } catch (...) {
            platform::debugLog(
                failureLine(QStringLiteral("platform store read failed: ") + QLatin1String(key),
                            std::current_exception()));
        }
    };
    readList(kShopsKey, [&](const Json& e) {
        // Decoded in full before the put, so an entry that throws leaves no trace in the map.
        PlatformShop s = PlatformShop::fromJson(e, at);
        shops.put(std::move(s));
    });
    readList(kBranchesKey, [&](const Json& e) {
        PlatformBranch b = PlatformBranch::fromJson(e, at);
        branches.put(std::move(b));
    });
    try {
        if (const std::optional<QString> text = store.getString(QLatin1String(kSettingsKey))) {
            const Json map = platform::jsonParse(*text);
            if (!map.is_object()) throw platform::FormatError(QStringLiteral("not a map"));
            // Reached only when the text parsed as an object, so an absent or unreadable value
            // leaves the default settings in place.
            registrySettings = PlatformSettings::fromJson(map);
        }
    } catch (...) {
        platform::debugLog(failureLine(
            QStringLiteral("platform store read failed: ") + QLatin1String(kSettingsKey),
            std::current_exception()));
    }
    readList(kCatalogKey, [&](const Json& e) {
        CentralProduct p = CentralProduct::fromJson(e);
        catalog.put(std::move(p));
    });
}

// ---- writing -----------------------------------------------------------------

QCoro::Task<void> PlatformStore::Impl::writeText(std::shared_ptr<Impl> d, QString key,
                                                 QString text) {
    // Nothing thrown here reaches the caller, so the steps after an awaited write run even when
    // the write failed. In that case memory holds the change and the stored list stays behind
    // until a later write of the same key.
    try {
        if (!co_await deletionGuardedSetString(*d->ctx, d->prefs(), key, text))
            platform::debugLog(QStringLiteral("platform store write refused: ") + key);
    } catch (...) {
        platform::debugLog(failureLine(QStringLiteral("platform store write failed: ") + key,
                                       std::current_exception()));
    }
}

QCoro::Task<void> PlatformStore::Impl::persistCatalog(std::shared_ptr<Impl> d) {
    // A large catalog is the seed's, which is read from the asset anyway.
    if (d->catalog.size() > kStoredCatalogMax) co_return;
    co_await writeText(d, QLatin1String(kCatalogKey),
                       jsonListText(sortedByName(d->catalog.values())));
}

QCoro::Task<void> PlatformStore::Impl::markSeedLoaded(std::shared_ptr<Impl> d) {
    platform::PreferenceStore& store = d->prefs();
    if (!co_await store.setInt(QLatin1String(kSeedVersionKey), kSeedVersion)) {
        platform::debugLog(QStringLiteral("platform store write refused: ") +
                           QLatin1String(kSeedVersionKey));
        co_return;
    }
    // The order matters: once the version is stored, the next start finds no catalog and reads the
    // seed afresh. If the remove is refused, the old list is read again at that start, and
    // ensureReady still reloads the seed when the result is thin.
    if (!co_await store.remove(QLatin1String(kCatalogKey)))
        platform::debugLog(QStringLiteral("platform store remove refused: ") +
                           QLatin1String(kCatalogKey));
}

// ---- hydrate and ready check ---------------------------------------------------

QCoro::Task<void> PlatformStore::Impl::runHydrate(std::shared_ptr<Impl> d) {
    d->readStored();
    const DateTime at = d->now();

    const QList<PlatformShop> sampleShops = defaultPlatformShops(at);
    const QString partnerId = QLatin1String(settings::kPartnerStoreId);
    // An empty registry gets all the sample shops. One that has shops but lacks the partner store
    // gets just that row, and the other samples are not brought back. This must follow readStored,
    // or the samples would be written over the stored shops.
    if (d->shops.isEmpty()) {
        for (const PlatformShop& s : sampleShops) d->shops.put(s);
        co_await persistShops(d);
    } else if (!d->shops.contains(partnerId)) {
        for (const PlatformShop& s : sampleShops)
            if (s.id == partnerId) d->shops.put(s);
        co_await persistShops(d);
    }
    if (d->shops.remove(QLatin1String(settings::kPartnerLegacyStoreId))) co_await persistShops(d);

    if (d->branches.isEmpty()) {
        for (const PlatformBranch& b : defaultPlatformBranches(at)) d->branches.put(b);
        co_await persistBranches(d);
    }

    const qint64 version = d->prefs().getInt(QLatin1String(kSeedVersionKey)).value_or(0);
    // A successful load removes the stored catalog, so the map is normally empty at the next start
    // and the seed is read again even though the version is already 3. The version test catches a
    // stored catalog from before that: with no version stored it reads as 0, and 0 < 3 forces a
    // load.
    if (d->catalog.isEmpty() || version < kSeedVersion) {
        const int loaded = co_await loadSeed(d);
        if (loaded > 0) {
            co_await markSeedLoaded(d);
        } else if (d->catalog.isEmpty()) {
            for (const CentralProduct& p : builtInItems()) d->catalog.put(p);
            co_await persistCatalog(d);
        }
    }

    // Comes after the seed, because loading it would wipe approved items already laid into the
    // catalog.
    co_await refresh(d);
    d->notify();
}

QCoro::Task<void> PlatformStore::Impl::ensureReady(std::shared_ptr<Impl> d) {
    co_await hydrate(d);
    const auto photos =
        std::count_if(d->catalog.values().begin(), d->catalog.values().end(), hasPhoto);
    // Either count is enough: 1500 items of which 900 have photos still reload the seed. While the
    // catalog stays thin, each call of ensureReady repeats the load.
    if (d->catalog.size() < kThinCatalogItems || photos < kThinCatalogItems) {
        if (co_await loadSeed(d) > 0) {
            co_await markSeedLoaded(d);
            d->notify();
        }
    }
    co_await refresh(d);
    if (d->approved.isEmpty()) co_return;
    // Needed even after the refresh above. That refresh may return at once because the last pull
    // is recent, while the reload has just cleared the catalog of the approved items.
    for (const CentralProduct& p : d->approved.values()) d->catalog.put(p);
    d->notify();
}

// ---- seed ----------------------------------------------------------------------

QCoro::Task<int> PlatformStore::Impl::loadSeed(std::shared_ptr<Impl> d) {
    try {
        // Without a seed function the bytes are empty, decoding throws, and the load ends in the
        // catch below with 0.
        const QByteArray bytes = d->seed ? d->seed() : QByteArray();
        // Decoded whole before the catalog is touched, then swapped in one
        // step: readers never see a half-filled catalog.
        const QList<CentralProduct> items = decodeCentralSeed(bytes, d->now(), kSeedInflateLimit);
        // There is no co_await between this clear and the notify, so no other coroutine on the
        // thread can run while the map is partly filled.
        d->catalog.clear();
        for (const CentralProduct& p : items) d->catalog.put(p);
        d->notify();
        // Counts decoded entries, not map rows: two entries with the same id add 2 here but leave
        // one item, the later one. runHydrate and ensureReady only test whether it is above 0.
        co_return int(items.size());
    } catch (...) {
        const std::exception_ptr e = std::current_exception();
        platform::debugLog(QStringLiteral("loadTessaroSeedCatalog failed: ") +
                           platform::errorTypeName(e) + QStringLiteral(": ") +
                           platform::errorText(e));
    }
    co_return 0;
}

PlatformStore::SeedSource PlatformStore::resourceSeed() {
    // The file is opened when the function is called, not when the store is built, so a missing
    // asset shows up as a failed load in loadSeed and not in the constructor.
    return [] {
        QFile file{QString::fromLatin1(kSeedResource)};
        if (!file.open(QIODevice::ReadOnly))
            throw platform::StateError(QStringLiteral("seed asset missing"));
        return file.readAll();
    };
}

// ---- approved items ------------------------------------------------------------

QCoro::Task<void> PlatformStore::Impl::refresh(std::shared_ptr<Impl> d) {
    // A running pull is joined whatever the time. Otherwise the spacing counts from the end of the
    // last successful pull: if that was at 100000 ms, calls before 400000 ms return at once and
    // one at 400000 ms pulls. Until a pull has succeeded there is no spacing, so a failure can be
    // retried immediately.
    if (!d->approvedFlight.isRunning() && d->lastPullMs &&
        d->ctx->clock().elapsedMs() - *d->lastPullMs < kApprovedSpacingMs)
        co_return;
    co_await d->approvedFlight.run([d] { return pullApproved(d); });
}

QCoro::Task<void> PlatformStore::Impl::pullApproved(std::shared_ptr<Impl> d) {
    try {
        // The cache makes earlier approvals available offline. An unreadable
        // cache is dropped rather than left to fail every later pull: the
        // pull below writes it anew.
        if (const auto text = d->prefs().getString(QLatin1String(kApprovedKey))) {
            try {
                const Json list = platform::jsonParse(*text);
                if (!list.is_array())
                    throw platform::FormatError(QStringLiteral("approved cache: not a list"));
                // The whole cache is decoded before the first put, so one bad entry means none of
                // it is used.
                QList<CentralProduct> cached;
                for (const Json& e : list) cached.append(CentralProduct::fromJson(e));
                for (const CentralProduct& p : cached) {
                    d->catalog.put(p);
                    d->approved.put(p);
                }
            } catch (...) {
                platform::debugLog(failureLine(QStringLiteral("approved catalog cache unreadable"),
                                               std::current_exception()));
            }
        }

        CloudClient* client = cloudClient(*d->ctx);
        // Being offline or not yet connected ends in the catch below, after the cached items were
        // laid in. lastPullMs is not set, so the next refresh tries again.
        if (!client || !client->database)
            throw platform::StateError(QStringLiteral("cloud not ready"));
        // Own reference, so the database stays alive across the awaits of the page loop.
        std::shared_ptr<platform::CloudDatabase> db = client->database;
        QList<CentralProduct> pulled;
        std::optional<CloudDocumentSnapshot> after;
        for (;;) {
            // The order by document id gives startAfter a unique position to continue from, so
            // pages neither overlap nor leave gaps between them.
            platform::CloudQuery query =
                db->collection(QLatin1String(kApprovedCollection))
                    .orderBy(QLatin1String(platform::kCloudDocumentIdField))
                    .limit(kApprovedPageSize);
            if (after) query = query.startAfter(*after);
            // The time limit applies to one page, so a pull of several pages may take longer than
            // 8 seconds in total. A timeout drops the pages already collected.
            const CloudQuerySnapshot page = co_await platform::withTimeout(
                d->ctx->timers(), query.get(platform::CloudGetSource::Server),
                kApprovedPageTimeoutMs);
            for (const CloudDocumentSnapshot& doc : page.docs) pulled.append(approvedItem(doc));
            // A short page is the last one: 1200 documents come as 500, 500 and 200, while exactly
            // 1000 need a third, empty page. It also means back() below is only called on a full
            // page.
            if (page.size() < kApprovedPageSize) break;
            after = page.docs.back();
        }

        // Done only after the last page arrived, so a pull that breaks off midway changes neither
        // map.
        for (const CentralProduct& p : pulled) {
            d->catalog.put(p);
            d->approved.put(p);
        }
        // The cache is replaced by this pull alone, not by the approved map, which also keeps
        // items from earlier pulls. A failed write is only logged, so the pull still counts as
        // successful below.
        co_await writeText(d, QLatin1String(kApprovedKey), jsonListText(pulled));
        d->lastPullMs = d->ctx->clock().elapsedMs();
    } catch (...) {
        platform::debugLog(
            failureLine(QStringLiteral("approved catalog pull failed"), std::current_exception()));
    }
    // Also reached after a failed pull, because the cached items may have changed the catalog by
    // then.
    d->notify();
}

// ---- registry ------------------------------------------------------------------

QCoro::Task<void> PlatformStore::Impl::upsertShop(std::shared_ptr<Impl> d, PlatformShop shop) {
    // Without this, a call made before hydrate would store a list holding only this shop and lose
    // the ones already saved.
    d->readStored();
    d->shops.put(std::move(shop));
    d->notify();
    co_await persistShops(d);
}

QCoro::Task<void> PlatformStore::Impl::upsertBranch(std::shared_ptr<Impl> d,
                                                    PlatformBranch branch) {
    d->readStored();
    if (branch.isHeadquarters) {
        // Clears the old flag before the new branch goes in: if branch A leads a shop and B
        // arrives as its head office, A loses the flag and B has it. Both changes go out in the
        // single write below. Branches of other shops, and the branch being replaced itself, are
        // left alone.
        for (PlatformBranch& other : d->branches.mutableValues())
            if (other.shopId == branch.shopId && other.id != branch.id && other.isHeadquarters)
                other.isHeadquarters = false;
    }
    d->branches.put(std::move(branch));
    d->notify();
    co_await persistBranches(d);
}

QCoro::Task<PlatformShop> PlatformStore::Impl::registerShop(std::shared_ptr<Impl> d, QString email,
                                                            QString shopName, QString ownerName,
                                                            QString phone,
                                                            QString requestedShopId) {
    d->readStored();
    QString digits;
    // Keeps ASCII digits only, so "+66 81-234-5678" becomes "66812345678". With 11 digits that is
    // long enough to serve as the shop id, whereas "0212 3456" has just 8 and gets a random id.
    for (const QChar c : phone)
        if (c >= u'0' && c <= u'9') digits.append(c);
    QString id = requestedShopId.trimmed();
    if (id.isEmpty())
        id = digits.size() > 8 ? digits : platform::prefixedId(QStringLiteral("store_"), 8);
    // Nothing suspends between this test and the put in upsertShop, so two registrations running
    // at the same time cannot both take the same id.
    if (d->shops.contains(id)) throw platform::StateError(QStringLiteral("รหัสร้านนี้มีอยู่แล้ว: ") + id);

    const DateTime at = d->now();
    PlatformShop shop;
    shop.id = id;
    shop.name = shopName.trimmed();
    shop.ownerName = ownerName.trimmed();
    shop.email = email.trimmed();
    shop.phone = phone.trimmed().isEmpty() ? digits : phone.trimmed();
    shop.createdAt = at;
    shop.pinHint = QLatin1String(settings::kDemoCode);
    // Passes a copy, since shop is still needed for the head office and the answer. Listeners are
    // told at this point, so they can see the new shop before its head office exists.
    co_await upsertShop(d, shop);

    PlatformBranch head;
    head.id = platform::prefixedId(QStringLiteral("br_"), 8);
    head.shopId = id;
    head.code = QStringLiteral("00000");
    head.name = QStringLiteral("สำนักงานใหญ่");
    head.phone = shop.phone;
    head.managerName = shop.ownerName;
    head.isHeadquarters = true;
    head.status = BranchStatus::active;
    head.createdAt = at;
    co_await upsertBranch(d, std::move(head));
    co_return shop;
}

// ---- the store -------------------------------------------------------------------

PlatformStore::PlatformStore(EngineContext& ctx, SeedSource seed) : d_(std::make_shared<Impl>()) {
    d_->ctx = &ctx;
    d_->owner = this;
    d_->seed = std::move(seed);
}

// Runs still in progress keep the Impl alive and carry on, but from here on they notify nobody.
PlatformStore::~PlatformStore() { d_->owner = nullptr; }

QCoro::Task<void> PlatformStore::hydrate() { return Impl::hydrate(d_); }

QCoro::Task<void> PlatformStore::ensureReady() { return Impl::ensureReady(d_); }
QCoro::Task<void> PlatformStore::refreshApprovedCatalog() { return Impl::refresh(d_); }
QCoro::Task<int> PlatformStore::loadTessaroSeedCatalog() { return Impl::loadSeed(d_); }

QList<CentralProduct> PlatformStore::centralProducts() const {
    return sortedByName(d_->catalog.values());
}

QList<CentralProduct> PlatformStore::centralProductsUnsorted() const {
    // An approved item that is also in the catalog appears twice in this list, so its length is
    // not the number of products.
    QList<CentralProduct> out = d_->approved.values();
    out.append(d_->catalog.values());
    return out;
}

int PlatformStore::centralImageCount() const {
    return int(std::count_if(d_->catalog.values().begin(), d_->catalog.values().end(), hasPhoto));
}

int PlatformStore::centralProductCount() const { return int(d_->catalog.size()); }

QList<PlatformShop> PlatformStore::shops() const {
    QList<PlatformShop> out = d_->shops.values();
    // Shops created at the same time stay in registry order.
    std::stable_sort(out.begin(), out.end(), [](const PlatformShop& a, const PlatformShop& b) {
        return a.createdAt.isAfter(b.createdAt);
    });
    return out;
}

QList<PlatformBranch> PlatformStore::branches() const {
    QList<PlatformBranch> out = d_->branches.values();
    std::stable_sort(out.begin(), out.end(), [](const PlatformBranch& a, const PlatformBranch& b) {
        if (a.shopId != b.shopId) return a.shopId < b.shopId;
        if (a.isHeadquarters != b.isHeadquarters) return a.isHeadquarters;
        // Codes compare as text, so "00002" comes before "00010", but an unpadded "10" would come
        // before "9".
        return a.code < b.code;
    });
    return out;
}

const PlatformSettings& PlatformStore::settings() const { return d_->registrySettings; }

QCoro::Task<PlatformShop> PlatformStore::registerShop(QString email, QString shopName,
                                                      QString ownerName, QString phone,
                                                      QString requestedShopId) {
    // Hands over the shared Impl rather than this, so the registration can finish even if the
    // store is destroyed while it waits.
    return Impl::registerShop(d_, std::move(email), std::move(shopName), std::move(ownerName),
                              std::move(phone), std::move(requestedShopId));
}

QCoro::Task<void> PlatformStore::upsertShop(PlatformShop shop) {
    return Impl::upsertShop(d_, std::move(shop));
}

QCoro::Task<void> PlatformStore::upsertBranch(PlatformBranch branch) {
    return Impl::upsertBranch(d_, std::move(branch));
}

}  // namespace korvanta
