#include "app/core/ui/pos_workspace.h"

#include "app/core/ui/pos_app_bar.h"
#include "app/core/ui/pos_theme.h"
#include "platform/router/route.h"
#include "platform/state/engine_context.h"

#include <QPainter>
#include <QVBoxLayout>

namespace korvanta {

PosEmbeddedWorkspace::PosEmbeddedWorkspace(QWidget* child, QWidget* parent)
    : QWidget(parent), child_(child) {
    setObjectName(QStringLiteral("pos_embedded_workspace"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    if (child) layout->addWidget(child);
}

bool PosEmbeddedWorkspace::active(const QWidget* widget) {
    for (const QWidget* w = widget ? widget->parentWidget() : nullptr; w; w = w->parentWidget())
        if (qobject_cast<const PosEmbeddedWorkspace*>(w)) return true;
    return false;
}

PosWorkspace::PosWorkspace(QWidget* appBar, QWidget* body, PosWorkspaceOptions options,
                           QWidget* parent)
    : QWidget(parent), appBar_(appBar), body_(body), fab_(options.floatingActionButton),
      bottomBar_(options.bottomBar),
      background_(options.backgroundColor.value_or(PosTheme::color(PosColors::page))) {
    setObjectName(QStringLiteral("pos_workspace"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    if (appBar) {
        auto* actions = new PosAppBarActions(appBar, this);
        actions->setFixedHeight(appBar->sizeHint().height());
        layout->addWidget(actions);
    }
    if (body) layout->addWidget(body, 1);
    else layout->addStretch(1);
    if (options.bottomBar) layout->addWidget(options.bottomBar);
    if (fab_) {
        fab_->setParent(this);
        fab_->raise();
    }
}

bool PosWorkspace::wantsHubFrame() const {
    if (PosEmbeddedWorkspace::active(this)) return false;
    const platform::Route* route = platform::Route::of(this);
    return route && route->isRouterPage();
}

void PosWorkspace::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (hubFramed_ || !wantsHubFrame()) return;
    auto* engine = platform::EngineContext::of(this);
    auto* hook = engine ? engine->find<PosWorkspaceHubHook>() : nullptr;
    if (hook && hook->frame) {
        hubFramed_ = true;
        hook->frame(*this);
    }
}

void PosWorkspace::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), background_);
}

void PosWorkspace::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    placeFloatingButton();
}

void PosWorkspace::placeFloatingButton() {
    if (!fab_) return;
    const QSize s = fab_->sizeHint().expandedTo(QSize(56, 56));
    // Above the bottom bar, 16 from the edges of the body.
    const int bottom = bottomBar_ && bottomBar_->isVisible() ? bottomBar_->y() : height();
    fab_->setGeometry(width() - s.width() - 16, bottom - s.height() - 16, s.width(), s.height());
    fab_->raise();
}

}  // namespace korvanta
