#pragma once
// The application's side of the ID-card reader channel: lists the readers
// the host sees, reports the configured reader's state and reads a Thai
// national ID card. Every failure a user can meet becomes a
// ThaiIdCardReadException (or, for the probe, an offline result) with a
// Thai message. Holds no state between calls.

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <optional>

#include "app/domain/models/printer_config.h"
#include "app/services/print/printer_probe_result.h"
#include "platform/errors/errors.h"

namespace korvanta::platform {
class EngineContext;
class ChannelValue;
}  // namespace korvanta::platform

namespace korvanta {

inline constexpr const char* kThaiIdCardChannel = "korvanta/thai_id_card";

// One listed device; a card reader has both ids 0 and both flags true.
struct UsbPrinterInfo {
    QString name;
    int vendorId = 0;
    int productId = 0;
    QString identifier;
    bool hasPermission = true;
    bool isSmartCard = true;

    bool operator==(const UsbPrinterInfo&) const = default;
};

struct ThaiIdCardData {
    QString nationalId;  // digits only
    QString titleTh;
    QString firstNameTh;
    QString lastNameTh;

    // The non-empty parts joined by single spaces.
    QString fullNameTh() const;
    static ThaiIdCardData fromMap(const platform::ChannelValue& map);
};

class ThaiIdCardReadException : public platform::Error {
public:
    using Error::Error;
};

class ThaiIdCardReaderService {
public:
    explicit ThaiIdCardReaderService(platform::EngineContext& ctx) : ctx_(&ctx) {}
    // The engine's one service.
    static ThaiIdCardReaderService& instance(platform::EngineContext& ctx);

    QCoro::Task<QList<UsbPrinterInfo>> scanReaders();
    // Never fails for reader problems.
    QCoro::Task<PrinterProbeResult> probe(ThaiIdCardReaderConfig config);
    QCoro::Task<ThaiIdCardData> readCard(ThaiIdCardReaderConfig config);

    // The identifier of the reader to use: the configured name (or, when
    // blank, the identifier kept in the MAC field) matched against name or
    // identifier, else the only listed reader.
    static std::optional<QString> resolveReader(const ThaiIdCardReaderConfig& config,
                                                const QList<UsbPrinterInfo>& readers);

private:
    bool isDemo() const;
    platform::EngineContext* ctx_;
};

}  // namespace korvanta
