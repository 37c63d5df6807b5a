#pragma once
// Which sounds the till plays and which Thai announcements it speaks. The
// settings belong to the device; callers name an event, never a clip.

#include <QString>
#include <array>
#include <optional>
#include <utility>

#include "app/domain/models/pos_sound_clip.h"
#include "platform/json/json_fwd.h"

namespace korvanta {

using platform::Json;

// Order matters: it is the order of the settings fields and of their JSON keys.
enum class PosSoundEvent {
    qtyUp,
    qtyDown,
    removeLine,
    clearCart,
    forgotSave,
    saveOk,
    paymentOk,
    scanMiss,
    holdBill,
    changeDue,
    exactPay,
    recallBill,
    openDrawer,
    voidSale,
    memberPick,
};

inline constexpr std::pair<PosSoundEvent, const char*> kPosSoundEventNames[] = {
    {PosSoundEvent::qtyUp, "qtyUp"},           {PosSoundEvent::qtyDown, "qtyDown"},
    {PosSoundEvent::removeLine, "removeLine"}, {PosSoundEvent::clearCart, "clearCart"},
    {PosSoundEvent::forgotSave, "forgotSave"}, {PosSoundEvent::saveOk, "saveOk"},
    {PosSoundEvent::paymentOk, "paymentOk"},   {PosSoundEvent::scanMiss, "scanMiss"},
    {PosSoundEvent::holdBill, "holdBill"},     {PosSoundEvent::changeDue, "changeDue"},
    {PosSoundEvent::exactPay, "exactPay"},     {PosSoundEvent::recallBill, "recallBill"},
    {PosSoundEvent::openDrawer, "openDrawer"}, {PosSoundEvent::voidSale, "voidSale"},
    {PosSoundEvent::memberPick, "memberPick"},
};
inline constexpr int kPosSoundEventCount = int(std::size(kPosSoundEventNames));

QString toString(PosSoundEvent e);  // "PosSoundEvent.qtyUp"
// The clip an event plays when nothing else is set.
QString defaultClipId(PosSoundEvent e);

struct EventSoundConfig {
    bool enabled = true;
    QString clipId;

    Json toJson() const;
    // `value` is the stored map, or null when the event was not stored.
    static EventSoundConfig fromJson(const Json& value, const QString& defaultClipId);
    static EventSoundConfig defaultFor(PosSoundEvent e) { return {true, defaultClipId(e)}; }

    // Unknown ids are kept as stored and play the "fx1" clip.
    const PosSoundClip& clip() const { return PosSoundClip::byId(clipId); }

    bool operator==(const EventSoundConfig&) const = default;
};

struct ShopSoundSettings {
    bool enabled = true;
    double volume = 1.0;
    EventSoundConfig qtyUp = EventSoundConfig::defaultFor(PosSoundEvent::qtyUp);
    EventSoundConfig qtyDown = EventSoundConfig::defaultFor(PosSoundEvent::qtyDown);
    EventSoundConfig removeLine = EventSoundConfig::defaultFor(PosSoundEvent::removeLine);
    EventSoundConfig clearCart = EventSoundConfig::defaultFor(PosSoundEvent::clearCart);
    EventSoundConfig forgotSave = EventSoundConfig::defaultFor(PosSoundEvent::forgotSave);
    EventSoundConfig saveOk = EventSoundConfig::defaultFor(PosSoundEvent::saveOk);
    EventSoundConfig paymentOk = EventSoundConfig::defaultFor(PosSoundEvent::paymentOk);
    EventSoundConfig scanMiss = EventSoundConfig::defaultFor(PosSoundEvent::scanMiss);
    EventSoundConfig holdBill = EventSoundConfig::defaultFor(PosSoundEvent::holdBill);
    EventSoundConfig changeDue = EventSoundConfig::defaultFor(PosSoundEvent::changeDue);
    EventSoundConfig exactPay = EventSoundConfig::defaultFor(PosSoundEvent::exactPay);
    EventSoundConfig recallBill = EventSoundConfig::defaultFor(PosSoundEvent::recallBill);
    EventSoundConfig openDrawer = EventSoundConfig::defaultFor(PosSoundEvent::openDrawer);
    EventSoundConfig voidSale = EventSoundConfig::defaultFor(PosSoundEvent::voidSale);
    EventSoundConfig memberPick = EventSoundConfig::defaultFor(PosSoundEvent::memberPick);
    bool speakAmountDue = true;
    bool speakThankYou = true;
    bool speakChange = true;
    bool speakExactPayment = true;

    Json toJson() const;
    // Volume is clamped to 0..1; a value of the wrong type fails the read.
    static ShopSoundSettings fromJson(const Json& map);

    const EventSoundConfig& config(PosSoundEvent e) const;
    ShopSoundSettings withEvent(PosSoundEvent e, const EventSoundConfig& config) const;

    bool operator==(const ShopSoundSettings&) const = default;

private:
    EventSoundConfig& slot(PosSoundEvent e);
};

}  // namespace korvanta
