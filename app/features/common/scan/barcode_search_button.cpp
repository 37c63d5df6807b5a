/*
 * Runs one camera scan per press and passes the trimmed code to the button's action. scan() marks
 * the button busy and detaches runScan, which awaits the scan page, calls the action and clears
 * the busy state.
 */
#include "app/features/common/scan/barcode_search_button.h"

#include <QCoro/QCoroTask>
#include <QPointer>
#include <exception>
#include <optional>

#include "app/core/ui/pos_theme.h"
#include "app/features/common/scan/barcode_scan_sheet.h"
#include "app/features/common/scan/scan_icons.h"
#include "platform/async/async.h"

namespace korvanta {

namespace {

QCoro::Task<void> runScan(QPointer<BarcodeSearchButton> self,
                          std::function<void(const QString&)> onScanned,
                          std::function<void(bool)> setBusy) {
    std::optional<QString> code;
    std::exception_ptr error;
    try {
        code = co_await openBarcodeScanner(self.data());
    } catch (...) {
        // Held rather than thrown at once, so the button is enabled again before the error leaves
        // the coroutine.
        error = std::current_exception();
    }
    // The button may have been destroyed while the page was open. A page closed without a code
    // gives an empty text, and the action is not called.
    if (self) {
        const QString trimmed = code ? code->trimmed() : QString();
        if (!error && !trimmed.isEmpty() && onScanned) onScanned(trimmed);
    }
    // Checked again because the action itself may have destroyed the button.
    if (self) setBusy(false);
    if (error) std::rethrow_exception(error);
}

}  // namespace

BarcodeSearchButton::BarcodeSearchButton(std::function<void(const QString&)> onScanned,
                                         QWidget* parent)
    : QToolButton(parent), onScanned_(std::move(onScanned)) {
    setObjectName(QStringLiteral("barcode_search_button"));
    setToolTip(QStringLiteral("สแกนด้วยกล้อง"));
    setAccessibleName(toolTip());
    setIcon(materialIconImage(kQrScannerIcon, PosTheme::color(PosColors::crimson), 24));
    setIconSize({24, 24});
    setAutoRaise(true);
    setMinimumSize(44, 44);
    setCursor(Qt::PointingHandCursor);
    connect(this, &QToolButton::clicked, this, &BarcodeSearchButton::scan);
}

void BarcodeSearchButton::setBusy(bool busy) {
    busy_ = busy;
    setEnabled(!busy);
}

void BarcodeSearchButton::scan() {
    // scan() is public, so a direct call can arrive even while the button is disabled.
    if (busy_) return;
    setBusy(true);
    QPointer<BarcodeSearchButton> self(this);
    platform::detach(runScan(self, onScanned_,
                             [self](bool busy) {
                                 if (self) self->setBusy(busy);
                             }),
                     QStringLiteral("barcode scan"));
}

}  // namespace korvanta
