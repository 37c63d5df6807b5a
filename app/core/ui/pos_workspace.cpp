/*
 * Builds a page inside an inner scaffold widget, so the whole page can later be moved into a frame
 * around it. When the workspace is shown under a router and outside an embedded workspace, it
 * looks up the hub hook in the engine and lets it frame the page, which can come back through
 * frameIn(). An event filter on the scaffold paints its background and places the floating button.
 */
#include "app/core/ui/pos_workspace.h"

#include <QPainter>
#include <QVBoxLayout>

#include "app/core/ui/pos_app_bar.h"
#include "app/core/ui/pos_theme.h"
#include "platform/router/router.h"
#include "platform/state/engine_context.h"

namespace korvanta {

PosEmbeddedWorkspace::PosEmbeddedWorkspace(QWidget* child, QWidget* parent)
    : QWidget(parent), child_(child) {
    setObjectName(QStringLiteral("pos_embedded_workspace"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    if (child) layout->addWidget(child);
}

bool PosEmbeddedWorkspace::active(const QWidget* widget) {
    // The search starts at the parent, so an embedded workspace does not count itself; a null
    // widget gives false.
    for (const QWidget* w = widget ? widget->parentWidget() : nullptr; w; w = w->parentWidget())
        if (qobject_cast<const PosEmbeddedWorkspace*>(w)) return true;
    return false;
}

PosWorkspace::PosWorkspace(QWidget* appBar, QWidget* body, PosWorkspaceOptions options,
                           QWidget* parent)
    : QWidget(parent),
      scaffold_(new QWidget(this)),
      appBar_(appBar),
      body_(body),
      fab_(options.floatingActionButton),
      bottomBar_(options.bottomBar),
      background_(options.backgroundColor.value_or(PosTheme::color(PosColors::page))) {
    setObjectName(QStringLiteral("pos_workspace"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(scaffold_);
    // The scaffold paints the background and carries the floating button,
    // so both travel with it when the hub frames the page.
    scaffold_->setObjectName(QStringLiteral("pos_workspace_scaffold"));
    scaffold_->installEventFilter(this);
    auto* layout = new QVBoxLayout(scaffold_);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    if (appBar) {
        auto* actions = new PosAppBarActions(appBar, scaffold_);
        // The height is taken from the app bar's hint once, here, and does not follow later
        // changes of the hint.
        actions->setFixedHeight(appBar->sizeHint().height());
        layout->addWidget(actions);
    }
    // The body takes all spare height; without one, a stretch does so and keeps the bottom bar at
    // the bottom.
    if (body)
        layout->addWidget(body, 1);
    else
        layout->addStretch(1);
    if (options.bottomBar) layout->addWidget(options.bottomBar);
    // The floating button is in no layout, so it overlaps the body and is placed when the scaffold
    // is resized.
    if (fab_) {
        fab_->setParent(scaffold_);
        fab_->raise();
    }
}

void PosWorkspace::frameIn(const std::function<QWidget*(QWidget* scaffold)>& makeFrame) {
    // The test is on framedIn_, not hubFramed_: showEvent() sets hubFramed_ before it calls the
    // hook, so testing that one would turn away the hook's own call.
    if (framedIn_ || !makeFrame) return;
    auto* outer = static_cast<QVBoxLayout*>(layout());
    outer->removeWidget(scaffold_);
    QWidget* frame = makeFrame(scaffold_);
    if (!frame) {
        // makeFrame may have reparented the scaffold before giving up, so it is taken back;
        // setParent() hides a widget, hence the show().
        scaffold_->setParent(this);
        outer->addWidget(scaffold_);
        scaffold_->show();
        return;
    }
    framedIn_ = true;
    hubFramed_ = true;
    outer->addWidget(frame);
    frame->show();
}

bool PosWorkspace::wantsHubFrame() const {
    if (PosEmbeddedWorkspace::active(this)) return false;
    // Pages pushed on the router's navigators keep the hub's menu too, not
    // only the pages the router built.
    return platform::Router::of(this) != nullptr;
}

void PosWorkspace::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Ancestors are known only once the page is in place, so the check runs at each show. If no
    // hook is found, hubFramed_ stays false and the next show tries again.
    if (hubFramed_ || !wantsHubFrame()) return;
    auto* engine = platform::EngineContext::of(this);
    auto* hook = engine ? engine->find<PosWorkspaceHubHook>() : nullptr;
    if (hook && hook->frame) {
        // Set before the call, so that a show event caused by the reframing does not call the hook
        // a second time.
        hubFramed_ = true;
        hook->frame(*this);
    }
}

void PosWorkspace::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), background_);
}

bool PosWorkspace::eventFilter(QObject* watched, QEvent* event) {
    // The event is passed on afterwards, so the scaffold still handles it itself.
    if (watched == scaffold_) {
        if (event->type() == QEvent::Paint) {
            QPainter p(scaffold_);
            p.fillRect(scaffold_->rect(), background_);
        } else if (event->type() == QEvent::Resize) {
            placeFloatingButton();
        }
    }
    return QWidget::eventFilter(watched, event);
}

void PosWorkspace::placeFloatingButton() {
    if (!fab_) return;
    // At least 56 x 56, even if the button's hint is smaller.
    const QSize s = fab_->sizeHint().expandedTo(QSize(56, 56));
    // Above the bottom bar, 16 from the edges of the body.
    const int bottomEdge =
        bottomBar_ && bottomBar_->isVisible() ? bottomBar_->y() : scaffold_->height();
    // In an 800 x 600 scaffold a 56 button lands at (728, 528); with a visible bottom bar at y 540
    // its y becomes 468.
    fab_->setGeometry(scaffold_->width() - s.width() - 16, bottomEdge - s.height() - 16, s.width(),
                      s.height());
    fab_->raise();
}

}  // namespace korvanta
