#pragma once
// "/admin/reports/coupons": the receipt coupons the shop issued, counted by
// status, filtered by issue day, status and search, one lazily painted tile
// per coupon, and the CSV of what is shown.
//
// Object names: "coupon_export", "coupon_refresh", "coupon_spinner", "coupon_body",
// "coupon_error", "coupon_chip_<filter>", "coupon_search", "coupon_count", "coupon_list".

#include <QCoro/QCoroTask>
#include <QList>
#include <QPointer>
#include <QWidget>

#include "app/services/reports/coupon_report.h"

class QLabel;
class QLineEdit;
class QListView;
class QProgressBar;
class QVBoxLayout;

namespace korvanta::platform {
class EngineContext;
}

namespace korvanta {

class CouponTileModel;
class PosAppBarIconButton;
class PosChip;

class AdminCouponReportPage : public QWidget {
    Q_OBJECT
public:
    explicit AdminCouponReportPage(platform::EngineContext& ctx, QWidget* parent = nullptr);
    ~AdminCouponReportPage() override;

    bool loading() const { return loading_; }
    const QList<IssuedCoupon>& coupons() const { return coupons_; }
    QList<IssuedCoupon> filtered() const;
    void setFilter(CouponFilter f);
    QLineEdit* searchField() const { return search_; }
    QList<PosChip*> chips() const { return chips_; }
    QCoro::Task<void> reload();
    QCoro::Task<void> exportCoupons();

    // Reports the stored coupons of a store; tests swap it.
    using Loader =
        std::function<QCoro::Task<QList<IssuedCoupon>>(platform::EngineContext&, QString)>;
    void setLoader(Loader loader) { loader_ = std::move(loader); }

private:
    static QCoro::Task<void> runReload(QPointer<AdminCouponReportPage> self);
    void rebuild();

    platform::EngineContext* ctx_;
    Loader loader_;
    bool loading_ = true;
    QString error_;
    QList<IssuedCoupon> coupons_;
    CouponFilter filter_ = CouponFilter::all;

    QVBoxLayout* column_ = nullptr;
    PosAppBarIconButton* export_ = nullptr;
    PosAppBarIconButton* refresh_ = nullptr;
    QProgressBar* spinner_ = nullptr;
    QWidget* body_ = nullptr;
    QLabel* error_label_ = nullptr;
    QList<PosChip*> chips_;
    QLineEdit* search_ = nullptr;
    QLabel* count_ = nullptr;
    QListView* list_ = nullptr;
    CouponTileModel* model_ = nullptr;
};

void registerAdminCouponReportPage(platform::EngineContext& ctx);

}  // namespace korvanta
