/*
 * Works out revenue, cost and profit per receipt for the chosen report period and lists shop
 * services apart from them. A provider change, a keystroke in the search or showing the page ends
 * in inputsChanged(), which marks the figures stale and, on a visible page, asks for new ones. The
 * job gathers its inputs first and returns a closure that computes from copies alone. show() then
 * fills the tiles and gives both list models the same shared view, which the delegates paint from
 * directly. Row heights come from the receipt model while the drawing sits in its delegate, so the
 * two must change together.
 */
#include "app/features/admin/reports/sales_profit_page.h"

#include <QAbstractListModel>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QShowEvent>
#include <QStyledItemDelegate>
#include <QVBoxLayout>
#include <cmath>
#include <utility>

#include "app/core/money_format.h"
#include "app/core/providers/app_cells.h"
#include "app/core/report_period.h"
#include "app/core/routing/route_table.h"
#include "app/core/ui/material_icons.h"
#include "app/core/ui/pos_app_bar.h"
#include "app/core/ui/pos_button.h"
#include "app/core/ui/pos_responsive.h"
#include "app/core/ui/pos_search_field.h"
#include "app/core/ui/pos_theme.h"
#include "app/core/ui/pos_workspace.h"
#include "app/core/ui/report_kit.h"
#include "app/features/admin/reports/report_data_status.h"
#include "app/features/admin/reports/report_section_list.h"
#include "app/features/admin/reports/report_stat_tile.h"
#include "app/services/catalog/catalog_index.h"
#include "app/services/catalog/catalog_state.h"
#include "app/services/reports/report_sales_lists.h"
#include "app/services/routing/app_router_cell.h"
#include "platform/async/workers.h"
#include "platform/router/router.h"
#include "platform/state/engine_context.h"
#include "platform/state/provider_container.h"

namespace korvanta {

using platform::EngineContext;

namespace {

const QColor kGreen(0x15, 0x80, 0x3D);
const QColor kAmber(0xB4, 0x53, 0x09);
const QColor kRed(0xC5, 0x14, 0x36);
// Height of a closed receipt row, including the 4 px the delegate leaves free above and below the
// card. The size hint and the painting both build on these three constants.
constexpr int kHeaderHeight = 76;
constexpr int kLineHeight = 40;
constexpr int kKeyRowHeight = 22;

QString money(double baht) { return formatAdminMoney(baht); }

// "#,##0.#", halves away from zero.
QString percentText(double pct) {
    // Rounds to one decimal first, so 12.34 gives 12.3 and 12.04 gives 12.0, which loses its ".0"
    // below. A small loss such as -0.04 rounds to negative zero; the comparison swaps in plain 0.0
    // so that no "-0" is shown.
    const double tenth = std::round(pct * 10) / 10;
    QString plain = QString::number(tenth == 0 ? 0.0 : tenth, 'f', 1);
    if (plain.endsWith(QStringLiteral(".0"))) plain.chop(2);
    return groupThousands(plain);
}

// Breaking even counts as profit: exactly zero is green.
QColor profitColor(double p) { return p >= 0 ? kGreen : kRed; }

// The size hint, the item count and the painted lines of a card all use this filter, so a card's
// height matches the lines drawn in it. The result holds copies of the lines.
QList<CartLine> goodsLines(const Sale& s) {
    QList<CartLine> out;
    for (const CartLine& l : s.lines)
        if (!l.isShopService()) out.append(l);
    return out;
}

// A year's figures cost the loop milliseconds to free.
void dropOffLoop(std::shared_ptr<const SalesProfitView> view) {
    // The view is shared between figures_ and both models, so it is destroyed only when the last
    // of them lets go; this call hands over one reference. The cast is needed because the holders
    // keep the view as const.
    platform::freeOnWorker(std::const_pointer_cast<SalesProfitView>(std::move(view)));
}

}  // namespace

// Flat list of the receipts in one shared, read-only view. Which cards are open is the model's own
// state, kept by sale id and not by row.
class ProfitReceiptModel : public QAbstractListModel {
public:
    using QAbstractListModel::QAbstractListModel;
    ~ProfitReceiptModel() override { dropOffLoop(std::move(view_)); }
    // Accepts null, which leaves the list empty. The set of open cards is not cleared, so a
    // receipt that a search hides and later brings back is still open.
    void setView(std::shared_ptr<const SalesProfitView> v) {
        beginResetModel();
        // The old view is held until the reset has ended, because pointers given out by at() and
        // view() point into it. Releasing it earlier could leave them dangling while the attached
        // views are still reacting.
        std::shared_ptr<const SalesProfitView> old = std::exchange(view_, std::move(v));
        endResetModel();
        // The list starts every card closed; the open ones are named.
        if (!expanded_.isEmpty() && view_)
            for (int row = 0; row < rowCount(); ++row)
                if (expanded(view_->figures.receipts[row]))
                    Q_EMIT dataChanged(index(row), index(row), {Qt::SizeHintRole});
        dropOffLoop(std::move(old));
    }
    const SalesProfitView* view() const { return view_.get(); }
    // The pointer stays good only while the current view is held, so callers use it at once and
    // don't keep it across setView(). Null stands for no view or a row out of range.
    const SalePnL* at(int i) const {
        return view_ && i >= 0 && i < view_->figures.receipts.size() ? &view_->figures.receipts[i]
                                                                     : nullptr;
    }
    bool expanded(const SalePnL& p) const { return expanded_.contains(p.sale->id); }
    void toggle(int row) {
        const SalePnL* p = at(row);
        if (!p) return;
        // remove() reports whether the id was there: an open card closes here, and a closed one
        // falls through to the insert.
        if (!expanded_.remove(p->sale->id)) expanded_.insert(p->sale->id);
        // A new size hint for that one row only.
        Q_EMIT dataChanged(index(row), index(row), {Qt::SizeHintRole});
    }
    int rowCount(const QModelIndex& parent = {}) const override {
        // Zero for a valid parent keeps the list flat, as Qt expects of list models.
        return parent.isValid() || !view_ ? 0 : int(view_->figures.receipts.size());
    }
    QVariant data(const QModelIndex& index, int role) const override {
        const SalePnL* p = at(index.row());
        if (!p) return {};
        if (role == Qt::DisplayRole) return p->sale->receiptNo;
        if (role == Qt::SizeHintRole) {
            int h = kHeaderHeight;
            if (expanded(*p)) {
                // Revenue, cost and profit take three rows; the note on the excluded services
                // takes a fourth, only on sales that have some.
                const int keys = p->sale->hasShopService() ? 4 : 3;
                // The 24 px cover the dividers, their gaps and the bottom padding. Two goods lines
                // without services give 76 + 2 * 40 + 3 * 22 + 24 = 246. Anything added to the
                // open part of the card in paint() needs its height added here.
                h += int(goodsLines(*p->sale).size()) * kLineHeight + keys * kKeyRowHeight + 24;
            }
            // The width is left at 0, since ReceiptCardDelegate takes only the height from this
            // hint and the width from the view.
            return QSize(0, h);
        }
        return {};
    }

private:
    std::shared_ptr<const SalesProfitView> view_;
    // Sale ids survive a new view in which rows have moved; row numbers would open the wrong
    // cards.
    QSet<QString> expanded_;
};

// Flat list of the sales that contain shop services, fed with the same view as the receipts. It
// gives no size hint and has no open state, because its tiles have one fixed height.
class ProfitServiceModel : public QAbstractListModel {
public:
    using QAbstractListModel::QAbstractListModel;
    ~ProfitServiceModel() override { dropOffLoop(std::move(view_)); }
    void setView(std::shared_ptr<const SalesProfitView> v) {
        beginResetModel();
        std::shared_ptr<const SalesProfitView> old = std::exchange(view_, std::move(v));
        endResetModel();
        dropOffLoop(std::move(old));
    }
    // Each entry is already a pointer to a sale, unlike the receipts, which are stored in the view
    // by value. The view must therefore be held for as long as the pointer is used.
    const Sale* at(int i) const {
        return view_ && i >= 0 && i < view_->figures.serviceSales.size()
                   ? view_->figures.serviceSales[i]
                   : nullptr;
    }
    int rowCount(const QModelIndex& parent = {}) const override {
        return parent.isValid() || !view_ ? 0 : int(view_->figures.serviceSales.size());
    }
    QVariant data(const QModelIndex& index, int role) const override {
        const Sale* s = at(index.row());
        return s && role == Qt::DisplayRole ? QVariant(s->receiptNo) : QVariant();
    }

private:
    std::shared_ptr<const SalesProfitView> view_;
};

namespace {

// Leaves its render hint, pen and brush set on the painter, so callers wrap it in save() and
// restore().
void paintCardFrame(QPainter* p, const QRect& card) {
    p->setRenderHint(QPainter::Antialiasing);
    p->setPen(PosTheme::color(PosColors::line));
    p->setBrush(Qt::white);
    p->drawRoundedRect(card, 12, 12);
}

// Paints a receipt card from the model's typed row instead of going through data roles. The same
// view also supplies the product costs and the percentage for the cost of each line.
class ReceiptCardDelegate : public QStyledItemDelegate {
public:
    ReceiptCardDelegate(ProfitReceiptModel* model, QObject* parent)
        : QStyledItemDelegate(parent), model_(model) {}
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        return {option.rect.width(), index.data(Qt::SizeHintRole).toSize().height()};
    }
    void paint(QPainter* p, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        const SalePnL* pnl = model_->at(index.row());
        const SalesProfitView* v = model_->view();
        if (!pnl || !v) return;
        p->save();
        // 4 px off the top and the bottom of neighbouring rows make an 8 px gap between cards.
        const QRect card = option.rect.adjusted(0, 4, 0, -4);
        paintCardFrame(p, card);
        const QFont title = PosTheme::thai({}, 15, 700).font(option.font);
        const QFont heavy = PosTheme::thai({}, 15, 800).font(option.font);
        const QFont small = PosTheme::thai({}, 12).font(option.font);
        const QFontMetrics tm(title), sm(small);
        // The 40 px on the right keep the amounts clear of the arrow, which is drawn from 34 px
        // inside the card's edge.
        const QRect inner = card.adjusted(16, 10, -40, -10);
        const Sale& s = *pnl->sale;

        p->setFont(title);
        p->setPen(PosTheme::color(PosColors::ink));
        p->drawText(QRect(inner.left(), inner.top(), inner.width() / 2, tm.height()), Qt::AlignLeft,
                    s.receiptNo);
        // The date and count line takes what the profit beside it leaves.
        const QString profit = QStringLiteral("กำไร ") + money(pnl->profit());
        // 12 px is the gap between the two texts: with 400 px inside and a profit text of 90 px,
        // 298 px remain. Cutting in the middle keeps the start of the date and the item count at
        // the end.
        const int besideProfit = inner.width() - sm.horizontalAdvance(profit) - 12;
        p->setFont(small);
        p->setPen(PosTheme::color(PosColors::slate));
        p->drawText(
            QRect(inner.left(), inner.top() + tm.height() + 4, besideProfit, sm.height()),
            Qt::AlignLeft,
            sm.elidedText(s.createdAt.toQDateTime().toString(QStringLiteral("d/M/yyyy HH:mm")) +
                              QStringLiteral(" · %1 รายการ").arg(goodsLines(s).size()),
                          Qt::ElideMiddle, besideProfit));
        p->setFont(heavy);
        p->setPen(PosTheme::color(PosColors::ink));
        p->drawText(QRect(inner.left(), inner.top(), inner.width(), tm.height()), Qt::AlignRight,
                    money(pnl->revenue()));
        p->setFont(small);
        p->setPen(profitColor(pnl->profit()));
        p->drawText(QRect(inner.left(), inner.top() + tm.height() + 4, inner.width(), sm.height()),
                    Qt::AlignRight, profit);
        const bool open = model_->expanded(*pnl);
        p->setPen(PosTheme::color(PosColors::slate));
        // The arrow is centred in the height of a closed card, 76 - 8 = 68 px, so it stays in the
        // header when the card opens.
        p->drawText(QRect(card.right() - 34, card.top(), 24, kHeaderHeight - 8), Qt::AlignCenter,
                    open ? QStringLiteral("▴") : QStringLiteral("▾"));

        if (open) {
            // From here y is a running cursor that each block moves on by the height it used; the
            // sum has to stay within what the model's size hint reserves.
            int y = card.top() + kHeaderHeight - 6;
            p->setPen(PosTheme::color(PosColors::line));
            p->drawLine(inner.left(), y, card.right() - 16, y);
            // Only the left edge, right edge and width of this rectangle are used, hence the zero
            // height. It is wider than the header's area because no arrow has to be kept clear
            // down here.
            const QRect body(inner.left(), 0, card.width() - 32, 0);
            for (const CartLine& l : goodsLines(s)) {
                y += 4;
                p->setFont(PosTheme::thai({}, 13, 600).font(option.font));
                p->setPen(PosTheme::color(PosColors::ink));
                p->drawText(QRect(body.left(), y, body.width() * 2 / 3, 18), Qt::AlignLeft,
                            sm.elidedText(l.name, Qt::ElideRight, body.width() * 2 / 3));
                p->drawText(QRect(body.left(), y, body.width(), 18), Qt::AlignRight,
                            money(l.netAmount()));
                p->setFont(small);
                p->setPen(PosTheme::color(PosColors::slate));
                p->drawText(
                    QRect(body.left(), y + 18, body.width(), 16), Qt::AlignLeft,
                    money(l.qty) + u' ' + l.unit + QStringLiteral(" × ") + money(l.unitPrice));
                // The line's cost is worked out while painting, from the costs and percentage
                // stored in the view. Reading the current settings instead could show line costs
                // that don't add up to the card's total.
                p->drawText(QRect(body.left(), y + 18, body.width(), 16), Qt::AlignRight,
                            QStringLiteral("ทุน ") +
                                money(countedLineCost(s, l, v->costs, v->approxCostPercent)));
                // Together with the 4 px added at the top of the loop this makes exactly
                // kLineHeight per line, the amount the size hint counts.
                y += kLineHeight - 4;
            }
            y += 6;
            p->setPen(PosTheme::color(PosColors::line));
            p->drawLine(body.left(), y, body.right(), y);
            y += 4;
            // Draws one label and value row and moves y on, which it captures by reference, so the
            // order of the calls is the order on screen.
            const auto key = [&](const QString& k, const QString& value, const QColor& color,
                                 bool bold) {
                p->setFont(PosTheme::thai({}, 13, bold ? 800 : 400).font(option.font));
                p->setPen(PosTheme::color(PosColors::slate));
                p->drawText(QRect(body.left(), y, body.width(), kKeyRowHeight), Qt::AlignLeft, k);
                p->setPen(color);
                p->drawText(QRect(body.left(), y, body.width(), kKeyRowHeight), Qt::AlignRight,
                            value);
                y += kKeyRowHeight;
            };
            const QColor ink = PosTheme::color(PosColors::ink);
            key(QStringLiteral("ยอดขาย"), money(pnl->revenue()), ink, false);
            key(QStringLiteral("ต้นทุน"), money(pnl->cost), ink, false);
            key(QStringLiteral("กำไร"), money(pnl->profit()), profitColor(pnl->profit()), true);
            // This is the fourth row that the size hint adds under the same condition. It is the
            // last thing drawn, so y is not moved on.
            if (s.hasShopService()) {
                p->setFont(small);
                p->setPen(PosTheme::color(PosColors::slate));
                p->drawText(QRect(body.left(), y, body.width(), kKeyRowHeight), Qt::AlignLeft,
                            QStringLiteral("ไม่รวมบริการหน้าร้าน ") + money(s.shopServiceTotal()));
            }
        }
        p->restore();
    }

private:
    ProfitReceiptModel* model_;
};

// Paints a sale's services as a tile of fixed height: receipt number and service names on the
// left, the service total and a zero cost on the right.
class ServiceTileDelegate : public QStyledItemDelegate {
public:
    ServiceTileDelegate(ProfitServiceModel* model, QObject* parent)
        : QStyledItemDelegate(parent), model_(model) {}
    static constexpr int kHeight = 84;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const override {
        return {option.rect.width(), kHeight};
    }
    void paint(QPainter* p, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        const Sale* s = model_->at(index.row());
        if (!s) return;
        p->save();
        const QRect card = option.rect.adjusted(0, 4, 0, -4);
        paintCardFrame(p, card);
        const QRect inner = card.adjusted(16, 10, -16, -10);
        const QFont title = PosTheme::thai({}, 15, 700).font(option.font);
        const QFont small = PosTheme::thai({}, 12).font(option.font);
        const QFontMetrics tm(title), sm(small);
        QStringList names;
        for (const CartLine& l : s->lines)
            if (l.isShopService()) names.append(l.name);
        // The right column gets a third of the width, at most 200 px. An inner width of 480 gives
        // 160 on the right and 480 - 160 - 12 = 308 on the left; at 900 the cap applies and the
        // left gets 688.
        const int right = std::min(200, inner.width() / 3);
        const int leftWidth = inner.width() - right - 12;
        p->setFont(title);
        p->setPen(PosTheme::color(PosColors::ink));
        p->drawText(QRect(inner.left(), inner.top(), leftWidth, tm.height()), Qt::AlignLeft,
                    s->receiptNo);
        p->drawText(QRect(inner.left(), inner.top(), inner.width(), tm.height()), Qt::AlignRight,
                    money(s->shopServiceTotal()));
        p->setFont(small);
        p->setPen(PosTheme::color(PosColors::slate));
        // At most two lines, cut with an ellipsis.
        const QString joined = names.join(QStringLiteral(" · "));
        QString first = joined, second;
        if (sm.horizontalAdvance(joined) > leftWidth) {
            // Characters are dropped from the end until the rest fits, so the break can fall
            // inside a word. If not even one character fits, cut reaches 0, the first line is
            // empty and the whole text goes to the second.
            int cut = joined.size();
            while (cut > 0 && sm.horizontalAdvance(joined.left(cut)) > leftWidth) --cut;
            first = joined.left(cut);
            second = sm.elidedText(joined.mid(cut), Qt::ElideRight, leftWidth);
        }
        const int y = inner.top() + tm.height() + 4;
        p->drawText(QRect(inner.left(), y, leftWidth, sm.height()), Qt::AlignLeft, first);
        if (!second.isEmpty())
            p->drawText(QRect(inner.left(), y + sm.height(), leftWidth, sm.height()), Qt::AlignLeft,
                        second);
        p->drawText(QRect(inner.left(), y, inner.width(), sm.height()), Qt::AlignRight,
                    QStringLiteral("ต้นทุน 0"));
        p->restore();
    }

private:
    ProfitServiceModel* model_;
};

QLabel* heading(const QString& text, QWidget* parent) {
    auto* l = new QLabel(text, parent);
    PosTheme::thai(PosTheme::color(PosColors::ink), 16, 800).applyTo(l);
    return l;
}

}  // namespace

// The function given to figures_ has two stages. The outer part reads the providers, the search
// field and the last result; the closure it returns captures values only and never touches the
// page or the providers, so it can run away from the event loop.
AdminSalesProfitPage::AdminSalesProfitPage(EngineContext& ctx, QWidget* parent)
    : QWidget(parent), ctx_(&ctx), figures_([this]() -> ReportComputation<SalesProfitView>::Job {
          platform::ProviderContainer& providers = ctx_->providers();
          ReportSalesList::Sales sales = providers.read(periodReportSalesProvider).value();
          const ReportPeriod period = providers.read(reportPeriodProvider);
          const double percent = providers.read(shopSettingsProvider).approxCostPercent;
          // The field is created later, in the constructor's body, so the pointer is checked
          // before use.
          const QString search = search_ ? search_->text() : QString();
          const qsizetype size = sales ? sales->size() : 0;
          // The key covers the inputs that change costs: period, catalog revision and approximate
          // percentage. The search text is left out on purpose, since it only narrows a finished
          // base. A new input that affects costs has to go into the key, or an outdated base would
          // be reused.
          const QString key =
              SalesProfitBase::keyOf(period, providers.read(catalogRevisionProvider), percent);
          // A keystroke filters the costs the last build worked out.
          std::shared_ptr<const SalesProfitBase> base;
          // Reuse needs the same sales object, compared by pointer, and the same key. Newly loaded
          // sales therefore lead to a fresh build even if the period and settings are unchanged.
          if (const auto& last = figures_.value(); last && last->figures.base && sales &&
                                                   last->figures.base->sales() == sales &&
                                                   last->figures.base->key() == key)
              base = last->figures.base;
          // O(1) copy that stays valid while the index changes.
          QList<Product> products;
          // With a base to reuse the list stays empty, as the closure then never looks at the
          // products.
          if (!base) products = providers.read(catalogIndexProvider).products();
          return {[sales = std::move(sales), products = std::move(products), period, percent,
                   search, key, base = std::move(base)] {
                      SalesProfitView v;
                      v.approxCostPercent = percent;
                      // Sales that have not been loaded give a view with costs but empty figures.
                      // A base is only reused when there are sales, so the products have been read
                      // in this case.
                      if (!sales) {
                          v.costs = productCostsOf(products);
                          return v;
                      }
                      std::shared_ptr<const SalesProfitBase> b =
                          base ? base
                               : SalesProfitBase::build(sales, period, productCostsOf(products),
                                                        percent, key);
                      v.costs = b->costs();
                      // The search is applied on every run, to a reused base as well as to a new
                      // one.
                      v.figures = b->figures(search);
                      return v;
                  },
                  size};
      }) {
    setObjectName(QStringLiteral("admin_sales_profit_page"));
    // The header, the receipts, the empty box, the services heading and the
    // service tiles scroll as one body.
    list_ = new ReportSectionList;
    list_->setObjectName(QStringLiteral("profit_list"));
    auto* body = new QWidget;
    body->setObjectName(QStringLiteral("profit_header"));
    auto* column = new QVBoxLayout(body);
    column_ = column;
    column->setSpacing(12);

    note_ = new QLabel(body);
    note_->setObjectName(QStringLiteral("profit_note"));
    note_->setWordWrap(true);
    PosTheme::thai(PosTheme::color(PosColors::slate), 13).applyTo(note_);
    column->addWidget(note_);
    column->addWidget(new ReportPeriodSelector(ctx, body));
    column->addWidget(new ReportDataStatus(ctx, false, std::nullopt, body));
    search_ = posSearchField(QStringLiteral("profit_search"),
                             QStringLiteral("ค้นหาเลขใบเสร็จ · สินค้า · สมาชิก"), body);
    connect(search_, &QLineEdit::textChanged, this, [this] { inputsChanged(); });
    column->addWidget(search_);

    auto* grid = new QGridLayout;
    grid->setSpacing(10);
    // show() addresses the tiles by position: 0 revenue, 1 number of bills, 2 cost, 3 profit.
    // Reordering them here means changing the indexes there.
    tiles_ = {
        new ReportStatTile(QStringLiteral("ยอดขาย"), QStringLiteral("0 ใบเสร็จ"),
                           PosTheme::color(PosColors::crimson), body),
        new ReportStatTile(QStringLiteral("จำนวนบิล"), QStringLiteral("ไม่นับบิลยกเลิก"), std::nullopt,
                           body),
        new ReportStatTile(QStringLiteral("ต้นทุน"), QStringLiteral("รวมต้นทุนสินค้า"), kAmber, body),
        new ReportStatTile(QStringLiteral("กำไร"), QStringLiteral("ยังไม่มียอดขาย"), kGreen, body),
    };
    // Fills two columns row by row: tile 2 lands in row 1, column 0.
    for (int i = 0; i < tiles_.size(); ++i) grid->addWidget(tiles_[i], i / 2, i % 2);
    column->addLayout(grid);

    heading_ = heading(QString(), body);
    heading_->setObjectName(QStringLiteral("profit_heading"));
    column->addWidget(heading_);
    list_->addWidget(body);

    receiptModel_ = new ProfitReceiptModel(this);
    receiptModel_->setObjectName(QStringLiteral("profit_receipts"));
    // Sections appear in the order they are added, so this call has to stay between the header and
    // the empty box. The returned number identifies the receipts when a row is clicked.
    receiptSection_ = list_->addRows(receiptModel_, new ReceiptCardDelegate(receiptModel_, nullptr),
                                     kHeaderHeight, true);
    // The signal carries a section because the list holds two sets of rows; clicks on service
    // tiles are ignored.
    connect(list_, &ReportSectionList::rowClicked, this, [this](int section, int row) {
        if (section == receiptSection_) toggleExpanded(row);
    });

    auto* empty = new QLabel(QStringLiteral("ขายที่หน้าขายแล้วสรุปจะโชว์ที่นี่\nกำไร = ยอดขาย − ต้นทุนสินค้า"));
    empty->setObjectName(QStringLiteral("profit_empty"));
    empty->setAlignment(Qt::AlignCenter);
    empty->setMinimumHeight(96);
    empty->setStyleSheet(
        QStringLiteral("background: #FFFFFF; border: 1px solid %1; border-radius: 12px;")
            .arg(PosTheme::color(PosColors::line).name()));
    PosTheme::thai(PosTheme::color(PosColors::slate), 14).applyTo(empty);
    empty_ = empty;
    list_->addWidget(empty_);

    services_ = new QWidget;
    services_->setObjectName(QStringLiteral("profit_services"));
    auto* sv = new QVBoxLayout(services_);
    sv->setContentsMargins(0, 20, 0, 0);
    sv->setSpacing(8);
    auto* headRow = new QHBoxLayout;
    auto* servicesHeading = heading(QStringLiteral("บริการหน้าร้าน · ไม่รวมในรายงานและภาษี"), services_);
    servicesHeading->setWordWrap(true);
    headRow->addWidget(servicesHeading, 1);
    auto* open =
        new PosButton(PosButtonKind::text, QStringLiteral("เปิดรายงานบริการหน้าร้าน"), services_);
    open->setObjectName(QStringLiteral("profit_services_open"));
    open->setMaterialIcon(MaterialIcon::phone);
    // The handler captures the engine context by reference, as the back button's does below, so
    // the context has to outlive the page.
    open->setOnPressed([&ctx] {
        ctx.providers()
            .read(appRouterProvider)
            .push(QStringLiteral("/admin/reports/shop-services"));
    });
    headRow->addWidget(open);
    sv->addLayout(headRow);
    servicesLine_ = new QLabel(services_);
    servicesLine_->setObjectName(QStringLiteral("profit_services_line"));
    servicesLine_->setWordWrap(true);
    PosTheme::thai(PosTheme::color(PosColors::slate), 13).applyTo(servicesLine_);
    sv->addWidget(servicesLine_);
    list_->addWidget(services_);
    serviceModel_ = new ProfitServiceModel(this);
    serviceModel_->setObjectName(QStringLiteral("profit_services_list"));
    serviceSection_ = list_->addRows(serviceModel_, new ServiceTileDelegate(serviceModel_, nullptr),
                                     ServiceTileDelegate::kHeight);

    PosChromeAppBarOptions bar;
    bar.backgroundColor = PosTheme::color(PosColors::white);
    bar.onBack = [&ctx] {
        ctx.providers().read(appRouterProvider).go(QStringLiteral("/admin/reports"));
    };
    auto* workspace = new PosWorkspace(
        new PosChromeAppBar(QStringLiteral("สรุปยอดขาย · ต้นทุน · กำไร"), bar), list_);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(workspace);

    // The result can still be null when this runs, so it is checked before being dereferenced.
    figures_.setOnReady([this] {
        if (figures_.value()) show(*figures_.value());
    });
    platform::ProviderContainer& providers = ctx.providers();
    // These four are the providers whose changes make the figures outdated. If the job starts to
    // read another one, it needs a watch here, or the page would go on showing old numbers.
    providers.watch(periodReportSalesProvider, this, [this] { inputsChanged(); });
    providers.watch(reportPeriodProvider, this, [this] { inputsChanged(); });
    providers.watch(shopSettingsProvider, this, [this] { inputsChanged(); });
    providers.watch(catalogRevisionProvider, this, [this] { inputsChanged(); });
    // The page isn't visible yet, so this first call only writes the note and marks the figures
    // stale; the request follows from showEvent().
    inputsChanged();
}

AdminSalesProfitPage::~AdminSalesProfitPage() = default;

// Qt already reports the widget as visible at this point, so the call to inputsChanged() gets past
// its visibility check and starts the computation a hidden page had put off.
void AdminSalesProfitPage::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    const QMargins pad = PosResponsive::pagePadding(this);
    // The left and right margins are 0 here because the list applies the side margins to all its
    // sections; setting them here too would indent the header twice.
    column_->setContentsMargins(0, pad.top(), 0, 12);
    list_->setSideMargins(pad.left(), pad.right());
    inputsChanged();
}

void AdminSalesProfitPage::toggleExpanded(int row) { receiptModel_->toggle(row); }

// Common end point for every changed input. Marking stale comes before the visibility check, so
// that changes made while the page is hidden are not lost.
void AdminSalesProfitPage::inputsChanged() {
    const double percent = ctx_->providers().read(shopSettingsProvider).approxCostPercent;
    note_->setText(
        QStringLiteral("ยอดขายและกำไรไม่รวมบริการหน้าร้าน (เติมเงิน · โอน · ชำระบิล) เพื่อใช้ยื่นภาษี · "
                       "ต้นทุนจากราคาต้นทุนสินค้า · ถ้าไม่มีใช้ประมาณการ %1%")
            .arg(std::llround(percent)));
    // The note above shows the percentage as a whole number, 12.5 as 13, while the job computes
    // with the exact value.
    figures_.markStale();
    // A hidden page asks for nothing; its figures stay stale until shown.
    if (!isVisible()) return;
    // Asks for the period's sales as well as the figures. When the sales arrive, the watch on
    // their provider leads back here and the figures are requested again with them.
    ctx_->providers().read(periodReportSalesProvider).request();
    figures_.request();
}

// Runs once a result is ready. The figures were made for the search text of that run, so the
// receipt count and the service list are already narrowed.
void AdminSalesProfitPage::show(const SalesProfitView& v) {
    const SalesProfitFigures& f = v.figures;
    const qsizetype n = f.receipts.size();
    tiles_[0]->set(money(f.revenue), QStringLiteral("%1 ใบเสร็จ").arg(n));
    tiles_[1]->set(QString::number(n));
    tiles_[2]->set(money(f.cost));
    // Without a margin the tile's caption says there are no sales yet, instead of showing a
    // percentage.
    const std::optional<double> margin = f.marginPercent();
    tiles_[3]->set(money(f.profit()), margin
                                          ? QStringLiteral("มาร์จิ้น ") + percentText(*margin) + u'%'
                                          : QStringLiteral("ยังไม่มียอดขาย"));
    tiles_[3]->setValueColor(profitColor(f.profit()));
    heading_->setText(n > 0 ? QStringLiteral("รายละเอียดตามใบเสร็จ")
                            : QStringLiteral("ยังไม่มีใบเสร็จในช่วงนี้"));
    // The models get the shared pointer and not v, so they keep the view alive after figures_ has
    // moved on to a newer result.
    receiptModel_->setView(figures_.value());
    empty_->setVisible(n == 0);
    const qsizetype k = f.serviceSales.size();
    // The heading block is hidden when there are no services; the tiles are a section of their own
    // and vanish because their model is then empty.
    services_->setVisible(k > 0);
    servicesLine_->setText(QStringLiteral("รวม %1 · %2 บิล · ต้นทุน 0 (ไม่นำเข้ากำไรสินค้าและภาษี)")
                               .arg(money(f.serviceTotal))
                               .arg(k));
    serviceModel_->setView(figures_.value());
}

// Ties the page to its route. Each call of the factory builds a new page without a parent, so
// whoever receives the pointer has to take ownership.
void registerAdminSalesProfitPage(EngineContext& ctx) {
    registerRoutePage(ctx, QStringLiteral("/admin/reports/profit"),
                      [](EngineContext& engine, const platform::RouterState&) -> QWidget* {
                          return new AdminSalesProfitPage(engine);
                      });
}

}  // namespace korvanta
