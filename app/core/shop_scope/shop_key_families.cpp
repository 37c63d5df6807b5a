/*
 * Holds the table that says where a shop's id sits for each kind of preference key: in the key
 * itself, in a JSON value or in plain text. A reader walks shopKeyFamilies, tests matches, then
 * takes the id from shopIdOf when the key carries it, or else reads the value by its kind. The
 * remaining functions find ids in damaged texts, bring old keys to their current form, and build
 * and take apart member row keys. Nothing here touches storage.
 */
#include "app/core/shop_scope/shop_key_families.h"

#include <QRegularExpression>

#include "platform/json/json.h"

namespace korvanta {

namespace {

using K = ShopKeyKind;

// These helpers fill ShopKeyFamily by position, so inserting a field anywhere but at its end
// shifts their values.
constexpr ShopKeyFamily prefixId(const char* prefix) { return {prefix, K::PrefixId, true}; }
constexpr ShopKeyFamily prefixIdThen(const char* prefix, const char* separator) {
    return {prefix, K::PrefixIdThen, true, separator};
}
// The key once held the whole text; the shop's rows now live in the
// collection of the same name.
constexpr ShopKeyFamily prefixIdRows(const char* prefix) {
    // The two nulls are separator and companion. The last true sets rows, telling readers that a
    // row collection named prefix + id belongs to the shop as well.
    return {prefix, K::PrefixId, true, nullptr, nullptr, true};
}
constexpr ShopKeyFamily exact(const char* key, K kind) { return {key, kind}; }
// prefix is a store's key + kDamagedTextInfix.
constexpr ShopKeyFamily damaged(const char* prefix) { return {prefix, K::DamagedText, true}; }

// Entries overlap: the product patches prefix followed by 0812345678_deleted_x matches the
// PrefixId entry with the id text "0812345678_deleted_x" and the PrefixIdThen entry with
// "0812345678". Readers must therefore check the id text and not stop at the first match. The
// printer, shelf size and QR prefixes have to equal what DeviceSettingsScope builds; its
// unsuffixed printer and shelf size keys are shared between shops and so are not listed.
constexpr ShopKeyFamily kFamilies[] = {
    prefixId("korvanta_shop_profile_v1_"),
    prefixId("korvanta_support_v1_"),
    prefixIdRows("korvanta_product_patches_v1_"),
    prefixIdRows("korvanta_stock_moves_v1_"),
    prefixId("korvanta_shelf_order_v1_"),
    prefixId("korvanta_category_order_v1_"),
    prefixId("korvanta_stock_count_draft_v1_"),
    prefixId("korvanta_promotions_v1_"),
    prefixId("korvanta_purchaseTaxes_v1_"),
    prefixId("korvanta_delivery_map_v1_"),
    prefixId("korvanta_receipt_coupon_settings_v1_"),
    prefixId("korvanta_receipt_coupons_v1_"),
    prefixId("korvanta_delivery_couriers_v1_"),
    prefixId("korvanta_product_images_v1_"),
    prefixId("korvanta_central_image_origin_"),
    prefixId("korvanta_device_shelf_size_v1_"),
    prefixId("korvanta_pending_return_v1_"),
    prefixId("korvanta_beam_pending_v1_"),
    prefixId("korvanta_device_payment_qr_v1_shop_"),
    prefixId("korvanta_device_merchant_qr_v1_shop_"),
    prefixId("korvanta_sale_cloud_backfill_v2_"),
    prefixId("korvanta_inv_alert_dedupe_v1_"),
    // Written for demo shops only.
    prefixId("korvanta_demo_till_code_"),
    prefixId("korvanta_device_printer_settings_v1_demo_"),

    prefixIdThen("korvanta_product_patches_v1_", "_deleted_"),
    // Unreadable texts kept aside: id _damaged_ time
    prefixIdThen("korvanta_pending_return_v1_", "_damaged_"),
    prefixIdThen("korvanta_support_v1_", "_damaged_"),
    // id _ day _ till
    prefixIdThen("korvanta_receipt_seq_v1_", "_"),
    // Never carried the brand: id : member
    prefixIdThen("member_point_card_v1:", ":"),

    exact("korvanta_shop_auth_v1", K::RowList),
    exact("korvanta_catalog_contributions_v1", K::RowList),
    exact("korvanta_sale_queue_v1", K::RowList),
    exact("korvanta_members_v1", K::RowList),
    exact("korvanta_member_points_history_v1", K::RowList),
    exact("korvanta_member_credit_history_v1", K::RowList),
    exact("korvanta_expenses_v1", K::RowList),
    exact("korvanta_stock_withdraw_v1", K::RowList),
    exact("korvanta_service_contacts_v1", K::RowList),
    exact("korvanta_notifications_v1", K::RowList),
    exact("korvanta_after_sales_v1", K::RowList),
    exact("korvanta_tax_buyers_v1", K::RowList),
    exact("korvanta_cash_shifts_v1", K::RowList),
    exact("korvanta_accounting_shares_v1", K::RowList),
    exact("korvanta_staff_v1", K::RowList),
    exact("korvanta_platform_branches_v1", K::RowList),
    exact("korvanta_platform_shops_v1", K::ShopRowList),

    exact("korvanta_shop_session_v1", K::Record),
    exact("korvanta_shop_profile_device_last_v1", K::Record),
    {"korvanta_sale_journal_v1_", K::Record, true},
    {"korvanta_sale_journal_v2_", K::Record, true},

    exact("korvanta_till_claimed_store_v1", K::ShopIdText),
    // The delivery map belongs to the shop its owner key names.
    {"korvanta_delivery_map_owner_v1", K::ShopIdText, false, nullptr, "korvanta_delivery_map_v1"},

    damaged("korvanta_notifications_v1_damaged_"),
    damaged("korvanta_expenses_v1_damaged_"),
    damaged("korvanta_stock_withdraw_v1_damaged_"),
    damaged("korvanta_service_contacts_v1_damaged_"),
    damaged("korvanta_after_sales_v1_damaged_"),
    damaged("korvanta_tax_buyers_v1_damaged_"),
    damaged("korvanta_cash_shifts_v1_damaged_"),
    damaged("korvanta_accounting_shares_v1_damaged_"),

    exact("korvanta_member_deletions_v1", K::ShopMap),
    exact("korvanta_staff_pending_v1", K::StaffPendingMap),
};

}  // namespace

bool ShopKeyFamily::matches(QStringView k) const {
    const QLatin1String own(key);
    // Exact keys compare whole. A prefix test would let the notifications key also claim its own
    // _damaged_ copies, whose text can't be decoded as rows.
    return isPrefix ? k.startsWith(own) : k == own;
}

std::optional<QStringView> ShopKeyFamily::shopIdOf(QStringView k) const {
    if (!idInKey() || !matches(k)) return std::nullopt;
    const QStringView rest = k.mid(qstrlen(key));
    // Everything after the prefix counts as the id, so a key equal to the bare prefix gives an
    // empty one.
    if (kind == ShopKeyKind::PrefixId) return rest;
    const qsizetype end = rest.indexOf(QLatin1String(separator));
    // -1 means the separator is absent and 0 that the id before it is empty; neither names a shop.
    // With the separator "_", "0812345678_20260305_1" gives end = 10 and the id "0812345678".
    if (end <= 0) return std::nullopt;
    // The view points into the caller's key and is valid only as long as that text is.
    return rest.left(end);
}

std::span<const ShopKeyFamily> shopKeyFamilies() { return kFamilies; }

QSet<QString> shopIdsNamedIn(const QString& text) {
    // Whole runs of digits long enough for an id; demo ids run longer.
    static const QRegularExpression re(QStringLiteral("(?<![0-9])0[0-9]{9,}(?![0-9])"));
    // "0812345678" is found and a longer demo id is taken whole, but "081234567" is too short.
    // "10812345678" gives nothing, as the lookbehind stops a match from starting inside a run. The
    // set drops repeats.
    QSet<QString> out;
    for (auto it = re.globalMatch(text); it.hasNext();) out.insert(it.next().captured(0));
    return out;
}

QString currentShopKeyForm(const QString& key) {
    static const QString legacy = QStringLiteral("tavrino_");
    // Only the leading brand is swapped and the rest of the key stays, so old and new keys match
    // the same family.
    if (key.startsWith(legacy)) return QStringLiteral("korvanta_") + key.mid(legacy.size());
    return key;
}

std::span<const char* const> memberRowCollections() {
    // Static storage keeps the returned span valid after the call. The same three names also stand
    // in kFamilies as RowList keys.
    static constexpr const char* kCollections[] = {"korvanta_members_v1",
                                                   "korvanta_member_points_history_v1",
                                                   "korvanta_member_credit_history_v1"};
    return kCollections;
}

QString memberRowKeyPrefix(const QString& shopId) {
    const QString pair = platform::jsonDump(
        platform::Json::array({platform::jsonText(shopId), platform::jsonText(QString())}));
    // ["<shop>","<id>"] without the id and its closing.
    return pair.left(pair.size() - 3);
}

std::optional<QString> memberRowShopOf(const QString& rowKey) {
    const auto pair = platform::jsonTryParse(rowKey);
    // Only the first element has to be a string; the type of the second, the row's own id, is not
    // checked.
    if (!pair || !pair->is_array() || pair->size() != 2 || !(*pair)[0].is_string())
        return std::nullopt;
    return platform::qstr((*pair)[0].get<std::string>());
}

}  // namespace korvanta
