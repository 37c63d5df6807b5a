#include "app/core/shop_scope/account_deletion_scope.h"

#include <QRegularExpression>

#include "platform/json/json.h"

namespace korvanta {

using platform::Json;

namespace {

const QString kLegacy = QStringLiteral("tavrino_");
const QString kCurrent = QStringLiteral("korvanta_");

const QStringList& perStorePrefixes() {
    static const QStringList p = {
        QStringLiteral("korvanta_shop_profile_v1_"),
        QStringLiteral("korvanta_support_v1_"),
        QStringLiteral("korvanta_product_patches_v1_"),
        QStringLiteral("korvanta_shelf_order_v1_"),
        QStringLiteral("korvanta_category_order_v1_"),
        QStringLiteral("korvanta_stock_count_draft_v1_"),
        QStringLiteral("korvanta_promotions_v1_"),
        QStringLiteral("korvanta_purchaseTaxes_v1_"),
        QStringLiteral("korvanta_delivery_map_v1_"),
        QStringLiteral("korvanta_receipt_coupon_settings_v1_"),
        QStringLiteral("korvanta_receipt_coupons_v1_"),
        QStringLiteral("korvanta_delivery_couriers_v1_"),
        QStringLiteral("korvanta_product_images_v1_"),
        QStringLiteral("korvanta_central_image_origin_"),
        QStringLiteral("korvanta_device_shelf_size_v1_"),
        QStringLiteral("korvanta_pending_return_v1_"),
        QStringLiteral("korvanta_beam_pending_v1_"),
        QStringLiteral("korvanta_device_payment_qr_v1_shop_"),
        QStringLiteral("korvanta_device_merchant_qr_v1_shop_"),
        QStringLiteral("korvanta_sale_cloud_backfill_v2_"),
        QStringLiteral("korvanta_inv_alert_dedupe_v1_"),
    };
    return p;
}
const QString kPatchPrefix = QStringLiteral("korvanta_product_patches_v1_");
const QString kReceiptSeqPrefix = QStringLiteral("korvanta_receipt_seq_v1_");
const QString kMemberDeletions = QStringLiteral("korvanta_member_deletions_v1");
const QString kStaffPending = QStringLiteral("korvanta_staff_pending_v1");
const QString kTillClaimed = QStringLiteral("korvanta_till_claimed_store_v1");
const QString kDeliveryOwner = QStringLiteral("korvanta_delivery_map_owner_v1");
const QString kDeliveryMap = QStringLiteral("korvanta_delivery_map_v1");

const QSet<QString>& sharedLists() {
    static const QSet<QString> s = {
        QStringLiteral("korvanta_shop_auth_v1"),
        QStringLiteral("korvanta_catalog_contributions_v1"),
        QStringLiteral("korvanta_sale_queue_v1"),
        QStringLiteral("korvanta_members_v1"),
        QStringLiteral("korvanta_member_points_history_v1"),
        QStringLiteral("korvanta_member_credit_history_v1"),
        QStringLiteral("korvanta_expenses_v1"),
        QStringLiteral("korvanta_stock_withdraw_v1"),
        QStringLiteral("korvanta_service_contacts_v1"),
        QStringLiteral("korvanta_notifications_v1"),
        QStringLiteral("korvanta_after_sales_v1"),
        QStringLiteral("korvanta_tax_buyers_v1"),
        QStringLiteral("korvanta_cash_shifts_v1"),
        QStringLiteral("korvanta_accounting_shares_v1"),
        QStringLiteral("korvanta_staff_v1"),
    };
    return s;
}

bool isSingleRecordKey(const QString& key) {
    return key == QStringLiteral("korvanta_shop_session_v1") ||
           key == QStringLiteral("korvanta_shop_profile_device_last_v1") ||
           key.startsWith(QStringLiteral("korvanta_sale_journal_v1_")) ||
           key.startsWith(QStringLiteral("korvanta_sale_journal_v2_"));
}

QString currentForm(const QString& key) {
    return key.startsWith(kLegacy) ? kCurrent + key.mid(kLegacy.size()) : key;
}

[[noreturn]] void unreadable() {
    throw AccountDeletionException(QStringLiteral("local_cleanup_data_unreadable"));
}

Json decode(const QString& text) {
    auto v = platform::jsonTryParse(text);
    if (!v) unreadable();
    return std::move(*v);
}

Json decodeVariant(const platform::PreferenceValue& value) {
    const QString* text = std::get_if<QString>(&value);
    if (!text) unreadable();
    return decode(*text);
}

// The "storeId" field, or "shopId" when storeId is absent or null; only a
// text that is a valid id counts.
std::optional<QString> rowStore(const Json& row) {
    if (!row.is_object()) return std::nullopt;
    const Json* v = platform::json::field(row, "storeId");
    if (!v) v = platform::json::field(row, "shopId");
    if (!v || !v->is_string()) return std::nullopt;
    const QString id = platform::qstr(v->get<std::string>());
    if (!AccountDeletionLocalCleanup::isValidStoreId(id)) return std::nullopt;
    return id;
}

bool isValidIdText(const Json& v) {
    return v.is_string() &&
           AccountDeletionLocalCleanup::isValidStoreId(platform::qstr(v.get<std::string>()));
}

void addStaffPendingScopes(const Json& obj, QSet<QString>& out) {
    for (const char* member : {"dirtyByStore", "deletedByStore"}) {
        auto it = obj.find(member);
        if (it != obj.end() && it->is_object())
            for (auto e = it->begin(); e != it->end(); ++e) {
                const QString k = platform::qstr(e.key());
                if (AccountDeletionLocalCleanup::isValidStoreId(k)) out.insert(k);
            }
    }
    auto known = obj.find("knownStores");
    if (known != obj.end() && known->is_array())
        for (const auto& e : *known)
            if (isValidIdText(e)) out.insert(platform::qstr(e.get<std::string>()));
    auto deleted = obj.find("deleted");
    if (deleted != obj.end() && deleted->is_object())
        for (const auto& e : *deleted)
            if (isValidIdText(e)) out.insert(platform::qstr(e.get<std::string>()));
}

bool isFencedText(const Json& v, const QSet<QString>& fenced) {
    return v.is_string() && fenced.contains(platform::qstr(v.get<std::string>()));
}

// The plan of one entry in current key form (rules b to g).
std::optional<std::optional<QString>> planOne(const QString& key,
                                              const platform::PreferenceValue& value,
                                              const QSet<QString>& fenced) {
    for (const QString& prefix : perStorePrefixes()) {
        if (!key.startsWith(prefix)) continue;
        const QString rest = key.mid(prefix.size());
        if (fenced.contains(rest)) return std::optional<QString>();
        if (prefix == kPatchPrefix && rest.size() > 10 && fenced.contains(rest.left(10)) &&
            rest.mid(10).startsWith(QStringLiteral("_deleted_")))
            return std::optional<QString>();
    }
    if (key.startsWith(kReceiptSeqPrefix)) {
        const QString rest = key.mid(kReceiptSeqPrefix.size());
        if (rest.size() > 10 && rest[10] == u'_' && fenced.contains(rest.left(10)))
            return std::optional<QString>();
    }
    if (sharedLists().contains(key)) {
        const Json list = decodeVariant(value);
        if (!list.is_array()) unreadable();
        Json kept = Json::array();
        bool dropped = false;
        for (const auto& row : list) {
            auto store = rowStore(row);
            if (store && fenced.contains(*store)) {
                dropped = true;
                continue;
            }
            kept.push_back(row);
        }
        if (!dropped) return std::nullopt;
        return std::optional<QString>(platform::jsonDump(kept));
    }
    if (key == kMemberDeletions) {
        Json obj = decodeVariant(value);
        if (!obj.is_object()) unreadable();
        const auto before = obj.size();
        for (auto it = obj.begin(); it != obj.end();) {
            if (fenced.contains(platform::qstr(it.key())))
                it = obj.erase(it);
            else
                ++it;
        }
        if (obj.size() == before) return std::nullopt;
        return std::optional<QString>(platform::jsonDump(obj));
    }
    if (key == kStaffPending) {
        const Json original = decodeVariant(value);
        if (!original.is_object()) unreadable();
        Json obj = original;
        for (const char* member : {"dirtyByStore", "deletedByStore"}) {
            auto it = obj.find(member);
            if (it == obj.end() || !it->is_object()) continue;
            for (auto e = it->begin(); e != it->end();) {
                if (fenced.contains(platform::qstr(e.key())))
                    e = it->erase(e);
                else
                    ++e;
            }
        }
        auto known = obj.find("knownStores");
        if (known != obj.end() && known->is_array()) {
            Json kept = Json::array();
            for (const auto& e : *known)
                if (!isFencedText(e, fenced)) kept.push_back(e);
            *known = std::move(kept);
        }
        auto deleted = obj.find("deleted");
        if (deleted != obj.end() && deleted->is_object()) {
            for (auto e = deleted->begin(); e != deleted->end();) {
                if (isFencedText(*e, fenced))
                    e = deleted->erase(e);
                else
                    ++e;
            }
        }
        const QString encoded = platform::jsonDump(obj);
        if (encoded == platform::jsonDump(original)) return std::nullopt;
        return std::optional<QString>(encoded);
    }
    if (isSingleRecordKey(key)) {
        const Json obj = decodeVariant(value);
        auto store = rowStore(obj);
        if (obj.is_object() && store && fenced.contains(*store)) return std::optional<QString>();
        return std::nullopt;
    }
    return std::nullopt;
}

}  // namespace

bool AccountDeletionLocalCleanup::isValidStoreId(const QString& id) {
    static const QRegularExpression re(QStringLiteral("^0[6-9][0-9]{8}$"));
    return re.match(id).hasMatch();
}

bool AccountDeletionLocalCleanup::isStructuredKey(const QString& rawKey) {
    const QString key = currentForm(rawKey);
    return sharedLists().contains(key) || key == kMemberDeletions || key == kStaffPending ||
           isSingleRecordKey(key);
}

QSet<QString> AccountDeletionLocalCleanup::storeScopes(const QString& rawKey,
                                                       const QString& value) {
    QSet<QString> out;
    const QString key = currentForm(rawKey);
    for (const QString& prefix : perStorePrefixes()) {
        if (!key.startsWith(prefix)) continue;
        const QString rest = key.mid(prefix.size());
        if (isValidStoreId(rest)) out.insert(rest);
        if (prefix == kPatchPrefix && rest.size() > 10 &&
            rest.mid(10).startsWith(QStringLiteral("_deleted_")) && isValidStoreId(rest.left(10)))
            out.insert(rest.left(10));
    }
    if (key.startsWith(kReceiptSeqPrefix)) {
        const QString rest = key.mid(kReceiptSeqPrefix.size());
        if (rest.size() > 10 && rest[10] == u'_' && isValidStoreId(rest.left(10)))
            out.insert(rest.left(10));
    }
    if (!isStructuredKey(rawKey)) return out;
    const Json v = decode(value);
    if (v.is_array()) {
        for (const auto& row : v)
            if (auto s = rowStore(row)) out.insert(*s);
        return out;
    }
    if (!v.is_object()) return out;
    if (auto s = rowStore(v)) out.insert(*s);
    if (key == kMemberDeletions) {
        for (auto it = v.begin(); it != v.end(); ++it) {
            const QString k = platform::qstr(it.key());
            if (isValidStoreId(k)) out.insert(k);
        }
    } else if (key == kStaffPending) {
        addStaffPendingScopes(v, out);
    }
    return out;
}

CleanupPlan AccountDeletionLocalCleanup::plan(const PreferenceEntries& entries,
                                              const QSet<QString>& fenced, const QString& scope) {
    if (scope.isEmpty())
        throw AccountDeletionException(QStringLiteral("invalid_local_cleanup_scope"));
    for (const QString& id : fenced)
        if (!isValidStoreId(id))
            throw AccountDeletionException(QStringLiteral("invalid_local_cleanup_scope"));
    CleanupPlan out;
    for (const auto& [key, value] : entries) {
        // Legacy keys are planned as their current form, under their own name.
        if (auto r = planOne(currentForm(key), value, fenced)) out.append({key, *r});
    }
    auto valueOf = [&](const QString& key) -> std::optional<QString> {
        for (const auto& [k, v] : entries)
            if (k == key)
                if (const QString* t = std::get_if<QString>(&v)) return *t;
        return std::nullopt;
    };
    auto removeKey = [&](const QString& key) {
        for (auto& e : out)
            if (e.first == key) {
                e.second.reset();
                return;
            }
        out.append({key, std::nullopt});
    };
    if (auto v = valueOf(kTillClaimed); v && fenced.contains(*v)) removeKey(kTillClaimed);
    if (auto v = valueOf(kDeliveryOwner); v && fenced.contains(*v)) {
        removeKey(kDeliveryOwner);
        removeKey(kDeliveryMap);
    }
    out.erase(std::remove_if(out.begin(), out.end(),
                             [](const CleanupEntry& e) {
                                 return e.first == QLatin1String(kDeletionReceiptKey);
                             }),
              out.end());
    return out;
}

}  // namespace korvanta
