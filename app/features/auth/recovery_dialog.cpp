/*
 * Collects a store id, the old owner PIN, a new password and an optional OTP, then has the owner
 * sign in with Google and asks the password service to recover the shop.
 * showShopPasswordRecoveryDialog opens the dialog and awaits its route result; submit checks the
 * fields and starts run, a detached coroutine that holds the dialog only through a QPointer. busy_
 * blocks a second run while one is out, and the caller's check is asked again after each service
 * call. operationId_ outlives a failed attempt so that a retry of the same input reuses it.
 */
#include "app/features/auth/recovery_dialog.h"

#include <QApplication>
#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QRegularExpression>
#include <QVBoxLayout>

#include "app/core/ui/material_icons.h"
#include "app/core/ui/pos_button.h"
#include "app/core/ui/pos_spinner.h"
#include "app/core/ui/pos_theme.h"
#include "app/domain/store_id.h"
#include "app/features/common/shop_password_factor_dialog_kit.h"
#include "app/services/auth/shop_auth_store.h"
#include "platform/errors/errors.h"
#include "platform/ids/ids.h"
#include "platform/log/log.h"
#include "platform/router/navigator.h"
#include "platform/state/engine_context.h"

namespace korvanta {

namespace {

// One message stands for all the rules in inputValid, which reports only pass or fail.
const QString kInvalidInput =
    QStringLiteral("ตรวจรหัสร้าน รหัสผ่านใหม่อย่างน้อย 8 ตัวให้ตรงกัน และ PIN เจ้าของร้านเดิม");
// Shown for whatever exception run catches; the cause goes to the log and not to the screen.
const QString kRecoveryFailed = QStringLiteral(
    "ตั้งรหัสผ่านไม่สำเร็จ ตรวจ Google ของเจ้าของร้าน PIN เดิม และ OTP หากเปิด 2FA แล้วลองใหม่ "
    "ร้านที่ยังไม่เปิดการกู้บัญชีต้องตั้งค่าจากเครื่องเดิมก่อน");

// True for U+0000 to U+001F and U+007F: a tab (U+0009) counts, a space (U+0020) does not.
bool hasControlCharacter(const QString& text) {
    for (QChar c : text)
        if (c.unicode() <= 0x1F || c.unicode() == 0x7F) return true;
    return false;
}

}  // namespace

// The lambdas capture plain service pointers and not ctx or a dialog, so run can copy the struct
// and go on using it after the dialog is gone.
ShopPasswordRecoveryServices ShopPasswordRecoveryServices::of(platform::EngineContext& ctx) {
    platform::ProviderContainer& providers = ctx.providers();
    // Both live as long as the engine, which outlives its dialogs.
    SocialAuthService* socialService = &providers.read(socialAuthServiceProvider);
    ShopPasswordAuthService* passwordService = &providers.read(shopPasswordAuthServiceProvider);
    ShopPasswordRecoveryServices s;
    s.signInWithGoogleForRecovery = [socialService]() {
        return socialService->signInWithGoogleForRecovery();
    };
    s.currentUid = [passwordService]() { return passwordService->currentUid(); };
    s.recoverPassword = [passwordService](ShopPasswordCheck check, ShopPasswordLoginMode mode,
                                          QString newPassword, QString operationId,
                                          QString ownerPin, QString storeId, QString totpCode) {
        return passwordService->recoverPassword(std::move(check), mode, std::move(newPassword),
                                                std::move(operationId), std::move(ownerPin),
                                                std::move(storeId), std::move(totpCode));
    };
    return s;
}

// Expects the store id normalized and the code trimmed, as submit passes them; the password and
// PIN are judged exactly as typed. A PIN of "123" fails and "1234" passes; a code of "12345" fails
// and an empty one passes.
bool ShopPasswordRecoveryDialog::inputValid(const QString& storeId, const QString& password,
                                            const QString& confirmation, const QString& pin,
                                            const QString& code) {
    // match() looks for a substring, so without the anchors a PIN of 14 digits would pass by the
    // 12 inside it. With the default options \d takes ASCII digits only, so Thai digits fail.
    static const QRegularExpression pinRule(
        QRegularExpression::anchoredPattern(QStringLiteral("\\d{4,12}")));
    static const QRegularExpression codeRule(
        QRegularExpression::anchoredPattern(QStringLiteral("\\d{6}")));
    if (!StoreId::isValidThaiMobile(storeId)) return false;
    // size() counts UTF-16 units, so a Thai vowel or tone mark counts as one of the 8 and an emoji
    // outside the basic plane as two.
    if (password.size() < 8 || password.size() > 128 || hasControlCharacter(password)) return false;
    if (password != confirmation) return false;
    if (!pinRule.match(pin).hasMatch()) return false;
    // The OTP applies only to shops with 2FA on, which the dialog cannot know, so a blank code is
    // let through to the service.
    return code.isEmpty() || codeRule.match(code).hasMatch();
}

ShopPasswordRecoveryDialog::ShopPasswordRecoveryDialog(std::function<bool()> allowed,
                                                       QString initialStoreId,
                                                       ShopPasswordRecoveryServices services,
                                                       QWidget* parent)
    : QDialog(parent), allowedCheck_(std::move(allowed)), services_(std::move(services)) {
    QVBoxLayout* content = authkit::frameDialog(this, QStringLiteral("ลืมรหัสผ่านร้าน"), 480, true,
                                                QStringLiteral("shop_password_recovery_dialog"));
    authkit::addText(content, this,
                     QStringLiteral("ยืนยัน Google และ PIN เจ้าของเดิมครั้งนี้เพื่อตั้งรหัสผ่านร้านใหม่ "
                                    "ครั้งถัดไปใช้รหัสร้านกับรหัสผ่านได้ หากร้านเปิด 2FA จะยังถาม OTP"),
                     14);

    authkit::FieldOptions store;
    store.label = QStringLiteral("เบอร์โทร / รหัสร้าน");
    store.objectName = QStringLiteral("recovery_store_id");
    store.phoneKeyboard = true;
    store_ = authkit::addField(content, this, store);
    // Set before the signals are connected below, so the prefill does not count as an edit.
    store_->setText(initialStoreId);

    authkit::FieldOptions pin;
    pin.label = QStringLiteral("PIN เจ้าของร้านเดิม");
    pin.objectName = QStringLiteral("recovery_owner_pin");
    // Matches the upper bound of pinRule in inputValid; the lower bound of 4 is checked only on
    // submit.
    pin.maxLength = 12;
    pin.digitsOnly = true;
    pin.hidden = true;
    pin.numericKeyboard = true;
    pin_ = authkit::addField(content, this, pin);

    authkit::FieldOptions password;
    password.label = QStringLiteral("รหัสผ่านร้านใหม่ (อย่างน้อย 8 ตัว)");
    password.objectName = QStringLiteral("recovery_new_password");
    password.hidden = true;
    password.noSuggestions = true;
    password_ = authkit::addField(content, this, password);

    authkit::FieldOptions confirm;
    confirm.label = QStringLiteral("ยืนยันรหัสผ่านร้านใหม่");
    confirm.objectName = QStringLiteral("recovery_confirm_password");
    confirm.hidden = true;
    confirm.noSuggestions = true;
    confirm_ = authkit::addField(content, this, confirm);

    ordinaryLogin_ = new QCheckBox(QStringLiteral("ครั้งถัดไปใช้รหัสร้าน + รหัสผ่าน"), this);
    ordinaryLogin_->setObjectName(QStringLiteral("recovery_ordinary_login"));
    // Checked maps to ShopPasswordLoginMode::password in submit, unchecked to passwordPin.
    ordinaryLogin_->setChecked(true);
    ordinaryLogin_->setMinimumHeight(PosTheme::kMinTouch);
    content->addWidget(ordinaryLogin_);
    auto* subtitle = new QLabel(QStringLiteral("ไม่ถาม PIN ซ้ำตอนล็อกอิน และยังคง 2FA ที่เปิดไว้"), this);
    subtitle->setObjectName(QStringLiteral("recovery_ordinary_login_subtitle"));
    subtitle->setWordWrap(true);
    PosTheme::thai(PosTheme::color(PosColors::slate), 13).applyTo(subtitle);
    content->addWidget(subtitle);

    authkit::FieldOptions code;
    code.label = QStringLiteral("OTP 6 หลัก (เฉพาะร้านที่เปิด 2FA)");
    code.objectName = QStringLiteral("recovery_otp");
    code.maxLength = 6;
    code.digitsOnly = true;
    code.numericKeyboard = true;
    code_ = authkit::addField(content, this, code);

    error_ = authkit::addErrorLine(content, this, QStringLiteral("recovery_error"));
    content->addStretch(1);

    // edited ends in refreshConfirm, which uses recover_, and that button is not built yet at this
    // point. No field may change between here and its creation.
    for (QLineEdit* edit : {store_, pin_, password_, confirm_, code_})
        connect(edit, &QLineEdit::textChanged, this, &ShopPasswordRecoveryDialog::edited);
    connect(ordinaryLogin_, &QCheckBox::toggled, this, &ShopPasswordRecoveryDialog::edited);
    // Return in the OTP field does not pass through the button's enabled state, which is why
    // submit tests busy_ and allowed itself.
    connect(code_, &QLineEdit::returnPressed, this, &ShopPasswordRecoveryDialog::submit);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    cancel_ = new PosButton(PosButtonKind::text, QStringLiteral("ยกเลิก"), this);
    cancel_->setObjectName(QStringLiteral("recovery_cancel"));
    // The empty result reads as no session in showShopPasswordRecoveryDialog.
    cancel_->setOnPressed([this] {
        if (!busy_) authkit::closeDialog(this, {});
    });
    spinner_ = new PosSpinner(PosTheme::color(PosColors::crimson), 20, this);
    spinner_->setObjectName(QStringLiteral("recovery_progress"));
    spinner_->hide();
    recover_ =
        new PosButton(PosButtonKind::filled, QStringLiteral("ยืนยัน Google และตั้งรหัสใหม่"), this);
    recover_->setObjectName(QStringLiteral("recover_shop_password"));
    recover_->setMaterialIcon(MaterialIcon::shield);
    recover_->setOnPressed([this] { submit(); });
    buttons->addWidget(cancel_);
    buttons->addWidget(spinner_);
    buttons->addWidget(recover_);
    // The cast holds only while frameDialog gives the dialog a QVBoxLayout as its top layout.
    static_cast<QVBoxLayout*>(layout())->addLayout(buttons);

    // Starts open, since no run is out yet. It is shared because attachRoute hands it to the route
    // as well, while setBusy keeps switching it from here.
    backGuard_ = std::make_shared<platform::PopGuard>(true);
    refreshConfirm();
}

ShopPasswordRecoveryDialog::~ShopPasswordRecoveryDialog() = default;

// Cannot be done in the constructor, because the dialog has no route until it is opened. Without a
// route the guard is simply not registered.
void ShopPasswordRecoveryDialog::attachRoute() {
    if (platform::Route* route = platform::Route::of(this)) route->addPopEntry(backGuard_);
}

// isVisible is also false while the dialog itself is not shown, so the result is then empty even
// if an error text is set.
QString ShopPasswordRecoveryDialog::errorText() const {
    return error_->isVisible() ? error_->text() : QString();
}

// No check at all means allowed, while a check that throws counts as a refusal, so its exception
// does not escape into a Qt signal handler.
bool ShopPasswordRecoveryDialog::allowed() const {
    if (!allowedCheck_) return true;
    try {
        return allowedCheck_();
    } catch (...) {
        platform::debugLog(QStringLiteral("shop password recovery check failed (%1)")
                               .arg(platform::errorTypeName(std::current_exception())));
        return false;
    }
}

void ShopPasswordRecoveryDialog::setError(const QString& text) { authkit::showError(error_, text); }

// An operation id stands for one exact input. Kept after an edit, it would send a different
// password or PIN under the id of the earlier attempt.
void ShopPasswordRecoveryDialog::edited() {
    operationId_.reset();
    setError({});
    refreshConfirm();
}

// Runs on construction, edits, busy changes and a refused submit. The caller's answer can change
// in between without the button following, so submit asks again.
void ShopPasswordRecoveryDialog::refreshConfirm() { recover_->setEnabled(!busy_ && allowed()); }

// busy_ is set first because refreshConfirm reads it at the end. Disabling the inputs also keeps
// operationId_ in step with what was sent, since the owner cannot edit during a run.
void ShopPasswordRecoveryDialog::setBusy(bool busy) {
    busy_ = busy;
    backGuard_->setCanPop(!busy);
    // The list type is spelled out because the pointers have different classes, which leaves
    // nothing for the compiler to deduce.
    for (QWidget* w :
         std::initializer_list<QWidget*>{store_, pin_, password_, confirm_, ordinaryLogin_, code_})
        w->setEnabled(!busy);
    cancel_->setEnabled(!busy);
    spinner_->setVisible(busy);
    recover_->setMaterialIcon(busy ? std::nullopt
                                   : std::optional<MaterialIcon>(MaterialIcon::shield));
    refreshConfirm();
}

void ShopPasswordRecoveryDialog::submit() {
    if (busy_) return;
    if (!allowed()) {
        refreshConfirm();
        return;
    }
    // Normalized before the check, so that the form that passes inputValid is the very one sent to
    // the service.
    const QString store = StoreId::normalized(store_->text());
    const QString password = password_->text();
    const QString pin = pin_->text();
    // Only the OTP is trimmed. A space in a password is part of it, so the password goes on
    // untouched.
    const QString code = code_->text().trimmed();
    if (!inputValid(store, password, confirm_->text(), pin, code)) {
        setError(kInvalidInput);
        return;
    }
    // Gives up the focus before setBusy disables the field that holds it; focus outside this
    // dialog is left alone.
    if (QWidget* focused = QApplication::focusWidget(); focused && isAncestorOf(focused))
        focused->clearFocus();
    setBusy(true);
    setError({});
    const ShopPasswordLoginMode mode = ordinaryLogin_->isChecked()
                                           ? ShopPasswordLoginMode::password
                                           : ShopPasswordLoginMode::passwordPin;
    // A plain slot cannot await, so the work is detached. The inputs go by value and live in the
    // coroutine's frame.
    platform::detach(
        run(QPointer<ShopPasswordRecoveryDialog>(this), store, password, pin, code, mode),
        QStringLiteral("shop password recovery"));
}

// Static, with a QPointer in place of this, because the dialog may be destroyed while a call is
// out; self must be tested after each co_await. Success closes the dialog with the session, a
// cancelled sign-in unlocks the form without a message, and an exception shows kRecoveryFailed.
QCoro::Task<void> ShopPasswordRecoveryDialog::run(QPointer<ShopPasswordRecoveryDialog> self,
                                                  QString store, QString password, QString pin,
                                                  QString code, ShopPasswordLoginMode mode) {
    // Also handed to recoverPassword as its check, so it has to work without the dialog: a null
    // self answers false.
    const auto stillAllowed = [self]() { return self && self->allowed(); };
    // Copies: the dialog may go away while a call is out.
    const ShopPasswordRecoveryServices services = self->services_;
    try {
        const std::optional<SocialAuthResult> google =
            co_await services.signInWithGoogleForRecovery();
        if (!stillAllowed() || !google) {
            if (self) self->setBusy(false);
            co_return;
        }
        const QString uid = services.currentUid();
        // The account that signed in must be the one the password service now sees. If Google
        // returned uid "a" and currentUid says "b", this throws and ends in the handler below like
        // other failures.
        if (google->provider != QLatin1String("google") || google->uid.isEmpty() ||
            google->uid != uid)
            throw ShopPasswordAuthException(
                QString::fromLatin1(ShopPasswordAuthException::kActorChanged));
        // The first attempt makes the id and a retry with untouched fields sends the same one.
        // self is alive here, as stillAllowed has just said so and nothing has been awaited since.
        if (!self->operationId_) self->operationId_ = platform::uuidV4();
        const QString operationId = *self->operationId_;
        const ShopPasswordSession session = co_await services.recoverPassword(
            stillAllowed, mode, password, operationId, pin, store, code);
        // The signed-in account may have changed during the call, so a session that belongs to
        // another uid is dropped and not returned.
        if (!stillAllowed() || services.currentUid() != session.principalUid) {
            if (self) self->setBusy(false);
            co_return;
        }
        // Unlocks first, which reopens backGuard_ before the route is closed.
        self->setBusy(false);
        authkit::closeDialog(self, platform::RouteResult(session));
        co_return;
    } catch (const std::exception& e) {
        platform::debugLog(
            QStringLiteral("shop password recovery failed: %1").arg(platform::errorText(e)));
    } catch (...) {
        platform::debugLog(QStringLiteral("shop password recovery failed"));
    }
    if (!self) co_return;
    // The message appears only while the caller still allows recovery, but the form is unlocked
    // either way. operationId_ stays set for the retry.
    if (stillAllowed()) self->setError(kRecoveryFailed);
    self->setBusy(false);
}

// Services passed in are used as they are, and no engine is looked up then. As this is a
// coroutine, the StateError reaches the caller when it awaits the task.
QCoro::Task<std::optional<ShopPasswordSession>> showShopPasswordRecoveryDialog(
    QWidget* context, std::function<bool()> allowed, QString initialStoreId,
    std::optional<ShopPasswordRecoveryServices> services) {
    if (!services) {
        platform::EngineContext* engine = platform::EngineContext::of(context);
        if (!engine) throw platform::StateError(QStringLiteral("No engine above this page"));
        services = ShopPasswordRecoveryServices::of(*engine);
    }
    auto* dialog = new ShopPasswordRecoveryDialog(std::move(allowed), std::move(initialStoreId),
                                                  std::move(*services));
    QPointer<ShopPasswordRecoveryDialog> guard(dialog);
    // Kept without awaiting at first: attachRoute needs the open dialog's route, and awaiting here
    // would resume only once the dialog has closed. The guard covers a dialog that is already gone
    // by then.
    auto opened = authkit::openDialog(context, dialog, false);
    if (guard) guard->attachRoute();
    const platform::RouteResult result = co_await std::move(opened);
    co_return platform::resultAs<ShopPasswordSession>(result);
}

}  // namespace korvanta
