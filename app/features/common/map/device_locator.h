#pragma once
// The device's position for the maps, behind a small interface so
// the pages never see the positioning headers and tests give their own.

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>
#include <exception>
#include <memory>
#include <optional>

#include "app/features/common/map/map_tiles.h"
#include "platform/errors/errors.h"

namespace korvanta::platform {
class Timers;
}

namespace korvanta {

class DeviceLocator : public QObject {
    Q_OBJECT
public:
    enum class Failure { accessDenied, timeout, other };

    using QObject::QObject;
    // False when the location service is off or the device has none.
    virtual bool serviceEnabled() const = 0;
    // One position; positionFound or failed follows.
    virtual void requestUpdate(int timeoutMs) = 0;

Q_SIGNALS:
    void positionFound(double lat, double lng);
    void failed(korvanta::DeviceLocator::Failure failure, const QString& detail);
};

// Why a position request ended without a position.
class DeviceLocateError : public platform::Error {
public:
    DeviceLocateError(DeviceLocator::Failure failure, QString detail)
        : platform::Error(std::move(detail)), failure_(failure) {}
    DeviceLocator::Failure failure() const { return failure_; }

private:
    DeviceLocator::Failure failure_;
};

// The platform's default position source, or null when there is none.
std::unique_ptr<DeviceLocator> createDeviceLocator();

// The kind of a failed requestDevicePosition: timeout for its limit or the
// source's own time-out; none for any other error.
std::optional<DeviceLocator::Failure> deviceLocateFailure(std::exception_ptr error);

// One position of locator within limitMs on timers. Fails with
// DeviceLocateError when the locator reports a failure and with
// platform::TimeoutError when the limit passes first. The locator must
// outlive the call's first step only: the request is sent at once.
QCoro::Task<MapLatLng> requestDevicePosition(DeviceLocator& locator, platform::Timers& timers,
                                             qint64 limitMs);

}  // namespace korvanta
