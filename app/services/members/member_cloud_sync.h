#pragma once
// Read and transactional write of the shop's member document
// ("shopMembers/<normalised storeId>"); the write merges the device's
// payload into the document (member_cloud_payload.h) inside the transaction.

#include <QCoro/QCoroTask>
#include <QString>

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

    // "คลาวด์ยังไม่พร้อม"
    static QString cloudNotReadyMessage();
};

}  // namespace korvanta
