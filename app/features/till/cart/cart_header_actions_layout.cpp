#include "app/features/till/cart/cart_header_actions_layout.h"

#include <algorithm>
#include <cmath>

namespace korvanta {

namespace {
// Rebuilding for a change of scale smaller than this is not worth it.
constexpr qreal kScaleStep = 0.01;
}  // namespace

CartHeaderActionsLayout::CartHeaderActionsLayout(GroupBuilder leading, GroupBuilder trailing,
                                                 QWidget* parent)
    : QWidget(parent), makeLeading_(std::move(leading)), makeTrailing_(std::move(trailing)) {
    setObjectName(QStringLiteral("cart_header_actions"));
    build(1);
    naturalLeading_ = leading_ ? leading_->sizeHint().width() : 0;
    naturalTrailing_ = trailing_ ? trailing_->sizeHint().width() : 0;
    naturalHeight_ = std::max(leading_ ? leading_->sizeHint().height() : 0,
                              trailing_ ? trailing_->sizeHint().height() : 0);
}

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
    delete leading_;
    delete trailing_;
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
        const QSize s = leading_->sizeHint();
        leading_->setGeometry(0, std::max(0, (h - s.height()) / 2), s.width(), s.height());
    }
    if (trailing_) {
        const QSize s = trailing_->sizeHint();
        const int minX = leading_ ? leading_->geometry().right() + 1 + int(kMinGap * scale_) : 0;
        const int x = std::max(minX, width() - s.width());
        trailing_->setGeometry(x, std::max(0, (h - s.height()) / 2), s.width(), s.height());
    }
}

void CartHeaderActionsLayout::resizeEvent(QResizeEvent*) {
    const qreal want = scaleFor(naturalLeading_, naturalTrailing_, width());
    if (std::abs(want - scale_) >= kScaleStep) {
        build(want);
        updateGeometry();
    } else {
        place();
    }
}

}  // namespace korvanta
