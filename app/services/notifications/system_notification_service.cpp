/*
 * Offers feed rows to the host's notification area over a method channel.
 * SystemNotificationService decides whether a row goes out, from the user's switch and the ids
 * already offered, and SystemNotificationBridge makes the channel call and turns its failures into
 * log lines. The switch and the remembered ids live in one State per service, which the coroutines
 * that wait on the host or the store share. A row passes the id check, then the switch, is
 * remembered, and only then reaches the channel.
 */
#include "app/services/notifications/system_notification_service.h"

#include <QHash>
#include <QSet>
#include <QStringList>
#include <list>
#include <optional>

#include "app/core/engine_services.h"
#include "app/core/money_format.h"
#include "platform/channels/method_channel.h"
#include "platform/errors/errors.h"
#include "platform/log/log.h"
#include "platform/prefs/preference_store.h"
#include "platform/state/engine_context.h"

namespace korvanta {

namespace {

// A host without the channel fails every call the same way: one line per
// engine and kind is enough.
struct BridgeFailureLog {
    QSet<QString> seen;
};

// The key is the whole line, method and error type together: "show" and "requestPermission"
// failing with the same error give two lines, and a hundred equal failures of "show" give one.
void logBridgeFailure(platform::EngineContext& ctx, const QString& method,
                      std::exception_ptr error) {
    const QString line = QStringLiteral("system notifications ") + method +
                         QStringLiteral(" failed: ") + platform::errorTypeName(error);
    auto& log = ctx.get<BridgeFailureLog>();
    if (log.seen.contains(line)) return;
    log.seen.insert(line);
    platform::debugLog(line);
}

}  // namespace

QString shopSystemNotificationTitle(const ShopNotification& n) {
    const QString title = n.title.trimmed();
    return title.isEmpty() ? shopNotificationTitle(n.type) : title;
}

// The type's title is always the first part and blank parts leave no stray separator: with only
// receipt "R7" set the result is that title, " · " and "ใบเสร็จ R7". The amount is tested for
// presence, not value, so an amount of 0 is still printed.
QString shopSystemNotificationBody(const ShopNotification& n) {
    QStringList parts{shopNotificationTitle(n.type)};
    if (const QString actor = n.actor.trimmed(); !actor.isEmpty()) parts << actor;
    if (const QString receipt = n.receiptNo.trimmed(); !receipt.isEmpty())
        parts << QStringLiteral("ใบเสร็จ ") + receipt;
    if (const QString body = n.body.trimmed(); !body.isEmpty()) parts << body;
    if (n.amount) parts << formatSlipMoney(*n.amount) + QStringLiteral(" บาท");
    return parts.join(QStringLiteral(" · "));
}

QCoro::Task<void> SystemNotificationBridge::show(platform::EngineContext& ctx, QString id,
                                                 QString title, QString body) {
    platform::EngineContext* engine = &ctx;
    try {
        platform::ChannelMap args{{QStringLiteral("id"), id},
                                  {QStringLiteral("title"), title},
                                  {QStringLiteral("body"), body}};
        co_await platform::MethodChannel(ctx, QLatin1String(kChannel))
            .invokeMethod(QStringLiteral("show"), std::move(args));
    } catch (...) {
        logBridgeFailure(*engine, QStringLiteral("show"), std::current_exception());
    }
}

QCoro::Task<bool> SystemNotificationBridge::requestPermission(platform::EngineContext& ctx) {
    platform::EngineContext* engine = &ctx;
    try {
        const platform::ChannelValue answer =
            co_await platform::MethodChannel(ctx, QLatin1String(kChannel))
                .invokeMethod(QStringLiteral("requestPermission"));
        // The type is checked before the value, so an empty or non-boolean answer counts as not
        // granted.
        co_return answer.isBool() && answer.toBool();
    } catch (...) {
        logBridgeFailure(*engine, QStringLiteral("requestPermission"), std::current_exception());
    }
    co_return false;
}

// Held by shared_ptr so that a coroutine waiting on the host keeps it alive after the service is
// gone. The engine pointer is not owned and must outlive those coroutines.
struct SystemNotificationService::State {
    platform::EngineContext* ctx = nullptr;
    // Empty until the switch is first read or set; afterwards the preference store is not read
    // again.
    std::optional<bool> optedIn;
    std::list<QString> shownOrder;  // oldest first
    QHash<QString, std::list<QString>::iterator> shown;

    // A switch that was never stored, or can't be read, counts as on, and that answer is cached
    // like a stored one.
    bool readOptIn() {
        if (optedIn) return *optedIn;
        bool value = true;
        try {
            if (const auto stored = installedService<platform::PreferenceStore>(*ctx).getBool(
                    QLatin1String(kOptInKey)))
                value = *stored;
        } catch (const std::exception& e) {
            platform::debugLog(QStringLiteral("system notifications switch unreadable: ") +
                               platform::errorTypeName(e));
        }
        optedIn = value;
        return value;
    }
    // The id must not be in the list yet, which show checks first. A duplicate would sit twice in
    // the list but once in the hash, and dropping its older entry would forget the id too early.
    void remember(const QString& id) {
        shownOrder.push_back(id);
        shown.insert(id, std::prev(shownOrder.end()));
        // With the limit at 400, the 401st id pushes out the oldest, which could then be offered
        // again.
        while (int(shownOrder.size()) > kShownIdLimit) {
            shown.remove(shownOrder.front());
            shownOrder.pop_front();
        }
    }
};

SystemNotificationService::SystemNotificationService(platform::EngineContext& ctx)
    : d_(std::make_shared<State>()) {
    d_->ctx = &ctx;
}

SystemNotificationService& SystemNotificationService::instance(platform::EngineContext& ctx) {
    return ctx.get<SystemNotificationService>();
}

QCoro::Task<bool> SystemNotificationService::isOptedIn() { co_return d_->readOptIn(); }

QCoro::Task<void> SystemNotificationService::setOptedIn(bool value) {
    const std::shared_ptr<State> d = d_;
    // Set before the write, so a show during the wait already follows the new choice. It stays in
    // force for this service even when storing it fails.
    d->optedIn = value;
    try {
        const bool written = co_await installedService<platform::PreferenceStore>(*d->ctx).setBool(
            QLatin1String(kOptInKey), value);
        if (!written)
            platform::debugLog(QStringLiteral("system notifications switch not stored: refused"));
    } catch (...) {
        platform::debugLog(QStringLiteral("system notifications switch not stored: ") +
                           platform::errorTypeName(std::current_exception()));
    }
    // Asked whether or not the write succeeded. It needs no try block, since the bridge turns its
    // own failures into false.
    if (value) co_await SystemNotificationBridge::requestPermission(*d->ctx);
}

QCoro::Task<bool> SystemNotificationService::requestPermission() {
    const std::shared_ptr<State> d = d_;
    // False here can mean that the switch is off and the host was never asked.
    if (!d->readOptIn()) co_return false;
    const bool granted = co_await SystemNotificationBridge::requestPermission(*d->ctx);
    co_return granted;
}

QCoro::Task<void> SystemNotificationService::warmup() {
    const std::shared_ptr<State> d = d_;
    if (!d->readOptIn()) co_return;
    co_await SystemNotificationBridge::requestPermission(*d->ctx);
}

QCoro::Task<void> SystemNotificationService::show(ShopNotification notification) {
    const std::shared_ptr<State> d = d_;
    // A row without an id can't be told from a repeat, so it is dropped.
    if (notification.id.isEmpty() || d->shown.contains(notification.id)) co_return;
    const bool on = co_await isOptedIn();
    if (!on) co_return;
    // Remembered before the channel call, so a second show of the row during the wait stops at the
    // check above; a failed call is not tried again. A row stopped by the switch isn't remembered
    // and can still be offered once the switch is on.
    d->remember(notification.id);
    co_await SystemNotificationBridge::show(*d->ctx, notification.id,
                                            shopSystemNotificationTitle(notification),
                                            shopSystemNotificationBody(notification));
}

}  // namespace korvanta
