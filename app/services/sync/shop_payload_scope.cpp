/*
 * Guards the JSON records bound for one shop's cloud documents. The constructor fixes a normalised
 * shop id; validate walks a value against it, and rows and document run that walk before they copy
 * and stamp, so a record of another shop throws instead of being relabelled. The size check stands
 * apart: the caller must run it on the finished map.
 */
#include "app/services/sync/shop_payload_scope.h"

#include "platform/json/json.h"

namespace korvanta {

const platform::FormatError& ShopPayloadScope::scopeError() {
    static const platform::FormatError error(QStringLiteral("ข้อมูลชุดนี้ไม่ตรงกับร้านที่กำลังซิงค์"));
    return error;
}

// Member order matters: storeId is declared before normalize_, so the parameter is called before
// it is moved from.
ShopPayloadScope::ShopPayloadScope(const QString& id, Normalizer normalize)
    : storeId(normalize(id)), normalize_(std::move(normalize)) {
    if (storeId.isEmpty()) throw scopeError();
}

void ShopPayloadScope::validate(const Json& value) const {
    if (value.is_object()) {
        // A map without the key passes.
        if (auto it = value.find("storeId"); it != value.end()) {
            if (!it->is_string()) throw scopeError();
            const QString text = platform::qstr(it->get<std::string>());
            // The blank test reads the raw text, so blank input fails whatever the normaliser
            // turns it into.
            if (text.trimmed().isEmpty() || normalize_(text) != storeId) throw scopeError();
        }
        for (const auto& [key, v] : value.items()) validate(v);
    } else if (value.is_array()) {
        for (const Json& v : value) validate(v);
    }
}

std::vector<Json> ShopPayloadScope::rows(const std::vector<Json>& values) const {
    std::vector<Json> out;
    out.reserve(values.size());
    for (const Json& value : values) {
        if (!value.is_object()) throw scopeError();
        validate(value);
        Json copy = value;
        QString id;
        if (auto it = copy.find("id"); it != copy.end() && !it->is_null())
            id = it->is_string() ? platform::qstr(it->get<std::string>())
                                 : platform::jsonTextForm(*it);
        // A missing, null or empty id drops the row, but only after validate, so a foreign row
        // without an id still throws.
        if (id.isEmpty()) continue;
        copy["storeId"] = platform::jsonText(storeId);
        out.push_back(std::move(copy));
    }
    return out;
}

Json ShopPayloadScope::document(const Json& map, const QString& schema,
                                const QString& updatedAt) const {
    if (!map.is_object()) throw scopeError();
    validate(map);
    Json copy = map;
    copy["storeId"] = platform::jsonText(storeId);
    copy["schema"] = platform::jsonText(schema);
    copy["updatedAt"] = platform::jsonText(updatedAt);
    return copy;
}

void ensureCloudPayloadFits(const Json& map) {
    const qint64 bytes = qint64(platform::jsonDumpUtf8(map).size());
    if (bytes <= kCloudPayloadMaxBytes) return;
    // Rounds up, so 716801 bytes reads as 701 KB and not as the permitted 700.
    const qint64 kb = (bytes + 1023) / 1024;
    throw platform::StateError(
        QStringLiteral("ข้อมูลชุดนี้ใหญ่เกินขนาดซิงค์ที่ปลอดภัย (") + QString::number(kb) +
        QStringLiteral(" KB) — ข้อมูลในเครื่องยังอยู่ ต้องแยกข้อมูลก่อนส่ง ไม่ใช่ลบประวัติ"));
}

}  // namespace korvanta
