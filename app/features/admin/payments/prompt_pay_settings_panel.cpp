/*
 * Shows the shop's PromptPay number, account name and slip-printing default, and writes them back
 * together with an edited payment channel. The constructor builds the fields from the stored
 * settings and watches the settings and the owner flag; either change runs refresh(), which locks
 * the fields for staff and shows them the stored values. save() checks the input, then stores the
 * whole settings object asynchronously. In a demo shop only a notice is built, so the field
 * pointers double as the sign that there is a form at all.
 */
#include "app/features/admin/payments/prompt_pay_settings_panel.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

#include "app/core/providers/app_cells.h"
#include "app/core/shop_scope/demo_shop.h"
#include "app/core/ui/demo_feature_notice.h"
#include "app/core/ui/pos_switch.h"
#include "app/core/ui/pos_theme.h"
#include "app/domain/models/payment_channel.h"
#include "app/features/admin/payments/payments_kit.h"
#include "app/services/payments/prompt_pay_qr.h"
#include "app/services/settings/shop_settings_hydration.h"
#include "app/services/staff/staff_cells.h"
#include "platform/async/async.h"
#include "platform/log/log.h"
#include "platform/state/engine_context.h"
#include "platform/state/provider_container.h"

namespace korvanta {

using platform::EngineContext;

namespace {

constexpr QRgb kDarkRed = 0xFF991B1B;

// Answers an empty id when nobody is signed in, so callers need no session check of their own.
QString sessionStoreId(EngineContext& ctx) {
    const SessionPtr session = ctx.providers().read(sessionProvider);
    return session ? session->storeId : QString();
}

}  // namespace

PromptPaySettingsPanel::PromptPaySettingsPanel(EngineContext& ctx, QWidget* parent)
    : QWidget(parent), ctx_(&ctx) {
    setObjectName(QStringLiteral("promptpay_settings_panel"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    // Returning here leaves the fields unbuilt and the cells unwatched. refresh(), setError() and
    // runSave() test for that before they touch a widget.
    if (DemoShop::isDemo(sessionStoreId(ctx))) {
        auto* demo = new DemoFeatureNotice(QStringLiteral("พร้อมเพย์"), this);
        demo->setObjectName(QStringLiteral("promptpay_demo"));
        column->addWidget(demo);
        return;
    }
    const ShopSettings& stored = ctx.providers().read(shopSettingsProvider);
    const QRgb ink = PosColors::ink;
    const QRgb slate = PosColors::slate;
    column->addWidget(edcText(QStringLiteral("ตั้งค่ารับเงินพร้อมเพย์"), ink, 16, 700, this));
    column->addWidget(
        edcText(QStringLiteral("สร้าง QR ตามยอดบิลอัตโนมัติ · ซิงค์ทุกเครื่องของร้าน"), slate, 13, 400, this));
    ownerNote_ = edcText(QStringLiteral("ใช้พร้อมเพย์ที่เจ้าของร้านตั้งค่า · พนักงานดูข้อมูลและรับเงินได้"),
                         PosColors::deepCrimson, 13, 500, this,
                         QStringLiteral("promptpay_owner_settings_notice"));
    column->addWidget(ownerNote_);

    column->addWidget(edcText(QStringLiteral("เลขพร้อมเพย์รับเงินของร้าน"), ink, 14, 600, this));
    id_ = edcField(QStringLiteral("promptpay_receiver_id"), stored.promptPayId, this);
    // The hint only picks the on-screen keyboard; the number itself is checked in runSave().
    id_->setInputMethodHints(Qt::ImhDialableCharactersOnly);
    column->addWidget(id_);
    auto* hint = edcText(QStringLiteral("เบอร์ 10 หลัก / เลขประชาชนหรือภาษี 13 หลัก / e-Wallet 15 หลัก"),
                         slate, 12, 400, this);
    // Up to three lines.
    hint->setMaximumHeight(hint->fontMetrics().lineSpacing() * 3 + 4);
    column->addWidget(hint);

    column->addWidget(edcText(QStringLiteral("ชื่อบัญชีพร้อมเพย์"), ink, 14, 600, this));
    name_ = edcField(QStringLiteral("promptpay_account_name"), stored.promptPayName, this);
    column->addWidget(name_);

    auto* switchRow = new QHBoxLayout;
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    texts->addWidget(edcText(QStringLiteral("พิมพ์ QR พร้อมเพย์ลงสลิป (ค่าเริ่มต้น)"), ink, 14, 600, this));
    texts->addWidget(edcText(QStringLiteral("แคชเชียร์เปลี่ยนได้ต่อบิลตอนชำระเงิน"), slate, 12, 400, this));
    switchRow->addLayout(texts, 1);
    print_ = new PosSwitch(this);
    print_->setObjectName(QStringLiteral("promptpay_print_default"));
    print_->setAccessibleName(QStringLiteral("พิมพ์ QR พร้อมเพย์ลงสลิป (ค่าเริ่มต้น)"));
    print_->setChecked(stored.printPromptPayOnSlip);
    switchRow->addWidget(print_, 0, Qt::AlignVCenter);
    column->addLayout(switchRow);

    errorLabel_ = edcText(QString(), kDarkRed, 13, 500, this, QStringLiteral("promptpay_error"));
    errorLabel_->hide();
    column->addWidget(errorLabel_);

    platform::ProviderContainer& cells = ctx.providers();
    cells.watch(shopSettingsProvider, this, [this] { refresh(); });
    cells.watch(isShopOwnerProvider, this, [this] { refresh(); });
    // Sets the read-only state and the owner note for the first time, as the widgets above are
    // created editable.
    refresh();
}

bool PromptPaySettingsPanel::owner() const { return ctx_->providers().read(isShopOwnerProvider); }

// Runs on every change of the watched cells, so it must be harmless to repeat. Losing ownership
// while the panel is open locks the fields and replaces an unsaved draft with the stored values.
void PromptPaySettingsPanel::refresh() {
    if (!id_) return;
    const bool isOwner = owner();
    ownerNote_->setVisible(!isOwner);
    id_->setReadOnly(!isOwner);
    name_->setReadOnly(!isOwner);
    print_->setEnabled(isOwner);
    // An owner's half-typed draft must survive a settings change arriving from elsewhere, so the
    // fields are left alone. Without a session they also keep what they show.
    if (isOwner || !ctx_->providers().read(sessionProvider)) return;
    // Staff see what is stored, never a draft of their own.
    const ShopSettings& stored = ctx_->providers().read(shopSettingsProvider);
    // Setting the text moves the cursor and drops the selection, so it is done only when the value
    // differs.
    if (id_->text() != stored.promptPayId) id_->setText(stored.promptPayId);
    if (name_->text() != stored.promptPayName) name_->setText(stored.promptPayName);
    print_->setChecked(stored.printPromptPayOnSlip);
}

// The text is kept in error_ even when there is no label to show it; an empty text hides the
// label.
void PromptPaySettingsPanel::setError(const QString& text) {
    error_ = text;
    if (!errorLabel_) return;
    errorLabel_->setText(text);
    errorLabel_->setVisible(!text.isEmpty());
}

// Hands over to a static coroutine, so that nothing after the suspension relies on this, which may
// be deleted by then.
QCoro::Task<bool> PromptPaySettingsPanel::save(PaymentChannel channel) {
    return runSave(QPointer<PromptPaySettingsPanel>(this), ctx_, std::move(channel));
}

// Answers true only when the settings were stored; a refused input sets the error text and answers
// false before anything is written. The channel is taken by value so that it lives in the
// coroutine's own frame. ctx is a plain pointer and must outlive the save.
QCoro::Task<bool> PromptPaySettingsPanel::runSave(QPointer<PromptPaySettingsPanel> self,
                                                  EngineContext* ctx, PaymentChannel channel) {
    if (!self || DemoShop::isDemo(sessionStoreId(*ctx)) || !self->id_) co_return false;
    // Read-only fields do not stop a call to save(), so ownership is checked again here.
    if (!self->owner()) {
        self->setError(QStringLiteral("เจ้าของร้านเท่านั้นที่ตั้งค่าพร้อมเพย์ได้"));
        co_return false;
    }
    if (channel.name.trimmed().isEmpty()) {
        self->setError(QStringLiteral("กรอกชื่อช่องทางชำระเงิน"));
        co_return false;
    }
    const QString id = self->id_->text().trimmed();
    // An empty number is allowed and clears the stored one: a field holding only spaces trims to
    // empty, skips the check and is saved as empty.
    if (!id.isEmpty() && !PromptPayQr::isValidId(id)) {
        self->setError(QStringLiteral(
            "เลขรับเงินไม่ถูกต้อง — ใช้เบอร์ 10 หลัก เลขประชาชน/ภาษี 13 หลัก หรือ e-Wallet 15 หลัก"));
        co_return false;
    }
    self->setError(QString());

    // Works on a fresh copy of the whole settings, so fields this panel does not show keep their
    // current values instead of those from when the panel was opened.
    ShopSettings settings = ctx->providers().read(shopSettingsProvider);
    QList<PaymentChannel> channels = PaymentChannel::ensureBuiltins(settings.paymentChannels);
    // The edited channel takes the place of the entry with its id, which keeps the checkout order;
    // an id not in the list adds nothing.
    for (PaymentChannel& c : channels)
        if (c.id == channel.id) c = channel;
    settings.paymentChannels = channels;
    // Stored as typed: the QR builder reads the digits.
    settings.promptPayId = id;
    settings.promptPayName = self->name_->text().trimmed();
    settings.printPromptPayOnSlip = self->print_->isChecked();
    // Everything needed from the widgets has been read by now, because the panel may be closed
    // while the write runs. An empty result from the awaited call counts as not stored.
    const bool stored =
        (co_await platform::awaitLogged(persistShopSettings(*ctx, std::move(settings)),
                                        QStringLiteral("promptpay settings save")))
            .value_or(false);
    // self is tested again after the wait; if the panel is gone, the caller still gets the result
    // but no text is shown.
    if (!stored && self) self->setError(QStringLiteral("บันทึกพร้อมเพย์ไม่สำเร็จ กรุณาลองใหม่"));
    co_return stored;
}

}  // namespace korvanta
