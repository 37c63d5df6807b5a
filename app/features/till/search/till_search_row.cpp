#include "app/features/till/search/till_search_row.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QToolButton>

#include "app/features/till/search/till_search.h"

namespace korvanta {

TillSearchRow::Metrics TillSearchRow::metricsFor(int rowWidth, int, qreal, bool, int, int) {
    Metrics m;
    m.boxWidth = rowWidth;
    return m;
}

TillSearchRow::TillSearchRow(TillSearch& search, Actions actions, QWidget* parent)
    : QWidget(parent), search_(search), actions_(std::move(actions)) {
    box_ = new QLineEdit(this);
    box_->setObjectName(QStringLiteral("till_search_box"));
    search_.attachField(box_);
}

QSize TillSearchRow::sizeHint() const { return {480, 64}; }
QSize TillSearchRow::minimumSizeHint() const { return {160, 56}; }
int TillSearchRow::heightForWidth(int) const { return 64; }
void TillSearchRow::resizeEvent(QResizeEvent* event) { QWidget::resizeEvent(event); }
bool TillSearchRow::eventFilter(QObject* watched, QEvent* event) {
    return QWidget::eventFilter(watched, event);
}
TillSearchRow::Metrics TillSearchRow::measure(int width) const {
    return metricsFor(width, width, 1, false, 0, 0);
}
void TillSearchRow::relayout() {}
void TillSearchRow::refresh() {}

}  // namespace korvanta
