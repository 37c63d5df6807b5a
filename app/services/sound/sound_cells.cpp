/*
 * Builds the sound settings controller and the sound service for the engine's providers, and names
 * the till events in Thai. The service gets a reader function instead of a settings copy, so a
 * changed setting counts from the next sound on.
 */
#include "app/services/sound/sound_cells.h"

#include "app/core/engine_services.h"
#include "platform/async/async.h"
#include "platform/prefs/preference_store.h"
#include "platform/state/engine_context.h"

namespace korvanta {

std::unique_ptr<SoundSettingsController> createSoundSettings(platform::Ref& ref) {
    auto controller = std::make_unique<SoundSettingsController>(
        installedService<platform::PreferenceStore>(ref.engine()));
    // The controller is returned without waiting, so readers may see the defaults until the stored
    // settings arrive.
    platform::detach(controller->hydrate(), QStringLiteral("sound settings hydrate"));
    return controller;
}

std::unique_ptr<PosSoundService> createPosSoundService(platform::Ref& ref) {
    platform::EngineContext& ctx = ref.engine();
    SoundOutput* output = &ctx.get<SoundOutput>();
    // The reader keeps its own Ref, because it is called long after this function has returned.
    // Once the cell is unmounted it answers the defaults instead of reading the provider.
    platform::Ref r = ref;
    auto service = std::make_unique<PosSoundService>(
        ctx, [r]() { return r.mounted() ? r.read(soundSettingsProvider) : ShopSoundSettings{}; },
        output);
    PosSoundService* raw = service.get();
    // Ends waiting sounds with the cell. The destructor disposes again, which is harmless on an
    // emptied service.
    ref.onDispose([raw] { raw->dispose(); });
    return service;
}

QString posSoundEventLabel(PosSoundEvent event) {
    // There is no default case, so a compiler can warn when a new event has no label.
    switch (event) {
        case PosSoundEvent::qtyUp:
            return QStringLiteral("เพิ่มจำนวนสินค้า");
        case PosSoundEvent::qtyDown:
            return QStringLiteral("ลดจำนวนสินค้า");
        case PosSoundEvent::removeLine:
            return QStringLiteral("ลบสินค้า");
        case PosSoundEvent::clearCart:
            return QStringLiteral("ล้างตะกร้า");
        case PosSoundEvent::forgotSave:
            return QStringLiteral("แจ้งลืมบันทึก");
        case PosSoundEvent::saveOk:
            return QStringLiteral("บันทึกสำเร็จ");
        case PosSoundEvent::paymentOk:
            return QStringLiteral("ชำระเงินเรียบร้อย");
        case PosSoundEvent::scanMiss:
            return QStringLiteral("สแกนไม่พบสินค้า");
        case PosSoundEvent::holdBill:
            return QStringLiteral("พักบิล");
        case PosSoundEvent::changeDue:
            return QStringLiteral("เงินทอน");
        case PosSoundEvent::exactPay:
            return QStringLiteral("ชำระพอดี");
        case PosSoundEvent::recallBill:
            return QStringLiteral("เรียกบิล");
        case PosSoundEvent::openDrawer:
            return QStringLiteral("เปิดลิ้นชัก");
        case PosSoundEvent::voidSale:
            return QStringLiteral("ยกเลิกบิล");
        case PosSoundEvent::memberPick:
            return QStringLiteral("เลือกสมาชิก");
    }
    // Reached only for a value outside the cases above.
    return QString();
}

}  // namespace korvanta
