/*
 * Turns a typed PromptPay ID and an amount into a complete payment payload. normalizeTarget
 * reduces the ID to digits and picks the sub-tag by their count and prefix, and formatAmount turns
 * baht into fixed two-decimal text. buildPayload joins both with the fixed elements and closes
 * with the CRC from MerchantQr. Bad input gives no target from normalizeTarget, but a FormatError
 * from formatAmount and buildPayload.
 */
#include "app/services/payments/prompt_pay_qr.h"

#include <cmath>

#include "app/domain/models/money.h"
#include "app/services/payments/emv_elements.h"
#include "app/services/payments/merchant_qr.h"
#include "platform/errors/errors.h"

namespace korvanta {

namespace {

constexpr qint64 kMaxAmountSatang = 999999999999;  // 9999999999.99 baht

bool startsWithAny(const QString& digits, std::initializer_list<const char*> prefixes) {
    for (const char* p : prefixes)
        if (digits.startsWith(QLatin1String(p))) return true;
    return false;
}

// An optional "+" and then only digits, blanks, brackets and dashes.
bool looksLikeId(const QString& text) {
    const QStringView body = text.startsWith(QLatin1Char('+')) ? QStringView(text).mid(1) : text;
    if (body.isEmpty()) return false;
    for (QChar c : body) {
        const bool digit = c >= QLatin1Char('0') && c <= QLatin1Char('9');
        if (!digit && c != QLatin1Char(' ') && c != QLatin1Char('(') && c != QLatin1Char(')') &&
            c != QLatin1Char('-'))
            return false;
    }
    return true;
}

}  // namespace

QString PromptPayQr::invalidIdMessage() {
    return QStringLiteral("กรอกเบอร์พร้อมเพย์ 10 หลัก หรือเลขประจำตัวประชาชน/ภาษี 13 หลัก");
}
QString PromptPayQr::invalidAmountMessage() { return QStringLiteral("ยอดชำระไม่ถูกต้อง"); }

// Separators are dropped before counting, so "(081) 234-5678" becomes 0812345678 and then sub-tag
// 01 with "0066812345678". Text holding only separators ends with no digits and falls to the
// default case.
std::optional<PromptPayTarget> PromptPayQr::normalizeTarget(const QString& id) {
    const QString text = id.trimmed();
    if (!looksLikeId(text)) return std::nullopt;
    QString digits;
    for (QChar c : text)
        if (c >= QLatin1Char('0') && c <= QLatin1Char('9')) digits += c;
    const auto target = [](const char* tag, QString value) {
        return PromptPayTarget{QLatin1String(tag), std::move(value)};
    };
    switch (digits.size()) {
        case 10:
            // right(9) drops the leading 0, which the country code 66 replaces.
            if (startsWithAny(digits, {"06", "08", "09"}))
                return target("01", QStringLiteral("0066") + digits.right(9));
            return std::nullopt;
        case 11:
            // Already has the country code, so 66812345678 only needs "00" in front to reach the
            // same 13 digits.
            if (startsWithAny(digits, {"666", "668", "669"}))
                return target("01", QStringLiteral("00") + digits);
            return std::nullopt;
        case 13:
            // A full mobile value has 13 digits just like a national or tax ID, so the prefix
            // decides and must be tested first.
            if (startsWithAny(digits, {"00666", "00668", "00669"})) return target("01", digits);
            return target("02", digits);
        case 15:
            return target("03", digits);
        default:
            return std::nullopt;
    }
}

bool PromptPayQr::isValidId(const QString& id) { return normalizeTarget(id).has_value(); }

QString PromptPayQr::tlv(const QString& tag, const QString& value) {
    return emv::element(tag, value);
}

QString PromptPayQr::formatAmount(double amount) {
    // Bounds first: llround of NaN or of a huge value is undefined.
    if (!std::isfinite(amount) || amount <= 0 || amount > 1e11)
        throw platform::FormatError(invalidAmountMessage());
    const qint64 satang = money::toSatang(amount);
    // The first test lets through amounts that round to nothing, such as 0.001, and amounts
    // between the satang limit and 1e11; both stop here.
    if (satang < 1 || satang > kMaxAmountSatang)
        throw platform::FormatError(invalidAmountMessage());
    // Integer division keeps binary fractions out of the text: 1234.5 is 123450 satang and gives
    // "1234.50"; 5 satang gives "0.05".
    return QString::number(satang / 100) + QLatin1Char('.') +
           QStringLiteral("%1").arg(satang % 100, 2, 10, QLatin1Char('0'));
}

QString PromptPayQr::crc16(const QString& text) { return MerchantQr::crcText(text); }

QString PromptPayQr::buildPayload(const QString& id, double amount) {
    const std::optional<PromptPayTarget> target = normalizeTarget(id);
    if (!target) throw platform::FormatError(invalidIdMessage());
    const QString amountText = formatAmount(amount);
    // The identifier takes 20 characters and a 13-digit target 17, so this template is written as
    // "2937" plus its 37 characters.
    const QString merchant = tlv(QStringLiteral("00"), QLatin1String(emv::kPromptPayAid)) +
                             tlv(target->subTag, target->value);
    // The elements are joined by hand in ascending tag order, without the map that encode uses.
    QString payload =
        tlv(QStringLiteral("00"), QStringLiteral("01")) +
        tlv(QStringLiteral("01"), QStringLiteral("12")) + tlv(QStringLiteral("29"), merchant) +
        tlv(QStringLiteral("53"), QStringLiteral("764")) + tlv(QStringLiteral("54"), amountText) +
        tlv(QStringLiteral("58"), QStringLiteral("TH")) + QStringLiteral("6304");
    // Must run after "6304" has been appended, because the CRC covers that header too.
    payload += crc16(payload);
    return payload;
}

}  // namespace korvanta
