#pragma once
// Names of the per-device preference keys, and the store id of the shop
// session this engine signed in, restored or saved last.

#include <QString>
#include <optional>

namespace korvanta::platform {
class EngineContext;
}

namespace korvanta {

class DeviceSettingsScope {
public:
    DeviceSettingsScope() = default;
    explicit DeviceSettingsScope(platform::EngineContext&) {}

    static constexpr const char* kPrinterKey = "korvanta_device_printer_settings_v1";
    static constexpr const char* kMerchantQrBase = "korvanta_device_merchant_qr_v1";
    static constexpr const char* kPaymentQrBase = "korvanta_device_payment_qr_v1";
    static constexpr const char* kShelfSizeKey = "korvanta_device_shelf_size_v1";

    const QString& currentStoreId() const { return currentStoreId_; }
    void setCurrentStoreId(const QString& storeId) { currentStoreId_ = storeId; }
    bool isDemo() const;

    // The printer key of a shop (the current one when none): demo shops get
    // a key of their own.
    QString key(const std::optional<QString>& storeId = std::nullopt) const;
    // base + "_shop_" + the trimmed, percent-encoded id; none for a blank or
    // demo id.
    static std::optional<QString> paymentKey(const QString& base, const QString& storeId);
    // The shelf size key; demo shops get a key of their own.
    static QString shelfSizeKey(const std::optional<QString>& storeId);

private:
    QString currentStoreId_;
};

}  // namespace korvanta
