#pragma once
// The pieces of a split payment: the payment each committed tender becomes
// and the QR codes a split bill prints on its slip.

#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

#include "app/domain/models/payment_split.h"
#include "app/features/till/pay/tender_line.h"

namespace korvanta {

// Never a card-terminal record: a split never includes a terminal charge.
PaymentSplit splitFromChannel(const PaymentChannel& channel, double amount);

struct SplitSlipQrs {
    bool printPromptPay = false;
    QStringList merchantReceiptQrs;
    QStringList imageQrChannelIds;
    std::optional<bool> printTransferQr;  // none without an image channel
};

// canUseImage: whether this user may print the channel's uploaded image;
// deviceImages: the channels whose image this device holds.
SplitSlipQrs splitSlipQrs(const QList<TenderLine>& tenders, bool printQrOnSlip,
                          const QSet<QString>& deviceImages,
                          const std::function<bool(const PaymentChannel&)>& canUseImage);

}  // namespace korvanta
