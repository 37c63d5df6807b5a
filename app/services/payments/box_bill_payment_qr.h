#pragma once
// The EMVCo bill-payment template (tag 30) that the LINE Pay, TrueMoney and
// Paotang codes share: reading it and checking the values typed for it.

#include <QMap>
#include <QString>

namespace korvanta {

class BoxBillPaymentQr {
public:
    // Sub-tag -> value of tag 30 when its 00 is the bill-payment
    // identifier; empty otherwise or on any error. Never raises.
    static QMap<QString, QString> read(const QString& payload);
    // The trimmed biller ID; FormatError unless exactly 15 ASCII digits.
    static QString biller(const QString& text);
    // The trimmed reference; empty when optional and empty; FormatError
    // (label + " ต้องเป็นตัวอักษรอังกฤษหรือตัวเลข 1–20 ตัว") unless 1 to 20
    // ASCII letters or digits.
    static QString reference(const QString& text, const QString& label, bool optional = false);

    static QString billerMessage();  // "Biller ID ต้องเป็นเลข 15 หลัก"
    static QString referenceMessage(const QString& label);
};

}  // namespace korvanta
