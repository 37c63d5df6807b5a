#pragma once
// "/admin/settings/online-orders": online ordering through the shop's LINE
// official account: the switch, the account id, the LIFF app id and the
// channel access token, the links to the account's sites, the copy of the
// LIFF link and the add-friend link sent to the customer display. The demo
// shop sees only its restriction page.
//
// The token is a credential: masked unless shown on request and never put in
// a log line, a notice, the clipboard or the customer display.
//
// Object names: switch "online_enabled", fields "online_line_id",
// "online_liff_id" and "online_token", buttons "online_open_oa",
// "online_show_qr", "online_open_liff_console", "online_copy_liff",
// "online_token_toggle", "online_open_token_console", "online_save",
// "online_back", app-bar save "online_bar_save".

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QWidget>

#include "app/core/ui/platform_io.h"

class QCheckBox;
class QLineEdit;

namespace korvanta::platform {
class EngineContext;
}

namespace korvanta {

class PosAppBarSaveButton;
class PosButton;

class OnlineOrderSettingsPage : public QWidget {
    Q_OBJECT
public:
    // Stands for an empty account id; never stored.
    static constexpr const char* kLineIdPlaceholder = "@yourshop";
    static constexpr const char* kLiffIdExample = "1234567890-AbCdEfGh";

    // launcher opens the web links; none: the system's.
    explicit OnlineOrderSettingsPage(platform::EngineContext& ctx, UrlLauncher launcher = {},
                                     QWidget* parent = nullptr);

    bool isDemo() const { return demo_; }
    bool hasUnsavedChanges() const { return unsaved_; }
    bool tokenShown() const { return tokenShown_; }
    // kLiffHost + "/" + the trimmed LIFF id; empty without an id.
    QString liffLink() const;

    // Puts the trimmed text on the clipboard.
    void copy(const QString& text);
    void showLineQrOnCustomerDisplay();
    void toggleToken();
    void save();

private:
    void build();
    void markUnsaved();
    void refreshBar();
    void openLink(const QString& url);
    static QCoro::Task<void> runSave(QPointer<OnlineOrderSettingsPage> self,
                                     platform::EngineContext* ctx);

    platform::EngineContext* ctx_;
    UrlLauncher launcher_;
    bool demo_ = false;
    bool enabled_ = false;
    bool tokenShown_ = false;
    bool unsaved_ = false;

    PosAppBarSaveButton* barSave_ = nullptr;
    QCheckBox* switch_ = nullptr;
    QLineEdit* lineId_ = nullptr;
    QLineEdit* liffId_ = nullptr;
    QLineEdit* token_ = nullptr;
    PosButton* tokenToggle_ = nullptr;
};

void registerOnlineOrderSettingsPage(platform::EngineContext& ctx);

}  // namespace korvanta
