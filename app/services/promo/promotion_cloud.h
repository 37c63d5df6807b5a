#pragma once
// The shop's promotions document in the cloud ("shopPromotions/<storeId>"),
// shared by every device of the shop: a transactional push that merges this
// device's pending entries into it, a server read and a live watch. Entry
// maps are JSON objects of promotion id -> entry (see promotion_store.h).

#include <QCoro/QCoroTask>
#include <QString>
#include <exception>
#include <functional>
#include <memory>

#include "platform/cloud/cloud_database.h"
#include "platform/json/json.h"

namespace korvanta::platform {
class EngineContext;
}

namespace korvanta {

class LocalShopCloudScope;

inline constexpr int kPromotionPushAttempts = 2;
inline constexpr qint64 kPromotionPushTimeoutMs = 12000;
inline constexpr int kPromotionPullAttempts = 2;
inline constexpr qint64 kPromotionPullTimeoutMs = 8000;

class PromotionCloud {
public:
    static constexpr const char* kCollection = "shopPromotions";
    static constexpr const char* kSchema = "promotions_v1";

    explicit PromotionCloud(platform::EngineContext& ctx) : ctx_(&ctx) {}

    // Merges pending into the document (pending wins for the same id,
    // whatever the revisions) and writes the whole document; answers the
    // merged entry map that was written.
    QCoro::Task<platform::Json> push(QString storeId, platform::Json pending);
    // The document's entry map from the server; empty when the document or
    // its entries are missing.
    QCoro::Task<platform::Json> pull(QString storeId);

    // A live subscription; cancelled when cancel() is called or the last
    // handle is dropped.
    class Watch {
    public:
        ~Watch() { cancel(); }
        void cancel();
        bool cancelled() const { return cancelled_; }

    private:
        friend class PromotionCloud;
        bool cancelled_ = false;
        std::shared_ptr<void> inner_;
    };
    using EntriesHandler = std::function<void(const platform::Json& entries)>;
    using ErrorHandler = std::function<void(std::exception_ptr)>;
    // The document's entry maps, from server snapshots without pending local
    // writes only. The entries may be a non-map when the document holds one;
    // merging them then fails. Callbacks run on the event loop, never inside
    // this call.
    std::shared_ptr<Watch> watch(QString storeId, EntriesHandler onEntries, ErrorHandler onError);

    // The shop's document; throws CloudError without a cloud client.
    platform::CloudDocumentRef _doc(const QString& storeId) const;

    // "คลาวด์ยังไม่พร้อม"
    static QString cloudNotReadyMessage();

private:
    platform::EngineContext* ctx_;
};

}  // namespace korvanta
