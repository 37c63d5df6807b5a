#pragma once
// A synced collection kept as one cloud document per shop
// ("<collection>/<normalised storeId>"), merged by the store's own rule
// inside the push's transaction. The same transaction writes the shop's
// change document ("<changesCollection>/<normalised storeId>"): what that
// write changed, by the store's rule, under a sequence number one past the
// last. Other tills listen to it and merge only that; a gap in the numbers
// or a change too large to carry ("full") tells them to read the whole
// document. Large documents are merged and made into JSON on a worker.
// Included by the stores' sources only.

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <exception>
#include <functional>

#include "platform/async/listener_registration.h"
#include "platform/json/json_fwd.h"

namespace korvanta::platform {
class EngineContext;
}

namespace korvanta::books {

struct ShopChangeDoc {
    const char* collection;
    const char* changesCollection;
    const char* schema;
    // The document's lists whose rows measure it (on the loop or a worker).
    QList<const char*> rowLists;
    const char* pushLabel;
    const char* pullLabel;
    qint64 pushTimeoutMs;
    qint64 transactionTimeoutMs;
    int transactionAttempts;
    int pullAttempts;
    qint64 pullTimeoutMs;
    QString (*cloudNotReadyMessage)();
    // The store's rule: the document made from the cloud's and the device's
    // payloads, and what a write changed from before to merged (empty: none).
    platform::Json (*merge)(const QString& storeId, const platform::Json& cloud,
                            const platform::Json& local);
    platform::Json (*change)(const QString& storeId, const platform::Json& before,
                             const platform::Json& merged);
};

// Merges payload into the document and writes it with "storeId", "schema"
// and "updatedAt"; answers the merged payload. The demo shop answers
// payload itself and sends nothing.
QCoro::Task<platform::Json> pushShopChangeDoc(platform::EngineContext& ctx,
                                              const ShopChangeDoc& shape, QString storeId,
                                              platform::Json payload);
// The document's data from the server, or an empty map when there is none
// (always for the demo shop).
QCoro::Task<platform::Json> pullShopChangeDoc(platform::EngineContext& ctx,
                                              const ShopChangeDoc& shape, QString storeId);
// The shop's change document's data at every change from the server;
// {"seq": 0} while there is none. An empty id, the demo shop or no cloud
// gives nothing. Callbacks run from the event loop.
platform::ListenerRegistration watchShopChanges(platform::EngineContext& ctx,
                                                const ShopChangeDoc& shape, const QString& storeId,
                                                std::function<void(platform::Json)> onChange,
                                                std::function<void(std::exception_ptr)> onError);

}  // namespace korvanta::books
