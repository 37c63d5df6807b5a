/*
 * Edits the shop's receipt-coupon rule: loads it, shows it as a form with a live slip preview, and
 * writes it back. load() hands the stored rule to apply(), which fills the controls; edits then
 * live in enabled_, audience_ and the four text fields. draft() turns these into one rule, used by
 * the preview and by saving alike. redraw() brings the widgets in line with the state, so handlers
 * change state first and call it last. Loading and saving are coroutines that hold the page
 * through a QPointer, since it may close while the store works.
 */
#include "app/features/admin/loyalty/settings_coupon_page.h"

#include <QCheckBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QRegularExpression>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QStackedWidget>
#include <QVBoxLayout>

#include "app/core/providers/app_cells.h"
#include "app/core/ui/pos_app_bar.h"
#include "app/core/ui/pos_button.h"
#include "app/core/ui/pos_chip.h"
#include "app/core/ui/pos_notice.h"
#include "app/core/ui/pos_spinner.h"
#include "app/core/ui/pos_theme.h"
#include "app/core/ui/pos_workspace.h"
#include "app/features/admin/loyalty/loyalty_form_kit.h"
#include "app/features/admin/staff/staff_setting_guards.h"
#include "app/services/receipts/receipt_coupon_store.h"
#include "app/services/staff/staff_cells.h"
#include "platform/async/async.h"
#include "platform/errors/errors.h"
#include "platform/log/log.h"
#include "platform/state/engine_context.h"
#include "platform/state/provider_container.h"

namespace korvanta {

using platform::EngineContext;

namespace {

// Stands in when the days text is not plain digits, and equals the "30" the field starts with.
constexpr int kFallbackDays = 30;
const QString kBusy = QStringLiteral("กำลังบันทึก…");

// Empty, unreadable or negative text gives the fallback, but zero is kept: with fallback 5, ""
// gives 5 and "0" gives 0. That lets runSave() still notice a discount of zero.
double amountOr(const QString& text, double fallback) {
    const std::optional<double> value = readLoyaltyNumber(text);
    return value && *value >= 0 ? *value : fallback;
}

QString audienceText(CouponAudience audience) {
    return audience == CouponAudience::membersOnly ? QStringLiteral("เฉพาะสมาชิก")
                                                   : QStringLiteral("ทุกคน (สมาชิก + คนทั่วไป)");
}

// Reads the session anew on each call, so the answer can differ between loading and saving. It is
// empty when nobody is signed in, which runSave() treats as a failure.
QString currentStoreId(EngineContext& ctx) {
    const SessionPtr session = ctx.providers().read(sessionProvider);
    return session ? session->storeId.trimmed() : QString();
}

}  // namespace

// " 45 " gives 45 and "0" gives 0, while "", "-3" and "1.5" do not match the digits pattern and
// give 30.
int SettingsCouponPage::parseDays(const QString& text) {
    static const QRegularExpression digits(
        QRegularExpression::anchoredPattern(QStringLiteral("[0-9]+")));
    const QString plain = text.trimmed();
    if (!digits.match(plain).hasMatch()) return kFallbackDays;
    bool ok = false;
    const qlonglong days = plain.toLongLong(&ok);
    // Digits beyond what a number holds are still more than the cap.
    if (!ok || days > kMaxValidDays) return kMaxValidDays;
    // The value lies between 0 and kMaxValidDays here, so narrowing to int loses nothing.
    return int(days);
}

// Prints the year in the Buddhist era, 543 ahead of the Gregorian one: day 5, month 3, year 2025
// gives "05/03/2568".
QString SettingsCouponPage::fmtDate(const platform::DateTime& at) {
    const auto f = at.fields();
    return QStringLiteral("%1/%2/%3")
        .arg(f.day, 2, 10, QLatin1Char('0'))
        .arg(f.month, 2, 10, QLatin1Char('0'))
        .arg(f.year + 543);
}

// Builds the spinner page and the form, then starts loading. redraw() uses nearly all the member
// widgets unchecked, so nothing may trigger it before the tree is complete.
SettingsCouponPage::SettingsCouponPage(EngineContext& ctx, QWidget* parent)
    : QWidget(parent), ctx_(&ctx) {
    setObjectName(QStringLiteral("settings_coupon_page"));

    barSave_ = new PosButton(PosButtonKind::text, QStringLiteral("บันทึก"));
    barSave_->setObjectName(QStringLiteral("coupon_bar_save"));
    barSave_->setOnPressed([this] { save(); });
    PosChromeAppBarOptions barOptions;
    barOptions.backgroundColor = PosTheme::color(PosColors::white);
    barOptions.actions = {barSave_};
    auto* bar = new PosChromeAppBar(QStringLiteral("คูปองท้ายสลิป"), barOptions);

    stack_ = new QStackedWidget;
    auto* loadingPage = new QWidget(stack_);
    auto* loadingLayout = new QVBoxLayout(loadingPage);
    auto* ring = new PosSpinner(PosTheme::color(PosColors::crimson), 32, loadingPage);
    ring->setObjectName(QStringLiteral("coupon_loading"));
    loadingLayout->addWidget(ring, 0, Qt::AlignCenter);
    // Index 0 is the spinner and the form added below is index 1; redraw() picks between them by
    // number.
    stack_->addWidget(loadingPage);

    const LoyaltyFormColumn form = loyaltyFormColumn(QStringLiteral("coupon_card"), stack_);
    QScrollArea* scroll = form.scroll;
    scroll->setObjectName(QStringLiteral("coupon_form"));
    QWidget* columnHost = form.host;
    QVBoxLayout* column = form.layout;
    stack_->addWidget(scroll);

    column->addWidget(
        loyaltyInfoBox(MaterialIcon::offerTag,
                       {QStringLiteral("เมื่อลูกค้าซื้อครบยอดที่กำหนด ระบบพิมพ์คูปอง+บาร์โค้ดตัวเลขท้ายใบเสร็จ "
                                       "ครั้งหน้าซื้อครบเงื่อนไขแล้วยิงบาร์โค้ดหรือใส่รหัส 12 หลักเพื่อลดได้ — "
                                       "ตั้งค่าซิงค์ทุกเครื่อง · ดูสถานะที่รายงาน → รายงานคูปอง")},
                       QStringLiteral("coupon_info"), columnHost));

    const LoyaltySwitchRow toggle = loyaltySwitchRow(QStringLiteral("เปิดคูปองท้ายสลิป"),
                                                     QStringLiteral("coupon_enabled"), columnHost);
    switch_ = toggle.toggle;
    switchSubtitle_ = toggle.subtitle;
    // clicked comes from the user alone, whereas toggled would also answer the setChecked() call
    // in redraw().
    connect(switch_, &QCheckBox::clicked, this, [this](bool on) { setEnabledByUser(on); });
    column->addWidget(toggle.row);

    column->addWidget(loyaltyHeading(QStringLiteral("ใครได้รับ / ใช้คูปองได้"), columnHost));
    auto* segments = new QHBoxLayout;
    segments->setSpacing(8);
    anyone_ = new PosChip(QStringLiteral("ทุกคน"), std::nullopt, columnHost);
    anyone_->setObjectName(QStringLiteral("coupon_audience_anyone"));
    members_ = new PosChip(QStringLiteral("เฉพาะสมาชิก"), std::nullopt, columnHost);
    members_->setObjectName(QStringLiteral("coupon_audience_members"));
    for (PosChip* chip : {anyone_, members_}) {
        chip->setMinimumHeight(PosTheme::kMinTouch);
        chip->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        segments->addWidget(chip, 1);
    }
    connect(anyone_, &QAbstractButton::clicked, this,
            [this] { chooseAudience(CouponAudience::anyone); });
    connect(members_, &QAbstractButton::clicked, this,
            [this] { chooseAudience(CouponAudience::membersOnly); });
    column->addLayout(segments);
    audienceLine_ = loyaltyNote(QString(), QStringLiteral("coupon_audience_line"), columnHost);
    column->addWidget(audienceLine_);

    // edit points at the member pointer itself, so the loop can store each field it creates in
    // earnMin_, discount_ and the others.
    struct FieldSpec {
        LoyaltyNumberField** edit;
        const char* name;
        QString label, help, suffix;
        bool decimal;
    };
    const FieldSpec entries[] = {
        {&earnMin_, "coupon_earn_min", QStringLiteral("ซื้อครบกี่บาท จึงได้คูปอง"),
         QStringLiteral("ยอดสินค้าหลังส่วนลด (ไม่รวมค่าส่ง)"), QStringLiteral("บาท"), true},
        {&discount_, "coupon_discount", QStringLiteral("มูลค่าคูปองส่วนลด"),
         QStringLiteral("เช่น 5 = ครั้งหน้าลด 5 บาท"), QStringLiteral("บาท"), true},
        {&redeemMin_, "coupon_redeem_min", QStringLiteral("ครั้งหน้าต้องซื้อครบกี่บาท จึงใช้คูปองได้"),
         QStringLiteral("ปกติใส่เท่ากับยอดที่ได้คูปอง"), QStringLiteral("บาท"), true},
        {&validDays_, "coupon_valid_days", QStringLiteral("อายุคูปอง (นับจากวันซื้อ)"),
         QStringLiteral("หมดอายุสิ้นวันของวันที่ครบกำหนด"), QStringLiteral("วัน"), false},
    };
    // Matched to entries by position, so both lists must keep the same order and length. The
    // values equal the fallbacks draft() uses for text it cannot read.
    const QString starts[] = {QStringLiteral("500"), QStringLiteral("5"), QStringLiteral("500"),
                              QStringLiteral("30")};
    int index = 0;
    for (const FieldSpec& entry : entries) {
        const LoyaltyFieldBlock block =
            loyaltyField(QString::fromLatin1(entry.name), entry.label, entry.help, entry.suffix,
                         entry.decimal, columnHost);
        *entry.edit = block.edit;
        // The text is set before the signal is connected. The other way round, redraw() would run
        // while preview_ and save_ do not exist yet.
        block.edit->setText(starts[index++]);
        connect(block.edit, &QLineEdit::textChanged, this, [this] { redraw(); });
        column->addWidget(block.block);
    }

    preview_ = new QFrame(columnHost);
    preview_->setObjectName(QStringLiteral("coupon_preview"));
    preview_->setStyleSheet(
        QStringLiteral("QFrame#coupon_preview { background: %1; border: 1px dashed %2; "
                       "border-radius: %3px; }")
            .arg(PosTheme::color(PosColors::tableHead).name(),
                 PosTheme::color(PosColors::slate).name())
            .arg(PosTheme::kControlRadius));
    auto* previewColumn = new QVBoxLayout(preview_);
    previewColumn->setContentsMargins(16, 12, 16, 12);
    previewColumn->setSpacing(4);
    QLabel* previewHeading = loyaltyHeading(QStringLiteral("ตัวอย่างบนสลิป"), preview_);
    previewHeading->setStyleSheet(QStringLiteral("border: none;"));
    previewColumn->addWidget(previewHeading);
    for (int i = 0; i < 5; ++i) {
        previewLines_[i] = new QLabel(preview_);
        previewLines_[i]->setObjectName(QStringLiteral("coupon_preview_%1").arg(i));
        previewLines_[i]->setWordWrap(true);
        previewLines_[i]->setStyleSheet(QStringLiteral("border: none;"));
        PosTheme::thai(PosTheme::color(PosColors::ink), 14, i == 1 ? 700 : 400)
            .applyTo(previewLines_[i]);
        previewColumn->addWidget(previewLines_[i]);
    }
    column->addWidget(preview_);

    save_ = new PosButton(PosButtonKind::filled, QStringLiteral("บันทึกการตั้งค่าคูปอง"), columnHost);
    save_->setObjectName(QStringLiteral("coupon_save"));
    save_->setMaterialIcon(MaterialIcon::save, 20);
    save_->setMinimumTouchSize({0, 48});
    save_->setFixedHeight(48);
    save_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    save_->setOnPressed([this] { save(); });
    auto* saveRing = new PosSpinner(PosTheme::color(PosColors::white), 18, save_);
    // redraw() finds the ring by this name, as no member keeps it. At x 16 with size 18 it ends at
    // 34, clear of the text that starts at 42 during a save.
    saveRing->setObjectName(QStringLiteral("coupon_save_ring"));
    saveRing->setAttribute(Qt::WA_TransparentForMouseEvents);
    saveRing->move(16, 15);
    saveRing->hide();
    column->addWidget(save_);
    column->addStretch(1);

    PosWorkspaceOptions options;
    options.backgroundColor = PosTheme::color(PosColors::white);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new PosWorkspace(bar, stack_, options));

    redraw();
    // The shop id is read now and passed by value, so the load concerns the shop signed in at
    // opening even if the session changes meanwhile.
    platform::detach(load(QPointer<SettingsCouponPage>(this), ctx_, currentStoreId(ctx)),
                     QStringLiteral("coupon settings load"));
}

SettingsCouponPage::~SettingsCouponPage() = default;

// Static, with its arguments kept in the coroutine's frame, so it can finish after the page has
// closed; the loaded rule is then dropped.
QCoro::Task<void> SettingsCouponPage::load(QPointer<SettingsCouponPage> self, EngineContext* ctx,
                                           QString storeId) {
    const ReceiptCouponSettings rule = co_await ReceiptCouponStore::loadSettings(*ctx, storeId);
    if (!self) co_return;
    self->apply(rule);
}

void SettingsCouponPage::apply(const ReceiptCouponSettings& rule) {
    enabled_ = rule.enabled;
    audience_ = rule.audience;
    {
        // Without the blockers each setText() would run redraw() and draw a mixture of loaded and
        // starting values. They end with the braces, and a single redraw follows once all four
        // fields are set.
        const QSignalBlocker a(earnMin_), b(discount_), c(redeemMin_), d(validDays_);
        earnMin_->setText(formatLoyaltyNumber(rule.earnMinSpend));
        discount_->setText(formatLoyaltyNumber(rule.discountAmount));
        redeemMin_->setText(formatLoyaltyNumber(rule.redeemMinSpend));
        // Printed as a plain integer because this field takes digits and no decimal mark.
        validDays_->setText(QString::number(rule.validDays));
    }
    // Cleared before redraw(), which would otherwise keep the spinner page up.
    loading_ = false;
    redraw();
}

// Always yields a complete rule, since unreadable text falls back to a default. An emptied
// discount field therefore shows 5 in the preview and is also saved as 5.
ReceiptCouponSettings SettingsCouponPage::draft() const {
    ReceiptCouponSettings rule;
    rule.enabled = enabled_;
    rule.audience = audience_;
    rule.earnMinSpend = amountOr(earnMin_->text(), 500);
    rule.discountAmount = amountOr(discount_->text(), 5);
    rule.redeemMinSpend = amountOr(redeemMin_->text(), 500);
    rule.validDays = parseDays(validDays_->text());
    return rule;
}

void SettingsCouponPage::setEnabledByUser(bool on) {
    // A change made now would be overwritten when apply() brings the stored rule.
    if (loading_) return;
    enabled_ = on;
    redraw();
}

void SettingsCouponPage::chooseAudience(CouponAudience audience) {
    // A refused click still redraws, which sets both chips back to the audience really in force.
    if (!enabled_ || loading_) {
        redraw();
        return;
    }
    audience_ = audience;
    redraw();
}

// Runs on every edit of the four fields as well as on state changes. It writes to none of those
// fields, so it cannot disturb the cursor or call itself through textChanged.
void SettingsCouponPage::redraw() {
    stack_->setCurrentIndex(loading_ ? 0 : 1);
    const bool usable = !loading_ && !saving_;
    barSave_->setText(saving_ ? kBusy : QStringLiteral("บันทึก"));
    barSave_->setEnabled(usable);

    {
        // Drawing the state must not look like a change of the switch, so its toggled signal is
        // held back too.
        const QSignalBlocker quiet(switch_);
        switch_->setChecked(enabled_);
    }
    switchSubtitle_->setText(enabled_ ? QStringLiteral("พิมพ์คูปองเมื่อขายครบเงื่อนไข")
                                      : QStringLiteral("ปิดอยู่ — ไม่พิมพ์คูปอง"));
    anyone_->setSelected(audience_ == CouponAudience::anyone);
    members_->setSelected(audience_ == CouponAudience::membersOnly);
    // Switching coupons off disables the chips and fields but keeps their contents. They are still
    // part of draft(), so they are saved and come back when coupons are switched on again.
    anyone_->setEnabled(enabled_);
    members_->setEnabled(enabled_);
    audienceLine_->setText(audienceText(audience_));
    for (LoyaltyNumberField* field : {earnMin_, discount_, redeemMin_, validDays_})
        field->setEnabled(enabled_);

    const ReceiptCouponSettings rule = draft();
    preview_->setVisible(enabled_);
    // Counted from the present moment with days already capped by parseDays(), so a very long
    // number typed in the field still asks for a bounded period.
    const platform::DateTime expiry =
        ReceiptCouponSettings::expiryFor(ctx_->clock().now(), rule.validDays);
    previewLines_[0]->setText(QStringLiteral("ซื้อครบ ") + formatLoyaltyNumber(rule.earnMinSpend) +
                              QStringLiteral(" บาท"));
    previewLines_[1]->setText(QStringLiteral("→ ได้คูปองลด ") +
                              formatLoyaltyNumber(rule.discountAmount) + QStringLiteral(" บาท"));
    previewLines_[2]->setText(QStringLiteral("ใช้ได้เมื่อซื้อครบ ") +
                              formatLoyaltyNumber(rule.redeemMinSpend) + QStringLiteral(" บาท"));
    previewLines_[3]->setText(QStringLiteral("หมดอายุ ") + fmtDate(expiry));
    previewLines_[4]->setText(audienceText(rule.audience));

    save_->setText(saving_ ? kBusy : QStringLiteral("บันทึกการตั้งค่าคูปอง"));
    // The ring takes the icon's place while saving, and the wider left padding makes room for it.
    save_->setMaterialIcon(saving_ ? std::nullopt : std::optional(MaterialIcon::save), 20);
    save_->setContentPadding(saving_ ? QMargins(42, 0, 16, 0) : QMargins(16, 0, 16, 0));
    save_->setEnabled(usable);
    if (auto* ring = save_->findChild<PosSpinner*>(QStringLiteral("coupon_save_ring")))
        ring->setVisible(saving_);
}

// Both save buttons lead here. Saving during the load would write the starting values over the
// stored rule, and saving_ keeps a second press from starting a parallel write.
void SettingsCouponPage::save() {
    if (loading_ || saving_) return;
    platform::detach(runSave(QPointer<SettingsCouponPage>(this), ctx_),
                     QStringLiteral("coupon settings save"));
}

// The permission and discount checks come before saving_ is set, so their early returns leave
// nothing to undo.
QCoro::Task<void> SettingsCouponPage::runSave(QPointer<SettingsCouponPage> self,
                                              EngineContext* ctx) {
    if (!allowStaffSetting(ctx->providers(), self, StaffPermission::receiptCoupons)) co_return;
    // A copy taken before the first wait. The fields can still be edited during the save, and the
    // notice afterwards must describe what was written.
    const ReceiptCouponSettings rule = self->draft();
    // Applies just to an enabled rule, so a switched-off one can be saved with a zero discount.
    // "0" is refused here, while an empty field has already become 5 and passes.
    if (rule.enabled && !(rule.discountAmount > 0)) {
        showStaffNotice(self, QStringLiteral("ใส่จำนวนส่วนลดคูปองให้มากกว่า 0"));
        co_return;
    }
    // Set before the write is awaited, so the buttons are disabled and save() refuses further
    // presses for as long as it runs.
    self->saving_ = true;
    self->redraw();
    const QString storeId = currentStoreId(*ctx);
    // The outcome is noted here and reported after the try block, so both endings pass the same
    // liveness check. A missing shop id throws inside the block and ends in the same failure
    // notice as a failed write.
    bool saved = false;
    try {
        // Without a shop the store would write nothing and answer as if it had.
        if (storeId.isEmpty()) throw platform::StateError(QStringLiteral("no signed-in shop"));
        co_await ReceiptCouponStore::saveSettings(*ctx, rule, storeId);
        saved = true;
    } catch (const std::exception& e) {
        platform::debugLog(QStringLiteral("save coupon settings: ") + platform::errorTypeName(e));
    }
    // A closed page gets no notice, but by then the write has already succeeded or failed.
    if (!self) co_return;
    if (saved)
        showStaffNotice(self,
                        rule.enabled
                            ? QStringLiteral("บันทึกแล้ว · ซื้อครบ ") +
                                  formatLoyaltyNumber(rule.earnMinSpend) +
                                  QStringLiteral(" ได้คูปองลด ") +
                                  formatLoyaltyNumber(rule.discountAmount) + QStringLiteral(" บาท")
                            : QStringLiteral("บันทึกแล้ว · ปิดคูปองท้ายสลิป"),
                        PosSnackBar::kDefaultDurationMs);
    else
        showStaffNotice(self, QStringLiteral("บันทึกไม่สำเร็จ — ลองใหม่"));
    // Done after success and failure alike. The form keeps its contents, so a failed save can be
    // repeated as it stands.
    self->saving_ = false;
    self->redraw();
}

}  // namespace korvanta
