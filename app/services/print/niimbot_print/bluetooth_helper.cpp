/*
 * Reports the local Bluetooth adapter's state and waits a limited time for it to be on. The wait
 * ends on the first "on", on the end of the stream or on the limit; a plain "off" does not end it,
 * so a user may still switch the adapter on.
 */
#include "app/services/print/niimbot_print/bluetooth_helper.h"

#include <QBluetoothLocalDevice>

#include "platform/async/async.h"

namespace korvanta {

namespace {

BluetoothAdapterState stateOf(QBluetoothLocalDevice::HostMode mode) {
    return mode == QBluetoothLocalDevice::HostPoweredOff ? BluetoothAdapterState::off
                                                         : BluetoothAdapterState::on;
}

}  // namespace

std::shared_ptr<void> QtBluetoothAdapterStateSource::listen(
    std::function<void(BluetoothAdapterState)> onState, std::function<void()> onEnd) {
    auto device = std::make_shared<QBluetoothLocalDevice>();
    if (!device->isValid()) {
        onState(BluetoothAdapterState::off);
        onEnd();
        return device;
    }
    // Connected before the current mode is read, so a change in between is not missed. The device
    // is the returned handle; dropping it ends the connection.
    QObject::connect(device.get(), &QBluetoothLocalDevice::hostModeStateChanged, device.get(),
                     [onState](QBluetoothLocalDevice::HostMode mode) { onState(stateOf(mode)); });
    onState(stateOf(device->hostMode()));
    return device;
}

QCoro::Task<bool> BluetoothHelper::waitUntilOn(platform::Timers& timers, qint64 limitMs) {
    if (!source_) source_ = std::make_shared<QtBluetoothAdapterStateSource>();
    auto source = source_;
    platform::Completer<bool> on;
    platform::ScopedTimer limit(timers);
    limit.start(limitMs, [on]() mutable { on.complete(false); });
    // Held in the frame until the answer is there, because dropping the handle stops the
    // listening.
    std::shared_ptr<void> listening = source->listen(
        [on](BluetoothAdapterState state) mutable {
            if (state == BluetoothAdapterState::on) on.complete(true);
        },
        [on]() mutable { on.complete(false); });
    const bool result = co_await on;
    co_return result;
}

}  // namespace korvanta
