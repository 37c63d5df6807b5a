#pragma once
// Money amounts as the Thai words a cashier says: baht, then satang.

#include <QString>
#include <QtGlobal>

namespace korvanta {

// The amount in baht as words ("หนึ่งร้อยยี่สิบห้าบาทห้าสิบสตางค์"); a negative
// amount speaks its absolute value. Empty when the amount is not finite or
// too large for double arithmetic to count its satang.
QString thaiBahtSpeech(double amount);
// A whole number in words; zero is "ศูนย์", a negative number reads as its
// absolute value.
QString thaiInteger(qint64 n);
// "ยอดที่ต้องชำระ " + the words; empty when the words are.
QString amountDueSpeech(double amount);
// "เงินทอน " + the words; empty when the words are.
QString changeSpeech(double amount);

}  // namespace korvanta
