#pragma once
// "/admin/settings/shop" and "/admin/settings/tax": the shop's identity on
// receipts and tax invoices, VAT, the logo, the approximate cost share and
// the receipt footer, with the security block. Only the owner who opened
// the page edits it; the fields are read once, when it opens.
//
// Object names: owner notice "shop_owner_settings_notice"; fields
// "shop_name", "shop_address", "shop_phone", "shop_tax_company",
// "shop_tax_id", "shop_branch", "shop_vat_enabled", "shop_vat_rate",
// "shop_prices_include_vat", "shop_cost_percent", "shop_footer"; logo
// "shop_logo_preview", "shop_logo_pick", "shop_logo_remove"; save
// "shop_save", app-bar save "shop_bar_save".

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QWidget>
#include <memory>

#include "app/domain/models/session_records.h"
#include "app/features/admin/settings/shop_settings_form.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QStackedLayout;

namespace korvanta::platform {
class EngineContext;
}

namespace korvanta {

class PosButton;

class SettingsShopPage : public QWidget {
    Q_OBJECT
public:
    explicit SettingsShopPage(platform::EngineContext& ctx, QWidget* parent = nullptr);

    const ShopSettingsForm& form() const { return form_; }
    bool isOwnerPage() const;
    void save();
    void pickLogo();
    void removeLogo();

private:
    static QCoro::Task<void> runSave(QPointer<SettingsShopPage> self, platform::EngineContext* ctx);
    static QCoro::Task<void> runPick(QPointer<SettingsShopPage> self, platform::EngineContext* ctx);
    void rebuild();
    QWidget* buildOwnerBody();
    void refresh();

    platform::EngineContext* ctx_;
    std::shared_ptr<const StoreSession> opened_;
    ShopSettingsForm form_;
    QStackedLayout* stack_ = nullptr;
    QWidget* notice_ = nullptr;
    QWidget* owner_ = nullptr;
    QLineEdit* vatRate_ = nullptr;
    QCheckBox* pricesIncludeVat_ = nullptr;
    QLabel* logoPreview_ = nullptr;
    PosButton* logoRemove_ = nullptr;
};

// "/admin/settings/tax" shows the very same page.
class SettingsTaxPage : public SettingsShopPage {
    Q_OBJECT
public:
    using SettingsShopPage::SettingsShopPage;
};

// The notice after a save; a shop kept on this device promises no sync.
QString shopSettingsSavedNotice(bool saved, bool deviceOnly);

void registerSettingsShopPages(platform::EngineContext& ctx);

}  // namespace korvanta
