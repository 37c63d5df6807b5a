/*
 * Shows the shop's points rule as baht per point and writes it back as points per baht. What is
 * visible is worked out in redraw() from enabled_, the field's text, saving_ and the current
 * providers; typing, the switch and provider changes all lead there. For a viewer who may not
 * edit, each redraw copies the stored rule over the form, while an editor's unsaved input is left
 * alone. Saving runs as a detached coroutine that repeats the rights checks, takes its values from
 * the form before it waits, and finds the page again through a QPointer.
 */
#include "app/features/admin/loyalty/settings_points_page.h"

#include <QCheckBox>
#include <QFrame>
#include <QGridLayout>
#include <QLabel>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QVBoxLayout>
#include <cmath>

#include "app/core/points_earn.h"
#include "app/core/providers/app_cells.h"
#include "app/core/ui/pos_app_bar.h"
#include "app/core/ui/pos_button.h"
#include "app/core/ui/pos_elided_label.h"
#include "app/core/ui/pos_notice.h"
#include "app/core/ui/pos_save_button.h"
#include "app/core/ui/pos_theme.h"
#include "app/core/ui/pos_workspace.h"
#include "app/features/admin/loyalty/loyalty_form_kit.h"
#include "app/features/admin/staff/staff_setting_guards.h"
#include "app/services/routing/app_router_cell.h"
#include "app/services/settings/shop_settings_hydration.h"
#include "app/services/staff/staff_cells.h"
#include "platform/async/async.h"
#include "platform/errors/errors.h"
#include "platform/log/log.h"
#include "platform/router/router.h"
#include "platform/state/engine_context.h"
#include "platform/state/provider_container.h"

namespace korvanta {

using platform::EngineContext;

namespace {

// These three arrays run in step and are indexed together with previewValues_, so a new amount
// needs an entry in each of them, a larger array in the header and higher loop bounds.
constexpr double kPreviewAmounts[] = {100, 250, 1000};
const char* const kPreviewLabels[] = {"ซื้อ 100 บาท", "ซื้อ 250 บาท", "ซื้อ 1,000 บาท"};
const char* const kPreviewNames[] = {"points_preview_100", "points_preview_250",
                                     "points_preview_1000"};
const QString kDefaultBaht = QStringLiteral("25");

// Whether a stored rate means automatic points.
bool rateOn(double rate) { return rate > 0 && std::isfinite(1 / rate); }

}  // namespace

// Unreadable text, zero and negative figures all come out as 0, so callers test for a value above
// 0 before they divide by it.
double SettingsPointsPage::bahtValue(const QString& text) {
    const std::optional<double> value = readLoyaltyNumber(text);
    return value && *value > 0 ? *value : 0;
}

SettingsPointsPage::SettingsPointsPage(EngineContext& ctx, QWidget* parent)
    : QWidget(parent), ctx_(&ctx) {
    setObjectName(QStringLiteral("settings_points_page"));

    barSave_ = new PosAppBarSaveButton([this] { save(); });
    barSave_->setObjectName(QStringLiteral("points_bar_save"));
    PosChromeAppBarOptions barOptions;
    barOptions.backgroundColor = PosTheme::color(PosColors::white);
    barOptions.actions = {barSave_};
    bar_ = new PosChromeAppBar(QStringLiteral("ตั้งค่าแต้ม"), barOptions);

    const LoyaltyFormColumn form = loyaltyFormColumn(QStringLiteral("points_card"), nullptr);
    QScrollArea* scroll = form.scroll;
    QWidget* columnHost = form.host;
    QVBoxLayout* column = form.layout;

    viewerNote_ = loyaltyNote(QStringLiteral("ใช้กติกาแต้มที่เจ้าของร้านตั้งค่า · พนักงานเปลี่ยนการตั้งค่าไม่ได้"),
                              QStringLiteral("points_viewer_note"), columnHost);
    PosTheme::thai(PosTheme::color(PosColors::roseError), 13, 600).applyTo(viewerNote_);
    column->addWidget(viewerNote_);

    column->addWidget(loyaltyInfoBox(
        MaterialIcon::loyalty,
        {QStringLiteral("เมื่อเปิดใช้งาน ระบบจะสะสมแต้มให้อัตโนมัติหลังขายสำเร็จ ถ้าตะกร้ามีสมาชิก และสินค้านั้นเปิด "
                        "“สะสมแต้ม”"),
         QStringLiteral("ดู/แก้แต้มรายคนได้ที่ หลังบ้าน → สมาชิก · แต้ม · เงินเซนต์")},
        QStringLiteral("points_info"), columnHost));

    const LoyaltySwitchRow toggle = loyaltySwitchRow(QStringLiteral("เปิดสะสมแต้มเมื่อขาย"),
                                                     QStringLiteral("points_enabled"), columnHost);
    switch_ = toggle.toggle;
    switchSubtitle_ = toggle.subtitle;
    // clicked is emitted for the user's own presses but not for setChecked(), so redraw() can set
    // the box without coming back through here.
    connect(switch_, &QCheckBox::clicked, this, [this](bool on) { setEnabledByUser(on); });
    column->addWidget(toggle.row);

    const LoyaltyFieldBlock field =
        loyaltyField(QStringLiteral("points_baht"), QStringLiteral("ทุก ๆ กี่บาท ได้ 1 แต้ม"),
                     QStringLiteral("ตัวอย่าง: ใส่ 25 = ซื้อครบ 25 บาท ได้ 1 แต้ม"),
                     QStringLiteral("บาท / 1 แต้ม"), true, columnHost);
    field_ = field.edit;
    field_->setPlaceholderText(QStringLiteral("เช่น 25"));
    // Each edit refreshes the preview and the remainder note. Code that sets the text itself
    // blocks the field's signals first.
    connect(field_, &QLineEdit::textChanged, this, [this] { redraw(); });
    column->addWidget(field.block);

    preview_ = new QFrame(columnHost);
    preview_->setObjectName(QStringLiteral("points_preview"));
    preview_->setStyleSheet(
        QStringLiteral("QFrame#points_preview { background: %1; border-radius: %2px; }")
            .arg(PosTheme::color(PosColors::tableHead).name())
            .arg(PosTheme::kControlRadius));
    auto* previewColumn = new QVBoxLayout(preview_);
    previewColumn->setContentsMargins(16, 12, 16, 12);
    previewColumn->setSpacing(6);
    previewColumn->addWidget(loyaltyHeading(QStringLiteral("ตัวอย่าง"), preview_));
    auto* grid = new QGridLayout;
    grid->setHorizontalSpacing(12);
    grid->setVerticalSpacing(4);
    for (int i = 0; i < 3; ++i) {
        auto* label = new QLabel(QString::fromUtf8(kPreviewLabels[i]), preview_);
        PosTheme::thai(PosTheme::color(PosColors::ink), 14).applyTo(label);
        previewValues_[i] = new QLabel(preview_);
        previewValues_[i]->setObjectName(QString::fromLatin1(kPreviewNames[i]));
        previewValues_[i]->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        PosTheme::thai(PosTheme::color(PosColors::crimson), 14, 700).applyTo(previewValues_[i]);
        grid->addWidget(label, i, 0);
        grid->addWidget(previewValues_[i], i, 1);
    }
    previewColumn->addLayout(grid);
    remainder_ = loyaltyNote(QString(), QStringLiteral("points_remainder"), preview_);
    previewColumn->addWidget(remainder_);
    column->addWidget(preview_);

    members_ = new PosButton(PosButtonKind::outlined, QStringLiteral("จัดการแต้มรายคน"), columnHost);
    members_->setObjectName(QStringLiteral("points_members"));
    members_->setMaterialIcon(MaterialIcon::group, 20);
    members_->setMinimumTouchSize({0, PosTheme::kControlHeight});
    members_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    members_->setOnPressed(
        [this] { ctx_->providers().read(appRouterProvider).go(QStringLiteral("/admin/members")); });
    column->addWidget(members_);

    save_ = new PosButton(PosButtonKind::filled, QStringLiteral("บันทึก"), columnHost);
    save_->setObjectName(QStringLiteral("points_save"));
    save_->setMinimumTouchSize({0, PosTheme::kControlHeight});
    save_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    save_->setOnPressed([this] { save(); });
    column->addWidget(save_);
    column->addStretch(1);

    PosWorkspaceOptions options;
    options.backgroundColor = PosTheme::color(PosColors::white);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new PosWorkspace(bar_, scroll, options));

    platform::ProviderContainer& cells = ctx.providers();
    // The rule and both rights can change while the page is open; any of them can switch it
    // between editing and viewing.
    cells.watch(shopSettingsProvider, this, [this] { redraw(); });
    cells.watch(isShopOwnerProvider, this, [this] { redraw(); });
    cells.watch(staffPermissionsProvider, this, [this] { redraw(); });

    // An editor's form is filled only here, since redraw() copies the stored rule for viewers
    // alone. Without this call an editor would start with the switch off and an empty field,
    // whatever the shop has stored.
    copyStoredRule();
    redraw();
}

SettingsPointsPage::~SettingsPointsPage() = default;

// Both are required: an owner without the points right is a viewer here, and so is a staff member
// who holds it.
bool SettingsPointsPage::mayEdit() const {
    platform::ProviderContainer& cells = ctx_->providers();
    return cells.read(isShopOwnerProvider) &&
           cells.read(staffPermissionsProvider).count(StaffPermission::pointsSettings) > 0;
}

QString SettingsPointsPage::title() const {
    return mayEdit() ? QStringLiteral("ตั้งค่าแต้ม") : QStringLiteral("กติกาแต้มของร้าน");
}

// The inverse of the field's figure: 25 baht a point gives 0.04 points per baht. The test for a
// value above 0 also keeps the division away from zero.
double SettingsPointsPage::pointsPerBaht() const {
    const double baht = bahtValue(field_->text());
    return enabled_ && baht > 0 ? 1 / baht : 0;
}

// Turns the stored rate back into the field's figure: 0.04 becomes 25 with the switch on. A rate
// that is zero, negative or too small to invert counts as off, and the field then holds the
// default 25. The text is set only when it differs, which leaves the cursor alone on repeated
// redraws, and with signals blocked so that it does not start a redraw of its own.
void SettingsPointsPage::copyStoredRule() {
    const double rate = ctx_->providers().read(shopSettingsProvider).pointsPerBaht;
    enabled_ = rateOn(rate);
    const QString text = enabled_ ? formatLoyaltyNumber(1 / rate) : kDefaultBaht;
    if (field_->text() != text) {
        const QSignalBlocker quiet(field_);
        field_->setText(text);
    }
}

void SettingsPointsPage::setEnabledByUser(bool on) {
    // The check box has already flipped itself by the time it reports a click, so a refused change
    // needs a redraw to put it back.
    if (!mayEdit()) {
        redraw();
        return;
    }
    enabled_ = on;
    // Switching on with an empty, unreadable or zero field fills in 25, so the rule is valid at
    // once and the preview has something to show. A usable figure is kept.
    if (on && bahtValue(field_->text()) <= 0) {
        const QSignalBlocker quiet(field_);
        field_->setText(kDefaultBaht);
    }
    redraw();
}

void SettingsPointsPage::redraw() {
    // A call that arrives while a pass is running returns at once, so a signal raised by one of
    // the steps below cannot start a nested pass.
    if (redrawing_) return;
    redrawing_ = true;
    const bool editor = mayEdit();
    // Must come before anything below reads enabled_ or the field, so that a viewer sees the
    // stored rule and loses edits made before the right was withdrawn.
    if (!editor) copyStoredRule();

    bar_->titleLabel()->setText(title());
    barSave_->setVisible(editor);
    // When the button sits in a container of its own, that is hidden too, so it leaves no gap. The
    // bar itself is excluded, as hiding it would take the title away.
    if (QWidget* wrapper = barSave_->parentWidget(); wrapper && wrapper != bar_)
        wrapper->setVisible(editor);
    barSave_->setBusy(saving_);
    viewerNote_->setVisible(!editor);

    {
        const QSignalBlocker quiet(switch_);
        switch_->setChecked(enabled_);
    }
    switch_->setEnabled(editor);
    switchSubtitle_->setText(enabled_ ? QStringLiteral("คำนวณจากยอดสินค้าที่เปิดสะสมแต้ม")
                                      : QStringLiteral("ปิดไว้ — ไม่เพิ่มแต้มอัตโนมัติหลังขาย"));
    // Two separate conditions: a viewer can see the figure but not type, and the field is greyed
    // out for everyone while points are off. Its text stays in place meanwhile.
    field_->setReadOnly(!editor);
    field_->setEnabled(enabled_);

    // With 25 in the field the rate is 0.04, so 100 baht comes to 4 points. While the rule is off
    // or the figure unusable the rate is 0 and the whole preview is hidden, the remainder note
    // with it.
    const double rate = pointsPerBaht();
    preview_->setVisible(enabled_ && rate > 0);
    for (int i = 0; i < 3; ++i)
        previewValues_[i]->setText(
            QStringLiteral("ได้ %1 แต้ม").arg(pointsEarned(kPreviewAmounts[i], rate)));
    remainder_->setText(QStringLiteral("เศษที่ยังไม่ครบ ") +
                        formatLoyaltyNumber(bahtValue(field_->text())) +
                        QStringLiteral(" บาทจะไม่ปัดขึ้น"));

    // This button follows the members right alone, so a viewer of the rule may still have it.
    members_->setVisible(
        ctx_->providers().read(staffPermissionsProvider).count(StaffPermission::members) > 0);
    save_->setVisible(editor);
    save_->setEnabled(!saving_);
    redrawing_ = false;
}

// QCoro tasks start running at once, so saving_ is already set when a save that passed its checks
// first waits, and a second press from either button is dropped.
void SettingsPointsPage::save() {
    if (saving_) return;
    platform::detach(runSave(QPointer<SettingsPointsPage>(this), ctx_),
                     QStringLiteral("points settings save"));
}

// Static, with a guarded pointer, because the page can be closed while the save is pending. The
// rights are read again here since save() is public and does not depend on the buttons being
// visible.
QCoro::Task<void> SettingsPointsPage::runSave(QPointer<SettingsPointsPage> self,
                                              EngineContext* ctx) {
    platform::ProviderContainer& cells = ctx->providers();
    if (!cells.read(isShopOwnerProvider)) {
        showStaffNotice(self, QStringLiteral("เจ้าของร้านเท่านั้นที่ตั้งค่าแต้มได้"));
        co_return;
    }
    if (!allowStaffSetting(cells, self, StaffPermission::pointsSettings)) co_return;
    // Both values are taken before the wait, so the closing notice names what was saved even if
    // the form has changed since.
    const double baht = bahtValue(self->field_->text());
    const bool on = self->enabled_;
    // A bad figure blocks the save only while points are on; turning them off works with any text
    // in the field.
    if (on && baht <= 0) {
        showStaffNotice(self, QStringLiteral("ใส่จำนวนบาทต่อ 1 แต้มให้ถูกต้อง"));
        co_return;
    }
    // Starts from a copy of the current settings and replaces one value, so the others are written
    // back as they were. Off is stored as 0, which does not keep the baht figure: a page opened
    // later starts from 25 again.
    ShopSettings next = cells.read(shopSettingsProvider);
    next.pointsPerBaht = on ? 1 / baht : 0;
    self->saving_ = true;
    self->redraw();
    // Stays false when the call throws, so an exception and a refused save end in the same notice.
    bool saved = false;
    try {
        saved = co_await persistShopSettings(*ctx, next);
    } catch (const std::exception& e) {
        platform::debugLog(
            QStringLiteral("points settings save failed (%1)").arg(platform::errorTypeName(e)));
    }
    // The page may have been destroyed during the wait; nothing of it may be touched before this
    // test.
    if (!self) co_return;
    self->saving_ = false;
    self->redraw();
    if (!saved)
        showStaffNotice(self, QStringLiteral("บันทึกไม่สำเร็จ — ลองใหม่อีกครั้ง"));
    else if (on)
        showStaffNotice(self,
                        QStringLiteral("บันทึกแล้ว · ทุก ") + formatLoyaltyNumber(baht) +
                            QStringLiteral(" บาท ได้ 1 แต้ม"),
                        PosSnackBar::kDefaultDurationMs);
    else
        showStaffNotice(self, QStringLiteral("บันทึกแล้ว · ปิดสะสมแต้มอัตโนมัติ"),
                        PosSnackBar::kDefaultDurationMs);
}

}  // namespace korvanta
