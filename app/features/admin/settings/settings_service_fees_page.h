#pragma once
// "/admin/settings/service-fees": the shop's counter-service fees. The page
// works on its own copy of the stored fees, taken once when it opens; only a
// save stores it.
//
// Object names: the card (service_fees_card.h), save "fees_save", app-bar
// save "fees_bar_save".

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QWidget>

#include "app/domain/models/service_fees.h"

namespace korvanta::platform {
class EngineContext;
}

namespace korvanta {

class PosAppBarSaveButton;
class PosButton;
class ServiceFeesCard;

class SettingsServiceFeesPage : public QWidget {
    Q_OBJECT
public:
    explicit SettingsServiceFeesPage(platform::EngineContext& ctx, QWidget* parent = nullptr);

    const ShopServiceFees& fees() const { return fees_; }
    ServiceFeesCard* card() const { return card_; }
    void save();

private:
    static QCoro::Task<void> runSave(QPointer<SettingsServiceFeesPage> self,
                                     platform::EngineContext* ctx);
    void setSaving(bool saving);

    platform::EngineContext* ctx_;
    ShopServiceFees fees_;
    bool saving_ = false;
    ServiceFeesCard* card_ = nullptr;
    PosAppBarSaveButton* barSave_ = nullptr;
    PosButton* save_ = nullptr;
};

// Hands the page to the route table.
void registerSettingsServiceFeesPage(platform::EngineContext& ctx);

}  // namespace korvanta
