/*
 * Supplies the shared parts of the shift forms: parsing and formatting of amounts and times, input
 * fields, headings, a scrolling column, a submit button with a spinner and a card of label and
 * value rows. Typed text is filtered while it is entered and parsed separately by readShiftAmount,
 * which accepts more than the filter lets through. Widgets belong to the parent they are given.
 * Child object names are built from the name passed in, so that name has to be set before a helper
 * reads it.
 */
#include "app/features/till/shift/shift_form_kit.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QRegularExpression>
#include <QScrollArea>
#include <QVBoxLayout>
#include <QValidator>
#include <algorithm>
#include <cmath>

#include "app/core/money_format.h"
#include "app/core/ui/material_icons.h"
#include "app/core/ui/pos_button.h"
#include "app/core/ui/pos_spinner.h"
#include "app/core/ui/pos_theme.h"
#include "app/domain/models/money.h"
#include "app/features/till/counter/service_fields.h"
#include "platform/router/route.h"

namespace korvanta {

namespace {

// Together with the two decimals this makes 999999999.99 the largest amount that can be typed.
constexpr int kWholeDigits = 9;
constexpr int kDecimals = 2;

// Drops every character but digits and "."; then accepts only what fits.
class MoneyFilter : public QValidator {
public:
    explicit MoneyFilter(QObject* parent) : QValidator(parent) {}
    // Cleans the text in place before judging it, so a pasted 1,234.50 becomes 1234.50 instead of
    // being refused. An empty text and a lone point are accepted here; readShiftAmount is what
    // turns them down.
    State validate(QString& input, int& pos) const override {
        static const QRegularExpression shape(QRegularExpression::anchoredPattern(
            QStringLiteral("[0-9]{0,%1}(?:\\.[0-9]{0,%2})?").arg(kWholeDigits).arg(kDecimals)));
        const qsizetype before = input.size();
        input.removeIf([](QChar c) { return c != u'.' && (c < u'0' || c > u'9'); });
        // Moves the caret back by the number of characters dropped: from 8 to 7 in the example of
        // 1,234.50. It does not go below the start of the text.
        pos = std::max(0, pos - int(before - input.size()));
        // Invalid makes the line edit refuse the change, so a tenth whole digit, a third decimal
        // or a second point does not appear.
        return shape.match(input).hasMatch() ? Acceptable : Invalid;
    }
};

}  // namespace

QString shiftMoney(double baht) { return formatAdminMoney(baht); }

// Shows the moment in the device's local time, day before month and padded with zeros, so hour 9
// and minute 7 read 09:07.
QString shiftDateTime(const platform::DateTime& at) {
    const platform::DateTime local = at.toLocal();
    return QString::asprintf("%02d/%02d/%04d %02d:%02d", local.day(), local.month(), local.year(),
                             local.hour(), local.minute());
}

// Reads 1,250.50 as 1250.5, and takes "5." and ".5" as well. An empty text, a lone point or any
// other text gives no value, which lets a caller tell a missing amount from zero.
std::optional<double> readShiftAmount(const QString& text) {
    static const QRegularExpression decimal(QRegularExpression::anchoredPattern(
        QStringLiteral("[+-]?(?:[0-9]+(?:\\.[0-9]*)?|\\.[0-9]+)")));
    const QString plain = text.trimmed().remove(QLatin1Char(','));
    if (!decimal.match(plain).hasMatch()) return std::nullopt;
    bool ok = false;
    const double value = plain.toDouble(&ok);
    // Digits alone can still exceed the range of a double, for instance several hundred of them.
    if (!ok || !std::isfinite(value)) return std::nullopt;
    return value;
}

// Positive when more was counted than expected. Both amounts become whole satang before the
// subtraction, so no binary fraction is left in the difference: 950.00 against 1000.00 gives 95000
// - 100000 = -5000.
qint64 drawerDifferenceSatang(double counted, double expected) {
    return money::toSatang(counted) - money::toSatang(expected);
}

QColor shiftRed() { return PosTheme::color(PosColors::roseError); }

QLineEdit* shiftMoneyField(const QString& name, QWidget* parent) {
    auto* edit = new QLineEdit(parent);
    edit->setObjectName(name);
    edit->setValidator(new MoneyFilter(edit));
    edit->setInputMethodHints(Qt::ImhFormattedNumbersOnly);
    edit->setMinimumHeight(PosTheme::kControlHeight);
    selectAllWhenZero(edit);
    return edit;
}

QPlainTextEdit* shiftNoteField(const QString& name, QWidget* parent) {
    auto* edit = new QPlainTextEdit(parent);
    edit->setObjectName(name);
    // Tab leaves the note for the next field instead of inserting a tab character.
    edit->setTabChangesFocus(true);
    const int line = edit->fontMetrics().lineSpacing();
    // Room for two lines of the font in use at creation, plus 24 pixels: a line spacing of 18
    // gives 60. Longer notes scroll inside the field.
    edit->setFixedHeight(2 * line + 24);
    return edit;
}

// Returns the scroll area and hands back, through column, the layout to which the caller adds its
// content. The column pointer must not be null.
QWidget* shiftScroll(QWidget* parent, QVBoxLayout** column) {
    auto* scroll = new QScrollArea(parent);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The nested selector reaches the viewport and the body inside it, so the background behind
    // the scroll area shows through.
    scroll->setStyleSheet(QStringLiteral(
        "QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }"));
    auto* body = new QWidget(scroll);
    *column = new QVBoxLayout(body);
    // The body must have its layout before it is handed over, otherwise Qt does not show it. The
    // scroll area owns the body from here on.
    scroll->setWidget(body);
    return scroll;
}

// Empties a column whose rows are plain widgets. Widgets inside a nested layout would not be
// removed.
void clearShiftRows(QVBoxLayout* rows) {
    while (QLayoutItem* item = rows->takeAt(0)) {
        if (QWidget* w = item->widget()) {
            // Deletion waits for the event loop, so the row is hidden at once; otherwise it could
            // stay visible beside its replacements.
            w->hide();
            w->deleteLater();
        }
        // Taking an item out passes its ownership here, and deleting it does not delete the widget
        // it refers to.
        delete item;
    }
}

// Puts a caption above a field and takes over the field, which becomes a child of the returned
// block. The field needs its object name beforehand, since the caption's name is made from it.
QWidget* shiftLabelled(const QString& label, QWidget* field, QWidget* parent) {
    auto* block = new QWidget(parent);
    auto* column = new QVBoxLayout(block);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    auto* caption = new QLabel(label, block);
    caption->setObjectName(field->objectName() + QStringLiteral("_label"));
    PosTheme::thai(PosTheme::color(PosColors::slate), 13, 600).applyTo(caption);
    // The caption is a separate label, so the field is given the same text for screen readers.
    field->setAccessibleName(label);
    field->setParent(block);
    column->addWidget(caption);
    column->addWidget(field);
    return block;
}

QWidget* shiftHeading(const QString& name, const QString& title, const QString& subtitle,
                      QWidget* parent, QLabel** subtitleOut) {
    auto* block = new QWidget(parent);
    auto* column = new QVBoxLayout(block);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(2);
    auto* row = new QHBoxLayout;
    auto* heading = new QLabel(title, block);
    heading->setObjectName(name + QStringLiteral("_title"));
    PosTheme::thai(PosTheme::color(PosColors::ink), 20, 800).applyTo(heading);
    auto* close = new PosButton(PosButtonKind::text, QString(), block);
    close->setObjectName(name + QStringLiteral("_close"));
    close->setAccessibleName(QStringLiteral("ปิด"));
    close->setMaterialIcon(MaterialIcon::close, 22);
    // The route is looked up when the button is pressed, not when the heading is built, so the
    // block may be placed in its route later. Outside a route the press does nothing.
    close->setOnPressed([block] {
        if (platform::Route* route = platform::Route::of(block)) route->close();
    });
    row->addWidget(heading, 1);
    row->addWidget(close);
    column->addLayout(row);
    auto* line = new QLabel(subtitle, block);
    line->setObjectName(name + QStringLiteral("_subtitle"));
    line->setWordWrap(true);
    PosTheme::thai(PosTheme::color(PosColors::slate), 14).applyTo(line);
    column->addWidget(line);
    // Lets the caller change the subtitle later. The label stays owned by the block, so the
    // pointer is valid only as long as the block is.
    if (subtitleOut) *subtitleOut = line;
    return block;
}

ShiftSubmitButton::ShiftSubmitButton(const QString& name, const QString& label, QWidget* parent)
    : QWidget(parent), label_(label) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    button_ = new PosButton(PosButtonKind::filled, label, this);
    button_->setObjectName(name);
    button_->setMinimumTouchSize({0, PosTheme::kControlHeight});
    button_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    layout->addWidget(button_);
    // The ring is a child of the button but in no layout, so it lies over the button without
    // changing its size, and setBusy has to place it.
    ring_ = new PosSpinner(PosTheme::color(PosColors::white), 18, button_);
    ring_->setObjectName(name + QStringLiteral("_ring"));
    ring_->setAttribute(Qt::WA_TransparentForMouseEvents);
    ring_->hide();
}

// While busy, the new text is only remembered; setBusy(false) puts it on the button.
void ShiftSubmitButton::setLabel(const QString& label) {
    label_ = label;
    if (!busy_) button_->setText(label);
}

// Swaps the label for the ring and disables the button, so a second press cannot submit again
// while the first is running.
void ShiftSubmitButton::setBusy(bool busy) {
    busy_ = busy;
    button_->setText(busy ? QString() : label_);
    button_->setEnabled(!busy);
    ring_->setVisible(busy);
    // Centres the 18 pixel ring using the button's present size: a button 200 wide and 48 high
    // puts it at 91, 15.
    if (busy) ring_->move((button_->width() - 18) / 2, (button_->height() - 18) / 2);
}

SummaryCard::SummaryCard(const QString& name, QWidget* parent) : QWidget(parent), name_(name) {
    setObjectName(name);
    // A plain QWidget subclass does not paint a style sheet background without this attribute.
    setAttribute(Qt::WA_StyledBackground);
    // The rule is tied to the object name, so the border and rounded corners do not spread to the
    // labels and rows inside.
    setStyleSheet(QStringLiteral("QWidget#%1 { background: #FFFFFF; border: 1px solid %2; "
                                 "border-radius: 14px; }")
                      .arg(name, PosTheme::color(PosColors::line).name()));
    column_ = new QVBoxLayout(this);
    column_->setContentsMargins(16, 6, 16, 6);
    column_->setSpacing(0);
}

void SummaryCard::setRows(const Rows& rows) {
    // Equal rows leave the present widgets alone, so repeated refreshes with the same figures
    // rebuild nothing.
    if (rows == rows_) return;
    rows_ = rows;
    clearShiftRows(column_);
    for (qsizetype i = 0; i < rows.size(); ++i) {
        // Dividers stand between rows only: three rows get two dividers. They are not counted in
        // the row names, which run 0, 1, 2.
        if (i > 0) {
            auto* divider = new QFrame(this);
            divider->setFixedHeight(1);
            divider->setStyleSheet(
                QStringLiteral("background: %1;").arg(PosTheme::color(PosColors::line).name()));
            column_->addWidget(divider);
        }
        auto* row = new QWidget(this);
        row->setObjectName(name_ + QStringLiteral("_row_") + QString::number(i));
        auto* line = new QHBoxLayout(row);
        line->setContentsMargins(0, 10, 0, 10);
        auto* label = new QLabel(rows[i].first, row);
        PosTheme::thai(PosTheme::color(PosColors::slate), 14).applyTo(label);
        auto* value = new QLabel(rows[i].second, row);
        value->setObjectName(name_ + QStringLiteral("_value_") + QString::number(i));
        value->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        PosTheme::thai(PosTheme::color(PosColors::ink), 15, 700).applyTo(value);
        line->addWidget(label, 1);
        line->addWidget(value);
        column_->addWidget(row);
    }
}

void showShiftNotice(QWidget* context, const QString& text) { serviceNotice(context, text); }

}  // namespace korvanta
