#pragma once
// Every demo day starts as a new shop: before a demo shop opens, whatever the
// device still keeps for demo ids of earlier days is removed.

#include <QCoro/QCoroTask>
#include <QString>

namespace korvanta::platform {
class EngineContext;
}

namespace korvanta {

// For a demo store id: re-reads the preference store and, in every shop key
// family, removes the keys of expired demo ids and prunes them from the
// values shared with other shops. Other ids: nothing. Never fails.
QCoro::Task<void> removeExpiredDemoCache(platform::EngineContext& ctx, QString storeId);

}  // namespace korvanta
