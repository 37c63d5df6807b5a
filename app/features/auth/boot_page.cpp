/*
 * Shows a loading page at "/boot" while the signed-in session's shop is prepared, then opens the
 * till. The first show queues start(), which detaches prepare(); that coroutine loads the shop
 * settings, bootstraps the catalog, polls until the catalog is marked ready, warms up the receipt
 * printer, clears the cart and goes to "/till". Progress and errors reach the page through a Run,
 * whose active() is asked again after the waits, because the page, the session or the catalog run
 * may have changed meanwhile. An exception ends in the error view, which offers a retry or a
 * sign-out. backgroundShopSync() is detached near the end, so its cloud pulls don't delay the
 * till.
 */
#include "app/features/auth/boot_page.h"

#include <QLabel>
#include <QMetaObject>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QVBoxLayout>
#include <algorithm>
#include <memory>
#include <vector>

#include "app/core/providers/app_cells.h"
#include "app/core/routing/route_table.h"
#include "app/core/seams/catalog_bootstrap.h"
#include "app/core/seams/till_cart.h"
#include "app/core/shop_scope/demo_shop.h"
#include "app/core/shop_scope/local_shop_cloud_scope.h"
#include "app/core/ui/brand_logo.h"
#include "app/core/ui/pos_button.h"
#include "app/core/ui/pos_spinner.h"
#include "app/core/ui/pos_theme.h"
#include "app/services/auth/sign_out.h"
#include "app/services/flows/background_shop_pulls.h"
#include "app/services/print/receipt_printer_cell.h"
#include "app/services/routing/app_router_cell.h"
#include "app/services/settings/shop_settings_hydration_cell.h"
#include "platform/async/async.h"
#include "platform/errors/errors.h"
#include "platform/json/json.h"
#include "platform/log/log.h"
#include "platform/state/engine_context.h"

namespace korvanta {
namespace {

const QString kLoginPath = QStringLiteral("/login");
const QString kTillPath = QStringLiteral("/till");

// The rounded bar under the step text.
class BootProgressBar : public QWidget {
public:
    explicit BootProgressBar(QWidget* parent) : QWidget(parent) {
        setObjectName(QStringLiteral("boot_progress"));
        setFixedSize(240, 8);
    }
    // The value is kept as given and limited to 0..1 when painting.
    void setValue(double value) {
        value_ = value;
        update();
    }

protected:
    // Paints the full-width track first and the filled part over it, so a value of 0 or less
    // leaves the bare track.
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        const QRectF r = rect();
        const qreal radius = r.height() / 2;
        p.setBrush(PosTheme::color(PosColors::line));
        p.drawRoundedRect(r, radius, radius);
        const qreal filled = r.width() * std::clamp(value_, 0.0, 1.0);
        if (filled <= 0) return;
        p.setBrush(PosTheme::color(PosColors::crimson));
        // The fill is never narrower than the bar is high, so its ends stay round. At 240 by 8, a
        // value of 0.02 gives 4.8 and is drawn 8 wide, while 0.5 gives 120.
        p.drawRoundedRect(QRectF(r.left(), r.top(), std::max(filled, r.height()), r.height()),
                          radius, radius);
    }

private:
    double value_ = 0;
};

void goTo(platform::EngineContext& ctx, const QString& location) {
    ctx.providers().read(appRouterProvider).go(location);
}

// Runs one pull under its own timeout and turns a failure into a log line, so one failing pull
// doesn't end the others. The store id is taken by value because the coroutine outlives the call
// that starts it; timers and pulls are references and must outlive it.
QCoro::Task<void> runPull(platform::Timers& timers, BackgroundShopPulls& pulls,
                          BackgroundShopPull which, QString storeId) {
    const QString label =
        QString::fromLatin1(platform::json::enumName(which, kBackgroundShopPullNames));
    try {
        co_await platform::withTimeout(timers, pulls.pullFromCloud(which, storeId),
                                       BootLoadingPage::kBackgroundPullTimeoutMs);
    } catch (const std::exception& e) {
        platform::debugLog(QStringLiteral("boot-bg ") + label + QStringLiteral(" sync: ") +
                           platform::errorText(e));
    }
}

}  // namespace

// One preparation: the session it boots, its catalog bootstrap run and the
// page it reports to.
struct BootLoadingPage::Run {
    platform::EngineContext* ctx;
    // Becomes null when the page is destroyed, which the coroutine can outlive.
    QPointer<BootLoadingPage> page;
    // A copy of the session the run began with, so active() can compare it with whatever session
    // is current later.
    StoreSession session;
    CatalogBootstrapRun run;

    // True while the page exists, this catalog run is still the current one and the same staff
    // member is signed in to the same shop. Another staff member in the same shop also makes the
    // run inactive. The page is tested first, and the other methods rely on that before they touch
    // it.
    bool active() const {
        if (!page || !run.isCurrent()) return false;
        const SessionPtr now = ctx->providers().read(sessionProvider);
        return now && now->storeId == session.storeId && now->staffId == session.staffId;
    }
    // Progress is held within 0.05..0.95, so the last step's 1.0 is shown as 0.95. An inactive run
    // changes nothing, which keeps an outdated preparation from overwriting a newer one's text.
    void step(const QString& text, double progress) const {
        if (!active()) return;
        page->message_ = text;
        page->progress_ = std::clamp(progress, 0.05, 0.95);
        page->render();
    }
    // The bootstrap's own step texts move the bar only up to 0.7.
    void catalogStep(const QString& text) const {
        // Each text adds 0.05 to what is shown: after the 0.4 step the first one gives 0.45 and
        // the next 0.5. From 0.7 on the text still changes but the bar stays.
        if (!active()) return;
        const double next = page->progress_ < 0.7 ? page->progress_ + 0.05 : page->progress_;
        step(text, next);
    }
    // The waiting loop moves the bar only up to 0.9.
    void creep() const {
        if (!active() || page->progress_ >= 0.9) return;
        page->progress_ += 0.01;
        page->render();
    }
    // Sets the error state and leaves the progress value alone; retry() resets it. A failure of an
    // inactive run is dropped, so it can't cover the page of the run that replaced it.
    void fail(const QString& text) const {
        if (!active()) return;
        page->failed_ = true;
        page->error_ = text;
        page->message_ = QStringLiteral("โหลดข้อมูลไม่สำเร็จ");
        page->render();
    }
};

namespace {

// Takes a pointer and a guarded page instead of references to the page, since it is detached and
// the page may go away during any wait. The context must outlive it.
QCoro::Task<void> prepare(platform::EngineContext* ctx, QPointer<BootLoadingPage> page) {
    if (!page) co_return;
    auto& providers = ctx->providers();
    const SessionPtr session = providers.read(sessionProvider);
    // Without a session there is nothing to prepare, so the page gives way to the login page.
    if (!session) {
        goTo(*ctx, kLoginPath);
        co_return;
    }
    // Shared so that the catalog callbacks can watch it weakly while this coroutine keeps it
    // alive.
    auto r = std::make_shared<BootLoadingPage::Run>();
    r->ctx = ctx;
    r->page = page;
    r->session = *session;
    r->run = providers.read(catalogBootstrapCoordinatorProvider).begin(r->session);
    if (!r->run.isCurrent()) co_return;
    try {
        // Cleared before the bootstrap, so that a ready flag left by an earlier run can't end the
        // waiting loop below.
        providers.set(catalogReadyProvider, false);
        // Started before the settings are awaited and handed over to bootstrapCatalog()
        // afterwards.
        CatalogPatchPreloadPtr preload =
            providers.read(catalogBootstrapProvider).startCatalogPatchPreload(r->session);
        r->step(QStringLiteral("กำลังเข้าสู่ร้าน ") + r->session.storeName + QStringLiteral("…"), 0.2);
        r->step(QStringLiteral("กำลังโหลดข้อมูลและการตั้งค่าร้าน…"), 0.3);

        // The callback gets its own copy of the run handle and so doesn't depend on the Run
        // object.
        const CatalogBootstrapRun run = r->run;
        co_await providers.read(shopSettingsHydrationProvider)
            .hydrateShopSettings(
                r->session, [run] { return run.isCurrent(); }, false);
        if (!r->active()) co_return;

        r->step(QStringLiteral("กำลังโหลดสินค้าและหมวดหมู่…"), 0.4);
        // The callbacks hold the Run weakly: if they are kept longer than this coroutine, they do
        // nothing instead of keeping it alive.
        std::weak_ptr<BootLoadingPage::Run> weak = r;
        co_await ctx->providers()
            .read(catalogBootstrapProvider)
            .bootstrapCatalog(
                r->session, r->run,
                [weak](const QString& text) {
                    if (auto live = weak.lock()) live->catalogStep(text);
                },
                std::move(preload),
                [weak] {
                    // Looser than active(): this asks whether the Run and the page still exist,
                    // not whether the session is the same.
                    const auto live = weak.lock();
                    return live && live->page;
                });
        if (!r->active()) co_return;

        r->step(QStringLiteral("กำลังเปิดหน้าขาย…"), 0.85);
        // The limit counts from here, after the bootstrap call has returned, not from the start of
        // the boot.
        const qint64 deadline = ctx->clock().elapsedMs() + BootLoadingPage::kCatalogWaitMs;
        platform::Timers& timers = ctx->timers();
        int waits = 0;
        // The return of bootstrapCatalog() alone doesn't count as ready; the flag does. Each round
        // checks ready, then error, then the deadline, so a catalog that is ready wins over an
        // error text or a passed deadline.
        while (r->active()) {
            if (ctx->providers().read(catalogReadyProvider)) break;
            const std::optional<QString> error =
                ctx->providers().read(catalogBootstrapErrorProvider);
            // An empty text counts as no error. Both throws here land in the outer catch and
            // appear on the page.
            if (error && !error->isEmpty()) throw platform::StateError(*error);
            if (ctx->clock().elapsedMs() > deadline)
                throw platform::StateError(
                    QStringLiteral("โหลดข้อมูลนานกว่าปกติ กรุณาตรวจการเชื่อมต่อแล้วลองอีกครั้ง"));
            co_await platform::delay(timers, BootLoadingPage::kCatalogPollMs);
            // The bar moves on every tenth poll, so after the 0.85 step it shows about 0.86 after
            // ten waits.
            if (++waits % 10 == 0) r->creep();
        }
        // The loop also ends when the run goes inactive, so leaving it doesn't yet mean that the
        // catalog is ready.
        if (!r->active()) co_return;

        // Has its own catch because a printer that fails to warm up must not keep the shop from
        // opening; the failure is only logged.
        try {
            co_await ctx->providers().read(receiptPrinterProvider).warmUp();
        } catch (const std::exception& e) {
            platform::debugLog(QStringLiteral("printer warmup: ") + platform::errorText(e));
        }
        if (!r->active()) co_return;

        r->step(QStringLiteral("กำลังเคลียร์ตะกร้า…"), 0.92);
        ctx->providers().notifier(tillCartProvider).clearCart(false, false);
        // Detached, not awaited, so the till opens while the pulls are still running.
        platform::detach(backgroundShopSync(*ctx, r->session.storeId),
                         QStringLiteral("boot background sync"));
        r->step(QStringLiteral("พร้อมขายแล้ว"), 1.0);
        if (r->active()) goTo(*ctx, kTillPath);
    } catch (const std::exception& e) {
        r->fail(platform::errorText(e));
    }
}

}  // namespace

// Pulls nothing for the demo shop or a shop kept on this device only. The id is taken by value, as
// the caller's Run may be gone before the pulls finish.
QCoro::Task<void> backgroundShopSync(platform::EngineContext& ctx, QString storeId) {
    try {
        if (DemoShop::isDemo(storeId)) co_return;
        const bool deviceOnly = co_await ctx.get<LocalShopCloudScope>().isDeviceOnly(storeId);
        if (deviceOnly) co_return;
        BackgroundShopPulls& pulls = ctx.providers().read(backgroundShopPullsProvider);
        platform::Timers& timers = ctx.timers();
        // All pulls are created before the first is awaited, so they overlap and a slow one
        // doesn't hold back the start of the next.
        std::vector<platform::SharedTask<void>> running;
        for (const auto& [which, label] : kBackgroundShopPullNames)
            running.emplace_back(runPull(timers, pulls, which, storeId));
        for (const auto& pull : running) co_await pull;
    } catch (const std::exception& e) {
        platform::debugLog(QStringLiteral("boot-bg cloud pulls: ") + platform::errorText(e));
    }
}

BootLoadingPage::BootLoadingPage(platform::EngineContext& ctx, QWidget* parent)
    : QWidget(parent), ctx_(ctx), message_(QStringLiteral("กำลังเตรียมระบบ…")) {
    setObjectName(QStringLiteral("BootLoadingPage"));
    // A child widget doesn't fill its own background by default, so the white palette colour needs
    // this.
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, Qt::white);
    setPalette(pal);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(0);
    column->addStretch(1);

    auto* logo = new BrandLogo(128, BrandLogo::kLogoAsset, this);
    column->addWidget(logo, 0, Qt::AlignHCenter);
    column->addSpacing(18);

    auto* product = new QLabel(QStringLiteral("KORVANTA"), this);
    product->setObjectName(QStringLiteral("boot_product"));
    product->setAlignment(Qt::AlignCenter);
    PosTheme::thai(PosTheme::color(PosColors::ink), 26, 900).applyTo(product);
    column->addWidget(product);
    column->addSpacing(10);

    messageLabel_ = new QLabel(this);
    messageLabel_->setObjectName(QStringLiteral("boot_message"));
    messageLabel_->setAlignment(Qt::AlignCenter);
    messageLabel_->setWordWrap(true);
    PosTheme::thai(PosTheme::color(PosColors::slate), 15, 500).applyTo(messageLabel_);
    column->addWidget(messageLabel_);
    column->addSpacing(18);

    progressView_ = new QWidget(this);
    auto* progressColumn = new QVBoxLayout(progressView_);
    progressColumn->setContentsMargins(0, 0, 0, 0);
    progressColumn->setSpacing(16);
    progressBar_ = new BootProgressBar(progressView_);
    progressColumn->addWidget(progressBar_, 0, Qt::AlignHCenter);
    spinner_ = new PosSpinner(PosTheme::color(PosColors::crimson), 22, progressView_);
    progressColumn->addWidget(spinner_, 0, Qt::AlignHCenter);
    column->addWidget(progressView_, 0, Qt::AlignHCenter);

    // Sits in the same column as the progress view; render() shows one of the two.
    errorView_ = new QWidget(this);
    errorView_->setObjectName(QStringLiteral("boot_error_view"));
    auto* errorColumn = new QVBoxLayout(errorView_);
    errorColumn->setContentsMargins(0, 0, 0, 0);
    errorColumn->setSpacing(12);
    errorLabel_ = new QLabel(errorView_);
    errorLabel_->setObjectName(QStringLiteral("boot_error"));
    errorLabel_->setAlignment(Qt::AlignCenter);
    errorLabel_->setWordWrap(true);
    errorLabel_->setMaximumWidth(420);
    PosTheme::thai(PosTheme::color(PosColors::roseError), 14, 600).applyTo(errorLabel_);
    errorColumn->addWidget(errorLabel_, 0, Qt::AlignHCenter);
    retryButton_ = new PosButton(PosButtonKind::filled, QStringLiteral("ลองใหม่"), errorView_);
    retryButton_->setObjectName(QStringLiteral("boot_retry"));
    retryButton_->setOnPressed([this] { retry(); });
    errorColumn->addWidget(retryButton_, 0, Qt::AlignHCenter);
    loginButton_ = new PosButton(PosButtonKind::text, QStringLiteral("กลับหน้าเข้าสู่ระบบ"), errorView_);
    loginButton_->setObjectName(QStringLiteral("boot_back_to_login"));
    loginButton_->setOnPressed([this] { backToLogin(); });
    errorColumn->addWidget(loginButton_, 0, Qt::AlignHCenter);
    column->addWidget(errorView_, 0, Qt::AlignHCenter);

    column->addStretch(1);
    // Must come after all the widgets are built, since render() uses the labels, the bar and both
    // views.
    render();
    ctx_.providers().listen(sessionProvider, this, [this] { sessionChanged(); });
}

BootLoadingPage::~BootLoadingPage() = default;

void BootLoadingPage::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // A page can be hidden and shown again; only the first show starts a preparation.
    if (started_) return;
    started_ = true;
    // After the first frame, and only while the page still exists.
    QMetaObject::invokeMethod(
        this, [this] { start(); }, Qt::QueuedConnection);
}

// Remembers whose preparation this is, so sessionChanged() can tell a new session from an update
// of the same one. With no session the ids are empty and prepare() goes to the login page.
void BootLoadingPage::start() {
    const SessionPtr session = ctx_.providers().read(sessionProvider);
    runStoreId_ = session ? session->storeId : QString();
    runStaffId_ = session ? session->staffId : QString();
    platform::detach(prepare(&ctx_, QPointer<BootLoadingPage>(this)), QStringLiteral("boot"));
}

// A session replaced while the page stays at "/boot" (the router keeps the
// page) stops the running preparation; the new session gets its own.
void BootLoadingPage::sessionChanged() {
    // Before the first show there is nothing to replace, and on the error view the user decides
    // through the buttons.
    if (!started_ || failed_) return;
    const SessionPtr session = ctx_.providers().read(sessionProvider);
    // A sign-out or a change that keeps both store and staff doesn't restart the preparation.
    if (!session || (session->storeId == runStoreId_ && session->staffId == runStaffId_)) return;
    QMetaObject::invokeMethod(
        this, [this] { start(); }, Qt::QueuedConnection);
}

// Clears the failure before rendering, which brings the progress view back and lets
// sessionChanged() react again. The bar restarts at 0.1.
void BootLoadingPage::retry() {
    failed_ = false;
    error_.reset();
    message_ = QStringLiteral("ลองโหลดอีกครั้ง…");
    progress_ = 0.1;
    render();
    QMetaObject::invokeMethod(
        this, [this] { start(); }, Qt::QueuedConnection);
}

void BootLoadingPage::backToLogin() {
    signOutShop(ctx_);
    goTo(ctx_, kLoginPath);
}

// Copies the page's state into the widgets; whoever changes the message, progress or error fields
// calls this afterwards. The message stays visible in both views. The cast holds because the
// constructor stores a BootProgressBar there.
void BootLoadingPage::render() {
    messageLabel_->setText(message_);
    static_cast<BootProgressBar*>(progressBar_)->setValue(progress_);
    progressView_->setVisible(!failed_);
    errorView_->setVisible(failed_);
    errorLabel_->setText(error_.value_or(QString()));
    errorLabel_->setVisible(error_.has_value());
}

void registerBootPage(platform::EngineContext& ctx) {
    registerRoutePage(
        ctx, QStringLiteral("/boot"),
        [](platform::EngineContext& engine, const platform::RouterState&) -> QWidget* {
            // Created without a parent, so ownership passes to the caller of this factory.
            return new BootLoadingPage(engine);
        });
}

}  // namespace korvanta
