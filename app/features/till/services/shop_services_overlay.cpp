/*
 * Lays the services page over its parent, as a centred dialog on a dimmed background or over the
 * full area when space is short. Opening only sets a shared cell to true; closing either hands
 * over to the page's own closeToTill() or sets that cell back to false. The constructor builds the
 * page from the location, and place() then works out all geometry again on each resize.
 */
#include "app/features/till/services/shop_services_overlay.h"

#include <QApplication>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>

#include "app/core/providers/app_cells.h"
#include "app/core/routing/route_table.h"
#include "app/core/ui/material_icons.h"
#include "app/core/ui/pos_theme.h"
#include "app/core/ui/pos_workspace.h"
#include "platform/json/json.h"
#include "platform/log/log.h"
#include "platform/router/route_match.h"
#include "platform/state/engine_context.h"

namespace korvanta {

// The kind's name is appended without escaping, so the names in the table must be valid in a query
// as they are.
QString shopServicesLocation(const std::optional<ShopServiceKind>& kind) {
    QString location = QString::fromLatin1(kShopServicesRoute);
    if (kind)
        location += QStringLiteral("?kind=") +
                    QString::fromLatin1(platform::json::enumName(*kind, kShopServiceKindNames));
    return location;
}

QCoro::Task<void> openShopServicesSheet(platform::ProviderContainer& cells) {
    // The services take the keys: nothing behind them may keep typing.
    if (QWidget* focused = QApplication::focusWidget()) focused->clearFocus();
    // No widget is created here; the cell is the whole request. Nothing is awaited, and a QCoro
    // task starts at once, so the cell is already set when the call returns.
    cells.set(shopServicesOverlayOpenProvider, true);
    co_return;
}

namespace {

// Builds by hand the state a router would supply. The query parameters are carried over so that
// "?kind=" reaches the page.
platform::RouterState servicesState(const QString& location) {
    const platform::ParsedLocation parsed = platform::parseLocation(location);
    platform::RouterState state;
    state.location = parsed.location;
    state.path = parsed.path;
    state.matchedLocation = parsed.path;
    state.pattern = QString::fromLatin1(kShopServicesRoute);
    state.queryParameters = parsed.queryParameters;
    return state;
}

}  // namespace

ShopServicesOverlay::ShopServicesOverlay(platform::EngineContext& ctx, const QString& location,
                                         QWidget* parent)
    : QWidget(parent), ctx_(&ctx), location_(location) {
    setObjectName(QStringLiteral("shop_services_overlay"));
    // Lets the overlay itself hold the focus, so Escape can reach keyPressEvent().
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_NoMousePropagation);

    dialog_ = new QWidget(this);
    dialog_->setObjectName(QStringLiteral("shop_services_dialog"));
    // A plain QWidget paints no background of its own; without the fill the scrim would show
    // through wherever the page leaves gaps.
    dialog_->setAutoFillBackground(true);
    QPalette palette = dialog_->palette();
    palette.setColor(QPalette::Window, PosTheme::color(PosColors::page));
    dialog_->setPalette(palette);
    auto* layout = new QVBoxLayout(dialog_);
    layout->setContentsMargins(0, 0, 0, 0);

    QWidget* page = nullptr;
    // A page that throws while being built is replaced by the not-found page, so the overlay still
    // opens with something in it and a way to close it.
    try {
        page = workspacePage(ctx, QStringLiteral("ShopServicesPage"), servicesState(location));
    } catch (const std::exception& e) {
        platform::debugLog(QStringLiteral("shop services page failed: ") +
                           platform::errorTypeName(e));
        page = notFoundPage(servicesState(location), QStringLiteral("ShopServicesPage"));
    }
    // page_ is a QPointer and turns null if the page is deleted, which pageClosesItself() checks
    // before using it.
    page_ = page;
    frame_ = new PosEmbeddedWorkspace(page, dialog_);
    frame_->setObjectName(QStringLiteral("shop_services_frame"));
    layout->addWidget(frame_);

    // Ours, whatever the page shows: a cashier can always get back to the till.
    closeButton_ = new QToolButton(dialog_);
    closeButton_->setObjectName(QStringLiteral("shop_services_close"));
    closeButton_->setToolTip(QStringLiteral("ปิด"));
    closeButton_->setAccessibleName(QStringLiteral("ปิด"));
    closeButton_->setIcon(
        materialIconImage(MaterialIcon::close, PosTheme::color(PosColors::ink), 22));
    closeButton_->setIconSize(QSize(22, 22));
    closeButton_->setFixedSize(PosTheme::kMinTouch, PosTheme::kMinTouch);
    closeButton_->setCursor(Qt::PointingHandCursor);
    closeButton_->setAutoRaise(true);
    connect(closeButton_, &QToolButton::clicked, this, [this] { close(); });
    // A page with its own way back to the till (it also restores the
    // customer display) keeps that one; a second close button would sit on
    // top of its own.
    closeButton_->setVisible(!pageClosesItself());

    if (parent) {
        // A child widget does not follow its parent's size, so the parent's resize events are
        // watched in eventFilter().
        parent->installEventFilter(this);
        setGeometry(parent->rect());
    }
    // Called directly because Qt holds back the resize event of a hidden widget until it is shown,
    // and without a parent no geometry is set above.
    place();
}

bool ShopServicesOverlay::fillsArea(QSize area) {
    return area.width() < 600 || area.height() < 600;
}

QRect ShopServicesOverlay::dialogRect(QSize area) {
    if (fillsArea(area)) return QRect(QPoint(0, 0), area);
    // An area of 1280 x 800 gives 1000 x 720 at (140, 40); 600 x 600 gives 552 x 540 at (24, 30).
    // From 600 up, the 0.9 share is already smaller than the height less its margins, so with
    // these constants the margin limits only the width.
    const int w = std::min(kDialogWidth, area.width() - 2 * kDialogMargin);
    const int h =
        std::min(qRound(area.height() * kDialogHeightShare), area.height() - 2 * kDialogMargin);
    return QRect((area.width() - w) / 2, (area.height() - h) / 2, w, h);
}

bool ShopServicesOverlay::pageClosesItself() const {
    // The lookup goes by signature in the meta-object, so it finds closeToTill() only if it takes
    // no arguments and is a slot, a signal or Q_INVOKABLE. Renaming it there compiles cleanly but
    // brings this overlay's button back.
    return page_ && page_->metaObject()->indexOfMethod("closeToTill()") >= 0;
}

void ShopServicesOverlay::close() {
    // Once the page's method has been called, the rest of the closing is left to it. If the call
    // cannot be made, the cell is cleared here instead.
    if (pageClosesItself() && QMetaObject::invokeMethod(page_.data(), "closeToTill")) return;
    ctx_->providers().set(shopServicesOverlayOpenProvider, false);
}

void ShopServicesOverlay::place() {
    const QRect r = dialogRect(size());
    dialog_->setGeometry(r);
    if (fillsArea()) {
        // Removes the mask left from a larger size, which would otherwise clip the dialog to its
        // old outline.
        dialog_->clearMask();
    } else {
        QPainterPath path;
        path.addRoundedRect(QRectF(0, 0, r.width(), r.height()), PosTheme::kDialogRadius,
                            PosTheme::kDialogRadius);
        // A mask also clips child widgets, so the page cannot paint over the rounded corners.
        dialog_->setMask(QRegion(path.toFillPolygon().toPolygon()));
    }
    // The button is in no layout, so it is moved by hand to 8 pixels from the top right corner,
    // and raised because the frame fills the same dialog.
    closeButton_->move(r.width() - closeButton_->width() - 8, 8);
    closeButton_->raise();
    update();
}

void ShopServicesOverlay::paintEvent(QPaintEvent*) {
    // The dialog covers everything in this case, so there is nothing to dim.
    if (fillsArea()) return;
    QPainter p(this);
    QColor scrim(Qt::black);
    scrim.setAlphaF(kScrimOpacity);
    p.fillRect(rect(), scrim);
}

void ShopServicesOverlay::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    place();
}

void ShopServicesOverlay::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) {
        event->accept();
        close();
        return;
    }
    QWidget::keyPressEvent(event);
}

void ShopServicesOverlay::mousePressEvent(QMouseEvent* event) {
    // The scrim holds the till still; only the dialog takes taps.
    event->accept();
}

bool ShopServicesOverlay::eventFilter(QObject* watched, QEvent* event) {
    // The new geometry triggers resizeEvent() and so place(). The event is passed on, so the
    // parent still handles its own resize.
    if (watched == parentWidget() && event->type() == QEvent::Resize)
        setGeometry(parentWidget()->rect());
    return QWidget::eventFilter(watched, event);
}

}  // namespace korvanta
