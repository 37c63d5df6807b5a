#include "app/core/shop_scope/demo_cache_cleanup.h"

#include <optional>

#include "app/core/engine_services.h"
#include "app/core/shop_scope/demo_shop.h"
#include "platform/json/json.h"
#include "platform/prefs/preference_store.h"

namespace korvanta {

using platform::Json;

namespace {

constexpr const char* kPerStorePrefixes[] = {
    "korvanta_shop_profile_v1_",
    "korvanta_product_patches_v1_",
    "korvanta_shelf_order_v1_",
    "korvanta_category_order_v1_",
    "korvanta_stock_count_draft_v1_",
    "korvanta_promotions_v1_",
    "korvanta_purchaseTaxes_v1_",
    "korvanta_delivery_map_v1_",
    "korvanta_receipt_coupon_settings_v1_",
    "korvanta_receipt_coupons_v1_",
    "korvanta_delivery_couriers_v1_",
    "korvanta_product_images_v1_",
    "korvanta_central_image_origin_",
    "korvanta_device_shelf_size_v1_",
    "korvanta_demo_till_code_",
    "korvanta_device_printer_settings_v1_demo_",
};

constexpr const char* kSharedKeys[] = {
    "korvanta_sale_queue_v1",
    "korvanta_members_v1",
    "korvanta_member_points_history_v1",
    "korvanta_member_credit_history_v1",
    "korvanta_member_deletions_v1",
    "korvanta_expenses_v1",
    "korvanta_stock_withdraw_v1",
    "korvanta_service_contacts_v1",
    "korvanta_notifications_v1",
    "korvanta_after_sales_v1",
    "korvanta_tax_buyers_v1",
    "korvanta_cash_shifts_v1",
    "korvanta_staff_v1",
    "korvanta_shop_profile_device_last_v1",
};

constexpr const char* kJournalPrefix = "korvanta_sale_journal_v1_";

class Cleanup {
public:
    explicit Cleanup(QString current) : current_(std::move(current)) {}

    bool isExpired(const QString& id) const {
        return DemoShop::isDemo(id) && id != current_ && !DemoShop::sameDay(id, current_);
    }

    // "storeId", or "shopId" when storeId is missing or null; text only.
    static std::optional<QString> ownerOf(const Json& object) {
        const Json* owner = platform::json::field(object, "storeId");
        if (!owner) owner = platform::json::field(object, "shopId");
        if (!owner || !owner->is_string()) return std::nullopt;
        return platform::qstr(owner->get<std::string>());
    }

    bool ownedByExpired(const Json& object) const {
        const auto owner = ownerOf(object);
        return owner && isExpired(*owner);
    }

    Json prune(const Json& value) const {
        if (value.is_array()) {
            Json out = Json::array();
            for (const Json& element : value) {
                if (element.is_object() && ownedByExpired(element)) continue;
                out.push_back(prune(element));
            }
            return out;
        }
        if (!value.is_object()) return value;
        if (const auto owner = ownerOf(value); owner && !isExpired(*owner)) return value;
        Json out = Json::object();
        for (auto it = value.begin(); it != value.end(); ++it) {
            if (isExpired(platform::qstr(it.key()))) continue;
            out[it.key()] = prune(it.value());
        }
        return out;
    }

    bool isPerStoreExpired(const QString& key) const {
        for (const char* prefix : kPerStorePrefixes) {
            const QLatin1String p(prefix);
            if (key.startsWith(p) && isExpired(key.mid(p.size()))) return true;
        }
        return false;
    }

    static bool isShared(const QString& key) {
        if (key.startsWith(QLatin1String(kJournalPrefix))) return true;
        for (const char* shared : kSharedKeys)
            if (key == QLatin1String(shared)) return true;
        return false;
    }

private:
    QString current_;
};

QCoro::Task<void> cleanKey(platform::PreferenceStore& prefs, const Cleanup& cleanup, QString key) {
    if (cleanup.isPerStoreExpired(key)) {
        co_await prefs.remove(key);
        co_return;
    }
    if (!Cleanup::isShared(key)) co_return;
    const std::optional<QString> text = prefs.getString(key);
    if (!text) co_return;
    const std::optional<Json> decoded = platform::jsonTryParse(*text);
    if (!decoded) co_return;
    if (decoded->is_object() && cleanup.ownedByExpired(*decoded)) {
        co_await prefs.remove(key);
        co_return;
    }
    const Json pruned = cleanup.prune(*decoded);
    const QString prunedText = platform::jsonDump(pruned);
    if (prunedText != platform::jsonDump(*decoded)) co_await prefs.setString(key, prunedText);
}

}  // namespace

QCoro::Task<void> removeExpiredDemoCache(platform::EngineContext& ctx, QString storeId) {
    if (!DemoShop::isDemo(storeId)) co_return;
    platform::PreferenceStore* prefs = nullptr;
    QStringList keys;
    try {
        prefs = &installedService<platform::PreferenceStore>(ctx);
        co_await prefs->reload();
        keys = prefs->keys();
    } catch (...) {
        co_return;
    }
    const Cleanup cleanup(storeId);
    for (const QString& key : keys) {
        try {
            co_await cleanKey(*prefs, cleanup, key);
        } catch (...) {
            // One broken key must not stop the walk.
        }
    }
}

}  // namespace korvanta
