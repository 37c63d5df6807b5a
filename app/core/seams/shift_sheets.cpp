#include "app/core/seams/shift_sheets.h"

#include "platform/log/log.h"

namespace korvanta {

QCoro::Task<void> UnavailableShiftSheets::openShiftFlow(QWidget*) {
    platform::debugLog(QStringLiteral("openShiftFlow not available yet"));
    co_return;
}

QCoro::Task<void> UnavailableShiftSheets::showCashMoveSheet(QWidget*) {
    platform::debugLog(QStringLiteral("showCashMoveSheet not available yet"));
    co_return;
}

QCoro::Task<void> openShiftFlow(platform::ProviderContainer& cells, QWidget* context) {
    co_await cells.read(shiftSheetsProvider).openShiftFlow(context);
}

QCoro::Task<void> showCashMoveSheet(platform::ProviderContainer& cells, QWidget* context) {
    co_await cells.read(shiftSheetsProvider).showCashMoveSheet(context);
}

}  // namespace korvanta
