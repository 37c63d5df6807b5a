#pragma once
// The end of joining a shop server, once the till's login is kept and its
// cloud is up. A shop registered on this device joins only the server's shop
// of its own id: its records then go up (the hand-over the sync module
// installs, installShopServerHandOver) and it leaves device-only. A server
// shop of another id is refused while the device holds a device-only shop,
// so two shops are never merged.

#include <QCoro/QCoroTask>
#include <QString>
#include <functional>

#include "platform/state/engine_context.h"

namespace korvanta {

struct ShopServerHandOver {
    // Leaves device-only and pushes up what the server lacks.
    std::function<QCoro::Task<void>(platform::EngineContext&, QString shop)> run;
};

// "รหัสจับคู่นี้เป็นของร้านอื่น ..."
QString shopServerOtherShopMessage();

// Answers shop. On a refusal the till is signed out, its login and the
// server's address are forgotten, and the call fails with the message above.
QCoro::Task<QString> finishShopServerJoin(platform::EngineContext& ctx, QString shop);

}  // namespace korvanta
