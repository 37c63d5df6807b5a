#pragma once
// The Bluetooth preconditions of the label-printer plug-in: the adapter's
// state (by default from Qt Bluetooth) and the runtime permission, which a
// desktop does not have and so always grants.

#include <QCoro/QCoroTask>
#include <functional>
#include <memory>

namespace korvanta::platform {
class Timers;
}

namespace korvanta {

enum class BluetoothAdapterState { unknown, on, off };

// A stream of adapter states: the current one at once, then each change;
// onEnd when the stream ends. Listening stops when the handle is dropped.
class BluetoothAdapterStateSource {
public:
    virtual ~BluetoothAdapterStateSource() = default;
    virtual std::shared_ptr<void> listen(std::function<void(BluetoothAdapterState)> onState,
                                         std::function<void()> onEnd) = 0;
};

// The local adapter through Qt Bluetooth: "on" while powered (any host mode
// but powered off). No adapter reads as off and ends the stream.
class QtBluetoothAdapterStateSource final : public BluetoothAdapterStateSource {
public:
    std::shared_ptr<void> listen(std::function<void(BluetoothAdapterState)> onState,
                                 std::function<void()> onEnd) override;
};

class BluetoothHelper {
public:
    static constexpr qint64 kOnLimitMs = 3000;

    // Without a source the Qt adapter is used, made on first use.
    explicit BluetoothHelper(std::shared_ptr<BluetoothAdapterStateSource> source = nullptr)
        : source_(std::move(source)) {}

    // Whether the adapter reported "on" within the limit.
    QCoro::Task<bool> waitUntilOn(platform::Timers& timers, qint64 limitMs = kOnLimitMs);

private:
    std::shared_ptr<BluetoothAdapterStateSource> source_;
};

class PermissionsHelper {
public:
    virtual ~PermissionsHelper() = default;
    // The desktop has no runtime Bluetooth permission: granted.
    virtual QCoro::Task<bool> bluetoothGranted() { co_return true; }
};

}  // namespace korvanta
