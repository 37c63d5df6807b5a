#pragma once
// A shop's merchant QR payload texts on this device, by kind (the id of a
// QR payment channel). Bank transfer has no text: it uses an uploaded image.

#include <QCoro/QCoroTask>
#include <QMap>
#include <QString>

#include "platform/state/engine_context.h"

namespace korvanta {

class DeviceMerchantQrStore {
public:
    // Stores (or, for an empty payload, removes) the kind's payload and
    // drops the kind's uploaded image. Raises the demo shop's error, a
    // StateError without a usable shop, a FormatError for "transfer", a
    // blank kind or a payload that is not a merchant QR, and a StateError
    // when the device store refuses the write.
    static QCoro::Task<void> save(platform::EngineContext& ctx, QString kind, QString payload,
                                  QString storeId);
    // "" when none.
    static QCoro::Task<QString> load(platform::EngineContext& ctx, QString kind, QString storeId);
    // Only entries that still read as merchant QR payloads.
    static QCoro::Task<QMap<QString, QString>> loadAll(platform::EngineContext& ctx,
                                                       QString storeId);

    static constexpr const char* kTransferKind = "transfer";
    static QString noShopMessage();  // "เลือกร้านก่อนตั้งค่า QR รับเงิน"
    static QString transferMessage();  // "เงินโอนใช้รูป QR ที่อัปโหลดเท่านั้น"
    static QString notWrittenMessage();  // "บันทึกการตั้งค่า QR ในเครื่องไม่สำเร็จ"
};

}  // namespace korvanta
