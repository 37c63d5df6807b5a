/*
 * Builds the shop password form and carries out the change. Session and account-store changes both
 * run updateForm(), which picks the local or the cloud wording, while submit() starts the
 * coroutine runSubmit() that reads the account again and decides for itself which way to go. The
 * local way passes requireLegacySecurity() before the store changes the password; the cloud way
 * asks for the factors, has the service update, then hands the confirmed answer to
 * saveCloudSecurity(). Failures are gathered into one text, shown after the card is unlocked.
 */
#include "app/features/admin/security/change_password_card.h"

#include <QAction>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

#include "app/core/providers/app_cells.h"
#include "app/core/ui/material_icons.h"
#include "app/core/ui/pos_button.h"
#include "app/core/ui/pos_theme.h"
#include "app/features/admin/security/security_rules.h"
#include "app/features/admin/settings/settings_section_card.h"
#include "app/features/admin/staff/staff_setting_guards.h"
#include "app/features/common/shop_password_factor_dialog.h"
#include "app/services/auth/shop_auth_store.h"
#include "app/services/auth/shop_password_auth_service.h"
#include "platform/log/log.h"
#include "platform/state/engine_context.h"

namespace korvanta {

namespace {

// Shared by the constructor and setBusy(), so the button gets its exact text back after a save.
const QString kSaveLabel = QStringLiteral("บันทึกรหัสผ่านใหม่");
const QString kChangeFailed = QStringLiteral("เปลี่ยนรหัสผ่านไม่สำเร็จ ตรวจรหัสเดิม PIN และ OTP แล้วลองใหม่");

// Appends the label and then the field, so the order of calls in the constructor is the order on
// screen.
QLineEdit* secretField(QVBoxLayout* column, QWidget* parent, const QString& label,
                       const QString& name) {
    column->addWidget(securityText(label, parent, 13, 600));
    auto* edit = new QLineEdit(parent);
    edit->setObjectName(name);
    edit->setEchoMode(QLineEdit::Password);
    // These hints ask an on-screen keyboard not to store, suggest or capitalise what is typed; in
    // a masked field a changed letter would go unseen.
    edit->setInputMethodHints(Qt::ImhSensitiveData | Qt::ImhHiddenText | Qt::ImhNoPredictiveText |
                              Qt::ImhNoAutoUppercase);
    edit->setMinimumHeight(44);
    column->addWidget(edit);
    return edit;
}

}  // namespace

ChangePasswordCard::ChangePasswordCard(platform::EngineContext& ctx, QWidget* parent)
    : QWidget(parent), ctx_(&ctx) {
    auto* body = new QWidget;
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    current_ = secretField(column, body, QStringLiteral("รหัสผ่านปัจจุบัน"),
                           QStringLiteral("change_password_current"));
    // The icon is empty here because toggleObscured(), called at the end of the constructor, sets
    // both icon and tooltip.
    eye_ = current_->addAction(QIcon(), QLineEdit::TrailingPosition);
    eye_->setObjectName(QStringLiteral("change_password_eye"));
    connect(eye_, &QAction::triggered, this, [this] { toggleObscured(); });
    next_ = secretField(column, body, QStringLiteral("รหัสผ่านใหม่"),
                        QStringLiteral("change_password_new"));
    hint_ = securityText({}, body, 12, 400, PosColors::slate);
    hint_->setObjectName(QStringLiteral("change_password_hint"));
    column->addWidget(hint_);
    confirm_ = secretField(column, body, QStringLiteral("ยืนยันรหัสผ่านใหม่"),
                           QStringLiteral("change_password_confirm"));
    connect(confirm_, &QLineEdit::returnPressed, this, [this] {
        if (!busy_) submit();
    });

    // The checkbox and its explanation share this wrapper so that updateForm() can hide or show
    // them together.
    ordinaryRow_ = new QWidget(body);
    auto* ordinaryColumn = new QVBoxLayout(ordinaryRow_);
    ordinaryColumn->setContentsMargins(0, 8, 0, 0);
    ordinaryColumn->setSpacing(2);
    ordinary_ = new QCheckBox(QStringLiteral("เปิดใช้รหัสร้าน + รหัสผ่านโดยไม่ถาม PIN ซ้ำ"), ordinaryRow_);
    ordinary_->setObjectName(QStringLiteral("security_ordinary_login"));
    ordinaryColumn->addWidget(ordinary_);
    ordinaryColumn->addWidget(
        securityText(QStringLiteral("เลือกเพื่อเปิดพร้อมรหัสใหม่ ไม่เลือกจะคงรูปแบบเดิม และยังคง 2FA ที่เปิดไว้"),
                     ordinaryRow_, 12, 400, PosColors::slate));
    column->addWidget(ordinaryRow_);

    save_ = new PosButton(PosButtonKind::filled, kSaveLabel, body);
    save_->setObjectName(QStringLiteral("change_password_save"));
    save_->setOnPressed([this] { submit(); });
    column->addSpacing(8);
    column->addWidget(save_, 0, Qt::AlignLeft);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new SettingsSectionCard(
        QStringLiteral("เปลี่ยนรหัสผ่านร้าน"), QStringLiteral("รหัสที่ใช้ล็อกอินด้วยเบอร์โทร (ไม่ใช่ PIN พนักงาน)"),
        MaterialIcon::lock, body));

    platform::ProviderContainer& cells = ctx.providers();
    // The session decides which shop is shown, and the store decides whether that shop has a cloud
    // password. Either can change without the other, so both are followed.
    cells.watch(sessionProvider, this, [this] { updateForm(); });
    connect(&ctx.get<ShopAuthStore>(), &platform::ChangeNotifier::changed, this,
            [this] { updateForm(); });
    updateForm();
    // toggleObscured() flips the flag, so starting it from false ends with true: the fields begin
    // hidden, and the icon and tooltip are set by the same code as later presses.
    obscured_ = false;
    toggleObscured();
}

// Without a session or a stored account the card falls back to the local form. cloud_ drives only
// what is displayed and what cloudForm() reports; runSubmit() looks the account up again. Typed
// text is left alone when the form switches.
void ChangePasswordCard::updateForm() {
    const SessionPtr session = ctx_->providers().read(sessionProvider);
    const ShopAuthAccountPtr account =
        session ? ctx_->get<ShopAuthStore>().byStoreId(session->storeId) : nullptr;
    cloud_ = account && account->cloudPasswordEnabled;
    hint_->setText(cloud_ ? QStringLiteral("อย่างน้อย 8 ตัว ไม่ตัดช่องว่าง")
                          : QStringLiteral("อย่างน้อย 4 ตัว"));
    ordinaryRow_->setVisible(cloud_);
}

void ChangePasswordCard::toggleObscured() {
    obscured_ = !obscured_;
    for (QLineEdit* edit : {current_, next_, confirm_})
        edit->setEchoMode(obscured_ ? QLineEdit::Password : QLineEdit::Normal);
    // Icon and tooltip tell what a press will do, not the present state: hidden fields offer to
    // show, visible ones to hide.
    eye_->setIcon(
        materialIconImage(obscured_ ? MaterialIcon::visibility : MaterialIcon::visibilityOff,
                          PosTheme::color(PosColors::slate), 20));
    eye_->setToolTip(obscured_ ? QStringLiteral("แสดงรหัสผ่าน") : QStringLiteral("ซ่อนรหัสผ่าน"));
}

// The three password fields stay editable while busy. That does not disturb a running save,
// because runSubmit() has copied their texts before it calls this.
void ChangePasswordCard::setBusy(bool busy) {
    busy_ = busy;
    save_->setEnabled(!busy);
    save_->setText(busy ? QStringLiteral("กำลังบันทึก…") : kSaveLabel);
    ordinary_->setEnabled(!busy);
}

void ChangePasswordCard::submit() {
    if (busy_) return;
    // A QCoro task starts at once, so runSubmit() has already set busy_ by the time it first
    // suspends, and a second press stops at the check above.
    platform::detach(runSubmit(this), QStringLiteral("shop password change"));
}

// Static, with a QPointer, because the card can be destroyed while the coroutine is suspended.
// Test self after every co_await before touching a member; the engine pointer, session and typed
// texts are held as locals for the same reason.
QCoro::Task<void> ChangePasswordCard::runSubmit(QPointer<ChangePasswordCard> self) {
    if (!self || self->busy_) co_return;
    platform::EngineContext* ctx = self->ctx_;
    const SessionPtr session = ctx->providers().read(sessionProvider);
    if (!session) co_return;
    if (!allowShopOwnerSetting(ctx->providers(), self, session.get())) co_return;
    ShopAuthStore& accounts = ctx->get<ShopAuthStore>();
    const ShopAuthAccountPtr opened = accounts.byStoreId(session->storeId);
    const bool cloud = opened && opened->cloudPasswordEnabled;
    // Cloud passwords are taken exactly as typed.
    const QString next = cloud ? self->next_->text() : self->next_->text().trimmed();
    // Both texts get the same treatment so they compare like with like. With " abcd " and "abcd"
    // the local form trims the first and they match; the cloud form keeps the spaces and reports a
    // mismatch.
    const QString confirmation = cloud ? self->confirm_->text() : self->confirm_->text().trimmed();
    const QString current = self->current_->text();
    // A hidden checkbox keeps its tick, so a choice made in the cloud form must not count once the
    // shop shows as local.
    const bool ordinaryLogin = cloud && self->ordinary_->isChecked();
    if (next != confirmation) {
        showSecurityNotice(self, QStringLiteral("รหัสผ่านใหม่กับยืนยันไม่ตรงกัน"));
        co_return;
    }

    // From here on, each way out with the card still alive has to call setBusy(false), or the save
    // button stays disabled.
    self->setBusy(true);
    // The services receive this check so they can ask again later; it turns false once the card is
    // gone, the engine is ending or another user is signed in.
    const std::function<bool()> allowed =
        stillAllowedCheck(QPointer<QObject>(self.data()), ctx, *session);
    // Moved forward before each stage, so the log lines in the handlers name the stage that was
    // running when the exception came.
    QString step = QStringLiteral("local");
    QString failure;
    try {
        const ShopAuthAccountPtr account = accounts.byStoreId(session->storeId);
        if (!account || !account->cloudPasswordEnabled) {
            // This gate refuses by throwing, so changePassword() is reached only when it passes.
            co_await requireLegacySecurity(ctx, account, allowed);
            step = QStringLiteral("local change");
            co_await accounts.changePassword(allowed, current, next, session->storeId);
        } else {
            step = QStringLiteral("factors");
            const std::optional<ShopPasswordFactors> factors =
                co_await showShopPasswordFactorDialog(self);
            if (!self) co_return;
            // Cancelling the dialog and losing the owner sign-in end alike: nothing is sent, no
            // notice appears and the typed texts stay.
            if (!factors || !isCurrentShopOwner(ctx->providers(), session.get())) {
                self->setBusy(false);
                co_return;
            }
            step = QStringLiteral("cloud update");
            ShopPasswordSecurityChanges changes;
            changes.newPassword = next;
            // Set only when ticked; otherwise the request carries no login mode of its own.
            if (ordinaryLogin) changes.loginMode = ShopPasswordLoginMode::password;
            const auto service = ctx->get<SecurityServices>().passwordAuth();
            const ShopPasswordSession confirmed = co_await service->updateSecurity(
                allowed, current, factors->ownerPin, session->storeId, factors->totpCode, changes);
            if (!self) co_return;
            step = QStringLiteral("cloud save");
            // Runs only after the service has returned a confirmed session, so a refused update
            // leaves the account record on this device as it was.
            co_await saveCloudSecurity(ctx, *session, account, confirmed, allowed, next);
        }
    } catch (const ShopPasswordAuthException& e) {
        // For this reason code the outcome is unknown, so the text asks the owner to sign in with
        // the new password before trying again instead of saying that the change failed.
        failure =
            e.reason() == QLatin1String(ShopPasswordAuthException::kSecurityUpdateMayHaveCompleted)
                ? QStringLiteral(
                      "การตั้งค่าอาจเปลี่ยนแล้ว กรุณาเข้าสู่ระบบด้วยรหัสผ่านใหม่และ "
                      "OTP ปัจจุบันก่อนลองอีกครั้ง")
                : kChangeFailed;
        platform::debugLog(QStringLiteral("shop password change failed at ") + step + ": " +
                           e.toString());
    } catch (const platform::StateError& e) {
        // The message goes to the user unchanged, as requireLegacySecurity() throws this type with
        // texts written for display.
        failure = e.message();
        platform::debugLog(QStringLiteral("shop password change refused at ") + step);
    } catch (...) {
        failure = kChangeFailed;
        // Only a short description of the unknown exception is logged, since its full message
        // might repeat what was typed.
        platform::debugLog(QStringLiteral("shop password change failed at ") + step + ": " +
                           securityFailureType(std::current_exception()));
    }
    if (!self) co_return;
    self->setBusy(false);
    // An empty failure text is what marks success here, so every handler has to fill it.
    if (!failure.isEmpty()) {
        showSecurityNotice(self, failure);
        co_return;
    }
    // Cleared on success alone; after a failure the owner can correct one field without typing all
    // three again.
    for (QLineEdit* edit : {self->current_, self->next_, self->confirm_}) edit->clear();
    showSecurityNotice(self, QStringLiteral("เปลี่ยนรหัสผ่านร้านแล้ว"));
}

}  // namespace korvanta
