/*
 * Answers each pull by logging its name and finishing without an error, so a caller awaiting it
 * carries on with nothing merged.
 */
#include "app/core/seams/background_pulls.h"

#include "platform/json/json.h"
#include "platform/log/log.h"

namespace korvanta {

QCoro::Task<void> UnavailableBackgroundShopPulls::pullFromCloud(BackgroundShopPull which, QString) {
    platform::debugLog(
        QStringLiteral("BackgroundShopPulls not available yet: ") +
        QString::fromLatin1(platform::json::enumName(which, kBackgroundShopPullNames)));
    co_return;
}

}  // namespace korvanta
