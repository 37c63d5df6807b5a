#pragma once
// Google and Apple shortcuts into the shop on this device: links an address
// to the owner account stored here, or removes it once the owner has proved
// another way in (the local shop password, or the cloud's shop-password
// session). Only this device's owner account record changes.
//
// Object names: card "shop_social_link_card"; rows "social_google" and
// "social_apple" with their address "social_google_address" /
// "social_apple_address" and button "social_link_google" /
// "social_link_apple"; unlink buttons "social_unlink_google" /
// "social_unlink_apple". Dialog "social_unlink_dialog" with
// "social_unlink_password", "social_unlink_error", "social_unlink_cancel",
// "social_unlink_confirm", and "social_unlink_changed" once the account
// changed.

#include <QCoro/QCoroTask>
#include <QDialog>
#include <QPointer>
#include <QString>
#include <QWidget>

#include "app/domain/models/session_records.h"
#include "app/services/auth/shop_auth_account.h"
#include "app/services/auth/shop_auth_store.h"

class QLabel;
class QLineEdit;
class QVBoxLayout;

namespace korvanta::platform {
class EngineContext;
}

namespace korvanta {

class PosButton;

// The address shown for provider: the address the shop signed in with
// through it; none without one, without an account or once unlinked.
QString socialShortcutAddress(const ShopAuthAccount* account, SocialShortcut provider);

class ShopSocialLinkCard : public QWidget {
    Q_OBJECT
public:
    explicit ShopSocialLinkCard(platform::EngineContext& ctx, QWidget* parent = nullptr);

    void link(SocialShortcut provider);
    void unlink(SocialShortcut provider);
    bool isBusy() const { return googleBusy_ || appleBusy_; }

private:
    static QCoro::Task<void> runLink(QPointer<ShopSocialLinkCard> self,
                                     platform::EngineContext* ctx, SocialShortcut provider);
    static QCoro::Task<void> runUnlink(QPointer<ShopSocialLinkCard> self,
                                       platform::EngineContext* ctx, SocialShortcut provider);
    void rebuild();
    void setBusy(bool google, bool apple);

    platform::EngineContext* ctx_;
    QVBoxLayout* layout_ = nullptr;
    QWidget* shown_ = nullptr;
    bool googleBusy_ = false;
    bool appleBusy_ = false;
};

// Closes with true once the shortcut is gone, with nothing on "ยกเลิก".
class SocialShortcutUnlinkDialog : public QDialog {
    Q_OBJECT
public:
    SocialShortcutUnlinkDialog(platform::EngineContext& ctx, StoreSession session,
                               ShopAuthAccountPtr account, SocialShortcut provider);

    bool sameOwner() const;
    void submit();

    void reject() override;

private:
    static QCoro::Task<void> runSubmit(QPointer<SocialShortcutUnlinkDialog> self,
                                       platform::EngineContext* ctx, QString password);
    void rebuild();

    platform::EngineContext* ctx_;
    StoreSession session_;
    ShopAuthAccountPtr account_;
    SocialShortcut provider_;
    QVBoxLayout* content_ = nullptr;
    QWidget* body_ = nullptr;
    QLineEdit* password_ = nullptr;
    QLabel* error_ = nullptr;
    PosButton* confirm_ = nullptr;
    QString errorText_;
    bool busy_ = false;
    bool shownSame_ = false;
    bool built_ = false;
};

}  // namespace korvanta
