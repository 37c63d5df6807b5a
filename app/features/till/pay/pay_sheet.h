#pragma once
// The pay sheet page the till pushes for the current cart. Until the
// sheet's own panels land it shows a plain column over the same state.

#include <QPointer>
#include <QWidget>
#include <memory>

#include "app/features/till/pay/pay_sheet_state.h"

class QDialog;
class QVBoxLayout;

namespace korvanta::platform {
class EngineContext;
class Route;
}  // namespace korvanta::platform

namespace korvanta {

class PaySheet : public QWidget, public PaySheetUi {
    Q_OBJECT
public:
    static constexpr const char* kMobileOrderKey = "mobile_pay_order_page";

    explicit PaySheet(platform::EngineContext& ctx, QWidget* parent = nullptr);
    ~PaySheet() override;

    PaySheetState& state() { return *state_; }

    // PaySheetUi
    void showCardWaiting(const QString& channelName, std::function<void()> onCancel) override;
    void closeCardWaiting() override;
    void notice(const QString& text, int durationMs) override;
    QCoro::Task<bool> askEdcSettings(QString message) override;
    QCoro::Task<void> pushRoute(QString location) override;
    void showQrPopup(const PayQrPopup& popup) override;
    QCoro::Task<std::optional<double>> editDiscount(double base, QString startText) override;
    QCoro::Task<std::optional<QString>> editCoupon(QString startText) override;
    void openMobileOrder() override;
    bool dismissKeyboard() override;
    void leave() override;
    void changed() override;

protected:
    void showEvent(QShowEvent* event) override;

private:
    static QCoro::Task<bool> runAsk(QPointer<PaySheet> self, QString message);
    static QCoro::Task<void> runPush(QPointer<PaySheet> self, QString location);
    static QCoro::Task<std::optional<double>> runDiscount(QPointer<PaySheet> self, double base,
                                                          QString start);
    static QCoro::Task<std::optional<QString>> runCoupon(QPointer<PaySheet> self, QString start);
    void rebuild();
    QWidget* orderPage();

    platform::EngineContext& ctx_;
    PaySheetState* state_;
    QVBoxLayout* column_ = nullptr;
    QWidget* body_ = nullptr;
    QPointer<QDialog> waiting_;
    bool guarded_ = false;
    bool rebuildQueued_ = false;
};

}  // namespace korvanta
