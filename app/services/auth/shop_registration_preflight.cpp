/*
 * Decides whether a store id may be registered on this device by searching a snapshot of local
 * data for traces of an earlier shop. assertEmpty first checks the id, the entry count and the
 * durable keys, then hands each preference entry to one Scan, which applies the check that fits
 * the key's family. The checks report by throwing one of two private signals, which assertEmpty
 * turns into the public exception with its message. The first problem met ends the run and so
 * picks the message.
 */
#include "app/services/auth/shop_registration_preflight.h"

#include <QRegularExpression>

#include "app/core/shop_scope/shop_key_families.h"
#include "app/domain/build_settings.h"
#include "platform/json/json.h"

namespace korvanta {

using platform::Json;
using platform::PreferenceValue;

namespace {

// Both are caught by type in assertEmpty: Collision means the id was found, Unreadable that the
// answer is uncertain. They derive from no exception class, so a check called outside that try
// block would slip past handlers for std::exception.
struct Collision {};
struct Unreadable {};

// Accepts ten ASCII digits starting with 06 to 09, except the demo store's id. The anchored
// pattern must cover the whole text: 0800000000 passes, while 0200000000 and the eleven-digit
// 08000000001 fail.
bool isRegistrableId(const QString& id) {
    static const QRegularExpression re(
        QRegularExpression::anchoredPattern(QStringLiteral("0[6-9][0-9]{8}")));
    return re.match(id).hasMatch() && id != QLatin1String(settings::kDemoStoreId);
}

// An empty array passes. Callers need this check before they use get_ref on the elements, which
// demands a string.
bool isTextList(const Json& v) {
    if (!v.is_array()) return false;
    for (const auto& e : v)
        if (!e.is_string()) return false;
    return true;
}

// One check's walk over the snapshot, with its running limits.
class Scan {
public:
    // id_ must stay declared before idUtf8_: members are initialised in declaration order, and the
    // second is built from the first.
    explicit Scan(QString id) : id_(std::move(id)), idUtf8_(id_.toStdString()) {}

    // The loop does not stop at the first match: a key that fits several families goes through the
    // check of each, and a key that fits none is ignored.
    void entry(const QString& rawKey, const PreferenceValue& value) {
        const QString key = currentShopKeyForm(rawKey);
        for (const ShopKeyFamily& family : shopKeyFamilies())
            if (family.matches(key)) check(family, key, value);
    }

private:
    void check(const ShopKeyFamily& family, const QString& key, const PreferenceValue& value) {
        switch (family.kind) {
            case ShopKeyKind::PrefixId:
            case ShopKeyKind::PrefixIdThen:
                // The key alone decides here, so an entry blocks the id whatever its value holds.
                if (family.shopIdOf(key) == QStringView(id_)) throw Collision{};
                return;
            case ShopKeyKind::RowList:
            case ShopKeyKind::ShopRowList: {
                const Json list = decode(value);
                if (!list.is_array()) throw Unreadable{};
                // Only a ShopRowList row may name its shop by a plain id; in a RowList, a row with
                // nothing but an id is unreadable.
                const bool allowId = family.kind == ShopKeyKind::ShopRowList;
                for (const auto& row : list) checkRow(row, allowId);
                return;
            }
            case ShopKeyKind::ShopMap: {
                const Json map = decode(value);
                if (!map.is_object()) throw Unreadable{};
                // JSON object keys are always texts once decoded.
                if (map.contains(idUtf8_)) throw Collision{};
                return;
            }
            case ShopKeyKind::StaffPendingMap:
                staffPending(decode(value));
                return;
            case ShopKeyKind::Record:
                // A single record follows the row rules and counts toward the same row limit.
                checkRow(decode(value), false);
                return;
            case ShopKeyKind::ShopIdText: {
                const QString* text = std::get_if<QString>(&value);
                if (!text) throw Unreadable{};
                if (*text == id_) throw Collision{};
                return;
            }
            case ShopKeyKind::DamagedText: {
                const QString* text = std::get_if<QString>(&value);
                // This text is not parsed, so broken JSON is no reason to refuse. It blocks only
                // when the id is among those found in it, and a value that is not text passes.
                if (text && shopIdsNamedIn(*text).contains(id_)) throw Collision{};
                return;
            }
        }
    }

    // Limits are tested before parsing, so an oversized text does not reach the parser. total_
    // runs across the whole scan: two texts of 16777216 characters add up to 33554432 and still
    // pass, but one more character in a third text is refused.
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

    // Presence picks the field, not content: a null storeId beside a valid shopId is still the one
    // chosen, and the row is refused because null is no text.
    void checkRow(const Json& row, bool allowId) {
        // Counts over all entries of the scan: row 100000 passes, the next one is refused.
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
        // Two names that disagree leave the owner open, so this comes before the comparison:
        // storeId 0800000000 with shopId 0800000001 is unreadable even if one of them is the id
        // sought.
        if (storeIt != row.end() && shopIt != row.end() && *storeIt != *shopIt) throw Unreadable{};
        if (store->get_ref<const std::string&>() == idUtf8_) throw Collision{};
    }

    // Each part is optional, and an empty object passes. A part's shape is verified in full before
    // ids are compared, so a malformed part is unreadable even when it also names the id.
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
            // In this map the values, not the keys, are compared with the store id.
            for (const auto& [k, s] : it->items())
                if (!s.is_string()) throw Unreadable{};
            for (const auto& [k, s] : it->items())
                if (s.get_ref<const std::string&>() == idUtf8_) throw Collision{};
        }
        if (auto it = v.find("dirty"); it != v.end()) {
            // Store-less pending changes cannot be attributed to a shop.
            if (!isTextList(*it)) throw Unreadable{};
            auto dbs = v.find("dirtyByStore");
            // The plain list is tolerated beside a keyed dirtyByStore. Without one, an empty list
            // passes and a list with a single entry is refused.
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

// Callers look these keys up before assertEmpty, which demands an entry for each of them.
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
            // Presence counts, not content: an empty stored text is a collision too.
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
