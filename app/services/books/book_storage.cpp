/*
 * Reads and writes the shop record books as JSON lists in the preference store. A whole-list write
 * takes text the caller has already encoded. A shop-merged write queues on a chain shared per
 * preference file and book, reloads the store, swaps one shop's rows in the stored array on a
 * worker and writes the result. Both go through the deletion-guarded write, which is given the
 * shops the rows belong to, and both end in an exception when nothing was written.
 */
#include "app/services/books/book_storage.h"

#include <QHash>

#include "app/core/engine_services.h"
#include "app/core/shop_scope/account_deletion_local_fence.h"
#include "app/core/shop_scope/durable_text.h"
#include "app/domain/store_id.h"
#include "platform/async/async.h"
#include "platform/errors/errors.h"
#include "platform/ids/ids.h"
#include "platform/log/log.h"
#include "platform/prefs/preference_store.h"
#include "platform/state/engine_context.h"

namespace korvanta::books {

using platform::EngineContext;
using platform::PreferenceStore;

QString storedText(EngineContext& ctx, const QString& key) {
    return installedService<PreferenceStore>(ctx).getString(key).value_or(QString());
}

QCoro::Task<bool> setAsideUnreadable(EngineContext& ctx, QString key, QString text, QString label) {
    const std::optional<QString> side = co_await keepDamagedText(ctx, key, text, label);
    co_return side.has_value();
}

QString localSaveMessage() { return QStringLiteral("บันทึกข้อมูลในเครื่องไม่สำเร็จ"); }

QCoro::Task<void> writeWholeList(EngineContext& ctx, QString key, EncodedList list, QString label) {
    // Set only by a write that answered true. A refused write and one that threw are logged
    // differently but both reach the one throw after the try block, which stands outside so that
    // its own error is not caught and logged again.
    bool written = false;
    try {
        auto& prefs = installedService<PreferenceStore>(ctx);
        written =
            co_await deletionGuardedSetString(ctx, prefs, key, list.text, std::move(list.shops));
        if (!written) platform::debugLog(label + QStringLiteral(" persist failed: not written"));
    } catch (const std::exception& e) {
        platform::debugLog(label + QStringLiteral(" persist failed: ") +
                           platform::errorTypeName(e));
    }
    if (!written) throw platform::StateError(localSaveMessage());
}

// The map holds weak references, so a chain lives only as long as some book or running write holds
// it. The next caller after that gets a new one.
std::shared_ptr<platform::SerialChain> bookWriteChain(EngineContext& ctx, const QString& book) {
    // Keyed by file: two engines on one file share a chain, engines on two
    // files never wait for each other.
    static QHash<QString, std::weak_ptr<platform::SerialChain>> chains;
    // Entries whose chain is gone are dropped on each call, so the static map does not grow with
    // every file ever opened.
    for (auto it = chains.begin(); it != chains.end();)
        it = it->expired() ? chains.erase(it) : std::next(it);
    const QString key = installedService<PreferenceStore>(ctx).backing()->filePath() + u'\n' + book;
    auto chain = chains.value(key).lock();
    if (!chain) {
        chain = std::make_shared<platform::SerialChain>();
        chains.insert(key, chain);
    }
    return chain;
}

QString unreadableLocalMessage() { return QStringLiteral("รูปแบบข้อมูลในเครื่องไม่ถูกต้อง"); }

// Takes shopRows as the full list of storeId, which must already be normalized because it is
// compared with normalized owners. With stored rows A1, B1, A2, storeId A and shopRows [A3], the
// result is B1, A3 and the shops are B and A.
EncodedList mergeShopRows(const QString& stored, const QString& storeId, const Json& shopRows,
                          const std::function<Json(const Json&)>& reencode) {
    Json out = Json::array();
    QSet<QString> shops;
    if (!stored.isEmpty()) {
        Json parsed;
        try {
            parsed = platform::jsonParse(stored);
        } catch (const std::exception&) {
            // Failing here keeps a damaged text in place: going on with an empty array would write
            // over the rows of every other shop.
            throw platform::FormatError(unreadableLocalMessage());
        }
        if (!parsed.is_array()) throw platform::FormatError(unreadableLocalMessage());
        for (const Json& element : parsed) {
            if (!element.is_object()) continue;
            const auto sid = element.find("storeId");
            // A storeId that is missing or not text counts as an empty owner, so such a row goes
            // through the same comparison instead of failing the merge.
            const QString owner = sid != element.end() && sid->is_string()
                                      ? QString::fromStdString(sid->get<std::string>())
                                      : QString();
            const QString shop = StoreId::normalized(owner);
            // The shop's stored rows are left out because shopRows stands in for them, so an empty
            // shopRows removes the shop from the list.
            if (shop == storeId) continue;
            shops.insert(shop);
            try {
                out.push_back(reencode(element));
            } catch (const std::exception&) {
                // Not ours to judge: another shop's row stays as it was.
                out.push_back(element);
            }
        }
    }
    for (const Json& row : shopRows) out.push_back(row);
    if (!shopRows.empty()) shops.insert(storeId);
    return {platform::jsonDump(out), std::move(shops)};
}

namespace {

QCoro::Task<void> mergedWriteNow(EngineContext* ctx, MergedBook book, QString storeId,
                                 std::shared_ptr<const Json> shopRows) {
    auto& prefs = installedService<PreferenceStore>(*ctx);
    // The stored text must be read after the reload and inside the chain; otherwise rows written
    // through another engine on this file would be merged from an older copy and lost.
    co_await prefs.reload();
    QString stored = prefs.getString(book.key).value_or(QString());
    // Only the exact text that was set aside is read as empty. If the stored text has changed
    // since, it is merged normally, or fails if it is unreadable too.
    if (book.setAside && *book.setAside && **book.setAside == stored) stored.clear();
    auto reencode = book.reencode;
    // The lambda holds copies and a shared pointer, so the worker never touches the engine or the
    // book.
    EncodedList merged =
        co_await platform::onWorker<EncodedList>([stored, storeId, shopRows, reencode] {
            return mergeShopRows(stored, storeId, *shopRows, reencode);
        });
    const bool written = co_await deletionGuardedSetString(*ctx, prefs, book.key, merged.text,
                                                           std::move(merged.shops));
    if (!written) throw platform::StateError(QStringLiteral("not written"));
    // The damaged text has now been replaced, so the mark is cleared. It stays set when the write
    // fails, and the next attempt can still start from an empty list.
    if (book.setAside) book.setAside->reset();
}

}  // namespace

QCoro::Task<void> writeShopMerged(EngineContext& ctx, MergedBook book, QString storeId,
                                  std::shared_ptr<const Json> shopRows) {
    EngineContext* c = &ctx;
    // Copied out before book is moved into the lambda. The copy also keeps the chain alive while
    // this call waits on it.
    auto chain = book.chain;
    co_await chain->run([c, book = std::move(book), storeId = std::move(storeId),
                         rows = std::move(shopRows)]() mutable {
        return mergedWriteNow(c, std::move(book), std::move(storeId), std::move(rows));
    });
}

// A missing field, a value that is not text and a text that does not parse all give no time,
// without throwing.
std::optional<platform::DateTime> rowTime(const Json& row, const char* field) {
    const auto it = row.find(field);
    if (it == row.end() || !it->is_string()) return std::nullopt;
    return platform::DateTime::tryParse(QString::fromStdString(it->get<std::string>()));
}

QString newBookId(const char* prefix, int n) {
    return QLatin1String(prefix) + platform::uuidV4().left(n);
}

}  // namespace korvanta::books

namespace korvanta::books {
// Only 0 to 9 count, so Thai and other Unicode digits are dropped along with punctuation: "08-12
// ๕" gives "0812".
QString digitsOf(const QString& text) {
    QString digits;
    for (QChar c : text)
        if (c >= u'0' && c <= u'9') digits.append(c);
    return digits;
}
}  // namespace korvanta::books
