#pragma once
// The owner PIN change of a cloud-enrolled shop: before the staff editor
// keeps a new owner PIN, the owner proves the shop password, the old PIN and
// (with 2FA) a code, the cloud takes the new PIN, and the device mirrors the
// confirmed security. Shops the cloud does not hold (demo, partner,
// device-only, not enrolled) keep the PIN a local matter.
//
// Dialog "cloud_pin_change_dialog" with "cloud_pin_current_password",
// "cloud_pin_current_pin", "cloud_pin_current_otp", "cloud_pin_error",
// "cloud_pin_cancel" and "cloud_pin_change_confirm".

#include <QDialog>
#include <optional>

#include "app/services/staff/owner_pin_cloud.h"

class QLabel;
class QLineEdit;

namespace korvanta {

// What the owner proved with; no code when the field was left empty.
struct PinChangeFactors {
    QString password;
    QString ownerPin;
    std::optional<QString> totpCode;
};

class CloudPinChangeDialog : public QDialog {
    Q_OBJECT
public:
    explicit CloudPinChangeDialog(QWidget* parent = nullptr);

    // The factors when the three texts pass the rules.
    static std::optional<PinChangeFactors> accept(const QString& password, const QString& pin,
                                                  const QString& code);
    QString errorText() const;
    void submit();

private:
    QLineEdit* password_ = nullptr;
    QLineEdit* pin_ = nullptr;
    QLineEdit* code_ = nullptr;
    QLabel* error_ = nullptr;
};

class CloudOwnerPinUpdate : public OwnerPinCloud {
public:
    QCoro::Task<bool> updateBeforeStaffSave(platform::EngineContext& ctx, StoreSession session,
                                            QPointer<QWidget> page, QString newPin,
                                            ShopStaff owner) override;
};

// Installs CloudOwnerPinUpdate as the engine's OwnerPinCloud.
void registerCloudOwnerPinUpdate(platform::EngineContext& ctx);

}  // namespace korvanta
