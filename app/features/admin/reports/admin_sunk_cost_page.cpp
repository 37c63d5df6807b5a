/*
 * Shows slow-selling stock in buckets and keeps the figures in step with the sale queue and the
 * catalog. A change or a show event goes through inputsChanged(), which marks the computation
 * stale and requests a run only while the page is visible; the finished result comes back through
 * render(). That writes the bucket totals onto the cards and gives the selected bucket's rows to
 * the model, which the list paints through its delegate. The rows hold product pointers into the
 * report, so shown_ must keep that report alive for as long as the model has them.
 */
#include "app/features/admin/reports/admin_sunk_cost_page.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollArea>
#include <QShowEvent>
#include <QStyledItemDelegate>
#include <QVBoxLayout>

#include "app/core/providers/app_cells.h"
#include "app/core/routing/route_table.h"
#include "app/core/ui/material_icons.h"
#include "app/core/ui/pos_app_bar.h"
#include "app/core/ui/pos_theme.h"
#include "app/core/ui/pos_workspace.h"
#include "app/features/common/thumbs/product_thumb.h"
#include "app/services/catalog/catalog_index.h"
#include "app/services/catalog/catalog_state.h"
#include "app/services/catalog/stock_ledger_cells.h"
#include "app/services/sync/memory_sale_queue.h"
#include "app/services/sync/sale_queue_provider.h"
#include "platform/async/workers.h"
#include "platform/router/route.h"
#include "platform/state/engine_context.h"

namespace korvanta {

using platform::DateTime;
using platform::EngineContext;

namespace {

constexpr QRgb kNegative = 0xFFC62828;
constexpr int kPad = 16;
constexpr int kIndexWidth = 56;
constexpr int kThumb = 40;
constexpr int kRowHeight = 64;
constexpr MaterialIcon kProductIcon = MaterialIcon(0xE8CC);  // inventory
constexpr MaterialIcon kBadgeIcon = MaterialIcon(0xE002);    // warning

// The instant is turned into local time before its day is taken; otherwise a sale shortly after
// local midnight could show the day before.
QString thaiDay(const DateTime& at) {
    static const QLocale thai(QLocale::Thai, QLocale::Thailand);
    const DateTime l = at.toLocal();
    return thai.toString(QDate(l.year(), l.month(), l.day()), QStringLiteral("d MMM yyyy"));
}

// ลำดับ (fixed), then รายการ 4, ขายล่าสุด 2, ต้นทุนคงเหลือ 2, จำนวนคงเหลือ 2.
struct Columns {
    QRect index, item, sold, value, qty;
};
// Splits a row in the same 4:2:2:2 proportions as the header layout in the page constructor, so
// the two must change together. For a row 1000 wide, flex is 1000 - 32 - 56 = 912, item gets 364,
// sold and value 182 each, and qty takes the remaining 184, which absorbs the rounding. Below 88
// wide flex is held at 0 rather than going negative.
Columns columnsIn(const QRect& r) {
    const int flex = std::max(0, r.width() - 2 * kPad - kIndexWidth);
    const int item = flex * 4 / 10;
    const int other = flex * 2 / 10;
    int x = r.left() + kPad;
    Columns c;
    c.index = QRect(x, r.top(), kIndexWidth, r.height());
    x += kIndexWidth;
    c.item = QRect(x, r.top(), item, r.height());
    x += item;
    c.sold = QRect(x, r.top(), other, r.height());
    x += other;
    c.value = QRect(x, r.top(), other, r.height());
    x += other;
    c.qty = QRect(x, r.top(), flex - item - 2 * other, r.height());
    return c;
}

// Paints a whole row itself, reading the SlowRow straight from the view's model instead of asking
// for roles. The raw view pointer is sound because the view is also the delegate's parent and so
// outlives it.
class SlowDelegate : public QStyledItemDelegate {
public:
    explicit SlowDelegate(SlowRowsView* view) : QStyledItemDelegate(view), view_(view) {}

    QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const override {
        // The width is nominal, since paint() lays out from option.rect; the height is the same
        // for each row.
        return {1, kRowHeight};
    }

    void paint(QPainter* p, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        const SlowRow& row = view_->rowsModel()->rows().at(index.row());
        const Columns c = columnsIn(option.rect);
        p->save();
        p->setRenderHint(QPainter::Antialiasing);
        p->fillRect(option.rect, PosTheme::color(PosColors::white));
        p->setPen(PosTheme::color(PosColors::line));
        p->drawLine(option.rect.bottomLeft(), option.rect.bottomRight());
        const QFont text = PosTheme::thai(std::nullopt, 14).font();
        const QFont bold = PosTheme::thai(std::nullopt, 14, 600).font();
        p->setFont(text);
        p->setPen(PosTheme::color(PosColors::ink));
        p->drawText(c.index, Qt::AlignLeft | Qt::AlignVCenter,
                    QStringLiteral("%1.").arg(index.row() + 1));

        // Centred vertically: in a row whose top is 0 the centre is y = 31, so the picture starts
        // at y = 11.
        const QRect thumb(c.item.left(), c.item.center().y() - kThumb / 2, kThumb, kThumb);
        const QImage image = view_->thumbFor(index.row());
        // A null image means there is no picture to draw yet, so the placeholder icon fills the
        // same square. The inset of 8 on each side leaves 40 - 16 = 24, the icon's size.
        if (image.isNull()) {
            p->setPen(Qt::NoPen);
            p->setBrush(PosTheme::color(PosColors::paleRose));
            p->drawRoundedRect(thumb, 8, 8);
            paintMaterialIcon(*p, thumb.adjusted(8, 8, -8, -8), kProductIcon,
                              PosTheme::color(PosColors::crimson), 24);
        } else {
            QPainterPath rounded;
            rounded.addRoundedRect(QRectF(thumb), 8, 8);
            // The inner save and restore confine the clip to the picture; without them the name
            // and figures that follow would be clipped away.
            p->save();
            p->setClipPath(rounded);
            paintFittedImage(*p, QRectF(thumb), image, ThumbFit::cover);
            p->restore();
        }
        // Starts 50 px in, past the picture and a gap of 10, and stays 6 px off the row's top and
        // bottom.
        const QRect name = c.item.adjusted(kThumb + 10, 6, -8, -6);
        p->setFont(bold);
        p->setPen(PosTheme::color(PosColors::ink));
        const QFontMetrics fm(bold);
        // The name may wrap, so it is cut at twice the column's width, roughly two lines. With an
        // item column of 364 the name rectangle is 306 wide and the text is elided at 612.
        const QString elided = fm.elidedText(row.product->name, Qt::ElideRight, name.width() * 2);
        p->drawText(name, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextWordWrap, elided);

        p->setFont(text);
        // An unset lastSold means there is no sale date to show, and the cell says "never sold"
        // instead.
        p->drawText(c.sold, Qt::AlignLeft | Qt::AlignVCenter,
                    row.lastSold ? thaiDay(*row.lastSold) : QStringLiteral("ไม่เคยขาย"));
        p->drawText(c.value, Qt::AlignRight | Qt::AlignVCenter, stockMoneyText(row.value));
        p->setPen(row.qty < 0 ? QColor(kNegative) : PosTheme::color(PosColors::ink));
        p->drawText(c.qty, Qt::AlignRight | Qt::AlignVCenter, stockQtyText(row.qty));
        p->restore();
    }

private:
    SlowRowsView* view_;
};

// The corner mark of the buckets worth a look.
class BucketBadge : public QWidget {
public:
    explicit BucketBadge(QWidget* parent) : QWidget(parent) {
        setFixedSize(20, 20);
        // The badge is a child lying on top of the card, so clicks on it have to pass through to
        // the button.
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        paintMaterialIcon(p, rect(), kBadgeIcon, QColor(0xFFE0A100), 18);
    }
};

// The label is made without a parent; it gets one when the caller puts it into the header's
// layout.
QLabel* headerCell(const QString& text, Qt::Alignment align) {
    auto* l = new QLabel(text);
    l->setAlignment(align | Qt::AlignVCenter);
    PosTheme::thai(PosTheme::color(PosColors::slate), 13, 600).applyTo(l);
    return l;
}

}  // namespace

// The share is already a percentage and is not multiplied: 12.5 gives "12.50%", while 0.125 would
// give "0.13%" or "0.12%".
QString slowShareText(double share) { return QString::number(share, 'f', 2) + u'%'; }

void registerAdminSunkCostPage(EngineContext& ctx) {
    // Each call of the builder makes a new page without a parent, so the caller has to take
    // ownership of it.
    registerRoutePage(ctx, QStringLiteral("/admin/sunk-cost"),
                      [](EngineContext& engine, const platform::RouterState&) -> QWidget* {
                          return new AdminSunkCostPage(engine);
                      });
}

// Rows are matched by product id and compared by the fields the list displays as text. Both
// callbacks dereference product, so it must not be null, and the report behind the rows being
// replaced must still be alive during this call.
void SlowRowsModel::setRows(QList<SlowRow> rows) {
    replaceRows(
        std::move(rows), [](const SlowRow& r) -> const QString& { return r.product->id; },
        [](const SlowRow& a, const SlowRow& b) {
            return a.value == b.value && a.qty == b.qty && a.lastSold == b.lastSold &&
                   a.product->name == b.product->name;
        });
}

// The delegate paints its text directly, so the accessible roles are what carries it to a screen
// reader: the name as the text, then last sale, value and quantity joined as the description. An
// invalid or outdated index gets an empty QVariant.
QVariant SlowRowsModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rows().size()) return {};
    const SlowRow& r = rows().at(index.row());
    switch (role) {
        case Qt::DisplayRole:
        case Qt::AccessibleTextRole:
            return r.product->name;
        case Qt::AccessibleDescriptionRole:
            return (r.lastSold ? thaiDay(*r.lastSold) : QStringLiteral("ไม่เคยขาย")) +
                   QStringLiteral(" · ") + stockMoneyText(r.value) + QStringLiteral(" · ") +
                   stockQtyText(r.qty);
        default:
            return {};
    }
}

SlowRowsView::SlowRowsView(SlowRowsModel* model, QWidget* parent, EngineContext* ctx)
    : PosRowListView(parent),
      model_(model),
      ctx_(ctx),
      thumbs_(viewport(), QSize(kThumb * 3, kThumb * 3), QStringLiteral("slow stock photo load")) {
    // The view does not take ownership of a delegate set on it; making it a child of the view is
    // what frees it.
    setItemDelegate(new SlowDelegate(this));
    setModel(model);
}

// Decoded at three times the drawn size, as the product list does.
QImage SlowRowsView::thumbFor(int row) {
    // Without a context there is nothing to load pictures through, so the rows keep the
    // placeholder icon.
    if (!ctx_ || row < 0 || row >= model_->rows().size()) return {};
    const Product* product = model_->rows().at(row).product;
    const QString url = product ? product->imageUrl.value_or(QString()).trimmed() : QString();
    return thumbs_.thumbFor(*ctx_, url);
}

AdminSunkCostPage::AdminSunkCostPage(EngineContext& ctx, QWidget* parent)
    : QWidget(parent),
      ctx_(&ctx),
      computation_([this]() -> ReportComputation<SlowStockReport>::Job {
          // This outer lambda reads the providers and gathers the inputs. The job it returns
          // captures only values and not the page, so it can run on a worker without depending on
          // the page's lifetime.
          platform::ProviderContainer& cells = ctx_->providers();
          // Snapshots only: the worker never touches the live queue or catalog.
          QList<SaleRef> sales = cells.read(saleQueueProvider).receiptRefs();
          QList<Product> products = cells.read(catalogIndexProvider).products();
          QHash<QString, double> stock = cells.read(stockLedgerProvider).counts();
          const double percent = cells.read(shopSettingsProvider).approxCostPercent;
          // Read once here, so the whole report measures its ages against one instant.
          const DateTime now = ctx_->clock().now();
          // An estimate of the work in which ten products weigh as much as one sale: 5000 sales
          // and 2000 products give 5200. It has to be taken before the lists are moved into the
          // job below.
          const qsizetype size = sales.size() + products.size() / 10;
          return {
              [sales = std::move(sales), products = std::move(products), stock = std::move(stock),
               percent, now] { return slowStockReport(sales, products, stock, percent, now); },
              size};
      }) {
    setObjectName(QStringLiteral("sunk_cost_page"));
    auto* body = new QWidget;
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(16, 12, 16, 0);
    column->setSpacing(10);

    auto* strip = new QWidget;
    auto* cards = new QHBoxLayout(strip);
    cards->setContentsMargins(0, 0, 0, 0);
    cards->setSpacing(10);
    const auto& defs = slowStockBuckets();
    // Card i stands for bucket i; render() uses the same index for the definitions, the cards and
    // the report's buckets, so their order must agree.
    for (int i = 0; i < int(defs.size()); ++i) {
        auto* card = new QPushButton;
        card->setObjectName(QStringLiteral("sunk_bucket_%1").arg(i));
        card->setCursor(Qt::PointingHandCursor);
        card->setMinimumSize(200, 104);
        card->setFont(PosTheme::thai(std::nullopt, 13).font());
        if (defs[i].badge) {
            auto* badge = new BucketBadge(card);
            // At x = 174 a badge 20 wide ends 6 px short of the card's minimum width of 200,
            // matching the 6 px above it.
            badge->move(174, 6);
        }
        connect(card, &QPushButton::clicked, this, [this, i] { selectBucket(i); });
        cards->addWidget(card);
        cards_.append(card);
    }
    cards->addStretch(1);
    auto* scroller = new QScrollArea;
    scroller->setFrameShape(QFrame::NoFrame);
    scroller->setWidgetResizable(true);
    scroller->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The strip already has its layout and cards at this point, as QScrollArea needs the layout in
    // place before the widget is set.
    scroller->setWidget(strip);
    // Leaves 24 px beyond the cards' minimum height of 104, room for the horizontal scroll bar.
    scroller->setFixedHeight(128);
    scroller->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"));
    column->addWidget(scroller);

    auto* header = new QWidget;
    // Margins, zero spacing, the fixed first column and the stretches repeat the arithmetic of
    // columnsIn(), which keeps the titles above their columns.
    auto* hl = new QHBoxLayout(header);
    hl->setContentsMargins(kPad, 4, kPad, 4);
    hl->setSpacing(0);
    QLabel* order = headerCell(QStringLiteral("ลำดับ"), Qt::AlignLeft);
    order->setFixedWidth(kIndexWidth);
    hl->addWidget(order);
    hl->addWidget(headerCell(QStringLiteral("รายการ"), Qt::AlignLeft), 4);
    hl->addWidget(headerCell(QStringLiteral("ขายล่าสุด"), Qt::AlignLeft), 2);
    hl->addWidget(headerCell(QStringLiteral("ต้นทุนคงเหลือ"), Qt::AlignRight), 2);
    hl->addWidget(headerCell(QStringLiteral("จำนวนคงเหลือ"), Qt::AlignRight), 2);
    column->addWidget(header);

    model_ = new SlowRowsModel(this);
    view_ = new SlowRowsView(model_, body, &ctx);
    view_->setObjectName(QStringLiteral("sunk_list"));
    view_->setAccessibleName(QStringLiteral("สินค้าขายไม่ออก"));
    column->addWidget(view_, 1);
    // Shares the list's place with the same stretch; render() shows exactly one of the two.
    empty_ = new QLabel(body);
    empty_->setObjectName(QStringLiteral("sunk_empty"));
    empty_->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    empty_->setContentsMargins(0, 32, 0, 0);
    PosTheme::thai(PosTheme::color(PosColors::slate), 14).applyTo(empty_);
    column->addWidget(empty_, 1);

    PosWorkspaceOptions options;
    options.backgroundColor = PosTheme::color(PosColors::page);
    auto* workspace =
        new PosWorkspace(new PosChromeAppBar(QStringLiteral("สินค้าขายไม่ออก")), body, options);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(workspace);

    computation_.setOnReady([this] { render(); });
    platform::ProviderContainer& cells = ctx.providers();
    cells.watch(saleQueueProvider, this, [this] { inputsChanged(); });
    cells.watch(catalogRevisionProvider, this, [this] { inputsChanged(); });
    // Fills the cards with zero figures before there is a report; the first request waits until
    // the page is visible.
    render();
}

// The model is a child and is destroyed by the QWidget base only after shown_ is gone, so clearing
// it here is what prevents rows with dangling pointers.
AdminSunkCostPage::~AdminSunkCostPage() {
    // The model's rows point into the shown report: drop them first.
    model_->setRows({});
    platform::freeOnWorker(std::const_pointer_cast<SlowStockReport>(std::move(shown_)));
}

void AdminSunkCostPage::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Catches up on changes that arrived while the page was hidden.
    inputsChanged();
}

// Compares the change counters with the last ones seen, so showing an unchanged page again does
// not mark its figures stale. If the sale counter goes from 41 to 42 while the page is hidden, the
// figures are marked stale and nothing is requested; the next show finds the counters equal but
// still makes the request.
void AdminSunkCostPage::inputsChanged() {
    platform::ProviderContainer& cells = ctx_->providers();
    const quint64 sales = cells.read(saleQueueProvider).changeCount();
    const qint64 revision = cells.read(catalogRevisionProvider);
    if (sales != seenSales_ || revision != seenRevision_) {
        seenSales_ = sales;
        seenRevision_ = revision;
        computation_.markStale();
    }
    // A hidden page only remembers that its figures are old.
    if (isVisible()) computation_.request();
}

// Only switches which bucket of the current report is listed; nothing is recomputed, and an index
// outside the cards is ignored.
void AdminSunkCostPage::selectBucket(int index) {
    if (index < 0 || index >= int(cards_.size())) return;
    selected_ = index;
    render();
}

// Also runs without a report: the cards then show an empty bucket's figures and the list is
// replaced by the empty text.
void AdminSunkCostPage::render() {
    const std::shared_ptr<const SlowStockReport> report = computation_.value();
    const auto& defs = slowStockBuckets();
    for (int i = 0; i < int(cards_.size()); ++i) {
        const SlowBucket empty;
        const SlowBucket& b = report ? report->buckets[i] : empty;
        cards_[i]->setText(defs[i].label + QStringLiteral("\nจำนวนชิ้น: ") + stockQtyText(b.qty) +
                           QStringLiteral("\nต้นทุนรวม: ") + stockMoneyText(b.value) +
                           QStringLiteral("\nสัดส่วน: ") + slowShareText(b.share));
        const bool on = i == selected_;
        cards_[i]->setStyleSheet(
            on ? QStringLiteral("QPushButton { background: #20242A; color: white; border: none;"
                                " border-radius: 12px; padding: 10px 14px; text-align: left; }")
               : QStringLiteral("QPushButton { background: white; color: #172139;"
                                " border: 1px solid #DCE2EB; border-radius: 12px;"
                                " padding: 10px 14px; text-align: left; }"));
    }
    // Copied, because the report is shared and const.
    QList<SlowRow> rows = report ? report->buckets[selected_].rows : QList<SlowRow>{};
    // The rows point into their report: the one shown stays until the
    // model has let go of its rows, and is freed off the loop.
    std::shared_ptr<const SlowStockReport> previous = std::exchange(shown_, report);
    model_->setRows(std::move(rows));
    // Choosing another bucket renders the same report again; previous then equals shown_ and must
    // not be given away.
    if (previous != shown_)
        platform::freeOnWorker(std::const_pointer_cast<SlowStockReport>(previous));
    const bool none = model_->rows().isEmpty();
    empty_->setText(QStringLiteral("ไม่มีสินค้าในช่วง ") + defs[selected_].label +
                    QStringLiteral("\nคำนวณจากบิลขายในเครื่อง + สต็อกคงเหลือ"));
    view_->setVisible(!none);
    empty_->setVisible(none);
}

}  // namespace korvanta
