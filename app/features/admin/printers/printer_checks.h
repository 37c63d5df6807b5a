#pragma once
// What the printers settings page knows of its devices' last checks, scans
// and test prints, and the limits it waits for them. The actions themselves
// are the page's (SettingsPrintersPage::checkSlip ...), defined in
// printer_checks.cpp.

#include <QString>

#include "app/domain/models/printer_config.h"
#include "app/services/print/pdf_print_dialog.h"

namespace korvanta {

struct Product;

inline const QString kNotCheckedText = QStringLiteral("ยังไม่ได้ตรวจสอบ");

struct PrinterCheckState {
    PrinterLinkStatus slipStatus = PrinterLinkStatus::unknown;
    QString slipMessage = kNotCheckedText;
    bool slipChecking = false;
    PrinterLinkStatus stickerStatus = PrinterLinkStatus::unknown;
    QString stickerMessage = kNotCheckedText;
    bool stickerChecking = false;
    // The page's NIIMBOT scan, or any task of the Bluetooth option panel.
    bool stickerScanning = false;
    bool stickerTesting = false;
    bool idCardScanning = false;
    bool idCardChecking = false;
    bool idCardReading = false;
    QString idCardMessage = kNotCheckedText;

    // The sticker card, its Bluetooth panel and the direct options.
    bool stickerBusy() const { return stickerChecking || stickerTesting || stickerScanning; }
};

struct PrinterCheckLimits {
    // The page stops waiting then; the device call goes on, its answer dropped.
    static constexpr qint64 kPrinterMs = 10'000;
    static constexpr qint64 kIdCardCheckMs = 30'000;
    static constexpr qint64 kIdCardReadMs = 75'000;
};

// The system print dialog of the test label (tests answer it instead).
struct PrinterTestPrintDialog {
    PrintDialogLauncher launcher;  // empty: the system dialog
};

// The one product the test label shows.
Product printerTestProduct();

}  // namespace korvanta
