#pragma once
// Storage shared by the shop record books: the stored list read on a
// worker, an unreadable list set aside before anything writes over it, the
// whole-list write, and the shop-merged write that re-reads the stored list
// and replaces only one shop's rows, one write at a time per preference
// file and book. Included by the books' sources only.

#include <QCoro/QCoroTask>
#include <QList>
#include <QSet>
#include <QString>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "platform/async/workers.h"
#include "platform/json/json.h"
#include "platform/time/date_time.h"

namespace korvanta::platform {
class EngineContext;
class SerialChain;
}  // namespace korvanta::platform

namespace korvanta::books {

using platform::Json;

// The stored list as read: its rows, or unreadable when the text is not a
// JSON array (then rows is empty).
template <typename T>
struct DecodedList {
    QList<T> rows;
    bool unreadable = false;
};

// Parses text as an array and reads each map element with read (which may
// throw: that element is skipped). Pure; runs on any thread.
template <typename T, typename Read>
DecodedList<T> decodeList(const QString& text, const Read& read) {
    DecodedList<T> out;
    if (text.isEmpty()) return out;
    Json parsed;
    try {
        parsed = platform::jsonParse(text);
    } catch (const std::exception&) {
        out.unreadable = true;
        return out;
    }
    if (!parsed.is_array()) {
        out.unreadable = true;
        return out;
    }
    for (const Json& element : parsed) {
        if (!element.is_object()) continue;
        try {
            out.rows.append(read(element));
        } catch (const std::exception&) {
        }
    }
    return out;
}

template <typename T, typename Read>
QCoro::Task<DecodedList<T>> decodeListOnWorker(QString text, Read read) {
    DecodedList<T> decoded = co_await platform::onWorker<DecodedList<T>>(
        [text, read] { return decodeList<T>(text, read); });
    co_return decoded;
}

// The text stored under key (empty when absent).
QString storedText(platform::EngineContext& ctx, const QString& key);

// Sets an unreadable stored text aside (keepDamagedText); answers whether
// it was kept, so the caller may write over the original.
QCoro::Task<bool> setAsideUnreadable(platform::EngineContext& ctx, QString key, QString text,
                                     QString label);

// A list encoded for the deletion-guarded write: the text and the shops
// its rows belong to (so the fence need not decode it again).
struct EncodedList {
    QString text;
    QSet<QString> shops;
};

QString localSaveMessage();  // "บันทึกข้อมูลในเครื่องไม่สำเร็จ"

// Writes the list under key through the deletion-guarded write; a failure
// is logged as "<label> persist failed: <error type>" and fails with
// localSaveMessage() (memory keeps the change for the next write).
QCoro::Task<void> writeWholeList(platform::EngineContext& ctx, QString key, EncodedList list,
                                 QString label);

// The write chain of one book on one preference file, shared by every
// engine of the process that opens that file.
std::shared_ptr<platform::SerialChain> bookWriteChain(platform::EngineContext& ctx,
                                                      const QString& book);

struct MergedBook {
    QString key;
    std::shared_ptr<platform::SerialChain> chain;
    // Re-encodes another shop's stored element through the record.
    std::function<Json(const Json&)> reencode;
    // A damaged text this engine already set aside: read as an empty list.
    std::shared_ptr<std::optional<QString>> setAside;
};

QString unreadableLocalMessage();  // "รูปแบบข้อมูลในเครื่องไม่ถูกต้อง"

// The stored array with every map element of other shops kept (re-encoded),
// and shopRows appended for storeId. Fails with unreadableLocalMessage()
// when stored does not read as an array. Pure; runs on any thread.
EncodedList mergeShopRows(const QString& stored, const QString& storeId, const Json& shopRows,
                          const std::function<Json(const Json&)>& reencode);

// Behind the book's chain: reloads the preference store, merges on a worker
// and writes. Fails with what went wrong (the caller logs it).
QCoro::Task<void> writeShopMerged(platform::EngineContext& ctx, MergedBook book, QString storeId,
                                  std::shared_ptr<const Json> shopRows);

// A row's time field when it is readable text.
std::optional<platform::DateTime> rowTime(const Json& row, const char* field);

// "prefix" + the first n characters of a new lower-case UUID v4.
QString newBookId(const char* prefix, int n);

}  // namespace korvanta::books

namespace korvanta::books {
// The ASCII digits of text, in order.
QString digitsOf(const QString& text);

// The row of that id in the shop when one is given; else the one row of
// that id in any shop, none when two shops hold it. rowsOf(shop) answers a
// shop's rows by id.
template <typename T, typename Shops, typename RowsOf>
std::optional<T> findInShops(const Shops& shops, const QString& id,
                             const std::optional<QString>& normalizedStoreId, RowsOf rowsOf) {
    if (normalizedStoreId) {
        const auto shop = shops.constFind(*normalizedStoreId);
        if (shop == shops.cend()) return std::nullopt;
        const auto it = rowsOf(*shop).constFind(id);
        if (it == rowsOf(*shop).cend()) return std::nullopt;
        return *it;
    }
    std::optional<T> found;
    for (const auto& shop : shops) {
        const auto it = rowsOf(shop).constFind(id);
        if (it == rowsOf(shop).cend()) continue;
        if (found) return std::nullopt;
        found = *it;
    }
    return found;
}
}  // namespace korvanta::books
