#pragma once
// The NIIMBOT plug-in's native side for widget tests: the Bluetooth adapter
// on, a printer that connects and confirms every label, and PNG pages made
// without rendering.

#include <QByteArray>
#include <QList>
#include <QString>
#include <memory>
#include <optional>

#include "app/services/print/niimbot_print/bluetooth_helper.h"
#include "app/services/print/niimbot_print/niimbot_print_platform.h"
#include "app/services/print/sticker/niimbot_sticker_printer.h"

namespace korvanta::testing {

class AdapterOn : public BluetoothAdapterStateSource {
public:
    std::shared_ptr<void> listen(std::function<void(BluetoothAdapterState)> onState,
                                 std::function<void()>) override {
        onState(BluetoothAdapterState::on);
        return nullptr;
    }
};

// The NIIMBOT native side: connects and confirms every label.
class FakeNiimbot : public NiimbotPrintPlatform {
public:
    bool connected = false;
    int printed = 0;
    QList<BlueDeviceInfoModel> found;  // what a scan answers

    QCoro::Task<bool> isConnected() override { co_return connected; }
    QCoro::Task<NiimbotCallResult> onStartConnect(BlueDeviceInfoModel) override {
        connected = true;
        co_return NiimbotCallResult{true, QStringLiteral("Connection succeeded")};
    }
    QCoro::Task<bool> onDisconnect() override {
        connected = false;
        co_return true;
    }
    QCoro::Task<QList<BlueDeviceInfoModel>> onStartScan(int,
                                                        std::function<void(QString)>) override {
        co_return found;
    }
    QCoro::Task<NiimbotCallResult> onStartPrint(QStringList, platform::ChannelMap) override {
        ++printed;
        co_return NiimbotCallResult{true, QStringLiteral("Print succeeded")};
    }
};

class FakePngPages : public NiimbotPageStream {
public:
    explicit FakePngPages(int n) : left_(n) {}
    QCoro::Task<std::optional<QByteArray>> next() override {
        if (left_ <= 0) co_return std::nullopt;
        --left_;
        co_return std::optional<QByteArray>(QByteArray("png"));
    }

private:
    int left_;
};

// The engine's NIIMBOT printer on fake's native side, available.
inline std::unique_ptr<NiimbotStickerPrinter> fakeNiimbotPrinter(platform::EngineContext& engine,
                                                                 std::shared_ptr<FakeNiimbot> fake,
                                                                 NiimbotPageSource pages) {
    NiimbotPrintPlatform::setInstance(engine, std::move(fake));
    return std::make_unique<NiimbotStickerPrinter>(
        engine, NiimbotPrint(engine, BluetoothHelper(std::make_shared<AdapterOn>())), true,
        std::move(pages));
}

}  // namespace korvanta::testing
