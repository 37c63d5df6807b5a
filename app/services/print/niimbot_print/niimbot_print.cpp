/*
 * Guards the label-printer plug-in: calls that connect, scan or print first pass the Bluetooth
 * permission and adapter checks, then go to the platform object of the engine. Connecting and
 * printing report through a callback, scanning through its returned list and an optional error
 * function. The state is shared, and each coroutine takes its own reference before its first wait,
 * so the object itself may go while a call runs; the engine must stay. One flag in that state
 * keeps a second scan from starting beside a running one.
 */
#include "app/services/print/niimbot_print/niimbot_print.h"

#include <cmath>

#include "app/services/print/niimbot_print/niimbot_print_platform.h"
#include "platform/state/engine_context.h"

namespace korvanta {

struct NiimbotPrint::State {
    platform::EngineContext* engine;
    BluetoothHelper bluetooth;
    std::shared_ptr<PermissionsHelper> permissions;
    bool scanning = false;

    NiimbotPrintPlatform& platform() { return NiimbotPrintPlatform::instance(*engine); }
};

// Gives the error text of the first check that fails, or nullopt when the call may go on.
// Permission comes first, so a refusal answers without the wait for the adapter, which can take up
// to 3 seconds.
QCoro::Task<std::optional<QString>> NiimbotPrint::precondition(std::shared_ptr<State> d) {
    if (!co_await d->permissions->bluetoothGranted()) {
        LogHelper::error(QStringLiteral("bluetooth_permission_status"), nullptr, d->engine);
        co_return NiimbotPrint::kNoPermission;
    }
    if (!co_await d->bluetooth.waitUntilOn(d->engine->timers())) {
        LogHelper::error(QStringLiteral("bluetooth_status"), nullptr, d->engine);
        co_return NiimbotPrint::kBluetoothOff;
    }
    co_return std::nullopt;
}

namespace {

bool finite(const NiimbotRect& r) {
    return std::isfinite(r.x) && std::isfinite(r.y) && std::isfinite(r.width) &&
           std::isfinite(r.height);
}

}  // namespace

// A null permissions helper is replaced by the default one, which grants, so later code can call
// it without a null check.
NiimbotPrint::NiimbotPrint(platform::EngineContext& engine, BluetoothHelper bluetooth,
                           std::shared_ptr<PermissionsHelper> permissions)
    : d_(std::make_shared<State>(
          State{&engine, std::move(bluetooth),
                permissions ? std::move(permissions) : std::make_shared<PermissionsHelper>()})) {}

bool NiimbotPrint::scanning() const { return d_->scanning; }

QCoro::Task<bool> NiimbotPrint::isConnected() const {
    auto d = d_;
    co_return co_await d->platform().isConnected();
}

QCoro::Task<void> NiimbotPrint::onStartConnect(BlueDeviceInfoModel device,
                                               NiimbotResultCallback callback) const {
    auto d = d_;
    if (const auto failed = co_await precondition(d)) {
        callback(false, *failed);
        co_return;
    }
    const NiimbotCallResult r = co_await d->platform().onStartConnect(std::move(device));
    callback(r.success, r.message);
}

QCoro::Task<bool> NiimbotPrint::onDisconnect() const {
    auto d = d_;
    co_return co_await d->platform().onDisconnect();
}

QCoro::Task<QList<BlueDeviceInfoModel>> NiimbotPrint::onStartScan(
    std::function<void(QString)> onError) const {
    auto d = d_;
    if (d->scanning) {
        if (onError) onError(QStringLiteral("Another scan is already in progress."));
        co_return QList<BlueDeviceInfoModel>{};
    }
    // Set before the first wait, so a second call made while the checks still run is already
    // turned away.
    d->scanning = true;
    // Clears the flag on every way out, exceptions included. It is declared after the state
    // reference and so destroyed before it, which keeps the flag alive for the destructor.
    struct Clear {
        bool& flag;
        ~Clear() { flag = false; }
    } clear{d->scanning};
    if (const auto failed = co_await precondition(d)) {
        if (onError) onError(*failed);
        co_return QList<BlueDeviceInfoModel>{};
    }
    co_return co_await d->platform().onStartScan(kScanDurationMs, std::move(onError));
}

// Padding must stay below half of both sides, so that some area is left inside: on a 50 × 30 label
// 14.9 passes and 15 does not.
bool NiimbotPrint::validLayout(const NiimbotLabelLayout& layout) {
    const double w = layout.size.width;
    const double h = layout.size.height;
    const double p = layout.padding;
    return std::isfinite(w) && std::isfinite(h) && std::isfinite(p) && w > 0 && h > 0 && p >= 0 &&
           p < w / 2 && p < h / 2;
}

// Throws at the first bad element, with its index. The layout must have passed validLayout, since
// a NaN size would make the bounds comparisons false and let frames through.
void NiimbotPrint::validateElements(const NiimbotElementList& elements,
                                    const NiimbotLabelLayout& layout) {
    if (elements.isEmpty())
        throw NiimbotPrintException(NiimbotPrintErrorCode::emptyElements,
                                    QStringLiteral("Print data cannot be empty."));
    for (int i = 0; i < elements.size(); ++i) {
        const NiimbotRect f = elements[i] ? elements[i]->frame() : NiimbotRect{};
        if (!finite(f) || f.x < 0 || f.y < 0 || f.width <= 0 || f.height <= 0)
            throw NiimbotPrintException(
                NiimbotPrintErrorCode::invalidDimensions,
                QStringLiteral("Element frame must use positive dimensions and coordinates"), i);
        // Touching the edge is allowed: on a label 50 wide, x 40 with width 10 fits and width 10.5
        // does not. Padding is not taken off here.
        if (f.x + f.width > layout.size.width || f.y + f.height > layout.size.height)
            throw NiimbotPrintException(
                NiimbotPrintErrorCode::elementOutOfBounds,
                QStringLiteral("Element frame exceeds the logical label bounds"), i);
    }
}

QCoro::Task<void> NiimbotPrint::onStartPrint(NiimbotElementList elements, NiimbotLabelLayout layout,
                                             NiimbotResultCallback callback) const {
    auto d = d_;
    // Layout and elements are checked before Bluetooth, so bad input is answered at once without
    // waiting for the adapter.
    if (!validLayout(layout)) {
        callback(false, QStringLiteral("Invalid label dimensions or padding"));
        co_return;
    }
    try {
        validateElements(elements, layout);
    } catch (const NiimbotPrintException& e) {
        // The exception ends here and only its message goes on; the error code and element index
        // do not reach the callback.
        callback(false, e.message());
        co_return;
    }
    if (const auto failed = co_await precondition(d)) {
        callback(false, *failed);
        co_return;
    }
    QStringList items;
    items.reserve(elements.size());
    // Elements are turned to JSON text only after validation, in list order.
    for (const auto& e : elements) items.append(e->toJsonText());
    const NiimbotCallResult r = co_await d->platform().onStartPrint(items, layout.toMap());
    callback(r.success, r.message);
}

}  // namespace korvanta
