/*
 * Keeps a dialog tied to the owner who opened it. The constructor builds two sets of widgets, the
 * subclass's form with its buttons and the access-changed text with a close button, and refresh()
 * shows one set or the other. Session, owner and staff changes all lead to refresh(), which
 * compares the present user with the stored actor. Subclasses fill form() and actions() and wrap
 * their work in setBusy(), which blocks closing until it is lifted.
 */
#include "app/features/admin/security/owner_watched_dialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "app/core/providers/app_cells.h"
#include "app/core/ui/pos_button.h"
#include "app/features/admin/staff/staff_setting_guards.h"
#include "app/features/common/shop_password_factor_dialog_kit.h"
#include "app/services/staff/staff_cells.h"
#include "app/services/staff/staff_store.h"
#include "platform/router/route.h"
#include "platform/state/engine_context.h"

namespace korvanta {

OwnerWatchedDialog::OwnerWatchedDialog(platform::EngineContext& ctx, StoreSession actor,
                                       const QString& title, int maxWidth, bool scrollable,
                                       const QString& objectName)
    : ctx_(&ctx),
      actor_(std::move(actor)),
      title_(title),
      guard_(std::make_shared<platform::PopGuard>(true)) {
    QVBoxLayout* content = authkit::frameDialog(this, title, maxWidth, scrollable, objectName);
    // Found by name, so it depends on frameDialog() naming its title label this way. Without a
    // match it is null, which refresh() allows for.
    heading_ = findChild<QLabel*>(objectName + QStringLiteral("_title"));
    // Form and buttons sit in containers that are hidden, not deleted, so entered values are still
    // there if the owner returns.
    formBox_ = new QWidget(this);
    form_ = new QVBoxLayout(formBox_);
    form_->setContentsMargins(0, 0, 0, 0);
    form_->setSpacing(10);
    content->addWidget(formBox_);
    changedBox_ = new QWidget(this);
    auto* changed = new QVBoxLayout(changedBox_);
    changed->setContentsMargins(0, 0, 0, 0);
    authkit::addText(changed, changedBox_, QStringLiteral("เจ้าของร้านเท่านั้นที่ตั้งค่าข้อมูลร้านและบัญชีได้"))
        ->setObjectName(QStringLiteral("owner_access_changed_text"));
    changedBox_->hide();
    content->addWidget(changedBox_);
    if (scrollable) content->addStretch(1);

    auto* outer = static_cast<QVBoxLayout*>(layout());
    actionsBox_ = new QWidget(this);
    actions_ = new QHBoxLayout(actionsBox_);
    actions_->setContentsMargins(0, 0, 0, 0);
    // The stretch comes first so that buttons added later by a subclass line up at the far end of
    // the row.
    actions_->addStretch(1);
    outer->addWidget(actionsBox_);
    changedActions_ = new QWidget(this);
    auto* changedRow = new QHBoxLayout(changedActions_);
    changedRow->setContentsMargins(0, 0, 0, 0);
    changedRow->addStretch(1);
    auto* close = new PosButton(PosButtonKind::text, QStringLiteral("ปิด"), changedActions_);
    close->setObjectName(QStringLiteral("owner_access_changed_close"));
    close->setOnPressed([this] { authkit::closeDialog(this, platform::RouteResult()); });
    changedRow->addWidget(close);
    changedActions_->hide();
    outer->addWidget(changedActions_);

    platform::ProviderContainer& cells = ctx.providers();
    cells.watch(sessionProvider, this, [this] { refresh(); });
    cells.watch(isShopOwnerProvider, this, [this] { refresh(); });
    // One change may fire several of these sources; that costs little, as refresh() returns when
    // the outcome is the same.
    connect(&cells.read(staffStoreProvider), &platform::ChangeNotifier::changed, this,
            [this] { refresh(); });
    // Covers an owner already gone when the dialog is built. Otherwise it returns early, since the
    // access-changed parts were hidden above and changedShown_ starts false.
    refresh();
}

OwnerWatchedDialog::~OwnerWatchedDialog() = default;

bool OwnerWatchedDialog::ownerStillHere() const {
    // The ending test comes first so that the providers are not read while the engine shuts down.
    return !ctx_->isEnding() && isCurrentShopOwner(ctx_->providers(), &actor_);
}

void OwnerWatchedDialog::refresh() {
    const bool changed = !ownerStillHere();
    if (changed == changedShown_) return;
    changedShown_ = changed;
    if (heading_) heading_->setText(changed ? QStringLiteral("สิทธิ์หรือผู้ใช้เปลี่ยนแล้ว") : title_);
    formBox_->setVisible(!changed);
    actionsBox_->setVisible(!changed);
    changedBox_->setVisible(changed);
    changedActions_->setVisible(changed);
}

// busy_ stops reject() and the guard stops the route from popping. Change them only here, so that
// the two agree.
void OwnerWatchedDialog::setBusy(bool busy) {
    busy_ = busy;
    guard_->setCanPop(!busy);
}

void OwnerWatchedDialog::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // The route is looked up on showing because no route can hold the dialog while it is still
    // being constructed. A dialog can be shown more than once, so the guard is added only if the
    // route lacks it.
    if (platform::Route* route = platform::Route::of(this);
        route && !route->hasPopEntry(guard_.get()))
        route->addPopEntry(guard_);
}

// Qt sends both Escape and the window's close button through reject(), so this one check covers
// the two.
void OwnerWatchedDialog::reject() {
    if (!busy_) QDialog::reject();
}

}  // namespace korvanta
