#pragma once
// Every family of preference keys that belongs to one shop on this device.
// The deletion plan, the registration preflight and the demo day clean-up
// all read this one table, each with its own rule per kind, so a family
// added here is known to all three at once.

#include <QSet>
#include <QString>
#include <QStringView>
#include <optional>
#include <span>

namespace korvanta {

enum class ShopKeyKind {
    PrefixId,         // prefix + shop id, nothing after it
    PrefixIdThen,     // prefix + shop id + separator + anything
    RowList,          // JSON array of rows naming their shop in "storeId" or "shopId"
    ShopRowList,      // as RowList; a row naming neither is a shop whose "id" is the shop id
    Record,           // one JSON object naming its shop in "storeId" or "shopId"
    ShopIdText,       // a text equal to the shop id
    ShopMap,          // JSON object keyed by shop id
    StaffPendingMap,  // the staff pending changes: keyed, listed and valued by shop id
    DamagedText,      // prefix + anything: an unreadable text kept aside, naming shops anywhere
};

// What a store's key gains when its unreadable text is kept aside.
inline constexpr const char* kDamagedTextInfix = "_damaged_";

struct ShopKeyFamily {
    const char* key;  // the whole key, or its prefix when isPrefix
    ShopKeyKind kind;
    bool isPrefix = false;
    const char* separator = nullptr;  // PrefixIdThen: what ends the id
    const char* companion = nullptr;  // ShopIdText: a key owned by that same shop
    // PrefixId: prefix + shop id also names a row collection of the shop.
    bool rows = false;

    bool matches(QStringView key) const;
    // True when the shop id lies in the key rather than in the value.
    bool idInKey() const {
        return kind == ShopKeyKind::PrefixId || kind == ShopKeyKind::PrefixIdThen;
    }
    // True when the value is JSON text that has to be decoded.
    bool holdsJson() const {
        return !idInKey() && kind != ShopKeyKind::ShopIdText && kind != ShopKeyKind::DamagedText;
    }
    // The id text a matching key names, unchecked; none for a key of
    // another shape or a family whose id is in the value.
    std::optional<QStringView> shopIdOf(QStringView key) const;
};

// Fixed order; a key can match more than one family (a deleted product patch
// also starts with the product-patches prefix).
std::span<const ShopKeyFamily> shopKeyFamilies();

// Every whole run of digits in a damaged text that could be a shop id
// (a demo id included); each user applies its own test to them.
QSet<QString> shopIdsNamedIn(const QString& text);

// Keys of the earlier brand are read as their current form.
QString currentShopKeyForm(const QString& key);

// Row collections of every shop's members and their points and credit
// events, each row keyed by the JSON pair ["<shop>", id].
std::span<const char* const> memberRowCollections();
// The start every member row key of shop has.
QString memberRowKeyPrefix(const QString& shopId);
// The shop a member row key names; none for a key of another shape.
std::optional<QString> memberRowShopOf(const QString& rowKey);

}  // namespace korvanta
