/*
 * Reads the shop and branch IDs from a TrueMoney box code and builds such a code from a biller and
 * two references. read accepts only the fixed biller with both references in the expected shape,
 * then swaps their letter markers for numeric prefixes. build validates its input and passes it to
 * the shared static encoder.
 */
#include "app/services/payments/true_money_box_qr.h"

#include "app/services/payments/box_bill_payment_qr.h"
#include "app/services/payments/emv_elements.h"

namespace korvanta {

namespace {

constexpr const char* kTrueMoneyBiller = "010554614953130";
constexpr int kCodeDigits = 19;

// The 19 digits after marker, or none.
std::optional<QString> digitsAfter(const QString& value, QLatin1Char marker) {
    // The size test comes first, so value[0] exists even when the field is missing and reads as
    // empty.
    if (value.size() != 1 + kCodeDigits || value[0] != marker) return std::nullopt;
    const QString digits = value.mid(1);
    if (!emv::isAsciiDigits(digits)) return std::nullopt;
    return digits;
}

}  // namespace

std::optional<TrueMoneyBoxQr::Ids> TrueMoneyBoxQr::read(const QString& payload) {
    const QMap<QString, QString> bill = BoxBillPaymentQr::read(payload);
    if (bill.value(QStringLiteral("01")) != QLatin1String(kTrueMoneyBiller)) return std::nullopt;
    const auto shop = digitsAfter(bill.value(QStringLiteral("02")), QLatin1Char('M'));
    const auto branch = digitsAfter(bill.value(QStringLiteral("03")), QLatin1Char('S'));
    if (!shop || !branch) return std::nullopt;
    // "M" plus 19 digits becomes "01" plus the same digits, and "S" becomes "30", so both IDs have
    // 21 digits.
    return Ids{QStringLiteral("01") + *shop, QStringLiteral("30") + *branch};
}

QString TrueMoneyBoxQr::build(const QString& billerId, const QString& shopCode,
                              const QString& branchCode) {
    const QString shop = BoxBillPaymentQr::reference(shopCode, QStringLiteral("รหัสร้านค้า"));
    const QString biller = BoxBillPaymentQr::biller(billerId);
    const QString branch = BoxBillPaymentQr::reference(branchCode, QStringLiteral("รหัสสาขา"));
    // The empty reference 3 makes the encoder leave out tag 62.
    return emv::encodeStaticBillCode(biller, shop, branch, QString());
}

}  // namespace korvanta
