#pragma once
// The editor of the shop's counter-service fees: the VAT switches, the
// transfer and top-up tier tables, the bill-payment fee and the reset to the
// sample rates. It keeps no value of its own: it shows the fees it is given
// and hands every change to its callback as a whole new ShopServiceFees.
//
// Object names: switches "fees_transfer_vat", "fees_topup_vat",
// "fees_billpay_vat" and "fees_include_vat" (subtitle
// "fees_include_vat_subtitle"); tables "fees_transfer_table" and
// "fees_topup_table" whose rows are "<table>_row_<i>" (labels "_up_to" and
// "_fee", delete button "_delete") and whose add button is "<table>_add";
// bill-payment field "fees_billpay"; reset "fees_reset". The tier editor is
// "fees_tier_dialog" with title "fees_tier_title", fields "fees_tier_up_to"
// and "fees_tier_fee", buttons "fees_tier_cancel" and "fees_tier_save".

#include <QCoro/QCoroTask>
#include <QList>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <optional>

#include "app/domain/models/service_fees.h"

class QCheckBox;
class QLabel;
class QVBoxLayout;

namespace korvanta {

class LoyaltyNumberField;

class ServiceFeesCard : public QWidget {
    Q_OBJECT
public:
    using ChangeCallback = std::function<void(const ShopServiceFees&)>;

    ServiceFeesCard(const ShopServiceFees& fees, ChangeCallback onChanged,
                    QWidget* parent = nullptr);

    // Shows fees (the owner's redraw after a change). The bill-payment text
    // being typed stays as it is.
    void setFees(const ShopServiceFees& fees);
    const ShopServiceFees& shownFees() const { return fees_; }

    // A typed amount in baht; none unless plain digits with at most one point
    // and two decimals (commas dropped).
    static std::optional<double> readAmount(const QString& text);
    // 15 as "15", 7.5 as "7.50".
    static QString numberText(double value);
    // tiers with the editor's texts put in: replacing the tier at index when
    // it is one, else appended, then stably sorted by upTo. None when the
    // amount is not above 0 or the fee below 0 or either does not read.
    static std::optional<QList<ServiceFeeTier>> placeTier(QList<ServiceFeeTier> tiers,
                                                          const QString& upToText,
                                                          const QString& feeText, int index);
    // fees with the sample tiers and bill fee; the switches kept.
    static ShopServiceFees withSampleRates(ShopServiceFees fees);

    // Runs the tier editor for the transfer or top-up table; with existing,
    // for the tier at index.
    void editTier(bool transfer, std::optional<ServiceFeeTier> existing = std::nullopt,
                  int index = -1);

private:
    QWidget* tierTable(const QList<ServiceFeeTier>& tiers, bool transfer);
    void rebuildTables();
    void report(const ShopServiceFees& next);
    void billTextChanged(const QString& text);
    static QCoro::Task<void> runEditTier(QPointer<ServiceFeesCard> self, bool transfer,
                                         std::optional<ServiceFeeTier> existing, int index);

    ShopServiceFees fees_;
    ChangeCallback onChanged_;
    QCheckBox* transferVat_ = nullptr;
    QCheckBox* topupVat_ = nullptr;
    QCheckBox* billPayVat_ = nullptr;
    QCheckBox* includeVat_ = nullptr;
    QLabel* includeVatSubtitle_ = nullptr;
    QVBoxLayout* transferSlot_ = nullptr;
    QVBoxLayout* topupSlot_ = nullptr;
    QWidget* transferTable_ = nullptr;
    QWidget* topupTable_ = nullptr;
    LoyaltyNumberField* billFee_ = nullptr;
};

}  // namespace korvanta
