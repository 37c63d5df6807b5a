/*
 * Parses and writes whole merchant QR payloads. parse walks the top-level elements, then checks
 * the closing CRC and the markers of a Thai baht merchant code, throwing a FormatError at the
 * first failure. encode writes a tag map, appends a fresh CRC and runs the result through parse,
 * so both directions obey the same rules. withAmount chains the two: parse, change two tags,
 * encode.
 */
#include "app/services/payments/merchant_qr.h"

#include <QSet>
#include <optional>

#include "app/services/payments/prompt_pay_qr.h"
#include "platform/errors/errors.h"

namespace korvanta {

namespace {

constexpr int kMaxValueLength = 99;

bool isAsciiDigit(QChar c) { return c >= QLatin1Char('0') && c <= QLatin1Char('9'); }

// Does not check the length itself; encode rejects values over 99 characters before calling it.
QString element(const QString& tag, const QString& value) {
    return tag + QStringLiteral("%1").arg(value.size(), 2, 10, QLatin1Char('0')) + value;
}

[[noreturn]] void fail(const QString& message) { throw platform::FormatError(message); }

}  // namespace

QString MerchantQr::incompleteMessage() { return QStringLiteral("QR ไม่สมบูรณ์"); }
QString MerchantQr::malformedMessage() { return QStringLiteral("ข้อมูล QR ไม่ถูกต้อง"); }
QString MerchantQr::checksumMessage() { return QStringLiteral("รหัสตรวจสอบ QR ไม่ถูกต้อง"); }
QString MerchantQr::notMerchantMessage() {
    return QStringLiteral("รองรับ QR รับชำระเงินบาทของร้านค้าเท่านั้น");
}
QString MerchantQr::valueTooLongMessage() { return QStringLiteral("ข้อมูล QR ยาวเกินไป"); }

// Each byte enters at the high end and is shifted out from the top bit, with no reflection and no
// final xor. The text "123456789" gives 0x29B1.
quint16 MerchantQr::crc16(const QString& text) {
    quint16 crc = 0xFFFF;
    for (QChar ch : text) {
        crc ^= quint16((ch.unicode() & 0xFF) << 8);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 0x8000) ? quint16((crc << 1) ^ 0x1021) : quint16(crc << 1);
    }
    return crc;
}

// The zero padding keeps the element at its declared length of 4: 0xA3 becomes "00A3".
QString MerchantQr::crcText(const QString& text) {
    return QStringLiteral("%1").arg(crc16(text), 4, 16, QLatin1Char('0')).toUpper();
}

QList<MerchantQrElement> MerchantQr::parse(const QString& payload) {
    QList<MerchantQrElement> out;
    QSet<QString> seen;
    qsizetype pos = 0;
    const qsizetype n = payload.size();
    while (pos < n) {
        if (n - pos < 4) fail(incompleteMessage());
        const QString tag = payload.mid(pos, 2);
        const QString len = payload.mid(pos + 2, 2);
        if (!isAsciiDigit(tag[0]) || !isAsciiDigit(tag[1]) || !isAsciiDigit(len[0]) ||
            !isAsciiDigit(len[1]))
            fail(malformedMessage());
        const qsizetype length = len.toInt();
        const qsizetype start = pos + 4;
        if (start + length > n) fail(malformedMessage());
        // Repeated tags are refused, so callers can move the list into a map without losing an
        // element.
        if (seen.contains(tag)) fail(malformedMessage());
        seen.insert(tag);
        out.append({tag, payload.mid(start, length)});
        pos = start + length;
    }
    // The CRC must be the last element. It covers everything before its four digits, including its
    // own header "6304", hence left(n - 4). Lower-case digits in the payload are accepted.
    if (out.isEmpty() || out.last().tag != QLatin1String("63") || out.last().value.size() != 4 ||
        crcText(payload.left(n - 4)) != out.last().value.toUpper())
        fail(checksumMessage());

    auto valueOf = [&](const char* tag) -> std::optional<QString> {
        for (const MerchantQrElement& e : out)
            if (e.tag == QLatin1String(tag)) return e.value;
        return std::nullopt;
    };
    // Tests presence only: a 29 or 30 with an empty value counts. In the comparisons below, an
    // absent tag differs from the required text and so fails.
    const bool merchantTemplate = valueOf("29") || valueOf("30");
    if (valueOf("00") != QStringLiteral("01") || valueOf("53") != QStringLiteral("764") ||
        valueOf("58") != QStringLiteral("TH") || !merchantTemplate)
        fail(notMerchantMessage());
    return out;
}

QString MerchantQr::encode(const QMap<QString, QString>& elements) {
    QMap<QString, QString> copy = elements;
    // An old CRC must not be written among the elements. The new one goes after the loop, so it
    // stays last even when there are tags above 63.
    copy.remove(QStringLiteral("63"));
    QString payload;
    // QMap iterates its keys in ascending text order.
    for (auto it = copy.cbegin(); it != copy.cend(); ++it) {
        if (it.value().size() > kMaxValueLength) fail(valueTooLongMessage());
        payload += element(it.key(), it.value());
    }
    payload += QStringLiteral("6304");
    payload += crcText(payload);
    // Called only for its exceptions: a map without tag 58, for example, throws notMerchantMessage
    // instead of returning an unreadable code.
    parse(payload);
    return payload;
}

QString MerchantQr::withAmount(const QString& payload, double amount) {
    // Formatted before the payload is parsed, so when both are bad the amount error is the one
    // reported.
    const QString amountText = PromptPayQr::formatAmount(amount);
    QMap<QString, QString> elements;
    for (const MerchantQrElement& e : parse(payload)) elements.insert(e.tag, e.value);
    // insert overwrites, so a static "11" turns into "12" and an earlier amount in tag 54 is
    // replaced.
    elements.insert(QStringLiteral("01"), QStringLiteral("12"));
    elements.insert(QStringLiteral("54"), amountText);
    return encode(elements);
}

}  // namespace korvanta
