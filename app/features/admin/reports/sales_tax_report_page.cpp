/*
 * Shows the tax figures of the chosen period as tiles above a searchable receipt list, and exports
 * them as CSV. Changes of sales, period, settings, session or search text go through
 * inputsChanged(), which marks the figures stale and asks for new ones while the page is visible.
 * The job in figures_ reuses base_ when its inputs are unchanged, or builds a new SalesTaxBase,
 * and then applies the search text. show() puts the result on screen once the four build stages
 * have filled tiles_, because it addresses the tiles by position. An export holds the view it
 * started with, so later changes on the page leave its rows alone.
 */
#include "app/features/admin/reports/sales_tax_report_page.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QShowEvent>
#include <QVBoxLayout>

#include "app/core/money_format.h"
#include "app/core/providers/app_cells.h"
#include "app/core/report_period.h"
#include "app/core/routing/route_table.h"
#include "app/core/ui/material_icons.h"
#include "app/core/ui/pos_app_bar.h"
#include "app/core/ui/pos_button.h"
#include "app/core/ui/pos_notice.h"
#include "app/core/ui/pos_openers.h"
#include "app/core/ui/pos_record_tile.h"
#include "app/core/ui/pos_responsive.h"
#include "app/core/ui/pos_search_field.h"
#include "app/core/ui/pos_theme.h"
#include "app/core/ui/pos_workspace.h"
#include "app/core/ui/pos_wrap_layout.h"
#include "app/core/ui/report_kit.h"
#include "app/features/admin/reports/report_data_status.h"
#include "app/features/admin/reports/report_export.h"
#include "app/features/admin/reports/report_stat_tile.h"
#include "app/features/admin/reports/sales_adjustment_summary_page.h"
#include "app/features/admin/reports/sales_tax_receipt_list.h"
#include "app/services/reports/report_sales_lists.h"
#include "app/services/routing/app_router_cell.h"
#include "platform/async/async.h"
#include "platform/async/workers.h"
#include "platform/router/route.h"
#include "platform/router/router.h"
#include "platform/state/engine_context.h"
#include "platform/state/provider_container.h"

namespace korvanta {

using platform::EngineContext;

namespace {

const QColor kGreen(0x15, 0x80, 0x3D);
const QColor kAmber(0xB4, 0x53, 0x09);
constexpr auto kDownloadIcon = MaterialIcon(0xF090);
constexpr auto kReturnIcon = MaterialIcon(0xE862);
constexpr int kTileWidth = 250;
// Each of these strings serves as the route result of the export choice, as the end of that
// choice's object name, and as the kind handed to salesTaxFileName(). runExport() compares against
// them, so a new choice needs a branch there too.
const QString kSummary = QStringLiteral("summary");
const QString kReceipts = QStringLiteral("receipts");
const QString kLines = QStringLiteral("lines");

// For sums that are already in baht, such as the two line totals of the split.
QString money(double baht) { return formatAdminMoney(baht); }
// For the totals kept in whole cents: 12345 becomes 123.45 before formatting. Division happens
// here, at display, so the sums themselves stay integers.
QString moneyOfCents(qint64 cents) { return formatAdminMoney(double(cents) / 100); }

QLabel* label(const QString& text, const QString& name, QWidget* parent, int size = 13,
              int weight = 400, QRgb color = PosColors::slate) {
    auto* l = new QLabel(text, parent);
    l->setObjectName(name);
    l->setWordWrap(true);
    PosTheme::thai(PosTheme::color(color), size, weight).applyTo(l);
    return l;
}

// Named by accessible name: the tile's object name carries its look.
ReportStatTile* tile(const QString& name, const QString& title, const QString& sub,
                     std::optional<QColor> color, QWidget* parent) {
    auto* t = new ReportStatTile(title, sub, color, parent);
    t->setAccessibleName(name);
    return t;
}

// Both tiles get stretch 1 and so share the width equally. The layout reparents them to the row,
// whatever parent they were made with.
QWidget* pair(ReportStatTile* a, ReportStatTile* b, QWidget* parent) {
    auto* row = new QWidget(parent);
    auto* h = new QHBoxLayout(row);
    h->setContentsMargins(0, 0, 0, 0);
    h->setSpacing(10);
    h->addWidget(a, 1);
    h->addWidget(b, 1);
    return row;
}

// Content of the export choice page. A tap closes the route that holds the page and hands back one
// of the three kind strings, which the co_await in runExport() receives. The two counts are fixed
// when the page opens.
QWidget* exportChoices(QWidget* page, qsizetype receipts, qsizetype lines) {
    auto* body = new QWidget;
    auto* col = new QVBoxLayout(body);
    col->setSpacing(6);
    col->addWidget(label(QStringLiteral("Export รายงานภาษีขาย"), QStringLiteral("tax_export_head"),
                         body, 16, 800, PosColors::ink));
    col->addWidget(label(QStringLiteral("ตามช่วงเวลา / ค้นหาที่เลือกอยู่ตอนนี้"),
                         QStringLiteral("tax_export_sub"), body));
    // Title, detail line, result and icon of each choice, in display order. The array is local, so
    // whatever a tap needs later has to be copied out of it.
    const struct {
        QString title, details, result;
        MaterialIcon icon;
    } choices[] = {
        {QStringLiteral("สรุปยอดขาย / ใบลดหนี้ / VAT สุทธิ"),
         QStringLiteral("แยกยอดขายก่อนลดหนี้ ยอดลดหนี้ และบิลยกเลิก"), kSummary,
         MaterialIcon::receiptLong},
        {QStringLiteral("สรุปตามใบเสร็จ"), QStringLiteral("%1 ใบเสร็จ").arg(receipts), kReceipts,
         MaterialIcon::receiptLong},
        {QStringLiteral("รายละเอียดสินค้า (มี/ไม่มี VAT)"), QStringLiteral("%1 รายการ").arg(lines),
         kLines, MaterialIcon::inventory},
    };
    for (const auto& c : choices) {
        PosRecordTileOptions options;
        options.framed = true;
        options.leading = materialIconLabel(c.icon, PosTheme::color(PosColors::crimson), 22);
        options.titleText = c.title;
        options.subtitleText = c.details;
        // The result is captured by value because choices is gone by the time of a tap. The route
        // is looked up at the tap, and if the page sits in none, the tap does nothing.
        options.onTap = [page, result = c.result] {
            if (platform::Route* route = platform::Route::of(page))
                route->close(platform::RouteResult(result));
        };
        auto* t = new PosRecordTile(options);
        t->setObjectName(QStringLiteral("tax_export_") + c.result);
        col->addWidget(t);
    }
    col->addStretch(1);
    return body;
}

}  // namespace

AdminSalesTaxReportPage::AdminSalesTaxReportPage(EngineContext& ctx, QWidget* parent)
    : QWidget(parent),
      ctx_(&ctx),
      figures_([this]() -> ReportComputation<SalesTaxView>::Job {
          // Everything the job needs is read here, and the returned closure holds its own copies
          // and shared pointers. It does not capture the page, so it can run on a worker while the
          // page changes or goes away.
          platform::ProviderContainer& cells = ctx_->providers();
          ReportSalesList::Sales period = cells.read(periodReportSalesProvider).value();
          ReportSalesList::Sales all = cells.read(reportSalesProvider).value();
          const ReportPeriod range = cells.read(reportPeriodProvider);
          const SessionPtr session = cells.read(sessionProvider);
          const QString storeId = session ? session->storeId : QString();
          // The field is made in the constructor body, after this lambda is stored, hence the null
          // test.
          const QString search = search_ ? search_->text() : QString();
          // The weight of the job: 300 sales in the period and 5,000 in all give 5,300, and a list
          // not yet there counts as 0. It has to be taken before the moves below empty both
          // pointers.
          const qsizetype size = (period ? period->size() : 0) + (all ? all->size() : 0);
          const QString key = SalesTaxBase::keyOf(range, storeId);
          std::shared_ptr<const SalesTaxBase> base;
          // The lists are compared by address, not by content, so a newly merged list leads to a
          // new build even if its sales are equal. Period and store are compared through the key.
          // The search text is left out on purpose: it is applied to the finished base.
          if (base_ && basePeriodSales_ == period.get() && baseAllSales_ == all.get() &&
              baseKey_ == key)
              base = base_;
          return {[period = std::move(period), all = std::move(all), range, storeId, search,
                   base = std::move(base)] {
                      // With a base at hand just the search step runs, which is what a keystroke
                      // costs. Without one, the base is built from the lists first.
                      std::shared_ptr<const SalesTaxBase> b =
                          base ? base : SalesTaxBase::build(period, all, range, storeId);
                      return SalesTaxView{b->figures(search)};
                  },
                  size};
      }),
      build_(ctx.timers()) {
    setObjectName(QStringLiteral("admin_sales_tax_report_page"));
    auto* body = new QWidget;
    // Kept because the build stages add their widgets to this header after the constructor has
    // returned.
    body_ = body;
    body->setObjectName(QStringLiteral("tax_header"));
    column_ = new QVBoxLayout(body);
    column_->setSpacing(12);

    modeLine_ = label(QString(), QStringLiteral("tax_mode_line"), body);
    column_->addWidget(modeLine_);
    column_->addWidget(new ReportPeriodSelector(ctx, body));
    column_->addWidget(new ReportDataStatus(ctx, false, std::nullopt, body));
    search_ = posSearchField(QStringLiteral("tax_search"),
                             QStringLiteral("ค้นหาเลขใบเสร็จ · สินค้า · ผู้ซื้อ"), body);
    // Each change of the text marks the figures stale and asks again; the sales lists and the key
    // stay the same, so the base is reused.
    connect(search_, &QLineEdit::textChanged, this, [this] { inputsChanged(); });
    column_->addWidget(search_);

    list_ = new TaxReceiptListView;
    list_->setObjectName(QStringLiteral("tax_receipts"));
    list_->setHeader(body);

    PosChromeAppBarOptions bar;
    bar.backgroundColor = PosTheme::color(PosColors::white);
    bar.onBack = [&ctx] {
        ctx.providers().read(appRouterProvider).go(QStringLiteral("/admin/reports"));
    };
    export_ = new PosAppBarIconButton(
        kDownloadIcon,
        [this] { platform::detach(exportTax(), QStringLiteral("sales tax export")); },
        QStringLiteral("Export CSV"));
    export_->setObjectName(QStringLiteral("tax_export"));
    bar.actions = {export_};
    auto* workspace =
        new PosWorkspace(new PosChromeAppBar(QStringLiteral("สรุปรายงานภาษีขาย"), bar), list_);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(workspace);

    // The tiles and notes come in the turns after the frame; figures that
    // land first wait for the last of them.
    build_.start({[this] { buildTiles(); }, [this] { buildEightTiles(); },
                  [this] { buildNotesAndLines(); }, [this] { buildReceiptsHeading(); }},
                 [this] {
                     if (figures_.value()) show(*figures_.value());
                 });

    figures_.setOnReady([this] {
        // The value can be null when nothing has been computed; the page then stays as it is.
        const auto& v = figures_.value();
        if (!v) return;
        // A different base means that the job had to build one. After a mere search change the
        // pointers are equal and the swap is skipped.
        if (v->figures.base != base_) {
            // Its 100,000 search texts are freed off the loop.
            platform::freeOnWorker(
                std::const_pointer_cast<SalesTaxBase>(std::exchange(base_, v->figures.base)));
            // The three marks are taken from the base itself, not from the providers, because the
            // inputs may have moved on while the job ran. They must change together with base_:
            // with old marks beside a new base, the next job could reuse it for the wrong sales or
            // period.
            basePeriodSales_ = base_->periodSales().get();
            baseAllSales_ = base_->allSales().get();
            baseKey_ = base_->key();
            // The search texts, made once the receipts are shown.
            platform::runOnWorker([b = base_] { b->prepareSearch(); }, [] {});
        }
        show(*v);
    });
    platform::ProviderContainer& providers = ctx.providers();
    // listen, not watch: a watch would make the lists anew on every sale.
    providers.listen(periodReportSalesProvider, this, [this] { inputsChanged(); });
    // The whole sales list is an input beside the period's own list, so a change in either one
    // asks again.
    providers.listen(reportSalesProvider, this, [this] { inputsChanged(); });
    providers.watch(reportPeriodProvider, this, [this] { inputsChanged(); });
    // The settings supply the wording of the mode line, which inputsChanged() writes anew.
    providers.watch(shopSettingsProvider, this, [this] { inputsChanged(); });
    // The store id is part of the base key, so another store's session leads to a new base.
    providers.watch(sessionProvider, this, [this] { inputsChanged(); });
    // The page is not visible yet, so this call writes the mode line and marks the figures stale.
    // The request itself comes from showEvent().
    inputsChanged();
}

AdminSalesTaxReportPage::~AdminSalesTaxReportPage() {
    // A year's tax base: let go on a worker, as the list lets go of its receipts.
    platform::freeOnWorker(std::const_pointer_cast<SalesTaxBase>(std::move(base_)));
}

// First build stage. It fills places 0 and 1 of tiles_; the next stage appends 2 to 9 and the
// third 10 and 11. show() relies on these places, so the stages must keep their order.
void AdminSalesTaxReportPage::buildTiles() {
    const QColor brand = PosTheme::color(PosColors::crimson);
    tiles_ = {tile(QStringLiteral("tax_net_total"), QStringLiteral("ยอดขายสุทธิหลังลดหนี้"),
                   QStringLiteral("0 บิลขาย · 0 ใบลดหนี้"), std::nullopt, body_),
              tile(QStringLiteral("tax_net_vat"), QStringLiteral("VAT สุทธิหลังลดหนี้"),
                   QStringLiteral("จากเอกสารที่บันทึกไว้"), brand, body_)};
    column_->addWidget(pair(tiles_[0], tiles_[1], body_));
}

void AdminSalesTaxReportPage::buildEightTiles() {
    // The order has to match the array of amounts in show(): entry n here becomes tiles_[2 + n].
    // The zero counts in the subtitles are placeholders until the first figures are shown.
    const std::pair<QString, QString> eight[] = {
        {QStringLiteral("ยอดขายก่อนลดหนี้"), QStringLiteral("ไม่รวมบิลที่ยกเลิก")},
        {QStringLiteral("VAT ก่อนลดหนี้"), QStringLiteral("ตามใบเสร็จเดิม")},
        {QStringLiteral("มูลค่าลดหนี้ก่อน VAT"), QStringLiteral("0 ใบลดหนี้")},
        {QStringLiteral("VAT ที่ลดจากใบลดหนี้"), QStringLiteral("หักในวันที่ออกใบลดหนี้")},
        {QStringLiteral("ยอดลดหนี้รวม VAT"), QStringLiteral("คืน / ยกเลิกรายสินค้า")},
        {QStringLiteral("มูลค่าสุทธิก่อน VAT"), QStringLiteral("รวมยอดยกเว้น VAT")},
        {QStringLiteral("บิลยกเลิก (อ้างอิง)"), QStringLiteral("0 บิล · ไม่หักซ้ำ")},
        {QStringLiteral("VAT บิลยกเลิก (อ้างอิง)"), QStringLiteral("ตัดออกจากยอดขายแล้ว")},
    };
    auto* wrapBox = new QWidget(body_);
    auto* wrap = new PosWrapLayout(wrapBox, 8, 8);
    wrap->setContentsMargins(0, 0, 0, 0);
    int n = 0;
    for (const auto& [title, sub] : eight) {
        ReportStatTile* t =
            tile(QStringLiteral("tax_tile_%1").arg(n++), title, sub, std::nullopt, wrapBox);
        // A fixed width makes the tiles line up in columns when they wrap: with gaps of 8, three
        // in a row take 3 * 250 + 2 * 8 = 766 pixels, and a fourth needs 1,024.
        t->setFixedWidth(kTileWidth);
        wrap->addWidget(t);
        tiles_.append(t);
    }
    column_->addWidget(wrapBox);
}

// Third build stage: status, note, the button to the adjustment summary, and the two line tiles.
void AdminSalesTaxReportPage::buildNotesAndLines() {
    auto* allTime = new ReportDataStatus(*ctx_, true, std::nullopt, body_);
    allTime->setObjectName(QStringLiteral("tax_all_time_status"));
    column_->addWidget(allTime);
    column_->addWidget(label(QStringLiteral("ยอดสุทธิ = ยอดขายก่อนลดหนี้ - ใบลดหนี้ในช่วงที่เลือก "
                                            "บิลยกเลิกตัดออกจากยอดขายแล้ว ไม่หักอีกครั้ง"),
                             QStringLiteral("tax_note"), body_, 12));
    auto* adjust =
        new PosButton(PosButtonKind::filled, QStringLiteral("สรุปยกเลิกสินค้า / ใบลดหนี้"), body_);
    adjust->setObjectName(QStringLiteral("tax-adjustment-summary"));
    adjust->setMaterialIcon(kReturnIcon);
    adjust->setOnPressed([this] { openAdjustmentSummary(); });
    auto* adjustRow = new QHBoxLayout;
    adjustRow->addWidget(adjust);
    // The stretch takes up the rest of the row, so the button keeps its own width instead of
    // filling the page.
    adjustRow->addStretch(1);
    column_->addLayout(adjustRow);

    const QString linesSub = QStringLiteral("0 รายการ · ก่อนส่วนลดท้ายบิล");
    tiles_.append(tile(QStringLiteral("tax_vat_lines"), QStringLiteral("ยอดรายการมี VAT"), linesSub,
                       kGreen, body_));
    tiles_.append(tile(QStringLiteral("tax_exempt_lines"), QStringLiteral("ไม่มี VAT / ยกเว้น"),
                       linesSub, kAmber, body_));
    // Places 10 and 11 exist because the two earlier stages have put ten tiles in front. Adding or
    // removing a tile there moves these numbers, here and in show().
    column_->addWidget(pair(tiles_[10], tiles_[11], body_));
}

// Last build stage. heading_ and empty_ are null before it, which is one more reason why show()
// waits for the whole build.
void AdminSalesTaxReportPage::buildReceiptsHeading() {
    heading_ = label(QString(), QStringLiteral("tax_heading"), body_, 16, 800, PosColors::ink);
    column_->addWidget(heading_);
    auto* empty = new QWidget(body_);
    empty->setObjectName(QStringLiteral("tax_empty"));
    empty->setAttribute(Qt::WA_StyledBackground, true);
    // The selector names this one widget. A bare QWidget rule would also match the labels inside
    // and draw a border round each of them.
    empty->setStyleSheet(
        QStringLiteral("QWidget#tax_empty { background: #FFFFFF; border: 1px solid %1;"
                       " border-radius: 12px; }")
            .arg(PosTheme::color(PosColors::line).name()));
    auto* emptyColumn = new QVBoxLayout(empty);
    emptyColumn->setContentsMargins(16, 20, 16, 20);
    for (const QString& text : {QStringLiteral("ขายที่หน้าขายแล้วข้อมูลภาษีจะโชว์ที่นี่"),
                                QStringLiteral("สินค้าที่ติ๊ก “มี VAT” จะนับเป็นฐานภาษีขาย")}) {
        QLabel* l = label(text, QStringLiteral("tax_empty_line"), empty, 14);
        l->setAlignment(Qt::AlignCenter);
        emptyColumn->addWidget(l);
    }
    empty_ = empty;
    column_->addWidget(empty_);
}

// The padding is worked out when the page is shown. Its sides go to the list, so that header and
// receipts share one margin, while the top goes to the header column alone.
void AdminSalesTaxReportPage::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    const QMargins pad = PosResponsive::pagePadding(this);
    column_->setContentsMargins(0, pad.top(), 0, 12);
    list_->setSideMargins(pad.left(), pad.right());
    // The page counts as visible by now, so figures left stale while it was hidden are asked for
    // here.
    inputsChanged();
}

void AdminSalesTaxReportPage::toggleExpanded(int row) { list_->toggle(row); }

// The common path for every changed input. The mode line is refreshed even on a hidden page; the
// costly part is held back until the page is visible and both sales lists are settled.
void AdminSalesTaxReportPage::inputsChanged() {
    const auto& v = figures_.value();
    // Uses the excluded count of the last figures, or 0 before the first ones. show() writes the
    // line again with the new count.
    modeLine_->setText(taxExcludedLine(vatModeText(ctx_->providers().read(shopSettingsProvider)),
                                       v ? v->figures.excluded : 0));
    figures_.markStale();
    // A hidden page asks for nothing; its figures stay stale until shown.
    if (!isVisible()) return;
    platform::ProviderContainer& cells = ctx_->providers();
    ReportSalesList& period = cells.read(periodReportSalesProvider);
    ReportSalesList& all = cells.read(reportSalesProvider);
    // Both lists are asked before either is tested, so two merges that are due can run side by
    // side rather than one after the other.
    period.request();
    all.request();
    // A merge out: its landing asks again, and the tax base is built once.
    if (period.computing() || all.computing()) return;
    figures_.request();
}

// Called when figures land and again at the end of the build. Before that end it returns at once,
// since tiles_ is still short and heading_ and empty_ are null.
void AdminSalesTaxReportPage::show(const SalesTaxView& v) {
    if (!build_.finished()) return;
    const SalesTaxFigures& f = v.figures;
    const SalesTaxTotals& t = f.totals;
    modeLine_->setText(
        taxExcludedLine(vatModeText(ctx_->providers().read(shopSettingsProvider)), f.excluded));
    tiles_[0]->set(moneyOfCents(t.netTaxTotalCents),
                   QStringLiteral("%1 บิลขาย · %2 ใบลดหนี้").arg(t.salesCount).arg(t.creditCount));
    tiles_[1]->set(moneyOfCents(t.netVatCents));
    // Same order as the titles in buildEightTiles(), all in cents.
    const qint64 eight[] = {t.grossTaxTotalCents, t.grossVatCents,    t.creditNetCents,
                            t.creditVatCents,     t.creditTotalCents, t.netBeforeVatCents,
                            t.cancelledTaxCents,  t.cancelledVatCents};
    for (int i = 0; i < 8; ++i) tiles_[2 + i]->set(moneyOfCents(eight[i]));
    // Places 4 and 8 are the third and seventh of the eight. They are written a second time
    // because their subtitles carry a document count.
    tiles_[4]->set(moneyOfCents(t.creditNetCents), QStringLiteral("%1 ใบลดหนี้").arg(t.creditCount));
    tiles_[8]->set(moneyOfCents(t.cancelledTaxCents),
                   QStringLiteral("%1 บิล · ไม่หักซ้ำ").arg(t.cancelledCount));
    const QString linesSub = QStringLiteral("%1 รายการ · ก่อนส่วนลดท้ายบิล");
    // The split sums are in baht, unlike the totals above, so they go through money(). Sent
    // through moneyOfCents(), 500 would show as 5.
    tiles_[10]->set(money(f.split.vatSum), linesSub.arg(f.split.vatCount));
    tiles_[11]->set(money(f.split.exemptSum), linesSub.arg(f.split.exemptCount));
    // The receipts are those left after the search, so a search without a match shows the same box
    // as a period without sales.
    const bool any = !f.receipts.isEmpty();
    heading_->setText(any ? QStringLiteral("รายละเอียดตามใบเสร็จ")
                          : QStringLiteral("ยังไม่มีใบเสร็จในช่วงนี้"));
    empty_->setVisible(!any);
    // This pointer shares ownership of the whole view but points at the list inside it. Nothing is
    // copied, and the view lives as long as the receipt list holds the pointer. It depends on v
    // being the current value of figures_, as it is for both callers.
    list_->setReceipts(std::shared_ptr<const QList<const Sale*>>(figures_.value(), &f.receipts));
}

// Takes the current period and search text along, so the other page can start from the same
// selection.
void AdminSalesTaxReportPage::openAdjustmentSummary() {
    SalesAdjustmentSummaryArgs args{ctx_->providers().read(reportPeriodProvider), search_->text()};
    ctx_->providers()
        .read(appRouterProvider)
        .push(QStringLiteral("/admin/reports/adjustment-summary"), args);
}

QCoro::Task<void> AdminSalesTaxReportPage::exportTax() {
    // The work sits in a static coroutine with a QPointer because the page may be destroyed while
    // it is suspended. A member coroutine would come back to a dangling this.
    return runExport(QPointer<AdminSalesTaxReportPage>(this));
}

QCoro::Task<void> AdminSalesTaxReportPage::runExport(QPointer<AdminSalesTaxReportPage> self) {
    if (!self) co_return;
    // Holds the view for the whole export. A search or a new sale during the choice page changes
    // figures_, but not the rows written from here.
    const std::shared_ptr<const SalesTaxView> v = self->figures_.value();
    // No receipts alone is not enough to refuse: if the figures still report documents, the choice
    // page opens with a receipt count of 0.
    if (!v || (v->figures.receipts.isEmpty() && !v->figures.hasDocuments)) {
        PosNotice::of(self).showSnackBar({.text = QStringLiteral("ยังไม่มีใบเสร็จในช่วงนี้ให้ Export")});
        co_return;
    }
    const qsizetype receipts = v->figures.receipts.size();
    const qsizetype lines = v->figures.lineCount;
    const std::optional<QString> choice = co_await showPosSelectionPage<QString>(
        self, QStringLiteral("ส่งออกรายงานภาษีขาย"),
        [receipts, lines](QWidget* page) { return exportChoices(page, receipts, lines); });
    // After the wait the page may be gone, and the choice is empty if none was made. Nothing of
    // the page may be touched before this test.
    if (!self || !choice) co_return;
    const ReportPeriod period = self->ctx_->providers().read(reportPeriodProvider);
    const QString fileName =
        salesTaxFileName(*choice, period, self->ctx_->clock().now().toQDateTime());
    if (*choice == kSummary) {
        co_await runReportExport(
            QPointer<QWidget>(self.data()), fileName,
            [v] { return v->figures.summary.taxSummaryCsv(); }, 10,
            QStringLiteral("Export สรุปภาษีและใบลดหนี้แล้ว"));
    } else if (*choice == kReceipts || *choice == kLines) {
        // A year's file, written in pieces on the worker, never held whole.
        const bool byLine = *choice == kLines;
        // Receipts and lines share one writer; byLine selects the row kind, and with it the row
        // count and the closing message.
        co_await runReportExportPieces(
            QPointer<QWidget>(self.data()), fileName,
            [v, byLine](SavedFile& file) {
                return writeSalesCsvPieces(file, byLine, v->figures.receiptCopies());
            },
            byLine ? lines : receipts,
            byLine ? QStringLiteral("Export รายละเอียดสินค้าแล้ว")
                   : QStringLiteral("Export สรุปใบเสร็จแล้ว %1 ใบ"));
    }
}

void registerAdminSalesTaxReportPage(EngineContext& ctx) {
    // The router calls this factory for a visit to the path. The page takes its state from the
    // providers, so the router state stays unused.
    registerRoutePage(ctx, QStringLiteral("/admin/reports/sales-tax"),
                      [](EngineContext& engine, const platform::RouterState&) -> QWidget* {
                          return new AdminSalesTaxReportPage(engine);
                      });
}

}  // namespace korvanta
