/*
 * Loads a store's issued coupons once into coupons_ and derives everything on the page from that
 * list. Only reload calls the loader; a change of period, status filter or search text just runs
 * rebuild, which filters the list in memory and hands the result to the model. The delegate then
 * paints tiles straight from the model's coupons. loading_ decides whether the spinner or the body
 * is visible, and export goes through the same filter as the list.
 */
#include "app/features/admin/reports/coupon_report_page.h"

#include <QAbstractListModel>
#include <QDateTime>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QScrollBar>
#include <QStyledItemDelegate>
#include <QVBoxLayout>
#include <exception>
#include <functional>
#include <optional>

#include "app/core/money_format.h"
#include "app/core/providers/app_cells.h"
#include "app/core/report_period.h"
#include "app/core/routing/route_table.h"
#include "app/core/ui/material_icons.h"
#include "app/core/ui/pos_app_bar.h"
#include "app/core/ui/pos_chip.h"
#include "app/core/ui/pos_elided_label.h"
#include "app/core/ui/pos_notice.h"
#include "app/core/ui/pos_search_field.h"
#include "app/core/ui/pos_theme.h"
#include "app/core/ui/pos_workspace.h"
#include "app/core/ui/report_kit.h"
#include "app/features/admin/reports/report_export.h"
#include "app/services/receipts/receipt_coupon_store.h"
#include "app/services/routing/app_router_cell.h"
#include "platform/async/async.h"
#include "platform/errors/errors.h"
#include "platform/log/log.h"
#include "platform/router/router.h"
#include "platform/state/engine_context.h"
#include "platform/state/provider_container.h"

namespace korvanta {

using platform::DateTime;
using platform::EngineContext;

namespace {

constexpr auto kDownloadIcon = MaterialIcon(0xF090);
constexpr int kTileHeight = 104;

// Usable leaves the switch and takes the green below it, as would any value without a case of its
// own. Chips and tile badges share these colours.
QColor statusColor(CouponStatus s) {
    switch (s) {
        case CouponStatus::redeemed:
            return {0x1D, 0x4E, 0xD8};
        case CouponStatus::expired:
            return {0x8B, 0x4B, 0x1E};
        case CouponStatus::usable:
            break;
    }
    return {0x15, 0x80, 0x3D};
}

// The neutral dark of the chip of all coupons.
const QColor kAllColor(0x33, 0x41, 0x55);

// A status chip: its colour tints it and thickens its border while it is
// the filter.
class CouponStatusChip : public PosChip {
public:
    CouponStatusChip(const QColor& color, QWidget* parent)
        : PosChip(QString(), std::nullopt, parent), color_(color) {}
    // The label's colour is set apart from the painting, so it has to change together with the
    // selected state that paintEvent reads.
    void setChosen(bool chosen) {
        setSelected(chosen);
        label()->setTextColor(chosen ? color_ : PosTheme::color(PosColors::ink));
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const qreal pen = isSelected() ? 2 : 1;
        // A stroke is centred on its path, so the outline moves in by half the pen: 1 px for the 2
        // px border, 0.5 px for the thin one. Otherwise the outer half would be cut off at the
        // widget's edge.
        const QRectF r = QRectF(rect()).adjusted(pen / 2, pen / 2, -pen / 2, -pen / 2);
        QPainterPath shape;
        shape.addRoundedRect(r, PosTheme::kControlRadius, PosTheme::kControlRadius);
        QColor tint = color_;
        tint.setAlphaF(0.12);
        p.fillPath(shape, isSelected() ? tint : QColor(Qt::white));
        p.strokePath(shape, QPen(isSelected() ? color_ : PosTheme::color(PosColors::line), pen));
        if (isDown() || hasFocus()) {
            QColor o = PosTheme::color(PosColors::ink);
            o.setAlphaF(0.08);
            p.fillPath(shape, o);
        }
    }

private:
    QColor color_;
};

// A drag down from the top of the list, further than kPullDistance, asks
// for a reload when it is let go.
class PullToReload : public QObject {
public:
    static constexpr int kPullDistance = 72;
    // Made a child of the area, so it lives as long as the list it watches.
    PullToReload(QAbstractScrollArea* area, std::function<void()> reload)
        : QObject(area), area_(area), reload_(std::move(reload)) {
        area->viewport()->installEventFilter(this);
    }

protected:
    // Remembers where a left press began, provided the list stood at its top, and measures the
    // distance on release. A press at y 40 reloads when let go at 112 but not at 111.
    bool eventFilter(QObject*, QEvent* event) override {
        switch (event->type()) {
            case QEvent::MouseButtonPress: {
                auto* e = static_cast<QMouseEvent*>(event);
                const bool top = area_->verticalScrollBar()->value() == 0;
                // Any other press clears the start, so a drag begun further down the list cannot
                // count as a pull.
                start_ = top && e->button() == Qt::LeftButton
                             ? std::optional<qreal>(e->position().y())
                             : std::nullopt;
                break;
            }
            case QEvent::MouseButtonRelease: {
                auto* e = static_cast<QMouseEvent*>(event);
                // The scroll position is tested again because the list may have moved since the
                // press.
                const bool pulled = start_ && e->position().y() - *start_ >= kPullDistance &&
                                    area_->verticalScrollBar()->value() == 0;
                // Cleared before the callback, so a start position is used for one release at
                // most.
                start_.reset();
                if (pulled) reload_();
                break;
            }
            default:
                break;
        }
        // The events are only observed; returning true would keep presses and releases from the
        // list.
        return false;
    }

private:
    QAbstractScrollArea* area_;
    std::function<void()> reload_;
    std::optional<qreal> start_;
};

// Day and month have no leading zero, hours and minutes do: day 5 of month 3 at 9:07 in the
// morning ends up as 5/3, the year, then 09:07.
QString stamp(const DateTime& t) {
    return t.toQDateTime().toString(QStringLiteral("d/M/yyyy HH:mm"));
}

}  // namespace

// Holds the filtered coupons together with the moment they were judged at. It stands outside the
// unnamed namespaces because the page's header declares it by name.
class CouponTileModel : public QAbstractListModel {
public:
    using QAbstractListModel::QAbstractListModel;
    // List and time change inside one model reset, so a tile is not painted with a new coupon and
    // an old time. The reset also tells the view to drop what it knew of the old rows.
    void setCoupons(QList<IssuedCoupon> coupons, DateTime now) {
        beginResetModel();
        coupons_ = std::move(coupons);
        now_ = now;
        endResetModel();
    }
    // Null for a row out of range, such as the -1 of an invalid index. The pointer leads into
    // coupons_ and must not be kept past the next setCoupons.
    const IssuedCoupon* at(int i) const {
        return i >= 0 && i < coupons_.size() ? &coupons_[i] : nullptr;
    }
    const DateTime& now() const { return now_; }
    int rowCount(const QModelIndex& parent = {}) const override {
        // A flat list: rows exist only under the invalid root index.
        return parent.isValid() ? 0 : int(coupons_.size());
    }
    // Only the code is offered as text; the delegate takes the full coupon from at() instead.
    QVariant data(const QModelIndex& index, int role) const override {
        const IssuedCoupon* c = at(index.row());
        return c && role == Qt::DisplayRole ? QVariant(c->code) : QVariant();
    }

private:
    QList<IssuedCoupon> coupons_;
    DateTime now_;
};

namespace {

// Draws one coupon as a card: code and status badge on the first line, then three lines of small
// text. It works only with the model passed in, as it reads coupons and time from there and not
// through index data.
class CouponTile : public QStyledItemDelegate {
public:
    CouponTile(CouponTileModel* model, QObject* parent)
        : QStyledItemDelegate(parent), model_(model) {}
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const override {
        return {option.rect.width(), kTileHeight};
    }
    void paint(QPainter* p, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        const IssuedCoupon* c = model_->at(index.row());
        if (!c) return;
        // Judged at the model's time, not at the time of painting, so scrolling cannot turn a
        // badge to expired while the chip counts still say usable.
        const CouponStatus status = couponStatus(*c, model_->now());
        // The view uses one painter for all its items, so pen, brush, font and render hint must be
        // put back at the end.
        p->save();
        p->setRenderHint(QPainter::Antialiasing);
        // Taking 4 px off top and bottom leaves a 96 px card in the 104 px row and 8 px between
        // neighbours. The inner padding then leaves 76 px for the text.
        const QRect card = option.rect.adjusted(0, 4, 0, -4);
        p->setPen(PosTheme::color(PosColors::line));
        p->setBrush(Qt::white);
        p->drawRoundedRect(card, 12, 12);
        const QRect inner = card.adjusted(16, 10, -16, -10);
        const QFont code = PosTheme::thai({}, 18, 800).font(option.font);
        const QFont small = PosTheme::thai({}, 12).font(option.font);
        const QFontMetrics cm(code), sm(small);
        p->setFont(code);
        p->setPen(PosTheme::color(PosColors::ink));
        p->drawText(QRect(inner.left(), inner.top(), inner.width(), cm.height()), Qt::AlignLeft,
                    c->code);
        const QString badge = couponStatusText(status);
        const QFont badgeFont = PosTheme::thai({}, 12, 700).font(option.font);
        const QFontMetrics bm(badgeFont);
        // Starts 12 px after the measured end of the code. The added 16 and 6 px become 8 px of
        // padding on each side and 3 px above and below, as the text is centred.
        const QRect badgeRect(inner.left() + cm.horizontalAdvance(c->code) + 12, inner.top() + 2,
                              bm.horizontalAdvance(badge) + 16, bm.height() + 6);
        QColor tint = statusColor(status);
        tint.setAlpha(30);
        p->setPen(Qt::NoPen);
        p->setBrush(tint);
        p->drawRoundedRect(badgeRect, 8, 8);
        p->setFont(badgeFont);
        p->setPen(statusColor(status));
        p->drawText(badgeRect, Qt::AlignCenter, badge);

        QString deal =
            QStringLiteral("ลด ") + formatAdminMoney(c->discountAmount) + QStringLiteral(" บาท");
        // A minimum spend of 0 adds nothing to the line.
        if (c->redeemMinSpend > 0)
            deal += QStringLiteral(" · ซื้อครบ ") + formatAdminMoney(c->redeemMinSpend);
        QString issued = QStringLiteral("ออก ") + stamp(c->issuedAt);
        const QString receipt = c->issuedReceiptNo.value_or(QString());
        if (!receipt.isEmpty()) issued += QStringLiteral(" · บิล ") + receipt;
        // The time of use needs both the redeemed status and a stored time; a redeemed coupon
        // without one shows its expiry day instead.
        const QString last = status == CouponStatus::redeemed && c->redeemedAt
                                 ? QStringLiteral("ใช้เมื่อ ") + stamp(*c->redeemedAt)
                                 : QStringLiteral("หมดอายุ ") + c->expiresAt.toQDateTime().toString(
                                                                   QStringLiteral("d/M/yyyy"));
        p->setFont(small);
        p->setPen(PosTheme::color(PosColors::slate));
        int y = inner.top() + cm.height() + 4;
        // Each text is cut with an ellipsis at the card's inner width, so it keeps to one line and
        // the fixed row height holds.
        for (const QString& text : {deal, issued, last}) {
            p->drawText(QRect(inner.left(), y, inner.width(), sm.height()), Qt::AlignLeft,
                        sm.elidedText(text, Qt::ElideRight, inner.width()));
            y += sm.height();
        }
        p->restore();
    }

private:
    CouponTileModel* model_;
};

}  // namespace

AdminCouponReportPage::AdminCouponReportPage(EngineContext& ctx, QWidget* parent)
    : QWidget(parent), ctx_(&ctx), loader_(&ReceiptCouponStore::listIssued) {
    setObjectName(QStringLiteral("admin_coupon_report_page"));
    auto* frame = new QWidget;
    auto* outer = new QVBoxLayout(frame);
    spinner_ = new QProgressBar(frame);
    spinner_->setObjectName(QStringLiteral("coupon_spinner"));
    // An equal minimum and maximum makes Qt show a busy bar without a percentage.
    spinner_->setRange(0, 0);
    spinner_->setTextVisible(false);
    spinner_->setFixedHeight(4);
    outer->addWidget(spinner_);
    // The spinner is a sibling of this widget, not a child, so rebuild can hide everything else
    // and leave it showing.
    body_ = new QWidget(frame);
    body_->setObjectName(QStringLiteral("coupon_body"));
    outer->addWidget(body_, 1);
    auto* column = new QVBoxLayout(body_);
    column_ = column;
    column->setContentsMargins(12, 12, 12, 12);
    column->setSpacing(10);
    column->addWidget(new ReportPeriodSelector(ctx, body_));
    auto* note = new QLabel(QStringLiteral("กรองตามวันที่ออกคูปอง · สถานะเป็นสถานะปัจจุบัน"), body_);
    PosTheme::thai(PosTheme::color(PosColors::slate), 12).applyTo(note);
    column->addWidget(note);
    error_label_ = new QLabel(body_);
    error_label_->setObjectName(QStringLiteral("coupon_error"));
    PosTheme::thai(PosTheme::color(PosColors::roseError), 14, 700).applyTo(error_label_);
    column->addWidget(error_label_);
    auto* chipRow = new QHBoxLayout;
    const QColor chipColors[] = {kAllColor, statusColor(CouponStatus::usable),
                                 statusColor(CouponStatus::redeemed),
                                 statusColor(CouponStatus::expired)};
    int chipIndex = 0;
    // Chips are appended in the order of kCouponFilterNames. rebuild relies on that: it pairs chip
    // i with entry i here and with entry i of its own counts and labels, so a new filter needs an
    // entry in each of those arrays and a colour.
    for (const auto& [f, word] : kCouponFilterNames) {
        auto* chip = new CouponStatusChip(chipColors[chipIndex++ % 4], body_);
        chip->setObjectName(QStringLiteral("coupon_chip_") + QString::fromLatin1(word));
        const CouponFilter filter = f;
        connect(chip, &QAbstractButton::clicked, this, [this, filter] { setFilter(filter); });
        chips_.append(chip);
        chipRow->addWidget(chip);
    }
    chipRow->addStretch(1);
    column->addLayout(chipRow);
    search_ = posSearchField(QStringLiteral("coupon_search"),
                             QStringLiteral("ค้นหารหัส / เลขที่ใบเสร็จ"), body_);
    // Filters on each keystroke, with no load, as the coupons are already in memory.
    connect(search_, &QLineEdit::textChanged, this, [this] { rebuild(); });
    column->addWidget(search_);
    count_ = new QLabel(body_);
    count_->setObjectName(QStringLiteral("coupon_count"));
    PosTheme::thai(PosTheme::color(PosColors::slate), 13, 600).applyTo(count_);
    column->addWidget(count_);
    model_ = new CouponTileModel(this);
    list_ = new QListView(body_);
    list_->setObjectName(QStringLiteral("coupon_list"));
    list_->setModel(model_);
    list_->setItemDelegate(new CouponTile(model_, list_));
    // Lets the view measure one row and reuse the size, which holds because sizeHint has the same
    // height for each coupon.
    list_->setUniformItemSizes(true);
    list_->setSelectionMode(QAbstractItemView::NoSelection);
    list_->setFrameShape(QFrame::NoFrame);
    list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    list_->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    list_->setStyleSheet(QStringLiteral("QListView { background: transparent; }"));
    column->addWidget(list_, 1);
    // Loads never overlap: the list is hidden under the spinner meanwhile.
    new PullToReload(list_, [this] {
        if (!loading_) platform::detach(reload(), QStringLiteral("coupon reload"));
    });

    export_ = new PosAppBarIconButton(
        kDownloadIcon,
        [this] { platform::detach(exportCoupons(), QStringLiteral("coupon export")); },
        QStringLiteral("Export CSV"));
    export_->setObjectName(QStringLiteral("coupon_export"));
    refresh_ = new PosAppBarIconButton(
        MaterialIcon::refresh,
        [this] { platform::detach(reload(), QStringLiteral("coupon reload")); },
        QStringLiteral("รีเฟรช"));
    refresh_->setObjectName(QStringLiteral("coupon_refresh"));
    PosChromeAppBarOptions bar;
    bar.backgroundColor = PosTheme::color(PosColors::white);
    bar.onBack = [&ctx] {
        ctx.providers().read(appRouterProvider).go(QStringLiteral("/admin/reports"));
    };
    bar.actions = {export_, refresh_};
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(
        new PosWorkspace(new PosChromeAppBar(QStringLiteral("รายงานคูปอง"), bar), frame));

    // Comes after all the widgets are made, because rebuild uses the buttons, labels, chips,
    // search field and model without null checks.
    ctx.providers().watch(reportPeriodProvider, this, [this] { rebuild(); });
    rebuild();
    platform::detach(reload(), QStringLiteral("coupon reload"));
}

AdminCouponReportPage::~AdminCouponReportPage() = default;

// Shared by rebuild and exportCoupons, so the screen and the CSV are selected by the same period,
// status and search. The clock is read on each call, so a coupon can change status between two
// calls.
QList<IssuedCoupon> AdminCouponReportPage::filtered() const {
    return filteredCoupons(coupons_, ctx_->providers().read(reportPeriodProvider), filter_,
                           search_->text(), ctx_->clock().now());
}

void AdminCouponReportPage::setFilter(CouponFilter f) {
    filter_ = f;
    rebuild();
}

QCoro::Task<void> AdminCouponReportPage::reload() {
    return runReload(QPointer<AdminCouponReportPage>(this));
}

// Static, with a guarded pointer in the coroutine's own frame, because the page may be closed
// while the load is pending. Nothing here refuses a second run: the pull handler tests loading_
// first, and the refresh button is disabled during a load.
QCoro::Task<void> AdminCouponReportPage::runReload(QPointer<AdminCouponReportPage> self) {
    self->loading_ = true;
    self->error_.clear();
    // Shows the spinner and removes the last error before the wait begins.
    self->rebuild();
    const SessionPtr session = self->ctx_->providers().read(sessionProvider);
    // Without a session the loader is called with an empty store id.
    const QString storeId = session ? session->storeId : QString();
    // The loader is copied and the engine taken by reference, so the pending call does not depend
    // on the page's members, even if setLoader replaces the loader meanwhile.
    Loader loader = self->loader_;
    EngineContext& ctx = *self->ctx_;
    try {
        QList<IssuedCoupon> list = co_await loader(ctx, storeId);
        // After the wait self is null if the page is gone, so it must be tested before any member
        // is touched; the catch branch needs the same test.
        if (!self) co_return;
        self->coupons_ = std::move(list);
    } catch (const std::exception& e) {
        // The log gets only the type of the error and the page a fixed text. coupons_ is left as
        // it was, so the earlier list comes back under the message.
        platform::debugLog(QStringLiteral("coupon report load failed: ") +
                           platform::errorTypeName(e));
        if (!self) co_return;
        self->error_ = QStringLiteral("โหลดรายการคูปองไม่สำเร็จ");
    }
    // Reached after success and failure alike, otherwise the body would stay hidden after a failed
    // load.
    self->loading_ = false;
    self->rebuild();
}

// Brings every widget in line with the page's fields, and so is called after each change to them.
// It does not load anything and can be run at any time once the constructor has made the widgets.
void AdminCouponReportPage::rebuild() {
    export_->setEnabled(!loading_);
    refresh_->setEnabled(!loading_);
    spinner_->setVisible(loading_);
    body_->setVisible(!loading_);
    error_label_->setText(error_);
    error_label_->setVisible(!error_.isEmpty());
    const DateTime now = ctx_->clock().now();
    // Counted over all the loaded coupons, not the filtered ones, so the chip numbers stay put
    // when period, search or filter change. The line above the list counts what is shown.
    const CouponCounts n = couponCounts(coupons_, now);
    const qsizetype counts[] = {n.all, n.usable, n.redeemed, n.expired};
    const char* labels[] = {"ทั้งหมด", "ใช้ได้", "ใช้แล้ว", "หมดอายุ"};
    for (int i = 0; i < chips_.size(); ++i) {
        chips_[i]->setLabelText(
            QStringLiteral("%1 %2").arg(QString::fromUtf8(labels[i])).arg(counts[i]));
        // The cast holds because the constructor puts nothing but CouponStatusChip objects into
        // chips_.
        static_cast<CouponStatusChip*>(chips_[i])->setChosen(kCouponFilterNames[i].first ==
                                                             filter_);
    }
    QList<IssuedCoupon> shown = filtered();
    // The size is read before the list is moved into the model below.
    count_->setText(shown.isEmpty() ? QStringLiteral("ยังไม่มีคูปองในหมวดนี้")
                                    : QStringLiteral("แสดง %1 รายการ").arg(shown.size()));
    model_->setCoupons(std::move(shown), now);
}

// Writes the coupons that pass the current filter to a CSV. With none it shows a notice and stops
// before any file name is made.
QCoro::Task<void> AdminCouponReportPage::exportCoupons() {
    const QList<IssuedCoupon> shown = filtered();
    if (shown.isEmpty()) {
        PosNotice::of(this).showSnackBar({.text = QStringLiteral("ยังไม่มีคูปองในหมวดนี้ให้ Export")});
        co_return;
    }
    const DateTime now = ctx_->clock().now();
    const QString name = couponsFileName(filter_, ctx_->providers().read(reportPeriodProvider),
                                         QDateTime::currentDateTime());
    // The lambda owns copies of the list and the time, so a reload that replaces coupons_ during
    // the export does not change the rows, and the count passed along still matches them. The page
    // goes in as a guarded pointer, as it may close before the export ends.
    co_await runReportExport(
        QPointer<QWidget>(this), name, [shown, now] { return couponsCsv(shown, now); },
        shown.size(), QStringLiteral("Export คูปองแล้ว %1 รายการ"));
}

void registerAdminCouponReportPage(EngineContext& ctx) {
    // Each call of the builder makes a new page, which starts its own load with filter and search
    // at their defaults. The page has no parent yet, so whoever calls the builder has to place it.
    registerRoutePage(ctx, QStringLiteral("/admin/reports/coupons"),
                      [](EngineContext& engine, const platform::RouterState&) -> QWidget* {
                          return new AdminCouponReportPage(engine);
                      });
}

}  // namespace korvanta
