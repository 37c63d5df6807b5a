#pragma once
// Keeps the published price-check catalog in step with the shop's catalog:
// while a shop is signed in, its catalog is ready and its link is on, a
// change of the catalog or of the shop settings publishes again 3 s after
// the last change, but only when the snapshot's digest or the shop name
// differs from what was published. A failed publish is tried again after
// 30 s while the link stays on. One run at a time; a run asked for during
// one runs once more after it. Nothing here is ever shown to the user.
//
// A non-visual object owned by the application widget: it lives as long
// as that widget is shown.

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <memory>
#include <optional>

#include "app/services/price_check/price_check_link.h"
#include "platform/state/provider_container.h"
#include "platform/time/time_source.h"

namespace korvanta::platform {
class EngineContext;
}

namespace korvanta {

class PriceCheckCatalogSync : public QObject {
public:
    static constexpr qint64 kDebounceMs = 3000;
    static constexpr qint64 kRetryMs = 30000;

    PriceCheckCatalogSync(platform::EngineContext& ctx, QObject* owner);
    ~PriceCheckCatalogSync() override;

    // For tests: whether a delayed run is pending.
    bool hasPendingTimer() const;
    bool isRunning() const { return running_; }

private:
    void rebuild();
    void schedule();
    void startTimer(qint64 ms);
    void fire(platform::TimerId id);
    static QCoro::Task<void> sync(QPointer<PriceCheckCatalogSync> self);

    platform::EngineContext& ctx_;
    platform::TimerId timer_ = 0;
    // Retry timers that a later timer took the place of: they still run,
    // and end with this object.
    QSet<platform::TimerId> earlierTimers_;
    std::shared_ptr<const PriceCheckLink> link_;
    bool running_ = false;
    bool rerun_ = false;
    std::optional<QString> lastSha256_;
    std::optional<QString> lastShopName_;

    QString watchedStore_;
    platform::Subscription linkWatch_;
    platform::Subscription revisionListener_;
    platform::Subscription settingsListener_;
};

}  // namespace korvanta
