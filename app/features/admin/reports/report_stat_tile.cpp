/*
 * Draws one report figure as a white rounded card with three stacked labels. The constructor fixes
 * the label text and fonts and starts the value at "0"; set() and setValueColor() later change the
 * contents in place.
 */
#include "app/features/admin/reports/report_stat_tile.h"

#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

#include "app/core/ui/pos_theme.h"

namespace korvanta {

ReportStatTile::ReportStatTile(const QString& label, const QString& sub,
                               std::optional<QColor> color, QWidget* parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("report_stat_tile"));
    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(16, 12, 16, 12);
    col->setSpacing(2);
    label_ = new QLabel(label, this);
    PosTheme::thai(PosTheme::color(PosColors::slate), 13, 600).applyTo(label_);
    value_ = new QLabel(QStringLiteral("0"), this);
    PosTheme::thai(color.value_or(PosTheme::color(PosColors::ink)), 22, 800).applyTo(value_);
    sub_ = new QLabel(sub, this);
    PosTheme::thai(PosTheme::color(PosColors::slate), 12).applyTo(sub_);
    col->addWidget(label_);
    col->addWidget(value_);
    col->addWidget(sub_);
}

// Painted, not styled: a style sheet on each tile made the tax page's twelve
// parse one each on their first polish.
void ReportStatTile::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(PosTheme::color(PosColors::line), 1));
    p.setBrush(QColor(Qt::white));
    // The half pixel inset keeps the 1 px line, centred on its path, inside the widget: at width
    // 100 the path runs from 0.5 to 99.5.
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 14, 14);
}

void ReportStatTile::set(const QString& value, std::optional<QString> sub) {
    value_->setText(value);
    // No sub keeps the present line, while an empty string clears it.
    if (sub) sub_->setText(*sub);
}

void ReportStatTile::setValueColor(const QColor& color) {
    // Repeats the constructor's size and weight, so a change to either belongs in both places.
    PosTheme::thai(color, 22, 800).applyTo(value_);
}

QString ReportStatTile::valueText() const { return value_->text(); }
QString ReportStatTile::subText() const { return sub_->text(); }

}  // namespace korvanta
