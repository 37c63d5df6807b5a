#pragma once
// The sale screen at "/till". It places the pieces other modules build (the
// search, the shelf and its strip, the cart panel and bar, the header
// tools), runs the menu rail, reacts to the till's cells and does the
// background work of its lifecycle. The operations its keys and several
// controls start come through TillPageHooks, installed on the engine by the
// module that owns them; until then those controls do nothing.

#include <QKeyEvent>
#include <QPointer>
#include <QSize>
#include <QString>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

#include "app/core/input/key_hub.h"
#include "app/domain/models/service_fees.h"
#include "app/features/till/page/till_layout.h"
#include "app/features/till/till_menu.h"
#include "platform/async/listener_registration.h"
#include "platform/state/provider_container.h"

class QBoxLayout;
class QLabel;
class QStackedLayout;
class QVBoxLayout;

namespace korvanta::platform {
class EngineContext;
class Router;
}  // namespace korvanta::platform

namespace korvanta {

class ShopServicesOverlay;
class TillSearch;
class TillPage;

inline constexpr const char* kTillRoute = "/till";
inline constexpr int kTillFlashMessageMs = 5000;

// The page's operations that live elsewhere. Each is optional; an empty one
// does nothing (a key handler then consumes nothing).
struct TillPageHooks {
    std::function<void(TillPage&)> openMenuEditor;
    std::function<void(TillPage&)> openHub;
    std::function<void(TillPage&)> openCalculator;
    std::function<void(TillPage&)> openDrawer;
    std::function<void(TillPage&)> showShortcuts;
    std::function<void(TillPage&)> openThaiHelp;
    // Hardware keys while the till is up (before the search's scanner capture).
    std::function<bool(TillPage&, QKeyEvent&)> handleKey;
    // The page-level bindings on the page's focus scope.
    std::function<void(TillPage&, QWidget& focusScope)> installBindings;
    std::function<void(TillPage&)> openPay;
    std::function<void(TillPage&)> holdBill;
    std::function<void(TillPage&)> openHeldBills;
    std::function<void(TillPage&)> openCartPage;
    // The customer-display toggle of the header tools.
    std::function<QCoro::Task<bool>(TillPage&)> displayIsOpen;
    std::function<QCoro::Task<void>(TillPage&)> toggleDisplay;
};

// Read by every till page made afterwards.
void installTillPageHooks(platform::EngineContext& ctx, TillPageHooks hooks);

class TillPage : public QWidget {
    Q_OBJECT
public:
    explicit TillPage(platform::EngineContext& ctx, QWidget* parent = nullptr);
    ~TillPage() override;

    platform::EngineContext& engine() const { return *ctx_; }
    const TillLayout& currentLayout() const { return layout_; }
    // The system bars at top and bottom (0 on the desktop; tests set it).
    void setSystemPadding(int padding);
    int systemPadding() const { return systemPadding_; }

    // Runs one menu entry as a rail tap.
    void runTillMenu(TillMenu entry);
    // The rail's entries as shown, in order (the fixed "จัดเมนู" not included).
    QList<TillMenu> railEntries() const { return railEntries_; }
    QString railLabel(TillMenu entry) const;

    // Opens the services overlay, showing kind's page when given.
    void openServices(std::optional<ShopServiceKind> kind = std::nullopt);
    ShopServicesOverlay* servicesOverlay() const;
    // The logo: overlay closed, "/till", the search back in scanner mode.
    void goHome();
    void focusForScanner();

    // The search component (null until it exists in this build).
    TillSearch* search() const { return search_; }
    QWidget* focusScope() const { return focusScope_; }
    const TillPageHooks& hooks() const { return hooks_; }

    // The header's first and second lines (desktop).
    QString headerName() const;
    QString headerSubtitle() const;
    static QString versionText();  // "v1.1.3"

    // Runs the wake recovery (every return to the foreground does).
    void onTillWake();

protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void watchCells();
    void rebuild();
    void applyLayout(bool force);
    QWidget* buildDesktop();
    QWidget* buildTallCompact();
    QWidget* buildShortCompact();
    QWidget* buildHeaderTools(QWidget* parent);
    QWidget* buildRail(QWidget* parent);
    QWidget* buildDesktopHeader(QWidget* parent);
    QWidget* buildCompactHeader(QWidget* parent);
    QWidget* buildBottomNavigation(QWidget* parent);
    QWidget* shelfColumnPieces(QWidget* parent, QBoxLayout* into, bool withShelf);
    void refreshChrome();
    QWidget* buildSearchBlock(QWidget* parent);
    QWidget* buildCategoryStrip(QWidget* parent);
    QWidget* buildCartPanel(QWidget* parent);
    QWidget* buildCartBar(QWidget* parent, bool compact);
    void syncOverlay();
    void onFlashMessage();
    void onPendingMenu();
    void onForeground();
    void firstFrame();
    void runPendingMenuLater();
    bool pageKey(QKeyEvent& event);
    void openHistory();
    void readLocation();

    platform::EngineContext* ctx_;
    TillPageHooks hooks_;
    TillLayout layout_;
    bool layoutKnown_ = false;
    int systemPadding_ = 0;
    bool firstShown_ = false;
    bool overlayWasOpen_ = false;
    std::optional<ShopServiceKind> servicesKind_;
    QString servicesLocationTaken_;
    QList<TillMenu> railEntries_;

    QWidget* focusScope_ = nullptr;
    QVBoxLayout* scopeLayout_ = nullptr;
    QWidget* body_ = nullptr;
    QVBoxLayout* railHolder_ = nullptr;
    QWidget* rail_ = nullptr;
    class PosElidedLabel* headerName_ = nullptr;
    class PosElidedLabel* headerSub_ = nullptr;
    QPointer<class TillCategoryStrip> strip_;
    QPointer<class MobileCartBar> cartBar_;
    int stripOffset_ = 0;
    QPointer<QWidget> overlay_;  // a ShopServicesOverlay
    TillSearch* search_ = nullptr;
    KeyHub::Registration keys_;
    platform::ListenerRegistration cloudReturn_;
    std::vector<platform::Subscription> subscriptions_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// Makes TillPage the page of "/till".
void registerTillPage(platform::EngineContext& ctx);

}  // namespace korvanta
