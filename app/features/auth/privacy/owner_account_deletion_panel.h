#pragma once
// The privacy page's panel over the owner account deletion: confirm the
// identity, read the list of shops, consent and send the request, then
// follow it to the end.

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <functional>
#include <optional>

#include "app/services/support/account_deletion_records.h"

class QCheckBox;
class QLabel;
class QProgressBar;

namespace korvanta {

class AccountDeletionService;
class PosButton;

// The Thai status line of a cloud receipt.
QString ownerDeletionStatusText(const AccountDeletionReceipt& receipt,
                                const std::optional<AccountDeletionLocalReceipt>& local);
// The Thai text of a service error code.
QString ownerDeletionErrorText(const QString& code);

using DeletionIdentitySelector = std::function<QCoro::Task<void>(QString providerId)>;

// Object names as the keys: "deletion_google", "deletion_apple",
// "deletion_consent", "account_deletion_submit", "account_deletion_status",
// "deletion_finalize", "account_deletion_cancel", "account_deletion_refresh",
// "deletion_back_login", "deletion_current_shop_excluded"; besides them
// "deletion_shop_heading", "deletion_no_shop", "deletion_shops",
// "deletion_retention", "deletion_blocker", "deletion_waiting",
// "deletion_identity_failed", "account_deletion_error", "deletion_progress".
class OwnerAccountDeletionPanel : public QWidget {
    Q_OBJECT
public:
    OwnerAccountDeletionPanel(AccountDeletionService* service,
                              std::optional<QString> currentStoreId,
                              DeletionIdentitySelector selectIdentity,
                              std::function<void()> onComplete, QWidget* parent = nullptr);
    ~OwnerAccountDeletionPanel() override;

    // Moves the listener to another service and clears the consent.
    void setService(AccountDeletionService* service);
    void setCurrentStoreId(std::optional<QString> storeId);

    bool consent() const { return consent_; }
    bool isConfirmingIdentity() const { return confirming_; }

    // The actions of the buttons.
    void prepare(const QString& providerId);
    void submit();
    void finalize();
    void cancelRequest();
    void refresh();

private:
    friend struct OwnerPanelFlows;
    void render();
    void listen();

    QPointer<AccountDeletionService> service_;
    std::optional<QString> currentStoreId_;
    DeletionIdentitySelector selectIdentity_;
    std::function<void()> onComplete_;
    bool consent_ = false;
    bool confirming_ = false;
    bool identityFailed_ = false;

    QWidget* identityRow_ = nullptr;
    PosButton* google_ = nullptr;
    PosButton* apple_ = nullptr;
    QWidget* manifestBox_ = nullptr;
    QLabel* shopHeading_ = nullptr;
    QLabel* noShop_ = nullptr;
    QLabel* shops_ = nullptr;
    QLabel* currentShop_ = nullptr;
    QLabel* retention_ = nullptr;
    QLabel* blocker_ = nullptr;
    QCheckBox* consentBox_ = nullptr;
    PosButton* submit_ = nullptr;
    QLabel* status_ = nullptr;
    QLabel* waiting_ = nullptr;
    QLabel* receiptRetention_ = nullptr;
    PosButton* finalize_ = nullptr;
    QLabel* deletedLeftover_ = nullptr;
    PosButton* cancel_ = nullptr;
    PosButton* refresh_ = nullptr;
    PosButton* backToLogin_ = nullptr;
    QLabel* identityFailedText_ = nullptr;
    QLabel* error_ = nullptr;
    QProgressBar* progress_ = nullptr;
};

}  // namespace korvanta
