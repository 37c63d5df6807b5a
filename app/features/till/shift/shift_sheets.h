#pragma once
// The till's shift entries: open or close the shift, and cash taken out of
// or put into the drawer. Each form is a pushed form page; the tasks end
// when the form (and, after a close, its report) is gone.

#include <QCoro/QCoroTask>

#include "app/domain/models/cash_shift.h"

class QWidget;

namespace korvanta::platform {
class ProviderContainer;
}

namespace korvanta {

// The open-shift form without an open shift, else the close-shift form.
QCoro::Task<void> openShiftFlow(QWidget* context, platform::ProviderContainer& cells);
QCoro::Task<void> showOpenShiftSheet(QWidget* context);
// After a close, the closing report until it is dismissed.
QCoro::Task<void> showCloseShiftSheet(QWidget* context, CashShift shift);
// Without an open shift only a notice.
QCoro::Task<void> showCashMoveSheet(QWidget* context, platform::ProviderContainer& cells);

}  // namespace korvanta
