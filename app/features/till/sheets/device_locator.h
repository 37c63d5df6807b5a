#pragma once
// The device's position for the delivery map, behind a small interface so
// the sheet never sees the positioning headers and tests give their own.

#include <QObject>
#include <QString>
#include <memory>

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

// The platform's default position source, or null when there is none.
std::unique_ptr<DeviceLocator> createDeviceLocator();

}  // namespace korvanta
