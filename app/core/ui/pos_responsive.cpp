/*
 * Turns widths and heights into the column counts, paddings and compact-height decisions that
 * pages lay themselves out by. Sizes and text scale are found by walking up the parent chain, so a
 * value set on an ancestor applies to the widgets below it.
 */
#include "app/core/ui/pos_responsive.h"

#include <QResizeEvent>
#include <QVariant>

#include "app/core/ui/pos_workspace.h"

namespace korvanta {

// The walk starts at the parent, so a PosEmbeddedWorkspace asked about itself does not answer with
// its own size on that account.
QSize PosResponsive::windowSize(const QWidget* widget) {
    if (!widget) return {};
    // A page framed by the management hub lays itself out for its own area.
    for (const QWidget* w = widget->parentWidget(); w && !w->isWindow(); w = w->parentWidget())
        if (qobject_cast<const PosEmbeddedWorkspace*>(w)) return w->size();
    const QWidget* w = widget->window();
    return w ? w->size() : widget->size();
}

// 599 gives one column, 600 two and 960 three.
int PosResponsive::columns(int width) {
    if (width < 600) return 1;
    if (width < 960) return 2;
    return 3;
}

// QWIDGETSIZE_MAX is Qt's value for no maximum, so such a height counts as unknown and the window
// decides.
bool PosResponsive::isCompactHeight(QSize windowSize, std::optional<int> maxHeight) {
    // Desktop windows have no keyboard inset and no safe-area padding.
    if (maxHeight && *maxHeight < QWIDGETSIZE_MAX) return *maxHeight < kCompactHeight;
    return windowSize.height() < kCompactHeight;
}

// An 800 by 500 window gets 20 at the sides, 8 above and 12 below; at 800 by 700 it is no longer
// compact and gets 20 above and 24 below.
QMargins PosResponsive::pagePadding(QSize size) {
    const int w = size.width();
    const int side = w < 600 ? 12 : (w < 1024 ? 20 : 28);
    const bool compact = isCompactHeight(size);
    const int top = compact ? 8 : (w >= 600 ? 20 : 12);
    const int bottom = compact ? 12 : 24;
    return QMargins(side, top, side, bottom);
}

qreal PosResponsive::textScale(const QWidget* widget) {
    for (const QWidget* w = widget; w; w = w->parentWidget()) {
        const QVariant v = w->property("posTextScale");
        if (v.isValid()) return v.toDouble();
    }
    return 1.0;
}

PosContentFrame::PosContentFrame(QWidget* child, int maxWidth, QWidget* parent)
    : QWidget(parent), child_(child), maxWidth_(maxWidth) {
    setObjectName(QStringLiteral("pos_content_frame"));
    if (child) child->setParent(this);
}

void PosContentFrame::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    if (!child_) return;
    // With a maximum of 600 in a frame 1000 wide, the child starts at 200.
    const int w = maxWidth_ > 0 ? qMin(maxWidth_, width()) : width();
    child_->setGeometry((width() - w) / 2, 0, w, height());
}

}  // namespace korvanta
