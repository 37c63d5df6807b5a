/*
 * Both calls succeed without keeping anything: hydrating is silent, and registering drops its
 * arguments and logs a line each time.
 */
#include "app/core/seams/platform_store.h"

#include "platform/log/log.h"

namespace korvanta {

QCoro::Task<void> UnavailablePlatformStore::hydrate() { co_return; }

QCoro::Task<void> UnavailablePlatformStore::registerShop(QString, QString, QString, QString,
                                                         QString) {
    platform::debugLog(QStringLiteral("PlatformStore not available yet"));
    co_return;
}

}  // namespace korvanta
