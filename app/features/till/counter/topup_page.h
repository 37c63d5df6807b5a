#pragma once
// Mobile top-up: network, phone and amount, typed by the cashier or sent
// from the customer display, mirrored on the display while typed, then the
// top-up and its fee into the cart.

#include <QCoro/QCoroTask>
#include <QList>
#include <QPointer>
#include <QStringList>
#include <QWidget>

#include "app/domain/models/service_fees.h"
#include "platform/time/time_source.h"

class QLineEdit;

namespace korvanta::platform {
class EngineContext;
}

namespace korvanta {

class FeeBox;
class PosChip;

class TopupPage : public QWidget {
    Q_OBJECT
public:
    static constexpr qint64 kPollMs = 450;
    static constexpr int kReplyNoticeMs = 3000;
    static constexpr int kMinPhoneDigits = 9;

    // "AIS", "DTAC", "True", "MyCat".
    static const QStringList& networks();

    TopupPage(platform::EngineContext& ctx, ShopServiceFees fees, QWidget* parent = nullptr);

    // New fee tables from the shop; what was typed stays.
    void setFees(ShopServiceFees fees);
    QString network() const { return network_; }
    bool pollBusy() const { return pollBusy_; }

    void syncCustomerDisplay();
    // One reply of the display into the form; skipped while one runs.
    void pollCdReplies();
    void pickContact();
    // "เพิ่มลงตะกร้า".
    void submit();

private:
    static QCoro::Task<void> runPoll(QPointer<TopupPage> self);
    static QCoro::Task<void> runPickContact(QPointer<TopupPage> self);
    void setNetwork(const QString& network);
    double amount() const;
    void refreshFeeBox();

    platform::EngineContext* ctx_;
    ShopServiceFees fees_;
    QString network_ = QStringLiteral("AIS");
    bool pollBusy_ = false;
    QLineEdit* phone_;
    QLineEdit* amount_;
    QList<PosChip*> chips_;
    FeeBox* feeBox_;
    platform::ScopedTimer firstFrame_;
    platform::ScopedTimer poll_;
};

}  // namespace korvanta
