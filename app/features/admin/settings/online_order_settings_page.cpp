/*
 * Builds the form for taking shop orders through LINE and writes what the user typed back to the
 * shop settings. The constructor picks one of two layouts: a demo shop gets a restriction page and
 * no form fields, so the methods that touch those fields check first. Otherwise build fills the
 * fields from shopSettingsProvider and then connects them, and edits run through markUnsaved and
 * refreshBar to arm the app-bar save. Saving runs as a detached coroutine that may outlast the
 * page. The QR action updates the provider in memory before it pushes a snapshot to the customer
 * display.
 */
#include "app/features/admin/settings/online_order_settings_page.h"

#include <QCheckBox>
#include <QClipboard>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

#include "app/core/providers/app_cells.h"
#include "app/core/routing/route_table.h"
#include "app/core/shop_scope/demo_shop.h"
#include "app/core/ui/demo_feature_notice.h"
#include "app/core/ui/material_icons.h"
#include "app/core/ui/pos_app_bar.h"
#include "app/core/ui/pos_button.h"
#include "app/core/ui/pos_save_button.h"
#include "app/core/ui/pos_theme.h"
#include "app/core/ui/pos_workspace.h"
#include "app/domain/build_settings.h"
#include "app/domain/models/customer_display_snapshot.h"
#include "app/features/admin/loyalty/loyalty_form_kit.h"
#include "app/features/admin/staff/staff_setting_guards.h"
#include "app/services/bridge/local_customer_display_bridge.h"
#include "app/services/settings/shop_settings_hydration.h"
#include "platform/async/async.h"
#include "platform/errors/errors.h"
#include "platform/log/log.h"
#include "platform/router/navigator.h"
#include "platform/state/engine_context.h"
#include "platform/state/provider_container.h"

namespace korvanta {

using platform::EngineContext;

namespace {

constexpr MaterialIcon kQrIcon = MaterialIcon(0xEF6B);
constexpr MaterialIcon kLinkIcon = MaterialIcon(0xE157);

// Used both as the hint and as the starting text of an empty account id; runSave and the QR action
// compare against it to tell "nothing entered" from a real id.
QString placeholder() { return QLatin1String(OnlineOrderSettingsPage::kLineIdPlaceholder); }

// Without a session the answer is false, so the full form is built.
bool demoSession(EngineContext& ctx) {
    const SessionPtr session = ctx.providers().read(sessionProvider);
    return session && DemoShop::isDemo(session->storeId);
}

QLabel* groupLabel(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setWordWrap(true);
    label->setStyleSheet(QStringLiteral("border: none;"));
    PosTheme::thai(PosTheme::color(PosColors::ink), 14, 700).applyTo(label);
    return label;
}

// The name becomes the object name for lookups; the hint shows only while the text is empty.
QLineEdit* inputField(const QString& name, const QString& hint, const QString& text,
                      QWidget* parent) {
    auto* edit = new QLineEdit(text, parent);
    edit->setObjectName(name);
    edit->setPlaceholderText(hint);
    edit->setMinimumHeight(PosTheme::kControlHeight);
    return edit;
}

QLabel* groupNote(const QString& text, QWidget* parent) {
    QLabel* note = loyaltyNote(text, QString(), parent);
    note->setStyleSheet(QStringLiteral("border: none;"));
    return note;
}

// Long labels may be narrower than they would like on a phone: the button
// gives way rather than pushing the card past the screen.
PosButton* shrinkable(PosButton* b) {
    // Call this after text and icon are set: the size hint is read once and becomes the upper
    // limit. A button with a hint of 260 px narrows in a 200 px column and stays at 260 in a wide
    // one, because the Ignored policy would otherwise let it take all the width.
    b->setMaximumWidth(b->sizeHint().width());
    b->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    return b;
}

PosButton* softLink(const QString& text, const QString& name, QWidget* parent) {
    auto* b = new PosButton(PosButtonKind::text, text, parent);
    b->setObjectName(name);
    // The icon goes on before shrinkable measures the button, so its width is part of the limit.
    b->setMaterialIcon(MaterialIcon::openInNew, 18);
    return shrinkable(b);
}

PosButton* outlineAction(const QString& text, MaterialIcon icon, const QString& name,
                         QWidget* parent) {
    auto* b = new PosButton(PosButtonKind::outlined, text, parent);
    b->setObjectName(name);
    b->setMaterialIcon(icon, 20);
    // Zero asks for no least width, which leaves shrinkable free to narrow the button; only the
    // height is held at the touch size.
    b->setMinimumTouchSize({0, PosTheme::kMinTouch});
    return shrinkable(b);
}

}  // namespace

// The demo state is read from the session once, here; a session that changes later does not switch
// the layout of an open page.
OnlineOrderSettingsPage::OnlineOrderSettingsPage(EngineContext& ctx, UrlLauncher launcher,
                                                 QWidget* parent)
    : QWidget(parent), ctx_(&ctx), launcher_(std::move(launcher)), demo_(demoSession(ctx)) {
    setObjectName(QStringLiteral("online_order_settings_page"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    if (demo_) {
        layout->addWidget(new DemoRestrictedPage(QStringLiteral("เชื่อมต่อ LINE และออเดอร์ออนไลน์")));
        // Skipping build leaves the widget pointers null. liffLink, refreshBar, toggleToken, the
        // QR action and save all test for this state before they touch a field.
        return;
    }
    build();
}

// Runs once, after the constructor has set the outer layout, which the last step reaches through
// layout(). The order inside matters: stored values go in first, then the edit signals are
// connected, then the token is masked.
void OnlineOrderSettingsPage::build() {
    const ShopSettings settings = ctx_->providers().read(shopSettingsProvider);
    enabled_ = settings.onlineOrdersEnabled;

    // Kept as a member because refreshBar gives it a press handler, or takes it away, as the
    // unsaved state changes.
    barSave_ = new PosAppBarSaveButton;
    barSave_->setObjectName(QStringLiteral("online_bar_save"));
    PosChromeAppBarOptions barOptions;
    barOptions.backgroundColor = PosTheme::color(PosColors::white);
    barOptions.actions = {barSave_};
    auto* bar = new PosChromeAppBar(QStringLiteral("ตั้งค่าออเดอร์ออนไลน์"), barOptions);

    const LoyaltyFormColumn form = loyaltyFormColumn(QStringLiteral("online_form"), nullptr);
    QWidget* host = form.host;
    QVBoxLayout* column = form.layout;

    const LoyaltySwitchRow toggle = loyaltySwitchRow(QStringLiteral("เปิดรับออเดอร์ออนไลน์"),
                                                     QStringLiteral("online_enabled"), host);
    switch_ = toggle.toggle;
    toggle.subtitle->setText(QStringLiteral("รับออเดอร์จาก LINE เข้า Inbox ในเมนูจัดการร้าน"));
    switch_->setChecked(enabled_);
    // clicked fires on user action only, so the setChecked above, or a later one from code, does
    // not mark the page as edited.
    connect(switch_, &QCheckBox::clicked, this, [this](bool on) {
        enabled_ = on;
        markUnsaved();
    });
    column->addWidget(toggle.row);

    column->addWidget(loyaltyHeading(QStringLiteral("เชื่อมกับ LINE (ตั้งครั้งเดียว)"), host));
    auto* card = new QFrame(host);
    card->setObjectName(QStringLiteral("online_line_card"));
    // The id selector keeps the border on this frame. A plain QFrame rule would also match the
    // labels inside, since QLabel derives from QFrame.
    card->setStyleSheet(
        QStringLiteral("QFrame#online_line_card { background: #FFFFFF; border: 1px solid %1; "
                       "border-radius: %2px; }")
            .arg(PosTheme::color(PosColors::line).name())
            .arg(PosTheme::kCardRadius));
    auto* groups = new QVBoxLayout(card);
    groups->setContentsMargins(16, 16, 16, 16);
    groups->setSpacing(8);

    // The account id.
    groups->addWidget(groupLabel(QStringLiteral("LINE ID ของร้าน (สำหรับ QR เพิ่มเพื่อน)"), card));
    // An empty stored id is put in as real text, "@yourshop", not just as a hint. runSave turns
    // that text back into an empty id.
    lineId_ = inputField(QStringLiteral("online_line_id"), placeholder(),
                         settings.lineId.isEmpty() ? placeholder() : settings.lineId, card);
    groups->addWidget(lineId_);
    groups->addWidget(
        groupNote(QStringLiteral("ดูได้ในแอป LINE OA — ใช้สร้าง QR ให้ลูกค้าเพิ่มเพื่อน"), card));
    PosButton* openOa = softLink(QStringLiteral("เปิด LINE Official Account Manager"),
                                 QStringLiteral("online_open_oa"), card);
    openOa->setOnPressed(
        [this] { openLink(QLatin1String(settings::kLineOaManagerUrl) + QLatin1Char('/')); });
    groups->addWidget(openOa);
    PosButton* showQr = outlineAction(QStringLiteral("แสดง QR LINE บนจอลูกค้า"), kQrIcon,
                                      QStringLiteral("online_show_qr"), card);
    showQr->setOnPressed([this] { showLineQrOnCustomerDisplay(); });
    groups->addWidget(showQr);
    groups->addSpacing(8);

    // The LIFF app id.
    groups->addWidget(groupLabel(QStringLiteral("LIFF ID (ไม่บังคับ)"), card));
    // Here the example is a hint only, so an empty LIFF id stays an empty field and needs no
    // filtering on save.
    liffId_ = inputField(QStringLiteral("online_liff_id"),
                         QStringLiteral("ตัวอย่าง: ") + QLatin1String(kLiffIdExample),
                         settings.liffId, card);
    groups->addWidget(liffId_);
    groups->addWidget(groupNote(QStringLiteral("ให้ลูกค้าที่สั่งผ่าน LINE ได้รับแจ้งสถานะอัตโนมัติ"), card));
    PosButton* openLiffConsole =
        softLink(QStringLiteral("เปิด LINE Developers Console เพื่อดู LIFF ID"),
                 QStringLiteral("online_open_liff_console"), card);
    openLiffConsole->setOnPressed([this] {
        openLink(QLatin1String(settings::kLineDevelopersUrl) + QStringLiteral("/console/"));
    });
    groups->addWidget(openLiffConsole);
    PosButton* copyLiff = outlineAction(QStringLiteral("คัดลอกลิงก์สำหรับใส่ใน LIFF"), kLinkIcon,
                                        QStringLiteral("online_copy_liff"), card);
    // The link is built at press time from the field, saved or not. Without an id it is empty, and
    // copy answers with its notice.
    copyLiff->setOnPressed([this] { copy(liffLink()); });
    groups->addWidget(copyLiff);
    groups->addSpacing(8);

    // The channel access token.
    groups->addWidget(groupLabel(QStringLiteral("LINE OA Channel Access Token (ไม่บังคับ)"), card));
    auto* tokenRow = new QHBoxLayout;
    tokenRow->setSpacing(8);
    token_ = inputField(QStringLiteral("online_token"), QStringLiteral("Channel access token"),
                        settings.lineChannelAccessToken, card);
    // The masked form draws "•", as the note says.
    token_->setStyleSheet(QStringLiteral("lineedit-password-character: 8226;"));
    tokenRow->addWidget(token_, 1);
    // Created without a label; the toggleToken call at the end of build sets the text together
    // with the echo mode.
    tokenToggle_ = new PosButton(PosButtonKind::outlined, QString(), card);
    tokenToggle_->setObjectName(QStringLiteral("online_token_toggle"));
    tokenToggle_->setMinimumTouchSize({72, PosTheme::kControlHeight});
    tokenToggle_->setOnPressed([this] { toggleToken(); });
    tokenRow->addWidget(tokenToggle_);
    groups->addLayout(tokenRow);
    groups->addWidget(groupNote(
        QStringLiteral("ระบบเก็บ Token เดิมไว้และแสดงเป็นจุดเพื่อความปลอดภัย · กด “แสดง” เมื่อต้องการตรวจสอบ"),
        card));
    PosButton* openTokenConsole =
        softLink(QStringLiteral("เปิด LINE Developers Console เพื่อออก Token"),
                 QStringLiteral("online_open_token_console"), card);
    openTokenConsole->setOnPressed([this] {
        openLink(QLatin1String(settings::kLineDevelopersUrl) + QStringLiteral("/console/"));
    });
    groups->addWidget(openTokenConsole);
    column->addWidget(card);

    auto* saveButton = new PosButton(PosButtonKind::filled, QStringLiteral("บันทึกการตั้งค่า"), host);
    saveButton->setObjectName(QStringLiteral("online_save"));
    saveButton->setMinimumTouchSize({0, PosTheme::kControlHeight});
    saveButton->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // This button saves whether or not there are edits, unlike the app-bar one, which has a
    // handler only while unsaved_ is true.
    saveButton->setOnPressed([this] { save(); });
    column->addWidget(saveButton);

    auto* back = new PosButton(PosButtonKind::text, QStringLiteral("กลับ / ไปดู Inbox ออเดอร์"), host);
    back->setObjectName(QStringLiteral("online_back"));
    back->setMaterialIcon(MaterialIcon::inbox, 20);
    back->setMinimumTouchSize({0, PosTheme::kMinTouch});
    back->setOnPressed([this] {
        // The navigator is looked up at press time, when the page sits in its route. With no
        // navigator, or nothing to go back to, the press does nothing.
        if (platform::Navigator* nav = platform::Navigator::of(this); nav && nav->canPop())
            nav->maybePop();
    });
    column->addWidget(back, 0, Qt::AlignHCenter);
    column->addStretch(1);

    PosWorkspaceOptions options;
    options.backgroundColor = PosTheme::color(PosColors::white);
    layout()->addWidget(new PosWorkspace(bar, form.scroll, options));

    // Set after the stored values went in: only the user's edits count.
    for (QLineEdit* edit : {lineId_, liffId_, token_})
        connect(edit, &QLineEdit::textChanged, this, [this] { markUnsaved(); });
    // Starting from true makes the toggle land on hidden: the flag turns false, the field goes to
    // Password mode and the button offers to show. Without this the field would keep QLineEdit's
    // Normal mode and display the stored token.
    tokenShown_ = true;
    toggleToken();
    // Nothing is unsaved yet, so this leaves the app-bar button without a handler.
    refreshBar();
}

// Reads the live field rather than the stored settings. " 1234567890-AbCdEfGh " yields the host, a
// slash and the id without its spaces; blank text yields an empty string, not a bare host.
QString OnlineOrderSettingsPage::liffLink() const {
    const QString id = liffId_ ? liffId_->text().trimmed() : QString();
    return id.isEmpty() ? QString() : QLatin1String(settings::kLiffHost) + QLatin1Char('/') + id;
}

// Edits are not compared with the stored values: typing a letter and deleting it again still
// counts as a change. A successful save clears the flag.
void OnlineOrderSettingsPage::markUnsaved() {
    unsaved_ = true;
    refreshBar();
}

void OnlineOrderSettingsPage::refreshBar() {
    if (!barSave_) return;
    if (unsaved_)
        barSave_->setOnPressed([this] { save(); });
    else
        barSave_->setOnPressed({});
}

// Changing the echo mode leaves the text alone, so textChanged stays silent and showing the token
// does not count as an edit.
void OnlineOrderSettingsPage::toggleToken() {
    if (!token_) return;
    tokenShown_ = !tokenShown_;
    token_->setEchoMode(tokenShown_ ? QLineEdit::Normal : QLineEdit::Password);
    // While the token is masked, the hints ask an on-screen keyboard not to suggest or remember
    // it; ImhNone lifts that when it is shown.
    token_->setInputMethodHints(tokenShown_ ? Qt::ImhNone
                                            : Qt::ImhHiddenText | Qt::ImhSensitiveData |
                                                  Qt::ImhNoPredictiveText);
    tokenToggle_->setText(tokenShown_ ? QStringLiteral("ซ่อน") : QStringLiteral("แสดง"));
}

void OnlineOrderSettingsPage::openLink(const QString& url) {
    // A launcher given to the constructor wins; an empty one falls back to the system's at the
    // time of the press.
    UrlLauncher launcher = launcher_ ? launcher_ : systemUrlLauncher();
    // The lambda captures nothing and takes link and launcher as parameters on purpose: parameters
    // are kept in the coroutine frame, while captures would die with the temporary lambda as soon
    // as the first suspension returns here.
    platform::detach(
        [](QString link, UrlLauncher open) -> QCoro::Task<void> {
            // A detached task has no caller to take an exception, so it ends here as a debug line
            // that carries the error type only.
            try {
                co_await openUrl(std::move(link), std::move(open));
            } catch (const std::exception& e) {
                // Not shown: the page stays as it was.
                platform::debugLog(
                    QStringLiteral("line site open failed (%1)").arg(platform::errorTypeName(e)));
            }
        }(url, std::move(launcher)),
        QStringLiteral("line site open"));
}

// Text of spaces alone counts as empty; the clipboard then keeps what it held.
void OnlineOrderSettingsPage::copy(const QString& text) {
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty()) {
        showStaffNotice(this, QStringLiteral("ยังไม่มีค่าให้คัดลอก — กรอกข้อมูลก่อน"));
        return;
    }
    if (QClipboard* clipboard = QGuiApplication::clipboard()) clipboard->setText(trimmed);
    showStaffNotice(this, QStringLiteral("คัดลอกลิงก์ LIFF แล้ว"));
}

void OnlineOrderSettingsPage::showLineQrOnCustomerDisplay() {
    if (demo_ || !lineId_) return;
    QString id = lineId_->text().trimmed();
    // An untouched placeholder counts as no id, so no QR is sent for "@yourshop".
    if (id.isEmpty() || id == placeholder()) {
        showStaffNotice(this, QStringLiteral("กรอก LINE ID ของร้านก่อน"));
        return;
    }
    // The link below needs the leading sign: "shop1" becomes "@shop1", while "@shop1" is left as
    // it is.
    if (!id.startsWith(QLatin1Char('@'))) id.prepend(QLatin1Char('@'));

    platform::ProviderContainer& cells = ctx_->providers();
    // In memory only: the display reads the id from here; nothing is stored.
    ShopSettings shown = cells.read(shopSettingsProvider);
    // Starting from the current settings keeps the values this page does not edit. unsaved_ is not
    // cleared, since the typed values still have to be saved.
    shown.lineId = id;
    shown.onlineOrdersEnabled = enabled_;
    shown.liffId = liffId_->text().trimmed();
    shown.lineChannelAccessToken = token_->text().trimmed();
    // Set before the push, so a display that reacts to the snapshot already finds the new id.
    cells.set(shopSettingsProvider, shown);

    CustomerDisplaySnapshot snapshot;
    snapshot.mode = CustomerDisplayMode::lineFriend;
    snapshot.totalHint = 0;
    // The payload field carries the add-friend link here, not a payment: "@shop1" gives a link
    // ending in /R/ti/p/@shop1. The total hint is 0 because no sale is involved.
    snapshot.promptPayPayload =
        QLatin1String(settings::kLineWebHost) + QStringLiteral("/R/ti/p/") + id;
    snapshot.message = QStringLiteral("เพิ่มเพื่อน LINE ") + id;
    cells.read(customerDisplayBridgeProvider).pushLean(snapshot);
    showStaffNotice(this, QStringLiteral("ส่ง QR LINE ไปจอลูกค้าแล้ว — เปิดหน้าจอลูกค้าเพื่อแสดง"));
}

void OnlineOrderSettingsPage::save() {
    if (demo_) return;
    // The QPointer lets the coroutine notice that the page is gone. The context goes along as a
    // plain pointer, so it must outlive the task.
    platform::detach(runSave(QPointer<OnlineOrderSettingsPage>(this), ctx_),
                     QStringLiteral("online order settings save"));
}

QCoro::Task<void> OnlineOrderSettingsPage::runSave(QPointer<OnlineOrderSettingsPage> self,
                                                   EngineContext* ctx) {
    platform::ProviderContainer& cells = ctx->providers();
    // A refusal ends the save before the form is read; the edits stay on the page as unsaved.
    if (!allowStaffSetting(cells, self, StaffPermission::onlineOrders)) co_return;
    // Works on a copy of the current settings so that values edited elsewhere survive. The form is
    // read in full before the co_await, because self may be null after it.
    ShopSettings next = cells.read(shopSettingsProvider);
    const QString id = self->lineId_->text().trimmed();
    next.onlineOrdersEnabled = self->enabled_;
    // "@yourshop" is stored as an empty id, and build turns that back into the placeholder the
    // next time the page opens.
    next.lineId = id == placeholder() ? QString() : id;
    next.liffId = self->liffId_->text().trimmed();
    next.lineChannelAccessToken = self->token_->text().trimmed();
    // Together these two tell the outcomes apart: a StateError fills failure with text for the
    // user, other exceptions leave both at their defaults, and success sets saved.
    bool saved = false;
    QString failure;
    try {
        saved = co_await persistShopSettings(*ctx, next);
    } catch (const platform::StateError& e) {
        // The credential store's refusal; its text names no secret.
        platform::debugLog(QStringLiteral("online order settings save failed (StateError)"));
        failure = e.message();
    } catch (const std::exception& e) {
        platform::debugLog(QStringLiteral("online order settings save failed (%1)")
                               .arg(platform::errorTypeName(e)));
    }
    // The page may have closed during the wait. The save itself has finished by now, so only the
    // feedback is dropped.
    if (!self) co_return;
    if (!failure.isEmpty()) {
        showStaffNotice(self, failure);
        co_return;
    }
    // Reached on a false result and on the exceptions that were only logged. unsaved_ stays true,
    // so the app-bar save remains available for another try.
    if (!saved) co_return;
    self->unsaved_ = false;
    self->refreshBar();
    showStaffNotice(self, QStringLiteral("บันทึกการตั้งค่าออเดอร์ออนไลน์แล้ว"));
}

void registerOnlineOrderSettingsPage(EngineContext& ctx) {
    registerRoutePage(ctx, QStringLiteral("/admin/settings/online-orders"),
                      [](EngineContext& engine, const platform::RouterState&) -> QWidget* {
                          // No launcher is passed, so links from this route open with the
                          // system's.
                          return new OnlineOrderSettingsPage(engine);
                      });
}

}  // namespace korvanta
