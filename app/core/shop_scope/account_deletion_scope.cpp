/*
 * Works out which shops a preference key and its value belong to, and what must change in a set of
 * entries once some shops are fenced. Both questions are answered by matching the current form of
 * the key against the shop key families and, where the family calls for it, looking inside the
 * value. Nothing here touches the store: the caller passes the entries in and applies the returned
 * plan. Unreadable JSON in a family that must be decoded throws instead of being skipped.
 */
#include "app/core/shop_scope/account_deletion_scope.h"

#include <QRegularExpression>

#include "app/core/shop_scope/shop_key_families.h"
#include "platform/json/json.h"

namespace korvanta {

using platform::Json;

namespace {

// Stops the whole operation, because a value that cannot be read may still hold rows of a fenced
// shop and passing over it would leave them behind unnoticed.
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

// The "storeId" field, or "shopId" when storeId is absent or null (then
// "id" in a list of shops); only a text that is a valid id counts.
std::optional<QString> rowStore(const Json& row, bool shopRow = false) {
    if (!row.is_object()) return std::nullopt;
    const Json* v = platform::json::field(row, "storeId");
    if (!v) v = platform::json::field(row, "shopId");
    if (!v && shopRow) v = platform::json::field(row, "id");
    // A storeId that is present but not a text, such as a number, ends the search here: shopId is
    // tried only when storeId is absent or null.
    if (!v || !v->is_string()) return std::nullopt;
    const QString id = platform::qstr(v->get<std::string>());
    if (!AccountDeletionLocalCleanup::isValidStoreId(id)) return std::nullopt;
    return id;
}

bool isValidIdText(const Json& v) {
    return v.is_string() &&
           AccountDeletionLocalCleanup::isValidStoreId(platform::qstr(v.get<std::string>()));
}

// Collects shops from the same four members that planStaffPending cleans: the keys of dirtyByStore
// and deletedByStore, the elements of knownStores and the values of deleted. A change to one of
// the two functions needs the same change in the other.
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

using Planned = std::optional<std::optional<QString>>;

// The result has three states, shared by the planning functions below: an empty outer optional
// leaves the entry alone, an outer one holding an empty inner removes the key, and a text replaces
// the value. Rows without a recognisable shop are kept.
Planned planRows(const platform::PreferenceValue& value, const QSet<QString>& fenced,
                 bool shopRows) {
    const Json list = decodeVariant(value);
    if (!list.is_array()) unreadable();
    Json kept = Json::array();
    bool dropped = false;
    for (const auto& row : list) {
        auto store = rowStore(row, shopRows);
        if (store && fenced.contains(*store)) {
            dropped = true;
            continue;
        }
        kept.push_back(row);
    }
    // With no row dropped the entry stays out of the plan, so its stored text is not re-encoded
    // for nothing. When every row was dropped, an empty array is written and the key remains.
    if (!dropped) return std::nullopt;
    return std::optional<QString>(platform::jsonDump(kept));
}

Planned planShopMap(const platform::PreferenceValue& value, const QSet<QString>& fenced) {
    Json obj = decodeVariant(value);
    if (!obj.is_object()) unreadable();
    // The loop only erases, so comparing sizes is enough to tell whether anything changed.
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

Planned planStaffPending(const platform::PreferenceValue& value, const QSet<QString>& fenced) {
    const Json original = decodeVariant(value);
    if (!original.is_object()) unreadable();
    // Edits go to a copy, as the untouched original is needed for the comparison at the end.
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
        // Here the shop is the value, not the key: with 0812345678 fenced, a member "u1" holding
        // "0812345678" is dropped, while one holding another id stays.
        for (auto e = deleted->begin(); e != deleted->end();) {
            if (isFencedText(*e, fenced))
                e = deleted->erase(e);
            else
                ++e;
        }
    }
    // Compares two encodings made the same way, not the stored text, so spacing that differs in
    // the stored form does not count as a change.
    const QString encoded = platform::jsonDump(obj);
    if (encoded == platform::jsonDump(original)) return std::nullopt;
    return std::optional<QString>(encoded);
}

// The plan of one entry in current key form. Texts naming a shop are planned
// over the raw entries, in plan() itself.
Planned planOne(const QString& key, const platform::PreferenceValue& value,
                const QSet<QString>& fenced) {
    // A key can match more than one family. Families with the id in the key use break, which
    // leaves only the switch and lets a later family name the shop; those judged by their value
    // return at the first match.
    for (const ShopKeyFamily& family : shopKeyFamilies()) {
        if (!family.matches(key)) continue;
        switch (family.kind) {
            case ShopKeyKind::PrefixId:
            case ShopKeyKind::PrefixIdThen: {
                const auto id = family.shopIdOf(key);
                // This is an engaged result holding an empty text, which means removal. Returning
                // std::nullopt would mean no change.
                if (id && fenced.contains(id->toString())) return std::optional<QString>();
                break;
            }
            case ShopKeyKind::RowList:
                return planRows(value, fenced, false);
            case ShopKeyKind::ShopRowList:
                return planRows(value, fenced, true);
            case ShopKeyKind::ShopMap:
                return planShopMap(value, fenced);
            case ShopKeyKind::StaffPendingMap:
                return planStaffPending(value, fenced);
            case ShopKeyKind::Record: {
                const Json obj = decodeVariant(value);
                auto store = rowStore(obj);
                if (obj.is_object() && store && fenced.contains(*store))
                    return std::optional<QString>();
                return std::nullopt;
            }
            // Left to plan(), because such a text may take a companion key with it and this
            // function can only answer for one key.
            case ShopKeyKind::ShopIdText:
                break;
            case ShopKeyKind::DamagedText: {
                // Kept whole: it goes with any shop it names.
                const QString* text = std::get_if<QString>(&value);
                if (!text) return std::nullopt;
                for (const QString& id : shopIdsNamedIn(*text))
                    if (fenced.contains(id)) return std::optional<QString>();
                return std::nullopt;
            }
        }
    }
    return std::nullopt;
}

}  // namespace

// The whole text must match: 0, then a digit from 6 to 9, then eight more digits. So "0812345678"
// passes, while "0512345678" and "+66812345678" do not.
bool AccountDeletionLocalCleanup::isValidStoreId(const QString& id) {
    static const QRegularExpression re(
        QRegularExpression::anchoredPattern(QStringLiteral("0[6-9][0-9]{8}")));
    return re.match(id).hasMatch();
}

bool AccountDeletionLocalCleanup::isStructuredKey(const QString& rawKey) {
    const QString key = currentShopKeyForm(rawKey);
    for (const ShopKeyFamily& family : shopKeyFamilies())
        if (family.holdsJson() && family.matches(key)) return true;
    return false;
}

// Joins the shops named by the key with those found in the value, so the result may hold several
// shops or none.
QSet<QString> AccountDeletionLocalCleanup::storeScopes(const QString& rawKey,
                                                       const QString& value) {
    QSet<QString> out;
    const QString key = currentShopKeyForm(rawKey);
    const ShopKeyFamily* decoded = nullptr;
    for (const ShopKeyFamily& family : shopKeyFamilies()) {
        if (!family.matches(key)) continue;
        if (family.holdsJson()) decoded = &family;
        const auto id = family.shopIdOf(key);
        if (id && isValidStoreId(id->toString())) out.insert(id->toString());
        if (family.kind == ShopKeyKind::DamagedText)
            for (const QString& named : shopIdsNamedIn(value))
                if (isValidStoreId(named)) out.insert(named);
    }
    // Keys outside the JSON families return before decoding, so a plain text under such a key
    // cannot raise the unreadable error.
    if (!decoded) return out;
    const Json v = decode(value);
    if (v.is_array()) {
        const bool shopRows = decoded->kind == ShopKeyKind::ShopRowList;
        for (const auto& row : v)
            if (auto s = rowStore(row, shopRows)) out.insert(*s);
        return out;
    }
    if (!v.is_object()) return out;
    // An object may name its owner directly, whatever its family; the shops of a map or of pending
    // staff changes are added to that one.
    if (auto s = rowStore(v)) out.insert(*s);
    if (decoded->kind == ShopKeyKind::ShopMap) {
        for (auto it = v.begin(); it != v.end(); ++it) {
            const QString k = platform::qstr(it.key());
            if (isValidStoreId(k)) out.insert(k);
        }
    } else if (decoded->kind == ShopKeyKind::StaffPendingMap) {
        addStaffPendingScopes(v, out);
    }
    return out;
}

CleanupPlan AccountDeletionLocalCleanup::plan(const PreferenceEntries& entries,
                                              const QSet<QString>& fenced, const QString& scope) {
    // The scope is only required to be non-empty; it does not narrow which entries are planned.
    if (scope.isEmpty())
        throw AccountDeletionException(QStringLiteral("invalid_local_cleanup_scope"));
    for (const QString& id : fenced)
        if (!isValidStoreId(id))
            throw AccountDeletionException(QStringLiteral("invalid_local_cleanup_scope"));
    CleanupPlan out;
    for (const auto& [key, value] : entries) {
        // Legacy keys are planned as their current form, under their own name.
        if (auto r = planOne(currentShopKeyForm(key), value, fenced)) out.append({key, *r});
    }
    auto valueOf = [&](const QString& key) -> std::optional<QString> {
        for (const auto& [k, v] : entries)
            if (k == key)
                if (const QString* t = std::get_if<QString>(&v)) return *t;
        return std::nullopt;
    };
    // Turns an entry already planned for the key into a removal before appending a new one, so a
    // companion that was due for a rewrite is not planned twice.
    auto removeKey = [&](const QString& key) {
        for (auto& e : out)
            if (e.first == key) {
                e.second.reset();
                return;
            }
        out.append({key, std::nullopt});
    };
    // These keys hold nothing but a shop id, so the value is compared as it stands. The companion
    // goes along whether or not it occurs among the entries.
    for (const ShopKeyFamily& family : shopKeyFamilies()) {
        if (family.kind != ShopKeyKind::ShopIdText) continue;
        const QString key = QLatin1String(family.key);
        const auto v = valueOf(key);
        if (!v || !fenced.contains(*v)) continue;
        removeKey(key);
        if (family.companion) removeKey(QLatin1String(family.companion));
    }
    // Filtered last, after the removals above have been added, so the deletion receipt stays
    // stored whichever rule picked it.
    out.erase(std::remove_if(out.begin(), out.end(),
                             [](const CleanupEntry& e) {
                                 return e.first == QLatin1String(kDeletionReceiptKey);
                             }),
              out.end());
    return out;
}

}  // namespace korvanta
