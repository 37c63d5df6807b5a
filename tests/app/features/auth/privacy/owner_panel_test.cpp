/*
 * Checks the panel that deletes an owner's cloud account, running the real deletion service on a
 * stubbed backend call and virtual time. A test fills nextManifest, opens the panel and presses an
 * identity button; the service then fetches the manifest, and the panel lists its shops and
 * unlocks the consent box if deletion is allowed. Consent unlocks the submit button, which asks in
 * a dialog before the request goes out. The backend calls are recorded by name, so a test can tell
 * what was sent or not sent. The status texts are checked apart, without a panel.
 */
#include <QCheckBox>

#include "app/core/shop_scope/account_deletion_scope.h"
#include "app/features/auth/privacy/owner_account_deletion_panel.h"
#include "app/services/support/owner_account_deletion_service.h"
#include "platform/auth/auth_types.h"
#include "platform/json/json.h"
#include "platform/prefs/preference_store.h"
#include "privacy_test_support.h"

namespace korvanta {
namespace {

using platform::Json;
using testing::PrivacyUiTest;

const QString kGoogle = QLatin1String(platform::kGoogleProviderId);

QCoro::Task<Json> answer(Json j) { co_return j; }
QCoro::Task<void> nothing() { co_return; }
// The throw happens inside a coroutine, so the caller meets it when awaiting the task and not at
// the call. The co_return is not reached, but without it this would be a plain function that
// throws at once.
QCoro::Task<void> refuse() {
    throw AccountDeletionException(QStringLiteral("canonical_identity_required"));
    co_return;
}

class OwnerPanel : public PrivacyUiTest {
protected:
    Json manifest(QStringList storeIds, bool canDelete = true,
                  QString digestChar = QStringLiteral("b")) {
        // Only 0812345678 has a name. Other shops get an empty one, which lets a test see the bare
        // id in the list.
        Json stores = Json::array();
        for (const QString& id : storeIds)
            stores.push_back(
                {{"storeId", id.toStdString()}, {"name", id == "0812345678" ? "ร้านเอ" : ""}});
        // The digest is one character repeated 64 times, so two manifests differ in it as soon as
        // digestChar differs. The manifest expires 600000 ms, ten minutes, after the current
        // virtual time, and canDelete false goes together with one blocker.
        return Json{
            {"version", 2},
            {"accountScope", "firebase_identity_and_all_owned_shops"},
            {"manifestId", std::string(64, 'a')},
            {"manifestDigest", std::string(64, digestChar.at(0).toLatin1())},
            {"expiresAtMs", engine.time.nowUtc().millis() + 600000},
            {"storeIds", platform::jsonTextList(storeIds)},
            {"stores", stores},
            {"requiresAppleRevocation", false},
            {"linkedProviders", {"google.com"}},
            {"blockers", canDelete ? Json::array() : Json::array({"owner_data_review_required"})},
            {"retentionSummary", Json::array()},
            {"canDelete", canDelete}};
    }

    OwnerAccountDeletionPanel* open(std::optional<QString> currentStore,
                                    DeletionIdentitySelector select = {}) {
        AccountDeletionServiceDeps d;
        d.currentUid = [] { return QStringLiteral("owner-uid"); };
        // A call other than the request is answered with nextManifest as it stands at that moment,
        // so a test can change it between two calls without opening the panel again.
        d.call = [this](QString name, Json payload) {
            calls.append(name);
            if (name == QLatin1String("requestAccountDeletion")) {
                // The receipt repeats the operation id and shop ids of the payload, and its scope
                // digest is computed from those same ids, so it agrees with what was confirmed.
                Json r{{"requestId", std::string(64, 'c')},
                       {"operationId", payload.at("operationId")},
                       {"status", "pending"},
                       {"canCancel", true},
                       {"accountDeleted", false},
                       {"storeScopeDigest",
                        accountDeletionStoreScopeDigest(payload.at("confirmedStoreIds"))
                            .toStdString()},
                       {"storeIds", payload.at("confirmedStoreIds")}};
                return answer(r);
            }
            return answer(nextManifest);
        };
        d.reauthenticate = [](QString, QString) { return nothing(); };
        d.prefs = engine.prefs.get();
        // The same clock as the manifest's expiry above, so the ten minutes run on virtual time.
        d.clock = &engine.time;
        service = std::make_unique<AccountDeletionService>(d);
        return show(new OwnerAccountDeletionPanel(service.get(), std::move(currentStore),
                                                  std::move(select), [this] { ++completions; }));
    }

    std::unique_ptr<AccountDeletionService> service;
    Json nextManifest;
    QStringList calls;
    int completions = 0;
};

TEST_F(OwnerPanel, ManifestListsTheShopsAndNotesTheCurrentShopOutsideIt) {
    struct Case {
        QStringList stores;
        std::optional<QString> current;
        const char* heading;
        const char* shops;
        bool noShopNote;
        const char* excluded;
    };
    // The current shop gets a note just when it is set and absent from the list: 0898765432 is
    // listed, 0811111111 is not, and the last case has no current shop.
    const Case cases[] = {
        {{"0812345678", "0898765432"},
         QStringLiteral("0898765432"),
         "ร้านที่จะถูกลบ (2)",
         "ร้านเอ · 0812345678\n0898765432",
         false,
         ""},
        {{},
         QStringLiteral("0811111111"),
         "ร้านที่จะถูกลบ (0)",
         "",
         true,
         "ร้าน 0811111111 ไม่อยู่ในรายชื่อนี้ และจะไม่ถูกลบจากคลาวด์"},
        {{}, std::nullopt, "ร้านที่จะถูกลบ (0)", "", true, ""},  // opened from the login page
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.heading);
        nextManifest = manifest(c.stores);
        auto* panel = open(c.current);
        EXPECT_FALSE(shown(panel, "deletion_shop_heading"));
        press(panel, "deletion_google");
        runFor(50);
        EXPECT_EQ(text(panel, "deletion_shop_heading"), QString::fromUtf8(c.heading));
        EXPECT_EQ(text(panel, "deletion_shops"), QString::fromUtf8(c.shops));
        EXPECT_EQ(shown(panel, "deletion_no_shop"), c.noShopNote);
        // text() gives an empty string for a hidden label, so "" here also covers a note that is
        // not shown.
        EXPECT_EQ(text(panel, "deletion_current_shop_excluded"), QString::fromUtf8(c.excluded));
        EXPECT_TRUE(child<QCheckBox>(panel, "deletion_consent")->isEnabled());
        EXPECT_FALSE(
            child<QWidget>(panel, "account_deletion_submit")->isEnabled());  // no consent yet
        // The panel has to go first: the next open() replaces the service it was given.
        nav->pop();
        runFor(20);
    }
}

TEST_F(OwnerPanel, ManifestThatCannotBeDeletedKeepsConsentAndDeleteDisabled) {
    nextManifest = manifest({QStringLiteral("0812345678")}, false);
    auto* panel = open(std::nullopt);
    press(panel, "deletion_google");
    runFor(50);
    EXPECT_EQ(text(panel, "deletion_blocker"),
              QStringLiteral("ยังลบไม่ได้ เพราะข้อมูลบัญชีหรือร้านต้องตรวจสอบเพิ่มเติม"));
    EXPECT_FALSE(child<QCheckBox>(panel, "deletion_consent")->isEnabled());
    EXPECT_FALSE(child<QWidget>(panel, "account_deletion_submit")->isEnabled());
}

TEST_F(OwnerPanel, SubmitAsksFirstAndSendsNothingWhenTheListChangedMeanwhile) {
    nextManifest = manifest({QStringLiteral("0812345678")});
    auto* panel = open(std::nullopt);
    press(panel, "deletion_google");
    runFor(50);
    child<QCheckBox>(panel, "deletion_consent")->setChecked(true);
    ASSERT_TRUE(child<QWidget>(panel, "account_deletion_submit")->isEnabled());

    // Prepared again (another digest) while the question is open: no request.
    press(panel, "account_deletion_submit");
    QDialog* dialog = waitDialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(text(dialog, "deletion_confirm_dialog_title"), QStringLiteral("ลบบัญชี KORVANTA นี้?"));
    // Same shop and still deletable, but the digest goes from b's to d's. A yes given to the
    // earlier list must not count for this one.
    nextManifest = manifest({QStringLiteral("0812345678")}, true, QStringLiteral("d"));
    engine.run(service->prepare(kGoogle));
    press(dialog, "deletion_confirm_yes");
    runFor(50);
    EXPECT_FALSE(calls.contains(QStringLiteral("requestAccountDeletion")));

    // Answered yes on an unchanged list: sent, and the request's status shows.
    child<QCheckBox>(panel, "deletion_consent")->setChecked(true);
    press(panel, "account_deletion_submit");
    dialog = waitDialog();
    ASSERT_NE(dialog, nullptr);
    press(dialog, "deletion_confirm_yes");
    runFor(50);
    EXPECT_TRUE(calls.contains(QStringLiteral("requestAccountDeletion")));
    EXPECT_EQ(text(panel, "account_deletion_status"), QStringLiteral("รับคำขอแล้ว · ยังยกเลิกได้"));
    EXPECT_TRUE(shown(panel, "account_deletion_cancel"));
    EXPECT_FALSE(shown(panel, "deletion_google"));  // an active request hides the identity step
    EXPECT_FALSE(panel->consent());
}

TEST_F(OwnerPanel, FailedIdentitySelectionSaysSoAndKeepsTheManifest) {
    nextManifest = manifest({QStringLiteral("0812345678")});
    // The selector below reads this by reference, so setting it later makes the same panel's next
    // identity step fail.
    bool refuseNext = false;
    auto* panel =
        open(std::nullopt, [&refuseNext](QString) { return refuseNext ? refuse() : nothing(); });
    press(panel, "deletion_google");
    runFor(50);
    ASSERT_TRUE(service->manifest());
    // Baseline taken after the manifest arrived; a refused identity must not add a call to it.
    const int prepares = int(calls.size());

    refuseNext = true;
    press(panel, "deletion_apple");
    runFor(50);
    EXPECT_EQ(text(panel, "deletion_identity_failed"), QStringLiteral("ยืนยันบัญชีไม่สำเร็จ กรุณาลองใหม่"));
    EXPECT_EQ(calls.size(), prepares);  // the service was not asked again
    EXPECT_TRUE(service->manifest());
    EXPECT_FALSE(panel->isConfirmingIdentity());
    EXPECT_TRUE(child<QWidget>(panel, "deletion_google")->isEnabled());
}

// One receipt is changed step by step and keeps its earlier values, so later steps also show which
// field wins.
TEST(OwnerDeletionStatusText, DependsOnWaitingReasonCancelAndLocalCleanup) {
    AccountDeletionReceipt r;
    r.status = AccountDeletionStatus::processing;
    EXPECT_EQ(ownerDeletionStatusText(r, std::nullopt),
              QStringLiteral("กำลังลบข้อมูล · ยกเลิกไม่ได้แล้ว"));
    r.waitingReason = QLatin1String(kCustomTokenQuiescence);
    EXPECT_EQ(ownerDeletionStatusText(r, std::nullopt),
              QStringLiteral("กำลังปิดการเข้าถึงจากเครื่องเดิม · ยกเลิกไม่ได้แล้ว"));
    // waitingReason is still set from the step before, yet the blocked text shows: the status
    // decides first.
    r.status = AccountDeletionStatus::blockedPolicy;
    EXPECT_EQ(ownerDeletionStatusText(r, std::nullopt),
              QStringLiteral("ต้องตรวจสอบเพิ่มเติม · ยังไม่ยืนยันว่าลบบัญชีเสร็จ"));
    r.canCancel = true;
    EXPECT_EQ(ownerDeletionStatusText(r, std::nullopt),
              QStringLiteral("ข้อมูลร้านเปลี่ยน กรุณายกเลิกคำขอแล้วตรวจรายชื่อใหม่"));
    // canCancel and waitingReason are still set here and no longer matter; the local receipt picks
    // between the two texts.
    r.status = AccountDeletionStatus::completed;
    AccountDeletionLocalReceipt local;
    EXPECT_EQ(ownerDeletionStatusText(r, local), QStringLiteral("ลบบัญชีแล้ว · กำลังลบข้อมูลในเครื่อง"));
    local.localCleaned = true;
    EXPECT_EQ(ownerDeletionStatusText(r, local), QStringLiteral("ลบบัญชีและข้อมูลตามขอบเขตที่ยืนยันแล้ว"));
}

}  // namespace
}  // namespace korvanta
