#pragma once
// Removes every local trace of deleted shops: fence them first, then rewrite
// the preference store as the cleaning plan says. Safe to run again.

#include <QCoro/QCoroTask>
#include <QSet>
#include <QString>
#include <QStringList>
#include <functional>

namespace korvanta::platform {
class EngineContext;
}

namespace korvanta {

struct AccountDeletionPurgeCallbacks {
    std::function<QCoro::Task<void>(QSet<QString>)> beforePurge;
    std::function<QCoro::Task<void>(QSet<QString>)> afterPurge;
};

QCoro::Task<void> purgeDeletedShops(platform::EngineContext& ctx, QString scope,
                                    QStringList storeIds,
                                    AccountDeletionPurgeCallbacks callbacks = {});

}  // namespace korvanta
