#pragma once
// The till's device check: three probes (slip printer, sticker printer, ID
// card reader) run at once, each bounded, never throwing to the header; the
// rows, tone and summary the device button and its dialog show; and the
// toggle state of the customer-display button.

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <functional>
#include <memory>

#include "app/features/till/status/status_tones.h"
#include "app/services/print/printer_probe_result.h"
#include "platform/time/time_source.h"

namespace korvanta {

namespace platform {
class EngineContext;
}

inline constexpr qint64 kDeviceProbeTimeoutMs = 5000;
inline constexpr qint64 kDeviceRefreshIntervalMs = 20000;
inline constexpr qint64 kDisplayPollIntervalMs = 2000;

struct DeviceStatusRow {
    QString label;
    bool enabled = false;
    PrinterProbeResult result;
    QString summary;
    bool operator==(const DeviceStatusRow&) const = default;
};

StatusTone deviceTone(const QList<DeviceStatusRow>& rows, bool checking);
QString deviceSummaryText(const QList<DeviceStatusRow>& rows, bool checking);

using DeviceProbe = std::function<QCoro::Task<PrinterProbeResult>()>;

// One device to check, as the shop's settings describe it.
struct DeviceProbeSpec {
    QString label;
    bool enabled = false;
    QString summary;
    DeviceProbe probe;
};

// Disabled: offline "ปิดใช้งาน" without probing. Enabled: the probe within
// 5 s; a time-out or failure reads offline "หมดเวลาตรวจการเชื่อมต่อ".
QCoro::Task<PrinterProbeResult> guardedDeviceProbe(platform::Timers& timers, bool enabled,
                                                   DeviceProbe probe);

// The three devices of the session's shop, with the engine's probes.
QList<DeviceProbeSpec> shopDeviceProbes(platform::EngineContext& ctx);

// Rows and the checking flag of one device button; refreshes never overlap.
class DeviceStatusModel {
public:
    using Specs = std::function<QList<DeviceProbeSpec>()>;
    DeviceStatusModel(platform::Timers& timers, Specs entries);

    const QList<DeviceStatusRow>& rows() const { return state_->rows; }
    bool checking() const { return state_->checking; }
    // Called whenever rows or checking change.
    void setOnChanged(std::function<void()> fn) { state_->onChanged = std::move(fn); }
    // shown: whether the owner still wants the answer. A refresh during a
    // refresh does nothing.
    QCoro::Task<void> refresh(std::function<bool()> shown = {});

private:
    struct State {
        platform::Timers* timers;
        Specs entries;
        QList<DeviceStatusRow> rows;
        bool checking = false;
        std::function<void()> onChanged;
        void notify() {
            if (onChanged) onChanged();
        }
    };
    static QCoro::Task<void> refreshState(std::shared_ptr<State> s, std::function<bool()> shown);
    std::shared_ptr<State> state_;
};

// The customer-display toggle: the newest request wins.
class DisplayToggleModel {
public:
    using IsOpen = std::function<QCoro::Task<bool>()>;
    using Toggle = std::function<QCoro::Task<void>()>;
    DisplayToggleModel(IsOpen isOpen, Toggle toggle);

    bool open() const { return state_->open; }
    bool busy() const { return state_->busy; }
    StatusTone tone() const { return state_->open ? StatusTone::ok : StatusTone::off; }
    QString tooltip() const;
    void setOnChanged(std::function<void()> fn) { state_->onChanged = std::move(fn); }

    QCoro::Task<void> refresh(std::function<bool()> shown = {});
    // Ignored while busy; a failing toggle clears busy and re-reads the
    // state before the error goes on.
    QCoro::Task<void> tap(std::function<bool()> shown = {});

private:
    struct State {
        IsOpen isOpen;
        Toggle toggle;
        bool open = false;
        bool busy = false;
        int requests = 0;
        std::function<void()> onChanged;
        void notify() {
            if (onChanged) onChanged();
        }
    };
    static QCoro::Task<void> refreshState(std::shared_ptr<State> s, std::function<bool()> shown);
    static QCoro::Task<void> tapState(std::shared_ptr<State> s, std::function<bool()> shown);
    std::shared_ptr<State> state_;
};

}  // namespace korvanta
