#pragma once
// This device's slip printer, sticker printer and ID-card reader, kept as
// one JSON value in the device's preference store (never in the shop
// profile or the cloud). Demo shops keep theirs under keys of their own.

#include <QCoro/QCoroTask>
#include <QString>
#include <optional>

#include "app/domain/models/printer_config.h"
#include "platform/state/engine_context.h"

namespace korvanta {

// The three device configurations as read back.
struct ShopPrinterSettings {
    ThaiIdCardReaderConfig idCardReader;
    SlipPrinterConfig slip;
    StickerPrinterConfig sticker;

    Json toJson() const;  // {"slip", "sticker", "idCardReader"}
    static ShopPrinterSettings fromJson(const Json& map);
};

class ShopPrinterSettingsStore {
public:
    // Older per-shop keys, read once to move their value to the device key.
    static constexpr const char* kLegacyPrefix = "korvanta_printer_settings_v1_";
    static constexpr const char* kOlderLegacyPrefix = "tavrino_printer_settings_v1_";

    // The settings of the shop's key (the current shop when none); none
    // when nothing usable is stored or on failure (logged).
    static QCoro::Task<std::optional<ShopPrinterSettings>> load(
        platform::EngineContext& ctx, std::optional<QString> storeId = std::nullopt);
    // Failures are logged, never raised; answers whether the record was
    // written. A demo shop's slip never kicks the drawer.
    static QCoro::Task<bool> save(platform::EngineContext& ctx, SlipPrinterConfig slip,
                                  StickerPrinterConfig sticker,
                                  ThaiIdCardReaderConfig idCardReader = {},
                                  std::optional<QString> storeId = std::nullopt);

    // None unless the text is a JSON object.
    static std::optional<ShopPrinterSettings> decode(const QString& text);
};

}  // namespace korvanta
