/*
 * Turns the signal-based position source of Qt into a single awaitable position.
 * createDeviceLocator() wraps the platform source, whose updates and errors become positionFound
 * or failed; requestDevicePosition() waits for the first of these or for the time limit.
 * deviceLocateFailure() then sorts the resulting exception into a kind the caller can act on.
 */
#include "app/features/common/map/device_locator.h"

#include <QGeoPositionInfo>
#include <QGeoPositionInfoSource>

#include "platform/async/async.h"

namespace korvanta {

namespace {

class QtDeviceLocator : public DeviceLocator {
public:
    // source must not be null; createDeviceLocator() checks that. Parenting it to the locator
    // makes the locator its owner.
    explicit QtDeviceLocator(QGeoPositionInfoSource* source) : source_(source) {
        source_->setParent(this);
        connect(source_, &QGeoPositionInfoSource::positionUpdated, this,
                [this](const QGeoPositionInfo& info) {
                    const QGeoCoordinate c = info.coordinate();
                    // An update can arrive without a usable coordinate. It is reported as a
                    // failure, so the waiting caller gets an answer at once instead of sitting out
                    // the limit.
                    if (!c.isValid()) {
                        Q_EMIT failed(Failure::other, QStringLiteral("invalid coordinate"));
                        return;
                    }
                    Q_EMIT positionFound(c.latitude(), c.longitude());
                });
        connect(source_, &QGeoPositionInfoSource::errorOccurred, this,
                [this](QGeoPositionInfoSource::Error error) {
                    switch (error) {
                        case QGeoPositionInfoSource::AccessError:
                            Q_EMIT failed(Failure::accessDenied, QStringLiteral("AccessError"));
                            return;
                        case QGeoPositionInfoSource::UpdateTimeoutError:
                            Q_EMIT failed(Failure::timeout, QStringLiteral("UpdateTimeoutError"));
                            return;
                        // The remaining source errors share one kind; the number in the detail
                        // keeps them apart.
                        default:
                            Q_EMIT failed(Failure::other,
                                          QStringLiteral("PositionError %1").arg(int(error)));
                    }
                });
    }
    bool serviceEnabled() const override {
        return source_->supportedPositioningMethods() !=
               QGeoPositionInfoSource::NoPositioningMethods;
    }
    void requestUpdate(int timeoutMs) override { source_->requestUpdate(timeoutMs); }

private:
    QGeoPositionInfoSource* source_;
};

}  // namespace

std::unique_ptr<DeviceLocator> createDeviceLocator() {
    // Created without a parent, since the locator that will own it does not exist yet.
    QGeoPositionInfoSource* source = QGeoPositionInfoSource::createDefaultSource(nullptr);
    if (!source) return nullptr;
    return std::make_unique<QtDeviceLocator>(source);
}

namespace {
// Wraps the completer in a Task, the form handed to withTimeout().
QCoro::Task<MapLatLng> awaitPosition(platform::Completer<MapLatLng> answer) {
    co_return co_await answer;
}
}  // namespace

std::optional<DeviceLocator::Failure> deviceLocateFailure(std::exception_ptr error) {
    try {
        // Rethrowing is the way to learn the type behind an exception_ptr. error must hold an
        // exception, as rethrowing a null one is undefined.
        std::rethrow_exception(error);
    } catch (const platform::TimeoutError&) {
        return DeviceLocator::Failure::timeout;
    } catch (const DeviceLocateError& e) {
        return e.failure();
    } catch (...) {
    }
    return std::nullopt;
}

QCoro::Task<MapLatLng> requestDevicePosition(DeviceLocator& locator, platform::Timers& timers,
                                             qint64 limitMs) {
    platform::Completer<MapLatLng> answer;
    // The connections end with this frame, whichever way it ends.
    const auto receiver = std::make_unique<QObject>();
    // Each lambda holds its own copy of answer, and all copies stand for the same pending result.
    // receiver is the context object, so destroying it drops both connections.
    QObject::connect(&locator, &DeviceLocator::positionFound, receiver.get(),
                     [answer](double lat, double lng) mutable {
                         answer.complete(MapLatLng{lat, lng});
                     });
    QObject::connect(&locator, &DeviceLocator::failed, receiver.get(),
                     [answer](DeviceLocator::Failure failure, const QString& detail) mutable {
                         answer.completeError(DeviceLocateError(failure, detail));
                     });
    // Sent after both connections are made, so a locator that answers from inside requestUpdate()
    // is heard too. The same limit goes to the source and to the wait below, and either may end
    // first.
    locator.requestUpdate(int(limitMs));
    std::exception_ptr failure;
    try {
        co_return co_await platform::withTimeout(timers, awaitPosition(answer), limitMs);
    } catch (...) {
        // Kept aside so that the completer can be ended before the original exception goes on to
        // the caller.
        failure = std::current_exception();
    }
    // A wait that timed out still ends, so its frame does not linger.
    answer.completeError(platform::StateError(QStringLiteral("position request ended")));
    std::rethrow_exception(failure);
}

}  // namespace korvanta
