#pragma once
// The pay sheet's dialogs: the card waiting dialog, the card settings
// question, the discount and coupon editors and the cashier's QR popup.
// Each closes its route with its answer.

#include <QString>
#include <functional>

class QDialog;

namespace korvanta {

struct PayQrPopup;

// Modal; neither back nor a tap outside closes it. onCancel adds the
// Beam Bolt+ cancel action.
QDialog* payCardWaitingDialog(const QString& channelName, std::function<void()> onCancel);
// Answers true for "ตั้งค่าเลย", false for "ปิด".
QDialog* payEdcSettingsDialog(const QString& message);
// Answers the computed discount (double) on "บันทึก".
QDialog* payDiscountDialog(double base, const QString& startText);
// Answers the code (QString) on "ใช้คูปอง" or a submit from the keyboard.
QDialog* payCouponDialog(const QString& startText);
QDialog* payQrPopupDialog(const PayQrPopup& popup);

}  // namespace korvanta
