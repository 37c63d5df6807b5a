#pragma once
// Merchant-presented payment QR payloads (EMVCo tag-length-value, Thai
// baht): reading with full validation and writing with the CRC element.
// Pure functions; errors are FormatErrors carrying the Thai text to show.

#include <QList>
#include <QMap>
#include <QString>

namespace korvanta {

// One top-level element of a payload.
struct MerchantQrElement {
    QString tag;
    QString value;
    bool operator==(const MerchantQrElement&) const = default;
};

class MerchantQr {
public:
    // The elements in payload order, after checking structure, CRC and the
    // baht merchant markers.
    static QList<MerchantQrElement> parse(const QString& payload);
    // The payload of tag -> value (tags in ascending order, tag 63 replaced
    // by a fresh CRC), checked by parse.
    static QString encode(const QMap<QString, QString>& elements);
    // The same code made dynamic (01 "12") with tag 54 = amount; every
    // other element kept, tags in ascending order, a fresh CRC.
    static QString withAmount(const QString& payload, double amount);

    // CRC-16/CCITT-FALSE over the low 8 bits of each character.
    static quint16 crc16(const QString& text);
    // The CRC as four upper-case hexadecimal digits.
    static QString crcText(const QString& text);

    static QString incompleteMessage();  // "QR ไม่สมบูรณ์"
    static QString malformedMessage();   // "ข้อมูล QR ไม่ถูกต้อง"
    static QString checksumMessage();  // "รหัสตรวจสอบ QR ไม่ถูกต้อง"
    static QString notMerchantMessage();  // "รองรับ QR รับชำระเงินบาทของร้านค้าเท่านั้น"
    static QString valueTooLongMessage();  // "ข้อมูล QR ยาวเกินไป"
};

}  // namespace korvanta
