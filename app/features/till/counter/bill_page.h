#pragma once
// Bill payment: the bill's reference, the company paid, the customer and the
// amount, mirrored on the customer display, then the bill and its fee into
// the cart.

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QWidget>

#include "app/domain/models/service_fees.h"
#include "platform/time/time_source.h"

class QLabel;
class QLineEdit;

namespace korvanta::platform {
class EngineContext;
}

namespace korvanta {

class FeeBox;

class BillPage : public QWidget {
    Q_OBJECT
public:
    static constexpr int kMinPhoneDigits = 9;

    BillPage(platform::EngineContext& ctx, ShopServiceFees fees, QWidget* parent = nullptr);

    // New fee tables from the shop; what was typed stays.
    void setFees(ShopServiceFees fees);

    // The display's detail line for what is typed.
    QString displayDetail() const;
    void syncCustomerDisplay();
    void pickContact();
    // "เพิ่มลงตะกร้า".
    void submit();

private:
    static QCoro::Task<void> runPickContact(QPointer<BillPage> self);
    double amount() const;
    void refreshFees();

    platform::EngineContext* ctx_;
    ShopServiceFees fees_;
    QLineEdit* ref_;
    QLineEdit* company_;
    QLineEdit* customer_;
    QLineEdit* phone_;
    QLineEdit* amount_;
    QLabel* feeText_;
    FeeBox* feeBox_;
    platform::ScopedTimer firstFrame_;
};

}  // namespace korvanta
