/*
 * Builds the pay sheet's sidebar as a widget tree from one model. The OrderSidebar constructor
 * calls buildContent once, which stacks the cart lines, the discount and coupon boxes, the status
 * line, the tenders and the totals. A compact sidebar wraps that content in a scroll area, and
 * resizeEvent keeps its minimum height in step with the text scale. Product pictures may arrive
 * later: a tile starts with an icon, and a detached coroutine swaps the picture in if the tile
 * still exists.
 */
#include "app/features/till/pay/views/order_sidebar.h"

#include <QCoro/QCoroTask>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QResizeEvent>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "app/core/ui/pos_app_bar.h"
#include "app/core/ui/pos_elided_label.h"
#include "app/core/ui/pos_responsive.h"
#include "app/core/ui/pos_theme.h"
#include "app/domain/models/money.h"
#include "app/features/till/pay/pay_sheet_state.h"
#include "app/services/media/product_image_loader.h"
#include "platform/async/async.h"

namespace korvanta {

using namespace payview;

namespace {

QColor ink() { return PosTheme::color(PosColors::ink); }

QToolButton* iconButton(MaterialIcon icon, const QColor& color, int size, const QString& tip,
                        std::function<void()> fn, QWidget* parent) {
    auto* b = new QToolButton(parent);
    b->setIcon(materialIconImage(icon, color, size));
    b->setIconSize(QSize(size, size));
    b->setAutoRaise(true);
    b->setToolTip(tip);
    b->setCursor(Qt::PointingHandCursor);
    // The button is also the connection's context, so the callback goes away with it. An empty
    // callback leaves a button that does nothing.
    QObject::connect(b, &QToolButton::clicked, b, [fn = std::move(fn)] {
        if (fn) fn();
    });
    return b;
}

// Fills a square without distortion: the image is scaled until it covers the square, and the
// overhang is cut evenly on both sides. For a side of 54, a 200 x 100 image becomes 108 x 54 and
// is drawn from x = -27.
QImage rounded(const QImage& image, int side, int radius) {
    QImage out(side, side, QImage::Format_ARGB32_Premultiplied);
    out.fill(Qt::transparent);
    QPainter p(&out);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    QPainterPath clip;
    clip.addRoundedRect(QRectF(0, 0, side, side), radius, radius);
    p.setClipPath(clip);
    const QImage fill =
        image.scaled(side, side, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
    p.drawImage(QPoint((side - fill.width()) / 2, (side - fill.height()) / 2), fill);
    return out;
}

// The address is taken by value because the coroutine outlives the constructor call that starts
// it. The tile is a QPointer because a rebuilt sidebar may delete it during the load.
QCoro::Task<void> loadPicture(QPointer<PayLineTile> tile, ProductImageLoader* images,
                              QString address) {
    // Twice the tile's 54, so 108 x 108, to have pixels to spare on dense screens. The
    // constructor's cache lookup asks for the same box.
    const QSize box(PayLineTile::kPicture * 2, PayLineTile::kPicture * 2);
    const QImage image = co_await images->load(address, box);
    // Checked after the wait, since the tile can vanish during it. A failed load gives a null
    // image and the icon stays.
    if (tile && !image.isNull()) tile->setPicture(image);
}

}  // namespace

// The order of the tests decides. Without an entry the amounts are ignored; change is reported
// before any remainder; with both at zero the payment counts as complete. So (true, 20, 0) shows
// the change in accent and (true, 0, 50) an amber warning.
SidebarStatus sidebarStatus(bool hasEntry, double change, double remaining) {
    if (!hasEntry) return {QStringLiteral("ยังไม่ได้กรอกยอด"), true};
    if (change > 0) return {QStringLiteral("เงินทอน ") + paySheetMoney(change), false};
    if (remaining > 0) return {QStringLiteral("ยังชำระไม่ครบ"), true};
    return {QStringLiteral("รับครบแล้ว"), false};
}

QString payLineQuantity(double qty) {
    // 2.0 gives "2", while 0.5 falls through to the money format. The finite test comes first
    // because infinity equals its own floor and cannot be cast to an integer.
    if (std::isfinite(qty) && qty == std::floor(qty)) return QString::number(qint64(qty));
    return paySheetMoney(qty);
}

// ---- line tile ----------------------------------------------------------

PayLineTile::PayLineTile(const CartLine& line, std::optional<QString> picture,
                         ProductImageLoader* images, bool compact, QWidget* parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("pay_line_tile"));
    // Rounded to the satang before formatting, so the text is made from the rounded amount.
    const QString amount = paySheetMoney(money::roundSatang(line.netAmount()));
    const QString qty = payLineQuantity(line.qty);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(compact ? 4 : 8, compact ? 2 : 8, compact ? 4 : 8, compact ? 2 : 8);
    row->setSpacing(compact ? 6 : 10);
    // A compact tile is one text row. Returning here leaves picture_ null, so no load starts and
    // setPicture does nothing.
    if (compact) {
        auto* name = new PosElidedLabel(line.name, 1, this);
        name->setTextColor(ink());
        row->addWidget(name, 1);
        row->addWidget(text(QStringLiteral("x ") + qty, 13, 500, grey(), this));
        row->addWidget(text(amount, 14, 700, ink(), this));
        return;
    }
    picture_ = new QLabel(this);
    picture_->setFixedSize(kPicture, kPicture);
    picture_->setAlignment(Qt::AlignCenter);
    // The icon on its grey box stays for good when there is no picture, the source is refused or
    // the load fails.
    picture_->setPixmap(materialIconImage(MaterialIcon::inventory, grey(), 28).pixmap(28, 28));
    picture_->setStyleSheet(QStringLiteral("background: #F1F4F8; border-radius: 10px;"));
    row->addWidget(picture_);
    auto* mid = new QVBoxLayout;
    mid->setSpacing(2);
    auto* name = new PosElidedLabel(line.name, 2, this);
    name->setTextColor(ink());
    mid->addWidget(name);
    mid->addWidget(text(QStringLiteral("จำนวน ") + qty, 13, 400, grey(), this));
    row->addLayout(mid, 1);
    row->addWidget(text(amount, 18, 800, ink(), this));

    // A missing address and a blank one end up the same: empty after trimming, so the icon stays.
    const QString address = picture.value_or(QString()).trimmed();
    if (address.isEmpty() || !images ||
        ProductImageLoader::sourceOf(address) == ProductImageLoader::Source::refused)
        return;
    // A cached picture is set at once, so a rebuilt sidebar does not flash the icon first.
    const QImage now = images->cached(address, QSize(kPicture * 2, kPicture * 2));
    if (!now.isNull()) {
        setPicture(now);
        return;
    }
    // A constructor cannot wait, so the load runs detached and reports back through setPicture.
    platform::detach(loadPicture(QPointer<PayLineTile>(this), images, address),
                     QStringLiteral("pay line picture"));
}

void PayLineTile::setPicture(const QImage& image) {
    if (!picture_ || image.isNull()) return;
    const qreal dpr = devicePixelRatioF();
    // Drawn in device pixels and then tagged with the ratio, so it still takes up 54 logical
    // pixels. At a ratio of 1.5 that is 81 pixels with a corner radius of 15.
    QImage r = rounded(image, int(kPicture * dpr), int(10 * dpr));
    r.setDevicePixelRatio(dpr);
    // Drops the grey box, which would otherwise show behind the transparent corners.
    picture_->setStyleSheet(QString());
    picture_->setPixmap(QPixmap::fromImage(r));
    showsPicture_ = true;
}

// ---- summary and tender lines -------------------------------------------

SummaryLine::SummaryLine(const QString& label, const QString& value, bool emphasis, bool compact,
                         QWidget* parent)
    : QWidget(parent) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, compact ? 1 : 3, 0, compact ? 1 : 3);
    auto* l = text(label, compact ? 13 : 15, 600, grey(), this);
    l->setObjectName(QStringLiteral("summary_label"));
    row->addWidget(l);
    row->addStretch(1);
    auto* v = text(value, emphasis ? 22 : 15, 800, ink(), this);
    v->setObjectName(QStringLiteral("summary_value"));
    row->addWidget(v);
}

ChannelPaidLine::ChannelPaidLine(MaterialIcon icon, const QString& name, const QString& amount,
                                 std::optional<QString> subtitle, bool compact,
                                 std::function<void()> onRemove, QWidget* parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("channel_paid_line"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, compact ? 1 : 4, 0, compact ? 1 : 4);
    row->setSpacing(8);
    row->addWidget(materialIconLabel(icon, accent(), compact ? 18 : 22, this));
    auto* col = new QVBoxLayout;
    col->setSpacing(0);
    auto* n = new PosElidedLabel(name, 1, this);
    n->setTextColor(ink());
    col->addWidget(n);
    if (subtitle) col->addWidget(text(*subtitle, 12, 400, grey(), this));
    row->addLayout(col, 1);
    // buildContent passes the dash for a channel that has taken nothing yet; grey sets it apart
    // from a real amount.
    const bool dash = amount == QLatin1String("—");
    auto* a = text(amount, compact ? 15 : 17, 800, dash ? grey() : accent(), this);
    a->setObjectName(QStringLiteral("paid_amount"));
    row->addWidget(a);
    // Without a callback there is no button at all, which is how a line is shown as not removable.
    if (onRemove) {
        auto* x = iconButton(MaterialIcon::close, grey(), 16, QStringLiteral("เอาออก"),
                             std::move(onRemove), this);
        x->setObjectName(QStringLiteral("pay_tender_remove"));
        row->addWidget(x);
    }
}

// ---- sidebar ------------------------------------------------------------

int OrderSidebar::compactContentHeight(int available, qreal textScale) {
    // The scale is held between 1 and 2, so the content needs 500 to 1000 px: 650 at 1.3, 1000 at
    // 3. A larger available height wins.
    const qreal scale = std::clamp(textScale, 1.0, 2.0);
    return std::max(available, int(std::lround(500 * scale)));
}

OrderSidebar::OrderSidebar(OrderSidebarModel model, QWidget* parent)
    : QWidget(parent), model_(std::move(model)) {
    setObjectName(QStringLiteral("pay_order_sidebar"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    // Built without a parent; the layout or the scroll area below takes ownership.
    content_ = buildContent();
    // A full-size sidebar leaves scroll_ null, and resizeEvent uses that to tell the two forms
    // apart.
    if (!model_.compact) {
        outer->addWidget(content_);
        return;
    }
    // A short box scrolls the parts at their own size.
    scroll_ = plainScroll(this);
    // Resized to the viewport, never shorter than the minimum set on resize.
    scroll_->setWidgetResizable(true);
    scroll_->setWidget(content_);
    outer->addWidget(scroll_);
}

void OrderSidebar::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    if (!scroll_) return;
    // Passing 0 yields the bare minimum for the text scale; the resizable scroll area does the
    // stretching. At scale 1 a viewport of 400 scrolls over 500, and one of 700 is filled.
    content_->setMinimumHeight(compactContentHeight(0, PosResponsive::textScale(this)));
}

// Reads model_, so it must run after the constructor has stored it. The tree is a snapshot: later
// changes to the values do not reach it.
QWidget* OrderSidebar::buildContent() {
    const OrderSidebarModel& m = model_;
    auto* box = new QWidget;
    box->setObjectName(QStringLiteral("pay_order_sidebar_content"));
    auto* col = new QVBoxLayout(box);
    col->setContentsMargins(m.compact ? 8 : 14, m.compact ? 6 : 14, m.compact ? 8 : 14,
                            m.compact ? 6 : 14);
    col->setSpacing(m.compact ? 4 : 8);

    auto* head = new QHBoxLayout;
    head->addWidget(new PosBackButton(m.back, QStringLiteral("ย้อนกลับ"), false, box));
    head->addWidget(text(QStringLiteral("รายการสินค้า"), m.compact ? 15 : 18, 800, ink(), box), 1);
    // Counts cart lines, not units: one line with a quantity of 5 adds 1.
    auto* pill = text(QString::number(m.cart.lines.size()) + QStringLiteral(" รายการ"), 12, 700,
                      accent(), box);
    pill->setObjectName(QStringLiteral("pay_line_count"));
    pill->setStyleSheet(
        QStringLiteral("background: #FFF0F3; border-radius: 10px; padding: 2px 10px;"));
    head->addWidget(pill);
    col->addLayout(head);

    auto* lines = new QWidget;
    auto* lineCol = new QVBoxLayout(lines);
    lineCol->setContentsMargins(0, 0, 0, 0);
    lineCol->setSpacing(m.compact ? 4 : 10);
    for (const CartLine& line : m.cart.lines) {
        std::optional<QString> picture = m.pictureOf ? m.pictureOf(line.productId) : std::nullopt;
        lineCol->addWidget(new PayLineTile(line, picture, m.images, m.compact, lines));
    }
    // Keeps a short list at the top instead of spreading the tiles over the free height.
    lineCol->addStretch(1);
    auto* list = plainScroll(box);
    list->setObjectName(QStringLiteral("pay_line_list"));
    list->setWidgetResizable(true);
    list->setWidget(lines);
    // The list has the stretch, so it takes up spare height while the parts below keep their own
    // size.
    col->addWidget(list, 1);

    // Accent at 45% opacity, shared by the outlines of both boxes.
    const QColor dashed = [] {
        QColor c = accent();
        c.setAlphaF(0.45);
        return c;
    }();
    // Discount box.
    auto* discount = new DashedBox(DashedBorderPainter(dashed), m.editDiscount, box);
    discount->setObjectName(QStringLiteral("pay_discount_box"));
    {
        auto* row = new QHBoxLayout(discount);
        row->setContentsMargins(12, 6, 6, 6);
        row->addWidget(materialIconLabel(MaterialIcon::offerTag, accent(), 18, discount));
        const QString label = m.cart.cartDiscount > 0
                                  ? QStringLiteral("ส่วนลด ") + paySheetMoney(m.cart.cartDiscount)
                                  : QStringLiteral("เพิ่มส่วนลด");
        row->addWidget(text(label, 14, 600, ink(), discount), 1);
        // The presence of the callback decides, not the amount. Without it the same spot holds a
        // plain icon with no action.
        if (m.clearDiscount) {
            auto* clear = iconButton(kCancel, accent(), 20, QStringLiteral("ล้างส่วนลด"),
                                     m.clearDiscount, discount);
            clear->setObjectName(QStringLiteral("pay_clear_discount"));
            row->addWidget(clear);
        } else {
            row->addWidget(materialIconLabel(kRemove, grey(), 18, discount));
        }
    }
    col->addWidget(discount);
    // Coupon box.
    auto* coupon = new DashedBox(DashedBorderPainter(dashed), m.editCoupon, box);
    coupon->setObjectName(QStringLiteral("pay_coupon_box"));
    {
        auto* row = new QHBoxLayout(coupon);
        row->setContentsMargins(12, 8, 8, 8);
        row->addWidget(materialIconLabel(kTicket, accent(), 18, coupon));
        // An absent code and a blank one both bring up the prompt to scan or type a coupon.
        const QString code = m.couponCode.value_or(QString()).trimmed();
        row->addWidget(text(code.isEmpty() ? QStringLiteral("ยิงบาร์โค้ดคูปอง หรือใส่รหัส")
                                           : QStringLiteral("คูปอง ") + code,
                            14, 600, ink(), coupon),
                       1);
        row->addWidget(materialIconLabel(MaterialIcon::chevronRight, grey(), 18, coupon));
    }
    col->addWidget(coupon);

    if (!m.compact) col->addWidget(text(QStringLiteral("สรุปยอดเงิน"), 15, 800, ink(), box));
    const SidebarStatus status = sidebarStatus(m.hasEntry, m.change, m.remaining);
    auto* statusLine = text(status.text, 14, 700, status.warn ? amber() : accent(), box);
    statusLine->setObjectName(QStringLiteral("pay_status_line"));
    col->addWidget(statusLine);

    // With nothing tendered yet, the current channel holds the place: a dash for the amount, a
    // note that it is receiving, and no remove button.
    if (m.tenderLines.isEmpty()) {
        col->addWidget(new ChannelPaidLine(channelIcon(m.current.icon()), m.current.name,
                                           QStringLiteral("—"), QStringLiteral("กำลังรับจากช่องนี้"),
                                           m.compact, {}, box));
    }
    for (int i = 0; i < m.tenderLines.size(); ++i) {
        const TenderLine& t = m.tenderLines[i];
        std::function<void()> remove;
        // The first committedCount lines can be removed and later ones cannot: with three lines
        // and a count of 2, indexes 0 and 1 get the button. The index is captured by value and
        // must still match the list when tapped, so the sidebar has to be rebuilt after a removal.
        if (i < m.committedCount && m.removeTender) remove = [fn = m.removeTender, i] { fn(i); };
        col->addWidget(new ChannelPaidLine(channelIcon(t.channel.icon()), t.channel.name,
                                           paySheetMoney(t.amount), std::nullopt, m.compact,
                                           std::move(remove), box));
    }
    col->addWidget(new SummaryLine(QStringLiteral("รวมรับชำระ"), paySheetMoney(m.sum), !m.compact,
                                   m.compact, box));
    // One row serves both cases, and change wins as in sidebarStatus. An exact payment therefore
    // shows a remainder of zero.
    if (m.change > 0)
        col->addWidget(new SummaryLine(QStringLiteral("เงินทอน"), paySheetMoney(m.change),
                                       !m.compact, m.compact, box));
    else
        col->addWidget(new SummaryLine(QStringLiteral("คงเหลือ"), paySheetMoney(m.remaining),
                                       !m.compact, m.compact, box));
    return box;
}

}  // namespace korvanta
