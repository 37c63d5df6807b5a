/*
 * Opens the account privacy page with different options and checks what each brings up: no
 * deletion panel by default, the device-only panel when a local coordinator is passed in. The
 * contact copy is followed to the clipboard and the notice, and the policy link through a stub
 * launcher that can succeed, decline or throw. The page takes its options by move, because they
 * can own a coordinator, and the last test checks that this ownership ends with the page.
 */
#include <QClipboard>
#include <QGuiApplication>

#include "app/core/ui/pos_notice.h"
#include "app/domain/build_settings.h"
#include "app/features/auth/privacy/account_privacy_page.h"
#include "app/features/auth/privacy/local_account_deletion_panel.h"
#include "app/services/support/local_account_deletion.h"
#include "privacy_test_support.h"

namespace korvanta {
namespace {

using testing::PrivacyUiTest;

class PrivacyPage : public PrivacyUiTest {
protected:
    AccountPrivacyPage* open(AccountPrivacyPageOptions options = {}) {
        return show(new AccountPrivacyPage(*engine.ctx, std::move(options)));
    }
};

TEST_F(PrivacyPage, DeliveredConfigurationShowsNoPanelsButTheNotEnabledText) {
    auto* page = open();
    EXPECT_EQ(text(page, "privacy_deletion_not_enabled"),
              QStringLiteral("ระบบลบบัญชีในแอปยังไม่เปิดใช้งาน"));
    EXPECT_EQ(page->ownerPanel(), nullptr);
    EXPECT_EQ(page->localPanel(), nullptr);
    EXPECT_EQ(text(page, "privacy_contact_email"), QLatin1String(settings::kSupportEmail));
    EXPECT_FALSE(shown(page, "privacy_link_error"));
    EXPECT_LE(child(page, "account_privacy_content")->maximumWidth(),
              AccountPrivacyPage::kMaxContentWidth);
}

TEST_F(PrivacyPage, CopyingTheContactPutsItOnTheClipboardAndSaysSo) {
    auto* page = open();
    // A known earlier text, so that the address found afterwards must come from this press.
    QGuiApplication::clipboard()->setText(QStringLiteral("before"));
    press(page, "privacy_copy_email");
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QLatin1String(settings::kSupportEmail));
    // press() moves virtual time by 30 ms, well inside the notice's 4000 ms, so it is still the
    // current one.
    PosNoticeHost* host = PosNoticeHost::forWindow(window.get());
    ASSERT_TRUE(host && host->current());
    EXPECT_EQ(host->current()->text, QStringLiteral("คัดลอกอีเมลแล้ว"));
    EXPECT_EQ(host->current()->durationMs, 4000);
}

TEST_F(PrivacyPage, PolicyLinkFailureShowsUntilTheNextSuccess) {
    QStringList asked;
    // The launcher holds this by reference, so one page meets a false, a true and a throw in turn.
    enum class Answer { opened, nothing, throws } answer = Answer::nothing;
    AccountPrivacyPageOptions options;
    options.launcher = [&](const QUrl& url) {
        asked.append(url.toString());
        if (answer == Answer::throws) throw std::runtime_error("no browser");
        return answer == Answer::opened;
    };
    auto* page = open(std::move(options));
    const QString failure = QStringLiteral("เปิดลิงก์ไม่ได้ กรุณาลองใหม่");

    press(page, "privacy_policy_open");
    EXPECT_EQ(asked, QStringList{QLatin1String(settings::kPrivacyPolicyUrl)});
    EXPECT_EQ(text(page, "privacy_link_error"), failure);

    answer = Answer::opened;
    press(page, "privacy_policy_open");
    EXPECT_EQ(page->linkError(), std::nullopt);
    EXPECT_FALSE(shown(page, "privacy_link_error"));

    // A throw counts the same as a false answer: it stays inside the page and brings back the same
    // message.
    answer = Answer::throws;
    press(page, "privacy_policy_open");
    EXPECT_EQ(text(page, "privacy_link_error"), failure);
}

TEST_F(PrivacyPage, DeviceOnlyCoordinatorShowsItsPanelAndLeavingDisposesIt) {
    // The other callbacks stay empty because the test does not press the delete button.
    LocalAccountDeletionDeps deps;
    deps.prefs = engine.prefs.get();
    auto service =
        std::make_unique<LocalAccountDeletionService>(QStringLiteral("0812345678"), deps);
    // Taken before the move below; a QPointer turns null when its object is destroyed, which is
    // how the end of the service is seen without owning it.
    QPointer<LocalAccountDeletionService> watched = service.get();
    AccountPrivacyPageOptions options;
    options.localCoordinator =
        std::make_unique<LocalAccountDeletionCoordinator>(std::move(service));
    int completions = 0;
    options.onComplete = [&] { ++completions; };
    nav->pushPage(new QWidget);  // the page is pushed over another one
    auto* page = open(std::move(options));
    ASSERT_NE(page->localPanel(), nullptr);
    EXPECT_EQ(text(page, "local_deletion_open"), QStringLiteral("ลบบัญชีร้านจากเครื่องนี้"));
    EXPECT_TRUE(shown(page, "privacy_deletion_not_enabled"));  // still no owner coordinator

    nav->pop();
    runFor(50);
    EXPECT_EQ(watched, nullptr);  // the coordinator went with the page
}

}  // namespace
}  // namespace korvanta
