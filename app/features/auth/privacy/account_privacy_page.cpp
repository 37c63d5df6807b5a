/*
 * Builds a scrolling page that links to the privacy policy, hosts a deletion panel for each
 * coordinator in its options and offers a contact address to copy. The coordinators stay owned by
 * the page's options, while the panels work on their services and report back through one shared
 * callback. Session changes are passed on to the owner panel, so that it follows the signed-in
 * store. A finished deletion ends in complete(), which hands over to the caller's callback or goes
 * to the login route.
 */
#include "app/features/auth/privacy/account_privacy_page.h"

#include <QClipboard>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>

#include "app/core/providers/app_cells.h"
#include "app/core/shop_scope/account_deletion_local_fence.h"
#include "app/core/ui/material_icons.h"
#include "app/core/ui/pos_app_bar.h"
#include "app/core/ui/pos_button.h"
#include "app/core/ui/pos_notice.h"
#include "app/core/ui/pos_openers.h"
#include "app/core/ui/pos_theme.h"
#include "app/domain/build_settings.h"
#include "app/features/auth/privacy/local_account_deletion_panel.h"
#include "app/features/auth/privacy/owner_account_deletion_panel.h"
#include "app/features/auth/privacy/privacy_kit.h"
#include "app/features/common/page_openers.h"
#include "app/services/auth/sign_out.h"
#include "app/services/routing/app_router_cell.h"
#include "app/services/support/local_account_deletion.h"
#include "app/services/support/owner_account_deletion_service.h"
#include "platform/errors/errors.h"
#include "platform/log/log.h"
#include "platform/state/engine_context.h"

namespace korvanta {

namespace {

// Reads the session afresh on every call, because the constructor, the session watcher and
// complete() need the value of their own moment. Without a session the result is nullopt.
std::optional<QString> sessionStoreId(platform::EngineContext& ctx) {
    const SessionPtr session = ctx.providers().read(sessionProvider);
    if (!session) return std::nullopt;
    return session->storeId;
}

QFrame* divider(QWidget* parent) {
    auto* line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFixedHeight(1);
    line->setStyleSheet(QStringLiteral("background: #DCE2EB; border: none;"));
    return line;
}

// A free coroutine with its arguments by value: they live in the coroutine's frame, so the page
// may be destroyed during the wait. An exception from the open counts as a failed link; it is
// logged by type name and goes no further.
QCoro::Task<void> openPolicyFor(QPointer<AccountPrivacyPage> page, UrlLauncher launcher,
                                std::function<void(std::optional<QString>)> report) {
    bool opened = false;
    try {
        co_await openUrl(QLatin1String(settings::kPrivacyPolicyUrl), std::move(launcher));
        opened = true;
    } catch (...) {
        platform::debugLog(QStringLiteral("privacy policy open failed (%1)")
                               .arg(platform::errorTypeName(std::current_exception())));
        opened = false;
    }
    // With the page gone there is nowhere to show the outcome. Otherwise success reports nullopt,
    // which replaces the error of an earlier failed try.
    if (!page) co_return;
    report(opened ? std::nullopt : std::optional<QString>(QStringLiteral("เปิดลิงก์ไม่ได้ กรุณาลองใหม่")));
}

}  // namespace

AccountPrivacyPage::AccountPrivacyPage(platform::EngineContext& ctx,
                                       AccountPrivacyPageOptions options, QWidget* parent)
    : QWidget(parent), ctx_(ctx), options_(std::move(options)) {
    setObjectName(QStringLiteral("account_privacy_page"));
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, PosTheme::color(PosColors::page));
    setPalette(pal);

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    outer->addWidget(new PosChromeAppBar(QStringLiteral("ความเป็นส่วนตัวและบัญชี"), {}, this));

    auto* scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* canvas = new QWidget(scroll);
    auto* centre = new QHBoxLayout(canvas);
    centre->setContentsMargins(20, 24, 20, 32);
    auto* content = new QWidget(canvas);
    content->setObjectName(QStringLiteral("account_privacy_content"));
    content->setMaximumWidth(kMaxContentWidth);
    // The content gets 100 of 102 stretch shares until it reaches kMaxContentWidth; the side
    // stretches then take the rest and centre it. On a canvas 1000 wide the margins leave 960, the
    // content stops at 720 and about 120 stays free on each side.
    centre->addStretch(1);
    centre->addWidget(content, 100);
    centre->addStretch(1);
    scroll->setWidget(canvas);
    scroll->viewport()->setAutoFillBackground(false);
    // Has to follow setWidget(), which turns the canvas's background fill on; with the fill off,
    // the page colour set above shows through.
    canvas->setAutoFillBackground(false);
    outer->addWidget(scroll, 1);

    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(16);

    auto* icon = new QLabel(content);
    icon->setPixmap(
        materialIconImage(MaterialIcon::privacyTip, PosTheme::color(PosColors::crimson), 56)
            .pixmap(56, 56));
    column->addWidget(icon, 0, Qt::AlignHCenter);

    auto* policy =
        new PosButton(PosButtonKind::outlined, QStringLiteral("นโยบายความเป็นส่วนตัว"), content);
    policy->setObjectName(QStringLiteral("privacy_policy_open"));
    policy->setMaterialIcon(MaterialIcon::openInNew);
    policy->setOnPressed(
        [this] { platform::detach(openPolicy(), QStringLiteral("privacy policy link")); });
    column->addWidget(policy, 0, Qt::AlignLeft);

    const auto onComplete = [this] { complete(); };
    if (options_.localCoordinator) {
        localPanel_ = new LocalAccountDeletionPanel(&options_.localCoordinator->service(),
                                                    onComplete, content);
        column->addWidget(localPanel_);
        column->addWidget(divider(content));
    }
    if (options_.ownerCoordinator) {
        // The selector captures a plain pointer because ownership stays in options_; it is valid
        // as long as options_ holds the coordinator.
        AccountDeletionCoordinator* coordinator = options_.ownerCoordinator.get();
        DeletionIdentitySelector select = [coordinator](QString providerId) {
            return coordinator->selectIdentity(std::move(providerId));
        };
        ownerPanel_ = new OwnerAccountDeletionPanel(&coordinator->service(), sessionStoreId(ctx_),
                                                    select, onComplete, content);
        column->addWidget(ownerPanel_);
    } else {
        // Depends on the owner coordinator alone: with just a local one, the local panel and this
        // text appear together.
        QLabel* off = privacykit::text(QStringLiteral("ระบบลบบัญชีในแอปยังไม่เปิดใช้งาน"), content, 600);
        off->setObjectName(QStringLiteral("privacy_deletion_not_enabled"));
        column->addWidget(off);
    }
    column->addWidget(divider(content));
    column->addWidget(privacykit::text(
        QStringLiteral("หากเข้าสู่บัญชีเดิมไม่ได้ ติดต่อเพื่อกู้คืนบัญชี ไม่ต้องส่งรหัสผ่าน PIN หรือรหัสยืนยัน"), content));
    QLabel* email = privacykit::text(QLatin1String(settings::kSupportEmail), content, 700);
    email->setObjectName(QStringLiteral("privacy_contact_email"));
    email->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    column->addWidget(email);
    auto* copy = new PosButton(PosButtonKind::text, QStringLiteral("คัดลอกอีเมลติดต่อ"), content);
    copy->setObjectName(QStringLiteral("privacy_copy_email"));
    copy->setMaterialIcon(MaterialIcon::contentCopy);
    copy->setOnPressed([this] { copyContactEmail(); });
    column->addWidget(copy, 0, Qt::AlignLeft);
    linkErrorLabel_ = privacykit::errorText(content, QStringLiteral("privacy_link_error"));
    column->addWidget(linkErrorLabel_);
    column->addStretch(1);

    // The owner panel was built with the store of that moment; this passes on later changes, a
    // sign-out as nullopt. The local panel needs no such update, since it reads the store id from
    // its service.
    ctx_.providers().watch(sessionProvider, this, [this] {
        if (ownerPanel_) ownerPanel_->setCurrentStoreId(sessionStoreId(ctx_));
    });
}

// After this body options_ is destroyed with its coordinators, and only then does the QWidget base
// delete the child panels. Here both still exist.
AccountPrivacyPage::~AccountPrivacyPage() {
    // The panels go with the page; their services stop notifying first.
    if (options_.ownerCoordinator) options_.ownerCoordinator->dispose();
    if (options_.localCoordinator) options_.localCoordinator->dispose();
}

// Not a coroutine itself: it copies the launcher, so options_ keeps its own for the next press,
// and returns the task of openPolicyFor(). The callback tests its QPointer before it touches the
// page.
QCoro::Task<void> AccountPrivacyPage::openPolicy() {
    UrlLauncher launcher = options_.launcher ? options_.launcher : systemUrlLauncher();
    QPointer<AccountPrivacyPage> self(this);
    return openPolicyFor(self, std::move(launcher), [self](std::optional<QString> error) {
        if (self) self->setLinkError(std::move(error));
    });
}

void AccountPrivacyPage::copyContactEmail() {
    if (QClipboard* clipboard = QGuiApplication::clipboard())
        clipboard->setText(QLatin1String(settings::kSupportEmail));
    PosSnackBar notice;
    notice.text = QStringLiteral("คัดลอกอีเมลแล้ว");
    notice.durationMs = 4000;
    if (PosNoticeMessenger* messenger = PosNotice::maybeOf(this)) messenger->showSnackBar(notice);
}

void AccountPrivacyPage::setLinkError(std::optional<QString> text) {
    linkError_ = std::move(text);
    privacykit::showText(linkErrorLabel_, linkError_.value_or(QString()));
}

// A caller's onComplete replaces the whole default, sign-out and navigation included. By default a
// session ends only if its own store is fenced: with store A fenced, a session of A is signed out
// before the route changes, while a session of store B is kept.
void AccountPrivacyPage::complete() {
    if (options_.onComplete) {
        options_.onComplete();
        return;
    }
    // A session of a shop deleted here would send "/login" straight back
    // to that shop's boot page.
    if (const auto storeId = sessionStoreId(ctx_);
        storeId && ctx_.get<AccountDeletionLocalFence>().isKnownFenced(*storeId))
        signOutShop(ctx_);
    ctx_.providers().read(appRouterProvider).go(QLatin1String(kLoginRoute));
}

// The engine is looked up before anything is pushed, so a context without one gets a StateError
// and no page. Default options carry no coordinators, so the page shows the not-enabled text and
// no deletion panel.
platform::SharedTask<platform::RouteResult> pushAccountPrivacyPage(QWidget* context) {
    platform::EngineContext* ctx = platform::EngineContext::of(context);
    if (!ctx) throw platform::StateError(QStringLiteral("No engine above this page"));
    return pushPosPage(context, [ctx] { return new AccountPrivacyPage(*ctx); });
}

// The opener drops the task, so its callers get no result; pushAccountPrivacyPage() returns it.
void registerAccountPrivacyPage(platform::EngineContext& ctx) {
    ctx.set(std::make_shared<AccountPrivacyOpener>(
        AccountPrivacyOpener{[](QWidget* context) { (void)pushAccountPrivacyPage(context); }}));
}

}  // namespace korvanta
