/*
 * Stores and reloads members and their points and credit histories as JSON, derives the card code
 * from the phone number, and picks the shop name to show. The phone is the only source of the card
 * code: withBarcode, toJson and fromJson each compute it anew through phoneCode. Both event types
 * share writeEvent and readEventCommon and differ only in the number type of before and after. The
 * shop-name functions build on one another, from the placeholder test through the choice between
 * two names to the display text.
 */
#include "app/domain/models/member.h"

#include <algorithm>

#include "platform/json/json.h"

namespace korvanta {

namespace json = platform::json;
using platform::jsonDouble;
using platform::jsonText;

namespace {

// The value's text form parsed leniently; never fails.
std::optional<DateTime> textFormDate(const Json& map, const char* key) {
    // A value that is not text is turned into text and then tried, so a bad date costs only that
    // date and not the whole record.
    const Json* v = json::field(map, key);
    if (!v) return std::nullopt;
    return DateTime::tryParse(platform::jsonTextForm(*v));
}

Json optDateJson(const std::optional<DateTime>& v) {
    return v ? jsonText(v->toIso()) : Json(nullptr);
}
Json optTextJson(const std::optional<QString>& v) { return v ? jsonText(*v) : Json(nullptr); }

// 64 hex digits of 4 bits make the 256 bits of a SHA-256 digest. Upper-case hex is refused, which
// leaves one spelling per digest.
bool isDigest(const QString& s) {
    if (s.size() != 64) return false;
    return std::all_of(s.begin(), s.end(), [](QChar c) {
        return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f');
    });
}

// The caller passes before and after as finished JSON values because points are integers and
// credit is a double; the other keys are the same for both events.
template <typename Event>
void writeEvent(const Event& e, Json& m, Json before, Json after) {
    m["id"] = jsonText(e.id);
    m["memberId"] = jsonText(e.memberId);
    m["storeId"] = jsonText(e.storeId);
    m["before"] = std::move(before);
    m["after"] = std::move(after);
    m["createdAt"] = jsonText(e.createdAt.toIso());
    m["reason"] = optTextJson(e.reason);
    m["staffId"] = optTextJson(e.staffId);
    m["staffName"] = optTextJson(e.staffName);
    m["source"] = jsonText(e.source);
}

// Leaves before and after to the caller, which knows their number type. The clock value comes in
// as now, so one load can give the same time to all its undated events.
template <typename Event>
void readEventCommon(Event& e, const Json& map, const DateTime& now) {
    e.id = json::requireText(map, "id");
    e.memberId = json::requireText(map, "memberId");
    e.storeId = json::requireText(map, "storeId");
    e.createdAt = textFormDate(map, "createdAt").value_or(now);
    e.reason = json::optText(map, "reason");
    e.staffId = json::optText(map, "staffId");
    e.staffName = json::optText(map, "staffName");
    e.source = json::textOr(map, "source", QStringLiteral("manual"));
}

}  // namespace

// ---- MemberBarcode -----------------------------------------------------------

QString MemberBarcode::phoneCode(const QString& phone) {
    QString digits;
    // "+66 (81) 234-5678" becomes "66812345678", while "081-234-5678" becomes "0812345678": the
    // country prefix is not converted, so the two spellings give different codes.
    for (QChar c : phone.trimmed()) {
        if (c == u'+' || c == u'(' || c == u')' || c == u'-' || c.isSpace()) continue;
        digits.append(c);
    }
    if (digits.size() < 9 || digits.size() > 15) return {};
    // Any other character left over voids the whole code instead of being skipped. The explicit
    // range also refuses digits of other scripts, which QChar::isDigit would accept.
    for (QChar c : digits)
        if (c < u'0' || c > u'9') return {};
    return digits;
}

// Only the member's phone is stripped of separators; the scan must already be bare digits apart
// from outer blanks. The two empty checks keep a blank scan from equalling a phone that yields no
// code.
bool MemberBarcode::matches(const QString& memberPhone, const QString& scanned) {
    const QString scan = scanned.trimmed().toUpper();
    if (scan.isEmpty()) return false;
    const QString code = phoneCode(memberPhone);
    if (code.isEmpty()) return false;
    return scan == code;
}

// Only the prefix is tested, in either case, so a true result says nothing about the rest of the
// text.
bool MemberBarcode::looksLike(const QString& scanned) {
    return scanned.trimmed().toUpper().startsWith(QLatin1String("MBR"));
}

// ---- Member ------------------------------------------------------------------

Member Member::copyWith(const Changes& c) const {
    // An unset change means "keep", so a name or date can be replaced here but not cleared. A
    // barcode set this way lasts only in memory, since toJson writes the code derived from the
    // phone. updatedAt moves only when the caller passes it.
    Member m = *this;
    if (c.barcode) m.barcode = *c.barcode;
    if (c.cloudSynced) m.cloudSynced = *c.cloudSynced;
    if (c.createdAt) m.createdAt = c.createdAt;
    if (c.creditBalance) m.creditBalance = *c.creditBalance;
    if (c.firstTxnAt) m.firstTxnAt = c.firstTxnAt;
    if (c.name) m.name = c.name;
    if (c.points) m.points = *c.points;
    if (c.updatedAt) m.updatedAt = c.updatedAt;
    return m;
}

// A phone that yields no code empties the barcode rather than keeping the old one.
Member Member::withBarcode() const {
    const QString code = cardBarcode();
    if (barcode == code) return *this;
    Member m = *this;
    m.barcode = code;
    return m;
}

Json Member::toJson() const {
    Json m = Json::object();
    m["id"] = jsonText(id);
    m["storeId"] = jsonText(storeId);
    m["phone"] = jsonText(phone);
    m["name"] = optTextJson(name);
    m["barcode"] = jsonText(cardBarcode());
    if (!pointCardHashes.isEmpty()) m["pointCardHashes"] = platform::jsonTextList(pointCardHashes);
    m["points"] = points;
    m["creditBalance"] = jsonDouble(creditBalance);
    m["cloudSynced"] = cloudSynced;
    m["firstTxnAt"] = optDateJson(firstTxnAt);
    m["createdAt"] = optDateJson(createdAt);
    m["updatedAt"] = optDateJson(updatedAt);
    return m;
}

Member Member::fromJson(const Json& map) {
    Member m;
    m.id = json::requireText(map, "id");
    m.storeId = json::requireText(map, "storeId");
    m.phone = json::textOr(map, "phone");
    m.name = json::optText(map, "name");
    // Needs phone to be read first. A "barcode" key in the stored record is ignored.
    m.barcode = MemberBarcode::phoneCode(m.phone);
    if (const Json* hashes = json::field(map, "pointCardHashes")) {
        if (!hashes->is_array())
            throw platform::FormatError(QStringLiteral("pointCardHashes: expected list, got %1")
                                            .arg(QLatin1String(platform::jsonTypeName(*hashes))));
        for (const auto& e : *hashes) {
            // A wrong container type throws above, but a bad entry is only left out, so the
            // remaining cards survive. Order and duplicates are kept.
            if (!e.is_string()) continue;
            const QString h = platform::qstr(e.get_ref<const std::string&>());
            if (isDigest(h)) m.pointCardHashes.append(h);
        }
    }
    m.points = json::intFromNumberOr(map, "points", 0);
    m.creditBalance = json::numberOr(map, "creditBalance", 0);
    // A record without the flag counts as already synced.
    m.cloudSynced = json::flagOr(map, "cloudSynced", true);
    m.firstTxnAt = textFormDate(map, "firstTxnAt");
    m.createdAt = textFormDate(map, "createdAt");
    m.updatedAt = textFormDate(map, "updatedAt");
    return m;
}

// ---- history events ------------------------------------------------------------

Json MemberPointsEvent::toJson() const {
    Json m = Json::object();
    writeEvent(*this, m, Json(before), Json(after));
    return m;
}

MemberPointsEvent MemberPointsEvent::fromJson(const Json& map, const DateTime& now) {
    MemberPointsEvent e;
    readEventCommon(e, map, now);
    e.before = json::intFromNumberOr(map, "before", 0);
    e.after = json::intFromNumberOr(map, "after", 0);
    return e;
}

Json MemberCreditEvent::toJson() const {
    Json m = Json::object();
    writeEvent(*this, m, jsonDouble(before), jsonDouble(after));
    return m;
}

MemberCreditEvent MemberCreditEvent::fromJson(const Json& map, const DateTime& now) {
    MemberCreditEvent e;
    readEventCommon(e, map, now);
    e.before = json::numberOr(map, "before", 0);
    e.after = json::numberOr(map, "after", 0);
    return e;
}

// ---- shop names ------------------------------------------------------------------

bool isBootstrapShopName(const QString& name) {
    const QString t = name.trimmed();
    if (t.isEmpty()) return true;
    if (t == u"KORVANTA" || t == u"ร้านทาวริโน") return true;
    // Placeholders in the list below must be in lower case or they can never match. The whole name
    // has to be equal; one that merely contains a placeholder counts as real.
    const QString lower = t.toLower();
    for (const char16_t* placeholder :
         {u"tavrino pos", u"korvanta", u"ร้านkorvanta", u"telmo pos", u"คอร์วันตา"})
        if (lower == QStringView(placeholder)) return true;
    return false;
}

QString preferRealShopName(const QString& primary, const QString& fallback) {
    const QString p = primary.trimmed();
    const QString f = fallback.trimmed();
    // The fallback wins here only if it is real and the primary is not; with two real names the
    // primary stays. With two placeholders the next lines return the first that is not blank.
    if (!isBootstrapShopName(f) && isBootstrapShopName(p)) return fallback;
    if (!p.isEmpty()) return primary;
    if (!f.isEmpty()) return fallback;
    return primary;
}

QString resolveCustomerDisplayShopName(const std::optional<QString>& storeName,
                                       const QString& shopName) {
    // The shop name is the primary and the store name the fallback, the reverse of this function's
    // parameter order. A missing store name becomes empty text, which counts as a placeholder.
    const QString name = preferRealShopName(shopName, storeName.value_or(QString()));
    if (isBootstrapShopName(name)) return QStringLiteral("ร้านค้า");
    // Trimmed here because preferRealShopName hands back the text with its outer blanks.
    return name.trimmed();
}

}  // namespace korvanta
