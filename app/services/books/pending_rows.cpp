/*
 * Turns the text that records what a shop still owes the cloud into key sets and back again.
 * Stored text passes through decodePending into a JSON object, and readPendingScopes sorts that
 * into changed keys, deleted keys and known shops. pendingScopesJson goes the other way and writes
 * the older forms beside the per-shop ones. writeGuardedText then puts a finished text into the
 * preference store.
 */
#include "app/services/books/pending_rows.h"

#include <QSet>

#include "app/core/shop_scope/account_deletion_local_fence.h"
#include "app/services/books/book_storage.h"
#include "platform/errors/errors.h"

namespace korvanta::books {

using platform::Json;

// Absent or blank text means nothing is owed, while text of another JSON type throws instead of
// passing for an empty state. writePendingShop decodes before its first write, so a throw here
// leaves both stored texts as they were.
std::optional<Json> decodePending(const std::optional<QString>& text) {
    if (!text || text->trimmed().isEmpty()) return std::nullopt;
    Json v = platform::jsonParse(*text);
    if (!v.is_object())
        throw platform::FormatError(QStringLiteral("pending sync state is not an object"));
    return v;
}

namespace {
void readByStore(const Json& map, ShopKeySet& into) {
    for (auto it = map.begin(); it != map.end(); ++it) {
        const QString store = StoreId::normalized(platform::qstr(it.key()));
        if (store.isEmpty() || !it.value().is_array()) continue;
        for (const Json& id : it.value())
            if (id.is_string() && !id.get_ref<const std::string&>().empty())
                into.insert({store, platform::qstr(id.get<std::string>())});
    }
}
}  // namespace

PendingScopes readPendingScopes(const Json& pending, const QList<ShopRowKey>& storedKeys) {
    PendingScopes out;
    if (!pending.is_object()) return out;
    if (auto it = pending.find("knownStores"); it != pending.end() && it->is_array())
        for (const Json& s : *it) {
            if (!s.is_string()) continue;
            const QString store = StoreId::normalized(platform::qstr(s.get<std::string>()));
            if (!store.isEmpty() && !out.knownStores.contains(store)) out.knownStores.append(store);
        }
    // The per-shop object wins whenever it is present, even when empty; otherwise ids left in the
    // older list would become dirty again. Deleted keys make the same choice separately below.
    if (auto it = pending.find("dirtyByStore"); it != pending.end() && it->is_object()) {
        readByStore(*it, out.dirty);
    } else if (auto old = pending.find("dirty"); old != pending.end() && old->is_array()) {
        QSet<QString> ids;
        for (const Json& id : *old)
            if (id.is_string()) ids.insert(platform::qstr(id.get<std::string>()));
        // The older ids name no shop, so each one marks every stored row that carries it: id "a"
        // with rows (s1, a) and (s2, a) makes both dirty. An id without a stored row is dropped.
        for (const ShopRowKey& k : storedKeys)
            if (ids.contains(k.second)) out.dirty.insert(k);
    }
    if (auto it = pending.find("deletedByStore"); it != pending.end() && it->is_object()) {
        readByStore(*it, out.deleted);
    } else if (auto old = pending.find("deleted"); old != pending.end() && old->is_object()) {
        for (auto e = old->begin(); e != old->end(); ++e) {
            if (!e.value().is_string() || e.key().empty()) continue;
            out.deleted.insert({StoreId::normalized(platform::qstr(e.value().get<std::string>())),
                                platform::qstr(e.key())});
        }
    }
    return out;
}

Json pendingScopesJson(const ShopKeySet& dirty, const ShopKeySet& deleted,
                       const QStringList& known) {
    Json dirtyIds = Json::array();
    QSet<QString> seen;
    for (const auto& k : dirty.keys())
        if (!seen.contains(k.second)) {
            seen.insert(k.second);
            dirtyIds.push_back(platform::jsonText(k.second));
        }
    Json deletedOld = Json::object();
    // This form holds one shop per id. With (s1, a) and (s2, a) both deleted, the later key
    // overwrites the earlier here, and only deletedByStore keeps the two.
    for (const auto& k : deleted.keys())
        deletedOld[k.second.toStdString()] = platform::jsonText(k.first);
    auto byStore = [](const ShopKeySet& set) {
        Json m = Json::object();
        for (const auto& k : set.keys()) {
            Json& list = m[k.first.toStdString()];
            if (list.is_null()) list = Json::array();
            list.push_back(platform::jsonText(k.second));
        }
        return m;
    };
    Json out = Json::object();
    out["dirty"] = std::move(dirtyIds);
    out["deleted"] = std::move(deletedOld);
    out["dirtyByStore"] = byStore(dirty);
    out["deletedByStore"] = byStore(deleted);
    out["knownStores"] = platform::jsonTextList(known);
    return out;
}

QCoro::Task<void> writeGuardedText(platform::EngineContext& ctx, QString key, QString text) {
    const bool written = co_await deletionGuardedSetString(
        ctx, installedService<platform::PreferenceStore>(ctx), key, text);
    // A refusal has to throw: writePendingShop writes the pending state first, and the exception
    // stops it before the rows are written.
    if (!written) throw platform::StateError(localSaveMessage());
}

}  // namespace korvanta::books
