#pragma once
// The one owner of the till's working cart. Every change to the cart goes
// through an operation here: each builds a new CartState, checks the staff
// right it needs, plays the till's sound, marks the till busy so background
// work waits, keeps the customer display in step and schedules the
// coalesced re-total (promotions and VAT), which runs 400 ms after the last
// change as a till background job.

#include <QCoro/QCoroTask>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

#include "app/core/seams/till_cart.h"
#include "app/domain/models/cart_state.h"
#include "app/domain/models/customer_display_snapshot.h"
#include "app/domain/models/member.h"
#include "app/domain/models/product.h"
#include "app/domain/models/receipt_coupon.h"
#include "app/domain/models/shop_settings.h"
#include "app/domain/models/sound_settings.h"
#include "app/domain/models/staff.h"
#include "platform/state/provider_container.h"
#include "platform/time/time_source.h"

namespace korvanta {

class CatalogIndex;
struct PaymentSplit;
struct Sale;

class TillController : public TillCart {
public:
    static constexpr qint64 kCoalesceDelayMs = 400;
    static constexpr const char* kCoalesceLabel = "till.coalesce";

    // The coupon store's two look-ups; tests hold them.
    struct CouponDesk {
        std::function<QCoro::Task<std::optional<QString>>(QString code, bool isMember,
                                                          QString storeId, double goodsSubtotal)>
            validateForRedeem;
        std::function<QCoro::Task<std::optional<IssuedCoupon>>(QString storeId, QString code)>
            lookup;
    };

    // The totals of a re-total, whole satang.
    struct Totals {
        double subtotal = 0;
        double discount = 0;
        double total = 0;
    };

    // The named arguments of setMember; an absent field keeps its value.
    struct MemberFields {
        std::optional<QString> id;
        std::optional<QString> phone;
        std::optional<QString> name;
        std::optional<qint64> points;
    };

    // Where the till's event sounds go; tests listen here.
    using SoundSink = std::function<void(PosSoundEvent)>;

    // ref: the cell's handle; every operation reads the shared cells through
    // it when it runs. A desk without functions uses the receipt coupon
    // store; without a sink sounds play through the sound service.
    explicit TillController(platform::Ref ref, CouponDesk coupons = {}, SoundSink sound = {});
    ~TillController() override;

    // ---- cart operations ----------------------------------------------
    // A scanned or typed code: a member's card first, else a product by
    // barcode or id. A given product is added directly. True when something
    // was added or attached.
    bool scanOrAdd(const QString& code, const std::optional<Product>& product = std::nullopt);
    bool addProduct(const Product& product);
    void bumpQty(const QString& lineId, double delta);
    // 0 or less removes the line; a non-finite quantity changes nothing.
    void setQty(const QString& lineId, double qty);
    void removeLine(const QString& lineId);
    void clearCart(bool withGrace = true, bool playSound = true) override;
    // No id clears the member.
    void setMember(const MemberFields& member);
    // Answers the number of lines whose price changed.
    int applyWholesaleMode(bool enabled);
    // None when applied, else the Thai reason.
    QCoro::Task<std::optional<QString>> applyCouponCode(QString code);
    // A negative or non-finite amount is stored as 0.
    void setCartDiscount(double amount);
    void clearCoupon();
    void addServiceLines(const QList<CartLine>& lines);
    void setPaymentOpen(bool open);
    // The immediate re-total before the pay sheet opens; pushes nothing.
    void prepareForPayment();
    // Cancels the re-total timer and leaves the cell's watchers alone.
    void dispose();

    // ---- shared with sale completion and held bills --------------------
    const CartState& cart() const { return state(); }
    // Replaces the cart as it is.
    void setCart(CartState next);
    // Raised by clearCart, by a cart emptied line by line and by whatever
    // swaps in another bill (hold, restore, sale done): an answer that
    // waited across a change of bill must not land on the new one.
    quint64 cartGeneration() const { return generation_; }
    void beginNewBill() { ++generation_; }
    // The re-total of the current cart; publishes the gift notes.
    Totals coalesceNow();
    // The current cart's VAT for the sale, whole satang.
    double vatForSale(const ShopSettings& settings, double billDiscount) const;
    // (Re)starts the 400 ms timer of the re-total.
    void scheduleCoalesce();
    void cancelCoalesce();
    // The cart on the customer display; only while it shows the cart or the
    // idle screen unless forced.
    void pushLeanBridge(bool force = false);
    // The display's shop name and money for amount, the cart's total before
    // VAT on top (added here); a given VAT amount is shown as it is.
    CustomerDisplaySnapshot cd(CustomerDisplaySnapshot snapshot, double amount,
                               std::optional<double> vatAmount = std::nullopt) const;
    std::optional<qint64> cdMemberPoints() const;
    // The one member whose card code this is, else none.
    std::optional<Member> memberByScanCode(const QString& code) const;
    // False (and the flash message) without the right.
    bool allow(StaffPermission permission) const;
    void beep(PosSoundEvent event) const;

    static double cheapSubtotal(const QList<CartLine>& lines);

    // ---- sale completion and held bills --------------------------------
    // The named arguments of completeSale.
    struct SaleExtras {
        QStringList merchantReceiptQrs;
        std::optional<bool> printTransferQr;
        QStringList receiptImageQrChannelIds;
    };
    // Stores the cart as a sale paid with payments and frees the till for
    // the next customer; fails with the Thai text to show, the cart as it was.
    QCoro::Task<Sale> completeSale(QList<PaymentSplit> payments, bool printPromptPayQr,
                                   double change, SaleExtras extras = {});
    // Parks the re-totalled cart and empties the till. Throws StateError
    // without a session, the cart unchanged.
    HeldBill holdBill();
    // False (nothing changes) without a session or for another shop's bill.
    bool restoreHeld(const HeldBill& bill);
    // The points a sale of these lines earns at the shop's rate.
    static qint64 earnedSalePoints(const QList<CartLine>& lines, const ShopSettings& settings,
                                   const CatalogIndex& catalog);
    // Gives the sale's member its points; the member-store write is not awaited.
    void awardSalePoints(const Sale& sale, const ShopSettings& settings);

private:
    static QCoro::Task<Sale> runCompleteSale(TillController* self, std::weak_ptr<bool> alive,
                                             platform::Ref ref, QList<PaymentSplit> payments,
                                             bool printPromptPayQr, double change,
                                             SaleExtras extras);
    void startPostPay(const Sale& sale);

    void afterLinesChanged(QList<CartLine> lines);
    void removeLineSilently(const QString& lineId);
    void runCoalesceJob();
    void writeTotals(const Totals& totals);
    CustomerDisplaySnapshot cartSnapshot(double amount) const;
    bool displayTakesCart() const;
    void rebuildMemberIndex() const;
    // The cart's member shows the points the members cell holds.
    void refreshCartMemberPoints();

    platform::Ref ref_;
    CouponDesk coupons_;
    SoundSink sound_;
    platform::Timers* timers_ = nullptr;
    const platform::Clock* clock_ = nullptr;
    std::optional<platform::TimerId> coalesceTimer_;
    quint64 generation_ = 0;
    bool disposed_ = false;
    std::shared_ptr<bool> alive_;
    // Phone code -> positions in members_, rebuilt after membersProvider
    // changed, so a scan does not walk every member.
    mutable bool memberIndexStale_ = true;
    mutable QList<Member> members_;
    mutable QHash<QString, QList<qsizetype>> memberIndex_;
};

// Installs the controller's factory for this engine's cart cell; call
// before the cell is first read (the app does it at start-up).
void registerTillModule(platform::EngineContext& ctx);

// The engine's controller. Throws StateError when the till module was not
// registered before the cart cell was made.
TillController& tillController(platform::ProviderContainer& cells);
TillController& tillController(const platform::Ref& ref);

}  // namespace korvanta
