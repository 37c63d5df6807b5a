#pragma once
// The till page's own operations: the keys that make the keyboard the
// cashier's console, paying, holding and recalling bills, the menu editor,
// the drawer, the two calculators, the shortcut help, the customer-display
// switch, the management hub and the cart page. registerTillActions puts
// them on the page's hooks; every later till page uses them.

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

#include "app/domain/models/cart_state.h"
#include "app/domain/models/customer_display_snapshot.h"
#include "app/domain/models/printer_config.h"
#include "app/domain/models/sound_settings.h"
#include "app/features/till/till_menu.h"
#include "app/services/print/cash_drawer_service.h"

class QKeyEvent;
class QWidget;

namespace korvanta::platform {
class EngineContext;
}

namespace korvanta {

class TillPage;
struct TillPageHooks;

inline constexpr int kTillActionNoticeMs = 4000;
inline constexpr int kTillDrawerNoticeMs = 2000;
inline constexpr int kTillDisplayOpenedNoticeMs = 2000;
inline constexpr int kTillDisplayClosedNoticeMs = 3000;
inline constexpr int kHeldBillsDialogMaxWidth = 440;
inline constexpr int kShortcutsDialogMaxWidth = 840;
inline constexpr int kShortcutsContentWidth = 760;
inline constexpr const char* kThaiHelpChannelId = "thai_help_6040";
inline constexpr const char* kTillWelcomeMessage = "ยินดีต้อนรับ";

// What the operations reach beyond the page. Each empty one is the real
// thing; tests put fakes here.
struct TillActionServices {
    // Pushes the pay sheet over context and completes when it has closed.
    std::function<QCoro::Task<void>(QWidget* context, platform::EngineContext&)> paySheet;
    std::function<QCoro::Task<std::optional<QList<TillMenu>>>(QWidget* context,
                                                              QList<TillMenu> order)>
        menuEditor;
    std::function<QCoro::Task<CashDrawerResult>(PrinterDeviceConfig device)> drawer;
    std::function<void(PosSoundEvent)> sound;
    std::function<QCoro::Task<void>(QWidget* context)> calculator;
    // Shows the Thai-help calculator with its amount and no-amount actions;
    // completes when it has closed.
    std::function<QCoro::Task<void>(QWidget* context, std::function<void(qint64 satang)> onAmount,
                                    std::function<void()> onNoAmount)>
        thaiHelp;
    std::function<QCoro::Task<bool>()> displayIsOpen;
};

// One set per engine, shared by its till pages.
class TillActions {
public:
    TillActions(platform::EngineContext& ctx, TillActionServices services);

    // ---- keys -----------------------------------------------------------
    // The page's hardware keys after the search's own (Enter, F2/F3,
    // Escape) and before its scanner capture; true when consumed.
    bool onHardwareKey(TillPage& page, QKeyEvent& event) const;
    // F8, F9 and Enter on the page's focus scope, for keys nothing above took.
    void installBindings(TillPage& page, QWidget& focusScope) const;

    // ---- operations ------------------------------------------------------
    void openPay(TillPage& page) const;
    void hold(TillPage& page) const;
    void showHeld(TillPage& page) const;
    void editTillMenu(TillPage& page) const;
    void openCashDrawer(TillPage& page) const;
    void openCalculator(TillPage& page) const;
    void openThaiHelpCalculator(TillPage& page) const;
    void showShortcutsHelp(TillPage& page) const;
    void openTillSettings(TillPage& page) const;
    // Opens or closes the separate display; one run at a time per page.
    QCoro::Task<void> openCustomerDisplay(TillPage& page) const;
    QCoro::Task<bool> displayIsOpen() const;
    void openCartSheet(TillPage& page) const;

    TillPageHooks hooks() const;

    // The cart back on the display, only while it still shows the Thai-help
    // calculator (another screen's content is never overwritten).
    static void restoreCartAfterThaiHelp(platform::EngineContext& ctx);

private:
    platform::EngineContext* ctx_;
    std::shared_ptr<const TillActionServices> services_;
};

// The shortcut help's rows: keys and description, in order.
struct TillShortcut {
    const char* keys;
    const char* description;
};
extern const TillShortcut kTillShortcuts[11];

// "บิลที่พักไว้ (<n>)".
QString heldBillsTitle(int count);
// "HH:mm · <lines> รายการ", the hold time on the device clock.
QString heldBillLine(const HeldBill& bill);

// Installs the page hooks (and keeps the actions on the engine); call
// before the first till page is made.
void registerTillActions(platform::EngineContext& ctx, TillActionServices services = {});

}  // namespace korvanta
