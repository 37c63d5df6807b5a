/*
 * Edits the shop's service fees in a draft and stores them on request. The card reports a change,
 * the page keeps it in fees_ and hands it back to the card. Both save buttons lead to save(),
 * which starts runSave() detached; that checks the staff permission, lays fees_ over the stored
 * settings and persists the result. saving_ stays up during that wait, so a second press does
 * nothing.
 */
#include "app/features/admin/settings/settings_service_fees_page.h"

#include <QVBoxLayout>

#include "app/core/providers/app_cells.h"
#include "app/core/routing/route_table.h"
#include "app/core/ui/pos_app_bar.h"
#include "app/core/ui/pos_button.h"
#include "app/core/ui/pos_save_button.h"
#include "app/core/ui/pos_theme.h"
#include "app/core/ui/pos_workspace.h"
#include "app/features/admin/loyalty/loyalty_form_kit.h"
#include "app/features/admin/payments/edc_settings_panel.h"
#include "app/features/admin/settings/service_fees_card.h"
#include "app/features/admin/staff/staff_setting_guards.h"
#include "app/services/settings/shop_settings_hydration.h"
#include "platform/async/async.h"
#include "platform/errors/errors.h"
#include "platform/log/log.h"
#include "platform/state/engine_context.h"
#include "platform/state/provider_container.h"

namespace korvanta {

using platform::EngineContext;

SettingsServiceFeesPage::SettingsServiceFeesPage(EngineContext& ctx, QWidget* parent)
    : QWidget(parent), ctx_(&ctx), fees_(ctx.providers().read(shopSettingsProvider).serviceFees) {
    setObjectName(QStringLiteral("settings_service_fees_page"));

    barSave_ = new PosAppBarSaveButton([this] { save(); });
    barSave_->setObjectName(QStringLiteral("fees_bar_save"));
    PosChromeAppBarOptions barOptions;
    barOptions.backgroundColor = PosTheme::color(PosColors::white);
    barOptions.actions = {barSave_};
    auto* bar = new PosChromeAppBar(QStringLiteral("ค่าบริการ"), barOptions);

    const LoyaltyFormColumn form = loyaltyFormColumn(QStringLiteral("fees_form"), nullptr);
    // The lambda reads card_ when it is called, so it relies on the card reporting changes only
    // after its constructor has returned and card_ is set.
    card_ = new ServiceFeesCard(
        fees_,
        [this](const ShopServiceFees& next) {
            fees_ = next;
            card_->setFees(fees_);
        },
        form.host);
    form.layout->addWidget(card_);

    save_ = new PosButton(PosButtonKind::filled, QStringLiteral("บันทึก"), form.host);
    save_->setObjectName(QStringLiteral("fees_save"));
    save_->setMinimumTouchSize({0, PosTheme::kControlHeight});
    save_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    save_->setOnPressed([this] { save(); });
    form.layout->addWidget(save_);
    form.layout->addStretch(1);

    PosWorkspaceOptions options;
    options.backgroundColor = PosTheme::color(PosColors::white);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new PosWorkspace(bar, form.scroll, options));
}

void SettingsServiceFeesPage::setSaving(bool saving) {
    saving_ = saving;
    barSave_->setBusy(saving);
    save_->setEnabled(!saving);
}

void SettingsServiceFeesPage::save() {
    // Disabled buttons do not stop a direct call of this public method, so the flag is checked as
    // well.
    if (saving_) return;
    platform::detach(runSave(QPointer<SettingsServiceFeesPage>(this), ctx_),
                     QStringLiteral("service fees save"));
}

QCoro::Task<void> SettingsServiceFeesPage::runSave(QPointer<SettingsServiceFeesPage> self,
                                                   EngineContext* ctx) {
    platform::ProviderContainer& cells = ctx->providers();
    if (!allowStaffSetting(cells, self, StaffPermission::serviceFees)) co_return;
    // The settings are read again at save time and only serviceFees is replaced, so other settings
    // changed since the page opened are kept.
    ShopSettings next = cells.read(shopSettingsProvider);
    next.serviceFees = self->fees_;
    self->setSaving(true);
    bool saved = false;
    // Caught here so that control still reaches setSaving(false); an escaping error would leave
    // both buttons blocked.
    try {
        saved = co_await persistShopSettings(*ctx, next);
    } catch (const std::exception& e) {
        platform::debugLog(
            QStringLiteral("service fees save failed (%1)").arg(platform::errorTypeName(e)));
    }
    // The page may be destroyed during the wait, which turns the QPointer null.
    if (!self) co_return;
    self->setSaving(false);
    if (saved) edcToast(self, QStringLiteral("บันทึกค่าบริการแล้ว"));
}

void registerSettingsServiceFeesPage(EngineContext& ctx) {
    registerRoutePage(ctx, QStringLiteral("/admin/settings/service-fees"),
                      [](EngineContext& engine, const platform::RouterState&) -> QWidget* {
                          return new SettingsServiceFeesPage(engine);
                      });
}

}  // namespace korvanta
