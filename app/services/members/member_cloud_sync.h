#pragma once
// Read and transactional write of the shop's member document
// ("shopMembers/<normalised storeId>"); the write merges the device's
// payload into the document (member_cloud_payload.h) inside the transaction,
// through the engine's form in books/shop_change_doc.h.
//
// The same transaction writes the shop's change document
// ("shopMemberChanges/<normalised storeId>"): what that write changed
// (memberCloudChange) under a sequence number one past the last. Other tills
// listen to it and merge only that; a gap in the numbers or a change too
// large to carry ("full") tells them to read the whole member document.

#include <QCoro/QCoroTask>
#include <QString>
#include <exception>
#include <functional>

#include "platform/async/listener_registration.h"
#include "platform/json/json_fwd.h"

namespace korvanta::platform {
class EngineContext;
}

namespace korvanta {

using platform::Json;

class MemberCloudSync {
public:
    static constexpr const char* kCollection = "shopMembers";
    static constexpr const char* kSchema = "members_v1";
    static constexpr const char* kChangesCollection = "shopMemberChanges";
    // Members changed by one write beyond this are not carried.
    static constexpr int kChangeMembers = 200;

    static constexpr qint64 kPushTimeoutMs = 12000;
    static constexpr qint64 kTransactionTimeoutMs = 10000;
    static constexpr int kTransactionAttempts = 2;
    static constexpr int kPullAttempts = 2;
    static constexpr qint64 kPullTimeoutMs = 8000;

    // Merges payload into the document and writes the merged six fields with
    // "storeId", "schema" and "updatedAt"; answers the merged payload. The
    // demo shop answers payload itself and sends nothing.
    static QCoro::Task<Json> push(platform::EngineContext& ctx, QString storeId, Json payload);
    // The document's data from the server, or an empty map when there is none
    // (always for the demo shop).
    static QCoro::Task<Json> pull(platform::EngineContext& ctx, QString storeId);

    // The shop's change document's data ({"seq": n, "full": bool, and the
    // change's fields}) at every change from the server; {"seq": 0} while
    // there is none. An empty id, the demo shop or no cloud gives nothing. Callbacks run from the
    // event loop; removing the registration ends it.
    static platform::ListenerRegistration watchChanges(
        platform::EngineContext& ctx, const QString& storeId, std::function<void(Json)> onChange,
        std::function<void(std::exception_ptr)> onError);

    // "คลาวด์ยังไม่พร้อม"
    static QString cloudNotReadyMessage();
};

}  // namespace korvanta
