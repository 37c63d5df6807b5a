#pragma once
// PromptPay payment codes (EMVCo template 29) and the one drawing of every
// QR image the program shows. Pure functions; errors are FormatErrors
// carrying the Thai text to show.

#include <QByteArray>
#include <QString>
#include <optional>

namespace korvanta {

// Where a PromptPay code sends the money: sub-tag 01 (mobile), 02 (national
// or tax ID) or 03 (e-wallet) of template 29, with its value.
struct PromptPayTarget {
    QString subTag;
    QString value;
    bool operator==(const PromptPayTarget&) const = default;
};

class PromptPayQr {
public:
    static constexpr int kDefaultPngSize = 512;
    // toPng clamps its size to this range: never an empty image, never a
    // huge allocation.
    static constexpr int kMinPngSize = 32;
    static constexpr int kMaxPngSize = 4096;

    // The dynamic (01 "12") payload paying amount baht to id.
    static QString buildPayload(const QString& id, double amount);
    static bool isValidId(const QString& id);
    // PNG bytes (8-bit RGB) of a size x size image of the payload's QR
    // symbol at error-correction level L.
    static QByteArray toPng(const QString& payload, int size = kDefaultPngSize);

    static std::optional<PromptPayTarget> normalizeTarget(const QString& id);
    static QString tlv(const QString& tag, const QString& value);
    // The tag-54 text of amount ("0.50"), taken in whole satang (halves away
    // from zero); FormatError unless that is 0.01 to 9999999999.99 baht, so
    // no code ever asks for 0.00.
    static QString formatAmount(double amount);
    // The CRC element's four upper-case hexadecimal digits.
    static QString crc16(const QString& text);

    static QString invalidIdMessage();  // "กรอกเบอร์พร้อมเพย์ 10 หลัก หรือเลขประจำตัวประชาชน/ภาษี 13 หลัก"
    static QString invalidAmountMessage();  // "ยอดชำระไม่ถูกต้อง"
};

}  // namespace korvanta
