#pragma once
// The customer display's transport between the till's engine and the
// display's engine: snapshots one way, the customer's replies the other.
// The two engines share only the preference store, so both directions go
// through it; the host's channels only shorten the wait (each bridge also
// re-reads every 800 ms).

#include <QCoro/QCoroFwd>
#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>
#include <optional>

#include "app/domain/models/customer_display_snapshot.h"
#include "platform/state/change_notifier.h"
#include "platform/state/provider_container.h"
#include "platform/time/time_source.h"

namespace korvanta::platform {
class EngineContext;
}

namespace korvanta {

inline constexpr const char* kCustomerDisplayKey = "korvanta_customer_display_v1";
inline constexpr const char* kCustomerDisplayReplyKey = "korvanta_customer_display_reply_v1";
inline constexpr int kCustomerDisplayPollMs = 800;
inline constexpr const char* kCustomerDisplayChannel = "korvanta/customer_display";
inline constexpr const char* kCustomerDisplaySyncChannel = "korvanta/customer_display_sync";

// The top-up request the customer typed on the display.
struct CustomerDisplayTopupReply {
    QString network;  // trimmed
    QString phone;    // digits only
    double amount = 0;
    bool operator==(const CustomerDisplayTopupReply&) const = default;
};

// Satang of a transfer amount typed as baht ("12.5" → 1250): 1 to 9 ASCII
// digits, optionally a point and 1 or 2 more; none for 0 or any other text.
std::optional<qint64> transferAmountSatang(const QString& text);

// Tells the host of a write, not waiting for its answer. An engine without
// a host handler (the display's) drops that failure silently.
void notifyCustomerDisplayWrite(platform::EngineContext& ctx, const QString& key,
                                const QString& value);
// This engine's handler of the sync channel: "pull" and "notify" run
// callback; a later call replaces it.
void listenExternalCustomerDisplayWrites(platform::EngineContext& ctx,
                                         std::function<void()> callback);

// The display's engine marks itself at start; its bridge then follows
// neither the session nor the shop settings.
void markCustomerDisplayEngine(platform::EngineContext& ctx);
bool isCustomerDisplayEngine(const platform::EngineContext& ctx);

class LocalCustomerDisplayBridge : public QObject {
    Q_OBJECT
public:
    // Loads the stored snapshot, starts the poll and listens to the host.
    explicit LocalCustomerDisplayBridge(platform::EngineContext& ctx);
    ~LocalCustomerDisplayBridge() override;

    const CustomerDisplaySnapshot& current() const { return current_; }
    // Makes it current, emits snapshotReceived before returning and stores
    // it on the next event-loop turn. After dispose only current changes.
    void pushLean(CustomerDisplaySnapshot snapshot);
    // changed() fires on the next event-loop turn after this engine wrote a
    // reply and after each pull or notify from the host.
    platform::ChangeNotifier& replySignals() { return replySignals_; }
    void dispose();
    bool isDisposed() const { return disposed_; }

    // Starts a read of the stored snapshot (what the poll and the host do).
    // Asked while a read or this engine's own write runs, it only asks for
    // one more read after them.
    void pull();

    // ---- replies, display side ------------------------------------------
    // Each writes only a reply its rules allow. The first three log a
    // failed write; the transfer one raises it and answers whether it wrote.
    QCoro::Task<void> submitMemberPhone(QString phone);
    QCoro::Task<void> submitConsentReply(bool accepted);
    QCoro::Task<void> submitTopupReply(QString network, QString phone, double amount);
    QCoro::Task<bool> submitTransferReply(QString field, QString requestId, QString value);

    // ---- replies, till side ---------------------------------------------
    // A reply is taken (and removed) only when this engine asked for it:
    // its time is not before the push that began showing the asking mode.
    // An older one is removed as stale. Unreadable replies and replies of
    // another type stay; store failures answer none (logged).
    QCoro::Task<std::optional<QString>> consumeMemberPhoneReply();
    QCoro::Task<std::optional<CustomerDisplayTopupReply>> consumeTopupReply();
    // True only for "accepted" exactly true.
    QCoro::Task<std::optional<bool>> consumeConsentReply();
    // Removes any transfer reply; answers its value only for this field and
    // request and a valid value. Store failures reach the caller.
    QCoro::Task<std::optional<QString>> consumeTransferReply(QString field, QString requestId);

    // Counters for tests and benchmarks.
    int readsStarted() const { return readsStarted_; }
    int decodes() const { return decodes_; }

Q_SIGNALS:
    void snapshotReceived(const korvanta::CustomerDisplaySnapshot& snapshot);

private:
    enum AskedFor { askedPhone, askedTopup, askedConsent, askedCount };

    static QCoro::Task<void> runRead(QPointer<LocalCustomerDisplayBridge> self, bool load);
    static QCoro::Task<void> runPersist(QPointer<LocalCustomerDisplayBridge> self,
                                        CustomerDisplaySnapshot snapshot);
    static QCoro::Task<void> writeReply(QPointer<LocalCustomerDisplayBridge> self, QString text);
    // The reply's text when it is a JSON object, else none.
    static QCoro::Task<std::optional<platform::Json>> readReply(
        QPointer<LocalCustomerDisplayBridge> self);
    // Whether a reply written at tsMs answers what this engine asked.
    bool isLive(AskedFor asked, const platform::Json& reply) const;
    void startRead(bool load);
    void afterWork();
    void fireReplySignals();
    qint64 nowMs() const;

    platform::EngineContext& ctx_;
    CustomerDisplaySnapshot current_;
    QString lastText_;
    platform::ScopedTimer poll_;
    platform::ChangeNotifier replySignals_;
    bool pulling_ = false;
    bool rerun_ = false;
    bool disposed_ = false;
    int persisting_ = 0;
    quint64 pushes_ = 0;
    std::optional<CustomerDisplayMode> lastPushedMode_;
    std::optional<qint64> askedAtMs_[askedCount];
    int readsStarted_ = 0;
    int decodes_ = 0;
};

// Follows the session and the shop settings in the till's engine: a new
// store id shows the idle snapshot; a new shop name or logo re-brands what
// is showing (the idle snapshot when the shop changed too).
std::unique_ptr<LocalCustomerDisplayBridge> createCustomerDisplayBridge(platform::Ref& ref);

inline const platform::Provider<LocalCustomerDisplayBridge> customerDisplayBridgeProvider{
    "customerDisplayBridge", createCustomerDisplayBridge};

}  // namespace korvanta
