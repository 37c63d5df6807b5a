/*
 * Lays out a record row once in the constructor, then moves its trailing buttons between the row
 * and a hidden box below it as the width changes. Each resize asks stacksAt and passes the result
 * to setStacked, which reparents the same widgets instead of building new ones. The surface is
 * painted by hand, and the press time set on mouse press drives both the press shade and the
 * choice between tap and long press on release.
 */
#include "app/core/ui/pos_record_tile.h"

#include <QContextMenuEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QSpacerItem>
#include <QVBoxLayout>

#include "app/core/ui/pos_responsive.h"
#include "app/core/ui/pos_theme.h"
#include "app/core/ui/pos_wrap_layout.h"
#include "app/core/ui/ui_time.h"

namespace korvanta {
namespace {

// Accepts only a horizontal row made up of plain widgets that keep their content size; a stretch,
// spacer, nested layout or expanding child rules it out. The row pointer is written only on
// success.
bool rowIsContentSized(QWidget* trailing, QHBoxLayout** row) {
    if (!trailing) return false;
    auto* h = qobject_cast<QHBoxLayout*>(trailing->layout());
    if (!h || h->count() == 0) return false;
    // The policy is tested by its expand bit, so Expanding and MinimumExpanding are both refused
    // while Preferred passes.
    if (trailing->sizePolicy().horizontalPolicy() & QSizePolicy::ExpandFlag) return false;
    for (int i = 0; i < h->count(); ++i) {
        QLayoutItem* item = h->itemAt(i);
        if (h->stretch(i) > 0 || item->spacerItem() || !item->widget()) return false;
        if (item->widget()->sizePolicy().horizontalPolicy() & QSizePolicy::ExpandFlag) return false;
    }
    *row = h;
    return true;
}

QLabel* rowLabel(const QString& text, int size, int weight, QRgb color, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setWordWrap(true);
    PosTheme::thai(PosTheme::color(color), size, weight, 1.4).applyTo(label);
    return label;
}

}  // namespace

PosRecordTile::PosRecordTile(PosRecordTileOptions options, QWidget* parent)
    : QWidget(parent), options_(std::move(options)) {
    setObjectName(QStringLiteral("pos_record_tile"));
    padding_ = options_.contentPadding.value_or(QMargins(16, 8, 16, 8));
    // Framing raises each side to a minimum but never lowers it: a padding of (4, 4, 16, 4)
    // becomes (12, 8, 16, 8).
    if (options_.framed)
        padding_ = QMargins(qMax(padding_.left(), 12), qMax(padding_.top(), 8),
                            qMax(padding_.right(), 12), qMax(padding_.bottom(), 8));

    auto* outer = new QVBoxLayout(this);
    const QMargins margin = outerMargin();
    outer->setContentsMargins(margin);
    outer->setSpacing(0);

    auto* rowBox = new QWidget(this);
    rowBox->setObjectName(QStringLiteral("pos_record_tile_row"));
    rowBox->setMinimumHeight(48);
    auto* row = new QHBoxLayout(rowBox);
    // Content padding, with at least 8 above and below.
    row->setContentsMargins(padding_.left(), qMax(8, padding_.top()), padding_.right(),
                            qMax(8, padding_.bottom()));
    row->setSpacing(0);
    if (options_.leading) {
        options_.leading->setParent(rowBox);
        row->addWidget(options_.leading, 0, Qt::AlignVCenter);
        row->addSpacing(14);
    }
    auto* texts = new QVBoxLayout;
    texts->setSpacing(options_.dense ? 0 : 2);
    QWidget* title = options_.title;
    if (!title && !options_.titleText.isEmpty())
        title = rowLabel(options_.titleText, options_.dense ? 14 : 15, 600, PosColors::ink, rowBox);
    QWidget* subtitle = options_.subtitle;
    if (!subtitle && !options_.subtitleText.isEmpty())
        subtitle = rowLabel(options_.subtitleText, 13, 400, PosColors::slate, rowBox);
    if (title) texts->addWidget(title);
    if (subtitle) texts->addWidget(subtitle);
    // The texts take all the spare width, which pushes the trailing view to the right edge.
    row->addLayout(texts, 1);
    if (options_.trailing) {
        options_.trailing->setParent(rowBox);
        row->addSpacing(8);
        row->addWidget(options_.trailing, 0, Qt::AlignVCenter);
        canWrap_ = rowIsContentSized(options_.trailing, &trailingRow_);
        // The children are listed while they still sit in the row, since that layout is empty once
        // the tile is stacked.
        if (canWrap_)
            for (int i = 0; i < trailingRow_->count(); ++i)
                trailingChildren_ << trailingRow_->itemAt(i)->widget();
    }
    outer->addWidget(rowBox);
    if (canWrap_) {
        wrapBox_ = new QWidget(this);
        wrapBox_->setObjectName(QStringLiteral("pos_record_tile_wrap"));
        wrap_ = new PosWrapLayout(wrapBox_, 0, 8, Qt::AlignRight);
        wrap_->setContentsMargins(padding_.left(), 0, padding_.right(), qMax(8, padding_.bottom()));
        // Starts hidden to match stacked_ being false, so the first setStacked(true) is a real
        // change.
        wrapBox_->hide();
        outer->addWidget(wrapBox_);
    }
    if (options_.onTap || options_.onLongPress) setCursor(Qt::PointingHandCursor);
}

QMargins PosRecordTile::outerMargin() const {
    return options_.framed ? QMargins(8, 5, 8, 5) : QMargins();
}

// Below 400 the answer is yes at any scale. From 400 to 599 it takes a scale above 1.5: at width
// 500, scale 1.5 gives exactly 21 and stays in one row, while 1.6 gives 22.4 and stacks.
bool PosRecordTile::stacksAt(int width, qreal textScale) {
    return width < 400 || (width < 600 && 14 * textScale > 21);
}

QSize PosRecordTile::sizeHint() const { return QWidget::sizeHint().expandedTo(QSize(0, 48)); }

void PosRecordTile::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // The decision reads width and text scale, not height, so the taller stacked form does not by
    // itself switch the tile back.
    if (canWrap_) setStacked(stacksAt(width(), PosResponsive::textScale(this)));
}

void PosRecordTile::setStacked(bool stacked) {
    if (stacked == stacked_) return;
    stacked_ = stacked;
    // Children are taken out of the old layout, reparented and appended in list order, so they
    // keep their order in both forms. One deleted in the meantime has become null and is skipped.
    for (const QPointer<QWidget>& w : trailingChildren_) {
        if (!w) continue;
        if (stacked) {
            trailingRow_->removeWidget(w);
            w->setParent(wrapBox_);
            wrap_->addWidget(w);
        } else {
            wrap_->removeWidget(w);
            w->setParent(options_.trailing);
            trailingRow_->addWidget(w);
        }
        // Qt hides a widget when its parent changes, so it has to be shown again.
        w->show();
    }
    options_.trailing->setVisible(!stacked);
    wrapBox_->setVisible(stacked);
}

void PosRecordTile::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Half a pixel is taken off each side so that the 1-pixel line falls on whole pixels.
    const QRectF surface =
        QRectF(rect().marginsRemoved(outerMargin())).adjusted(0.5, 0.5, -0.5, -0.5);
    const qreal radius = options_.cornerRadius.value_or(PosTheme::kControlRadius);
    QPainterPath shape;
    shape.addRoundedRect(surface, radius, radius);
    p.fillPath(shape, options_.backgroundColor.value_or(PosTheme::color(PosColors::white)));
    // A tile given its own corner radius gets no line, even when framed.
    if (options_.framed && !options_.cornerRadius)
        p.strokePath(shape, QPen(PosTheme::color(PosColors::line), 1));
    if (pressedAtMs_ >= 0 && (options_.onTap || options_.onLongPress)) {
        QColor overlay = PosTheme::color(PosColors::ink);
        overlay.setAlphaF(0.06);
        p.fillPath(shape, overlay);
    }
}

void PosRecordTile::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && (options_.onTap || options_.onLongPress)) {
        pressedAtMs_ = uiClock(this).elapsedMs();
        update();
        event->accept();
        return;
    }
    QWidget::mousePressEvent(event);
}

void PosRecordTile::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || pressedAtMs_ < 0) {
        QWidget::mouseReleaseEvent(event);
        return;
    }
    // The duration is read before the reset to -1, which marks that no press is held and removes
    // the shade.
    const qint64 held = uiClock(this).elapsedMs() - pressedAtMs_;
    pressedAtMs_ = -1;
    update();
    // Letting go outside the tile cancels the press.
    if (!rect().contains(event->position().toPoint())) return;
    // A long hold without a long-press handler still counts as a tap: 700 ms with only onTap set
    // calls onTap. With only onLongPress set, a 200 ms press does nothing.
    if (held >= kLongPressMs && options_.onLongPress)
        options_.onLongPress();
    else if (options_.onTap)
        options_.onTap();
}

void PosRecordTile::contextMenuEvent(QContextMenuEvent* event) {
    if (options_.onLongPress) {
        options_.onLongPress();
        event->accept();
        return;
    }
    QWidget::contextMenuEvent(event);
}

}  // namespace korvanta
