#pragma once
// What the money-transfer wizard shows on the customer display: the
// snapshot of each step, the entry payload the display answers, and the
// snapshot once the transfer is on the bill.

#include <QString>
#include <QStringList>
#include <functional>

#include "app/domain/models/customer_display_snapshot.h"
#include "app/domain/models/service_fees.h"
#include "app/features/common/transfer_name_keyboard.h"
#include "app/features/till/services/transfer_step_widgets.h"

namespace korvanta {

// The wizard's values a step's snapshot is made of.
struct TransferDisplayInput {
    XferStep step = XferStep::privacy;
    const ShopSettings* shopSettings = nullptr;
    QString bank;
    QString name;  // as typed
    QString maskedNid;
    QString phone;        // trimmed
    QString accountNo;    // trimmed
    QString accountName;  // trimmed
    QString amountText;   // trimmed, without ","
    double amount = 0;
    ServiceFeeCharge charge;
    double total = 0;
    // Failed card reads on the card step; each is a new question on the
    // customer's display, so it offers the step again.
    int failedReads = 0;
    // The entry payload for a field and its value.
    std::function<QString(const QString&, const QString&)> payload;
};

// The three lines of the privacy notice.
const QStringList& transferPrivacyLines();

CustomerDisplaySnapshot transferStepSnapshot(const TransferDisplayInput& in);
CustomerDisplaySnapshot transferFinishingSnapshot(const ShopSettings& settings, const QString& name,
                                                  double amount, const ServiceFeeCharge& charge,
                                                  double total);

// The entry payload as JSON text, keys in the display's order.
QString transferPayloadText(const QString& requestId, const QString& field, const QString& value,
                            const QString& bank, const QString& cardName, const QStringList& banks);

}  // namespace korvanta
