/*
 * Builds the Paotang static bill-payment code and reads reference 3 back from a payload. build
 * passes each input through its validator, then places the shop code as reference 1 and the wallet
 * transaction code as reference 2 of the shared encoder.
 */
#include "app/services/payments/paotang_bill_payment_qr.h"

#include "app/services/payments/box_bill_payment_qr.h"
#include "app/services/payments/emv_elements.h"
#include "app/services/payments/merchant_qr.h"
#include "platform/errors/errors.h"

namespace korvanta {

QString PaotangBillPaymentQr::build(const QString& billerId, const QString& shopCode,
                                    const QString& walletTransactionCode,
                                    const QString& reference3) {
    const QString biller = BoxBillPaymentQr::biller(billerId);
    const QString shop = BoxBillPaymentQr::reference(shopCode, QStringLiteral("รหัสร้านค้า"));
    const QString wallet =
        BoxBillPaymentQr::reference(walletTransactionCode, QStringLiteral("รหัสธุรกรรมถุงเงิน"), true);
    const QString ref3 = emv::reference3(reference3);
    return emv::encodeStaticBillCode(biller, shop, wallet, ref3);
}

QString PaotangBillPaymentQr::readReference3(const QString& payload) {
    try {
        const auto extra = emv::find(MerchantQr::parse(payload), u"62");
        if (!extra) return {};
        // Walks the raw sub-elements rather than using readTemplate, so the first of several 07
        // entries wins: 07=A, 07=B gives A. A malformed template gives an empty result.
        const auto sub = emv::walkTemplate(*extra);
        if (!sub) return {};
        return emv::find(*sub, u"07").value_or(QString());
    } catch (const platform::FormatError&) {
        // An unreadable code has no reference 3.
    }
    return {};
}

}  // namespace korvanta
