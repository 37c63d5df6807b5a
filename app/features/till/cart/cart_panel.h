#pragma once
// The till's cart column: the red header with the member and bill buttons,
// the wholesale switch, the lines newest first with their steppers, and the
// summary with VAT, delivery and the net total over the pay button. It owns
// no cart data: every change goes through the till controller or a till
// cell. Its blocks live as long as the panel; what those publish updates
// their texts, visibility and enabled state in place, and the lines through
// their model row by row.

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
class QHBoxLayout;
class QLabel;
class QScrollArea;
class QStackedLayout;
class QVBoxLayout;

namespace korvanta {

namespace platform {
class EngineContext;
}
class CartFitLabel;
class CartHeaderActionsLayout;
class CartLinesModel;
class CartLinesView;
class PosButton;
class SummaryRow;

// The summary's figures for one cart, baht.
struct CartFigures {
    double goods = 0;  // "รวมสินค้า": the goods total, else the display total
    double wholesaleSaving = 0;  // above 0 only with wholesale on
    double promotion = 0;        // 0 while the re-total is pending
    double displayTotal = 0;
    double vat = 0;  // the till's VAT of the sale, fee lines included
    bool vatOn = false;
    QString vatLabel;  // "VAT ที่รวมในราคา 7%", "VAT 7%" or "VAT"
    QString vatText;   // "฿6.54", or "ปิดอยู่" with VAT off and nothing to show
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
    static constexpr int kLongPressMs = 500;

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
    // The line list, hidden behind the empty state for an empty cart.
    CartLinesView* lineList() const { return list_; }
    const CartLinesModel* lineModel() const { return model_; }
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
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    static QCoro::Task<void> runPickMember(QPointer<CartPanel> self);
    static QCoro::Task<void> runJoinQr(QPointer<CartPanel> self);
    static QCoro::Task<void> runDelivery(QPointer<CartPanel> self);

    void scheduleRefresh();
    void refresh();
    void buildBlocks();
    QWidget* buildHeader();
    QWidget* buildWholesaleRow();
    QWidget* buildLines();
    QWidget* buildSummary();
    QWidget* buildMemberGroup(qreal scale);
    QWidget* buildBillGroup(qreal scale);
    // The header's texts and buttons for the cart; true when any changed.
    bool showMemberGroup();
    bool showBillGroup();
    void showSummary();
    // The blocks in the compact or the full layout, sized for the height.
    void arrange();
    void fitDetails();
    std::optional<QString> imageOf(const CartLine& line) const;
    void notice(const QString& text, int ms);

    platform::EngineContext* ctx_;
    Actions actions_;
    std::optional<int> headerHeight_;
    Openers openers_;
    CartState cart_;
    CartFigures figures_;
    int held_ = 0;
    bool compact_ = false;
    std::optional<bool> arrangedCompact_;
    int builtDetailsLimit_ = 0;
    bool refreshQueued_ = false;
    bool stale_ = false;
    bool holdLongPressed_ = false;
    platform::ScopedTimer holdTimer_;

    // The blocks, made once.
    QVBoxLayout* root_ = nullptr;
    QWidget* body_ = nullptr;
    QVBoxLayout* bodyColumn_ = nullptr;
    QWidget* header_ = nullptr;
    CartHeaderActionsLayout* headerActions_ = nullptr;
    QWidget* wholesaleRow_ = nullptr;
    QCheckBox* wholesale_ = nullptr;
    QWidget* lines_ = nullptr;
    QStackedLayout* linesStack_ = nullptr;
    QWidget* empty_ = nullptr;
    CartLinesModel* model_ = nullptr;
    CartLinesView* list_ = nullptr;
    QWidget* summary_ = nullptr;
    QVBoxLayout* summaryColumn_ = nullptr;
    QWidget* details_ = nullptr;
    QScrollArea* detailsScroll_ = nullptr;
    SummaryRow* goodsRow_ = nullptr;
    SummaryRow* savingRow_ = nullptr;
    SummaryRow* promotionRow_ = nullptr;
    SummaryRow* vatRow_ = nullptr;
    SummaryRow* deliveryValue_ = nullptr;
    QVBoxLayout* hintsColumn_ = nullptr;
    QStringList shownHints_;
    QWidget* netRow_ = nullptr;
    QHBoxLayout* netRowLayout_ = nullptr;
    CartFitLabel* net_ = nullptr;
    PosButton* pay_ = nullptr;
    // The compact layout's scroll area and bottom bar, while compact.
    QPointer<QScrollArea> compactScroll_;
    QPointer<QWidget> bottomBar_;
    // The header groups' buttons, made again with the groups at a new scale.
    QPointer<PosButton> customer_;
    QPointer<PosButton> memberClear_;
    QPointer<QLabel> badge_;
    QPointer<PosButton> holdButton_;
    QPointer<PosButton> clear_;
};

}  // namespace korvanta
