#pragma once
// The last step of every sign-in to a shop: a staff member of the shop's
// roster enters a PIN. The staff PIN gate serves a device that knows the
// shop; the verified owner PIN gate serves a shop opened on a new device
// through its owner's verified Google account and trusts only the roster the
// cloud server confirms.

#include <QCoro/QCoroTask>
#include <QDialog>
#include <QPointer>
#include <QString>
#include <functional>
#include <optional>

#include "app/domain/models/staff.h"
#include "platform/json/json_fwd.h"

class QLabel;
class QLineEdit;
class QVBoxLayout;

namespace korvanta::platform {
class EngineContext;
class ProviderContainer;
}  // namespace korvanta::platform

namespace korvanta {

class PosButton;
class StaffStore;

// The roster document of a store as the server holds it, none when missing.
using VerifiedOwnerRosterLoader =
    std::function<QCoro::Task<std::optional<platform::Json>>(QString storeId)>;

inline constexpr qint64 kVerifiedOwnerRosterTimeoutMs = 8000;

// Reads "shopStaff/<storeId>" from the server only; a snapshot from the
// cache or with pending writes fails ("Unconfirmed staff snapshot").
QCoro::Task<std::optional<platform::Json>> loadVerifiedOwnerRoster(platform::EngineContext& ctx,
                                                                   QString storeId);
// The one active, not deleted owner of a roster; FormatError otherwise.
ShopStaff verifiedRosterOwner(const std::optional<platform::Json>& roster, const QString& storeId,
                              const DateTime& now);

// Object names: tiles "staff_pin_tile_<staffId>", PIN "staff_pin_field",
// submit "staff_pin_submit", cancel "staff_pin_cancel", pull again
// "staff_pin_retry", error "staff_pin_error", empty text "staff_pin_empty".
class StaffPinSheet : public QDialog {
    Q_OBJECT
public:
    StaffPinSheet(StaffStore& store, QString storeId, QWidget* parent = nullptr);

    std::optional<QString> selectedId() const { return selectedId_; }
    void select(const QString& staffId);
    QString errorText() const;
    bool pulling() const { return pulling_; }
    // Whether a submitted PIN is being checked; a further submit waits for it.
    bool checking() const { return checking_; }

    void submit();
    void retryCloud();

private:
    void rebuild();
    void setError(const QString& text);
    void closeWith(std::optional<ShopStaff> staff);
    static QCoro::Task<void> pull(QPointer<StaffPinSheet> self, StaffStore* store, QString storeId);
    static QCoro::Task<void> check(QPointer<StaffPinSheet> self, StaffStore* store, QString pin,
                                   QString staffId, QString storeId);

    StaffStore* store_;
    QString storeId_;
    std::optional<QString> selectedId_;
    QString error_;
    bool pulling_ = false;
    bool checking_ = false;
    QVBoxLayout* listBox_ = nullptr;
    QWidget* listHost_ = nullptr;
    QLabel* empty_ = nullptr;
    QLineEdit* pin_ = nullptr;
    QLabel* errorLabel_ = nullptr;
    PosButton* retry_ = nullptr;
    PosButton* submit_ = nullptr;
    QWidget* pinRow_ = nullptr;
};

// Object names: PIN "verified_owner_pin", confirm "verified_owner_pin_confirm",
// cancel "verified_owner_pin_cancel", error "verified_owner_pin_error".
class VerifiedOwnerPinSheet : public QDialog {
    Q_OBJECT
public:
    VerifiedOwnerPinSheet(ShopStaff owner, std::function<bool()> authorised,
                          QWidget* parent = nullptr);

    QString errorText() const;
    bool checking() const { return checking_; }
    void submit();

private:
    void closeWith(std::optional<ShopStaff> staff);
    bool stillAuthorised() const;
    static QCoro::Task<void> check(QPointer<VerifiedOwnerPinSheet> self, QString pin,
                                   QString pinHash);

    ShopStaff owner_;
    std::function<bool()> authorised_;
    bool checking_ = false;
    QLineEdit* pin_ = nullptr;
    QLabel* error_ = nullptr;
};

// Refreshes the shop's roster, makes sure it has an owner (ownerName, the
// default owner PIN), then lets the user pick a member and enter the PIN.
// Failures of the roster steps pass through. None when cancelled.
QCoro::Task<std::optional<ShopStaff>> showStaffPinGate(QWidget* context, QString ownerName,
                                                       platform::ProviderContainer& container,
                                                       QString storeId);

// Accepts only the one active owner of the server-confirmed roster; any
// doubt ends in the "cannot confirm" dialog and none. rosterLoader: none for
// the gate's own loader.
QCoro::Task<std::optional<ShopStaff>> showVerifiedOwnerPinGate(
    std::function<bool()> stillAuthorised, QWidget* context, VerifiedOwnerRosterLoader rosterLoader,
    QString storeId);

}  // namespace korvanta
