#pragma once
// The sale return page as a bill's detail opens it, with the bill's receipt
// number. The returns module installs the opener; without it the call logs
// "SaleReturnPage not available yet" and completes at once.

#include <QCoro/QCoroFwd>
#include <QString>

class QWidget;

namespace korvanta {

// Engine service (ctx.set / ctx.find).
struct SaleReturnPageOpener {
    QCoro::Task<void> (*open)(QWidget* context, QString receiptNo) = nullptr;
};

// Completes when the page has closed.
QCoro::Task<void> showSaleReturnPage(QWidget* context, QString receiptNo);

}  // namespace korvanta
