#pragma once
// The counter-services screen over the till: the choice of service, then
// the money-transfer wizard, the top-up page or the bill page. While it is
// open the customer display shows the service; every way out goes back to
// the till through leaveServicesToTill.

#include <QPointer>
#include <QString>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

#include "app/domain/models/service_fees.h"
#include "platform/time/time_source.h"

class QVBoxLayout;

namespace korvanta::platform {
class EngineContext;
class PopGuard;
}  // namespace korvanta::platform

namespace korvanta {

class PosChromeAppBar;

// What the screen hands the money-transfer wizard.
struct TransferWizardHooks {
    ShopServiceFees fees;
    std::function<void()> cancel;  // back to the choice of service
    std::function<void()> close;   // to the till, as the close button
    // Installs the wizard's own back handler; an empty one withdraws it.
    std::function<void(std::function<void()>)> registerBack;
};

// Engine service the wizard's module installs; without it the transfer
// kind shows the stand-in of a page not built yet.
struct TransferWizardPageFactory {
    std::function<QWidget*(platform::EngineContext&, TransferWizardHooks)> build;
};

// "transfer", "topup", "billPay"; none for anything else.
std::optional<ShopServiceKind> shopServiceKindFromName(const QString& name);

class ShopServicesPage : public QWidget {
    Q_OBJECT
public:
    // initial: the kind to start on (the route's "kind=" query), after the
    // opening snapshot.
    explicit ShopServicesPage(platform::EngineContext& ctx,
                              std::optional<ShopServiceKind> initial = std::nullopt,
                              QWidget* parent = nullptr);
    ~ShopServicesPage() override;

    static QString titleFor(std::optional<ShopServiceKind> kind);

    std::optional<ShopServiceKind> chosenKind() const { return kind_; }
    bool hasDelegatedBack() const { return bool(delegatedBack_); }
    PosChromeAppBar* appBar() const { return appBar_; }
    // The page of the chosen kind, or the picker.
    QWidget* currentBody() const { return body_; }

    void selectKind(ShopServiceKind kind);
    void handleServicesBack();
    void clearKind();
    Q_INVOKABLE void closeToTill();
    // The wizard's hooks; each does nothing once the screen is gone.
    TransferWizardHooks transferHooks();
    // Where the back action's tap sound goes (the sound service unless
    // set); tests listen here.
    void setTapSound(std::function<void()> tap) { tap_ = std::move(tap); }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void showBody();
    QWidget* buildBody();
    void onSettingsChanged();
    void onSystemBack();
    void pushOpening();

    platform::EngineContext* ctx_;
    std::optional<ShopServiceKind> kind_;
    std::optional<ShopServiceKind> initial_;
    std::function<void()> delegatedBack_;
    std::function<void()> tap_;
    PosChromeAppBar* appBar_;
    QVBoxLayout* bodySlot_;
    QPointer<QWidget> body_;
    std::shared_ptr<platform::PopGuard> backGuard_;
    platform::ScopedTimer firstFrame_;
};

void registerShopServicesPage(platform::EngineContext& ctx);

}  // namespace korvanta
