/*
 * Builds the printer from the engine of the ref that reads it, using the constructor that works
 * out availability from the engine itself.
 */
#pragma once
// The engine's NIIMBOT label printer.

#include <memory>

#include "app/services/print/sticker/niimbot_sticker_printer.h"
#include "platform/state/provider_container.h"

namespace korvanta {

inline const platform::Provider<NiimbotStickerPrinter> niimbotStickerPrinterProvider{
    "niimbotStickerPrinter",
    [](platform::Ref& ref) { return std::make_unique<NiimbotStickerPrinter>(ref.engine()); }};

}  // namespace korvanta
