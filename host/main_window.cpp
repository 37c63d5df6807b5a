/*
 * Builds the main window's content from the main engine and guards its closing. start() brings the
 * engine up, puts its root widget into the layout and then registers the host's channels on the
 * engine's context. closeEvent() finds that context again through the root, asks about held bills
 * when there are some, and reports the close to the delegate.
 */
#include "host/main_window.h"

#include <QCloseEvent>
#include <QCoro/QCoroTask>
#include <QPointer>
#include <QVBoxLayout>

#include "app/features/till/held_bills_quit.h"
#include "app/services/bridge/local_customer_display_bridge.h"
#include "app/shell/app_modules.h"
#include "app/shell/session_bootstrap.h"
#include "app/shell/startup/app_engine.h"
#include "app/shell/startup/app_main.h"
#include "host/app_delegate.h"
#include "host/customer_display/customer_display_host.h"
#include "host/host_plugins.h"
#include "host/smartcard/thai_id_card_pcsc_reader.h"
#include "platform/async/async.h"
#include "platform/state/engine_context.h"

namespace korvanta {

MainWindow::MainWindow(QSize size, QWidget* parent)
    : QWidget(parent), appleWebAuth(std::make_unique<host::AppleDesktopWebAuth>()) {
    setObjectName(QStringLiteral("main_window"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    resize(size);
}

MainWindow::~MainWindow() = default;

QCoro::Task<void> MainWindow::start(AppEngine& engine) {
    platform::EngineContext& ctx = engine.ctx();
    co_await startMainEngine(ctx);
    // The modules are registered on a started engine and before the root widget is built on the
    // same context.
    registerAppModules(ctx);
    root_ = new SessionBootstrap(ctx);
    ctx.attachTo(root_);
    // The frame stays what it was before the content went in.
    const QSize frame = size();
    layout()->addWidget(root_);
    setWindowTitle(root_->windowTitle());
    connect(root_, &QWidget::windowTitleChanged, this, &QWidget::setWindowTitle);
    resize(frame);
    registerHostPlugins(engine);
    appleWebAuth->attach(this, ctx.channels());
    if (AppDelegate* delegate = AppDelegate::current()) {
        registerThaiIdCardChannel(ctx.channels(), std::make_shared<ThaiIdCardPcscReader>(
                                                      ctx.timers(), createPcscSmartCardLink));
        delegate->thaiIdChannel.emplace(ctx.channels(), QStringLiteral("korvanta/thai_id_card"));
    }
    registerCustomerDisplayChannel(engine);
    customerDisplayChannel.emplace(ctx.channels(), QString::fromLatin1(kCustomerDisplayChannel));
}

void MainWindow::closeEvent(QCloseEvent* event) {
    // Held bills are in memory only: the user is asked first, and the close
    // comes again once they chose to quit.
    platform::EngineContext* ctx = engineOf();
    if (!quitConfirmed_ && !asking_ && ctx && !ctx->isEnding() && heldBillsOnDevice(*ctx) > 0) {
        event->ignore();
        // Set before the question opens, so a second close meanwhile is ignored below instead of
        // opening another question.
        asking_ = true;
        // The pointer is a parameter, not a capture: a coroutine's parameters live in its frame,
        // while captures would go with the temporary lambda.
        platform::detach(
            [](QPointer<MainWindow> self) -> QCoro::Task<void> {
                const bool quit = co_await confirmQuitWithHeldBills(self->root_);
                // The window may have been destroyed while the question was open.
                if (!self) co_return;
                self->asking_ = false;
                if (!quit) co_return;
                // Lets the close() that follows pass the check above without asking again.
                self->quitConfirmed_ = true;
                self->close();
            }(QPointer<MainWindow>(this)),
            QStringLiteral("quit question"));
        return;
    }
    if (asking_) {
        event->ignore();
        return;
    }
    event->accept();
    hide();
    if (AppDelegate* delegate = AppDelegate::current()) delegate->windowClosed();
}

platform::EngineContext* MainWindow::engineOf() const {
    // Null until start() has made the root, so a close before that asks nothing.
    return root_ ? platform::EngineContext::of(root_) : nullptr;
}

}  // namespace korvanta
