#pragma once
// What the category and shelf order stores keep per engine: for each shop a
// chain of whole synchronisations and a chain of local read-modify-writes, so
// a local save waits only for another local step, never for the network; and
// the counter that makes each save's revision text unique.

#include <QString>
#include <QStringList>
#include <map>
#include <nlohmann/json_fwd.hpp>

#include "platform/async/async.h"
#include "platform/errors/errors.h"
#include "platform/time/time_source.h"

namespace korvanta {

// One per engine and store type (Store only tells the two apart).
template <typename Store>
class ShopOrderJobs {
public:
    platform::SerialChain& syncJobs(const QString& storeId) { return sync_[storeId]; }
    platform::SerialChain& localJobs(const QString& storeId) { return local_[storeId]; }

    // Microseconds since the epoch, "-" and this store's save counter: two
    // saves within one microsecond still get different revisions.
    QString nextRevision(const platform::Clock& clock) {
        return QString::number(clock.nowUtc().micros()) + QLatin1Char('-') +
               QString::number(++saves_);
    }

private:
    // Chains stay in place (a node map keeps references valid); an idle
    // chain holds nothing but an empty tail.
    std::map<QString, platform::SerialChain> sync_;
    std::map<QString, platform::SerialChain> local_;
    quint64 saves_ = 0;
};

// The failure of a cloud pull that already answered with the Thai text of
// it: a synchronisation shows that text as it stands instead of translating
// it a second time (which would drop its step and code).
class CloudPullFailure : public platform::StateError {
public:
    using StateError::StateError;
};
// The result message of a failed synchronisation.
QString orderSyncFailureMessage(std::exception_ptr error);

// A stored or downloaded id list: nulls dropped, every element as text and
// trimmed, empty texts dropped, only the first occurrence of an id kept.
// The caller has checked that the value is a list.
QStringList cleanOrderIds(const nlohmann::ordered_json& list);
// The same rule for ids already in text form.
QStringList cleanOrderIds(const QStringList& ids);

}  // namespace korvanta
