#pragma once
// "/admin/settings/location": the owner's page for what the till's delivery
// sheet prices with: the shop's position (pinned on the map or taken from
// the device) and the delivery rates by distance. The position goes to the
// shop profile and to this device's delivery record; the rates only to the
// delivery record (and through it to the shop's other devices).
//
// Object names: owner-only text "location_owner_settings_notice", status
// "location_status_title" / "location_status_detail", buttons
// "shop_location_open_map", "shop_location_save_here", ring
// "location_rates_loading", fields "location_per_km", "location_base_fee",
// "location_free_km", "location_min_fee", example lines
// "location_example_3", "location_example_5", "location_example_formula",
// save "location_save_rates".

#include <QCoro/QCoroTask>
#include <QList>
#include <QPointer>
#include <QWidget>
#include <optional>

#include "app/domain/models/delivery.h"
#include "app/domain/models/session_records.h"
#include "app/features/admin/location/shop_location_map_picker.h"

class QBoxLayout;
class QGridLayout;
class QLabel;
class QLineEdit;
class QStackedWidget;

namespace korvanta {

class PosButton;
class PosSpinner;

class SettingsLocationPage : public QWidget {
    Q_OBJECT
public:
    static constexpr qint64 kLocateLimitMs = 15000;
    static constexpr int kMaxColumnWidth = 1040;
    // From this inner card width on, the rate fields stand two to a row.
    static constexpr int kTwoUpWidth = 600;
    static constexpr int kSideBySideButtons = 520;

    struct Options {
        DeviceLocatorFactory locator;
    };

    // No decimals when the value equals itself rounded half away from zero,
    // else exactly two: 20 → "20", 12.5 → "12.50".
    static QString fmtNum(double value);
    // The text trimmed, "," removed, read as a decimal; fallback unless it
    // reads, is finite and is not negative.
    static double parseBaht(const QString& text, double fallback);
    // max(base + max(0, km − free) × perKm, min), whole baht, halves away
    // from zero.
    static double exampleFee(const DeliveryMapSettings& rates, double km);

    explicit SettingsLocationPage(platform::EngineContext& ctx, Options options = {},
                                  QWidget* parent = nullptr);
    ~SettingsLocationPage() override;

    bool loading() const { return loading_; }
    bool locating() const { return locating_; }
    bool picking() const { return picking_; }
    bool saving() const { return saving_; }
    // The rates last loaded or saved.
    const DeliveryMapSettings& savedRates() const { return rates_; }
    // Those rates with each field's value laid over them.
    DeliveryMapSettings draftRates() const;

    void saveRates();
    void saveHere();
    void chooseOnMap();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    static QCoro::Task<void> loadRates(QPointer<SettingsLocationPage> self, QString storeId);
    static QCoro::Task<void> runSaveRates(QPointer<SettingsLocationPage> self);
    static QCoro::Task<void> runSaveHere(QPointer<SettingsLocationPage> self);
    static QCoro::Task<void> runChooseOnMap(QPointer<SettingsLocationPage> self);
    // Throws what the profile or the delivery store throws.
    static QCoro::Task<void> persistLocation(QPointer<SettingsLocationPage> self, MapLatLng point);

    bool isOwner() const;
    bool allow();
    QString saveStoreId() const;
    void toast(const QString& text);
    void applyRatesToFields();
    void placeFields(bool twoUp);
    void redraw();

    platform::EngineContext* ctx_;
    Options options_;
    StoreSession session_;
    DeliveryMapSettings rates_;
    bool loading_ = true;
    bool locating_ = false;
    bool picking_ = false;
    bool saving_ = false;
    std::optional<bool> twoUp_;
    std::unique_ptr<DeviceLocator> locator_;

    QStackedWidget* inner_ = nullptr;
    QWidget* where_ = nullptr;
    QBoxLayout* whereButtons_ = nullptr;
    QLabel* statusIcon_ = nullptr;
    QLabel* statusTitle_ = nullptr;
    QLabel* statusDetail_ = nullptr;
    PosButton* openMap_ = nullptr;
    PosButton* saveHere_ = nullptr;
    PosSpinner* saveHereBusy_ = nullptr;
    PosSpinner* ratesLoading_ = nullptr;
    QWidget* ratesBody_ = nullptr;
    QWidget* fields_ = nullptr;
    QGridLayout* fieldGrid_ = nullptr;
    QList<QWidget*> fieldBlocks_;
    QLineEdit* perKm_ = nullptr;
    QLineEdit* baseFee_ = nullptr;
    QLineEdit* freeKm_ = nullptr;
    QLineEdit* minFee_ = nullptr;
    QLabel* example3_ = nullptr;
    QLabel* example5_ = nullptr;
    QLabel* formula_ = nullptr;
    PosButton* save_ = nullptr;
    PosSpinner* saveBusy_ = nullptr;
};

void registerLocationSettingsPages(platform::EngineContext& ctx);

}  // namespace korvanta
