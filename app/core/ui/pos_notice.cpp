/*
 * Shows one notice at a time. Showing stores the description, rebuilds the card, places it and
 * normally starts a hide timer; hiding clears the description and rebuilds to nothing. A host
 * either wraps page content and holds the card itself, or stays hidden on a window, makes the card
 * a child of that window and follows its size through an event filter. The lookup walks up from a
 * widget to the nearest wrapping host and otherwise uses the window's. Cards can lie over a
 * blurred picture of the page, made by the box blur at the end.
 */
#include "app/core/ui/pos_notice.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QEvent>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>
#include <cmath>

#include "app/core/ui/material_icons.h"
#include "app/core/ui/pos_button.h"
#include "app/core/ui/pos_theme.h"
#include "app/core/ui/ui_time.h"
#include "platform/errors/errors.h"

namespace korvanta {
namespace {

constexpr int kMaxWidth = 560;
constexpr int kInset = 12;
constexpr int kCloseSize = 48;
constexpr int kBodyPad = 10;
// The height heightFor counts for the action row; the button itself is not asked.
constexpr int kActionHeight = 44;

class NoticeCloseButton : public QAbstractButton {
public:
    NoticeCloseButton(QColor color, QWidget* parent) : QAbstractButton(parent), color_(color) {
        setObjectName(QStringLiteral("pos_notice_close"));
        setFixedSize(kCloseSize, kCloseSize);
        setToolTip(QStringLiteral("ปิดแจ้งเตือน"));
        setAccessibleName(QStringLiteral("ปิดแจ้งเตือน"));
        setCursor(Qt::PointingHandCursor);
        // Repaints the button when the pointer enters or leaves, which the underMouse() test in
        // paintEvent relies on.
        setAttribute(Qt::WA_Hover);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        if (underMouse() || isDown()) {
            QColor o = color_;
            o.setAlphaF(isDown() ? 0.16 : 0.08);
            p.setPen(Qt::NoPen);
            p.setBrush(o);
            p.drawEllipse(QRectF(rect()).adjusted(4, 4, -4, -4));
        }
        paintMaterialIcon(p, QRectF(rect()), MaterialIcon::close, color_, 20);
    }

private:
    QColor color_;
};

// The painted surface of a notice: colour, shape, optional blur behind.
class NoticeSurface : public QWidget {
public:
    // Unset values fall back to charcoal at 95% opacity and a radius of 8. A frosted notice is
    // held to a radius of 10, so a requested 16 becomes 10.
    NoticeSurface(const PosSnackBar& n, QWidget* backdrop, QWidget* parent)
        : QWidget(parent), backdrop_(backdrop), frosted_(n.frosted) {
        setObjectName(QStringLiteral("pos-notice-surface"));
        QColor themed = PosTheme::color(PosColors::charcoal);
        themed.setAlphaF(0.95);
        color_ = n.backgroundColor.value_or(themed);
        radius_ = n.cornerRadius.value_or(8);
        if (frosted_) radius_ = qMin<qreal>(radius_, 10);
        border_ = n.borderColor;
    }
    QColor color() const { return color_; }
    qreal radius() const { return radius_; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath shape;
        shape.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), radius_, radius_);
        // The clip comes first because the blurred picture is a plain rectangle and would show at
        // the corners.
        p.setClipPath(shape);
        if (frosted_ && backdrop_) {
            // What lies behind the notice, blurred.
            const QPoint origin = backdrop_->mapFrom(window(), mapTo(window(), QPoint(0, 0)));
            QImage behind(size(), QImage::Format_ARGB32_Premultiplied);
            behind.fill(Qt::transparent);
            // Draws just the part of the backdrop under the notice, with its top left at the
            // image's origin. The backdrop is the host's child and the card is its sibling, so the
            // notice does not draw itself here.
            backdrop_->render(&behind, QPoint(), QRegion(QRect(origin, size())),
                              QWidget::DrawWindowBackground | QWidget::DrawChildren);
            p.drawImage(0, 0, blurredImage(behind, 8));
        }
        // Goes over the blur, which shows through only as far as this colour is translucent.
        p.fillPath(shape, color_);
        if (border_) p.strokePath(shape, QPen(*border_, 1));
    }

private:
    // The page content may be deleted while the notice is up; the pointer then turns null and the
    // blur is skipped.
    QPointer<QWidget> backdrop_;
    bool frosted_;
    QColor color_;
    qreal radius_;
    std::optional<QColor> border_;
};

// Outer widget of one notice; lays out content, action and close button.
class NoticeCard : public QWidget {
public:
    NoticeCard(const PosSnackBar& n, int serial, QWidget* backdrop, QWidget* parent,
               std::function<void()> hide)
        : QWidget(parent),
          padding_(n.padding.value_or(QMargins(16, 8, 4, 8))),
          hasAction_(n.action.has_value()) {
        setObjectName(QStringLiteral("pos-top-notice-%1").arg(serial));
        setAccessibleName(n.text);
        surface_ = new NoticeSurface(n, backdrop, this);

        // A content callback that returns null falls through to the text views below.
        if (n.content) content_ = n.content();
        if (!content_) {
            if (n.frosted) {
                content_ = new FrostedNoticeContent(n.text);
            } else {
                auto* label = new QLabel(n.text);
                label->setWordWrap(true);
                PosTheme::thai(PosTheme::color(PosColors::white), 14, 500, 1.4).applyTo(label);
                content_ = label;
            }
        }
        content_->setObjectName(QStringLiteral("pos_notice_content"));

        body_ = new QWidget;
        body_->setAttribute(Qt::WA_TranslucentBackground);
        auto* column = new QVBoxLayout(body_);
        column->setContentsMargins(0, kBodyPad, 0, kBodyPad);
        column->setSpacing(0);
        column->addWidget(content_);
        if (n.action) {
            auto* undo = new PosButton(PosButtonKind::text, QStringLiteral("เลิกทำ"));
            undo->setObjectName(QStringLiteral("pos_notice_action"));
            undo->setForegroundColor(PosTheme::color(PosColors::white));
            // Copied because hide() resets the host's description, and this function must still
            // exist afterwards.
            auto callback = n.action->onPressed;
            undo->setOnPressed([hide, callback] {
                // Hiding comes first, so a notice shown by the callback is not taken down again.
                // The button outlives this call because rebuild deletes the card later.
                hide();
                if (callback) callback();
            });
            column->addWidget(undo, 0, Qt::AlignRight);
        }
        scroll_ = new QScrollArea(surface_);
        scroll_->setObjectName(QStringLiteral("pos_notice_scroll"));
        scroll_->setWidget(body_);
        scroll_->setWidgetResizable(true);
        scroll_->setFrameShape(QFrame::NoFrame);
        scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
        // The scroll area and its inner widgets stay transparent so the painted surface shows
        // behind the text.
        scroll_->setStyleSheet(QStringLiteral(
            "QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }"));
        scroll_->viewport()->setAutoFillBackground(false);

        close_ = new NoticeCloseButton(n.closeIconColor.value_or(PosTheme::color(PosColors::white)),
                                       surface_);
        QObject::connect(close_, &QAbstractButton::clicked, close_, [hide] { hide(); });
    }

    // Natural height of the card at width w.
    int heightFor(int w) const {
        // At width 560 with the default padding the body gets 560 - 16 - 4 - 48 = 492. Content 20
        // high makes a body of 40, raised to the close button's 48, so the card is 64 high; with
        // an action the body is 84 and the card 100.
        const int bodyW = qMax(1, w - padding_.left() - padding_.right() - kCloseSize);
        const int contentH = content_->hasHeightForWidth() ? content_->heightForWidth(bodyW)
                                                           : content_->sizeHint().height();
        const int bodyH = kBodyPad + contentH + (hasAction_ ? kActionHeight : 0) + kBodyPad;
        return padding_.top() + qMax(bodyH, kCloseSize) + padding_.bottom();
    }

    void place(const QRect& geometry) {
        setGeometry(geometry);
        surface_->setGeometry(rect());
        const QRect inner = rect().marginsRemoved(padding_);
        // QRect::right() is left + width - 1, hence the + 1. For a card 560 wide with default
        // padding the button starts at 508, just where the 492 wide scroll area from 16 ends.
        close_->move(inner.right() + 1 - kCloseSize, inner.top());
        scroll_->setGeometry(inner.left(), inner.top(), qMax(1, inner.width() - kCloseSize),
                             inner.height());
    }

private:
    QMargins padding_;
    bool hasAction_;
    NoticeSurface* surface_;
    QWidget* content_ = nullptr;
    QWidget* body_;
    QScrollArea* scroll_;
    QAbstractButton* close_;
};

}  // namespace

PosSnackBar frostedSnackBar(const QString& text, int durationMs) {
    PosSnackBar n;
    n.text = text;
    n.frosted = true;
    QColor bg = PosTheme::color(PosColors::charcoal);
    // 242 of 255, about 95% opaque, so a little of the blurred page shows through.
    bg.setAlpha(0xF2);
    n.backgroundColor = bg;
    n.elevation = 0;
    // The slimmer top and bottom make a one-line notice 4 + 48 + 4 = 56 high, against 64 with the
    // default padding.
    n.padding = QMargins(16, 4, 4, 4);
    n.cornerRadius = 10;
    n.borderColor = QColor(255, 255, 255, 0x29);
    n.closeIconColor = PosTheme::color(PosColors::white);
    n.durationMs = durationMs;
    return n;
}

FrostedNoticeContent::FrostedNoticeContent(const QString& text, QWidget* parent)
    : QLabel(text, parent) {
    setWordWrap(true);
    PosTheme::thai(PosTheme::color(PosColors::white), 14, 400, 1.4).applyTo(this);
}

PosNoticeHost::PosNoticeHost(QWidget* child, QWidget* parent) : QWidget(parent), child_(child) {
    setObjectName(QStringLiteral("pos_notice_host"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    if (child) layout->addWidget(child);
}

// This host stays hidden and just keeps the state; its cards are children of the window. It gets
// no resizes from a layout, so it watches the window's events instead.
PosNoticeHost::PosNoticeHost(WindowMode, QWidget* window) : QWidget(window), window_(window) {
    setObjectName(QStringLiteral("pos_notice_window_host"));
    hide();
    window->installEventFilter(this);
}

PosNoticeHost::~PosNoticeHost() {
    hideTimer_.cancel();
    // In window mode the card belongs to the window and would outlive the host. Otherwise it is a
    // child of the host and goes with it. A card already deleted reads as null here.
    if (window_ && card_) delete card_.data();
}

// Finds an earlier host by its object name among the window's direct children, so repeated calls
// share one. The name must match the one set in the constructor. The window owns the host.
PosNoticeHost* PosNoticeHost::forWindow(QWidget* window) {
    if (!window) return nullptr;
    if (auto* existing = window->findChild<PosNoticeHost*>(QStringLiteral("pos_notice_window_host"),
                                                           Qt::FindDirectChildrenOnly))
        return existing;
    return new PosNoticeHost(WindowMode{}, window);
}

// The widget that cards are parented to and measured against. The const cast is needed because a
// new card takes it as a parent.
QWidget* PosNoticeHost::area() const {
    return window_ ? window_.data() : const_cast<PosNoticeHost*>(this);
}

bool PosNoticeHost::accessibleNavigation() const {
    return accessibleOverride_.value_or(QAccessible::isActive());
}

void PosNoticeHost::showSnackBar(const PosSnackBar& notice) {
    // Stops the previous notice's timer, which would otherwise hide the new notice early.
    hideTimer_.cancel();
    current_ = notice;
    ++serial_;
    rebuild();
    // With a screen reader active, a notice with an action gets no timer and stays until it is
    // closed, used or replaced. A negative duration counts as 0.
    if (!(accessibleNavigation() && notice.action)) {
        hideTimer_.bind(uiTimers(this));
        hideTimer_.start(qMax(0, notice.durationMs), [this] { hideCurrentSnackBar(); });
    }
}

void PosNoticeHost::hideCurrentSnackBar() {
    hideTimer_.cancel();
    // Hiding with nothing shown ends here, so it does not add to the rebuild count.
    if (!current_) return;
    current_.reset();
    rebuild();
}

void PosNoticeHost::rebuild() {
    ++rebuilds_;
    if (card_) {
        card_->hide();
        // The call may come from a click on this card's own button, so the card is hidden now and
        // deleted once control is back in the event loop.
        card_->deleteLater();
        card_ = nullptr;
    }
    if (!current_) return;
    // The card's buttons keep this callback, and the guarded pointer makes it do nothing once the
    // host is gone.
    QPointer<PosNoticeHost> self(this);
    auto hide = [self] {
        if (self) self->hideCurrentSnackBar();
    };
    // A window host passes no backdrop, so a frosted notice there has its translucent fill without
    // a blur.
    card_ = new NoticeCard(*current_, serial_, window_ ? nullptr : child_, area(), hide);
    // Placed before it is shown, so it does not appear at a wrong size first; raise() then puts it
    // above its siblings.
    placeCard();
    card_->show();
    card_->raise();
}

// An area 1000 wide leaves 976, so the card is 560 wide at x = 12 + 208 = 220. A window 400 high
// allows 376, a taller one at most 480; content beyond that scrolls. Does nothing without a card,
// so the resize handlers can call it freely.
void PosNoticeHost::placeCard() {
    auto* card = static_cast<NoticeCard*>(card_.data());
    if (!card) return;
    QWidget* a = area();
    const int available = a->width() - 2 * kInset;
    const int w = qMax(0, qMin(kMaxWidth, available));
    const int windowH = a->window() ? a->window()->height() : a->height();
    const int maxH = qBound(48, windowH - 2 * kInset, 480);
    const int h = qMin(card->heightFor(w), maxH);
    card->place(QRect(kInset + (available - w) / 2, kInset, w, h));
}

void PosNoticeHost::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    placeCard();
}

bool PosNoticeHost::eventFilter(QObject* watched, QEvent* event) {
    // The window already has its new size when this event arrives. The event is not consumed, so
    // the window still handles it.
    if (watched == window_ && event->type() == QEvent::Resize) placeCard();
    return QWidget::eventFilter(watched, event);
}

// The walk starts at the widget itself and follows parents across window borders, so a dialog
// whose parent lies inside a host uses that host. Window hosts are skipped by name and reached
// through forWindow, which creates one if needed.
PosNoticeMessenger* PosNotice::maybeOf(const QWidget* widget) {
    if (!widget) return nullptr;
    for (QWidget* w = const_cast<QWidget*>(widget); w; w = w->parentWidget())
        if (auto* host = qobject_cast<PosNoticeHost*>(w);
            host && host->objectName() != QLatin1String("pos_notice_window_host"))
            return host;
    return PosNoticeHost::forWindow(const_cast<QWidget*>(widget)->window());
}

PosNoticeMessenger& PosNotice::of(const QWidget* widget) {
    // maybeOf finds or makes a host for any widget, so the error below means the widget was null.
    if (auto* m = maybeOf(widget)) return *m;
    throw platform::StateError(QStringLiteral("No notice host or messenger"));
}

QImage blurredImage(const QImage& source, qreal sigma) {
    if (source.isNull() || sigma <= 0) return source;
    // Premultiplied colours can be averaged channel by channel without transparent pixels tinting
    // the result.
    QImage img = source.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    const int w = img.width();
    const int h = img.height();
    // Three box passes of this radius have about the given sigma.
    const int r = qMax(1, int(std::lround(std::sqrt(12.0 * sigma * sigma / 3 + 1) / 2)));
    std::vector<QRgb> line(size_t(qMax(w, h)));
    // Blurs each row or column with a sliding sum, so the work per pixel does not grow with the
    // radius.
    auto pass = [&](bool horizontal) {
        const int n = horizontal ? w : h;
        const int lines = horizontal ? h : w;
        for (int l = 0; l < lines; ++l) {
            auto px = [&](int i) -> QRgb& {
                return horizontal ? reinterpret_cast<QRgb*>(img.scanLine(l))[i]
                                  : reinterpret_cast<QRgb*>(img.scanLine(i))[l];
            };
            // Works from a copy, since px(i) overwrites pixels that later windows still have to
            // subtract.
            for (int i = 0; i < n; ++i) line[size_t(i)] = px(i);
            long sa = 0, sr = 0, sg = 0, sb = 0;
            auto add = [&](int i, int sign) {
                // Positions past an end repeat the edge pixel, so each window holds exactly span
                // samples and the edges do not darken.
                const QRgb c = line[size_t(qBound(0, i, n - 1))];
                sa += sign * qAlpha(c);
                sr += sign * qRed(c);
                sg += sign * qGreen(c);
                sb += sign * qBlue(c);
            };
            for (int i = -r; i <= r; ++i) add(i, 1);
            const int span = 2 * r + 1;
            for (int i = 0; i < n; ++i) {
                px(i) = qRgba(int(sr / span), int(sg / span), int(sb / span), int(sa / span));
                // Slides the window one step. With r = 8, position 0 covers -8 to 8; the next adds
                // 9 and drops -8.
                add(i + r + 1, 1);
                add(i - r, -1);
            }
        }
    };
    for (int k = 0; k < 3; ++k) {
        pass(true);
        pass(false);
    }
    return img;
}

}  // namespace korvanta
