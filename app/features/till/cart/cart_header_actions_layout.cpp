/*
 * Lays out two button groups at the ends of a row and shrinks them by rebuilding, since the
 * builders take the scale as an argument. Natural sizes are measured from groups built at scale 1,
 * and each resize turns them into a wanted scale through scaleFor. If that differs enough from the
 * current scale, both groups are replaced; otherwise they are only moved.
 */
#include "app/features/till/cart/cart_header_actions_layout.h"

#include <algorithm>
#include <cmath>

namespace korvanta {

namespace {
// Rebuilding for a change of scale smaller than this is not worth it.
constexpr qreal kScaleStep = 0.01;

// The size hint raised to any explicit minimum; the last step turns the -1 of an invalid hint into
// 0 so it cannot upset the sums.
QSize natural(const QWidget* w) {
    return w ? w->sizeHint().expandedTo(w->minimumSize()).expandedTo(QSize(0, 0)) : QSize();
}
}  // namespace

CartHeaderActionsLayout::CartHeaderActionsLayout(GroupBuilder leading, GroupBuilder trailing,
                                                 QWidget* parent)
    : QWidget(parent), makeLeading_(std::move(leading)), makeTrailing_(std::move(trailing)) {
    setObjectName(QStringLiteral("cart_header_actions"));
    build(1);
    // Must follow build(1): the sizes are read from the groups just made.
    measure();
}

void CartHeaderActionsLayout::measure() {
    naturalLeading_ = natural(leading_).width();
    naturalTrailing_ = natural(trailing_).width();
    naturalHeight_ = std::max(natural(leading_).height(), natural(trailing_).height());
}

void CartHeaderActionsLayout::refit() {
    // Natural widths are those at scale 1.
    if (scale_ != 1) build(1);
    measure();
    updateGeometry();
    fit();
}

// For example 200 + 12 + 188 needs 400, so 300 available gives 0.75. The result stays at or above
// kScaleStep, so a builder never gets zero.
qreal CartHeaderActionsLayout::scaleFor(int leadingWidth, int trailingWidth, int available) {
    const int needed = leadingWidth + kMinGap + trailingWidth;
    if (needed <= 0 || available >= needed) return 1;
    if (available <= 0) return kScaleStep;
    return std::max(kScaleStep, qreal(available) / needed);
}

QSize CartHeaderActionsLayout::sizeHint() const {
    return {naturalLeading_ + kMinGap + naturalTrailing_, naturalHeight_};
}

QSize CartHeaderActionsLayout::minimumSizeHint() const {
    // Any width will do: the row shrinks instead.
    return {0, int(std::ceil(naturalHeight_ * scale_))};
}

void CartHeaderActionsLayout::build(qreal scale) {
    scale_ = scale;
    // A group may hold the button whose press is still running.
    for (QWidget* old : {leading_.data(), trailing_.data()}) {
        if (!old) continue;
        old->hide();
        old->setParent(nullptr);
        old->deleteLater();
    }
    leading_ = makeLeading_ ? makeLeading_(scale) : nullptr;
    trailing_ = makeTrailing_ ? makeTrailing_(scale) : nullptr;
    for (QWidget* w : {leading_.data(), trailing_.data()}) {
        if (!w) continue;
        w->setParent(this);
        w->show();
    }
    place();
}

void CartHeaderActionsLayout::place() {
    const int h = height();
    if (leading_) {
        const QSize s = natural(leading_);
        leading_->setGeometry(0, std::max(0, (h - s.height()) / 2), s.width(), s.height());
    }
    if (trailing_) {
        const QSize s = natural(trailing_);
        // QRect::right() is the last pixel inside, hence the + 1. When both groups do not fit,
        // minX wins and the row stays left-aligned.
        const int minX = leading_ ? leading_->geometry().right() + 1 + int(kMinGap * scale_) : 0;
        const int x = std::max(minX, width() - s.width());
        trailing_->setGeometry(x, std::max(0, (h - s.height()) / 2), s.width(), s.height());
    }
}

void CartHeaderActionsLayout::resizeEvent(QResizeEvent*) { fit(); }

void CartHeaderActionsLayout::fit() {
    qreal want = scaleFor(naturalLeading_, naturalTrailing_, width());
    // A change this small keeps the existing buttons and only moves them.
    if (std::abs(want - scale_) < kScaleStep) {
        place();
        return;
    }
    build(want);
    // Text and icons do not shrink exactly in step: shrink again until the
    // built row fits.
    for (int i = 0; i < 3 && want > kScaleStep; ++i) {
        const int used =
            natural(leading_).width() + int(std::ceil(kMinGap * want)) + natural(trailing_).width();
        if (used <= width()) break;
        // For example 310 used in 300 at 0.75 gives about 0.726, less a further 0.005 so that
        // rounding does not leave it just too wide.
        want = std::max(kScaleStep, want * width() / used - kScaleStep / 2);
        build(want);
    }
    updateGeometry();
}

}  // namespace korvanta
