/*
 * Derives and recognises the ids that demo shops run under, and refuses those shops what needs a
 * real one. The id forms build on each other: the fixed base id, the base plus the eight-digit
 * shop date, and that plus 20 random digits for one isolated trial. currentSession ties them
 * together by moving a demo session on to today's id. No state is kept between calls; the require
 * guards throw for demo ids and do nothing for others.
 */
#include "app/core/shop_scope/demo_shop.h"

#include "app/domain/build_settings.h"
#include "app/domain/store_id.h"
#include "platform/errors/errors.h"
#include "platform/ids/ids.h"
#include "platform/json/json.h"
#include "platform/time/time_source.h"

namespace korvanta {

using platform::DateTime;

namespace {
bool allDigits(const QString& s) {
    // Takes ASCII digits only, where QChar::isDigit would also accept Thai ones. An empty text
    // passes, so isIsolated checks the length first.
    for (QChar c : s)
        if (c < u'0' || c > u'9') return false;
    return true;
}
}  // namespace

QString DemoShop::storeId() { return QLatin1String(settings::kDemoStoreId); }

bool DemoShop::isDemo(const QString& id) {
    if (id.trimmed() == QStringLiteral("store_demo")) return true;
    const QString d = StoreId::normalized(id);
    const QString demo = storeId();
    if (d == demo) return true;
    if (!d.startsWith(demo)) return false;
    const int extra = d.size() - demo.size();
    // 8 is the date alone, 28 the date plus the 20 trial digits. Only the length is tested here;
    // isIsolated also requires digits.
    return extra == 8 || extra == 28;
}

QString DemoShop::dailyStoreId(const DateTime& instant) {
    const DateTime shop = platform::Clock::toShopTime(instant.toUtc());
    // Zero padding keeps the date at eight digits, which the length tests rely on: 5 March 2026
    // gives 20260305.
    return storeId() + QString::number(shop.year()) +
           QString::number(shop.month()).rightJustified(2, u'0') +
           QString::number(shop.day()).rightJustified(2, u'0');
}

QString DemoShop::newTrialStoreId(const DateTime& instant) {
    return dailyStoreId(instant) + platform::secureRandomDigits(20);
}

bool DemoShop::isIsolated(const QString& id) {
    const QString demo = storeId();
    return id.size() == demo.size() + 28 && id.startsWith(demo) && allDigits(id.mid(demo.size()));
}

QString DemoShop::entitlementStoreId(const QString& id) {
    // 18 is a ten-character base id plus the eight date digits. sameDay and currentSession cut at
    // the same place, so a base id of another length would break all three.
    return isIsolated(id) ? id.left(18) : id;
}

bool DemoShop::sameDay(const QString& a, const QString& b) {
    // The size tests keep bare ids out: left(18) of a shorter text is the whole text, so two base
    // ids would otherwise count as the same day.
    return isDemo(a) && isDemo(b) && a.size() >= 18 && b.size() >= 18 && a.left(18) == b.left(18);
}

bool DemoShop::isCurrentDay(const QString& id, const DateTime& now) {
    return isDemo(id) && id.startsWith(dailyStoreId(now));
}

DateTime DemoShop::nextMidnight(const DateTime& instant) {
    const DateTime shop = platform::Clock::toShopTime(instant.toUtc());
    // At 18:00 UTC on 5 March the shop date is already 6 March, so the result is 7 March 00:00
    // shop time, which is 6 March 17:00 UTC.
    return DateTime::utcOf(shop.year(), shop.month(), shop.day() + 1)
        .addMicros(-platform::Clock::kShopOffsetUs);
}

QList<ShopStaff> DemoShop::staffRoster(const QString& pinHash,
                                       const std::optional<QString>& scope) {
    const struct {
        StaffRole role;
        const char* name;
        const char* word;
    } rows[] = {{StaffRole::owner, "owner", "เจ้าของร้าน"},
                {StaffRole::admin, "admin", "ผู้จัดการ"},
                {StaffRole::cashier, "cashier", "แคชเชียร์"}};
    QList<ShopStaff> out;
    int position = 0;
    for (const auto& r : rows) {
        ShopStaff s;
        s.id = QStringLiteral("st_demo_") + QLatin1String(r.name);
        s.storeId = scope.value_or(storeId());
        s.name = QString::fromUtf8(r.word) + QStringLiteral("เดโม่");
        s.role = r.role;
        s.pinHash = pinHash;
        // Codes run 1, 2, 3 in table order, so reordering the rows changes which role has which
        // code.
        s.code = QString::number(++position);
        s.active = true;
        s.createdAt = DateTime::utcOf(2026, 1, 1);
        out.append(s);
    }
    return out;
}

StoreSession DemoShop::currentSession(const StoreSession& session, const DateTime& now) {
    if (!isDemo(session.storeId)) return session;
    // A trial keeps its 20 digits and only its date moves. Any other demo id becomes a new random
    // trial on each call, so the caller has to keep the result to stay in one shop.
    const QString next = isIsolated(session.storeId) ? dailyStoreId(now) + session.storeId.mid(18)
                                                     : newTrialStoreId(now);
    if (next == session.storeId) return session;
    platform::Json j = session.toJson();
    j["storeId"] = platform::jsonText(next);
    j["storeName"] = platform::jsonText(settings::demoShopName());
    return StoreSession::fromJson(j);
}

QString DemoShop::cloudFeatureMessage() {
    return QStringLiteral("โหมดเดโม่เก็บข้อมูลในเครื่อง ฟังก์ชันแชร์ข้อมูลข้ามเครื่องใช้ได้ในร้านจริง");
}
QString DemoShop::externalConnectionMessage() {
    return QStringLiteral(
        "ร้านเดโม่ทดลองขายและดูรายงานได้ แต่ไม่เชื่อมบริการภายนอก ไม่รับเงินจริง และไม่ส่งข้อมูลให้ผู้อื่น");
}
QString DemoShop::mutableAccountMessage() {
    return QStringLiteral(
               "ร้านเดโม่ใช้รหัส %1 คงที่ ไม่รองรับการเชื่อม Google / Apple การเปลี่ยนรหัสผ่าน หรือ 2FA")
        .arg(QLatin1String(settings::kDemoCode));
}

void DemoShop::requireCloudFeature(const QString& id) {
    if (isDemo(id)) throw platform::StateError(cloudFeatureMessage());
}
void DemoShop::requireExternalConnection(const QString& id) {
    if (isDemo(id)) throw platform::StateError(externalConnectionMessage());
}
void DemoShop::requireMutableAccount(const QString& id) {
    if (isDemo(id)) throw platform::StateError(mutableAccountMessage());
}

}  // namespace korvanta
