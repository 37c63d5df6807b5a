#pragma once
// The verdict on this till's sticker printer settings, shown before a label
// run (which it refuses) and under the sticker printer's settings.

#include <QString>

#include "app/domain/models/printer_config.h"

namespace korvanta {

struct StickerSizeCheck {
    bool ok = false;
    QString message;  // Thai

    // Never raises: every problem is a verdict that is not ok.
    static StickerSizeCheck evaluate(const StickerPrinterConfig& config);

    bool operator==(const StickerSizeCheck&) const = default;
};

}  // namespace korvanta
