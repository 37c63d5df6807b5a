#include "app/services/auth/shop_registration_preflight.h"

#include <QRegularExpression>

#include "app/domain/build_settings.h"
#include "platform/json/json.h"

namespace korvanta {

using platform::Json;
using platform::PreferenceValue;

namespace {

constexpr const char* kPerStorePrefixes[] = {
    "korvanta_shop_profile_v1_",
    "korvanta_support_v1_",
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
    "korvanta_pending_return_v1_",
    "korvanta_beam_pending_v1_",
    "korvanta_device_payment_qr_v1_shop_",
    "korvanta_device_merchant_qr_v1_shop_",
    "korvanta_sale_cloud_backfill_v2_",
    "korvanta_inv_alert_dedupe_v1_",
};
constexpr const char* kProductPatchesPrefix = "korvanta_product_patches_v1_";

constexpr const char* kSharedListKeys[] = {
    "korvanta_shop_auth_v1",
    "korvanta_catalog_contributions_v1",
    "korvanta_sale_queue_v1",
    "korvanta_members_v1",
    "korvanta_member_points_history_v1",
    "korvanta_member_credit_history_v1",
    "korvanta_expenses_v1",
    "korvanta_stock_withdraw_v1",
    "korvanta_service_contacts_v1",
    "korvanta_notifications_v1",
    "korvanta_after_sales_v1",
    "korvanta_tax_buyers_v1",
    "korvanta_cash_shifts_v1",
    "korvanta_accounting_shares_v1",
    "korvanta_staff_v1",
    "korvanta_platform_shops_v1",
    "korvanta_platform_branches_v1",
};
constexpr const char* kPlatformShopsKey = "korvanta_platform_shops_v1";

struct Collision {};
struct Unreadable {};

bool isRegistrableId(const QString& id) {
    static const QRegularExpression re(QStringLiteral("^0[6-9][0-9]{8}$"));
    return re.match(id).hasMatch() && id != QLatin1String(settings::kDemoStoreId);
}

bool isTextList(const Json& v) {
    if (!v.is_array()) return false;
    for (const auto& e : v)
        if (!e.is_string()) return false;
    return true;
}

// One check's walk over the snapshot, with its running limits.
class Scan {
public:
    explicit Scan(QString id) : id_(std::move(id)), idUtf8_(id_.toStdString()) {}

    void entry(const QString& rawKey, const PreferenceValue& value) {
        const QString key = legacyRead(rawKey);
        perStore(key);
        if (isSharedList(key)) {
            const Json list = decode(value);
            if (!list.is_array()) throw Unreadable{};
            const bool allowId = key == QLatin1String(kPlatformShopsKey);
            for (const auto& row : list) inspectRow(row, allowId);
        } else if (key == QLatin1String("korvanta_member_deletions_v1")) {
            const Json map = decode(value);
            if (!map.is_object()) throw Unreadable{};
            // JSON object keys are always texts once decoded.
            if (map.contains(idUtf8_)) throw Collision{};
        } else if (key == QLatin1String("korvanta_staff_pending_v1")) {
            staffPending(decode(value));
        } else if (key == QLatin1String("korvanta_shop_session_v1") ||
                   key == QLatin1String("korvanta_shop_profile_device_last_v1") ||
                   key.startsWith(QLatin1String("korvanta_sale_journal_v1_")) ||
                   key.startsWith(QLatin1String("korvanta_sale_journal_v2_"))) {
            inspectRow(decode(value), false);
        } else if (key == QLatin1String("korvanta_till_claimed_store_v1") ||
                   key == QLatin1String("korvanta_delivery_map_owner_v1")) {
            const QString* text = std::get_if<QString>(&value);
            if (!text) throw Unreadable{};
            if (*text == id_) throw Collision{};
        }
    }

private:
    static QString legacyRead(const QString& key) {
        static const QString legacy = QStringLiteral("tavrino_");
        if (key.startsWith(legacy)) return QStringLiteral("korvanta_") + key.mid(legacy.size());
        return key;
    }

    static bool isSharedList(const QString& key) {
        for (const char* k : kSharedListKeys)
            if (key == QLatin1String(k)) return true;
        return false;
    }

    void perStore(const QString& key) const {
        for (const char* p : kPerStorePrefixes) {
            const QLatin1String prefix(p);
            if (!key.startsWith(prefix)) continue;
            const QStringView rest = QStringView(key).mid(prefix.size());
            if (rest == id_) throw Collision{};
            if (prefix == QLatin1String(kProductPatchesPrefix) &&
                rest.startsWith(id_ + QStringLiteral("_deleted_")))
                throw Collision{};
        }
        if (key.startsWith(QStringLiteral("korvanta_receipt_seq_v1_") + id_ + u'_') ||
            key.startsWith(QStringLiteral("member_point_card_v1:") + id_ + u':'))
            throw Collision{};
    }

    Json decode(const PreferenceValue& value) {
        const QString* text = std::get_if<QString>(&value);
        if (!text) throw Unreadable{};
        const qsizetype n = text->size();
        total_ += n;
        if (n > LocalRegistrationPreflight::kMaxTextLength ||
            total_ > LocalRegistrationPreflight::kMaxTotalLength)
            throw Unreadable{};
        auto parsed = platform::jsonTryParse(*text);
        if (!parsed) throw Unreadable{};
        return std::move(*parsed);
    }

    void inspectRow(const Json& row, bool allowId) {
        if (++rows_ > LocalRegistrationPreflight::kMaxRows) throw Unreadable{};
        if (!row.is_object()) throw Unreadable{};
        auto storeIt = row.find("storeId");
        auto shopIt = row.find("shopId");
        const Json* store = nullptr;
        if (storeIt != row.end())
            store = &*storeIt;
        else if (shopIt != row.end())
            store = &*shopIt;
        else if (allowId) {
            auto idIt = row.find("id");
            if (idIt != row.end()) store = &*idIt;
        }
        if (!store || !store->is_string() || store->get_ref<const std::string&>().empty())
            throw Unreadable{};
        if (storeIt != row.end() && shopIt != row.end() && *storeIt != *shopIt) throw Unreadable{};
        if (store->get_ref<const std::string&>() == idUtf8_) throw Collision{};
    }

    void staffPending(const Json& v) const {
        if (!v.is_object()) throw Unreadable{};
        auto byStore = [&](const char* name) {
            auto it = v.find(name);
            if (it == v.end()) return;
            if (!it->is_object()) throw Unreadable{};
            for (const auto& [k, ids] : it->items())
                if (!isTextList(ids)) throw Unreadable{};
            if (it->contains(idUtf8_)) throw Collision{};
        };
        byStore("dirtyByStore");
        byStore("deletedByStore");
        if (auto it = v.find("knownStores"); it != v.end()) {
            if (!isTextList(*it)) throw Unreadable{};
            for (const auto& s : *it)
                if (s.get_ref<const std::string&>() == idUtf8_) throw Collision{};
        }
        if (auto it = v.find("deleted"); it != v.end()) {
            if (!it->is_object()) throw Unreadable{};
            for (const auto& [k, s] : it->items())
                if (!s.is_string()) throw Unreadable{};
            for (const auto& [k, s] : it->items())
                if (s.get_ref<const std::string&>() == idUtf8_) throw Collision{};
        }
        if (auto it = v.find("dirty"); it != v.end()) {
            // Store-less pending changes cannot be attributed to a shop.
            if (!isTextList(*it)) throw Unreadable{};
            auto dbs = v.find("dirtyByStore");
            const bool keyed = dbs != v.end() && dbs->is_object();
            if (!keyed && !it->empty()) throw Unreadable{};
        }
    }

    QString id_;
    std::string idUtf8_;
    qsizetype rows_ = 0;
    qsizetype total_ = 0;
};

}  // namespace

QString LocalRegistrationPreflight::collisionMessage() {
    return QStringLiteral("พบข้อมูลร้านเดิมในเครื่องนี้ กรุณากู้คืนร้านเดิมก่อนสมัครใหม่");
}

QString LocalRegistrationPreflight::unreadableMessage() {
    return QStringLiteral("ยังตรวจข้อมูลร้านเดิมในเครื่องไม่ได้ กรุณาลองใหม่หรือกู้คืนข้อมูล");
}

QStringList LocalRegistrationPreflight::durableKeysFor(const QString& storeId) {
    if (!isRegistrableId(storeId)) throw LocalRegistrationPreflightException(unreadableMessage());
    return {
        QStringLiteral("korvanta_product_patches_v1_") + storeId,
        QStringLiteral("tavrino_product_patches_v1_") + storeId,
        QStringLiteral("korvanta_purchaseTaxes_v1_") + storeId,
        QStringLiteral("tavrino_purchaseTaxes_v1_") + storeId,
    };
}

void LocalRegistrationPreflight::assertEmpty(
    const QMap<QString, std::optional<QString>>& durableTexts, const QString& storeId,
    const QMap<QString, PreferenceValue>& preferences) {
    try {
        if (!isRegistrableId(storeId)) throw Unreadable{};
        if (preferences.size() > kMaxEntries) throw Unreadable{};
        for (const QString& key : durableKeysFor(storeId)) {
            auto it = durableTexts.find(key);
            // A key the caller did not look at leaves the check incomplete.
            if (it == durableTexts.end()) throw Unreadable{};
            if (it->has_value()) throw Collision{};
        }
        Scan scan(storeId);
        for (auto it = preferences.cbegin(); it != preferences.cend(); ++it)
            scan.entry(it.key(), it.value());
    } catch (const Collision&) {
        throw LocalRegistrationPreflightException(collisionMessage());
    } catch (const Unreadable&) {
        throw LocalRegistrationPreflightException(unreadableMessage());
    }
}

}  // namespace korvanta
