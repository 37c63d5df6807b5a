/*
 * Checks the rule functions behind the security cards without opening the cards: the gate for
 * device-side changes, the saving of a change the cloud confirmed, the check that the same owner
 * is still there, and the access-changed dialog. The gate and save tasks go through outcome, which
 * turns a refusal into text that can be compared. The cloud's side is set through deviceOnly,
 * answerFor and cloudUid, and the recorded calls show whether it was asked at all.
 */
#include <QDialog>
#include <QLabel>

#include "app/features/common/shop_password_factor_dialog_kit.h"
#include "app/services/auth/session_persistence.h"
#include "security_test_support.h"

using namespace korvanta;
using namespace korvanta::testing;
using platform::Json;

namespace {

// Expected when the caller's check says no or there is no account to work on.
const QString kDataChanged = QStringLiteral("สิทธิ์หรือข้อมูลร้านเปลี่ยน");
// Expected when the cloud reports that the shop already has its cloud password enabled.
const QString kSplit = QStringLiteral(
    "ร้านนี้เปิดใช้รหัสข้ามเครื่องแล้ว กรุณาออกแล้วเข้าด้วยรหัสร้านและรหัสผ่านอีกครั้ง ก่อนเปลี่ยนความปลอดภัย");

class RulesTest : public SecurityTest {
public:
    // The failure's text (a state error's message, the reason of a cloud
    // one), or "ok".
    QString outcome(QCoro::Task<void> task) {
        // Exceptions of other types are not turned into text; they leave the helper and fail the
        // test.
        try {
            engine.run(std::move(task));
        } catch (const ShopPasswordAuthException& e) {
            return e.reason();
        } catch (const platform::Error& e) {
            return e.message();
        }
        return QStringLiteral("ok");
    }
    // Builds the confirmation that fits the given session: same store, same staff id, and a
    // principal uid derived from store id and version. Tests then spoil one field at a time.
    ShopPasswordSession confirmedFor(const StoreSession& s) const {
        ShopPasswordSession c;
        c.storeId = s.storeId;
        c.credentialVersion = kVersion;
        c.principalUid = ShopPasswordAuthService::principalUidFor(s.storeId, kVersion);
        c.ownerStaffId = s.staffId;
        c.ownerStaffName = s.staffName;
        c.shopName = QStringLiteral("ร้านทดสอบ");
        c.ownerName = QStringLiteral("สมชาย");
        return c;
    }
    std::optional<QString> storedSession() {
        // Lets the engine settle first, so the value read is not one that a pending write is about
        // to replace.
        engine.settle();
        return engine.prefs->getString(QLatin1String(SessionPersistence::kShopKey));
    }
};

Json enrolledReply(const QString& storeId, bool enrolled) {
    return Json{{"storeId", platform::jsonText(storeId)}, {"cloudPasswordEnabled", enrolled}};
}

}  // namespace

TEST_F(RulesTest, LegacyGateAsksTheCloudOnlyWhenItMust) {
    const QString partner = QLatin1String(settings::kPartnerStoreId);
    seedAccounts({account(), account(partner)});
    bool allowed = true;
    const auto check = [&] { return allowed; };
    // Looks the account up anew on each call and passes check on, so flipping allowed affects the
    // next gate and also one already running.
    const auto gate = [&](const QString& storeId) {
        return outcome(
            requireLegacySecurity(engine.ctx.get(), accounts().byStoreId(storeId), check));
    };

    // The cloud is unreachable: the partner shop and a device-only shop
    // never reach it.
    EXPECT_EQ(gate(partner), QStringLiteral("ok"));
    deviceOnly = true;
    EXPECT_EQ(gate(kSecShop), QStringLiteral("ok"));
    EXPECT_TRUE(calls.empty());
    deviceOnly = false;
    // With neither exemption the gate has to ask, and the unreachable cloud makes it refuse: no
    // answer is not taken as "not enrolled".
    EXPECT_EQ(gate(kSecShop), QStringLiteral("rejected"));

    answerFor = [](const QString&, const Json& data) {
        return enrolledReply(platform::qstr(data["storeId"].get<std::string>()), true);
    };
    EXPECT_EQ(gate(kSecShop), kSplit);
    // The check passes on entry and the reply itself would permit the change, so only a second
    // check after the answer can produce this refusal.
    answerFor = [&](const QString&, const Json& data) {
        allowed = false;  // the owner signed out while the cloud answered
        return enrolledReply(platform::qstr(data["storeId"].get<std::string>()), false);
    };
    EXPECT_EQ(gate(kSecShop), kDataChanged);
    // From here allowed is false, and the last call passes a null account with a check that says
    // yes. Both must be refused before any cloud call, so the count stays as it is.
    const int asked = int(calls.size());
    EXPECT_EQ(gate(kSecShop), kDataChanged);
    EXPECT_EQ(outcome(requireLegacySecurity(engine.ctx.get(), nullptr, [] { return true; })),
              kDataChanged);
    EXPECT_EQ(int(calls.size()), asked);
}

TEST_F(RulesTest, CloudConfirmedChangeIsSavedOnlyForTheSameActor) {
    seedShop();
    signIn(owner);
    const StoreSession session = *engine.ctx->providers().read(sessionProvider);
    // Kept to compare with the store's pointer later: the same pointer means the record was not
    // replaced, even by an equal one.
    const ShopAuthAccountPtr before = accounts().byStoreId(kSecShop);
    const std::optional<QString> sessionBefore = storedSession();
    ShopPasswordSession confirmed = confirmedFor(session);
    // The signed-in cloud user has to agree with the confirmation, or even the unaltered one would
    // be refused.
    cloudUid = confirmed.principalUid;
    QObject card;
    const auto allowed = stillAllowedCheck(&card, engine.ctx.get(), session);

    // Each case changes a single field of a good confirmation, so each refusal has one cause.
    struct Case {
        const char* what;
        std::function<void(ShopPasswordSession&)> alter;
    } refused[] = {
        {"another owner staff id", [](ShopPasswordSession& c) { c.ownerStaffId = "st_cash"; }},
        {"another store", [](ShopPasswordSession& c) { c.storeId = QStringLiteral("0899999999"); }},
        {"another cloud user", [](ShopPasswordSession& c) { c.principalUid = "shop_other"; }},
    };
    for (const Case& c : refused) {
        SCOPED_TRACE(c.what);
        ShopPasswordSession altered = confirmed;
        c.alter(altered);
        EXPECT_EQ(outcome(saveCloudSecurity(engine.ctx.get(), session, before, altered, allowed,
                                            QStringLiteral("newpassword"))),
                  QStringLiteral("actor_changed"));
        EXPECT_EQ(accounts().byStoreId(kSecShop), before);
        EXPECT_EQ(storedSession(), sessionBefore);
    }

    // Same arguments with the unaltered confirmation, which shows that the refusals above came
    // from the changed field.
    EXPECT_EQ(outcome(saveCloudSecurity(engine.ctx.get(), session, before, confirmed, allowed,
                                        QStringLiteral("newpassword"))),
              QStringLiteral("ok"));
    const ShopAuthAccountPtr after = accounts().byStoreId(kSecShop);
    EXPECT_EQ(after->cloudPasswordPrincipalUid, confirmed.principalUid);
    EXPECT_EQ(after->cloudPasswordCredentialVersion, kVersion);
    // The device keeps a hash of the new password, so it is verified and not compared as text.
    EXPECT_TRUE(ShopAuthStore::verifySecret(QStringLiteral("newpassword"), after->passwordHash));
    ASSERT_TRUE(storedSession());
    EXPECT_TRUE(storedSession()->contains(confirmed.principalUid));
}

TEST_F(RulesTest, StillAllowedEndsWithTheCardOrTheOwner) {
    seedShop();
    signIn(owner);
    const StoreSession session = *engine.ctx->providers().read(sessionProvider);
    // Held by pointer so that it can be destroyed while the check lives on.
    auto card = std::make_unique<QObject>();
    const auto allowed = stillAllowedCheck(card.get(), engine.ctx.get(), session);
    EXPECT_TRUE(allowed());
    signIn(cashier);
    EXPECT_FALSE(allowed());
    // signIn makes a new session object each time, so the check has to compare contents and not
    // the pointer. It also looks again on each call: a no under the cashier does not stick.
    signIn(owner);
    EXPECT_TRUE(allowed());
    // The owner is still signed in here, so the card's end alone turns the answer to no.
    card.reset();
    EXPECT_FALSE(allowed());
}

TEST_F(RulesTest, AccessChangedDialogClosesWithoutAResult) {
    bool closed = false;
    // Starts with a value, so an empty result at the end must have been written by the dialog's
    // task.
    platform::RouteResult result = 1;
    // The pointers are parameters because a coroutine copies those into its frame. Captures would
    // live in the temporary lambda, which is gone once this statement ends, while the task is
    // still waiting.
    platform::detach(
        [](QWidget* at, bool* done, platform::RouteResult* out) -> QCoro::Task<void> {
            *out = co_await authkit::openDialog(at, ownerAccessChangedDialog(), true);
            *done = true;
        }(home, &closed, &result),
        QStringLiteral("access changed dialog"));
    QDialog* dialog = waitDialog(100);
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("สิทธิ์หรือผู้ใช้เปลี่ยนแล้ว"));
    QStringList texts;
    for (auto* l : dialog->findChildren<QLabel*>()) texts << l->text();
    EXPECT_TRUE(texts.contains(QStringLiteral("เจ้าของร้านเท่านั้นที่ตั้งค่าข้อมูลร้านและบัญชีได้")));
    press(dialog, "owner_access_changed_close");
    // closed is set after result is written, so seeing it true means result can be read.
    EXPECT_TRUE(runUntil([&] { return closed; }, 100));
    EXPECT_FALSE(result.has_value());
}
