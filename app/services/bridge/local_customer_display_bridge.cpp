/*
 * Carries customer-display snapshots from the till to the display, and the customer's replies
 * back, through two stored texts that engines share. A push shows at once in its own engine, then
 * is encoded, announced and stored on a later turn; another engine picks it up by a poll or a
 * notification, which both lead to runRead. Reads and writes keep out of each other's way through
 * pulling_, persisting_ and rerun_. Replies share one key: the submit methods check and write
 * them, the consume methods check, remove and return them. The factory at the end ties a bridge to
 * the session and shop settings.
 */
#include "app/services/bridge/local_customer_display_bridge.h"

#include <QCoro/QCoroTask>
#include <QMetaObject>
#include <QPointer>
#include <QRegularExpression>
#include <cmath>

#include "app/core/engine_services.h"
#include "app/core/providers/app_cells.h"
#include "app/core/shop_scope/durable_text.h"
#include "platform/async/async.h"
#include "platform/channels/method_channel.h"
#include "platform/errors/errors.h"
#include "platform/json/json.h"
#include "platform/log/log.h"
#include "platform/prefs/preference_store.h"
#include "platform/state/engine_context.h"

namespace korvanta {

using platform::Json;
using platform::jsonText;

namespace {

const QString kSnapshotKey = QString::fromLatin1(kCustomerDisplayKey);
const QString kReplyKey = QString::fromLatin1(kCustomerDisplayReplyKey);
const QString kWriteFailed = QStringLiteral("บันทึกข้อมูลจากจอลูกค้าไม่สำเร็จ");
constexpr int kMinPhoneDigits = 9;

// Call it from inside a catch block only, since it reads the exception being handled. The log gets
// the error's type, not its message.
void logFailure(const QString& prefix) {
    platform::debugLog(prefix + platform::errorTypeName(std::current_exception()));
}

// Keeps ASCII digits alone, so "081-234 5678" becomes "0812345678"; Thai digits are dropped like
// any other character.
QString digitsOf(const QString& text) {
    QString out;
    out.reserve(text.size());
    for (const QChar c : text)
        if (c >= u'0' && c <= u'9') out.append(c);
    return out;
}

// A text field of a reply; none when missing or of another type (such a
// reply is left where it is, like any unreadable one).
std::optional<QString> replyText(const Json& reply, const char* key) {
    const Json* v = platform::json::field(reply, key);
    if (!v || !v->is_string()) return std::nullopt;
    return platform::jsonToText(*v);
}

bool isAccountNo(const QString& v) {
    static const QRegularExpression re(
        QRegularExpression::anchoredPattern(QStringLiteral("[0-9]{6,20}")));
    return re.match(v).hasMatch();
}

// The lower limit applies to the trimmed name, the upper one to the name as it came. Lengths are
// UTF-16 units, so Thai vowel signs and tone marks count one each.
bool isAccountName(const QString& v) { return v.trimmed().size() >= 2 && v.size() <= 120; }

// An amount typed as text: a plain decimal number.
std::optional<double> decimalText(const QString& text) {
    static const QRegularExpression re(
        QRegularExpression::anchoredPattern(QStringLiteral("(?:[0-9]+(?:\\.[0-9]*)?|\\.[0-9]+)")));
    const QString t = text.trimmed();
    if (!re.match(t).hasMatch()) return std::nullopt;
    bool ok = false;
    const double v = t.toDouble(&ok);
    if (!ok) return std::nullopt;
    return v;
}

// Carries no data: its presence in an engine's context is the whole flag, set by
// markCustomerDisplayEngine and tested by isCustomerDisplayEngine.
struct DisplayEngineMark {};

}  // namespace

// ---- module functions -----------------------------------------------------------

std::optional<qint64> transferAmountSatang(const QString& text) {
    // The whole text must match, without spaces, sign or comma, so callers trim first. At most
    // nine digits before the point keep the result far inside qint64.
    static const QRegularExpression re(
        QRegularExpression::anchoredPattern(QStringLiteral("([0-9]{1,9})(?:\\.([0-9]{1,2}))?")));
    const QRegularExpressionMatch m = re.match(text);
    if (!m.hasMatch()) return std::nullopt;
    // Padded on the right so that one decimal means tens of satang: "12.5" gives the fraction "50"
    // and 12 * 100 + 50 = 1250, not 1205. Without decimals it becomes "00".
    QString fraction = m.captured(2);
    while (fraction.size() < 2) fraction.append(u'0');
    const qint64 satang = m.captured(1).toLongLong() * 100 + fraction.toLongLong();
    // "0" and "0.00" match the pattern but are not an amount to transfer.
    if (satang <= 0) return std::nullopt;
    return satang;
}

// Returns without waiting for the host, and a failure does not reach the caller. The context must
// outlive the detached call, which holds a plain pointer to it.
void notifyCustomerDisplayWrite(platform::EngineContext& ctx, const QString& key,
                                const QString& value) {
    // The lambda captures nothing and takes its values as parameters, which are copied into the
    // coroutine frame. Captures would live in the closure, and that is gone once this function
    // returns while the call may still be waiting.
    const auto run = [](platform::EngineContext* c, QString k, QString v) -> QCoro::Task<void> {
        try {
            co_await c->channels().invoke(
                QString::fromLatin1(kCustomerDisplayChannel), QStringLiteral("notifyUpdate"),
                platform::ChannelMap{{QStringLiteral("key"), k}, {QStringLiteral("value"), v}});
        } catch (const platform::MissingPluginError&) {
            // No host handler here (the display's engine): the poll carries it.
        } catch (...) {
            logFailure(QStringLiteral("notifyCustomerDisplayWrite failed: "));
        }
    };
    platform::detach(run(&ctx, key, value), QStringLiteral("notifyCustomerDisplayWrite"));
}

void listenExternalCustomerDisplayWrites(platform::EngineContext& ctx,
                                         std::function<void()> callback) {
    // Both methods only say that something changed; their arguments are not read, so the callback
    // has to look in the store itself.
    ctx.channels().setHandler(
        QString::fromLatin1(kCustomerDisplaySyncChannel),
        [callback](const platform::MethodCall& call) {
            if (call.method == QLatin1String("pull") || call.method == QLatin1String("notify"))
                callback();
        });
}

void markCustomerDisplayEngine(platform::EngineContext& ctx) {
    ctx.set(std::make_shared<DisplayEngineMark>());
}

bool isCustomerDisplayEngine(const platform::EngineContext& ctx) {
    return ctx.find<DisplayEngineMark>() != nullptr;
}

// ---- bridge ---------------------------------------------------------------------

LocalCustomerDisplayBridge::LocalCustomerDisplayBridge(platform::EngineContext& ctx)
    : ctx_(ctx), poll_(ctx.timers()) {
    // The first read shows what is already stored without waiting for a poll; the flag changes
    // nothing but the log text of a failure.
    startRead(true);
    poll_.startPeriodic(kCustomerDisplayPollMs, [this] { pull(); });
    // The handler stays with the engine's channels and can be called after the bridge is gone, so
    // it holds a guarded pointer instead of this.
    QPointer<LocalCustomerDisplayBridge> self(this);
    listenExternalCustomerDisplayWrites(ctx, [self] {
        if (!self || self->disposed_) return;
        // One notification does not tell a snapshot from a reply, so both are followed up.
        self->pull();
        self->fireReplySignals();
    });
}

LocalCustomerDisplayBridge::~LocalCustomerDisplayBridge() = default;

// Stops the poll and silences later signals, but the object must live on until its owner frees it.
// A push already queued is still written; a later one only updates current_.
void LocalCustomerDisplayBridge::dispose() {
    disposed_ = true;
    poll_.cancel();
}

// Milliseconds since the epoch in UTC, so reply times and asking times from engines on one device
// compare directly, whatever the time zone.
qint64 LocalCustomerDisplayBridge::nowMs() const { return ctx_.clock().nowUtc().micros() / 1000; }

// Listeners run on a later turn of the event loop, not inside the channel handler or the write
// that caused the signal. Disposal is checked again then, as it may happen in between.
void LocalCustomerDisplayBridge::fireReplySignals() {
    QPointer<LocalCustomerDisplayBridge> self(this);
    QMetaObject::invokeMethod(
        this,
        [self] {
            if (self && !self->disposed_) self->replySignals_.notifyListeners();
        },
        Qt::QueuedConnection);
}

void LocalCustomerDisplayBridge::pushLean(CustomerDisplaySnapshot snapshot) {
    // The pad a reply answers is the one shown since the mode began, so a
    // re-push of the same mode (every keystroke of the top-up page) keeps
    // the replies typed meanwhile.
    const auto asked = [](CustomerDisplayMode m) -> std::optional<AskedFor> {
        switch (m) {
            case CustomerDisplayMode::memberPhone:
                return askedPhone;
            case CustomerDisplayMode::serviceTopup:
                return askedTopup;
            case CustomerDisplayMode::serviceConsent:
                return askedConsent;
            default:
                return std::nullopt;
        }
    }(snapshot.mode);
    // Only a change of mode restarts the time. With the phone pad pushed at 1000 and 1500, a reply
    // of 1200 still counts; after idle and a new phone pad at 3000 it is too old.
    if (asked && lastPushedMode_ != snapshot.mode) askedAtMs_[*asked] = nowMs();
    lastPushedMode_ = snapshot.mode;
    current_ = std::move(snapshot);
    if (disposed_) return;
    // Lets a read that is already under way notice that its text may be outdated.
    ++pushes_;
    Q_EMIT snapshotReceived(current_);
    // Encoding waits for the next turn, so the push itself stays cheap.
    ++persisting_;
    QPointer<LocalCustomerDisplayBridge> self(this);
    // The copy s pins the snapshot of this push, since current_ may hold a newer one when the
    // queued call runs. The write is counted before queueing, so no read can start in the gap.
    QMetaObject::invokeMethod(
        this,
        [self, s = current_] {
            if (self)
                platform::detach(runPersist(self, s), QStringLiteral("customer display persist"));
        },
        Qt::QueuedConnection);
}

// Takes its arguments by value because it runs detached and outlives the call that started it. The
// guarded pointer must be checked again after each wait.
QCoro::Task<void> LocalCustomerDisplayBridge::runPersist(QPointer<LocalCustomerDisplayBridge> self,
                                                         CustomerDisplaySnapshot snapshot) {
    platform::EngineContext* ctx = &self->ctx_;
    try {
        const QString text = snapshot.encode(self->nowMs());
        // Set before the write, so this engine's own next read skips it.
        self->lastText_ = text;
        notifyCustomerDisplayWrite(*ctx, kSnapshotKey, text);
        co_await writeDurableText(*ctx, kSnapshotKey, text);
    } catch (...) {
        logFailure(QStringLiteral("customer display persist failed: "));
    }
    if (!self) co_return;
    // Reached after a failed write too; a count left above zero would hold back reads for good.
    --self->persisting_;
    self->afterWork();
}

void LocalCustomerDisplayBridge::pull() {
    if (disposed_) return;
    startRead(false);
}

// Starts a read unless one is running or a write is pending. Requests made meanwhile fold into one
// flag, so ten polls during a slow write lead to one read afterwards.
void LocalCustomerDisplayBridge::startRead(bool load) {
    // A read while this engine's write is on its way could find the older
    // text and show it again; it follows the write instead.
    if (pulling_ || persisting_ > 0) {
        rerun_ = true;
        return;
    }
    pulling_ = true;
    ++readsStarted_;
    platform::detach(runRead(QPointer<LocalCustomerDisplayBridge>(this), load),
                     QStringLiteral("customer display pull"));
}

void LocalCustomerDisplayBridge::afterWork() {
    // Called at the end of reads and writes alike; the one that finishes last starts the postponed
    // read. The flag is cleared first, because pull may have to set it again.
    if (pulling_ || persisting_ > 0 || !rerun_) return;
    rerun_ = false;
    pull();
}

QCoro::Task<void> LocalCustomerDisplayBridge::runRead(QPointer<LocalCustomerDisplayBridge> self,
                                                      bool load) {
    platform::EngineContext* ctx = &self->ctx_;
    const quint64 pushesBefore = self->pushes_;
    try {
        platform::PreferenceStore& prefs = installedService<platform::PreferenceStore>(*ctx);
        // Another engine may have written since this one loaded its preferences, so the cached
        // values are refreshed before reading.
        co_await prefs.reload();
        if (!self) co_return;
        const std::optional<QString> text = co_await readDurableText(*ctx, kSnapshotKey);
        if (!self) co_return;
        if (self->pushes_ != pushesBefore) {
            // Pushed meanwhile: what was read may be older than what shows.
            self->rerun_ = true;
        } else if (text && !text->isEmpty() && *text != self->lastText_) {
            // Reached only for text that differs from the last one seen, so an idle poll costs no
            // decoding and emits nothing.
            ++self->decodes_;
            const Json parsed = platform::jsonParse(*text);
            if (parsed.is_object()) {
                CustomerDisplaySnapshot snapshot = CustomerDisplaySnapshot::fromJson(parsed);
                // Remembered only after decoding worked. Text that throws or is no object leaves
                // the shown snapshot alone and is tried again by the next read.
                self->lastText_ = *text;
                self->current_ = std::move(snapshot);
                if (!self->disposed_) Q_EMIT self->snapshotReceived(self->current_);
            }
        }
    } catch (...) {
        logFailure(load ? QStringLiteral("customer display hydrate failed: ")
                        : QStringLiteral("customer display pull failed: "));
    }
    if (!self) co_return;
    // Cleared on success and failure alike, before afterWork, which would otherwise see a read
    // still running and do nothing.
    self->pulling_ = false;
    self->afterWork();
}

// ---- replies: display side ------------------------------------------------------

QCoro::Task<void> LocalCustomerDisplayBridge::writeReply(QPointer<LocalCustomerDisplayBridge> self,
                                                         QString text) {
    platform::EngineContext* ctx = &self->ctx_;
    platform::PreferenceStore& prefs = installedService<platform::PreferenceStore>(*ctx);
    // There is one slot for replies of every type, so a new reply replaces one the till has not
    // consumed yet.
    const bool written = co_await prefs.setString(kReplyKey, text);
    // A refused write becomes an exception, so callers have one failure path; submitTransferReply
    // lets it through with this text.
    if (!written) throw platform::StateError(kWriteFailed);
    if (!self) co_return;
    // Announced only after the write, so an engine that reads on this signal can find the reply.
    notifyCustomerDisplayWrite(*ctx, kReplyKey, text);
    self->fireReplySignals();
}

QCoro::Task<void> LocalCustomerDisplayBridge::submitMemberPhone(QString phone) {
    const QString digits = digitsOf(phone);
    // Too few digits end the call without a write or a message: "0812" is ignored, and an earlier
    // reply stays in place.
    if (digits.size() < kMinPhoneDigits) co_return;
    Json reply = Json::object();
    reply["type"] = "memberPhone";
    reply["phone"] = jsonText(digits);
    reply["ts"] = nowMs();
    try {
        co_await writeReply(QPointer<LocalCustomerDisplayBridge>(this), platform::jsonDump(reply));
    } catch (...) {
        logFailure(QStringLiteral("submitMemberPhone failed: "));
    }
}

QCoro::Task<void> LocalCustomerDisplayBridge::submitConsentReply(bool accepted) {
    Json reply = Json::object();
    reply["type"] = "consent";
    reply["accepted"] = accepted;
    reply["step"] = "";
    reply["ts"] = nowMs();
    try {
        co_await writeReply(QPointer<LocalCustomerDisplayBridge>(this), platform::jsonDump(reply));
    } catch (...) {
        logFailure(QStringLiteral("submitConsentReply failed: "));
    }
}

QCoro::Task<void> LocalCustomerDisplayBridge::submitTopupReply(QString network, QString phone,
                                                               double amount) {
    const QString digits = digitsOf(phone);
    const QString net = network.trimmed();
    // The comparison is written as !(amount > 0) so that it fails for NaN as well; isfinite also
    // keeps out infinity.
    if (digits.size() < kMinPhoneDigits || net.isEmpty() || !std::isfinite(amount) || !(amount > 0))
        co_return;
    Json reply = Json::object();
    reply["type"] = "topup";
    reply["network"] = jsonText(net);
    reply["phone"] = jsonText(digits);
    reply["amount"] = platform::jsonDouble(amount);
    reply["ts"] = nowMs();
    try {
        co_await writeReply(QPointer<LocalCustomerDisplayBridge>(this), platform::jsonDump(reply));
    } catch (...) {
        logFailure(QStringLiteral("submitTopupReply failed: "));
    }
}

// False means the input was refused and nothing was written, while a failed write throws. The
// reply carries no time, because consumeTransferReply matches it by request id and field instead
// of by when it was asked.
QCoro::Task<bool> LocalCustomerDisplayBridge::submitTransferReply(QString field, QString requestId,
                                                                  QString value) {
    if (requestId.isEmpty()) co_return false;
    QString v;
    if (field == QLatin1String("accountNo")) {
        v = digitsOf(value);
        if (v.size() < 6 || v.size() > 20) co_return false;
    } else if (field == QLatin1String("accountName")) {
        v = value.trimmed();
        if (v.size() < 2 || v.size() > 120) co_return false;
    } else if (field == QLatin1String("amount")) {
        // Checked in satang but sent as typed: "12.5" stays "12.5", and the reader converts it
        // itself.
        v = value.trimmed();
        if (!transferAmountSatang(v)) co_return false;
    } else if (field == QLatin1String("bank")) {
        v = value.trimmed();
        if (v.isEmpty()) co_return false;
    } else {
        co_return false;
    }
    Json reply = Json::object();
    reply["type"] = "transfer";
    reply["requestId"] = jsonText(requestId);
    reply["field"] = jsonText(field);
    reply["value"] = jsonText(v);
    co_await writeReply(QPointer<LocalCustomerDisplayBridge>(this), platform::jsonDump(reply));
    co_return true;
}

// ---- replies: till side ---------------------------------------------------------

QCoro::Task<std::optional<Json>> LocalCustomerDisplayBridge::readReply(
    QPointer<LocalCustomerDisplayBridge> self) {
    platform::EngineContext* ctx = &self->ctx_;
    platform::PreferenceStore& prefs = installedService<platform::PreferenceStore>(*ctx);
    co_await prefs.reload();
    if (!self) co_return std::nullopt;
    const std::optional<QString> text = prefs.getString(kReplyKey);
    if (!text || text->isEmpty()) co_return std::nullopt;
    std::optional<Json> parsed = platform::jsonTryParse(*text);
    // Unreadable text is left in the store and answers none; the next submitted reply overwrites
    // it.
    if (!parsed || !parsed->is_object()) co_return std::nullopt;
    co_return parsed;
}

// Tells whether a reply was given since this bridge last began asking for it. If it never asked,
// or the reply has no numeric time, the answer is no; the same millisecond still counts.
bool LocalCustomerDisplayBridge::isLive(AskedFor asked, const Json& reply) const {
    const std::optional<qint64>& since = askedAtMs_[asked];
    if (!since) return false;
    const Json* ts = platform::json::field(reply, "ts");
    if (!ts || !ts->is_number()) return false;
    return ts->get<double>() >= double(*since);
}

QCoro::Task<std::optional<QString>> LocalCustomerDisplayBridge::consumeMemberPhoneReply() {
    QPointer<LocalCustomerDisplayBridge> self(this);
    platform::EngineContext* ctx = &ctx_;
    try {
        const std::optional<Json> reply = co_await readReply(self);
        if (!reply || !self) co_return std::nullopt;
        // A reply of another type stays stored for the method that consumes it.
        if (replyText(*reply, "type") != QLatin1String("memberPhone")) co_return std::nullopt;
        const QString digits = digitsOf(replyText(*reply, "phone").value_or(QString()));
        if (digits.size() < kMinPhoneDigits) co_return std::nullopt;
        // Judged before the removal is awaited, since the bridge can be gone or have asked anew by
        // the time that ends.
        const bool live = isLive(askedPhone, *reply);
        // A stale reply is removed as well, so it does not come up at every check. If the removal
        // throws, the answer is none and the digits are not handed out.
        co_await removeDurableText(*ctx, kReplyKey);
        if (!live) co_return std::nullopt;
        co_return digits;
    } catch (...) {
        logFailure(QStringLiteral("consumeMemberPhoneReply failed: "));
    }
    co_return std::nullopt;
}

QCoro::Task<std::optional<CustomerDisplayTopupReply>>
LocalCustomerDisplayBridge::consumeTopupReply() {
    QPointer<LocalCustomerDisplayBridge> self(this);
    platform::EngineContext* ctx = &ctx_;
    try {
        const std::optional<Json> reply = co_await readReply(self);
        if (!reply || !self) co_return std::nullopt;
        if (replyText(*reply, "type") != QLatin1String("topup")) co_return std::nullopt;
        CustomerDisplayTopupReply out;
        out.phone = digitsOf(replyText(*reply, "phone").value_or(QString()));
        out.network = replyText(*reply, "network").value_or(QString()).trimmed();
        std::optional<double> amount;
        if (const Json* a = platform::json::field(*reply, "amount")) {
            // The amount may be a JSON number or text such as "100.50"; another type leaves it
            // unset, and the reply is then neither removed nor returned.
            if (a->is_number())
                amount = a->get<double>();
            else if (a->is_string())
                amount = decimalText(platform::jsonToText(*a));
        }
        if (out.phone.size() < kMinPhoneDigits || out.network.isEmpty() || !amount ||
            !std::isfinite(*amount) || !(*amount > 0))
            co_return std::nullopt;
        out.amount = *amount;
        const bool live = isLive(askedTopup, *reply);
        co_await removeDurableText(*ctx, kReplyKey);
        if (!live) co_return std::nullopt;
        co_return out;
    } catch (...) {
        logFailure(QStringLiteral("consumeTopupReply failed: "));
    }
    co_return std::nullopt;
}

QCoro::Task<std::optional<bool>> LocalCustomerDisplayBridge::consumeConsentReply() {
    QPointer<LocalCustomerDisplayBridge> self(this);
    platform::EngineContext* ctx = &ctx_;
    try {
        const std::optional<Json> reply = co_await readReply(self);
        if (!reply || !self) co_return std::nullopt;
        if (replyText(*reply, "type") != QLatin1String("consent")) co_return std::nullopt;
        const Json* accepted = platform::json::field(*reply, "accepted");
        // Only a JSON true is consent. A missing or differently typed value gives false, which is
        // a refusal and not the same as none, the result for no reply.
        const bool yes = accepted && accepted->is_boolean() && accepted->get<bool>();
        const bool live = isLive(askedConsent, *reply);
        co_await removeDurableText(*ctx, kReplyKey);
        if (!live) co_return std::nullopt;
        co_return yes;
    } catch (...) {
        logFailure(QStringLiteral("consumeConsentReply failed: "));
    }
    co_return std::nullopt;
}

QCoro::Task<std::optional<QString>> LocalCustomerDisplayBridge::consumeTransferReply(
    QString field, QString requestId) {
    QPointer<LocalCustomerDisplayBridge> self(this);
    platform::EngineContext* ctx = &ctx_;
    // Store failures pass on; an unreadable reply answers none.
    const std::optional<Json> reply = co_await readReply(self);
    if (!reply || !self) co_return std::nullopt;
    if (replyText(*reply, "type") != QLatin1String("transfer")) co_return std::nullopt;
    // Removed before the request and field are compared, so a reply to an earlier request is
    // cleared away too. A failed removal throws to the caller.
    co_await removeDurableText(*ctx, kReplyKey);
    const auto text = [&](const char* key) { return replyText(*reply, key).value_or(QString()); };
    if (text("requestId") != requestId || text("field") != field) co_return std::nullopt;
    const QString value = text("value");
    if (value.isEmpty()) co_return std::nullopt;
    // The value is checked again here because it comes from the store, not straight from
    // submitTransferReply. An unlisted field such as bank only has to be non-empty.
    if (field == QLatin1String("amount") && !transferAmountSatang(value)) co_return std::nullopt;
    if (field == QLatin1String("accountNo") && !isAccountNo(value)) co_return std::nullopt;
    if (field == QLatin1String("accountName") && !isAccountName(value)) co_return std::nullopt;
    co_return value;
}

// ---- cell -----------------------------------------------------------------------

namespace {

// No session gives none, so signing out or in counts as a change of shop.
std::optional<QString> storeIdOf(const SessionPtr& session) {
    if (!session) return std::nullopt;
    return session->storeId;
}

}  // namespace

std::unique_ptr<LocalCustomerDisplayBridge> createCustomerDisplayBridge(platform::Ref& ref) {
    platform::EngineContext& ctx = ref.engine();
    auto bridge = std::make_unique<LocalCustomerDisplayBridge>(ctx);
    LocalCustomerDisplayBridge* raw = bridge.get();
    // The listeners below hold the raw pointer, so the bridge must stay alive as long as they can
    // run.
    ref.onDispose([raw] { raw->dispose(); });
    // The display's engine shows what the till pushes, nothing of its own.
    if (isCustomerDisplayEngine(ctx)) return bridge;
    ref.listen(sessionProvider, [raw](const SessionPtr* prev, const SessionPtr& next) {
        // A new session of the same shop keeps the display as it is. A different shop clears it to
        // idle, so one shop's content does not stay up under another.
        if (prev && storeIdOf(*prev) == storeIdOf(next)) return;
        raw->pushLean(CustomerDisplaySnapshot::idle());
    });
    ref.listen(shopSettingsProvider, [raw](const ShopSettings* prev, const ShopSettings& next) {
        // Settings changes that do not show on the display cause no push.
        if (prev && prev->storeId == next.storeId && prev->shopName == next.shopName &&
            prev->logoBytes == next.logoBytes)
            return;
        const bool sameShop = prev && prev->storeId == next.storeId;
        // A new name or logo in the same shop keeps what is shown, such as a sale in progress, and
        // changes only the branding. With another shop, or no previous settings, the branding goes
        // on an idle screen.
        const CustomerDisplaySnapshot base =
            sameShop ? raw->current() : CustomerDisplaySnapshot::idle();
        raw->pushLean(base.withShopBranding(next));
    });
    return bridge;
}

}  // namespace korvanta
