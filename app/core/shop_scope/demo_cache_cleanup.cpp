/*
 * Clears cached data of expired demo shops from the preference store, and does so only when the
 * shop passed in is itself a demo shop. It walks one list of keys, removing an entry by the id in
 * its key or pruning the value, and afterwards clears the row collections. The decisions rest with
 * a small class that knows the current shop and never touches the store. Store errors are logged
 * and not passed on, so a failed clean-up does not stop the caller.
 */
#include "app/core/shop_scope/demo_cache_cleanup.h"

#include <optional>

#include "app/core/engine_services.h"
#include "app/core/shop_scope/demo_shop.h"
#include "app/core/shop_scope/shop_key_families.h"
#include "platform/errors/errors.h"
#include "platform/json/json.h"
#include "platform/log/log.h"
#include "platform/prefs/preference_collection.h"
#include "platform/prefs/preference_store.h"

namespace korvanta {

using platform::Json;

namespace {

class Cleanup {
public:
    explicit Cleanup(QString current) : current_(std::move(current)) {}

    // A demo id expires when it is neither the current one nor of the same day as it. An id that
    // is not a demo id never expires, which is what keeps the data of other shops out of this
    // clean-up.
    bool isExpired(const QString& id) const {
        return DemoShop::isDemo(id) && id != current_ && !DemoShop::sameDay(id, current_);
    }

    bool isExpiredText(const Json& v) const {
        return v.is_string() && isExpired(platform::qstr(v.get<std::string>()));
    }

    // "storeId", or "shopId" when storeId is missing or null, then "id" for
    // a row of a shop list; text only.
    static std::optional<QString> ownerOf(const Json& object, bool shopRow = false) {
        const Json* owner = platform::json::field(object, "storeId");
        if (!owner) owner = platform::json::field(object, "shopId");
        if (!owner && shopRow) owner = platform::json::field(object, "id");
        // The form of the id is not checked here, since isExpired accepts demo ids only. A storeId
        // that is present but not a text gives no owner, and shopId is not tried in its place.
        if (!owner || !owner->is_string()) return std::nullopt;
        return platform::qstr(owner->get<std::string>());
    }

    bool ownedByExpired(const Json& object, bool shopRow = false) const {
        const auto owner = ownerOf(object, shopRow);
        return owner && isExpired(*owner);
    }

    // shopRows: the top-level rows are shops, named by "id" as well.
    Json prune(const Json& value, bool shopRows = false) const {
        if (value.is_array()) {
            Json out = Json::array();
            for (const Json& element : value) {
                // An expired row is dropped whole. The rows that stay are pruned without the
                // shopRows flag, so "id" names a shop only at the top level; deeper down it may be
                // the id of anything else.
                if (element.is_object() && ownedByExpired(element, shopRows)) continue;
                out.push_back(prune(element));
            }
            return out;
        }
        if (!value.is_object()) return value;
        // An object owned by a shop that has not expired is returned as it is, without a search of
        // its members. Only an object with no owner or an expired one is walked further.
        if (const auto owner = ownerOf(value); owner && !isExpired(*owner)) return value;
        Json out = Json::object();
        for (auto it = value.begin(); it != value.end(); ++it) {
            // Covers maps keyed by shop id, where the key is the only thing that names the shop.
            if (isExpired(platform::qstr(it.key()))) continue;
            out[it.key()] = prune(it.value());
        }
        return out;
    }

    // Pending staff changes also list shops and point at them by value.
    Json pruneStaffPending(const Json& value) const {
        // The general pass already drops members keyed by an expired shop. What remains are the
        // two places where the id is a value, which prune does not look at.
        Json out = prune(value);
        if (!out.is_object()) return out;
        if (auto known = out.find("knownStores"); known != out.end() && known->is_array()) {
            Json kept = Json::array();
            for (const Json& e : *known)
                if (!isExpiredText(e)) kept.push_back(e);
            *known = std::move(kept);
        }
        if (auto deleted = out.find("deleted"); deleted != out.end() && deleted->is_object()) {
            for (auto e = deleted->begin(); e != deleted->end();) {
                if (isExpiredText(*e))
                    e = deleted->erase(e);
                else
                    ++e;
            }
        }
        return out;
    }

private:
    QString current_;
};

QCoro::Task<void> cleanValue(platform::PreferenceStore& prefs, const Cleanup& cleanup,
                             const ShopKeyFamily& family, QString key) {
    const std::optional<QString> text = prefs.getString(key);
    // The key list was taken before the walk, so a key may be gone by now, for example removed as
    // the companion of an earlier one.
    if (!text) co_return;
    // This kind and the damaged one are handled before decoding because their values are taken as
    // raw text, not as JSON.
    if (family.kind == ShopKeyKind::ShopIdText) {
        if (!cleanup.isExpired(*text)) co_return;
        co_await prefs.remove(key);
        if (family.companion) co_await prefs.remove(QLatin1String(family.companion));
        co_return;
    }
    if (family.kind == ShopKeyKind::DamagedText) {
        for (const QString& id : shopIdsNamedIn(*text))
            if (cleanup.isExpired(id)) {
                co_await prefs.remove(key);
                co_return;
            }
        co_return;
    }
    const std::optional<Json> decoded = platform::jsonTryParse(*text);
    if (!decoded) co_return;
    // Has to come before pruning: prune only thins out the members of a top-level object, so the
    // key of an expired shop's record would stay behind.
    if (decoded->is_object() && cleanup.ownedByExpired(*decoded)) {
        co_await prefs.remove(key);
        co_return;
    }
    const Json pruned = family.kind == ShopKeyKind::StaffPendingMap
                            ? cleanup.pruneStaffPending(*decoded)
                            : cleanup.prune(*decoded, family.kind == ShopKeyKind::ShopRowList);
    const QString prunedText = platform::jsonDump(pruned);
    // Both sides are encoded the same way, so the key is written only when pruning took something
    // out, not because the stored text was formatted differently.
    if (prunedText != platform::jsonDump(*decoded)) co_await prefs.setString(key, prunedText);
}

QCoro::Task<void> cleanKey(platform::PreferenceStore& prefs, const Cleanup& cleanup, QString key) {
    for (const ShopKeyFamily& family : shopKeyFamilies()) {
        if (!family.matches(key)) continue;
        // Without an id in the key, the first matching family settles the matter through the
        // value, and later families are not asked.
        if (!family.idInKey()) {
            co_await cleanValue(prefs, cleanup, family, key);
            co_return;
        }
        // A deleted product patch matches two families: either may name the id.
        if (const auto id = family.shopIdOf(key); id && cleanup.isExpired(id->toString())) {
            co_await prefs.remove(key);
            co_return;
        }
    }
}

// The row collections of expired demo shops, each removed whole.
QCoro::Task<void> cleanRowCollections(platform::PreferenceStore& prefs, const Cleanup& cleanup) {
    for (const ShopKeyFamily& family : shopKeyFamilies()) {
        if (!family.rows) continue;
        QCoro::Task<QStringList> listing =
            platform::PreferenceCollection::names(prefs, QLatin1String(family.key));
        const QStringList names = co_await std::move(listing);
        for (const QString& name : names) {
            // The collection name has the same shape as a key of its family, so the same function
            // reads the shop from it.
            const auto id = family.shopIdOf(name);
            if (!id || !cleanup.isExpired(id->toString())) continue;
            platform::PreferenceCollection rows(prefs, name);
            QCoro::Task<platform::PreferenceRows> reading = rows.readAll();
            const platform::PreferenceRows found = co_await std::move(reading);
            QStringList keys;
            for (const auto& row : found.rows) keys.append(row.key);
            QCoro::Task<bool> removing = rows.remove(keys);
            // A failed removal is logged and the loop goes on to the next collection.
            if (!co_await std::move(removing))
                platform::debugLog(QStringLiteral("demo cache rows clean failed"));
        }
    }
    // Members of every shop share their collections, keyed by shop.
    for (const char* collection : memberRowCollections()) {
        platform::PreferenceCollection rows(prefs, QString::fromLatin1(collection));
        QCoro::Task<platform::PreferenceRows> reading = rows.readAll();
        const platform::PreferenceRows found = co_await std::move(reading);
        QStringList keys;
        // These collections also hold members of shops still in use, so rows are picked one by one
        // by the shop in their key instead of emptying the collection.
        for (const auto& row : found.rows)
            if (const auto shop = memberRowShopOf(row.key); shop && cleanup.isExpired(*shop))
                keys.append(row.key);
        if (keys.isEmpty()) continue;
        QCoro::Task<bool> removing = rows.remove(keys);
        if (!co_await std::move(removing))
            platform::debugLog(QStringLiteral("demo cache member rows clean failed"));
    }
}

}  // namespace

QCoro::Task<void> removeExpiredDemoCache(platform::EngineContext& ctx, QString storeId) {
    if (!DemoShop::isDemo(storeId)) co_return;
    platform::PreferenceStore* prefs = nullptr;
    QStringList keys;
    // Without a fresh key list there is nothing to walk, so a failure here ends the clean-up
    // quietly.
    try {
        prefs = &installedService<platform::PreferenceStore>(ctx);
        co_await prefs->reload();
        // The walk uses its own list of keys, because cleanKey removes entries from the store
        // while the loop is running.
        keys = prefs->keys();
    } catch (...) {
        platform::debugLog(QStringLiteral("demo cache reload failed: ") +
                           platform::errorTypeName(std::current_exception()));
        co_return;
    }
    const Cleanup cleanup(storeId);
    for (const QString& key : keys) {
        try {
            co_await cleanKey(*prefs, cleanup, key);
        } catch (...) {
            // One broken key must not stop the walk.
            platform::debugLog(QStringLiteral("demo cache key clean failed: ") +
                               platform::errorTypeName(std::current_exception()));
        }
    }
    // Has its own try block, so an error in one of the row collections is logged like the others;
    // it ends the work on the collections that follow.
    try {
        co_await cleanRowCollections(*prefs, cleanup);
    } catch (...) {
        platform::debugLog(QStringLiteral("demo cache rows clean failed: ") +
                           platform::errorTypeName(std::current_exception()));
    }
}

}  // namespace korvanta
