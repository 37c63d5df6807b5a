/*
 * Shows how far the cloud loads behind a report have come, as a column of labels and a thin bar
 * that all start hidden. The constructor derives from the report kind which provider states
 * matter, watches just those and runs refresh() once. A change in a watched provider runs
 * refresh() again, which reads the states anew and sets the visibility of each line, so the widget
 * keeps no load state of its own.
 */
#include "app/features/admin/reports/report_data_status.h"

#include <QLabel>
#include <QProgressBar>
#include <QVBoxLayout>

#include "app/core/ui/pos_theme.h"
#include "app/services/reports/report_sales_cells.h"
#include "app/services/reports/report_supplement.h"
#include "platform/state/engine_context.h"
#include "platform/state/provider_container.h"

namespace korvanta {

namespace {

const QColor kOrange(0xC2, 0x41, 0x0C);

QLabel* line(const QString& name, const QColor& color, QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setObjectName(name);
    label->setWordWrap(true);
    PosTheme::thai(color, 12, 500).applyTo(label);
    // Hidden explicitly, so that showing the parent does not bring the line up with it.
    label->hide();
    return label;
}

}  // namespace

ReportDataStatus::ReportDataStatus(platform::EngineContext& ctx, bool allTime,
                                   std::optional<ShopReportKind> kind, QWidget* parent)
    : QWidget(parent), ctx_(&ctx), allTime_(allTime), kind_(kind) {
    setObjectName(QStringLiteral("report_data_status"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 4, 0, 4);
    column->setSpacing(4);
    const QColor grey = PosTheme::color(PosColors::slate);
    supplementLoading_ = line(QStringLiteral("report_status_supplement_loading"), grey, this);
    supplementLoading_->setText(QStringLiteral("กำลังโหลดสมาชิก ค่าใช้จ่าย กะ และการเบิกสินค้าจากคลาวด์"));
    supplementFailed_ = line(QStringLiteral("report_status_supplement_failed"), kOrange, this);
    supplementFailed_->setText(QStringLiteral("ข้อมูลประกอบจากคลาวด์ยังไม่ครบ แสดงรายการที่มีในเครื่อง"));
    salesBar_ = new QProgressBar(this);
    salesBar_->setObjectName(QStringLiteral("report_status_sales_bar"));
    // Minimum and maximum both 0 make Qt draw a busy indicator; refresh() has only a loading flag,
    // not a share done.
    salesBar_->setRange(0, 0);
    salesBar_->setTextVisible(false);
    salesBar_->setFixedHeight(3);
    salesBar_->hide();
    salesLoading_ = line(QStringLiteral("report_status_sales_loading"), grey, this);
    salesLoading_->setText(QStringLiteral("กำลังโหลดใบเสร็จย้อนหลังจากคลาวด์ · ยอดยังอาจไม่ครบ"));
    salesError_ = line(QStringLiteral("report_status_sales_error"), kOrange, this);
    salesLoaded_ = line(QStringLiteral("report_status_sales_loaded"), grey, this);
    for (QWidget* w :
         {static_cast<QWidget*>(supplementLoading_), static_cast<QWidget*>(supplementFailed_),
          static_cast<QWidget*>(salesBar_), static_cast<QWidget*>(salesLoading_),
          static_cast<QWidget*>(salesError_), static_cast<QWidget*>(salesLoaded_)})
        column->addWidget(w);

    platform::ProviderContainer& providers = ctx.providers();
    // allTime_ picks the source here and again in refresh(). The two choices must match, or the
    // widget would read one provider while waiting for changes in the other.
    if (followsSales()) {
        if (allTime_)
            providers.watch(reportSalesSourceProvider, this, [this] { refresh(); });
        else
            providers.watch(periodReportSalesSourceProvider, this, [this] { refresh(); });
    }
    if (followsSupplement())
        providers.watch(reportSupplementForKindProvider(*kind_), this, [this] { refresh(); });
    refresh();
}

bool ReportDataStatus::followsSales() const { return !kind_ || reportNeedsSales(*kind_); }

bool ReportDataStatus::followsSupplement() const {
    // kind_ is dereferenced on the right, so the test that it is set must come first; callers
    // dereference it only after a true answer.
    return kind_ && !reportCollections(*kind_).isEmpty();
}

void ReportDataStatus::refresh() {
    platform::ProviderContainer& providers = ctx_->providers();
    bool supplementLoading = false;
    bool supplementFailed = false;
    if (followsSupplement()) {
        const ReportSupplementState s = providers.read(reportSupplementForKindProvider(*kind_));
        supplementLoading = s.loading;
        // A new load hides the earlier error, so the supplement's two lines never show together.
        supplementFailed = !s.loading && bool(s.error);
    }
    supplementLoading_->setVisible(supplementLoading);
    supplementFailed_->setVisible(supplementFailed);

    ReportSalesState sales;
    if (followsSales())
        sales = (allTime_ ? providers.read(reportSalesSourceProvider)
                          : providers.read(periodReportSalesSourceProvider))
                    .state();
    salesBar_->setVisible(sales.loading);
    salesLoading_->setVisible(sales.loading);
    // Unlike the supplement's failure, a sales error shows even while loading is set.
    salesError_->setVisible(sales.error.has_value());
    if (sales.error) salesError_->setText(*sales.error);
    // Without loadedAt the line stays away, so a source that is merely idle is not reported as
    // complete.
    const bool loaded = !sales.loading && !sales.error && sales.loadedAt.has_value();
    salesLoaded_->setVisible(loaded);
    if (loaded)
        salesLoaded_->setText(
            QStringLiteral("โหลดประวัติคลาวด์ครบแล้ว %1 บิล · รวมรายการในเครื่องที่ยังรอซิงค์")
                .arg(sales.sales->size()));
}

// isHidden() tells whether the line itself was hidden, so the answer holds even before the window
// is shown, when isVisible() would be false for every line.
QStringList ReportDataStatus::shownLines() const {
    QStringList out;
    for (QLabel* l :
         {supplementLoading_, supplementFailed_, salesLoading_, salesError_, salesLoaded_})
        if (!l->isHidden()) out.append(l->text());
    return out;
}

bool ReportDataStatus::salesBarShown() const { return !salesBar_->isHidden(); }

}  // namespace korvanta
