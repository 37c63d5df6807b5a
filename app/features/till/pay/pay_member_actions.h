#pragma once
// The pay sheet's member sign-up dialog: the shop's sign-up QR card over the
// sheet while the customer scans it.

class QDialog;
class QString;

namespace korvanta {

// The card's close action closes the dialog.
QDialog* payMemberJoinDialog(const QString& link);

}  // namespace korvanta
