/*
 * Wraps the routed page in a view that can put a banner above it or a cover over it, and drives
 * that view from a controller. The controller signals a change, SystemRuntime::refresh() reads its
 * current values, and apply() turns them into texts, visibility and the page's enabled state. The
 * view keeps no maintenance state beyond whether it is blocking. registerSystemRuntime() has to
 * run before KorvantaApp is built, where the wrappers are applied.
 */
#include "app/shell/system_runtime.h"

#include <QLabel>
#include <QResizeEvent>
#include <QVBoxLayout>

#include "app/core/ui/material_icons.h"
#include "app/core/ui/pos_theme.h"
#include "app/services/system/system_runtime_controller.h"
#include "app/shell/korvanta_app.h"
#include "platform/state/engine_context.h"

namespace korvanta {

namespace {

// "build" of the icon font: the maintenance sign.

QLabel* textLabel(const QString& text, const PosTextStyle& style, const char* name,
                  QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setObjectName(QString::fromLatin1(name));
    label->setAlignment(Qt::AlignCenter);
    // Lets a long message grow in height instead of forcing the window wider.
    label->setWordWrap(true);
    style.applyTo(label);
    return label;
}

}  // namespace

QString SystemMaintenanceView::defaultMessage() {
    return QStringLiteral("กำลังปรับปรุงระบบ กรุณากลับมาอีกครั้ง");
}
QString SystemMaintenanceView::coverTitle() { return QStringLiteral("ปิดปรับปรุงชั่วคราว"); }
QString SystemMaintenanceView::coverFooter() { return QStringLiteral("หน้านี้จะกลับมาเมื่อผู้ดูแลเปิดระบบ"); }
QString SystemMaintenanceView::bannerText(const QString& message) {
    return message + QStringLiteral(" · ร้านที่เปิดอยู่ยังขายและซิงค์ได้");
}

SystemMaintenanceView::SystemMaintenanceView(QWidget* child, QWidget* parent)
    : QWidget(parent), child_(child) {
    setObjectName(QStringLiteral("system_maintenance_view"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    banner_ = textLabel({}, PosTheme::thai(PosTheme::color(PosColors::ink), 14, 600),
                        "system_maintenance_banner", this);
    banner_->setAutoFillBackground(true);
    QPalette pal = banner_->palette();
    pal.setColor(QPalette::Window, QColor::fromRgba(kBannerColor));
    banner_->setPalette(pal);
    banner_->setContentsMargins(16, 10, 16, 10);
    // Only as tall as its text, whatever the page below asks for.
    banner_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
    // Banner and cover both start hidden; apply() decides which of them is shown.
    banner_->hide();
    layout->addWidget(banner_);
    if (child_) layout->addWidget(child_, 1);

    // A child of the view but not in its layout, so it can lie over banner and page instead of
    // taking a row of its own. Its geometry must therefore be set by hand, in apply() and
    // resizeEvent().
    cover_ = new QWidget(this);
    cover_->setObjectName(QStringLiteral("system_maintenance_cover"));
    // Without the fill the page below would show through the cover.
    cover_->setAutoFillBackground(true);
    QPalette coverPal = cover_->palette();
    coverPal.setColor(QPalette::Window, Qt::white);
    cover_->setPalette(coverPal);
    auto* column = new QVBoxLayout(cover_);
    column->setContentsMargins(32, 32, 32, 32);
    column->setSpacing(12);
    // Together with the equal stretch at the end, this keeps the icon and texts centred
    // vertically.
    column->addStretch(1);
    auto* icon = new QLabel(cover_);
    icon->setObjectName(QStringLiteral("system_maintenance_icon"));
    icon->setAlignment(Qt::AlignCenter);
    icon->setPixmap(materialIconImage(MaterialIcon::build, PosTheme::color(PosColors::crimson), 72)
                        .pixmap(72, 72));
    column->addWidget(icon);
    column->addWidget(textLabel(coverTitle(),
                                PosTheme::thai(PosTheme::color(PosColors::ink), 28, 800),
                                "system_maintenance_title", cover_));
    coverMessage_ = textLabel({}, PosTheme::thai(PosTheme::color(PosColors::ink), 17, 500),
                              "system_maintenance_message", cover_);
    column->addWidget(coverMessage_);
    column->addWidget(textLabel(coverFooter(),
                                PosTheme::thai(PosTheme::color(PosColors::slate), 14),
                                "system_maintenance_footer", cover_));
    column->addStretch(1);
    cover_->hide();
}

// With maintenance off, banner and cover are hidden and the page is enabled. With it on, a
// signed-in user gets the banner above a working page, and a signed-out one gets the cover over a
// disabled page. The two are never shown together.
void SystemMaintenanceView::apply(bool maintenance, bool signedIn, const QString& message) {
    // An empty message falls back to the default text. Both labels are updated even while hidden,
    // so they are right when they appear.
    const QString text = message.isEmpty() ? defaultMessage() : message;
    blocking_ = maintenance && !signedIn;
    banner_->setText(bannerText(text));
    banner_->setVisible(maintenance && signedIn);
    coverMessage_->setText(text);
    // The cover stops clicks but not the keyboard: a field on the page could keep the focus, so
    // the page itself is disabled too.
    if (child_) child_->setEnabled(!blocking_);
    cover_->setGeometry(rect());
    cover_->setVisible(blocking_);
    // Stacking order decides which sibling is painted on top and gets the clicks, so the cover is
    // raised each time it blocks.
    if (blocking_) cover_->raise();
}

void SystemMaintenanceView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // Keeps a cover that is already showing over the whole view when the window changes size.
    cover_->setGeometry(rect());
}

SystemRuntime::SystemRuntime(platform::EngineContext& ctx, QWidget* child, QWidget* parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("system_runtime"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    view_ = new SystemMaintenanceView(child, this);
    layout->addWidget(view_);
    controller_ = new SystemRuntimeController(ctx, this);
    // Connected before start(), so a change signalled during the start already reaches the view.
    connect(controller_, &SystemRuntimeController::changed, this, &SystemRuntime::refresh);
    // Shows the controller's initial values before it starts; the view has to exist by now.
    refresh();
    controller_->start();
}

void SystemRuntime::refresh() {
    // Reads the three values together on each change, so the view is not left with a mix of old
    // and new.
    view_->apply(controller_->maintenance(), controller_->signedIn(), controller_->message());
}

void registerSystemRuntime(platform::EngineContext& ctx) {
    registerAppWrapper(ctx, [](platform::EngineContext& engine, QWidget* content) -> QWidget* {
        // Made without a parent: it is handed on as the content of the next wrapper, or of the
        // notice host if it is the last.
        return new SystemRuntime(engine, content);
    });
}

}  // namespace korvanta
