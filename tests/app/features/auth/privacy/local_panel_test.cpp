/*
 * Drives the panel that deletes a shop account from this device, over a real deletion service
 * whose password reader and purge are counted stubs. open() builds the service on the engine's
 * preferences and then the panel on the service; the tests press the panel's buttons, answer its
 * dialog, and compare the labels with the counters. A password must match before the purge runs,
 * unless a stored pending record lets the flow go on without one. Such a record has to be written
 * before open().
 */
#include "app/features/auth/privacy/local_account_deletion_panel.h"
#include "app/services/auth/shop_auth_store.h"
#include "app/services/support/local_account_deletion.h"
#include "platform/prefs/preference_store.h"
#include "privacy_test_support.h"

namespace korvanta {
namespace {

using testing::PrivacyUiTest;

const QString kShop = QStringLiteral("0812345678");

class LocalPanel : public PrivacyUiTest {
protected:
    // Takes the fixture as a parameter, so the pointer is copied into the coroutine frame and does
    // not depend on the lambda that made the call.
    static QCoro::Task<std::optional<LocalDeletionCredentials>> read(LocalPanel* t) {
        ++t->credentialReads;
        // One hash for the test: each new one has a salt of its own.
        static const QString hash = ShopAuthStore::hashPassword(QStringLiteral("right"));
        co_return LocalDeletionCredentials{kShop, hash, false};
    }
    static QCoro::Task<void> purge(LocalPanel* t) {
        ++t->purges;
        co_return;
    }
    // Call it once per test: a second call would destroy the service that the first panel was
    // given.
    LocalAccountDeletionPanel* open() {
        LocalAccountDeletionDeps deps;
        deps.ownerCheck = [] { return true; };
        deps.readCredentials = [this] { return read(this); };
        deps.purge = [this](QString, QStringList) { return purge(this); };
        deps.prefs = engine.prefs.get();
        service = std::make_unique<LocalAccountDeletionService>(kShop, deps);
        return show(new LocalAccountDeletionPanel(service.get(), [this] { ++completions; }));
    }
    // Opens the dialog, types the password (when a field is shown) and
    // confirms; answers whether the dialog had a password field.
    bool confirmWith(LocalAccountDeletionPanel* panel, const QString& password) {
        press(panel, "local_deletion_open");
        QDialog* dialog = waitDialog();
        EXPECT_NE(dialog, nullptr);
        // No dialog gives false too, the same answer as a dialog without a field, but the check
        // above has then failed the test already.
        if (!dialog) return false;
        auto* field = dialog->findChild<QLineEdit*>(QStringLiteral("local_deletion_password"));
        if (field) field->setText(password);
        press(dialog, "local_deletion_confirm");
        runFor(100);
        return field != nullptr;
    }

    std::unique_ptr<LocalAccountDeletionService> service;
    int credentialReads = 0;
    int purges = 0;
    int completions = 0;
};

TEST_F(LocalPanel, DialogAsksThePasswordAndTheFlowEndsWithBackToLogin) {
    auto* panel = open();
    EXPECT_EQ(text(panel, "local_deletion_open"), QStringLiteral("ลบบัญชีร้านจากเครื่องนี้"));
    EXPECT_FALSE(shown(panel, "local_deletion_complete"));

    // "กลับ" closes the dialog without touching the service.
    press(panel, "local_deletion_open");
    QDialog* dialog = waitDialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(text(dialog, "local_deletion_dialog_title"), QStringLiteral("ลบบัญชีร้านจากเครื่องนี้?"));
    auto* field = child<QLineEdit>(dialog, "local_deletion_password");
    ASSERT_NE(field, nullptr);
    EXPECT_EQ(field->echoMode(), QLineEdit::Password);
    EXPECT_TRUE(field->inputMethodHints().testFlag(Qt::ImhNoPredictiveText));
    press(dialog, "local_deletion_back");
    runFor(50);
    EXPECT_FALSE(dialogOpen());
    EXPECT_EQ(credentialReads, 0);

    EXPECT_TRUE(confirmWith(panel, QStringLiteral("wrong")));
    EXPECT_EQ(text(panel, "local_deletion_error"),
              QStringLiteral("รหัสผ่านร้านไม่ถูกต้อง หรือบัญชีนี้ต้องยืนยันกับคลาวด์"));
    // The stored hash is of "right", so "wrong" was turned down before the purge.
    EXPECT_EQ(purges, 0);

    // Same panel, straight after the error: a failed try must leave the button usable, and the
    // next success must clear the message.
    EXPECT_TRUE(confirmWith(panel, QStringLiteral("right")));
    EXPECT_EQ(purges, 1);
    EXPECT_EQ(text(panel, "local_deletion_complete"),
              QStringLiteral("ลบบัญชีร้านออกจากเครื่องนี้แล้ว · ข้อมูลคลาวด์ยังอยู่"));
    EXPECT_FALSE(shown(panel, "local_deletion_open"));
    EXPECT_FALSE(shown(panel, "local_deletion_error"));
    press(panel, "local_deletion_back_login");
    EXPECT_EQ(completions, 1);
}

TEST_F(LocalPanel, StartedDeletionResumesWithoutAPasswordField) {
    engine.run(engine.prefs->setString(
        LocalAccountDeletionService::recordKey(kShop),
        LocalAccountDeletionService::recordText(kShop, LocalDeletionStatus::pending)));
    auto* panel = open();  // restores after its first frame
    EXPECT_EQ(text(panel, "local_deletion_open"), QStringLiteral("ลบข้อมูลในเครื่องต่อ"));
    EXPECT_FALSE(confirmWith(panel, QString()));
    // The pending record takes the place of the password check: no credentials are read, yet the
    // purge runs once.
    EXPECT_EQ(credentialReads, 0);
    EXPECT_EQ(purges, 1);
    EXPECT_TRUE(shown(panel, "local_deletion_complete"));
}

}  // namespace
}  // namespace korvanta
