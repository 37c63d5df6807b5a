/*
 * Builds the keys of rows stored one per record, and moves a collection kept as a single JSON
 * array text into such rows. The migration reads the old text, skips keys that already have a row,
 * and commits the new rows together with the removal of the text through the account deletion
 * fence.
 */
#include "app/services/books/record_rows.h"

#include <QCryptographicHash>

#include "app/domain/store_id.h"
#include "platform/prefs/preference_collection.h"

namespace korvanta::books {

using platform::Json;

// Dumping a JSON pair keeps the two parts apart whatever characters they contain: ("a", "b,c") and
// ("a,b", "c") give different keys, which plain joining with a comma would not.
QString recordRowKey(const ShopRowKey& key) {
    Json pair = Json::array({platform::jsonText(key.first), platform::jsonText(key.second)});
    return platform::jsonDump(pair);
}

QString rowFieldText(const Json& row, const char* field) {
    const auto it = row.find(field);
    if (it == row.end() || it->is_null()) return QString();
    return platform::jsonTextForm(*it);
}

namespace {

// Rows of the older array text that cannot be read keep a key of their own.
QString unreadableRowKey(const QString& shop, const QString& text) {
    // The key depends only on the shop and the element's text, so the same element gets the same
    // key on every run and identical copies collapse into one row.
    const QByteArray digest =
        QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha1).toHex();
    return recordRowKey({shop, QStringLiteral("unreadable:") + QString::fromLatin1(digest)});
}

struct MovedRow {
    QString key;
    QString shop;
    QString text;
};

}  // namespace

QCoro::Task<bool> migrateRecordText(platform::EngineContext* ctx, QString key,
                                    QString failMessage) {
    platform::PreferenceStore& prefs = installedService<platform::PreferenceStore>(*ctx);
    const std::optional<QString> text = prefs.getString(key);
    if (!text) co_return true;
    if (text->isEmpty()) {
        co_await prefs.remove(key);
        co_return true;
    }
    const std::optional<Json> parsed = platform::jsonTryParse(*text);
    if (!parsed || !parsed->is_array()) co_return false;
    platform::PreferenceCollection rows(prefs, key);
    const platform::PreferenceRows existing = co_await rows.readAll();
    QSet<QString> present;
    for (const auto& row : existing.rows) present.insert(row.key);
    auto moved = std::make_shared<QList<MovedRow>>();
    QSet<QString> shops;
    for (const Json& element : *parsed) {
        const QString rowText = platform::jsonDump(element);
        QString shop;
        QString id;
        if (element.is_object()) {
            shop = StoreId::normalized(rowFieldText(element, "storeId"));
            const auto it = element.find("id");
            // Only a string id counts. An element with a numeric id, or one that is not an object,
            // is still moved, under a digest key.
            if (it != element.end() && it->is_string()) id = platform::qstr(it->get<std::string>());
        }
        const QString rowKey =
            id.isEmpty() ? unreadableRowKey(shop, rowText) : recordRowKey({shop, id});
        // A row already in the collection wins over the old text, and among elements with equal
        // keys the first one wins.
        if (present.contains(rowKey)) continue;
        present.insert(rowKey);
        shops.insert(shop);
        moved->append({rowKey, shop, rowText});
    }
    platform::PreferenceStore* p = &prefs;
    auto write = [p, moved, key](QSet<QString> fenced) -> QCoro::Task<bool> {
        platform::PreferenceBatch batch;
        for (const MovedRow& r : *moved)
            if (!fenced.contains(r.shop)) batch.upsertRow(key, r.key, r.text);
        // The text goes in the same batch as the upserts, so a failed commit leaves it to be
        // migrated again. It is removed even when a fenced shop's elements were left out.
        batch.removeValue(key);
        return p->commit(std::move(batch));
    };
    QCoro::Task<bool> writing =
        ctx->get<AccountDeletionLocalFence>().guardedRows(shops, std::move(write));
    const bool ok = co_await std::move(writing);
    if (!ok) throw platform::StateError(failMessage);
    co_return true;
}

}  // namespace korvanta::books
