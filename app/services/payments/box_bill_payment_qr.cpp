/*
 * Reads the bill-payment part of a merchant QR payload and checks biller ids and references given
 * as text. The two sides report differently: read answers an empty map for other codes, while
 * biller and reference return the trimmed text or throw a FormatError with the message to show.
 */
#include "app/services/payments/box_bill_payment_qr.h"

#include "app/services/payments/emv_elements.h"
#include "app/services/payments/merchant_qr.h"
#include "platform/errors/errors.h"

namespace korvanta {

namespace {
constexpr int kBillerLength = 15;
constexpr int kMaxReference = 20;
}  // namespace

QString BoxBillPaymentQr::billerMessage() { return QStringLiteral("Biller ID ต้องเป็นเลข 15 หลัก"); }

QString BoxBillPaymentQr::referenceMessage(const QString& label) {
    return label + QStringLiteral(" ต้องเป็นตัวอักษรอังกฤษหรือตัวเลข 1–20 ตัว");
}

QMap<QString, QString> BoxBillPaymentQr::read(const QString& payload) {
    try {
        const auto bill = emv::find(MerchantQr::parse(payload), u"30");
        if (!bill) return {};
        QMap<QString, QString> sub = emv::toMap(emv::readTemplate(*bill));
        // Element 30 alone is not enough: its sub-element "00" must carry the bill-payment id.
        if (sub.value(QStringLiteral("00")) != QLatin1String(emv::kBillPaymentAid)) return {};
        return sub;
    } catch (const platform::FormatError&) {
        // Not a bill-payment code: the reader's answer is the empty map.
    }
    return {};
}

QString BoxBillPaymentQr::biller(const QString& text) {
    const QString t = text.trimmed();
    if (t.size() != kBillerLength || !emv::isAsciiDigits(t))
        throw platform::FormatError(billerMessage());
    return t;
}

QString BoxBillPaymentQr::reference(const QString& text, const QString& label, bool optional) {
    const QString t = text.trimmed();
    // Blank text passes as "" only when the reference is optional.
    if (optional && t.isEmpty()) return t;
    // The length is taken after trimming: 20 characters pass, 21 throw.
    if (t.size() > kMaxReference || !emv::isAsciiAlnum(t))
        throw platform::FormatError(referenceMessage(label));
    return t;
}

}  // namespace korvanta
