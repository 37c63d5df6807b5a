#pragma once
// The pay sheet page the till pushes for the current cart: the order
// sidebar and the main panel arranged for the page's size, and the success
// overlay over the faded, inert content once the sale is done.

#include <QPointer>
#include <QWidget>
#include <memory>

#include "app/features/till/pay/pay_sheet_state.h"

class QDialog;
class QGraphicsOpacityEffect;
class QLabel;
class QPropertyAnimation;

namespace korvanta::platform {
class EngineContext;
class Route;
}  // namespace korvanta::platform

namespace korvanta {

struct OrderSidebarModel;
class PaySuccessOverlay;

// How the page places its two panels for its size.
struct PaySheetArrangement {
    enum class Kind { compact, wide, stacked };
    Kind kind = Kind::compact;
    int margin = 8;
    // The sidebar's width beside the panel (wide) or height above it (stacked).
    int sidebarExtent = 0;
    // The sidebar's dense presentation.
    bool dense = true;

    static PaySheetArrangement forSize(QSize size);
};

class PaySheet : public QWidget, public PaySheetUi {
    Q_OBJECT
public:
    static constexpr const char* kMobileOrderKey = "mobile_pay_order_page";
    static constexpr int kFadeMs = 180;
    static constexpr qreal kFadedOpacity = 0.42;

    explicit PaySheet(platform::EngineContext& ctx, QWidget* parent = nullptr);
    ~PaySheet() override;

    PaySheetState& state() { return *state_; }
    PaySheetArrangement arrangement() const { return arrangement_; }
    QWidget* content() const { return content_; }
    PaySuccessOverlay* successOverlay() const { return overlay_; }
    QPropertyAnimation* fade() const { return fade_; }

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
    void resizeEvent(QResizeEvent* event) override;

private:
    static QCoro::Task<bool> runAsk(QPointer<PaySheet> self, QString message);
    static QCoro::Task<void> runPush(QPointer<PaySheet> self, QString location);
    static QCoro::Task<std::optional<double>> runDiscount(QPointer<PaySheet> self, double base,
                                                          QString start);
    static QCoro::Task<std::optional<QString>> runCoupon(QPointer<PaySheet> self, QString start);
    void rebuild();
    QWidget* buildContent();
    QWidget* compactHeader(QWidget* parent);
    void showDone();
    void takeSnapshot();
    // The sidebar's values; actions run through wrap (the order page
    // closes itself first).
    OrderSidebarModel sidebarModel(
        bool dense, std::function<std::function<void()>(std::function<void()>)> wrap);
    QWidget* orderPage();

    platform::EngineContext& ctx_;
    PaySheetState* state_;
    PaySheetArrangement arrangement_;
    QWidget* content_ = nullptr;
    PaySuccessOverlay* overlay_ = nullptr;
    QLabel* snapshot_ = nullptr;  // the content as it was, faded
    QGraphicsOpacityEffect* faded_ = nullptr;
    QPropertyAnimation* fade_ = nullptr;
    QPointer<QDialog> waiting_;
    bool guarded_ = false;
    bool rebuildQueued_ = false;
};

}  // namespace korvanta
