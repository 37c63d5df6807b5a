/*
 * Checks the shop's devices and holds the state behind the till's device button and
 * customer-display button. shopDeviceProbes turns the settings into specs, a refresh runs each one
 * through guardedDeviceProbe, and deviceTone and deviceSummaryText reduce the resulting rows to a
 * colour and a line of text. Both models hand a shared pointer to their state to static
 * coroutines, so a suspended run keeps its state even when the model object is gone. Each sets its
 * flag and notifies before it waits, so a listener sees the busy state first.
 */
#include "app/features/till/status/device_status.h"

#include <vector>

#include "app/core/providers/app_cells.h"
#include "app/services/hardware/thai_id_card_reader_service.h"
#include "app/services/print/cash_drawer_service.h"
#include "app/services/print/sticker/bluetooth_sticker_printer.h"
#include "app/services/print/sticker/niimbot_sticker_printer.h"
#include "platform/async/async.h"
#include "platform/state/engine_context.h"

namespace korvanta {

namespace {

bool isOnline(const DeviceStatusRow& r) { return r.result.status == PrinterLinkStatus::online; }

// An empty callback counts as still wanted; that is what the default argument of refresh and tap
// passes.
bool shownOr(const std::function<bool()>& shown) { return !shown || shown(); }

}  // namespace

// Busy wins over the other tones: one enabled row still checking returns it at once, even after an
// offline row was seen. Disabled rows have no say, so one online and one disabled device give ok,
// and only disabled rows give off.
StatusTone deviceTone(const QList<DeviceStatusRow>& rows, bool checking) {
    if (checking) return StatusTone::busy;
    bool anyEnabled = false;
    bool anyNotReady = false;
    for (const DeviceStatusRow& r : rows) {
        if (!r.enabled) continue;
        if (r.result.status == PrinterLinkStatus::checking) return StatusTone::busy;
        anyEnabled = true;
        if (!isOnline(r)) anyNotReady = true;
    }
    if (!anyEnabled) return StatusTone::off;
    return anyNotReady ? StatusTone::attention : StatusTone::ok;
}

// Unlike in deviceTone, a row whose own status is checking counts as not ready here; only the
// argument selects the busy text. Three enabled rows with two online give enabled 3 and notReady
// 1, so the text names 1 device.
QString deviceSummaryText(const QList<DeviceStatusRow>& rows, bool checking) {
    if (checking) return QStringLiteral("กำลังตรวจอุปกรณ์…");
    int enabled = 0;
    int notReady = 0;
    for (const DeviceStatusRow& r : rows) {
        if (!r.enabled) continue;
        ++enabled;
        if (!isOnline(r)) ++notReady;
    }
    if (enabled == 0) return QStringLiteral("สถานะอุปกรณ์ · ยังไม่ได้เปิดเครื่องพิมพ์/อ่านบัตร");
    if (notReady == 0) return QStringLiteral("สถานะอุปกรณ์ · เชื่อมต่อครบ %1 เครื่อง").arg(enabled);
    return QStringLiteral("สถานะอุปกรณ์ · มี %1 เครื่องที่ไม่พร้อม").arg(notReady);
}

// The probe is taken by value so the callable, whose captures its coroutine may read after
// suspending, stays in this frame while the answer is awaited.
QCoro::Task<PrinterProbeResult> guardedDeviceProbe(platform::Timers& timers, bool enabled,
                                                   DeviceProbe probe) {
    if (!enabled)
        co_return PrinterProbeResult{PrinterLinkStatus::offline, QStringLiteral("ปิดใช้งาน")};
    // A time-out and a throwing probe both come back as an empty answer, so they share the offline
    // result below.
    auto answer = co_await platform::awaitLogged(
        platform::withTimeout(timers, probe(), kDeviceProbeTimeoutMs),
        QStringLiteral("device probe"));
    if (answer) co_return *answer;
    co_return PrinterProbeResult{PrinterLinkStatus::offline,
                                 QStringLiteral("หมดเวลาตรวจการเชื่อมต่อ")};
}

// The settings are read once and copied into the probes, so a later change shows only in specs
// built by another call. The context is kept as a pointer and must outlive the probes.
QList<DeviceProbeSpec> shopDeviceProbes(platform::EngineContext& ctx) {
    platform::EngineContext* c = &ctx;
    const ShopSettings s = ctx.providers().read(shopSettingsProvider);
    const PrinterDeviceConfig slip = s.slipPrinter.device;
    const StickerPrinterConfig sticker = s.stickerPrinter;
    const ThaiIdCardReaderConfig reader = s.idCardReader;

    DeviceProbe slipProbe = [c, slip] { return PrinterProbe::instance(*c).check(slip, false); };
    DeviceProbe stickerProbe;
    // Bluetooth sticker printers are asked through their driver's own class; every other link type
    // uses the same check as the slip printer.
    if (sticker.device.linkType != PrinterLinkType::bluetooth) {
        stickerProbe = [c, sticker] {
            return PrinterProbe::instance(*c).check(sticker.device, false);
        };
    } else if (sticker.bluetoothDriver == StickerBluetoothDriver::niimbot) {
        // This has to be a coroutine: the printer is a local and must live until connectionStatus
        // has answered, which returning the inner task directly would not ensure.
        stickerProbe = [c, sticker]() -> QCoro::Task<PrinterProbeResult> {
            NiimbotStickerPrinter printer(*c);
            co_return co_await printer.connectionStatus(sticker.device);
        };
    } else {
        stickerProbe = [c, sticker]() -> QCoro::Task<PrinterProbeResult> {
            BluetoothStickerPrinter printer(*c);
            co_return co_await printer.connectionStatus(sticker);
        };
    }
    DeviceProbe readerProbe = [c, reader] {
        return ThaiIdCardReaderService::instance(*c).probe(reader);
    };
    // Disabled devices are listed too, and this order becomes the order of the rows.
    return {
        {QStringLiteral("เครื่องพิมพ์สลิป"), slip.enabled, slip.summary(), slipProbe},
        {QStringLiteral("เครื่องพิมพ์สติ๊กเกอร์"), sticker.device.enabled, sticker.device.summary(),
         stickerProbe},
        {QStringLiteral("เครื่องอ่านบัตรประชาชน"), reader.device.enabled, reader.summary(),
         readerProbe},
    };
}

// Entries is a function called at each refresh, not a fixed list, so changed settings reach the
// next check. The timers are not owned and must outlive the state.
DeviceStatusModel::DeviceStatusModel(platform::Timers& timers, Specs entries)
    : state_(std::make_shared<State>()) {
    state_->timers = &timers;
    state_->entries = std::move(entries);
}

QCoro::Task<void> DeviceStatusModel::refresh(std::function<bool()> shown) {
    return refreshState(state_, std::move(shown));
}

QCoro::Task<void> DeviceStatusModel::refreshState(std::shared_ptr<State> s,
                                                  std::function<bool()> shown) {
    if (!shownOr(shown) || s->checking) co_return;
    // Set before the first wait, so a second call made meanwhile returns at the check above.
    s->checking = true;
    s->notify();
    try {
        const QList<DeviceProbeSpec> entries = s->entries();
        // Tasks start at once: the three probes run side by side.
        std::vector<QCoro::Task<PrinterProbeResult>> running;
        // Since all probes are started before one is awaited, the wait is about that of the
        // slowest: three that time out take about 5 s, not 15.
        for (const DeviceProbeSpec& entry : entries)
            running.push_back(guardedDeviceProbe(*s->timers, entry.enabled, entry.probe));
        QList<DeviceStatusRow> rows;
        for (int i = 0; i < entries.size(); ++i) {
            // Awaited in start order, so the rows keep the order of the specs whichever probe
            // finishes first.
            const PrinterProbeResult result = co_await std::move(running[i]);
            rows.append({entries[i].label, entries[i].enabled, result, entries[i].summary});
        }
        // When the owner no longer wants the answer, the earlier rows stay, but the flag below is
        // still cleared.
        if (shownOr(shown)) s->rows = rows;
    } catch (...) {
        platform::detail::logFailure(QStringLiteral("device status refresh"), platform::errorText,
                                     std::current_exception());
    }
    // Reached after a caught failure as well; a flag left set would make each later refresh return
    // at once.
    s->checking = false;
    s->notify();
}

DisplayToggleModel::DisplayToggleModel(IsOpen isOpen, Toggle toggle)
    : state_(std::make_shared<State>()) {
    state_->isOpen = std::move(isOpen);
    state_->toggle = std::move(toggle);
}

QString DisplayToggleModel::tooltip() const {
    if (state_->busy) return QStringLiteral("กำลังเปลี่ยนสถานะจอลูกค้า…");
    return state_->open ? QStringLiteral("จอลูกค้าเปิดอยู่ — กดเพื่อปิด")
                        : QStringLiteral("จอลูกค้าปิดอยู่ — กดเพื่อเปิด");
}

QCoro::Task<void> DisplayToggleModel::refresh(std::function<bool()> shown) {
    return refreshState(state_, std::move(shown));
}

QCoro::Task<void> DisplayToggleModel::tap(std::function<bool()> shown) {
    return tapState(state_, std::move(shown));
}

QCoro::Task<void> DisplayToggleModel::refreshState(std::shared_ptr<State> s,
                                                   std::function<bool()> shown) {
    // Each poll takes a number and its answer counts only while that number is the newest. If poll
    // 1 is waiting when a tap raises the counter to 2, its answer no longer matches and is
    // dropped.
    const int mine = ++s->requests;
    bool answer = false;
    try {
        answer = co_await s->isOpen();
    } catch (...) {
        // A failed poll leaves the shown state as it is.
        platform::detail::logFailure(QStringLiteral("customer display poll"), platform::errorText,
                                     std::current_exception());
        co_return;
    }
    // An unchanged answer is dropped too, so repeated polls do not notify listeners for nothing.
    if (!shownOr(shown) || s->requests != mine || answer == s->open) co_return;
    s->open = answer;
    s->notify();
}

QCoro::Task<void> DisplayToggleModel::tapState(std::shared_ptr<State> s,
                                               std::function<bool()> shown) {
    if (s->busy) co_return;
    // Outdates polls already under way, whose answers may predate the toggle. The re-read after
    // the toggle raises the counter again and so outdates polls begun during it.
    ++s->requests;
    s->busy = true;
    s->notify();
    // The error is kept because co_await is not allowed inside a catch block, and the state must
    // be re-read before the error goes on.
    std::exception_ptr failure;
    try {
        co_await s->toggle();
    } catch (...) {
        failure = std::current_exception();
    }
    if (shownOr(shown)) {
        s->busy = false;
        s->notify();
        co_await refreshState(s, shown);
    }
    if (failure) std::rethrow_exception(failure);
}

}  // namespace korvanta
