/*
 * Shows the Google and Apple shortcuts into the shop on this device and runs linking and
 * unlinking. The card draws itself from the session, the owner flag and the account store, and is
 * rebuilt whole when one of them or its own busy state changes. Linking runs in the card: provider
 * sign-in, a second owner check, then the store saves the address. Unlinking goes through a dialog
 * that has the store check another way in, and that hands back true or nothing. Both run as
 * detached coroutines holding the widget by QPointer, as it may be gone after a wait.
 */
#include "app/features/admin/settings/shop_social_link_card.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

#include "app/core/providers/app_cells.h"
#include "app/core/shop_scope/demo_shop.h"
#include "app/core/ui/pos_button.h"
#include "app/core/ui/pos_record_tile.h"
#include "app/core/ui/pos_theme.h"
#include "app/features/admin/security/security_rules.h"
#include "app/features/admin/settings/settings_section_card.h"
#include "app/features/admin/staff/staff_setting_guards.h"
#include "app/features/common/shop_password_factor_dialog_kit.h"
#include "app/services/auth/shop_password_auth_service.h"
#include "app/services/auth/social_sign_in.h"
#include "app/services/staff/staff_cells.h"
#include "platform/async/async.h"
#include "platform/errors/errors.h"
#include "platform/log/log.h"
#include "platform/state/engine_context.h"
#include "platform/state/provider_container.h"

namespace korvanta {

using platform::EngineContext;

namespace {

const char* const kTitle = "เข้าสู่ระบบด้วย Gmail / Apple";
const char* const kDemoText =
    "ร้านเดโม่ใช้รหัส 9364 คงที่ ไม่รองรับการเชื่อม Google / Apple การเปลี่ยนรหัสผ่าน หรือ 2FA";
const char* const kUnlinkTitle = "ยกเลิกการเชื่อมเข้าร้านบนเครื่องนี้";

// For text the user reads. Object names come from providerKey(), so the wording here can change
// without breaking lookups by name.
QString providerName(SocialShortcut p) {
    return p == SocialShortcut::google ? QStringLiteral("Google") : QStringLiteral("Apple");
}
// The lower-case part of the object names, as in social_link_google. Changing it renames the rows,
// the address labels and both kinds of button.
QString providerKey(SocialShortcut p) {
    return p == SocialShortcut::google ? QStringLiteral("google") : QStringLiteral("apple");
}

// A round badge with the provider's letter.
QLabel* providerBadge(SocialShortcut p, QWidget* parent) {
    // Half the side as radius turns the square label into a circle: 32 gives 16 for Google, 28
    // gives 14 for Apple.
    const bool google = p == SocialShortcut::google;
    const int size = google ? 32 : 28;
    auto* badge = new QLabel(google ? QStringLiteral("G") : QStringLiteral("A"), parent);
    badge->setFixedSize(size, size);
    badge->setAlignment(Qt::AlignCenter);
    badge->setStyleSheet(
        QStringLiteral("QLabel { background: %1; color: white; border-radius: %2px; }")
            .arg(google ? QStringLiteral("#DB4437") : QStringLiteral("#111111"))
            .arg(size / 2));
    PosTheme::thai(QColor(Qt::white), google ? 16 : 14, 800).applyTo(badge);
    return badge;
}

// Only the message of a StateError is shown as it stands; anything else thrown gives the fallback.
// The error must not be null, since rethrowing a null exception_ptr is undefined; both callers
// test it first.
QString failureText(std::exception_ptr error, const QString& fallback) {
    try {
        std::rethrow_exception(error);
    } catch (const platform::StateError& e) {
        return e.message();
    } catch (...) {
    }
    return fallback;
}

}  // namespace

// The unlinked flag wins over a stored address: with googleEmail filled in and googleLoginUnlinked
// true the result is still empty. An address of spaces only is empty too, because of the trim.
// rebuild() reads empty as "not linked".
QString socialShortcutAddress(const ShopAuthAccount* account, SocialShortcut provider) {
    if (!account) return {};
    const bool google = provider == SocialShortcut::google;
    if (google ? account->googleLoginUnlinked : account->appleLoginUnlinked) return {};
    // Only a provider the shop signed in with is linked; the owner's e-mail
    // alone links nothing.
    return (google ? account->googleEmail : account->appleEmail).trimmed();
}

// ---- card ---------------------------------------------------------------------

ShopSocialLinkCard::ShopSocialLinkCard(EngineContext& ctx, QWidget* parent)
    : QWidget(parent), ctx_(&ctx) {
    setObjectName(QStringLiteral("shop_social_link_card"));
    layout_ = new QVBoxLayout(this);
    layout_->setContentsMargins(0, 0, 0, 0);
    platform::ProviderContainer& cells = ctx.providers();
    cells.watch(sessionProvider, this, [this] { rebuild(); });
    cells.watch(isShopOwnerProvider, this, [this] { rebuild(); });
    // With the card as context object, Qt drops this connection when the card is destroyed, so the
    // lambda can't run on a dead card.
    connect(&ctx.get<ShopAuthStore>(), &platform::ChangeNotifier::changed, this,
            [this] { rebuild(); });
    rebuild();
}

// Used with (true, false) for Google, (false, true) for Apple and (false, false) at the end. It
// replaces the buttons, so a pointer to one of them must not be kept across this call.
void ShopSocialLinkCard::setBusy(bool google, bool apple) {
    googleBusy_ = google;
    appleBusy_ = apple;
    rebuild();
}

// Builds the tree anew rather than updating it, since a non-owner, the demo shop and a normal shop
// need different content. shown_ is null whenever nothing is displayed, so the next run then has
// nothing to take down.
void ShopSocialLinkCard::rebuild() {
    if (shown_) {
        // Out of the tree now; deleted later, as this may run from one of
        // its buttons.
        shown_->hide();
        // The new card reuses the same object names; detaching the old one keeps a lookup by name
        // from finding a widget that is about to be deleted.
        shown_->setParent(nullptr);
        shown_->deleteLater();
        shown_ = nullptr;
    }
    platform::ProviderContainer& cells = ctx_->providers();
    const SessionPtr session = cells.read(sessionProvider);
    // Only hidden, not removed: the subscriptions from the constructor live on, and the card
    // returns when the owner flag turns true.
    if (!cells.read(isShopOwnerProvider)) {
        hide();
        return;
    }
    show();
    // The demo shop gets an explanation and no buttons. runLink() and runUnlink() test for it
    // again, as link() and unlink() are public.
    if (session && DemoShop::isDemo(session->storeId)) {
        auto* text = securityText(QString::fromUtf8(kDemoText), nullptr, 13, 400, PosColors::slate);
        shown_ = new SettingsSectionCard(QString::fromUtf8(kTitle),
                                         QStringLiteral("ปิดใช้งานสำหรับร้านเดโม่"),
                                         MaterialIcon::phonelinkErase, text, this);
        layout_->addWidget(shown_);
        return;
    }
    // Without a session there is no account, and both rows then read as not linked.
    const ShopAuthAccountPtr account =
        session ? ctx_->get<ShopAuthStore>().byStoreId(session->storeId) : nullptr;
    auto* body = new QWidget;
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    const bool busy = isBusy();
    for (const SocialShortcut p : {SocialShortcut::google, SocialShortcut::apple}) {
        if (p == SocialShortcut::apple) {
            auto* line = new QFrame(body);
            line->setFrameShape(QFrame::HLine);
            line->setStyleSheet(QStringLiteral("color: #E2E8F0;"));
            column->addWidget(line);
        }
        const QString key = providerKey(p);
        const QString address = socialShortcutAddress(account.get(), p);
        const bool linked = !address.isEmpty();
        // Only the provider at work shows "…", but both providers' buttons are disabled below,
        // because one operation at a time is allowed for the whole card.
        const bool pBusy = p == SocialShortcut::google ? googleBusy_ : appleBusy_;
        auto* addressLabel = securityText(linked ? address : QStringLiteral("ยังไม่ได้เชื่อม"), body, 13,
                                          400, PosColors::slate);
        addressLabel->setObjectName(QStringLiteral("social_%1_address").arg(key));
        auto* button = new PosButton(PosButtonKind::outlined,
                                     pBusy    ? QStringLiteral("…")
                                     : linked ? QStringLiteral("เปลี่ยน")
                                              : QStringLiteral("เชื่อม"),
                                     body);
        button->setObjectName(QStringLiteral("social_link_%1").arg(key));
        // p is captured by value; the loop variable is gone by the time the button is pressed. The
        // same call serves a first link and a change of address.
        button->setOnPressed([this, p] { link(p); });
        button->setEnabled(!busy);
        PosRecordTileOptions tile;
        tile.leading = providerBadge(p, body);
        tile.title = securityText(p == SocialShortcut::google ? QStringLiteral("Google / Gmail")
                                                              : QStringLiteral("Apple"),
                                  body, 15, 700);
        tile.subtitle = addressLabel;
        tile.trailing = button;
        auto* row = new PosRecordTile(tile, body);
        row->setObjectName(QStringLiteral("social_%1").arg(key));
        column->addWidget(row);
        if (linked) {
            auto* unlinkButton =
                new PosButton(PosButtonKind::text, QString::fromUtf8(kUnlinkTitle), body);
            unlinkButton->setObjectName(QStringLiteral("social_unlink_%1").arg(key));
            unlinkButton->setOnPressed([this, p] { unlink(p); });
            unlinkButton->setEnabled(!busy);
            column->addWidget(unlinkButton, 0, Qt::AlignLeft);
        }
    }
    shown_ = new SettingsSectionCard(QString::fromUtf8(kTitle),
                                     QStringLiteral("ทางลัดเข้าร้านบนเครื่องนี้ ไม่เปลี่ยนบัญชีเจ้าของร้าน"),
                                     MaterialIcon::mail, body, this);
    layout_->addWidget(shown_);
}

// The coroutine is static and gets a QPointer, so it can go on after the card is destroyed; only
// the use of the card stops then. ctx has to outlive it.
void ShopSocialLinkCard::link(SocialShortcut provider) {
    platform::detach(runLink(this, ctx_, provider), QStringLiteral("social shortcut link"));
}

// Refuses quietly when busy or without a session, then signs in, loads the store and links. Every
// exit after setBusy(google, !google) has to pass the reset at the end, or the buttons stay
// disabled; that is why errors are kept in failure rather than ending the coroutine.
QCoro::Task<void> ShopSocialLinkCard::runLink(QPointer<ShopSocialLinkCard> self, EngineContext* ctx,
                                              SocialShortcut provider) {
    if (!self || self->isBusy()) co_return;
    platform::ProviderContainer& cells = ctx->providers();
    const SessionPtr sessionPtr = cells.read(sessionProvider);
    if (!sessionPtr) co_return;
    // A copy, so that the checks after the waits compare against the session that started the link
    // and not one that replaced it meanwhile.
    const StoreSession session = *sessionPtr;
    if (DemoShop::isDemo(session.storeId)) {
        showSecurityNotice(self, QString::fromUtf8(kDemoText));
        co_return;
    }
    if (!allowShopOwnerSetting(cells, self, &session)) co_return;
    const bool google = provider == SocialShortcut::google;
    self->setBusy(google, !google);
    std::exception_ptr failure;
    try {
        SecurityServices& services = ctx->get<SecurityServices>();
        const std::optional<SocialAuthResult> result =
            co_await (google ? services.signInWithGoogle() : services.signInWithApple());
        // No result ends the link without a notice: nothing is stored and only the busy state is
        // reset.
        if (result) {
            // Trimmed before the empty test, so an address of blanks counts as missing and is
            // never linked.
            const QString email = result->email.trimmed().toLower();
            if (email.isEmpty()) {
                showSecurityNotice(self, QStringLiteral("ไม่ได้อีเมลจาก ") + providerName(provider));
            } else {
                ShopAuthStore& store = ctx->get<ShopAuthStore>();
                co_await store.hydrate();
                // Asked a second time because the sign-in and the loading can take long enough for
                // the session or the owner to change.
                if (self && allowShopOwnerSetting(cells, self, &session)) {
                    const std::optional<QString> address(email);
                    // The Apple address comes first, the Google one second, and exactly one is
                    // set: for Google the call gets (nullopt, address). The check passed last lets
                    // the store ask about permission during its own work.
                    co_await store.linkSocial(google ? std::nullopt : address,
                                              google ? address : std::nullopt, session.storeId,
                                              stillAllowedCheck(self.data(), ctx, session));
                    // The link is already stored here; if the card has gone, only the notice is
                    // left out.
                    if (self)
                        showSecurityNotice(self, (google ? QStringLiteral("เชื่อม Gmail แล้ว: ")
                                                         : QStringLiteral("เชื่อม Apple แล้ว: ")) +
                                                     email);
                }
            }
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        platform::debugLog(QStringLiteral("social shortcut link failed: ") +
                           securityFailureType(failure));
        if (self) showSecurityNotice(self, failureText(failure, QStringLiteral("เชื่อมต่อไม่สำเร็จ")));
    }
    if (self) self->setBusy(false, false);
}

void ShopSocialLinkCard::unlink(SocialShortcut provider) {
    platform::detach(runUnlink(this, ctx_, provider), QStringLiteral("social shortcut unlink"));
}

// Same guards as runLink(), plus an account that must exist. The card stays busy for as long as
// the dialog is open, which keeps a second link or unlink from starting beside it.
QCoro::Task<void> ShopSocialLinkCard::runUnlink(QPointer<ShopSocialLinkCard> self,
                                                EngineContext* ctx, SocialShortcut provider) {
    if (!self || self->isBusy()) co_return;
    platform::ProviderContainer& cells = ctx->providers();
    const SessionPtr sessionPtr = cells.read(sessionProvider);
    if (!sessionPtr) co_return;
    const StoreSession session = *sessionPtr;
    if (!allowShopOwnerSetting(cells, self, &session)) co_return;
    if (DemoShop::isDemo(session.storeId)) co_return;
    // This very record goes to the dialog, which later compares it with the one in the store to
    // notice a change.
    const ShopAuthAccountPtr account = ctx->get<ShopAuthStore>().byStoreId(session.storeId);
    if (!account) co_return;
    const bool google = provider == SocialShortcut::google;
    self->setBusy(google, !google);
    bool removed = false;
    try {
        auto* dialog = new SocialShortcutUnlinkDialog(*ctx, session, account, provider);
        const platform::RouteResult result = co_await authkit::openDialog(self, dialog, false);
        // Cancelling closes the dialog with an empty result, which value_or turns into false, so
        // only an explicit true counts as removed.
        removed = platform::resultAs<bool>(result).value_or(false);
    } catch (...) {
        platform::debugLog(QStringLiteral("social shortcut unlink dialog failed: ") +
                           securityFailureType(std::current_exception()));
    }
    if (!self) co_return;
    // The session may have changed while the dialog was open; the success notice is shown only to
    // the owner who asked for it.
    if (removed && isCurrentShopOwner(cells, &session))
        showSecurityNotice(self, QStringLiteral("ยกเลิกการเชื่อมเข้าร้านบนเครื่องนี้แล้ว"));
    self->setBusy(false, false);
}

// ---- dialog -------------------------------------------------------------------

SocialShortcutUnlinkDialog::SocialShortcutUnlinkDialog(EngineContext& ctx, StoreSession session,
                                                       ShopAuthAccountPtr account,
                                                       SocialShortcut provider)
    : ctx_(&ctx), session_(std::move(session)), account_(std::move(account)), provider_(provider) {
    content_ = authkit::frameDialog(this, QString::fromUtf8(kUnlinkTitle), 480, true,
                                    QStringLiteral("social_unlink_dialog"));
    platform::ProviderContainer& cells = ctx.providers();
    cells.watch(sessionProvider, this, [this] { rebuild(); });
    cells.watch(isShopOwnerProvider, this, [this] { rebuild(); });
    // sameOwner() depends on the session, the owner flag and the store, so a change in any of them
    // has to reach rebuild() for the dialog to lock itself.
    connect(&ctx.get<ShopAuthStore>(), &platform::ChangeNotifier::changed, this,
            [this] { rebuild(); });
    rebuild();
}

// Compares record pointers, not fields: if the store holds another record for this shop, the
// dialog counts as out of date even when the contents are equal.
bool SocialShortcutUnlinkDialog::sameOwner() const {
    if (!isCurrentShopOwner(ctx_->providers(), &session_)) return false;
    return account_ && ctx_->get<ShopAuthStore>().byStoreId(session_.storeId) == account_;
}

// Escape and closing the window arrive here as well as the cancel button. While a check runs they
// are ignored, so that runSubmit() alone decides the result.
void SocialShortcutUnlinkDialog::reject() {
    if (busy_) return;
    authkit::closeDialog(this, platform::RouteResult());
}

// Has two paths. While the owner state is unchanged, only the button and the error line are
// updated, which keeps the typed password and the focus through store changes and a failed try. A
// new body is built the first time and when sameOwner() flips.
void SocialShortcutUnlinkDialog::rebuild() {
    const bool same = sameOwner();
    if (built_ && same == shownSame_) {
        if (confirm_) {
            confirm_->setEnabled(!busy_);
            confirm_->setText(busy_ ? QStringLiteral("กำลังตรวจสอบ…")
                                    : QStringLiteral("ยืนยันยกเลิกการเชื่อม"));
        }
        if (error_) {
            error_->setText(errorText_);
            error_->setVisible(!errorText_.isEmpty());
        }
        return;
    }
    built_ = true;
    shownSame_ = same;
    if (body_) {
        body_->hide();
        body_->setParent(nullptr);
        body_->deleteLater();
    }
    // These pointed into the old body. Not each variant creates them again, so they must be null
    // for the tests in submit() and in the short path above.
    password_ = nullptr;
    error_ = nullptr;
    confirm_ = nullptr;
    body_ = new QWidget(this);
    auto* column = new QVBoxLayout(body_);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    auto* actions = new QHBoxLayout;
    actions->addStretch(1);
    auto* cancel = new PosButton(PosButtonKind::text, QStringLiteral("ยกเลิก"), body_);
    cancel->setObjectName(QStringLiteral("social_unlink_cancel"));
    cancel->setOnPressed([this] { reject(); });
    actions->addWidget(cancel);
    if (!same) {
        QLabel* changed = securityText(QStringLiteral("บัญชีร้านเปลี่ยน กรุณาปิดหน้าต่างนี้"), body_);
        changed->setObjectName(QStringLiteral("social_unlink_changed"));
        column->addWidget(changed);
    } else {
        column->addWidget(securityText(QStringLiteral("ยกเลิกทางลัด %1 บนเครื่องนี้เท่านั้น บัญชี เจ้าของร้าน "
                                                      "และช่องทางยืนยันตัวตนของเจ้าของร้านจะไม่เปลี่ยน")
                                           .arg(providerName(provider_)),
                                       body_));
        // Three cases: with the cloud password on, no field is needed; with it off and a stored
        // hash, the current password is asked for; with it off and no hash, there is no other way
        // in, so neither field nor confirm button is built.
        const bool cloud = account_->cloudPasswordEnabled;
        const bool needsPassword = !cloud && account_->passwordHash.isEmpty();
        if (needsPassword) {
            column->addWidget(securityText(QStringLiteral("กรุณาตั้งหรือรีเซ็ตรหัสผ่านร้านให้สำเร็จก่อน "
                                                          "เพื่อให้ยังเข้าร้านได้หลังยกเลิกการเชื่อม"),
                                           body_, 14, 600));
        } else if (!cloud) {
            authkit::FieldOptions field;
            field.label = QStringLiteral("รหัสผ่านร้านปัจจุบัน");
            field.objectName = QStringLiteral("social_unlink_password");
            field.hidden = true;
            field.noSuggestions = true;
            password_ = authkit::addField(column, body_, field);
            connect(password_, &QLineEdit::returnPressed, this, [this] { submit(); });
        } else {
            column->addWidget(
                securityText(QStringLiteral("ระบบจะตรวจเซสชันรหัสร้านกับเซิร์ฟเวอร์ก่อนยกเลิกการเชื่อม"),
                             body_, 13, 400, PosColors::slate));
        }
        error_ = authkit::addErrorLine(column, body_, QStringLiteral("social_unlink_error"));
        // errorText_ outlives the body, so an earlier error is still shown after a swap.
        if (!errorText_.isEmpty()) authkit::showError(error_, errorText_);
        if (!needsPassword) {
            confirm_ =
                new PosButton(PosButtonKind::filled, QStringLiteral("ยืนยันยกเลิกการเชื่อม"), body_);
            confirm_->setObjectName(QStringLiteral("social_unlink_confirm"));
            confirm_->setOnPressed([this] { submit(); });
            confirm_->setEnabled(!busy_);
            actions->addWidget(confirm_);
        }
    }
    column->addLayout(actions);
    content_->addWidget(body_);
}

// The busy test matters for the Return key, since the password field stays enabled while the
// confirm button does not. The text is copied now because a rebuild may delete the field during
// the wait.
void SocialShortcutUnlinkDialog::submit() {
    if (busy_ || !sameOwner()) return;
    platform::detach(runSubmit(this, ctx_, password_ ? password_->text() : QString()),
                     QStringLiteral("social shortcut unlink"));
}

// A QCoro task starts running at the call, so self is still alive up to the first co_await and
// needs no test until after it.
QCoro::Task<void> SocialShortcutUnlinkDialog::runSubmit(QPointer<SocialShortcutUnlinkDialog> self,
                                                        EngineContext* ctx, QString password) {
    self->busy_ = true;
    self->errorText_.clear();
    self->rebuild();
    // Copied into the coroutine, as the call below still needs them if the dialog is destroyed
    // while it waits.
    const StoreSession session = self->session_;
    const SocialShortcut provider = self->provider_;
    std::exception_ptr failure;
    try {
        // Held in a local because the store gets the service by reference for the length of the
        // wait.
        std::shared_ptr<ShopPasswordAuthService> service =
            ctx->get<SecurityServices>().passwordAuth();
        // The check turns false once the dialog is gone or the owner has changed.
        co_await ctx->get<ShopAuthStore>().unlinkLocalSocialShortcut(
            [self] { return self && self->sameOwner(); }, password, provider, *service,
            session.storeId);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self) co_return;
    if (!failure) {
        // closeDialog() is called directly, since busy_ is still true and reject() would do
        // nothing.
        authkit::closeDialog(self, platform::RouteResult(true));
        co_return;
    }
    platform::debugLog(QStringLiteral("social shortcut unlink failed: ") +
                       securityFailureType(failure));
    // Must come before rebuild(), which reads busy_ to enable the confirm button again.
    self->busy_ = false;
    self->errorText_ = failureText(failure, QStringLiteral("ยืนยันการเข้าร้านอีกวิธีไม่สำเร็จ กรุณาลองใหม่"));
    self->rebuild();
}

}  // namespace korvanta
