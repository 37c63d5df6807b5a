/*
 * Builds the security block: a switch for the device's notifications and, below it, a slot whose
 * content follows the signed-in session. The notifications card reads its stored flag
 * asynchronously and only then lets the switch work and store; both coroutines hold the card by
 * QPointer, because it may be gone when an await returns. The block watches the session and owner
 * cells, and rebuild() picks one view and swaps it into the slot. It remembers the view and
 * identity last shown, so a signal that changes neither leaves the cards, and whatever is typed in
 * them, untouched.
 */
#include "app/features/admin/security/settings_security_section.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "app/core/providers/app_cells.h"
#include "app/core/shop_scope/demo_shop.h"
#include "app/core/ui/pos_switch.h"
#include "app/core/ui/pos_theme.h"
#include "app/features/admin/security/change_password_card.h"
#include "app/features/admin/security/security_rules.h"
#include "app/features/admin/security/shop_password_enrollment_card.h"
#include "app/features/admin/security/totp_2fa_card.h"
#include "app/features/admin/settings/settings_section_card.h"
#include "app/services/staff/staff_cells.h"
#include "platform/log/log.h"
#include "platform/state/engine_context.h"

namespace korvanta {

namespace {

// Spaces both the outer block and the owner's cards, so the nested column looks like one list with
// the rest.
constexpr int kGap = 16;

}  // namespace

// ---- system notifications ------------------------------------------------------

SystemNotificationsCard::SystemNotificationsCard(platform::EngineContext& ctx, QWidget* parent)
    : QWidget(parent), ctx_(&ctx) {
    setObjectName(QStringLiteral("system_notifications_card"));
    auto* row = new QWidget;
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(0, 0, 0, 0);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    texts->addWidget(securityText(QStringLiteral("แจ้งที่ notification ของเครื่อง"), row, 14, 700));
    texts->addWidget(securityText(QStringLiteral("ต้องอนุญาตเมื่อระบบถาม (Android 13+ / เบราว์เซอร์)"),
                                  row, 12, 400, PosColors::slate));
    line->addLayout(texts, 1);
    switch_ = new PosSwitch(row);
    switch_->setObjectName(QStringLiteral("system_notifications_switch"));
    // On and inert until the stored flag is read.
    switch_->setChecked(true);
    switch_->setEnabled(false);
    line->addWidget(switch_, 0, Qt::AlignVCenter);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new SettingsSectionCard(
        QStringLiteral("แจ้งเตือนของระบบ"),
        QStringLiteral("ส่งกิจกรรมร้าน (สต็อกใกล้หมด ใกล้หมดอายุ เพิ่มสินค้า ยกเลิกใบเสร็จ กะ เข้าออกงาน) "
                       "ไปที่แถบแจ้งเตือนของเครื่อง"),
        MaterialIcon::notifications, row));

    QPointer<SystemNotificationsCard> self(this);
    // load() sets the switch while loaded_ is still false, so showing the stored flag does not
    // write it back. After that each toggle is stored.
    connect(switch_, &QCheckBox::toggled, this, [self](bool on) {
        if (self && self->loaded_)
            platform::detach(store(self, self->ctx_, on),
                             QStringLiteral("system notifications switch"));
    });
    // Started last: the read may finish without suspending, and load() needs switch_ in place.
    platform::detach(load(self, ctx_), QStringLiteral("system notifications read"));
}

QCoro::Task<void> SystemNotificationsCard::load(QPointer<SystemNotificationsCard> self,
                                                platform::EngineContext* ctx) {
    // Stays true when the read fails, so the card then becomes usable with the switch on.
    bool on = true;
    try {
        on = co_await ctx->get<SecurityServices>().notificationsOptedIn();
    } catch (...) {
        platform::debugLog(QStringLiteral("system notifications read failed: ") +
                           securityFailureType(std::current_exception()));
    }
    if (!self) co_return;
    // loaded_ must be set after setChecked(). With false stored, the switch goes from on to off
    // and emits toggled, which the handler drops; with true stored nothing is emitted, as it is on
    // already.
    self->switch_->setChecked(on);
    self->loaded_ = true;
    self->switch_->setEnabled(true);
}

QCoro::Task<void> SystemNotificationsCard::store(QPointer<SystemNotificationsCard> self,
                                                 platform::EngineContext* ctx, bool on) {
    // A failure is only logged, and the switch stays where the user put it.
    try {
        co_await ctx->get<SecurityServices>().setNotificationsOptedIn(on);
    } catch (...) {
        // The service absorbs store failures; the notice stands all the same.
        platform::debugLog(QStringLiteral("system notifications store failed: ") +
                           securityFailureType(std::current_exception()));
    }
    showSecurityNotice(
        self, on ? QStringLiteral("เปิดแจ้งเตือนของระบบแล้ว") : QStringLiteral("ปิดแจ้งเตือนของระบบแล้ว"));
}

// ---- the block ----------------------------------------------------------------

ShopSecurityCards::ShopSecurityCards(platform::EngineContext& ctx, QWidget* parent)
    : QWidget(parent), ctx_(&ctx) {
    setObjectName(QStringLiteral("shop_security_cards"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(kGap);
    // Kept outside accountSlot_, so a change of session does not reset the notifications switch.
    layout->addWidget(new SystemNotificationsCard(ctx, this));
    accountSlot_ = new QVBoxLayout;
    accountSlot_->setContentsMargins(0, 0, 0, 0);
    layout->addLayout(accountSlot_);

    platform::ProviderContainer& cells = ctx.providers();
    // Either cell may change first; rebuild() reads both afresh, so the order does not matter.
    cells.watch(sessionProvider, this, [this] { rebuild(); });
    cells.watch(isShopOwnerProvider, this, [this] { rebuild(); });
    rebuild();
}

void ShopSecurityCards::rebuild() {
    platform::ProviderContainer& cells = ctx_->providers();
    const SessionPtr session = cells.read(sessionProvider);
    const QString identity =
        session ? session->storeId + QLatin1Char(':') + session->staffId : QString();
    // Without a session the owner-only text is shown, with an empty identity.
    Shown next = Shown::ownerOnly;
    // Tested before ownership, so the owner of a demo shop gets the notice and not the account
    // cards.
    if (session && DemoShop::isDemo(session->storeId))
        next = Shown::demo;
    else if (session && cells.read(isShopOwnerProvider))
        next = Shown::owner;
    // Store "S1" with staff "7" gives "S1:7". A new session object with the same ids stops here,
    // while a switch to "S1:8" goes on and replaces the cards, even if both are owners. On the
    // first pass account_ is null, so something is always built.
    if (account_ && next == shown_ && identity == identity_) return;
    shown_ = next;
    identity_ = identity;
    if (account_) {
        // Hidden at once because deleteLater() waits for the event loop, and old and new content
        // would otherwise share the slot until then.
        account_->hide();
        account_->deleteLater();
    }
    switch (next) {
        case Shown::demo: {
            auto* card = new SettingsSectionCard(
                QStringLiteral("บัญชีร้านเดโม่ได้รับการป้องกัน"),
                QStringLiteral("รหัสผ่านและ PIN พนักงาน: 9364"), MaterialIcon::lock,
                securityText(QStringLiteral("ร้านเดโม่ใช้รหัส 9364 คงที่ ไม่รองรับการเชื่อม Google / Apple "
                                            "การเปลี่ยนรหัสผ่าน หรือ 2FA"),
                             nullptr));
            auto* box = new QWidget;
            auto* l = new QVBoxLayout(box);
            l->setContentsMargins(0, 0, 0, 0);
            l->addWidget(card);
            box->setObjectName(QStringLiteral("security_demo_notice"));
            account_ = box;
            break;
        }
        case Shown::owner:
            account_ = ownerCards(identity);
            break;
        // none is only the value shown_ starts with; next is never set to it above.
        case Shown::none:
        case Shown::ownerOnly: {
            QLabel* text = securityText(QStringLiteral("เจ้าของร้านเท่านั้นที่ตั้งค่าข้อมูลร้านและบัญชีได้"),
                                        nullptr, 14, 400, PosColors::slate);
            text->setObjectName(QStringLiteral("security_owner_only"));
            account_ = text;
            break;
        }
    }
    // The view was built without a parent; adding it to the slot gives it one, and with that an
    // owner.
    accountSlot_->addWidget(account_);
}

// Returns a box without a parent, which the caller must place. The identity goes into the object
// names only: the cards are handed just the context, so a change of owner is handled by building
// new ones.
QWidget* ShopSecurityCards::ownerCards(const QString& identity) {
    auto* box = new QWidget;
    box->setObjectName(QStringLiteral("security_account_cards"));
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(kGap);
    auto* enrollment = new ShopPasswordEnrollmentCard(*ctx_, box);
    enrollment->setObjectName(QStringLiteral("shop_password_enrollment:") + identity);
    column->addWidget(enrollment);
    auto* password = new ChangePasswordCard(*ctx_, box);
    password->setObjectName(QStringLiteral("shop_password:") + identity);
    column->addWidget(password);
    auto* twoFactor = new Totp2faCard(*ctx_, box);
    twoFactor->setObjectName(QStringLiteral("shop_2fa:") + identity);
    column->addWidget(twoFactor);
    return box;
}

}  // namespace korvanta
