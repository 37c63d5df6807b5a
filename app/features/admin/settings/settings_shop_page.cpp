/*
 * Shows the shop's details to the owner who opened the page and a plain notice to others. The
 * constructor takes the session and a form copy of the settings; rebuild() then switches a stack
 * between the notice and the owner's body whenever the session or the ownership changes. Fields
 * write into form_ as they are edited, and refresh() brings the VAT and logo widgets in line with
 * it. Picking a logo and saving run as detached coroutines, which test the page pointer and the
 * ownership again after their waits. A save lays form_ over the settings as they stand at that
 * moment.
 */
#include "app/features/admin/settings/settings_shop_page.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QStackedLayout>
#include <QVBoxLayout>

#include "app/core/providers/app_cells.h"
#include "app/core/routing/route_table.h"
#include "app/core/shop_scope/shop_sync_reach.h"
#include "app/core/ui/pos_app_bar.h"
#include "app/core/ui/pos_button.h"
#include "app/core/ui/pos_save_button.h"
#include "app/core/ui/pos_theme.h"
#include "app/core/ui/pos_workspace.h"
#include "app/features/admin/loyalty/loyalty_form_kit.h"
#include "app/features/admin/security/settings_security_section.h"
#include "app/features/admin/settings/settings_section_card.h"
#include "app/features/admin/settings/shop_social_link_card.h"
#include "app/features/admin/staff/staff_setting_guards.h"
#include "app/services/media/product_image_codec.h"
#include "app/services/settings/shop_settings_hydration.h"
#include "app/services/staff/staff_cells.h"
#include "platform/async/async.h"
#include "platform/errors/errors.h"
#include "platform/log/log.h"
#include "platform/state/engine_context.h"
#include "platform/state/provider_container.h"

namespace korvanta {

using platform::EngineContext;

namespace {

const char* const kOwnerOnly = "เจ้าของร้านเท่านั้นที่ตั้งค่าข้อมูลร้านและบัญชีได้";
const char* const kReceiptHelp = "แสดงบนใบเสร็จ / ใบกำกับภาษี";
constexpr int kLogoPreview = 72;

void notice(QWidget* page, const QString& text) { showStaffNotice(page, text); }

// Label, the field and an optional help line.
QWidget* fieldBlock(const QString& label, QWidget* field, const QString& help, QWidget* parent) {
    auto* block = new QWidget(parent);
    auto* column = new QVBoxLayout(block);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    auto* title = new QLabel(label, block);
    title->setWordWrap(true);
    PosTheme::thai(PosTheme::color(PosColors::ink), 14, 700).applyTo(title);
    column->addWidget(title);
    // The callers create the field under the surrounding body; from here on the block owns it and
    // is destroyed together with it.
    field->setParent(block);
    column->addWidget(field);
    if (!help.isEmpty()) column->addWidget(loyaltyNote(help, QString(), block));
    return block;
}

QLineEdit* lineField(const QString& name, const QString& text, QWidget* parent) {
    auto* edit = new QLineEdit(text, parent);
    edit->setObjectName(name);
    edit->setMinimumHeight(PosTheme::kControlHeight);
    return edit;
}

// Two lines high; Enter starts a new line.
QPlainTextEdit* twoLineField(const QString& name, const QString& text, QWidget* parent) {
    auto* edit = new QPlainTextEdit(text, parent);
    edit->setObjectName(name);
    // Tab moves on to the next field instead of putting a tab character into the receipt text.
    edit->setTabChangesFocus(true);
    const int line = edit->fontMetrics().lineSpacing();
    // Two text lines plus 24 pixels for frame and margins: a line spacing of 20 gives 2 * 20 + 24
    // = 64. The height follows the font at creation and is not adjusted later.
    edit->setFixedHeight(line * 2 + 24);
    return edit;
}

QWidget* column(QWidget* parent, QVBoxLayout** layout) {
    // Gives back two things: the host, which goes into a card or block, and through the out
    // parameter its layout, to which the caller adds the fields. The layout pointer must not be
    // null.
    auto* host = new QWidget(parent);
    *layout = new QVBoxLayout(host);
    (*layout)->setContentsMargins(0, 0, 0, 0);
    (*layout)->setSpacing(12);
    return host;
}

}  // namespace

SettingsShopPage::SettingsShopPage(EngineContext& ctx, QWidget* parent)
    : QWidget(parent), ctx_(&ctx) {
    setObjectName(QStringLiteral("settings_shop_page"));
    platform::ProviderContainer& cells = ctx.providers();
    // The session of the opening is held for the page's whole life. Every later ownership check
    // compares against it, and the shared pointer keeps the record alive after the session cell
    // has moved on.
    opened_ = cells.read(sessionProvider);
    // Filled once. A settings change from elsewhere does not reach the fields, so it cannot
    // overwrite what is being typed.
    form_ = ShopSettingsForm::from(cells.read(shopSettingsProvider));

    stack_ = new QStackedLayout(this);
    stack_->setContentsMargins(0, 0, 0, 0);

    auto* noticeText = new QLabel(QString::fromUtf8(kOwnerOnly));
    noticeText->setObjectName(QStringLiteral("shop_owner_settings_notice"));
    noticeText->setAlignment(Qt::AlignCenter);
    noticeText->setWordWrap(true);
    PosTheme::thai(PosTheme::color(PosColors::ink), 16, 600).applyTo(noticeText);
    PosChromeAppBarOptions barOptions;
    barOptions.backgroundColor = PosTheme::color(PosColors::white);
    PosWorkspaceOptions options;
    options.backgroundColor = PosTheme::color(PosColors::white);
    notice_ = new PosWorkspace(new PosChromeAppBar(QStringLiteral("ข้อมูลร้าน"), barOptions),
                               noticeText, options);
    // The notice goes into the stack before the first rebuild(), which needs it there as the page
    // for anyone who is not the owner.
    stack_->addWidget(notice_);

    // Either cell can change the answer of isOwnerPage(), so both lead to rebuild(). The direct
    // call below chooses the first page without waiting for a change.
    cells.watch(sessionProvider, this, [this] { rebuild(); });
    cells.watch(isShopOwnerProvider, this, [this] { rebuild(); });
    rebuild();
}

bool SettingsShopPage::isOwnerPage() const {
    return isCurrentShopOwner(ctx_->providers(), opened_.get());
}

// Can run any number of times: the body is built only when there is none and dropped only when
// there is one, so a repeated change with the same answer just selects the same page again.
void SettingsShopPage::rebuild() {
    const bool owner = isOwnerPage();
    if (owner && !owner_) {
        owner_ = buildOwnerBody();
        stack_->addWidget(owner_);
    }
    // The owner's widgets go once the page is not theirs: a later owner
    // must open the page anew.
    if (!owner && owner_) {
        // deleteLater() puts the destruction off until the event loop runs, so a widget whose
        // signal led here is not destroyed in the middle of its own call. The pointers are cleared
        // at once, since they lead into the body that is about to go.
        owner_->deleteLater();
        owner_ = nullptr;
        vatRate_ = nullptr;
        pricesIncludeVat_ = nullptr;
        logoPreview_ = nullptr;
        logoRemove_ = nullptr;
    }
    stack_->setCurrentWidget(owner ? owner_ : notice_);
}

// Builds the body from form_, not from the stored settings. The first refresh() has to be queued:
// rebuild() sets owner_ only after this method returns, and refresh() does nothing while owner_ is
// null. Should the body be dropped before the queued call runs, that same test ends it.
QWidget* SettingsShopPage::buildOwnerBody() {
    auto* barSave = new PosAppBarSaveButton([this] { save(); });
    barSave->setObjectName(QStringLiteral("shop_bar_save"));
    PosChromeAppBarOptions barOptions;
    barOptions.backgroundColor = PosTheme::color(PosColors::white);
    barOptions.actions = {barSave};
    auto* bar = new PosChromeAppBar(QStringLiteral("ข้อมูลร้าน"), barOptions);

    const LoyaltyFormColumn page = loyaltyFormColumn(QStringLiteral("shop_form"), nullptr);
    QWidget* host = page.host;
    QVBoxLayout* layout = page.layout;
    layout->addWidget(
        loyaltyInfoBox(MaterialIcon::cloud,
                       {QStringLiteral("ชื่อร้าน ที่อยู่ เบอร์ VAT PromptPay โลโก้ร้าน ซิงค์ข้ามเครื่องอัตโนมัติ "
                                       "เมื่อบันทึก — เครื่องอื่นกดปุ่ม「ซิงค์」ที่หน้าขาย หรือเปิดแอปใหม่")},
                       QStringLiteral("shop_sync_info"), host));

    // Each text goes straight into the form; only the logo and VAT parts
    // need a redraw.
    auto bindLine = [this](QLineEdit* edit, QString ShopSettingsForm::*field) {
        // The member pointer says which text of the form the field feeds, so one lambda serves
        // every single-line field. The edit is returned to let the call be nested inside
        // fieldBlock().
        connect(edit, &QLineEdit::textChanged, this,
                [this, field](const QString& t) { form_.*field = t; });
        return edit;
    };
    auto bindText = [this](QPlainTextEdit* edit, QString ShopSettingsForm::*field) {
        // textChanged of QPlainTextEdit carries no text, unlike that of QLineEdit, so the edit is
        // captured and asked for it.
        connect(edit, &QPlainTextEdit::textChanged, this,
                [this, edit, field] { form_.*field = edit->toPlainText(); });
        return edit;
    };

    QVBoxLayout* shopColumn = nullptr;
    QWidget* shopBody = column(host, &shopColumn);
    shopColumn->addWidget(
        fieldBlock(QStringLiteral("ชื่อร้าน"),
                   bindLine(lineField(QStringLiteral("shop_name"), form_.shopName, shopBody),
                            &ShopSettingsForm::shopName),
                   QString(), shopBody));
    shopColumn->addWidget(
        fieldBlock(QStringLiteral("ที่อยู่"),
                   bindText(twoLineField(QStringLiteral("shop_address"), form_.address, shopBody),
                            &ShopSettingsForm::address),
                   QString::fromUtf8(kReceiptHelp), shopBody));
    QLineEdit* phone = bindLine(lineField(QStringLiteral("shop_phone"), form_.phone, shopBody),
                                &ShopSettingsForm::phone);
    // The hint steers an on-screen keyboard towards dialling characters. No validator is set, so a
    // physical keyboard can still enter other text.
    phone->setInputMethodHints(Qt::ImhDialableCharactersOnly);
    shopColumn->addWidget(
        fieldBlock(QStringLiteral("เบอร์โทร"), phone, QString::fromUtf8(kReceiptHelp), shopBody));
    layout->addWidget(new SettingsSectionCard(QStringLiteral("ข้อมูลร้าน"),
                                              QStringLiteral("ชื่อร้านและข้อมูลติดต่อที่แสดงบนใบเสร็จ"),
                                              MaterialIcon::storefront, shopBody, host));

    layout->addWidget(new ShopSocialLinkCard(*ctx_, host));
    layout->addWidget(new ShopSecurityCards(*ctx_, host));

    QVBoxLayout* taxColumn = nullptr;
    QWidget* taxBody = column(host, &taxColumn);
    taxColumn->addWidget(fieldBlock(
        QStringLiteral("ชื่อในใบกำกับภาษี / นิติบุคคล"),
        bindLine(lineField(QStringLiteral("shop_tax_company"), form_.taxCompanyName, taxBody),
                 &ShopSettingsForm::taxCompanyName),
        QStringLiteral("ว่างไว้จะใช้ชื่อร้านแทน"), taxBody));
    auto* taxId = new LoyaltyNumberField(false, taxBody);
    taxId->setObjectName(QStringLiteral("shop_tax_id"));
    // The text is set before bindLine() connects the field, so filling it does not write back into
    // the form.
    taxId->setText(form_.taxId);
    bindLine(taxId, &ShopSettingsForm::taxId);
    taxColumn->addWidget(fieldBlock(QStringLiteral("เลขประจำตัวผู้เสียภาษีอากร"), taxId,
                                    QStringLiteral("13 หลัก ตามสรรพากร"), taxBody));
    QLineEdit* branch =
        bindLine(lineField(QStringLiteral("shop_branch"), form_.branchName, taxBody),
                 &ShopSettingsForm::branchName);
    branch->setPlaceholderText(QStringLiteral("สำนักงานใหญ่"));
    taxColumn->addWidget(fieldBlock(QStringLiteral("สาขา"), branch, QString(), taxBody));

    const LoyaltySwitchRow vat =
        loyaltySwitchRow(QStringLiteral("เปิด VAT"), QStringLiteral("shop_vat_enabled"), taxBody);
    vat.subtitle->setText(QStringLiteral("คำนวณภาษีมูลค่าเพิ่มในการขาย"));
    // Set before the signal is connected, so the stored state does not count as a press. Later
    // presses go through refresh(), which opens or locks the rate and the price switch.
    vat.toggle->setChecked(form_.vatEnabled);
    connect(vat.toggle, &QCheckBox::toggled, this, [this](bool on) {
        form_.vatEnabled = on;
        refresh();
    });
    taxColumn->addWidget(vat.row);
    const LoyaltyFieldBlock rate =
        loyaltyField(QStringLiteral("shop_vat_rate"), QStringLiteral("อัตรา VAT"),
                     QStringLiteral("ค่ามาตรฐานของไทยคือ 7"), QStringLiteral("%"), true, taxBody);
    // Kept as a member because refresh() enables and disables it; fields that only feed the form
    // need no member.
    vatRate_ = rate.edit;
    vatRate_->setText(form_.vatRatePercent);
    bindLine(vatRate_, &ShopSettingsForm::vatRatePercent);
    taxColumn->addWidget(rate.block);
    const LoyaltySwitchRow includes = loyaltySwitchRow(
        QStringLiteral("ราคารวม VAT แล้ว"), QStringLiteral("shop_prices_include_vat"), taxBody);
    includes.subtitle->hide();
    pricesIncludeVat_ = includes.toggle;
    pricesIncludeVat_->setChecked(form_.pricesIncludeVat);
    connect(pricesIncludeVat_, &QCheckBox::toggled, this,
            [this](bool on) { form_.pricesIncludeVat = on; });
    taxColumn->addWidget(includes.row);
    layout->addWidget(new SettingsSectionCard(QStringLiteral("ภาษี / VAT"),
                                              QStringLiteral("ข้อมูลบนใบเสร็จ · คำนวณ VAT · พิมพ์ลงสลิป"),
                                              MaterialIcon::store, taxBody, host));

    layout->addWidget(loyaltyHeading(QStringLiteral("โลโก้ร้าน (ใบกำกับภาษี)"), host));
    auto* logoRow = new QHBoxLayout;
    logoRow->setSpacing(12);
    // Left empty here; the queued refresh() puts in the logo or the placeholder.
    logoPreview_ = new QLabel(host);
    logoPreview_->setObjectName(QStringLiteral("shop_logo_preview"));
    logoPreview_->setFixedSize(kLogoPreview, kLogoPreview);
    logoPreview_->setAlignment(Qt::AlignCenter);
    logoPreview_->setStyleSheet(
        QStringLiteral("QLabel { background: %1; border: 1px solid %2; border-radius: 12px; }")
            .arg(PosTheme::color(PosColors::white).name(), QColor(0xE2, 0xE8, 0xF0).name()));
    logoRow->addWidget(logoPreview_);
    auto* pick = new PosButton(PosButtonKind::outlined, QStringLiteral("เลือกรูป"), host);
    pick->setObjectName(QStringLiteral("shop_logo_pick"));
    pick->setOnPressed([this] { pickLogo(); });
    logoRow->addWidget(pick);
    logoRemove_ = new PosButton(PosButtonKind::text, QStringLiteral("ลบโลโก้"), host);
    logoRemove_->setObjectName(QStringLiteral("shop_logo_remove"));
    logoRemove_->setOnPressed([this] { removeLogo(); });
    logoRow->addWidget(logoRemove_);
    logoRow->addStretch(1);
    layout->addLayout(logoRow);

    const LoyaltyFieldBlock cost = loyaltyField(
        QStringLiteral("shop_cost_percent"), QStringLiteral("ต้นทุนประมาณ (% ของราคาขาย)"),
        QStringLiteral("ใช้เป็นค่าเริ่มต้นตอนกำหนดราคาเอง / ประมาณกำไร"), QStringLiteral("%"), true,
        host);
    cost.edit->setText(form_.costPercent);
    bindLine(cost.edit, &ShopSettingsForm::costPercent);
    layout->addWidget(cost.block);
    layout->addWidget(
        fieldBlock(QStringLiteral("ข้อความท้ายใบเสร็จ"),
                   bindText(twoLineField(QStringLiteral("shop_footer"), form_.footer, host),
                            &ShopSettingsForm::footer),
                   QString(), host));

    auto* saveButton = new PosButton(PosButtonKind::filled, QStringLiteral("บันทึก"), host);
    saveButton->setObjectName(QStringLiteral("shop_save"));
    saveButton->setMinimumTouchSize({0, PosTheme::kControlHeight});
    saveButton->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    saveButton->setOnPressed([this] { save(); });
    layout->addWidget(saveButton);
    layout->addStretch(1);

    PosWorkspaceOptions options;
    options.backgroundColor = PosTheme::color(PosColors::white);
    auto* body = new PosWorkspace(bar, page.scroll, options);
    // refresh() reaches these through the members set above.
    QMetaObject::invokeMethod(
        this, [this] { refresh(); }, Qt::QueuedConnection);
    return body;
}

// Derives the state of the widgets from form_ alone, so it can be called after any change to the
// form. It does not touch the texts. With VAT off the rate and the price switch are locked but
// keep their values, and a save still stores them.
void SettingsShopPage::refresh() {
    if (!owner_) return;
    vatRate_->setEnabled(form_.vatEnabled);
    pricesIncludeVat_->setEnabled(form_.vatEnabled);
    const bool shown = form_.logoShown();
    QPixmap pixmap;
    // Bytes that do not decode leave the pixmap null, and the storefront icon is shown as it is
    // without a logo.
    if (shown) pixmap.loadFromData(*form_.logo);
    if (!pixmap.isNull()) {
        // Fits the picture into 72 - 8 = 64 pixels a side, which leaves 4 around it for the
        // border. A logo of 300 x 150 becomes 64 x 32.
        logoPreview_->setPixmap(pixmap.scaled(kLogoPreview - 8, kLogoPreview - 8,
                                              Qt::KeepAspectRatio, Qt::SmoothTransformation));
    } else {
        logoPreview_->setPixmap(
            materialIconImage(MaterialIcon::storefront, PosTheme::color(PosColors::slate), 32)
                .pixmap(32, 32));
    }
    // Follows the form and not the decoded pixmap, so a logo that cannot be drawn can still be
    // removed.
    logoRemove_->setVisible(shown);
}

// Changes the form only; the stored logo stays until a save. The separate mark tells a removal
// apart from a form that had no logo to begin with.
void SettingsShopPage::removeLogo() {
    form_.logo.reset();
    form_.logoRemoved = true;
    refresh();
}

void SettingsShopPage::pickLogo() {
    platform::detach(runPick(QPointer<SettingsShopPage>(this), ctx_),
                     QStringLiteral("shop logo pick"));
}

// Static, with the page as a QPointer, because the page can be destroyed while the picker is open
// or the picture is being compressed. A member coroutine would go on with a dangling this.
QCoro::Task<void> SettingsShopPage::runPick(QPointer<SettingsShopPage> self, EngineContext* ctx) {
    platform::ProviderContainer& cells = ctx->providers();
    if (!self || !allowShopOwnerSetting(cells, self, self->opened_.get())) co_return;
    QByteArray logo;
    try {
        const std::optional<ProductImageResult> picked =
            co_await ProductImageCodec::pick(self, ProductImageSource::gallery);
        // No result means nothing was picked: the form stays as it is and no notice appears.
        if (!picked) co_return;
        const ProductImageResult small = co_await ProductImageCodec::compress(
            picked->bytes, ShopSettingsForm::kLogoMaxSide, ShopSettingsForm::kLogoMaxBytes);
        logo = small.bytes;
    } catch (const std::exception& e) {
        platform::debugLog(QStringLiteral("shop logo pick failed: ") + platform::errorTypeName(e));
        if (self) notice(self, QStringLiteral("อ่านรูปไม่ได้ — ลองเลือกรูปอื่น"));
        co_return;
    }
    // Asked a second time because both the page and the ownership may have changed during the two
    // waits above.
    if (!self || !allowShopOwnerSetting(cells, self, self->opened_.get())) co_return;
    // The removal mark must be cleared along with the new bytes. If it stayed set after a remove
    // and a pick, applyTo() would drop the picture just chosen.
    self->form_.logo = logo;
    self->form_.logoRemoved = false;
    self->refresh();
}

void SettingsShopPage::save() {
    platform::detach(runSave(QPointer<SettingsShopPage>(this), ctx_),
                     QStringLiteral("shop settings save"));
}

// Works in two stages: first the logo is brought within its limits, then the form is laid over the
// settings and persisted. A logo that cannot be read ends the save before anything is stored,
// texts included.
QCoro::Task<void> SettingsShopPage::runSave(QPointer<SettingsShopPage> self, EngineContext* ctx) {
    platform::ProviderContainer& cells = ctx->providers();
    if (!self || !allowShopOwnerSetting(cells, self, self->opened_.get())) co_return;
    if (!self->form_.logoRemoved && self->form_.logo) {
        // A copy to compare with after the wait, since the form can be edited meanwhile.
        const QByteArray before = *self->form_.logo;
        QByteArray within;
        try {
            within = co_await shopLogoWithinLimits(before);
        } catch (const std::exception& e) {
            platform::debugLog(QStringLiteral("shop logo check failed: ") +
                               platform::errorTypeName(e));
            if (self) notice(self, QStringLiteral("อ่านโลโก้ไม่ได้ — กรุณาเลือกรูปใหม่"));
            co_return;
        }
        if (!self) co_return;
        // A pick while this waited wins.
        if (self->form_.logo == before) self->form_.logo = within;
    }
    // Covers the wait for the logo check, after which the session may belong to someone else.
    if (!self || !allowShopOwnerSetting(cells, self, self->opened_.get())) co_return;
    const SessionPtr session = cells.read(sessionProvider);
    // Reads the settings now and not at the opening, so values the form does not hold keep their
    // latest state. The result is a separate copy: what is typed while it is being stored waits
    // for the next save.
    const ShopSettings next = self->form_.applyTo(cells.read(shopSettingsProvider), session.get());
    const bool logoChanged = self->form_.logoRemoved;
    bool saved = false;
    try {
        // An error leaves saved false, so a thrown failure and a returned false end in the same
        // notice.
        saved = co_await persistShopSettings(*ctx, next, logoChanged);
    } catch (const std::exception& e) {
        platform::debugLog(QStringLiteral("shop settings save failed: ") +
                           platform::errorTypeName(e));
    }
    if (!self) co_return;
    // Without a session the second argument is false, and the wording for a syncing shop is used.
    notice(self, shopSettingsSavedNotice(saved, session && shopNeverSyncs(*ctx, session->storeId)));
}

// Picks one of four texts. Only a shop that syncs is told to check the connection after a failure;
// one kept on this device is just asked to try again.
QString shopSettingsSavedNotice(bool saved, bool deviceOnly) {
    if (!saved)
        return deviceOnly ? QStringLiteral("บันทึกไม่สำเร็จ — กรุณาลองใหม่")
                          : QStringLiteral("บันทึกไม่สำเร็จ — ตรวจการเชื่อมต่อแล้วลองใหม่");
    // A shop kept on this device has no other device to reach.
    return deviceOnly ? QStringLiteral("บันทึกข้อมูลร้านแล้ว · เก็บไว้ในเครื่องนี้")
                      : QStringLiteral(
                            "บันทึกข้อมูลร้านแล้ว · ซิงค์ไปทุกเครื่องอัตโนมัติ "
                            "(เครื่องอื่นกด「ซิงค์」หรือเปิดแอปใหม่)");
}

// Each opening of a route makes a new page, and with it a new session snapshot and a new form.
void registerSettingsShopPages(EngineContext& ctx) {
    registerRoutePage(ctx, QStringLiteral("/admin/settings/shop"),
                      [](EngineContext& engine, const platform::RouterState&) -> QWidget* {
                          return new SettingsShopPage(engine);
                      });
    registerRoutePage(ctx, QStringLiteral("/admin/settings/tax"),
                      [](EngineContext& engine, const platform::RouterState&) -> QWidget* {
                          return new SettingsTaxPage(engine);
                      });
}

}  // namespace korvanta
