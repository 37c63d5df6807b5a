#pragma once
// Pricing a delivery: the cashier pins the customer's house on the map, the
// sheet prices the straight-line trip from the shop's rates, lets the fee be
// corrected by hand and a courier be chosen, and answers a DeliveryQuote.
// It stores nothing itself.

#include <QCoro/QCoroTask>
#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

#include "app/domain/models/delivery.h"
#include "app/features/common/map/map_tiles.h"
#include "app/features/till/sheets/delivery_quote.h"
#include "platform/async/async.h"
#include "platform/time/time_source.h"

class QComboBox;
class QLabel;
class QLineEdit;

namespace korvanta {

namespace platform {
class EngineContext;
}
class DeviceLocator;
class PosButton;
class PosSpinner;
class SlippyMapWidget;

class DeliveryMapSheet : public QWidget {
    Q_OBJECT
public:
    static constexpr qint64 kLocateLimitMs = 15000;
    static constexpr int kNoticeMs = 3000;
    static constexpr int kStartZoom = 14;
    static constexpr int kHereZoom = 17;
    static constexpr double kHeightShare = 0.92;

    struct Options {
        // The device position; createDeviceLocator without one.
        std::function<std::unique_ptr<DeviceLocator>()> locator;
        // Tiles of the map; the build's source without one.
        std::function<MapTileSource*(QObject* parent)> tiles;
    };

    DeliveryMapSheet(platform::EngineContext& ctx, double currentFee, Options options = {},
                     QWidget* parent = nullptr);
    ~DeliveryMapSheet() override;

    // round(max(minFee, baseFee + max(0, km - freeKm) x perKm)), whole baht,
    // halves away from zero; 0 without a distance.
    static double feeFor(const DeliveryMapSettings& rates, std::optional<double> km);
    // No decimals when whole, else two.
    static QString feeFieldText(double fee);

    bool loading() const { return loading_; }
    bool locating() const { return locating_; }
    bool manual() const { return manual_; }
    const DeliveryMapSettings& settings() const { return settings_; }
    const QList<DeliveryCourier>& couriers() const { return couriers_; }
    const std::optional<QString>& chosenCourierId() const { return courierId_; }
    std::optional<MapLatLng> customerPin() const { return customer_; }
    SlippyMapWidget* map() const { return map_; }

    std::optional<double> distanceKm() const;
    double calcFee() const;
    double feeToSave() const;
    std::optional<DeliveryCourier> selectedCourier() const;
    std::optional<MapLatLng> shopPoint() const;

    void pinCustomerAt(double lat, double lng);
    void pinCustomerAtMapCenter();
    void onMapTap(double lat, double lng);
    void goToCurrentLocation();
    void recalcFeeFromMap();
    void openLocationSettings();
    void openCourierSettings();
    void save();
    void clearFee();
    void chooseCourier(std::optional<QString> id);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    static QCoro::Task<void> boot(QPointer<DeliveryMapSheet> self, double currentFee);
    static QCoro::Task<void> locate(QPointer<DeliveryMapSheet> self);
    void build();
    void rebuild();
    void toast(const QString& text);
    void close(std::optional<DeliveryQuote> answer);
    void closeThenOpen(const QString& location);
    bool isOwner() const;
    void setFieldText(const QString& text);

    platform::EngineContext* ctx_;
    Options options_;
    DeliveryMapSettings settings_;
    QList<DeliveryCourier> couriers_;
    std::optional<QString> courierId_;
    std::optional<MapLatLng> customer_;
    bool manual_ = false;
    bool loading_ = true;
    bool locating_ = false;
    bool settingField_ = false;
    bool closed_ = false;
    std::unique_ptr<DeviceLocator> locator_;
    // The position being sought; ended when the sheet goes so its wait ends.
    std::optional<platform::Completer<MapLatLng>> seeking_;
    platform::ScopedTimer locateLimit_;

    MapTileSource* tiles_ = nullptr;
    QLabel* help_ = nullptr;
    QWidget* banner_ = nullptr;
    QLabel* bannerText_ = nullptr;
    PosButton* bannerArrow_ = nullptr;
    SlippyMapWidget* map_ = nullptr;
    PosSpinner* busy_ = nullptr;
    QLabel* summary_ = nullptr;
    PosButton* pinButton_ = nullptr;
    PosButton* hereButton_ = nullptr;
    PosSpinner* hereBusy_ = nullptr;
    QComboBox* courier_ = nullptr;
    QLabel* courierHelp_ = nullptr;
    QLineEdit* fee_ = nullptr;
    QLabel* feeHelp_ = nullptr;
    PosButton* refresh_ = nullptr;
    PosButton* clear_ = nullptr;
    PosButton* main_ = nullptr;
};

// Shows the sheet as a selection page titled "เลือกจุดจัดส่ง"; none when it
// was closed without an answer.
QCoro::Task<std::optional<DeliveryQuote>> openDeliveryMapSheet(
    QWidget* context, double currentFee, DeliveryMapSheet::Options options = {});

}  // namespace korvanta
