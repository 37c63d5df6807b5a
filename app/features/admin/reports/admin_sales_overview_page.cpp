/*
 * Shows the sales figures of the chosen period and exports its bills as CSV. Input changes and
 * show events go to inputsChanged(), which marks the figures stale and, on a visible page,
 * requests the merged sales and then the computation. A job works on copies of the inputs, and
 * show() writes its result into cards that are built in steps after the first frame. An error in
 * computing or showing replaces the workspace with a fallback, after which the figures are no
 * longer updated. Export is a separate coroutine that may outlast the page and learns of its end
 * through closed_.
 */
#include "app/features/admin/reports/admin_sales_overview_page.h"

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPainter>
#include <QProgressBar>
#include <QScrollArea>
#include <QShowEvent>
#include <QVBoxLayout>
#include <exception>

#include "app/core/providers/app_cells.h"
#include "app/core/report_period.h"
#include "app/core/routing/route_table.h"
#include "app/core/shop_scope/shop_sync_reach.h"
#include "app/core/ui/material_icons.h"
#include "app/core/ui/pos_app_bar.h"
#include "app/core/ui/pos_button.h"
#include "app/core/ui/pos_notice.h"
#include "app/core/ui/pos_openers.h"
#include "app/core/ui/pos_responsive.h"
#include "app/core/ui/pos_theme.h"
#include "app/core/ui/pos_workspace.h"
#include "app/core/ui/report_kit.h"
#include "app/features/admin/reports/admin_sales_overview_rows.h"
#include "app/features/admin/reports/charts/horizontal_bars.h"
#include "app/features/admin/reports/charts/sales_bar_chart.h"
#include "app/features/admin/reports/report_data_status.h"
#include "app/features/admin/reports/report_export.h"
#include "app/services/catalog/catalog_index.h"
#include "app/services/catalog/catalog_state.h"
#include "app/services/members/member_cells.h"
#include "app/services/reports/report_sales_lists.h"
#include "app/services/routing/app_router_cell.h"
#include "app/services/shift/shift_store.h"
#include "platform/async/async.h"
#include "platform/async/workers.h"
#include "platform/errors/errors.h"
#include "platform/log/log.h"
#include "platform/router/route.h"
#include "platform/state/engine_context.h"
#include "platform/state/provider_container.h"

namespace korvanta {

using platform::EngineContext;

namespace {

const QString kTitle = QStringLiteral("รายงานยอดขาย");
const QString kReportsRoute = QStringLiteral("/admin/reports");
constexpr auto kDownloadIcon = MaterialIcon(0xF090);
constexpr auto kShowChartIcon = MaterialIcon(0xE6E1);
constexpr auto kFlameIcon = MaterialIcon(0xE80E);
constexpr auto kSyncIcon = MaterialIcon(0xE627);
constexpr auto kTrendIcon = MaterialIcon(0xE8E5);
constexpr auto kPieIcon = MaterialIcon(0xE6C4);
constexpr auto kInsightsIcon = MaterialIcon(0xF092);
const QColor kBrandRed(0xC5, 0x14, 0x36);

QString money(double baht) { return overviewMoney(baht); }

// A fixed locale, so month names and digits in shift times and file names do not follow the
// device's language.
const QLocale& english() {
    static const QLocale locale(QLocale::English, QLocale::UnitedStates);
    return locale;
}

// "5 Jan 14:30" on the device clock, as the shift screens show it.
QString shiftTime(const DateTime& at) {
    return english().toString(at.toLocal().toQDateTime(), QStringLiteral("d MMM HH:mm"));
}

// No recorded difference gives "-". A surplus gets a plus sign, and a shortfall keeps the minus
// that comes with the formatted number.
QString cashDifferenceText(const CashShift& shift) {
    const std::optional<double> d = shift.cashDifference();
    if (!d) return QStringLiteral("-");
    // The test for an even till is made on the formatted text and not on the double. A remainder
    // too small to be shown then counts as even, and "-0" is what a tiny shortfall can print as.
    const QString text = money(*d);
    // Exact to the satang shown.
    if (text == QLatin1String("0") || text == QLatin1String("-0")) return QStringLiteral("ตรงยอด");
    return *d > 0 ? u'+' + text : text;
}

// Matched by the literal titles that buildStats() uses, so a title reworded there must be changed
// here too, or its card silently gets the receipt icon. The bill count takes that icon on purpose
// of the fall-through. Labels that show() changes later do not matter, as the icon is chosen once.
MaterialIcon statIcon(const QString& title) {
    if (title == QStringLiteral("ยอดขาย")) return MaterialIcon::barChart;
    if (title == QStringLiteral("รอซิงก์")) return kSyncIcon;
    if (title == QStringLiteral("ต้นทุน")) return MaterialIcon::inventory;
    if (title == QStringLiteral("กำไร")) return kTrendIcon;
    if (title == QStringLiteral("มาร์จิ้น")) return kPieIcon;
    return MaterialIcon::receiptLong;
}

// Matched by title as in statIcon(); the shift panel has no line of its own and gets the clock
// from the last return.
MaterialIcon panelIcon(const QString& title) {
    if (title == QStringLiteral("ยอดขายตามช่วงวันที่")) return kShowChartIcon;
    if (title == QStringLiteral("ช่องทางชำระเงิน")) return MaterialIcon::payments;
    if (title == QStringLiteral("สินค้าขายดี")) return kFlameIcon;
    if (title == QStringLiteral("เงินเซนต์สมาชิก")) return MaterialIcon::wallet;
    return MaterialIcon::schedule;
}

// The parent may be null for a label that goes into stack(), whose layout then adopts it.
QLabel* greyLine(const QString& text, const QString& name, QWidget* parent, bool centred = false) {
    auto* l = new QLabel(text, parent);
    l->setObjectName(name);
    l->setWordWrap(true);
    if (centred) {
        l->setAlignment(Qt::AlignCenter);
        l->setMinimumHeight(56);
    }
    PosTheme::thai(PosTheme::color(PosColors::slate), 13).applyTo(l);
    return l;
}

ReportPanel* panel(const QString& name, const QString& title, QWidget* content, QWidget* parent) {
    // A space keeps the subtitle line; the figures set its text.
    auto* p = new ReportPanel(title, QStringLiteral(" "), panelIcon(title), content, parent);
    p->setObjectName(name);
    return p;
}

// The closing stretch keeps the parts at the top when the panel is taller than they are, as can
// happen with two cards side by side.
QWidget* stack(QList<QWidget*> parts) {
    auto* box = new QWidget;
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    for (QWidget* w : parts) column->addWidget(w);
    column->addStretch(1);
    return box;
}

// One tappable line of the export choice: icon, title and detail.
class ExportChoice : public QAbstractButton {
public:
    ExportChoice(MaterialIcon icon, QString title, QString detail, QWidget* parent = nullptr)
        : QAbstractButton(parent), icon_(icon), detail_(std::move(detail)) {
        // The title is stored as the button's text, which Qt also offers to screen readers;
        // paintEvent() draws it from there.
        setText(std::move(title));
        setCursor(Qt::PointingHandCursor);
        setMinimumHeight(64);
    }
    QSize sizeHint() const override { return {320, 64}; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(PosTheme::color(PosColors::line));
        p.setBrush(underMouse() ? PosTheme::color(PosColors::tableHead) : QColor(Qt::white));
        // A 1 px outline falls on the far edge of its rectangle, one pixel past the last column
        // and row. Taking one off keeps the right and bottom sides inside the widget.
        p.drawRoundedRect(rect().adjusted(0, 0, -1, -1), 12, 12);
        p.setFont(materialIconFont(24));
        p.setPen(kBrandRed);
        // The icon is a glyph of the icon font and its value is the character to draw. One
        // char16_t holds it, as the icon values in this file are below 0x10000.
        p.drawText(QRect(12, 0, 32, height()), Qt::AlignCenter, QString(QChar(char16_t(icon_))));
        p.setFont(PosTheme::thai({}, 15, 700).font(font()));
        p.setPen(PosTheme::color(PosColors::ink));
        p.drawText(QRect(56, 0, width() - 64, height()), Qt::AlignLeft | Qt::AlignVCenter, text());
        p.setFont(PosTheme::thai({}, 13).font(font()));
        p.setPen(PosTheme::color(PosColors::slate));
        // The detail shares the title's line from the other end: 56 + (width - 72) stops it 16 px
        // short of the right edge.
        p.drawText(QRect(56, 0, width() - 72, height()), Qt::AlignRight | Qt::AlignVCenter,
                   detail_);
    }

private:
    MaterialIcon icon_;
    QString detail_;
};

// Makes the two export choices. A click closes the route that holds the page with "receipts" or
// "lines" as its result, which is what runExport() gets back and compares, so these words must
// agree with it.
QWidget* exportChoiceBody(QWidget* page, qsizetype receipts, qsizetype lines) {
    auto* body = new QWidget;
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(10);
    auto* head = new QLabel(QStringLiteral("Export รายงานการขาย"), body);
    PosTheme::thai(PosTheme::color(PosColors::ink), 17, 800).applyTo(head);
    column->addWidget(head);
    column->addWidget(greyLine(QStringLiteral("ไฟล์ CSV เปิดด้วย Excel / Google Sheets ได้"),
                               QStringLiteral("overview_export_hint"), body));
    const auto choice = [&](const char* name, MaterialIcon icon, const QString& title,
                            const QString& detail, const QString& value) {
        auto* row = new ExportChoice(icon, title, detail, body);
        row->setObjectName(QString::fromLatin1(name));
        // The value is copied into the connection, since the parameters of `choice` are gone by
        // the time of a click. With the row as context object the connection ends when the row
        // does.
        QObject::connect(row, &QAbstractButton::clicked, row, [page, value] {
            if (platform::Route* route = platform::Route::of(page))
                route->close(platform::RouteResult(value));
        });
        column->addWidget(row);
    };
    choice("overview_export_receipts", MaterialIcon::receiptLong, QStringLiteral("สรุปตามใบเสร็จ"),
           QStringLiteral("%1 ใบเสร็จ").arg(receipts), QStringLiteral("receipts"));
    choice("overview_export_lines", MaterialIcon::inventory,
           QStringLiteral("รายละเอียดสินค้าในใบเสร็จ"), QStringLiteral("%1 รายการสินค้า").arg(lines),
           QStringLiteral("lines"));
    column->addStretch(1);
    return body;
}

// Does nothing when no messenger is found for the page, so a notice is a courtesy and not
// something to rely on.
void notice(QWidget* page, const QString& text) {
    if (PosNoticeMessenger* m = PosNotice::maybeOf(page)) m->showSnackBar({text});
}

}  // namespace

AdminSalesOverviewPage::AdminSalesOverviewPage(EngineContext& ctx, Compute compute, QWidget* parent)
    : QWidget(parent),
      ctx_(&ctx),
      compute_(std::move(compute)),
      figures_([this]() -> ReportComputation<SalesOverviewView>::Job {
          platform::ProviderContainer& cells = ctx_->providers();
          // May be null while no merged list is there yet; the job then computes with no sales,
          // and the size below counts them as zero.
          ReportSalesList::Sales sales = cells.read(periodReportSalesProvider).value();
          // O(1) copies that stay valid while the sources change.
          QList<Product> products = cells.read(catalogIndexProvider).products();
          SalesOverviewInputs in;
          in.period = cells.read(reportPeriodProvider);
          in.approxCostPercent = cells.read(shopSettingsProvider).approxCostPercent;
          in.members = cells.read(membersProvider);
          const ShiftStore& shifts = cells.read(shiftStoreProvider);
          in.openShift = shifts.active();
          // Copies just the newest part the page lists, so a long history is not carried into the
          // job. This takes the store to keep its latest shifts first.
          in.shiftHistory = shifts.history().mid(0, kOverviewShiftHistory);
          // Read once, so all figures of a run are measured from the same moment.
          in.now = ctx_->clock().now();
          // The catalog's costs and the members are read too: a big shop
          // with few sales still computes on a worker.
          const qsizetype size = (sales ? sales->size() : 0) + products.size() + in.members.size();
          // The inner function captures copies and not `this`, so it can run on a worker without
          // touching the page. The size returned with it tells how heavy the job is: 50 sales,
          // 20,000 products and 3,000 members count as 23,050.
          return {[sales = std::move(sales), products = std::move(products), in = std::move(in),
                   compute = compute_] {
                      SalesOverviewView v;
                      try {
                          // Built and dropped here, on the worker.
                          SalesOverviewInputs run = in;
                          // Costs and sales go into the copy because a lambda that is not mutable
                          // sees its captures as const.
                          run.costs = productCostsOf(products);
                          if (sales) run.sales = *sales;
                          v.figures = compute(run);
                      } catch (const std::exception& e) {
                          // The log gets the type of the error alone. The text, with details
                          // redacted, travels in the result, so show() can deal with it like any
                          // other value.
                          platform::debugLog(QStringLiteral("sales overview compute failed: ") +
                                             platform::errorTypeName(e));
                          v.error = platform::redactDetails(platform::errorText(e));
                      }
                      return v;
                  },
                  size};
      }),
      build_(ctx.timers()) {
    setObjectName(QStringLiteral("admin_sales_overview_page"));
    PosChromeAppBarOptions bar;
    bar.backgroundColor = PosTheme::color(PosColors::white);
    bar.onBack = [&ctx] { ctx.providers().read(appRouterProvider).go(kReportsRoute); };
    auto* exportButton = new PosAppBarIconButton(
        kDownloadIcon,
        [this] { platform::detach(exportSales(), QStringLiteral("sales overview export")); },
        QStringLiteral("Export CSV"));
    exportButton->setObjectName(QStringLiteral("overview_export"));
    bar.actions = {exportButton};
    // buildBody() sets column_, to which all the build steps below add, so it has to run before
    // they start.
    workspace_ = new PosWorkspace(new PosChromeAppBar(kTitle, bar), buildBody());
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(workspace_);
    // The cards come in the turns after the frame; figures that land first
    // wait for the last of them.
    build_.start({[this] { buildStats(); }, [this] { buildShift(); }, [this] { buildDates(); },
                  [this] { buildPaymentsAndTop(); }, [this] { buildCredit(); }},
                 [this] {
                     // Covers figures that arrived while cards were still missing: show() turned
                     // them away then, and nothing else would bring them back.
                     if (figures_.value()) show(*figures_.value());
                 });

    figures_.setOnReady([this] {
        if (figures_.value()) show(*figures_.value());
    });
    platform::ProviderContainer& cells = ctx.providers();
    // listen, not watch: a watch would make the list anew on every sale.
    cells.listen(periodReportSalesProvider, this, [this] { inputsChanged(); });
    // The period, the settings, the catalog, the members and the shifts all feed the job, so a
    // change in one of them makes the figures stale. A new input to the job needs a subscription
    // here too.
    cells.watch(reportPeriodProvider, this, [this] { inputsChanged(); });
    cells.watch(shopSettingsProvider, this, [this] { inputsChanged(); });
    cells.watch(catalogRevisionProvider, this, [this] { inputsChanged(); });
    cells.watch(membersProvider, this, [this] { inputsChanged(); });
    cells.listen(shiftStoreProvider, this, [this] { inputsChanged(); });
    // The page is not visible inside its constructor, so this just marks the figures stale. The
    // first request comes from showEvent().
    inputsChanged();
}

// A running export holds its own share of this flag and is not stopped by the page's end. Setting
// it lets the CSV writer see that the page is gone.
AdminSalesOverviewPage::~AdminSalesOverviewPage() { closed_->store(true); }

// Makes the part that is there in the first frame: period, data status, progress line and banner.
// The cards are appended to column_ later.
QWidget* AdminSalesOverviewPage::buildBody() {
    auto* body = new QWidget;
    column_ = new QVBoxLayout(body);
    column_->setSpacing(12);
    column_->addWidget(new ReportPeriodSelector(*ctx_, body));
    column_->addWidget(new ReportDataStatus(*ctx_, false, std::nullopt, body));
    busy_ = new QProgressBar(body);
    busy_->setObjectName(QStringLiteral("overview_busy"));
    // A range from 0 to 0 makes Qt show a busy bar without a percentage.
    busy_->setRange(0, 0);
    busy_->setTextVisible(false);
    busy_->setFixedHeight(3);
    busy_->hide();
    column_->addWidget(busy_);

    intro_ = new ReportIntro(QStringLiteral("รายงานการขาย"), QStringLiteral("ภาพรวมยอดขายสินค้า"),
                             kInsightsIcon, body);
    intro_->setObjectName(QStringLiteral("overview_intro"));
    column_->addWidget(intro_);

    auto* scroll = new QScrollArea;
    scroll->setObjectName(QStringLiteral("overview_scroll"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setWidget(body);
    return scroll;
}

void AdminSalesOverviewPage::buildStats() {
    // column_ is the layout of the scrolled body, so its parent widget is that body; the other
    // build steps get at it the same way.
    QWidget* body = column_->parentWidget();
    QList<QWidget*> cards;
    for (const QString& title :
         {QStringLiteral("ยอดขาย"), QStringLiteral("จำนวนบิล"), QStringLiteral("รอซิงก์"),
          QStringLiteral("ต้นทุน"), QStringLiteral("กำไร"), QStringLiteral("มาร์จิ้น")}) {
        auto* card = new ReportStatCard(title, QStringLiteral("0"), statIcon(title),
                                        title == QStringLiteral("ยอดขาย"));
        // show() addresses these cards by position: 0 sales, 1 bills, 2 waiting upload, 3 cost, 4
        // profit, 5 margin. Reordering the titles above means changing the indexes there.
        stats_.append(card);
        cards.append(card);
    }
    auto* grid = new ReportCardGrid(cards, 240, 3, body);
    grid->setObjectName(QStringLiteral("overview_stats"));
    column_->addWidget(grid);
}

void AdminSalesOverviewPage::buildShift() {
    QWidget* body = column_->parentWidget();
    serviceNote_ = greyLine(QString(), QStringLiteral("overview_service_note"), body);
    // Replaces the size 13 that greyLine() has just set.
    PosTheme::thai(PosTheme::color(PosColors::slate), 12).applyTo(serviceNote_);
    column_->addWidget(serviceNote_);
    auto* link =
        new PosButton(PosButtonKind::text, QStringLiteral("ดูสรุปยอดขาย · ต้นทุน · กำไร"), body);
    link->setObjectName(QStringLiteral("overview_profit_link"));
    link->setMaterialIcon(kShowChartIcon);
    // Captures the engine pointer and not the page, as the jump needs nothing else from it.
    link->setOnPressed([c = ctx_] {
        c->providers().read(appRouterProvider).push(QStringLiteral("/admin/reports/profit"));
    });
    auto* linkRow = new QHBoxLayout;
    linkRow->addStretch(1);
    linkRow->addWidget(link);
    column_->addLayout(linkRow);
    shiftRows_ = new OverviewRowList;
    shiftRows_->setObjectName(QStringLiteral("overview_shift_rows"));
    shiftEmpty_ = greyLine(QStringLiteral("เมื่อปิดกะ ระบบจะบันทึกยอดขาย เงินสด และผลต่างให้อัตโนมัติ"),
                           QStringLiteral("overview_shift_empty"), nullptr);
    shiftCard_ = panel(QStringLiteral("overview_shift"), QStringLiteral("สรุปกะ"),
                       stack({shiftRows_, shiftEmpty_}), body);
    column_->addWidget(shiftCard_);
}

// The chart and the row list show the same day buckets, once as bars and once as text.
void AdminSalesOverviewPage::buildDates() {
    QWidget* body = column_->parentWidget();
    chart_ = new SalesBarChart;
    dateRows_ = new OverviewRowList;
    dateRows_->setObjectName(QStringLiteral("overview_dates_rows"));
    datesCard_ = panel(QStringLiteral("overview_dates"), QStringLiteral("ยอดขายตามช่วงวันที่"),
                       stack({chart_, dateRows_}), body);
    column_->addWidget(datesCard_);
}

void AdminSalesOverviewPage::buildPaymentsAndTop() {
    QWidget* body = column_->parentWidget();
    bars_ = new HorizontalBars;
    bars_->setObjectName(QStringLiteral("overview_payment_bars"));
    paymentRows_ = new OverviewRowList;
    paymentRows_->setObjectName(QStringLiteral("overview_payments_rows"));
    // The two panels have no parent yet, as they go into the card grid and not straight into the
    // body.
    paymentsCard_ = panel(QStringLiteral("overview_payments"), QStringLiteral("ช่องทางชำระเงิน"),
                          stack({bars_, paymentRows_}), nullptr);
    topRows_ = new OverviewRowList;
    topRows_->setObjectName(QStringLiteral("overview_top_rows"));
    topEmpty_ = greyLine(QStringLiteral("หลังชำระเงินจะเห็นอันดับสินค้าที่นี่"),
                         QStringLiteral("overview_top_empty"), nullptr, true);
    topCard_ = panel(QStringLiteral("overview_top"), QStringLiteral("สินค้าขายดี"),
                     stack({topRows_, topEmpty_}), nullptr);
    cardGrid_ = new ReportCardGrid({paymentsCard_, topCard_}, 400, 2, body);
    column_->addWidget(cardGrid_);
}

void AdminSalesOverviewPage::buildCredit() {
    QWidget* body = column_->parentWidget();
    creditRows_ = new OverviewRowList;
    creditRows_->setObjectName(QStringLiteral("overview_credit_rows"));
    creditMore_ = greyLine(QString(), QStringLiteral("overview_credit_more"), nullptr);
    creditEmpty_ = greyLine(QStringLiteral("ไปหน้าสมาชิกเพื่อเติมเงินเซนต์ หรือชำระด้วยเงินเซนต์ที่หน้าขาย"),
                            QStringLiteral("overview_credit_empty"), nullptr);
    creditCard_ = panel(QStringLiteral("overview_credit"), QStringLiteral("เงินเซนต์สมาชิก"),
                        stack({creditRows_, creditMore_, creditEmpty_}), body);
    column_->addWidget(creditCard_);
    // The stretch must stay below the last card, so this step has to remain the last one. A card
    // added after it would be pushed to the bottom of the page.
    column_->addStretch(1);
}

void AdminSalesOverviewPage::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (column_) column_->setContentsMargins(PosResponsive::pagePadding(this));
    // isVisible() is already true inside a show event, so this starts the work that changes on the
    // hidden page could only mark as due.
    inputsChanged();
}

// Marks the figures stale before any early return, so a change that comes while the page is hidden
// is not lost. After the fallback nothing is requested any more.
void AdminSalesOverviewPage::inputsChanged() {
    figures_.markStale();
    // A hidden page asks for nothing; its figures stay stale until shown.
    if (!isVisible() || fallback_) return;
    ReportSalesList& sales = ctx_->providers().read(periodReportSalesProvider);
    // Has to come before computing() is asked: this call may start a merge, and its answer decides
    // whether the figures wait for it.
    sales.request();
    // A merge out: its landing asks again, and the figures are made once.
    if (!sales.computing()) figures_.request();
    // Asked after both requests, since they are what may have started the work.
    busy_->setVisible(sales.computing() || figures_.computing());
}

// Called when figures arrive and again when the last card is built. It fills the same widgets each
// time, so it must set both sides of every choice.
void AdminSalesOverviewPage::show(const SalesOverviewView& v) {
    if (fallback_) return;
    busy_->setVisible(figures_.computing() ||
                      ctx_->providers().read(periodReportSalesProvider).computing());
    // Checked before the cards are, because the fallback needs none of them and an early error
    // should not wait.
    if (v.error) {
        showFallback(*v.error);
        return;
    }
    // Some cards may not exist yet, and the code below uses them without null checks. The end of
    // the build calls show() again.
    if (!build_.finished()) return;
    try {
        const SalesOverviewFigures& f = v.figures;
        const ReportPeriod period = ctx_->providers().read(reportPeriodProvider);
        intro_->subtitleLabel()->setText(QStringLiteral("ภาพรวมยอดขายสินค้า · ") + period.label());

        stats_[0]->setValue(money(f.sales));
        // Both cases set the label. With a setting for voided bills alone, the count of one period
        // would stay on the card in the next.
        stats_[1]->labelLabel()->setText(f.voided > 0
                                             ? QStringLiteral("จำนวนบิล (ยกเลิก %1)").arg(f.voided)
                                             : QStringLiteral("จำนวนบิล"));
        stats_[1]->setValue(QString::number(f.bills));
        // A shop kept on this device never uploads: no backlog to show.
        const SessionPtr session = ctx_->providers().read(sessionProvider);
        // Without a session the card keeps to the upload count.
        const bool local = session && shopNeverSyncs(*ctx_, session->storeId);
        stats_[2]->labelLabel()->setText(local ? QStringLiteral("ที่เก็บข้อมูล")
                                               : QStringLiteral("รอซิงก์"));
        stats_[2]->setValue(local ? QStringLiteral("ในเครื่องนี้") : QString::number(f.waitingUpload));
        stats_[3]->setValue(money(f.cost));
        // Profit and margin are worked out by the figures object from its own totals, not from the
        // rounded texts on the other cards.
        stats_[4]->setValue(money(f.profit()));
        stats_[5]->setValue(f.marginText());
        serviceNote_->setText(f.serviceTotal > 0
                                  ? QStringLiteral("ไม่รวมบริการหน้าร้าน ") + money(f.serviceTotal) +
                                        QStringLiteral(" บาท (เติมเงิน / โอน / ชำระบิล) — ไม่นำไปยื่นภาษี")
                                  : QStringLiteral("บริการหน้าร้านไม่รวมในยอดขาย กำไร และภาษี"));

        // Shift.
        QList<OverviewRow> shift;
        // An open shift puts exactly four rows first. The divider test in the history loop counts
        // on that number.
        if (f.openShift) {
            const CashShift& s = *f.openShift;
            const ShiftSalesSummary& sum = f.openShiftSummary;
            shiftCard_->subtitleLabel()->setText(QStringLiteral("กะเปิดอยู่ · ") +
                                                 shiftTime(s.openedAt) + QStringLiteral(" · ") +
                                                 s.openedByName);
            shift.append({QStringLiteral("เงินตั้งต้น"), QString(), money(s.openingCash)});
            shift.append({QStringLiteral("ยอดขายกะนี้"), QStringLiteral("%1 บิล").arg(sum.salesCount),
                          money(sum.salesTotal)});
            // This row carries two amounts: cash in the detail place and PromptPay in the value
            // place.
            shift.append({QStringLiteral("เงินสด / พร้อมเพย์"), money(sum.cashSales),
                          money(sum.promptPaySales)});
            // PromptPay money never reaches the drawer, so it is left out: an opening 1,000 and
            // cash sales of 2,350 make 3,350.
            shift.append(
                {QStringLiteral("เงินสดที่ควรมี"), QString(), money(s.openingCash + sum.cashSales)});
        } else {
            shiftCard_->subtitleLabel()->setText(
                f.shiftHistory.isEmpty() ? QStringLiteral("ยังไม่เปิดกะ — กดปุ่มธนบัตรที่หน้าขายเพื่อเปิดกะ")
                                         : QStringLiteral("ไม่มีกะที่เปิดอยู่ · แสดงประวัติล่าสุด"));
        }
        for (const CashShift& s : f.shiftHistory) {
            OverviewRow row{shiftTime(s.openedAt) + QStringLiteral(" · ") + s.openedByName,
                            QStringLiteral("%1 บิล · ").arg(s.salesCount) + money(s.salesTotal),
                            cashDifferenceText(s)};
            // The size is 4 just once after an open shift's rows, at the first history row; the
            // next one sees 5. Without the openShift test the fifth row of a plain history would
            // get a line too.
            row.dividerAbove = f.openShift && shift.size() == 4;
            shift.append(std::move(row));
        }
        // Asked before the next statement moves the list away, after which its content can no
        // longer be relied on.
        shiftEmpty_->setVisible(shift.isEmpty());
        shiftRows_->setRows(std::move(shift));

        // Dates.
        datesCard_->subtitleLabel()->setText(
            f.hasActiveSales
                ? QStringLiteral("รวม ") + money(f.bucketTotal)
                : QStringLiteral("ยังไม่มีบิลในเครื่อง — ขายที่หน้าขายแล้วข้อมูลจะโชว์ที่นี่ (เก็บไว้แม้รีเฟรช)"));
        SalesBarData bars;
        QList<OverviewRow> dates;
        // One loop fills the bars and the rows, so the values, labels and sub-labels stay the same
        // length and in the same order.
        for (const DaySales& d : f.buckets) {
            bars.values.append(d.total);
            bars.labels.append(d.barLabel);
            bars.subLabels.append(d.subLabel);
            dates.append({d.rowLabel, QStringLiteral("%1 บิล").arg(d.count), money(d.total)});
        }
        chart_->setData(std::move(bars));
        dateRows_->setRows(std::move(dates));

        // Payments.
        paymentsCard_->subtitleLabel()->setText(
            f.hasActiveSales ? QStringLiteral("%1 ช่องทาง").arg(f.payments.size())
                             : QStringLiteral("ยังไม่มีข้อมูล"));
        QList<BarEntry> entries;
        QList<OverviewRow> pays;
        // The bar and the row of a payment channel get the same colour, which lets the rows serve
        // as the chart's legend.
        for (const PaySales& p : f.payments) {
            entries.append({p.label, p.amount, p.colour});
            pays.append({p.label, QStringLiteral("%1 บิล").arg(p.count), money(p.amount), p.colour});
        }
        bars_->setEntries(std::move(entries));
        paymentRows_->setRows(std::move(pays));

        // Best sellers.
        const qsizetype n = f.topProducts.size();
        topCard_->subtitleLabel()->setText(n > 0 ? QStringLiteral("Top %1 จากยอดในเครื่อง").arg(n)
                                                 : QStringLiteral("ยังไม่มีรายการขาย"));
        QList<OverviewRow> top;
        for (qsizetype i = 0; i < n; ++i) {
            const ProductSales& p = f.topProducts[i];
            // The rank is the position in the list plus one, so the products must come from the
            // computation already sorted. The quantity goes through money() just for its number
            // format.
            top.append({QStringLiteral("%1. ").arg(i + 1) + p.name, money(p.qty) + u' ' + p.unit,
                        money(p.amount)});
        }
        topEmpty_->setVisible(top.isEmpty());
        topRows_->setRows(std::move(top));

        // Member credit.
        const int holders = f.creditHolderCount;
        // The count and the total come from the figures and not from the rows below, which may be
        // a shortened list.
        creditCard_->subtitleLabel()->setText(
            holders > 0 ? QStringLiteral("รวมคงเหลือ ") + money(f.creditTotal) +
                              QStringLiteral(" · %1 คน").arg(holders)
                        : QStringLiteral("ยังไม่มียอดเงินเซนต์"));
        QList<OverviewRow> credit;
        for (const Member& m : f.creditHolders) {
            // A missing name and an empty one are treated alike: the phone number takes the
            // title's place and then stands in both.
            const QString name = m.name.value_or(QString());
            credit.append(
                {name.isEmpty() ? m.phone : name, m.phone, money(m.creditBalance), kBrandRed});
        }
        creditRows_->setRows(std::move(credit));
        // The number is zero or negative when the holders fit in the list; the next line hides the
        // text in that case.
        creditMore_->setText(QStringLiteral("… และอีก %1 คน").arg(holders - kOverviewCreditRows));
        creditMore_->setVisible(holders > kOverviewCreditRows);
        creditEmpty_->setVisible(holders == 0);
    } catch (const std::exception& e) {
        // A failure while filling the cards ends in the same fallback as one in the job, and again
        // just the error's type is logged.
        platform::debugLog(QStringLiteral("sales overview build failed: ") +
                           platform::errorTypeName(e));
        showFallback(platform::redactDetails(platform::errorText(e)));
    }
}

// A one-way step: fallback_ is not cleared here again, and with it set both inputsChanged() and
// show() return early. A second error leaves the first text in place.
void AdminSalesOverviewPage::showFallback(const QString& text) {
    if (fallback_) return;
    // The cards still to come would go into the body that is let go here.
    build_.stop();
    auto* box = new QWidget;
    box->setObjectName(QStringLiteral("overview_fallback"));
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(24, 32, 24, 24);
    column->setSpacing(8);
    auto* heading = new QLabel(QStringLiteral("เปิดรายงานไม่สำเร็จ"), box);
    PosTheme::thai(PosTheme::color(PosColors::ink), 22, 900).applyTo(heading);
    column->addWidget(heading);
    auto* detail = greyLine(text, QStringLiteral("overview_fallback_text"), box);
    // An error text may contain angle brackets, which a QLabel left to guess the format could take
    // for markup.
    detail->setTextFormat(Qt::PlainText);
    column->addWidget(detail);
    column->addStretch(1);
    fallback_ = box;

    PosChromeAppBarOptions bar;
    bar.backgroundColor = PosTheme::color(PosColors::white);
    // The new bar gets a back button but no export button.
    bar.onBack = [c = ctx_] { c->providers().read(appRouterProvider).go(kReportsRoute); };
    auto* replacement = new PosWorkspace(new PosChromeAppBar(kTitle, bar), box);
    layout()->replaceWidget(workspace_, replacement);
    // replaceWidget() neither hides nor deletes the old widget, which stays a child of the page
    // and would be seen until it is gone.
    workspace_->hide();
    // Deletion waits for the event loop because show() may still be on the stack with the old
    // cards in use.
    workspace_->deleteLater();
    workspace_ = replacement;
}

QCoro::Task<void> AdminSalesOverviewPage::exportSales() {
    return runExport(QPointer<AdminSalesOverviewPage>(this));
}

// Static, so that the page is reached through `self` alone. The page can go during any wait, which
// is why `self` is tested after the waits that are followed by a use of it.
QCoro::Task<void> AdminSalesOverviewPage::runExport(QPointer<AdminSalesOverviewPage> self) {
    if (!self) co_return;
    platform::ProviderContainer& cells = self->ctx_->providers();
    // Holds the list as it is at the press; sales that come in while the choice is open are not
    // part of this export.
    const ReportSalesList::Sales sales = cells.read(periodReportSalesProvider).value();
    const ReportPeriod period = cells.read(reportPeriodProvider);
    struct Content {
        QList<Sale> receipts;
        qsizetype lines = 0;
    };
    // A year of sales: chosen and copied on a worker, and let go there too
    // (freeing 100,000 sales would stall the loop).
    struct FreeOnWorker {
        std::shared_ptr<const Content> held;
        // Runs on whichever path ends the coroutine, so an empty period, a cancelled choice and a
        // finished export let go of the bills in the same way. Moving from `held` is allowed
        // although `content` is const, as constness no longer applies during destruction.
        ~FreeOnWorker() {
            platform::freeOnWorker(std::const_pointer_cast<Content>(std::move(held)));
        }
    };
    const FreeOnWorker content{
        co_await platform::onWorker<std::shared_ptr<const Content>>([sales, period] {
            auto c = std::make_shared<Content>();
            // A missing list leaves the content empty, which ends below in the notice that there
            // is nothing to export.
            if (sales) c->receipts = overviewGoodsBills(*sales, period);
            for (const Sale& s : c->receipts) c->lines += s.lines.size();
            return std::shared_ptr<const Content>(std::move(c));
        })};
    if (!self) co_return;
    const qsizetype receipts = content.held->receipts.size();
    // Tells the user before the choice is opened, so nobody picks a format for an empty file.
    if (receipts == 0) {
        notice(self, QStringLiteral("ยังไม่มีใบเสร็จให้ Export"));
        co_return;
    }
    const std::optional<QString> choice = co_await showPosSelectionPage<QString>(
        self, QStringLiteral("ส่งออกรายงานยอดขาย"),
        [receipts, lines = content.held->lines](QWidget* page) {
            return exportChoiceBody(page, receipts, lines);
        });
    // No value means the choice was closed without a pick, and the export ends without a message.
    if (!self || !choice) co_return;
    const QString stamp = english().toString(self->ctx_->clock().now().toQDateTime(),
                                             QStringLiteral("yyyyMMdd-HHmm"));
    const bool lines = *choice == QLatin1String("lines");
    // Joins the kind, the period label and the minute of the export, so exports of the same period
    // made in different minutes get different names.
    const QString name =
        (lines ? QStringLiteral("sales-lines-") : QStringLiteral("sales-receipts-")) +
        period.fileLabel() + u'-' + stamp + QStringLiteral(".csv");
    // The writer holds its own shares of the bills and of the closed flag and does not use the
    // page, so both stay valid if the page is destroyed while the file is being written.
    co_await runReportExportPieces(
        QPointer<QWidget>(self.data()), name,
        [r = content.held, lines, closed = self->closed_](SavedFile& file) {
            return writeSalesCsvPieces(file, lines, r->receipts, closed.get());
        },
        receipts,
        lines ? QStringLiteral("Export รายละเอียดสินค้าแล้ว")
              : QStringLiteral("Export สรุปใบเสร็จแล้ว %1 ใบ"));
}

void registerAdminSalesOverviewPage(EngineContext& ctx) {
    registerRoutePage(ctx, QStringLiteral("/admin/reports/sales"),
                      [](EngineContext& engine, const platform::RouterState&) -> QWidget* {
                          return new AdminSalesOverviewPage(engine);
                      });
}

}  // namespace korvanta
