/*
 * Turns the JSON of an account deletion into typed records: the server's manifest, the server's
 * receipt and the receipt kept on the device. The small member helpers answer null or an empty
 * optional for an absent or wrongly typed value, and the parse functions turn that into an
 * AccountDeletionException carrying a short code. Checks run before the values are copied, so a
 * caller gets a complete record or an exception, not a half-filled one. The store id list has one
 * parser shared by manifest and local receipt, and the retention list one shared by manifest and
 * server receipt. Members that are not asked for are ignored.
 */
#include "app/services/support/account_deletion_records.h"

#include <QRegularExpression>
#include <QSet>
#include <limits>

#include "app/core/shop_scope/account_deletion_scope.h"
#include "app/core/shop_scope/demo_shop.h"
#include "platform/auth/auth_types.h"
#include "platform/crypto/crypto.h"
#include "platform/json/json.h"

namespace korvanta {

using platform::Json;
using platform::qstr;

namespace {

const QString kInvalidManifest = QStringLiteral("invalid_server_manifest");
const QString kInvalidReceipt = QStringLiteral("invalid_server_receipt");
const QString kInvalidLocal = QStringLiteral("invalid_local_receipt");

// Does not return, so code after a guard may dereference the pointers and optionals that the guard
// has tested.
[[noreturn]] void fail(const QString& code) { throw AccountDeletionException(code); }

// Null means the key is absent; a key holding JSON null gives a valid pointer to that null, and
// some callers treat the two differently. The pointer leads into map and must not outlive it.
const Json* member(const Json& map, const char* key) {
    auto it = map.find(key);
    return it == map.end() ? nullptr : &*it;
}

bool isText(const Json* v) { return v && v->is_string(); }
QString textOf(const Json& v) { return qstr(v.get<std::string>()); }

bool isHexMember(const Json& map, const char* key) {
    const Json* v = member(map, key);
    return isText(v) && isDeletionHex(textOf(*v));
}

std::optional<bool> boolMember(const Json& map, const char* key) {
    const Json* v = member(map, key);
    if (!v || !v->is_boolean()) return std::nullopt;
    return v->get<bool>();
}

std::optional<qint64> intMember(const Json& map, const char* key) {
    const Json* v = member(map, key);
    if (!v || !v->is_number_integer()) return std::nullopt;
    // An unsigned value above the signed maximum would turn negative in the cast, so
    // 9223372036854775808 is treated as no integer at all. A number written with a fraction, such
    // as 2.0, is not accepted either.
    if (v->is_number_unsigned()) {
        const auto u = v->get<std::uint64_t>();
        if (u > std::uint64_t(std::numeric_limits<qint64>::max())) return std::nullopt;
        return qint64(u);
    }
    return v->get<qint64>();
}

// Milliseconds since the epoch within the range of calendar dates.
std::optional<platform::DateTime> dateMember(const Json& map, const char* key) {
    // This is 100,000,000 days of 86,400,000 milliseconds, allowed on either side of the epoch.
    constexpr qint64 kMaxMs = 8640000000000000LL;
    const auto ms = intMember(map, key);
    if (!ms || *ms > kMaxMs || *ms < -kMaxMs) return std::nullopt;
    return platform::DateTime::fromMillis(*ms);
}

// A list of at most 50 texts of at most 500 characters each.
std::optional<QStringList> shortTextList(const Json* v) {
    if (!v || !v->is_array() || v->size() > std::size_t(AccountDeletionManifest::kMaxListTexts))
        return std::nullopt;
    QStringList out;
    // One bad element rejects the whole list, so a caller does not get a silently shortened one.
    // Lengths are counted in UTF-16 units, so a character outside the basic plane counts as two.
    for (const Json& e : *v) {
        if (!e.is_string()) return std::nullopt;
        const QString t = textOf(e);
        if (t.size() > AccountDeletionManifest::kMaxListTextLength) return std::nullopt;
        out.append(t);
    }
    return out;
}

bool isShortNonEmptyText(const Json* v) {
    if (!isText(v)) return false;
    const qsizetype n = textOf(*v).size();
    return n >= 1 && n <= AccountDeletionManifest::kMaxListTextLength;
}

}  // namespace

bool isDeletionHex(const QString& text) {
    // Anchoring makes the pattern cover the whole text: 65 digits would otherwise pass on their
    // first 64. Capital letters are refused, so equal values have one spelling and can be compared
    // as plain text.
    static const QRegularExpression re(
        QRegularExpression::anchoredPattern(QStringLiteral("[a-f0-9]{64}")));
    return re.match(text).hasMatch();
}

// Accepts an empty list, but not the demo shop or an id out of order: "a", "b" passes, while "b",
// "a" and "a", "a" both fail. The fixed order matters beyond repeats, because
// accountDeletionStoreScopeDigest hashes the list as it stands and another order would give
// another digest.
QStringList parseDeletionStoreIds(const Json& list) {
    constexpr std::size_t kMaxStores = 100;
    if (!list.is_array() || list.size() > kMaxStores) fail(kInvalidManifest);
    const QString demo = DemoShop::storeId();
    QStringList out;
    for (const Json& e : list) {
        if (!e.is_string()) fail(kInvalidManifest);
        const QString id = textOf(e);
        if (!AccountDeletionLocalCleanup::isValidStoreId(id) || id == demo) fail(kInvalidManifest);
        // Strictly ascending also rules out repeats.
        if (!out.isEmpty() && !(out.last() < id)) fail(kInvalidManifest);
        out.append(id);
    }
    return out;
}

// Makes one line of Thai text for each entry, in the order received. The family must be present
// and of valid length but does not appear in the text.
QStringList parseRetentionSummary(const Json& list) {
    if (!list.is_array() || list.size() > std::size_t(AccountDeletionManifest::kMaxListTexts))
        fail(kInvalidManifest);
    QStringList lines;
    for (const Json& e : list) {
        if (!e.is_object()) fail(kInvalidManifest);
        if (!isShortNonEmptyText(member(e, "family")) || !isShortNonEmptyText(member(e, "reason")))
            fail(kInvalidManifest);
        const QString reason = textOf(e.at("reason"));
        // The first usable form decides, in the order date, days, permanent flag. An unusable
        // value falls through to the next form: retentionDays 0 with a true permanent flag gives
        // the permanent text, and without that flag the list is rejected.
        if (const auto at = dateMember(e, "expiresAtMs")) {
            // The arg calls bind to the literal before the reason is joined on, so a "%1" inside
            // the server's reason is left as it is.
            lines.append(reason + QStringLiteral(" · เก็บถึง %1/%2/%3")
                                      .arg(at->day())
                                      .arg(at->month())
                                      .arg(at->year()));
        } else if (const auto days = intMember(e, "retentionDays");
                   days && *days >= 1 && *days <= 3650) {
            lines.append(reason + QStringLiteral(" · เก็บ %1 วันหลังดำเนินการ").arg(*days));
        } else if (boolMember(e, "permanentMinimalSuppression") == true) {
            lines.append(reason + QStringLiteral(" · เก็บเฉพาะเครื่องหมายป้องกันข้อมูลกลับมาโดยไม่มีกำหนด"));
        } else {
            fail(kInvalidManifest);
        }
    }
    return lines;
}

// The digest covers the serialised text, so a change in how jsonDump writes a value changes the
// digest of the same data.
QString accountDeletionStoreScopeDigest(const Json& value) {
    return platform::crypto::sha256Hex(QString(platform::jsonDump(value)));
}

// Goes through the JSON form, so that a list of ids and the equivalent JSON array give the same
// digest.
QString accountDeletionStoreScopeDigest(const QStringList& storeIds) {
    return accountDeletionStoreScopeDigest(platform::jsonTextList(storeIds));
}

// ---- manifest ---------------------------------------------------------------

AccountDeletionManifest AccountDeletionManifest::parse(const Json& reply) {
    if (!reply.is_object()) fail(kInvalidManifest);
    // A missing or non-integer version gives an empty optional, which does not equal 2, so it
    // fails just like a wrong number.
    const auto version = intMember(reply, "version");
    const Json* scope = member(reply, "accountScope");
    if (version != 2 || !isText(scope) || textOf(*scope) != QLatin1String(kAccountDeletionScope))
        fail(kInvalidManifest);
    const auto expires = dateMember(reply, "expiresAtMs");
    const auto canDelete = boolMember(reply, "canDelete");
    const auto apple = boolMember(reply, "requiresAppleRevocation");
    const Json* stores = member(reply, "stores");
    if (!isHexMember(reply, "manifestId") || !isHexMember(reply, "manifestDigest") || !expires ||
        !canDelete || !apple || !stores || !stores->is_array())
        fail(kInvalidManifest);
    const Json* ids = member(reply, "storeIds");
    if (!ids) fail(kInvalidManifest);

    AccountDeletionManifest m;
    m.manifestId = textOf(reply.at("manifestId"));
    m.manifestDigest = textOf(reply.at("manifestDigest"));
    // Only the range of the date has been checked. Whether the manifest has already expired is not
    // decided here.
    m.expiresAt = *expires;
    m.confirmedStoreIds = parseDeletionStoreIds(*ids);
    m.requiresAppleRevocation = *apple;
    m.canDelete = *canDelete;

    // The stores list has to match storeIds one to one. With ids a and b, an entry c fails as
    // unlisted, a second a fails as a repeat, and a alone fails at the size comparison after the
    // loop.
    const QSet<QString> listed(m.confirmedStoreIds.begin(), m.confirmedStoreIds.end());
    for (const Json& s : *stores) {
        if (!s.is_object()) fail(kInvalidManifest);
        const Json* id = member(s, "storeId");
        if (!isText(id)) fail(kInvalidManifest);
        const QString storeId = textOf(*id);
        if (!listed.contains(storeId) || m.storeNames.contains(storeId)) fail(kInvalidManifest);
        const Json* name = member(s, "name");
        QString shopName;
        // A missing or null name is allowed and stored as an empty text, so whoever shows the shop
        // must expect one without a name.
        if (name && !name->is_null()) {
            if (!name->is_string()) fail(kInvalidManifest);
            shopName = textOf(*name);
            if (shopName.size() > kMaxNameLength) fail(kInvalidManifest);
        }
        m.storeNames.insert(storeId, shopName);
    }
    if (m.storeNames.size() != listed.size()) fail(kInvalidManifest);

    const auto providers = shortTextList(member(reply, "linkedProviders"));
    const auto blockers = shortTextList(member(reply, "blockers"));
    if (!providers || !blockers) fail(kInvalidManifest);
    // The providers are checked but not kept in the manifest, so an unknown provider shows up only
    // as a rejected reply.
    for (const QString& p : *providers)
        if (p != QLatin1String(platform::kGoogleProviderId) &&
            p != QLatin1String(platform::kAppleProviderId))
            fail(kInvalidManifest);
    // A reply that allows deletion and still lists blockers contradicts itself. The reverse is
    // accepted: canDelete may be false with no blockers given.
    if (m.canDelete && !blockers->isEmpty()) fail(kInvalidManifest);
    m.blockers = *blockers;

    const Json* retention = member(reply, "retentionSummary");
    if (!retention) fail(kInvalidManifest);
    m.retention = parseRetentionSummary(*retention);
    return m;
}

// ---- receipt ----------------------------------------------------------------

QString accountDeletionStatusName(AccountDeletionStatus status) {
    return QLatin1String(platform::json::enumName(status, kAccountDeletionStatusNames));
}

// Ties the reply to the operation it was asked for, then checks that its status and flags agree.
// Without an expectedRequestId, any well-formed request id is taken over.
AccountDeletionReceipt AccountDeletionReceipt::parse(
    const Json& reply, const QString& expectedOperationId,
    const std::optional<QString>& expectedRequestId) {
    if (!reply.is_object() || !isHexMember(reply, "requestId")) fail(kInvalidReceipt);
    const Json* op = member(reply, "operationId");
    if (!isText(op) || textOf(*op) != expectedOperationId) fail(kInvalidReceipt);
    AccountDeletionReceipt r;
    r.requestId = textOf(reply.at("requestId"));
    if (expectedRequestId && r.requestId != *expectedRequestId) fail(kInvalidReceipt);

    if (!isHexMember(reply, "storeScopeDigest")) fail(kInvalidReceipt);
    r.storeScopeDigest = textOf(reply.at("storeScopeDigest"));
    const Json* status = member(reply, "status");
    if (!isText(status)) fail(kInvalidReceipt);
    const std::string& name = status->get_ref<const std::string&>();
    // Tracks whether a name matched, because r.status holds a value either way and could not show
    // that the server sent an unknown status.
    bool known = false;
    for (const auto& [value, n] : kAccountDeletionStatusNames)
        if (name == n) {
            r.status = value;
            known = true;
        }
    if (!known) fail(kInvalidReceipt);
    const auto canCancel = boolMember(reply, "canCancel");
    const auto deleted = boolMember(reply, "accountDeleted");
    if (!canCancel || !deleted) fail(kInvalidReceipt);
    r.canCancel = *canCancel;
    r.accountDeleted = *deleted;
    // Cancelling is possible only while the request is pending or blocked by policy; with any
    // other status the flag must be false.
    if (r.canCancel && r.status != AccountDeletionStatus::pending &&
        r.status != AccountDeletionStatus::blockedPolicy)
        fail(kInvalidReceipt);
    // Holds in both directions: completed without accountDeleted fails, and so does accountDeleted
    // with any other status.
    if (r.accountDeleted != (r.status == AccountDeletionStatus::completed)) fail(kInvalidReceipt);

    // The phase is optional and only checked for its form; the receipt does not keep it. An empty
    // text passes, JSON null does not.
    if (const Json* phase = member(reply, "phase")) {
        static const QRegularExpression re(
            QRegularExpression::anchoredPattern(QStringLiteral("[a-z_]{0,80}")));
        if (!phase->is_string() || !re.match(textOf(*phase)).hasMatch()) fail(kInvalidReceipt);
    }
    // Optional here, while the manifest requires it. When present it has to pass the same checks.
    if (const Json* retention = member(reply, "retentionSummary"))
        r.retention = parseRetentionSummary(*retention);

    // Unlike the members above, an unknown reason or an unusable date is passed over without
    // failing, and the receipt then simply lacks it.
    const Json* waiting = member(reply, "waitingReason");
    if (isText(waiting) && textOf(*waiting) == QLatin1String(kCustomTokenQuiescence))
        r.waitingReason = QLatin1String(kCustomTokenQuiescence);
    r.waitUntil = dateMember(reply, "waitUntilMs");
    return r;
}

// ---- local receipt ----------------------------------------------------------

AccountDeletionLocalReceipt AccountDeletionLocalReceipt::copyWith(
    std::optional<QString> newRequestId, std::optional<bool> newLocalCleaned,
    std::optional<ProviderRevocation> newRevocation) const {
    AccountDeletionLocalReceipt r = *this;
    // An empty argument means keep the old value, so copyWith can set or replace a request id but
    // not clear it.
    if (newRequestId) r.requestId = std::move(newRequestId);
    if (newLocalCleaned) r.localCleaned = *newLocalCleaned;
    if (newRevocation) r.providerRevocation = *newRevocation;
    return r;
}

Json AccountDeletionLocalReceipt::toJson() const {
    Json j = Json::object();
    j["version"] = kVersion;
    j["operationId"] = platform::jsonText(operationId);
    j["receiptSecret"] = platform::jsonText(receiptSecret);
    j["uid"] = platform::jsonText(uid);
    j["storeIds"] = platform::jsonTextList(storeIds);
    // Written as null when there is no request id, because fromJson rejects a receipt that lacks
    // the key.
    j["requestId"] = requestId ? platform::jsonText(*requestId) : Json(nullptr);
    j["requiresAppleRevocation"] = requiresAppleRevocation;
    j["localCleaned"] = localCleaned;
    // Stored by name from the same table that fromJson searches, so renaming an entry makes
    // receipts already stored under the old name unreadable.
    j["providerRevocation"] =
        platform::json::enumName(providerRevocation, kProviderRevocationNames);
    return j;
}

AccountDeletionLocalReceipt AccountDeletionLocalReceipt::fromJson(const Json& j) {
    // Only the current version is read. Raising kVersion makes receipts stored before that fail
    // here unless a conversion is added.
    if (!j.is_object() || intMember(j, "version") != kVersion) fail(kInvalidLocal);
    if (!isHexMember(j, "operationId") || !isHexMember(j, "receiptSecret")) fail(kInvalidLocal);
    const Json* uid = member(j, "uid");
    if (!isText(uid) || textOf(*uid).isEmpty()) fail(kInvalidLocal);
    const Json* request = member(j, "requestId");
    // The key must exist, with null for a request id not yet known or a full hex id. An empty text
    // is neither and fails.
    if (!request ||
        !(request->is_null() || (request->is_string() && isDeletionHex(textOf(*request)))))
        fail(kInvalidLocal);
    const auto apple = boolMember(j, "requiresAppleRevocation");
    const auto cleaned = boolMember(j, "localCleaned");
    if (!apple || !cleaned) fail(kInvalidLocal);
    const Json* revocation = member(j, "providerRevocation");
    if (!isText(revocation)) fail(kInvalidLocal);
    // Starts out empty, so that a name missing from the table is noticed instead of passing as
    // some default state.
    std::optional<ProviderRevocation> rev;
    for (const auto& [value, n] : kProviderRevocationNames)
        if (revocation->get_ref<const std::string&>() == n) rev = value;
    if (!rev) fail(kInvalidLocal);
    const Json* ids = member(j, "storeIds");
    if (!ids) fail(kInvalidManifest);

    AccountDeletionLocalReceipt r;
    r.operationId = textOf(j.at("operationId"));
    r.receiptSecret = textOf(j.at("receiptSecret"));
    r.uid = textOf(*uid);
    // The stored list must meet the same rules as the server's, so storeIds has to stay in
    // ascending order for a receipt from toJson to be readable again.
    r.storeIds = parseDeletionStoreIds(*ids);
    if (!request->is_null()) r.requestId = textOf(*request);
    r.requiresAppleRevocation = *apple;
    r.localCleaned = *cleaned;
    r.providerRevocation = *rev;
    return r;
}

AccountDeletionLocalReceipt AccountDeletionLocalReceipt::parse(const QString& text) {
    // Text that is not JSON ends in the same exception type as a bad member, so the caller has one
    // kind of failure to handle.
    const auto j = platform::jsonTryParse(text);
    if (!j) fail(kInvalidLocal);
    return fromJson(*j);
}

}  // namespace korvanta
