#pragma once
// A counter service into the till's cart: the service line and its fee
// line, the request record, the way back to the till and the notice of what
// was added. Also the money text and amount reading of the service pages.

#include <QString>

#include "app/domain/models/service_fees.h"

class QWidget;

namespace korvanta::platform {
class EngineContext;
}

namespace korvanta {

// The arguments of addToCart; the page has validated them.
struct ServiceCartEntry {
    QString customerName;
    QString feeLineName;
    ShopServiceKind kind = ShopServiceKind::topup;
    QString phone;
    QString lineName;
    double amount = 0;
    double fee = 0;  // before the VAT split, baht
    QString accountName;
    QString accountNo;
    QString bankName;
    QString billRef;
};

// Without a session or the sell right only a notice is shown and nothing
// changes (the page stays as typed). Otherwise the lines go into the cart,
// the request is recorded, the services close and the notice follows after
// the frame. A failure of the cart or the record still closes the services
// and is thrown on, with no success notice.
void addToCart(QWidget* context, platform::EngineContext& ctx, const ServiceCartEntry& entry);

// "#,##0.##" in whole satang (1500 -> "1,500", 5.35 -> "5.35").
QString serviceMoney(double baht);

// The amount fields take up to 999,999,999.99.
inline constexpr int kServiceAmountWholeDigits = 9;
inline constexpr int kServiceAmountDecimals = 2;

// A typed amount read by readPlainAmount within the field limits; anything
// unreadable (signs, exponents, "inf", letters, more digits) reads as 0.
double readServiceAmount(const QString& text);

// "svc_topup_<µs>" and "svc_fee_topup_<µs>".
QString serviceProductId(ShopServiceKind kind, qint64 micros);
QString serviceFeeProductId(ShopServiceKind kind, qint64 micros);

}  // namespace korvanta
