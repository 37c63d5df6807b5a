/*
 * Shows a chosen period of shop sales as eight cards, a bar or line chart and three lists. The
 * period lives in state_ and is also written to dashboardWindowProvider, which the dashboard
 * clears again when it is destroyed. Changed inputs go through inputsChanged(), which marks
 * figures_ stale and requests a computation once the dashboard is visible and the sales list is
 * settled. The result passes through showFigures() to the cards and row models, and then to
 * showChart(). A change of chart style calls showChart() alone and redraws from the figures at
 * hand.
 */
#include "app/features/admin/reports/shop_sales_dashboard.h"

#include <QAbstractListModel>
#include <QHBoxLayout>
#include <QLabel>
#include <QListView>
#include <QPainter>
#include <QProgressBar>
#include <QShowEvent>
#include <QStyledItemDelegate>
#include <QVBoxLayout>

#include "app/core/money_format.h"
#include "app/core/providers/app_cells.h"
#include "app/core/report_period.h"
#include "app/core/ui/material_icons.h"
#include "app/core/ui/pos_app_bar.h"
#include "app/core/ui/pos_chip.h"
#include "app/core/ui/pos_period_selector.h"
#include "app/core/ui/pos_theme.h"
#include "app/core/ui/report_kit.h"
#include "app/features/admin/reports/charts/chart_side_scroll.h"
#include "app/features/admin/reports/charts/sales_column_chart.h"
#include "app/features/admin/reports/charts/sales_line_chart.h"
#include "app/services/catalog/catalog_index.h"
#include "app/services/catalog/catalog_state.h"
#include "app/services/reports/report_sales_lists.h"
#include "platform/async/async.h"
#include "platform/state/engine_context.h"
#include "platform/state/provider_container.h"

namespace korvanta {

using platform::EngineContext;

namespace {

// Glyphs of the icon font the kit has no name for.
constexpr auto kFlameIcon = MaterialIcon(0xE80E);
constexpr auto kLineChartIcon = MaterialIcon(0xE6E1);
constexpr auto kTrendIcon = MaterialIcon(0xE8E5);
constexpr auto kPaidIcon = MaterialIcon(0xF041);
constexpr auto kBankIcon = MaterialIcon(0xE84F);
constexpr auto kSwapIcon = MaterialIcon(0xE8D4);
constexpr auto kReturnIcon = MaterialIcon(0xE860);

const QColor kDeepOrange(0xE6, 0x4A, 0x19);
// Height of a row with a single line of text; the next constant is for rows with a detail under
// the amount. The delegate, the model and the fixed list height all get theirs through
// rowHeight().
constexpr int kRowHeight = 40;
constexpr int kDetailRowHeight = 48;

const QString kDot = QStringLiteral(" · ");
// The three list panels, each followed by the period label.
const QString kListTitles[] = {QStringLiteral("สินค้าขายดี"), QStringLiteral("ยอดขายตามหมวดหมู่"),
                               QStringLiteral("ช่องทางชำระเงิน")};

// "#,##0.##" with the baht sign before it.
QString baht(double amount) { return u'฿' + formatAdminMoney(amount); }

// Matches the beginning of the title, so a title with a period after it would still find its icon.
// The texts repeat those of kListTitles: changing one there without changing it here drops that
// panel to the line chart icon, which is meant for the sales chart.
MaterialIcon panelIcon(const QString& title) {
    if (title.startsWith(QStringLiteral("สินค้าขายดี"))) return kFlameIcon;
    if (title.startsWith(QStringLiteral("ช่องทางชำระเงิน"))) return MaterialIcon::payments;
    if (title.startsWith(QStringLiteral("ยอดขายตามหมวดหมู่"))) return MaterialIcon::category;
    return kLineChartIcon;
}

// The icon is chosen once, from the first title. Later changes go straight to the title label and
// leave the icon alone.
ReportPanel* panel(const QString& title, QWidget* content) {
    return new ReportPanel(title, QString(), panelIcon(title), content);
}

QLabel* greyText(const QString& text, int size, QWidget* parent = nullptr) {
    auto* l = new QLabel(text, parent);
    l->setWordWrap(true);
    PosTheme::thai(PosTheme::color(PosColors::slate), size).applyTo(l);
    return l;
}

}  // namespace

// One panel's rows: a name at the left, an amount (and a grey detail under
// it) at the right.
class DashboardRowsModel : public QAbstractListModel {
public:
    // Texts are formatted before they get here. An empty detail makes the delegate draw the value
    // centred on one line.
    struct Row {
        QString name;
        QString value;
        QString detail;
    };
    using QAbstractListModel::QAbstractListModel;
    // Rows and the detail flag change inside one model reset, so a view that measures again
    // afterwards sees the new rows with their own height. The flag holds for the whole list, not
    // for single rows.
    void setRows(QList<Row> rows, bool withDetail) {
        beginResetModel();
        rows_ = std::move(rows);
        withDetail_ = withDetail;
        endResetModel();
    }
    // Returns null for an index out of range, including the -1 of an invalid QModelIndex. The
    // pointer leads into rows_ and is good until the next setRows().
    const Row* at(int i) const { return i >= 0 && i < rows_.size() ? &rows_[i] : nullptr; }
    int rowHeight() const { return withDetail_ ? kDetailRowHeight : kRowHeight; }
    int rowCount(const QModelIndex& parent = {}) const override {
        // A flat list: a valid parent is a row, and rows have no children.
        return parent.isValid() ? 0 : int(rows_.size());
    }
    // Serves the name and the row size to the view. Value and detail have no role here; the
    // delegate fetches them through at().
    QVariant data(const QModelIndex& index, int role) const override {
        const Row* r = at(index.row());
        if (!r) return {};
        if (role == Qt::DisplayRole) return r->name;
        if (role == Qt::SizeHintRole) return QSize(0, rowHeight());
        return {};
    }

private:
    QList<Row> rows_;
    bool withDetail_ = false;
};

namespace {

class DashboardRowDelegate : public QStyledItemDelegate {
public:
    // The model is borrowed, not owned. It must be the same one the list shows, because paint()
    // looks up its rows by the view's index.
    DashboardRowDelegate(DashboardRowsModel* model, QObject* parent)
        : QStyledItemDelegate(parent), model_(model) {}
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const override {
        return {option.rect.width(), model_->rowHeight()};
    }
    // Paints the whole row itself without calling the base class, so the style's own selection and
    // focus marks do not appear.
    void paint(QPainter* p, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        const DashboardRowsModel::Row* r = model_->at(index.row());
        if (!r) return;
        // The view uses one painter for many rows; without save and restore, the font and pen set
        // here would carry over to the next one.
        p->save();
        const QRect row = option.rect;
        // The line belongs to the top edge of each row after the first, which gives separators
        // between rows and none above or below the list.
        if (index.row() > 0) {
            p->setPen(PosTheme::color(PosColors::line));
            p->drawLine(row.left(), row.top(), row.right(), row.top());
        }
        const QFont name = PosTheme::thai({}, 14, 600).font(option.font);
        const QFont value = PosTheme::thai({}, 14, 800).font(option.font);
        const QFont small = PosTheme::thai({}, 12).font(option.font);
        const QFontMetrics vm(value);
        // The wider of the two right-hand texts decides how much room the name loses. An empty
        // detail measures 0 and has no effect.
        const int valueWidth = std::max(vm.horizontalAdvance(r->value),
                                        QFontMetrics(small).horizontalAdvance(r->detail));
        // Leaves a gap of 12 before the amount: in a row 300 wide with a value of 80 and a detail
        // of 60, the name gets 300 - (80 + 12) = 208. A longer name ends in an ellipsis instead of
        // running under the amount.
        const QRect nameBox = row.adjusted(0, 0, -(valueWidth + 12), 0);
        p->setFont(name);
        p->setPen(PosTheme::color(PosColors::ink));
        p->drawText(nameBox, Qt::AlignLeft | Qt::AlignVCenter,
                    QFontMetrics(name).elidedText(r->name, Qt::ElideRight, nameBox.width()));
        p->setFont(value);
        if (r->detail.isEmpty()) {
            p->drawText(row, Qt::AlignRight | Qt::AlignVCenter, r->value);
        } else {
            // Two boxes, one above the other. In a row of 48 starting at 0, the amount's box
            // covers 4 to 25 and sits on its lower edge, while the detail's box starts at 23 + 2 =
            // 25 and hangs from its upper edge, so the two texts meet near the middle.
            const QRect top(row.left(), row.top() + 4, row.width(), row.height() / 2 - 2);
            p->drawText(top, Qt::AlignRight | Qt::AlignBottom, r->value);
            p->setFont(small);
            p->setPen(PosTheme::color(PosColors::slate));
            const QRect bottom(row.left(), row.center().y() + 2, row.width(), row.height() / 2 - 4);
            p->drawText(bottom, Qt::AlignRight | Qt::AlignTop, r->detail);
        }
        p->restore();
    }

private:
    DashboardRowsModel* model_;
};

}  // namespace

// ---- state ------------------------------------------------------------------

ShopSalesDashboardState::ShopSalesDashboardState(QDate today)
    : period_(DashboardChartUnit::day, ReportPeriod(today, today, QStringLiteral("day"))) {}

// The calendar period is turned into a chart period here, so the unit and the grouping follow from
// the chosen dates.
void ShopSalesDashboardState::setPeriod(const ReportPeriod& period) {
    period_ = DashboardChartPeriod::fromCalendar(period);
}

// The current day comes from the caller, so the word for today is tested afresh at each call. A
// period set on 5 May and labelled on 6 May gets its ordinary label.
QString ShopSalesDashboardState::periodLabel(QDate today) const {
    if (period_.unit() == DashboardChartUnit::day && period_.period().start() == today)
        return QStringLiteral("วันนี้");
    return period_.label();
}

// ---- dashboard --------------------------------------------------------------

ShopSalesDashboard::ShopSalesDashboard(EngineContext& ctx, QWidget* parent)
    : QWidget(parent),
      ctx_(&ctx),
      state_(reportShopDay(ctx.clock().nowUtc())),
      figures_([this]() -> ReportComputation<SalesDashboardView>::Job {
          // The inputs are gathered here and the closure gets its own copies, with no pointer to
          // the dashboard, so it can run on a worker.
          platform::ProviderContainer& providers = ctx_->providers();
          ReportSalesList::Sales sales = providers.read(dashboardSalesProvider).value();
          SalesDashboardInputs in;
          in.start = state_.period().start();
          in.endExclusive = state_.period().endExclusive();
          // Read once, so that the figures and the chart are worked out for the same moment.
          in.now = ctx_->clock().nowUtc();
          // O(1) copies that stay valid while the catalog changes.
          in.products = providers.read(catalogIndexProvider).products();
          in.categories = providers.read(categoriesProvider);
          in.approxCostPercent = providers.read(shopSettingsProvider).approxCostPercent;
          // The catalog is indexed too: a big one with few sales still
          // computes on a worker.
          const qsizetype size = sales ? sales->size() + in.products.size() : 0;
          return {[sales = std::move(sales), in = std::move(in), period = state_.period()] {
                      SalesDashboardView v;
                      // Before the sales list has a value the job has size 0 and yields an empty
                      // view, which shows zero amounts and the empty texts.
                      if (!sales) return v;
                      v.figures = salesDashboardFigures(*sales, in);
                      v.chart = salesDashboardChart(period, *sales, in.now);
                      return v;
                  },
                  size};
      }) {
    setObjectName(QStringLiteral("shop_sales_dashboard"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(14);

    auto* header = new QHBoxLayout;
    auto* title = new QLabel(QStringLiteral("แดชบอร์ดการขาย"), this);
    title->setObjectName(QStringLiteral("sales_dashboard_title"));
    PosTheme::thai(PosTheme::color(PosColors::ink), 24, 800).applyTo(title);
    header->addWidget(title, 1);
    refresh_ = new PosAppBarIconButton(
        MaterialIcon::refresh, [this] { refreshSales(); }, QStringLiteral("รีเฟรชยอดขาย"), 24, this);
    refresh_->setObjectName(QStringLiteral("sales_dashboard_refresh"));
    header->addWidget(refresh_);
    column->addLayout(header);

    PosPeriodSelectorOptions options;
    // The selector starts from the period in state_, so both agree from the beginning; changes
    // come back through setPeriod().
    options.period = state_.period().period();
    options.latestAllowedDate = today();
    options.keyPrefix = QStringLiteral("dashboard");
    options.compact = false;
    options.onChanged = [this](const ReportPeriod& period) { setPeriod(period); };
    selector_ = new PosPeriodSelector(std::move(options), this);
    column->addWidget(selector_);

    progress_ = new QProgressBar(this);
    progress_->setObjectName(QStringLiteral("sales_dashboard_progress"));
    // A range from 0 to 0 makes Qt draw a busy bar without a percentage, as the length of a load
    // is not known.
    progress_->setRange(0, 0);
    progress_->setTextVisible(false);
    progress_->setFixedHeight(4);
    progress_->hide();
    column->addWidget(progress_);
    error_ = new QLabel(this);
    error_->setObjectName(QStringLiteral("sales_dashboard_error"));
    error_->setWordWrap(true);
    PosTheme::thai(kDeepOrange, 13, 600).applyTo(error_);
    error_->hide();
    column->addWidget(error_);

    // showFigures() fills these cards by position, 0 to 7, and renames 2 and 4 when the cost is
    // estimated. A card added in the middle moves those numbers.
    const std::pair<QString, MaterialIcon> cards[] = {
        {QStringLiteral("ยอดขายสินค้า"), MaterialIcon::barChart},
        {QStringLiteral("จำนวนบิล"), MaterialIcon::receiptLong},
        {QStringLiteral("กำไรขั้นต้น"), kTrendIcon},
        {QStringLiteral("เฉลี่ยต่อบิล"), kPaidIcon},
        {QStringLiteral("ต้นทุนสินค้า"), MaterialIcon::inventory},
        {QStringLiteral("VAT ขาย"), kBankIcon},
        {QStringLiteral("ยอดบริการ"), kSwapIcon},
        {QStringLiteral("บิลยกเลิก"), kReturnIcon},
    };
    QList<QWidget*> cardWidgets;
    for (const auto& [label, icon] : cards) {
        // The last argument is true for the first card alone, because the list is still empty at
        // that point.
        auto* card = new ReportStatCard(label, QString(), icon, cardWidgets.isEmpty());
        cards_.append(card);
        cardWidgets.append(card);
    }
    column->addWidget(new ReportCardGrid(cardWidgets, 240, 4, this));

    auto* chartBody = new QWidget;
    auto* cb = new QVBoxLayout(chartBody);
    cb->setContentsMargins(0, 0, 0, 0);
    cb->setSpacing(6);
    auto* chips = new QHBoxLayout;
    chips->setSpacing(8);
    barsChip_ = new PosChip(QStringLiteral("กราฟแท่ง"), MaterialIcon::barChart, chartBody);
    barsChip_->setObjectName(QStringLiteral("sales_chart_bars"));
    lineChip_ = new PosChip(QStringLiteral("กราฟเส้น"), kLineChartIcon, chartBody);
    lineChip_->setObjectName(QStringLiteral("sales_chart_line"));
    // The chips do not mark themselves here; setStyle() stores the style and showChart() then sets
    // both selections, so just one is ever selected.
    connect(barsChip_, &QAbstractButton::clicked, this,
            [this] { setStyle(SalesChartStyle::bars); });
    connect(lineChip_, &QAbstractButton::clicked, this,
            [this] { setStyle(SalesChartStyle::line); });
    chips->addWidget(barsChip_);
    chips->addWidget(lineChip_);
    chips->addStretch(1);
    cb->addLayout(chips);
    grouping_ = greyText(QString(), 12, chartBody);
    grouping_->setObjectName(QStringLiteral("sales_chart_grouping"));
    cb->addWidget(grouping_);
    cb->addWidget(greyText(QStringLiteral("แสดงเฉพาะช่วงที่มีรายการขายสินค้า"), 12, chartBody));
    chartScroll_ = new ChartSideScroll(kSalesChartHeight, chartBody);
    chartScroll_->setObjectName(QStringLiteral("sales_chart_scroll"));
    // Scroll area and empty text take turns: showChart() shows one of them, depending on whether
    // the chart has points.
    chartScroll_->hide();
    cb->addWidget(chartScroll_);
    chartEmpty_ = greyText(QStringLiteral("ยังไม่มีรายการขายสินค้าในช่วงนี้"), 14, chartBody);
    chartEmpty_->setObjectName(QStringLiteral("sales_chart_empty"));
    chartEmpty_->setContentsMargins(0, 16, 0, 16);
    cb->addWidget(chartEmpty_);
    chartPanel_ = panel(QStringLiteral("ยอดขายสินค้า"), chartBody);
    column->addWidget(chartPanel_);

    // The order is shared with kListTitles and with the rows in showFigures(): 0 products, 1
    // categories, 2 takings.
    const struct {
        const char* name;
        QString empty;
    } lists[] = {
        {"dashboard_products", QStringLiteral("ยังไม่มีรายการขายในช่วงนี้")},
        {"dashboard_categories", QStringLiteral("ยังไม่มีรายการขายในช่วงนี้")},
        {"dashboard_takings", QStringLiteral("ยังไม่มีรายการชำระเงิน")},
    };
    QList<QWidget*> panels;
    for (int i = 0; i < 3; ++i) {
        auto* body = new QWidget;
        auto* bl = new QVBoxLayout(body);
        bl->setContentsMargins(0, 0, 0, 0);
        bl->setSpacing(0);
        // The view does not take ownership of its model, so the dashboard is the model's parent.
        auto* model = new DashboardRowsModel(this);
        auto* list = new QListView(body);
        list->setObjectName(QString::fromLatin1(lists[i].name));
        list->setModel(model);
        // setItemDelegate() takes no ownership either; with the list as parent, the delegate goes
        // away with it.
        list->setItemDelegate(new DashboardRowDelegate(model, list));
        list->setSelectionMode(QAbstractItemView::NoSelection);
        list->setFrameShape(QFrame::NoFrame);
        list->setFocusPolicy(Qt::NoFocus);
        // No scroll bars are needed, as showFigures() sets each list to the full height of its
        // rows.
        list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        list->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        // Allowed because the rows of one model share one height. The view can then measure a
        // single row instead of all.
        list->setUniformItemSizes(true);
        list->setStyleSheet(QStringLiteral("QListView { background: transparent; }"));
        list->hide();
        bl->addWidget(list);
        QLabel* empty = greyText(lists[i].empty, 14, body);
        empty->setObjectName(QString::fromLatin1(lists[i].name) + QStringLiteral("_empty"));
        empty->setContentsMargins(0, 8, 0, 8);
        bl->addWidget(empty);
        ReportPanel* p = panel(kListTitles[i], body);
        listPanels_.append(p);
        panels.append(p);
        rowModels_.append(model);
        rowLists_.append(list);
        rowEmpties_.append(empty);
    }
    column->addWidget(new ReportCardGrid(panels, 390, 2, this));

    auto* foot =
        greyText(QStringLiteral("กำไรขั้นต้นคำนวณจากยอดขายสินค้าไม่รวม VAT หักต้นทุนสินค้า ไม่รวมค่าใช้จ่ายร้าน · "
                                "ยอดบริการแสดงแยกจากยอดขายสินค้า"),
                 12, this);
    foot->setObjectName(QStringLiteral("sales_dashboard_footnote"));
    column->addWidget(foot);
    column->addStretch(1);

    // The figures are shown when a computation lands; a null value leaves the present ones
    // standing.
    figures_.setOnReady([this] {
        if (figures_.value()) showFigures(*figures_.value());
    });
    platform::ProviderContainer& providers = ctx.providers();
    // The source reports loading and errors as well as sales, so the bar, the button and the error
    // text are refreshed before new figures are asked for.
    providers.watch(dashboardSalesSourceProvider, this, [this] {
        showSourceState();
        inputsChanged();
    });
    providers.watch(dashboardSalesProvider, this, [this] { inputsChanged(); });
    providers.watch(shopSettingsProvider, this, [this] { inputsChanged(); });
    providers.watch(categoriesProvider, this, [this] { inputsChanged(); });
    // The job reads the catalog through catalogIndexProvider; the revision is what tells the
    // dashboard that names, categories or costs may have changed.
    providers.watch(catalogRevisionProvider, this, [this] { inputsChanged(); });

    // The window is written before the first request, so that the sales asked for belong to the
    // period on screen.
    writeWindow();
    showSourceState();
    // The empty figures until the first computation lands.
    showFigures(SalesDashboardView{});
    // The dashboard is not visible during construction, so this marks the figures stale and stops
    // there. The request comes with showEvent().
    inputsChanged();
}

ShopSalesDashboard::~ShopSalesDashboard() {
    // Drops the window's cloud sales with it.
    ctx_->providers().set(dashboardWindowProvider, std::optional<ReportWindow>());
}

// The shop's day, derived from UTC by reportShopDay(), not the date of the machine. The opening
// period, the selector's limit and the label all use it.
QDate ShopSalesDashboard::today() const { return reportShopDay(ctx_->clock().nowUtc()); }

// Publishes the period as a half-open window: for 5 May alone it ends where 6 May begins, so a
// sale at that boundary belongs to one day and not to both.
void ShopSalesDashboard::writeWindow() {
    const DashboardChartPeriod& p = state_.period();
    ctx_->providers().set(dashboardWindowProvider,
                          std::optional<ReportWindow>(ReportWindow{p.start(), p.endExclusive()}));
}

void ShopSalesDashboard::setPeriod(const ReportPeriod& period) {
    if (period.isAllTime()) return;  // the selector offers none; a chart needs a start
    state_.setPeriod(period);
    // The selector gets the period as state_ holds it after the conversion, not the argument, so
    // it shows what the figures are made for. The state must therefore be set first.
    selector_->setPeriod(state_.period().period());
    writeWindow();
    inputsChanged();
}

// Style is a matter of drawing alone: the figures already hold the chart's points, so nothing is
// marked stale or computed. Choosing the present style again does nothing.
void ShopSalesDashboard::setStyle(SalesChartStyle style) {
    if (state_.style() == style) return;
    state_.setStyle(style);
    showChart();
}

void ShopSalesDashboard::refreshSales() {
    ReportSalesSource& source = ctx_->providers().read(dashboardSalesSourceProvider);
    // Keeps a second load from starting beside a running one. The button is disabled during a
    // load, but this function can also be called directly.
    if (source.state().loading) return;
    // Nothing waits for the coroutine here. Progress, errors and new sales come back through the
    // watchers set up in the constructor.
    platform::detach(source.refresh(), QStringLiteral("dashboard sales refresh"));
}

void ShopSalesDashboard::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    inputsChanged();
}

// Touches the bar, the button and the error line, not the figures, so after a failed load the
// earlier figures stay on screen below the message.
void ShopSalesDashboard::showSourceState() {
    const ReportSalesState& s = ctx_->providers().read(dashboardSalesSourceProvider).state();
    progress_->setVisible(s.loading);
    refresh_->setEnabled(!s.loading);
    error_->setVisible(s.error.has_value());
    error_->setText(s.error.value_or(QString()));
}

// The common path for new sales, settings, categories, catalog and period. Marking stale comes
// first, so a change on a hidden dashboard is remembered until it is shown.
void ShopSalesDashboard::inputsChanged() {
    figures_.markStale();
    // A hidden dashboard asks for nothing; its figures stay stale until shown.
    if (!isVisible()) return;
    ReportSalesList& sales = ctx_->providers().read(dashboardSalesProvider);
    // The list is asked before it is tested: the request may start a merge, and computing() then
    // tells that the present sales are about to be replaced.
    sales.request();
    // A merge out: its landing asks again, and the figures are made once.
    if (sales.computing()) return;
    figures_.request();
}

// Fills cards, titles and lists from the view passed in; the chart is drawn from figures_ instead.
// The constructor uses this with an empty view to give the widgets their first texts.
void ShopSalesDashboard::showFigures(const SalesDashboardView& v) {
    const SalesDashboardFigures& f = v.figures;
    // The gross profit depends on the cost, so an estimated cost marks both cards. Without an
    // estimate the suffix is empty, and the labels go back to their plain form.
    const QString estimate = f.costEstimated ? QStringLiteral(" (ประมาณ)") : QString();
    const QString bills = QStringLiteral(" บิล");
    cards_[0]->setValue(baht(f.goodsSales));
    cards_[1]->setValue(QString::number(f.bills) + bills);
    cards_[2]->labelLabel()->setText(QStringLiteral("กำไรขั้นต้น") + estimate);
    cards_[2]->setValue(baht(f.grossProfit()));
    cards_[3]->setValue(baht(f.averagePerBill()));
    cards_[4]->labelLabel()->setText(QStringLiteral("ต้นทุนสินค้า") + estimate);
    cards_[4]->setValue(baht(f.cost));
    cards_[5]->setValue(baht(f.vat));
    cards_[6]->setValue(baht(f.services));
    cards_[7]->setValue(QString::number(f.voided) + bills);

    const QString label = state_.periodLabel(today());
    chartPanel_->titleLabel()->setText(QStringLiteral("ยอดขายสินค้า") + kDot + label);
    grouping_->setText(state_.period().groupingLabel());
    // Each title is composed anew from its fixed part, so period labels do not pile up.
    for (int i = 0; i < 3; ++i)
        listPanels_[i]->titleLabel()->setText(kListTitles[i] + kDot + label);

    QList<DashboardRowsModel::Row> rows[3];
    const QString units = QStringLiteral(" หน่วย");
    // Products show a quantity and no amount; categories show the amount with the quantity as
    // detail; takings show the amount alone.
    for (const DashboardProductRow& r : f.topProducts)
        rows[0].append({r.name, formatAdminMoney(r.qty) + units, {}});
    for (const DashboardCategoryRow& r : f.categories)
        rows[1].append({r.name, baht(r.amount), formatAdminMoney(r.qty) + units});
    for (const DashboardTakingRow& r : f.takings) rows[2].append({r.label, baht(r.amount), {}});
    for (int i = 0; i < 3; ++i) {
        // Has to be read before the rows are moved into the model on the next line.
        const bool any = !rows[i].isEmpty();
        // Categories, at index 1, are the one list with a detail line, hence the taller rows.
        rowModels_[i]->setRows(std::move(rows[i]), i == 1);
        // Sets the list to show all its rows at once: six categories take 6 * 48 = 288, ten
        // products 10 * 40 = 400.
        rowLists_[i]->setFixedHeight(rowModels_[i]->rowCount() * rowModels_[i]->rowHeight());
        rowLists_[i]->setVisible(any);
        rowEmpties_[i]->setVisible(!any);
    }
    showChart();
}

// Draws the present figures in the present style. It is called for new figures and for a new
// style, so it handles a missing view, a chart of the other kind and a chart to be reused.
void ShopSalesDashboard::showChart() {
    const bool bars = state_.style() == SalesChartStyle::bars;
    barsChip_->setSelected(bars);
    lineChip_->setSelected(!bars);
    const SalesDashboardView* v = figures_.value().get();
    // Stands in when no figures have landed. It has to outlive the reference below, so it is a
    // local of the whole function.
    const SalesDashboardChart empty;
    const SalesDashboardChart& chart = v ? v->chart : empty;
    const int n = int(chart.totals.size());
    chartScroll_->setVisible(n > 0);
    chartEmpty_->setVisible(n == 0);
    // Without points the chart is taken out of the scroll area, and the next result with points
    // makes a new one.
    if (n == 0) {
        chartScroll_->setChart(nullptr, 0);
        return;
    }
    if (bars) {
        // The cast gives null when there is no chart or the present one is a line chart. A new one
        // is made then; a chart of the right kind stays and just gets new data.
        auto* c = qobject_cast<SalesColumnChart*>(chartScroll_->chart());
        if (!c) {
            c = new SalesColumnChart;
            chartScroll_->setChart(c, n);
        }
        chartScroll_->setPointCount(n);
        c->setData(chart.labels, chart.totals, chart.current);
    } else {
        // Same rule as for the bars, with the kinds exchanged. The line chart takes labels and
        // totals, without the current mark that the columns receive.
        auto* c = qobject_cast<SalesLineChart*>(chartScroll_->chart());
        if (!c) {
            c = new SalesLineChart;
            chartScroll_->setChart(c, n);
        }
        chartScroll_->setPointCount(n);
        c->setData(chart.labels, chart.totals);
    }
}

}  // namespace korvanta
