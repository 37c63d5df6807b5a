/*
 * Lets the user delete a store's account from this device: a panel shows the state of the deletion
 * service, and a dialog asks for confirmation. Pressing the panel's button opens the dialog, whose
 * answer goes to the service's remove(). The service holds the progress, completion and error, and
 * its changed signal makes the panel draw itself again from those values. A deletion that was
 * started but not completed is resumed through the same path without asking for the password.
 */
#include "app/features/auth/privacy/local_account_deletion_panel.h"

#include <QAction>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMetaObject>
#include <QProgressBar>
#include <QVBoxLayout>

#include "app/core/ui/material_icons.h"
#include "app/core/ui/pos_button.h"
#include "app/core/ui/pos_theme.h"
#include "app/features/auth/privacy/privacy_kit.h"
#include "app/features/common/shop_password_factor_dialog_kit.h"
#include "app/services/support/local_account_deletion.h"
#include "platform/async/async.h"

namespace korvanta {

namespace {}  // namespace

// Two codes share one text, as both ask the user to reopen the page from the owner's account. A
// code not listed here gets the general text about an incomplete deletion, so a new code still
// shows something.
QString localDeletionErrorText(const QString& code) {
    if (code == QLatin1String("local_password_not_verified"))
        return QStringLiteral("รหัสผ่านร้านไม่ถูกต้อง หรือบัญชีนี้ต้องยืนยันกับคลาวด์");
    if (code == QLatin1String("local_owner_confirmation_required") ||
        code == QLatin1String("local_credentials_changed"))
        return QStringLiteral("บัญชีหรือร้านเปลี่ยน กรุณาเปิดหน้านี้ใหม่จากบัญชีเจ้าของร้าน");
    return QStringLiteral("ลบข้อมูลในเครื่องยังไม่ครบ กรุณาลองอีกครั้ง");
}

// ---- dialog ----------------------------------------------------------------------

LocalAccountDeletionDialog::LocalAccountDeletionDialog(const QString& storeId, bool resume,
                                                       QWidget* parent)
    : QDialog(parent), resume_(resume) {
    QVBoxLayout* content = authkit::frameDialog(this, QStringLiteral("ลบบัญชีร้านจากเครื่องนี้?"), 460,
                                                true, QStringLiteral("local_deletion_dialog"));
    authkit::addText(content, this, QStringLiteral("ร้าน ") + storeId, 15, 700);
    authkit::addText(content, this,
                     QStringLiteral("ลบบัญชีร้าน รหัสที่บันทึก และข้อมูลของร้านที่ระบุได้บนเครื่องนี้ "
                                    "ไม่ลบบัญชี Google/Apple หรือข้อมูลคลาวด์ และไม่กระทบร้านอื่น"));
    authkit::addText(content, this,
                     QStringLiteral("บัญชีนี้จะนำกลับมาจากข้อมูลเก่าในเครื่องไม่ได้ "
                                    "ข้อมูลเก่าที่ระบุร้านไม่ได้และแคชที่ใช้ร่วมกันยังคงอยู่"));
    // A resumed deletion asks for no password. password_ then stays null, which is why the later
    // uses in this class test it first.
    if (!resume_) {
        authkit::FieldSpec field;
        field.label = QStringLiteral("รหัสผ่านร้าน");
        field.objectName = QStringLiteral("local_deletion_password");
        field.hidden = true;
        field.noSuggestions = true;
        password_ = authkit::addField(content, this, field);
        password_->setStyleSheet(QStringLiteral("lineedit-password-character: 8226;"));
        password_->addAction(
            materialIconImage(MaterialIcon::lock, PosTheme::color(PosColors::slate), 20),
            QLineEdit::LeadingPosition);
        connect(password_, &QLineEdit::returnPressed, this, &LocalAccountDeletionDialog::confirm);
    }

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto* backButton = new PosButton(PosButtonKind::text, QStringLiteral("กลับ"), this);
    backButton->setObjectName(QStringLiteral("local_deletion_back"));
    backButton->setOnPressed([this] { back(); });
    auto* confirmButton = new PosButton(PosButtonKind::filled, QStringLiteral("ลบจากเครื่องนี้"), this);
    confirmButton->setObjectName(QStringLiteral("local_deletion_confirm"));
    confirmButton->setBackgroundColor(PosTheme::color(PosColors::actionRed));
    confirmButton->setOnPressed([this] { confirm(); });
    buttons->addWidget(backButton);
    buttons->addWidget(confirmButton);
    // The cast relies on frameDialog() having given this dialog a QVBoxLayout; a different layout
    // type there would make it invalid.
    static_cast<QVBoxLayout*>(layout())->addLayout(buttons);
    if (password_) password_->setFocus();
}

// Answers with the typed text, or with an empty string on a resume. Even the empty string is an
// answer, unlike the nullopt from back(), so a resume goes ahead without a password.
void LocalAccountDeletionDialog::confirm() {
    if (QWidget* focused = focusWidget()) focused->clearFocus();
    closeWith(password_ ? password_->text() : QString());
}

void LocalAccountDeletionDialog::back() { closeWith(std::nullopt); }

// The answer holds its own QString, so clearing the field leaves it intact. Confirm and back both
// come through here, so the field is emptied either way.
void LocalAccountDeletionDialog::closeWith(std::optional<QString> answer) {
    // The typed password does not outlive the dialog.
    if (password_) password_->clear();
    authkit::closeDialog(this, answer ? platform::RouteResult(*answer) : platform::RouteResult());
}

// Gives the confirmed text, possibly empty, or nullopt when the dialog closes without a string
// result. Callers have to test for the value itself and not for an empty string.
QCoro::Task<std::optional<QString>> showLocalAccountDeletionDialog(QWidget* context,
                                                                   QString storeId, bool resume) {
    auto* dialog = new LocalAccountDeletionDialog(storeId, resume);
    const platform::RouteResult result = co_await authkit::openDialog(context, dialog, true);
    co_return platform::resultAs<QString>(result);
}

// ---- panel -------------------------------------------------------------------------

namespace {

// Both pointers are QPointers held by value, because the panel or the service can be destroyed
// while the dialog is open. They are tested before the dialog and again after it. Started but not
// completed means resume: true and false give a dialog without a password field, false and false
// one with it.
QCoro::Task<void> runLocalDeletion(QPointer<LocalAccountDeletionPanel> panel,
                                   QPointer<LocalAccountDeletionService> service) {
    if (!panel || !service || service->isBusy()) co_return;
    const QString storeId = service->storeId();
    const bool resume = service->isStarted() && !service->isCompleted();
    const std::optional<QString> password =
        co_await showLocalAccountDeletionDialog(panel, storeId, resume);
    if (!password || !panel || !service) co_return;
    // Nothing is read back here; the panel learns the outcome from the service's changed signal
    // and shows it in render().
    co_await service->remove(*password);
}

}  // namespace

LocalAccountDeletionPanel::LocalAccountDeletionPanel(LocalAccountDeletionService* service,
                                                     std::function<void()> onComplete,
                                                     QWidget* parent)
    : QWidget(parent), service_(service), onComplete_(std::move(onComplete)) {
    setObjectName(QStringLiteral("local_deletion_panel"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    column->addWidget(privacykit::heading(QStringLiteral("บัญชีร้านที่บันทึกในเครื่อง"), this));
    scope_ = privacykit::text(QString(), this);
    column->addWidget(scope_);
    done_ = privacykit::text(QStringLiteral("ลบบัญชีร้านออกจากเครื่องนี้แล้ว · ข้อมูลคลาวด์ยังอยู่"), this, 700);
    done_->setObjectName(QStringLiteral("local_deletion_complete"));
    column->addWidget(done_);
    backToLogin_ = new PosButton(PosButtonKind::filled, QStringLiteral("กลับหน้าเข้าสู่ระบบ"), this);
    backToLogin_->setObjectName(QStringLiteral("local_deletion_back_login"));
    backToLogin_->setOnPressed([this] {
        if (onComplete_) onComplete_();
    });
    column->addWidget(backToLogin_, 0, Qt::AlignLeft);
    open_ = new PosButton(PosButtonKind::outlined, QString(), this);
    open_->setObjectName(QStringLiteral("local_deletion_open"));
    open_->setMaterialIcon(MaterialIcon::phonelinkErase);
    open_->setForegroundColor(PosTheme::color(PosColors::roseError));
    open_->setOnPressed([this] { openDialog(); });
    column->addWidget(open_, 0, Qt::AlignLeft);
    error_ = privacykit::errorText(this, QStringLiteral("local_deletion_error"));
    column->addWidget(error_);
    progress_ = privacykit::progressBar(this, QStringLiteral("local_deletion_progress"));
    column->addWidget(progress_);

    // The signal reports later changes only, so the first state needs the direct render() call
    // that follows. That call also sets the texts and visibility left open above.
    if (service_)
        connect(service_, &platform::ChangeNotifier::changed, this,
                &LocalAccountDeletionPanel::render);
    render();
    // Restored after the first frame, so the panel shows before the read.
    QMetaObject::invokeMethod(
        this,
        [this] {
            // With the panel as its context object, the queued call is dropped if the panel is
            // destroyed first. The service is tested again because it may have gone in the
            // meantime.
            if (service_)
                platform::detach(service_->restore(), QStringLiteral("local deletion restore"));
        },
        Qt::QueuedConnection);
}

// QObject would cut the connection by itself, but only after this class's members are gone. Doing
// it here keeps render() from running on a partly destroyed panel.
LocalAccountDeletionPanel::~LocalAccountDeletionPanel() {
    if (service_) disconnect(service_, nullptr, this, nullptr);
}

void LocalAccountDeletionPanel::openDialog() {
    if (!service_ || service_->isBusy()) return;
    platform::detach(runLocalDeletion(this, service_), QStringLiteral("local deletion"));
}

// Sets every changing widget from the service's current values, so it can run at any time and in
// any order of changes. Without a service the panel reads as idle, not started and with an empty
// store id. Completed swaps the open button for the done text and the way back to login. Started,
// not completed and not busy leaves the button enabled with the text for continuing.
void LocalAccountDeletionPanel::render() {
    const bool busy = service_ && service_->isBusy();
    const bool completed = service_ && service_->isCompleted();
    const bool started = service_ && service_->isStarted();
    const QString storeId = service_ ? service_->storeId() : QString();
    scope_->setText(QStringLiteral("ร้าน ") + storeId +
                    QStringLiteral(" · ลบเฉพาะบัญชีและข้อมูลที่บันทึกบนเครื่องนี้ หากเคยซิงค์ ข้อมูลคลาวด์ยังอยู่"));
    done_->setVisible(completed);
    backToLogin_->setVisible(completed);
    open_->setVisible(!completed);
    open_->setText(started ? QStringLiteral("ลบข้อมูลในเครื่องต่อ")
                           : QStringLiteral("ลบบัญชีร้านจากเครื่องนี้"));
    open_->setEnabled(!busy);
    const std::optional<QString> code = service_ ? service_->error() : std::nullopt;
    // No error code gives an empty text, which replaces the message of an earlier failed try.
    authkit::showError(error_, code ? localDeletionErrorText(*code) : QString());
    progress_->setVisible(busy);
}

}  // namespace korvanta
