/*
 * Reads and writes the till's sound settings as JSON and links each sound event to its own
 * settings field. Both directions walk kPosSoundEventNames, so that one table decides which event
 * keys exist, and slot() is the single place that turns an event into a struct member. Reading
 * fills gaps as it goes: an event with no stored clip takes its entry from kDefaultClips, while a
 * value of the wrong type ends the read with an error.
 */
#include "app/domain/models/sound_settings.h"

#include <algorithm>

#include "platform/json/json.h"

namespace korvanta {

namespace json = platform::json;
using platform::FormatError;
using platform::jsonDouble;
using platform::jsonText;

namespace {
// Indexed by the enum's integer value, so the entries must stand in enum order: changeDue is 9 and
// gets "click".
constexpr const char* kDefaultClips[] = {"fx1",      "fx2",    "fx3",    "fx4",   "fx5",
                                         "fx6",      "fx7",    "fx8",    "fx9",   "click",
                                         "success2", "recall", "drawer", "void1", "member"};
// Catches a missing or extra entry, but not two swapped ones.
static_assert(std::size(kDefaultClips) == std::size(kPosSoundEventNames));
}  // namespace

QString toString(PosSoundEvent e) {
    return QStringLiteral("PosSoundEvent.") + QLatin1String(json::enumName(e, kPosSoundEventNames));
}

QString defaultClipId(PosSoundEvent e) { return QString::fromLatin1(kDefaultClips[int(e)]); }

Json EventSoundConfig::toJson() const {
    Json m = Json::object();
    m["enabled"] = enabled;
    m["clipId"] = jsonText(clipId);
    return m;
}

// A blank clipId, such as "  ", falls back to the default just as a missing one does, so a read
// config names a clip whenever the default does.
EventSoundConfig EventSoundConfig::fromJson(const Json& value, const QString& defaultClipId) {
    if (value.is_null()) return {true, defaultClipId};
    if (!value.is_object())
        throw FormatError(QStringLiteral("event sound: expected map, got %1")
                              .arg(QLatin1String(platform::jsonTypeName(value))));
    EventSoundConfig c;
    const QString clip = json::textOr(value, "clipId").trimmed();
    c.clipId = clip.isEmpty() ? defaultClipId : clip;
    c.enabled = json::flagOr(value, "enabled", true);
    return c;
}

// Without a default label, the compiler can warn when a new event has no case here.
EventSoundConfig& ShopSoundSettings::slot(PosSoundEvent e) {
    switch (e) {
        case PosSoundEvent::qtyUp:
            return qtyUp;
        case PosSoundEvent::qtyDown:
            return qtyDown;
        case PosSoundEvent::removeLine:
            return removeLine;
        case PosSoundEvent::clearCart:
            return clearCart;
        case PosSoundEvent::forgotSave:
            return forgotSave;
        case PosSoundEvent::saveOk:
            return saveOk;
        case PosSoundEvent::paymentOk:
            return paymentOk;
        case PosSoundEvent::scanMiss:
            return scanMiss;
        case PosSoundEvent::holdBill:
            return holdBill;
        case PosSoundEvent::changeDue:
            return changeDue;
        case PosSoundEvent::exactPay:
            return exactPay;
        case PosSoundEvent::recallBill:
            return recallBill;
        case PosSoundEvent::openDrawer:
            return openDrawer;
        case PosSoundEvent::voidSale:
            return voidSale;
        case PosSoundEvent::memberPick:
            return memberPick;
    }
    // Reached only by a value outside the enum; a reference has to refer to something.
    return qtyUp;
}

// slot() only picks a member and writes nothing, and the result is const again, so the cast lets
// one switch serve both kinds of access.
const EventSoundConfig& ShopSoundSettings::config(PosSoundEvent e) const {
    return const_cast<ShopSoundSettings*>(this)->slot(e);
}

ShopSoundSettings ShopSoundSettings::withEvent(PosSoundEvent e,
                                               const EventSoundConfig& config) const {
    ShopSoundSettings copy = *this;
    copy.slot(e) = config;
    return copy;
}

Json ShopSoundSettings::toJson() const {
    Json m = Json::object();
    m["enabled"] = enabled;
    m["volume"] = jsonDouble(volume);
    // Event keys sit beside "enabled" and "volume" in one flat map, so an event name must differ
    // from the other keys.
    for (const auto& [e, name] : kPosSoundEventNames) m[name] = config(e).toJson();
    m["speakAmountDue"] = speakAmountDue;
    m["speakThankYou"] = speakThankYou;
    m["speakChange"] = speakChange;
    m["speakExactPayment"] = speakExactPayment;
    return m;
}

ShopSoundSettings ShopSoundSettings::fromJson(const Json& map) {
    ShopSoundSettings s;
    // A stored 1.7 reads as 1.0 and -0.2 as 0.0.
    s.volume = std::clamp(json::numberOr(map, "volume", 1.0), 0.0, 1.0);
    s.enabled = json::flagOr(map, "enabled", true);
    for (const auto& [e, name] : kPosSoundEventNames) {
        const Json* v = json::field(map, name);
        // A missing key is passed on as a null Json, which gives an enabled event with its default
        // clip.
        s.slot(e) = EventSoundConfig::fromJson(v ? *v : Json(), defaultClipId(e));
    }
    s.speakAmountDue = json::flagOr(map, "speakAmountDue", true);
    s.speakThankYou = json::flagOr(map, "speakThankYou", true);
    s.speakChange = json::flagOr(map, "speakChange", true);
    s.speakExactPayment = json::flagOr(map, "speakExactPayment", true);
    return s;
}

}  // namespace korvanta
