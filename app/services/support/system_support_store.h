#pragma once
// Support cases the shop sends to the system operator. Each case is one
// cloud document under a random tracking key; the operator answers by
// changing its status, reply and history outside this program. The device
// keeps, per shop, the cases reported or tracked here, uploads new ones,
// retries those not yet read back and watches every listed case.
//
// The tracking key lets anyone holding it read the case, so it is never
// written to the debug log.

#include <QCoro/QCoroTask>
#include <QHash>
#include <QList>
#include <QPointer>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

#include "app/core/shop_scope/local_shop_cloud_scope.h"
#include "platform/cloud/cloud_database.h"
#include "platform/json/json.h"
#include "platform/state/change_notifier.h"

namespace korvanta::platform {
class EngineContext;
}

namespace korvanta {

// 32 bytes of the secure random source as 64 lower-case hex digits.
QString newSupportKey();
// Exactly 64 lower-case hex digits.
bool validSupportKey(const QString& key);

// The cloud side of the cases: stateless, one document database call each.
class SupportCloud {
public:
    static constexpr const char* kCollection = "systemSupportTickets";

    explicit SupportCloud(platform::EngineContext& ctx) : ctx_(&ctx) {}

    // One transaction: writes data with server times only when the document
    // does not exist yet, so a repeated create changes nothing.
    QCoro::Task<void> create(QString key, platform::Json data) const;
    // The document read from the server; none when it does not exist.
    QCoro::Task<std::optional<platform::CloudMap>> read(QString key) const;
    // Every snapshot without pending local writes; none while absent.
    platform::CloudListenerRegistration watch(
        const QString& key, std::function<void(const std::optional<platform::CloudMap>&)> onValue,
        platform::CloudErrorListener onError) const;

    static QString cloudNotReadyMessage();

private:
    platform::EngineContext* ctx_;
};

// The arguments of a new case; the store trims and checks them.
struct SupportCaseInput {
    QString category;
    QString contact;
    QString detail;
    QString platform;
    QString storeName;
    QString title;
};

class SystemSupportStore : public platform::ChangeNotifier {
    Q_OBJECT
public:
    static constexpr const char* kKeyPrefix = "korvanta_support_v1_";
    static constexpr qint64 kCreateTimeoutMs = 12000;
    static constexpr qint64 kReadBackTimeoutMs = 8000;
    static constexpr qint64 kTrackTimeoutMs = 12000;

    static const QStringList& categoryKeys();
    static const QStringList& statusKeys();

    static QString invalidCaseMessage();
    static QString invalidKeyMessage();
    static QString notFoundMessage();
    static QString saveFailedMessage();
    static QString readFailedMessage();
    static QString sendFailedMessage();
    static QString watchSaveFailedMessage();
    static QString watchFailedMessage();

    explicit SystemSupportStore(platform::EngineContext& ctx, QObject* parent = nullptr);
    ~SystemSupportStore() override;

    // Copies of the cases with their "key", greatest createdAt text first.
    QList<platform::Json> items() const;
    bool loading() const { return loading_; }
    std::optional<QString> message() const { return message_; }
    QString storeId() const { return storeId_; }

    // Reads the shop's list from the device, watches every case and retries
    // the pending ones; completes when all that is done.
    QCoro::Task<void> load(QString storeId);
    // Lists and uploads a new case; answers its tracking key. A failed
    // upload leaves the case pending and sets the message.
    QCoro::Task<QString> submit(SupportCaseInput input);
    // Sends every pending case, one after the other.
    QCoro::Task<void> retryPending();
    // Adds the shop's case with that key from the cloud.
    QCoro::Task<void> track(QString key);
    // Stops every watch and every notification.
    void dispose();
    bool disposed() const { return disposed_; }

private:
    static QCoro::Task<void> runLoad(QPointer<SystemSupportStore> self, QString storeId);
    static QCoro::Task<QString> runSubmit(QPointer<SystemSupportStore> self, SupportCaseInput in);
    static QCoro::Task<void> runRetry(QPointer<SystemSupportStore> self);
    static QCoro::Task<void> runSend(QPointer<SystemSupportStore> self, QString key);
    static QCoro::Task<void> runTrack(QPointer<SystemSupportStore> self, QString key);
    static QCoro::Task<void> storeWatched(QPointer<SystemSupportStore> self, int generation,
                                          QString key, platform::CloudMap value);
    // Writes the whole list under the shop's key.
    QCoro::Task<void> save() const;
    void watch(const QString& key, int generation);
    void notify();

    platform::EngineContext* ctx_;
    SupportCloud cloud_;
    platform::Json cases_;  // key -> record, in insertion order
    QHash<QString, std::shared_ptr<LocalShopCloudScope::Watch>> watches_;
    QString storeId_;
    int generation_ = 0;
    bool disposed_ = false;
    bool loading_ = false;
    // The stored text could not be read nor kept aside: writing over it
    // would lose it.
    bool keepStored_ = false;
    std::optional<QString> message_;
};

}  // namespace korvanta
