/*
 * Adapts Qt's position source to DeviceLocator, so callers deal only with positionFound and
 * failed. The constructor wires the source's signals first; requestUpdate then starts one request,
 * whose outcome comes back through those connections.
 */
#include "app/features/till/sheets/device_locator.h"

#include <QGeoPositionInfo>
#include <QGeoPositionInfoSource>

namespace korvanta {

namespace {

// Declares no signals of its own and emits the inherited ones, so it needs no Q_OBJECT.
class QtDeviceLocator : public DeviceLocator {
public:
    // Takes over the source: as a child object it is deleted together with the locator.
    explicit QtDeviceLocator(QGeoPositionInfoSource* source) : source_(source) {
        source_->setParent(this);
        connect(source_, &QGeoPositionInfoSource::positionUpdated, this,
                [this](const QGeoPositionInfo& info) {
                    const QGeoCoordinate c = info.coordinate();
                    // An update may arrive without a usable coordinate; it is reported as a
                    // failure so positionFound carries only valid positions.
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
    QGeoPositionInfoSource* source = QGeoPositionInfoSource::createDefaultSource(nullptr);
    // Null is passed on when the platform offers no source, so check the result before calling it.
    if (!source) return nullptr;
    return std::make_unique<QtDeviceLocator>(source);
}

}  // namespace korvanta
