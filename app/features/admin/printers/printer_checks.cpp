// The printers page's device checks, scans and test prints. Each works on
// the page's unsaved values; only a device chosen from a scan saves the page.

#include "app/features/admin/printers/printer_checks.h"

#include <QLabel>
#include <QLineEdit>

#include "app/core/providers/app_cells.h"
#include "app/core/ui/pos_openers.h"
#include "app/domain/models/product.h"
#include "app/domain/models/shop_settings.h"
#include "app/features/admin/printers/printer_choice_list.h"
#include "app/features/admin/printers/settings_printers_page.h"
#include "app/services/hardware/thai_id_card_reader_service.h"
#include "app/services/print/cash_drawer_service.h"
#include "app/services/print/price_tags/price_tag_pdf.h"
#include "app/services/print/sticker/niimbot_sticker_printer_cell.h"
#include "app/services/print/sticker/sticker_printer_cells.h"
#include "platform/async/async.h"
#include "platform/errors/errors.h"
#include "platform/log/log.h"
#include "platform/state/engine_context.h"
#include "platform/state/provider_container.h"

namespace korvanta {

using platform::EngineContext;
using S = PrinterLinkStatus;

namespace {

// Shared by the slip and sticker checks; the card reader check has its own wording.
const QString kChecking = QStringLiteral("กำลังตรวจสอบ…");

// The probe's answer, or offline with the text once the page stops waiting.
QCoro::Task<PrinterProbeResult> bounded(EngineContext* ctx, QCoro::Task<PrinterProbeResult> probe,
                                        qint64 ms, QString timeoutText) {
    // Only the timeout is turned into an answer; any other exception from the probe goes on to the
    // awaiting check. The await has to sit inside the try, since returning the task itself would
    // let the timeout surface outside it.
    try {
        co_return co_await platform::withTimeout(ctx->timers(), std::move(probe), ms);
    } catch (const platform::TimeoutError&) {
        platform::debugLog(QStringLiteral("printers page check timed out after %1 ms").arg(ms));
    }
    co_return PrinterProbeResult{S::offline, timeoutText};
}

// A state error's own message, else prefix + the error's text.
QString failureText(const std::exception& e, const QString& prefix) {
    // A StateError's message is shown alone, without the prefix. The cast relies on callers
    // catching by reference, which keeps the error's real type.
    if (const auto* state = dynamic_cast<const platform::StateError*>(&e)) return state->message();
    return prefix + platform::errorText(e);
}

}  // namespace

// A fixed product for testStickerBluetooth(), which prints one copy of it. Its Thai name, price,
// unit and barcode give the user something to inspect on the label; fields not set here keep their
// defaults.
Product printerTestProduct() {
    Product p;
    p.id = QStringLiteral("niimbot_test");
    p.name = QStringLiteral("ทดสอบป้ายสินค้า");
    p.price = 99;
    p.barcodes = {QStringLiteral("8850000000008")};
    p.unit = QStringLiteral("ชิ้น");
    return p;
}

// The page comes as a QPointer because it can be closed while the probe is awaited. The context is
// copied out first, and self is tested again after the await before anything on the page is
// touched.
QCoro::Task<void> SettingsPrintersPage::checkSlip(QPointer<SettingsPrintersPage> self) {
    if (!self) co_return;
    EngineContext* ctx = self->ctx_;
    // Flag, status and text are set and painted before the first await, so the page shows the
    // check as running during the wait.
    self->checks_.slipChecking = true;
    self->checks_.slipStatus = S::checking;
    self->checks_.slipMessage = kChecking;
    self->refresh();
    const PrinterProbeResult result =
        co_await bounded(ctx, PrinterProbe::instance(*ctx).check(self->slipDraft().device, true),
                         PrinterCheckLimits::kPrinterMs,
                         QStringLiteral("หมดเวลาตรวจสลิป — เสียบ USB / ตรวจ IP แล้วกดเช็คอีกครั้ง"));
    // If the page is gone the result is dropped; there is no flag left to clear.
    if (!self) co_return;
    self->checks_.slipChecking = false;
    self->checks_.slipStatus = result.status;
    self->checks_.slipMessage = result.message;
    self->refresh();
}

QCoro::Task<void> SettingsPrintersPage::checkSticker(QPointer<SettingsPrintersPage> self) {
    // Tests checking and testing but not scanning: scanStickerBluetooth() awaits this check while
    // its own scanning flag is still set, and a wider test would make that call return at once.
    if (!self || self->checks_.stickerChecking || self->checks_.stickerTesting) co_return;
    EngineContext* ctx = self->ctx_;
    platform::ProviderContainer& cells = ctx->providers();
    self->checks_.stickerChecking = true;
    self->checks_.stickerStatus = S::checking;
    self->checks_.stickerMessage = kChecking;
    self->refresh();
    // One copy of the draft serves the choice of service, the probe and the closing message, so
    // edits made during the wait cannot mix two configurations.
    const StickerPrinterConfig draft = self->stickerDraft();
    const bool bluetooth = draft.device.linkType == PrinterLinkType::bluetooth;
    PrinterProbeResult result;
    // The Bluetooth services bound their own channel calls.
    if (draft.usesNiimbot()) {
        // The local lives in the coroutine frame, so the printer object outlasts the call awaited
        // on it. The NIIMBOT test comes before the plain Bluetooth one, so a draft that satisfies
        // both takes this branch.
        const NiimbotStickerPrinter printer = cells.read(niimbotStickerPrinterProvider);
        result = co_await printer.check(draft.device);
    } else if (bluetooth) {
        const BluetoothStickerPrinter printer = cells.read(bluetoothStickerPrinterProvider);
        result = co_await printer.check(draft);
    } else {
        // This is the only branch that needs the page's own time limit; running out of time yields
        // an offline result with this text.
        result = co_await bounded(
            ctx, PrinterProbe::instance(*ctx).check(draft.device, true),
            PrinterCheckLimits::kPrinterMs,
            QStringLiteral("หมดเวลาตรวจสติ๊กเกอร์ — เสียบ USB / ตรวจ IP แล้วกดเช็คอีกครั้ง"));
    }
    if (!self) co_return;
    self->checks_.stickerChecking = false;
    self->checks_.stickerStatus = result.status;
    // The suffix follows the link type, not the branch taken above: a link other than Bluetooth
    // adds that only the connection was checked and a test print is still needed.
    self->checks_.stickerMessage =
        bluetooth ? result.message
                  : result.message + QStringLiteral(" · เช็คการเชื่อมต่อเท่านั้น ต้องทดสอบพิมพ์ด้วย");
    self->refresh();
}

// Follows the same course as checkSlip() but stores only a message, as the reader has no status
// field set here. It also runs after a reader is chosen in scanIdCardUsb().
QCoro::Task<void> SettingsPrintersPage::checkIdCard(QPointer<SettingsPrintersPage> self) {
    if (!self) co_return;
    EngineContext* ctx = self->ctx_;
    self->checks_.idCardChecking = true;
    self->checks_.idCardMessage = QStringLiteral("กำลังตรวจสอบเครื่องอ่าน…");
    self->refresh();
    const PrinterProbeResult result = co_await bounded(
        ctx, ThaiIdCardReaderService::instance(*ctx).probe(self->idCardDraft()),
        PrinterCheckLimits::kIdCardCheckMs,
        QStringLiteral("หมดเวลาตรวจเครื่องอ่าน — กดอนุญาต USB ถ้ามีหน้าต่างถาม แล้วกดเช็คอีกครั้ง"));
    if (!self) co_return;
    self->checks_.idCardChecking = false;
    self->checks_.idCardMessage = result.message;
    self->refresh();
}

// Starts no scan; it only tells the user that USB search is not supported on this device.
void SettingsPrintersPage::scanUsb() { notify(QStringLiteral("อุปกรณ์นี้ไม่รองรับค้นหา USB")); }

// Lists the readers, lets the user pick one, then saves and checks it. The scanning flag stays set
// through all of these steps and is cleared only at the end, so every branch must run on to there
// unless the page is gone.
QCoro::Task<void> SettingsPrintersPage::scanIdCardUsb(QPointer<SettingsPrintersPage> self) {
    if (!self) co_return;
    EngineContext* ctx = self->ctx_;
    self->checks_.idCardScanning = true;
    self->refresh();
    QList<UsbPrinterInfo> readers;
    // Three outcomes: no value means the listing worked, a text is shown to the user, and an empty
    // string marks a failure that is logged but not announced. The last keeps a failed listing
    // from being reported as "no reader found".
    std::optional<QString> failure;
    try {
        readers = co_await ThaiIdCardReaderService::instance(*ctx).scanReaders();
    } catch (const ThaiIdCardReadException& e) {
        platform::debugLog(QStringLiteral("printers page reader listing failed (%1)")
                               .arg(platform::errorTypeName(e)));
        failure = e.message();
    } catch (const std::exception& e) {
        platform::debugLog(QStringLiteral("printers page reader listing failed (%1)")
                               .arg(platform::errorTypeName(e)));
        failure = QString();
    }
    if (!self) co_return;
    if (failure) {
        if (!failure->isEmpty()) self->notify(*failure);
    } else if (readers.isEmpty()) {
        self->notify(QStringLiteral("ไม่พบเครื่อง USB — เสียบเครื่องอ่านบัตรแล้วลองใหม่"));
    } else {
        QList<PrinterChoiceRow<UsbPrinterInfo>> rows;
        for (const UsbPrinterInfo& r : readers)
            rows.append({MaterialIcon::badge, r.name, r.identifier, r});
        // The builder captures the rows by value, so it does not depend on when it is run. If no
        // reader is chosen, fields and configuration stay as they were.
        const std::optional<UsbPrinterInfo> chosen = co_await showPosSelectionPage<UsbPrinterInfo>(
            self, QStringLiteral("เลือกอุปกรณ์"), [rows](QWidget* page) {
                auto* head = new QLabel(QStringLiteral("เลือกเครื่องอ่านบัตรประชาชน"));
                PosTheme::thai(PosTheme::color(PosColors::ink), 15, 800).applyTo(head);
                return printerChoiceList(page, rows, QStringLiteral("printers_choice_"), head);
            });
        if (!self) co_return;
        if (chosen) {
            // The choice goes into both the edit fields and the configuration before saving, so
            // the two name the same device.
            self->idCardName_->setText(chosen->name);
            self->idCardMac_->setText(chosen->identifier);
            PrinterDeviceConfig& device = self->idCard_.device;
            device.enabled = true;
            device.linkType = PrinterLinkType::usb;
            device.deviceName = chosen->name;
            device.macAddress = chosen->identifier;
            self->checks_.idCardMessage = QStringLiteral("เลือกแล้ว: ") + chosen->name;
            self->refresh();
            // The save comes before the check. If the page closes during the save, checkIdCard()
            // finds self null and returns; otherwise it replaces the "เลือกแล้ว" message with its
            // own.
            co_await runSave(self);
            co_await checkIdCard(self);
        }
    }
    if (!self) co_return;
    self->checks_.idCardScanning = false;
    self->refresh();
}

// Every outcome fills two texts: message stays in the page's card reader section and notice is
// announced once at the end. It calls withTimeout() directly because bounded() can only return a
// probe result, not card data.
QCoro::Task<void> SettingsPrintersPage::testIdCardRead(QPointer<SettingsPrintersPage> self) {
    if (!self) co_return;
    EngineContext* ctx = self->ctx_;
    self->checks_.idCardReading = true;
    self->checks_.idCardMessage = QStringLiteral("กำลังอ่านบัตร… เสียบบัตรประชาชนให้แน่น");
    self->refresh();
    QString message;
    QString notice;
    try {
        const ThaiIdCardData card = co_await platform::withTimeout(
            ctx->timers(), ThaiIdCardReaderService::instance(*ctx).readCard(self->idCardDraft()),
            PrinterCheckLimits::kIdCardReadMs);
        const QString fullName = card.fullNameTh();
        // The name is added only when there is one, so a card without it shows just the number,
        // with no trailing separator.
        message = QStringLiteral("อ่านได้: ") + card.nationalId +
                  (fullName.isEmpty() ? QString() : QStringLiteral(" · ") + fullName);
        notice = QStringLiteral("ทดสอบอ่านบัตรสำเร็จ");
    } catch (const platform::TimeoutError&) {
        message = notice = QStringLiteral("หมดเวลาอ่านบัตร — เสียบบัตรให้แน่น หรือถอดสายแล้วเสียบใหม่");
    } catch (const ThaiIdCardReadException& e) {
        message = notice = e.message();
    } catch (const std::exception& e) {
        platform::debugLog(
            QStringLiteral("printers page test read failed (%1)").arg(platform::errorTypeName(e)));
        // The two texts differ here: the page keeps the error's details, while the notice stays
        // short. The log receives only the error's type.
        message = QStringLiteral("อ่านบัตรไม่สำเร็จ: ") + platform::errorText(e);
        notice = QStringLiteral("อ่านบัตรไม่สำเร็จ");
    }
    if (!self) co_return;
    self->checks_.idCardReading = false;
    self->checks_.idCardMessage = message;
    self->refresh();
    self->notify(notice);
}

// Runs like scanIdCardUsb(), but refuses to start while other sticker work is in progress, and
// every failure is announced. The scanning flag again spans search, choice, save and check.
QCoro::Task<void> SettingsPrintersPage::scanStickerBluetooth(QPointer<SettingsPrintersPage> self) {
    if (!self || self->checks_.stickerBusy()) co_return;
    platform::ProviderContainer& cells = self->ctx_->providers();
    self->checks_.stickerScanning = true;
    self->refresh();
    const NiimbotStickerPrinter printer = cells.read(niimbotStickerPrinterProvider);
    QList<NiimbotPrinterDevice> found;
    std::optional<QString> failure;
    try {
        found = co_await printer.scan();
    } catch (const std::exception& e) {
        platform::debugLog(QStringLiteral("printers page niimbot scan failed (%1)")
                               .arg(platform::errorTypeName(e)));
        // Set on every exception, so an empty list without a failure really means that the search
        // ran and found nothing.
        failure = failureText(e, QStringLiteral("ค้นหาเครื่องพิมพ์ไม่สำเร็จ: "));
    }
    if (!self) co_return;
    if (failure) {
        self->notify(*failure);
    } else if (found.isEmpty()) {
        self->notify(
            QStringLiteral("ไม่พบ NIIMBOT รุ่นที่รองรับ (B1, B21, B21S, B3S) — เปิดเครื่องพิมพ์ เปิดบลูทูธ "
                           "และปิดการเชื่อมต่อจากแอป NIIMBOT แล้วลองใหม่"));
    } else {
        QList<PrinterChoiceRow<NiimbotPrinterDevice>> rows;
        for (const NiimbotPrinterDevice& d : found)
            rows.append({MaterialIcon::bluetooth, d.name, d.address, d});
        const std::optional<NiimbotPrinterDevice> chosen =
            co_await showPosSelectionPage<NiimbotPrinterDevice>(
                self, QStringLiteral("เลือกเครื่อง NIIMBOT"), [rows](QWidget* page) {
                    return printerChoiceList(page, rows, QStringLiteral("printers_choice_"));
                });
        if (!self) co_return;
        if (chosen) {
            self->stickerFields_[name]->setText(chosen->name);
            self->stickerFields_[mac]->setText(chosen->address);
            // The chosen name and address are written here as well as in the fields, and the link
            // type is switched to Bluetooth whatever it was before.
            PrinterDeviceConfig& device = self->sticker_.device;
            device.enabled = true;
            device.linkType = PrinterLinkType::bluetooth;
            device.deviceName = chosen->name;
            device.macAddress = chosen->address;
            self->refresh();
            // Saves first, then checks the device just chosen. The check can run although
            // stickerScanning is still true, because its guard leaves that flag out.
            co_await runSave(self);
            co_await checkSticker(self);
        }
    }
    if (!self) co_return;
    self->checks_.stickerScanning = false;
    self->refresh();
}

// Despite its name it serves three routes: a NIIMBOT printer, the system print dialog, and a
// printer driven directly. All three print the same one-label PDF, built from the unsaved draft.
QCoro::Task<void> SettingsPrintersPage::testStickerBluetooth(QPointer<SettingsPrintersPage> self) {
    if (!self || self->checks_.stickerBusy()) co_return;
    EngineContext* ctx = self->ctx_;
    platform::ProviderContainer& cells = ctx->providers();
    self->checks_.stickerTesting = true;
    self->refresh();
    const StickerPrinterConfig draft = self->stickerDraft();
    const auto [widthMm, heightMm] = draft.pageSizeMm();
    // A local copy with the draft put in, so the label follows the unsaved sticker values while
    // the shared settings stay unchanged.
    ShopSettings settings = cells.read(shopSettingsProvider);
    settings.stickerPrinter = draft;
    QString notice;
    try {
        // Placed inside the try and ahead of the build, so a size it throws on ends the test with
        // a notice before any PDF is made or sent.
        if (draft.usesNiimbot())
            NiimbotStickerPrinter::validateSize(widthMm, heightMm, draft.device.deviceName);
        const QByteArray pdf = co_await PriceTagPdf::build(
            draft.form, {PriceTagJob{printerTestProduct(), 1}}, draft.labelSize,
            draft.customWidthMm, draft.customHeightMm, settings);
        if (draft.usesNiimbot()) {
            const NiimbotStickerPrinter printer = cells.read(niimbotStickerPrinterProvider);
            co_await printer.printPdf(draft.device, pdf, widthMm, heightMm);
            notice = QStringLiteral("ส่งป้ายทดสอบไปยัง ") + draft.device.deviceName +
                     QStringLiteral(" แล้ว");
        } else if (draft.language == StickerPrinterLanguage::system) {
            const PrintDialogLauncher launcher = ctx->get<PrinterTestPrintDialog>().launcher;
            // A false result is the user cancelling, not an error, so it gets its own notice
            // instead of going through the catch.
            const bool printed = co_await printPdfThroughDialog(
                pdf, QStringLiteral("ทดสอบป้ายราคา"), launcher, QSizeF(widthMm, heightMm));
            notice = printed ? QStringLiteral("ส่งป้ายทดสอบเข้าคิวพิมพ์ของระบบแล้ว")
                             : QStringLiteral("ยกเลิกพิมพ์ป้ายทดสอบแล้ว");
        } else {
            const DirectStickerPrinter printer = cells.read(directStickerPrinterProvider);
            co_await printer.printPdf(draft, pdf);
            notice = QStringLiteral("ส่งป้ายทดสอบแล้ว · ตรวจข้อความ บาร์โค้ด และการหยุดตรงป้ายที่เครื่องพิมพ์");
        }
    } catch (const std::exception& e) {
        platform::debugLog(
            QStringLiteral("printers page test label failed (%1)").arg(platform::errorTypeName(e)));
        // For example, a StateError shows its own message, while any other error reads
        // "พิมพ์ป้ายทดสอบไม่สำเร็จ: " plus its text.
        notice = failureText(e, QStringLiteral("พิมพ์ป้ายทดสอบไม่สำเร็จ: "));
    }
    if (!self) co_return;
    // Success, cancel and failure all meet here. The flag must be cleared on each of them, since
    // checkSticker() returns at once while it is set.
    self->checks_.stickerTesting = false;
    self->refresh();
    self->notify(notice);
}

}  // namespace korvanta
