/*
 * Works out a 60:40 split from the government's part and shows it as the amount is typed. Each
 * edit is parsed to whole satang, split, formatted and written to five labels, then reported
 * through a callback; text that is no amount resets the labels and calls the other callback. Money
 * stays in integers throughout, so no floating-point rounding enters. The widget never closes
 * itself: its button only calls onClose.
 */
#include "app/features/till/sheets/thai_help_calculator.h"

#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QRegularExpression>
#include <QRegularExpressionValidator>
#include <QTimer>
#include <QVBoxLayout>

#include "app/core/money_format.h"
#include "app/core/ui/material_icons.h"
#include "app/core/ui/pos_button.h"
#include "app/core/ui/pos_theme.h"
#include "platform/errors/errors.h"

namespace korvanta {

namespace {

// Compared with the height of the whole window, not of this widget.
constexpr int kCompactBelow = 760;
const QString kNoAmount = QStringLiteral("—");

}  // namespace

// Reads baht text as satang, or gives nullopt when the whole text does not fit the pattern. A
// digit must come before the point, so ".5" and the empty text fail, as does "1.234"; "12." passes
// as 1200. Nine whole digits at most keep the result below 100,000,000,000 satang, far inside
// qint64.
std::optional<qint64> parseSplitAmount(const QString& text) {
    // [0-9], not \d: Thai digits would pass \d and the arithmetic cannot read them.
    static const QRegularExpression pattern(
        QRegularExpression::anchoredPattern(QStringLiteral("([0-9]{1,9})(?:\\.([0-9]{0,2}))?")));
    const QRegularExpressionMatch m = pattern.match(text);
    if (!m.hasMatch()) return std::nullopt;
    const qint64 whole = m.captured(1).toLongLong();
    // A missing decimal group is captured as an empty string, so "12" pads to "00". Padding on the
    // right makes "12.5" read as 50 satang, giving 1250; without it the 5 would count as 5 satang.
    QString decimals = m.captured(2);
    while (decimals.size() < 2) decimals.append(u'0');
    return whole * 100 + decimals.toLongLong();
}

// The input is the 60% part, not the bill. Zero is valid and gives a split of zeros; a negative
// amount throws.
ThaiHelpSplit calculateFromGovernment(qint64 satang) {
    if (satang < 0)
        throw platform::ArgumentError(
            QStringLiteral("satang: must not be negative (%1)").arg(satang));
    ThaiHelpSplit split;
    split.government = satang;
    // The 40% part is two thirds of the 60% part, rounded to the nearest satang by adding 1 before
    // the division. For 100 satang, 201 / 3 gives 67 (exact 66.67); for 50, 101 / 3 gives 33
    // (exact 33.33). Thirds never land on a half, so there are no ties to settle.
    split.customer = (2 * satang + 1) / 3;
    // Summed from the two rounded parts rather than computed separately, so the figures shown
    // always add up.
    split.total = split.government + split.customer;
    return split;
}

// Drops needless decimals: 1200 gives "12", 1250 gives "12.5" and 1205 gives "12.05".
QString formatSplitBaht(qint64 satang) {
    // The sign is set aside first because integer division would lose it: -50 / 100 is 0, yet the
    // text must be "-0.5".
    const bool negative = satang < 0;
    const qint64 abs = negative ? -satang : satang;
    QString text = groupThousands(QString::number(abs / 100));
    const qint64 cents = abs % 100;
    if (cents != 0) {
        // Zero-padding to two digits keeps 5 satang as "05" instead of "5", which would read as
        // 50. Cents are not zero here, so at most one trailing zero can be chopped.
        QString decimals = QStringLiteral("%1").arg(cents, 2, 10, QLatin1Char('0'));
        if (decimals.endsWith(u'0')) decimals.chop(1);
        text += u'.' + decimals;
    }
    return negative ? u'-' + text : text;
}

// Builds the split as four lines of plain text. A negative amount throws, as it does in
// calculateFromGovernment.
QString thaiHelpDisplayMessage(qint64 satang) {
    const ThaiHelpSplit split = calculateFromGovernment(satang);
    return QStringLiteral("ไทยช่วยไทย 60:40\n") + QStringLiteral("ส่วนรัฐ 60%: ") +
           formatSplitBaht(split.government) + QStringLiteral(" บาท\n") +
           QStringLiteral("ลูกค้าจ่าย 40%: ") + formatSplitBaht(split.customer) +
           QStringLiteral(" บาท\n") + QStringLiteral("ยอดรวมที่ใช้ได้: ") +
           formatSplitBaht(split.total) + QStringLiteral(" บาท");
}

// ---- the dialog content ----------------------------------------------------

namespace {

// Wraps by default, so a label that must stay on one line has to turn wrapping off afterwards.
QLabel* styled(const QString& text, const PosTextStyle& style, QWidget* parent,
               const char* name = nullptr) {
    auto* label = new QLabel(text, parent);
    style.applyTo(label);
    label->setWordWrap(true);
    if (name) label->setObjectName(QLatin1String(name));
    return label;
}

// Hands the value label back through the out parameter so that changed() can rewrite it later; the
// frame owns the label. The stylesheet is bound to the frame's object name, which keeps the border
// off the labels inside.
QFrame* tile(const QString& title, QLabel** value, const char* name, QWidget* parent) {
    auto* frame = new QFrame(parent);
    frame->setObjectName(QStringLiteral("thai_help_tile"));
    frame->setStyleSheet(
        QStringLiteral("QFrame#thai_help_tile { background: white; border: 1px solid "
                       "#DCE2EB; border-radius: 16px; }"));
    auto* layout = new QVBoxLayout(frame);
    layout->setContentsMargins(14, 10, 14, 10);
    layout->setSpacing(2);
    layout->addWidget(
        styled(title, PosTextStyle::of(PosTheme::color(PosColors::slate), 13), frame));
    *value =
        styled(kNoAmount, PosTextStyle::of(PosTheme::color(PosColors::ink), 20, 700), frame, name);
    layout->addWidget(*value);
    return frame;
}

}  // namespace

// Any of the callbacks may be empty; each is checked before it is called. The field starts empty
// and is connected last, so no amount callback runs during construction and the labels start on
// the placeholder.
ThaiHelpCalculator::ThaiHelpCalculator(std::function<void(qint64)> onAmount,
                                       std::function<void()> onNoAmount,
                                       std::function<void()> onClose, QWidget* parent)
    : QWidget(parent),
      onAmount_(std::move(onAmount)),
      onNoAmount_(std::move(onNoAmount)),
      onClose_(std::move(onClose)) {
    setObjectName(QStringLiteral("thai_help_calculator"));
    column_ = new QVBoxLayout(this);
    column_->setContentsMargins(22, 20, 22, 20);
    column_->setSpacing(14);

    auto* head = new QHBoxLayout;
    auto* wallet = new QLabel(this);
    wallet->setText(QString(QChar(char16_t(0xE850))));  // account_balance_wallet
    wallet->setFont(materialIconFont(26));
    wallet->setStyleSheet(QStringLiteral("color: #C51436;"));
    head->addWidget(wallet, 0, Qt::AlignTop);
    auto* titles = new QVBoxLayout;
    titles->setSpacing(2);
    titles->addWidget(styled(QStringLiteral("ใส่ยอดเงินรัฐที่จะใช้"),
                             PosTextStyle::of(PosTheme::color(PosColors::ink), 18, 700), this));
    titles->addWidget(styled(QStringLiteral("ไทยช่วยไทย 60:40 · เช็กว่าต้องเติมเงินอีกเท่าไร"),
                             PosTextStyle::of(PosTheme::color(PosColors::slate), 13), this));
    head->addLayout(titles, 1);
    column_->addLayout(head);

    column_->addWidget(styled(QStringLiteral("เงินรัฐ (บาท)"),
                              PosTextStyle::of(PosTheme::color(PosColors::slate), 13, 600), this));
    auto* fieldRow = new QFrame(this);
    fieldRow->setObjectName(QStringLiteral("thai_help_field_box"));
    fieldRow->setStyleSheet(
        QStringLiteral("QFrame#thai_help_field_box { background: white; border: "
                       "1px solid #DCE2EB; border-radius: 14px; }"));
    auto* fieldLayout = new QHBoxLayout(fieldRow);
    fieldLayout->setContentsMargins(14, 4, 14, 4);
    fieldLayout->addWidget(styled(QStringLiteral("฿ "),
                                  PosTextStyle::of(PosTheme::color(PosColors::ink), 18, 700),
                                  fieldRow));
    field_ = new QLineEdit(fieldRow);
    field_->setObjectName(QStringLiteral("thai_help_amount"));
    field_->setFrame(false);
    field_->setMinimumHeight(44);
    field_->setFont(PosTextStyle::of(std::nullopt, 18, 600).font());
    field_->setStyleSheet(QStringLiteral("QLineEdit { border: none; background: transparent; }"));
    field_->setInputMethodHints(Qt::ImhFormattedNumbersOnly);
    // Only digits and a point can be typed; the rest is parseSplitAmount's.
    field_->setValidator(new QRegularExpressionValidator(
        QRegularExpression(QRegularExpression::anchoredPattern(QStringLiteral("[0-9.]*"))),
        field_));
    // Lets eventFilter see the field's mouse releases.
    field_->installEventFilter(this);
    fieldLayout->addWidget(field_, 1);
    column_->addWidget(fieldRow);
    error_ = styled(QStringLiteral("ใส่ยอดตั้งแต่ 0 ทศนิยมไม่เกิน 2 ตำแหน่ง"),
                    PosTextStyle::of(PosTheme::color(PosColors::roseError), 12), this,
                    "thai_help_error");
    // Hidden at first because an empty field is not an error.
    error_->hide();
    column_->addWidget(error_);

    auto* panel = new QFrame(this);
    panel->setObjectName(QStringLiteral("thai_help_panel"));
    panel->setStyleSheet(
        QStringLiteral("QFrame#thai_help_panel { background: #FFF0F3; border: 1px "
                       "solid #F5C2CD; border-radius: 20px; }"));
    auto* panelLayout = new QVBoxLayout(panel);
    panelLayout->setContentsMargins(18, 14, 18, 14);
    panelLayout->setSpacing(4);
    panelLayout->addWidget(
        styled(QStringLiteral("คุณต้องเติมอีก"),
               PosTextStyle::of(PosTheme::color(PosColors::deepCrimson), 14, 600), panel));
    panelCustomer_ =
        styled(kNoAmount, PosTextStyle::of(PosTheme::color(PosColors::crimson), 34, 700), panel,
               "thai_help_panel_customer");
    panelLayout->addWidget(panelCustomer_);
    auto* divider = new QFrame(panel);
    divider->setFrameShape(QFrame::HLine);
    divider->setStyleSheet(QStringLiteral("color: #F5C2CD;"));
    panelLayout->addWidget(divider);
    auto* totalRow = new QHBoxLayout;
    totalRow->addWidget(styled(QStringLiteral("ยอดรวมที่ใช้ได้"),
                               PosTextStyle::of(PosTheme::color(PosColors::slate), 14), panel),
                        1);
    panelTotal_ = styled(kNoAmount, PosTextStyle::of(PosTheme::color(PosColors::ink), 18, 700),
                         panel, "thai_help_panel_total");
    panelTotal_->setWordWrap(false);
    totalRow->addWidget(panelTotal_);
    panelLayout->addLayout(totalRow);
    column_->addWidget(panel);

    auto* tiles = new QHBoxLayout;
    tiles->setSpacing(10);
    tiles->addWidget(
        tile(QStringLiteral("ส่วนรัฐ 60%"), &tileGovernment_, "thai_help_government", this), 1);
    tiles->addWidget(tile(QStringLiteral("ส่วนคุณ 40%"), &tileCustomer_, "thai_help_customer", this),
                     1);
    column_->addLayout(tiles);
    column_->addWidget(tile(QStringLiteral("ยอดรวมที่ใช้ได้"), &tileTotal_, "thai_help_total", this));

    column_->addWidget(
        styled(QStringLiteral("คำนวณสัดส่วนเท่านั้น ไม่เปลี่ยนยอดรับชำระ และไม่ตรวจสิทธิหรือวงเงินโครงการ"),
               PosTextStyle::of(PosTheme::color(PosColors::slate), 12), this, "thai_help_note"));
    auto* close = new PosButton(PosButtonKind::filled, QStringLiteral("ปิด"), this);
    close->setObjectName(QStringLiteral("thai_help_close"));
    close->setOnPressed([this] {
        if (onClose_) onClose_();
    });
    column_->addWidget(close);
    column_->addStretch(1);

    connect(field_, &QLineEdit::textChanged, this, &ThaiHelpCalculator::changed);
    // Return only drops the focus; there is nothing to submit, since every edit has already been
    // reported.
    connect(field_, &QLineEdit::returnPressed, field_, [this] { field_->clearFocus(); });
    field_->setFocus();
}

// Runs on each text change. Typing "90" gives 9000 satang, a customer part of 18001 / 3 = 6000 and
// a total of 15000, shown as ฿90, ฿60 and ฿150.
void ThaiHelpCalculator::changed(const QString& text) {
    const std::optional<qint64> amount = parseSplitAmount(text);
    // An empty field counts as no amount but shows no error. Text such as "." or "1.2.3" gets past
    // the validator and fails here.
    error_->setVisible(!text.isEmpty() && !amount);
    if (amount) {
        const ThaiHelpSplit split = calculateFromGovernment(*amount);
        const QString customer = u'฿' + formatSplitBaht(split.customer);
        const QString total = u'฿' + formatSplitBaht(split.total);
        panelCustomer_->setText(customer);
        panelTotal_->setText(total);
        tileGovernment_->setText(u'฿' + formatSplitBaht(split.government));
        tileCustomer_->setText(customer);
        tileTotal_->setText(total);
        // Passes on the government's part in satang, not the customer's part or the total. A typed
        // 0 is an amount too and is reported here.
        if (onAmount_) onAmount_(*amount);
        return;
    }
    // All five labels are reset together, so no figure from an earlier amount stays beside text
    // that no longer parses.
    for (QLabel* label : {panelCustomer_, panelTotal_, tileGovernment_, tileCustomer_, tileTotal_})
        label->setText(kNoAmount);
    if (onNoAmount_) onNoAmount_();
}

bool ThaiHelpCalculator::eventFilter(QObject* watched, QEvent* event) {
    // A tap on the field selects its text, so the next amount replaces it.
    if (watched == field_ && event->type() == QEvent::MouseButtonRelease) {
        // The filter runs before the field handles the release. Queueing the selection lets the
        // field finish its own mouse handling first, so that handling cannot undo it.
        QMetaObject::invokeMethod(field_, &QLineEdit::selectAll, Qt::QueuedConnection);
    }
    return QWidget::eventFilter(watched, event);
}

// Tightens spacing and the top and bottom margins in a low window: 759 is compact, 760 is not. The
// side margins stay the same.
void ThaiHelpCalculator::setAvailableHeight(int height) {
    const bool compact = height < kCompactBelow;
    // Resizes that do not cross the limit stop here, so the layout is not invalidated on each one.
    if (compact == compact_) return;
    compact_ = compact;
    column_->setSpacing(compact ? 8 : 14);
    column_->setContentsMargins(22, compact ? 12 : 20, 22, compact ? 12 : 20);
}

void ThaiHelpCalculator::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // Uses the window's height because this widget's own height can change with its content, such
    // as when the error line appears.
    if (QWidget* w = window()) setAvailableHeight(w->height());
}

}  // namespace korvanta
