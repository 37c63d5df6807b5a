#pragma once
// New entries of the shop feed offered to the operating system's
// notification area, through the host's channel
// "korvanta/system_notifications". The user's switch (on unless stored off)
// decides; an id is offered once per engine. Nothing here fails towards its
// caller: a host without the channel shows nothing and grants nothing.

#include <QCoro/QCoroTask>
#include <QString>
#include <memory>

#include "app/domain/models/shop_books.h"

namespace korvanta::platform {
class EngineContext;
}

namespace korvanta {

// The trimmed title, else the type's Thai title.
QString shopSystemNotificationTitle(const ShopNotification& n);
// " · "-joined: the type's title, the actor, "ใบเสร็จ " + receipt number,
// the body and the amount in baht, each when there is one.
QString shopSystemNotificationBody(const ShopNotification& n);

// The host side of the channel, seen from the app.
class SystemNotificationBridge {
public:
    static constexpr const char* kChannel = "korvanta/system_notifications";

    // Every failure is swallowed.
    static QCoro::Task<void> show(platform::EngineContext& ctx, QString id, QString title,
                                  QString body);
    // False when the host answers no boolean, or fails.
    static QCoro::Task<bool> requestPermission(platform::EngineContext& ctx);
};

class SystemNotificationService {
public:
    static constexpr const char* kOptInKey = "korvanta_system_notifications_v1";
    static constexpr int kShownIdLimit = 400;

    explicit SystemNotificationService(platform::EngineContext& ctx);
    // The engine's one service.
    static SystemNotificationService& instance(platform::EngineContext& ctx);

    QCoro::Task<bool> isOptedIn();
    QCoro::Task<void> setOptedIn(bool value);
    // Asks the host only when opted in.
    QCoro::Task<bool> requestPermission();
    QCoro::Task<void> warmup();
    QCoro::Task<void> show(ShopNotification notification);

    struct State;

private:
    std::shared_ptr<State> d_;
};

}  // namespace korvanta
