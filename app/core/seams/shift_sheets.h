#pragma once
// The shift sheets as the till opens them: the open- or close-shift flow
// and the cash moves. The shift module provides the real sheets; until then
// the stand-ins only log that they are not available.

#include <QCoro/QCoroTask>
#include <memory>

#include "platform/state/provider_container.h"

class QWidget;

namespace korvanta {

class ShiftSheets {
public:
    virtual ~ShiftSheets() = default;
    // The open-shift sheet without an open shift, else the close-shift one.
    virtual QCoro::Task<void> openShiftFlow(QWidget* context) = 0;
    virtual QCoro::Task<void> showCashMoveSheet(QWidget* context) = 0;
};

class UnavailableShiftSheets : public ShiftSheets {
public:
    QCoro::Task<void> openShiftFlow(QWidget* context) override;
    QCoro::Task<void> showCashMoveSheet(QWidget* context) override;
};

inline const platform::Provider<ShiftSheets> shiftSheetsProvider{
    "shiftSheets", [](platform::Ref&) -> std::unique_ptr<ShiftSheets> {
        return std::make_unique<UnavailableShiftSheets>();
    }};

QCoro::Task<void> openShiftFlow(platform::ProviderContainer& cells, QWidget* context);
QCoro::Task<void> showCashMoveSheet(platform::ProviderContainer& cells, QWidget* context);

}  // namespace korvanta
