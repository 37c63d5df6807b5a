#pragma once
// The till's cart column: the red header with the member and bill buttons,
// the wholesale switch, the lines newest first with their steppers, and the
// summary with VAT, delivery and the net total over the pay button. It owns
// no cart data: every change goes through the till controller or a till
// cell, and the panel rebuilds from what they publish.

#include <QCoro/QCoroFwd>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <functional>
#include <optional>

#include "app/domain/models/cart_state.h"
#include "app/domain/models/member.h"
#include "app/domain/models/shop_settings.h"
#include "app/features/till/sheets/delivery_quote.h"
#include "platform/time/time_source.h"

class QCheckBox;
class QLabel;
class QScrollArea;
class QVBoxLayout;

namespace korvanta {

namespace platform {
class EngineContext;
}
class CartHeaderActionsLayout;
class LazyRowList;
class PosButton;

// The summary's figures for one cart, baht.
struct CartFigures {
    double goods = 0;            // "รวมสินค้า": the goods total, else the display total
    double wholesaleSaving = 0;  // above 0 only with wholesale on
    double promotion = 0;        // 0 while the re-total is pending
    double displayTotal = 0;
    double vat = 0;  // the till's VAT of the sale, fee lines included
    bool vatOn = false;
    QString vatLabel;    // "VAT ที่รวมในราคา 7%", "VAT 7%" or "VAT"
    QString vatText;     // "฿6.54", or "ปิดอยู่" with VAT off and nothing to show
    double deliveryFee = 0;
    double net = 0;  // what the pay sheet asks: the till's amount due

    static CartFigures of(const CartState& cart, const ShopSettings& settings, bool wholesale,
                          double deliveryFee);
};

// The customer button's text: "ลูกค้า" without a name, else the name cut to
// its first four grapheme clusters, "…" when it had more.
QString cartMemberButtonText(const std::optional<QString>& memberName);

// "#,##0.##" in th_TH: unit prices, quantities and the cart bar's total.
QString cartNumberText(double value);

// The notice after a delivery quote was stored.
QString cartDeliveryNotice(const DeliveryQuote& quote);

class CartPanel : public QWidget {
    Q_OBJECT
public:
    static constexpr int kCompactBelow = 460;
    static constexpr int kCompactBlocksHeight = 520;
    static constexpr int kWholesaleNoticeMs = 4000;
    static constexpr int kDeliveryNoticeMs = 2000;
    static constexpr int kJoinQrPngSize = 600;
    static constexpr int kNameClusters = 4;

    // The page's actions.
    struct Actions {
        std::function<void()> pay;
        std::function<void()> hold;      // hold the current bill
        std::function<void()> showHeld;  // show the held bills
    };
    // The sheets the panel opens; each absent one is the real sheet.
    struct Openers {
        std::function<QCoro::Task<std::optional<Member>>(QWidget* context)> pickMember;
        std::function<QCoro::Task<std::optional<DeliveryQuote>>(QWidget* context, double fee)>
            deliveryQuote;
        // Completes when the dialog holding the join card has closed.
        std::function<QCoro::Task<void>(QWidget* context, QString link)> joinQrDialog;
    };

    // headerHeight: the red header's exact height (the desktop till lines it
    // up with the sale header); none takes its natural height.
    CartPanel(platform::EngineContext& ctx, Actions actions,
              std::optional<int> headerHeight = std::nullopt, Openers openers = {},
              QWidget* parent = nullptr);
    ~CartPanel() override;

    static bool isCompactHeight(int height) { return height < kCompactBelow; }
    // 56 + clamp(s18 - 18, 0, 54), s18 being 18 px after the text scale.
    static int payButtonHeight(qreal textScale);
    // clamp(0.24 H, 6 s14 + 32, 6 s14 + 168).
    static int detailsMaxHeight(int panelHeight, qreal textScale);

    bool compact() const { return compact_; }
    const CartFigures& figures() const { return figures_; }
    // The line list (none for an empty cart).
    LazyRowList* lineList() const { return list_; }
    // The signed-in shop's held bills.
    int heldCount() const;

    // What the header's buttons do.
    void pickMember();
    void clearMember();
    void showMemberJoinQr();
    void pressHold();
    void longPressHold();
    void clearCart();
    void setWholesale(bool on);
    void editDelivery();

protected:
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    static QCoro::Task<void> runPickMember(QPointer<CartPanel> self);
    static QCoro::Task<void> runJoinQr(QPointer<CartPanel> self);
    static QCoro::Task<void> runDelivery(QPointer<CartPanel> self);

    void scheduleRebuild();
    void rebuild();
    QWidget* buildHeader();
    QWidget* buildWholesaleRow();
    QWidget* buildLines();
    QWidget* buildRow(const CartLine& line);
    QWidget* buildSummary(bool withPay);
    QWidget* buildBottomBar();
    PosButton* buildPayButton();
    QWidget* buildMemberGroup(qreal scale);
    QWidget* buildBillGroup(qreal scale);
    void notice(const QString& text, int ms);

    platform::EngineContext* ctx_;
    Actions actions_;
    std::optional<int> headerHeight_;
    Openers openers_;
    CartState cart_;
    CartFigures figures_;
    int held_ = 0;
    bool compact_ = false;
    int builtDetailsLimit_ = 0;
    bool rebuildQueued_ = false;
    bool holdLongPressed_ = false;
    platform::ScopedTimer holdTimer_;
    QPointer<QWidget> holdButton_;
    QVBoxLayout* root_ = nullptr;
    QWidget* body_ = nullptr;
    LazyRowList* list_ = nullptr;
};

}  // namespace korvanta
