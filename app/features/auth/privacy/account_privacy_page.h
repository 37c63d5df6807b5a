#pragma once
// "ความเป็นส่วนตัวและบัญชี": the privacy policy link, the deletion panels the
// page is given, and how to reach the operator after losing access. Opened
// as a pushed page from the management hub and the login page.

#include <QPointer>
#include <QString>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

#include "app/core/ui/platform_io.h"
#include "app/services/support/local_account_deletion.h"
#include "app/services/support/owner_account_deletion_service.h"
#include "platform/async/async.h"
#include "platform/router/route.h"

class QLabel;

namespace korvanta::platform {
class EngineContext;
}

namespace korvanta {

class OwnerAccountDeletionPanel;
class LocalAccountDeletionPanel;

struct AccountPrivacyPageOptions {
    // A panel is shown only for a coordinator given here; the delivered
    // configuration gives neither.
    std::unique_ptr<AccountDeletionCoordinator> ownerCoordinator;
    std::unique_ptr<LocalAccountDeletionCoordinator> localCoordinator;
    UrlLauncher launcher;  // none: the system's
    // After a deletion; none: sign a deleted shop out and go to "/login".
    std::function<void()> onComplete;
};

// Object names: policy "privacy_policy_open", contact "privacy_contact_email",
// copy "privacy_copy_email", link error "privacy_link_error", not-enabled
// text "privacy_deletion_not_enabled".
class AccountPrivacyPage : public QWidget {
    Q_OBJECT
public:
    explicit AccountPrivacyPage(platform::EngineContext& ctx,
                                AccountPrivacyPageOptions options = {}, QWidget* parent = nullptr);
    ~AccountPrivacyPage() override;

    static constexpr int kMaxContentWidth = 720;

    // Completes when the platform has answered.
    QCoro::Task<void> openPolicy();
    void copyContactEmail();

    std::optional<QString> linkError() const { return linkError_; }
    OwnerAccountDeletionPanel* ownerPanel() const { return ownerPanel_; }
    LocalAccountDeletionPanel* localPanel() const { return localPanel_; }

private:
    void setLinkError(std::optional<QString> text);
    void complete();

    platform::EngineContext& ctx_;
    AccountPrivacyPageOptions options_;
    std::optional<QString> linkError_;
    QLabel* linkErrorLabel_ = nullptr;
    OwnerAccountDeletionPanel* ownerPanel_ = nullptr;
    LocalAccountDeletionPanel* localPanel_ = nullptr;
};

// Pushes the page in the delivered configuration on context's navigator.
platform::SharedTask<platform::RouteResult> pushAccountPrivacyPage(QWidget* context);

// Lets other features open the page (showAccountPrivacyPage).
void registerAccountPrivacyPage(platform::EngineContext& ctx);

}  // namespace korvanta
