/*
 * Lays out a label and a value in one line, with the text style and fading settled at construction
 * and the texts replaceable later.
 */
#include "app/features/till/cart/summary_row.h"

#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>

#include "app/core/ui/pos_theme.h"

namespace korvanta {

SummaryRow::SummaryRow(const QString& label, const QString& value, bool muted, QWidget* parent)
    : QWidget(parent), label_(new QLabel(label)), value_(new QLabel(value)), muted_(muted) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 2, 0, 2);
    layout->setSpacing(8);
    // Label and value share one style, so they differ in alignment alone.
    const PosTextStyle style = muted ? PosTheme::thai(PosTheme::color(PosColors::ink), 13, 500)
                                     : PosTheme::thai(PosTheme::color(PosColors::ink), 14, 700);
    style.applyTo(label_);
    style.applyTo(value_);
    label_->setObjectName(QStringLiteral("summary_label"));
    value_->setObjectName(QStringLiteral("summary_value"));
    value_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    layout->addWidget(label_, 1);
    layout->addWidget(value_);
    // The effect sits on the row itself, so both labels fade together at 0.55. A row that isn't
    // muted gets no effect at all.
    if (muted) {
        auto* fade = new QGraphicsOpacityEffect(this);
        fade->setOpacity(0.55);
        setGraphicsEffect(fade);
    }
}

void SummaryRow::setTexts(const QString& label, const QString& value) {
    label_->setText(label);
    value_->setText(value);
}

}  // namespace korvanta
