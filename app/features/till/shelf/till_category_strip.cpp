/*
 * Shows the shelf chips and keeps them in step with three provider cells: the arrange mode, the
 * selected shelf and the category list. A tap on a chip doesn't restyle it; it writes to the
 * cells, whose watchers call rebuild, and that replaces the whole row of chips while keeping the
 * scroll offset. Moves go the same way, by arrow through moveCategoryByDelta or by typed position
 * through a detached coroutine. The round buttons scroll the row with a timed glide that computes
 * each offset from the clock.
 */
#include "app/features/till/shelf/till_category_strip.h"

#include <QEasingCurve>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolButton>
#include <algorithm>
#include <cmath>

#include "app/core/ui/pos_theme.h"
#include "app/core/ui/ui_time.h"
#include "app/features/common/shelf_cells.h"
#include "app/features/till/shelf/shelf_icons.h"
#include "app/features/till/shelf/shelf_position_prompt.h"
#include "app/features/till/shelf_order.h"
#include "platform/async/async.h"
#include "platform/state/engine_context.h"

namespace korvanta {

namespace {

// About 18 ticks fill the 280 ms of a glide. The interval sets only the smoothness, because
// glideStep takes its progress from the clock and a late tick jumps ahead.
constexpr qint64 kGlideFrameMs = 16;

QColor labelColor(bool selected) {
    return selected ? QColor(Qt::white) : PosTheme::color(PosColors::ink);
}

// A chevron in the label's colour; an inactive one is faint and inert.
QToolButton* tinyArrow(MaterialIcon icon, bool active, bool selected, const char* name,
                       std::function<void()> action, QWidget* parent) {
    auto* b = new QToolButton(parent);
    b->setObjectName(QString::fromLatin1(name));
    b->setAutoRaise(true);
    b->setFixedSize(24, 24);
    // The arrow stays out of the tab order and a click on it doesn't move the keyboard focus.
    b->setFocusPolicy(Qt::NoFocus);
    QColor c = labelColor(selected);
    if (!active) c.setAlphaF(0.25);
    QIcon i;
    const QPixmap pm = materialIconImage(icon, c, 18).pixmap(18);
    i.addPixmap(pm, QIcon::Normal);
    // The same pixmap serves the disabled state, or Qt would derive a greyed one on top of the
    // faint alpha set above.
    i.addPixmap(pm, QIcon::Disabled);
    b->setIcon(i);
    b->setIconSize(QSize(18, 18));
    b->setEnabled(active);
    b->setStyleSheet(QStringLiteral("QToolButton { border: none; background: transparent; }"));
    QObject::connect(b, &QToolButton::clicked, b, [action = std::move(action)] {
        if (action) action();
    });
    return b;
}

QToolButton* scrollButton(MaterialIcon icon, const char* name, QWidget* parent) {
    auto* b = new QToolButton(parent);
    b->setObjectName(QString::fromLatin1(name));
    b->setFixedSize(TillCategoryStrip::kButtonSize, TillCategoryStrip::kButtonSize);
    b->setIcon(materialIconImage(icon, Qt::white, 26));
    b->setIconSize(QSize(26, 26));
    b->setFocusPolicy(Qt::NoFocus);
    b->setStyleSheet(
        QStringLiteral("QToolButton { border: none; border-radius: 20px; background: "
                       "#C51436; } QToolButton:pressed { background: #A20F2D; }"));
    return b;
}

// The arguments are taken by value because the coroutine outlives the call that started it:
// references would dangle while the prompt is open.
QCoro::Task<void> askPosition(QPointer<TillCategoryStrip> self, platform::EngineContext* ctx,
                              QString categoryId, QString title, int current, int count) {
    const std::optional<int> p = co_await promptMovePosition(self, current, count, title);
    // The order matters: the context is a plain pointer and is read only once the strip, which
    // refers to the same context, is known to be alive. A cancelled prompt moves nothing.
    if (!p || !self || ctx->isEnding()) co_return;
    // The prompt counts from 1 and the order from 0, so a typed 3 becomes index 2.
    moveCategoryToIndex(ctx->providers(), categoryId, *p - 1);
}

}  // namespace

// ---- chip ------------------------------------------------------------------

CatChip::CatChip(CatChipOptions options, QWidget* parent)
    : QWidget(parent), options_(std::move(options)) {
    // Reached by the Tab key only; a click selects the shelf without taking the focus from another
    // widget.
    setFocusPolicy(Qt::TabFocus);
    setAccessibleName(options_.label);
    setCursor(Qt::PointingHandCursor);
    auto* row = new QHBoxLayout(this);
    const bool tight = options_.arrange;
    row->setContentsMargins(tight ? 6 : 14, tight ? 4 : 8, tight ? 6 : 14, tight ? 4 : 8);
    row->setSpacing(4);
    // Both conditions are needed: the fixed chips are also built with arrange set, but have no
    // position action and so get no arrows.
    const bool arrows = options_.arrange && bool(options_.onPosition);
    if (arrows)
        left_ = tinyArrow(kShelfChevronLeftIcon, options_.mayMoveLeft, options_.selected,
                          "cat_chip_left", options_.onMoveLeft, this);
    if (left_) row->addWidget(left_);
    if (options_.icon) {
        auto* icon = materialIconLabel(*options_.icon, labelColor(options_.selected), 16, this);
        icon->setAttribute(Qt::WA_TransparentForMouseEvents);
        row->addWidget(icon);
    }
    label_ = new QLabel(options_.label, this);
    label_->setObjectName(QStringLiteral("cat_chip_label"));
    PosTextStyle::of(labelColor(options_.selected), 13, options_.selected ? 700 : 500)
        .applyTo(label_);
    // Presses on the text pass through to the chip, which compares the release point with this
    // label's geometry to tell a tap on the label from one beside it.
    label_->setAttribute(Qt::WA_TransparentForMouseEvents);
    row->addWidget(label_);
    if (arrows)
        right_ = tinyArrow(MaterialIcon::chevronRight, options_.mayMoveRight, options_.selected,
                           "cat_chip_right", options_.onMoveRight, this);
    if (right_) row->addWidget(right_);
}

// The width comes from the layout and only the height is fixed. Both heights fit the strip's
// scroll area, 44 in 52 and 36 in 42, so a change here needs one in rebuild too.
QSize CatChip::sizeHint() const {
    QSize s = QWidget::sizeHint();
    s.setHeight(options_.arrange ? 44 : 36);
    return s;
}

void CatChip::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The bottom margin is one pixel larger to hold the shadow: the pill ends 2.5 above the edge
    // and its shadow, drawn 1.5 lower, ends 1 above it. The sides leave room for the 2 wide focus
    // ring.
    const QRectF r = QRectF(rect()).adjusted(1.5, 1.5, -1.5, -2.5);
    const qreal radius = r.height() / 2;
    if (options_.selected) {
        QPainterPath shadow;
        shadow.addRoundedRect(r.translated(0, 1.5), radius, radius);
        p.fillPath(shadow, QColor(0, 0, 0, 30));
        p.setPen(Qt::NoPen);
        p.setBrush(PosTheme::gradient(PosGradient::primary, r));
    } else {
        QColor border = PosTheme::color(PosColors::line);
        if (options_.arrange) {
            border = PosTheme::color(PosColors::crimson);
            border.setAlphaF(0.45);
        }
        p.setPen(QPen(border, 1));
        p.setBrush(Qt::white);
    }
    p.drawRoundedRect(r, radius, radius);
    if (hasFocus()) {
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(PosTheme::color(PosColors::deepCrimson), 2));
        p.drawRoundedRect(r, radius, radius);
    }
}

// Only the time is noted here; what the press means is decided on release. Accepting the event
// keeps it from the widgets behind the chip.
void CatChip::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        pressedAtMs_ = uiClock(this).elapsedMs();
        event->accept();
        return;
    }
    QWidget::mousePressEvent(event);
}

// A long press is recognised on release, not while the button is still down. In arrange mode on a
// category, a 120 ms tap on the label asks for a position, the same tap on the padding selects,
// and 500 ms or more anywhere on the chip asks for a position. A long press elsewhere does nothing
// rather than select.
void CatChip::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || pressedAtMs_ < 0) {
        QWidget::mouseReleaseEvent(event);
        return;
    }
    const qint64 held = uiClock(this).elapsedMs() - pressedAtMs_;
    // Reset before the callbacks, so a release without a press of its own goes to the base class.
    pressedAtMs_ = -1;
    const QPoint at = event->position().toPoint();
    event->accept();
    // Dragging off the chip before letting go cancels the press.
    if (!rect().contains(at)) return;
    const bool positions = options_.arrange && options_.onPosition;
    if (held >= kLongPressMs) {
        // A long press only means something on a category in arrange mode.
        if (positions) options_.onPosition();
        return;
    }
    if (positions && label_->geometry().contains(at)) {
        options_.onPosition();
        return;
    }
    if (options_.onSelect) options_.onSelect();
}

// The keys select in arrange mode too; they don't run the position action.
void CatChip::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter ||
        event->key() == Qt::Key_Space) {
        if (options_.onSelect) options_.onSelect();
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

// ---- strip -----------------------------------------------------------------

TillCategoryStrip::TillCategoryStrip(platform::EngineContext& ctx, QWidget* parent)
    : QWidget(parent), ctx_(ctx), glide_(ctx.timers()) {
    setObjectName(QStringLiteral("till_category_strip"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(12, 0, 12, 0);
    row->setSpacing(6);
    leftButton_ = scrollButton(kShelfChevronLeftIcon, "category_scroll_left", this);
    rightButton_ = scrollButton(MaterialIcon::chevronRight, "category_scroll_right", this);
    connect(leftButton_, &QToolButton::clicked, this, [this] { scrollCats(-kScrollStep); });
    connect(rightButton_, &QToolButton::clicked, this, [this] { scrollCats(kScrollStep); });
    scroll_ = new QScrollArea(this);
    scroll_->setObjectName(QStringLiteral("category_chip_row"));
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Lets the row grow to the viewport when the chips are narrower than it; the stretch added
    // below then takes the spare width and keeps the chips at the left.
    scroll_->setWidgetResizable(true);
    scroll_->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"));
    scroll_->viewport()->setAutoFillBackground(false);
    row_ = new QWidget;
    row_->setObjectName(QStringLiteral("category_chips"));
    row_->setStyleSheet(QStringLiteral("QWidget#category_chips { background: transparent; }"));
    rowLayout_ = new QHBoxLayout(row_);
    rowLayout_->setContentsMargins(0, 0, 0, 0);
    rowLayout_->setSpacing(8);
    // This stretch has to stay the last item, since rebuild inserts each chip just before it.
    rowLayout_->addStretch(1);
    scroll_->setWidget(row_);
    row->addWidget(leftButton_);
    row->addWidget(scroll_, 1);
    row->addWidget(rightButton_);

    platform::ProviderContainer& cells = ctx_.providers();
    // One handler serves all three cells because rebuild reads every one of them afresh.
    auto again = [this] { rebuild(); };
    cells.watch(shelfArrangeModeProvider, this, again);
    cells.watch(shelfCategoryProvider, this, again);
    cells.watch(systemCategoriesProvider, this, again);
    rebuild();
}

TillCategoryStrip::~TillCategoryStrip() = default;

QList<CatChip*> TillCategoryStrip::chips() const { return chips_; }

QString TillCategoryStrip::moveTitle(const QString& name) {
    return QStringLiteral("ย้ายหมวดหมู่ \"") + name + QLatin1Char('"');
}

// Builds the row anew from the cells, with nothing carried over from the old chips but the scroll
// offset.
void TillCategoryStrip::rebuild() {
    platform::ProviderContainer& cells = ctx_.providers();
    const bool arrange = cells.read(shelfArrangeModeProvider);
    const QString key = cells.read(shelfCategoryProvider);
    const QList<Category> categories = cells.read(systemCategoriesProvider);
    // Read before the chips go, since the range set below may shrink and pull the scroll bar's
    // value with it.
    const int offset = scrollOffset();

    for (CatChip* chip : chips_) {
        // Hidden at once so the layout stops counting the old chip, but deleted later: the rebuild
        // may have been started from that chip's own click handler, which still has to return.
        chip->hide();
        chip->deleteLater();
    }
    chips_.clear();
    platform::EngineContext* ctx = &ctx_;
    // The action holds the context and a copy of the key, not the chip, so it doesn't depend on
    // the chip that runs it.
    auto select = [ctx](QString k) {
        return [ctx, k] { ctx->providers().set(shelfCategoryProvider, k); };
    };
    auto add = [&](CatChipOptions o, const QString& name) {
        auto* chip = new CatChip(std::move(o), row_);
        chip->setObjectName(name);
        // With only the stretch in the layout the count is 1 and the chip goes to index 0; later
        // chips follow in the order they are added.
        rowLayout_->insertWidget(rowLayout_->count() - 1, chip);
        // Shown now, so the row's width below counts it.
        if (row_->isVisible()) chip->show();
        chips_ << chip;
    };
    const QString home = QString::fromLatin1(kHomeShelfKey);
    const QString all = QString::fromLatin1(kAllShelfKey);
    auto fixed = [&](const QString& label, const QString& k, std::optional<MaterialIcon> icon) {
        CatChipOptions o;
        o.label = label;
        o.selected = key == k;
        o.onSelect = select(k);
        o.icon = icon;
        o.arrange = arrange;
        return o;
    };
    add(fixed(QStringLiteral("หน้าแรก"), home, kShelfStarIcon), QStringLiteral("cat_chip_home"));
    add(fixed(QStringLiteral("ทั้งหมด"), all, std::nullopt), QStringLiteral("cat_chip_all"));
    const int count = int(categories.size());
    for (int i = 0; i < count; ++i) {
        const Category& c = categories.at(i);
        CatChipOptions o;
        // In arrange mode the third category, named Tea, reads "3. Tea", the same number the
        // position prompt starts with.
        o.label = arrange ? QStringLiteral("%1. %2").arg(i + 1).arg(c.name) : c.name;
        o.selected = key == c.id;
        o.onSelect = select(c.id);
        o.arrange = arrange;
        if (arrange) {
            const QString id = c.id;
            // Of four categories, the first can only move right and the last only left; a single
            // category can do neither.
            o.mayMoveLeft = i > 0;
            o.mayMoveRight = i < count - 1;
            o.onMoveLeft = [ctx, id] { moveCategoryByDelta(ctx->providers(), id, -1); };
            o.onMoveRight = [ctx, id] { moveCategoryByDelta(ctx->providers(), id, +1); };
            // Only the id is kept; the name, position and count are looked up when the prompt is
            // asked for.
            o.onPosition = [this, id] { askCategoryPosition(id); };
        }
        add(std::move(o), QStringLiteral("cat_chip_") + c.id);
    }
    scroll_->setFixedHeight(arrange ? 52 : 42);
    // Layout work is normally deferred. Forcing it here makes the size hint count the new chips,
    // so the range can be set before the offset is restored. A row of 900 in a viewport of 600
    // gives 0 to 300, and a saved offset of 350 then becomes 300.
    rowLayout_->activate();
    scroll_->horizontalScrollBar()->setRange(
        0, std::max(0, row_->sizeHint().width() - scroll_->viewport()->width()));
    setScrollOffset(offset);
}

int TillCategoryStrip::scrollOffset() const { return scroll_->horizontalScrollBar()->value(); }

void TillCategoryStrip::setScrollOffset(int offset) {
    scroll_->horizontalScrollBar()->setValue(std::clamp(offset, 0, maxScrollOffset()));
}

int TillCategoryStrip::maxScrollOffset() const { return scroll_->horizontalScrollBar()->maximum(); }

// From offset 100 with a maximum of 250, a step of 220 is cut to a target of 250. A press during a
// glide starts a new one from where the row is now, not from the old target.
void TillCategoryStrip::scrollCats(int step) {
    if (!scroll_->isVisible()) return;
    const int target = std::clamp(scrollOffset() + step, 0, maxScrollOffset());
    glideTarget_ = target;
    glideFrom_ = scrollOffset();
    glideStartMs_ = ctx_.clock().elapsedMs();
    // At the end of the range there is nothing to glide, and a glide still running is stopped.
    if (target == glideFrom_) {
        glide_.cancel();
        glideTarget_.reset();
        return;
    }
    glide_.startPeriodic(kGlideFrameMs, [this] { glideStep(); });
}

// The curve is fast at first and slows towards the end: halfway in time, at 140 ms, the eased
// value is 0.875, so a glide from 0 to 220 stands at 193.
void TillCategoryStrip::glideStep() {
    if (!glideTarget_) return;
    const qreal t =
        std::clamp(qreal(ctx_.clock().elapsedMs() - glideStartMs_) / kScrollMs, 0.0, 1.0);
    const qreal eased = QEasingCurve(QEasingCurve::OutCubic).valueForProgress(t);
    scroll_->horizontalScrollBar()->setValue(
        int(std::lround(glideFrom_ + (*glideTarget_ - glideFrom_) * eased)));
    // At full time the eased value is 1 and the row is exactly on the target. Clearing the target
    // is what tells scrollTarget that the row is still.
    if (t >= 1.0) {
        glide_.cancel();
        glideTarget_.reset();
    }
}

std::optional<int> TillCategoryStrip::scrollTarget() const { return glideTarget_; }

// Looks the category up in the current list, and asks nothing when the id is no longer there. The
// count handed to the prompt is the one at this moment. The coroutine runs detached, so this
// returns while the prompt is open.
void TillCategoryStrip::askCategoryPosition(const QString& categoryId) {
    const QList<Category> categories = ctx_.providers().read(systemCategoriesProvider);
    for (int i = 0; i < categories.size(); ++i) {
        if (categories.at(i).id != categoryId) continue;
        platform::detach(
            askPosition(QPointer<TillCategoryStrip>(this), &ctx_, categoryId,
                        moveTitle(categories.at(i).name), i + 1, int(categories.size())),
            QStringLiteral("category position"));
        return;
    }
}

}  // namespace korvanta
