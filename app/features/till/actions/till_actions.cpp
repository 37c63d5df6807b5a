/*
 * Turns the till page's buttons and keys into work: paying, parking and recalling bills, the
 * drawer, the calculators, the menu order and the customer display. registerTillActions stores one
 * TillActions in the engine and gives the page hooks that call back into it. The longer actions
 * run as coroutines that hold the page through a QPointer and test it again after a wait, because
 * the page can go away while a sheet or dialog is open. Cart, held list, session and display state
 * live in the engine's providers, so they outlast the page. A function set in TillActionServices
 * takes the place of the built-in step.
 */
#include "app/features/till/actions/till_actions.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPointer>
#include <QVBoxLayout>
#include <utility>

#include "app/core/providers/app_cells.h"
#include "app/core/routing/route_table.h"
#include "app/core/seams/held_bills.h"
#include "app/core/ui/pos_notice.h"
#include "app/core/ui/pos_openers.h"
#include "app/core/ui/pos_theme.h"
#include "app/domain/models/member.h"
#include "app/features/till/actions/till_action_dialogs.h"
#include "app/features/till/cart/cart_panel.h"
#include "app/features/till/pay/pay_keys.h"
#include "app/features/till/pay/pay_sheet.h"
#include "app/features/till/scan/till_scan_guards.h"
#include "app/features/till/search/till_search.h"
#include "app/features/till/sheets/thai_help_calculator.h"
#include "app/features/till/sheets/till_calculator_sheet.h"
#include "app/features/till/till_controller.h"
#include "app/features/till/till_menu_editor.h"
#include "app/features/till/till_money.h"
#include "app/features/till/till_page.h"
#include "app/services/bridge/customer_display_launcher.h"
#include "app/services/bridge/local_customer_display_bridge.h"
#include "app/services/sound/pos_sound_service.h"
#include "app/services/sound/sound_cells.h"
#include "platform/async/async.h"
#include "platform/log/log.h"
#include "platform/router/route.h"
#include "platform/router/router.h"
#include "platform/state/engine_context.h"

namespace korvanta {

using platform::EngineContext;
using Services = std::shared_ptr<const TillActionServices>;

// Help text, not bindings: changing a row here changes no key. The keys are handled in
// onHardwareKey, TillBindings and the search. The size is written out, so a twelfth row does not
// compile until the count is raised too.
const TillShortcut kTillShortcuts[11] = {
    {"F1", "เปิดเครื่องคิดเลข (แสดงบนจอลูกค้าด้วย)"},
    {"F2 / F3", "โฟกัสช่องค้นหา / สแกน"},
    {"Enter", "ยิงรหัสเข้าตะกร้า · หรือเปิดชำระเงินถ้าว่าง"},
    {"F8 / F9 / Enter", "เปิดชำระเงิน (ตะกร้ามีสินค้า)"},
    {"Enter", "ยืนยันชำระ (หน้ารับเงิน)"},
    {"F4", "พักบิล"},
    {"F6", "เรียกบิลพัก"},
    {"Esc", "ล้างช่องค้นหา"},
    {"+ / −", "เพิ่ม–ลดจำนวนรายการล่าสุด"},
    {"Delete", "ลบรายการล่าสุด (นอกช่องพิมพ์)"},
    {"ปุ่ม ?", "เปิดรายการคีย์ลัดนี้"},
};

QString heldBillsTitle(int count) { return QStringLiteral("บิลที่พักไว้ (%1)").arg(count); }

// A bill held at 09:05 local time with three cart lines reads "09:05 · 3 รายการ". The number
// counts lines, not pieces, so one line with a quantity of five still counts as one.
QString heldBillLine(const HeldBill& bill) {
    // Converted before the hour and minute are read, so the cashier sees the shop machine's own
    // clock time.
    const platform::DateTime at = bill.heldAt.toLocal();
    return QStringLiteral("%1:%2 · %3 รายการ")
        .arg(at.hour(), 2, 10, QLatin1Char('0'))
        .arg(at.minute(), 2, 10, QLatin1Char('0'))
        .arg(bill.cart.lines.size());
}

namespace {

// The page's display busy flag: one open or close at a time.
constexpr const char* kDisplayBusy = "till_display_busy";

// Does nothing when the page is gone or no messenger is found for it, so callers may pass a
// QPointer that was cleared during a wait.
void notice(QWidget* page, const QString& text, int durationMs) {
    if (!page) return;
    if (PosNoticeMessenger* notices = PosNotice::maybeOf(page)) {
        PosSnackBar bar;
        bar.text = text;
        bar.durationMs = durationMs;
        notices->showSnackBar(bar);
    }
}

bool cartHasLines(EngineContext& ctx) {
    return !tillController(ctx.providers()).cart().lines.isEmpty();
}

QString searchText(const TillPage& page) {
    return page.search() ? page.search()->text() : QString();
}

// The search's answer wins when the page has one. Otherwise the page's own route decides, and a
// page shown without a route counts as being on top.
bool tillOnTop(const TillPage& page) {
    if (page.search()) return page.search()->tillRouteCurrent();
    const platform::Route* route = platform::Route::of(&page);
    return !route || route->isCurrent();
}

// Writes the type of the exception and leaves its message text out of the log.
void logFailure(const char* what, const std::exception& e) {
    platform::debugLog(QString::fromLatin1(what) + QStringLiteral(": ") +
                       platform::errorTypeName(e));
}

// The cart as the display shows it: idle for no lines, else the lines with
// the cart's display total.
CustomerDisplaySnapshot cartSnapshot(const CartState& cart) {
    CustomerDisplaySnapshot s;
    s.mode = cart.lines.isEmpty() ? CustomerDisplayMode::idle : CustomerDisplayMode::cart;
    for (const CartLine& line : cart.lines) s.lines.append(CustomerDisplayLine::fromCart(line));
    // Both totals start as the same cart figure. The two callers then pass the snapshot through
    // withTillMoney with the amount due before it is pushed.
    s.totalHint = cart.displayTotal();
    s.promoTotal = cart.displayTotal();
    return s;
}

// ---- pay -------------------------------------------------------------------

QCoro::Task<void> defaultPaySheet(QWidget* context, EngineContext& ctx) {
    EngineContext* engine = &ctx;
    co_await pushPosPage(context, [engine] { return new PaySheet(*engine); });
}

// Puts the welcome screen back once a sale has emptied the cart. It needs the engine alone, so it
// can run after the page has closed.
void showWelcomeAfterPay(EngineContext& ctx) {
    platform::ProviderContainer& cells = ctx.providers();
    const ShopSettings settings = cells.read(shopSettingsProvider);
    LocalCustomerDisplayBridge& bridge = cells.read(customerDisplayBridgeProvider);
    const CustomerDisplaySnapshot now = bridge.current();
    // Replaces a thank-you screen or one that still carries a net total, and leaves others alone.
    // In cart mode, a net total of 120 is replaced, while a missing one counts as 0 and stays. The
    // 1e-9 margin keeps a rounding remainder from passing as money.
    if (now.mode != CustomerDisplayMode::thankYou && !(now.netTotal.value_or(0) > 1e-9)) return;
    CustomerDisplaySnapshot welcome;
    welcome.mode = CustomerDisplayMode::idle;
    welcome.totalHint = 0;
    welcome.promoTotal = 0;
    welcome.message = QString::fromUtf8(kTillWelcomeMessage);
    welcome.shopName = settings.shopName;
    welcome.changeAmount = 0;
    bridge.pushLean(welcome.withShopMoney(settings, 0));
}

// Runs one payment from start to finish: checks the till, marks it as paying, waits for the sheet,
// then clears the mark and gets the till ready for the next customer.
QCoro::Task<void> runPay(QPointer<TillPage> page, Services services) {
    if (!page) co_return;
    EngineContext& ctx = page->engine();
    // The conditions are tested here and not in openPay, so buttons, keys and the cart page share
    // them. A second F8 while another route covers the till ends here.
    if (!cartHasLines(ctx) || !tillOnTop(*page)) co_return;
    // The focus is taken from whatever holds it and from the search box, so the till's field does
    // not keep the keyboard under the sheet. focusForScanner gives it back at the end.
    if (QWidget* focused = QApplication::focusWidget()) focused->clearFocus();
    if (page->search() && page->search()->field()) page->search()->field()->clearFocus();
    TillController& till = tillController(ctx.providers());
    PayNextBillScan& nextScan = ctx.get<PayNextBillScan>();
    // Drops a code left from an earlier sheet, which would otherwise be handled as a scan for the
    // next bill when this sheet closes.
    nextScan.code.reset();
    till.prepareForPayment();
    till.setPaymentOpen(true);
    try {
        if (services->paySheet)
            co_await services->paySheet(page, ctx);
        else
            co_await defaultPaySheet(page, ctx);
    } catch (...) {
        // The till must not stay busy behind a sheet that failed.
        till.setPaymentOpen(false);
        throw;
    }
    // Comes before the page check: the controller outlives the page, so the mark must be cleared
    // even if the page closed during payment.
    till.setPaymentOpen(false);
    // Takes the code and empties the slot in one step, so a single scan cannot start two bills.
    const std::optional<QString> scanned = std::exchange(nextScan.code, std::nullopt);
    // An empty cart is taken as the sign that the sale is finished. If the sheet was closed with
    // lines still in the cart, the customer display is left as it is.
    if (till.cart().lines.isEmpty()) showWelcomeAfterPay(ctx);
    if (!page) co_return;
    page->focusForScanner();
    // A scan that closed the result starts the next bill, through the
    // till's own path (its duplicate window, quick add).
    if (scanned && page->search())
        platform::detach(page->search()->handleScanCode(*scanned),
                         QStringLiteral("till scan after sale"));
}

// ---- held bills --------------------------------------------------------------

QCoro::Task<void> runShowHeld(QPointer<TillPage> page) {
    if (!page) co_return;
    EngineContext* ctx = &page->engine();
    // The recall callback is built before the dialog exists, so both share this slot and the
    // builder below fills it in. The inner QPointer clears itself if the dialog is destroyed
    // first.
    auto dialog = std::make_shared<QPointer<HeldBillsDialog>>();
    auto recalled = std::make_shared<bool>(false);
    auto recall = [page, ctx, dialog, recalled](const QString& billId) {
        platform::ProviderContainer& cells = ctx->providers();
        const SessionPtr session = cells.read(sessionProvider);
        if (!session) return;
        TillController& till = tillController(cells);
        HeldBills& held = cells.notifier(heldBillsProvider);
        try {
            // No cart is lost by a recall: the current one is parked first.
            if (!till.cart().lines.isEmpty()) held.add(till.holdBill());
            if (std::optional<HeldBill> bill = held.takeForStore(billId, session->storeId))
                till.restoreHeld(*bill);
        } catch (const std::exception& e) {
            // Returning here leaves the dialog open and skips the recall notice, and the flag
            // stays false, so the focus is not moved afterwards either.
            logFailure("held bill recall", e);
            return;
        }
        *recalled = true;
        // Closing the dialog is what lets the wait below finish. The flag is set before this, so
        // it is already true when the coroutine reads it.
        if (*dialog) (*dialog)->dismiss();
        notice(page, QStringLiteral("เรียกบิลแล้ว"), kTillActionNoticeMs);
    };
    // The coroutine stays here while the dialog is open; the recall itself runs inside the
    // callback.
    co_await showFormDialog(page, [ctx, dialog, recall] {
        auto* d = new HeldBillsDialog(*ctx, recall);
        *dialog = d;
        return d;
    });
    // The box takes the focus once the dialog is gone; while it covers the
    // till the focus cannot move there.
    if (*recalled && page) page->focusForScanner();
}

// ---- menu editor -------------------------------------------------------------

QCoro::Task<void> runEditTillMenu(QPointer<TillPage> page, Services services) {
    if (!page) co_return;
    EngineContext& ctx = page->engine();
    platform::ProviderContainer& cells = ctx.providers();
    const SessionPtr session = cells.read(sessionProvider);
    if (!session) co_return;
    // Kept by value across the editor's wait, so that the shop signed in afterwards can be
    // compared with the one whose order was shown.
    const QString storeId = session->storeId;
    QList<TillMenu> order = cells.read(tillMenuOrderProvider(storeId));
    std::optional<QList<TillMenu>> answer;
    if (services->menuEditor)
        answer = co_await services->menuEditor(page, order);
    else
        answer = co_await TillMenuEditor::open(page, order);
    // No answer means there is nothing to save. An answer that arrives after the page has gone is
    // dropped as well.
    if (!answer || !page) co_return;
    const SessionPtr now = cells.read(sessionProvider);
    // The editor showed another shop's order: saving it here would mix them.
    if (!now || now->storeId != storeId) co_return;
    // Carries the result out of the try block, so that success and failure share one notice below.
    bool saved = false;
    try {
        co_await cells.notifier(tillMenuOrderProvider(storeId)).save(*answer);
        saved = true;
    } catch (const std::exception& e) {
        logFailure("till menu save", e);
    }
    // The save may outlast the page. Its result stands either way; what is skipped is the notice
    // and the focus.
    if (!page) co_return;
    notice(page,
           saved ? QStringLiteral("บันทึกลำดับเมนูบนเครื่องนี้แล้ว")
                 : QStringLiteral("บันทึกลำดับเมนูไม่สำเร็จ กรุณาลองอีกครั้ง"),
           kTillActionNoticeMs);
    page->focusForScanner();
}

// ---- drawer ------------------------------------------------------------------

QCoro::Task<void> runOpenDrawer(QPointer<TillPage> page, Services services) {
    if (!page) co_return;
    EngineContext& ctx = page->engine();
    // The built-in sound is detached, so the drawer does not wait for it to finish playing.
    if (services->sound)
        services->sound(PosSoundEvent::openDrawer);
    else
        platform::detach(
            ctx.providers().read(posSoundServiceProvider).play(PosSoundEvent::openDrawer),
            QStringLiteral("drawer sound"));
    // A copy, taken before the wait below, so a change of settings meanwhile does not alter the
    // device this call is using.
    const PrinterDeviceConfig device =
        ctx.providers().read(shopSettingsProvider).slipPrinter.device;
    const CashDrawerResult result = services->drawer
                                        ? co_await services->drawer(device)
                                        : co_await CashDrawerService::instance(ctx).open(device);
    // The service words the message for success and failure alike, so the result is shown without
    // looking at its kind.
    if (page) notice(page, result.message, kTillDrawerNoticeMs);
}

// ---- Thai help ---------------------------------------------------------------

QDialog* thaiHelpDialog(std::function<void(qint64)> onAmount, std::function<void()> onNoAmount) {
    // Builds the dialog around the calculator and hands over both callbacks. The dialog has no
    // parent here; the caller's showFormDialog receives it from the builder.
    auto* dialog = new QDialog;
    dialog->setObjectName(QStringLiteral("thai_help_dialog"));
    dialog->setStyleSheet(QStringLiteral("QDialog#thai_help_dialog { background: white; "
                                         "border-radius: %1px; }")
                              .arg(PosTheme::kDialogRadius));
    auto* layout = new QVBoxLayout(dialog);
    layout->setContentsMargins(0, 0, 0, 0);
    // The close callback is stored inside the calculator, so it holds a guarded pointer and does
    // nothing once the dialog is gone.
    QPointer<QDialog> guard(dialog);
    auto* calculator = new ThaiHelpCalculator(
        std::move(onAmount), std::move(onNoAmount),
        [guard] {
            if (!guard) return;
            // A dialog shown through a route is closed through that route; reject serves one that
            // was shown without it.
            if (platform::Route* r = platform::Route::of(guard))
                r->close();
            else
                guard->reject();
        },
        dialog);
    layout->addWidget(calculator);
    dialog->resize(460, 640);
    return dialog;
}

QCoro::Task<void> defaultThaiHelp(QWidget* context, std::function<void(qint64)> onAmount,
                                  std::function<void()> onNoAmount) {
    co_await showFormDialog(
        context, [onAmount, onNoAmount] { return thaiHelpDialog(onAmount, onNoAmount); });
}

// Shows the amount on the customer display while the calculator is open and puts the cart back
// afterwards, whether the calculator ends normally or throws.
QCoro::Task<void> runThaiHelp(QPointer<TillPage> page, Services services) {
    if (!page) co_return;
    EngineContext* ctx = &page->engine();
    // The amount is in satang, a hundredth of a baht: 12550 stands for 125.50 baht. Mode and
    // channel are set together because restoreCartAfterThaiHelp recognises this screen by that
    // pair.
    auto onAmount = [ctx](qint64 satang) {
        LocalCustomerDisplayBridge& bridge = ctx->providers().read(customerDisplayBridgeProvider);
        CustomerDisplayChanges changes;
        changes.mode = CustomerDisplayMode::calculator;
        changes.qrChannelId = QString::fromLatin1(kThaiHelpChannelId);
        changes.message = thaiHelpDisplayMessage(satang);
        // copyWith starts from what is on the display, so fields not changed here carry over,
        // among them the shop name that the restore reads back.
        bridge.pushLean(bridge.current().copyWith(changes));
    };
    // Also passed to the calculator as its no-amount callback, so it can run several times in one
    // session. After the first restore the display has left calculator mode, and a later call
    // returns at once.
    auto restore = [page, ctx] {
        if (page) TillActions::restoreCartAfterThaiHelp(*ctx);
    };
    try {
        if (services->thaiHelp)
            co_await services->thaiHelp(page, onAmount, restore);
        else
            co_await defaultThaiHelp(page, onAmount, restore);
    } catch (...) {
        restore();
        throw;
    }
    restore();
}

// ---- customer display --------------------------------------------------------

QCoro::Task<void> displayBody(QPointer<TillPage> page, Services services) {
    // The page is used without a check because runCustomerDisplay has just tested it. The engine
    // reference is taken before the first wait, since the page may be gone after it.
    EngineContext& ctx = page->engine();
    const bool open =
        services->displayIsOpen ? co_await services->displayIsOpen() : co_await isSecondOpen(ctx);
    if (open) {
        // The same button closes an open display, so this branch ends the call without pushing a
        // cart.
        const CustomerDisplayOpenResult result =
            co_await CustomerDisplayLauncher::closeSeparate(ctx);
        if (page)
            notice(page, result.message.isEmpty() ? QStringLiteral("ปิดจอลูกค้าแล้ว") : result.message,
                   kTillDisplayClosedNoticeMs);
        co_return;
    }
    // The page may have closed while the open state was being asked for; no display is opened for
    // a till that is gone.
    if (!page) co_return;
    platform::ProviderContainer& cells = ctx.providers();
    const CartState cart = tillController(cells).cart();
    const ShopSettings settings = cells.read(shopSettingsProvider);
    const SessionPtr session = cells.read(sessionProvider);
    CustomerDisplaySnapshot snapshot = cartSnapshot(cart);
    if (cart.lines.isEmpty()) snapshot.message = QString::fromUtf8(kTillWelcomeMessage);
    snapshot.shopName = resolveCustomerDisplayShopName(
        session ? std::optional<QString>(session->storeName) : std::nullopt, settings.shopName);
    // Pushed before the window is opened, so the bridge already holds the present cart, shop name
    // and amount due when the display starts.
    cells.read(customerDisplayBridgeProvider)
        .pushLean(withTillMoney(snapshot, cart, settings, tillAmountDue(cells)));
    const CustomerDisplayOpenResult result = co_await CustomerDisplayLauncher::openSeparate(ctx);
    // Not ok: the toggle keeps showing the display as closed, nothing more.
    if (page && result.ok)
        notice(page, result.message.isEmpty() ? QStringLiteral("เปิดจอลูกค้าแล้ว") : result.message,
               kTillDisplayOpenedNoticeMs);
}

QCoro::Task<void> runCustomerDisplay(QPointer<TillPage> page, Services services) {
    // The flag is a property on the page, so it is shared by all callers for that page and goes
    // away with it. A page that never set it reads as false. A press during a running open or
    // close is dropped, not queued.
    if (!page || page->property(kDisplayBusy).toBool()) co_return;
    page->setProperty(kDisplayBusy, true);
    try {
        co_await displayBody(page, services);
    } catch (...) {
        // Without this a failed open or close would leave the flag set, and the toggle would
        // ignore later presses on this page.
        if (page) page->setProperty(kDisplayBusy, false);
        throw;
    }
    if (page) page->setProperty(kDisplayBusy, false);
}

// ---- cart page ---------------------------------------------------------------

enum class CartPageAction { none, pay, hold, showHeld };

QCoro::Task<void> runCartSheet(QPointer<TillPage> page, const TillActions* actions) {
    if (!page) co_return;
    // Shared between the panel's callbacks and this coroutine. It stays at none when the page is
    // closed without choosing an action.
    auto chosen = std::make_shared<CartPageAction>(CartPageAction::none);
    auto* holder = new QWidget;
    holder->setObjectName(QStringLiteral("till_cart_page"));
    auto* layout = new QVBoxLayout(holder);
    layout->setContentsMargins(0, 0, 0, 0);
    QPointer<QWidget> guard(holder);
    // Each action leaves the cart page first, then runs on the till.
    const auto leaveFor = [chosen, guard](CartPageAction action) {
        // The choice is stored before the route is closed, because closing ends the wait below and
        // the switch then reads it.
        return [chosen, guard, action] {
            *chosen = action;
            if (!guard) return;
            if (platform::Route* route = platform::Route::of(guard)) route->close();
        };
    };
    CartPanel::Actions panelActions;
    panelActions.pay = leaveFor(CartPageAction::pay);
    panelActions.hold = leaveFor(CartPageAction::hold);
    panelActions.showHeld = leaveFor(CartPageAction::showHeld);
    auto* panel = new CartPanel(page->engine(), std::move(panelActions), std::nullopt, {}, holder);
    panel->setObjectName(QStringLiteral("till_cart_page_panel"));
    layout->addWidget(panel);
    co_await pushPosFullScreen(page, QStringLiteral("ตะกร้าสินค้า"), holder);
    if (!page) co_return;
    // Runs with the cart page gone. Pay depends on that: runPay refuses to start while another
    // route covers the till.
    switch (*chosen) {
        case CartPageAction::none:
            break;
        case CartPageAction::pay:
            actions->openPay(*page);
            break;
        case CartPageAction::hold:
            actions->hold(*page);
            break;
        case CartPageAction::showHeld:
            actions->showHeld(*page);
            break;
    }
}

// Qt reports the main Enter key as Key_Return and the keypad one as Key_Enter; both count.
bool isEnterKey(int key) { return key == Qt::Key_Return || key == Qt::Key_Enter; }

// The page bindings: F8, F9 and Enter that nothing nearer the focus took.
class TillBindings : public QObject {
public:
    // The parent is the widget being filtered, so the filter is destroyed together with it. The
    // page is guarded separately, as a QPointer.
    TillBindings(TillPage& page, const TillActions& actions, QObject* parent)
        : QObject(parent), page_(&page), actions_(&actions) {}

protected:
    // True takes the key; false lets it go on to the watched widget. F8 and F9 with an empty cart
    // therefore pass through.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::KeyPress || !page_)
            return QObject::eventFilter(watched, event);
        auto* key = static_cast<QKeyEvent*>(event);
        EngineContext& ctx = page_->engine();
        const bool lines = cartHasLines(ctx);
        if (key->key() == Qt::Key_F8 || key->key() == Qt::Key_F9) {
            if (!lines) return false;
            actions_->openPay(*page_);
            return true;
        }
        // The guard decides from the clock, the cart and the box whether this Enter means pay.
        // Text is trimmed first, so a box holding spaces alone counts as empty here.
        if (isEnterKey(key->key()) &&
            TillScanKeyGuard::shouldOpenPayOnEnter(ctx.clock(), lines,
                                                   searchText(*page_).trimmed().isEmpty())) {
            actions_->openPay(*page_);
            return true;
        }
        return false;
    }

private:
    QPointer<TillPage> page_;
    const TillActions* actions_;
};

}  // namespace

// ---- TillActions ----------------------------------------------------------------

TillActions::TillActions(EngineContext& ctx, TillActionServices services)
    : ctx_(&ctx), services_(std::make_shared<const TillActionServices>(std::move(services))) {}

// Returns true when the key was used. The cart is read once at the top, and each rule tests its
// own conditions against that.
bool TillActions::onHardwareKey(TillPage& page, QKeyEvent& event) const {
    // The search took Enter, F2/F3 and Escape before; the scanner capture
    // comes after. A rule whose condition fails lets the key go on.
    const int key = event.key();
    const bool keypad = event.modifiers().testFlag(Qt::KeypadModifier);
    EngineContext& ctx = page.engine();
    TillController& till = tillController(ctx.providers());
    const bool lines = !till.cart().lines.isEmpty();
    // Not trimmed, unlike in TillBindings: a single space in the box is enough to switch off
    // Delete and the quantity keys. A page without a search counts as empty.
    const bool emptyBox = searchText(page).isEmpty();
    switch (key) {
        case Qt::Key_F8:
        case Qt::Key_F9:
            if (!lines) return false;
            openPay(page);
            return true;
        case Qt::Key_F4:
            // With an empty cart F4 goes on to other handlers, so the "nothing to hold" notice
            // from hold comes from its other callers. F6 is taken in all cases, and showHeld
            // explains an empty list itself.
            if (!lines) return false;
            hold(page);
            return true;
        case Qt::Key_F6:
            showHeld(page);
            return true;
        case Qt::Key_F1:
            openCalculator(page);
            return true;
        case Qt::Key_Delete: {
            const QLineEdit* box = page.search() ? page.search()->field() : nullptr;
            // With the cursor in the box Delete stays an editing key, even when the box is empty.
            // Otherwise it removes the last line of the cart.
            if (!emptyBox || !lines || (box && box->hasFocus())) return false;
            till.removeLine(till.cart().lines.last().lineId);
            return true;
        }
        default:
            break;
    }
    // Plus means the keypad plus or the = key; a Key_Plus without the keypad flag does not count.
    // Minus is accepted from either place. Both act on the last cart line, by +1 or -1.
    const bool plus = (key == Qt::Key_Plus && keypad) || key == Qt::Key_Equal;
    const bool minus = key == Qt::Key_Minus;
    if ((plus || minus) && emptyBox && lines) {
        till.bumpQty(till.cart().lines.last().lineId, plus ? 1 : -1);
        return true;
    }
    return false;
}

void TillActions::installBindings(TillPage& page, QWidget& focusScope) const {
    focusScope.installEventFilter(new TillBindings(page, *this, &focusScope));
}

void TillActions::openPay(TillPage& page) const {
    // The coroutine gets its own share of the services, so they stay alive while it runs.
    platform::detach(runPay(QPointer<TillPage>(&page), services_), QStringLiteral("till pay"));
}

// Parks the current cart and tells the cashier the amount. An exception from holdBill is logged
// and ends the call before the held list is touched.
void TillActions::hold(TillPage& page) const {
    TillController& till = tillController(ctx_->providers());
    if (till.cart().lines.isEmpty()) {
        notice(&page, QStringLiteral("ไม่มีสินค้าในตะกร้าให้พักบิล"), kTillActionNoticeMs);
        return;
    }
    HeldBill bill;
    try {
        bill = till.holdBill();
    } catch (const std::exception& e) {
        logFailure("till hold", e);
        return;
    }
    // What the customer will pay; a held bill keeps no delivery fee.
    const double total = tillAmountDue(bill.cart, ctx_->providers().read(shopSettingsProvider), 0);
    ctx_->providers().notifier(heldBillsProvider).add(std::move(bill));
    notice(&page,
           QStringLiteral("พักบิลแล้ว ") + cartNumberText(total) +
               QStringLiteral(" — กดปุ่มพักบิลอีกครั้งเพื่อเรียกบิล"),
           kTillActionNoticeMs);
    page.focusForScanner();
}

void TillActions::showHeld(TillPage& page) const {
    platform::ProviderContainer& cells = ctx_->providers();
    const SessionPtr session = cells.read(sessionProvider);
    // Signed out and nothing held for this shop give the same notice. Bills of another shop do not
    // count, so they cannot open an empty dialog.
    if (!session || cells.notifier(heldBillsProvider).forStore(session->storeId).isEmpty()) {
        notice(&page, QStringLiteral("ยังไม่มีบิลที่พักไว้"), kTillActionNoticeMs);
        return;
    }
    platform::detach(runShowHeld(QPointer<TillPage>(&page)), QStringLiteral("till held bills"));
}

void TillActions::editTillMenu(TillPage& page) const {
    platform::detach(runEditTillMenu(QPointer<TillPage>(&page), services_),
                     QStringLiteral("till menu editor"));
}

void TillActions::openCashDrawer(TillPage& page) const {
    platform::detach(runOpenDrawer(QPointer<TillPage>(&page), services_),
                     QStringLiteral("till drawer"));
}

void TillActions::openCalculator(TillPage& page) const {
    if (services_->calculator)
        platform::detach(services_->calculator(&page), QStringLiteral("till calculator"));
    else
        platform::detach(showTillCalculator(&page, ctx_->providers()),
                         QStringLiteral("till calculator"));
}

void TillActions::openThaiHelpCalculator(TillPage& page) const {
    platform::detach(runThaiHelp(QPointer<TillPage>(&page), services_),
                     QStringLiteral("till thai help"));
}

void TillActions::showShortcutsHelp(TillPage& page) const {
    const int width = page.window() ? page.window()->width() : page.width();
    // The lambda captures nothing and takes the page and width as parameters. Parameters are
    // copied into the coroutine's frame, while captures would die with this temporary lambda as
    // soon as the coroutine first waits.
    platform::detach(
        [](QPointer<TillPage> p, int w) -> QCoro::Task<void> {
            co_await showFormDialog(p, [w] { return tillShortcutsDialog(w); });
        }(QPointer<TillPage>(&page), width),
        QStringLiteral("till shortcuts"));
}

void TillActions::openTillSettings(TillPage& page) const {
    // Without a session, or without a router around the page, the button does nothing.
    if (!ctx_->providers().read(sessionProvider)) return;
    if (platform::Router* router = platform::Router::of(&page))
        platform::detach(
            [](platform::SharedTask<platform::RouteResult> t) -> QCoro::Task<void> {
                co_await t;
            }(router->push(QStringLiteral("/admin"))),
            QStringLiteral("till hub"));
}

// Hands the task back instead of detaching it, so the caller can wait until the toggle has
// finished.
QCoro::Task<void> TillActions::openCustomerDisplay(TillPage& page) const {
    return runCustomerDisplay(QPointer<TillPage>(&page), services_);
}

QCoro::Task<bool> TillActions::displayIsOpen() const {
    // Asks the same source as displayBody, so the state shown on the page and the direction of the
    // toggle agree.
    if (services_->displayIsOpen) return services_->displayIsOpen();
    return isSecondOpen(*ctx_);
}

void TillActions::openCartSheet(TillPage& page) const {
    // Passes a bare pointer to this object, which is used again after the cart page closes. The
    // engine's share, set in registerTillActions, keeps it valid.
    platform::detach(runCartSheet(QPointer<TillPage>(&page), this),
                     QStringLiteral("till cart page"));
}

void TillActions::restoreCartAfterThaiHelp(EngineContext& ctx) {
    platform::ProviderContainer& cells = ctx.providers();
    LocalCustomerDisplayBridge& bridge = cells.read(customerDisplayBridgeProvider);
    const CustomerDisplaySnapshot now = bridge.current();
    // Both tests must hold, so a screen pushed by something else in the meantime is not
    // overwritten with the cart.
    if (now.mode != CustomerDisplayMode::calculator ||
        now.qrChannelId != QString::fromLatin1(kThaiHelpChannelId))
        return;
    const CartState cart = tillController(cells).cart();
    const ShopSettings settings = cells.read(shopSettingsProvider);
    CustomerDisplaySnapshot snapshot = cartSnapshot(cart);
    // The snapshot is built anew from the cart, which carries no shop name, so the name already on
    // the display is kept. The member fields are filled from the cart for the same reason:
    // cartSnapshot leaves them out.
    snapshot.shopName = now.shopName;
    snapshot.memberName = cart.memberName;
    snapshot.memberPhone = cart.memberPhone;
    snapshot.memberPoints = cart.memberPoints;
    bridge.pushLean(withTillMoney(snapshot, cart, settings, tillAmountDue(cells)));
}

// The hooks hold a plain pointer to this object and do not keep it alive. They must not be called
// after it is destroyed, so call this on an object with a lasting owner.
TillPageHooks TillActions::hooks() const {
    const TillActions* a = this;
    TillPageHooks h;
    h.openMenuEditor = [a](TillPage& p) { a->editTillMenu(p); };
    h.openHub = [a](TillPage& p) { a->openTillSettings(p); };
    h.openCalculator = [a](TillPage& p) { a->openCalculator(p); };
    h.openDrawer = [a](TillPage& p) { a->openCashDrawer(p); };
    h.showShortcuts = [a](TillPage& p) { a->showShortcutsHelp(p); };
    h.openThaiHelp = [a](TillPage& p) { a->openThaiHelpCalculator(p); };
    h.handleKey = [a](TillPage& p, QKeyEvent& e) { return a->onHardwareKey(p, e); };
    h.installBindings = [a](TillPage& p, QWidget& scope) { a->installBindings(p, scope); };
    h.openPay = [a](TillPage& p) { a->openPay(p); };
    h.holdBill = [a](TillPage& p) { a->hold(p); };
    h.openHeldBills = [a](TillPage& p) { a->showHeld(p); };
    h.openCartPage = [a](TillPage& p) { a->openCartSheet(p); };
    h.displayIsOpen = [a](TillPage&) { return a->displayIsOpen(); };
    h.toggleDisplay = [a](TillPage& p) { return a->openCustomerDisplay(p); };
    return h;
}

void registerTillActions(EngineContext& ctx, TillActionServices services) {
    auto actions = std::make_shared<TillActions>(ctx, std::move(services));
    // The engine keeps the actions for as long as any page can call them.
    ctx.set(actions);
    // Installed after the engine has taken its share; the local pointer ends with this function,
    // and the hooks would otherwise point at a destroyed object.
    installTillPageHooks(ctx, actions->hooks());
}

}  // namespace korvanta
