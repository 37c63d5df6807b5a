#pragma once
// The money boxes of the counter services: the fee box of the top-up and
// bill pages (it splits the fee itself) and the transfer wizard's summary
// (it shows the split it is given).

#include <QString>
#include <QWidget>

#include "app/domain/models/service_fees.h"

class QVBoxLayout;

namespace korvanta::platform {
class EngineContext;
}

namespace korvanta {

struct ServiceMoneyRow {
    QString label;
    double amount = 0;  // baht
    bool emphasised = false;  // the total
    bool operator==(const ServiceMoneyRow&) const = default;
};

// The rows of a box: the principal, the fee before VAT (or without VAT), the
// VAT only when above 0, then the total to collect.
QList<ServiceMoneyRow> serviceMoneyRows(const QString& principalLabel, double principal,
                                        const ServiceFeeCharge& charge, double total);

// The rows of a fee box: the split by the shop's service fees and VAT rate.
QList<ServiceMoneyRow> feeBoxRows(const QString& label, double amount, double fee,
                                  ShopServiceKind kind, const ShopServiceFees& fees,
                                  double vatRate);

// A box of money rows with a divider before the total.
class ServiceMoneyBox : public QWidget {
    Q_OBJECT
public:
    explicit ServiceMoneyBox(QWidget* parent = nullptr);
    void setRows(const QList<ServiceMoneyRow>& rows);
    const QList<ServiceMoneyRow>& rows() const { return rows_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QList<ServiceMoneyRow> rows_;
    QVBoxLayout* layout_;
};

// Follows the shop settings: a change of fees or VAT rate shows at once.
class FeeBox : public ServiceMoneyBox {
    Q_OBJECT
public:
    FeeBox(platform::EngineContext& ctx, const QString& label, double amount, double fee,
           ShopServiceKind kind, QWidget* parent = nullptr);
    void setAmounts(double amount, double fee);

private:
    void refresh();

    platform::EngineContext* ctx_;
    QString label_;
    double amount_;
    double fee_;
    ShopServiceKind kind_;
};

// "ยอดโอน" with the amount, the given split, and the given total.
class MoneySummary : public ServiceMoneyBox {
    Q_OBJECT
public:
    MoneySummary(double amount, const ServiceFeeCharge& charge, double total,
                 QWidget* parent = nullptr);
};

}  // namespace korvanta
