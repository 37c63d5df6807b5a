#include "app/services/promo/promotion_entries.h"

namespace korvanta {

using platform::Json;

namespace {

bool isText(const Json& v, const std::string& text) {
    return v.is_string() && v.get_ref<const std::string&>() == text;
}

bool fieldIs(const Json& map, const char* key, const std::string& text) {
    const auto it = map.find(key);
    return it != map.end() && isText(*it, text);
}

// Whether the entry under key may be taken; throws for an unreadable
// promotion.
bool acceptable(const std::string& key, const Json& entry, const std::string& store) {
    if (!entry.is_object()) return false;
    if (!fieldIs(entry, "storeId", store) || !fieldIs(entry, "id", key)) return false;
    if (isPromotionTombstone(entry)) return true;
    const auto promotion = entry.find("promotion");
    if (promotion == entry.end() || !promotion->is_object()) return false;
    if (!fieldIs(*promotion, "storeId", store) || !fieldIs(*promotion, "id", key)) return false;
    Promotion::fromJson(*promotion);
    return true;
}

void takeInto(Json& out, Json&& map, const std::string& store) {
    if (map.is_null()) return;
    if (!map.is_object())
        throw platform::FormatError(QStringLiteral("promotion entries: expected map, got %1")
                                        .arg(QLatin1String(platform::jsonTypeName(map))));
    for (auto it = map.begin(); it != map.end(); ++it)
        if (acceptable(it.key(), it.value(), store)) out[it.key()] = std::move(it.value());
}

}  // namespace

Json mergePromotionEntries(const QString& storeId, Json first, Json second) {
    const std::string store = storeId.toStdString();
    Json out = Json::object();
    takeInto(out, std::move(first), store);
    takeInto(out, std::move(second), store);
    return out;
}

Json livePromotionEntry(const Promotion& promotion, const QString& storeId,
                        const QString& revision) {
    Json e = Json::object();
    e["id"] = platform::jsonText(promotion.id);
    e["storeId"] = platform::jsonText(storeId);
    e["deleted"] = false;
    e["revision"] = platform::jsonText(revision);
    e["promotion"] = promotion.toJson();
    return e;
}

Json promotionTombstone(const QString& id, const QString& storeId, const QString& revision) {
    Json e = Json::object();
    e["id"] = platform::jsonText(id);
    e["storeId"] = platform::jsonText(storeId);
    e["deleted"] = true;
    e["revision"] = platform::jsonText(revision);
    return e;
}

bool isPromotionTombstone(const Json& entry) {
    const auto it = entry.find("deleted");
    return it != entry.end() && it->is_boolean() && it->get<bool>();
}

QString promotionRevision(const Json& entry) {
    const auto it = entry.find("revision");
    if (it == entry.end() || !it->is_string()) return {};
    return platform::qstr(it->get<std::string>());
}

}  // namespace korvanta
