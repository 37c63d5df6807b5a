/*
 * Lets the user pick the sticker printer's Bluetooth driver, device and BLE endpoint, and turns
 * each pick into a new config for onChanged. The config held in input_ is not edited here: the
 * owner hands the accepted one back through setInput(), and refresh() then derives the state of
 * the controls from it. The chips and buttons go through run() to runTask(), which uses running_
 * to admit one task at a time and picks the coroutine to await. Those coroutines hold the widget
 * by QPointer and check it after each wait before touching it again.
 */
#include "app/features/admin/printers/sticker_bluetooth_options.h"

#include <QLabel>
#include <QVBoxLayout>

#include "app/core/ui/pos_button.h"
#include "app/core/ui/pos_chip.h"
#include "app/core/ui/pos_notice.h"
#include "app/core/ui/pos_openers.h"
#include "app/core/ui/pos_record_tile.h"
#include "app/core/ui/pos_theme.h"
#include "app/core/ui/pos_wrap_layout.h"
#include "app/features/admin/printers/printer_choice_list.h"
#include "app/services/print/sticker/niimbot_sticker_printer_cell.h"
#include "app/services/print/sticker/sticker_printer_cells.h"
#include "platform/async/async.h"
#include "platform/log/log.h"
#include "platform/router/route.h"
#include "platform/state/engine_context.h"
#include "platform/state/provider_container.h"

namespace korvanta {

namespace {

const QString kUnavailable = QStringLiteral("บลูทูธพิมพ์ตรงผ่านแอป APK บน Android เท่านั้น");

QString driverLabel(StickerBluetoothDriver d) {
    switch (d) {
        case StickerBluetoothDriver::niimbot:
            return QStringLiteral("Classic (SPP) · NIIMBOT");
        case StickerBluetoothDriver::serial:
            return QStringLiteral("Classic (SPP) · ทั่วไป");
        case StickerBluetoothDriver::ble:
            return QStringLiteral("BLE · ทั่วไป");
    }
    return {};
}

// An empty name leaves the object name unset, as for the hint on the endpoint page.
QLabel* greyText(const QString& s, const QString& name = {}) {
    auto* l = new QLabel(s);
    PosTheme::thai(PosTheme::color(PosColors::slate), 12).applyTo(l);
    l->setWordWrap(true);
    if (!name.isEmpty()) l->setObjectName(name);
    return l;
}

// Works on its own copy, so the caller's config is untouched. The endpoint belongs to the device
// it was found on, so picking a driver or a device drops all three fields together; picking the
// same device again drops them too.
StickerPrinterConfig withoutEndpoint(StickerPrinterConfig c) {
    c.bleServiceUuid.clear();
    c.bleCharacteristicUuid.clear();
    c.bleWriteWithoutResponse = false;
    return c;
}

}  // namespace

// The engine is needed just for these two reads; no reference to it is kept.
StickerBluetoothOptions::StickerBluetoothOptions(platform::EngineContext& engine,
                                                 StickerBluetoothInput input, QWidget* parent)
    : StickerBluetoothOptions(engine.providers().read(bluetoothStickerPrinterProvider),
                              engine.providers().read(niimbotStickerPrinterProvider),
                              std::move(input), parent) {}

StickerBluetoothOptions::StickerBluetoothOptions(BluetoothStickerPrinter bluetooth,
                                                 NiimbotStickerPrinter niimbot,
                                                 StickerBluetoothInput input, QWidget* parent)
    : QWidget(parent),
      bluetooth_(std::move(bluetooth)),
      niimbot_(std::move(niimbot)),
      input_(std::move(input)) {
    // Must run before refresh(), which uses the buttons, the labels and generic_ without null
    // checks.
    build();
    refresh();
}

void StickerBluetoothOptions::build() {
    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(8);
    auto* title = new QLabel(QStringLiteral("รูปแบบบลูทูธ"));
    PosTheme::thai(PosTheme::color(PosColors::ink), 14, 800).applyTo(title);
    col->addWidget(title);
    auto* row = new QWidget;
    auto* wrap = new PosWrapLayout(row);
    for (const auto& [driver, name] : kStickerBluetoothDriverNames) {
        auto* chip = new PosChip(driverLabel(driver));
        chip->setObjectName(QStringLiteral("sticker_bluetooth_") + QLatin1String(name));
        // The driver is copied by an init capture because it is a structured binding that ends
        // with this loop pass, while the click comes later.
        connect(chip, &QAbstractButton::clicked, this,
                [this, driver = driver] { chooseDriver(driver); });
        wrap->addWidget(chip);
        // Kept by driver so that refresh() can select and enable the chips without looking them up
        // by name.
        chips_[driver] = chip;
    }
    col->addWidget(row);
    // Adding the panel to the layout makes this widget its parent. This happens once, here, which
    // is why setInput() does not accept another panel.
    if (input_.niimbotPanel) col->addWidget(input_.niimbotPanel);

    // Groups the controls that the NIIMBOT driver does not use, so refresh() can hide them with
    // one call.
    generic_ = new QWidget;
    auto* g = new QVBoxLayout(generic_);
    g->setContentsMargins(0, 0, 0, 0);
    g->setSpacing(8);
    scan_ = new PosButton(PosButtonKind::outlined);
    scan_->setObjectName(QStringLiteral("sticker_bluetooth_scan"));
    scan_->setMaterialIcon(MaterialIcon::bluetooth);
    scan_->setOnPressed([this] { scan(); });
    settings_ = new PosButton(PosButtonKind::text, QStringLiteral("ตั้งค่าบลูทูธ Android"));
    settings_->setObjectName(QStringLiteral("sticker_bluetooth_settings"));
    settings_->setMaterialIcon(MaterialIcon::settings);
    settings_->setOnPressed([this] { openSettings(); });
    endpoints_ = new PosButton(PosButtonKind::outlined, QStringLiteral("ค้นหาช่องส่งข้อมูล BLE"));
    endpoints_->setObjectName(QStringLiteral("sticker_ble_endpoints"));
    endpoints_->setMaterialIcon(MaterialIcon::send);
    endpoints_->setOnPressed([this] { findEndpoints(); });
    endpoint_ = new QLabel;
    endpoint_->setObjectName(QStringLiteral("sticker_ble_endpoint"));
    endpoint_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    PosTheme::thai(PosTheme::color(PosColors::ink), 12).applyTo(endpoint_);
    endpoint_->setWordWrap(true);
    note_ = greyText({}, QStringLiteral("sticker_bluetooth_note"));
    for (QWidget* w : {static_cast<QWidget*>(scan_), static_cast<QWidget*>(settings_),
                       static_cast<QWidget*>(endpoints_)})
        g->addWidget(w, 0, Qt::AlignLeft);
    g->addWidget(endpoint_);
    g->addWidget(note_);
    col->addWidget(generic_);
}

// May be called while a task is waiting. The tasks read input_ again after their waits, so they
// build the next config on the newest one.
void StickerBluetoothOptions::setInput(StickerBluetoothInput input) {
    // The panel adopted in build() is carried over, and whatever panel the new input names is
    // ignored. Without this line an input with no panel would lose the pointer, and refresh()
    // could no longer show or hide it.
    input.niimbotPanel = input_.niimbotPanel;
    input_ = std::move(input);
    refresh();
}

// Derives the controls' state afresh from input_, running_ and the printer's availability, so it
// can be called at any time after build(). Whoever changes input_ or running_ has to call it.
void StickerBluetoothOptions::refresh() {
    const StickerPrinterConfig& c = input_.config;
    const bool editable = c.device.enabled && !input_.busy && !running_;
    // Both conditions count: with the NIIMBOT driver but another link type, the panel is hidden
    // and the generic controls are shown.
    const bool niimbot = c.bluetoothDriver == StickerBluetoothDriver::niimbot &&
                         c.device.linkType == PrinterLinkType::bluetooth;
    const bool ble = c.bluetoothDriver == StickerBluetoothDriver::ble;
    const bool available = bluetooth_.available();
    for (auto& [driver, chip] : chips_) {
        // The selection follows the config, not the click, so a driver change that fails leaves
        // the old chip selected after the next refresh.
        chip->setSelected(driver == c.bluetoothDriver);
        chip->setEnabled(editable);
    }
    if (input_.niimbotPanel) input_.niimbotPanel->setVisible(niimbot);
    generic_->setVisible(!niimbot);

    scan_->setText(running_ ? QStringLiteral("กำลังค้นหา…")
                   : ble    ? QStringLiteral("ค้นหา Bluetooth BLE")
                         : QStringLiteral("เลือกเครื่องที่จับคู่ไว้"));
    // The chips above need editable alone, so a driver can still be chosen where Bluetooth is
    // unavailable; the buttons need both.
    const bool deviceWork = editable && available;
    scan_->setEnabled(deviceWork);
    settings_->setEnabled(deviceWork);
    endpoints_->setVisible(ble);
    // The endpoint search needs a device to ask, and an address of spaces counts as none. After a
    // switch from serial to BLE the button is therefore visible but disabled until a scan has
    // filled in the address.
    endpoints_->setEnabled(deviceWork && !c.device.macAddress.trimmed().isEmpty());
    endpoint_->setVisible(ble && !c.bleCharacteristicUuid.isEmpty());
    endpoint_->setText(QStringLiteral("ช่อง BLE ที่เลือก: ") + c.bleCharacteristicUuid +
                       QStringLiteral("\nService: ") + c.bleServiceUuid + QLatin1Char('\n') +
                       (c.bleWriteWithoutResponse ? QStringLiteral("Write without response")
                                                  : QStringLiteral("Write")));
    if (!available)
        note_->setText(kUnavailable);
    else if (ble)
        note_->setText(
            QStringLiteral("ค้นหาเครื่อง → เลือกช่องส่ง BLE ตามคู่มือ → เลือกคำสั่งพิมพ์ด้านล่าง → ทดสอบ 1 ป้าย → "
                           "บันทึก\nรองรับช่อง BLE ที่รับคำสั่งพิมพ์โดยตรง "
                           "รุ่นที่ต้องจับมือหรือเข้ารหัสต้องใช้ SDK ผู้ผลิต"));
    else
        note_->setText(
            QStringLiteral("จับคู่ในตั้งค่าบลูทูธ Android → เลือกเครื่อง → เลือกคำสั่งพิมพ์ด้านล่าง → ทดสอบ 1 ป้าย → "
                           "บันทึก\nใช้กับเครื่องที่รับคำสั่งผ่าน SPP "
                           "รุ่นที่ใช้คำสั่งเฉพาะต้องเพิ่มไดรเวอร์ของผู้ผลิต"));
}

void StickerBluetoothOptions::chooseDriver(StickerBluetoothDriver driver) {
    run(Task::driver, driver);
}
void StickerBluetoothOptions::scan() { run(Task::scan); }
void StickerBluetoothOptions::findEndpoints() { run(Task::endpoints); }
void StickerBluetoothOptions::openSettings() { run(Task::settings); }

// With no messenger to be found for this widget, the text is dropped silently.
void StickerBluetoothOptions::notify(const QString& text) {
    if (PosNoticeMessenger* m = PosNotice::maybeOf(this)) m->showSnackBar({text});
}

// Returns without waiting for the outcome. The driver matters for Task::driver alone; the other
// callers leave it at its default value.
void StickerBluetoothOptions::run(Task task, StickerBluetoothDriver driver) {
    platform::detach(runTask(QPointer<StickerBluetoothOptions>(this), task, driver),
                     QStringLiteral("sticker bluetooth task"));
}

// Static, with the widget passed as a QPointer, because the coroutine can outlive the widget: a
// deleted widget then reads as null rather than as a dangling this.
QCoro::Task<void> StickerBluetoothOptions::runTask(QPointer<StickerBluetoothOptions> self,
                                                   Task task, StickerBluetoothDriver driver) {
    // Refused calls leave before the busy callback, so the owner sees no stray true or false. The
    // owner's busy flag is tested just here; setting it later does not stop a task already under
    // way.
    if (!self || self->running_ || self->input_.busy) co_return;
    // Set before refresh(), which reads it to disable the controls, and before the callback, so
    // that a call made from inside the callback is turned away above.
    self->running_ = true;
    self->refresh();
    if (self->input_.onBusyChanged) self->input_.onBusyChanged(true);
    std::exception_ptr failure;
    try {
        switch (task) {
            case Task::driver:
                co_await changeDriver(self, driver);
                break;
            case Task::scan:
                co_await searchDevices(self);
                break;
            case Task::endpoints:
                co_await searchEndpoints(self);
                break;
            case Task::settings: {
                // A copy held by the coroutine, so the wait does not depend on the widget's own
                // member staying alive. The other tasks copy their printers for the same reason.
                const BluetoothStickerPrinter printer = self->bluetooth_;
                co_await printer.openSettings();
                break;
            }
        }
    } catch (...) {
        // The exception is stored so that success and failure share the steps below, starting with
        // the check that the widget still exists.
        failure = std::current_exception();
    }
    if (!self) co_return;
    if (failure) {
        platform::debugLog(QStringLiteral("sticker bluetooth task failed (%1)")
                               .arg(platform::errorTypeName(failure)));
        self->notify(platform::errorText(failure));
    }
    // The flag is cleared first, so refresh() enables the controls again and the owner already
    // finds running() false when the callback arrives.
    self->running_ = false;
    self->refresh();
    if (self->input_.onBusyChanged) self->input_.onBusyChanged(false);
}

QCoro::Task<void> StickerBluetoothOptions::changeDriver(QPointer<StickerBluetoothOptions> self,
                                                        StickerBluetoothDriver driver) {
    // This reference points into the widget and is good only up to the first wait, as setInput()
    // may replace the config meanwhile. The code after the wait reads input_ again.
    const StickerPrinterConfig& now = self->input_.config;
    // Choosing the current driver again disconnects nothing and keeps the device and endpoint.
    if (driver == now.bluetoothDriver) co_return;
    const BluetoothStickerPrinter bluetooth = self->bluetooth_;
    // Which connection to close depends on the old driver, not the new one: NIIMBOT over Bluetooth
    // closes its own, and otherwise the generic printer is asked if it is available. An exception
    // from either goes to runTask() before onChanged is reached.
    const NiimbotStickerPrinter niimbot = self->niimbot_;
    // The old connection goes first; a refusal keeps the driver.
    if (now.device.linkType == PrinterLinkType::bluetooth &&
        now.bluetoothDriver == StickerBluetoothDriver::niimbot)
        co_await niimbot.disconnect();
    else if (bluetooth.available())
        co_await bluetooth.disconnect();
    if (!self) co_return;
    // The device is cleared along with the endpoint, so the new driver starts without one and the
    // user has to search again.
    StickerPrinterConfig next = withoutEndpoint(self->input_.config);
    next.bluetoothDriver = driver;
    next.device.deviceName.clear();
    next.device.macAddress.clear();
    if (self->input_.onChanged) self->input_.onChanged(next);
}

QCoro::Task<void> StickerBluetoothOptions::searchDevices(QPointer<StickerBluetoothOptions> self) {
    const BluetoothStickerPrinter bluetooth = self->bluetooth_;
    // Read once before the wait, so the notice for an empty result matches the search that was
    // made even if the config has changed since.
    const StickerBluetoothDriver driver = self->input_.config.bluetoothDriver;
    const QList<BluetoothStickerDevice> found = co_await bluetooth.devices(driver);
    if (!self) co_return;
    if (found.isEmpty()) {
        self->notify(driver == StickerBluetoothDriver::ble
                         ? QStringLiteral("ไม่พบ BLE · เปิดเครื่องพิมพ์และบลูทูธ "
                                          "ปิดการเชื่อมต่อจากแอปอื่น · Android รุ่นเก่าให้เปิดตำแหน่งด้วย")
                         : QStringLiteral("ไม่พบเครื่องที่จับคู่ไว้ · เปิดตั้งค่าบลูทูธ Android "
                                          "จับคู่เครื่องพิมพ์ แล้วกดค้นหาอีกครั้ง"));
        co_return;
    }
    // Each row carries the whole device as its value, so the choice brings back name and address
    // together. The page builder captures the rows by copy.
    QList<PrinterChoiceRow<BluetoothStickerDevice>> rows;
    for (const BluetoothStickerDevice& d : found)
        rows.append({MaterialIcon::bluetooth, d.name, d.address, d});
    const std::optional<BluetoothStickerDevice> chosen =
        co_await showPosSelectionPage<BluetoothStickerDevice>(
            self, QStringLiteral("เลือกเครื่องพิมพ์บลูทูธ"), [rows](QWidget* page) {
                return printerChoiceList(page, rows, QStringLiteral("sticker_choice_"));
            });
    // Leaving the page without a choice keeps the config as it was, endpoint included.
    if (!self || !chosen) co_return;
    StickerPrinterConfig next = withoutEndpoint(self->input_.config);
    next.device.deviceName = chosen->name;
    next.device.macAddress = chosen->address;
    if (self->input_.onChanged) self->input_.onChanged(next);
}

QCoro::Task<void> StickerBluetoothOptions::searchEndpoints(QPointer<StickerBluetoothOptions> self) {
    const BluetoothStickerPrinter bluetooth = self->bluetooth_;
    const QList<BluetoothStickerEndpoint> found = co_await bluetooth.endpoints(self->input_.config);
    if (!self) co_return;
    if (found.isEmpty()) {
        self->notify(QStringLiteral("ไม่พบช่อง BLE ที่เขียนได้ · รุ่นนี้อาจต้องใช้แอปหรือ SDK ของผู้ผลิต"));
        co_return;
    }
    // The write mode is the row's title because it is part of the choice: it is stored with the
    // two UUIDs.
    QList<PrinterChoiceRow<BluetoothStickerEndpoint>> rows;
    for (const BluetoothStickerEndpoint& e : found)
        rows.append(
            {MaterialIcon::send,
             e.withoutResponse ? QStringLiteral("Write without response") : QStringLiteral("Write"),
             QStringLiteral("Service: ") + e.service + QStringLiteral("\nCharacteristic: ") +
                 e.characteristic,
             e});
    const std::optional<BluetoothStickerEndpoint> chosen =
        co_await showPosSelectionPage<BluetoothStickerEndpoint>(
            self, QStringLiteral("เลือกช่องส่งข้อมูล BLE ตามคู่มือเครื่อง"), [rows](QWidget* page) {
                return printerChoiceList(
                    page, rows, QStringLiteral("sticker_choice_"),
                    greyText(QStringLiteral("เลือก UUID และวิธี Write ให้ตรงกับคู่มือผู้ผลิต · "
                                            "การเขียนได้ไม่ได้ยืนยันว่าช่องนี้รับคำสั่งพิมพ์")));
            });
    if (!self || !chosen) co_return;
    // Starts from the full config, unlike a device choice, because the device stays the same. The
    // three endpoint fields are overwritten together, so no part of an earlier endpoint is left.
    StickerPrinterConfig next = self->input_.config;
    next.bleServiceUuid = chosen->service;
    next.bleCharacteristicUuid = chosen->characteristic;
    next.bleWriteWithoutResponse = chosen->withoutResponse;
    if (self->input_.onChanged) self->input_.onChanged(next);
}

}  // namespace korvanta
