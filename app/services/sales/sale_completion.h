#pragma once
// Completing a sale: the card-terminal checks before money is kept, then
// the stored sale (receipt number, delivery line, coupons, points) and the
// member-credit deduction after it. No widgets: the till gathers the
// figures the customer was shown and hands them in.

#include <QCoro/QCoroFwd>
#include <QList>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>

#include "app/core/providers/app_cells.h"
#include "app/domain/models/cart_state.h"
#include "app/domain/models/member.h"
#include "app/domain/models/payment_split.h"
#include "app/domain/models/sale.h"
#include "app/domain/models/shop_settings.h"
#include "platform/state/provider_container.h"
#include "platform/time/date_time.h"

namespace korvanta::platform {
class EngineContext;
}

namespace korvanta {

class CatalogIndex;
struct ShopNotificationEntry;

// The delivery the till priced for this bill; a fee of none, below zero or
// not finite adds no line.
struct SaleDelivery {
    double fee = 0;
    std::optional<double> km;
    std::optional<QString> courierId;
    std::optional<QString> courierName;
    std::optional<double> commission;
};

// What the till hands over once the customer has paid.
struct SaleCompletionInput {
    CartState cart;
    // The figures the customer was shown.
    double subtotal = 0;
    double discount = 0;
    double total = 0;
    double vatAmount = 0;
    double vatOnTop = 0;  // VAT added above the prices, not in total
    QList<PaymentSplit> payments;
    double change = 0;
    bool printPromptPayQr = false;
    QStringList merchantReceiptQrs;
    std::optional<bool> printTransferQr;
    QStringList receiptImageQrChannelIds;
    SaleDelivery delivery;
};

// alive: the till's token; once it has expired every step fails with
// "ยังไม่ได้เข้าสู่ระบบ" and nothing is stored.
//
// Refuses (StateError with the Thai reason) payments a terminal did not
// really approve, a Beam approval already on a bill, and any other payment
// while a Bolt+ charge is pending. Answers the signed-in session.
QCoro::Task<SessionPtr> checkSalePayments(platform::Ref ref, QList<PaymentSplit> payments,
                                          std::weak_ptr<bool> alive);

// Stores the sale and, while alive, marks its coupon used and gives its
// member the points. Fails with the Thai text to show before anything is
// stored (a coupon no longer valid, the till signed out).
QCoro::Task<Sale> recordSale(platform::Ref ref, SessionPtr session, SaleCompletionInput in,
                             std::weak_ptr<bool> alive);

// The Thai reason the cart's coupon can no longer be used, by the device's
// copy of it (no cloud call): used meanwhile by another bill, expired,
// members only without a member, or the goods now below its minimum spend.
// None without a coupon or without a device copy.
std::optional<QString> cartCouponRefusal(platform::EngineContext& ctx, const CartState& cart,
                                         const QString& storeId, const platform::DateTime& now);

// The points a sale of these lines earns at the shop's rate (no delivery,
// counter-service or non-earning product lines).
qint64 salePointsEarned(const QList<CartLine>& lines, const ShopSettings& settings,
                        const CatalogIndex& catalog);
// Gives the sale's member its points; the member-store write is not awaited.
void awardSalePoints(platform::ProviderContainer& cells, const Sale& sale,
                     const ShopSettings& settings);

// Takes used baht of store credit off the member's balance as it stands
// now (member's balance when the member is gone from the list). split: the
// bill was paid with several channels.
void deductMemberCredit(platform::ProviderContainer& cells, const Member& member, double used,
                        bool split);
// The shop notice of that deduction.
ShopNotificationEntry memberCreditPayNotice(const std::optional<QString>& memberName, double used,
                                            const QString& receiptNo, const QString& storeId,
                                            bool split);

}  // namespace korvanta
