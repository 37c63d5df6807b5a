/*
 * Reads and prints the numbers of the loyalty forms and builds their shared rows. Field text goes
 * through readLoyaltyNumber() into a value, and stored values come back as text through
 * formatLoyaltyNumber(), whose output the reader accepts again. The builders derive the names of
 * inner labels from the object name they are given, and return the widgets a page has to fill or
 * read. They connect no signals; reacting to input is left to the page.
 */
#include "app/features/admin/loyalty/loyalty_form_kit.h"

#include <QCheckBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QRegularExpression>
#include <QRegularExpressionValidator>
#include <QVBoxLayout>
#include <cmath>

#include "app/core/ui/pos_switch.h"
#include "app/core/ui/pos_theme.h"

namespace korvanta {

std::optional<double> readLoyaltyNumber(const QString& text) {
    QString plain = text.trimmed();
    plain.remove(u',');
    bool ok = false;
    const double value = plain.toDouble(&ok);
    if (!ok || !std::isfinite(value)) return std::nullopt;
    return value;
}

// 5 gives "5", 5.5 gives "5.50" and 1234.5 gives "1234.50". A value that is not finite gives "0".
QString formatLoyaltyNumber(double value) {
    if (!std::isfinite(value)) return QStringLiteral("0");
    const bool whole = std::fabs(value - std::round(value)) < 1e-9;
    QString text = QString::number(whole ? std::round(value) : value, 'f', whole ? 0 : 2);
    // A tiny negative such as -1e-10 counts as whole and rounds to negative zero, which would
    // print with its sign.
    if (text == QStringLiteral("-0")) text = QStringLiteral("0");
    return text;
}

// The validator limits characters, not shape: "1.2.3" can be typed in a decimal field, and
// readLoyaltyNumber() then gives none. Empty text is allowed, so users of the field must expect
// it. A minus sign cannot be typed, but setText() bypasses the validator.
LoyaltyNumberField::LoyaltyNumberField(bool decimal, QWidget* parent) : QLineEdit(parent) {
    const QString pattern = decimal ? QStringLiteral("[0-9.,]*") : QStringLiteral("[0-9]*");
    setValidator(new QRegularExpressionValidator(
        QRegularExpression(QRegularExpression::anchoredPattern(pattern)), this));
    setInputMethodHints(decimal ? Qt::ImhFormattedNumbersOnly : Qt::ImhDigitsOnly);
    setMinimumHeight(PosTheme::kControlHeight);
}

// The base class runs first because it finishes the click's own cursor and selection work, which
// could undo selectAll(). "0" and "0.00" are selected, so typing replaces them; empty text reads
// as none and is left alone.
void LoyaltyNumberField::mouseReleaseEvent(QMouseEvent* event) {
    QLineEdit::mouseReleaseEvent(event);
    if (isEnabled() && !isReadOnly() && readLoyaltyNumber(text()) == 0.0) selectAll();
}

QWidget* loyaltyInfoBox(MaterialIcon icon, const QStringList& lines, const QString& objectName,
                        QWidget* parent) {
    auto* box = new QFrame(parent);
    box->setObjectName(objectName);
    // The object name becomes part of the selector, so it must be a valid style sheet id. It also
    // keeps the border off the labels inside, which are QFrames too.
    box->setStyleSheet(QStringLiteral("QFrame#%1 { background: %2; border: 1px solid %3; "
                                      "border-radius: %4px; }")
                           .arg(objectName, PosTheme::color(PosColors::paleRose).name(),
                                QColor(0xF5, 0xC6, 0xD0).name())
                           .arg(PosTheme::kControlRadius));
    auto* row = new QHBoxLayout(box);
    row->setContentsMargins(14, 12, 14, 12);
    row->setSpacing(12);
    row->addWidget(materialIconLabel(icon, PosTheme::color(PosColors::crimson), 24, box), 0,
                   Qt::AlignTop);
    auto* column = new QVBoxLayout;
    column->setSpacing(6);
    for (const QString& line : lines) {
        auto* label = new QLabel(line, box);
        label->setWordWrap(true);
        label->setStyleSheet(QStringLiteral("background: transparent; border: none;"));
        PosTheme::thai(PosTheme::color(PosColors::ink), 13, 500).applyTo(label);
        column->addWidget(label);
    }
    row->addLayout(column, 1);
    return box;
}

// The switch itself carries objectName. The subtitle starts empty, under objectName plus
// "_subtitle", for the page to fill as the state changes.
LoyaltySwitchRow loyaltySwitchRow(const QString& title, const QString& objectName,
                                  QWidget* parent) {
    LoyaltySwitchRow out;
    out.row = new QWidget(parent);
    auto* row = new QHBoxLayout(out.row);
    row->setContentsMargins(0, 4, 0, 4);
    row->setSpacing(12);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    auto* heading = new QLabel(title, out.row);
    heading->setWordWrap(true);
    PosTheme::thai(PosTheme::color(PosColors::ink), 16, 700).applyTo(heading);
    texts->addWidget(heading);
    out.subtitle = loyaltyNote(QString(), objectName + QStringLiteral("_subtitle"), out.row);
    texts->addWidget(out.subtitle);
    row->addLayout(texts, 1);
    out.toggle = new PosSwitch(out.row);
    out.toggle->setObjectName(objectName);
    out.toggle->setAccessibleName(title);
    row->addWidget(out.toggle, 0, Qt::AlignVCenter);
    return out;
}

// For "coupon_discount" the edit gets that name, the unit "coupon_discount_suffix" and the help
// text "coupon_discount_help". The edit starts empty.
LoyaltyFieldBlock loyaltyField(const QString& objectName, const QString& label, const QString& help,
                               const QString& suffix, bool decimal, QWidget* parent) {
    LoyaltyFieldBlock out;
    out.block = new QWidget(parent);
    auto* column = new QVBoxLayout(out.block);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    auto* caption = new QLabel(label, out.block);
    caption->setWordWrap(true);
    PosTheme::thai(PosTheme::color(PosColors::slate), 13, 600).applyTo(caption);
    column->addWidget(caption);
    auto* row = new QHBoxLayout;
    row->setSpacing(10);
    out.edit = new LoyaltyNumberField(decimal, out.block);
    out.edit->setObjectName(objectName);
    out.edit->setAccessibleName(label);
    row->addWidget(out.edit, 1);
    auto* unit = new QLabel(suffix, out.block);
    unit->setObjectName(objectName + QStringLiteral("_suffix"));
    PosTheme::thai(PosTheme::color(PosColors::slate), 14, 600).applyTo(unit);
    // Short suffixes ("บาท", "วัน") keep their fields one width.
    unit->setMinimumWidth(40);
    row->addWidget(unit);
    column->addLayout(row);
    // The note already has its font here, which the height limit relies on: with a line spacing of
    // 16 px it is 16 * 2 + 2 = 34.
    QLabel* helpText = loyaltyNote(help, objectName + QStringLiteral("_help"), out.block);
    // Two lines at most.
    helpText->setMaximumHeight(helpText->fontMetrics().lineSpacing() * 2 + 2);
    column->addWidget(helpText);
    return out;
}

QLabel* loyaltyHeading(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setWordWrap(true);
    PosTheme::thai(PosTheme::color(PosColors::ink), 15, 700).applyTo(label);
    return label;
}

QLabel* loyaltyNote(const QString& text, const QString& objectName, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setObjectName(objectName);
    label->setWordWrap(true);
    PosTheme::thai(PosTheme::color(PosColors::slate), 12).applyTo(label);
    return label;
}

// The resizable scroll area makes the card follow the viewport's width, so with no horizontal bar
// long labels wrap instead of running out of sight.
LoyaltyFormColumn loyaltyFormColumn(const QString& cardName, QWidget* parent) {
    auto* scroll = new QScrollArea(parent);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* card = new QWidget(scroll);
    card->setObjectName(cardName);
    card->setStyleSheet(QStringLiteral("QWidget#%1 { background: #FFFFFF; }").arg(cardName));
    auto* outer = new QHBoxLayout(card);
    outer->setContentsMargins(24, 20, 24, 24);
    auto* host = new QWidget(card);
    host->setMaximumWidth(720);
    outer->addStretch(1);
    // The large stretch gives the column nearly all of a narrow page. With 1200 px to share it
    // stops at 720, and the two side stretches split the remaining 480 into 240 each, which
    // centres it.
    outer->addWidget(host, 1000);
    outer->addStretch(1);
    auto* layout = new QVBoxLayout(host);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(14);
    scroll->setWidget(card);
    return {scroll, host, layout};
}

}  // namespace korvanta
