#pragma once
// Pieces the payment QR codecs share: writing one element, walking the
// sub-elements of a template value and the ASCII rules of their values.
// Digits here are ASCII 0-9 only (a Thai digit is not a QR digit).

#include <QList>
#include <QMap>
#include <QString>
#include <QStringView>
#include <optional>

#include "app/services/payments/merchant_qr.h"

namespace korvanta::emv {

inline constexpr int kMaxValueLength = 99;

// Application identifiers of the two templates.
inline constexpr const char* kPromptPayAid = "A000000677010111";
inline constexpr const char* kBillPaymentAid = "A000000677010112";

// tag + the length as two digits + value. A longer value than two digits
// can count is a FormatError ("ข้อมูล QR ยาวเกินไป"), never a broken element.
QString element(const QString& tag, const QString& value);

// The sub-elements of a template value in order, repeats included; none
// when any of them is malformed (short header, length not two digits, value
// past the end).
std::optional<QList<MerchantQrElement>> walkTemplate(const QString& value);
// Each sub-tag once, at its first place, with its last value; empty when
// the template is malformed.
QList<MerchantQrElement> readTemplate(const QString& value);
QMap<QString, QString> toMap(const QList<MerchantQrElement>& elements);
// The value of the first element with tag.
std::optional<QString> find(const QList<MerchantQrElement>& elements, QStringView tag);

bool isAsciiDigits(QStringView text);
bool isAsciiAlnum(QStringView text);

// Reference 3 (62/07): trimmed; empty is allowed, else 1 to 25 ASCII
// letters or digits, or a FormatError with the Thai message.
QString reference3(const QString& text);
QString reference3Message();  // "เลขอ้างอิง 3 ต้องเป็นตัวอักษรอังกฤษหรือตัวเลข ไม่เกิน 25 ตัว"

// A new static bill-payment code: 00 "01", 01 "11", 30 (00 the identifier,
// 01 biller, 02 reference 1, 03 reference 2 when not empty), 53 "764",
// 58 "TH", 62 = 07 reference 3 when not empty, and the CRC.
QString encodeStaticBillCode(const QString& biller, const QString& reference1,
                             const QString& reference2, const QString& reference3);

}  // namespace korvanta::emv
