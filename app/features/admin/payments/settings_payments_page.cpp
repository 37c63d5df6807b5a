/*
 * Holds a working copy of the shop's payment channels and stores it in two steps: the terminal
 * panel saves first, then the copy is merged with what is stored by then and persisted. Edits come
 * in from the channels card through changeChannels and on/off flags from the terminal panel
 * through applyChannelFlags; both end in redraw, which brings the card and the save controls in
 * line. opened_ keeps the session the page was opened under, and a save is refused once somebody
 * else is signed in. Two small pages for older routes show a spinner and forward here.
 */
#include "app/features/admin/payments/settings_payments_page.h"

#include <QScrollArea>
#include <QStackedLayout>
#include <QVBoxLayout>

#include "app/core/providers/app_cells.h"
#include "app/core/routing/route_table.h"
#include "app/core/shop_scope/demo_shop.h"
#include "app/core/ui/demo_feature_notice.h"
#include "app/core/ui/pos_app_bar.h"
#include "app/core/ui/pos_button.h"
#include "app/core/ui/pos_save_button.h"
#include "app/core/ui/pos_spinner.h"
#include "app/core/ui/pos_theme.h"
#include "app/core/ui/pos_workspace.h"
#include "app/features/admin/payments/edc_settings_panel.h"
#include "app/features/admin/payments/payment_channels_card.h"
#include "app/services/routing/app_router_cell.h"
#include "app/services/settings/shop_settings_hydration.h"
#include "app/services/staff/staff_cells.h"
#include "platform/async/async.h"
#include "platform/errors/errors.h"
#include "platform/log/log.h"
#include "platform/router/router.h"
#include "platform/state/engine_context.h"
#include "platform/state/provider_container.h"
#include "platform/time/time_source.h"

namespace korvanta {

using platform::EngineContext;

namespace {

const QString kPaymentsRoute = QStringLiteral("/admin/settings/payments");
// Marks the ids of the terminal channels. merged treats them apart: a stored one comes back even
// if its id is in removedIds, and its enabled flag is taken from the store.
const QString kTerminalPrefix = QStringLiteral("edc_");

bool hasId(const QList<PaymentChannel>& list, const QString& id) {
    return std::any_of(list.cbegin(), list.cend(),
                       [&](const PaymentChannel& c) { return c.id == id; });
}

QString sessionStoreId(EngineContext& ctx) {
    const SessionPtr session = ctx.providers().read(sessionProvider);
    return session ? session->storeId : QString();
}

// What a failed save shows: a state error its own text.
QString failureText(std::exception_ptr error, const char* step) {
    platform::debugLog(QStringLiteral("payment settings %1 failed: %2")
                           .arg(QLatin1String(step), platform::errorTypeName(error)));
    // Rethrown to tell the types apart. Errors other than a StateError show one general text, so
    // the log entry above is where their type and the failed step can be found.
    try {
        std::rethrow_exception(error);
    } catch (const platform::StateError& e) {
        return e.message();
    } catch (...) {
        return QStringLiteral("บันทึกไม่สำเร็จ — ลองใหม่");
    }
}

QWidget* forwardingSpinner(QWidget* parent) {
    auto* box = new QWidget(parent);
    auto* layout = new QVBoxLayout(box);
    auto* spinner = new PosSpinner(PosTheme::color(PosColors::crimson), 28, box);
    spinner->setObjectName(QStringLiteral("settings_forward_spinner"));
    layout->addWidget(spinner, 0, Qt::AlignCenter);
    return box;
}

// After the first frame, while the page lives: the payments page in place
// of this location.
void forwardToPayments(EngineContext& ctx, QWidget* page) {
    // Both callers are constructors, and going elsewhere from there would change the route while
    // its page is still being made. The QPointer covers a page closed before the timer fires; then
    // nothing is opened.
    EngineContext* engine = &ctx;
    QPointer<QWidget> self(page);
    ctx.timers().singleShot(0, [engine, self] {
        if (self) engine->providers().read(appRouterProvider).go(kPaymentsRoute);
    });
}

}  // namespace

// ---- merge ------------------------------------------------------------------------

SettingsPaymentsPage::Channels SettingsPaymentsPage::merged(const Channels& page,
                                                            const Channels& stored,
                                                            const QSet<QString>& removedIds) {
    // Example: the page holds A and edc_1, the store holds A, B, C, edc_1 and edc_2, and
    // removedIds holds B. Before the built-ins are completed the result is A, edc_1, edc_2, C,
    // with A as edited on the page.
    Channels out = page;
    for (const PaymentChannel& c : stored)
        if (c.id.startsWith(kTerminalPrefix) && !hasId(page, c.id)) out.append(c);
    // A stored channel the page lacks was either removed here or added elsewhere in the meantime.
    // removedIds is what tells the two apart.
    for (const PaymentChannel& c : stored)
        if (!c.id.startsWith(kTerminalPrefix) && !hasId(page, c.id) && !removedIds.contains(c.id))
            out.append(c);
    // Completed before the flag loop, so that the loop sees the whole list.
    out = PaymentChannel::ensureBuiltins(out);
    // The panel owns the terminal channels' flags.
    for (PaymentChannel& c : out) {
        // A terminal channel with no stored counterpart keeps the flag it has on the page.
        if (!c.id.startsWith(kTerminalPrefix)) continue;
        for (const PaymentChannel& s : stored)
            if (s.id == c.id) {
                c.enabled = s.enabled;
                break;
            }
    }
    return PaymentChannel::ensureBuiltins(out);
}

// ---- page -------------------------------------------------------------------------

SettingsPaymentsPage::SettingsPaymentsPage(EngineContext& ctx, QWidget* parent)
    : QWidget(parent), ctx_(&ctx), opened_(ctx.providers().read(sessionProvider)) {
    setObjectName(QStringLiteral("settings_payments_page"));
    platform::ProviderContainer& cells = ctx.providers();
    const Channels stored = cells.read(shopSettingsProvider).paymentChannels;
    // Asked of the stored list, because channels_ is already completed by the next statement and
    // would no longer show a gap.
    const bool restore = PaymentChannel::needsBuiltinRestore(stored);
    channels_ = PaymentChannel::ensureBuiltins(stored);

    stack_ = new QStackedLayout(this);
    stack_->setContentsMargins(0, 0, 0, 0);

    cells.listen(shopSettingsProvider, this,
                 [this](const ShopSettings* previous, const ShopSettings& next) {
                     // An owner's unsaved edits stay when the store changes, and so does the list
                     // while the demo shop is signed in. Without a previous value there is nothing
                     // to compare.
                     if (demoNow() || !previous || ctx_->providers().read(isShopOwnerProvider))
                         return;
                     if (PaymentChannel::ownerSettingsUnchanged(previous->paymentChannels,
                                                                next.paymentChannels))
                         return;
                     // The owner changed an owner-managed channel: a staff
                     // member's unsaved edits give way to the stored list.
                     replaceChannels(PaymentChannel::ensureBuiltins(next.paymentChannels));
                 });
    cells.listen(isShopOwnerProvider, this, [this](bool owner) {
        // Losing the owner role drops unsaved edits and goes back to the stored list; gaining it
        // changes nothing.
        if (owner || demoNow()) return;
        replaceChannels(PaymentChannel::ensureBuiltins(
            ctx_->providers().read(shopSettingsProvider).paymentChannels));
    });
    // build keeps the pages it has made, so a later session change only switches which one of them
    // shows.
    cells.watch(sessionProvider, this, [this] { build(); });
    build();

    // The restore waits for a zero timer, so it starts after the constructor has ended, and the
    // QPointer skips it if the page is gone by then.
    if (restore && !DemoShop::isDemo(openedStoreId())) {
        QPointer<SettingsPaymentsPage> self(this);
        ctx.timers().singleShot(0, [self] {
            if (self)
                platform::detach(runRestore(self), QStringLiteral("payment channels restore"));
        });
    }
}

SettingsPaymentsPage::~SettingsPaymentsPage() = default;

EdcSettingsPanel* SettingsPaymentsPage::panel() const { return panel_; }
PaymentChannelsCard* SettingsPaymentsPage::card() const { return card_; }

QString SettingsPaymentsPage::openedStoreId() const {
    return opened_ ? opened_->storeId : QString();
}

bool SettingsPaymentsPage::demoNow() const { return DemoShop::isDemo(sessionStoreId(*ctx_)); }

// Compares ids and not session pointers, so a new session object for the same person in the same
// shop still matches. A page opened without a session never matches, and therefore cannot save.
bool SettingsPaymentsPage::sameActor() const {
    const SessionPtr now = ctx_->providers().read(sessionProvider);
    return now && opened_ && now->storeId == opened_->storeId && now->staffId == opened_->staffId;
}

// Each of the two pages is made at most once and then kept, so the panel and the card survive a
// switch to the demo shop and back.
void SettingsPaymentsPage::build() {
    if (demoNow()) {
        if (!demo_) {
            demo_ = new DemoRestrictedPage(QStringLiteral("ช่องทางชำระเงิน"), this);
            demo_->setObjectName(QStringLiteral("payments_demo"));
            stack_->addWidget(demo_);
        }
        stack_->setCurrentWidget(demo_);
        return;
    }
    if (main_) {
        stack_->setCurrentWidget(main_);
        return;
    }

    barSave_ = new PosAppBarSaveButton([this] { save(); });
    barSave_->setObjectName(QStringLiteral("payments_bar_save"));
    PosChromeAppBarOptions bar;
    bar.backgroundColor = PosTheme::color(PosColors::white);
    bar.actions = {barSave_};
    auto* appBar = new PosChromeAppBar(QStringLiteral("ช่องทางชำระเงิน"), bar);

    auto* scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* body = new QWidget(scroll);
    body->setObjectName(QStringLiteral("payments_body"));
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(0);

    saveAll_ = new PosButton(PosButtonKind::filled, QStringLiteral("บันทึกทั้งหมด"), body);
    saveAll_->setObjectName(QStringLiteral("payments_save_all"));
    saveAll_->setMinimumTouchSize({0, PosTheme::kControlHeight});
    saveAll_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    saveAll_->setOnPressed([this] { save(); });

    // Last: a panel that loads at once builds the card and reports its
    // flags before this returns.
    panel_ = new EdcSettingsPanel(
        *ctx_,
        [this](EdcSettingsPanel& panel) -> QWidget* {
            // The card's hooks hold the panel by its own QPointer and not through panel_, because
            // the panel may call this factory from inside its constructor, when panel_ is not
            // assigned yet.
            QPointer<EdcSettingsPanel> terminals(&panel);
            PaymentChannelsCard::Input input;
            input.channels = channels_;
            input.onChanged = [this](const Channels& next) { changeChannels(next); };
            input.terminalSubtitle = [terminals](const PaymentChannel& c) {
                return terminals ? terminals->channelSubtitle(c) : std::nullopt;
            };
            input.onEditTerminal = [terminals](const PaymentChannel& c) {
                if (terminals) terminals->editChannel(c);
            };
            input.onSetTerminalEnabled = [terminals](const PaymentChannel& c, bool on) {
                if (terminals) terminals->setChannelEnabled(c, on);
            };
            card_ = new PaymentChannelsCard(*ctx_, std::move(input));
            return card_;
        },
        [this](const EdcSettingsPanel::ChannelFlags& flags) { applyChannelFlags(flags); }, body);

    column->addWidget(panel_);
    column->addSpacing(24);
    column->addWidget(saveAll_);
    column->addStretch(1);
    scroll->setWidget(body);

    PosWorkspaceOptions options;
    main_ = new PosWorkspace(appBar, scroll, options, this);
    stack_->addWidget(main_);
    stack_->setCurrentWidget(main_);
    redraw();
}

void SettingsPaymentsPage::redraw() {
    // The comparison leaves the card alone when only the saving state changed. The null checks
    // matter while the demo page is the only one built.
    if (card_ && card_->channels() != channels_) card_->setChannels(channels_);
    if (barSave_) barSave_->setBusy(saving_);
    if (saveAll_) saveAll_->setEnabled(!saving_);
}

void SettingsPaymentsPage::changeChannels(const Channels& next) {
    // The old list must be scanned before replaceChannels overwrites it. Example: going from A, B
    // to A marks B as removed; going back to A, B clears the mark, and merged may again take B
    // from the store.
    for (const PaymentChannel& c : std::as_const(channels_))
        if (!hasId(next, c.id)) removedIds_.insert(c.id);
    for (const PaymentChannel& c : next) removedIds_.remove(c.id);
    replaceChannels(next);
}

void SettingsPaymentsPage::replaceChannels(Channels channels) {
    channels_ = std::move(channels);
    redraw();
}

void SettingsPaymentsPage::applyChannelFlags(const EdcSettingsPanel::ChannelFlags& flags) {
    if (!sameActor()) return;
    for (PaymentChannel& c : channels_) {
        const auto at = flags.constFind(c.id);
        // An id without an entry, or with an empty optional, leaves the channel as it is. The
        // first star gives the map's value, the second the bool inside the optional.
        if (at != flags.cend() && at->has_value()) c.enabled = **at;
    }
    redraw();
}

void SettingsPaymentsPage::save() {
    platform::detach(runSave(QPointer<SettingsPaymentsPage>(this)),
                     QStringLiteral("payment settings save"));
}

QCoro::Task<void> SettingsPaymentsPage::runRestore(QPointer<SettingsPaymentsPage> self) {
    // The engine pointer and the list are taken before the await, since the page may be closed
    // while the settings are stored.
    EngineContext* ctx = self->ctx_;
    ShopSettings settings = ctx->providers().read(shopSettingsProvider);
    settings.paymentChannels = self->channels_;
    try {
        // Not saved now: the restored list stays and goes with the next save.
        co_await persistShopSettings(*ctx, std::move(settings));
    } catch (...) {
        platform::debugLog(QStringLiteral("payment channels restore failed: ") +
                           platform::errorTypeName(std::current_exception()));
    }
    // Shown once per page, and after a failed store too, because the restored list is on the page
    // either way.
    if (!self || self->restoreNoticeShown_) co_return;
    self->restoreNoticeShown_ = true;
    edcToast(self, QStringLiteral("กู้คืนเงินโอนแล้ว — กดแก้ไขเพื่ออัพโหลดรูป QR"));
}

QCoro::Task<void> SettingsPaymentsPage::runSave(QPointer<SettingsPaymentsPage> self) {
    // Both save controls lead here, so this check keeps a second press from starting another save
    // while one runs.
    if (!self || self->saving_) co_return;
    if (!self->sameActor()) {
        edcToast(self, QStringLiteral("ผู้ใช้เปลี่ยนแล้ว กรุณาเปิดหน้าตั้งค่าใหม่"));
        co_return;
    }
    self->saving_ = true;
    self->redraw();
    // However the save ends, the controls come back while the page lives.
    struct SavingGuard {
        QPointer<SettingsPaymentsPage> page;
        // Runs at each co_return below without a line of its own, and does nothing when the page
        // died during an await.
        ~SavingGuard() {
            if (!page) return;
            page->saving_ = false;
            page->redraw();
        }
    } guard{self};

    EngineContext* ctx = self->ctx_;
    const QPointer<EdcSettingsPanel> panel = self->panel_;
    // Stays false when the panel is gone, so the channel list is not stored unless the terminals
    // were.
    bool terminalsSaved = false;
    std::exception_ptr failure;
    try {
        if (panel) terminalsSaved = co_await panel->save();
    } catch (...) {
        failure = std::current_exception();
    }
    // The wait may have outlasted the page or the sign-in. The save then stops without a message,
    // as the person now at the till did not start it.
    if (!self || !self->sameActor()) co_return;
    if (failure) {
        edcToast(self, failureText(failure, "terminal save"));
        co_return;
    }
    if (!terminalsSaved) {
        edcToast(self, QStringLiteral("ยังบันทึกการตั้งค่า EDC ไม่สำเร็จ กรุณาลองใหม่"));
        co_return;
    }

    platform::ProviderContainer& cells = ctx->providers();
    // The store is read only now, after the terminal save, since that save or another till may
    // have changed it. The merged list also becomes the page's own, so a retry after a failed
    // store starts from it.
    self->channels_ = merged(self->channels_, cells.read(shopSettingsProvider).paymentChannels,
                             self->removedIds_);
    ShopSettings settings = cells.read(shopSettingsProvider);
    settings.paymentChannels = self->channels_;
    bool saved = false;
    try {
        saved = co_await persistShopSettings(*ctx, std::move(settings));
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self) co_return;
    // Shows the merged list on the card. saving_ is still true here; the controls come back when
    // the guard ends.
    self->redraw();
    if (failure)
        edcToast(self, failureText(failure, "channel save"));
    else
        edcToast(self, saved ? QStringLiteral("บันทึกช่องทางชำระเงิน · พร้อมเพย์ · EDC แล้ว")
                             : QStringLiteral("บันทึกไม่สำเร็จ — ลองใหม่"));
}

// ---- forwarding pages -----------------------------------------------------------------

SettingsPromptPayPage::SettingsPromptPayPage(EngineContext& ctx, QWidget* parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("settings_promptpay_page"));
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(forwardingSpinner(this));
    forwardToPayments(ctx, this);
}

SettingsEdcPage::SettingsEdcPage(EngineContext& ctx, QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("settings_edc_page"));
    auto* layout = new QVBoxLayout(this);
    // The demo shop stays on its notice: the return below comes before the forwarding is set up.
    if (DemoShop::isDemo(sessionStoreId(ctx))) {
        auto* notice = new DemoFeatureNotice(QStringLiteral("EDC / SoftPOS"), this);
        notice->setObjectName(QStringLiteral("settings_edc_demo"));
        layout->addWidget(notice);
        return;
    }
    layout->addWidget(forwardingSpinner(this));
    forwardToPayments(ctx, this);
}

void registerPaymentSettingsPages(EngineContext& ctx) {
    registerRoutePage(ctx, kPaymentsRoute,
                      [](EngineContext& engine, const platform::RouterState&) -> QWidget* {
                          return new SettingsPaymentsPage(engine);
                      });
    registerRoutePage(ctx, QStringLiteral("/admin/settings/promptpay"),
                      [](EngineContext& engine, const platform::RouterState&) -> QWidget* {
                          return new SettingsPromptPayPage(engine);
                      });
    registerRoutePage(ctx, QStringLiteral("/admin/settings/edc"),
                      [](EngineContext& engine, const platform::RouterState&) -> QWidget* {
                          return new SettingsEdcPage(engine);
                      });
}

}  // namespace korvanta
