/*
 * Gives each of the two label printers a factory that builds it from the reading ref's engine. The
 * direct printer depends on the Bluetooth one and gets it by reading that provider, so its factory
 * does not construct a Bluetooth printer of its own.
 */
#pragma once
// The engine's Bluetooth label printer and the direct label printer built
// on it.

#include <memory>

#include "app/services/print/sticker/bluetooth_sticker_printer.h"
#include "app/services/print/sticker/direct_sticker_printer.h"
#include "platform/state/provider_container.h"

namespace korvanta {

inline const platform::Provider<BluetoothStickerPrinter> bluetoothStickerPrinterProvider{
    "bluetoothStickerPrinter",
    [](platform::Ref& ref) { return std::make_unique<BluetoothStickerPrinter>(ref.engine()); }};

inline const platform::Provider<DirectStickerPrinter> directStickerPrinterProvider{
    "directStickerPrinter", [](platform::Ref& ref) {
        return std::make_unique<DirectStickerPrinter>(ref.engine(),
                                                      ref.read(bluetoothStickerPrinterProvider));
    }};

}  // namespace korvanta
