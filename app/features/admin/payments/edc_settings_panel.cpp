/*
 * Keeps one shop's card-terminal configs in memory: loads them at construction, lets the host's
 * content widget and a pushed editor page change them, and writes them back on save along with the
 * matching payment channels. The session read at construction is the actor for the panel's whole
 * life, and loads, edits, flag callbacks and saves are dropped once another shop or staff member
 * is signed in. An edit runs from EdcEditForm::build through EdcEditPage to applyConfig, which
 * changes configs_ but stores nothing; runSave does the storing.
 */
#include "app/features/admin/payments/edc_settings_panel.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QScrollArea>
#include <QStackedLayout>
#include <QVBoxLayout>

#include "app/core/providers/app_cells.h"
#include "app/core/shop_scope/demo_shop.h"
#include "app/core/ui/demo_feature_notice.h"
#include "app/core/ui/pos_app_bar.h"
#include "app/core/ui/pos_button.h"
#include "app/core/ui/pos_notice.h"
#include "app/core/ui/pos_openers.h"
#include "app/core/ui/pos_spinner.h"
#include "app/core/ui/pos_theme.h"
#include "app/core/ui/pos_workspace.h"
#include "app/domain/models/payment_channel.h"
#include "app/features/admin/payments/beam_merchant_onboarding_panel.h"
#include "app/features/admin/payments/payments_kit.h"
#include "app/features/admin/payments/riva_vizu_pairing_panel.h"
#include "app/services/payments/edc/edc_settings_store.h"
#include "app/services/settings/shop_settings_hydration.h"
#include "platform/async/async.h"
#include "platform/errors/errors.h"
#include "platform/log/log.h"
#include "platform/router/route.h"
#include "platform/state/engine_context.h"
#include "platform/state/provider_container.h"

namespace korvanta {

using platform::EngineContext;

namespace {

constexpr int kNoticeMs = 4000;
// Seconds. A typed timeout outside this range is moved to the nearer end, not refused.
constexpr int kTimeoutMin = 15;
constexpr int kTimeoutMax = 600;

// Order of the entries in the editor's combo box. A link type missing here could not be
// preselected: the combo would stay on its first entry and build() would hand that one back.
constexpr EdcLinkType kLinks[] = {EdcLinkType::usb, EdcLinkType::bluetooth, EdcLinkType::network,
                                  EdcLinkType::appIntent, EdcLinkType::cloudPairing};

// Reverse lookup of a terminal by channel id. The empty answer is what makes configFor, and
// through it the subtitle, editor and switch, ignore channels that are not terminals.
std::optional<EdcProvider> providerOfChannel(const QString& channelId) {
    for (EdcProvider p : kEdcProviders)
        if (EdcProviderX::channelId(p) == channelId) return p;
    return std::nullopt;
}

}  // namespace

// ---- texts ---------------------------------------------------------------------

void edcToast(QWidget* context, const QString& message) {
    if (!context) return;
    PosSnackBar bar;
    bar.text = message;
    bar.durationMs = kNoticeMs;
    PosNotice::of(context).showSnackBar(bar);
}

QString edcLinkLabel(EdcLinkType link) {
    switch (link) {
        case EdcLinkType::usb:
            return QStringLiteral("USB");
        case EdcLinkType::bluetooth:
            return QStringLiteral("Bluetooth");
        case EdcLinkType::network:
            return QStringLiteral("เครือข่าย (IP)");
        case EdcLinkType::appIntent:
            return QStringLiteral("แอป SoftPOS");
        case EdcLinkType::cloudPairing:
            return QStringLiteral("จับคู่ผ่านเซิร์ฟเวอร์");
    }
    return {};
}

// One address field serves all link types, so the expected format is told by this placeholder
// alone; build() takes whatever was typed, trimmed.
QString edcLinkHint(EdcLinkType link) {
    switch (link) {
        case EdcLinkType::usb:
            return QStringLiteral("ชื่อ/VID:PID เครื่อง USB (ถ้ามี)");
        case EdcLinkType::bluetooth:
            return QStringLiteral("MAC Bluetooth เช่น AA:BB:CC:DD:EE:FF");
        case EdcLinkType::network:
            return QStringLiteral("IP:พอร์ต เช่น 192.168.1.50:5000");
        case EdcLinkType::appIntent:
            return QStringLiteral("แพ็กเกจแอป SoftPOS เช่น com.example.softpos");
        case EdcLinkType::cloudPairing:
            return QStringLiteral("Bolt+ จับคู่ในส่วนด้านล่าง ไม่ใช้ IP หรือแพ็กเกจแอป");
    }
    return {};
}

// A network terminal with MID 123, no TID and demo mode on gives "เครือข่าย (IP) · MID 123 ·
// โหมดทดลอง".
QString edcSubtitle(const EdcTerminalConfig& config) {
    QStringList parts{edcLinkLabel(config.linkType)};
    if (!config.merchantId.isEmpty()) parts << QStringLiteral("MID ") + config.merchantId;
    if (!config.terminalId.isEmpty()) parts << QStringLiteral("TID ") + config.terminalId;
    if (config.demoMode) parts << QStringLiteral("โหมดทดลอง");
    return parts.join(QStringLiteral(" · "));
}

// " 45 " gives 45, "5" gives 15 and "9999" gives 600. Empty text, "12.5" or a number too large for
// 64 bits fails to parse and gives the default, not the maximum.
int edcTimeoutFrom(const QString& text) {
    bool ok = false;
    const qlonglong value = text.trimmed().toLongLong(&ok);
    const qlonglong seconds = ok ? value : kEdcDefaultTimeoutSeconds;
    // Clamped in 64 bits before the cast, so 5000000000 becomes 600 instead of wrapping in an int.
    return int(std::clamp<qlonglong>(seconds, kTimeoutMin, kTimeoutMax));
}

// Demo mode wins over the switch: enabled with demoMode still means the channel is off for
// selling.
bool edcChannelWanted(const EdcTerminalConfig& config) {
    return config.enabled && !config.demoMode;
}

// ---- panel ---------------------------------------------------------------------

EdcSettingsPanel::EdcSettingsPanel(EngineContext& ctx, ContentBuilder content, FlagsCallback flags,
                                   QWidget* parent)
    : QWidget(parent),
      ctx_(&ctx),
      content_(std::move(content)),
      flags_(std::move(flags)),
      opened_(ctx.providers().read(sessionProvider)),
      configs_(EdcSettingsStore::defaults()) {
    setObjectName(QStringLiteral("edc_settings_panel"));
    stack_ = new QStackedLayout(this);
    stack_->setContentsMargins(0, 0, 0, 0);
    // A demo shop gets no spinner, and the null spinnerBox_ later tells showLoaded not to build
    // the content. The load still runs, so configs_ and the flag callback work there too.
    if (DemoShop::isDemo(openedStoreId())) {
        auto* demo = new DemoFeatureNotice(QStringLiteral("EDC / SoftPOS"), this);
        demo->setObjectName(QStringLiteral("edc_demo"));
        stack_->addWidget(demo);
    } else {
        spinnerBox_ = new QWidget(this);
        auto* box = new QVBoxLayout(spinnerBox_);
        auto* spinner = new PosSpinner(PosTheme::color(PosColors::crimson), 28, spinnerBox_);
        spinner->setObjectName(QStringLiteral("edc_loading"));
        box->addWidget(spinner, 0, Qt::AlignCenter);
        stack_->addWidget(spinnerBox_);
    }
    // Must stay the last step: a QCoro task starts at once, so the load may reach showLoaded
    // before this constructor returns and needs stack_ and spinnerBox_ in place.
    platform::detach(runLoad(QPointer<EdcSettingsPanel>(this), openedStoreId()),
                     QStringLiteral("edc settings load"));
}

EdcSettingsPanel::~EdcSettingsPanel() = default;

QString EdcSettingsPanel::openedStoreId() const { return opened_ ? opened_->storeId : QString(); }

// Compares ids, not session objects, so a renewed session of the same staff member still matches.
// No session, then or now, counts as a different actor.
bool EdcSettingsPanel::sameActor() const {
    const SessionPtr now = ctx_->providers().read(sessionProvider);
    return now && opened_ && now->storeId == opened_->storeId && now->staffId == opened_->staffId;
}

QCoro::Task<void> EdcSettingsPanel::runLoad(QPointer<EdcSettingsPanel> self, QString storeId) {
    EngineContext* ctx = self->ctx_;
    // If this throws, loading_ stays true, and edits and saves remain refused.
    EdcSettings loaded = co_await EdcSettingsStore::loadAll(*ctx, storeId);
    // A load that ends for another actor is dropped; the spinner stays.
    if (!self || !self->sameActor()) co_return;
    self->configs_ = std::move(loaded);
    // Cleared after configs_ is filled and before showLoaded, because the content builder receives
    // the panel and may read both.
    self->loading_ = false;
    self->showLoaded();
    self->notifyChannelFlags();
}

void EdcSettingsPanel::showLoaded() {
    if (!spinnerBox_ || !content_) return;
    QWidget* content = content_(*this);
    if (!content) return;
    stack_->addWidget(content);
    stack_->setCurrentWidget(content);
}

std::optional<EdcTerminalConfig> EdcSettingsPanel::configFor(const PaymentChannel& channel) const {
    if (!sameActor()) return std::nullopt;
    const std::optional<EdcProvider> provider = providerOfChannel(channel.id);
    if (!provider) return std::nullopt;
    // A provider absent from the loaded map still gets a usable config, its defaults.
    return configs_.value(*provider, EdcTerminalConfig::defaults(*provider));
}

std::optional<QString> EdcSettingsPanel::channelSubtitle(const PaymentChannel& channel) const {
    const std::optional<EdcTerminalConfig> config = configFor(channel);
    if (!config) return std::nullopt;
    return edcSubtitle(*config);
}

// Sends the flags of the whole map, not just the changed one. It runs after load, switch and
// apply, so the host can follow the working configs before anything is stored.
void EdcSettingsPanel::notifyChannelFlags() {
    if (!sameActor() || !flags_) return;
    ChannelFlags map;
    for (const EdcTerminalConfig& config : configs_)
        map.insert(EdcProviderX::channelId(config.provider), edcChannelWanted(config));
    flags_(map);
}

// Flips the terminal's enabled flag in the working copy. While that terminal is in demo mode the
// callback still reports its channel as off.
void EdcSettingsPanel::setChannelEnabled(const PaymentChannel& channel, bool enabled) {
    if (loading_ || saving_) return;
    const std::optional<EdcTerminalConfig> config = configFor(channel);
    if (!config) return;
    configs_[config->provider] = config->copyWith({.enabled = enabled});
    notifyChannelFlags();
}

bool EdcSettingsPanel::applyConfig(const EdcTerminalConfig& config) {
    // A change during a save could leave the channels out of step with the stored terminals, since
    // syncPaymentChannels reads configs_ after saveAll has suspended.
    if (saving_ || !sameActor()) return false;
    configs_[config.provider] = config;
    notifyChannelFlags();
    return true;
}

void EdcSettingsPanel::editChannel(const PaymentChannel& channel) {
    if (loading_ || saving_) return;
    const std::optional<EdcTerminalConfig> config = configFor(channel);
    if (!config) return;
    EngineContext* ctx = ctx_;
    QPointer<EdcSettingsPanel> self(this);
    const EdcProvider provider = config->provider;
    const QString storeId = openedStoreId();
    QString shopName = ctx->providers().read(shopSettingsProvider).shopName.trimmed();
    if (shopName.isEmpty()) shopName = opened_ ? opened_->storeName : QStringLiteral("-");
    const bool maySend = opened_ && opened_->isAdmin;
    // The builder holds copies and a QPointer instead of this, because the page lives on its own
    // route and may outlast the panel. The editor works on the config as it was when opened.
    PosPageBuilder builder = [ctx, self, config = *config, provider, storeId, shopName,
                              maySend]() -> QWidget* {
        QList<QWidget*> extras;
        if (provider == EdcProvider::rivaVizu) {
            const auto stillFor = [self] { return self && self->sameActor(); };
            extras = {new BeamMerchantOnboardingPanel(*ctx, storeId, shopName, maySend, stillFor),
                      new RivaVizuPairingPanel(*ctx, storeId, stillFor)};
        }
        return new EdcEditPage(
            config,
            [self](const EdcTerminalConfig& next) { return self && self->applyConfig(next); },
            extras);
    };
    try {
        platform::detach(pushPosPage(this, builder).get(), QStringLiteral("edc terminal editor"));
    } catch (...) {
        // No navigator above the panel: nothing to open the editor on.
        platform::debugLog(QStringLiteral("edc terminal editor failed: ") +
                           platform::errorTypeName(std::current_exception()));
    }
}

// Hands over to a static coroutine with a QPointer, since the panel can be destroyed while the
// save is suspended.
QCoro::Task<bool> EdcSettingsPanel::save(bool toast) {
    return runSave(QPointer<EdcSettingsPanel>(this), toast);
}

QCoro::Task<bool> EdcSettingsPanel::runSave(QPointer<EdcSettingsPanel> self, bool toast) {
    // Before the load ends configs_ holds plain defaults; saving then would overwrite the shop's
    // stored terminals with them.
    if (!self || self->loading_ || self->saving_ || !self->sameActor()) co_return false;
    const QString storeId = self->openedStoreId().trimmed();
    if (storeId.isEmpty()) {
        if (toast) edcToast(self, QStringLiteral("ยังไม่ได้เข้าสู่ระบบร้าน"));
        co_return false;
    }
    // Set before the first co_await, so a second save started meanwhile answers false.
    self->saving_ = true;
    EngineContext* ctx = self->ctx_;
    std::exception_ptr failure;
    bool stored = false;
    try {
        co_await EdcSettingsStore::saveAll(*ctx, self->configs_, storeId);
        // If the actor changed during saveAll, the terminals are stored but the channels are left
        // alone, and the answer is false without a notice.
        if (self && self->sameActor()) {
            co_await self->syncPaymentChannels();
            stored = true;
        }
    } catch (...) {
        // Kept and rethrown below, so that saving_ is already cleared when the caller sees the
        // failure.
        failure = std::current_exception();
    }
    if (self) self->saving_ = false;
    if (failure) std::rethrow_exception(failure);
    if (stored && toast && self) edcToast(self, QStringLiteral("บันทึกการตั้งค่า EDC ของร้านแล้ว"));
    co_return stored&& self;
}

// Reads members only before its single co_await, as the panel may be gone afterwards. Code added
// after that await would need a QPointer as in runSave.
QCoro::Task<void> EdcSettingsPanel::syncPaymentChannels() {
    if (!sameActor()) co_return;
    ShopSettings settings = ctx_->providers().read(shopSettingsProvider);
    QList<PaymentChannel> channels = settings.paymentChannels;
    bool changed = false;
    for (EdcProvider provider : kEdcProviders) {
        const QString id = EdcProviderX::channelId(provider);
        const bool wanted =
            edcChannelWanted(configs_.value(provider, EdcTerminalConfig::defaults(provider)));
        const auto at = std::find_if(channels.begin(), channels.end(),
                                     [&](const PaymentChannel& c) { return c.id == id; });
        // A terminal channel the shop lacks is added from the built-in list, already carrying its
        // wanted flag; an id without a built-in is passed over. On an existing channel only
        // enabled is touched, so its name and icon survive.
        if (at == channels.end()) {
            if (std::optional<PaymentChannel> builtin = PaymentChannel::builtinById(id)) {
                builtin->enabled = wanted;
                channels.append(*builtin);
                changed = true;
            }
        } else if (at->enabled != wanted) {
            at->enabled = wanted;
            changed = true;
        }
    }
    // Flags that already agree cause no write of the shop settings.
    if (!changed) co_return;
    settings.paymentChannels = PaymentChannel::ensureBuiltins(channels);
    // The page stores its channel list right after; this answer tells it nothing new.
    co_await persistShopSettings(*ctx_, std::move(settings));
}

// ---- editor --------------------------------------------------------------------

EdcEditForm::EdcEditForm(const EdcTerminalConfig& config, QList<QWidget*> extras,
                         std::function<void(const EdcTerminalConfig&)> onApply, QWidget* parent)
    : QWidget(parent), config_(config), onApply_(std::move(onApply)) {
    setObjectName(QStringLiteral("edc_edit_form"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(20, 16, 20, 24);
    column->setSpacing(8);
    const auto caption = [&](const QString& label) {
        column->addWidget(edcText(label, PosColors::slate, 13, 600, this));
    };

    column->addWidget(edcText(QStringLiteral("MID/TID และการเชื่อมต่อใช้ร่วมกันทุกเครื่องขายในร้านนี้"),
                              PosColors::slate, 13, 400, this));
    enabled_ = new QCheckBox(QStringLiteral("เปิดใช้งาน"), this);
    enabled_->setObjectName(QStringLiteral("edc_edit_enabled"));
    enabled_->setChecked(config.enabled);
    column->addWidget(enabled_);
    demo_ = new QCheckBox(QStringLiteral("โหมดทดลอง (จำลองอนุมัติ)"), this);
    demo_->setObjectName(QStringLiteral("edc_edit_demo"));
    demo_->setChecked(config.demoMode);
    column->addWidget(demo_);
    column->addWidget(
        edcText(QStringLiteral("โหมดทดลองไม่สามารถปิดบิลขายจริงได้"), PosColors::slate, 12, 400, this));

    caption(QStringLiteral("ช่องทางเชื่อมต่อ"));
    link_ = new QComboBox(this);
    link_->setObjectName(QStringLiteral("edc_edit_link"));
    link_->setAccessibleName(QStringLiteral("ช่องทางเชื่อมต่อ"));
    link_->setMinimumHeight(PosTheme::kControlHeight);
    for (EdcLinkType link : kLinks) {
        // The enum value travels as item data, so build() depends neither on the row order nor on
        // the translated label.
        link_->addItem(edcLinkLabel(link), int(link));
        if (link == config.linkType) link_->setCurrentIndex(link_->count() - 1);
    }
    column->addWidget(link_);

    caption(QStringLiteral("Merchant ID (MID)"));
    mid_ = edcField(QStringLiteral("edc_edit_mid"), config.merchantId, this);
    column->addWidget(mid_);
    caption(QStringLiteral("Terminal ID (TID)"));
    tid_ = edcField(QStringLiteral("edc_edit_tid"), config.terminalId, this);
    column->addWidget(tid_);
    caption(QStringLiteral("ที่อยู่เครื่อง / แพ็กเกจแอป"));
    addr_ = edcField(QStringLiteral("edc_edit_addr"), config.deviceAddress, this);
    // Set by hand for the starting link, because the signal below is connected after the combo was
    // filled.
    addr_->setPlaceholderText(edcLinkHint(config.linkType));
    column->addWidget(addr_);
    connect(link_, &QComboBox::currentIndexChanged, this, [this] {
        addr_->setPlaceholderText(edcLinkHint(EdcLinkType(link_->currentData().toInt())));
    });
    caption(QStringLiteral("Timeout (วินาที)"));
    timeout_ =
        edcField(QStringLiteral("edc_edit_timeout"), QString::number(config.timeoutSeconds), this);
    // Steers on-screen keyboards but does not block other characters; edcTimeoutFrom deals with
    // those.
    timeout_->setInputMethodHints(Qt::ImhDigitsOnly);
    column->addWidget(timeout_);

    if (!extras.isEmpty()) {
        column->addSpacing(16);
        for (QWidget* extra : extras) {
            // The extras are created without a parent; from here the form owns them.
            extra->setParent(this);
            column->addWidget(extra);
        }
    }

    auto* apply = new PosButton(PosButtonKind::filled, QStringLiteral("ใช้ค่านี้"), this);
    apply->setObjectName(QStringLiteral("edc_edit_apply"));
    apply->setMinimumTouchSize({0, 48});
    apply->setOnPressed([this] {
        if (onApply_) onApply_(build());
    });
    column->addSpacing(8);
    column->addWidget(apply);
    column->addStretch(1);
}

// Starts from config_, so whatever the form has no field for keeps its value. That includes the
// provider, which applyConfig uses as the map key.
EdcTerminalConfig EdcEditForm::build() const {
    return config_.copyWith({
        .linkType = EdcLinkType(link_->currentData().toInt()),
        .merchantId = mid_->text().trimmed(),
        .terminalId = tid_->text().trimmed(),
        .deviceAddress = addr_->text().trimmed(),
        .timeoutSeconds = edcTimeoutFrom(timeout_->text()),
        .enabled = enabled_->isChecked(),
        .demoMode = demo_->isChecked(),
    });
}

EdcEditPage::EdcEditPage(const EdcTerminalConfig& config, Apply apply, QList<QWidget*> extras,
                         QWidget* parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("edc_edit_page"));
    auto* scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    form_ = new EdcEditForm(
        config, std::move(extras),
        [this, apply = std::move(apply)](const EdcTerminalConfig& next) {
            // A refused apply leaves the page open with the typed values still in it.
            if (!apply || !apply(next)) return;
            // Closes the route only when this page is the route's own widget; embedded in another
            // page, it must not close its host.
            if (platform::Route* route = platform::Route::of(this);
                route && route->widget() == this)
                route->close();
        },
        nullptr);
    // A readable column on a wide screen.
    form_->setMaximumWidth(760);
    auto* holder = new QWidget(scroll);
    auto* centre = new QHBoxLayout(holder);
    centre->setContentsMargins(0, 0, 0, 0);
    centre->addWidget(form_);
    scroll->setWidget(holder);
    PosChromeAppBarOptions bar;
    bar.backgroundColor = PosTheme::color(PosColors::white);
    auto* workspace =
        new PosWorkspace(new PosChromeAppBar(EdcProviderX::label(config.provider), bar), scroll);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(workspace);
}

}  // namespace korvanta
