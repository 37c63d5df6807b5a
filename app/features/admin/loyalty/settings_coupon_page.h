#pragma once
// "/admin/settings/coupons": the shop's rule for the next-visit coupon
// printed at the foot of a receipt, read from and saved to the receipt
// coupon store under the signed-in shop, so every till of the shop applies
// it. The whole rule is saved also while it is off, so its values come back
// when it is turned on again.
//
// Object names: ring "coupon_loading", form "coupon_form", switch
// "coupon_enabled" (subtitle "coupon_enabled_subtitle"), audience
// "coupon_audience_anyone" / "coupon_audience_members" with the line
// "coupon_audience_line", fields "coupon_earn_min", "coupon_discount",
// "coupon_redeem_min", "coupon_valid_days", preview "coupon_preview" with
// "coupon_preview_<n>" (n = 0..4), save "coupon_save", app-bar save
// "coupon_bar_save".

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QString>
#include <QWidget>

#include "app/domain/models/receipt_coupon.h"

class QCheckBox;
class QLabel;
class QStackedWidget;

namespace korvanta::platform {
class EngineContext;
}

namespace korvanta {

class LoyaltyNumberField;
class PosButton;
class PosChip;

class SettingsCouponPage : public QWidget {
    Q_OBJECT
public:
    static constexpr int kMaxValidDays = 3650;

    // The days field: a whole number that is not negative, at most 3650;
    // else 30.
    static int parseDays(const QString& text);
    // dd/MM/ and the Buddhist-era year.
    static QString fmtDate(const platform::DateTime& at);

    explicit SettingsCouponPage(platform::EngineContext& ctx, QWidget* parent = nullptr);
    ~SettingsCouponPage() override;

    bool isLoading() const { return loading_; }
    bool isSaving() const { return saving_; }
    // The rule the form stands for.
    ReceiptCouponSettings draft() const;
    void setEnabledByUser(bool on);
    void chooseAudience(CouponAudience audience);
    void save();

private:
    void redraw();
    void apply(const ReceiptCouponSettings& rule);
    static QCoro::Task<void> load(QPointer<SettingsCouponPage> self, platform::EngineContext* ctx,
                                  QString storeId);
    static QCoro::Task<void> runSave(QPointer<SettingsCouponPage> self,
                                     platform::EngineContext* ctx);

    platform::EngineContext* ctx_;
    bool loading_ = true;
    bool saving_ = false;
    bool enabled_ = false;
    CouponAudience audience_ = CouponAudience::anyone;

    PosButton* barSave_ = nullptr;
    QStackedWidget* stack_ = nullptr;
    QCheckBox* switch_ = nullptr;
    QLabel* switchSubtitle_ = nullptr;
    PosChip* anyone_ = nullptr;
    PosChip* members_ = nullptr;
    QLabel* audienceLine_ = nullptr;
    LoyaltyNumberField* earnMin_ = nullptr;
    LoyaltyNumberField* discount_ = nullptr;
    LoyaltyNumberField* redeemMin_ = nullptr;
    LoyaltyNumberField* validDays_ = nullptr;
    QWidget* preview_ = nullptr;
    QLabel* previewLines_[5] = {};
    PosButton* save_ = nullptr;
};

}  // namespace korvanta
