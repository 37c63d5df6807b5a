/*
 * Recognises the LINE Pay box's bill-payment code and builds the payload to store for it. Reading
 * takes the bill fields from BoxBillPaymentQr::read and accepts them only for one fixed biller,
 * reference 2 and reference 1 shape. Building validates its input, compares it with the stored
 * payload, and then returns that payload, rewrites its tag 62 or encodes a new code. Tag 62 is
 * read through additional, which turns a FormatError into an empty map.
 */
#include "app/services/payments/line_pay_box_qr.h"

#include "app/services/payments/box_bill_payment_qr.h"
#include "app/services/payments/emv_elements.h"
#include "app/services/payments/merchant_qr.h"
#include "platform/errors/errors.h"

namespace korvanta {

namespace {

constexpr const char* kLinePayBiller = "013555400922041";
constexpr const char* kLinePayReference2 = "LINEPay";
constexpr int kReferenceDigits = 17;

}  // namespace

std::optional<QString> LinePayBoxQr::read(const QString& payload) {
    const QMap<QString, QString> bill = BoxBillPaymentQr::read(payload);
    // A missing key reads as an empty string, so a code without these fields fails the comparison.
    if (bill.value(QStringLiteral("01")) != QLatin1String(kLinePayBiller) ||
        bill.value(QStringLiteral("03")) != QLatin1String(kLinePayReference2))
        return std::nullopt;
    const QString ref1 = bill.value(QStringLiteral("02"));
    // The size test comes first, so the digits from position 3 on are exactly 17: "LPM" plus 17
    // makes 20 characters.
    if (ref1.size() != 3 + kReferenceDigits || !ref1.startsWith(QLatin1String("LPM")) ||
        !emv::isAsciiDigits(QStringView(ref1).mid(3)))
        return std::nullopt;
    return ref1;
}

QMap<QString, QString> LinePayBoxQr::additional(const QString& payload) {
    try {
        const auto extra = emv::find(MerchantQr::parse(payload), u"62");
        if (!extra) return {};
        return emv::toMap(emv::readTemplate(*extra));
    } catch (const platform::FormatError&) {
        // An unreadable code has no additional data.
    }
    return {};
}

std::optional<QString> LinePayBoxQr::readReference3(const QString& payload) {
    const QMap<QString, QString> extra = additional(payload);
    // constFind keeps an absent 07 (none) apart from one present with length 00 (an empty string).
    const auto it = extra.constFind(QStringLiteral("07"));
    if (it == extra.cend()) return std::nullopt;
    return *it;
}

QString LinePayBoxQr::build(const QString& billerId, const QString& storedPayload,
                            const QString& reference1, const QString& reference2,
                            const QString& reference3) {
    const QString ref1 = BoxBillPaymentQr::reference(reference1, QStringLiteral("เลขอ้างอิง 1"));
    const QString biller = BoxBillPaymentQr::biller(billerId);
    const QString ref2 =
        BoxBillPaymentQr::reference(reference2, QStringLiteral("เลขอ้างอิง 2"), true);

    const QMap<QString, QString> stored = BoxBillPaymentQr::read(storedPayload);
    // The isEmpty test matters because missing keys read as empty strings; a missing 03 then
    // matches an empty reference 2.
    const bool matches = !stored.isEmpty() && stored.value(QStringLiteral("01")) == biller &&
                         stored.value(QStringLiteral("02")) == ref1 &&
                         stored.value(QStringLiteral("03")) == ref2;
    const QString ref3 = emv::reference3(reference3);

    if (matches) {
        // An absent 07 counts as empty here, so leaving reference 3 blank does not force a
        // rewrite.
        if (ref3 == readReference3(storedPayload).value_or(QString())) return storedPayload;
        QMap<QString, QString> elements;
        for (const MerchantQrElement& e : MerchantQr::parse(storedPayload))
            elements.insert(e.tag, e.value);
        QString extra;
        // The old 07 is left out and the new one goes last: 05, 07, 08 becomes 05, 08, 07. The
        // other sub-tags keep their order.
        for (const MerchantQrElement& e : emv::readTemplate(elements.value(QStringLiteral("62")))) {
            if (e.tag != QLatin1String("07")) extra += emv::element(e.tag, e.value);
        }
        if (!ref3.isEmpty()) extra += emv::element(QStringLiteral("07"), ref3);
        // Tag 62 is dropped rather than written with a length of 00.
        if (extra.isEmpty())
            elements.remove(QStringLiteral("62"));
        else
            elements.insert(QStringLiteral("62"), extra);
        return MerchantQr::encode(elements);
    }

    return emv::encodeStaticBillCode(biller, ref1, ref2, ref3);
}

}  // namespace korvanta
