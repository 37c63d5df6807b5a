/*
 * Shows a card on a dark backdrop with three ways on: open the web console, copy its link, or go
 * back to the login route. The link and the host named in the notice both come from the same web
 * host setting, so they change together. Opening is asynchronous: the click detaches a coroutine
 * that holds a guarded pointer to the page and announces success only if the page still exists.
 * Copying and going back finish within the click. The engine context is kept by reference and has
 * to outlive the page.
 */
#include "app/features/superadmin/super_admin_moved_page.h"

#include <QClipboard>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

#include "app/core/routing/route_table.h"
#include "app/core/ui/material_icons.h"
#include "app/core/ui/pos_button.h"
#include "app/core/ui/pos_notice.h"
#include "app/core/ui/pos_theme.h"
#include "app/domain/build_settings.h"
#include "app/services/routing/app_router_cell.h"
#include "platform/async/async.h"
#include "platform/log/log.h"
#include "platform/state/engine_context.h"

namespace korvanta {

namespace {

// The alpha byte is FF, so the fill is opaque and hides whatever lies behind the page.
constexpr QRgb kBackdrop = 0xFF0F172A;
constexpr char16_t kAdminGlyph = 0xEF3D;

// Expanding width with a fixed height makes the card's buttons equally wide, stacked at their own
// heights; without an icon value the button's icon is left unset.
PosButton* cardButton(PosButtonKind kind, const QString& text, const char* name,
                      std::optional<MaterialIcon> icon, QWidget* parent) {
    auto* b = new PosButton(kind, text, parent);
    b->setObjectName(QLatin1String(name));
    if (icon) b->setMaterialIcon(*icon);
    b->setMinimumHeight(PosTheme::kControlHeight);
    b->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    return b;
}

}  // namespace

// The path brings its own leading slash, so the host setting must not end in one or the link would
// hold two.
QString SuperAdminMovedPage::consoleLink() {
    return QLatin1String(settings::kWebHost) + QStringLiteral("/platform/");
}

// Keeps what follows the "://" separator: after a five-letter scheme it is found at 5 and the text
// is taken from 8. A setting without a separator is returned whole.
QString SuperAdminMovedPage::consoleHost() {
    QString host = QLatin1String(settings::kWebHost);
    const qsizetype scheme = host.indexOf(QLatin1String("://"));
    if (scheme >= 0) host = host.mid(scheme + 3);
    return host;
}

SuperAdminMovedPage::SuperAdminMovedPage(platform::EngineContext& ctx, UrlLauncher launcher,
                                         QWidget* parent)
    : QWidget(parent), ctx_(ctx), launcher_(std::move(launcher)) {
    setObjectName(QStringLiteral("SuperAdminMovedPage"));

    auto* card = new QFrame(this);
    card->setObjectName(QStringLiteral("superadmin_card"));
    card->setMaximumWidth(kCardMaxWidth);
    // The vertical Maximum policy stops the card at its hinted height, so the outer stretches take
    // the spare height and keep it in the middle.
    card->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Maximum);
    // The selector names this one frame because QLabel is a QFrame too; a bare type selector would
    // give the labels inside the same ground and corners.
    card->setStyleSheet(
        QStringLiteral("QFrame#superadmin_card { background: white; border-radius: %1px; }")
            .arg(PosTheme::kCardRadius));
    auto* v = new QVBoxLayout(card);
    v->setContentsMargins(28, 28, 28, 20);
    v->setSpacing(12);

    // The font's administrator glyph; only this page draws it.
    QLabel* icon = materialIconLabel(static_cast<MaterialIcon>(kAdminGlyph),
                                     PosTheme::color(PosColors::crimson), 56, card);
    icon->setObjectName(QStringLiteral("superadmin_icon"));
    v->addWidget(icon, 0, Qt::AlignHCenter);

    auto* title = new QLabel(QStringLiteral("แดชบอร์ดแพลตฟอร์มย้ายไปเว็บไซต์แล้ว"), card);
    title->setObjectName(QStringLiteral("superadmin_title"));
    title->setAlignment(Qt::AlignHCenter);
    title->setWordWrap(true);
    PosTheme::thai(PosTheme::color(PosColors::ink), 20, 800).applyTo(title);
    v->addWidget(title);
    v->addSpacing(6);

    PosButton* open = cardButton(PosButtonKind::filled, QStringLiteral("เปิดแดชบอร์ดบนเว็บ"),
                                 "superadmin_open", MaterialIcon::openInNew, card);
    connect(open, &QAbstractButton::clicked, this,
            [this] { platform::detach(openConsole(), QStringLiteral("console link open")); });
    v->addWidget(open);

    PosButton* copy = cardButton(PosButtonKind::outlined, QStringLiteral("คัดลอกลิงก์"),
                                 "superadmin_copy", MaterialIcon::contentCopy, card);
    connect(copy, &QAbstractButton::clicked, this, [this] { copyLink(); });
    v->addWidget(copy);

    PosButton* back = cardButton(PosButtonKind::text, QStringLiteral("กลับหน้าล็อกอินร้าน"),
                                 "superadmin_back", std::nullopt, card);
    connect(back, &QAbstractButton::clicked, this, [this] { backToLogin(); });
    v->addWidget(back);

    // The card takes the width it is given, up to its maximum, centred.
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    row->addWidget(card, 100);
    row->addStretch(1);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(20, 20, 20, 20);
    outer->addStretch(1);
    outer->addLayout(row);
    outer->addStretch(1);
}

// Fills the whole widget first; the card is a child and paints itself over this.
void SuperAdminMovedPage::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), QColor::fromRgba(kBackdrop));
}

// The messenger is looked up from the page at each call, and with none found the notice is dropped
// silently.
void SuperAdminMovedPage::notify(const QString& text) {
    PosSnackBar notice;
    notice.text = text;
    notice.durationMs = kNoticeMs;
    if (PosNoticeMessenger* messenger = PosNotice::maybeOf(this)) messenger->showSnackBar(notice);
}

// The launcher is copied into the coroutine, so the page keeps its own for the next click.
QCoro::Task<void> SuperAdminMovedPage::openConsole() {
    return openFor(QPointer<SuperAdminMovedPage>(this),
                   launcher_ ? launcher_ : systemUrlLauncher());
}

// Static, with its state in parameters, so nothing in the coroutine frame depends on the page
// surviving the wait.
QCoro::Task<void> SuperAdminMovedPage::openFor(QPointer<SuperAdminMovedPage> self,
                                               UrlLauncher launcher) {
    try {
        co_await openUrl(consoleLink(), std::move(launcher));
    } catch (...) {
        // A refusal leaves the page as it was.
        platform::debugLog(QStringLiteral("console link open failed (%1)")
                               .arg(platform::errorTypeName(std::current_exception())));
        co_return;
    }
    // The page may have been closed while the launcher ran, so this test has to come before any
    // use of it.
    if (!self) co_return;
    self->notify(QStringLiteral("เปิด ") + consoleHost() + QStringLiteral("/platform") +
                 QStringLiteral(" ในเบราว์เซอร์"));
}

void SuperAdminMovedPage::copyLink() {
    if (QClipboard* clipboard = QGuiApplication::clipboard()) clipboard->setText(consoleLink());
    notify(QStringLiteral("คัดลอกลิงก์แล้ว"));
}

void SuperAdminMovedPage::backToLogin() {
    ctx_.providers().read(appRouterProvider).go(QStringLiteral("/login"));
}

void registerSuperAdminMovedPage(platform::EngineContext& ctx) {
    // The factory passes no launcher, so pages made by route use the system's, and no parent, so
    // the receiver has to take ownership.
    registerRoutePage(
        ctx, QStringLiteral("/superadmin"),
        [](platform::EngineContext& engine, const platform::RouterState&) -> QWidget* {
            return new SuperAdminMovedPage(engine);
        });
}

}  // namespace korvanta
